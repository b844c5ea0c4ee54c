// qel::CButton ("ui:button-base"): the editor's general button. Push buttons, toggles, checkboxes,
// picture buttons and drop-down buttons are all this class; what a click does is mostly set by the view
// commands the document attaches ("mouse-release" toggling "is-active", "popup-toggle-check-press", ...).
// The class keeps the states, the bindings and a few built-in reactions.
//
// Bindings, each optional:
// - the activity parameter, a child UI parameter ".ui-param-activity": the active state follows its
//   element 0 (rounded half away from zero, non-zero is active) and a change of "is-active" writes 1.0
//   or 0.0 back in one edit; a parameter that is present but unusable disables the button;
// - the item list named by "item-list" (a dynamic list, or a value list through an adapter child), read
//   as list 0: a list of no items or of the one item "---" is empty, which disables the button; the
//   wheel, the extra buttons and the release check step through it, a press opens the popup of lists of
//   three or more; a chosen item leaves as "popup-result" with its "index";
// - the shared attribute named by "shared-attribute": "shared-attr-toggle" flips its stored boolean.
//
// "title" and "selected-item" are set from outside (bindings of the document); the class reads the index
// when it steps and the title only to tell an undefined value ("---" or "?"). It writes
// "is-value-undefined", "is-item-list-empty", "is-shadow-hidden" (hard shadow off while pressed, and
// while active unless "is-checkbox") and, in picture mode, "compact-width" and "compact-height".
//
// View states set by the class: "active" (active differs from "is-inverse"), "pushed" (pressed and over
// the button), "hover" (over the button), "temp-pushed" ("is-temp-pushed"). Every change of the active
// flag posts "state-changed". updatePushedLook is the hook of subclasses for the pushed look.
//
// Picture mode ("is-picture"): the image item "image-set-index" (in the current look's range) is the
// button's one layer, aligned by "pic-alignment-h" ("center", "right", else left) and "pic-alignment-v"
// ("center", "bottom", else top); the item's size becomes the compact size.
//
// Threads: the user-interface thread, except draw (tile workers, reading what prepareDraw left).
// Library: qel_controls.
#pragma once

#include "Core/CSharedAttribute.h"
#include "Core/CTarget.h"
#include "UI/CDynList.h"
#include "UI/CGlobalSettings.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CViewLayerList.h"
#include "UI/Controls/CFrame.h"
#include "UI/SharedNames.h"

#include <cstdint>

namespace qel {

class CUIParam;

inline constexpr const char* kTagButtonBase = "ui:button-base";
// The source path the button's bindings and operations report.
inline constexpr char kButtonSourcePath[] = "Sources/UI/Controls/CButton";

class CButton : public CFrame, public CUIParamUpdateHandler {
public:
    // Attributes read by init.
    static constexpr const char* kAttrIsMouseWheelDisabled = "is-mouse-wheel-disabled";
    static constexpr const char* kAttrIsPicture = "is-picture";
    static constexpr const char* kAttrIsXButtonAllowed = "is-x-button-allowed";
    static constexpr const char* kAttrIsInverse = "is-inverse";
    static constexpr const char* kAttrIsCheckbox = "is-checkbox";
    static constexpr const char* kAttrIsRightClickAllowed = "is-right-click-allowed";
    static constexpr const char* kAttrItemList = "item-list";
    // Attributes with handlers.
    static constexpr const char* kAttrImageSetIndex = "image-set-index";
    static constexpr const char* kAttrIsItemListEmpty = "is-item-list-empty";
    static constexpr const char* kAttrIsTempPushed = "is-temp-pushed";
    static constexpr const char* kAttrSelectedItem = "selected-item";
    // Attributes the button writes.
    static constexpr const char* kAttrIsValueUndefined = "is-value-undefined";
    // Events.
    static constexpr const char* kEventItemListUpdated = "item-list-updated";
    static constexpr const char* kEventPopupToggleCheckPress = "popup-toggle-check-press";
    static constexpr const char* kEventPopupToggleCheckRelease = "popup-toggle-check-release";
    static constexpr const char* kEventSharedAttrToggle = "shared-attr-toggle";
    static constexpr const char* kEventStateChanged = "state-changed";
    // Event parameters.
    // View states.
    static constexpr const char* kStateActive = "active";
    static constexpr const char* kStatePushed = "pushed";
    static constexpr const char* kStateHoverPushed = "hover pushed";
    static constexpr const char* kStateTempPushed = "temp-pushed";
    // Texts and names.
    static constexpr const char* kPathActivityParam = ".ui-param-activity";
    static constexpr const char* kTextAlignCenter = "center";
    static constexpr const char* kTextAlignBottom = "bottom";
    static constexpr const char* kTextUndefinedTitle = "?";
    // "xbutton" of a wheel notch: 1 below 0 (the next item), 2 otherwise (the previous one).
    static constexpr int32_t kXButtonNext = 1;
    static constexpr int32_t kXButtonPrevious = 2;
    // Lists of at most this many items are switched by clicks; longer ones open the popup.
    static constexpr int32_t kMaxClickCycledItems = 2;

    CButton() = default;
    ~CButton() override;

    // --- Object and view ---------------------------------------------------------------------------
    // The frame's init, then the references, the activity parameter, the flags, the item list and the
    // list state.
    [[nodiscard]] CError* init() override;
    // Every request of a disabled state goes through here: the request, or an unusable activity
    // parameter, or an empty item list (so the handler of "is-disabled" and the parameter checks agree).
    [[nodiscard]] CError* setDisabled(bool requested) override;
    [[nodiscard]] CError* handleViewAreaUpdate(const TAreaRect& total, const TAreaRect& clip) override;
    bool prepareDraw() override;
    void draw(CWindowTile& tile) override;
    // Picture mode: the item's size becomes the compact size.
    [[nodiscard]] CError* onViewAreaAttach() override;

    // --- Input (see the note at the top) -------------------------------------------------------------
    [[nodiscard]] CError* onMouseCancel() override;
    [[nodiscard]] CError* onMouseCancelR() override;
    [[nodiscard]] CError* onMouseEnterTop() override;
    [[nodiscard]] CError* onMouseExitTop() override;
    [[nodiscard]] CError* onMousePress(CEventParams* params) override;
    [[nodiscard]] CError* onMousePressR(CEventParams* params) override;
    [[nodiscard]] CError* onMouseRelease(CEventParams* params) override;
    [[nodiscard]] CError* onMouseReleaseR(CEventParams* params) override;
    [[nodiscard]] CError* onMouseWheel(CEventParams* params) override;
    [[nodiscard]] CError* onMouseXbuttonRelease(CEventParams* params) override;
    // Keys while the button has the key focus: Return and Space click it (its press, then its release);
    // up and down step its item list as the wheel does. "focus" from the Tab key shows it hovered,
    // until "blur".
    [[nodiscard]] CError* onKeyPress(CEventParams* params) override;
    [[nodiscard]] CError* onFocus(CEventParams* params) override;
    [[nodiscard]] CError* onBlur() override;
    [[nodiscard]] CError* onPopupClosed() override;
    [[nodiscard]] CError* onPopupToggle(CEventParams* params) override;

    // --- Attributes and events of the button ---------------------------------------------------------
    [[nodiscard]] virtual CError* attrImageSetIndex(CAttrValue* value);
    [[nodiscard]] virtual CError* attrIsItemListEmpty(CAttrValue* value);
    [[nodiscard]] virtual CError* attrIsActive(CAttrValue* value);
    [[nodiscard]] virtual CError* attrIsTempPushed(CAttrValue* value);
    [[nodiscard]] virtual CError* attrSelectedItem(CAttrValue* value);
    [[nodiscard]] virtual CError* attrTitle(CAttrValue* value);
    [[nodiscard]] virtual CError* attrUiStyleShadowHidden(CAttrValue* value);
    [[nodiscard]] virtual CError* onItemListUpdated();
    // A press that opens the popup list: nothing for lists of up to two items or while a popup is open,
    // else "popup-toggle" with the received parameters.
    [[nodiscard]] virtual CError* onPopupToggleCheckPress(CEventParams* params);
    // A release that cycles a list of one or two items: "popup-result" with the next index.
    [[nodiscard]] virtual CError* onPopupToggleCheckRelease();
    // Flips the shared attribute's stored boolean ("true" unless it reads as true now).
    [[nodiscard]] virtual CError* onSharedAttrToggle();
    QEL_VIEW_ATTR_BINDING_AT(CButton, attrImageSetIndex, kButtonSourcePath)
    QEL_VIEW_ATTR_BINDING_AT(CButton, attrIsItemListEmpty, kButtonSourcePath)
    QEL_VIEW_ATTR_BINDING_AT(CButton, attrIsActive, kButtonSourcePath)
    QEL_VIEW_ATTR_BINDING_AT(CButton, attrIsTempPushed, kButtonSourcePath)
    QEL_VIEW_ATTR_BINDING_AT(CButton, attrSelectedItem, kButtonSourcePath)
    QEL_VIEW_ATTR_BINDING_AT(CButton, attrTitle, kButtonSourcePath)
    QEL_VIEW_ATTR_BINDING_AT(CButton, attrUiStyleShadowHidden, kButtonSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CButton, onItemListUpdated, kButtonSourcePath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CButton, onPopupToggleCheckPress, kButtonSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CButton, onPopupToggleCheckRelease, kButtonSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CButton, onSharedAttrToggle, kButtonSourcePath)

    // --- UI parameters -------------------------------------------------------------------------------
    // Follows the activity parameter (subclasses call this first, then look at their own entries).
    [[nodiscard]] CError* onUIParamEntryChange(const TEntryChange& change) override;

    // --- Operations ----------------------------------------------------------------------------------
    // Steps the selection by step (+1 or -1) to the next selectable item, wrapping; a different item
    // goes out as "popup-result" with "combine-changes", "index" and "text".
    [[nodiscard]] virtual CError* selectNextItem(int32_t step, bool combine);
    // Hook: called with true when the button starts to show "pushed", false when it stops.
    [[nodiscard]] virtual CError* updatePushedLook(bool pushed);

    // Recomputes "is-value-undefined" and "is-item-list-empty".
    [[nodiscard]] CError* updateItemListState();
    // Applies the effective disabled state for a requested one.
    [[nodiscard]] CError* updateDisabled(bool requested);
    // The one place where the active flag changes; writeBack writes the activity parameter.
    [[nodiscard]] CError* setActive(bool newActive, bool writeBack);
    // "is-shadow-hidden" for the pressed state.
    [[nodiscard]] CError* updateShadow(bool pressedNow);

    // The activity parameter, or null while it is not registered.
    CUIParam* activityParam() const;
    // The item count of list 0 (0 without a list).
    int32_t itemCount();
    // Whether the button or a view above it is disabled.
    bool isDisabledHere() const;
    bool isActive() const { return active; }
    bool isPressed() const { return pressed; }

    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CButton(); }

    CTarget<CGlobalSettings*> globalSettings;
    CViewLayerList pictureLayers;
    int32_t picAlignH = -1;
    int32_t picAlignV = -1;
    int32_t imageIndex = 0;
    bool active = false;
    bool inverse = false;
    bool checkbox = false;
    bool wheelDisabled = false;
    bool picture = false;
    bool pressed = false;
    bool tabFocused = false; // the key focus came with the Tab key: shown hovered
    bool rightClickAllowed = false;
    bool tempPushed = false;
    bool xButtonAllowed = false;
    CTarget<CDynListObject*> itemList;
    int32_t pictureX = 0;
    int32_t pictureY = 0;
    CTarget<CSharedAttribute*> sharedAttribute;
    int32_t activityIndex = -1;

private:
    // The steps after a press that kept the button pressed, or after any release or cancel.
    [[nodiscard]] CError* showPushed(bool pushed);
};

} // namespace qel
