// Ardour run from the tests: its installed programs and a temporary home for it (configuration,
// cache and the ~/.vst3 search folder), so runs never touch the user's own.
#pragma once

#include "subprocess.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vst3test {

inline const std::string kArdourScanner = "/usr/lib/ardour7/ardour-vst3-scanner";
inline const std::string kArdourLua = "/usr/bin/ardour7-lua";

struct ArdourHome {
    TempDir dir;
    std::vector<std::string> env() const {
        return {"HOME=" + dir.path(), "XDG_CACHE_HOME=" + dir.file(".cache"),
                "XDG_CONFIG_HOME=" + dir.file(".config"), "XDG_DATA_HOME=" + dir.file(".local/share"),
                "LD_LIBRARY_PATH=/usr/lib/ardour7"};
    }
    RunResult scan(const std::string& bundle) const {
        return runProgram({"/usr/bin/timeout", "60", kArdourScanner, "-v", "-f", bundle}, env());
    }
};

inline std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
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

} // namespace vst3test
