// A fresh temporary folder for one test, removed with everything in it when the object goes.
//
// The folder is made under the system's temporary folder with a unique name that starts with the
// given prefix; valid() tells whether it could be made (path() is then empty).
//
// Threads: any thread; one object is not shared between threads.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace qel::test {

class TempDir {
public:
    explicit TempDir(const char* prefix = "qel-test") {
        std::error_code error;
        const std::filesystem::path base = std::filesystem::temp_directory_path(error);
        std::string pattern = ((error ? std::filesystem::path("/tmp") : base) / prefix).string() + "-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data())) dir = buffer.data();
    }
    ~TempDir() {
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool valid() const { return !dir.empty(); }
    // The folder's path, without a trailing "/".
    const std::string& path() const { return dir; }
    // The path of an entry of the folder.
    std::string file(const std::string& name) const { return dir + "/" + name; }

private:
    std::string dir;
};

} // namespace qel::test
