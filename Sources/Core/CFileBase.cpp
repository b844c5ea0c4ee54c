/*
 * Works on one descriptor that a derived stream's open puts into the protected fields; -1 means
 * closed. The kernel's file offset is the only position kept, so getSize and lock move it for a
 * moment and put it back. The locked flag follows the descriptor through inherit and tells close
 * to unlock first. errno is copied before a message is built, since later calls may overwrite it.
 */
#include "Core/CFileBase.h"

#include "Core/CSystem.h"
#include "Core/Numeric.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>

namespace qel {

namespace {

uint64_t monotonicRawNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

} // namespace

CFileBase::~CFileBase() {
    if (CError* err = close()) {
        err->print();
        delete err;
    }
}

CError* CFileBase::getPosition(uint64_t* position) {
    const off_t at = lseek(descriptor, 0, SEEK_CUR);
    if (at == -1) {
        const int error = errno;
        return QEL_RAISE(kErrFileBaseGetPosition, name, CSystem::errorWords(error));
    }
    *position = uint64_t(at);
    return nullptr;
}

CError* CFileBase::setPosition(uint64_t position) {
    if (lseek(descriptor, off_t(position), SEEK_SET) == -1) {
        const int error = errno;
        return QEL_RAISE(kErrFileBaseSetPosition, name, int64_t(position), CSystem::errorWords(error));
    }
    return nullptr;
}

CError* CFileBase::getSize(uint64_t* size) {
    // The size is the offset of the end, so the old offset is noted first and restored last. A
    // descriptor that cannot seek, such as a pipe, fails at the first call.
    const off_t at = lseek(descriptor, 0, SEEK_CUR);
    const off_t end = at == -1 ? -1 : lseek(descriptor, 0, SEEK_END);
    if (at == -1 || end == -1 || lseek(descriptor, at, SEEK_SET) == -1) {
        const int error = errno;
        return QEL_RAISE(kErrFileBaseFileSize, name, CSystem::errorWords(error));
    }
    *size = uint64_t(end);
    return nullptr;
}

CError* CFileBase::lock(bool* isLockedNow) {
    uint64_t position;
    QEL_TRY(getPosition(&position));
    // lockf covers the range from the current offset onward, so the offset must be 0 for the lock
    // to span the whole file.
    if (position > 0) {
        QEL_TRY(setPosition(0));
    }
    if (lockf(descriptor, F_TLOCK, 0) == 0) {
        locked = true;
        *isLockedNow = true;
    } else {
        const int error = errno;
        *isLockedNow = false;
        // Linux reports a lock held elsewhere as EACCES or EAGAIN.
        if (error != EAGAIN && error != EACCES) {
            if (position > 0) {
                QEL_TRY(setPosition(position));
            }
            return QEL_RAISE(kErrFileBaseLock, name, CSystem::errorWords(error));
        }
    }
    if (position > 0) {
        QEL_TRY(setPosition(position));
    }
    return nullptr;
}

CError* CFileBase::lock(bool* isLockedNow, int32_t timeoutMs, int32_t intervalMs) {
    auto pause = [intervalMs] {
        if (intervalMs > 0)
            usleep(useconds_t(intervalMs) * 1000);
        else
            sched_yield();
    };
    if (timeoutMs == 0) {
        QEL_TRY(lock(isLockedNow));
        return nullptr;
    }
    if (timeoutMs < 0) {
        for (;;) {
            QEL_TRY(lock(isLockedNow));
            if (*isLockedNow) return nullptr;
            pause();
        }
    }
    const uint64_t start = monotonicRawNs();
    const double limit = timeoutMs * 0.001;
    // The attempt comes before the time check, so at least one is made and one more follows the
    // last pause. With timeoutMs 100 and intervalMs 40, attempts fall at about 0, 40, 80 and 120
    // ms, and the last one fails.
    for (;;) {
        QEL_TRY(lock(isLockedNow));
        if (*isLockedNow) return nullptr;
        if (double(monotonicRawNs() - start) * 1e-9 >= limit) break;
        pause();
    }
    return QEL_RAISE(kErrFileBaseLockTimeout, CString::fromFixed(roundToInt64(limit * 1000.0), 3));
}

CError* CFileBase::truncate() {
    if (!writable) return QEL_RAISE(kErrFileBaseNotWritable, name);
    uint64_t position;
    QEL_TRY(getPosition(&position));
    if (ftruncate(descriptor, off_t(position)) != 0) {
        const int error = errno;
        return QEL_RAISE(kErrFileBaseTruncate, name, CSystem::errorWords(error));
    }
    return nullptr;
}

CError* CFileBase::inherit(CFileBase& other) {
    if (other.descriptor < 0) return QEL_RAISE(kErrFileBaseInheritNotOpen);
    if (!other.writable) return QEL_RAISE(kErrFileBaseInheritNotWritable, other.name);
    // Every caller inherits into a closed object; a descriptor still open here would leak, so it is
    // closed first (its failure is returned before anything is taken over).
    if (descriptor >= 0) {
        QEL_TRY(close());
    }
    // The same descriptor moves over without being closed, because closing it would drop the lockf
    // lock.
    descriptor = other.descriptor;
    other.descriptor = -1;
    writable = true;
    locked = other.locked;
    name = other.name;
    other.name = "";
    // Writing starts over at the beginning; old content past the new end stays until truncate is
    // called.
    QEL_TRY(setPosition(0));
    return nullptr;
}

CError* CFileBase::close() {
    if (descriptor < 0) {
        name = "";
        return nullptr;
    }
    if (locked) {
        locked = false;
        // Unlocking also counts from the current offset, so it starts at 0 as lock did.
        QEL_TRY(setPosition(0));
        if (lockf(descriptor, F_ULOCK, 0) == -1) {
            const int error = errno;
            return QEL_RAISE(kErrFileBaseUnlock, name, CSystem::errorWords(error));
        }
    }
    const int old = descriptor;
    // Cleared before the system call, so a failed close is not tried again on a number the system
    // may have reused.
    descriptor = -1;
    if (::close(old) == -1) {
        const int error = errno;
        return QEL_RAISE(kErrFileBaseClose, name, CSystem::errorWords(error));
    }
    name = "";
    return nullptr;
}

} // namespace qel
