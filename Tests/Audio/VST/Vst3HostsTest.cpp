// The product's bundle in hosts run from outside: vst3host info and check, Ardour's scanner and a
// headless Ardour session, and the demo script's render step.
#include "StoredItems.h"
#include "Support/OutsideTool.h"
#include "Support/VirtualDisplay.h"
#include "ardour.h"
#include "subprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would change the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

const std::string kHost = VST3HOST_EXE;
const std::string kBundle = ZORVA_BUNDLE;
const std::string kClassId = "7A1C4E5293B04D6F8E215C0F3B9A6D84";

// The environment of vst3host editor runs on a display.
std::vector<std::string> editorEnv(const std::string& display) {
    return {"DISPLAY=" + display};
}
using vst3test::kArdourLua;
using vst3test::kArdourScanner;

using vst3test::ArdourHome;
using vst3test::readAll;

// The longest the plug-in lets the old path play on while a new one is made ready ahead
// (CPathChangeFader::kAheadSeconds): a change that comes only then came at the cap. Ardour's wait is
// counted in its own polls, which a loaded machine stretches (a change at the cap can show as less than
// the cap): a change is bound by half of it, which no ready path comes near.
constexpr long kLongestPathWaitMs = 4000;
constexpr long kPathWaitBoundMs = kLongestPathWaitMs / 2;

// The number after "key" at the start of the first line that has one (blanks before it skipped), or -1.
long numberAfter(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return -1;
}
// The values of the lines that start with `label` and a blank: index to value.
std::map<long, double> valuesAfter(const std::string& text, const std::string& label) {
    std::map<long, double> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(label, 0) != 0 || line.size() <= label.size() || !std::isspace(line[label.size()]))
            continue;
        char* end = nullptr;
        const long index = std::strtol(line.c_str() + label.size(), &end, 10);
        values[index] = std::strtod(end, nullptr);
    }
    return values;
}

// The value a new instance starts at, per parameter id, from the "now" of `vst3host info`.
std::map<long, double> startingValues() {
    std::map<long, double> values;
    auto r = vst3test::runProgram({kHost, "info", kBundle});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t id = line.find("  id "), now = line.find(", now ");
        if (id == 0 && now != std::string::npos)
            values[std::strtol(line.c_str() + 5, nullptr, 10)] = std::strtod(line.c_str() + now + 6, nullptr);
    }
    return values;
}

// A float WAV file as readers take it: the "fmt " chunk with its extension (size 18 + the extension's
// own size: the plain float form without it makes sox warn), and the per-channel means of the samples.
struct FloatWave {
    bool fmtComplete = false;
    std::vector<double> means;
};
FloatWave readFloatWave(const std::string& path) {
    const std::string bytes = readAll(path);
    auto le16 = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8;
    };
    auto le32 = [&](size_t at) { return le16(at) | le16(at + 2) << 16; };
    FloatWave wave;
    uint32_t channels = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const uint32_t size = le32(at + 4);
        const size_t body = at + 8;
        if (id == "fmt " && size >= 18 && body + size <= bytes.size()) {
            channels = le16(body + 2);
            wave.fmtComplete = size == 18 + le16(body + 16);
        } else if (id == "data" && channels > 0) {
            const size_t frames = std::min<size_t>(size, bytes.size() - body) / (4 * channels);
            wave.means.assign(channels, 0.0);
            for (size_t i = 0; i < frames * channels; ++i) {
                float v;
                std::memcpy(&v, bytes.data() + body + 4 * i, 4);
                wave.means[i % channels] += double(v) / double(frames);
            }
        }
        at = body + size + (size & 1);
    }
    return wave;
}
} // namespace

TEST(ProductInfo, DescribesTheClassBusesParametersAndPrograms) {
    auto r = vst3test::runProgram({kHost, "info", kBundle});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const char* expected : {
             "vendor \"Faldrin\"",
             "\"ZORVA Mag Stage\", category \"Audio Module Class\", cid 7A1C4E5293B04D6F8E215C0F3B9A6D84",
             "subcategories \"Fx|Distortion\"",
             "version \"1.8\", sdk \"VST 3.6.5\"",
             "audio in  0 \"Audio In\": 2 channels, main",
             "audio out 0 \"Audio Out\": 2 channels, main",
             "event in  0 \"MIDI In\": 1 channel",
             "Parameters: 13",
             "id 0 \"Bypass\", units \"\", default",
             "steps 1, unit 0, flags 0x10001",
             "id 999 \"Program\"",
             "steps 9, unit 0, flags 0x8008",
             "list 999 \"Programs\": 10 programs",
         })
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
    // Every parameter starts at its default: the value after "now" (read right after initialize) is the one
    // after "default", text included.
    std::istringstream lines(r.out);
    std::string line;
    int described = 0;
    while (std::getline(lines, line)) {
        const size_t d = line.find(", default "), n = line.find(", now "), s = line.find(", steps ");
        if (line.rfind("  id ", 0) != 0) continue;
        ++described;
        ASSERT_TRUE(d != std::string::npos && n != std::string::npos && s != std::string::npos && d < n &&
                    n < s)
            << line;
        EXPECT_EQ(line.substr(d + 10, n - d - 10), line.substr(n + 6, s - n - 6)) << line;
    }
    EXPECT_EQ(described, 13) << r.out;
    // Only "Bypass" is stepped.
    size_t stepped = 0;
    for (size_t at = r.out.find("steps 1,"); at != std::string::npos; at = r.out.find("steps 1,", at + 1))
        ++stepped;
    EXPECT_EQ(stepped, 1u) << r.out;
}

TEST(ProductCheck, PassesTheValidationSuite) {
    auto r = vst3test::runProgram({kHost, "check", kBundle, "--verbose"});
    std::istringstream lines(r.out);
    std::string line;
    int passed = 0;
    while (std::getline(lines, line)) {
        if (line.find("  PASS  ") == 0) ++passed;
        if (line.find("  FAIL  ") == 0) ADD_FAILURE() << line;
    }
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_GE(passed, 29) << r.out << r.err;
    // Ardour's probe for an editor: a view made, found to embed in X11 and dropped unattached.
    EXPECT_NE(r.out.find("editor: created and released without attaching (X11 editor)"), std::string::npos)
        << r.out;
}

TEST(ProductArdour, ScannerTakesTheBundle) {
    VST3TEST_SKIP_WITHOUT_ARDOUR();
    vst3test::expectScannerTakes(kBundle, "ZORVA Mag Stage",
                                 {"uid=\"" + kClassId + "\"", "name=\"ZORVA Mag Stage\"",
                                  "vendor=\"Faldrin\"", "category=\"Fx|Distortion\"", "version=\"1.8\"",
                                  "n_inputs=\"2\"", "n_outputs=\"2\""});
}

TEST(ProductArdour, SessionInsertsSavesAndReopens) {
    VST3TEST_SKIP_WITHOUT_ARDOUR();
    ArdourHome home;
    // The plug-in's latency at 48 kHz as our host reads it with the application data of the home.
    ASSERT_EQ(
        vst3test::runProgram({QELDEMO_EXE, home.dir.file("in.wav"), "--seconds", "0.1", "--rate", "48000"})
            .exitCode,
        0);
    auto hostLatency = [&] {
        auto r = vst3test::runProgram(
            {kHost, "render", kBundle, home.dir.file("in.wav"), home.dir.file("out.wav"), "--no-progress"},
            home.env());
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        const size_t at = r.out.find(", latency ");
        return at == std::string::npos ? -1L : std::strtol(r.out.c_str() + at + 10, nullptr, 10);
    };
    const long iirLatency = hostLatency();
    // Linear-phase oversampling, as a user's earlier session left it in the application data: qelstate's
    // core writes the setting there.
    auto set = vst3test::runProgram(
        {QELSTATE_EXE, home.dir.file("lp.state"), "plugin.modMain.lp-oversampling-enable=1"}, home.env());
    ASSERT_EQ(set.exitCode, 0) << set.err;
    const long latency = hostLatency();
    ASSERT_GT(latency, 0);
    ASSERT_NE(latency, iirLatency) << "the setting did not reach the plug-in";
    // A dated copy in the home (installBundle): the session never meets a cache as new as the module.
    const std::string installed = home.installBundle(kBundle);
    ASSERT_EQ(home.scan(installed).exitCode, 0);
    const auto run = vst3test::runArdourScript(home, ARDOUR_PRODUCT_SCRIPT, home.dir.file("session"));
    const vst3test::RunResult& r = run.run;
    ASSERT_TRUE(run.finished()) << run.failure();
    for (const std::string& expected :
         {std::string("inserted 0"), "plugin ZORVA Mag Stage " + kClassId, std::string("param 0 Bypass"),
          std::string("param 11 FlMode"), std::string("value 0.25 0.75"), std::string("reloaded 0.25 0.75")})
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out << r.err;
    // Every parameter reads back after the reopen as it was before the save: the two that were set, and
    // the untouched ones at the value the plug-in starts with.
    const std::map<long, double> before = valuesAfter(r.out, "before"), after = valuesAfter(r.out, "after");
    const std::map<long, double> starting = startingValues();
    EXPECT_EQ(before.size(), 12u) << r.out;
    EXPECT_EQ(after.size(), before.size()) << r.out;
    for (const auto& [index, value] : before) {
        SCOPED_TRACE("parameter index " + std::to_string(index));
        ASSERT_TRUE(after.count(index)) << r.out;
        EXPECT_NEAR(after.at(index), value, 1e-6);
        const double expected = index == 1              ? 0.25
                                : index == 4            ? 0.75
                                : starting.count(index) ? starting.at(index)
                                                        : -1;
        EXPECT_NEAR(value, expected, 1e-6);
    }
    // Ardour's session runs at 48 kHz too: the plug-in's own latency, before and after the reopen.
    EXPECT_EQ(numberAfter(r.out, "latency"), latency) << r.out;
    EXPECT_EQ(numberAfter(r.out, "reloaded latency"), latency) << r.out;
    const std::string session = readAll(run.sessionDir + "/product.ardour");
    EXPECT_NE(session.find("unique-id=\"" + kClassId + "\""), std::string::npos);
}

// Presets chosen from Ardour's own list, as its preset box chooses them: a user preset file at 8X with the
// tape impulse off, then the factory program "Guitar Drive" (1X, the impulse on). Ardour's call returns (it
// froze for good when the plug-in called it back from inside), its controls follow at once, the reopened
// session keeps the values, and each choice, made while the transport rolls (the blocks play on while a
// new path is made ready), brings its latency as soon as its path is ready: well before
// the longest wait the plug-in allows a path made ready ahead (with the impulse off on one side, every change
// once waited for that cap).
TEST(ProductArdour, ChoosesFactoryAndUserPresetsFromItsOwnList) {
    VST3TEST_SKIP_WITHOUT_ARDOUR();
    ArdourHome home;
    ASSERT_EQ(home.scan(home.installBundle(kBundle)).exitCode, 0);
    // The user preset: 8X, hardness 0.125 and flutter 0.375, saved by our own host.
    ASSERT_EQ(
        vst3test::runProgram({QELDEMO_EXE, home.dir.file("in.wav"), "--seconds", "0.1", "--rate", "48000"})
            .exitCode,
        0);
    auto made =
        vst3test::runProgram({QELSTATE_EXE, home.dir.file("8x.state"), "plugin.modMain.oversampling=4",
                              "plugin.modMain.modDarAruva.cab-enable=0"},
                             home.env());
    ASSERT_EQ(made.exitCode, 0) << made.err;
    auto saved =
        vst3test::runProgram({kHost, "render", kBundle, home.dir.file("in.wav"), home.dir.file("out.wav"),
                              "--state", home.dir.file("8x.state"), "--param", "3=0.125", "--param",
                              "5=0.375", "--save-state", home.dir.file("user.state"), "--no-progress"},
                             home.env());
    ASSERT_EQ(saved.exitCode, 0) << saved.out << saved.err;
    const size_t at = saved.out.find(", latency ");
    ASSERT_NE(at, std::string::npos) << saved.out;
    const long latency8x = std::strtol(saved.out.c_str() + at + 10, nullptr, 10);
    home.installUserPreset("Slow Wobble", kClassId, readAll(home.dir.file("user.state")));

    const auto run = vst3test::runArdourScript(home, ARDOUR_PRESETS_SCRIPT, home.dir.file("session"),
                                               {"Slow Wobble", std::to_string(latency8x)});
    const vst3test::RunResult& r = run.run;
    ASSERT_TRUE(run.finished()) << run.failure();
    for (const char* chosen :
         {"chosen factory true", "chosen user true", "user rolling true", "factory rolling true"})
        EXPECT_NE(r.out.find(chosen), std::string::npos) << chosen << "\n" << r.out << r.err;
    // Hardness, saturation and flutter of "Guitar Drive" (percent parameters: the stored value is the
    // normalised one), and the user preset's two.
    const std::map<std::string, std::map<long, double>> expected = {
        {"factory", {{3, 0.352062583}, {4, 1.0}, {5, 0.75}}}, {"user", {{3, 0.125}, {5, 0.375}}}};
    for (const auto& [tag, values] : expected) {
        SCOPED_TRACE(tag);
        const std::map<long, double> live = valuesAfter(r.out, tag + " live"),
                                     reopened = valuesAfter(r.out, tag);
        ASSERT_EQ(reopened.size(), 12u) << r.out;
        EXPECT_EQ(live, reopened) << "Ardour's controls did not follow the choice";
        for (const auto& [index, value] : values) EXPECT_NEAR(reopened.at(index), value, 1e-6) << index;
    }
    EXPECT_EQ(numberAfter(r.out, "user live latency"), latency8x) << r.out;
    EXPECT_EQ(numberAfter(r.out, "user latency"), latency8x) << r.out;
    const long latency1x = numberAfter(r.out, "latency before");
    EXPECT_EQ(numberAfter(r.out, "factory live latency"), latency1x) << r.out;
    EXPECT_EQ(numberAfter(r.out, "factory latency"), latency1x) << r.out;
    for (const char* tag : {"user", "factory"}) {
        const std::string line = std::string(tag) + " live latency";
        const size_t at = r.out.find(line);
        ASSERT_NE(at, std::string::npos) << r.out;
        const size_t after = r.out.find("after", at);
        ASSERT_NE(after, std::string::npos) << r.out;
        const long waited = std::strtol(r.out.c_str() + after + 5, nullptr, 10);
        std::printf("%s: Ardour's latency after %ld ms\n", tag, waited);
        EXPECT_LT(waited, kPathWaitBoundMs) << tag << "\n" << r.out;
    }
}

// Width and height from a PNG's header (0, 0 when the file is not a PNG).
std::pair<uint32_t, uint32_t> pngSize(const std::string& path) {
    const std::string bytes = readAll(path);
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
    auto be32 = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v = v << 8 | uint8_t(bytes[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

size_t countOf(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// Gives the display's resource database the line "Xft.dpi:\t<dpi>", as a desktop's settings do. The
// connection stays open while the object lives: the server resets its properties when its last client
// leaves.
class XftDpi {
public:
    XftDpi(const std::string& displayName, int dpi) : display_(XOpenDisplay(displayName.c_str())) {
        if (!display_) return;
        const std::string resources = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
        XChangeProperty(display_, DefaultRootWindow(display_), XA_RESOURCE_MANAGER, XA_STRING, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(resources.c_str()),
                        int(resources.size()));
        XSync(display_, False);
    }
    ~XftDpi() {
        if (display_) XCloseDisplay(display_);
    }
    XftDpi(const XftDpi&) = delete;
    XftDpi& operator=(const XftDpi&) = delete;
    bool isSet() const { return display_ != nullptr; }

private:
    Display* display_;
};

// vst3host editor on a private Xvfb: the editor opens in our own window at its size, survives a script
// of input and a hundred close-reopen cycles (each closing its parent window too), and leaves nothing
// registered with the host's run loop after any close and no X error (the host fails otherwise).
TEST(ProductEditor, OpensScriptedAndReopensUnderXvfb) {
    qel::test::VirtualDisplay display("1200x800x24");
    if (display.name().empty()) QEL_SKIP_WITHOUT_TOOL("Xvfb did not start");
    vst3test::TempDir dir;
    {
        std::ofstream script(dir.file("script.txt"));
        script << "# input on the editor, then close and open it again\nmove 400 100\nclick 20 20\n"
                  "click 20 20 double\nkey a\nkey ctrl+a\nwait 30\n";
        for (int i = 0; i < 100; ++i) script << "close\nopen\n";
        script << "screenshot " << dir.file("after.png") << "\n";
    }
    auto r = vst3test::runProgram({kHost, "editor", kBundle, "--script", dir.file("script.txt"), "--frames",
                                   "3", "--screenshot", dir.file("end.png")},
                                  editorEnv(display.name()));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(countOf(r.out, "editor 1: 866 x 192\n"), 101u) << r.out;
    EXPECT_EQ(r.err.find("X error"), std::string::npos) << r.err;
    EXPECT_EQ(pngSize(dir.file("after.png")), std::make_pair(866u, 192u));
    EXPECT_EQ(pngSize(dir.file("end.png")), std::make_pair(866u, 192u));

    // Two instances, one window each.
    r = vst3test::runProgram({kHost, "editor", kBundle, "--instances", "2", "--frames", "2"},
                             editorEnv(display.name()));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "editor 1: 866 x 192\neditor 2: 866 x 192\n");

    // A state loads before the editor opens; a damaged one is refused.
    auto state =
        vst3test::runProgram({QELSTATE_EXE, dir.file("gain.state"), "plugin.modMain.modDarAruva.recgain=6"});
    ASSERT_EQ(state.exitCode, 0) << state.err;
    r = vst3test::runProgram({kHost, "editor", kBundle, "--state", dir.file("gain.state"), "--frames", "1"},
                             editorEnv(display.name()));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    { std::ofstream(dir.file("damaged.state")) << "not a state"; }
    r = vst3test::runProgram(
        {kHost, "editor", kBundle, "--state", dir.file("damaged.state"), "--frames", "1"},
        editorEnv(display.name()));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("the state is refused"), std::string::npos) << r.err;

    // A bad script line names itself; no display at all is a usage error.
    { std::ofstream(dir.file("bad.txt")) << "wait 10\nfly 3\n"; }
    r = vst3test::runProgram({kHost, "editor", kBundle, "--script", dir.file("bad.txt")},
                             editorEnv(display.name()));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("bad.txt:2: unknown command fly"), std::string::npos) << r.err;
    r = vst3test::runProgram({kHost, "editor", kBundle}, {"DISPLAY="});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("needs an X display"), std::string::npos) << r.err;
}

// A script on one Xvfb (tall enough for the settings' own windows): a 40 px drag on Rec Gain reaches the
// host as one begin, performs and one end and makes one history row (undo gives back the start, a
// second undo has nothing left, redo the dragged value); the host's program 5 moves the knobs to the
// program's values; the settings button and "Edit…" each open one more top-level window of the process,
// and Escape closes the colour editor; 150 % chosen in the settings' UI scale list is stored, and the
// next view opens at 1299 x 288. A sound file streams through the plug-in meanwhile: the
// meters move between two screenshots, which stay equal over silence.
TEST(ProductEditor, ScriptedEditsHistoryProgramsAndWindowsUnderXvfb) {
    qel::test::VirtualDisplay display("2000x1000x24");
    if (display.name().empty()) QEL_SKIP_WITHOUT_TOOL("Xvfb did not start");
    vst3test::TempDir dir;
    std::vector<std::string> env = editorEnv(display.name());
    env.push_back("XDG_CONFIG_HOME=" + dir.file("config"));
    auto demo =
        vst3test::runProgram({QELDEMO_EXE, dir.file("demo.wav"), "--seconds", "1", "--rate", "48000"});
    ASSERT_EQ(demo.exitCode, 0) << demo.err;

    // Medium Saturation (program 5) in the factory bank: Rec Gain 2.248898 (linear) on -30 to 30 dB,
    // Emphasis 10.836292 on -18 to 18, Flutter 0.75 and Hardness 0.201179 on 0 to 1; 10 programs.
    const double recGain = (20.0 * std::log10(2.248898332141221) + 30.0) / 60.0;
    const double emphasis = (10.836291691523645 + 18.0) / 36.0;
    {
        std::ofstream script(dir.file("edit.txt"));
        // The history reaches the buttons from the audio side: a click waits until its button is lit (its
        // 16 px square differs from a screenshot taken while it was dark).
        const std::string dark = dir.file("history-dark.png"), undone = dir.file("history-undone.png");
        script << "# Rec Gain's knob, 40 px up; then the history's undo (631, 15) and redo (656, 15)\n"
               << "screenshot " << dark << "\n"
               << "drag 46 90 46 50\nexpect-edit recgain begin perform+ end\nexpect-param recgain not 0.5\n"
               << "expect-repaint " << dark << " 623 7 16 16\nscreenshot " << undone << "\n"
               << "click 631 15\nexpect-param recgain 0.5\nexpect-edit recgain begin perform end\n"
               << "# a second undo, once the redo is lit (and the undo dark), has nothing left to undo\n"
               << "expect-repaint " << undone << " 648 7 16 16\n"
               << "click 631 15\nwait 300\nexpect-edit none\nexpect-param recgain 0.5\n"
               << "click 656 15\nexpect-param recgain not 0.5\nexpect-edit recgain begin perform end\n"
                  "# the host hands the redo's edit to the processor with its next block; its program\n"
                  "# change waits until that block has taken it, as a host plays automation in order\n"
               << "program 5\nexpect-param program " << 5.0 / 9.0 << "\nexpect-param recgain " << recGain
               << "\nexpect-param hiemphs " << emphasis
               << "\nexpect-param flutter 0.75\nexpect-param hardnes 0.2011786\n"
                  "# settings (853, 15), then its Edit... button (415, 78) twice\n"
                  "expect-windows 1\nclick 853 15\nexpect-windows 2\nwindow top\n"
                  "click 415 78\nexpect-windows 3\nwindow top\nmove 50 50\nkey Escape\n"
                  "expect-windows 2\n"
                  "# the settings' UI scale list (208, 50) and its row 150% (the sixth of 18 px rows), then "
                  "a new view\n"
                  "window top\nclick 208 50\nexpect-windows 3\nwindow top\n"
                  "click 22 99\nexpect-windows 2\nclose\nopen\n";
    }
    auto r = vst3test::runProgram({kHost, "editor", kBundle, "--script", dir.file("edit.txt")}, env);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "editor 1: 866 x 192\neditor 1: 1299 x 288\n");
    EXPECT_EQ(r.err.find("X error"), std::string::npos) << r.err;
    // The scale is stored: the next run opens at it too.
    r = vst3test::runProgram({kHost, "editor", kBundle, "--frames", "1"}, env);
    EXPECT_EQ(r.out, "editor 1: 1299 x 288\n") << r.err;

    for (const bool withSound : {true, false}) {
        SCOPED_TRACE(withSound ? "the demo piece streaming" : "silence");
        // Streaming, the meters move: the host waits for the window's next pixels. Over silence nothing
        // may change in a quarter of a second.
        std::ofstream(dir.file("meters.txt"))
            << "move 400 300\nwait 500\nscreenshot " << dir.file("m1.png") << "\n"
            << (withSound ? "expect-repaint " + dir.file("m1.png") : std::string("wait 250"))
            << "\nscreenshot " << dir.file("m2.png") << "\n";
        std::vector<std::string> args{kHost, "editor", kBundle, "--script", dir.file("meters.txt")};
        if (withSound) args.insert(args.end(), {"--audio", dir.file("demo.wav")});
        r = vst3test::runProgram(args, env);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(readAll(dir.file("m1.png")) != readAll(dir.file("m2.png")), withSound);
    }

    // A failed expect-edit names its line and what the host received; an unreadable sound is refused.
    { std::ofstream(dir.file("wrong.txt")) << "drag 46 90 46 50\nexpect-edit recgain begin end\n"; }
    r = vst3test::runProgram({kHost, "editor", kBundle, "--script", dir.file("wrong.txt")}, env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("wrong.txt:2: expected recgain begin end, the host received begin recgain, perform "
                         "recgain x"),
              std::string::npos)
        << r.err;
    r = vst3test::runProgram({kHost, "editor", kBundle, "--audio", dir.file("edit.txt"), "--frames", "1"},
                             env);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("cannot read " + dir.file("edit.txt")), std::string::npos) << r.err;
}

// Two instances, each editor in a window of its own, one below the other: a drag on either moves only
// its own parameter, and the other's host side receives nothing.
TEST(ProductEditor, KeepsTwoInstancesEditsApartUnderXvfb) {
    qel::test::VirtualDisplay display("1200x800x24");
    if (display.name().empty()) QEL_SKIP_WITHOUT_TOOL("Xvfb did not start");
    vst3test::TempDir dir;
    {
        std::ofstream(dir.file("two.txt"))
            << "instance 1\ndrag 46 90 46 50\nexpect-edit recgain begin perform+ end\n"
               "expect-param recgain not 0.5\ninstance 2\nexpect-edit none\nexpect-param recgain 0.5\n"
               "# the second window is not at the screen's origin: its editor must find its knob all the "
               "same\n"
               "drag 46 90 46 130\nexpect-edit recgain begin perform+ end\nexpect-param recgain not 0.5\n"
               "instance 1\nexpect-edit none\n";
    }
    auto r =
        vst3test::runProgram({kHost, "editor", kBundle, "--instances", "2", "--script", dir.file("two.txt")},
                             {"DISPLAY=" + display.name(), "XDG_CONFIG_HOME=" + dir.file("config")});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "editor 1: 866 x 192\neditor 2: 866 x 192\n");
}

// Two instances' editors one below the other: each one's window buttons open that instance's own window
// while the other instance's is open, a double click on them included (the second click brings the
// window forward; it does not close it). The windows each opens lie beside the other's buttons. A slow
// double click: the server holds the second click 150 ms (XTest's delay) and stamps it then, within the
// double-click time however long the plug-in takes to open the window of the first. A click after a
// pause longer than the double-click time closes the window again.
TEST(ProductEditor, OpensEachInstancesOwnWindowsUnderXvfb) {
    qel::test::VirtualDisplay display("1920x1200x24");
    if (display.name().empty()) QEL_SKIP_WITHOUT_TOOL("Xvfb did not start");
    vst3test::TempDir dir;
    {
        // Presets (493, 15) and the gear (853, 15) of each editor.
        std::ofstream(dir.file("windows.txt")) << "instance 1\nclick 493 15 double\nexpect-windows 3\n"
                                                  "instance 2\nclick 853 15 double\nexpect-windows 4\n"
                                                  "instance 1\nclick 853 15 double 150\nexpect-windows 5\n"
                                                  "# a click later closes the window its button opened\n"
                                                  "instance 1\nwait 600\nclick 853 15\nexpect-windows 4\n";
    }
    auto r = vst3test::runProgram(
        {kHost, "editor", kBundle, "--instances", "2", "--script", dir.file("windows.txt")},
        {"DISPLAY=" + display.name(), "XDG_CONFIG_HOME=" + dir.file("config")});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("X error"), std::string::npos) << r.err;
}

// The keypad of Rec Gain's value (its box 28, 134, 40 x 16 in the editor) with the editor placed in
// the bottom right corner of a 1920 x 1080 screen: it opens above the value, on the screen, leaving the
// value in sight. With the editor at the top left it opens below the value, and the check of a
// rectangle it covers names the window lying over it.
TEST(ProductEditor, TheKeypadAtTheScreensBottomEdgeLeavesItsValueInSightUnderXvfb) {
    qel::test::VirtualDisplay display("1920x1080x24");
    if (display.name().empty()) QEL_SKIP_WITHOUT_TOOL("Xvfb did not start");
    vst3test::TempDir dir;
    std::ofstream(dir.file("corner.txt"))
        << "place 1054 888\nclick 48 142\nexpect-windows 2\nexpect-on-screen\n"
           "expect-uncovered 28 134 40 16\nkey 1\nkey 2\nkey Return\n"
           "expect-param recgain 0.7\n";
    auto r = vst3test::runProgram({kHost, "editor", kBundle, "--script", dir.file("corner.txt")},
                                  {"DISPLAY=" + display.name(), "XDG_CONFIG_HOME=" + dir.file("config")});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

    std::ofstream(dir.file("below.txt")) << "click 48 142\nexpect-windows 2\nexpect-uncovered 28 134 40 16\n"
                                            "expect-uncovered 0 160 866 32\n";
    r = vst3test::runProgram({kHost, "editor", kBundle, "--script", dir.file("below.txt")},
                             {"DISPLAY=" + display.name(), "XDG_CONFIG_HOME=" + dir.file("config")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("below.txt:4: a window of the process lies over 866 x 32 at 0, 160"),
              std::string::npos)
        << r.err;
}

// The plug-in's windows at the UI scale a user chose and the display's pixel scale, with no window
// manager to move them: each lies whole on the screen where it fits, and one taller than the screen
// starts at its top. The keyboard of the instance's name grows at its first paint (its text measured at
// pixel scale 2), past the right edge of the screen when the editor stands in the bottom right corner.
TEST(ProductEditor, ItsWindowsStayOnTheScreenAtEveryScaleUnderXvfb) {
    struct Case {
        const char* what;
        const char* screen;
        int dpi;
        const char* uiScale;
        const char* script;
    } cases[] = {
        {"the name's keyboard at 125 %, pixel scale 2, the editor in the bottom right corner", "2600x1400x24",
         192, "1.2500", "place 434 920\nclick 1758 458\nexpect-windows 2\nexpect-on-screen\n"},
        {"the global settings at 150 %, 0.806 of the screen's height", "1920x1080x24", 96, "1.5000",
         "click 1272 22\nexpect-windows 2\nwindow top\nclick 105 561\nexpect-windows 3\nexpect-on-screen\n"},
        {"the global settings at 200 %, taller than the screen", "1920x1080x24", 96, "2.0000",
         "click 1696 30\nexpect-windows 2\nwindow top\nclick 140 748\nexpect-windows 3\nexpect-on-screen\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qel::test::VirtualDisplay display(c.screen);
        if (display.name().empty()) QEL_SKIP_WITHOUT_TOOL("Xvfb did not start");
        XftDpi dpi(display.name(), c.dpi);
        ASSERT_TRUE(dpi.isSet());
        vst3test::TempDir dir;
        const std::string local = dir.file("config/Faldrin/Audio Plug-Ins/ZORVA Mag Stage");
        std::filesystem::create_directories(local);
        vst3test::writeBytes(local + "/ui-scale", vst3test::storedText(c.uiScale));
        std::ofstream(dir.file("script.txt")) << c.script;
        const auto r =
            vst3test::runProgram({kHost, "editor", kBundle, "--script", dir.file("script.txt")},
                                 {"DISPLAY=" + display.name(), "XDG_CONFIG_HOME=" + dir.file("config")});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    }
}

// Without any display (--headless) the editor opens in the plug-in's memory windows: two instances,
// close and open again from a script, nothing left registered; what needs a display is refused.
TEST(ProductEditor, OpensHeadlessWithoutADisplay) {
    vst3test::TempDir dir;
    { std::ofstream(dir.file("cycle.txt")) << "wait 20\nclose\nopen\nwait 20\n"; }
    auto r = vst3test::runProgram({kHost, "editor", kBundle, "--headless", "--instances", "2", "--script",
                                   dir.file("cycle.txt"), "--frames", "5"},
                                  {"DISPLAY="});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "editor 1: 866 x 192\neditor 2: 866 x 192\neditor 1: 866 x 192\n");

    // The host's automation and program change reach the controller without a display; a script's
    // mistakes name their line.
    {
        std::ofstream(dir.file("host.txt")) << "param recgain 0.25\nexpect-param 1 0.25\nexpect-edit none\n"
                                               "program 9\nexpect-param program 1\n";
    }
    r = vst3test::runProgram({kHost, "editor", kBundle, "--headless", "--script", dir.file("host.txt"),
                              "--audio", "/nonexistent.wav"},
                             {"DISPLAY="});
    EXPECT_EQ(r.exitCode, 2);
    r = vst3test::runProgram({kHost, "editor", kBundle, "--headless", "--script", dir.file("host.txt")},
                             {"DISPLAY="});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::pair<const char*, const char*> mistakes[] = {
        {"program 10\n", ":1: program needs an index from 0 to 9"},
        {"wait 5\nparam nothing 0.5\n", ":2: no parameter nothing"},
        {"param recgain 1.5\n", ":1: param needs a parameter (id or name) and a value from 0 to 1"},
        {"expect-edit\n", ":1: expect-edit needs \"none\" or a parameter and its edits"},
        {"expect-edit recgain twist\n", ":1: expect-edit: no parameter or edit twist"},
        {"expect-param recgain 0.9\n", ":1: recgain is 0.5, expected 0.9"},
        {"drag 1 2 3\n", ":1: drag needs X1 Y1 X2 Y2"},
        {"wheel 1 2 3\n", ":1: wheel needs a display"},
        {"click 1 2 double 900\n", ":1: click's double takes milliseconds from 0 to 400"},
        {"expect-repaint m1.png\n", ":1: expect-repaint needs a display"},
    };
    for (const auto& [script, message] : mistakes) {
        SCOPED_TRACE(std::string("script ") + script);
        { std::ofstream(dir.file("mistake.txt")) << script; }
        r = vst3test::runProgram(
            {kHost, "editor", kBundle, "--headless", "--script", dir.file("mistake.txt")}, {"DISPLAY="});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(std::string("mistake.txt") + message), std::string::npos) << r.err;
    }

    { std::ofstream(dir.file("click.txt")) << "click 10 10\n"; }
    r = vst3test::runProgram({kHost, "editor", kBundle, "--headless", "--script", dir.file("click.txt")},
                             {"DISPLAY="});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("click.txt:1: click needs a display"), std::string::npos) << r.err;
    r = vst3test::runProgram(
        {kHost, "editor", kBundle, "--headless", "--frames", "1", "--screenshot", dir.file("no.png")},
        {"DISPLAY="});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--screenshot needs a display"), std::string::npos) << r.err;
    r = vst3test::runProgram({kHost, "editor", kBundle, "--headless"}, {"DISPLAY="});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("needs --frames or --script"), std::string::npos) << r.err;
}

// With Xft.dpi 192 the display's pixel scale is 2: the view answers 1732 x 384 physical pixels and its
// window fills them.
TEST(ProductEditor, FollowsThePixelScaleOfTheDisplay) {
    qel::test::VirtualDisplay display("2000x1000x24");
    if (display.name().empty()) QEL_SKIP_WITHOUT_TOOL("Xvfb did not start");
    XftDpi dpi(display.name(), 192);
    ASSERT_TRUE(dpi.isSet());
    vst3test::TempDir dir;
    auto r = vst3test::runProgram(
        {kHost, "editor", kBundle, "--frames", "3", "--screenshot", dir.file("scale2.png")},
        editorEnv(display.name()));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "editor 1: 1732 x 384\n");
    EXPECT_EQ(pngSize(dir.file("scale2.png")), std::make_pair(1732u, 384u));
}

TEST(ProductDemo, RendersAShortCutOfThePiece) {
    vst3test::TempDir out;
    auto r = vst3test::runProgram({"/bin/bash", DEMO_SCRIPT, "--render-only", "--seconds", "2", "--build",
                                   BUILD_DIR, "--out", out.path()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("real-time factor"), std::string::npos) << r.out;
    for (const char* name : {"zorva-demo.wav", "zorva-demo-through-zorva.wav"}) {
        EXPECT_NE(r.out.find(out.file(name)), std::string::npos) << r.out;
        // 2 s of 32-bit stereo at 48 kHz and a header.
        EXPECT_GT(std::filesystem::file_size(out.file(name)), 2u * 48000 * 8) << name;
        const FloatWave wave = readFloatWave(out.file(name));
        EXPECT_TRUE(wave.fmtComplete) << name;
        ASSERT_EQ(wave.means.size(), 2u) << name;
        // The piece carries no offset; the plug-in's output, whose stages block DC, none to speak of.
        for (double mean : wave.means) EXPECT_LT(std::fabs(mean), 1e-4) << name;
    }
    // The listening line names a player that is installed here, or says that none is.
    const std::string listen = "Listen to both (the piece first, then through the plug-in):\n  ";
    const size_t at = r.out.find(listen);
    if (at == std::string::npos) {
        EXPECT_NE(r.out.find("No sound-file player is installed"), std::string::npos) << r.out;
    } else {
        const size_t from = at + listen.size();
        const std::string player = r.out.substr(from, r.out.find(' ', from) - from);
        EXPECT_TRUE(vst3test::runProgram({"/bin/sh", "-c", "command -v \"$0\"", player}).exitCode == 0)
            << "'" << player << "' is not installed:\n"
            << r.out;
    }
    EXPECT_NE(r.out.find("Time taken:\n  render"), std::string::npos) << r.out;
}
