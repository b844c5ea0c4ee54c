// qel::CViewState ("ui:view-state"): declares one named state of its parent view: "state-name",
// "state-attrs" (the attributes it sets, blank-separated), the value of each, "duration" and
// "morph-duration" (CViewBaseState.h). It registers in initChilds and unregisters when detached; a
// later state of the same name replaces it, and it then unregisters nothing of the newer one.
//
// Threads: the user-interface (main) thread only.
// Library: qel_ui.
#pragma once

#include "Core/CObject.h"

namespace qel {

class CView;

inline constexpr const char* kTagViewState = "ui:view-state";
inline constexpr char kErrStateInvalidParent[] =
    "@qelstr_CViewState_initChilds_InvalidParent Parent object is not a view.";
inline constexpr char kErrStateNoName[] = "@qelstr_CViewState_initChilds_NoStateName State name is empty.";

class CViewState : public CObject {
public:
    // Registers with the parent view under "state-name".
    [[nodiscard]] CError* initChilds() override;
    // Unregisters (only its own registration).
    void detachFromParent() override;

    static CObject* create() { return new CViewState(); }

    CString stateName;
    CView* view = nullptr; // the view it is registered with (its parent)
};

} // namespace qel
