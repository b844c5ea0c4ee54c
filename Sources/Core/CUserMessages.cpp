#include "Core/CUserMessages.h"

#include "Core/CConsole.h"

#include <deque>
#include <mutex>

namespace qel {

namespace {

struct TQueue {
    std::mutex mutex;
    std::deque<CString> texts;
};

// Made on first use, freed at unload (destroyUserMessages): the library's memory goes with it.
std::mutex createMutex;
TQueue* sharedQueue = nullptr;
CUpdateNotifier* sharedNotifier = nullptr;

TQueue& queue() {
    std::lock_guard lock(createMutex);
    if (!sharedQueue) sharedQueue = new TQueue;
    return *sharedQueue;
}

} // namespace

CUpdateNotifier& userMessageNotifier() {
    std::lock_guard lock(createMutex);
    if (!sharedNotifier) sharedNotifier = new CUpdateNotifier;
    return *sharedNotifier;
}

void destroyUserMessages() {
    std::lock_guard lock(createMutex);
    delete sharedNotifier;
    sharedNotifier = nullptr;
    delete sharedQueue;
    sharedQueue = nullptr;
}

void postUserMessage(const CString& text, bool toConsole) {
    if (toConsole) writeConsole(text.toStdString().c_str());
    TQueue& q = queue();
    {
        std::lock_guard lock(q.mutex);
        for (const CString& waiting : q.texts)
            if (waiting == text) return;
        q.texts.push_back(text);
        while (int32_t(q.texts.size()) > kUserMessagesKept) q.texts.pop_front();
    }
    userMessageNotifier().notify(nullptr);
}

bool takeUserMessages(std::vector<CString>& out) {
    out.clear();
    TQueue& q = queue();
    std::lock_guard lock(q.mutex);
    out.assign(q.texts.begin(), q.texts.end());
    q.texts.clear();
    return !out.empty();
}

int32_t userMessageCount() {
    TQueue& q = queue();
    std::lock_guard lock(q.mutex);
    return int32_t(q.texts.size());
}

} // namespace qel
