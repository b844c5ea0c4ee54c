// qel::CButtonAB ("ui:button-ab"): the A/B comparison switch. A click flips between the states A and B,
// writes the new state into the UI parameter ".ui-param-ab-state" (element 0: 0.0 for A, 1.0 for B,
// without an edit gesture) and runs "on-ab" on "ui.plugin-control", which asks the audio side to swap the
// current state with its shadow. A value of that parameter from the audio side (another editor, an undo,
// a reset) moves the switch without a swap: below 0.5 is A.
//
// Looks: the view state "b-state" is set in state B on the button and on the copy button named by
// "copy-button-path" (found later through its "view-ready" when it comes after the A/B button); of the
// captions ".labels.a" and ".labels.b" the current one takes the colour "Selection", the other
// "ButtonAB". While the button is held both captions carry "outer-border" "LT1 BR-1" (one unit right
// and down).
//
// A missing "ui.plugin-control" (or another class there) or a missing caption ends the initialisation
// with the object lookup's error. The parameter may be absent: the switch still swaps and changes looks.
//
// Threads: the user-interface thread.
// Library: qel_controls.
#pragma once

#include "UI/Controls/CButton.h"
#include "UI/SharedNames.h"

namespace qel {

class CPluginControl;

inline constexpr const char* kTagButtonAB = "ui:button-ab";
// The source path the A/B button's own binding reports.
inline constexpr char kButtonABSourcePath[] = "Sources/UI/Controls/CButtonAB";

class CButtonAB : public CButton {
public:
    static constexpr const char* kAttrCopyButtonPath = "copy-button-path";
    static constexpr const char* kEventCopyButtonReady = "copy-button-ready";
    static constexpr const char* kStateB = "b-state";
    static constexpr const char* kPathAbParam = ".ui-param-ab-state";
    static constexpr const char* kPathLabels = ".labels";
    static constexpr const char* kPathLabelA = ".labels.a";
    static constexpr const char* kPathLabelB = ".labels.b";
    static constexpr const char* kPathPluginControl = "ui.plugin-control";
    static constexpr const char* kColorCurrent = "Selection";
    static constexpr const char* kColorOther = "ButtonAB";
    static constexpr const char* kBorderPushed = "LT1 BR-1";

    CButtonAB() = default;
    ~CButtonAB() override;

    // The button's init, then the A/B parameter, the copy button and the plug-in control.
    [[nodiscard]] CError* init() override;
    // The view's children, then the captions and the looks of state A.
    [[nodiscard]] CError* initChilds() override;
    // Flips the state (sending the swap), then the button's release.
    [[nodiscard]] CError* onMouseRelease(CEventParams* params) override;
    // The activity parameter as for any button, then the A/B parameter.
    [[nodiscard]] CError* onUIParamEntryChange(const TEntryChange& change) override;
    // Moves the captions while held.
    [[nodiscard]] CError* updatePushedLook(bool pushed) override;

    // "copy-button-ready": the looks again, now with the copy button.
    [[nodiscard]] virtual CError* onCopyButtonReady();
    QEL_VIEW_EVENT_BINDING_AT(CButtonAB, onCopyButtonReady, kButtonABSourcePath)

    // Makes A (true) or B current; send writes the parameter and asks for the swap when it changed.
    [[nodiscard]] CError* setABState(bool a, bool send);
    bool isStateA() const { return stateA; }

    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CButtonAB(); }

    CTarget<CButton*> copyButton;
    bool stateA = true;
    CView* labels = nullptr;
    CView* labelA = nullptr;
    CView* labelB = nullptr;
    CPluginControl* pluginControl = nullptr;
    int32_t abIndex = -1;
};

} // namespace qel
