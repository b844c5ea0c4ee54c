// A library a test preloads (LD_PRELOAD) into a program it starts, to play a file system without locks
// (a home folder on a network file system mounted without them): every flock, lockf and fcntl lock
// request fails with the error that QEL_NO_LOCKS_ERROR names ("ENOLCK", the default, "EOPNOTSUPP" or
// "ENOSYS"). Other fcntl commands pass through.
//
// Threads: any.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

int lockError() {
    const char* name = std::getenv("QEL_NO_LOCKS_ERROR");
    if (name && std::strcmp(name, "EOPNOTSUPP") == 0) return EOPNOTSUPP;
    if (name && std::strcmp(name, "ENOSYS") == 0) return ENOSYS;
    return ENOLCK;
}

bool isLockCommand(int command) {
    switch (command) {
    case F_SETLK:
    case F_SETLKW:
    case F_GETLK:
#ifdef F_OFD_SETLK
    case F_OFD_SETLK:
    case F_OFD_SETLKW:
    case F_OFD_GETLK:
#endif
        return true;
    default:
        return false;
    }
}

using Fcntl = int (*)(int, int, ...);

// A lock command fails as the folder's file system would; anything else goes on to the C library's `name`.
int forward(const char* name, int fd, int command, va_list args) {
    if (isLockCommand(command)) {
        errno = lockError();
        return -1;
    }
    const auto next = reinterpret_cast<Fcntl>(dlsym(RTLD_NEXT, name));
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    // Every fcntl argument is an int or a pointer: passed on as a pointer-sized word.
    void* argument = va_arg(args, void*);
    return next(fd, command, argument);
}

} // namespace

extern "C" int flock(int, int) {
    errno = lockError();
    return -1;
}

extern "C" int lockf(int, int, off_t) {
    errno = lockError();
    return -1;
}

extern "C" int lockf64(int, int, off_t) {
    errno = lockError();
    return -1;
}

extern "C" int fcntl(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    const int result = forward("fcntl", fd, command, args);
    va_end(args);
    return result;
}

extern "C" int fcntl64(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    const int result = forward("fcntl64", fd, command, args);
    va_end(args);
    return result;
}
