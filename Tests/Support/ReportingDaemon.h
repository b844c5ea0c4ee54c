// A helper server started for one test, which reports where it listens on a descriptor we give it
// (Xvfb's "-displayfd", dbus-daemon's "--print-address"): started by argument vector with that
// descriptor as number 9 and standard error silenced; `report()` is its first line (empty when it could
// not be started or said nothing within 30 s: a loaded machine starts it slowly); stopped with SIGTERM
// and reaped when the object goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

extern char** environ;

namespace qel::test {

class ReportingDaemon {
public:
    // The descriptor number the child writes its report to.
    static constexpr int kReportFd = 9;

    explicit ReportingDaemon(const std::vector<std::string>& args) {
        int fds[2];
        if (args.empty() || pipe2(fds, O_CLOEXEC) != 0) return;
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's end must survive exec: duplicate it onto a fixed number without close-on-exec.
        posix_spawn_file_actions_adddup2(&actions, fds[1], kReportFd);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            pid_ = -1;
            close(fds[0]);
            return;
        }
        pollfd p{fds[0], POLLIN, 0};
        char c;
        for (;;) {
            if (poll(&p, 1, 30000) != 1) break;
            const ssize_t got = read(fds[0], &c, 1);
            closedSilently_ = got == 0 && report_.empty();
            if (got != 1 || c == '\n') break;
            report_ += c;
        }
        close(fds[0]);
    }
    ~ReportingDaemon() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    ReportingDaemon(const ReportingDaemon&) = delete;
    ReportingDaemon& operator=(const ReportingDaemon&) = delete;

    const std::string& report() const { return report_; }
    // The daemon's process id, -1 when it did not start.
    pid_t pid() const { return pid_; }
    // Whether it closed its report descriptor (as a program that ends does) without a word.
    bool closedSilently() const { return closedSilently_; }

private:
    pid_t pid_ = -1;
    std::string report_;
    bool closedSilently_ = false;
};

} // namespace qel::test
