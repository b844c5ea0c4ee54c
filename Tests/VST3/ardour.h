// Ardour run from the tests: its installed programs and a temporary home for it (configuration,
// cache and the ~/.vst3 search folder), so runs never touch the user's own.
#pragma once

#include "Support/OutsideTool.h"
#include "subprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vst3test {

// Ardour's programs, found by the headless session program "ardour<N>-lua" on the PATH (the highest
// major version N there), with the scanner and libraries in "<prefix>/lib/ardour<N>" and the GUI program
// "ardour<N>" (else "ardour") beside it. Empty paths when Ardour is not installed.
struct ArdourInstall {
    std::string major;   // "7"
    std::string lua;     // /usr/bin/ardour7-lua
    std::string gui;     // /usr/bin/ardour7, else /usr/bin/ardour
    std::string libDir;  // /usr/lib/ardour7
    std::string scanner; // /usr/lib/ardour7/ardour-vst3-scanner

    static ArdourInstall find() {
        namespace fs = std::filesystem;
        ArdourInstall found;
        int best = -1;
        const char* path = std::getenv("PATH");
        std::stringstream dirs(path ? path : "/usr/bin");
        for (std::string dir; std::getline(dirs, dir, ':');) {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(dir.empty() ? "." : dir, error)) {
                const std::string name = entry.path().filename().string();
                if (name.rfind("ardour", 0) != 0 || name.size() <= 10 ||
                    name.compare(name.size() - 4, 4, "-lua"))
                    continue;
                const std::string number = name.substr(6, name.size() - 10);
                if (number.find_first_not_of("0123456789") != std::string::npos || std::stoi(number) <= best)
                    continue;
                const fs::path bin = entry.path().parent_path();
                const fs::path lib = bin.parent_path() / "lib" / ("ardour" + number);
                if (!fs::exists(lib / "ardour-vst3-scanner")) continue;
                best = std::stoi(number);
                found.major = number;
                found.lua = entry.path().string();
                found.libDir = lib.string();
                found.scanner = (lib / "ardour-vst3-scanner").string();
                found.gui = fs::exists(bin / ("ardour" + number)) ? (bin / ("ardour" + number)).string()
                                                                  : (bin / "ardour").string();
            }
        }
        return found;
    }
    // Its per-user configuration folder below XDG_CONFIG_HOME and the marker of a completed first run.
    std::string configFolder() const { return "ardour" + major; }
    std::string firstRunMarker() const { return ".a" + major; }
};

inline const ArdourInstall kArdourInstall = ArdourInstall::find();
inline const std::string kArdourScanner = kArdourInstall.scanner;
inline const std::string kArdourLua = kArdourInstall.lua;

} // namespace vst3test

// Skips the running test where Ardour cannot serve it: under AddressSanitizer (Ardour loads modules with
// RTLD_DEEPBIND, which its runtime cannot serve), or, on a developer's machine, when Ardour's programs are
// not installed (under CI=true that fails the test: the set-up installs Ardour).
#if defined(QEL_SANITIZE_ADDRESS)
#define VST3TEST_SKIP_WITHOUT_ARDOUR()                                                                       \
    GTEST_SKIP() << "Ardour loads modules with RTLD_DEEPBIND, which the AddressSanitizer runtime cannot "    \
                    "serve"
#else
#define VST3TEST_SKIP_WITHOUT_ARDOUR()                                                                       \
    if (vst3test::kArdourLua.empty())                                                                        \
    QEL_SKIP_WITHOUT_TOOL("Ardour is missing: no ardour<N>-lua on the PATH with its lib/ardour<N> folder")
#endif

namespace vst3test {

struct ArdourHome {
    TempDir dir;
    std::vector<std::string> env() const {
        return {"HOME=" + dir.path(), "XDG_CACHE_HOME=" + dir.file(".cache"),
                "XDG_CONFIG_HOME=" + dir.file(".config"), "XDG_DATA_HOME=" + dir.file(".local/share"),
                "LD_LIBRARY_PATH=" + kArdourInstall.libDir};
    }
    RunResult scan(const std::string& bundle) const {
        return runProgram({"/usr/bin/timeout", "60", kArdourScanner, "-v", "-f", bundle}, env());
    }
    // Copies the bundle into the home's ~/.vst3 and dates its files a minute back; returns the copy's path.
    // Ardour takes a plug-in from its class cache only when the cache is newer than the module to the
    // second, and the scanner dates the cache with the current second: a module built in that same second
    // (a test run right after a rebuild) would leave a stale cache, and the session would not find the
    // plug-in. The copy's date cannot fall in the scan's second.
    std::string installBundle(const std::string& bundle) const {
        namespace fs = std::filesystem;
        const fs::path target = fs::path(dir.file(".vst3")) / fs::path(bundle).filename();
        fs::create_directories(target.parent_path());
        fs::copy(bundle, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        const auto past = fs::file_time_type::clock::now() - std::chrono::minutes(1);
        for (const auto& entry : fs::recursive_directory_iterator(target))
            if (!entry.is_symlink()) fs::last_write_time(entry.path(), past);
        fs::last_write_time(target, past);
        return target.string();
    }
    // Writes a user's preset of the product, as hosts keep it under ~/.vst3/presets, holding `state` (the
    // component's state) for the class `classId`.
    void installUserPreset(const std::string& name, const std::string& classId,
                           const std::string& state) const;
};

// A .vstpreset file as hosts keep a user's preset: the header ("VST3", version 1, the class id, the offset
// of the chunk list), the component's state, and the list naming that one chunk ("Comp").
inline std::string vstPresetFile(const std::string& classId, const std::string& state) {
    auto le = [](uint64_t v, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
        return out;
    };
    const uint64_t headerSize = 48;
    return "VST3" + le(1, 4) + classId + le(headerSize + state.size(), 8) + state + "List" + le(1, 4) +
           "Comp" + le(headerSize, 8) + le(state.size(), 8);
}

inline void ArdourHome::installUserPreset(const std::string& name, const std::string& classId,
                                          const std::string& state) const {
    const std::filesystem::path presets = dir.file(".vst3/presets/Faldrin/ZORVA Mag Stage");
    std::filesystem::create_directories(presets);
    std::ofstream(presets / (name + ".vstpreset"), std::ios::binary) << vstPresetFile(classId, state);
}

inline std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Ardour 7.3's headless session program now and then damages its own heap, also with no plug-in on any
// track: glibc's heap check then aborts it (SIGABRT) with its diagnosis on standard error ("free(): invalid
// pointer", "malloc_consolidate(): invalid chunk size", "double free or corruption (out)", "corrupted size
// vs. prev_size", "Fatal glibc error: malloc assertion failure in ..."), in the middle of a script or
// after its end. True for a run ended so; an abort without glibc's diagnosis (an assertion, an
// uncaught exception) is not Ardour's known damage.
inline bool endedByArdoursHeapAbort(const RunResult& r) {
    if (r.exitCode != 128 + 6) return false;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
        for (const char* heap : {"double free or corruption", "corrupted ", "Fatal glibc error: malloc"})
            if (line.rfind(heap, 0) == 0) return true;
        const size_t call = line.find("(): ");
        if (call == std::string::npos || call == 0) continue;
        const std::string name = line.substr(0, call);
        if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") != std::string::npos) continue;
        for (const char* heap : {"malloc", "free", "realloc", "calloc", "chunk", "tcache"})
            if (name.find(heap) != std::string::npos) return true;
    }
    return false;
}

// A script of the tests run by ardour<N>-lua in the home: its first argument the session folder, which
// must not exist, then `args`. Each such script prints "done" as its last line. A run that printed it has
// done its work, whether it ended then or by Ardour's heap abort (endedByArdoursHeapAbort); a run that
// abort ended before is tried again in a fresh session folder (the folder's name with "-2", "-3"), three
// tries in all. Any other ending is the run's own, for the test to judge.
struct ArdourScriptRun {
    RunResult run;
    std::string sessionDir; // the session folder of the run returned
    bool printedDone() const { return ("\n" + run.out).find("\ndone\n") != std::string::npos; }
    // The script ran to its end, and Ardour ended well or by its known heap abort.
    bool finished() const { return printedDone() && (run.exitCode == 0 || endedByArdoursHeapAbort(run)); }
    // What the test says when it has not.
    std::string failure() const {
        const std::string how = printedDone()                  ? "otherwise than by its known heap abort"
                                : endedByArdoursHeapAbort(run) ? "by its heap abort before the script's end, "
                                                                 "in all three tries"
                                                               : "before the script's end";
        return "Ardour ended (" + std::to_string(run.exitCode) + "; 124: it froze) " + how + "\n" + run.out +
               run.err;
    }
};
inline ArdourScriptRun runArdourScript(const ArdourHome& home, const std::string& script,
                                       const std::string& sessionDir,
                                       const std::vector<std::string>& args = {}) {
    ArdourScriptRun s;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        s.sessionDir = attempt == 1 ? sessionDir : sessionDir + "-" + std::to_string(attempt);
        std::vector<std::string> command = {"/usr/bin/timeout", "120", kArdourLua, script, s.sessionDir};
        command.insert(command.end(), args.begin(), args.end());
        s.run = runProgram(command, home.env());
        if (!endedByArdoursHeapAbort(s.run)) break;
        const bool done = s.printedDone();
        std::fprintf(stderr, "Ardour aborted on its damaged heap %s of %s (try %d)%s\n",
                     done ? "after the end" : "before the end", script.c_str(), attempt,
                     done          ? ": its work stands"
                     : attempt < 3 ? ": tried again"
                                   : "");
        if (done) break;
    }
    return s;
}

// The path of a program found on the PATH, or "" when none is there.
inline std::string findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return "";
}

// A run of an Ardour program that may freeze. One still running after its time limit froze: gdb (when
// installed) takes the libraries it has loaded and every thread's stack ("info sharedlibrary", "thread
// apply all bt") kFreezeStacks times, a second apart, and it is killed; its exit code is then 124, as
// `timeout` gives.
struct WatchedRun {
    RunResult run;
    bool froze = false;
    std::string stacks; // gdb's output for a run that froze, each taking after the other; empty without gdb
};
constexpr int kFreezeStacks = 3;
inline WatchedRun runWatched(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                             int limitSeconds) {
    namespace fs = std::filesystem;
    static std::atomic<int> counter{0};
    const fs::path base = fs::temp_directory_path() /
                          ("vst3test-watched-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    const std::string outPath = base.string() + ".out", errPath = base.string() + ".err";
    WatchedRun w;
    if (const pid_t pid = spawnToFiles(args, extraEnv, outPath, errPath); pid > 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
        int status = 0;
        for (;;) {
            const pid_t ended = waitpid(pid, &status, WNOHANG);
            if (ended == pid || ended < 0) break;
            if (std::chrono::steady_clock::now() >= until) {
                w.froze = true;
                const std::string gdb = findOnPath("gdb");
                for (int taking = 0; taking < kFreezeStacks && !gdb.empty(); ++taking) {
                    if (taking > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
                    const RunResult taken = runProgram({"/usr/bin/timeout", "120", gdb, "-batch", "-nx", "-p",
                                                        std::to_string(pid), "-ex", "info sharedlibrary",
                                                        "-ex", "thread apply all bt"});
                    w.stacks += taken.out + taken.err;
                }
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        w.run.exitCode = w.froze               ? 124
                         : WIFEXITED(status)   ? WEXITSTATUS(status)
                         : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                               : -1;
    }
    w.run.out = readAll(outPath);
    w.run.err = readAll(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return w;
}

// The threads of a frozen Ardour that the plug-in holds, from gdb's output (runWatched): a thread inside
// the plug-in's binary (the library whose path ends in `binary`), called there from Ardour's own libraries
// (below `ardourLibDir`), at the same places of the plug-in in every one of the stacks taken. An engine that
// still runs calls the plug-in all the time, and one taking may find its thread inside it by chance; a
// thread the plug-in holds is found there each time, not moving. The plug-in's own threads (its loader, its
// courier) are never called from Ardour's code and do not count. Returns each such thread's heading line
// ("Thread 12 (Thread 0x... (LWP 345) "RT-main-(nil)"):"), as the last taking shows it.
inline std::vector<std::string> threadsHeldByPlugin(const std::string& gdbOutput, const std::string& binary,
                                                    const std::string& ardourLibDir) {
    struct TRange {
        uint64_t from = 0, to = 0;
    };
    struct TInside {
        std::string heading, places; // the plug-in's frames' addresses
        int takings = 0;
    };
    std::vector<TRange> plugin, ardour;
    std::vector<std::pair<std::string, TInside>> inside; // by thread (its LWP)
    int takings = 0;
    std::string lwp, heading, places;
    bool pluginFrame = false, counted = false;
    std::istringstream lines(gdbOutput);
    for (std::string line; std::getline(lines, line);) {
        // Each taking starts with the list of libraries: "From  To  Syms Read  Shared Object Library", then
        // "0x00007f329afdc2b0  0x00007f329b893065  Yes (*)     /usr/lib/ardour7/libardour.so.3".
        if (line.rfind("From ", 0) == 0 && line.find("Shared Object Library") != std::string::npos) {
            ++takings;
            plugin.clear(), ardour.clear();
            continue;
        }
        if (line.rfind("0x", 0) == 0) {
            std::istringstream fields(line);
            std::string from, to, word, path;
            fields >> from >> to;
            while (fields >> word) path = word;
            const TRange range{std::strtoull(from.c_str(), nullptr, 16),
                               std::strtoull(to.c_str(), nullptr, 16)};
            if (path.size() >= binary.size() &&
                path.compare(path.size() - binary.size(), binary.size(), binary) == 0)
                plugin.push_back(range);
            else if (path.rfind(ardourLibDir + "/", 0) == 0)
                ardour.push_back(range);
            continue;
        }
        if (line.rfind("Thread ", 0) == 0) {
            heading = line;
            const size_t at = line.find("(LWP ");
            lwp = at == std::string::npos ? line : line.substr(at, line.find(')', at) - at);
            places.clear();
            pluginFrame = counted = false;
            continue;
        }
        // "#3  0x00007f329b214638 in ARDOUR::Graph::helper_thread() () at ..."
        if (line.rfind("#", 0) != 0 || counted) continue;
        const size_t at = line.find(" 0x");
        if (at == std::string::npos) continue;
        const uint64_t pc = std::strtoull(line.c_str() + at + 1, nullptr, 16);
        auto within = [pc](const std::vector<TRange>& ranges) {
            for (const TRange& r : ranges)
                if (pc >= r.from && pc < r.to) return true;
            return false;
        };
        if (within(plugin)) {
            pluginFrame = true;
            places += line.substr(at + 1, line.find(' ', at + 1) - at - 1) + " ";
        }
        if (pluginFrame && within(ardour)) {
            counted = true;
            auto found =
                std::find_if(inside.begin(), inside.end(), [&](const auto& t) { return t.first == lwp; });
            if (found == inside.end()) {
                inside.push_back({lwp, {heading, places, 0}});
                found = inside.end() - 1;
            }
            // Counted once a taking, while it stays at the same places.
            if (found->second.places == places && found->second.takings == takings - 1) {
                found->second.takings = takings;
                found->second.heading = heading;
            }
        }
    }
    std::vector<std::string> held;
    for (const auto& [thread, t] : inside)
        if (takings > 0 && t.takings == takings) held.push_back(t.heading);
    return held;
}

// Scans the bundle in a fresh home: the scanner's run and the class cache it wrote (empty when none).
struct ArdourScan {
    RunResult run;
    std::string cache;
};
inline ArdourScan scanInFreshHome(const std::string& bundle) {
    ArdourHome home;
    ArdourScan scan{home.scan(bundle), {}};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.dir.path()))
        if (entry.path().extension() == ".v3i") scan.cache = readAll(entry.path());
    return scan;
}

// Scans the bundle in a fresh home and expects the scanner to take it under `name`, with every entry of
// `cacheEntries` in the class cache it writes.
inline void expectScannerTakes(const std::string& bundle, const std::string& name,
                               const std::vector<std::string>& cacheEntries) {
    const ArdourScan scan = scanInFreshHome(bundle);
    const RunResult& r = scan.run;
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("Found Plugin: " + name), std::string::npos) << r.out << r.err;
    ASSERT_FALSE(scan.cache.empty()) << "no .v3i cache file was written";
    for (const std::string& expected : cacheEntries)
        EXPECT_NE(scan.cache.find(expected), std::string::npos) << expected << "\n" << scan.cache;
}

} // namespace vst3test
