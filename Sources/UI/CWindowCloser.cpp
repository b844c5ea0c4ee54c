/*
 * Runs a close handshake as a queue of view names with parallel answer flags, held in a map and
 * looked up again by id at each step, because any event sent to a view may remove it. Starting a
 * queue asks the views in turn; their answers come back through the two event handlers, which
 * record the flag and then test whether the outcome is settled. A queue leaves the map before its
 * perform object is told to close.
 */
#include "UI/CWindowCloser.h"

#include "UI/CView.h"
#include "UI/EventParams.h"

namespace qel {

CWindowCloser::~CWindowCloser() {
    for (auto& node : closeQueues) delete node.value;
    closeQueues.clear();
}

void CWindowCloser::initClassInfo(CClassInfo* info) {
    CObject::initClassInfo(info);
    info->bindEvent(kEventConfirmCloseWindow, &onConfirmCloseWindow_binding);
    info->bindEvent(kEventDenyCloseWindow, &onDenyCloseWindow_binding);
}

TCloseQueue* CWindowCloser::findQueue(int32_t id) const {
    const auto* node = closeQueues.find(id);
    return node ? node->value : nullptr;
}

int32_t CWindowCloser::createQueue(const CString& performPath) {
    const int32_t id = nextQueueId++;
    TCloseQueue*& queue = closeQueues.findOrInsert(id)->value;
    if (!queue) queue = new TCloseQueue();
    queue->performPath = performPath;
    return id;
}

void CWindowCloser::addQueueWindow(int32_t id, const CString& viewName) {
    TCloseQueue* queue = findQueue(id);
    if (!queue) return;
    queue->windows.add(viewName);
    // Zero flags keep the three arrays in step and mark the entry as pending.
    queue->answered.add(0);
    queue->confirmed.add(0);
}

CError* CWindowCloser::startQueue(int32_t id) {
    for (int32_t i = 0;; ++i) {
        // The answers run inside "pre-close-window" and may complete or remove the queue.
        TCloseQueue* queue = findQueue(id);
        // Gone means already decided: with views A and B, a denial by A inside its event removes
        // the queue, so B is not asked.
        if (!queue) return nullptr;
        if (i >= queue->windows.size()) break;
        const CString viewName = *queue->windows[i];
        CView* view = nullptr;
        QEL_TRY_IN(getFullName(), findObjectChecked(view, viewName));
        CEventParams params;
        params.findOrInsertC(kParamQueueId)->value.setInt(id);
        params.findOrInsertC(kParamWindowCloser)->value.setString(getFullName());
        if (CError* error = view->runEvent(CString(kEventPreCloseWindow), &params)) {
            // A view that cannot answer cancels the handshake: nothing closes.
            CError::printAndDelete(error);
            removeQueue(id);
            return nullptr;
        }
    }
    // Performs an empty queue; with an answer still outstanding this does nothing and a later
    // answer completes it.
    QEL_TRY_IN(getFullName(), completeQueue(id));
    return nullptr;
}

CError* CWindowCloser::completeQueue(int32_t id) {
    TCloseQueue* queue = findQueue(id);
    if (!queue) return nullptr;
    bool denied = false;
    for (int32_t i = 0; i < queue->windows.size(); ++i) {
        if (!queue->answered[i]) return nullptr;
        if (!queue->confirmed[i]) denied = true;
    }
    if (denied) {
        // Every view answered and one said no: the handshake is over.
        removeQueue(id);
        return nullptr;
    }
    // The performer is resolved while the queue still exists, since removal frees performPath.
    // Removing before the event means answers arriving during the close find no queue and cannot
    // perform it twice.
    CObject* performer = nullptr;
    QEL_TRY_IN(getFullName(), findObjectChecked(performer, queue->performPath));
    removeQueue(id);
    QEL_TRY_IN(getFullName(), performer->runEvent(CString(kEventPerformCloseWindow)));
    return nullptr;
}

namespace {
int32_t queueIdOf(const CEventParams* params) {
    // No queue has id 0, as ids count up from 1.
    int32_t id = 0;
    readEventInt(params, kParamQueueId, id);
    return id;
}
const CString& windowOf(const CEventParams* params) {
    const auto* node = params ? params->findC(kParamWindow) : nullptr;
    return node ? node->value.getString() : emptyString;
}
} // namespace

CError* CWindowCloser::onConfirmCloseWindow(CEventParams* params) {
    const int32_t id = queueIdOf(params);
    setAnswer(id, windowOf(params), true);
    QEL_TRY_IN(getFullName(), completeQueue(id));
    return nullptr;
}

CError* CWindowCloser::onDenyCloseWindow(CEventParams* params) {
    const int32_t id = queueIdOf(params);
    setAnswer(id, windowOf(params), false);
    // For two views, pending then denied is not settled here, so the queue waits for the first
    // answer; confirmed then denied is removed at once.
    if (isQueueDenied(id)) {
        removeQueue(id);
        return nullptr;
    }
    QEL_TRY_IN(getFullName(), completeQueue(id));
    return nullptr;
}

void CWindowCloser::setAnswer(int32_t id, const CString& viewName, bool isConfirmed) {
    TCloseQueue* queue = findQueue(id);
    if (!queue) return;
    // Only the first match is marked, so names within a queue must be distinct: a repeated entry
    // would stay unanswered and hold the queue open.
    for (int32_t i = 0; i < queue->windows.size(); ++i)
        if (*queue->windows[i] == viewName) {
            queue->answered[i] = 1;
            queue->confirmed[i] = isConfirmed ? 1 : 0;
            return;
        }
}

bool CWindowCloser::isQueueDenied(int32_t id) const {
    const TCloseQueue* queue = findQueue(id);
    if (!queue) return false;
    for (int32_t i = 0; i < queue->windows.size(); ++i) {
        if (!queue->answered[i]) return false;
        if (!queue->confirmed[i]) return true;
    }
    return false;
}

void CWindowCloser::removeQueue(int32_t id) {
    auto* node = closeQueues.find(id);
    if (!node) return;
    // Pointers obtained from findQueue for this id dangle from here on.
    delete node->value;
    closeQueues.erase(node);
}

const CCreatorEntry windowCloserCreatorTable[] = {
    {kTagWindowCloser, CWindowCloser::create, CWindowCloser::initClassInfo},
    {"", nullptr, nullptr},
};

} // namespace qel
