// The edit box and on-screen keyboard of qel::CTextView: the temporary edit box over a paragraph, the
// keyboard popup, and the keyboard's keys turned into key presses.

#include "UI/CHIDInfo.h"
#include "UI/CTextView.h"
#include "UI/CViewPopups.h"
#include "UI/CWindowContent.h"
#include "UI/CWindowRenderer.h"

#include <cmath>

namespace qel {

namespace {

// A length in user-interface units with the outer border's four decimals.
CString borderNumber(double value) {
    const double scaled = std::round(value * std::pow(10.0, CTextView::kBorderDecimals));
    return CString::fromFixed(int64_t(scaled), uint32_t(CTextView::kBorderDecimals));
}

// The view's text, or its fallback attribute's when the text is "inherit".
const CString& inheritedText(const CObject* view, const char* name, const char* fallback) {
    const CString& text = view->getAttrString(name);
    return text == CString(CTextView::kTextInherit) ? view->getAttrString(fallback) : text;
}

} // namespace

void CTextView::editBoxAttributes(int32_t paragraph, CAttrMap& out) {
    const CString& fullName = getFullName();
    // An empty text is left out, so the template's own value applies (as an empty value in a document
    // does), instead of an empty placement or alignment that the box would refuse.
    auto text = [&out](const char* name, const CString& value) {
        if (!value.isEmpty()) out.findOrInsertC(name)->value.setString(value);
    };
    text(kAttrAcceptChars, getAttrString(kAttrAcceptChars));
    const CString& keyboardTag = getAttrString(kAttrVirtualKeyboardTag);
    text(kAttrVirtualKeyboardTag, keyboardTag.isEmpty() ? CString(kDefaultKeyboardTag) : keyboardTag);
    out.findOrInsertC(kAttrMaxParagraphLength)->value.setInt(maxParagraphLength);
    out.findOrInsertC(kParamParagraphIndex)->value.setInt(paragraph);
    text(kAttrPlacement, getAttrString(kAttrEditboxPlacement));
    text(kAttrPlacementMatch, fullName);
    text(kAttrReadoutPlacement, getAttrString(kAttrEditboxReadoutPlacement));
    text(kAttrReadoutPlacementMatch, fullName);
    text(kAttrTabGroup, getAttrString(kAttrTabGroup));
    text(kAttrTextAlignment, inheritedText(this, kAttrEditboxTextAlignment, kAttrTextAlignment));
    text(kAttrTextAlignmentV, inheritedText(this, kAttrEditboxTextAlignmentV, kAttrTextAlignmentV));
    text(kAttrTempEditboxOwner, fullName);
    // The paragraph's text is the user's: braces in it stay text.
    const bool exists = wrapper && paragraph >= 0 && paragraph < wrapper->getParagraphCount();
    out.findOrInsertC(kAttrTitle)
        ->value.setLiteralString(exists ? wrapper->getParagraph(paragraph).text : CString());
    out.findOrInsertC(kAttrZIndex)->value.setInt(zIndex + kEditBoxZLift);
    const bool full = getAttrBool(kAttrIsEditboxFull);
    text(kAttrWidth, CString(full ? kSizeFull : kSizeNameCompact));
    text(kAttrHeight, CString(full ? kSizeFull : kSizeNameCompact));
    if (full) return;
    // Both the left border (window pixels) and the paragraph's top (window pixels) become units.
    const double scale = getTotalScale();
    const double left = wrapper ? wrapper->padLeft : 0.0;
    const double top = exists ? wrapper->getParagraph(paragraph).startY : 0.0;
    text(kAttrOuterBorder, CString(kBorderLeftMark) + borderNumber(left / scale) + CString(kBorderTopMark) +
                               borderNumber(top / scale));
}

CError* CTextView::openEditBox() {
    if (!editBoxName.isEmpty()) closeEditBox();
    const int32_t paragraph =
        editParagraph >= 0 ? editParagraph : (wrapper ? wrapper->selectedParagraph : -1);
    keepInViewParagraph = paragraph;
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), scrollToParagraph(false));
    editedParagraph = paragraph;
    CAttrMap attrsOfBox;
    editBoxAttributes(paragraph, attrsOfBox);

    CObject* box = nullptr;
    if (CError* error =
            createChild(box, getAttrString(kAttrEditboxPopupTag), CString(kEditBoxName), true, &attrsOfBox)) {
        // A box that failed in one of its phases is not kept half made.
        if (box) box->destroy();
        return wrapAt(error, QEL_HERE_AS(kTextViewSourcePath), getFullName());
    }
    editBoxName = box->getFullName();
    const CString readoutName = editBoxName + CString(kEditBoxReadoutPath);
    // The readout gets the title as stored, so that a reference in the template cannot expand it.
    if (CObject* readout = findObject(readoutName))
        QEL_TRY_AS(kTextViewSourcePath, getFullName(),
                   readout->setAttributeLiteral(CString(kAttrTitle),
                                                attrsOfBox.findC(kAttrTitle)->value.getString(), true));
    listenObject(readoutName, CString(kEventEditboxTextChanged), CString(kEventEditboxTextChanged));
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), requestKeyFocus(readoutName, true));
    if (wrapper) wrapper->mouseMoveTo(false, -1.0, -1.0);
    invalidate();
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), postEvent(CString(kEventEditboxShown), false));
    return nullptr;
}

CError* CTextView::openVirtualKeyboard() {
    CObject* window = findWindow();
    if (window) {
        const CString& last = window->getAttrString(kAttrLastVirtualKeyboard);
        if (CObject* previous = last.isEmpty() ? nullptr : findObject(last))
            QEL_TRY_AS(kTextViewSourcePath, getFullName(), previous->runEvent(CString(kEventCloseWindow)));
    }
    CEventParams params;
    params.findOrInsertC(kParamPopupTag)->value.setString(getAttrString(kAttrVirtualKeyboardTag));
    params.findOrInsertC(kParamAlwaysCreate)->value.setInt(1);
    params.findOrInsertC(kAttrWindowAlignment)->value.setString(CString(kAlignBottomLocalCenter));
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), runEvent(CString(kEventPopupToggle), &params));
    if (window)
        QEL_TRY_AS(kTextViewSourcePath, getFullName(),
                   window->setAttributeLiteral(CString(kAttrLastVirtualKeyboard),
                                               popupPath ? *popupPath : CString(), true));
    return nullptr;
}

int32_t CTextView::keyboardKeyCode(const CString& key, bool caps) {
    if (key == CString(kKeyLabelOk)) return kKeyReturn;
    if (key == CString(kKeyLabelCancel)) return kKeyEscape;
    if (key == CString(kKeyLabelBackspace)) return kKeyBackspace;
    if (key == CString(kKeyLabelTab)) return kKeyTab;
    const int32_t code = key[0];
    return !caps && code >= 'A' && code <= 'Z' ? code + ('a' - 'A') : code;
}

CError* CTextView::onVirtualKeyboardPress(CEventParams* params) {
    const auto* keyNode = params ? params->findC(kParamKey) : nullptr;
    if (!keyNode || keyNode->value.getString().isEmpty()) return nullptr;
    const CString& key = keyNode->value.getString();
    const auto* capsNode = params->findC(kParamCapsButton);
    const CString& capsPath = capsNode ? capsNode->value.getString() : emptyString;
    CObject* capsButton = capsPath.isEmpty() ? nullptr : findObject(capsPath);
    const bool caps = capsButton && capsButton->getAttrBool(kAttrIsActive);
    int32_t code = kNoKeyCode;
    if (key == CString(kKeyLabelCaps)) {
        if (capsButton) {
            QEL_TRY_AS(kTextViewSourcePath, getFullName(),
                       capsButton->setAttributeInt(CString(kAttrIsActive), caps ? 0 : 1, true));
            return nullptr;
        }
    } else {
        code = keyboardKeyCode(key, caps);
    }
    CEventParams press;
    press.findOrInsertC(kParamIsCtrl)->value.setInt(0);
    press.findOrInsertC(kParamIsShift)->value.setInt(0);
    press.findOrInsertC(kParamKeyCode)->value.setInt(code);
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), runEvent(CString(kEventKeyPress), &press));
    return nullptr;
}

} // namespace qel
