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

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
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
// Runs of the export script in all, when Ardour's own failures end them; and how long one may take before
// it counts as frozen (its stacks are then taken and it is stopped).
constexpr int kTries = 3;
constexpr int kExportLimitSeconds = 120;

// The export's format (float samples, no dither, the session's rate, no silence trimmed or added) and a
// preset that names it, as Ardour keeps them in its configuration folder. Without its silence settings
// Ardour says "Could not load silence for export format" in every export.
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
    <Silence>
      <Start>
        <Trim enabled="false"/>
        <Add enabled="false">
          <Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/>
        </Add>
      </Start>
      <End>
        <Trim enabled="false"/>
        <Add enabled="false">
          <Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/>
        </Add>
      </End>
    </Silence>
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

// How the two sides of an export compare, when the track fed both the same sound (a mono track, or a
// stereo one whose file holds the same sound in both channels). Ardour 7.3's headless export now and then
// damages the first frames of its chunks of 2048 frames in a channel: it goes on reading a chunk's buffer
// whose first bytes something else has written meanwhile (its heap's links, a text), the same bytes in
// every chunk from one on, over the sound (1.92838e+31 and 1.2123e+25, the text "ssec" and "i ro", at the
// first two frames) or added to it (-2.66738e-30, -1.57493e-07 at the first frame); each time with glibc's
// diagnosis of its damaged heap at its end. The plug-in plays both sides of such a track alike (a stereo
// one within its noise floor's rounding, below kSideNoise), and its calls are Ardour's cycles of 1024
// frames, which the track's latency moves off that grid: a fault of ours differs past a chunk's head.
enum class Sides {
    Alike,         // bit for bit (a mono track), or within the noise floor's rounding (a stereo one)
    ArdoursDamage, // otherwise only at the heads of Ardour's chunks
    Differ,        // anything else
};
void PrintTo(Sides sides, std::ostream* out) {
    *out << (sides == Sides::Alike ? "alike" : sides == Sides::ArdoursDamage ? "Ardour's damage" : "differ");
}

constexpr size_t kArdourExportChunk = 2048;
// The frames of a chunk's head that Ardour's damage reaches: 16 bytes of a channel's samples.
constexpr size_t kChunkHeadFrames = 4;
bool atChunkHead(size_t frame) {
    return frame % kArdourExportChunk < kChunkHeadFrames;
}
// How far the two sides of a stereo track fed the same sound may differ (seen: 3e-31 at 8X, linear phase).
constexpr double kSideNoise = 1e-20;

Sides compareSides(const std::vector<float>& left, const std::vector<float>& right, double noise) {
    if (left.size() != right.size()) return Sides::Differ;
    Sides sides = Sides::Alike;
    for (size_t i = 0; i < left.size(); ++i) {
        if (std::memcmp(&left[i], &right[i], sizeof(float)) == 0) continue;
        if (std::fabs(double(left[i]) - double(right[i])) <= noise) continue;
        if (!atChunkHead(i)) return Sides::Differ;
        sides = Sides::ArdoursDamage;
    }
    return sides;
}

// Made-up exports: silence, then from frame 12000 a decaying tone to the end; and the damage (or a fault)
// on one side or both, as seen.
TEST(ArdourExportDamage, OnlyTheHeadsOfItsChunksAreArdours) {
    constexpr size_t kLength = 24000, kSoundAt = 12000;
    std::vector<float> sound(kLength, 0.0f), silence(kLength, 0.0f);
    for (size_t i = kSoundAt; i < kLength; ++i)
        sound[i] = float(0.5 * std::pow(0.999, double(i - kSoundAt)) * std::cos(0.3 * double(i - kSoundAt)));
    // Adds `value` to the frames `from`, `from` + `step`, ... of `x`.
    auto added = [](std::vector<float> x, size_t from, size_t step, float value) {
        for (size_t i = from; i < x.size(); i += step) x[i] += value;
        return x;
    };
    // Writes `value` over the frames `from`, `from` + `step`, ... of `x`.
    auto written = [](std::vector<float> x, size_t from, size_t step, float value) {
        for (size_t i = from; i < x.size(); i += step) x[i] = value;
        return x;
    };
    const size_t chunk = kArdourExportChunk;
    // A tiny value added, which shows at 2048 to 10240, five chunks, and is lost in the sound after; a
    // larger one; a text written over the first two frames.
    const std::vector<float> tiny = added(sound, chunk, chunk, -2.66738e-30f);
    const std::vector<float> larger = added(sound, chunk, chunk, -1.57493e-07f);
    const std::vector<float> text =
        written(written(sound, chunk, chunk, 1.92838e+31f), chunk + 1, chunk, 1.2123e+25f);
    // The rounding of a stereo track's noise floor, off the grid.
    const std::vector<float> rounded = added(sound, 11469, kLength, 3e-31f);
    struct TCase {
        const char* name;
        std::vector<float> left, right;
        double noise;
        Sides expected;
    };
    const TCase cases[] = {
        {"identical channels", sound, sound, 0.0, Sides::Alike},
        {"a tiny value added", sound, tiny, 0.0, Sides::ArdoursDamage},
        {"a tiny value added to the end, from the first frame, of a silent track",
         added(silence, 0, chunk, -2.66738e-30f), silence, 0.0, Sides::ArdoursDamage},
        {"a larger value added", larger, sound, 0.0, Sides::ArdoursDamage},
        {"a text over the first two frames, the sound's among them", sound, text, 0.0, Sides::ArdoursDamage},
        {"a text, and a stereo track's rounding", rounded, text, kSideNoise, Sides::ArdoursDamage},
        {"a stereo track's rounding alone", rounded, sound, kSideNoise, Sides::Alike},
        {"a mono track's sides must be bit for bit", rounded, sound, 0.0, Sides::Differ},
        {"one value off the grid", sound, added(tiny, 6000, kLength, -2.66738e-30f), 0.0, Sides::Differ},
        {"a value of sound level just past a chunk's head", sound,
         added(text, 4 * chunk + kChunkHeadFrames, kLength, 1e-4f), 0.0, Sides::Differ},
        {"the damage in one channel, a fault in the other", added(sound, 6000, kLength, 1e-4f), text, 0.0,
         Sides::Differ},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compareSides(c.left, c.right, c.noise), c.expected);
    }
}

// How a run of the export script ended, told from what Ardour printed and how it ended, and, for a run that
// froze, from where its threads were (gdb's stacks): Ardour's own failures, after which the test exports
// again, and the others, which are taken as the plug-in's.
enum class ExportEnding {
    Written,          // it printed "export true": the file is written, and the test judges it
    ArdoursHeapAbort, // before that, glibc's abort on Ardour's damaged heap (endedByArdoursHeapAbort)
    ArdoursFailure,   // Ardour's export said it failed ("export false")
    ArdoursFreeze,    // froze, with none of Ardour's threads inside the plug-in
    PluginHeldArdour, // froze with one of Ardour's threads inside the plug-in
    ArdoursCrash,     // crashed (a bad address, say), no frame of its stack in the plug-in (CrashStack.cpp)
    PluginCrashed,    // crashed inside the plug-in
    Unexplained,      // froze with no stack to tell (no gdb), or ended otherwise
};
void PrintTo(ExportEnding ending, std::ostream* out) {
    constexpr const char* kNames[] = {"written",
                                      "Ardour's heap abort",
                                      "Ardour's export failed",
                                      "Ardour froze",
                                      "the plug-in held Ardour",
                                      "Ardour crashed",
                                      "the plug-in crashed",
                                      "unexplained"};
    *out << kNames[int(ending)];
}

// The plug-in's binary in its bundle, as gdb lists it, and the folder of Ardour's libraries.
const std::string kPluginBinary = "/ZorvaMagStage.so";

// The last of the stacks taken of a frozen run (each taking starts with the list of libraries).
std::string lastTaking(const std::string& stacks) {
    const size_t at = stacks.rfind("\nFrom ");
    return at == std::string::npos ? stacks : stacks.substr(at + 1);
}

// The stack a crash wrote to standard error (CrashStack.cpp), or "" when none did.
std::string crashStack(const vst3test::RunResult& run) {
    const size_t at = run.err.find("crash stack (signal ");
    return at == std::string::npos ? "" : run.err.substr(at);
}
bool crashedInPlugin(const std::string& stack) {
    return stack.find(kPluginBinary + "(") != std::string::npos;
}

// A crash inside one of Ardour's component-handler methods, which only the plug-in calls (through the
// interface, whose entries are the adjusting thunks "_ZThn"): a call of the plug-in's, even where the stack
// written was cut short of the plug-in's own frames.
bool crashedInHandlerCall(const std::string& stack) {
    for (const char* method : {"restartComponent", "performEdit", "beginEdit", "endEdit",
                               "notifyProgramListChange", "notifyUnitSelection"})
        if (stack.find("_N9Steinberg6VST3PI" + std::to_string(std::strlen(method)) + method) !=
            std::string::npos)
            return true;
    return false;
}

bool printedLine(const std::string& out, const std::string& line) {
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

ExportEnding exportEnding(const vst3test::WatchedRun& w, const std::string& ardourLibDir) {
    if (printedLine(w.run.out, "export true")) return ExportEnding::Written;
    if (vst3test::endedByArdoursHeapAbort(w.run)) return ExportEnding::ArdoursHeapAbort;
    if (w.froze) {
        if (w.stacks.find("\nThread ") == std::string::npos) return ExportEnding::Unexplained;
        return vst3test::threadsHeldByPlugin(w.stacks, kPluginBinary, ardourLibDir).empty()
                   ? ExportEnding::ArdoursFreeze
                   : ExportEnding::PluginHeldArdour;
    }
    if (const std::string stack = crashStack(w.run); !stack.empty() && w.run.exitCode > 128)
        return crashedInPlugin(stack) ? ExportEnding::PluginCrashed : ExportEnding::ArdoursCrash;
    if (printedLine(w.run.out, "export false") && w.run.exitCode == 0) return ExportEnding::ArdoursFailure;
    return ExportEnding::Unexplained;
}

bool isArdours(ExportEnding ending) {
    return ending == ExportEnding::ArdoursHeapAbort || ending == ExportEnding::ArdoursFailure ||
           ending == ExportEnding::ArdoursFreeze || ending == ExportEnding::ArdoursCrash;
}

// Once the file is written, Ardour may still end by its heap abort, a crash or a freeze of its own while it
// frees the export and closes the session: the work stands. It must not end otherwise, nor crash or freeze
// inside the plug-in.
bool endedWellAfterTheExport(const vst3test::WatchedRun& w, const std::string& ardourLibDir) {
    if (w.run.exitCode == 0 || vst3test::endedByArdoursHeapAbort(w.run)) return true;
    if (const std::string stack = crashStack(w.run); !stack.empty() && w.run.exitCode > 128)
        return !crashedInPlugin(stack);
    return w.froze && w.stacks.find("\nThread ") != std::string::npos &&
           vst3test::threadsHeldByPlugin(w.stacks, kPluginBinary, ardourLibDir).empty();
}

// The `count` largest magnitudes of channel `ch`, with their frames and the other channels' values there.
std::string largestValues(const std::vector<std::vector<float>>& channels, size_t ch, size_t count = 4) {
    std::vector<size_t> frames(channels[ch].size());
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = i;
    count = std::min(count, frames.size());
    std::partial_sort(
        frames.begin(), frames.begin() + std::ptrdiff_t(count), frames.end(),
        [&](size_t a, size_t b) { return std::fabs(channels[ch][a]) > std::fabs(channels[ch][b]); });
    std::string text;
    for (size_t k = 0; k < count; ++k) {
        char line[64];
        std::snprintf(line, sizeof line, " frame %zu: %g", frames[k], channels[ch][frames[k]]);
        text += line;
        for (size_t other = 0; other < channels.size(); ++other) {
            if (other == ch || frames[k] >= channels[other].size()) continue;
            std::snprintf(line, sizeof line, " (channel %zu: %g)", other, channels[other][frames[k]]);
            text += line;
        }
        text += ";";
    }
    return text;
}

// Keeps an export and Ardour's output in ARDOUR_EXPORT_FAILURES when the test has failed by the end of the
// scope, named `name` with a number of its own.
struct KeptOnFailure {
    const std::string& exported;
    const vst3test::RunResult& run;
    std::string name;
    bool failedBefore = ::testing::Test::HasFailure();
    ~KeptOnFailure() {
        if (failedBefore || !::testing::Test::HasFailure() || exported.empty()) return;
        namespace fs = std::filesystem;
        const fs::path folder = ARDOUR_EXPORT_FAILURES;
        std::error_code error;
        fs::create_directories(folder, error);
        std::string stem = name + "-" + std::to_string(getpid());
        for (int n = 2; fs::exists(folder / (stem + ".wav")); ++n)
            stem = name + "-" + std::to_string(getpid()) + "-" + std::to_string(n);
        fs::copy_file(exported, folder / (stem + ".wav"), error);
        writeText(folder / (stem + ".txt"), run.out + run.err);
        std::fprintf(stderr, "The export and Ardour's output are kept in %s.wav and .txt\n",
                     (folder / stem).c_str());
    }
};

// Made-up runs of the export script; a frozen one's stacks, taken twice, are cut to the frames that tell.
TEST(ArdourExportEnding, ArdoursOwnFailuresAreToldFromTheRest) {
    const std::string lib = "/usr/lib/ardour7";
    const std::string libraries =
        "From                To                  Syms Read   Shared Object Library\n"
        "0x00007f329afdc2b0  0x00007f329b893065  Yes (*)     /usr/lib/ardour7/libardour.so.3\n"
        "0x00007fe930bf1ac0  0x00007fe930e870ae  Yes         "
        "/home/.vst3/ZorvaMagStage.vst3/Contents/x86_64-linux/ZorvaMagStage.so\n";
    // Ardour's engine thread in its graph, the plug-in's loader waiting for work.
    const std::string ardourWaits =
        "Thread 10 (Thread 0x7f326fba6bc0 (LWP 28878) \"RT-main-(nil)\"):\n"
        "#0  0x00007f32a0f8ad36 in ?? () from /lib/x86_64-linux-gnu/libc.so.6\n"
        "#1  0x00007f329b214335 in ARDOUR::Graph::run_one() () at /usr/lib/ardour7/libardour.so.3\n"
        "Thread 3 (Thread 0x7f32950646c0 (LWP 28637) \"impulse-loader\"):\n"
        "#0  0x00007f32a0f8ad36 in ?? () from /lib/x86_64-linux-gnu/libc.so.6\n"
        "#5  0x00007fe930d7e7cc in qel::CImpulseLoader::run() () at "
        "../Sources/Audio/Processes/ImpulseLoader.cpp:883\n"
        "#6  0x00007fe930e48329 in qel::CThread::entry(void*) () at ../Sources/Core/CThread.cpp:83\n";
    // Ardour's engine thread inside the plug-in's process call, at `place`.
    auto inside = [](const char* place) {
        return std::string(
                   "Thread 10 (Thread 0x7f326fba6bc0 (LWP 28878) \"RT-main-(nil)\"):\n"
                   "#0  0x00007f32a0f8ad36 in clock_nanosleep () from /lib/x86_64-linux-gnu/libc.so.6\n"
                   "#1  ") +
               place +
               " in qel::CModBankedConvolver::prepare() () at ../Sources/x.cpp:1\n"
               "#2  0x00007f329b300000 in ARDOUR::VST3PI::process(float**, float**, unsigned int) () at "
               "/usr/lib/ardour7/libardour.so.3\n";
    };
    const std::string held =
        libraries + inside("0x00007fe930c12345") + libraries + inside("0x00007fe930c12345");
    const std::string ardourHeld = libraries + ardourWaits + libraries + ardourWaits;
    // A crash's stacks as CrashStack.cpp writes them: in Ardour's export, and inside the plug-in's process.
    const std::string ardourCrash =
        "Butler drops pool trash\ncrash stack (signal 11):\n"
        "/build/libqel_crash_stack.so(+0x1189)[0x7f21de0aa189]\n"
        "/lib/x86_64-linux-gnu/libc.so.6(+0x3bfd0)[0x7f21dd44afd0]\n"
        "/usr/lib/ardour7/libardour.so.3(_ZN6ARDOUR13ExportHandler6finishEv+0x2c)[0x7f21de5d1a2c]\n";
    const std::string pluginCrash =
        "crash stack (signal 11):\n/build/libqel_crash_stack.so(+0x1189)[0x7f21de0aa189]\n"
        "/home/.vst3/ZorvaMagStage.vst3/Contents/x86_64-linux/ZorvaMagStage.so(+0x9a12f)[0x7f218a09a12f]\n"
        "/usr/lib/ardour7/libardour.so.3(+0x5d1a2c)[0x7f21de5d1a2c]\n";
    auto run = [](int code, const std::string& out, const std::string& err = "", bool froze = false,
                  const std::string& stacks = "") {
        vst3test::WatchedRun w;
        w.run = {code, out, err};
        w.froze = froze;
        w.stacks = stacks;
        return w;
    };
    struct TCase {
        const char* name;
        vst3test::WatchedRun run;
        ExportEnding expected;
        bool endedWell = false; // after "export true"
    };
    const TCase cases[] = {
        {"written, ended well", run(0, "latency 643\nexporting\nexport true\n"), ExportEnding::Written, true},
        {"written, then the heap abort", run(134, "exporting\nexport true\n", "free(): invalid pointer\n"),
         ExportEnding::Written, true},
        {"written, then Ardour froze", run(124, "export true\n", "", true, ardourHeld), ExportEnding::Written,
         true},
        {"written, then frozen inside the plug-in", run(124, "export true\n", "", true, held),
         ExportEnding::Written, false},
        {"written, then a crash", run(139, "export true\n"), ExportEnding::Written, false},
        {"written, then a crash in Ardour", run(139, "export true\n", ardourCrash), ExportEnding::Written,
         true},
        {"written, then a crash in the plug-in", run(139, "export true\n", pluginCrash),
         ExportEnding::Written, false},
        {"a crash in Ardour's export", run(139, "exporting\n", ardourCrash), ExportEnding::ArdoursCrash},
        {"a crash inside the plug-in", run(139, "exporting\n", pluginCrash), ExportEnding::PluginCrashed},
        {"the heap abort in the export", run(134, "exporting\n", "corrupted size vs. prev_size\n"),
         ExportEnding::ArdoursHeapAbort},
        {"Ardour's export failed", run(0, "exporting\nexport false\n"), ExportEnding::ArdoursFailure},
        {"froze in Ardour", run(124, "exporting\n", "", true, ardourHeld), ExportEnding::ArdoursFreeze},
        {"froze, the engine running through the plug-in",
         run(124, "exporting\n", "", true,
             libraries + inside("0x00007fe930c12345") + libraries + ardourWaits),
         ExportEnding::ArdoursFreeze},
        {"froze, the engine inside the plug-in at other places each time",
         run(124, "exporting\n", "", true,
             libraries + inside("0x00007fe930c12345") + libraries + inside("0x00007fe930c20000")),
         ExportEnding::ArdoursFreeze},
        {"froze inside the plug-in", run(124, "exporting\n", "", true, held), ExportEnding::PluginHeldArdour},
        {"froze, no stack", run(124, "exporting\n", "", true), ExportEnding::Unexplained},
        {"an abort without glibc's diagnosis", run(134, "exporting\n", "terminate called"),
         ExportEnding::Unexplained},
        {"a crash in the export", run(139, "exporting\n"), ExportEnding::Unexplained},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exportEnding(c.run, lib), c.expected);
        if (c.expected == ExportEnding::Written) {
            EXPECT_EQ(endedWellAfterTheExport(c.run, lib), c.endedWell);
        }
    }
    // A crash in Ardour's preset cache under the plug-in's notifyProgramListChange, its stack cut before the
    // plug-in's frames: a call of the plug-in's; Ardour's own export crash is not.
    const std::string handlerCrash =
        "crash stack (signal 11):\n"
        "/usr/lib/ardour7/libardour.so.3(_ZNK6ARDOUR10VST3Plugin9unique_idB5cxx11Ev+0x2b)[0x7fbf9dc462ab]\n"
        "/usr/lib/ardour7/libardour.so.3(_ZThn16_N9Steinberg6VST3PI23notifyProgramListChangeEii+0x34)"
        "[0x7fbf9dc36bf4]\n";
    EXPECT_TRUE(crashedInHandlerCall(handlerCrash));
    EXPECT_FALSE(crashedInHandlerCall(ardourCrash));
    EXPECT_FALSE(crashedInHandlerCall(pluginCrash));
    EXPECT_EQ(vst3test::threadsHeldByPlugin(held + libraries + inside("0x00007fe930c12345") + ardourWaits,
                                            kPluginBinary, lib),
              std::vector<std::string>{"Thread 10 (Thread 0x7f326fba6bc0 (LWP 28878) \"RT-main-(nil)\"):"});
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
        // Ardour 7.3's headless export fails now and then with no fault of ours (exportEnding): it damages
        // its own heap and aborts (also with no plug-in on the track), when it frees the export's channels
        // after the file is written or earlier, or the file it writes holds bytes of its own at the heads of
        // its chunks in one channel (compareSides); its export may say it failed, or it may freeze in its
        // own code. Such a run is said on standard error and exported again in a fresh session folder,
        // kTries in all; any other ending or difference fails at once. The last run that wrote its file is
        // the one judged.
        // A crash of Ardour's writes its stack (CrashStack.cpp), which tells where it crashed.
        std::vector<std::string> exportEnv = home.env();
        exportEnv.push_back(std::string("LD_PRELOAD=") + CRASH_STACK);
        vst3test::WatchedRun last, judged;
        ExportEnding ending = ExportEnding::Unexplained;
        std::string exported, exportDir;
        std::vector<std::vector<float>> channels;
        Sides sides = Sides::Alike;
        int damagedTries = 0;
        bool written = false;
        for (int attempt = 0; attempt < kTries; ++attempt) {
            const std::string attemptTag = tag + "-" + std::to_string(attempt);
            const std::string folder = home.dir.file("export" + attemptTag);
            std::filesystem::create_directories(folder);
            last = vst3test::runWatched({kArdourLua, ARDOUR_EXPORT_SCRIPT, home.dir.file("mix" + attemptTag),
                                         std::to_string(c.inputs), sound, chunkFile, folder, kPresetId,
                                         c.choices},
                                        exportEnv, kExportLimitSeconds);
            ending = exportEnding(last, vst3test::kArdourInstall.libDir);
            const char* again = attempt + 1 < kTries ? ": exported again" : "";
            if (isArdours(ending)) {
                std::fprintf(stderr, "Ardour's export, try %d of %d, ended by %s (exit code %d)%s\n%s%s%s",
                             attempt + 1, kTries, testing::PrintToString(ending).c_str(), last.run.exitCode,
                             again, last.run.out.c_str(), last.run.err.c_str(),
                             lastTaking(last.stacks).c_str());
                continue;
            }
            if (ending != ExportEnding::Written) break;
            judged = last, exportDir = folder, written = true;
            exported.clear();
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                if (entry.path().extension() == ".wav") exported = entry.path().string();
            channels = exported.empty() ? std::vector<std::vector<float>>{} : readChannels(exported);
            if (exported.empty() || channels.size() != 2) break;
            sides = compareSides(channels[0], channels[1], c.inputs == 1 ? 0.0 : kSideNoise);
            if (sides != Sides::ArdoursDamage) break;
            ++damagedTries;
            std::fprintf(stderr,
                         "Ardour's export %s, try %d of %d, is damaged at the heads of its %zu-frame chunks "
                         "(largest values:%s /%s)%s\n",
                         exported.c_str(), attempt + 1, kTries, kArdourExportChunk,
                         largestValues(channels, 0).c_str(), largestValues(channels, 1).c_str(), again);
        }
        std::string heldThreads;
        for (const std::string& thread :
             vst3test::threadsHeldByPlugin(last.stacks, kPluginBinary, vst3test::kArdourInstall.libDir))
            heldThreads += "held by the plug-in: " + thread + "\n";
        const std::string lastEnding = testing::PrintToString(ending) + " (exit code " +
                                       std::to_string(last.run.exitCode) + "; 124: it froze, stopped after " +
                                       std::to_string(kExportLimitSeconds) + " s)\n" + heldThreads +
                                       last.run.out + last.run.err + last.stacks;
        ASSERT_TRUE(ending == ExportEnding::Written || isArdours(ending))
            << "Ardour's export ended by " << lastEnding;
        ASSERT_TRUE(written) << "Ardour's export failed by its own fault in all " << kTries
                             << " tries, the last by " << lastEnding;
        const vst3test::RunResult& r = judged.run;
        EXPECT_TRUE(endedWellAfterTheExport(judged, vst3test::kArdourInstall.libDir))
            << "Ardour ended otherwise than by its known heap abort or a freeze of its own after the export "
               "was written: exit code "
            << r.exitCode << "\n"
            << r.out << r.err << judged.stacks;
        if (vst3test::endedByArdoursHeapAbort(r) || judged.froze)
            std::fprintf(stderr, "Ardour %s after the export was written\n",
                         judged.froze ? "froze in its own code" : "aborted on its damaged heap");
        ASSERT_FALSE(exported.empty()) << "nothing exported into " << exportDir << "\n" << r.out << r.err;
        ASSERT_EQ(channels.size(), 2u) << r.out << r.err;
        // A case that fails leaves its export and Ardour's output in the build tree.
        const KeptOnFailure kept{exported, r, "export" + tag};
        if (sides == Sides::ArdoursDamage) {
            // Damaged in every try that wrote its file: the impulse (far from a chunk's head) is found in the
            // frames past the heads, and the rest of the two sides must be alike as before.
            std::fprintf(stderr,
                         "Ardour's export was damaged in all %d tries (%d at the heads of its chunks%s): the "
                         "impulse is found past the heads of its %zu-frame chunks in %s\n",
                         kTries, damagedTries,
                         damagedTries < kTries ? ", the others by its own failures" : "", kArdourExportChunk,
                         exported.c_str());
            for (std::vector<float>& channel : channels)
                for (size_t i = 0; i < channel.size(); ++i)
                    if (atChunkHead(i)) channel[i] = 0.0f;
        }
        for (size_t ch = 0; ch < 2; ++ch) {
            ASSERT_GE(channels[ch].size(), kFrames / 2) << r.out;
            EXPECT_NEAR(peakPosition(channels[ch]), double(kImpulseAt), 1.0)
                << "channel " << ch << "; its largest values:" << largestValues(channels, ch)
                << "\nArdour's latency of the track: " << r.out;
        }
        if (c.inputs == 1) {
            std::string differences;
            int shown = 0;
            for (size_t i = 0; i < channels[0].size() && i < channels[1].size() && shown < 8; ++i) {
                if (std::memcmp(&channels[0][i], &channels[1][i], sizeof(float)) == 0) continue;
                char line[96];
                std::snprintf(line, sizeof line, " frame %zu: %g / %g;", i, channels[0][i], channels[1][i]);
                differences += line;
                ++shown;
            }
            EXPECT_NE(sides, Sides::Differ)
                << "left and right differ otherwise than by Ardour's damage (" << channels[0].size() << " / "
                << channels[1].size() << " frames) at" << differences;
        }
    }
}

// A session of sixteen stereo tracks, each with the product given a user preset of its own from Ardour's
// list (every factor, the impulse on and off, two tapes), saved, closed and loaded again, as a user opens a
// large mix; with IIR and with linear-phase filters. Ardour offers no run loop here: loading the session,
// its main thread sets the instances up one after the other while the earlier ones already move their
// latency, and whatever the plug-in tells Ardour from a thread of its own runs beside that. It must not
// crash inside the plug-in, and every track must come back with its preset's latency. Ardour's own heap
// aborts and crashes with no frame of the plug-in's are tried again, as the export's are.
TEST(ProductArdour, ASessionOfSixteenInstancesLoadsAgainWithoutACrashOfOurs) {
    VST3TEST_SKIP_WITHOUT_ARDOUR();
    for (const bool linearPhase : {false, true}) {
        SCOPED_TRACE(linearPhase ? "linear phase" : "IIR");
        ArdourHome home;
        ASSERT_EQ(home.scan(home.installBundle(kBundle)).exitCode, 0);
        if (linearPhase) {
            const auto stored = vst3test::runProgram(
                {QELSTATE_EXE, home.dir.file("lp.state"), "plugin.modMain.lp-oversampling-enable=1"},
                home.env());
            ASSERT_EQ(stored.exitCode, 0) << stored.err;
        }
        ASSERT_EQ(vst3test::runProgram(
                      {QELDEMO_EXE, home.dir.file("in.wav"), "--seconds", "0.05", "--rate", "48000"})
                      .exitCode,
                  0);
        constexpr int kTracks = 16;
        std::string labels;
        std::vector<long> latencies;
        for (int i = 0; i < kTracks; ++i) {
            const std::string name = "Mix " + std::to_string(i + 1);
            const std::string state = home.dir.file("mix" + std::to_string(i) + ".state");
            const auto made = vst3test::runProgram(
                {QELSTATE_EXE, state, "plugin.modMain.oversampling=" + std::to_string(1 + i % 4),
                 "plugin.modMain.modDarAruva.cab-enable=" + std::to_string(i / 4 % 2),
                 "plugin.modMain.modDarAruva.cab-index=" + std::to_string(i / 8)},
                home.env());
            ASSERT_EQ(made.exitCode, 0) << made.err;
            // The latency the state brings, as our own host reads it.
            const auto rendered =
                vst3test::runProgram({VST3HOST_EXE, "render", kBundle, home.dir.file("in.wav"),
                                      home.dir.file("out.wav"), "--state", state, "--no-progress"},
                                     home.env());
            ASSERT_EQ(rendered.exitCode, 0) << rendered.out << rendered.err;
            const size_t at = rendered.out.find(", latency ");
            ASSERT_NE(at, std::string::npos) << rendered.out;
            latencies.push_back(std::strtol(rendered.out.c_str() + at + 10, nullptr, 10));
            home.installUserPreset(name, kClassId, readAll(state));
            labels += (i ? "|" : "") + name;
        }
        std::vector<std::string> env = home.env();
        env.push_back(std::string("LD_PRELOAD=") + CRASH_STACK);
        vst3test::WatchedRun last;
        ExportEnding ending = ExportEnding::Unexplained;
        for (int attempt = 0; attempt < kTries; ++attempt) {
            last = vst3test::runWatched(
                {kArdourLua, ARDOUR_INSTANCES_SCRIPT, home.dir.file("mix" + std::to_string(attempt)), labels},
                env, kExportLimitSeconds);
            const std::string stack = crashStack(last.run);
            ASSERT_FALSE(!stack.empty() && (crashedInPlugin(stack) || crashedInHandlerCall(stack)))
                << "Ardour crashed inside the plug-in or a call of the plug-in's:\n"
                << last.run.out << last.run.err;
            ASSERT_TRUE(!last.froze || vst3test::threadsHeldByPlugin(last.stacks, kPluginBinary,
                                                                     vst3test::kArdourInstall.libDir)
                                           .empty())
                << "the plug-in held Ardour:\n"
                << last.run.out << last.stacks;
            if (printedLine(last.run.out, "done")) break;
            ending = exportEnding(last, vst3test::kArdourInstall.libDir);
            ASSERT_TRUE(isArdours(ending)) << "Ardour ended by " << testing::PrintToString(ending)
                                           << " (exit code " << last.run.exitCode << ")\n"
                                           << last.run.out << last.run.err << last.stacks;
            std::fprintf(stderr, "Ardour's session, try %d of %d, ended by %s (exit code %d)\n%s%s",
                         attempt + 1, kTries, testing::PrintToString(ending).c_str(), last.run.exitCode,
                         last.run.out.c_str(), last.run.err.c_str());
        }
        const vst3test::RunResult& r = last.run;
        ASSERT_TRUE(printedLine(r.out, "done"))
            << "Ardour failed by its own fault in all " << kTries << " tries\n"
            << r.out << r.err;
        EXPECT_TRUE(printedLine(r.out, "rolled true")) << r.out;
        for (int i = 0; i < kTracks; ++i) {
            const std::string line =
                "latency\t" + std::to_string(i + 1) + "\t" + std::to_string(latencies[size_t(i)]);
            EXPECT_TRUE(printedLine(r.out, line)) << "track " << i + 1 << " should say " << line << "\n"
                                                  << r.out;
        }
    }
}

} // namespace ardour_export
