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
    auto r = vst3test::runProgram(
        {"/usr/bin/timeout", "120", kArdourLua, ARDOUR_SESSION_SCRIPT, home.dir.file("session")}, home.env());
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const char* expected : {"inserted 0", "plugin ZORVA Gain Fixture 5A4F5256414741494E46495854555245",
                                 "param 0 Gain", "param 1 Bypass", "\nvalue -6.0", "reloaded value -6.0"})
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out << r.err;
    // The saved session holds the plug-in's state chunk; "WkdGWA" is the fixture's magic "ZGFX" in base64.
    std::string session = readAll(home.dir.file("session/fixture.ardour"));
    EXPECT_NE(session.find("unique-id=\"5A4F5256414741494E46495854555245\""), std::string::npos);
    EXPECT_NE(session.find("WkdGWA"), std::string::npos) << session;
}
