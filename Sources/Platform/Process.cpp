#include "Platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace plat {

namespace {

// Closes every descriptor from `first` on but `keep` (async-signal-safe: system calls only). Without
// close_range (kernels before 5.9), the descriptors below the process's limit one by one.
void closeDescriptorsFrom(int first, int keep) {
    const auto closeRange = [](unsigned from, unsigned to) {
        if (from > to) return true;
        return syscall(SYS_close_range, from, to, 0) == 0;
    };
    if (closeRange(unsigned(first), unsigned(keep) - 1) && closeRange(unsigned(keep) + 1, ~0U)) return;
    rlimit limit{};
    const int end =
        getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 1u << 20 ? int(limit.rlim_cur) : 1 << 20;
    for (int fd = first; fd < end; ++fd)
        if (fd != keep) close(fd);
}

int openPidFd(pid_t pid) {
    return int(syscall(SYS_pidfd_open, pid, 0));
}

// Waits for a child nobody watches any more, on a thread of its own, so it does not stay a zombie; takes
// its pidfd. Waited for by that descriptor, not by pid: the child may have been reaped already (an
// ExitWatch, a host's SIGCHLD handler) and its pid taken by another child of ours.
void reapInBackground(int pidFd) {
    try {
        std::thread([pidFd] {
            siginfo_t info{};
            while (waitid(P_PIDFD, id_t(pidFd), &info, WEXITED) < 0 && errno == EINTR) {
            }
            close(pidFd);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child stays a zombie until the process ends; nothing else is harmed.
        close(pidFd);
    }
}

// The child's side of a fork for a child that ends with its starter: its descriptors and signals as
// posix_spawn sets them, the parent-death signal, then exec. Async-signal-safe calls only. A failure
// writes its errno to `report`, which the exec closes unwritten when it succeeds (close-on-exec). The
// starting thread waits on `report` until then, so it cannot end before the signal is armed; the process
// can (the host killed), which getppid tells.
[[noreturn]] void execEndingWithStarter(const char* path, char* const* args, int outFd, int report,
                                        pid_t starter) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int in = open("/dev/null", O_RDONLY);
    if (in > 0) dup2(in, 0);
    if (outFd >= 0) dup2(outFd, 1);
    closeDescriptorsFrom(3, report);
    int error = 0;
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
        error = errno;
    } else {
        if (getppid() != starter) _exit(127);
        execv(path, args);
        error = errno;
    }
    while (write(report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    _exit(127);
}

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

} // namespace

std::string findProgram(const std::string& program) {
    if (program.empty()) return {};
    if (program.find('/') != std::string::npos) return isExecutableFile(program) ? program : std::string();
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/bin:/usr/bin";
    size_t begin = 0;
    for (;;) {
        const size_t end = dirs.find(':', begin);
        const std::string dir =
            dirs.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        if (isExecutableFile(candidate)) return candidate;
        if (end == std::string::npos) return {};
        begin = end + 1;
    }
}

std::unique_ptr<ChildProcess> ChildProcess::start(RunLoop& loop, const std::vector<std::string>& argv,
                                                  const ProcessOptions& options, ExitCallback onExit,
                                                  std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return std::unique_ptr<ChildProcess>();
    };
    if (argv.empty() || argv[0].empty()) return fail("no program to start");
    const std::string& program = argv[0];

    int outPipe[2] = {-1, -1};
    if (options.captureOutput && pipe2(outPipe, O_CLOEXEC) != 0)
        return fail("cannot start " + program + ": " + std::strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outPipe[1] >= 0) posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with the default signal actions and an empty mask, whatever the host set.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    int rc = 0;
    if (!options.endWithStarter) {
        rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, args.data(), environ);
    } else {
        // Looked up here: the child may not search PATH (execvp may allocate).
        const std::string path = findProgram(program);
        int report[2] = {-1, -1};
        if (path.empty()) {
            rc = ENOENT;
        } else if (pipe2(report, O_CLOEXEC) != 0) {
            rc = errno;
        } else {
            const pid_t starter = getpid();
            pid = fork();
            if (pid == 0) execEndingWithStarter(path.c_str(), args.data(), outPipe[1], report[1], starter);
            if (pid < 0) rc = errno;
            close(report[1]);
            int childError = 0;
            ssize_t n = 0;
            while (pid > 0 && (n = read(report[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
            }
            close(report[0]);
            if (pid > 0 && n == ssize_t(sizeof childError)) {
                // The exec failed: the child is gone, reaped here.
                while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                }
                rc = childError;
            }
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (outPipe[1] >= 0) close(outPipe[1]);
    if (rc != 0) {
        if (outPipe[0] >= 0) close(outPipe[0]);
        return fail("cannot start " + program + ": " + std::strerror(rc));
    }

    std::unique_ptr<ChildProcess> process(new ChildProcess(loop, std::move(onExit)));
    process->pid_ = pid;
    process->outFd_ = outPipe[0];
    process->maxOutputBytes_ = options.maxOutputBytes;
    process->pidFd_ = openPidFd(pid);
    int watchRc = process->pidFd_ >= 0 ? 0 : errno;
    if (watchRc == 0)
        watchRc = loop.watchDescriptor(
            process->pidFd_, EPOLLIN, [p = process.get()](uint32_t) { p->finish(); }, process->pidWatch_);
    if (watchRc == 0 && process->outFd_ >= 0) {
        fcntl(process->outFd_, F_SETFL, fcntl(process->outFd_, F_GETFL) | O_NONBLOCK);
        watchRc = loop.watchDescriptor(
            process->outFd_, EPOLLIN, [p = process.get()](uint32_t) { p->readOutput(); }, process->outWatch_);
    }
    if (watchRc != 0) {
        // Started but cannot be watched: the destructor hands the child to the background reaper.
        const std::string why = "cannot watch " + program + ": " + std::strerror(watchRc);
        process.reset();
        return fail(why);
    }
    return process;
}

ChildProcess::~ChildProcess() {
    if (pidWatch_) loop_.unwatchDescriptor(pidWatch_);
    if (outWatch_) loop_.unwatchDescriptor(outWatch_);
    if (outFd_ >= 0) close(outFd_);
    if (pidFd_ >= 0) reapInBackground(pidFd_);
}

void ChildProcess::terminate() {
    if (pidFd_ >= 0) syscall(SYS_pidfd_send_signal, pidFd_, SIGTERM, nullptr, 0);
}

ExitWatch::ExitWatch(const ChildProcess& child) {
    if (child.pidFd_ >= 0) pidFd_ = fcntl(child.pidFd_, F_DUPFD_CLOEXEC, 3);
}

ExitWatch::~ExitWatch() {
    if (pidFd_ >= 0) close(pidFd_);
}

bool ExitWatch::ended() {
    if (pidFd_ < 0) return true;
    // A pidfd is readable once its process has exited, reaped or not.
    pollfd ready{pidFd_, POLLIN, 0};
    int n;
    while ((n = poll(&ready, 1, 0)) < 0 && errno == EINTR) {
    }
    if (n <= 0) return false;
    // A zombie of a loop that no longer runs; an error (reaped already, by the loop or a host's
    // SIGCHLD handler) leaves nothing to do.
    siginfo_t info{};
    waitid(P_PIDFD, id_t(pidFd_), &info, WEXITED | WNOHANG);
    return true;
}

void ChildProcess::readOutput() {
    if (outFd_ < 0) return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(outFd_, buffer, sizeof buffer);
        if (n > 0) {
            const size_t room = maxOutputBytes_ - std::min(maxOutputBytes_, exit_.output.size());
            exit_.output.append(buffer, std::min(size_t(n), room));
            if (size_t(n) > room) exit_.outputTruncated = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // End of the output (or a broken pipe): stop watching it.
        loop_.unwatchDescriptor(outWatch_);
        outWatch_ = 0;
        close(outFd_);
        outFd_ = -1;
        return;
    }
}

void ChildProcess::finish() {
    if (pidFd_ < 0) return;
    // Reaped by its pidfd, never by pid: reaped elsewhere already, its pid may be another child's now.
    siginfo_t info{};
    int rc;
    while ((rc = waitid(P_PIDFD, id_t(pidFd_), &info, WEXITED | WNOHANG)) < 0 && errno == EINTR) {
    }
    if (rc == 0 && info.si_pid == 0) return; // not exited yet (a stray wake-up)
    if (rc == 0 && info.si_code == CLD_EXITED) exit_.exitCode = info.si_status;
    if (rc == 0 && (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)) exit_.signal = info.si_status;
    // Else someone else (an ExitWatch, a host's SIGCHLD handler) reaped it: the status is unknown, -1.
    loop_.unwatchDescriptor(pidWatch_);
    pidWatch_ = 0;
    close(pidFd_);
    pidFd_ = -1;
    // What the child wrote before it exited is in the pipe now; a descendant still holding the pipe
    // does not hold up the report.
    readOutput();
    if (outWatch_) loop_.unwatchDescriptor(outWatch_);
    outWatch_ = 0;
    if (outFd_ >= 0) close(outFd_);
    outFd_ = -1;
    ExitCallback callback = std::move(onExit_);
    const ProcessExit result = std::move(exit_);
    if (callback) callback(result); // may release this object
}

} // namespace plat
