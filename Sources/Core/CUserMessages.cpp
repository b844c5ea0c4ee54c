#include "Core/CUserMessages.h"

#include "Core/CAppData.h"
#include "Core/CConsole.h"
#include "Core/CMemoryReader.h"
#include "Core/CSystem.h"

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

namespace {

// The kept messages, read again from disk (another process may have added some).
std::vector<CString> readKept(CAppData* store) {
    CArray<uint8_t> bytes;
    store->readData(CString(kUnshownMessagesItem), bytes, kAppDataTypeString, true);
    CString note;
    if (!bytes.isEmpty()) {
        CMemoryReader reader(bytes.begin(), bytes.size());
        if (CError* error = reader.readString(note)) delete error;
    }
    std::vector<CString> kept;
    CArray<CString*> lines;
    note.split(lines, '\n', true, true);
    for (const CString* line : lines) kept.push_back(*line);
    return kept;
}

void writeKept(CAppData* store, const std::vector<CString>& kept) {
    CString note;
    for (const CString& line : kept) {
        if (!note.isEmpty()) note += "\n";
        note += line;
    }
    store->writeString(CString(kUnshownMessagesItem), note, nullptr);
}

void addOnce(std::vector<CString>& to, const CString& text) {
    for (const CString& there : to)
        if (there == text) return;
    to.push_back(text);
}

} // namespace

bool takeUserMessages(std::vector<CString>& out) {
    out.clear();
    {
        CAppData* store = appDataLocal();
        const CString item(kUnshownMessagesItem);
        // Looked at only when it changed since this process read or wrote it, and is there (no lock,
        // which could make the folder, otherwise).
        const bool look = store->changedOnDisk(item) && CSystem::fileExists(store->getPrimaryFolder() + item);
        CAppDataEditLock edit(look ? store : nullptr);
        if (look && store->changedOnDisk(item)) {
            std::vector<CString> kept = readKept(store);
            if (!kept.empty()) {
                writeKept(store, {});
                for (const CString& text : kept) addOnce(out, text);
            }
        }
    }
    TQueue& q = queue();
    std::lock_guard lock(q.mutex);
    for (const CString& text : q.texts) addOnce(out, text);
    q.texts.clear();
    return !out.empty();
}

void keepUnshownMessages() {
    std::vector<CString> waiting;
    {
        std::lock_guard lock(createMutex);
        if (!sharedQueue) return;
        std::lock_guard queueLock(sharedQueue->mutex);
        waiting.assign(sharedQueue->texts.begin(), sharedQueue->texts.end());
        sharedQueue->texts.clear();
    }
    if (waiting.empty()) return;
    CAppData* store = appDataLocal();
    // Kept only where the product's folder is: unloading makes no folder (what cannot be made was told).
    store->changedOnDisk(CString(kUnshownMessagesItem)); // sets the folders up
    if (store->getPrimaryFolder().isEmpty() || !CSystem::folderExists(store->getPrimaryFolder())) return;
    CAppDataEditLock edit(store);
    std::vector<CString> kept = readKept(store);
    for (const CString& text : waiting) addOnce(kept, text);
    while (int32_t(kept.size()) > kUserMessagesKept) kept.erase(kept.begin());
    writeKept(store, kept);
}

int32_t userMessageCount() {
    TQueue& q = queue();
    std::lock_guard lock(q.mutex);
    return int32_t(q.texts.size());
}

} // namespace qel
