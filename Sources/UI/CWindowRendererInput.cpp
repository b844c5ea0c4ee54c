// The window renderer's input: mouse buttons, moves, wheels, the mouse leaving the window, keys, the
// automatic click and key-focus requests. Views, windows and the popup are found again by name after
// every event run on a view, since its handler may destroy any of them.
#include "Core/CConsole.h"
#include "UI/CHIDInfo.h"
#include "UI/CViewArea.h"
#include "UI/CWindowContent.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/EventParams.h"

#include <vector>

namespace qel {

CWindowRenderer::TTextViewTest CWindowRenderer::textViewTest = nullptr;

namespace {

CString pathOf(const CObject* object) {
    return object ? object->getFullName() : CString();
}

// view is inner or lies inside it (by full name).
bool isAtOrInside(const CView* view, const CObject* outer) {
    return view && outer && view->isPathOrDescendant(outer->getFullName());
}

bool isTextView(const CView* view) {
    return view && CWindowRenderer::textViewTest && CWindowRenderer::textViewTest(view);
}

// The view or its first ancestor that is not decorative; null when there is none.
CView* firstNotDecorative(CView* view) {
    for (CView* v = view; v; v = v->parentCView)
        if (!v->isDecorative) return v;
    return nullptr;
}

int32_t readInt(const CEventParams* params, const char* name, int32_t fallback = 0) {
    int32_t value = fallback;
    readEventInt(params, name, value);
    return value;
}

bool readFlag(const CEventParams* params, const char* name) {
    const auto* node = params ? params->findC(name) : nullptr;
    return node && node->value.getBool();
}

void copyFlags(CEventParams& to, const CEventParams* from, std::initializer_list<const char*> names) {
    for (const char* name : names) setEventInt(to, name, readFlag(from, name) ? 1 : 0);
}

} // namespace

// --- Helpers ------------------------------------------------------------------------------------------

bool CWindowRenderer::isInputBlocked() const {
    return getAttrBool(kAttrIsBlocked) || (rootView && rootView->getAttrBool(kAttrIsBlocked));
}

plat::Point CWindowRenderer::viewLocalMouse(const CView* view) {
    const plat::Point at = getActualPosition();
    const CWindowScale* scale = getWindowScale();
    const double pixelScale = scale ? scale->pixelScale : 1.0;
    const CHIDInfo* hid = sharedDataObject ? sharedDataObject->getHIDInfo() : nullptr;
    const double mouseX = hid ? hid->x : 0.0;
    const double mouseY = hid ? hid->y : 0.0;
    const double boxX = view && view->area ? view->area->totalBox.x : 0.0;
    const double boxY = view && view->area ? view->area->totalBox.y : 0.0;
    return {(mouseX - at.x) * pixelScale - boxX, (mouseY - at.y) * pixelScale - boxY};
}

// --- Mouse buttons ------------------------------------------------------------------------------------

CError* CWindowRenderer::onMouseButton(CEventParams* params) {
    CWindowSharedData* shared = sharedDataObject;
    if (!shared) return nullptr;
    shared->getHIDInfo()->updateFromEvent(params, false);
    int32_t button = readInt(params, kParamButton);
    const bool isPress = readInt(params, kParamIsButtonDown) != 0;

    // One button is held at a time: a press of another, and a release of one not held, reach no view.
    if (isPress) {
        shared->rightClickSimulated = readInt(params, kParamIsRightClickSimulated) != 0;
        QEL_TRY_AS(kWindowRendererSourcePath, getFullName(), updateActualPosition(false));
        if (shared->heldButton == button) shared->heldButton = kHeldButtonNone;
        if (shared->heldButton != kHeldButtonNone) return nullptr;
        shared->heldButton = button;
    } else {
        // The release of a simulated right press comes as a left one.
        if (button == kButtonCodeLeft && shared->rightClickSimulated) button = kButtonCodeRight;
        QEL_TRY_AS(kWindowRendererSourcePath, getFullName(), updateActualPosition(false));
        if (shared->heldButton != button) {
            if (shared->heldButton == kHeldButtonNone) shared->setInterceptingView(nullptr);
            return nullptr;
        }
        shared->heldButton = kHeldButtonNone;
    }

    CView* target = shared->findViewAt(this, false, true);
    CView* intercepting = shared->getInterceptingView();
    const CString pressedPath = pathOf(shared->getPressedView());

    if (!intercepting) {
        if (isPress && readInt(params, kParamIsDoubleClick) != 0) {
            CView* under = shared->findViewAt(this, false, false);
            const CString& shotPath =
                under ? under->getAttrString(kAttrIsScreenshotOnDoubleClick) : CString();
            if (CObject* shooter = shotPath.isEmpty() ? nullptr : under->findObject(shotPath))
                QEL_TRY_AS(kWindowRendererSourcePath, getFullName(),
                           shooter->runEvent(CString(kEventTakeScreenshot)));
            target = shared->findViewAt(this, false, true);
        }
        if (!target && isPress) {
            // A click on no view closes the popup and ends there.
            if (CView* popupView = shared->getPopupWindowView())
                QEL_TRY_AS(kWindowRendererSourcePath, getFullName(),
                           popupView->runEvent(CString(kEventCloseWindow)));
            return nullptr;
        }
    } else {
        if (intercepting->isInterceptingAllowChilds) {
            if (!target && isPress) return nullptr;
            if (!isAtOrInside(target, intercepting)) target = intercepting;
        } else {
            target = intercepting;
        }
        // Interception ends with the release.
        if (!isPress) shared->setInterceptingView(nullptr);
    }

    if (!isPress) {
        CView* pressed = CView::findAt(this, pressedPath);
        CView* popupView = shared->getPopupWindowView();
        CObject* owner = shared->getPopupOwner();
        if (pressed && pressed != target) {
            const bool intoOwnPopup = pressed == owner && isAtOrInside(target, popupView);
            const CString targetPath = pathOf(target);
            if (!intoOwnPopup && !isDisabledUp(pressed))
                QEL_TRY_AS(kWindowRendererSourcePath, getFullName(),
                           pressed->runEvent(
                               CString(button == kButtonCodeLeft ? kEventMouseCancel : kEventMouseCancelR)));
            target = CView::findAt(this, targetPath);
            popupView = shared->getPopupWindowView();
            owner = shared->getPopupOwner();
        }
        // Every accepted release ends the press: a view pressed earlier must not hear the "mouse-cancel"
        // of a later click that began on no view.
        shared->setPressedView(nullptr);
        // The release after the press that opened a drop-down does not reach its owner again.
        if (popupView && owner && target && target == owner &&
            !owner->getAttrBool(kAttrIsDropDownBehaviorDisabled))
            return nullptr;
    }
    if (!target) return nullptr;

    CView* pressed = CView::findAt(this, pressedPath);
    CView* popupView = shared->getPopupWindowView();
    CObject* owner = shared->getPopupOwner();
    // A release over a child of the pressed view (in the same window) goes to the pressed view.
    if (!isPress && !popupView && pressed && pressed != target && target->isDescendantOfPath(pressedPath) &&
        target->rootView && pressed->rootView &&
        target->rootView->getAttrString(kAttrWindow) == pressed->rootView->getAttrString(kAttrWindow))
        target = pressed;
    // A click outside an open popup closes it and still reaches its target.
    if (isPress && popupView && owner && !isAtOrInside(target, popupView)) {
        const CString targetPath = target->getFullName();
        QEL_TRY_AS(kWindowRendererSourcePath, getFullName(), popupView->runEvent(CString(kEventCloseWindow)));
        target = CView::findAt(this, targetPath);
        if (!target) return nullptr;
        pressed = CView::findAt(this, pressedPath);
        popupView = shared->getPopupWindowView();
        owner = shared->getPopupOwner();
    }
    const bool popupRelease =
        popupView && owner && pressed && isAtOrInside(pressed, owner) && isAtOrInside(target, popupView);
    if (!(target == pressed || isPress || popupRelease)) return nullptr;
    CWindowRenderer* window = target->getWindowRenderer();
    if (!window || window->isInputBlocked()) return nullptr;

    CString targetPath = target->getFullName();
    const CString windowPath = window->getFullName();
    CEventParams event;
    const plat::Point local = window->viewLocalMouse(target);
    event.findOrInsertC(kParamX)->value.setReal(local.x);
    event.findOrInsertC(kParamY)->value.setReal(local.y);
    copyFlags(event, params, {kParamIsAlt, kParamIsCtrl, kParamIsShift});
    const char* name = nullptr;
    if (!isPress) {
        name = button == kButtonCodeLeft ? kEventMouseRelease : kEventMouseReleaseR;
    } else {
        shared->setPressedView(target);
        // A right press on a text view leaves the key focus where it is.
        if (button == kButtonCodeLeft || (button == kButtonCodeRight && !isTextView(target))) {
            if (!isHelperWindow)
                QEL_TRY_AS(kWindowRendererSourcePath, getFullName(), shared->setKeyFocus(target, false));
            shared->setLastPressWindow(this);
            target = CView::findAt(this, targetPath);
            if (!target) return nullptr;
        }
        if (target->isIntercepting) shared->setInterceptingView(target);
        shared->lastPressDoubleClick = readInt(params, kParamIsDoubleClick) != 0;
        setEventInt(event, kParamIsDoubleClick, readInt(params, kParamIsDoubleClick));
        name = button == kButtonCodeLeft ? kEventMousePress : kEventMousePressR;
    }
    if (readInt(params, kParamXButton) > 0) {
        setEventInt(event, kParamXButton, readInt(params, kParamXButton));
        for (const char* extra : {kParamIsXbutton1, kParamIsXbutton2})
            if (const auto* node = params->findC(extra)) event.findOrInsertC(extra)->value = node->value;
        name = isPress ? kEventMouseXbuttonPress : kEventMouseXbuttonRelease;
    }
    if (isDisabledUp(target)) return nullptr;
    CError* error = target->runEvent(CString(name), &event);
    // The double click ends with its release: later toggles (keys, timers) are no part of it.
    if (!isPress) shared->lastPressDoubleClick = false;
    QEL_TRY_AS(kWindowRendererSourcePath, getFullName(), error);
    if ((target = CView::findAt(this, targetPath)))
        QEL_TRY_AS(kWindowRendererSourcePath, getFullName(), target->updateLayout());

    CView* hovered = shared->findViewAt(this, false, false);
    if (hovered != target) QEL_TRY_AS(kWindowRendererSourcePath, getFullName(), shared->updateHover(hovered));
    CView* hintSource = shared->findViewAt(this, true, false);
    target = CView::findAt(this, targetPath);
    if (hintSource != target) {
        QEL_TRY_AS(kWindowRendererSourcePath, getFullName(), shared->setHintSource(hintSource, nullptr));
        if (CWindowRenderer* w = shared->findWindowRenderer(windowPath)) w->isMouseInside = false;
    }
    return nullptr;
}

CError* CWindowRenderer::onMouseXbutton(CEventParams* params) {
    QEL_TRY_AS(kWindowRendererSourcePath, getFullName(), onMouseButton(params));
    return nullptr;
}

// --- Mouse moves and wheels ---------------------------------------------------------------------------

CError* CWindowRenderer::onMouseMove(CEventParams* params) {
    CWindowSharedData* shared = sharedDataObject;
    if (!shared) return nullptr;
    gotMouseMove = true;
    hasMouseMoved = true;
    shared->getHIDInfo()->updateFromEvent(params, false);
    QEL_TRY_AS(kWindowRendererSourcePath, getFullName(), updateActualPosition(false));

    CView* intercepting = shared->getInterceptingView();
    CView* target = shared->findViewAt(this, false, false);
    CView* hintSource = shared->findViewAt(this, true, false);
    CView* hoverOther = nullptr;
    if (intercepting) {
        if (intercepting->isInterceptingHoverOther && target) hoverOther = firstNotDecorative(target);
        if (intercepting->isInterceptingAllowChilds && !target) {
            QEL_TRY_AS(kWindowRendererSourcePath, getFullName(), onMouseExit());
            return nullptr;
        }
        if (!intercepting->isInterceptingAllowChilds || !isAtOrInside(target, intercepting)) {
            target = intercepting;
            if (shared->isCursorHidden()) hintSource = intercepting;
        }
    } else if (!target) {
        QEL_TRY_AS(kWindowRendererSourcePath, getFullName(), onMouseExit());
        return nullptr;
    }

    target = firstNotDecorative(target);
    if (!target) return nullptr;
    CWindowRenderer* window = target->getWindowRenderer();
    if (window && window->isInputBlocked()) return nullptr;
    const CString targetPath = target->getFullName();
    const CString hintPath = pathOf(hintSource);
    const CString otherPath = pathOf(hoverOther);

    // Over another window than the popup's (and outside the popup's owner) the hover follows now.
    CWindowRenderer* popup = shared->getPopupWindowRenderer();
    if (popup && popup != window && !isAtOrInside(target, shared->getPopupOwner())) {
        QEL_TRY_AS(kWindowRendererSourcePath, getFullName(),
                   shared->updateHover(hoverOther ? hoverOther : target));
        QEL_TRY_AS(kWindowRendererSourcePath, getFullName(),
                   shared->setHintSource(CView::findAt(this, hintPath), nullptr));
        target = CView::findAt(this, targetPath);
        if (!target) return nullptr;
    }
    if (!window) return nullptr;
    window->isMouseInside = true;

    if (!isDisabledUp(target)) {
        CEventParams event;
        const plat::Point local = window->viewLocalMouse(target);
        event.findOrInsertC(kParamX)->value.setReal(local.x);
        event.findOrInsertC(kParamY)->value.setReal(local.y);
        setEventInt(event, kParamButton, shared->heldButton);
        copyFlags(event, params,
                  {kParamIsButtonL, kParamIsButtonR, kParamIsAlt, kParamIsCtrl, kParamIsShift});
        const int32_t delta = readInt(params, kParamDelta);
        if (delta != 0) {
            setEventInt(event, kParamDelta, delta < 0 ? -1 : 1);
            QEL_TRY_AS(kWindowRendererSourcePath, getFullName(),
                       target->runEvent(CString(kEventMouseWheel), &event));
        } else {
            QEL_TRY_AS(kWindowRendererSourcePath, getFullName(),
                       target->runEvent(CString(kEventMouseMove), &event));
            CView* other = CView::findAt(this, otherPath);
            if (other && other != CView::findAt(this, targetPath))
                QEL_TRY_AS(kWindowRendererSourcePath, getFullName(),
                           other->runEvent(CString(kEventMouseMove), &event));
        }
    }
    // While a view intercepts, the hover stays.
    if (!intercepting)
        QEL_TRY_AS(kWindowRendererSourcePath, getFullName(),
                   shared->updateHover(CView::findAt(this, targetPath)));
    QEL_TRY_AS(kWindowRendererSourcePath, getFullName(),
               shared->setHintSource(CView::findAt(this, hintPath), nullptr));
    return nullptr;
}

CError* CWindowRenderer::onMouseWheel(CEventParams* params) {
    QEL_TRY_AS(kWindowRendererSourcePath, getFullName(), onMouseMove(params));
    return nullptr;
}

bool CWindowRenderer::injectMouseWheel(bool negative) {
    if (!sharedDataObject) return true;
    CHIDInfo* hid = sharedDataObject->getHIDInfo();
    hid->updateFromSystem(false, false);
    CEventParams params;
    setEventInt(params, kParamDelta, negative ? -1 : 1);
    params.findOrInsertC(kParamX)->value.setReal(hid->x);
    params.findOrInsertC(kParamY)->value.setReal(hid->y);
    setEventInt(params, kParamIsButtonL, hid->left ? 1 : 0);
    setEventInt(params, kParamIsButtonR, hid->right ? 1 : 0);
    setEventInt(params, kParamIsAlt, hid->alt ? 1 : 0);
    setEventInt(params, kParamIsCtrl, hid->ctrl ? 1 : 0);
    setEventInt(params, kParamIsShift, hid->shift ? 1 : 0);
    CError::printAndDelete(runEvent(CString(kEventMouseWheel), &params));
    return true;
}

CError* CWindowRenderer::onMouseExit() {
    CWindowSharedData* shared = sharedDataObject;
    if (!shared || !isMouseInside || isInputBlocked() || shared->getInterceptingView()) return nullptr;
    isMouseInside = false;
    QEL_TRY_AS(kWindowRendererSourcePath, getFullName(), shared->updateHover(nullptr));
    QEL_TRY_AS(kWindowRendererSourcePath, getFullName(), shared->setHintSource(nullptr, this));
    return nullptr;
}

// --- Automatic click and key focus --------------------------------------------------------------------

CError* CWindowRenderer::onAutoClickTimer() {
    CWindowSharedData* shared = sharedDataObject;
    if (!shared || !rootView) return nullptr;
    const double now = shared->getFrameTime();
    const double timeout = rootView->getAttrReal(kAttrAutoClickTimeout);
    // A deadline below one second is not armed yet.
    if (autoClickDeadline < 1.0) {
        autoClickDeadline = now + timeout;
        return nullptr;
    }
    if (now < autoClickDeadline) return nullptr;
    autoClickDeadline = now + timeout;

    CView* view = shared->findViewAt(this, false, false);
    while (view && view->isClickThrough) view = view->parentCView;
    if (!view || !isTextView(view) || isDisabledUp(view) || view->getWindowRenderer() != this ||
        isInputBlocked())
        return nullptr;
    CEventParams event;
    const plat::Point local = viewLocalMouse(view);
    event.findOrInsertC(kParamX)->value.setReal(local.x);
    event.findOrInsertC(kParamY)->value.setReal(local.y);
    QEL_TRY_AS(kWindowRendererSourcePath, getFullName(), view->runEvent(CString(kEventAutoClick), &event));
    return nullptr;
}

CError* CWindowRenderer::onChangeKeyFocus(CEventParams* params) {
    if (!sharedDataObject) return nullptr;
    const auto* node = params ? params->findC(kParamKeyFocusView) : nullptr;
    bool ok = false;
    const CString path = node ? node->value.getString(&ok) : CString();
    CView* view = ok ? CView::findAt(this, path) : nullptr;
    QEL_TRY_AS(kWindowRendererSourcePath, getFullName(),
               sharedDataObject->setKeyFocus(view, readFlag(params, kParamIsTab)));
    return nullptr;
}

// --- Keys ---------------------------------------------------------------------------------------------

int32_t CWindowRenderer::translateKeyCode(int32_t keyCode, bool ctrl, bool shift) {
    if (keyCode == 0 || keyCode == kKeyCodeUnsentE00F || keyCode == kKeyCodeUnsentE010) return 0;
    if (!ctrl) {
        if (shift && keyCode == kKeyCodeInsert) return kKeyCodePaste;
        if (shift && keyCode == kKeyCodeUndo) return kKeyCodeRedo;
        return keyCode;
    }
    switch (keyCode) {
    case 'A':
    case 'a':
        return kKeyCodeSelectAll;
    case 'X':
    case 'x':
        return kKeyCodeCut;
    case 'C':
    case 'c':
    case kKeyCodeInsert:
        return kKeyCodeCopy;
    case 'V':
    case 'v':
        return kKeyCodePaste;
    case 'Z':
    case 'z':
        return shift ? kKeyCodeRedo : kKeyCodeUndo;
    case 'Y':
    case 'y':
        return kKeyCodeRedo;
    case kKeyCodeForwardDelete:
    case kKeyCodeBackspace:
    case kKeyCodeHome:
    case kKeyCodeEnd:
    case kKeyCodeLeft:
    case kKeyCodeRight:
        return keyCode;
    default:
        return 0;
    }
}

CError* CWindowRenderer::translateKeyEvent(CEventParams* params, bool press) {
    if (!sharedDataObject) return nullptr;
    const bool alt = readFlag(params, kParamIsAlt);
    const bool ctrl = readFlag(params, kParamIsCtrl);
    const bool shift = readFlag(params, kParamIsShift);
    const int32_t code = translateKeyCode(readInt(params, kParamKeyCode), ctrl, shift);
    if (code == 0) return nullptr;
    CView* focus = CView::findAt(this, sharedDataObject->getKeyFocusViewPath());
    if (focus && isDisabledUp(focus)) return nullptr;
    // The focus of a window that a modal one blocks: the keys reaching this window are its own.
    if (focus && focus->getWindowRenderer() != this) focus = nullptr;
    if (focus) {
        const bool control = focus->isKeyboardControl;
        CEventParams event;
        setEventInt(event, kParamIsAlt, alt ? 1 : 0);
        setEventInt(event, kParamIsCtrl, ctrl ? 1 : 0);
        setEventInt(event, kParamIsShift, shift ? 1 : 0);
        setEventInt(event, kParamKeyCode, code);
        QEL_TRY_AS(kWindowRendererSourcePath, getFullName(),
                   focus->runEvent(CString(press ? kEventKeyPress : kEventKeyRelease), &event));
        // A text field keeps its keys; a control leaves Tab, Escape, undo and redo to the window (the keys
        // it acts on, such as Return on a button that closes the window, end here).
        const bool windowsOwn =
            code == kKeyCodeTab || code == kKeyCodeEscape || code == kKeyCodeUndo || code == kKeyCodeRedo;
        if (!control || !windowsOwn) return nullptr;
    }
    if (press) QEL_TRY_AS(kWindowRendererSourcePath, getFullName(), windowKey(code, shift));
    return nullptr;
}

CView* CWindowRenderer::newestOwnWindow() {
    if (!sharedDataObject) return nullptr;
    const std::vector<CString>& paths = sharedDataObject->getWindowPaths();
    for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
        CWindowRenderer* window = sharedDataObject->findWindowRenderer(*it);
        if (window && window->rootView && !window->isMainWindow && !window->isEmbedded)
            return window->rootView;
    }
    return nullptr;
}

CError* CWindowRenderer::windowKey(int32_t code, bool shift) {
    if (code == kKeyCodeTab) {
        QEL_TRY_AS(kWindowRendererSourcePath, getFullName(), moveKeyFocus(shift));
        return nullptr;
    }
    if (!rootView) return nullptr;
    // Escape closes a window of the editor's own (a dialog, a list), as desktop dialogs close; the main
    // window, and the one in the host's window, stay. One Escape closes one window, the newest, whichever
    // window the key came to: the pointer may rest on the window a list or a question was opened from.
    if (code == kKeyCodeEscape) {
        if (CView* newest = newestOwnWindow())
            QEL_TRY_AS(kWindowRendererSourcePath, getFullName(),
                       newest->runEvent(CString(kEventCloseWindow)));
        return nullptr;
    }
    const char* command = code == kKeyCodeUndo     ? kEventKeyUndo
                          : code == kKeyCodeRedo   ? kEventKeyRedo
                          : code == kKeyCodeReturn ? kEventKeyReturn
                                                   : nullptr;
    if (command)
        QEL_TRY_AS(kWindowRendererSourcePath, getFullName(), rootView->runCommand(CString(command), nullptr));
    return nullptr;
}

namespace {

bool isShownUp(const CViewBasePlacement* view) {
    for (const CViewBasePlacement* v = view; v; v = v->parentView)
        if (!v->area || !v->area->isVisible) return false;
    return true;
}

// Whether a comes before b in reading order: above it when the two do not share a line, else to its
// left.
bool readsBefore(const CObject* a, const CObject* b) {
    const auto* va = dynamic_cast<const CView*>(a);
    const auto* vb = dynamic_cast<const CView*>(b);
    if (!va || !va->area || !vb || !vb->area) return false;
    const TAreaRect& ra = va->area->totalBox;
    const TAreaRect& rb = vb->area->totalBox;
    if (ra.y + ra.height <= rb.y) return true;
    if (rb.y + rb.height <= ra.y) return false;
    return ra.x < rb.x;
}

// The keyboard controls of one window below an object: the children in reading order, each followed by
// those below it; the trees of other windows (popups hang below their openers) are left out.
void collectKeyboardControls(CObject* object, const CView* root, CArray<CView*>& out) {
    std::vector<CObject*> children(object->children.begin(), object->children.end());
    // An insertion sort: stable, and sound for an order that is only partly transitive.
    for (size_t i = 1; i < children.size(); ++i)
        for (size_t k = i; k > 0 && readsBefore(children[k], children[k - 1]); --k)
            std::swap(children[k], children[k - 1]);
    for (CObject* child : children) {
        auto* view = dynamic_cast<CView*>(child);
        if (view && view->rootView != root) continue;
        if (view && view->isKeyboardControl && view->getAttrBool(kAttrIsFocusable) && !isDisabledUp(view) &&
            isShownUp(view))
            out.add(view);
        collectKeyboardControls(child, root, out);
    }
}

} // namespace

CError* CWindowRenderer::moveKeyFocus(bool backward) {
    if (!rootView || !sharedDataObject) return nullptr;
    CArray<CView*> controls;
    collectKeyboardControls(rootView, rootView, controls);
    const int32_t count = controls.size();
    if (count == 0) return nullptr;
    const CString current = sharedDataObject->getKeyFocusViewPath();
    int32_t at = -1;
    for (int32_t i = 0; i < count && at < 0; ++i)
        if (!current.isEmpty() && controls[i]->getFullName() == current) at = i;
    int32_t next = 0;
    if (at < 0)
        next = backward ? count - 1 : 0;
    else
        next = (at + (backward ? count - 1 : 1)) % count;
    QEL_TRY_AS(kWindowRendererSourcePath, getFullName(), sharedDataObject->setKeyFocus(controls[next], true));
    // A focus moved by keys is marked on screen, so that the next keys' target can be seen.
    sharedDataObject->markKeyFocus();
    return nullptr;
}

CError* CWindowRenderer::onKeyPress(CEventParams* params) {
    if (!sharedDataObject) return nullptr;
    sharedDataObject->getHIDInfo()->updateModifiers(params);
    if (isInputBlocked()) {
        // A window that a modal one blocks takes no keys, but Escape: it closes the newest window, which
        // is that modal one or a window opened from it.
        const int32_t code = translateKeyCode(readInt(params, kParamKeyCode), readFlag(params, kParamIsCtrl),
                                              readFlag(params, kParamIsShift));
        if (code == kKeyCodeEscape)
            QEL_TRY_AS(kWindowRendererSourcePath, getFullName(), windowKey(code, false));
        return nullptr;
    }
    QEL_TRY_AS(kWindowRendererSourcePath, getFullName(), translateKeyEvent(params, true));
    return nullptr;
}

CError* CWindowRenderer::onKeyRelease(CEventParams* params) {
    if (!sharedDataObject) return nullptr;
    sharedDataObject->getHIDInfo()->updateModifiers(params);
    if (isInputBlocked()) return nullptr;
    QEL_TRY_AS(kWindowRendererSourcePath, getFullName(), translateKeyEvent(params, false));
    return nullptr;
}

} // namespace qel
