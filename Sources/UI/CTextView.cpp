/*
 * Shows paragraphs of text by keeping a CTextWrapper, which lays the text out, in step with the
 * view's attributes, text source, area and colours. init() reads the settings and creates the
 * wrapper; initChilds() then fills it from a title, a dynamic list, a value list or manual items.
 * Area updates hand paddings and sizes to the wrapper and place the hover, selection and caret
 * areas. prepareDraw() turns the visible lines into rows of image layers at fixed pixel positions,
 * and draw() paints those rows into one tile at a time, so prepareDraw() has to run first.
 */
#include "UI/CTextView.h"

#include "Core/Numeric.h"
#include "Other/CColor.h"
#include "Other/CImage.h"
#include "Other/CImageLayer.h"
#include "Other/CImageSet.h"
#include "UI/CDrawLayerPool.h"
#include "UI/CDynList.h"
#include "UI/CDynamicPalette.h"
#include "UI/CGlobalSettings.h"
#include "UI/CValueList.h"
#include "UI/CViewColorTable.h"
#include "UI/CWindowContent.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowTileCache.h"
#include "UI/Controls/ControlCreation.h"
#include "UI/RelativeEqual.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"

#include <algorithm>
#include <cmath>

namespace qel {

namespace {

// An edge taken to 1/128 of a pixel and then to a whole pixel.
int32_t snapToPixel(double value) {
    return edgeToPixel(value);
}

// The size in window pixels (truncated) of an image's first layer at the scale.
void imagePixelSize(const CImage* image, double scale, int32_t* width, int32_t* height) {
    *width = 0;
    *height = 0;
    // An image without layers counts like no image: both sizes stay 0. With a layer 30 wide, 2 of
    // padding, scale 1.5 and inverse scale 0.5 the width is 32 * 1.5 * 0.5 = 24.
    const CImageLayer* layer = image ? image->firstLayer() : nullptr;
    if (!layer) return;
    *width = int32_t(std::trunc((double(layer->width) + layer->padWidth) * scale * layer->inverseScale));
    *height = int32_t(std::trunc((double(layer->height) + layer->padHeight) * scale * layer->inverseScale));
}

} // namespace

CTextView::CTextView() = default;

CTextView::~CTextView() {
    noteEditBoxAsked(this, false); // an edit box asked for never opens
}

CObject* CTextView::create() {
    return createZeroFilled<CTextView>();
}

// Installed as CWindowRenderer::textViewTest by initClassInfo(). A null view gives false, since a
// dynamic_cast of null stays null.
bool CTextView::isTextView(const CView* view) {
    return dynamic_cast<const CTextView*>(view) != nullptr;
}

void CTextView::initClassInfo(CClassInfo* info) {
    CView::initClassInfo(info);
    // The window's input routing learns text views when the first text view class registers.
    CWindowRenderer::textViewTest = &CTextView::isTextView;
    // Each binding ties an attribute or event name to its handler. Settings that init() copies
    // into fields, such as the separator and the click modes, are not in this list.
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
    info->bindEvent(kEventVirtualKeyboardPress, &onVirtualKeyboardPress_binding);
    initInputClassInfo(info);
}

// --- Initialisation ------------------------------------------------------------------------------------

CError* CTextView::init() {
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), CView::init());

    disabledParagraphOpacity = getAttrReal(kAttrDisabledParagraphOpacity);
    separator = getAttrString(kAttrSeparatorChar);
    acceptEnter = getAttrBool(kAttrIsAcceptEnter);
    editOnDoubleClick = getAttrBool(kAttrIsEditboxOnDblclick);
    // Opening on a double click takes precedence: when it is set, both single-click modes are
    // forced off, whatever their attributes say.
    editOnSingleClick = !editOnDoubleClick && getAttrBool(kAttrIsEditboxOnSingleclick);
    editOnClick = !editOnDoubleClick && getAttrBool(kAttrIsEditboxOnClick);
    selectAllOnFocus = getAttrBool(kAttrIsSelectAllOnFocus);
    // A negative inset is raised to 0, and draw() takes 0 as "do not cut the marking".
    markInset = std::max(0.0, getAttrReal(kAttrMarkInset));
    virtualKeyboardAllowed = getAttrBool(kAttrIsVirtualKeyboardAllowed);
    doSendSameResult = getAttrBool(kAttrDoSendSameResult);
    doUpdateWhenFocused = getAttrBool(kAttrDoUpdateWhenFocused);
    maxParagraphLength = getAttrInt(kAttrMaxParagraphLength);

    // Tab group: one shared value list of the members' full names under the root view.
    CString group = getAttrString(kAttrTabGroup);
    if (!group.isEmpty()) {
        // The group name becomes part of an object name that findObject() resolves, where a dot
        // parts the steps of a path as in "ui.palette". The special texts are therefore replaced
        // before the name is built.
        group.replaceAll(kTabGroupNameDot, kTabGroupNameReplacement);
        group.replaceAll(kTabGroupNameHash, kTabGroupNameReplacement);
        tabGroupListName = CString(kTabGroupListPrefix) + group;
        // The first view of a group creates the list and later ones find it, which works because
        // they look under the same root view. A view without a root looks under itself.
        CObject* base = rootView ? static_cast<CObject*>(rootView) : this;
        auto* list = dynamic_cast<CValueList*>(base->findObject(tabGroupListName));
        if (!list) {
            CString tag = getAttrString(kAttrValueListManualTag);
            if (tag.isEmpty()) tag = kTagValueListManual;
            CObject* child = nullptr;
            QEL_TRY_AS(kTextViewSourcePath, getFullName(),
                       base->createChild(child, tag, tabGroupListName.mid(1), false, nullptr));
            // createChild() got the name without its first character, while the lookup above uses
            // the full one. The manual tag comes from an attribute, so the created object may be
            // of another class; that is raised as an error.
            list = dynamic_cast<CValueList*>(child);
            if (!list) return QEL_RAISE_AS(kTextViewSourcePath, getFullName(), kErrTextViewTabGroupList);
        }
        // The entries are copied, extended and set again as a whole, so the list sees one change
        // through setValues(). Members stand in the order in which their init() ran.
        CArray<CString*> members(list->getEntries());
        members.add(getFullName());
        QEL_TRY_AS(kTextViewSourcePath, getFullName(), list->setValues(members));
    }

    // The order matters: the decoration areas are taken last, so that the one test against
    // decorationDrawAreas[3] in updateTextDecorations() also covers the caret and hover areas.
    caretDrawArea = addDrawArea();
    hoverDrawArea = addDrawArea();
    for (int32_t& n : decorationDrawAreas) n = addDrawArea();

    // Until this line the attribute handlers find no wrapper. Most then drop the value, so the
    // settings the wrapper needs from the start are read from the attributes here.
    wrapper = std::make_unique<CTextWrapper>(this);
    wrapper->isPassword = getAttrBool(kAttrIsPassword);
    wrapper->isReadOnly = getAttrBool(kAttrIsReadOnly);
    wrapper->setAcceptChars(getAttrString(kAttrAcceptChars));
    wrapper->activePrefix = getAttrString(kAttrActiveParagraphPrefix);
    wrapper->allowNoParagraphs = getAttrBool(kAttrAllowNoParagraphs);
    textWrapped = getAttrBool(kAttrIsTextWrapped);
    // Set on the wrapper directly: attrIsTextWrapped() returns early when its value equals
    // textWrapped, which the line before has just stored.
    wrapper->setTextWrapped(textWrapped);
    wrapper->maxParagraphLength = maxParagraphLength;
    selectionRects = wrapper->selectionRects;

    globalSettings.init(this, CString(kGlobalSettingsPath), CString(), nullptr, CString());
    globalSettings.required = true;

    if (getAttrBool(kAttrIsParagraphRemovable)) {
        CImageSetObject* setObject = nullptr;
        QEL_TRY_AS(kTextViewSourcePath, getFullName(),
                   findObjectByAttr(setObject, CString(kAttrRemoveParagraphImageSet), false));
        CImageSet* set = setObject ? setObject->getImageSet() : nullptr;
        if (!set) return QEL_RAISE_AS(kTextViewSourcePath, getFullName(), kErrTextViewRemoveImageSet);
        const int32_t first = set->findRange(getAttrString(kAttrRemoveParagraphGlyph));
        // An index outside the set counts as a missing glyph and is raised below. Past this point
        // a null removeGlyph means that paragraphs cannot be removed, which is how
        // placeRemoveGlyph() reads it.
        removeGlyph = first >= 0 && first < set->getImageCount() ? set->getImage(first) : nullptr;
        if (!removeGlyph) return QEL_RAISE_AS(kTextViewSourcePath, getFullName(), kErrTextViewRemoveGlyph);
    }
    return nullptr;
}

CError* CTextView::initChilds() {
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), CView::initChilds());
    setColorSlotText(kSlotText, getAttrString(kAttrTextColor));
    setColorSlotText(kSlotText1, getAttrString(kAttrTextColor1));
    setColorSlotText(kSlotText2, getAttrString(kAttrTextColor2));

    // A title excludes the other sources: they are looked up only when it is empty. The order is
    // dynamic list, value list, then manual items, and the first that resolves supplies the
    // paragraphs.
    if (getAttrString(kAttrTitle).isEmpty()) {
        wrapper->clearParagraphs();
        dynListSource.init(this, CString(), CString(), nullptr, CString(kAttrTextSource));
        if (dynListSource.resolve()) {
            dynListParentId = getAttrInt(kAttrDynamicListParentId);
            dynListParentItem = getAttrInt(kAttrDynamicListParentItem);
            // Changes of the list arrive as the text source event, whose handler runs
            // refreshTextSource() again.
            dynListSource.listen(CString(kEventDynamicListUpdated), CString(kEventTextSourceUpdate));
            subListArrow = CImageSetObject::findImage(kArrowImageSetPath, CString(kArrowImageName), false);
            // An arrow without a layer is dropped here, because prepareDraw() takes the first
            // layer of subListArrow without testing it. With no arrow image it does not ask the
            // list for sub lists either.
            if (subListArrow && !subListArrow->firstLayer()) subListArrow = nullptr;
            QEL_TRY_AS(kTextViewSourcePath, getFullName(), refreshTextSource());
        } else {
            // The same attribute is tried next as a value list, so the dynamic list reference is
            // given up first.
            dynListSource.unlink();
            valueListSource.init(this, CString(), CString(), nullptr, CString(kAttrTextSource));
            valueListSource.required = getAttrBool(kAttrIsTextSourceForced);
            valueListSource.listen(CString(kEventValuesChanged), CString(kEventTextSourceUpdate));
            if (valueListSource.resolve()) {
                QEL_TRY_AS(kTextViewSourcePath, getFullName(), refreshTextSource());
            } else {
                // Manual items are copied into paragraphs once. They go through neither
                // refreshTextSource() nor the separator cut, and no update event is bound to them.
                CArray<CString*> texts;
                CValueList::addManualItems(this, texts);
                for (int32_t i = 0; i < texts.size(); ++i) wrapper->addParagraph(*texts[i]);
                QEL_TRY_AS(kTextViewSourcePath, getFullName(), updateContentSize());
            }
        }
    }

    const int32_t n = getAttrInt(kAttrMaxItemCount);
    if (n > 0) {
        // The ascent and descent read below come from the wrapper, so it has to be laid out first.
        wrapper->layout();
        const double s = CView::getTotalScale();
        const double spacing = wrapper->paragraphSpacing * s;
        // Room for n paragraphs plus one more line, worked out in pixels and divided by the scale
        // to give units. With n = 5, ascent 12, descent 4, spacing 1 and scale 2 it is (6 * 16 + 5
        // * 2) / 2 = 53.
        const double units = ((n + 1) * (wrapper->ascent + wrapper->descent) + n * spacing) / s;
        QEL_TRY_AS(kTextViewSourcePath, getFullName(),
                   setAttributeDouble(CString(kAttrMaxTextHeight), units, true));
    }

    const int32_t selected = getAttrInt(kAttrSelectedParagraph);
    // Any negative number means no selection and is passed on as -1.
    wrapper->setSelectedParagraph(selected < 0 ? -1 : selected);
    // Read back from the wrapper, so that the paragraph kept in view is the one the wrapper holds
    // as selected and not the raw attribute.
    keepInViewParagraph = wrapper->selectedParagraph;
    keepInViewUntil = getCurrentTime() + kKeepInViewSeconds;
    queueAreaLayout();
    return nullptr;
}

CError* CTextView::dump(CObject* object, uint32_t depth, const CArray<CString*>* lines) {
    CArray<CString*> all;
    if (lines) all = *lines;
    // The layout lines are added when this view itself is dumped or no object is named. They
    // follow the caller's lines, which are copied because the given array is const.
    if (wrapper && (!object || object == this)) {
        std::vector<CString> layoutLines;
        wrapper->dumpLayout(layoutLines);
        for (const CString& line : layoutLines) all.add(line);
    }
    return CView::dump(object, depth, &all);
}

// --- Attribute handlers ----------------------------------------------------------------------------------

CError* CTextView::attrFontName(CAttrValue* value) {
    const CString& name = value->getString();
    if (name.isEmpty()) return QEL_RAISE_AS(kTextViewSourcePath, getFullName(), kErrTextViewFontNameEmpty);
    if (name == fontName) return nullptr;
    auto* font = dynamic_cast<CFontObject*>(findObject(name));
    if (!font) return QEL_RAISE_AS(kTextViewSourcePath, getFullName(), kErrTextViewNoFont, name);
    // Without a wrapper the name is not stored, so setting the same name later is not taken for
    // "unchanged". An unknown font is an error even then, since the lookup comes first.
    if (!wrapper) return nullptr;
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), wrapper->setFontObject(font));
    // Kept only once the engine took the font, so that a name that failed is tried again.
    fontName = name;
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), updateContentSize());
    return nullptr;
}

CError* CTextView::attrIsParagraphHoverable(CAttrValue* value) {
    if (wrapper) wrapper->isParagraphHoverable = value->getBool();
    return nullptr;
}

CError* CTextView::attrIsParagraphSelectable(CAttrValue* value) {
    if (wrapper) wrapper->isParagraphSelectable = value->getBool();
    return nullptr;
}

CError* CTextView::attrIsTextWrapped(CAttrValue* value) {
    const bool wrapped = value->getBool();
    if (wrapped == textWrapped) return nullptr;
    textWrapped = wrapped;
    if (wrapper) wrapper->setTextWrapped(wrapped);
    return nullptr;
}

CError* CTextView::attrLineHeightModifier(CAttrValue* value) {
    if (wrapper) wrapper->setLineHeightModifier(value->getReal());
    return nullptr;
}

CError* CTextView::attrMaxTextHeight(CAttrValue* value) {
    // A limit above 1 makes handleViewAreaUpdate() set the view's height from its text; at 1 or
    // below the height is left alone. The solver is told because the new limit can change the
    // layout.
    maxTextHeight = value->getReal();
    if (area && area->solver) area->solver->addChangedArea(area);
    return nullptr;
}

CError* CTextView::attrParagraphHoverColor(CAttrValue* value) {
    setColorSlotText(kSlotHover, value->getString());
    return nullptr;
}

CError* CTextView::attrParagraphSelectColor(CAttrValue* value) {
    setColorSlotText(kSlotSelect, value->getString());
    return nullptr;
}

CError* CTextView::attrParagraphSelectTextColor(CAttrValue* value) {
    setColorSlotText(kSlotSelectText, value->getString());
    return nullptr;
}

CError* CTextView::attrParagraphSpacing(CAttrValue* value) {
    if (wrapper) wrapper->setParagraphSpacing(value->getReal());
    return nullptr;
}

CError* CTextView::attrTextAlignment(CAttrValue* value) {
    const CString& text = value->getString();
    // Any text other than left, right or justify centres the lines, including an empty or misspelt
    // one.
    uint32_t alignment = kAlignCenter;
    if (text == kTextAlignLeft)
        alignment = kAlignLeft;
    else if (text == kTextAlignRight)
        alignment = kAlignRight;
    else if (text == kTextAlignJustify)
        alignment = kAlignJustify;
    if (wrapper && wrapper->alignH != alignment) {
        wrapper->setTextAlignment(alignment);
        invalidate();
    }
    return nullptr;
}

CError* CTextView::attrTextAlignmentV(CAttrValue* value) {
    // Only two placements exist here: the top text gives top, any other text gives the centre.
    const uint32_t alignment = value->getString() == kTextAlignTop ? kAlignTop : kAlignCenter;
    if (wrapper && wrapper->alignV != alignment) {
        wrapper->setTextAlignmentV(alignment);
        invalidate();
    }
    return nullptr;
}

CError* CTextView::attrTextColor(CAttrValue* value) {
    setColorSlotText(kSlotText, value->getString());
    return nullptr;
}

CError* CTextView::attrTextColor1(CAttrValue* value) {
    setColorSlotText(kSlotText1, value->getString());
    return nullptr;
}

CError* CTextView::attrTextColor2(CAttrValue* value) {
    setColorSlotText(kSlotText2, value->getString());
    return nullptr;
}

CError* CTextView::attrTitle(CAttrValue* value) {
    if (!wrapper) return nullptr;
    // While the user is typing, a new title from outside is ignored, and is not stored in the
    // title field either, unless doUpdateWhenFocused allows it.
    if (focused && !doUpdateWhenFocused) return nullptr;
    const CString& text = value->getString();
    // Compared with the paragraph and not with the title field, because editing can have changed
    // the shown text since the title was set. With two or more paragraphs the title is always
    // applied.
    if (wrapper->getParagraphCount() <= 1 && text == wrapper->getParagraph(0).text) return nullptr;
    title = text;
    wrapper->clearParagraphs();
    wrapper->addParagraph(title);
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), updateContentSize());
    invalidate();
    // The old paragraphs are gone, so a focused view selects the new text as a whole.
    if (focused) wrapper->selectAll(true);
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), postEvent(CString(kEventTitleChanged), false));
    return nullptr;
}

// Common path of the colour handlers and initChilds(). Without a colour table the text is not kept
// and the call comes down to a redraw.
void CTextView::setColorSlotText(int32_t slot, const CString& text) {
    if (colorTable) {
        // Slots are addressed by index, so the missing ones up to this slot are added first: with
        // 2 names and slot 4, three are added and the size becomes 5. The name is then written
        // only if it differs.
        if (colorTable->colorNames.size() < slot + 1) {
            while (colorTable->colorNames.size() < slot + 1) colorTable->colorNames.addNew();
            colorTable->markDirty();
        }
        if (*colorTable->colorNames[slot] != text) colorTable->setColorName(slot, text);
    }
    invalidate();
}

// --- Text sources ----------------------------------------------------------------------------------------

CError* CTextView::onTextSourceUpdate() {
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), refreshTextSource());
    return nullptr;
}

CError* CTextView::onTextChanged() {
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), postEvent(CString(kEventTextChanged), false));
    return nullptr;
}

// Cuts at the last separator, so earlier ones stay in the text: with "|" as separator, "a|b|c"
// gives "a|b" and "|c" gives an empty text. Without a separator set, or with none in the text, all
// of it is returned.
CString CTextView::cutAtSeparator(const CString& text) const {
    if (separator.isEmpty()) return text;
    const int32_t at = text.findLast(separator);
    return at < 0 ? text : text.mid(0, at);
}

// Reads the current source into items and brings the wrapper's paragraphs in line with as few
// changes as it can. It also runs on each text source event, so it must cope with a source that
// grew, shrank, became empty or no longer resolves.
CError* CTextView::refreshTextSource() {
    if (!wrapper) return nullptr;
    showingNoItems = false;
    // The dynamic list goes first; the value list is asked only when there is none. With neither,
    // count stays 0 and the view shows its "no items" text.
    CDynList* list = dynListSource.resolve();
    CValueList* values = list ? nullptr : valueListSource.resolve();
    int32_t first = 0, count = 0, selectedItem = -1;

    if (list) {
        listId = list->getSubListId(dynListParentId, dynListParentItem);
        items.clear();
        list->clearListStates(listId);
        list->fillList(listId, items);
        count = items.size();
        selectedItem = list->getSelectedItem(listId);
    } else if (values) {
        // The raw texts follow the list's values; unchanged ones are kept as they are.
        const CArray<CString*>& entries = values->getEntries();
        // The count is matched first, so that the loop below can compare entry by entry.
        if (items.size() != entries.size()) items.setCount(entries.size());
        for (int32_t i = 0; i < entries.size(); ++i)
            if (*items[i] != *entries[i]) *items[i] = *entries[i];
        // A value of 0 or more shows just that entry as one paragraph; a negative one shows them
        // all. Index 5 in a list of 3 still gives count 1, and textAt() returns an empty text for
        // it, so the view is not disabled.
        const int32_t single = getAttrInt(kAttrTextSourceSingleValue);
        first = single < 0 ? 0 : single;
        count = single < 0 ? items.size() : 1;
    }

    // The shown text of item first + i: the raw text cut at the separator, "[N/A]" before a disabled
    // dynamic-list item that is selectable; empty past the end.
    CString scratch;
    // The result refers either to an entry of items or to scratch, which the next call overwrites.
    // Use it before asking for another text.
    auto textAt = [&](int32_t i) -> const CString& {
        const int32_t k = first + i;
        if (k >= items.size()) {
            scratch = CString();
            return scratch;
        }
        const CString& raw = *items[k];
        const int32_t at = separator.isEmpty() ? -1 : raw.findLast(separator);
        const bool disabled = list && list->isItemDisabled(listId, k);
        if (at < 0 && !disabled) return raw;
        scratch = at < 0 ? raw : raw.mid(0, at);
        if (disabled && isSelectableItemText(scratch)) scratch = listTextNotAvailable() + scratch;
        return scratch;
    };

    const bool empty = count == 0;
    // Both the field and the attribute are compared, so the attribute is set again if either is
    // out of step with the list being empty.
    if (empty != isDisabled || getAttrBool(kAttrIsDisabled) != empty)
        QEL_TRY_AS(kTextViewSourcePath, getFullName(),
                   setAttributeInt(CString(kAttrIsDisabled), empty ? 1 : 0, true));
    if (empty) {
        wrapper->clearParagraphs();
        // Remembered until the paragraphs are brought in line; the placeholder is added after
        // that, as it is no item of the source. When items return, the first one replaces the
        // placeholder's text as an ordinary change.
        showingNoItems = true;
    }

    // The least change: paragraphs go or come at the end only, and a text is set only when it changed.
    while (wrapper->getParagraphCount() > count) wrapper->removeParagraph(wrapper->getParagraphCount() - 1);
    // From here the wrapper has at most count paragraphs. Existing ones are compared by their
    // source text and the rest are appended, so paragraphs that did not change are not touched.
    for (int32_t i = 0; i < count; ++i) {
        const CString& text = textAt(i);
        if (i >= wrapper->getParagraphCount()) {
            wrapper->addParagraph(text);
        } else if (wrapper->getParagraph(i).sourceText != text && !wrapper->setParagraphText(i, text)) {
            // The engine keeps a paragraph whose shown text stays the same ("[N/A]x" becoming "x"):
            // it is replaced so that its state follows the new text.
            wrapper->insertParagraph(i, text);
            wrapper->removeParagraph(i + 1);
        }
    }
    if (showingNoItems) wrapper->addParagraph(getAttrString(kAttrNoItemsTitle));
    // A value list leaves selectedItem at -1, so the active paragraph is changed only for a
    // dynamic list that names a selected item.
    if (selectedItem >= 0) wrapper->setActiveParagraph(selectedItem);

    QEL_TRY_AS(kTextViewSourcePath, getFullName(), updateContentSize());
    updateTextDecorations();
    invalidate();
    // Posted last, when paragraphs, content size and decorations already match the source.
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), postEvent(CString(kEventTextSourceUpdated), false));
    return nullptr;
}

// --- The engine's owner ----------------------------------------------------------------------------------

void CTextView::queueAreaLayout() {
    // Does nothing while the view has no area or its area has no solver.
    if (area && area->solver) area->solver->addPendingArea(area);
}

void CTextView::redrawRect(const TTextRect& rect) {
    // Caret, hover and selection may have moved with the change, so their draw areas are renewed
    // before the redraw is asked for.
    updateTextDecorations();
    invalidateLocalRect(TRectD{rect.x, rect.y, rect.w, rect.h});
}

void CTextView::redrawAll() {
    updateTextDecorations();
    invalidate();
}

// --- Area update and decorations -------------------------------------------------------------------------

CError* CTextView::handleViewAreaUpdate(const TAreaRect& total, const TAreaRect& clip) {
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), CView::handleViewAreaUpdate(total, clip));
    if (!wrapper || !area) return nullptr;

    const double left = area->value(kSlotInnerBorderLeft), right = area->value(kSlotInnerBorderRight);
    const double top = area->value(kSlotInnerBorderTop), bottom = area->value(kSlotInnerBorderBottom);
    // An exact comparison: the wrapper gets new paddings, and is asked to wrap again, only when
    // one of the four really changed.
    if (left != wrapper->padLeft || right != wrapper->padRight || top != wrapper->padTop ||
        bottom != wrapper->padBottom) {
        wrapper->padLeft = left;
        wrapper->padRight = right;
        wrapper->padTop = top;
        wrapper->padBottom = bottom;
        wrapper->requestRewrap();
    }

    double textWidth = 0.0, textHeight = 0.0;
    wrapper->getTextSize(&textWidth, &textHeight);
    // Setting the height below queues another layout. If that one comes back with the same text
    // height, the comparison with lastTextHeight stops it from setting the height again.
    if (maxTextHeight > 1.0 && !isRelativelyEqual(textHeight, lastTextHeight)) {
        lastTextHeight = textHeight;
        const double units = textHeight / CView::getTotalScale();
        // Text that passes the limit by less than the slack still gets its full height plus a
        // small extra; taller text gets the limit. For a limit of 100, text of 60 units gives 60 +
        // kTextHeightExtra.
        const double height =
            maxTextHeight + kTextHeightSlack > units ? units + kTextHeightExtra : maxTextHeight;
        QEL_TRY_AS(kTextViewSourcePath, getFullName(),
                   setAttributeDouble(CString(kAttrHeight), height, true));
        queueAreaLayout();
    }

    // Compared relatively, so that rounding noise in the area's size does not start a new wrap and
    // another layout.
    if (!isRelativelyEqual(total.width, wrapper->wrapWidth)) {
        wrapper->setWrapWidth(total.width);
        queueAreaLayout();
    }
    if (!isRelativelyEqual(total.height, wrapper->availableHeight)) {
        wrapper->setAvailableHeight(total.height);
        queueAreaLayout();
    }
    updateTextDecorations();
    // The edit box and the on-screen keyboard asked for open once the view is placed.
    if (editBoxRequested) {
        // Cleared before the attempt, so that a failed opening is not repeated at the next area
        // update.
        editBoxRequested = false;
        // The error is held back until the request has been withdrawn by noteEditBoxAsked(), which
        // must happen on failure too.
        CError* error = openEditBox();
        // Open, the box holds the keyboard itself.
        noteEditBoxAsked(this, false);
        QEL_TRY_AS(kTextViewSourcePath, getFullName(), error);
    }
    if (keyboardRequested) {
        keyboardRequested = false;
        QEL_TRY_AS(kTextViewSourcePath, getFullName(), openVirtualKeyboard());
    }
    return nullptr;
}

void CTextView::updateTextDecorations() {
    // The areas are taken in init(); until the last of them exists there is nothing to place.
    if (!wrapper || drawAreas.size() <= decorationDrawAreas[3]) return;
    // The positions read below come from the layout, so it is brought up to date first. A hover
    // index left over from removed paragraphs is then reset to -1.
    wrapper->layout();
    const double W = area ? area->totalBox.width : 0.0;
    const int32_t count = wrapper->getParagraphCount();
    if (wrapper->hoverParagraph >= count) wrapper->hoverParagraph = -1;
    const int32_t hover = wrapper->hoverParagraph, selected = wrapper->selectedParagraph;

    TRectD hoverRect;
    // A hovered paragraph that is also selected keeps an empty hover area, so the two fills do not
    // overlap. With nothing hovered or selected the index is -1, which getParagraph() has to
    // accept.
    if (hover != selected) {
        const TParagraph& p = wrapper->getParagraph(hover);
        hoverRect = {0.0, p.startY, W, p.height};
    }
    setDrawArea(hoverDrawArea, hoverRect);

    const TParagraph& s = wrapper->getParagraph(selected);
    setDrawArea(decorationDrawAreas[0], TRectD{0.0, s.startY, W, s.height});

    bool present = false;
    for (int32_t k = 0; k < 3; ++k) {
        // The wrapper describes a text selection by three rectangles. They go to areas 1 to 3,
        // because area 0 is the selected paragraph's background.
        const TTextRect& r = wrapper->selectionRects[k];
        setDrawArea(decorationDrawAreas[k + 1], TRectD{r.x, r.y, r.w, r.h});
        if (r.w >= kEmptyDecoration && r.h >= kEmptyDecoration) present = true;
    }

    TRectD caretRect;
    if (wrapper->caretVisible) {
        // A caret position that belongs to no line leaves the rectangle empty, and so no caret is
        // drawn.
        if (const TTextLine* line = wrapper->lineOfPos(wrapper->caret))
            caretRect = {wrapper->caret.x, line->y, kCaretWidth, line->height};
    }
    setDrawArea(caretDrawArea, caretRect);
    if (caretRect.w >= kEmptyDecoration && caretRect.h >= kEmptyDecoration) present = true;
    // Only ever set here. draw() uses it to skip the marking work for views that have shown
    // neither a selection nor a caret.
    if (present) decorationsPresent = true;
}

// --- Draw list -------------------------------------------------------------------------------------------

const CColor* CTextView::slotRamp(int32_t slot) const {
    if (!colorTable || slot >= colorTable->colorCount() || colorTable->colorNames[slot]->isEmpty())
        return nullptr;
    return lookupViewColor(colorTable, slot);
}

bool CTextView::prepareDraw() {
    // Reset before the early return, so that draw() finds no rows when the wrapper or the area is
    // missing.
    drawRowCount = 0;
    drawSelectedRow = false;
    if (!wrapper || !area) return true;
    // A mouse position noted earlier in window coordinates is applied now, less the corner of the
    // view's box. Both values at 0 stand for "none pending".
    if (pendingHoverX != 0.0 || pendingHoverY != 0.0) {
        wrapper->mouseMoveTo(false, pendingHoverX - area->totalBox.x, pendingHoverY - area->totalBox.y);
        pendingHoverX = 0.0;
        pendingHoverY = 0.0;
    }
    wrapper->layout();
    // Looked up once per pass and kept in fields, as draw() uses the first two for its fills.
    hoverRamp = slotRamp(kSlotHover);
    selectRamp = slotRamp(kSlotSelect);
    selectTextRamp = slotRamp(kSlotSelectText);

    const TAreaRect& box = area->totalBox;
    const TAreaRect& clip = area->clipBox;
    const double s = CView::getTotalScale();
    drawBoxLeft = box.x;
    drawBoxTop = box.y;
    drawScale = s;
    // The marking's bounds: the box of the view around this one (an edit box's frame) less the inset on
    // every side, in whole pixels.
    const TAreaRect& around = parentView && parentView->area ? parentView->area->totalBox : box;
    const double inset = markInset * s;
    const auto left = int32_t(roundHalfAway(around.x + inset));
    const auto top = int32_t(roundHalfAway(around.y + inset));
    // The size is the difference of two rounded edges, so the far edge does not drift. With x
    // 10.4, width 20.3 and inset 1 the left is 11, the right edge 29.7 becomes 30, and the width
    // is 19.
    markClip = {left, top, std::max(0, int32_t(roundHalfAway(around.x + around.width - inset)) - left),
                std::max(0, int32_t(roundHalfAway(around.y + around.height - inset)) - top)};

    // The visible lines: from the index entry with the greatest key not above the band's top, those
    // whose keys lie above the band's bottom.
    const double bandTop = clip.y - box.y, bandBottom = bandTop + clip.height;
    const auto& index = wrapper->lineIndex;
    auto first = std::upper_bound(index.begin(), index.end(), bandTop,
                                  [](double y, const auto& entry) { return y < entry.first; });
    // The step back includes the line that the band's top cuts through. For keys 0, 20, 40, 60 and
    // a band from 25 to 50 the search lands on 40, steps back to 20 and ends before 60, which
    // gives 2 rows.
    if (first != index.begin()) --first;
    auto last = first;
    while (last != index.end() && last->first < bandBottom) ++last;
    const int32_t rows = int32_t(last - first);
    // The list grows but does not shrink, so rows keep their run storage between passes. Only the
    // first drawRowCount rows are valid; those behind them are left from earlier passes.
    if (int32_t(drawList.size()) < rows) drawList.resize(size_t(rows));
    drawRowCount = rows;

    // Rounded once for all lines, so that the fraction of the box's position does not alter the
    // pixel distances between lines while the view moves.
    const double offsetY = roundHalfAway(box.y);
    const double clipLeft = clip.x, clipRight = clip.x + clip.width;
    CDynList* list = subListArrow ? dynListSource.resolve() : nullptr;
    int32_t arrowWidth = 0, arrowHeight = 0;
    imagePixelSize(subListArrow, s, &arrowWidth, &arrowHeight);
    CDynamicPalette* palette = colorTable ? colorTable->palette : nullptr;
    const int32_t selected = wrapper->selectedParagraph;
    drawSelectedRow = selected >= 0;

    for (int32_t r = 0; r < rows; ++r) {
        const TTextLine& line = *(first + r)->second;
        TTextDrawRow& row = drawList[size_t(r)];
        row.y = (first + r)->first;
        row.hasSeparator = false;
        row.runCount = 0;
        const int32_t paragraphIndex = int32_t(line.paragraphIndex);
        const TParagraph& paragraph = wrapper->getParagraph(paragraphIndex);
        const double opacity = paragraph.isDisabled ? disabledParagraphOpacity : 1.0;
        const bool isSelectedRow = paragraphIndex == selected;
        // A sub list id of -1 means that the item opens no further list and gets no arrow.
        row.showArrow = list && list->getSubListId(listId, paragraphIndex) != -1;
        // The paragraph an open edit box edits is the box's to show: its old text drawn beside the
        // box's would read as part of the new name.
        if (paragraphIndex == editedParagraph && !editBoxName.isEmpty()) {
            // The row stays in the list with no runs, which keeps the rows in order of y for the
            // search in draw().
            row.showArrow = false;
            continue;
        }
        const CColor* arrowRamp = nullptr;

        double x = box.x + line.x;
        bool started = false;
        for (const TGlyphItem& item : line.items) {
            const double right = x + item.advance;
            // Items left of the clip make no run but still advance x. A separator starts the row
            // even there, and hasSeparator then keeps draw() from skipping runs to the left of a
            // tile.
            if (!started && (right >= clipLeft || item.isSeparator)) started = true;
            if (started) {
                if (item.isSeparator) row.hasSeparator = true;
                if (int32_t(row.runs.size()) <= row.runCount) row.runs.resize(size_t(row.runCount) + 1);
                TTextDrawRun& run = row.runs[size_t(row.runCount++)];
                run.x = x;
                run.right = right;
                const int32_t layers = item.image ? item.image->layers.size() : 0;
                // Layers beyond kMaxLayers are not drawn, as a run has room for no more blits.
                run.layerCount = std::min(layers, TTextDrawRun::kMaxLayers);
                run.px = snapToPixel(x);
                run.py = snapToPixel(item.shiftY + line.y + offsetY + line.imageBaseShift);
                const CColor* ramp = nullptr;
                bool rampFromPalette = false;
                // The selected row's text colour comes before an item's own colour, but only for
                // glyphs and items without a frame; framed images keep theirs.
                if (isSelectedRow && selectTextRamp && (item.isGlyph || item.hasNoFrame)) {
                    ramp = selectTextRamp;
                    arrowRamp = ramp;
                } else if (item.frameIndex == -1) {
                    // Colour index 0 is the normal text colour, and higher ones count on through
                    // the following slots. A slot outside the table leaves the ramp null.
                    const int32_t slot = kSlotText + int32_t(item.colorIndex);
                    if (colorTable && slot < colorTable->colorCount())
                        ramp = lookupViewColor(colorTable, slot);
                    // The arrow takes the colour of normal text in its row, or the selected text
                    // colour set above. Without either it falls back to the hover colour.
                    if (item.colorIndex == 0 && ramp) arrowRamp = ramp;
                } else {
                    rampFromPalette = true;
                }
                for (int32_t k = 0; k < run.layerCount; ++k) {
                    CImageLayer* layer = item.image->layers[k];
                    const CColor* colour = ramp;
                    if (rampFromPalette) {
                        colour = nullptr;
                        if (palette) {
                            const bool known =
                                item.frameIndex >= 0 && size_t(item.frameIndex) < paragraph.frameNames.size();
                            // Framed images are coloured through the palette under the frame's
                            // name. A layer with its own colour slot adds that number in tags:
                            // frame "Icon" and slot 2 ask for "Icon" followed by the tagged 2.
                            CString name = known ? paragraph.frameNames[size_t(item.frameIndex)] : CString();
                            if (layer->colorSlot != 0)
                                name += CString(kLayerTagOpen) + CString::fromInt64(layer->colorSlot, 0, 10) +
                                        CString(kLayerTagClose);
                            colour = palette->getColor(name, 0.0);
                        }
                    }
                    addLayer(run.blits[k], layer, colour, item.isGlyph, false, opacity);
                }
            }
            // The justify gap comes after a blank and is not part of run.right, so the run ends
            // where the item itself ends.
            x = right + (item.isBlank ? line.justifyGap : 0.0);
            if (started && x >= clipRight) break;
        }

        // The row object is reused between passes, so a blit from an earlier one has to be
        // dropped.
        row.arrowBlit = nullptr;
        if (row.showArrow) {
            // Flush with the right edge of the whole box, not of the clip; the line below centres
            // it in the line's height.
            row.arrowX = snapToPixel(box.x + box.width - arrowWidth);
            row.arrowY =
                snapToPixel((line.height - arrowHeight) * 0.5 + line.y + offsetY + line.imageBaseShift);
            const CColor* ramp = arrowRamp ? arrowRamp : hoverRamp;
            addLayer(row.arrowBlit, subListArrow->firstLayer(), ramp, false, false, 1.0);
        }
    }
    placeRemoveGlyph(true);
    return true;
}

// Finds the place of the remove glyph on the hovered paragraph. With render false only the
// rectangle is renewed and the image layer stays as it was.
void CTextView::placeRemoveGlyph(bool render) {
    const int32_t count = wrapper ? wrapper->getParagraphCount() : 0;
    if (wrapper && wrapper->hoverParagraph >= count) wrapper->hoverParagraph = -1;
    const int32_t hover = wrapper ? wrapper->hoverParagraph : -1;
    if (!removeGlyph || hover < 0) {
        // A width of 0 is the sign for "no glyph", which draw() tests before hiding text or
        // painting it.
        std::fill(std::begin(removeGlyphRect), std::end(removeGlyphRect), 0);
        return;
    }
    const bool isSelected = hover == wrapper->selectedParagraph;
    // The glyph sits at the right end of the paragraph's highlight. For a selected paragraph the
    // hover area is empty, so the selection's area is taken instead.
    const CViewDrawArea* a = drawArea(isSelected ? decorationDrawAreas[0] : hoverDrawArea);
    const TRectI R = a ? a->pixelRect : TRectI{};
    const double s = CView::getTotalScale();
    int32_t w = 0, h = 0;
    imagePixelSize(removeGlyph, s, &w, &h);
    const TParagraph& p = wrapper->getParagraph(hover);
    const double offsetY = area ? roundHalfAway(area->totalBox.y) : 0.0;
    // Centred in the paragraph: with height 24.6, a glyph 10 high and a top at 48.3 it is (24 -
    // 10) * 0.5 + 48 = 55.
    const double y = (std::trunc(p.height) - h) * 0.5 + std::trunc(p.startY + offsetY);
    removeGlyphRect[0] = R.x + R.w - w - int32_t(std::trunc(kRemoveGlyphMargin * s));
    removeGlyphRect[1] = snapToPixel(y);
    removeGlyphRect[2] = w;
    removeGlyphRect[3] = h;
    if (render) {
        const int32_t slot = isSelected ? kSlotSelectText : kSlotText;
        const CColor* colour =
            colorTable && slot < colorTable->colorCount() ? lookupViewColor(colorTable, slot) : nullptr;
        addLayer(removeGlyphBlit, removeGlyph->firstLayer(), colour, false, false, 1.0);
    }
}

// --- Tile drawing ----------------------------------------------------------------------------------------

void CTextView::draw(CWindowTile& tile) {
    if (!tile.target || !wrapper) return;
    const TRectI& clip = tile.drawClip;
    if (clip.w <= 0 || clip.h <= 0) return;

    // The backgrounds go first, so that the text lies on top of them.
    if (drawSelectedRow && selectRamp && !isDrawnDisabled)
        fillDrawArea(tile, decorationDrawAreas[0], selectRamp, 255);
    if (hoverRamp) fillDrawArea(tile, hoverDrawArea, hoverRamp, 255);

    // The tile in window pixels and in the engine's coordinates.
    const int32_t ox = tile.window.x, oy = tile.window.y;
    // Vertical bounds are in the text's coordinates, to compare with row.y, while the horizontal
    // ones stay in window pixels, to compare with the runs' x. Mixing the two would cull the wrong
    // rows or runs.
    const double tileTop = oy + clip.y - drawBoxTop, tileBottom = tileTop + clip.h;
    const double tileLeft = ox + clip.x, tileRight = tileLeft + clip.w;
    const bool hasGlyph = removeGlyphRect[2] > 0;
    const int32_t glyphTop = removeGlyphRect[1], glyphBottom = removeGlyphRect[1] + removeGlyphRect[3];
    const double glyphLeft = removeGlyphRect[0] - kRemoveGlyphTextGap * drawScale;

    for (int32_t r = 0; r < drawRowCount; ++r) {
        const TTextDrawRow& row = drawList[size_t(r)];
        // Rows are sorted by y, so the first one at or below the tile's bottom ends the loop. A
        // row is skipped when the next one starts at or above the tile's top: with rows at 0, 20,
        // 40 and a tile from 20 to 40 only the second is drawn.
        if (row.y >= tileBottom) break;
        if (r + 1 < drawRowCount && tileTop >= drawList[size_t(r) + 1].y) continue;
        for (int32_t k = 0; k < row.runCount; ++k) {
            const TTextDrawRun& run = row.runs[size_t(k)];
            if (run.right < tileLeft && !row.hasSeparator) continue;
            if (run.x >= tileRight) break;
            // Text that would run under the remove glyph, or closer to it than the gap, is left
            // out on the glyph's rows.
            if (hasGlyph && run.py > glyphTop && run.py < glyphBottom && run.px > glyphLeft) continue;
            for (int32_t l = 0; l < run.layerCount; ++l) {
                const TDrawLayer* blit = run.blits[l];
                // Runs are placed in window pixels, so the tile's origin is subtracted to reach
                // its bitmap.
                if (blit && blit->alpha > 0)
                    CLinearBitmap::drawImage(*tile.target, *blit, run.px - ox, run.py - oy, clip);
            }
        }
        if (row.showArrow && row.arrowBlit && row.arrowBlit->alpha > 0)
            CLinearBitmap::drawImage(*tile.target, *row.arrowBlit, row.arrowX - ox, row.arrowY - oy, clip);
    }

    // Selection and caret are drawn by xor over the finished text, so this step has to follow the
    // rows. A second xor over the same pixels would undo the first.
    if (decorationsPresent) {
        for (int32_t n :
             {decorationDrawAreas[1], decorationDrawAreas[2], decorationDrawAreas[3], caretDrawArea}) {
            const CViewDrawArea* a = drawArea(n);
            if (!a) continue;
            TRectI r = a->clippedRect;
            // With an inset the marking is cut to markClip. Rectangles that do not meet get a size
            // of 0 through the max and are dropped by the test below.
            if (markInset > 0.0) {
                const int32_t x0 = std::max(r.x, markClip.x), y0 = std::max(r.y, markClip.y);
                const int32_t x1 = std::min(r.x + r.w, markClip.x + markClip.w);
                const int32_t y1 = std::min(r.y + r.h, markClip.y + markClip.h);
                r = {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
            }
            TRectI rect;
            if (r.w > 0 && r.h > 0 && clipRectToTile(r, tile.window, clip, rect))
                tile.target->xorRect(rect, kXorTop, kXorRed, kXorGreen, kXorBlue);
        }
    }

    // Painted last, above text and marking. The rectangle is in window pixels and is moved into
    // the tile as the runs are.
    if (removeGlyphRect[2] >= 1 && removeGlyphBlit && removeGlyphBlit->alpha > 0)
        CLinearBitmap::drawImage(*tile.target, *removeGlyphBlit, removeGlyphRect[0] - ox,
                                 removeGlyphRect[1] - oy, clip);
}

} // namespace qel
