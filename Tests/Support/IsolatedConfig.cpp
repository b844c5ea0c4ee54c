// Every test program keeps application data in a folder of its own: before main, XDG_CONFIG_HOME
// points to a fresh temporary folder, removed when the program ends. Tests never read or write the
// user's settings, and test programs running side by side never see each other's. A test that needs
// a folder of its own still sets one (TempPreferencesFolder.h) and puts this one back.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace qel::test {
namespace {

class IsolatedConfig {
public:
    IsolatedConfig() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qel-test-config-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("qel test support: mkdtemp");
            std::abort();
        }
        folder = pattern;
        owner = getpid();
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    }
    ~IsolatedConfig() {
        // Child processes forked by a test end here too: only the program that made it removes it.
        if (getpid() != owner) return;
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

private:
    std::string folder;
    pid_t owner = 0;
};

// Made before any other static object of the program (the framework's start-up may read the folder
// while the program's objects are made).
__attribute__((init_priority(101))) const IsolatedConfig isolatedConfig;

} // namespace
} // namespace qel::test
