// A library a test preloads (LD_PRELOAD) into a program it starts, to count how often the program's main
// thread tried a folder's lock without waiting (flock with LOCK_NB) and found it held: an edit that waits
// for a lock another program holds retries every few milliseconds, so the count tells how long the
// user interface's thread was kept waiting without timing anything. The count is written, as decimal
// text, to the file named by QEL_FLOCK_COUNT_FILE after each such attempt.
//
// Threads: any; only the main thread's attempts count.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<long> busyAttempts{0};

void writeCount(long count) {
    const char* path = std::getenv("QEL_FLOCK_COUNT_FILE");
    if (!path) return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%ld\n", count);
    if (length > 0) (void)!::write(fd, text, size_t(length));
    ::close(fd);
}

} // namespace

extern "C" int flock(int fd, int operation) {
    using Flock = int (*)(int, int);
    static const Flock next = reinterpret_cast<Flock>(dlsym(RTLD_NEXT, "flock"));
    const int result = next ? next(fd, operation) : -1;
    if (result != 0 && (operation & LOCK_NB) && errno == EWOULDBLOCK && ::syscall(SYS_gettid) == ::getpid()) {
        const int saved = errno;
        writeCount(++busyAttempts);
        errno = saved;
    }
    return result;
}
