// An item stored by another process, as a second host does: a child process takes the folder's lock
// (flock, as the product's edits do), writes the file's bytes to a temporary file beside the item, syncs
// it and renames it over the item, then ends. The bytes are made before the fork (the child only makes
// system calls, so the test's other threads cannot hold anything it needs).
//
// Threads: the test's thread.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qel::test {

// True when the child stored the item and ended as planned.
inline bool storeInAnotherProcess(const std::string& folder, const std::string& item,
                                  const std::vector<uint8_t>& fileBytes) {
    const std::string temporary = folder + "." + item + ".tmp-other";
    const std::string path = folder + item;
    const pid_t child = fork();
    if (child == 0) {
        const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        if (dir < 0 || flock(dir, LOCK_EX) != 0) _exit(2);
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) _exit(3);
        size_t done = 0;
        while (done < fileBytes.size()) {
            const ssize_t n = write(fd, fileBytes.data() + done, fileBytes.size() - done);
            if (n <= 0) _exit(4);
            done += size_t(n);
        }
        if (fsync(fd) != 0 || close(fd) != 0 || rename(temporary.c_str(), path.c_str()) != 0) _exit(5);
        _exit(0);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace qel::test
