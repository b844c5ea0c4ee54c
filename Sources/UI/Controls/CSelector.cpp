/*
 * Generates a strip of buttons from a value list and keeps at most one of them active. initChilds
 * builds the first set, and a change of the list runs onRebuildButtons, which throws the whole set
 * away and builds it again. Each button carries its own index in a parameter object, so a click
 * comes back through the button's commands to onButtonReleased and from there to setActiveButton.
 * The builder, the handlers and the restore step share activeIndex, which outlives the buttons: it
 * marks the new button at creation and is checked against the new entries afterwards.
 */
#include "UI/Controls/CSelector.h"

#include "UI/CViewCommand.h"
#include "UI/Controls/CButton.h"

namespace qel {

// The "button-xbutton" row has to stay last: makeButton fills one attribute map for all rows, and
// the forwarded parameter added for this row would otherwise remain set for the rows after it.
const CSelector::TCommand CSelector::kCommands[7] = {
    {"cmd-release", kEventMouseRelease, kEventButtonReleased},
    {"cmd-cancel", kEventMouseCancelR, kEventButtonCancelledR},
    {"cmd-press-r", kEventMousePressR, kEventButtonPressedR},
    {"cmd-release-r", kEventMouseReleaseR, kEventButtonReleasedR},
    {"cmd-enter", kEventMouseEnter, kEventButtonEnter},
    {"cmd-exit", kEventMouseExit, kEventButtonExit},
    {"cmd-xbutton", kEventMouseXbuttonRelease, kEventButtonXbutton},
};

CSelector::~CSelector() = default;

// Each runEvent in kCommands needs a binding here, because the buttons' commands address the
// selector by these event names.
void CSelector::initClassInfo(CClassInfo* info) {
    CView::initClassInfo(info);
    info->bindAttribute(kAttrActiveButton, &attrActiveButton_binding);
    info->bindEvent(kEventButtonReleased, &onButtonReleased_binding);
    info->bindEvent(kEventButtonEnter, &onButtonEnter_binding);
    info->bindEvent(kEventButtonExit, &onButtonExit_binding);
    info->bindEvent(kEventButtonCancelledR, &onButtonCancelledR_binding);
    info->bindEvent(kEventButtonPressedR, &onButtonPressedR_binding);
    info->bindEvent(kEventButtonReleasedR, &onButtonReleasedR_binding);
    info->bindEvent(kEventButtonXbutton, &onButtonXbutton_binding);
    info->bindEvent(kEventRebuildButtons, &onRebuildButtons_binding);
}

// The separator and the title list must be ready before buildButtons, which splits the entries of
// that list. "active-button" is applied last because setActiveButton looks for the index among
// existing buttons; with none it would end at -1.
CError* CSelector::initChilds() {
    QEL_TRY_IN(getFullName(), CView::initChilds());
    separator = getAttrString(kAttrSeparatorChar);
    titleList.init(this, CString(), CString(), nullptr, CString(kAttrButtonTitleList));
    titleList.listen(CString(kEventValuesChanged), CString(kEventRebuildButtons));
    QEL_TRY_IN(getFullName(), buildButtons());
    QEL_TRY_IN(getFullName(), setActiveButton(getAttrInt(kAttrActiveButton), false));
    return nullptr;
}

CString CSelector::afterSeparator(const CString& text) const {
    if (separator.isEmpty()) return text;
    const int32_t at = text.findLast(separator, -1);
    return at < 0 ? text : text.mid(at + separator.length(), -1);
}

// Rebuilds from scratch, keeping only activeIndex and the active button's whole entry.
CError* CSelector::buildButtons() {
    CString previousRealTitle;
    for (int32_t i = 0; i < buttons.size(); ++i) {
        CButton* old = buttons[i];
        // Taken as a copy before the button is released, for the comparison at the end.
        if (i == activeIndex) previousRealTitle = old->getAttrString(kAttrRealTitle);
        QEL_TRY_IN(getFullName(), old->setAttributeInt(CString(kAttrIsHidden), 1, true));
        old->releaseChildBridged();
    }
    buttons.clearCount();

    int32_t count = getAttrInt(kAttrButtonCount);
    CArray<CString*> entries;
    // A resolved list overrides "button-count" even when it is empty: no entries means no buttons.
    if (CValueList* list = titleList.resolve()) {
        for (const CString* entry : list->getEntries()) entries.add(*entry);
        count = entries.size();
    }

    CAttrMap attrs;
    const CString& innerBorder = getAttrString(kAttrButtonInnerBorder);
    // Empty optional values are not passed, so they do not override what the button has by itself.
    if (!innerBorder.isEmpty()) attrs.findOrInsertC(kAttrInnerBorder)->value.setString(innerBorder);
    attrs.findOrInsertC(CButton::kAttrIsRightClickAllowed)
        ->value.setInt(getAttrBool(CButton::kAttrIsRightClickAllowed) ? 1 : 0);
    attrs.findOrInsertC(kAttrPlacement)->value.setString(CString(kPlacementLeft));
    attrs.findOrInsertC(kAttrWidth)->value.setString(getAttrString(kAttrButtonWidth));
    const CString& height = getAttrString(kAttrButtonHeight);
    if (!height.isEmpty()) attrs.findOrInsertC(kAttrHeight)->value.setString(height);
    const CString& colour = getAttrString(kAttrButtonColor);
    if (!colour.isEmpty()) attrs.findOrInsertC(kAttrColor)->value.setString(colour);

    // makeButton appends to the array, which is what advances this loop. The map is reused, so
    // each pass must overwrite every per-button value.
    while (buttons.size() < count) {
        const int32_t i = buttons.size();
        attrs.findOrInsertC(kAttrIsActive)->value.setInt(i == activeIndex ? 1 : 0);
        if (i < entries.size()) {
            const CString& entry = *entries[i];
            attrs.findOrInsertC(kAttrRealTitle)->value.setString(entry);
            // With separator "|", the entry "Half|0.5" gives the title "Half", and "A|B|2" gives
            // "A|B", since the last occurrence counts.
            const int32_t at = separator.isEmpty() ? -1 : entry.findLast(separator, -1);
            attrs.findOrInsertC(kAttrTitle)->value.setString(at < 0 ? entry : entry.mid(0, at));
        } else {
            attrs.findOrInsertC(kAttrRealTitle)->value.setString(CString(kTextNoTitle));
            attrs.findOrInsertC(kAttrTitle)->value.setString(CString(kTextNoTitle));
        }
        QEL_TRY_IN(getFullName(), makeButton(i, attrs));
    }

    QEL_TRY_IN(getFullName(), updateLayout());
    QEL_TRY_IN(getFullName(), updateActiveButton());
    // Must follow the loop, as it reads the new buttons' entries and may change which one is
    // active.
    QEL_TRY_IN(getFullName(), restoreActiveButton(previousRealTitle));
    return nullptr;
}

CError* CSelector::makeButton(int32_t i, CAttrMap& attrs) {
    CObject* made = nullptr;
    const CString name = CString(kNameButton) + CString::fromInt(i, 0, 10);
    QEL_TRY_IN(getFullName(), createChild(made, getAttrString(kAttrButtonTag), name, false, &attrs));
    auto* button = dynamic_cast<CButton*>(made);
    if (!button)
        return QEL_RAISE_IN(getFullName(), kErrCreateChildInvalidClass, getAttrString(kAttrButtonTag), name);
    // Added before its children are made, so a button whose setup fails below is still hidden and
    // released by the next rebuild.
    buttons.add(button);

    CObject* params = nullptr;
    QEL_TRY_IN(getFullName(), button->createChild(params, getAttrString(kAttrRunEventParamsTag),
                                                  CString(kNameRunEventParams), false, nullptr));
    CAttrMap paramAttrs;
    paramAttrs.findOrInsertC(kAttrParamAttr)->value.setString(CString(kParamIndex));
    // onButtonReleased reads this index back to learn which button was clicked.
    paramAttrs.findOrInsertC(kAttrParamValue)->value.setInt(i);
    CObject* param = nullptr;
    QEL_TRY_IN(getFullName(), params->createChild(param, getAttrString(kAttrParamDataTag),
                                                  CString(kNameParam), false, &paramAttrs));

    CAttrMap commandAttrs;
    commandAttrs.findOrInsertC(kAttrRunEventTarget)->value.setString(getFullName());
    commandAttrs.findOrInsertC(kAttrRunEventParams)->value.setString(params->getFullName());
    for (const TCommand& c : kCommands) {
        commandAttrs.findOrInsertC(kAttrOnEvent)->value.setString(CString(c.onEvent));
        commandAttrs.findOrInsertC(kAttrRunEvent)->value.setString(CString(c.runEvent));
        if (CString(c.runEvent) == CString(kEventButtonXbutton))
            commandAttrs.findOrInsertC(kAttrRunEventForwardParams)->value.setString(CString(kParamXButton));
        CObject* command = nullptr;
        QEL_TRY_IN(getFullName(), button->createChild(command, getAttrString(kAttrViewCommandTag),
                                                      CString(c.name), false, &commandAttrs));
    }
    return nullptr;
}

// In this class the call changes nothing, because setActiveButton returns at once for the current
// index; both are virtual.
CError* CSelector::updateActiveButton() {
    QEL_TRY_IN(getFullName(), setActiveButton(activeIndex, false));
    return nullptr;
}

CError* CSelector::setActiveButton(int32_t index, bool) {
    if (index == activeIndex) return nullptr;
    // Stays -1 unless the loop meets the index: with 3 buttons, index 5 clears all three and
    // leaves none active.
    activeIndex = kNoButton;
    for (int32_t i = 0; i < buttons.size(); ++i) {
        if (i == index) activeIndex = i;
        QEL_TRY_IN(getFullName(),
                   buttons[i]->setAttributeInt(CString(kAttrIsActive), i == index ? 1 : 0, true));
    }
    return nullptr;
}

// The first build returns here, as no entry was saved. Only the part after the separator is
// compared, so with "|" a change from "Half|0.5" to "Demi|0.5" keeps the selection.
CError* CSelector::restoreActiveButton(const CString& previousRealTitle) {
    if (activeIndex < 0 || previousRealTitle.isEmpty()) return nullptr;
    // A rebuild with fewer buttons than the active index counts as a changed entry; the array is never
    // read past its end.
    if (activeIndex < buttons.size()) {
        const CString a = afterSeparator(previousRealTitle);
        const CString b = afterSeparator(buttons[activeIndex]->getAttrString(kAttrRealTitle));
        if (a.length() == b.length() && a == b) return nullptr;
    }
    // Without this reset, setActiveButton(0) would return early when the active index is already
    // 0. With no buttons the call ends at -1.
    activeIndex = kNotSet;
    QEL_TRY_IN(getFullName(), setActiveButton(0, false));
    return nullptr;
}

// Passes false because the change comes from an attribute and not from a click.
CError* CSelector::attrActiveButton(CAttrValue* value) {
    QEL_TRY_IN(getFullName(), setActiveButton(value->getInt(), false));
    return nullptr;
}

CError* CSelector::onButtonReleased(CEventParams* params) {
    const auto* node = params ? params->findC(kParamIndex) : nullptr;
    // Missing parameters or a missing index give -1, which deactivates every button.
    const int32_t index = node ? node->value.getString().toInt(kNoButton, nullptr) : kNoButton;
    QEL_TRY_IN(getFullName(), setActiveButton(index, true));
    return nullptr;
}

// This handler and the five after it do nothing here; they are virtual, so a derived class can
// react by overriding them.
CError* CSelector::onButtonEnter(CEventParams*) {
    return nullptr;
}

CError* CSelector::onButtonExit(CEventParams*) {
    return nullptr;
}

CError* CSelector::onButtonCancelledR(CEventParams*) {
    return nullptr;
}

CError* CSelector::onButtonPressedR(CEventParams*) {
    return nullptr;
}

CError* CSelector::onButtonReleasedR(CEventParams*) {
    return nullptr;
}

CError* CSelector::onButtonXbutton(CEventParams*) {
    return nullptr;
}

CError* CSelector::onRebuildButtons() {
    QEL_TRY_IN(getFullName(), buildButtons());
    return nullptr;
}

} // namespace qel
