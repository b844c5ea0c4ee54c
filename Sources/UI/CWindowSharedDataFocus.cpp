// The window shared data's key focus, hover and hint: setKeyFocus, setHintSource, setHintView and
// updateHover. Views are kept by full name and resolved at each use: a handler may destroy any of them.
#include "Core/CConsole.h"
#include "UI/CView.h"
#include "UI/CWindowContent.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

#include <algorithm>

namespace qel {

namespace {

bool contains(const std::vector<CString>& list, const CString& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}
} // namespace

// --- Key focus ---------------------------------------------------------------------------------------

CView* CWindowSharedData::markedKeyFocusView() {
    return keyFocusMarked ? CView::findAt(this, keyFocusViewPath) : nullptr;
}

void CWindowSharedData::markKeyFocus() {
    if (keyFocusMarked) return;
    keyFocusMarked = true;
    if (CView* view = CView::findAt(this, keyFocusViewPath)) view->invalidate();
}

CError* CWindowSharedData::setKeyFocus(CView* view, bool isTab) {
    CView* oldView = CView::findAt(this, keyFocusViewPath);
    // Every move of the focus, and a press on the focused view itself, takes the mark away; the
    // window's Tab puts it back (markKeyFocus).
    if (keyFocusMarked) {
        keyFocusMarked = false;
        if (oldView) oldView->invalidate();
    }
    if (oldView == view) return nullptr;
    CWindowRenderer* oldWindow = oldView ? oldView->getWindowRenderer() : nullptr;
    CWindowRenderer* newWindow = view ? view->getWindowRenderer() : nullptr;

    // The old view hears "blur" only while the window that held the focus is still registered.
    bool sendBlur = false;
    if (oldView && !keyFocusWindowPath.isEmpty() && contains(windowPaths, keyFocusWindowPath)) {
        sendBlur = !isDisabledUp(oldView);
        if (oldWindow) clearKeyFocusWindow(oldWindow);
    }

    bool sendFocus = false;
    if (view && view->getAttrBool(kAttrIsFocusable) && !isDisabledUp(view)) {
        keyFocusViewPath = view->getFullName();
        if (newWindow) {
            // A text field takes the keyboard from the host; a control takes keys only while the
            // pointer rests over its window.
            setKeyFocusWindow(newWindow, !view->isKeyboardControl);
            keyFocusWindowPath = newWindow->getFullName();
        } else {
            keyFocusWindowPath = CString();
        }
        sendFocus = true;
    } else {
        keyFocusViewPath = CString();
        keyFocusWindowPath = newWindow ? newWindow->getFullName() : CString();
    }

    // The "blur" handler may destroy the new view: it is found again by name.
    const CString viewPath = sendFocus ? keyFocusViewPath : CString();
    if (sendBlur) QEL_TRY_IN(getFullName(), oldView->runEvent(CString(kEventBlur)));
    if (CView* focused = sendFocus ? CView::findAt(this, viewPath) : nullptr) {
        CEventParams params;
        params.findOrInsertC(kParamIsTab)->value.setInt(isTab ? 1 : 0);
        QEL_TRY_IN(getFullName(), focused->runEvent(CString(kEventFocus), &params));
    }
    return nullptr;
}

// --- Hint --------------------------------------------------------------------------------------------

CError* CWindowSharedData::setHintSource(CView* view, CWindowRenderer* window) {
    if (CView::findAt(this, hintViewPath) == view) return nullptr;
    hintViewPath = view ? view->getFullName() : CString();
    CWindowRenderer* target = window;
    if (!target) target = view ? view->getWindowRenderer() : findWindowRenderer(hintWindowPath);
    if (!target) return nullptr;
    hintWindowPath = target->getFullName();
    QEL_TRY_IN(getFullName(), setHintView());
    return nullptr;
}

CError* CWindowSharedData::setHintView() {
    CWindowRenderer* window = findWindowRenderer(hintWindowPath);
    if (!window || !window->rootView) return nullptr;
    const CString& statusPath = window->rootView->getAttrString(kAttrWindowStatusPath);
    CObject* status =
        statusPath.isEmpty() ? window->rootView : window->rootView->findObject(CString(".") + statusPath);
    if (!status) {
        // A window without a status line shows no hints; failing here would fail every mouse move,
        // the blocking of the windows and the opening of a modal dialog with it.
        if (!contains(noStatusLogged, hintWindowPath)) {
            noStatusLogged.push_back(hintWindowPath);
            CError::printAndDelete(QEL_RAISE_IN(hintWindowPath, kErrNoWinStatus));
        }
        return nullptr;
    }
    CString text = window->rootView->getAttrString(kAttrWindowStatusNote);
    for (CViewBasePlacement* v = CView::findAt(this, hintViewPath); text.isEmpty() && v; v = v->parentView) {
        const CString& hint = v->getAttrString(kAttrHint);
        if (!hint.isEmpty()) {
            text = hint;
            break;
        }
    }
    QEL_TRY_IN(getFullName(), status->setAttributeLiteral(CString(kAttrStatusTitle), text, true));
    return nullptr;
}

// --- Hover -------------------------------------------------------------------------------------------

CError* CWindowSharedData::updateHover(CView* view) {
    const CString viewPath = view ? view->getFullName() : CString();
    if (hoverRunning) {
        // A handler of a hover event moved the hover: applied when the running update has finished.
        hoverPending = true;
        pendingHoverPath = viewPath;
        return nullptr;
    }
    if (!view && hoveredPaths.empty()) return nullptr;
    if (view && !hoveredPaths.empty() && hoveredPaths.front() == viewPath) return nullptr;
    const CString oldTopPath = hoveredPaths.empty() ? CString() : hoveredPaths.front();
    const bool topChanged = CView::findAt(this, oldTopPath) != view;
    hoverRunning = true;

    std::vector<CString> left = hoveredPaths;
    std::vector<CString> chain;
    std::vector<CString> entered;
    for (CViewBasePlacement* v = view; v; v = v->parentView) {
        const CString& name = v->getFullName();
        chain.push_back(name);
        auto it = std::find(left.begin(), left.end(), name);
        if (it != left.end())
            left.erase(it);
        else if (!isDisabledUp(v))
            entered.push_back(name);
    }
    std::vector<CString> exited;
    for (const CString& name : left) {
        if (!CView::findAt(this, name)) continue;
        auto it = std::find(entered.begin(), entered.end(), name);
        if (it != entered.end())
            entered.erase(it);
        else
            exited.push_back(name);
    }
    hoveredPaths = chain;

    // Every event is delivered even when one fails; the first error is returned, later ones printed.
    CError* first = nullptr;
    auto deliver = [&](const CString& path, const char* event) {
        CView* target = CView::findAt(this, path);
        if (!target) return;
        CError* error = target->runEvent(CString(event));
        if (!error) return;
        if (first)
            CError::printAndDelete(QEL_WRAP_IN(error, getFullName()));
        else
            first = QEL_WRAP_IN(error, getFullName());
    };
    for (const CString& path : exited) deliver(path, kEventMouseExit);
    for (const CString& path : entered) deliver(path, kEventMouseEnter);
    for (const CString& path : chain)
        if (path != viewPath) deliver(path, kEventMouseTopExit);
    if (topChanged) {
        deliver(oldTopPath, kEventMouseExitTop);
        deliver(viewPath, kEventMouseEnterTop);
    }

    hoverRunning = false;
    if (hoverPending) {
        hoverPending = false;
        const CString pending = pendingHoverPath;
        pendingHoverPath = CString();
        CError* error = updateHover(CView::findAt(this, pending));
        if (error) {
            if (first)
                CError::printAndDelete(QEL_WRAP_IN(error, getFullName()));
            else
                first = QEL_WRAP_IN(error, getFullName());
        }
    }
    return first;
}

} // namespace qel
