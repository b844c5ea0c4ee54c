#include "Core/CUserMessages.h"

#include "Core/CAppData.h"
#include "Core/CConsole.h"
#include "Core/CFileReader.h"
#include "Core/CMemoryReader.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

namespace qel {

namespace {

struct TQueue {
    std::mutex mutex;
    std::deque<CString> texts;
    // What the kept messages on disk still lack (raised here, not yet written) and still hold (shown
    // here, not yet removed): written by flushKept under the store's edit lock.
    std::vector<CString> toKeep, toRemove;
    int32_t writing = 0;               // flushes between taking those lists and their write's end
    CString folder;                    // the local store's primary folder, once known
    std::mutex ownFileMutex;           // one write of the own file at a time
    std::vector<CString> ownFileHolds; // what it was last written with (under ownFileMutex)
    // What this process last found or left on disk (under mutex): the kept messages, after a flush that
    // wrote them or found them as they should be, and the own file, after a write of it that succeeded.
    std::vector<CString> keptOnDisk, ownFileOnDisk;
    // The own file's descriptor, holding its flock for as long as the file is there (under
    // ownFileMutex), or -1; and the process that opened it (a forked child only inherits it).
    int ownFileLock = -1;
    pid_t ownFileProcess = 0;
    // The thread that writes them when the lock was busy at the time.
    std::thread writer;
    bool writerRunning = false;
    std::condition_variable wake;
    bool stopping = false;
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

// Set at unload, once the stores are gone: nothing is kept any more (a store would be made again).
std::atomic<bool> keepingClosed{false};

// Set while this thread writes the kept messages: a message raised meanwhile (the item itself damaged or
// not writable) is queued and written later, never by a nested write.
thread_local bool flushing = false;
// The writing thread's pause between attempts; each attempt takes the store's mutex only when it is free
// and tries the lock once, so that the user interface's thread never waits behind it.
constexpr int32_t kWriterPauseMs = 50;

void addOnce(std::vector<CString>& to, const CString& text) {
    if (std::find(to.begin(), to.end(), text) == to.end()) to.push_back(text);
}

void removeFrom(std::vector<CString>& from, const CString& text) {
    from.erase(std::remove(from.begin(), from.end(), text), from.end());
}

CString joinLines(const std::vector<CString>& lines) {
    CString note;
    for (const CString& line : lines) {
        if (!note.isEmpty()) note += "\n";
        note += line;
    }
    return note;
}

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

bool writeKept(CAppData* store, const std::vector<CString>& kept) {
    CWriteSeqBuffer buffer;
    if (CError* error = buffer.writeString(joinLines(kept))) {
        delete error;
        return false;
    }
    CArray<uint8_t> bytes;
    buffer.getData(bytes);
    return store->writeData(CString(kUnshownMessagesItem), bytes, nullptr, kAppDataTypeString);
}

// --- A process's own file ------------------------------------------------------------------------
// While another program holds the folder's lock, the messages this process could not add to the kept
// ones wait in a file of its own, "unshown-messages-<process id>-<random>", written whole without the
// folder's lock (no other process writes it). The process holds a flock on that file for as long as it
// is there, and adds its messages itself once it has the folder's lock, removing the file. A file whose
// flock another process can have belongs to a process that ended first (killed, or ended while the
// folder's lock was still held): the next process that has the folder's lock gathers it. A process id
// alone says nothing here: a host in its own process-id namespace sees other ids than the processes
// that look at the folder, and two such hosts may have the same one (hence the random part).
constexpr const char* kOwnFileSeparator = "-";

CString ownFileName() {
    static const uint64_t token = [] {
        uint64_t mixed = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
        try {
            std::random_device device;
            mixed ^= (uint64_t(device()) << 32) ^ uint64_t(device());
        } catch (...) {
            mixed ^= uint64_t(reinterpret_cast<uintptr_t>(&mixed)); // no random source: time and address
        }
        return mixed;
    }();
    // The process id is read each time: a forked child has its own file.
    char random[17];
    std::snprintf(random, sizeof random, "%016llx", static_cast<unsigned long long>(token));
    return CString(kUnshownMessagesItem) + kOwnFileSeparator + CString::fromInt64(int64_t(::getpid())) +
           kOwnFileSeparator + random;
}

// Whether name is a process's own file (of this or an earlier version: "<item>-<id>[-<random>]").
bool isOwnFileName(const std::string& name) {
    const std::string prefix = std::string(kUnshownMessagesItem) + kOwnFileSeparator;
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 40 ||
        name.compare(0, prefix.size(), prefix) != 0)
        return false;
    return name.find_first_not_of("0123456789abcdef-", prefix.size()) == std::string::npos;
}

// Appends the messages of the file at path; false when it cannot be read.
bool readOwnFile(const CString& path, std::vector<CString>& into) {
    CFileReader reader;
    if (CError* error = reader.open(path, false, appDataSizeLimit(kAppDataTypeString))) {
        delete error;
        return false;
    }
    CArray<uint8_t> bytes;
    CError* error = reader.readCompressedData(bytes, kAppDataTypeString);
    delete reader.close();
    CString note;
    if (!error && !bytes.isEmpty()) {
        CMemoryReader memory(bytes.begin(), bytes.size());
        error = memory.readString(note);
    }
    if (error) {
        delete error;
        return false;
    }
    CArray<CString*> lines;
    note.split(lines, '\n', true, true);
    for (const CString* line : lines) addOnce(into, *line);
    return true;
}

std::atomic<void (*)(const CString&)> gatherHook{nullptr};

// Whether the own file at path is one whose process has ended: its flock can be had, and the file
// locked is still the one at path (a running writer that replaced it meanwhile holds the new one's).
bool writerEnded(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    if (auto* hook = gatherHook.load()) hook(CString(path.c_str()));
    struct stat locked {};
    struct stat now {};
    const bool ended = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &locked) == 0 &&
                       S_ISREG(locked.st_mode) && ::lstat(path.c_str(), &now) == 0 &&
                       now.st_dev == locked.st_dev && now.st_ino == locked.st_ino;
    ::close(fd);
    return ended;
}

// The own files of processes that no longer run, and their messages. Runs under the folder's lock, so
// that no other process gathers at the same time.
void gatherEnded(const CString& folder, std::vector<CString>& into, std::vector<CString>& files) {
    DIR* dir = folder.isEmpty() ? nullptr : ::opendir(folder.toStdString().c_str());
    if (!dir) return;
    const std::string own = ownFileName().toStdString();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!isOwnFileName(name) || name == own) continue; // this process adds its own
        const CString path = folder + name.c_str();
        if (!writerEnded(path.toStdString())) continue; // it runs: it adds its own
        if (readOwnFile(path, into)) files.push_back(path);
    }
    ::closedir(dir);
}

enum class Flush { done, lockBusy };

// Brings this process's own file in line with the messages it still has to add to the kept ones: written
// while some wait, removed once none does. Never waits for the store (another thread may hold it while it
// waits for the folder's lock); false when the folder could not be known yet.
bool syncOwnFile(CAppData* store) {
    TQueue& q = queue();
    CString folder;
    if (!store->tryPrimaryFolder(folder)) return false;
    if (folder.isEmpty()) return true;               // no folder for settings: nothing is kept
    if (!CSystem::folderExists(folder)) return true; // keeping makes no folder
    std::lock_guard own(q.ownFileMutex);
    if (q.ownFileProcess != ::getpid()) { // a forked child: the parent's file and lock are not its own
        if (q.ownFileLock >= 0) ::close(q.ownFileLock);
        q.ownFileLock = -1;
        q.ownFileHolds.clear();
        q.ownFileProcess = ::getpid();
    }
    std::vector<CString> waiting;
    {
        std::lock_guard lock(q.mutex);
        waiting = q.toKeep;
    }
    const CString path = folder + ownFileName();
    // Written again only when its messages change: what is on disk stays whole for a kill at any moment.
    if (waiting == q.ownFileHolds && (waiting.empty() || CSystem::fileExists(path))) return true;
    q.ownFileHolds = waiting;
    if (waiting.empty()) {
        // Removed before its lock goes: a file that is there is never unlocked while this process runs.
        if (CSystem::fileExists(path)) CSystem::deleteFile(path);
        if (q.ownFileLock >= 0) ::close(q.ownFileLock);
        q.ownFileLock = -1;
        std::lock_guard lock(q.mutex);
        q.ownFileOnDisk.clear();
        return true;
    }
    CWriteSeqBuffer text, block;
    CArray<uint8_t> raw, fileBytes;
    CError* error = text.writeString(joinLines(waiting));
    if (!error) {
        text.getData(raw);
        error = block.writeCompressedData(raw, kAppDataTypeString);
    }
    if (!error) {
        block.getData(fileBytes);
        int lock = -1;
        error = CSystem::replaceFile(path, fileBytes, &lock);
        if (!error) { // the new file holds the lock now: the old one's goes
            if (q.ownFileLock >= 0) ::close(q.ownFileLock);
            q.ownFileLock = lock;
            std::lock_guard guard(q.mutex);
            q.ownFileOnDisk = waiting;
        }
    }
    if (error) {
        writeConsole((CString("The messages not shown yet could not be kept in '") + path + "'.")
                         .toStdString()
                         .c_str());
        delete error;
    }
    return true;
}

// Brings the kept messages up to date: removes those shown, adds those raised and those of processes
// that ended before they could; with takeAll, every kept message is moved into taken (oldest first)
// instead. Waits for the lock at most waitMs; while it is busy, this process's own file holds its
// messages.
Flush flushKept(int32_t waitMs, bool takeAll = false, std::vector<CString>* taken = nullptr) {
    if (keepingClosed.load()) return Flush::done;
    if (flushing) return Flush::lockBusy;
    TQueue& q = queue();
    CAppData* store = appDataLocal();
    flushing = true;
    Flush result = Flush::lockBusy;
    {
        // Keeping makes no folder: where the product's folder is missing, nothing is kept.
        CAppDataEditLock edit(store, waitMs, false);
        if (edit) {
            std::vector<CString> add, remove;
            {
                std::lock_guard lock(q.mutex);
                add.swap(q.toKeep);
                remove.swap(q.toRemove);
                ++q.writing;
            }
            const CString& folder = store->getPrimaryFolder();
            if (folder.isEmpty() || !CSystem::folderExists(folder)) {
                std::lock_guard lock(q.mutex);
                --q.writing;
                flushing = false;
                return Flush::done;
            }
            const bool there = CSystem::fileExists(store->getPrimaryFolder() + kUnshownMessagesItem);
            std::vector<CString> kept = there ? readKept(store) : std::vector<CString>();
            const std::vector<CString> before = kept;
            std::vector<CString> ended, endedFiles;
            gatherEnded(folder, ended, endedFiles);
            for (const CString& text : ended) addOnce(kept, text);
            if (takeAll) {
                for (const CString& text : kept) addOnce(*taken, text);
                kept.clear();
            }
            for (const CString& text : remove) removeFrom(kept, text);
            for (const CString& text : add) addOnce(kept, text);
            while (int32_t(kept.size()) > kUserMessagesKept) kept.erase(kept.begin());
            // A failed write was told by the store; what it held is not tried again, but the files of
            // ended processes stay for the next attempt unless their messages were taken.
            // An empty list is no item: the file goes (an empty list is written where it cannot).
            const bool written = (kept.empty() && store->removeData(CString(kUnshownMessagesItem))) ||
                                 kept == before || writeKept(store, kept);
            if (written || takeAll)
                for (const CString& path : endedFiles) CSystem::deleteFile(path);
            {
                std::lock_guard lock(q.mutex);
                --q.writing;
                q.keptOnDisk = written ? kept : before; // a failed write leaves the file as it was
            }
            syncOwnFile(store);
            result = Flush::done;
        }
    }
    if (result == Flush::lockBusy) syncOwnFile(store);
    flushing = false;
    return result;
}

bool pendingLocked(const TQueue& q) {
    return !q.toKeep.empty() || !q.toRemove.empty();
}

// Runs while something is left to write and the lock was busy; ends when all is written, or at unload.
void writerLoop() {
    TQueue& q = queue();
    for (;;) {
        {
            std::unique_lock lock(q.mutex);
            if (q.stopping || !pendingLocked(q)) {
                q.writerRunning = false;
                return;
            }
        }
        if (flushKept(0) == Flush::done) continue;
        std::unique_lock lock(q.mutex);
        q.wake.wait_for(lock, std::chrono::milliseconds(kWriterPauseMs), [&] { return q.stopping; });
    }
}

// Writes what is pending now when the lock is free, else leaves it to the writing thread.
void flushOrHandOver() {
    if (flushKept(0) == Flush::done) return;
    TQueue& q = queue();
    std::lock_guard lock(q.mutex);
    if (q.stopping || !pendingLocked(q)) return;
    // A running writer takes the new messages too (it looks at what is pending under this mutex before
    // it ends); one that ended is joined (it does nothing after saying so) and a new one started.
    if (q.writerRunning) return;
    if (q.writer.joinable()) q.writer.join();
    q.writerRunning = true;
    q.writer = std::thread(writerLoop);
}

// Ends the writing thread, if any (at unload).
void stopWriter(TQueue& q) {
    std::thread writer;
    {
        std::lock_guard lock(q.mutex);
        q.stopping = true;
        writer.swap(q.writer);
    }
    q.wake.notify_all();
    if (writer.joinable()) writer.join();
    std::lock_guard lock(q.mutex);
    q.writerRunning = false;
    q.stopping = false;
}

} // namespace

namespace {

// Queues text for the editor and for keeping on disk; false when an equal message already waits.
bool queueMessage(TQueue& q, const CString& text) {
    std::lock_guard lock(q.mutex);
    for (const CString& waiting : q.texts)
        if (waiting == text) return false;
    q.texts.push_back(text);
    while (int32_t(q.texts.size()) > kUserMessagesKept) q.texts.pop_front();
    addOnce(q.toKeep, text);
    removeFrom(q.toRemove, text);
    return true;
}

bool holds(const std::vector<CString>& list, const CString& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

} // namespace

CUpdateNotifier& userMessageNotifier() {
    std::lock_guard lock(createMutex);
    if (!sharedNotifier) sharedNotifier = new CUpdateNotifier;
    return *sharedNotifier;
}

void destroyUserMessages() {
    TQueue* q = nullptr;
    {
        std::lock_guard lock(createMutex);
        q = sharedQueue;
    }
    if (q) stopWriter(*q);          // its thread takes createMutex
    if (q && q->ownFileLock >= 0) { // what is still in the own file is the next process's to gather
        ::close(q->ownFileLock);
        q->ownFileLock = -1;
    }
    keepingClosed.store(true);
    std::lock_guard lock(createMutex);
    delete sharedNotifier;
    sharedNotifier = nullptr;
    delete sharedQueue;
    sharedQueue = nullptr;
}

void postUserMessage(const CString& text, bool toConsole) {
    if (toConsole) writeConsole(text.toStdString().c_str());
    TQueue& q = queue();
    if (!queueMessage(q, text)) return;
    flushOrHandOver();
    userMessageNotifier().notify(nullptr);
}

void showUserMessage(const CString& text, bool toConsole) {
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

bool keepUserMessage(const CString& text, bool toConsole) {
    if (toConsole) writeConsole(text.toStdString().c_str());
    TQueue& q = queue();
    queueMessage(q, text);
    // Raised while this thread writes the kept messages (their own item was damaged): the writes that
    // follow take it, as they take what this one could not.
    bool kept = flushing;
    if (!kept) {
        (void)flushKept(0);
        std::lock_guard lock(q.mutex);
        kept = holds(q.keptOnDisk, text) || holds(q.ownFileOnDisk, text);
    }
    if (!kept) flushOrHandOver(); // whatever else waits is written later
    userMessageNotifier().notify(nullptr);
    return kept;
}

void withdrawUserMessage(const CString& text) {
    TQueue& q = queue();
    std::lock_guard lock(q.mutex);
    q.texts.erase(std::remove(q.texts.begin(), q.texts.end(), text), q.texts.end());
    // Not written yet, it is not written; written meanwhile (by another thread's flush), it is removed.
    if (holds(q.toKeep, text))
        removeFrom(q.toKeep, text);
    else
        addOnce(q.toRemove, text);
}

void setOwnFileGatherHook(void (*hook)(const CString& path)) {
    gatherHook.store(hook);
}

bool takeUserMessages(std::vector<CString>& out) {
    out.clear();
    TQueue& q = queue();
    std::vector<CString> own;
    {
        std::lock_guard lock(q.mutex);
        own.assign(q.texts.begin(), q.texts.end());
        q.texts.clear();
        // What is shown now is no longer kept: not yet written, it is not written; written, it is removed.
        for (const CString& text : own) {
            const auto pending = std::find(q.toKeep.begin(), q.toKeep.end(), text);
            if (pending != q.toKeep.end())
                q.toKeep.erase(pending);
            else
                addOnce(q.toRemove, text);
        }
    }
    // Those kept by earlier processes (and this one) first; on the user interface's thread the lock is
    // not waited for: while it is busy the kept ones wait for the next take.
    if (flushKept(0, true, &out) == Flush::lockBusy) flushOrHandOver();
    for (const CString& text : own) addOnce(out, text);
    return !out.empty();
}

void keepUnshownMessages() {
    TQueue* q = nullptr;
    {
        std::lock_guard lock(createMutex);
        q = sharedQueue;
    }
    if (!q) return;
    stopWriter(*q);
    bool pending = false;
    {
        std::lock_guard lock(q->mutex);
        pending = pendingLocked(*q);
    }
    if (pending && flushKept(CAppDataEditLock::kEditLockUIWaitMs) == Flush::lockBusy)
        writeConsole("The product's folder stayed locked: the messages not shown yet wait in this process's "
                     "own file, for the next process that has the lock.");
}

bool userMessagesPendingOnDisk() {
    TQueue& q = queue();
    std::lock_guard lock(q.mutex);
    return pendingLocked(q) || q.writing > 0;
}

int32_t userMessageCount() {
    TQueue& q = queue();
    std::lock_guard lock(q.mutex);
    return int32_t(q.texts.size());
}

} // namespace qel
