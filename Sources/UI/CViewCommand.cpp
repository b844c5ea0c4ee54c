/*
 * Keeps a command listed with its parent view under the current "on-event" name, from a successful
 * init until it is detached.
 */
#include "UI/CViewCommand.h"

#include "UI/CView.h"

namespace qel {

namespace {
constexpr char kCommandSourcePath[] = "Sources/UI/CViewCommand";
}

CError* CViewCommand::init() {
    QEL_TRY_AT(QEL_HERE_AS(kCommandSourcePath), CObject::init());
    auto* parentView = dynamic_cast<CView*>(parent);
    if (!parentView)
        return raiseAt(nullptr, QEL_HERE_AS(kCommandSourcePath), getFullName(), kErrCommandInvalidParent);
    // A repeated init leaves the old view's list first, so the command is not listed twice.
    if (view) view->removeCommand(getAttrString(kAttrOnEvent), this);
    view = parentView;
    view->addCommand(getAttrString(kAttrOnEvent), this);
    return nullptr;
}

void CViewCommand::detachFromParent() {
    if (view) view->removeCommand(getAttrString(kAttrOnEvent), this);
    view = nullptr;
    CObject::detachFromParent();
}

} // namespace qel
