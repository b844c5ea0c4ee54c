// qel::CAppData: the application-data stores, the user's persistent data from one run to the next
// (settings, user banks and bank lists, default and A/B presets, controller maps, palettes, window
// positions, shared user-interface attributes).
//
// Three process-wide stores, one per scope: global (the maker's folder, shared with the maker's other
// products), group (the maker's folder of audio plug-ins) and local (this product's own folder). A
// store holds named items, each a byte block with a four-character type ("adat", "alst", "aprs",
// "dstr"). An item is kept in memory once read or written, and stored on disk as one file per item,
// named like the item, holding one zlib compressed block. An item never written reads from the
// embedded default resource named resource prefix + item name when there is one.
//
// Read order: the cache, then the files in the primary folder, the secondary folder and the folder
// beside the bundle, then the embedded default. A file that cannot be decoded (cut, damaged, another
// type) is treated as absent, so the next source serves; one in the primary folder is first set aside
// as "<item>.damaged", so no later write destroys it. What is under an item's name but no regular file
// (a FIFO, a device, a folder) or is larger than its type allows (appDataSizeLimit) is not read at all,
// never waited for, and not written over. Each of these, a failed write and a folder that cannot be
// made is told to the user (postUserMessage, CUserMessages.h).
//
// Writes are atomic on disk (CSystem::replaceFile): the block goes to a temporary file in the item's
// folder, is synced to the device and renamed over the item, so a process that dies mid-write or a
// full disk leaves the old item whole. Two processes writing one item each rename a complete file; the later
// one wins. An item that several processes edit (the user banks) is edited under CAppDataEditLock:
// the store's mutex and an advisory lock (flock) on the store's folder, held by one process at a time,
// around reading the item again when changedOnDisk says another process replaced it since this store
// read or wrote it (the cache then gives way to the file) and writing the edited item. An edit that
// cannot have the lock in time is not written at all (its caller tells the user). Where the folder's
// file system has no locks (ENOLCK, EOPNOTSUPP, ENOSYS: a network home mounted without them) edits are
// held without one and written, and the user is told once that two programs editing at the same moment
// may lose a change.
//
// A store is an update notifier (CUpdateNotifier.h): listeners attach under an item's name (the key
// they pass is a pointer to the name; getData turns it into the item's number) and are told after
// every successful write of that item, on the writing thread, with a CAppDataUpdate message.
//
// Threads: any thread may read or write. Each store holds its recursive mutex for a whole read or
// write, file input and output included, and releases it before its listeners run.
// Library: qel_core.
#pragma once

#include "Core/CArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/CUpdateNotifier.h"

#include <cstdint>
#include <functional>
#include <mutex>

namespace qel {

// Four-character item types, first character in the lowest byte.
constexpr uint32_t kAppDataTypeData = 0x74616461u;   // "adat"
constexpr uint32_t kAppDataTypeList = 0x74736c61u;   // "alst"
constexpr uint32_t kAppDataTypePreset = 0x73727061u; // "aprs"
constexpr uint32_t kAppDataTypeString = 0x72747364u; // "dstr"

// The message a store passes to its listeners: the writer's sender pointer (or 0) and the item number.
struct CAppDataUpdate {
    uint64_t sender;
    int64_t item;
};

class CAppData : public CUpdateNotifier {
public:
    // folder: relative folder ending in "/"; subFolder: the product's folder name and "/" for the
    // local store, else empty; resourcePrefix: prefix of the embedded defaults.
    CAppData(const CString& folder, const CString& subFolder, const CString& resourcePrefix);
    ~CAppData() override;

    // key is the address of the item's name (a CString); returns the item's number, a new name
    // taking the next one (from 1). Numbers have a lock of their own, under which nothing else is
    // taken: a listener attaching (with its notifier's liveness stripe held) never waits for a store
    // that is busy with its files or held for an edit by another thread.
    int64_t getData(uint64_t key) override;
    int64_t getItemNumber(const CString& name);

    // Fills out with the item's bytes, or empties it. A cached item of another type reads as empty;
    // reread skips the cache and looks at the sources again (the cached bytes serve when none does).
    void readData(const CString& name, CArray<uint8_t>& out, uint32_t type, bool reread);
    // Caches the item, writes its file and, when the file was written, tells its listeners; returns
    // whether the file was written. Nothing happens when the store's folder cannot be created, nor inside
    // an edit on this thread whose lock is not held (CAppDataEditLock).
    bool writeData(const CString& name, const CArray<uint8_t>& bytes, const void* sender, uint32_t type);
    // Renames the item's primary-folder file like a damaged one ("<item>.damaged", ...), for an item
    // whose block decodes but whose contents do not, tells the user message(the new path, or empty when
    // the file stays), and leaves it out of the cache (a later read finds the item as it now is on
    // disk). The file is moved only while it is still the one this store read, and only once the
    // message is kept on disk (keepUserMessage): else it stays where it is, which the user is told, and
    // the next process meets it again. Nothing is told when another process moved or replaced it first
    // (that one tells). The new path, or empty when nothing was moved.
    using AsideMessage = std::function<CString(const CString& aside)>;
    CString setItemAside(const CString& name, const AsideMessage& message);
    // The parts of setItemAside for a caller that writes the item before it tells (the user banks): moves
    // the file aside when it is still the one read (elsewhere: another process moved or replaced it
    // first), and puts it back (over what was written meanwhile with replace), keeping it from being
    // written over by this process. Neither tells anything.
    CString moveItemAside(const CString& name, bool& elsewhere);
    bool putItemBack(const CString& name, const CString& aside, bool replace);
    // Removes the item's primary-folder file and its cached bytes (a later read finds what the other
    // sources hold); true when no file is left under the name. What is no regular file there (a link,
    // a folder) stays, as does everything inside an edit on this thread whose lock is not held.
    bool removeData(const CString& name);
    // An item whose bytes decode but whose value cannot be used (a number out of range, no number at
    // all): set aside like a damaged file and left out of the cache, so the default serves from now on,
    // and the user is told once, with the value and what the item must hold (`what`, e.g. "a number
    // above 0, at most 4").
    void refuseValue(const CString& name, const CString& value, const CString& what);
    // The "dstr" item's string, or defaultText when the item has no bytes. A string that cannot be
    // decoded from the bytes (cut inside its block) is refused (refuseValue) and reads as empty.
    CString readString(const CString& name, const CString& defaultText);
    void writeString(const CString& name, const CString& text, const void* sender);

    // Works out the primary, secondary and bundle-side folders (run on first use, under the mutex).
    bool initFolders();
    // Tests: called with the path of a damaged primary-folder file once it was read, before it is set
    // aside (null: none).
    static void setDamagedReadHook(void (*hook)(const CString& path));

    // Whether the item's primary-folder file is not the one this store last read or wrote (replaced,
    // made or removed by another process since); true for an item this store never looked at on disk.
    // What is now under the name but no regular file counts as unchanged (no read would take it).
    bool changedOnDisk(const CString& name);
    // Counts the changes of the item's cached bytes (reads that found it, writes): a user of the
    // item that keeps a copy compares it with the count it saw to know whether its copy is stale.
    uint64_t getItemVersion(const CString& name);

    const CString& getPrimaryFolder() const { return primaryFolder; }
    // The primary folder, set up when this is its first use; false, without waiting, while another
    // thread holds the store (it may be waiting for the folder's lock).
    bool tryPrimaryFolder(CString& out);
    const CString& getSecondaryFolder() const { return secondaryFolder; }
    const CString& getBundleSideFolder() const { return bundleSideFolder; }

private:
    friend class CAppDataEditLock;
    struct CItem {
        uint32_t type;
        CArray<uint8_t> bytes;
    };
    // What the primary-folder file was when last read or written: its identity and time of change
    // (a replacing write makes a new file), or absent.
    struct CDiskStamp {
        bool exists = false;
        bool regular = false;
        uint64_t device = 0, inode = 0;
        int64_t size = 0, changeSeconds = 0, changeNanoseconds = 0;
        bool operator==(const CDiskStamp&) const = default;
    };
    CDiskStamp stampOf(const CString& path) const;
    void setUpFoldersLocked();
    // False, with nothing held, when the folder's flock could not be had within waitMs; failure is then
    // EWOULDBLOCK (another process holds it) or the system's error (EINTR once a signal interrupted the
    // call again and again). A file system without locks holds the edit without one (and tells the user
    // once).
    bool lockForEdit(int32_t waitMs, bool makeFolder, int& failure);
    void unlockForEdit();
    void tellFolderUnlockable(int reason);
    // Whether told (path, reason and state, one line) is new to the note of told refusals, which then
    // keeps it: the same thing is told once, also over later sessions.
    bool firstTelling(const CString& told);

    enum class SourceKind { primaryFile, otherFile, resource };
    // Reads one block from the source at path (a file, or an embedded name); false when the source
    // does not open or its block cannot be decoded. A primary-folder file that cannot be decoded is
    // renamed to "<item>.damaged" (or "<item>.damaged-N" when that name is taken) first.
    bool readSource(const CString& path, SourceKind kind, CArray<uint8_t>& out, uint32_t type);
    // One attempt of readSource; replaced: the damaged file read is no longer there (another process
    // moved or replaced it), so a second attempt may find a readable one.
    bool readSourceOnce(const CString& path, SourceKind kind, CArray<uint8_t>& out, uint32_t type,
                        bool& replaced);
    // A source that exists but is no regular file or is too large: told to the user; a primary-folder
    // item is also kept from being written over.
    void refuseItem(const CString& path, SourceKind kind, const CString& reason);
    // Tells the user once that path could not be saved (again after a later write succeeded).
    void reportWriteFailure(const CString& path, const CString& reason);
    // Moves the damaged primary-folder file at path aside while it is still the file read; empty when it
    // stays (elsewhere: another process moved or replaced it).
    CString moveAside(const CString& path, const CDiskStamp& read, bool& elsewhere);
    // moveAside, then tells message(aside) once it is kept, else puts the file back and tells
    // message(empty); nothing when elsewhere.
    CString setAsideAndTell(const CString& path, const CDiskStamp& read, const AsideMessage& message,
                            bool toConsole, bool& elsewhere);
    // Writes the item's file atomically; true on success.
    bool writeFile(const CString& name, const CArray<uint8_t>& bytes, uint32_t type);

    CString folder;
    CString subFolder;
    CString resourcePrefix;
    CString primaryFolder;
    CString secondaryFolder;
    CString bundleSideFolder;
    uint8_t foldersSetUp = 0;
    uint8_t folderCreationTried = 0;
    uint8_t folderReady = 0;
    uint8_t folderFailureReported = 0;
    CRecursiveMutex mutex;
    std::mutex numbersMutex; // guards lastItemNumber and names only
    uint64_t lastItemNumber = 0;
    CTreeMap<CString, int64_t> names;
    CTreeMap<int64_t, CItem> items;
    CTreeMap<CString, uint8_t> refusedPaths;  // primary-folder files refused when read
    CTreeMap<CString, uint8_t> failedWrites;  // files whose last write failed (reported)
    CTreeMap<int64_t, CDiskStamp> stamps;     // by item number, once read from or written to disk
    CTreeMap<int64_t, uint64_t> versions;     // by item number
    CTreeMap<CString, uint8_t> refusedValues; // "<item> <value>" told (refuseValue)
    bool tellingRefusal = false;              // firstTelling is reading or writing its note (under the mutex)
    bool unlockableTold = false;              // the folder without locks was told (or found told before)
    int32_t editDepth = 0;                    // nested holds of CAppDataEditLock (under the mutex)
    int editFolder = -1;                      // the folder's descriptor holding the flock, or -1
};

// Holds a store for one edit of its items (read, change, write) against the other threads of the process
// (the store's recursive mutex) and against other processes (an exclusive flock on the store's folder,
// made when missing). The flock is waited for at most waitMs (0: one attempt, and the store's mutex only
// when it is free); when it cannot be had in time, held() is false, nothing is held, and the edit must not
// be written: a shared item is never written without its lock, since a write made from an old read would
// put back what another process changed meanwhile. The user interface's thread waits kEditLockUIWaitMs,
// a few frames, so that a stalled or stopped program holding the lock never freezes the host's window.
// Nested holds on one thread are allowed (an inner hold is held when the outer one is). Scoped.
class CAppDataEditLock {
public:
    static constexpr int32_t kEditLockWaitMs = 5000;
    static constexpr int32_t kEditLockUIWaitMs = 100;
    // makeFolder false: a missing folder is not made (the edit is held without a flock: its caller looks
    // for the folder before it writes).
    explicit CAppDataEditLock(CAppData* store, int32_t waitMs = kEditLockWaitMs, bool makeFolder = true);
    ~CAppDataEditLock();
    CAppDataEditLock(const CAppDataEditLock&) = delete;
    CAppDataEditLock& operator=(const CAppDataEditLock&) = delete;

    // Whether the edit may go on: the lock is held (or the folder's file system has none), or there is
    // no store.
    bool held() const { return store || !wanted; }
    // Why the edit may not go on: EWOULDBLOCK while another process holds the lock, else the system's
    // error; 0 when held.
    int failure() const { return failed; }
    // Tests: called on the holding thread with the wait asked for by every hold of a store (null: none).
    using WaitRecorder = void (*)(int32_t waitMs);
    static void setWaitRecorder(WaitRecorder recorder);
    // Tests: takes the place of flock for the folder's lock (null: flock), so that a file system without
    // locks can be played.
    using LockFunction = int (*)(int fd, int operation);
    static void setLockFunction(LockFunction function);
    explicit operator bool() const { return held(); }

private:
    CAppData* store;
    bool wanted;
    int failed = 0;
    const CAppData* previousRefused = nullptr;
};

// Who holds the flock on folder, for the user: " (program NAME, process PID)", or empty when the system
// does not say.
CString editLockHolder(const CString& folder);

// Removes the temporary files that saves of items left in folder when their process died mid-save
// (".<item>.tmp-<pid>-<n>", CSystem::replaceFile): those of a process that no longer runs, and any older
// than kStaleTemporaryMinutes. Run by a store on its first use, on its primary folder.
inline constexpr int kStaleTemporaryMinutes = 10;
// The note of a store's refused items already told to the user (path, reason and the file's state, a
// line each, the latest kToldRefusalsKept): the same refusal is told once, not at every session.
inline constexpr const char* kToldRefusalsItem = "told-refusals";
inline constexpr int32_t kToldRefusalsKept = 32;
void removeStaleTemporaries(const CString& folder);

// The largest file an item of the type may have, and the largest raw size its block may give. Far
// above what the product ever writes (a settings text is a few bytes, a preset a few KiB, a list of
// banks some hundred KiB), low enough that reading one at the limit takes a moment.
int64_t appDataSizeLimit(uint32_t type);
int64_t appDataRawSizeLimit(uint32_t type);
constexpr char kErrAppDataRawTooLarge[] =
    "@qelstr_CAppData_read_RawTooLarge Data of '%1': it would unpack to %2 bytes, more than the %3 such an "
    "item may have.";

// The three stores of the product. The product's maker, group and product names.
class CAppDataGlobal : public CAppData {
public:
    CAppDataGlobal(const CString& maker, const CString& group);
};
class CAppDataGroup : public CAppData {
public:
    CAppDataGroup(const CString& maker, const CString& group);
};
class CAppDataLocal : public CAppData {
public:
    CAppDataLocal(const CString& maker, const CString& group, const CString& product);
};

constexpr char kAppDataMaker[] = "Faldrin";
constexpr char kAppDataGroup[] = "Audio Plug-Ins";
constexpr char kAppDataProduct[] = "ZORVA Mag Stage";

// The process-wide stores: created by createAppDataStores (a step of the load-time initialiser, or
// on first use outside it); freed by destroyAppDataStores (unload), which first ends the thread that keeps
// the user's messages (keepUnshownMessages). Creation and destruction are not concurrent with use.
void createAppDataStores();
void destroyAppDataStores();
CAppData* appDataGlobal();
CAppData* appDataGroup();
CAppData* appDataLocal();

// The stored user-interface scale: the local store's "ui-scale" (default "1.0") as a number. A text
// that is not a finite number, a value of 0 or below, or one above 4 (a larger editor would not fit
// any screen, and the window pixels grow with its square) is refused (CAppData::refuseValue) and
// reads 1.0.
inline constexpr const char* kAppDataUIScale = "ui-scale";
inline constexpr double kUIScaleMax = 4.0;
double getUIScale();

// A listener of one item of a store, for an owner of type T (onUpdate goes to the owner's onUpdate
// when it has one; derived listeners may forward differently).
template <class T> class CAppDataListener : public COwnedUpdateListener<T> {
public:
    explicit CAppDataListener(T* owner = nullptr) : COwnedUpdateListener<T>(owner) {}
    // Attaches under the item's name (a null store only detaches).
    void setStore(CAppData* store, const CString& name) {
        this->setNotifier(store, uint64_t(reinterpret_cast<uintptr_t>(&name)));
    }
};

} // namespace qel
