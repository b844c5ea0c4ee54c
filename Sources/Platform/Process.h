// plat::ChildProcess: a program started with an argument vector (never through a shell), watched on a
// run loop until it exits.
//
// The program is looked up on PATH (posix_spawnp); the child gets /dev/null as its input, the parent's
// error output, and no other descriptor of ours (every descriptor above 2 is closed in the child). Its
// standard output is either inherited or, when asked, read through a pipe the loop watches. The child
// is reaped through a pidfd watched on the loop, so it never lingers as a zombie and no SIGCHLD handler
// is needed (the host keeps its own).
//
// The exit callback runs once, on the loop's thread, after the child has exited and its output has been
// read; the callback may release the ChildProcess. Releasing a ChildProcess whose child still runs
// leaves the child running and hands its reaping to a small waiting thread.
//
// A child started to end with its starter (ProcessOptions::endWithStarter: a dialog of ours, which must
// not stay on the screen once the host has gone, however it goes) gets SIGTERM when the thread that
// started it ends, the process's end included (PR_SET_PDEATHSIG). posix_spawn cannot set that in the
// child, so such a child is started with fork and exec; between the two it makes only
// async-signal-safe calls (other threads of the host may hold locks that the child's copy would never
// see released).
//
// An ExitWatch tells on any thread whether a child has ended, from the system's own account (a pidfd of
// its own), not from a report on the loop: the loop's thread may end before the child does, and its
// report then never comes.
//
// Threads: start and release on the loop's thread; the loop must outlive the object. An ExitWatch on any
// thread, one at a time.
// Library: platform.
#pragma once

#include "Platform/RunLoop.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat {

struct ProcessOptions {
    // Read the child's standard output into ProcessExit::output.
    bool captureOutput = false;
    // Output beyond this many bytes is read and dropped (outputTruncated is set).
    size_t maxOutputBytes = 1 << 20;
    // The child ends (SIGTERM) when the starting thread ends: start it from a thread that lives as long
    // as the child may (the host's UI thread).
    bool endWithStarter = false;
};

struct ProcessExit {
    int32_t exitCode = -1; // the status the program exited with; -1 when a signal ended it
    int32_t signal = 0;    // the signal that ended it, or 0
    std::string output;    // the captured standard output
    bool outputTruncated = false;
};

class ChildProcess {
public:
    using ExitCallback = std::function<void(const ProcessExit&)>;

    // Starts argv[0] (looked up on PATH) with the arguments argv[1..] as they stand. Null with *error
    // set (naming the program and the system's reason) when argv is empty or the program cannot be
    // started; onExit is then never called.
    static std::unique_ptr<ChildProcess> start(RunLoop& loop, const std::vector<std::string>& argv,
                                               const ProcessOptions& options, ExitCallback onExit,
                                               std::string* error);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Whether the exit has not been reported yet.
    bool running() const { return pidFd_ >= 0; }
    // Asks the child to end (SIGTERM); its exit is reported as usual.
    void terminate();

private:
    friend class ExitWatch;
    ChildProcess(RunLoop& loop, ExitCallback onExit) : loop_(loop), onExit_(std::move(onExit)) {}
    void readOutput();
    void finish();

    RunLoop& loop_;
    ExitCallback onExit_;
    pid_t pid_ = -1;
    int pidFd_ = -1;
    int outFd_ = -1;
    size_t maxOutputBytes_ = 0;
    RunLoop::WatchId pidWatch_ = 0;
    RunLoop::WatchId outWatch_ = 0;
    ProcessExit exit_;
};

// Whether a started child has ended: true once it has exited, whoever reaps it and whether or not the
// loop it was started on still runs. An exited child that nobody has reaped (its loop's thread has gone)
// is reaped here, so it does not stay a zombie; its loop, should it run again, reports it with the
// unknown status (-1). The watch holds its own pidfd, so a later process that takes the same pid is
// never mistaken for the child.
class ExitWatch {
public:
    explicit ExitWatch(const ChildProcess& child);
    ~ExitWatch();
    ExitWatch(const ExitWatch&) = delete;
    ExitWatch& operator=(const ExitWatch&) = delete;

    // Also true for a child that could not be watched (no descriptor to spare, or it had been reported).
    bool ended();

private:
    int pidFd_ = -1;
};

// The full path of program as posix_spawnp would find it on PATH (a name with "/" stands as it is,
// when executable); empty when there is none.
std::string findProgram(const std::string& program);

} // namespace plat
