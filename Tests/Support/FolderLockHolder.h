// Another program holding a folder's advisory lock (flock), as a host stopped in the middle of a save
// does: a child process takes the lock, and the constructor returns once it holds it; release() (or the
// destructor) lets the child end and waits for it. held() is false when the child could not be started
// or could not take the lock.
//
// Threads: the test's thread; fork, so made before the test starts threads of its own where possible.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace qel::test {

class FolderLockHolder {
public:
    explicit FolderLockHolder(const std::string& folder) {
        int locked[2], release[2];
        if (pipe(locked) != 0) return;
        if (pipe(release) != 0) {
            close(locked[0]);
            close(locked[1]);
            return;
        }
        child = fork();
        if (child == 0) {
            // Descriptors inherited from the test: one of them may be a folder whose lock another thread
            // of the test holds at this moment, which would then stay held by this child and never come
            // free for the flock below.
            for (int inherited = 3; inherited < 1024; ++inherited)
                if (inherited != locked[1] && inherited != release[0]) close(inherited);
            const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
            char go = 0;
            if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(locked[1], "l", 1) != 1) _exit(2);
            _exit(read(release[0], &go, 1) == 1 ? 0 : 3);
        }
        close(locked[1]);
        close(release[0]);
        releaseFd = release[1];
        char mark = 0;
        holding = child > 0 && read(locked[0], &mark, 1) == 1;
        close(locked[0]);
    }
    ~FolderLockHolder() { release(); }
    FolderLockHolder(const FolderLockHolder&) = delete;
    FolderLockHolder& operator=(const FolderLockHolder&) = delete;

    bool held() const { return holding; }
    // Lets the child release the lock and end; true when it ended as planned.
    bool release() {
        if (releaseFd < 0) return false;
        const bool told = write(releaseFd, "g", 1) == 1;
        close(releaseFd);
        releaseFd = -1;
        int status = 0;
        const bool ended = child > 0 && waitpid(child, &status, 0) == child;
        holding = false;
        return told && ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t child = -1;
    int releaseFd = -1;
    bool holding = false;
};

} // namespace qel::test
