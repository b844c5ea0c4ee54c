// qel::CViewCommand ("ui:view-command"): a child of a view that performs actions when its view runs
// the commands of its "on-event" (CViewBaseState::runCommand): run an event on targets, set, unset or
// toggle states, set or toggle an attribute, reset a shared attribute; optionally only while a state
// is (or is not) active. It lists itself with its view in init and leaves the list when detached.
//
// Threads: the user-interface (main) thread only.
// Library: qel_ui.
#pragma once

#include "Core/CObject.h"

namespace qel {

class CView;

inline constexpr const char* kTagViewCommand = "ui:view-command";
inline constexpr char kErrCommandInvalidParent[] =
    "@qelstr_CViewCommand_init_InvalidParent Parent object is not a view.";

class CViewCommand : public CObject {
public:
    // Registers with the parent view under "on-event"; a parent that is not a view fails.
    [[nodiscard]] CError* init() override;
    // Leaves the view's list of the current "on-event".
    void detachFromParent() override;

    static CObject* create() { return new CViewCommand(); }

    CView* view = nullptr; // the view it is listed with (its parent)
};

} // namespace qel
