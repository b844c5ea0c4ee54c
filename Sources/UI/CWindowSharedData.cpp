#include "UI/CWindowSharedData.h"

#include "Core/CConsole.h"
#include "UI/CWindowRenderer.h"

namespace qel {

namespace {
// A console line: the text, then kLogNameSeparator and the object's full name when it has one.
void writeObjectLine(const CString& text, const CString& fullName) {
    CString line = fullName.isEmpty() ? text : text + CString(kLogNameSeparator) + fullName;
    CString narrow;
    narrow.copyNarrow(line);
    writeConsole(narrow.cStr());
}
} // namespace

void CWindowSharedData::releaseLinks() {
    for (auto& [ms, group] : timerGroups) group->keeper = nullptr;
    timerGroups.clear();
    CObject::releaseLinks();
}

CUpdateTimerGroup* CWindowSharedData::findUpdateTimerGroup(int32_t intervalMs) const {
    auto it = timerGroups.find(intervalMs);
    return it == timerGroups.end() ? nullptr : it->second;
}

CError* CWindowSharedData::getUpdateTimerGroup(CUpdateTimer* timer) {
    const int32_t ms = timer->getIntervalMs();
    CUpdateTimerGroup* group = findUpdateTimerGroup(ms);
    if (!group) {
        CAttrMap initial;
        initial.findOrInsert(CString(kAttrUpdateInterval))->value.setInt(ms);
        const CString& tagText = getAttrString(kAttrUpdateTimerGroupTag);
        const CString tag = tagText.isEmpty() ? CString(kTagUpdateTimerGroup) : tagText;
        const CString name = CString(kUpdateTimerGroupPrefix) + CString::fromInt(ms);
        CUpdateTimerGroup* made = nullptr;
        if (CError* error = createChild(made, tag, name, false, &initial)) {
            if (made) made->destroy();
            return QEL_WRAP_IN(error, getFullName());
        }
        group = made;
        group->keeper = this;
        timerGroups[ms] = group;
    }
    group->addTimer(timer);
    return nullptr;
}

void CWindowSharedData::removeUpdateTimer(CUpdateTimer* timer) {
    CUpdateTimerGroup* group = timer->getGroup();
    if (!group) return;
    group->removeTimer(timer);
    if (group->timerCount() > 0) return;
    for (auto it = timerGroups.begin(); it != timerGroups.end(); ++it)
        if (it->second == group) {
            timerGroups.erase(it);
            break;
        }
    group->keeper = nullptr;
    if (group->isFiring())
        group->releaseChildBridged(); // its tick is still running: destroyed on a later pass
    else
        group->destroy();
}

// --- Windows -----------------------------------------------------------------------------------------

CError* CWindowSharedData::addWindow(CWindowRenderer* renderer) {
    windowPaths.push_back(renderer->getFullName());
    QEL_TRY_IN(getFullName(), updateBlockedWindows());
    return nullptr;
}

CError* CWindowSharedData::removeWindow(CWindowRenderer* renderer) {
    const CString& path = renderer->getFullName();
    for (auto it = windowPaths.begin(); it != windowPaths.end(); ++it)
        if (*it == path) {
            windowPaths.erase(it);
            break;
        }
    for (auto it = closePendingPaths.begin(); it != closePendingPaths.end(); ++it)
        if (*it == path) {
            closePendingPaths.erase(it);
            break;
        }
    if (popupWindowPath == path) {
        popupWindowPath = CString();
        popupOpenerPath = CString();
    }
    const bool wasMain = mainWindowPath == path;
    if (wasMain) mainWindowPath = CString();
    CError* error = updateBlockedWindows();
    // A stand-alone application ends with its main window (even when the blocking failed); the
    // plug-in's main window lives in the host's window and closing it never ends the host.
    if (wasMain && !renderer->isEmbedded) terminateApplication();
    QEL_TRY_IN(getFullName(), error);
    return nullptr;
}

CError* CWindowSharedData::updateBlockedWindows() {
    std::vector<CWindowRenderer*> windows;
    windows.reserve(windowPaths.size());
    for (auto it = windowPaths.begin(); it != windowPaths.end();) {
        // A window gone without leaving the list would fail every later blocking (and so every
        // window's opening and closing): it is dropped, with a line.
        CWindowRenderer* renderer = findWindowRenderer(*it);
        if (!renderer) {
            writeObjectLine(CString(kMsgStaleWindowDropped) + *it, getFullName());
            it = windowPaths.erase(it);
            continue;
        }
        windows.push_back(renderer);
        ++it;
    }
    CWindowRenderer* modal = nullptr;
    for (CWindowRenderer* w : windows)
        if (w->rootView && w->rootView->getAttrBool(kAttrIsModalWindow)) modal = w;
    const CString blocked(kAttrIsBlocked);
    CString modalPrefix;
    if (modal) modalPrefix = modal->rootView->getFullName() + CString(".");
    for (CWindowRenderer* w : windows) {
        if (!w->rootView) continue;
        const bool isBlocked = modal && w != modal && w->rootView->getFullName().find(modalPrefix) != 0;
        QEL_TRY_IN(getFullName(), w->rootView->setAttributeInt(blocked, isBlocked ? 1 : 0, true));
    }
    if (!modal) return nullptr;
    // No view of a blocked window stays hovered or shows its hint.
    QEL_TRY_IN(getFullName(), setHintSource(nullptr, nullptr));
    QEL_TRY_IN(getFullName(), updateHover(nullptr));
    return nullptr;
}

CWindowRenderer* CWindowSharedData::findWindowRenderer(const CString& path) {
    return path.isEmpty() ? nullptr : dynamic_cast<CWindowRenderer*>(findObject(path));
}

void CWindowSharedData::setMainWindowRenderer(CWindowRenderer* renderer) {
    mainWindowPath = renderer ? renderer->getFullName() : CString();
}

CWindowRenderer* CWindowSharedData::getMainWindowRenderer() {
    return findWindowRenderer(mainWindowPath);
}

void CWindowSharedData::setPendingPopup(CObject* opener, CWindowRenderer* renderer) {
    popupOpenerPath = opener ? opener->getFullName() : CString();
    popupWindowPath = renderer ? renderer->getFullName() : CString();
}

CWindowRenderer* CWindowSharedData::getPopupWindowRenderer() {
    return findWindowRenderer(popupWindowPath);
}

// --- Cursor and pointer -------------------------------------------------------------------------------

void CWindowSharedData::setCursorVisible(uint32_t visible) {
    if (visible == 0) {
        ++cursorHideCount;
    } else if (cursorHideCount <= 0) {
        // A show without a hide to match: logged, and the count stays at 0 so that the next hide
        // hides (a count below 0 would swallow it and leave the cursor showing during a drag).
        writeObjectLine(CString(kErrCursorMismatch), getFullName());
        cursorHideCount = 0;
    } else {
        --cursorHideCount;
    }
    if (cursorHideCount > 0 && !cursorHidden) {
        plat::windowSystem().setCursorHidden(true);
        cursorHidden = true;
    } else if (cursorHideCount == 0 && cursorHidden) {
        plat::windowSystem().setCursorHidden(false);
        cursorHidden = false;
    }
}

void CWindowSharedData::showCursorForced() {
    if (cursorHideCount <= 0) return;
    writeObjectLine(CString(kErrCursorForced), getFullName());
    plat::windowSystem().setCursorHidden(false);
    cursorHideCount = 0;
    cursorHidden = false;
}

void CWindowSharedData::warpPointer(double x, double y) {
    hidInfo.x = x;
    hidInfo.y = y;
    hidInfo.refX = x;
    hidInfo.refY = y;
    // A drag may end (and leave the list) while it handles the update.
    const std::vector<CHIDInfoUpdateHandler*> listeners(hidInfo.listeners.begin(), hidInfo.listeners.end());
    for (CHIDInfoUpdateHandler* listener : listeners) listener->handleHIDInfoUpdate(&hidInfo);
    plat::windowSystem().warpPointer({x, y});
}

bool CWindowSharedData::wrapAroundTarget(const std::vector<plat::Screen>& screens, plat::Point p,
                                         plat::Point* target) {
    *target = p;
    const plat::Screen* screen = nullptr;
    for (const plat::Screen& s : screens)
        if (s.frame.contains(p)) {
            screen = &s;
            break;
        }
    if (!screen) return false;
    const plat::Rect& m = screen->visible;
    // One axis: a jump only where the screen is wider than both margins (else it would go backwards).
    auto wrap = [](double v, double start, double extent) {
        const double jump = extent - 2.0 * kWrapAroundMargin;
        if (jump <= 0.0) return v;
        if (v > start + extent - kWrapAroundMargin) v -= jump;
        if (v < start + kWrapAroundMargin) v += jump;
        return v;
    };
    target->x = wrap(p.x, m.x, m.w);
    target->y = wrap(p.y, m.y, m.h);
    return target->x != p.x || target->y != p.y;
}

const CCreatorEntry windowSharedDataCreatorTable[] = {
    {kTagWindowSharedData, CWindowSharedData::create, CObject::initClassInfo},
    {"", nullptr, nullptr},
};

} // namespace qel
