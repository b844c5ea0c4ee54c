// Child processes: argument vectors as they stand, no descriptor of ours inherited, captured output
// (also beyond a pipe's buffer), exit codes and signals, start failures, reaping when the owner lets go
// early, and an exit watch that tells the end without the loop.
#include "Platform/Process.h"

#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <thread>

namespace {

using plat::ChildProcess;
using plat::ProcessExit;
using plat::ProcessOptions;
using plat::RunLoop;

// Runs the loop until done() holds, for at most ten seconds.
template <class Done> bool pumpUntil(RunLoop& loop, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pollfd p{loop.fileDescriptor(), POLLIN, 0};
        poll(&p, 1, 50);
        loop.runPending();
    }
    return true;
}

// Starts argv with output captured and waits for its exit.
std::optional<ProcessExit> runToExit(RunLoop& loop, const std::vector<std::string>& argv,
                                     ProcessOptions options = {true}) {
    std::optional<ProcessExit> result;
    std::string error;
    auto child = ChildProcess::start(
        loop, argv, options, [&](const ProcessExit& e) { result = e; }, &error);
    EXPECT_TRUE(child) << error;
    if (!child) return std::nullopt;
    EXPECT_TRUE(pumpUntil(loop, [&] { return result.has_value(); }));
    EXPECT_FALSE(child->running());
    return result;
}

// The two ways a child starts: posix_spawn, and fork and exec for one that ends with its starter.
const ProcessOptions kCaptured[] = {{true}, {true, 1 << 20, true}};
const char* startName(const ProcessOptions& options) {
    return options.endWithStarter ? "ending with its starter" : "spawned";
}

TEST(ChildProcess, ArgumentsArriveAsTheyStandWithoutAShell) {
    RunLoop loop;
    loop.bindToCurrentThread();
    for (const ProcessOptions& options : kCaptured) {
        SCOPED_TRACE(startName(options));
        qel::test::TempDir dir;
        const std::string marker = dir.path() + "/x";
        // Each would do something in a shell: substitution, quoting, globbing, separators.
        const std::vector<std::string> args = {"$(touch " + marker + ");\"q", "a b", "*", "", "-n", "&|;<>"};
        std::vector<std::string> argv = {"printf", "[%s]\\n"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto exit = runToExit(loop, argv, options);
        ASSERT_TRUE(exit);
        std::string expected;
        for (const std::string& arg : args) expected += "[" + arg + "]\n";
        EXPECT_EQ(exit->output, expected);
        EXPECT_EQ(exit->exitCode, 0);
        struct stat st {};
        EXPECT_NE(stat(marker.c_str(), &st), 0) << "a shell ran the substitution";
    }
}

TEST(ChildProcess, ExitCodesSignalsAndLargeOutput) {
    RunLoop loop;
    loop.bindToCurrentThread();
    {
        SCOPED_TRACE("exit status 3");
        auto exit = runToExit(loop, {"sh", "-c", "exit 3"});
        ASSERT_TRUE(exit);
        EXPECT_EQ(exit->exitCode, 3);
        EXPECT_EQ(exit->signal, 0);
    }
    {
        SCOPED_TRACE("ended by a signal");
        auto exit = runToExit(loop, {"sh", "-c", "kill -TERM $$"});
        ASSERT_TRUE(exit);
        EXPECT_EQ(exit->exitCode, -1);
        EXPECT_EQ(exit->signal, SIGTERM);
    }
    {
        SCOPED_TRACE("output well beyond a pipe's buffer");
        auto exit = runToExit(loop, {"head", "-c", "300000", "/dev/zero"});
        ASSERT_TRUE(exit);
        EXPECT_EQ(exit->output.size(), 300000u);
        EXPECT_FALSE(exit->outputTruncated);
    }
    {
        SCOPED_TRACE("output beyond the limit is dropped");
        ProcessOptions options{true, 1000};
        auto exit = runToExit(loop, {"head", "-c", "5000", "/dev/zero"}, options);
        ASSERT_TRUE(exit);
        EXPECT_EQ(exit->output.size(), 1000u);
        EXPECT_TRUE(exit->outputTruncated);
    }
}

TEST(ChildProcess, NoDescriptorAboveTwoIsInherited) {
    RunLoop loop;
    loop.bindToCurrentThread();
    // A descriptor without close-on-exec, as a careless host might leave one.
    const int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    const int high = fcntl(fd, F_DUPFD, 70);
    ASSERT_GE(high, 70);
    for (const ProcessOptions& options : kCaptured) {
        SCOPED_TRACE(startName(options));
        auto exit = runToExit(loop, {"sh", "-c", "ls /proc/$$/fd"}, options);
        ASSERT_TRUE(exit);
        EXPECT_EQ(exit->output, "0\n1\n2\n");
    }
    close(high);
    close(fd);
}

TEST(ChildProcess, StartFailuresNameTheProgram) {
    RunLoop loop;
    loop.bindToCurrentThread();
    bool called = false;
    std::string error;
    for (const ProcessOptions& options : kCaptured) {
        SCOPED_TRACE(startName(options));
        auto child = ChildProcess::start(
            loop, {"zorva-no-such-program"}, options, [&](const ProcessExit&) { called = true; }, &error);
        EXPECT_FALSE(child);
        EXPECT_NE(error.find("zorva-no-such-program"), std::string::npos) << error;
        EXPECT_FALSE(ChildProcess::start(loop, {}, options, nullptr, &error));
    }
    // Found on PATH, but no program the system can run: the exec's own failure is told.
    qel::test::TempDir dir;
    const std::string notAProgram = dir.path() + "/zorva-not-a-program";
    {
        std::FILE* f = std::fopen(notAProgram.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("\x7f"
                   "ELF broken",
                   f);
        std::fclose(f);
    }
    ASSERT_EQ(chmod(notAProgram.c_str(), 0755), 0);
    EXPECT_FALSE(ChildProcess::start(loop, {notAProgram}, kCaptured[1], nullptr, &error));
    EXPECT_NE(error.find("zorva-not-a-program"), std::string::npos) << error;
    loop.runPending();
    EXPECT_FALSE(called);
    EXPECT_EQ(plat::findProgram("zorva-no-such-program"), "");
    EXPECT_NE(plat::findProgram("sh"), "");
}

TEST(ChildProcess, TheCallbackMayReleaseTheProcessAndAnEarlyReleaseStillReaps) {
    RunLoop loop;
    loop.bindToCurrentThread();
    std::unique_ptr<ChildProcess> child;
    int exitCode = -2;
    child = ChildProcess::start(
        loop, {"true"}, {true},
        [&](const ProcessExit& e) {
            exitCode = e.exitCode;
            child.reset();
        },
        nullptr);
    ASSERT_TRUE(child);
    EXPECT_TRUE(pumpUntil(loop, [&] { return !child; }));
    EXPECT_EQ(exitCode, 0);

    // Released while it runs: the child goes on and is reaped once it ends.
    auto sleeper = ChildProcess::start(loop, {"sleep", "0.1"}, {}, nullptr, nullptr);
    ASSERT_TRUE(sleeper);
    const pid_t pid = sleeper->pid();
    sleeper.reset();
    EXPECT_EQ(kill(pid, 0), 0) << "still running";
    const std::string proc = "/proc/" + std::to_string(pid);
    struct stat st {};
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        gone = stat(proc.c_str(), &st) != 0; // a zombie keeps its /proc entry
    }
    EXPECT_TRUE(gone);
}

// A child started to end with its starter (a dialog of ours) ends when the thread that started it ends,
// as it ends with the host's UI thread when the host goes; a child spawned as usual lives on.
TEST(ChildProcess, AChildStartedToEndWithItsStarterEndsWithItsThread) {
    struct TRow {
        bool endWithStarter;
        bool endsWithThread;
    };
    for (const TRow row : {TRow{true, true}, TRow{false, false}}) {
        SCOPED_TRACE(row.endWithStarter ? "ending with its starter" : "spawned");
        pid_t pid = -1;
        std::thread([&] {
            RunLoop loop;
            loop.bindToCurrentThread();
            ProcessOptions options;
            options.endWithStarter = row.endWithStarter;
            auto child = ChildProcess::start(loop, {"sleep", "30"}, options, nullptr, nullptr);
            ASSERT_TRUE(child);
            pid = child->pid();
            child.reset(); // reaped in the background once it ends
        }).join();
        ASSERT_GT(pid, 0);
        const std::string proc = "/proc/" + std::to_string(pid);
        struct stat st {};
        bool gone = false;
        // Up to two seconds for its end (a loaded machine); a fifth of that for one that lives on.
        for (int i = 0; i < (row.endsWithThread ? 100 : 20) && !gone; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            gone = stat(proc.c_str(), &st) != 0;
        }
        EXPECT_EQ(gone, row.endsWithThread);
        if (!gone) kill(pid, SIGTERM);
    }
}

TEST(ChildProcess, TerminateEndsTheChild) {
    RunLoop loop;
    loop.bindToCurrentThread();
    std::optional<ProcessExit> result;
    auto child = ChildProcess::start(
        loop, {"sleep", "30"}, {}, [&](const ProcessExit& e) { result = e; }, nullptr);
    ASSERT_TRUE(child);
    child->terminate();
    ASSERT_TRUE(pumpUntil(loop, [&] { return result.has_value(); }));
    EXPECT_EQ(result->signal, SIGTERM);
}

// An exit watch tells on another thread whether the child has ended while its loop does not run (its
// thread gone): running, then ended once terminated, and reaped then, no zombie left. The loop, run
// afterwards, still reports the end once, with the status unknown.
TEST(ChildProcess, AnExitWatchTellsTheEndWithoutTheLoopAndReapsTheChild) {
    RunLoop loop;
    loop.bindToCurrentThread();
    int reports = 0;
    ProcessExit report;
    auto child = ChildProcess::start(
        loop, {"sleep", "30"}, {},
        [&](const ProcessExit& e) {
            ++reports;
            report = e;
        },
        nullptr);
    ASSERT_TRUE(child);
    const std::string proc = "/proc/" + std::to_string(child->pid());
    plat::ExitWatch watch(*child);
    bool ended = true;
    std::thread([&] { ended = watch.ended(); }).join();
    EXPECT_FALSE(ended);
    child->terminate();
    // Up to two seconds for the end (a loaded machine).
    std::thread([&] {
        for (int i = 0; i < 100 && !(ended = watch.ended()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }).join();
    EXPECT_TRUE(ended);
    struct stat st {};
    EXPECT_NE(stat(proc.c_str(), &st), 0) << "a zombie is left"; // a zombie keeps its /proc entry
    EXPECT_TRUE(pumpUntil(loop, [&] { return reports > 0; }));
    loop.runPending();
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(report.exitCode, -1);
    EXPECT_EQ(report.signal, 0);
    EXPECT_FALSE(child->running());
}

} // namespace
