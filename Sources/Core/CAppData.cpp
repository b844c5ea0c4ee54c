#include "Core/CAppData.h"

#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "Core/CMemoryReader.h"
#include "Core/CResourceReader.h"
#include "Core/CStartup.h"
#include "Core/CSystem.h"
#include "Core/CUserMessages.h"
#include "Core/CWriteSeqBuffer.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace qel {

namespace {

void dropError(CError* error) {
    delete error;
}

void copyBytes(CArray<uint8_t>& to, const CArray<uint8_t>& from) {
    to.clearCount();
    to.setCountZeroed(from.size());
    if (!from.isEmpty()) std::memcpy(to.begin(), from.begin(), size_t(from.size()));
}

constexpr char kDamagedSuffix[] = ".damaged";
// Names tried for a damaged file before giving up: "<item>.damaged", "<item>.damaged-2", ...
constexpr int32_t kDamagedNamesTried = 1000;

// Renames from to to unless something is at to; 0, or the system's error (EEXIST when to is taken).
int renameNoReplace(const CString& from, const CString& to) {
    const std::string source = CSystem::toFileSystemPath(from), target = CSystem::toFileSystemPath(to);
#if defined(__linux__)
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
    // A file system without that rename: looked at first.
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0) return EEXIST;
    return std::rename(source.c_str(), target.c_str()) == 0 ? 0 : errno;
}

// What went wrong, for the user: the words in the closing parentheses of the error's first line (the
// file operations give the system's error there, CSystem::errorWords), else that line. The error is
// consumed.
CString errorReason(CError* error) {
    CString text;
    if (error && error->lineCount() > 0) text = error->line(0).trimmed();
    dropError(error);
    const int32_t open = text.findLast(CString(" ("));
    if (open >= 0 && text.length() > open + 4 && text.mid(text.length() - 2) == CString(")."))
        return text.mid(open + 2, text.length() - open - 4);
    while (!text.isEmpty() && text.charAt(text.length() - 1) == '.') text = text.mid(0, text.length() - 1);
    return text;
}

// "'<item>' in '<folder>'" for a file path.
CString itemAndFolder(const CString& path) {
    const int32_t slash = path.findLast(CString("/"));
    if (slash < 0) return CString("'") + path + "'";
    return CString("'") + path.mid(slash + 1) + "' in '" + path.mid(0, slash + 1) + "'";
}

CString fileNameOf(const CString& path) {
    const int32_t slash = path.findLast(CString("/"));
    return slash < 0 ? path : path.mid(slash + 1);
}

// What the user is told of a damaged file: where it now is (aside empty: where it was).
CString damagedItemLine(const CString& path, const CString& aside) {
    CString line = itemAndFolder(path);
    line += " is damaged and was not read: ";
    if (aside.isEmpty()) {
        line += "it is left where it is, and the default is used.";
    } else {
        line += "it was moved to '";
        line += fileNameOf(aside);
        line += "' beside it, and the default is used.";
    }
    return line;
}

} // namespace

int64_t appDataSizeLimit(uint32_t type) {
    switch (type) {
    case kAppDataTypeString:
        return int64_t(64) << 10;
    case kAppDataTypePreset:
        return int64_t(1) << 20;
    default:
        return int64_t(4) << 20; // bank lists and structured data
    }
}

int64_t appDataRawSizeLimit(uint32_t type) {
    return type == kAppDataTypeString ? appDataSizeLimit(type) : appDataSizeLimit(type) * 4;
}

namespace {

// Something under the name: a file of any kind, or a symbolic link loop (which no read can pass);
// a link to nothing counts as missing (a write goes through it).
bool pathExists(const CString& path) {
    struct stat info {};
    const std::string name = path.toStdString();
    if (::stat(name.c_str(), &info) == 0) return true;
    return errno == ELOOP && ::lstat(name.c_str(), &info) == 0;
}

// Why a file that exists was not opened; the error is consumed.
CString refusalReason(const CString& path, uint32_t type, CError* openError) {
    struct stat info {};
    if (::stat(path.toStdString().c_str(), &info) != 0) return errorReason(openError);
    const char* kind = S_ISFIFO(info.st_mode)                           ? "a FIFO"
                       : S_ISDIR(info.st_mode)                          ? "a folder"
                       : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
                       : S_ISSOCK(info.st_mode)                         ? "a socket"
                                                                        : nullptr;
    if (kind) {
        dropError(openError);
        return CString("it is ") + kind + ", not a file";
    }
    if (S_ISREG(info.st_mode) && int64_t(info.st_size) > appDataSizeLimit(type)) {
        dropError(openError);
        return CString("it holds ") + CString::fromInt64(int64_t(info.st_size)) + " bytes, more than the " +
               CString::fromInt64(appDataSizeLimit(type)) + " such an item may have";
    }
    return errorReason(openError);
}

// Reads the block header's raw size and goes back to the start: a block that would inflate beyond
// the limit is refused before anything is inflated.
CError* checkRawSize(CFileReader& reader, uint32_t type) {
    uint8_t head[8];
    int32_t count = 8;
    QEL_TRY(reader.readAvailable(head, &count));
    QEL_TRY(reader.setPosition(0));
    if (count < 8) return nullptr; // too short: the block reader says why
    const uint32_t id =
        uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
    if (id != type) return nullptr; // another type or damaged: the block reader says so
    const uint32_t raw =
        uint32_t(head[4]) | uint32_t(head[5]) << 8 | uint32_t(head[6]) << 16 | uint32_t(head[7]) << 24;
    if (int64_t(raw) > appDataRawSizeLimit(type))
        return QEL_RAISE(kErrAppDataRawTooLarge, reader.getName(), int64_t(raw), appDataRawSizeLimit(type));
    return nullptr;
}

} // namespace

CAppData::CAppData(const CString& folder, const CString& subFolder, const CString& resourcePrefix)
    : folder(folder), subFolder(subFolder), resourcePrefix(resourcePrefix) {}

CAppData::~CAppData() = default;

int64_t CAppData::getData(uint64_t key) {
    return getItemNumber(*reinterpret_cast<const CString*>(uintptr_t(key)));
}

int64_t CAppData::getItemNumber(const CString& name) {
    std::lock_guard lock(numbersMutex);
    auto* node = names.find(name);
    if (!node) {
        node = names.findOrInsert(name);
        node->value = int64_t(++lastItemNumber);
    }
    return node->value;
}

bool CAppData::initFolders() {
    const CString& bundleFolder = CSystem::getBundleFolder();
    if (!bundleFolder.isEmpty()) {
        if (!subFolder.isEmpty()) {
            bundleSideFolder = bundleFolder + subFolder;
            if (!CSystem::folderExists(bundleSideFolder)) bundleSideFolder = CString();
        }
        const int32_t k = folder.find(CString("/"));
        if (k >= 0) {
            primaryFolder = bundleFolder + folder.mid(0, k) + " Settings";
            if (CSystem::folderExists(primaryFolder))
                primaryFolder += folder.mid(k);
            else
                primaryFolder = CString();
        }
    }
    if (!primaryFolder.isEmpty()) {
        secondaryFolder = CSystem::getUserPreferencesFolder();
        if (!secondaryFolder.isEmpty()) secondaryFolder += folder;
        return true;
    }
    primaryFolder = CSystem::getUserPreferencesFolder();
    if (primaryFolder.isEmpty()) return false;
    primaryFolder += folder;
    return true;
}

namespace {

std::atomic<void (*)(const CString&)> damagedReadHook{nullptr};

} // namespace

void CAppData::setDamagedReadHook(void (*hook)(const CString& path)) {
    damagedReadHook.store(hook);
}

void CAppData::refuseItem(const CString& path, SourceKind kind, const CString& reason) {
    CString line = itemAndFolder(path);
    line += " was not read: ";
    line += reason;
    if (kind == SourceKind::primaryFile) {
        // Its next write would replace it: it stays as it is until the user moves it away.
        refusedPaths.findOrInsert(path)->value = 1;
        line += ". It is left as it is, unread and not written over, and the default is used: move or delete "
                "it to have this setting saved again.";
    } else {
        line += ". It is left as it is.";
    }
    // Told once for the same thing in the same state, also over later sessions (a note in this store);
    // the console log has it every time.
    const CDiskStamp stamp = stampOf(path);
    const CString told = path + "\t" + reason + "\t" + CString::fromInt64(int64_t(stamp.inode)) + "-" +
                         CString::fromInt64(stamp.size) + "-" + CString::fromInt64(stamp.changeSeconds);
    if (!firstTelling(told)) {
        writeConsole(line.toStdString().c_str());
        return;
    }
    postUserMessage(line);
}

bool CAppData::firstTelling(const CString& told) {
    if (tellingRefusal) return true; // the note itself is refused: no note for it
    tellingRefusal = true;
    const CString note = readString(CString(kToldRefusalsItem), CString());
    CArray<CString*> lines;
    note.split(lines, '\n', true, true);
    for (const CString* seen : lines) {
        if (*seen != told) continue;
        tellingRefusal = false;
        return false;
    }
    CString kept = told;
    // The latest few are enough: an item fixed and broken again is another state.
    for (int32_t i = lines.size() - 1, n = 1; i >= 0 && n < kToldRefusalsKept; --i, ++n)
        kept += CString("\n") + *lines[i];
    // A note that is itself refused is not written over (and that refusal was told already).
    if (!refusedPaths.find(primaryFolder + kToldRefusalsItem))
        writeString(CString(kToldRefusalsItem), kept, nullptr);
    tellingRefusal = false;
    return true;
}

void CAppData::reportWriteFailure(const CString& path, const CString& reason) {
    auto* node = failedWrites.findOrInsert(path);
    if (node->value) return; // told once until a write of it succeeds again
    node->value = 1;
    CString line = itemAndFolder(path);
    line += " could not be saved (";
    line += reason;
    line += "): the file keeps its previous content, and the change lasts only until the host closes.";
    // Not for the messages' own item: the user and the console log have the message it failed to keep.
    if (fileNameOf(path) == CString(kUnshownMessagesItem)) return;
    postUserMessage(line);
}

bool CAppData::readSource(const CString& path, SourceKind kind, CArray<uint8_t>& out, uint32_t type) {
    // A damaged file that another process replaced meanwhile: the new one is read (once).
    bool replaced = false;
    const bool found = readSourceOnce(path, kind, out, type, replaced);
    if (found || !replaced) return found;
    bool again = false;
    return readSourceOnce(path, kind, out, type, again);
}

bool CAppData::readSourceOnce(const CString& path, SourceKind kind, CArray<uint8_t>& out, uint32_t type,
                              bool& replaced) {
    const bool resource = kind == SourceKind::resource;
    CDiskStamp read;
    CError* error = nullptr;
    if (resource) {
        CResourceReader reader;
        if (CError* openError = reader.open(path)) {
            dropError(openError);
            return false;
        }
        error = reader.readCompressedData(out, type);
    } else {
        CFileReader reader;
        if (CError* openError = reader.open(path, false, appDataSizeLimit(type))) {
            // Missing is the usual case and says nothing; anything else under the item's name (a
            // FIFO, a device, a folder, a file too large to be the product's) is refused, left as it
            // is and not written over.
            if (pathExists(path)) {
                refuseItem(path, kind, refusalReason(path, type, openError));
            } else {
                dropError(openError);
            }
            return false;
        }
        if (CError* sizeError = checkRawSize(reader, type)) {
            dropError(reader.close());
            CString reason = errorReason(sizeError);
            const int32_t colon = reason.find(CString(": "));
            refuseItem(path, kind, colon >= 0 ? reason.mid(colon + 2) : reason);
            return false;
        }
        // The file read, as it was opened: only that one is set aside when it is damaged.
        struct stat opened {};
        if (::fstat(reader.getDescriptor(), &opened) == 0) {
            read.exists = true;
            read.regular = S_ISREG(opened.st_mode);
            read.device = uint64_t(opened.st_dev);
            read.inode = uint64_t(opened.st_ino);
        }
        error = reader.readCompressedData(out, type);
        dropError(reader.close());
        if (!error && kind == SourceKind::primaryFile) refusedPaths.remove(path);
    }
    if (!error) return true;
    out.clearCount();
    // The decoder's words are for the console log; the user gets what happened to the file.
    const CString reason = errorReason(error);
    if (kind != SourceKind::primaryFile) {
        const CString line = damagedItemLine(path, CString());
        writeConsole((line + " (" + reason + ")").toStdString().c_str());
        postUserMessage(line, false);
        return false;
    }
    if (auto* hook = damagedReadHook.load()) hook(path);
    // A damaged file of the primary folder would be overwritten by the item's next write; it is
    // kept beside the item instead, so nothing the user had is destroyed. Another process that met it
    // at the same time and moved it first tells it; one that replaced it meanwhile made it readable.
    bool elsewhere = false;
    const CString aside = setAsideAndTell(
        path, read,
        [&](const CString& moved) {
            const CString line = damagedItemLine(path, moved);
            writeConsole((line + " (" + reason + ")").toStdString().c_str());
            return line;
        },
        false, elsewhere);
    (void)aside;
    if (elsewhere) replaced = true;
    return false;
}

CString CAppData::moveAside(const CString& path, const CDiskStamp& read, bool& elsewhere) {
    elsewhere = false;
    const CDiskStamp now = stampOf(path);
    if (!read.exists || !now.exists || now.device != read.device || now.inode != read.inode) {
        elsewhere = true;
        return CString();
    }
    CString aside;
    int error = EEXIST;
    for (int32_t n = 1; error == EEXIST && n <= kDamagedNamesTried; ++n) {
        aside = n == 1 ? path + kDamagedSuffix : path + kDamagedSuffix + "-" + CString::fromInt(n);
        error = renameNoReplace(path, aside);
    }
    if (error == ENOENT) { // moved by another process between the look and the rename
        elsewhere = true;
        return CString();
    }
    if (error) return CString();
    // Replaced by another process between the look and the rename: that file goes back, untouched.
    const CDiskStamp moved = stampOf(aside);
    if (moved.device != read.device || moved.inode != read.inode) {
        (void)renameNoReplace(aside, path);
        elsewhere = true;
        return CString();
    }
    return aside;
}

CString CAppData::setAsideAndTell(const CString& path, const CDiskStamp& read, const AsideMessage& message,
                                  bool toConsole, bool& elsewhere) {
    const CString aside = moveAside(path, read, elsewhere);
    if (elsewhere) return CString();
    // A file left where it is is met again by the next process, which tells it itself: this process's
    // editor shows it, nothing keeps it.
    if (aside.isEmpty()) {
        showUserMessage(message(CString()), toConsole);
        return CString();
    }
    // The message must outlive this process (a scan ends at once): without it kept, the file goes back.
    const CString moved = message(aside);
    if (keepUserMessage(moved, toConsole)) return aside;
    if (renameNoReplace(aside, path) != 0)
        return aside; // the item's name was taken meanwhile: it stays moved
    withdrawUserMessage(moved);
    showUserMessage(message(CString()), toConsole);
    return CString();
}

void CAppData::setUpFoldersLocked() {
    if (foldersSetUp) return;
    foldersSetUp = 1;
    if (!initFolders()) {
        folderCreationTried = 1;
        folderReady = 0;
        return;
    }
    removeStaleTemporaries(primaryFolder);
}

void removeStaleTemporaries(const CString& folder) {
    const std::string path = folder.toStdString();
    DIR* dir = path.empty() ? nullptr : ::opendir(path.c_str());
    if (!dir) return;
    const auto now = std::chrono::system_clock::now();
    while (const dirent* entry = ::readdir(dir)) {
        // ".<item>.tmp-<pid>-<n>", as CSystem::replaceFile names them.
        const std::string name = entry->d_name;
        const size_t tag = name.rfind(".tmp-");
        if (name.size() < 2 || name[0] != '.' || tag == std::string::npos || tag == 0) continue;
        const std::string rest = name.substr(tag + 5);
        const size_t dash = rest.find('-');
        if (dash == std::string::npos || dash == 0 || dash + 1 == rest.size() ||
            rest.find_first_not_of("0123456789-") != std::string::npos ||
            rest.find('-', dash + 1) != std::string::npos)
            continue;
        const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
        struct stat info {};
        if (pid <= 0 || ::lstat((path + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (pid == long(::getpid())) continue; // a save of this process may be under way
        // The writer is gone, or its save would have ended long ago (a process id may be taken again).
        const bool writerGone = ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
        const auto age = now - std::chrono::system_clock::from_time_t(info.st_mtime);
        if (writerGone || age > std::chrono::minutes(kStaleTemporaryMinutes)) ::unlink((path + name).c_str());
    }
    ::closedir(dir);
}

CAppData::CDiskStamp CAppData::stampOf(const CString& path) const {
    CDiskStamp stamp;
    struct stat info {};
    if (path.isEmpty() || ::lstat(path.toStdString().c_str(), &info) != 0) return stamp;
    stamp.exists = true;
    stamp.regular = S_ISREG(info.st_mode);
    stamp.device = uint64_t(info.st_dev);
    stamp.inode = uint64_t(info.st_ino);
    stamp.size = int64_t(info.st_size);
    stamp.changeSeconds = int64_t(info.st_ctim.tv_sec);
    stamp.changeNanoseconds = int64_t(info.st_ctim.tv_nsec);
    return stamp;
}

bool CAppData::changedOnDisk(const CString& name) {
    mutex.lock();
    setUpFoldersLocked();
    const auto* stamp = stamps.find(getItemNumber(name));
    const CDiskStamp now = stampOf(primaryFolder + name);
    // Something that is no file (a folder, a FIFO) is refused by any read: reading again would only
    // say so a second time, and the next write reports it.
    const bool changed = (!stamp || !(stamp->value == now)) && (!now.exists || now.regular);
    mutex.unlock();
    return changed;
}

bool CAppData::tryPrimaryFolder(CString& out) {
    if (!mutex.tryLock()) return false;
    setUpFoldersLocked();
    out = primaryFolder;
    mutex.unlock();
    return true;
}

uint64_t CAppData::getItemVersion(const CString& name) {
    mutex.lock();
    const auto* version = versions.find(getItemNumber(name));
    const uint64_t value = version ? version->value : 0;
    mutex.unlock();
    return value;
}

namespace {

// The store whose edit on this thread could not have its lock: its writes are refused until that edit
// ends, so that no caller writes an item it read without the lock.
thread_local const CAppData* refusedEdit = nullptr;

} // namespace

namespace {

std::atomic<CAppDataEditLock::LockFunction> lockFunction{nullptr};

int lockFolder(int fd, int operation) {
    if (const CAppDataEditLock::LockFunction function = lockFunction.load()) return function(fd, operation);
    return ::flock(fd, operation);
}

// The folder's file system has no locks (a network file system mounted without them, a FUSE file system
// that does not implement them): waiting would never help.
bool locksUnsupported(int error) {
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS;
}

// Attempts of the folder's lock that a signal may interrupt in a row before the edit is refused.
constexpr int kLockInterruptsTried = 16;

} // namespace

void CAppDataEditLock::setLockFunction(LockFunction function) {
    lockFunction.store(function);
}

bool CAppData::lockForEdit(int32_t waitMs, bool makeFolder, int& failure) {
    failure = 0;
    if (waitMs <= 0) {
        if (!mutex.tryLock()) { // another thread of the process is editing: never waited for
            failure = EWOULDBLOCK;
            return false;
        }
    } else {
        mutex.lock(); // held by other threads only for one file's read or write, or one lock attempt
    }
    if (editDepth > 0) { // this thread holds the edit already
        ++editDepth;
        return true;
    }
    setUpFoldersLocked();
    if (!primaryFolder.isEmpty()) {
        // The folder is made here when missing, so that two processes making the first item lock one folder.
        if (makeFolder && !CSystem::folderExists(primaryFolder)) (void)CSystem::createFolders(primaryFolder);
        editFolder = ::open(primaryFolder.toStdString().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    // Without a folder no write can succeed either: the edit goes on and its writes report themselves.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
    int unsupported = 0;
    int interrupted = 0;
    while (editFolder >= 0 && lockFolder(editFolder, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        // A signal came during the call: tried again at once; one that keeps coming is told as it is.
        if (reason == EINTR && ++interrupted < kLockInterruptsTried) continue;
        if (reason != EINTR) interrupted = 0;
        if (locksUnsupported(reason)) {
            // No program can lock this folder: the edit goes on without a lock, which the user is told.
            unsupported = reason;
            ::close(editFolder);
            editFolder = -1;
            break;
        }
        if (reason != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) {
            failure = reason;
            ::close(editFolder);
            editFolder = -1;
            mutex.unlock();
            if (failure != EWOULDBLOCK)
                writeConsole((CString("The folder '") + primaryFolder + "' cannot be locked (" +
                              CSystem::errorWords(reason) + "): the change is not saved.")
                                 .toStdString()
                                 .c_str());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    editDepth = 1;
    if (unsupported) tellFolderUnlockable(unsupported);
    return true;
}

void CAppData::tellFolderUnlockable(int reason) {
    if (unlockableTold) return;
    unlockableTold = true;
    const CString words = CSystem::errorWords(reason);
    const CString line =
        CString("The folder '") + primaryFolder + "' cannot be locked (" + words +
        "), so the user banks and settings are saved there without a lock: when two programs "
        "change the user banks at the same moment, one of the changes may be lost.";
    // Once for this folder, also over later sessions (the same folder: its identity).
    struct stat info {};
    const bool known = ::stat(primaryFolder.toStdString().c_str(), &info) == 0;
    const CString told = primaryFolder + "\tcannot be locked (" + words + ")\t" +
                         CString::fromInt64(known ? int64_t(info.st_dev) : 0) + "-" +
                         CString::fromInt64(known ? int64_t(info.st_ino) : 0);
    if (!firstTelling(told)) {
        writeConsole(line.toStdString().c_str());
        return;
    }
    postUserMessage(line);
}

void CAppData::unlockForEdit() {
    if (--editDepth == 0 && editFolder >= 0) {
        ::close(editFolder); // closing the last descriptor of the open folder releases its flock
        editFolder = -1;
    }
    mutex.unlock();
}

namespace {

std::atomic<CAppDataEditLock::WaitRecorder> waitRecorder{nullptr};

} // namespace

void CAppDataEditLock::setWaitRecorder(WaitRecorder recorder) {
    waitRecorder.store(recorder);
}

CAppDataEditLock::CAppDataEditLock(CAppData* store, int32_t waitMs, bool makeFolder)
    : store(store), wanted(store != nullptr), previousRefused(refusedEdit) {
    if (const WaitRecorder recorder = waitRecorder.load(); recorder && store) recorder(waitMs);
    if (store && !store->lockForEdit(waitMs, makeFolder, failed)) this->store = nullptr;
    // A hold had inside a refused edit (a message kept while the user is told) may write.
    if (wanted) refusedEdit = this->store ? nullptr : store;
}

CAppDataEditLock::~CAppDataEditLock() {
    if (store) store->unlockForEdit();
    if (wanted) refusedEdit = previousRefused;
}

CString editLockHolder(const CString& folder) {
    struct stat info {};
    if (folder.isEmpty() || ::stat(folder.toStdString().c_str(), &info) != 0) return CString();
    // Linux lists every lock in /proc/locks: "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF", the
    // holder's process id, then the device (major:minor, hexadecimal) and inode of the locked file.
    FILE* locks = std::fopen("/proc/locks", "r");
    if (!locks) return CString();
    char line[256];
    long holder = 0;
    while (!holder && std::fgets(line, sizeof line, locks)) {
        char kind[16] = {}, mode[16] = {};
        long pid = 0;
        unsigned deviceMajor = 0, deviceMinor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(line, "%*[^:]: %15s %*s %15s %ld %x:%x:%llu", kind, mode, &pid, &deviceMajor,
                        &deviceMinor, &inode) != 6)
            continue;
        if (std::strcmp(kind, "FLOCK") == 0 && uint64_t(inode) == uint64_t(info.st_ino) &&
            deviceMajor == unsigned(major(info.st_dev)) && deviceMinor == unsigned(minor(info.st_dev)) &&
            pid != long(::getpid()))
            holder = pid;
    }
    std::fclose(locks);
    if (holder <= 0) return CString();
    CString name;
    if (FILE* comm = std::fopen(("/proc/" + std::to_string(holder) + "/comm").c_str(), "r")) {
        if (std::fgets(line, sizeof line, comm)) name = CString(line).trimmed();
        std::fclose(comm);
    }
    return CString(" (") + (name.isEmpty() ? CString() : CString("program ") + name + ", ") + "process " +
           CString::fromInt64(int64_t(holder)) + ")";
}

void CAppData::readData(const CString& name, CArray<uint8_t>& out, uint32_t type, bool reread) {
    mutex.lock();
    setUpFoldersLocked();
    const int64_t number = getItemNumber(name);
    auto* cached = items.find(number);
    if (cached && !reread) {
        if (cached->value.type == type)
            copyBytes(out, cached->value.bytes);
        else
            out.clearCount();
        mutex.unlock();
        return;
    }
    // The stamp is taken before the read: a file replaced in between reads as changed later, never
    // the other way round.
    const CDiskStamp stamp = stampOf(primaryFolder + name);
    // A source that is missing or cannot be decoded counts as absent: the next one is tried, the
    // embedded default last.
    bool found = readSource(primaryFolder + name, SourceKind::primaryFile, out, type);
    if (!found && !secondaryFolder.isEmpty())
        found = readSource(secondaryFolder + name, SourceKind::otherFile, out, type);
    if (!found && !bundleSideFolder.isEmpty())
        found = readSource(bundleSideFolder + name, SourceKind::otherFile, out, type);
    if (!found) found = readSource(resourcePrefix + name, SourceKind::resource, out, type);
    stamps.findOrInsert(number)->value = stamp;
    if (found) {
        if (!cached) cached = items.findOrInsert(number);
        cached->value.type = type;
        copyBytes(cached->value.bytes, out);
        ++versions.findOrInsert(number)->value;
    } else if (cached) {
        copyBytes(out, cached->value.bytes);
    } else {
        out.clearCount();
    }
    mutex.unlock();
}

bool CAppData::writeFile(const CString& name, const CArray<uint8_t>& bytes, uint32_t type) {
    CWriteSeqBuffer block;
    CError* error = block.writeCompressedData(bytes, type);
    if (!error) {
        CArray<uint8_t> fileBytes;
        block.getData(fileBytes);
        error = CSystem::replaceFile(primaryFolder + name, fileBytes);
    }
    if (!error) {
        failedWrites.remove(primaryFolder + name);
        return true;
    }
    reportWriteFailure(primaryFolder + name, errorReason(error));
    return false;
}

bool CAppData::writeData(const CString& name, const CArray<uint8_t>& bytes, const void* sender,
                         uint32_t type) {
    mutex.lock();
    if (!foldersSetUp) {
        foldersSetUp = 1;
        folderCreationTried = 1;
        folderReady = initFolders() && CSystem::createFolders(primaryFolder);
    } else if (!folderCreationTried) {
        folderCreationTried = 1;
        folderReady = CSystem::createFolders(primaryFolder);
    }
    if (!folderReady) {
        if (!folderFailureReported) {
            folderFailureReported = 1;
            postUserMessage(CString("The folder '") + primaryFolder +
                            "' for settings and banks cannot be made: changes to them are not saved.");
        }
        mutex.unlock();
        return false;
    }
    if (refusedEdit == this) { // an edit whose lock was not had: its item may be stale
        mutex.unlock();
        return false;
    }
    if (refusedPaths.find(primaryFolder + name)) {
        reportWriteFailure(primaryFolder + name,
                           CString("what is there was not read, so it is not written over"));
        mutex.unlock();
        return false;
    }
    const int64_t number = getItemNumber(name);
    auto* item = items.findOrInsert(number);
    item->value.type = type;
    copyBytes(item->value.bytes, bytes);
    ++versions.findOrInsert(number)->value;
    const bool written = writeFile(name, bytes, type);
    if (written) stamps.findOrInsert(number)->value = stampOf(primaryFolder + name);
    mutex.unlock();
    if (written) {
        const CAppDataUpdate message{uint64_t(reinterpret_cast<uintptr_t>(sender)), number};
        notify(&message);
    }
    return written;
}

CString CAppData::setItemAside(const CString& name, const AsideMessage& message) {
    mutex.lock();
    // The cached bytes are those that could not be used: a later read must not meet them again.
    const int64_t number = getItemNumber(name);
    items.remove(number);
    const CString path = primaryFolder + name;
    CString aside;
    if (!primaryFolder.isEmpty() && CSystem::fileExists(path)) {
        const auto* read = stamps.find(number);
        bool elsewhere = false;
        aside = setAsideAndTell(path, read ? read->value : CDiskStamp(), message, false, elsewhere);
    } else {
        showUserMessage(message(CString()), false);
    }
    mutex.unlock();
    return aside;
}

CString CAppData::moveItemAside(const CString& name, bool& elsewhere) {
    mutex.lock();
    const int64_t number = getItemNumber(name);
    items.remove(number);
    const CString path = primaryFolder + name;
    elsewhere = false;
    CString aside;
    if (!primaryFolder.isEmpty() && CSystem::fileExists(path)) {
        const auto* read = stamps.find(number);
        aside = moveAside(path, read ? read->value : CDiskStamp(), elsewhere);
    }
    mutex.unlock();
    return aside;
}

bool CAppData::putItemBack(const CString& name, const CString& aside, bool replace) {
    mutex.lock();
    const CString path = primaryFolder + name;
    const bool back = replace ? CSystem::renameFile(aside, path) : renameNoReplace(aside, path) == 0;
    if (back) {
        // What is there now was never read whole here: it is not written over.
        const int64_t number = getItemNumber(name);
        refusedPaths.findOrInsert(path)->value = 1;
        stamps.findOrInsert(number)->value = stampOf(path);
    }
    mutex.unlock();
    return back;
}

bool CAppData::removeData(const CString& name) {
    mutex.lock();
    setUpFoldersLocked();
    const CString path = primaryFolder + name;
    struct stat info {};
    const bool there = !primaryFolder.isEmpty() && ::lstat(path.toStdString().c_str(), &info) == 0;
    bool gone = !there;
    if (refusedEdit != this && (!there || S_ISREG(info.st_mode))) {
        gone = !there || ::unlink(path.toStdString().c_str()) == 0 || errno == ENOENT;
        if (gone) {
            const int64_t number = getItemNumber(name);
            items.remove(number);
            ++versions.findOrInsert(number)->value;
            stamps.findOrInsert(number)->value = stampOf(path);
        }
    }
    mutex.unlock();
    return gone;
}

void CAppData::refuseValue(const CString& name, const CString& value, const CString& what) {
    mutex.lock();
    const CString told = name + " " + value;
    const bool tellNow = !refusedValues.find(told);
    refusedValues.findOrInsert(told)->value = 1;
    const int64_t number = getItemNumber(name);
    items.remove(number);
    const CString path = primaryFolder + name;
    const auto line = [&](const CString& aside) {
        CString text = itemAndFolder(path);
        text += value.isEmpty() ? CString(" holds no value that can be used")
                                : CString(" holds '") + value + "', which cannot be used";
        text += CString(" (it must be ") + what + ")";
        text += aside.isEmpty() ? CString(": the default is used.")
                                : CString(": it was moved to '") + fileNameOf(aside) +
                                      "' beside it, and the default is used.";
        return text;
    };
    if (!primaryFolder.isEmpty() && CSystem::fileExists(path)) {
        const auto* read = stamps.find(number);
        bool elsewhere = false;
        setAsideAndTell(path, read ? read->value : CDiskStamp(), line, true, elsewhere);
    } else if (tellNow) {
        postUserMessage(line(CString()));
    }
    mutex.unlock();
}

CString CAppData::readString(const CString& name, const CString& defaultText) {
    CArray<uint8_t> bytes;
    readData(name, bytes, kAppDataTypeString, false);
    if (bytes.isEmpty()) return defaultText;
    CMemoryReader reader(bytes.begin(), bytes.size());
    CString text;
    if (CError* error = reader.readString(text)) {
        dropError(error);
        refuseValue(name, CString(), CString("one text, whole"));
        return CString();
    }
    return text;
}

void CAppData::writeString(const CString& name, const CString& text, const void* sender) {
    CWriteSeqBuffer buffer;
    if (CError* error = buffer.writeString(text)) {
        dropError(error);
        return;
    }
    CArray<uint8_t> bytes;
    buffer.getData(bytes);
    writeData(name, bytes, sender, kAppDataTypeString);
}

// --- The three stores ------------------------------------------------------------------------------

CAppDataGlobal::CAppDataGlobal(const CString& maker, const CString& group)
    : CAppData(maker + "/", CString(), CString("AppDataGlobal_")) {
    (void)group;
}

CAppDataGroup::CAppDataGroup(const CString& maker, const CString& group)
    : CAppData(maker + "/" + group + "/", CString(), CString("AppDataGroup_")) {}

CAppDataLocal::CAppDataLocal(const CString& maker, const CString& group, const CString& product)
    : CAppData(maker + "/" + group + "/" + product + "/", product + "/", CString("AppDataLocal_")) {}

namespace {

// Guards making and freeing the stores. A store that exists is taken without it: callers may hold a
// store's own locks (an edit of the banks), which making a store takes in the other order.
std::mutex storesMutex;
std::atomic<CAppData*> stores[3] = {nullptr, nullptr, nullptr};

CAppData* store(int index) {
    if (CAppData* existing = stores[index].load(std::memory_order_acquire)) return existing;
    std::lock_guard<std::mutex> guard(storesMutex);
    if (!stores[index].load(std::memory_order_relaxed)) {
        const CString maker(kAppDataMaker), group(kAppDataGroup), product(kAppDataProduct);
        stores[0].store(new CAppDataGlobal(maker, group), std::memory_order_release);
        stores[1].store(new CAppDataGroup(maker, group), std::memory_order_release);
        stores[2].store(new CAppDataLocal(maker, group, product), std::memory_order_release);
    }
    return stores[index].load(std::memory_order_relaxed);
}

} // namespace

void createAppDataStores() {
    store(0);
}

void destroyAppDataStores() {
    // The thread that keeps the user's messages on disk uses the local store: it ends first, writing what
    // it still had to.
    keepUnshownMessages();
    std::lock_guard<std::mutex> guard(storesMutex);
    for (int i = 2; i >= 0; --i) delete stores[i].exchange(nullptr, std::memory_order_acq_rel);
}

namespace {

// The user messages are freed with the stores (their notifier needs the liveness registry); those not
// yet written to disk are written first (destroyAppDataStores).
void destroyStoresAndMessages() {
    destroyAppDataStores();
    destroyUserMessages();
}

} // namespace

QEL_LOAD_ACTION(appDataStoresAction, kStepAppDataStores, createAppDataStores, destroyStoresAndMessages);

CAppData* appDataGlobal() {
    return store(0);
}
CAppData* appDataGroup() {
    return store(1);
}
CAppData* appDataLocal() {
    return store(2);
}

double getUIScale() {
    bool ok = false;
    CAppData* store = appDataLocal();
    const CString text = store->readString(CString(kAppDataUIScale), CString("1.0"));
    const double scale = text.toDouble(&ok);
    if (ok && std::isfinite(scale) && scale > 0.0 && scale <= kUIScaleMax) return scale;
    if (!text.isEmpty())
        store->refuseValue(CString(kAppDataUIScale), text,
                           CString("a number above 0, at most ") + CString::fromInt(int32_t(kUIScaleMax)));
    return 1.0;
}

} // namespace qel
