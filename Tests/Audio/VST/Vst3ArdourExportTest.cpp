// Ardour exports a mix with the product on its one track, as a user does (the headless ardour7-lua, the
// dummy engine at 48 kHz, a 32-bit float WAV at the session's rate): a unit impulse at 1000 samples into
// the export must come out within one sample of it, whatever latency the plug-in's state or Ardour's
// offline render gives it, and a mono track must come out alike on both sides.
//   - 8X oversampling (IIR) from the session's state: the state is loaded while Ardour processes, and
//     Ardour reads the latency at once when it is told of the change.
//   - Automatic oversampling ("Auto"): Ardour marks only its blocks offline, once it has lined the
//     render up.
//   - A mono track: Ardour asks for 1 in / 2 out.
//   - A user preset at 8X and then a factory program at 1X chosen from Ardour's own preset list with the
//     plug-in's window closed (Ardour then offers no run loop), also with linear-phase filters: the
//     latency moves after Ardour's call has returned, and Ardour must hear of it.
#include "ardour.h"
#include "subprocess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace ardour_export {

using vst3test::ArdourHome;
using vst3test::kArdourLua;
using vst3test::readAll;

const std::string kBundle = ZORVA_BUNDLE;
const std::string kClassId = "7A1C4E5293B04D6F8E215C0F3B9A6D84";
constexpr uint32_t kRate = 48000;
// The impulse a quarter second in: what the test measures is the steady alignment and the channels, not
// the export's first blocks, while Ardour may still be setting up the track's ports.
constexpr size_t kImpulseAt = 12000, kFrames = 24000;

// The export's format (float samples, no dither, the session's rate) and a preset that names it, as
// Ardour keeps them in its configuration folder.
constexpr const char* kPresetId = "8c2d6f1e-3a4b-4f5c-9d7e-1b2a3c4d5e6f";
constexpr const char* kFormat = R"(<?xml version="1.0" encoding="UTF-8"?>
<ExportFormatSpecification name="Float WAV" id="5e1f0a2c-7d1b-4c8e-9a3f-2b6d4e8c1a90" analyse="0">
  <Encoding id="F_WAV" type="T_Sndfile" extension="wav" name="WAV" has-sample-format="true" channel-limit="256"/>
  <SampleRate rate="SR_Session"/>
  <SRCQuality quality="SRC_SincBest"/>
  <EncodingOptions>
    <Option name="sample-format" value="SF_Float"/>
    <Option name="dithering" value="D_None"/>
    <Option name="tag-metadata" value="false"/>
    <Option name="tag-support" value="false"/>
    <Option name="broadcast-info" value="false"/>
  </EncodingOptions>
  <Processing>
    <Normalize enabled="false" loudness="no" dbfs="0" lufs="-23" dbtp="-1"/>
  </Processing>
</ExportFormatSpecification>
)";
constexpr const char* kPreset = R"(<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="8c2d6f1e-3a4b-4f5c-9d7e-1b2a3c4d5e6f" name="Float WAV">
  <ExportFormat id="5e1f0a2c-7d1b-4c8e-9a3f-2b6d4e8c1a90"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="0"/>
    <Field name="session" enabled="1"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="0"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
)";

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

void putU32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i)));
}
void putU16(std::string& s, uint16_t v) {
    s.push_back(char(v));
    s.push_back(char(v >> 8));
}

// A 32-bit float WAV of `channels` channels, silent but for 0.5 at kImpulseAt in every channel.
std::string impulseWave(uint16_t channels) {
    std::string data(kFrames * channels * 4, '\0');
    const float half = 0.5f;
    for (uint16_t c = 0; c < channels; ++c) std::memcpy(&data[(kImpulseAt * channels + c) * 4], &half, 4);
    std::string wave = "RIFF";
    putU32(wave, uint32_t(36 + data.size()));
    wave += "WAVEfmt ";
    putU32(wave, 16), putU16(wave, 3), putU16(wave, channels), putU32(wave, kRate);
    putU32(wave, kRate * 4u * channels), putU16(wave, uint16_t(4 * channels)), putU16(wave, 32);
    wave += "data";
    putU32(wave, uint32_t(data.size()));
    return wave + data;
}

// The plug-in's state as Ardour keeps it in a session: base64 of a VST3 preset block holding the
// component's state for the component and for the controller.
std::string sessionChunk(const std::string& component) {
    std::string block = "VST3";
    putU32(block, 1);
    block += kClassId;
    const uint64_t listAt = 48 + 2 * component.size();
    for (int i = 0; i < 8; ++i) block.push_back(char(listAt >> (8 * i)));
    block += component + component + "List";
    putU32(block, 2);
    for (const char* id : {"Comp", "Cont"}) {
        block += id;
        const uint64_t at = std::strcmp(id, "Comp") == 0 ? 48 : 48 + component.size(),
                       size = component.size();
        for (int i = 0; i < 8; ++i) block.push_back(char(at >> (8 * i)));
        for (int i = 0; i < 8; ++i) block.push_back(char(size >> (8 * i)));
    }
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < block.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(block[i])) << 16;
        if (i + 1 < block.size()) v |= uint32_t(uint8_t(block[i + 1])) << 8;
        if (i + 2 < block.size()) v |= uint32_t(uint8_t(block[i + 2]));
        text += digits[v >> 18 & 63];
        text += digits[v >> 12 & 63];
        text += i + 1 < block.size() ? digits[v >> 6 & 63] : '=';
        text += i + 2 < block.size() ? digits[v & 63] : '=';
    }
    return text;
}

// The channels of a 32-bit float WAV file (empty when it is not one).
std::vector<std::vector<float>> readChannels(const std::string& path) {
    const std::string bytes = readAll(path);
    auto le32At = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(bytes[at + size_t(i)]);
        return v;
    };
    std::vector<std::vector<float>> channels;
    uint32_t count = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const uint32_t size = le32At(at + 4);
        if (id == "fmt " && size >= 16)
            count = uint32_t(uint8_t(bytes[at + 10])) | uint8_t(bytes[at + 11]) << 8;
        if (id == "data" && count > 0 && at + 8 + size <= bytes.size()) {
            channels.assign(count, {});
            for (size_t k = 0; k + 4 <= size; k += 4) {
                float v = 0.0f;
                std::memcpy(&v, &bytes[at + 8 + k], 4);
                channels[(k / 4) % count].push_back(v);
            }
        }
        at += 8 + size + (size & 1);
    }
    return channels;
}

// Where the channel's largest magnitude lies, between samples (a parabola through it and its neighbours).
double peakPosition(const std::vector<float>& x) {
    size_t m = 0;
    for (size_t i = 1; i < x.size(); ++i)
        if (std::fabs(x[i]) > std::fabs(x[m])) m = i;
    if (m == 0 || m + 1 >= x.size()) return double(m);
    const double a = std::fabs(x[m - 1]), b = std::fabs(x[m]), c = std::fabs(x[m + 1]);
    const double curve = a - 2.0 * b + c;
    return double(m) + (curve != 0.0 ? 0.5 * (a - c) / curve : 0.0);
}

// How the two sides of a mono track's export compare. Ardour 7.3's headless export now and then adds a
// stray value far below any sound (-2.66738e-30, say) to the first frame of chunks of 2048 frames in one
// channel: from the first chunk on, any number of them, and it shows only where the sound there is silent
// or nearly so (the sum rounds back to the sound otherwise). The plug-in writes both sides of a mono
// track alike, and its calls are Ardour's cycles of 1024 frames, which the track's latency moves off that
// grid: a one-sided fault of ours differs by a value of sound level, off the grid, or in both channels.
enum class MonoSides {
    Alike,        // bit for bit
    ArdourStrays, // only Ardour's damage: stray values on the chunk grid in one channel
    Differ,       // anything else
};
void PrintTo(MonoSides sides, std::ostream* out) {
    *out << (sides == MonoSides::Alike          ? "alike"
             : sides == MonoSides::ArdourStrays ? "Ardour's strays"
                                                : "differ");
}

constexpr size_t kArdourExportChunk = 2048;
constexpr double kStrayBelow = 1e-20;

MonoSides compareMonoSides(const std::vector<float>& left, const std::vector<float>& right) {
    if (left.size() != right.size()) return MonoSides::Differ;
    int strayIn = -1; // the channel holding the strays: at each frame, the one the stray moved off the sound
    for (size_t i = 0; i < left.size(); ++i) {
        if (std::memcmp(&left[i], &right[i], sizeof(float)) == 0) continue;
        const double l = left[i], r = right[i];
        if (i % kArdourExportChunk != 0 || !(std::fabs(l - r) < kStrayBelow)) return MonoSides::Differ;
        const int side = std::fabs(r) > std::fabs(l) ? 1 : 0;
        if (strayIn >= 0 && side != strayIn) return MonoSides::Differ;
        strayIn = side;
    }
    return strayIn < 0 ? MonoSides::Alike : MonoSides::ArdourStrays;
}

// Made-up exports of a mono track: silence, then from frame 12000 a decaying tone to the end; and the
// damage (or a fault) added to one side or both.
TEST(ArdourExportDamage, OnlyTinyStraysOnTheChunkGridInOneChannelAreArdours) {
    constexpr size_t kLength = 24000, kSoundAt = 12000;
    constexpr float kStray = -2.66738e-30f;
    std::vector<float> sound(kLength, 0.0f), silence(kLength, 0.0f);
    for (size_t i = kSoundAt; i < kLength; ++i)
        sound[i] = float(0.5 * std::pow(0.999, double(i - kSoundAt)) * std::cos(0.3 * double(i - kSoundAt)));
    // Adds `value` to the frames `from`, `from` + `step`, ... of `x`, as Ardour adds its stray.
    auto added = [](std::vector<float> x, size_t from, size_t step, float value) {
        for (size_t i = from; i < x.size(); i += step) x[i] += value;
        return x;
    };
    // Ardour's damage on the sound: it shows at 2048 to 10240, five chunks, and is lost in the sound after.
    const std::vector<float> asSeen = added(sound, kArdourExportChunk, kArdourExportChunk, kStray);
    struct TCase {
        const char* name;
        std::vector<float> left, right;
        MonoSides expected;
    };
    const TCase cases[] = {
        {"identical channels", sound, sound, MonoSides::Alike},
        {"the damage as seen: five chunks, then clean", sound, asSeen, MonoSides::ArdourStrays},
        {"the damage to the end, from the first frame, of a silent track",
         added(silence, 0, kArdourExportChunk, kStray), silence, MonoSides::ArdourStrays},
        {"one stray off the grid", sound, added(asSeen, 6000, kLength, kStray), MonoSides::Differ},
        {"a stray of sound level on the grid", sound, added(asSeen, 4 * kArdourExportChunk, kLength, 1e-4f),
         MonoSides::Differ},
        {"strays in both channels", added(sound, 4 * kArdourExportChunk, kLength, kStray),
         added(sound, 2 * kArdourExportChunk, kLength, kStray), MonoSides::Differ},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compareMonoSides(c.left, c.right), c.expected);
    }
}

TEST(ProductArdour, ExportsLineUpTheImpulseAndAMonoTrackPlaysOnBothSides) {
    VST3TEST_SKIP_WITHOUT_ARDOUR();
    ArdourHome home;
    ASSERT_EQ(home.scan(home.installBundle(kBundle)).exitCode, 0);
    writeText(home.dir.file(".config/" + vst3test::kArdourInstall.configFolder() + "/export/float.format"),
              kFormat);
    writeText(home.dir.file(".config/" + vst3test::kArdourInstall.configFolder() + "/export/float.preset"),
              kPreset);
    // A user's preset at 8X, chosen in the cases below from Ardour's own list.
    const std::string userState = home.dir.file("user8x.state");
    const auto user =
        vst3test::runProgram({QELSTATE_EXE, userState, "plugin.modMain.oversampling=4"}, home.env());
    ASSERT_EQ(user.exitCode, 0) << user.err;
    home.installUserPreset("Eight Times", kClassId, readAll(userState));
    struct TCase {
        const char* name;
        uint16_t inputs;
        const char* setting;      // written into the session's state, "" for a new instance's
        const char* choices = ""; // presets chosen from Ardour's list after the session loads, "|" between
        bool linearPhase = false; // the user's oversampling filters stored as linear phase first
    };
    const TCase cases[] = {
        {"8X oversampling from the session's state", 2, "plugin.modMain.oversampling=4"},
        {"automatic oversampling, rendered offline", 2, "plugin.modMain.oversampling=0"},
        {"a mono track", 1, ""},
        // The factory program at 1X chosen with the plug-in's window closed: no run loop, the latency
        // moves once the graph has switched, after Ardour's call has returned.
        {"a user preset at 8X, then the factory program Guitar Drive", 2, "", "Eight Times|Guitar Drive"},
        {"the same with linear-phase filters", 2, "", "Eight Times|Guitar Drive", true},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = std::to_string(++n);
        const std::string sound = home.dir.file("impulse" + tag + ".wav");
        writeText(sound, impulseWave(c.inputs));
        std::string chunkFile;
        if (c.setting[0]) {
            const std::string state = home.dir.file("state" + tag);
            const auto made = vst3test::runProgram({QELSTATE_EXE, state, c.setting}, home.env());
            ASSERT_EQ(made.exitCode, 0) << made.err;
            chunkFile = home.dir.file("chunk" + tag);
            writeText(chunkFile, sessionChunk(readAll(state)));
        }
        if (c.linearPhase) {
            // The filter kind is the user's setting, kept in the configuration folder: stored as a
            // plug-in core running in this home stores it.
            const auto stored = vst3test::runProgram({QELSTATE_EXE, home.dir.file("lp" + tag + ".state"),
                                                      "plugin.modMain.lp-oversampling-enable=1"},
                                                     home.env());
            ASSERT_EQ(stored.exitCode, 0) << stored.err;
        }
        // Ardour 7.3's headless export now and then damages its own heap: it aborts when it frees the
        // export's channels, after the file is written, or earlier (also with no plug-in on the track;
        // endedByArdoursHeapAbort), or the file it writes holds its stray values on the chunk grid
        // (compareMonoSides). A run that abort ended before the file was written, or the file of a mono
        // track whose sides differ by that damage alone, is tried again in a fresh session folder, three
        // tries in all; any other ending or difference fails at once. The last run that wrote its file is
        // the one judged.
        vst3test::RunResult r;
        std::string exported;
        std::vector<std::vector<float>> channels;
        MonoSides sides = MonoSides::Alike;
        std::string exportDir;
        int strayTries = 0;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::string attemptTag = tag + "-" + std::to_string(attempt);
            const std::string folder = home.dir.file("export" + attemptTag);
            std::filesystem::create_directories(folder);
            const vst3test::RunResult run =
                vst3test::runProgram({"/usr/bin/timeout", "120", kArdourLua, ARDOUR_EXPORT_SCRIPT,
                                      home.dir.file("mix" + attemptTag), std::to_string(c.inputs), sound,
                                      chunkFile, folder, kPresetId, c.choices},
                                     home.env());
            if (run.out.find("export true") == std::string::npos) {
                if (!vst3test::endedByArdoursHeapAbort(run)) {
                    r = run, exportDir = folder, exported.clear();
                    break;
                }
                if (exported.empty()) r = run, exportDir = folder;
                std::fprintf(stderr, "Ardour aborted on its damaged heap before the export was written%s\n",
                             attempt < 2 ? ": tried again" : "");
                continue;
            }
            r = run, exportDir = folder;
            if (vst3test::endedByArdoursHeapAbort(run))
                std::fprintf(stderr, "Ardour aborted on its damaged heap after the export was written\n");
            exported.clear();
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                if (entry.path().extension() == ".wav") exported = entry.path().string();
            channels = exported.empty() ? std::vector<std::vector<float>>{} : readChannels(exported);
            if (exported.empty() || c.inputs != 1 || channels.size() != 2) break;
            sides = compareMonoSides(channels[0], channels[1]);
            if (sides != MonoSides::ArdourStrays) break;
            ++strayTries;
            std::fprintf(stderr,
                         "Ardour's export %s holds its stray values on the %zu-frame grid in one channel%s\n",
                         exported.c_str(), kArdourExportChunk, attempt < 2 ? ": tried again" : "");
        }
        ASSERT_NE(r.out.find("export true"), std::string::npos) << r.out << r.err;
        EXPECT_TRUE(r.exitCode == 0 || vst3test::endedByArdoursHeapAbort(r))
            << "Ardour ended otherwise than by its known heap abort: " << r.exitCode << "\n"
            << r.out << r.err;
        ASSERT_FALSE(exported.empty()) << "nothing exported into " << exportDir << "\n" << r.out << r.err;
        ASSERT_EQ(channels.size(), 2u) << r.out << r.err;
        for (size_t ch = 0; ch < 2; ++ch) {
            ASSERT_GE(channels[ch].size(), kFrames / 2) << r.out;
            EXPECT_NEAR(peakPosition(channels[ch]), double(kImpulseAt), 1.0)
                << "channel " << ch << "; Ardour's latency of the track: " << r.out;
        }
        if (c.inputs == 1) {
            if (sides == MonoSides::ArdourStrays)
                std::fprintf(
                    stderr,
                    "Ardour's export was damaged in all three tries (%d with its stray values%s): the "
                    "stray values, below %g on the %zu-frame grid in one channel, are the only "
                    "differences between the two sides of the mono track in %s\n",
                    strayTries, strayTries < 3 ? ", the others ended before the file was written" : "",
                    kStrayBelow, kArdourExportChunk, exported.c_str());
            std::string differences;
            int shown = 0;
            for (size_t i = 0; i < channels[0].size() && i < channels[1].size() && shown < 8; ++i) {
                if (std::memcmp(&channels[0][i], &channels[1][i], sizeof(float)) == 0) continue;
                char line[96];
                std::snprintf(line, sizeof line, " frame %zu: %g / %g;", i, channels[0][i], channels[1][i]);
                differences += line;
                ++shown;
            }
            EXPECT_NE(sides, MonoSides::Differ)
                << "left and right differ otherwise than by Ardour's stray values (" << channels[0].size()
                << " / " << channels[1].size() << " frames) at" << differences;
        }
    }
}

} // namespace ardour_export
