// Ardour on the fixture bundle: its VST3 scanner accepts the bundle and caches the class, and a headless
// Ardour session instantiates it on a mono track, saves its state and loads it back.
#include "ardour.h"
#include "subprocess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using vst3test::kArdourLua;
using vst3test::kArdourScanner;
const std::string kBundle = FIXTURE_BUNDLE;

using vst3test::ArdourHome;
using vst3test::readAll;
} // namespace

TEST(ArdourScanner, AcceptsTheFixtureAndCachesItsClass) {
    VST3TEST_SKIP_WITHOUT_ARDOUR();
    vst3test::expectScannerTakes(kBundle, "ZORVA Gain Fixture",
                                 {"uid=\"5A4F5256414741494E46495854555245\"", "name=\"ZORVA Gain Fixture\"",
                                  "vendor=\"ZORVA Test\"", "category=\"Fx|Tools\"", "version=\"1.0.0\"",
                                  "n_inputs=\"2\"", "n_outputs=\"2\"", "n_aux_inputs=\"0\"",
                                  "n_midi_inputs=\"0\""});
}

TEST(ArdourSession, InstantiatesSavesAndReloadsTheFixture) {
    VST3TEST_SKIP_WITHOUT_ARDOUR();
    ArdourHome home;
    // Ardour's plug-in list comes from the scanner's cache, keyed by the module's path in ~/.vst3; the
    // copy's date keeps that cache valid (installBundle).
    const std::string installed = home.installBundle(kBundle);
    ASSERT_EQ(home.scan(installed).exitCode, 0);
    const auto session = vst3test::runArdourScript(home, ARDOUR_SESSION_SCRIPT, home.dir.file("session"));
    const vst3test::RunResult& r = session.run;
    ASSERT_TRUE(session.finished()) << session.failure();
    for (const char* expected : {"inserted 0", "plugin ZORVA Gain Fixture 5A4F5256414741494E46495854555245",
                                 "param 0 Gain", "param 1 Bypass", "\nvalue -6.0", "reloaded value -6.0"})
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out << r.err;
    // The saved session holds the plug-in's state chunk; "WkdGWA" is the fixture's magic "ZGFX" in base64.
    const std::string saved = readAll(session.sessionDir + "/fixture.ardour");
    EXPECT_NE(saved.find("unique-id=\"5A4F5256414741494E46495854555245\""), std::string::npos);
    EXPECT_NE(saved.find("WkdGWA"), std::string::npos) << saved;
}

// Ardour's known heap abort told from other endings by its exit and glibc's diagnosis (no Ardour needed).
TEST(ArdourHeapAbort, IsGlibcsAbortOnADamagedHeapOnly) {
    struct TCase {
        const char* name;
        int exitCode;
        const char* err;
        bool known;
    };
    const TCase cases[] = {
        {"free's diagnosis", 128 + 6, "Session closed\nfree(): invalid pointer\n", true},
        {"a double free", 128 + 6, "double free or corruption (out)\n", true},
        {"a damaged chunk", 128 + 6, "corrupted size vs. prev_size\n", true},
        {"the thread cache", 128 + 6, "tcache_thread_shutdown(): unaligned tcache chunk detected\n", true},
        {"malloc's assertion", 128 + 6,
         "Fatal glibc error: malloc assertion failure in sysmalloc: (old_top)\n", true},
        {"an assertion", 128 + 6,
         "ardour7-lua: plugin.cc:42: void free_buffers(): Assertion `n > 0' failed.\n", false},
        {"an uncaught exception", 128 + 6,
         "terminate called after throwing an instance of 'std::bad_alloc'\n", false},
        {"an abort without a word", 128 + 6, "", false},
        {"a crash after glibc's words", 128 + 11, "free(): invalid pointer\n", false},
        {"a clean end", 0, "free(): invalid pointer\n", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vst3test::endedByArdoursHeapAbort({c.exitCode, "", c.err}), c.known);
    }
}
