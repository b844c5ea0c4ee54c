// The popup side of qel::CView: "popup-toggle", "popup-created", "popup-result", "popup-closed", the
// answer to "pre-close-window" and the error-message popup.

#include "UI/CViewPopups.h"

#include "Core/CConsole.h"
#include "Platform/Clock.h"
#include "Platform/Window.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/EventParams.h"
#include "UI/FiniteNumbers.h"

namespace qel {

namespace {

// Null params and a missing parameter both read as empty text, so callers test for empty instead
// of null. The result is a reference and not a copy; onPopupToggle, which runs other events before
// it uses its tag, stores it by value.
const CString& paramString(const CEventParams* params, const char* name) {
    const auto* node = params ? params->findC(name) : nullptr;
    return node ? node->value.getString() : emptyString;
}

} // namespace

// The view agrees to every close request at once, within the same call, because post is false. An
// error from the closer therefore comes back through this event.
CError* CView::onPreCloseWindow(CEventParams* params) {
    QEL_TRY_IN(getFullName(), answerCloseRequest(params, true, false));
    return nullptr;
}

CError* CView::onPopupClosed() {
    return nullptr;
}

// Works in three stages: the remembered local popup, then the separate window of the tag, then the
// request for a new window. Each of the first two can end the toggle. When one closes something
// and goes on, waitPath carries the path of what is closing to openPopup.
CError* CView::onPopupToggle(CEventParams* params) {
    const bool alwaysClose = eventBool(params, kParamAlwaysClose);
    const bool alwaysCreate = eventBool(params, kParamAlwaysCreate);
    const CString popupTag = paramString(params, kParamPopupTag);
    CString waitPath;

    // The remembered local popup.
    if (popupPath) {
        CObject* popup = findObject(*popupPath);
        if (!popup) {
            // The remembered path no longer leads to an object, so the popup counts as closed.
            // Without always-close the toggle carries on as if none had been open.
            popupPath.reset();
            isPopupOpen = 0;
            if (alwaysClose) return nullptr;
        } else {
            // The path is read before the close event runs, so popup is not touched after that
            // event.
            waitPath = popup->getFullName();
            QEL_TRY_IN(getFullName(), popup->runEvent(CString(kEventCloseWindow)));
            // Only always-create without always-close goes on from here. popupPath then keeps the
            // old path until onPopupCreated replaces it.
            if (!alwaysCreate || alwaysClose) {
                popupPath.reset();
                isPopupOpen = 0;
                return nullptr;
            }
        }
    }

    // The separate window of the same tag, remembered by the root view of the outermost window.
    CWindowRenderer* window = getWindowRenderer();
    CView* topRoot = getTopRootView();
    if (topRoot) {
        // The entry holds a path, not a pointer. If the window is gone, findObject gives null, the
        // cast gives null too, and the toggle moves on to the request.
        const auto* entry = topRoot->popupWindows.find(popupTag);
        auto* open = entry ? dynamic_cast<CWindowRenderer*>(findObject(entry->value)) : nullptr;
        if (open) {
            // The second click of a double click (as the window system counts clicks, or a toggle as
            // soon after by the clock) on the button that opened the window: the window comes forward
            // and stays.
            const bool justOpened =
                popupRequestTag == popupTag &&
                ((windowSharedData && windowSharedData->lastPressDoubleClick) ||
                 plat::uiClock().nowSeconds() - popupRequestSeconds <= plat::ClickCounter::kIntervalSeconds);
            if (justOpened && !alwaysClose && !alwaysCreate) {
                if (open->nativeWindow) open->nativeWindow->show();
                return nullptr;
            }
            // A separate window found here replaces any local popup path in waitPath, so the
            // request waits for this window.
            waitPath = open->getFullName();
            QEL_TRY_IN(getFullName(), open->runEvent(CString(kEventCloseWindow)));
            if (!alwaysCreate) return nullptr;
        }
    }

    // The request.
    if (popupTag.isEmpty() || !window) return nullptr;
    const bool showError = eventBool(params, kParamDoShowError);
    CEventParams windowParams;
    // Only the attribute map is copied, and the removals below act on that copy, leaving the
    // caller's parameters unchanged. What is dropped has either been read already or is read from
    // params further down.
    if (params) *static_cast<CAttrMap*>(&windowParams) = *params;
    for (const char* dropped : {kParamDoShowError, kParamIsManualCoords, kParamIsSameWidth, kParamShiftX,
                                kParamShiftY, kParamTag, kParamWidthModif})
        windowParams.remove(dropped);
    // The opener attribute names this view even when the root view makes the request further down.
    windowParams.findOrInsertC(kAttrOpener)->value.setString(getFullName());

    const CWindowScale* scale = area ? area->windowScale : nullptr;
    const double totalScale = scale ? scale->totalScale : 1.0;
    const double pixelScaleInv = scale ? scale->pixelScaleInv : 1.0;
    const TAreaRect box = area ? area->totalBox : TAreaRect{};
    // Shifts arrive in unscaled units and become window pixels here, the unit of totalBox. A
    // shift-y of 4 at totalScale 2 is 8 pixels.
    const double shiftX = eventReal(params, kParamShiftX) * totalScale;
    const double shiftY = eventReal(params, kParamShiftY) * totalScale;
    double x = 0.0, y = 0.0;
    if (eventBool(params, kParamIsManualCoords)) {
        x = shiftX;
        y = shiftY;
        // The flag was removed from the copy above and returns only when it is set, normalised to
        // 1.
        windowParams.findOrInsertC(kParamIsManualCoords)->value.setInt(1);
    } else {
        x = box.x + shiftX;
        y = box.y + box.height + shiftY;
    }
    // Window pixels are converted with pixelScaleInv before the window's actual position is added.
    // With box.y 100, height 30 and an 8 pixel shift, y is 138; at pixelScaleInv 0.5 that is 69,
    // and an actual-y of 200 gives 269.
    windowParams.findOrInsertC(kAttrWindowX)
        ->value.setReal(window->getAttrReal(kAttrActualX) + x * pixelScaleInv);
    windowParams.findOrInsertC(kAttrWindowY)
        ->value.setReal(window->getAttrReal(kAttrActualY) + y * pixelScaleInv);
    // The width is passed on unscaled, so the box width is divided by totalScale while width-modif
    // passes through in its own unit. A box of 300 pixels at scale 2 with width-modif 10 gives (20
    // + 300) / 2 = 160.
    if (eventBool(params, kParamIsSameWidth))
        windowParams.findOrInsertC(kParamPopupWidth)
            ->value.setReal((eventReal(params, kParamWidthModif) * totalScale + box.width) / totalScale);
    else
        windowParams.findOrInsertC(kParamPopupWidth)->value.setString(CString(kPopupWidthCompact));
    windowParams.findOrInsertC(kParamWindowTag)->value.setString(popupTag);

    const uint32_t number = windowSharedData->nextPopupNumber();
    const CString windowName = CString(kPopupNamePrefix) + CString::fromInt64(int64_t(number));
    CView* opener = this;
    if (popupTag == CString(kTagSpectrumEditor) && topRoot) opener = topRoot;
    // Tag and time are noted on this view before the request goes out, because the double-click
    // test above compares the next toggle with them. A toggle from another view does not match
    // them.
    popupRequestTag = popupTag;
    popupRequestSeconds = plat::uiClock().nowSeconds();
    QEL_TRY_IN(getFullName(), windowSharedData->openPopup(opener->getFullName(), popupTag, windowName,
                                                          &windowParams, waitPath, showError));
    return nullptr;
}

// A local popup is remembered by this view, a separate window by the outermost root view under its
// tag. These are the two places onPopupToggle looks in. A second window of the same tag overwrites
// the first one's path.
CError* CView::onPopupCreated(CEventParams* params) {
    if (eventBool(params, kAttrIsLocalPopup)) {
        const CString& windowPath = paramString(params, kParamWindow);
        if (windowPath.isEmpty())
            popupPath.reset();
        else
            popupPath = windowPath;
        isPopupOpen = 1;
        return nullptr;
    }
    if (CView* topRoot = getTopRootView())
        topRoot->popupWindows.findOrInsert(paramString(params, kParamWindowTag))->value =
            paramString(params, kParamWindow);
    return nullptr;
}

// The view's own command runs first, then the target's event, then the window is told to close. An
// error in either of the first two returns early and leaves the popup open.
CError* CView::onPopupResult(CEventParams* params) {
    // A result is forwarded with this view's name as source, so a view that is its own target
    // recognises it here. The message goes to the console and the call ends without running the
    // command again.
    if (paramString(params, kParamSource) == getFullName()) {
        CString line(kMsgPopupResultLoop);
        if (!getFullName().isEmpty()) line += CString(kLogNameSeparator) + getFullName();
        CString narrow;
        narrow.copyNarrow(line);
        writeConsole(narrow.cStr());
        return nullptr;
    }
    QEL_TRY_IN(getFullName(), runCommand(CString(kEventPopupResult), params));
    const CString& targetPath = getAttrString(kAttrPopupResultTarget);
    if (CObject* target = targetPath.isEmpty() ? nullptr : findObject(targetPath)) {
        CEventParams forwarded;
        if (params) *static_cast<CAttrMap*>(&forwarded) = *params;
        forwarded.findOrInsertC(kParamSource)->value.setString(getFullName());
        QEL_TRY_IN(getFullName(), target->runEvent(CString(kEventPopupResult), &forwarded));
    }
    if (CWindowRenderer* window = getWindowRenderer())
        QEL_TRY_IN(getFullName(), window->runEvent(CString(kEventPopupClose)));
    return nullptr;
}

// The answer carries back the queue id from the request, with this view's name as window. A closer
// that cannot be found is an error. With post the answer goes through the closer's bridge handler
// and nullptr is returned; otherwise the event runs now and its error is passed on.
CError* CView::answerCloseRequest(CEventParams* params, bool confirm, bool post) {
    CObject* closer = nullptr;
    QEL_TRY_IN(getFullName(), findObjectChecked(closer, paramString(params, kParamWindowCloser)));
    int32_t queueId = 0;
    readEventInt(params, kParamQueueId, queueId);
    CEventParams answer;
    answer.findOrInsertC(kParamQueueId)->value.setInt(queueId);
    answer.findOrInsertC(kParamWindow)->value.setString(getFullName());
    const CString event(confirm ? kEventConfirmCloseWindow : kEventDenyCloseWindow);
    if (post) {
        closer->notifyBridgeHandler(getFullName(), event, &answer);
        return nullptr;
    }
    QEL_TRY_IN(getFullName(), closer->runEvent(event, &answer));
    return nullptr;
}

// Returns false, with no popup, when toString reports that there is nothing to show.
bool CView::showErrorMessage(CError* error, const CString& title, bool allowCopy) {
    CString text;
    if (!CError::toString(error, text, hasConsoleLogPath())) return false;
    showErrorPopup(text, title, allowCopy);
    return true;
}

// Reuses onPopupToggle with neither manual coordinates nor same-width, so the message sits below
// the view at compact width. The toggle's first stage still applies: a local popup this view has
// open is closed. An empty "win-error-message-tag" means no window is requested.
void CView::showErrorPopup(const CString& text, const CString& title, bool allowCopy) {
    CEventParams params;
    params.findOrInsertC(kParamDoShowError)->value.setInt(0);
    // Without always-create, a second error would merely close the message window left by the
    // first; with it the old one is closed and a new one requested.
    params.findOrInsertC(kParamAlwaysCreate)->value.setInt(1);
    params.findOrInsertC(kParamPopupTag)->value.setString(getAttrString(kAttrWinErrorMessageTag));
    if (!title.isEmpty()) params.findOrInsertC(kParamTitle)->value.setString(title.trimmed());
    params.findOrInsertC(kParamIsCopyHidden)->value.setInt(allowCopy ? 0 : 1);
    params.findOrInsertC(kParamTitleMessage)->value.setString(text.trimmed());
    params.findOrInsertC(kParamOwnerWindow)->value.setString(rootView ? rootView->getFullName() : CString());
    CError::printAndDelete(runEvent(CString(kEventPopupToggle), &params));
}

} // namespace qel
