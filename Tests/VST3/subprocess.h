// Runs a program with an argument vector (no shell) and collects its exit code and output; the
// tests' temporary folders.
#pragma once

#include "Support/TempDir.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace vst3test {

struct RunResult {
    int exitCode = -1;
    std::string out, err;
};

// The strings as the NULL-terminated array of C strings that exec and posix_spawn take; the strings must
// outlive it.
inline std::vector<char*> cStringArray(const std::vector<std::string>& strings) {
    std::vector<char*> array;
    for (const std::string& s : strings) array.push_back(const_cast<char*>(s.c_str()));
    array.push_back(nullptr);
    return array;
}

// The current environment with the extraEnv entries ("NAME=value") added, each replacing the entry of
// its name.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const std::string& x : extraEnv)
            if (entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return env;
}

// Starts a program by argument vector (no shell), its input /dev/null and its output and errors written
// to the given files, in environmentWith(extraEnv); its process id, or 0 when it could not start.
inline pid_t spawnToFiles(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                          const std::string& outPath, const std::string& errPath) {
    const std::vector<std::string> env = environmentWith(extraEnv);
    std::vector<char*> argv = cStringArray(args), envp = cStringArray(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// extraEnv entries ("NAME=value") are added to (and override) the current environment.
inline RunResult runProgram(const std::vector<std::string>& args,
                            const std::vector<std::string>& extraEnv = {}) {
    namespace fs = std::filesystem;
    static std::atomic<int> counter{0}; // callers on several threads get files of their own
    fs::path base = fs::temp_directory_path() /
                    ("vst3test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::string outPath = base.string() + ".out", errPath = base.string() + ".err";

    RunResult result;
    if (const pid_t pid = spawnToFiles(args, extraEnv, outPath, errPath); pid > 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    auto slurp = [](const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    result.out = slurp(outPath);
    result.err = slurp(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return result;
}

using qel::test::TempDir;

} // namespace vst3test
