// qel::CSelector: a row of generated buttons, one per title of a value list, of which at most one is
// active. It has no tag of its own: the frame-rate and shared-attribute selectors derive from it.
//
// Building (at initChilds, and on "rebuild-buttons", which the title list's "values-changed" runs): the
// old buttons are hidden and handed to the event bridge for destruction; then one button per entry of
// the list named by "button-title-list" ("button-count" buttons titled "?" without a list) is made from
// the run-time template "button-tag", named "button<i>", with "placement" "left", "width"
// "button-width", and "height", "color", "inner-border" from "button-height", "button-color",
// "button-inner-border" when those are not empty, "is-right-click-allowed", "is-active" (1 for the
// active index), "real-title" (the whole entry) and "title" (the entry before the last occurrence of
// "separator-char"). Inside each button: a parameter object ("run-event-params-tag") holding "index" = i
// ("param-data-tag") and seven view commands ("view-command-tag") that run "button-released",
// "button-cancelled-r", "button-pressed-r", "button-released-r", "button-enter", "button-exit" and
// "button-xbutton" (with "xbutton") on the selector.
//
// "button-released" makes its index active (fromUser: derived classes store it); "active-button" sets
// the active index without that. An index outside the buttons leaves none active (-1). After a rebuild
// the selection stays when the entry at the active index still ends the same (after the last separator);
// otherwise button 0 becomes active, or none when there are no buttons.
//
// Threads: the user-interface thread.
// Library: qel_controls.
#pragma once

#include "Core/CTarget.h"
#include "UI/CValueList.h"
#include "UI/CView.h"
#include "UI/SharedNames.h"

#include <cstdint>

namespace qel {

class CButton;

// The source path the selector's bindings and operations report.
inline constexpr char kSelectorSourcePath[] = "Sources/UI/Controls/CSelector";

class CSelector : public CView {
public:
    static constexpr const char* kAttrActiveButton = "active-button";
    static constexpr const char* kAttrButtonTitleList = "button-title-list";
    static constexpr const char* kAttrButtonCount = "button-count";
    static constexpr const char* kAttrButtonTag = "button-tag";
    static constexpr const char* kAttrButtonInnerBorder = "button-inner-border";
    static constexpr const char* kAttrButtonWidth = "button-width";
    static constexpr const char* kAttrButtonHeight = "button-height";
    static constexpr const char* kAttrButtonColor = "button-color";
    static constexpr const char* kAttrRunEventParamsTag = "run-event-params-tag";
    static constexpr const char* kAttrParamDataTag = "param-data-tag";
    static constexpr const char* kAttrViewCommandTag = "view-command-tag";
    // What each button receives besides the attributes of the view and the button.
    static constexpr const char* kAttrRealTitle = "real-title";
    static constexpr const char* kNameButton = "button";
    static constexpr const char* kNameRunEventParams = "run-event-params";
    static constexpr const char* kNameParam = "param";
    // Events.
    static constexpr const char* kEventButtonReleased = "button-released";
    static constexpr const char* kEventButtonEnter = "button-enter";
    static constexpr const char* kEventButtonExit = "button-exit";
    static constexpr const char* kEventButtonCancelledR = "button-cancelled-r";
    static constexpr const char* kEventButtonPressedR = "button-pressed-r";
    static constexpr const char* kEventButtonReleasedR = "button-released-r";
    static constexpr const char* kEventButtonXbutton = "button-xbutton";
    static constexpr const char* kEventRebuildButtons = "rebuild-buttons";
    // No button is active, and the value before the first setActiveButton (equal to neither).
    static constexpr int32_t kNoButton = -1;
    static constexpr int32_t kNotSet = -2;

    // One view command of every button: its name, the button event and the selector event.
    struct TCommand {
        const char* name;
        const char* onEvent;
        const char* runEvent;
    };
    static const TCommand kCommands[7];

    CSelector() = default;
    ~CSelector() override;

    // The view's children, then the title list, the first build and "active-button".
    [[nodiscard]] CError* initChilds() override;

    // --- Virtual operations -------------------------------------------------------------------------
    // setActiveButton with the current index.
    [[nodiscard]] virtual CError* updateActiveButton();
    // Makes button index active ("is-active" of every button); fromUser is for derived classes.
    [[nodiscard]] virtual CError* setActiveButton(int32_t index, bool fromUser);
    [[nodiscard]] virtual CError* attrActiveButton(CAttrValue* value);
    [[nodiscard]] virtual CError* onButtonEnter(CEventParams* params);
    [[nodiscard]] virtual CError* onButtonExit(CEventParams* params);
    [[nodiscard]] virtual CError* onButtonCancelledR(CEventParams* params);
    [[nodiscard]] virtual CError* onButtonPressedR(CEventParams* params);
    // A click: the button's "index" becomes active (-1 when it is no number), from the user.
    [[nodiscard]] virtual CError* onButtonReleased(CEventParams* params);
    [[nodiscard]] virtual CError* onButtonReleasedR(CEventParams* params);
    [[nodiscard]] virtual CError* onButtonXbutton(CEventParams* params);
    [[nodiscard]] virtual CError* onRebuildButtons();
    // After a rebuild: keeps the active index when its entry still ends as previousRealTitle did.
    [[nodiscard]] virtual CError* restoreActiveButton(const CString& previousRealTitle);
    QEL_VIEW_ATTR_BINDING_AT(CSelector, attrActiveButton, kSelectorSourcePath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CSelector, onButtonEnter, kSelectorSourcePath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CSelector, onButtonExit, kSelectorSourcePath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CSelector, onButtonCancelledR, kSelectorSourcePath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CSelector, onButtonPressedR, kSelectorSourcePath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CSelector, onButtonReleased, kSelectorSourcePath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CSelector, onButtonReleasedR, kSelectorSourcePath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CSelector, onButtonXbutton, kSelectorSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CSelector, onRebuildButtons, kSelectorSourcePath)

    // Hides and releases the old buttons and makes the new ones (see the note at the top).
    [[nodiscard]] CError* buildButtons();

    int32_t getActiveIndex() const { return activeIndex; }
    const CArray<CButton*>& getButtons() const { return buttons; }

    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CSelector(); }

protected:
    // The part of text after the last occurrence of the separator (all of it without one).
    CString afterSeparator(const CString& text) const;
    // Button i with its parameter object and commands.
    [[nodiscard]] CError* makeButton(int32_t i, CAttrMap& attrs);

    int32_t activeIndex = kNotSet;
    CArray<CButton*> buttons;
    CTarget<CValueList*> titleList;
    CString separator;
};

} // namespace qel
