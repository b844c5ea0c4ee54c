// qel::CFileBase: the part the framework's file streams share. One POSIX descriptor with the file's
// name (for messages), position and size, an advisory lockf lock over the whole file taken by
// polling with a time-out, truncation at the current position, and hand-over of an open descriptor.
//
// Files are plain descriptors without buffering. Every failure names the file and carries the
// system's error number in decimal. The object owns its descriptor (0, 1 and 2 of the standard
// streams included) and closes it on close and destruction; a close failure in the destructor is
// printed to the console log.
//
// Threads: one thread at a time; processes that share a file coordinate through lock. The polling
// lock blocks the calling thread (usleep or sched_yield between attempts).
// Library: qel_core.
#pragma once

#include "Core/CPosStream.h"
#include "Core/CString.h"

namespace qel {

constexpr char kErrFileBaseGetPosition[] =
    "@qelstr_CFileBase_getPosition_PosError Unable to get file's '%1' position (%2).";
constexpr char kErrFileBaseSetPosition[] =
    "@qelstr_CFileBase_setPosition_PosError Unable to set file's '%1' position to %2 (%3).";
constexpr char kErrFileBaseFileSize[] =
    "@qelstr_CFileBase_getSize_FileSizeError Unable to get file's '%1' size (%2).";
constexpr char kErrFileBaseLock[] = "@qelstr_CFileBase_lock_LockError Unable to lock file '%1' (%2).";
constexpr char kErrFileBaseLockTimeout[] = "@qelstr_CFileBase_lock Lock wait timeout after %1 seconds.";
constexpr char kErrFileBaseNotWritable[] =
    "@qelstr_CFileBase_truncate_NotWritableError Unable to truncate file '%1' - file is not writable.";
constexpr char kErrFileBaseTruncate[] =
    "@qelstr_CFileBase_truncate_TruncateError Unable to truncate file '%1' (%2).";
constexpr char kErrFileBaseInheritNotOpen[] =
    "@qelstr_CFileBase_inherit_InheritNotOpenError Unable to inherit file - file not open.";
constexpr char kErrFileBaseInheritNotWritable[] =
    "@qelstr_CFileBase_inherit_InheritNotWritableError Unable to inherit file '%1' - file is not writable.";
constexpr char kErrFileBaseUnlock[] = "@qelstr_CFileBase_close_UnlockError Unable to unlock file '%1' (%2).";
constexpr char kErrFileBaseClose[] = "@qelstr_CFileBase_open_CloseError Unable to close file '%1' (%2).";

class CFileBase : public virtual CPosStream {
public:
    CFileBase() = default;
    ~CFileBase() override;
    CFileBase(const CFileBase&) = delete;
    CFileBase& operator=(const CFileBase&) = delete;

    [[nodiscard]] CError* getPosition(uint64_t* position) override;
    [[nodiscard]] CError* setPosition(uint64_t position) override;
    [[nodiscard]] CError* getSize(uint64_t* size) override;

    // One attempt to lock the whole file; *locked tells whether the lock is now held. A file locked
    // by another holder is no failure. The position is kept.
    [[nodiscard]] CError* lock(bool* locked);
    // Repeats the attempt until the lock is held or timeoutMs passes (0: one attempt; negative: no
    // limit), pausing intervalMs between attempts (0 or less: yields). Running out of time fails with
    // "Lock wait timeout after %1 seconds.".
    [[nodiscard]] CError* lock(bool* locked, int32_t timeoutMs, int32_t intervalMs);
    // Cuts the file at the current position (needs write access).
    [[nodiscard]] CError* truncate();
    // Takes over the open, writable descriptor, name and lock of other, which is left closed.
    [[nodiscard]] CError* inherit(CFileBase& other);
    // Releases the lock if held and closes the descriptor.
    [[nodiscard]] CError* close();

    int getDescriptor() const { return descriptor; }
    const CString& getName() const { return name; }
    bool isWritable() const { return writable; }
    bool isLocked() const { return locked; }

protected:
    int descriptor = -1;
    CString name;
    bool writable = false;
    bool locked = false;
};

} // namespace qel
