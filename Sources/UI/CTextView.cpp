#include "UI/CTextView.h"

#include "UI/CDynList.h"
#include "UI/CGlobalSettings.h"
#include "UI/CValueList.h"
#include "UI/Controls/ControlCreation.h"

namespace qel {

CTextView::CTextView() = default;

CTextView::~CTextView() = default;

CObject* CTextView::create() {
    return createZeroFilled<CTextView>();
}

void CTextView::initClassInfo(CClassInfo* info) {
    CView::initClassInfo(info);
    info->bindAttribute(kAttrFontName, &attrFontName_binding);
    info->bindAttribute(kAttrIsParagraphHoverable, &attrIsParagraphHoverable_binding);
    info->bindAttribute(kAttrIsParagraphSelectable, &attrIsParagraphSelectable_binding);
    info->bindAttribute(kAttrIsTextWrapped, &attrIsTextWrapped_binding);
    info->bindAttribute(kAttrLineHeightModifier, &attrLineHeightModifier_binding);
    info->bindAttribute(kAttrMaxTextHeight, &attrMaxTextHeight_binding);
    info->bindAttribute(kAttrParagraphHoverColor, &attrParagraphHoverColor_binding);
    info->bindAttribute(kAttrParagraphSelectColor, &attrParagraphSelectColor_binding);
    info->bindAttribute(kAttrParagraphSelectTextColor, &attrParagraphSelectTextColor_binding);
    info->bindAttribute(kAttrParagraphSpacing, &attrParagraphSpacing_binding);
    info->bindAttribute(kAttrTextAlignment, &attrTextAlignment_binding);
    info->bindAttribute(kAttrTextAlignmentV, &attrTextAlignmentV_binding);
    info->bindAttribute(kAttrTextColor, &attrTextColor_binding);
    info->bindAttribute(kAttrTextColor1, &attrTextColor1_binding);
    info->bindAttribute(kAttrTextColor2, &attrTextColor2_binding);
    info->bindAttribute(kAttrTitle, &attrTitle_binding);
    info->bindEvent(kEventTextSourceUpdate, &onTextSourceUpdate_binding);
    initInputClassInfo(info);
}

CError* CTextView::init() {
    return CView::init();
}
CError* CTextView::initChilds() {
    return CView::initChilds();
}
CError* CTextView::dump(CObject* object, uint32_t depth, const CArray<CString*>* lines) {
    return CView::dump(object, depth, lines);
}
CError* CTextView::handleViewAreaUpdate(const TAreaRect& total, const TAreaRect& clip) {
    return CView::handleViewAreaUpdate(total, clip);
}
bool CTextView::prepareDraw() {
    return true;
}
void CTextView::draw(CWindowTile&) {}
CError* CTextView::attrFontName(CAttrValue*) {
    return nullptr;
}
CError* CTextView::attrIsParagraphHoverable(CAttrValue*) {
    return nullptr;
}
CError* CTextView::attrIsParagraphSelectable(CAttrValue*) {
    return nullptr;
}
CError* CTextView::attrIsTextWrapped(CAttrValue*) {
    return nullptr;
}
CError* CTextView::attrLineHeightModifier(CAttrValue*) {
    return nullptr;
}
CError* CTextView::attrMaxTextHeight(CAttrValue*) {
    return nullptr;
}
CError* CTextView::attrParagraphHoverColor(CAttrValue*) {
    return nullptr;
}
CError* CTextView::attrParagraphSelectColor(CAttrValue*) {
    return nullptr;
}
CError* CTextView::attrParagraphSelectTextColor(CAttrValue*) {
    return nullptr;
}
CError* CTextView::attrParagraphSpacing(CAttrValue*) {
    return nullptr;
}
CError* CTextView::attrTextAlignment(CAttrValue*) {
    return nullptr;
}
CError* CTextView::attrTextAlignmentV(CAttrValue*) {
    return nullptr;
}
CError* CTextView::attrTextColor(CAttrValue*) {
    return nullptr;
}
CError* CTextView::attrTextColor1(CAttrValue*) {
    return nullptr;
}
CError* CTextView::attrTextColor2(CAttrValue*) {
    return nullptr;
}
CError* CTextView::attrTitle(CAttrValue*) {
    return nullptr;
}
CError* CTextView::onTextSourceUpdate() {
    return refreshTextSource();
}
CError* CTextView::onTextChanged() {
    return nullptr;
}
CError* CTextView::refreshTextSource() {
    return nullptr;
}
CString CTextView::cutAtSeparator(const CString& text) const {
    return text;
}
void CTextView::setColorSlotText(int32_t, const CString&) {}
void CTextView::queueAreaLayout() {}
void CTextView::updateTextDecorations() {}
void CTextView::placeRemoveGlyph(bool) {}
const CColor* CTextView::slotRamp(int32_t) const {
    return nullptr;
}
void CTextView::redrawRect(const TTextRect&) {}
void CTextView::redrawAll() {
    invalidate();
}

} // namespace qel
