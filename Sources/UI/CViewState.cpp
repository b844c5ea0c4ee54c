/*
 * Ties a state object to its parent view: initChilds registers it under its name, and
 * detachFromParent removes it while the link still exists.
 */
#include "UI/CViewState.h"

#include "UI/CView.h"

namespace qel {

namespace {
constexpr char kStateSourcePath[] = "Sources/UI/CViewState";
}

CError* CViewState::initChilds() {
    QEL_TRY_AT(QEL_HERE_AS(kStateSourcePath), CObject::initChilds());
    auto* parentView = dynamic_cast<CView*>(parent);
    if (!parentView)
        return raiseAt(nullptr, QEL_HERE_AS(kStateSourcePath), getFullName(), kErrStateInvalidParent);
    // On a repeated call the old registration must go first, while stateName still holds the name
    // it was made under; the next lines overwrite it.
    if (view) view->removeViewState(stateName, this);
    view = nullptr;
    stateName = getAttrString(kAttrStateName);
    if (stateName.isEmpty())
        return raiseAt(nullptr, QEL_HERE_AS(kStateSourcePath), getFullName(), kErrStateNoName);
    view = parentView;
    if (CError* error = view->registerViewState(stateName, this))
        return wrapAt(error, QEL_HERE_AS(kStateSourcePath), getFullName());
    return nullptr;
}

void CViewState::detachFromParent() {
    if (view) view->removeViewState(stateName, this);
    view = nullptr;
    CObject::detachFromParent();
}

} // namespace qel
