/*
 * Keeps a queue of window requests and works it off in passes. addRequest files a request and
 * starts a pass, and while entries remain a child timer's ticks start further ones through the
 * event bound in initClassInfo. A pass marks entries as served while it walks the queue, deletes
 * them afterwards and then matches the timer to what is left. The passRunning flag keeps a request
 * made from inside createWindow from starting a nested pass.
 */
#include "UI/CWindowOpener.h"

#include "Platform/Clock.h"
#include "UI/CView.h"
#include "UI/CWindowCloser.h"

namespace qel {

// The copy gets its own params, so both destructors can delete theirs; the self check matters
// because the old params are deleted before the source is read. The served mark is not copied: a
// new copy starts with false.
TWindowRequest& TWindowRequest::operator=(const TWindowRequest& other) {
    if (this == &other) return *this;
    openerPath = other.openerPath;
    windowTag = other.windowTag;
    windowName = other.windowName;
    delete params;
    params = nullptr;
    if (other.params) {
        params = new CEventParams();
        *static_cast<CAttrMap*>(params) = *other.params;
    }
    showError = other.showError;
    waitPath = other.waitPath;
    requestTime = other.requestTime;
    waitTimeout = other.waitTimeout;
    return *this;
}

void CWindowOpener::initClassInfo(CClassInfo* info) {
    CObject::initClassInfo(info);
    info->bindEvent(kEventUpdateTimer, &onUpdateTimer_binding);
}

CError* CWindowOpener::addRequest(const CString& openerPath, const CString& windowTag,
                                  const CString& windowName, const CEventParams* params,
                                  const CString& waitPath, bool showError) {
    TWindowRequest* request = nullptr;
    for (TWindowRequest* queued : requests)
        if (queued->openerPath == openerPath && queued->windowTag == windowTag) {
            request = queued;
            break;
        }
    // With no match a new entry goes to the end; a match keeps its place in the queue, and all its
    // values are overwritten below.
    if (!request) {
        request = new TWindowRequest();
        requests.add(request);
    }
    request->openerPath = openerPath;
    request->windowTag = windowTag;
    request->windowName = windowName;
    delete request->params;
    // A queued request has a params map even when the caller passed null; it is then empty.
    request->params = new CEventParams();
    if (params) *static_cast<CAttrMap*>(request->params) = *params;
    request->showError = showError;
    request->waitPath = waitPath;
    // Asking again restarts the wait: with a timeout of 2, a request added at 10 and repeated at
    // 11.5 is kept until 13.5, not 12.
    request->requestTime = plat::uiClock().nowSeconds();
    request->waitTimeout = getAttrReal(kAttrWaitTimeout);
    // Clearing the mark matters when the pass is making this very entry's window: the refreshed
    // entry then survives removeServedRequests and waits for a later pass.
    request->served = false;
    if (passRunning) return nullptr; // the running pass serves it
    QEL_TRY_IN(getFullName(), onUpdateTimer());
    return nullptr;
}

CError* CWindowOpener::onUpdateTimer() {
    // Making a window may ask for another one (an error popup): that request is queued and served
    // further on in this pass, which reads the count anew at every step.
    passRunning = true;
    for (int32_t i = 0; i < requests.size(); ++i) {
        TWindowRequest* record = requests[i];
        // Works on a copy, since createWindow can lead back into addRequest, which may overwrite
        // this record and delete its params.
        const TWindowRequest request(*record);
        if (request.waitPath.isEmpty() || !findObject(request.waitPath)) {
            // Set before the window is made, so that a failed request leaves the queue too and a
            // repeat arriving meanwhile can clear the mark again.
            record->served = true;
            if (CError* error = createWindow(request)) {
                // Served requests are not made twice; the failed one's error is returned and the
                // requests not yet served stay queued.
                removeServedRequests();
                // Left set, this flag would make later addRequest calls queue without running a
                // pass.
                passRunning = false;
                return QEL_WRAP_IN(error, getFullName());
            }
        } else if (plat::uiClock().nowSeconds() - request.requestTime > request.waitTimeout) {
            record->served = true; // waited too long: dropped
        }
    }
    // Must come before updateTimerState, which decides by whether the queue is empty.
    removeServedRequests();
    passRunning = false;
    QEL_TRY_IN(getFullName(), updateTimerState());
    return nullptr;
}

void CWindowOpener::removeServedRequests() {
    // Goes backwards so that a deletion does not move entries still to be checked.
    for (int32_t i = requests.size() - 1; i >= 0; --i)
        if (requests[i]->served) requests.deleteAt(i);
}

CError* CWindowOpener::createWindow(const TWindowRequest& request) {
    auto* opener = dynamic_cast<CView*>(findObject(request.openerPath));
    if (!opener) return nullptr;
    // A tag that names no registered class must name a template: a window never becomes a plain object.
    const bool needsTemplate = !findCreator(request.windowTag);
    CObject* window = nullptr;
    if (CError* error = opener->createChild(window, request.windowTag, request.windowName, needsTemplate,
                                            request.params)) {
        // A half-made window is of no use: it goes with its error.
        if (window) window->destroy();
        // Returning null after showing the error lets the pass go on to the next request.
        if (request.showError) {
            opener->showErrorMessage(error, CString(), true);
            return nullptr;
        }
        return QEL_WRAP_IN(error, getFullName());
    }
    bool isLocal = window->getAttrBool(kAttrIsLocalPopup);
    // The opener's window hears of the popup before the opener view does; an error from its
    // handler ends the method without "popup-created", though the window exists by then.
    if (window->getAttrBool(kAttrIsPopupWindow)) {
        if (CObject* openerWindow = opener->findWindow()) {
            CEventParams changed;
            changed.findOrInsertC(kAttrOpener)->value.setString(opener->getFullName());
            changed.findOrInsertC(kParamPopup)->value.setString(window->getFullName());
            QEL_TRY_IN(getFullName(), openerWindow->runEvent(CString(kEventPopupChanged), &changed));
        }
        isLocal = true;
    }
    CEventParams created;
    created.findOrInsertC(kAttrIsLocalPopup)->value.setInt(isLocal ? 1 : 0);
    created.findOrInsertC(kParamWindow)->value.setString(window->getAttrString(kParamWindow));
    created.findOrInsertC(kParamWindowTag)->value.setString(request.windowTag);
    QEL_TRY_IN(getFullName(), opener->runEvent(CString(kEventPopupCreated), &created));
    return nullptr;
}

CError* CWindowOpener::updateTimerState() {
    if (!requests.isEmpty() && !intervalTimer) {
        CAttrMap initial;
        initial.findOrInsertC(kOpenerTimerInterval)->value.setReal(getAttrReal(kAttrOpenerUpdateInterval));
        CObject* timer = nullptr;
        if (CError* error = createChild(timer, getAttrString(kAttrIntervalTimerTag),
                                        CString(kOpenerTimerName), false, &initial)) {
            if (timer) timer->destroy();
            return QEL_WRAP_IN(error, getFullName());
        }
        // Stored only once the child is made, so after a failure the pointer is still null and the
        // next call tries again.
        intervalTimer = timer;
        listenObject(timer->getFullName(), CString(kOpenerTimerTick), CString(kEventUpdateTimer));
    } else if (requests.isEmpty() && intervalTimer) {
        CObject* timer = intervalTimer;
        // The pointer is cleared first, and the listener is removed while the timer can still give
        // its full name.
        intervalTimer = nullptr;
        unlistenObject(timer->getFullName(), CString(kOpenerTimerTick));
        timer->destroy();
    }
    return nullptr;
}

const CCreatorEntry windowOpenerCreatorTable[] = {
    {kTagWindowOpener, CWindowOpener::create, CWindowOpener::initClassInfo},
    {"", nullptr, nullptr},
};

} // namespace qel
