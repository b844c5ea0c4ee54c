#include "UI/CWindowRenderer.h"

#include "Core/CAppData.h"
#include "Core/CConsole.h"
#include "Core/CStartup.h"
#include "Other/CParamInterface.h"
#include "Other/CParamInterfaceClient.h"
#include "UI/CHIDInfo.h"
#include "UI/CIntervalTimer.h"
#include "UI/CUpdateTimer.h"
#include "UI/CViewArea.h"
#include "UI/CViewPopups.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowSharedData.h"
#include "UI/CWindowTileCache.h"
#include "UI/EventParams.h"
#include "UI/FiniteNumbers.h"

#include <cmath>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

namespace qel {

void CWindowRenderer::initClassInfo(CClassInfo* info) {
    CObject::initClassInfo(info);
    info->bindAttribute(kAttrIsRetinaMode, &attrIsRetinaMode_binding);
    info->bindAttribute(kParamX, &attrPosition_binding);
    info->bindAttribute(kParamY, &attrPosition_binding);
    info->bindEvent(kEventActivateWindow, &onActivateWindow_binding);
    info->bindEvent(kEventAutoClickTimer, &onAutoClickTimer_binding);
    info->bindEvent(kEventChangeKeyFocus, &onChangeKeyFocus_binding);
    info->bindEvent(kEventCloseApp, &onCloseApp_binding);
    info->bindEvent(kEventCloseWindow, &onCloseWindow_binding);
    info->bindEvent(kEventConstrainWindow, &onConstrainWindow_binding);
    info->bindEvent(kEventContentReady, &onContentReady_binding);
    info->bindEvent(kEventDeactivateTimer, &onDeactivateTimer_binding);
    info->bindEvent(kEventDeactivateWindow, &onDeactivateWindow_binding);
    info->bindEvent(kEventDropFiles, &onDropFiles_binding);
    info->bindEvent(kEventFocusLost, &onFocusLost_binding);
    info->bindEvent(kEventKeyPress, &onKeyPress_binding);
    info->bindEvent(kEventKeyRelease, &onKeyRelease_binding);
    info->bindEvent(kEventMinimizeWindow, &onMinimizeWindow_binding);
    info->bindEvent(kEventMouseButton, &onMouseButton_binding);
    info->bindEvent(kEventMouseExit, &onMouseExit_binding);
    info->bindEvent(kEventMouseMove, &onMouseMove_binding);
    info->bindEvent(kEventMouseWheel, &onMouseWheel_binding);
    info->bindEvent(kEventMouseXbutton, &onMouseXbutton_binding);
    info->bindEvent(kEventMoveMouseCursor, &onMoveMouseCursor_binding);
    info->bindEvent(kEventPaint, &onPaint_binding);
    info->bindEvent(kEventPerformCloseWindow, &onPerformCloseWindow_binding);
    info->bindEvent(kEventPopupChanged, &onPopupChanged_binding);
    info->bindEvent(kEventPopupClose, &onPopupClose_binding);
    info->bindEvent(kEventPopupPositionTimer, &onPopupPositionTimer_binding);
    info->bindEvent(kEventRenderTimer, &onRenderTimer_binding);
    info->bindEvent(kEventResetAutoClick, &onResetAutoClick_binding);
    info->bindEvent(kEventUpdateActualPosTimer, &onUpdateActualPosTimer_binding);
    info->bindEvent(kEventUpdatePixelSize, &onUpdatePixelSize_binding);
    info->bindEvent(kEventUpdateWindowBounds, &onUpdateWindowBounds_binding);
    info->bindEvent(kEventUpdateWindowOrigin, &onUpdateWindowOrigin_binding);
    info->bindEvent(kEventUpdateWindowScale, &onUpdateWindowScale_binding);
    info->bindEvent(kEventWrapAroundMouseCursor, &onWrapAroundMouseCursor_binding);
}

// --- Initialisation -----------------------------------------------------------------------------------

CError* CWindowRenderer::init() {
    // A renderer written into a window's document without its entry takes the shared one.
    if (!templateSource) {
        entryTemplate = findTemplate(CString(kTagWindowRenderer));
        if (entryTemplate && entryTemplate->templateRecord)
            QEL_TRY_IN(getFullName(), applyEntryAttributes());
        else
            entryTemplate = nullptr;
    }
    QEL_TRY_IN(getFullName(), CObject::init());

    char line[64];
    std::snprintf(line, sizeof line, kMsgOpenWindow,
                  double(plat::monotonicRawNs() - processStartTime()) * 1e-9);
    if (getFullName().isEmpty()) {
        writeConsole(line);
    } else {
        CString text;
        text.copyNarrow(CString(line) + CString(kLogNameSeparator) + getFullName());
        writeConsole(text.cStr());
    }

    globalSettings.init(this, CString(kGlobalSettingsPath), CString(), nullptr, CString());
    sharedData.init(this, CString(kWindowSharedDataPath), CString(), nullptr, CString());
    // Every later step reaches the shared data: without it the window cannot work.
    QEL_TRY_IN(getFullName(), findObjectChecked(sharedDataObject, CString(kWindowSharedDataPath)));
    creationTime = sharedDataObject->getFrameTime();

    isMainWindow = getAttrBool(kAttrIsMainWindow);

    rootView = dynamic_cast<CView*>(parent);
    if (!rootView) return QEL_RAISE_IN(getFullName(), kErrWindowNoRootView);

    QEL_TRY_IN(getFullName(), rootView->setAttribute(CString(kAttrWindow), getFullName(), true));
    QEL_TRY_IN(getFullName(), updateScale(true));
    if (!rootView->tileCache()) return QEL_RAISE_IN(getFullName(), kErrWindowNoSectorMap);

    windowId = CWindowSharedData::registerLiveWindow(this);
    isLiveWindow = true;
    QEL_TRY_IN(getFullName(), sharedDataObject->addWindow(this));
    isRegistered = true;

    std::thread::id bridgeThread;
    CObjectEventBridge* bridge = nullptr;
    CObject* bridgeOwner = findBridgeHandler(&bridgeThread, &bridge);
    if (!bridgeOwner || bridgeThread != std::this_thread::get_id())
        return QEL_RAISE_IN(getFullName(), kErrWindowNoEventBridge);
    eventBridge = bridge;

    // "x" with its handler deferred, "y" with it run: the handler takes both at once.
    const double documentX = double(rootView->getAttrInt(kAttrWindowX));
    const double documentY = double(rootView->getAttrInt(kAttrWindowY));
    QEL_TRY_IN(getFullName(), setAttributeDouble(CString(kParamX), documentX, false));
    QEL_TRY_IN(getFullName(), setAttributeDouble(CString(kParamY), documentY, true));

    isHelperWindow = rootView->getAttrBool(kAttrIsHelperWindow);
    isPopupWindow = rootView->getAttrBool(kAttrIsPopupWindow);
    isLocalPopup = rootView->getAttrBool(kAttrIsLocalPopup);
    if (isPopupWindow) {
        const CString& openerPath = rootView->getAttrString(kAttrOpener);
        CObject* opener = openerPath.isEmpty() ? nullptr : findObject(openerPath);
        sharedDataObject->setPendingPopup(opener, this);
    }
    isPositionStored = rootView->getAttrBool(kAttrIsWindowPositionStored);
    isPositionStoredGlobally = rootView->getAttrBool(kAttrIsWindowPositionStoredGlobally);
    if (!isMainWindow) return nullptr;

    // The main window takes what the audio side queued before the editor opened.
    auto* client = dynamic_cast<CParamInterfaceClient*>(findObject(CString(kInterfaceClientPath)));
    if (client && client->getConnector()) QEL_TRY_IN(getFullName(), client->getConnector()->pollBaseData());
    return nullptr;
}

CError* CWindowRenderer::postInit() {
    QEL_TRY_IN(getFullName(), CObject::postInit());
    if (isMainWindow && sharedDataObject) sharedDataObject->setMainWindowRenderer(this);
    return nullptr;
}

CError* CWindowRenderer::initChilds() {
    QEL_TRY_IN(getFullName(), CObject::initChilds());
    if (entryTemplate) QEL_TRY_IN(getFullName(), makeEntryTimers());
    // The shared entry gives every window a deactivate timer: only a popup closes on losing activation.
    if ((templateSource || madeEntryTimers) && !isPopupWindow)
        if (CObject* timer = findObject(CString(kDeactivateTimerPath))) timer->destroy();
    if (rootView && rootView->getAttrReal(kAttrAutoClickTimeout) > 0.0)
        QEL_TRY_IN(getFullName(), findObjectChecked(autoClickTimer, CString(kAutoClickTimerPath)));
    if (isPopupWindow)
        QEL_TRY_IN(getFullName(), findObjectChecked(deactivateTimer, CString(kDeactivateTimerPath)));
    QEL_TRY_IN(getFullName(), findObjectChecked(renderTimer, CString(kRenderTimerPath)));
    QEL_TRY_IN(getFullName(), findObjectChecked(positionTimer, CString(kUpdateActualPosTimerPath)));
    childsInitialised = true;
    return nullptr;
}

// --- The window's entry ------------------------------------------------------------------------------

namespace {

// The attribute texts of a template's root node, in document order (empty when the body is damaged:
// then the renderer keeps only its own).
std::vector<std::pair<CString, CString>> entryRootAttributes(const CXMLTemplate& record) {
    std::vector<std::pair<CString, CString>> out;
    if (!record.isCompiled()) {
        for (int32_t i = 0; i < record.root.attrNames.size() && i < record.root.attrValues.size(); ++i)
            out.emplace_back(*record.root.attrNames[i], *record.root.attrValues[i]);
        return out;
    }
    // The compiled body: uint16_t tag, uint16_t name, uint8_t kind (0: element), uint16_t attribute
    // count, then per attribute uint16_t name and value indexes into the document's strings.
    const CXMLCursor cursor = record.bodyCursor();
    const uint8_t* p = cursor.pos;
    auto readLE16 = [](const uint8_t* at) { return uint16_t(at[0] | (at[1] << 8)); };
    if (cursor.end - p < 7 || p[4] != 0) return out;
    const uint32_t count = readLE16(p + 5);
    p += 7;
    if (uint64_t(cursor.end - p) < uint64_t(count) * 4) return out;
    for (uint32_t i = 0; i < count; ++i, p += 4) {
        const CString* name = record.table->get(readLE16(p));
        const CString* value = record.table->get(readLE16(p + 2));
        if (!name || !value) return {};
        out.emplace_back(*name, *value);
    }
    return out;
}

} // namespace

CError* CWindowRenderer::applyEntryAttributes() {
    // What the renderer's own element gives wins; empty and "false" values are left out, as a
    // document's loader leaves them out.
    for (const auto& [name, value] : entryRootAttributes(*entryTemplate->templateRecord)) {
        if (value.isEmpty() || value == "false" || findAttr(name)) continue;
        QEL_TRY_IN(getFullName(), setAttribute(name, value, false));
    }
    return nullptr;
}

CError* CWindowRenderer::makeEntryTimers() {
    // A renderer whose document gives its own timers keeps them.
    if (findObject(CString(kRenderTimerPath))) return nullptr;
    CXMLTemplate* record = entryTemplate->templateRecord;
    if (!record->isCompiled()) {
        QEL_TRY_IN(getFullName(), loadTemplateNode(record->root, false, true, false));
    } else {
        CXMLCursor cursor = record->bodyCursor();
        QEL_TRY_IN(getFullName(),
                   loadXMLNode(cursor, record->table, record->inPlace != 0, false, true, true, false));
    }
    madeEntryTimers = true;
    return nullptr;
}

void CWindowRenderer::listenTimers() {
    if (timersListened) return;
    timersListened = true;
    const CString tick(kEventUpdateTick);
    if (autoClickTimer) listenObject(autoClickTimer->getFullName(), tick, CString(kEventAutoClickTimer));
    if (deactivateTimer) listenObject(deactivateTimer->getFullName(), tick, CString(kEventDeactivateTimer));
    if (renderTimer) listenObject(renderTimer->getFullName(), tick, CString(kEventRenderTimer));
    if (positionTimer)
        listenObject(positionTimer->getFullName(), CString(kEventIntervalTick),
                     CString(kEventUpdateActualPosTimer));
}

void CWindowRenderer::unlistenTimers() {
    const CString tick(kEventUpdateTick);
    for (CUpdateTimer** timer : {&autoClickTimer, &deactivateTimer, &renderTimer}) {
        if (*timer && timersListened) unlistenObject((*timer)->getFullName(), tick);
        *timer = nullptr;
    }
}

void CWindowRenderer::detachFromParent() {
    CError::printAndDelete(storeWindowPosition());
    if (isLiveWindow) {
        isLiveWindow = false;
        CWindowSharedData::unregisterLiveWindow(windowId);
    }
    if (isRegistered && sharedDataObject) {
        isRegistered = false;
        CError::printAndDelete(sharedDataObject->removeWindow(this));
    }
    destroyNativeWindow(false);
    CObject::detachFromParent();
}

// --- Scale --------------------------------------------------------------------------------------------

CWindowScale* CWindowRenderer::getWindowScale() const {
    return rootView && rootView->area ? rootView->area->windowScale : nullptr;
}

CError* CWindowRenderer::updateScale(bool isInit) {
    CWindowScale* record = getWindowScale();
    if (!record) return nullptr; // no root view (a failed init): nothing to scale

    // A scale that is not a positive finite number (0 when the editor gives none) is the stored one.
    double userScale = root ? root->getAttrReal(kAttrVisualScale) : 0.0;
    if (!std::isfinite(userScale) || userScale <= 0.0) userScale = getUIScale();

    double pixelScale = 1.0;
    if (!isInit && nativeWindow) {
        const double backing = nativeWindow->backingScale();
        if (std::isfinite(backing) && backing > kMinBackingScale) pixelScale = backing;
    }
    CWindowRenderer* decider = sharedDataObject ? sharedDataObject->getMainWindowRenderer() : nullptr;
    if (!decider && isMainWindow) decider = this;
    if (decider && decider->getAttrBool(kAttrIsRetinaMode)) pixelScale = kRetinaPixelScale;

    const double totalScale = userScale * pixelScale;
    if (!isInit && !scaleApplyPending && pixelScale == record->pixelScale && totalScale == record->totalScale)
        return nullptr;

    record->pixelScale = pixelScale;
    record->pixelScaleInv = 1.0 / pixelScale;
    record->totalScale = totalScale;
    record->totalScaleInv = 1.0 / totalScale;
    rootView->area->setScaleVariables(totalScale, pixelScale);
    if (isInit) return nullptr;

    // Until these steps all succeed the new scale counts as not applied, so that the next update runs
    // them again even though the record already holds it.
    scaleApplyPending = true;
    QEL_TRY_IN(getFullName(), restoreWindowPosition());
    QEL_TRY_IN(getFullName(), rootView->updateLayout());
    QEL_TRY_IN(getFullName(), resizeWindow());
    rootView->invalidate();
    scaleApplyPending = false;
    return nullptr;
}

// --- Position and the outermost window ----------------------------------------------------------------

CError* CWindowRenderer::updateActualPosition(bool quiet) {
    if (nativeWindow) {
        // The content's top left: the window's plus the content's place in it.
        const plat::Rect frame = nativeWindow->frame();
        const plat::Rect content = nativeWindow->contentRect();
        actualX = frame.x + content.x;
        actualY = frame.y + content.y;
    }
    if (quiet) return nullptr;
    windowX = actualX;
    windowY = actualY;
    QEL_TRY_IN(getFullName(), setAttributeDouble(CString(kAttrActualX), actualX, false));
    QEL_TRY_IN(getFullName(), setAttributeDouble(CString(kAttrActualY), actualY, false));
    QEL_TRY_IN(getFullName(), setAttributeDouble(CString(kParamX), windowX, false));
    QEL_TRY_IN(getFullName(), setAttributeDouble(CString(kParamY), windowY, false));
    return nullptr;
}

plat::Point CWindowRenderer::getActualPosition() {
    CError::printAndDelete(updateActualPosition(true));
    return {actualX, actualY};
}

CWindowRenderer* CWindowRenderer::getTopWindowRenderer() {
    CWindowRenderer* top = this;
    // Each step goes to a window that holds the last one's root view, so the walk ends at the tree's
    // root; the bound only guards against a window naming itself through a damaged "window".
    for (int32_t guard = 0; guard < 1024; ++guard) {
        if (!top->rootView) break;
        auto* owner = dynamic_cast<CView*>(top->rootView->parent);
        if (!owner) break;
        auto* next = dynamic_cast<CWindowRenderer*>(owner->findWindow());
        if (!next || next == top) break;
        top = next;
    }
    return top;
}

// --- Handlers -----------------------------------------------------------------------------------------

CError* CWindowRenderer::attrIsRetinaMode(CAttrValue* value) {
    bool ok = false;
    const bool retina = value ? value->getBool(&ok) : false;
    // The main window's value decides for every window: it is pushed to the others, each of which
    // recomputes its scale. On another window it only recomputes that window's (unchanged) scale.
    if (sharedDataObject && sharedDataObject->getMainWindowRenderer() == this) {
        CError* first = nullptr;
        const std::vector<CString> paths = sharedDataObject->getWindowPaths();
        for (const CString& path : paths) {
            CWindowRenderer* other = sharedDataObject->findWindowRenderer(path);
            if (!other || other == this) continue;
            CError* error = other->setAttributeInt(CString(kAttrIsRetinaMode), ok && retina ? 1 : 0, true);
            if (error && !first)
                first = error;
            else if (error)
                delete error;
        }
        if (first) return QEL_WRAP_IN(first, getFullName());
    }
    QEL_TRY_IN(getFullName(), updateScale(false));
    return nullptr;
}

CError* CWindowRenderer::attrPosition(CAttrValue*) {
    windowX = double(getAttrInt(kParamX));
    windowY = double(getAttrInt(kParamY));
    // Before the timers are found the window is not complete: nothing to resize yet.
    if (childsInitialised) QEL_TRY_IN(getFullName(), resizeWindow());
    return nullptr;
}

CError* CWindowRenderer::onActivateWindow() {
    // The popup itself or a window opened from it keeps the popup open.
    if (!sharedDataObject || !sharedDataObject->isPopupKeptBy(this)) return nullptr;
    CWindowRenderer* popup = sharedDataObject->getPopupWindowRenderer();
    QEL_TRY_IN(getFullName(), popup->setAttributeInt(CString(kAttrPopupDeactivated), 0, true));
    return nullptr;
}

CError* CWindowRenderer::onCloseApp() {
    CWindowRenderer* main = sharedDataObject ? sharedDataObject->getMainWindowRenderer() : nullptr;
    // The plug-in's window belongs to the host: only a stand-alone main window closes.
    if (!main || main->isEmbedded || !main->rootView) return nullptr;
    QEL_TRY_IN(getFullName(), main->rootView->runEvent(CString(kEventCloseWindow)));
    return nullptr;
}

CError* CWindowRenderer::onCloseWindow() {
    if (!sharedDataObject) return nullptr;
    QEL_TRY_IN(getFullName(), sharedDataObject->queueCloseWindow(this));
    return nullptr;
}

CError* CWindowRenderer::onConstrainWindow() {
    QEL_TRY_IN(getFullName(), constrainWindow());
    return nullptr;
}

CError* CWindowRenderer::onContentReady() {
    QEL_TRY_IN(getFullName(), connectTimers());
    // An embedded window is shown in the host's window (mapped there, as a subview is added); it was
    // never shown before, so it never painted.
    if (nativeWindow) nativeWindow->show();
    QEL_TRY_IN(getFullName(), constrainWindow());
    QEL_TRY_IN(getFullName(), uncoverOpener());
    if (!sharedDataObject) return nullptr;
    // Hover and cursor right at once. The move is made up here: it does not count as the mouse move
    // that storing the position waits for.
    const CHIDInfo* hid = sharedDataObject->getHIDInfo();
    CEventParams params;
    params.findOrInsertC(kParamX)->value.setReal(hid->x);
    params.findOrInsertC(kParamY)->value.setReal(hid->y);
    const bool moved = hasMouseMoved;
    CError* error = runEvent(CString(kEventMouseMove), &params);
    hasMouseMoved = moved;
    QEL_TRY_IN(getFullName(), error);
    return nullptr;
}

CError* CWindowRenderer::onDeactivateTimer() {
    if (getAttrBool(kAttrPopupDeactivated)) QEL_TRY_IN(getFullName(), runEvent(CString(kEventCloseWindow)));
    return nullptr;
}

CError* CWindowRenderer::onDeactivateWindow() {
    if (sharedDataObject && sharedDataObject->getPopupWindowRenderer() == this)
        QEL_TRY_IN(getFullName(), setAttributeInt(CString(kAttrPopupDeactivated), 1, true));
    return nullptr;
}

CError* CWindowRenderer::onDropFiles(CEventParams* params) {
    if (!sharedDataObject) return nullptr;
    CHIDInfo* hid = sharedDataObject->getHIDInfo();
    hid->updateFromEvent(params, true);
    QEL_TRY_IN(getFullName(), updateActualPosition(false));
    CView* view = sharedDataObject->findViewAt(this, false, false);
    for (CObject* o = view; o; o = o->parent) {
        auto* candidate = dynamic_cast<CView*>(o);
        if (!candidate) break;
        if (!candidate->getAttrBool(kAttrIsDropFilesEnabled)) continue;
        // What the accepting view makes of the files is its own affair.
        CError::printAndDelete(candidate->runEvent(CString(kEventDropFiles), params));
        break;
    }
    return nullptr;
}

CError* CWindowRenderer::onFocusLost() {
    // Just after a view took the key focus (and opened the on-screen keyboard) the loss is ignored.
    if (!sharedDataObject || plat::uiClock().nowSeconds() <= focusLostGuard) return nullptr;
    QEL_TRY_IN(getFullName(), sharedDataObject->setKeyFocus(nullptr, false));
    return nullptr;
}

void CWindowRenderer::guardFocusLost() {
    focusLostGuard = plat::uiClock().nowSeconds() + kFocusLostGuardSeconds;
}

CError* CWindowRenderer::onMinimizeWindow() {
    if (nativeWindow) nativeWindow->minimize();
    return nullptr;
}

CError* CWindowRenderer::onMoveMouseCursor(CEventParams* params) {
    if (!sharedDataObject) return nullptr;
    const auto* x = params ? params->findC(kParamX) : nullptr;
    const auto* y = params ? params->findC(kParamY) : nullptr;
    bool okX = false, okY = false;
    const double px = x ? finiteReal(&x->value, 0.0, &okX) : 0.0;
    const double py = y ? finiteReal(&y->value, 0.0, &okY) : 0.0;
    if (!okX || !okY) return nullptr; // no usable point: the pointer stays
    sharedDataObject->warpPointer(px, py);
    return nullptr;
}

CError* CWindowRenderer::onPerformCloseWindow() {
    if (nativeWindow && !isEmbedded) nativeWindow->hide();
    // Inside a modal loop's dispatch the close runs again once the dispatch has returned.
    if (sharedDataObject && sharedDataObject->deferCloseWhileDispatching(this)) return nullptr;
    if (isPopupWindow && sharedDataObject) {
        const CString& ownerPath = sharedDataObject->getPopupOpenerPath();
        CObject* owner = ownerPath.isEmpty() ? nullptr : findObject(ownerPath);
        // The window is hidden already: an owner that fails to take the news must not leave it
        // registered (and maybe blocking as a modal window), so the close goes on.
        if (owner) CError::printAndDelete(owner->runEvent(CString(kEventPopupClosed)));
        sharedDataObject->setPendingPopup(nullptr, nullptr);
    }
    destroyNativeWindow(true);
    if (rootView) rootView->releaseChildBridged();
    return nullptr;
}

CError* CWindowRenderer::onPopupChanged(CEventParams* params) {
    if (!sharedDataObject) return nullptr;
    auto text = [params](const char* name) -> CString {
        const auto* node = params ? params->findC(name) : nullptr;
        bool ok = false;
        const CString& value = node ? node->value.getString(&ok) : CString();
        return ok ? value : CString();
    };
    const CString openerPath = text(kAttrOpener);
    const CString popupPath = text(kParamPopup);
    CObject* owner = openerPath.isEmpty() ? nullptr : findObject(openerPath);
    CWindowRenderer* popup = nullptr;
    if (CObject* popupView = popupPath.isEmpty() ? nullptr : findObject(popupPath)) {
        const CString& windowName = popupView->getAttrString(kAttrWindow);
        popup = windowName.isEmpty() ? nullptr
                                     : dynamic_cast<CWindowRenderer*>(popupView->findObject(windowName));
    }
    sharedDataObject->setPendingPopup(owner, popup);
    return nullptr;
}

CError* CWindowRenderer::onPopupClose() {
    CWindowRenderer* popup = sharedDataObject ? sharedDataObject->getPopupWindowRenderer() : nullptr;
    if (popup) QEL_TRY_IN(getFullName(), popup->runEvent(CString(kEventCloseWindow)));
    return nullptr;
}

CError* CWindowRenderer::onPopupPositionTimer() {
    if (!sharedDataObject || !rootView || (!isPopupWindow && !isHelperWindow)) return nullptr;
    CObject* anchor = nullptr;
    if (isPopupWindow) {
        const CString& ownerPath = sharedDataObject->getPopupOpenerPath();
        anchor = ownerPath.isEmpty() ? nullptr : findObject(ownerPath);
    } else {
        anchor = rootView->parent;
    }
    auto* anchorView = dynamic_cast<CView*>(anchor);
    auto* owner = anchorView ? dynamic_cast<CWindowRenderer*>(anchorView->findWindow()) : nullptr;
    if (!owner || owner == this || !owner->isOpen || !owner->nativeWindow) return nullptr;
    const plat::Rect frame = owner->nativeWindow->frame();
    const plat::Point topLeft{frame.x, frame.y};
    // An explicit first-tick flag: an owner really at (0, 0) is a position like any other.
    if (!hasOwnerTopLeft || topLeft == ownerTopLeft) {
        hasOwnerTopLeft = true;
        ownerTopLeft = topLeft;
        return nullptr;
    }
    // The owner moved: the window closes (asked once per move, not on every later tick).
    ownerTopLeft = topLeft;
    if (isHelperWindow) QEL_TRY_IN(getFullName(), owner->runEvent(CString(kEventFocusLost)));
    QEL_TRY_IN(getFullName(), runEvent(CString(kEventCloseWindow)));
    return nullptr;
}

CError* CWindowRenderer::onResetAutoClick() {
    const double timeout = rootView ? rootView->getAttrReal(kAttrAutoClickTimeout) : 0.0;
    autoClickDeadline = (sharedDataObject ? sharedDataObject->getFrameTime() : 0.0) + timeout;
    return nullptr;
}

CError* CWindowRenderer::onUpdateActualPosTimer() {
    QEL_TRY_IN(getFullName(), updateActualPosition(true));
    return nullptr;
}

CError* CWindowRenderer::onUpdatePixelSize() {
    firstPaintPending = true;
    QEL_TRY_IN(getFullName(), updateScale(false));
    return nullptr;
}

CError* CWindowRenderer::onUpdateWindowBounds(CEventParams* params) {
    QEL_TRY_IN(getFullName(), resizeWindow());
    const auto* node = params ? params->findC(kParamIsWinsize) : nullptr;
    bool ok = false;
    const bool isWinsize = node ? node->value.getBool(&ok) : false;
    if (ok && isWinsize) QEL_TRY_IN(getFullName(), constrainWindow());
    return nullptr;
}

CError* CWindowRenderer::onUpdateWindowOrigin() {
    QEL_TRY_IN(getFullName(), updateActualPosition(false));
    return nullptr;
}

CError* CWindowRenderer::onUpdateWindowScale(CEventParams* params) {
    int32_t mode = 0;
    if (!readEventInt(params, kParamScaleMode, mode)) mode = 0;
    if (mode == kScaleModeStorePosition) {
        QEL_TRY_IN(getFullName(), storeWindowPosition());
        return nullptr;
    }
    if (mode == kScaleModeUpdate) {
        QEL_TRY_IN(getFullName(), updateScale(false));
        return nullptr;
    }
    return QEL_RAISE_IN(getFullName(), kErrWindowInvalidScaleMode);
}

CError* CWindowRenderer::onWrapAroundMouseCursor() {
    if (!sharedDataObject) return nullptr;
    const CHIDInfo* hid = sharedDataObject->getHIDInfo();
    plat::Point target;
    if (!CWindowSharedData::wrapAroundTarget(plat::windowSystem().screens(), {hid->x, hid->y}, &target))
        return nullptr;
    CEventParams params;
    params.findOrInsertC(kParamX)->value.setReal(target.x);
    params.findOrInsertC(kParamY)->value.setReal(target.y);
    params.findOrInsertC(kParamIsSkipUpdate)->value.setInt(1);
    params.findOrInsertC(kParamIsWrapAround)->value.setInt(1);
    QEL_TRY_IN(getFullName(), runEvent(CString(kEventMoveMouseCursor), &params));
    return nullptr;
}

const CCreatorEntry windowRendererCreatorTable[] = {
    {kTagWindowRenderer, CWindowRenderer::create, CWindowRenderer::initClassInfo},
    {"", nullptr, nullptr},
};

} // namespace qel
