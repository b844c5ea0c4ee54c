#include "Platform/Process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/epoll.h>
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

int openPidFd(pid_t pid) {
    return int(syscall(SYS_pidfd_open, pid, 0));
}

// Waits for a child nobody watches any more, on a thread of its own, so it does not stay a zombie.
void reapInBackground(pid_t pid) {
    try {
        std::thread([pid] {
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child stays a zombie until the process ends; nothing else is harmed.
    }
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
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, args.data(), environ);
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
    if (pidFd_ >= 0) {
        close(pidFd_);
        reapInBackground(pid_);
    }
}

void ChildProcess::terminate() {
    if (pidFd_ >= 0) syscall(SYS_pidfd_send_signal, pidFd_, SIGTERM, nullptr, 0);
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
    int status = 0;
    pid_t got;
    while ((got = waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (got == 0) return; // not exited yet (a stray wake-up)
    if (got == pid_) {
        if (WIFEXITED(status)) exit_.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) exit_.signal = WTERMSIG(status);
    }
    // Else someone else (a host's SIGCHLD handler) reaped it: the status is unknown, -1.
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
