// vst3host run from outside on the gain fixture: check, info and render.
#include "subprocess.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <vector>

using vst3test::runProgram;
using vst3test::TempDir;

namespace {

// Both paths come from macros the build has to define. They are kept as strings because every run
// below puts them into an argument list.
const std::string kHost = VST3HOST_EXE;
const std::string kBundle = FIXTURE_BUNDLE;

// Normalised value of the fixture's gain for a level in dB (-60 to +12).
double gainNorm(double db) {
    // The range spans 72 dB, so -6 dB gives 54/72 = 0.75 and 0 dB gives 60/72 = 0.833333. Nothing
    // is clamped: a level outside the range gives a value outside 0 to 1, which render refuses.
    return (db + 60.0) / 72.0;
}

// The frame count is the sample count divided by the channels, so the vector must hold whole
// frames. Samples are stored as 32-bit floats, which lets the tests compare read-back data
// exactly. A failed ASSERT here leaves only this helper; the calling test carries on.
void writeWav(const std::string& path, int channels, int rate, const std::vector<float>& interleaved) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels));
    sf_close(f);
}

// If the file cannot be opened the result is empty and channels and rate keep their earlier
// values, so callers look at the samples before trusting either.
std::vector<float> readWav(const std::string& path, int& channels, int& rate) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    // libsndfile counts in frames here, while the buffer needs one float for each channel of each
    // frame.
    std::vector<float> data(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(f, data.data(), info.frames);
    sf_close(f);
    channels = info.channels;
    rate = info.samplerate;
    return data;
}

// Left and right differ in level, frequency and phase, so swapped or mixed channels would show.
// The left channel starts at sin(0) = 0, which matters wherever a test divides by the input.
std::vector<float> stereoSine(int frames) {
    std::vector<float> v(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        v[2 * i] = 0.5f * std::sin(0.01f * i);
        v[2 * i + 1] = 0.25f * std::cos(0.013f * i);
    }
    return v;
}

} // namespace

TEST(Vst3HostCheck, FixturePassesEveryCheck) {
    auto r = runProgram({kHost, "check", kBundle});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The leading space matters: without it "10 failed" would match as well.
    EXPECT_NE(r.out.find(" 0 failed"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
}

// Each deliberate fault of the fixture is caught by the check that names it.
TEST(Vst3HostCheck, CatchesFaults) {
    // The fault travels to the child process as an environment entry, so it ends with that run and
    // cannot leak into the next case.
    struct Case {
        const char* fault;
        const char* failingCheck;
    } cases[] = {
        {"state-rewind", "FAIL  state: written and read from the stream's current position"},
        {"non-finite", "FAIL  processing: silence gives finite output"},
        {"param-readback", "FAIL  parameters: normalised 0, 1 and random values read back"},
    };
    for (const Case& c : cases) {
        auto r = runProgram({kHost, "check", kBundle}, {std::string("VST3_FIXTURE_FAULT=") + c.fault});
        // Exit code 1 means the module ran and a check failed; 2 is kept for input or arguments
        // that cannot be used, as the next test shows.
        EXPECT_EQ(r.exitCode, 1) << c.fault << "\n" << r.out;
        EXPECT_NE(r.out.find(c.failingCheck), std::string::npos) << c.fault << "\n" << r.out;
    }
}

TEST(Vst3HostCheck, RefusesWhatIsNotAModule) {
    TempDir dir;
    auto missing = runProgram({kHost, "check", dir.file("Nothing.vst3")});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("no such bundle"), std::string::npos) << missing.err;
    std::filesystem::create_directories(dir.file("Empty.vst3"));
    // The folder exists, so this run gets past the "no such bundle" stage and fails on the missing
    // binary instead. Both end with code 2, and only the message tells them apart.
    auto empty = runProgram({kHost, "info", dir.file("Empty.vst3")});
    EXPECT_EQ(empty.exitCode, 2);
    EXPECT_NE(empty.err.find("has no binary"), std::string::npos) << empty.err;
    auto usage = runProgram({kHost, "render", kBundle});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_NE(usage.err.find("usage:"), std::string::npos);
}

TEST(Vst3HostInfo, PrintsFactoryClassesBusesAndParameters) {
    auto r = runProgram({kHost, "info", kBundle});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The gain's default 0.833333 is 60/72, the 0 dB point of its range. Flags 0x10001 are bit 0
    // (automatable) and bit 16 (bypass).
    for (const char* expected :
         {"Factory: vendor \"ZORVA Test\"", "\"ZORVA Gain Fixture\", category \"Audio Module Class\"",
          "cid 5A4F5256414741494E46495854555245", "single component",
          "audio in  0 \"Audio In\": 2 channels, main, default active",
          "id 0 \"Gain\", units \"dB\", default 0.833333 (\"0.00\"), now 0.833333 (\"0.00\"), steps 0",
          "id 1 \"Bypass\", units \"\", default 0 (\"0\"), now 0 (\"0\"), steps 1, unit 0, flags 0x10001 "
          "(automatable, bypass)",
          "unit 0 \"Root\", parent -1", "Program lists: 0", "Latency: 0 samples", "Tail: 0 samples"})
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
}

// A module named by a bare file name (no slash) loads from the current folder, not the library path.
TEST(Vst3HostInfo, LoadsABareFileNameFromTheCurrentFolder) {
    // The binary is searched for because its folder inside a bundle depends on the platform. If
    // several .so files exist, the last one found is used.
    std::filesystem::path binary;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kBundle))
        if (entry.path().extension() == ".so") binary = entry.path();
    ASSERT_FALSE(binary.empty()) << kBundle;
    const std::filesystem::path before = std::filesystem::current_path();
    // The child inherits the current folder, and filename() below strips every folder from the
    // path, so the name can only be resolved from here.
    std::filesystem::current_path(binary.parent_path());
    auto r = runProgram({kHost, "info", binary.filename().string()});
    // The current folder belongs to the whole test process, so it is put back before anything is
    // checked.
    std::filesystem::current_path(before);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\"ZORVA Gain Fixture\""), std::string::npos) << r.out;
}

TEST(Vst3HostRender, AppliesParametersRampsAndState) {
    TempDir dir;
    // 9000 is a multiple of neither block size used below: blocks of 64 leave a last one of 40
    // frames, blocks of 7 a last one of 5. The short final block is therefore covered too.
    const int frames = 9000;
    auto input = stereoSine(frames);
    writeWav(dir.file("in.wav"), 2, 44100, input);

    // A fixed gain of -6 dB.
    auto r = runProgram({kHost, "render", kBundle, dir.file("in.wav"), dir.file("fixed.wav"), "--param",
                         "0=" + std::to_string(gainNorm(-6.0)), "--save-state", dir.file("state.bin")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("real-time factor"), std::string::npos) << r.out;
    int channels = 0, rate = 0;
    auto fixed = readWav(dir.file("fixed.wav"), channels, rate);
    // The sizes must agree before the loop below indexes one vector by the length of the other.
    ASSERT_EQ(fixed.size(), input.size());
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(rate, 44100);
    const double g = std::pow(10.0, -6.0 / 20.0);
    // The step is odd, so the samples visited alternate between left and right. ASSERT stops at
    // the first mismatch instead of reporting up to 186 of them.
    for (size_t i = 0; i < input.size(); i += 97) ASSERT_NEAR(fixed[i], input[i] * g, 1e-5) << i;

    // The saved state brings the same gain back; block size does not change the result.
    r = runProgram({kHost, "render", kBundle, dir.file("in.wav"), dir.file("restored.wav"), "--state",
                    dir.file("state.bin"), "--block", "7"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // No --param is given, so the gain can only come from the state file written by the first run.
    // The comparison is exact, and an unreadable file would fail it because fixed is known not to
    // be empty.
    EXPECT_EQ(readWav(dir.file("restored.wav"), channels, rate), fixed);

    // A ramp from -6 dB to 0 dB: the first frame at -6 dB, the last at 0 dB, rising in between.
    r = runProgram({kHost, "render", kBundle, dir.file("in.wav"), dir.file("ramp.wav"), "--block", "64",
                    "--automate",
                    "0=" + std::to_string(gainNorm(-6.0)) + ":" + std::to_string(gainNorm(0.0))});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto ramp = readWav(dir.file("ramp.wav"), channels, rate);
    ASSERT_EQ(ramp.size(), input.size());
    // Gain is measured on the left channel as output over input, so the input must not be zero
    // there. Frame 0 is zero, hence the first reading at frame 1.
    auto gainAt = [&](int frame) { return ramp[2 * frame] / input[2 * frame]; };
    EXPECT_NEAR(gainAt(1), g, 1e-3);
    // Steps back from the end to a sample of at least 0.1, since dividing by a tiny one would
    // magnify rounding errors. Frame 8999 is about 0.45 and is taken at once.
    int late = frames - 1;
    while (std::fabs(input[2 * late]) < 0.1f) --late;
    EXPECT_NEAR(gainAt(late), 1.0, 2e-3);
    // Halfway, the normalised value is about 0.7917, which is -3 dB or a gain near 0.71. That lies
    // well inside the window of 0.55 to 0.95, while a jump straight to either end of the ramp
    // would fall outside it.
    int mid = frames / 2;
    while (std::fabs(input[2 * mid]) < 0.1f) ++mid;
    EXPECT_GT(gainAt(mid), g + 0.05);
    EXPECT_LT(gainAt(mid), 1.0 - 0.05);
}

TEST(Vst3HostRender, MonoFileAndBadInputs) {
    TempDir dir;
    std::vector<float> mono(1000);
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = 0.1f * static_cast<float>(i % 10);
    writeWav(dir.file("mono.wav"), 1, 96000, mono);
    auto r = runProgram({kHost, "render", kBundle, dir.file("mono.wav"), dir.file("out.wav")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    int channels = 0, rate = 0;
    // With no parameter given the gain stays at its 0 dB default, a factor of 1, so the output
    // must equal the input exactly. The file also stays mono although the plug-in's input bus has
    // two channels.
    EXPECT_EQ(readWav(dir.file("out.wav"), channels, rate), mono);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(rate, 96000);

    // Unusable arguments and files that cannot be opened end with 2. The WAV file passed as a
    // state can be opened but is turned down as a state, which ends with 1.
    struct Case {
        std::vector<std::string> extra;
        int exitCode;
        const char* message;
    } cases[] = {
        {{"--param", "9=0.5"}, 2, "has no parameter 9"},
        {{"--param", "0=1.5"}, 2, "VALUE from 0 to 1"},
        {{"--automate", "0=0.1"}, 2, "ID=FROM:TO"},
        {{"--block", "0"}, 2, "--block"},
        {{"--state", dir.file("mono.wav")}, 1, "refused the state"},
        {{"--state", dir.file("absent.bin")}, 2, "cannot open state file"},
    };
    for (const Case& c : cases) {
        // The list is built afresh for each case, so options from one case do not carry over to
        // the next.
        std::vector<std::string> args = {kHost, "render", kBundle, dir.file("mono.wav"), dir.file("bad.wav")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto bad = runProgram(args);
        EXPECT_EQ(bad.exitCode, c.exitCode) << c.message;
        EXPECT_NE(bad.err.find(c.message), std::string::npos) << bad.err;
    }
    auto missing = runProgram({kHost, "render", kBundle, dir.file("absent.wav"), dir.file("bad.wav")});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("cannot read"), std::string::npos);
}
