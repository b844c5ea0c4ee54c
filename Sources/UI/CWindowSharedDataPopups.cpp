// The window shared data's requests for popups and window closes: openPopup and queueCloseWindow.
#include "Core/CConsole.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

namespace qel {

namespace {
constexpr const char* kOpenerPath = ".window-opener";
constexpr const char* kCloserPath = ".window-closer";
constexpr char kMsgStaleWindowHead[] = "Window '";
constexpr char kMsgStaleWindowTail[] = "' no longer exists: left out of the close";

// An object counts as being at or below itself; a null object is below nothing.
bool isAtOrBelow(const CObject* object, const CObject* ancestor) {
    for (const CObject* o = object; o; o = o->parent)
        if (o == ancestor) return true;
    return false;
}
} // namespace

// The popup is not opened here: the request goes to the opener object found at kOpenerPath, and a
// failed lookup or a failed addRequest is returned as an error.
CError* CWindowSharedData::openPopup(const CString& openerPath, const CString& windowTag,
                                     const CString& windowName, const CEventParams* params,
                                     const CString& waitPath, bool showError) {
    CWindowOpener* opener = nullptr;
    QEL_TRY_IN(getFullName(), findObjectChecked(opener, CString(kOpenerPath)));
    QEL_TRY_IN(getFullName(),
               opener->addRequest(openerPath, windowTag, windowName, params, waitPath, showError));
    return nullptr;
}

// Queues the closing window and the windows whose roots lie below its root, modal ones first,
// otherwise in reverse list order. With paths [A, B, C], where B (modal) and C lie below the
// closing A, the queue becomes B, C, A. The renderer is used without a null test, so it must
// exist.
CError* CWindowSharedData::queueCloseWindow(CWindowRenderer* renderer) {
    CWindowCloser* closer = nullptr;
    QEL_TRY_IN(getFullName(), findObjectChecked(closer, CString(kCloserPath)));
    const CObject* closingRoot = renderer->parent;
    const int32_t id = closer->createQueue(renderer->getFullName());
    const std::vector<CString> paths = getWindowPaths(); // a copy: nothing below changes the list
    for (const bool modalPass : {true, false}) {
        for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
            CWindowRenderer* window = findWindowRenderer(*it);
            if (!window) {
                // Both passes meet the same stale path; logging in the first alone gives one line
                // for it.
                if (modalPass) {
                    // A window gone without leaving the list would fail every close: it is left out.
                    CString line = CString(kMsgStaleWindowHead) + *it + CString(kMsgStaleWindowTail) +
                                   CString(kLogNameSeparator) + getFullName();
                    CString narrow;
                    narrow.copyNarrow(line);
                    writeConsole(narrow.cStr());
                }
                continue;
            }
            CObject* root = window->parent;
            if (!root || !closingRoot || !isAtOrBelow(root, closingRoot)) continue;
            // The flag equals one of the two pass values, so a window is queued in a single pass.
            if (root->getAttrBool(kAttrIsModalWindow) != modalPass) continue;
            closer->addQueueWindow(id, root->getFullName());
        }
    }
    // Started last, when the queue already holds its full list.
    QEL_TRY_IN(getFullName(), closer->startQueue(id));
    return nullptr;
}

} // namespace qel
