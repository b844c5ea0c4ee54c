// Ardour's own VST3 scanner accepts the fixture bundle and caches its class.
#include "subprocess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Runs the installed scanner as a child process on one bundle, with HOME and the XDG folders
// inside a temporary directory, then checks its exit code, its printed report and the text of the
// .v3i file it leaves there.
const std::string kScanner = "/usr/lib/ardour7/ardour-vst3-scanner";
const std::string kBundle = FIXTURE_BUNDLE;

} // namespace

TEST(ArdourScanner, AcceptsTheFixtureAndCachesItsClass) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP()
        << "Ardour loads modules with RTLD_DEEPBIND, which the AddressSanitizer runtime cannot serve";
#endif
    if (!std::filesystem::exists(kScanner))
        GTEST_SKIP() << kScanner << " is missing (Tools/setup-debian.sh installs ardour)";
    vst3test::TempDir home;
    // A scanner that cannot be started leaves exitCode at -1, so the exit check below also catches
    // that.
    auto r = vst3test::runProgram({kScanner, "-v", "-f", kBundle},
                                  {"HOME=" + home.path().string(), "XDG_CACHE_HOME=" + home.file(".cache"),
                                   "XDG_CONFIG_HOME=" + home.file(".config"),
                                   "XDG_DATA_HOME=" + home.file(".local/share"),
                                   "LD_LIBRARY_PATH=/usr/lib/ardour7"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("Found Plugin: ZORVA Gain Fixture"), std::string::npos) << r.out << r.err;

    std::string cache;
    // Searching the whole tree spares the test from knowing the cache's subfolder; with several
    // .v3i files the last one visited counts.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path()))
        if (entry.path().extension() == ".v3i") {
            std::ifstream in(entry.path());
            std::stringstream s;
            s << in.rdbuf();
            cache = s.str();
        }
    ASSERT_FALSE(cache.empty()) << "no .v3i cache file was written";
    // The closing quote pins the whole value: n_outputs="2" does not match n_outputs="20". EXPECT
    // lets the loop go on, so one run reports every missing entry.
    for (const char* expected :
         {"uid=\"5A4F5256414741494E46495854555245\"", "name=\"ZORVA Gain Fixture\"", "vendor=\"ZORVA Test\"",
          "category=\"Fx|Tools\"", "version=\"1.0.0\"", "n_inputs=\"2\"", "n_outputs=\"2\"",
          "n_aux_inputs=\"0\"", "n_midi_inputs=\"0\""})
        EXPECT_NE(cache.find(expected), std::string::npos) << expected << "\n" << cache;
}
