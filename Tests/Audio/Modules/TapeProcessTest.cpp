// The tape process as graph processes: the recording and playback stage modules in their terminal
// processes, and the banked convolver on an in-memory impulse set and on user files (latency in every
// state, status texts, resampling, bad files, loading on the loader thread while blocks flow), then the
// three in a row with the shipped impulses.
#include "Audio/CAudioParam.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessStack.h"
#include "Audio/Graph/TerminalTestSupport.h"
#include "Audio/Processes/CModBankedConvolver.h"
#include "Audio/Processes/CModDarAruva.h"
#include "Core/CMemoryReader.h"
#include "Core/CResourceReader.h"
#include "Other/CFileSet.h"
#include "Other/CWaveFile.h"
#include "Support/AudioThreadProbe.h"
#include "Support/Dsp.h"
#include "Support/Registration.h"
#include "Support/TempDir.h"
#include "UI/Resources/CFontObject.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <set>
#include <thread>

extern const qel::CEmbeddedResource productResources[];

namespace qel::test {
namespace {

constexpr int32_t kOnset = 58; // the built-in impulses' onset and the convolver's latency at 44.1 kHz,
                               // which a user file is given before its first sample

std::string stringParam(const char* name, const char* def) {
    return std::string("<audio:param name=\"") + name +
           "\" element-size=\"1\" data-type=\"string\" is-global=\"true\" "
           "converter=\"shared::audio.cvt.text\" "
           "def-values=\"" +
           def + "\"/>";
}

std::string allocs(std::initializer_list<const char*> names) {
    std::string s;
    int i = 0;
    for (const char* n : names) {
        s += "<audio:param-alloc name=\"a" + std::to_string(i) + "\" param-name=\"" + n + "\" index=\"" +
             std::to_string(i) + "\"/>";
        ++i;
    }
    return s;
}

const std::string kDefs =
    R"(<audio:modGain name="main"><audio:param-alloc name="a0" param-name="host-offline" index="5"/>)" +
    globalParam("host-offline", "0", "0", "1") + R"(</audio:modGain>
       <core:object name="cvt"><audio:cvt-text name="text"/></core:object>
       <audio:modDarAruva name="rec" xfade-length="0.015">)" +
    allocs({"recgain", "saturation", "flutter", "hardness", "emphasis", "highgain", "mode", "fluttermode"}) +
    globalParam("recgain", "1", "0", "40") + globalParam("saturation", "1", "0", "1") +
    globalParam("flutter", "0.5", "0", "1") + globalParam("hardness", "0.5", "0", "1") +
    globalParam("emphasis", "10", "-18", "18") + globalParam("highgain", "0", "-12", "12") +
    globalParam("mode", "0", "0", "4") + globalParam("fluttermode", "0", "0", "4") +
    R"(</audio:modDarAruva>
       <audio:modDarAruvaPost name="post" xfade-length="0.015">)" +
    allocs({"flutter", "emphasis", "highgain", "fluttermode"}) + globalParam("flutter", "0.5", "0", "1") +
    globalParam("emphasis", "10", "-18", "18") + globalParam("highgain", "0", "-12", "12") +
    globalParam("fluttermode", "0", "0", "4") +
    R"(</audio:modDarAruvaPost>
       <audio:modBankedConvolver name="conv" status-param="status" latency="0.00131519">)" +
    allocs({"index", "filename", "enable"}) + globalParam("index", "1", "0", "256") +
    stringParam("filename", "Default") + globalParam("enable", "1", "0", "1") + stringParam("status", "") +
    R"(</audio:modBankedConvolver>
       <audio:modBankedConvolver name="conv0" latency="0">)" +
    allocs({"index", "filename", "enable"}) + globalParam("index", "0", "0", "256") +
    stringParam("filename", "") + globalParam("enable", "1", "0", "1") + "</audio:modBankedConvolver>";

// A stacked tape container with the convolver's "enable" set to `enable`, the given impulse and no
// flutter; with `global` the parameters of the copies can be written by name
// ("plugin.<container copy>.conv.index") and the convolver writes its status.
std::string tapeContainer(const char* name, const char* enable, const char* index = "4",
                          const std::string& file = "", bool global = false) {
    std::string text = std::string("<audio:process-def name=\"") + name +
                       R"(" bypass-state-id="-1" is-stacked="true">
             <audio:modDarAruva name="rec" bypass-state-id="-1">)" +
                       allocs({"recgain", "saturation", "flutter"}) + globalParam("recgain", "1", "0", "40") +
                       globalParam("saturation", "1", "0", "1") + globalParam("flutter", "0", "0", "1") +
                       R"(</audio:modDarAruva>
             <audio:modBankedConvolver name="conv" bypass-state-id="-1" fileset="shared::audio.fs.impulses"
                 latency="0.00131519">)" +
                       allocs({"index", "filename", "enable"}) + globalParam("index", index, "0", "256") +
                       stringParam("filename", file.c_str()) + globalParam("enable", enable, "0", "1") +
                       R"(</audio:modBankedConvolver>
             <audio:modDarAruvaPost name="post" bypass-state-id="-1">)" +
                       allocs({"flutter"}) + globalParam("flutter", "0", "0", "1") +
                       R"(</audio:modDarAruvaPost>
             <audio:process-link name="l0" src="*" dst="rec"/>
             <audio:process-link name="l1" src="rec" dst="conv"/>
             <audio:process-link name="l2" src="conv" dst="post"/>
             <audio:process-link name="l3" src="post" dst="*"/>
           </audio:process-def>)";
    // Parameters of the definitions only: the copies read their defaults.
    if (global) {
        const size_t at = text.find("latency=\"0.00131519\">");
        text.insert(at, "status-param=\"status\" ");
        text.insert(text.find("</audio:modBankedConvolver>"), stringParam("status", ""));
        return text;
    }
    for (size_t at; (at = text.find(" is-global=\"true\"")) != std::string::npos;) text.erase(at, 17);
    return text;
}

void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void putTag(std::vector<uint8_t>& b, const char* t) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(t[i]));
}

// A WAVE file: 24-bit PCM or 32-bit float, sample(c, i) per channel; `declaredFrames` above `frames`
// makes a truncated file.
struct TWave {
    int channels = 1;
    uint32_t rate = 44100;
    bool isFloat = false;
    int64_t frames = 0;
    int64_t declaredFrames = -1;
    std::function<double(int, int64_t)> sample = [](int, int64_t i) { return i == kOnset ? 0.5 : 0.0; };

    std::vector<uint8_t> bytes() const {
        const int bits = isFloat ? 32 : 24;
        const uint32_t align = uint32_t(channels * bits / 8);
        const int64_t declared = declaredFrames >= 0 ? declaredFrames : frames;
        std::vector<uint8_t> b;
        putTag(b, "RIFF");
        put32(b, uint32_t(36 + declared * align));
        putTag(b, "WAVE");
        putTag(b, "fmt ");
        put32(b, 16);
        put16(b, isFloat ? 3 : 1);
        put16(b, uint32_t(channels));
        put32(b, rate);
        put32(b, rate * align);
        put16(b, align);
        put16(b, uint32_t(bits));
        putTag(b, "data");
        put32(b, uint32_t(declared * align));
        for (int64_t i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c) {
                const double v = sample(c, i);
                if (isFloat) {
                    const float f = float(v);
                    uint32_t u;
                    std::memcpy(&u, &f, 4);
                    put32(b, u);
                } else {
                    const int32_t s = int32_t(std::lround(std::clamp(v, -1.0, 1.0) * 8388607.0));
                    for (int k = 0; k < 3; ++k) b.push_back(uint8_t(uint32_t(s) >> (8 * k)));
                }
            }
        return b;
    }
};

class TapeProcess : public TerminalTest {
protected:
    void SetUp() override {
        TerminalTest::SetUp();
        ASSERT_EQ(registerCreatorTablesOnce({resourceObjectCreatorTable}), "");
        registerEmbeddedResourcesOnce(productResources);
        ASSERT_EQ(loadDefs(kDefs + R"(<core:object name="fs"><fileset name="impulses"
                  file="Impulses/DarAruvaImpulses.fs"/></core:object>)" +
                           tapeContainer("tapeOn", "1") + tapeContainer("tapeOff", "0") +
                           tapeContainer("tapeLive", "1", "4", "", true) +
                           tapeContainer("tapeUser", "1", "0",
                                         writeFile("stack.wav", TWave{.frames = 4410}.bytes()))),
                  "");
    }
    // Adds a file to the in-memory set (the bytes are kept by the fixture).
    void addImpulse(int32_t id, const TWave& wave) {
        files.push_back(wave.bytes());
        TFileSetEntry& entry = set.entries.findOrInsert(id)->value;
        entry.name = CString("impulse");
        entry.direct = files.back().data();
        entry.size = uint32_t(files.back().size());
    }
    std::string writeFile(const char* name, const std::vector<uint8_t>& bytes) {
        const std::string path = folder.file(name);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    CModBankedConvolver* convolver(const char* def = "conv", const char* name = "c") {
        auto* c = instantiate<CModBankedConvolver>(def, name);
        if (c) c->fileSet = &set;
        return c;
    }
    // One mono 44.1 kHz source feeding two convolvers side by side, each into its own sink; `order` runs
    // each convolver before its sink.
    struct TConvolverPair {
        CTestSource* src;
        CModBankedConvolver* first;
        CModBankedConvolver* second;
        CTestSink* firstOut;
        CTestSink* secondOut;
        std::vector<CAudioProcessBase*> order;
    };
    TConvolverPair convolverPair(const char* firstName, const char* secondName) {
        TConvolverPair pair{source({0}, 44100.0),
                            convolver("conv", firstName),
                            convolver("conv", secondName),
                            sink(),
                            sink(),
                            {}};
        pair.src->addInputLink(pair.first, 0, 0);
        pair.src->addInputLink(pair.second, 0, 0);
        pair.first->addInputLink(pair.firstOut, 0, 0);
        pair.second->addInputLink(pair.secondOut, 0, 0);
        pair.order = {pair.first, pair.firstOut, pair.second, pair.secondOut};
        return pair;
    }
    void setText(const char* name, const std::string& text) {
        collector->findParam(CString((std::string("plugin.") + name).c_str()))
            ->setText(0, 0, CString(text.c_str()), nullptr, nullptr, TValueCapture{});
        collector->processUpdates();
    }
    // The status text once the loader thread has written `expected` (or the last text after 5 s).
    std::string status(const std::string& expected, const char* name = "plugin.c.status") {
        CAudioParam* p = collector->findParam(CString(name));
        std::string text;
        for (int i = 0; i < 5000; ++i) {
            {
                CAudioParamLock lock(p); // the loader thread writes under this lock
                text = p->getText(0, 0).toStdString();
            }
            if (text == expected) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return text;
    }
    // A block of silence, then a unit impulse through source -> process -> sink; returns channel `key`
    // from the impulse on.
    std::vector<double> impulseResponse(CTestSource* src, CAudioProcessBase* p, CTestSink* out, int blocks,
                                        int32_t key = 0) {
        src->position = 0;
        src->value = [](int32_t, int64_t i) { return i == 256 ? 1.0 : 0.0; };
        out->samples.clear();
        for (int b = 0; b <= blocks; ++b) run({src}, {p, out}, 256);
        const std::vector<double>& y = out->samples[key];
        return std::vector<double>(y.begin() + 256, y.end());
    }
    // Bad user files (what, path), written into the folder.
    std::vector<std::pair<std::string, std::string>> badUserFiles();
    // Runs blocks until no user file is loading (at most 5 s).
    void runWhileLoading(const std::vector<CTestSource*>& sources,
                         const std::vector<CAudioProcessBase*>& order) {
        auto loading = [&] {
            for (CAudioProcessBase* p : order)
                if (auto* c = dynamic_cast<CModBankedConvolver*>(p); c && c->isLoading()) return true;
            return false;
        };
        run(sources, order, 64);
        for (int i = 0; i < 5000 && loading(); ++i) {
            run(sources, order, 64);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_FALSE(loading());
    }
    static int32_t peakAt(const std::vector<double>& y) {
        int32_t peak = 0;
        for (size_t i = 0; i < y.size(); ++i)
            if (std::fabs(y[i]) > std::fabs(y[size_t(peak)])) peak = int32_t(i);
        return peak;
    }

    CFileSet set;
    std::vector<std::vector<uint8_t>> files;
    TempDir folder;
};

TEST_F(TapeProcess, LatenciesPerRate) {
    struct Case {
        double rate;
        uint32_t stage;
        uint32_t convolver;
    };
    for (const Case& c :
         {Case{44100, 3, 58}, Case{48000, 4, 63}, Case{96000, 6, 126}, Case{192000, 10, 253}}) {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << " Hz");
        auto* src = source({0}, c.rate);
        auto* rec = instantiate("rec", "r");
        auto* conv = convolver("conv0", "c0"); // index 0 without a file: load error, delays only
        auto* post = instantiate("post", "p");
        auto* out = sink();
        src->addInputLink(rec, 0, 0);
        rec->addInputLink(conv, 0, 0);
        conv->addInputLink(post, 0, 0);
        post->addInputLink(out, 0, 0);
        run({src}, {rec, conv, post, out}, 64);
        EXPECT_EQ(rec->format[0].latency, c.stage);
        EXPECT_EQ(post->format[0].latency, c.stage + c.stage); // latency 0: the convolver adds none
        EXPECT_EQ(out->port0->channels[0].latency, 2 * c.stage);

        auto* src2 = source({0}, c.rate);
        auto* conv2 = convolver("conv", "c2");
        auto* out2 = sink();
        src2->addInputLink(conv2, 0, 0);
        conv2->addInputLink(out2, 0, 0);
        run({src2}, {conv2, out2}, 64);
        EXPECT_EQ(out2->port0->channels[0].latency, c.convolver);
        graph.clear();
    }
}

// Every state of the convolver delays the signal by the reported 58 samples at 44.1 kHz; a mono impulse
// serves both channels of a stereo signal. The alignment delays exist in every state (switching the impulse
// off then makes none on the audio thread); they run only while no engines do.
TEST_F(TapeProcess, ConvolverKeepsItsLatencyInEveryState) {
    TWave wave;
    wave.frames = int64_t(2.5 * 44100);
    wave.sample = [](int, int64_t i) { return i == kOnset ? 1.0 : 0.0; };
    addImpulse(1, wave);
    auto* src = source({0, 1}, 44100.0);
    auto* conv = convolver();
    auto* out = sink();
    src->addInputLink(conv, 0, 0);
    conv->addInputLink(out, 0, 0);

    struct State {
        const char* what;
        double index;
        double enable;
        const char* status;
        int32_t engines;
    };
    for (const State& s :
         {State{"loaded", 1, 1, "Loaded (44100, 24-bit, 2.500 s)", 2},
          State{"bypass", 1, 0, kStatusBypass, 0}, State{"missing entry", 7, 1, kStatusLoadError, 0},
          State{"loaded again", 1, 1, "Loaded (44100, 24-bit, 2.500 s)", 2}}) {
        SCOPED_TRACE(s.what);
        write("c.index", 0, s.index);
        write("c.enable", 0, s.enable);
        for (int32_t key : {0, 1}) {
            const std::vector<double> y = impulseResponse(src, conv, out, 2, key);
            EXPECT_EQ(peakAt(y), kOnset);
            EXPECT_NEAR(std::fabs(y[kOnset]), 1.0, 0.02); // a unit impulse keeps a gain near 1
        }
        EXPECT_EQ(out->port0->channels[0].latency, uint32_t(kOnset));
        EXPECT_EQ(conv->engineCount(), s.engines);
        EXPECT_EQ(conv->delayCount(), 2); // made with the format; they wait while engines run
        EXPECT_EQ(status(s.status), s.status);
    }
}

TEST_F(TapeProcess, ConvolverCutsLongFilesAndResamples) {
    TWave longFile;
    longFile.isFloat = true;
    longFile.frames = 20 * 44100;
    addImpulse(1, longFile);
    TWave shortFile;
    shortFile.frames = 4410;
    addImpulse(2, shortFile);

    auto* src = source({0}, 44100.0);
    auto* conv = convolver();
    auto* out = sink();
    src->addInputLink(conv, 0, 0);
    conv->addInputLink(out, 0, 0);
    run({src}, {conv, out}, 64);
    EXPECT_EQ(status("Loaded (44100, 32-bit, 20.000 s)"), "Loaded (44100, 32-bit, 20.000 s)");
    ASSERT_EQ(conv->engineCount(), 1);
    EXPECT_EQ(conv->getPath().plays()->length, 15 * 44100); // cut to 15 s

    // 44.1 kHz on a 96 kHz graph: frames * 96000 / 44100 samples, onset moved with the rate.
    auto* src96 = source({0}, 96000.0);
    auto* conv96 = convolver("conv", "c96");
    auto* out96 = sink();
    src96->addInputLink(conv96, 0, 0);
    conv96->addInputLink(out96, 0, 0);
    write("c96.index", 0, 2);
    const std::vector<double> y = impulseResponse(src96, conv96, out96, 4);
    EXPECT_NEAR(peakAt(y), kOnset * 96000.0 / 44100.0, 1.0);
    EXPECT_EQ(out96->port0->channels[0].latency, 126u);
    ASSERT_EQ(conv96->engineCount(), 1);
    EXPECT_EQ(conv96->getPath().plays()->length, 9600);
}

// A built-in reload that fails (the graph's rate beyond what an impulse can be brought to: 8X of
// 176.4 and 192 kHz, above 768 kHz, or a rate of a few hertz) leaves no impulse: no engines, the load
// error, the input delayed by the latency. Nothing is freed twice (the sanitizer build checks), the
// output stays finite, and the impulse comes back at the next usable rate, round after round.
TEST_F(TapeProcess, FailedBuiltInReloadsLeaveNoImpulse) {
    TWave wave;
    wave.frames = 4410;
    wave.sample = [](int, int64_t i) { return i == 80 ? 1.0 : 0.0; };
    addImpulse(1, wave);
    auto* src = source({0, 1}, 44100.0);
    auto* conv = convolver();
    auto* out = sink();
    src->addInputLink(conv, 0, 0);
    conv->addInputLink(out, 0, 0);
    TChannelFormatEntry stereo[2];
    stereo[0].key = 0;
    stereo[1].key = 1;
    for (int round = 0; round < 3; ++round) {
        for (double rate : {8 * 192000.0, 8 * 176400.0, 800000.0, 10.0, 5.0, 0.5, 0.0}) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", graph rate " << rate << " Hz");
            src->setFormat(stereo, 2, 44100.0);
            for (int i = 0; i < 2; ++i) run({src}, {conv, out}, 64);
            ASSERT_EQ(conv->engineCount(), 2);
            src->setFormat(stereo, 2, rate);
            for (int i = 0; i < 3; ++i) run({src}, {conv, out}, 64);
            EXPECT_EQ(conv->engineCount(), 0);
            EXPECT_EQ(status(kStatusLoadError), kStatusLoadError);
            for (const auto& [key, channel] : out->samples)
                for (double v : channel) ASSERT_TRUE(std::isfinite(v)) << key;
            out->samples.clear();
        }
    }
    src->setFormat(stereo, 2, 44100.0);
    EXPECT_EQ(peakAt(impulseResponse(src, conv, out, 2)), 80);
}

// "index" beyond the entries of the set (the shipped set has eight) has one result whatever came
// before: no impulse, as for any entry the set lacks. A running convolver that played impulse 3 and a
// fresh one that starts at the missing index give the same output: the input delayed by the latency.
TEST_F(TapeProcess, IndexBeyondTheSetGivesNoImpulseWhateverTheHistory) {
    for (int32_t id = 1; id <= 8; ++id) {
        TWave wave;
        wave.frames = 2000;
        wave.sample = [id](int, int64_t i) { return i == 60 + 10 * id ? 1.0 : 0.0; };
        addImpulse(id, wave);
    }
    auto* src = source({0}, 44100.0);
    auto* running = convolver("conv", "c");
    auto* out = sink();
    src->addInputLink(running, 0, 0);
    running->addInputLink(out, 0, 0);
    write("c.index", 0, 3);
    EXPECT_EQ(peakAt(impulseResponse(src, running, out, 2)), 90);
    for (double index : {9.0, 20.0, 32.0}) {
        SCOPED_TRACE(testing::Message() << "index " << index);
        write("c.index", 0, 3);
        run({src}, {running, out}, 64);
        ASSERT_EQ(running->engineCount(), 1);
        write("c.index", 0, index);
        const std::vector<double> afterHistory = impulseResponse(src, running, out, 2);
        EXPECT_EQ(running->engineCount(), 0);
        EXPECT_EQ(status(kStatusLoadError), kStatusLoadError);

        auto* src2 = source({0}, 44100.0);
        const std::string name = "f" + std::to_string(int(index));
        auto* fresh = convolver("conv", name.c_str());
        auto* out2 = sink();
        src2->addInputLink(fresh, 0, 0);
        fresh->addInputLink(out2, 0, 0);
        write((name + ".index").c_str(), 0, index);
        const std::vector<double> reopened = impulseResponse(src2, fresh, out2, 2);
        EXPECT_EQ(fresh->engineCount(), 0);
        EXPECT_EQ(peakAt(reopened), kOnset);
        EXPECT_EQ(reopened[kOnset], 1.0);
        EXPECT_EQ(afterHistory, reopened);
    }
}

// The status of a bad user file of badUserFiles: the load error and what is wrong with the file.
std::string failureStatus(const std::string& what) {
    const std::string reason = what == "missing"    ? "it does not exist"
                               : what == "a folder" ? "it is a folder"
                               : what == "too large"
                                   ? "it is larger than the 128 MiB an impulse file may have"
                                   : kFailureNotUsable;
    return std::string(kStatusLoadError) + kStatusReasonSeparator + reason;
}

// User files that cannot serve, each by its path: missing, a folder, larger than the cap (a sparse file,
// nothing is read), not sound, cut short, rate 0 or above 768 kHz, no channels or frames, samples that
// are not finite.
std::vector<std::pair<std::string, std::string>> TapeProcess::badUserFiles() {
    TWave good;
    good.frames = 1000;
    auto with = [&](std::function<void(TWave&)> change) {
        TWave w = good;
        change(w);
        return w.bytes();
    };
    const std::string large = folder.file("large.wav");
    std::ofstream(large, std::ios::binary).write("RIFF", 4);
    EXPECT_EQ(::truncate(large.c_str(), kMaxImpulseFileBytes + 1), 0);
    return {
        {"missing", folder.file("missing.wav")},
        {"a folder", folder.path()},
        {"too large", large},
        {"not sound", writeFile("text.wav", {'h', 'e', 'l', 'l', 'o'})},
        {"cut short", writeFile("cut.wav", with([](TWave& w) { w.declaredFrames = 5000; }))},
        {"rate 0", writeFile("rate0.wav", with([](TWave& w) { w.rate = 0; }))},
        {"rate above 768 kHz", writeFile("fast.wav", with([](TWave& w) { w.rate = 800000; }))},
        {"no channels", writeFile("nochannels.wav", with([](TWave& w) { w.channels = 0; }))},
        {"no frames", writeFile("noframes.wav", with([](TWave& w) { w.frames = 0; }))},
        {"not finite", writeFile("nan.wav", with([](TWave& w) {
                                     w.isFloat = true;
                                     w.sample = [](int, int64_t i) { return i == 3 ? std::nan("") : 0.0; };
                                 }))},
    };
}

// A user file that fails while engines of the same rate and channel count play leaves them playing:
// the status says "[B]Load error[/B]", no alignment delay comes in, the latency stays, and the blocks
// around the failure allocate nothing and take no blocking lock. Whether the impulse that plays is a
// built-in one ("Tape 3") or an earlier user file; going back to the earlier index and file (what an
// undo of the file load does) plays the earlier impulse again.
TEST_F(TapeProcess, ABadUserFileKeepsTheImpulseThatPlays) {
    TWave tape3;
    tape3.frames = 2000;
    tape3.sample = [](int, int64_t i) { return i == 90 ? 1.0 : 0.0; };
    addImpulse(3, tape3);
    TWave user;
    user.frames = 1000;
    user.sample = [](int, int64_t i) { return i == 100 ? 1.0 : 0.0; };
    const std::string userFile = writeFile("user.wav", user.bytes());
    struct Earlier {
        const char* what;
        double index;
        std::string file;
        int32_t peak;
    };
    const std::vector<Earlier> earlier = {{"built-in impulse 3", 3, "", 90},
                                          {"user file", 0, userFile, 100 + kOnset}};
    const auto bad = badUserFiles();

    auto* src = source({0, 1}, 44100.0);
    auto* conv = convolver();
    auto* out = sink();
    src->addInputLink(conv, 0, 0);
    conv->addInputLink(out, 0, 0);
    const std::vector<CTestSource*> sources = {src};
    const std::vector<CAudioProcessBase*> order = {conv, out};
    CImpulseLoader& loader = conv->getLoader();
    for (const Earlier& e : earlier) {
        for (const auto& [what, path] : bad) {
            SCOPED_TRACE(testing::Message() << what << " after the " << e.what);
            write("c.index", 0, e.index);
            setText("c.filename", e.file);
            runWhileLoading(sources, order);
            ASSERT_EQ(conv->engineCount(), 2);
            const std::vector<double> before = impulseResponse(src, conv, out, 2, 1);
            ASSERT_EQ(peakAt(before), e.peak);

            // The bad file is asked for while the loader holds back; the result then lands while the
            // probe counts.
            loader.holdLoads(true);
            write("c.index", 0, 0);
            setText("c.filename", path);
            src->value = [](int32_t key, int64_t i) { return std::sin(0.01 * double(i) + key); };
            out->samples.clear();
            for (int i = 0; i < 3; ++i) run(sources, order, 64);
            ASSERT_TRUE(conv->isLoading());
            out->samples[0].reserve(1 << 20);
            out->samples[1].reserve(1 << 20);
            loader.holdLoads(false);
            ProbeCounts counts;
            {
                std::optional<AudioThreadProbe> probe;
                if (audioThreadProbeAvailable()) probe.emplace();
                for (int i = 0; i < 5000 && conv->isLoading(); ++i) {
                    run(sources, order, 64);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                for (int i = 0; i < 20; ++i) run(sources, order, 64);
                if (probe) counts = probe->stop();
            }
            ASSERT_FALSE(conv->isLoading());
            EXPECT_EQ(counts.allocations, 0u);
            EXPECT_EQ(counts.blockingLocks, 0u);
            EXPECT_EQ(counts.pageCalls, 0u);
            EXPECT_EQ(conv->engineCount(), 2);
            EXPECT_EQ(conv->delayCount(), 2); // made with the format; they wait while the kept engines run
            EXPECT_EQ(status(failureStatus(what)), failureStatus(what));
            EXPECT_EQ(out->port0->channels[0].latency, uint32_t(kOnset));
            for (const auto& [key, channel] : out->samples) {
                ASSERT_FALSE(channel.empty()) << key;
                for (double v : channel) ASSERT_TRUE(std::isfinite(v)) << key;
            }
            const std::vector<double> after = impulseResponse(src, conv, out, 2, 1);
            EXPECT_EQ(peakAt(after), e.peak);
            EXPECT_NEAR(after[size_t(e.peak)], before[size_t(e.peak)], 1e-12);
        }
    }
    // Back to the earlier index from the bad file: the built-in impulse plays again.
    write("c.index", 0, 3);
    setText("c.filename", "");
    runWhileLoading(sources, order);
    EXPECT_EQ(peakAt(impulseResponse(src, conv, out, 2)), 90);
    EXPECT_EQ(status("Loaded (44100, 24-bit, 0.045 s)"), "Loaded (44100, 24-bit, 0.045 s)");
}

// With nothing to keep a bad user file leaves no impulse: on the first load, and when the graph's rate
// or channel count changed since the impulse that plays was loaded (it was made for the old ones). The
// input then passes delayed by the latency, with the load error.
TEST_F(TapeProcess, ABadUserFileWithNothingToKeepLeavesNoImpulse) {
    TWave user;
    user.frames = 1000;
    user.sample = [](int, int64_t i) { return i == 100 ? 1.0 : 0.0; };
    const std::string userFile = writeFile("user.wav", user.bytes());
    const auto bad = badUserFiles();
    struct Case {
        const char* what;
        bool loadedBefore;
        double rate;
        uint32_t channels;
        int32_t latency; // 0.00131519 s at the rate, rounded
    };
    const std::vector<Case> cases = {{"first load", false, 44100.0, 1, kOnset},
                                     {"new rate", true, 48000.0, 1, 63},
                                     {"new channel count", true, 44100.0, 2, kOnset}};
    TChannelFormatEntry entries[2];
    entries[0].key = 0;
    entries[1].key = 1;
    int n = 0;
    for (const Case& c : cases) {
        for (const auto& [what, path] : bad) {
            SCOPED_TRACE(testing::Message() << what << ", " << c.what);
            const std::string name = "n" + std::to_string(n++);
            auto* src = source({0}, 44100.0);
            auto* conv = convolver("conv", name.c_str());
            auto* out = sink();
            src->addInputLink(conv, 0, 0);
            conv->addInputLink(out, 0, 0);
            const std::vector<CTestSource*> sources = {src};
            const std::vector<CAudioProcessBase*> order = {conv, out};
            write((name + ".index").c_str(), 0, 0);
            if (c.loadedBefore) {
                setText((name + ".filename").c_str(), userFile);
                runWhileLoading(sources, order);
                ASSERT_EQ(conv->engineCount(), 1);
            }
            setText((name + ".filename").c_str(), path);
            src->setFormat(entries, c.channels, c.rate);
            src->value = [](int32_t key, int64_t i) { return std::sin(0.01 * double(i) + key); };
            runWhileLoading(sources, order);
            EXPECT_EQ(conv->engineCount(), 0);
            EXPECT_EQ(conv->delayCount(), int32_t(c.channels));
            EXPECT_EQ(status(failureStatus(what), ("plugin." + name + ".status").c_str()),
                      failureStatus(what));
            for (const auto& [key, channel] : out->samples)
                for (double v : channel) ASSERT_TRUE(std::isfinite(v)) << key;
            for (int32_t key = 0; key < int32_t(c.channels); ++key) {
                const std::vector<double> y = impulseResponse(src, conv, out, 2, key);
                EXPECT_EQ(peakAt(y), c.latency) << key;
                EXPECT_EQ(y[size_t(c.latency)], 1.0) << key;
            }
            graph.clear();
        }
    }
}

// While the loader thread reads a user file, blocks keep flowing in the old state without allocating
// or locking; the new impulse takes over once the load is done.
TEST_F(TapeProcess, BlocksFlowWhileTheLoaderWorks) {
    TWave built;
    built.frames = 2000;
    addImpulse(1, built);
    TWave user;
    user.frames = 44100;
    user.sample = [](int, int64_t i) { return i == 100 ? 1.0 : 0.0; };
    auto* src = source({0}, 44100.0);
    auto* conv = convolver();
    auto* out = sink();
    src->addInputLink(conv, 0, 0);
    conv->addInputLink(out, 0, 0);
    run({src}, {conv, out}, 64);
    ASSERT_EQ(conv->engineCount(), 1);

    conv->getLoader().holdLoads(true);
    setText("c.filename", writeFile("user.wav", user.bytes()));
    write("c.index", 0, 0);
    run({src}, {conv, out}, 64);
    ASSERT_TRUE(conv->isLoading());
    run({src}, {conv, out}, 64); // warm-up of the polling prepare
    out->samples[0].reserve(1 << 16);
    const std::vector<CTestSource*> sources = {src};
    const std::vector<CAudioProcessBase*> order = {conv, out};
    if (audioThreadProbeAvailable()) {
        AudioThreadProbe probe;
        for (int i = 0; i < 20; ++i) run(sources, order, 64);
        const ProbeCounts counts = probe.stop();
        EXPECT_EQ(counts.allocations, 0u);
        EXPECT_EQ(counts.blockingLocks, 0u);
        EXPECT_EQ(counts.pageCalls, 0u);
    }
    EXPECT_TRUE(conv->isLoading());
    EXPECT_EQ(peakAt(impulseResponse(src, conv, out, 2)), kOnset); // the built-in impulse still plays

    conv->getLoader().holdLoads(false);
    for (int i = 0; i < 5000 && conv->isLoading(); ++i) {
        run({src}, {conv, out}, 64);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(conv->isLoading());
    EXPECT_EQ(peakAt(impulseResponse(src, conv, out, 2)), 100 + kOnset); // a user file starts at the latency
    EXPECT_EQ(status("Loaded (44100, 24-bit, 1.000 s)"), "Loaded (44100, 24-bit, 1.000 s)");
    EXPECT_EQ(out->port0->channels[0].latency, uint32_t(kOnset));
}

// Rendering offline, prepare waits for the loader: the user file plays from the block that asked for it.
TEST_F(TapeProcess, OfflinePrepareWaitsForTheLoad) {
    TWave user;
    user.frames = 4410;
    user.sample = [](int, int64_t i) { return i == 70 ? 1.0 : 0.0; };
    instantiate("main", "modMain"); // stands for the main process, the holder of "host-offline"
    auto* src = source({0}, 44100.0);
    auto* conv = convolver();
    auto* out = sink();
    src->addInputLink(conv, 0, 0);
    conv->addInputLink(out, 0, 0);
    write("modMain.host-offline", 0, 1.0);
    ASSERT_EQ(CAudioModule::paramValue(conv->offline, 0, 0, 0.0), 1.0);
    setText("c.filename", writeFile("offline.wav", user.bytes()));
    write("c.index", 0, 0);
    run({src}, {conv, out}, 64);
    EXPECT_FALSE(conv->isLoading());
    EXPECT_EQ(conv->engineCount(), 1);
    EXPECT_EQ(peakAt(impulseResponse(src, conv, out, 1)), 70 + kOnset);
}

// A 1 kHz tone through the convolver (outputs[0]) against the same path with it off (outputs[1]), fitted
// over the last 0.2 s: within a sample in time, and in level by the loudness gain. Resampled by
// rate / 44.1 kHz, the impulse passes 1 kHz at that ratio; the gain measured at the graph's rate brings
// it back.
void expectToneAligned(const std::vector<std::vector<double>>& outputs, double rate, double gain) {
    const size_t n = outputs[0].size();
    const size_t from = n - size_t(0.2 * rate);
    const double w = 2 * kPi * 1000.0 / rate;
    const SineFit a = fitSine(outputs[0], w, from, n);
    const SineFit b = fitSine(outputs[1], w, from, n);
    EXPECT_LE(std::fabs(std::remainder(a.phase - b.phase, 2 * kPi)) / w, 1.0) << "samples";
    EXPECT_NEAR(amplitudeDb(a.amplitude / b.amplitude), amplitudeDb(gain * rate / 44100.0), 0.05);
}

// A 1 kHz tone through recording stage, convolver with a shipped impulse and playback stage lines up
// with the same chain with the convolver off: within a sample, and in level by the loudness gain.
TEST_F(TapeProcess, ShippedImpulsesKeepTimeAndLevelOfATone) {
    registerEmbeddedResourcesOnce(productResources);
    CFileSet product;
    ASSERT_EQ(errorText(product.load(CString("Impulses/DarAruvaImpulses.fs"))), "");
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        for (int32_t id = 1; id <= 8; ++id) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, impulse " << id);
            std::vector<std::vector<double>> outputs;
            double gain = 1.0;
            for (double enable : {1.0, 0.0}) {
                auto* src = source({0}, rate);
                src->value = [rate](int32_t, int64_t i) {
                    return 0.25 * std::sin(2 * kPi * 1000.0 * double(i) / rate);
                };
                auto* rec = instantiate("rec", "r");
                auto* conv = instantiate<CModBankedConvolver>("conv", "c");
                conv->fileSet = &product;
                auto* post = instantiate("post", "p");
                auto* out = sink();
                src->addInputLink(rec, 0, 0);
                rec->addInputLink(conv, 0, 0);
                conv->addInputLink(post, 0, 0);
                post->addInputLink(out, 0, 0);
                write("c.index", 0, id);
                write("c.enable", 0, enable);
                write("r.flutter", 0, 0.0);
                write("p.flutter", 0, 0.0);
                for (int b = 0; b < int(rate * 0.5) / 256; ++b) run({src}, {rec, conv, post, out}, 256);
                if (enable > 0.5) {
                    ASSERT_EQ(conv->engineCount(), 1);
                    gain = conv->getPath()
                               .plays()
                               ->gain; // the impulse passes 1 kHz at unity: only this gain is left
                }
                outputs.push_back(out->samples[0]);
                graph.clear();
            }
            expectToneAligned(outputs, rate, gain);
        }
    }
}

// The tape container as the product declares it: a stacked container whose explicit links run recording
// stage, convolver (with the shipped set found through "fileset") and playback stage. A 1 kHz tone
// through it lines up with the same container with the convolver off, within a sample and by the
// loudness gain in level.
TEST_F(TapeProcess, TapeContainerKeepsTimeAndLevelOfATone) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(testing::Message() << "rate " << rate << " Hz");
        std::vector<std::vector<double>> outputs;
        double gain = 1.0;
        for (const char* def : {"tapeOn", "tapeOff"}) {
            auto* stack = instantiate<CAudioProcessStack>(def, def);
            ASSERT_NE(stack, nullptr);
            auto* src = source({0}, rate);
            src->value = [rate](int32_t, int64_t i) {
                return 0.25 * std::sin(2 * kPi * 1000.0 * double(i) / rate);
            };
            auto* out = sink();
            src->addInputLink(stack, 0, 0);
            stack->addInputLink(out, 0, 0);
            for (int b = 0; b < int(rate * 0.5) / 256; ++b) run({src}, {stack, out}, 256);
            EXPECT_EQ(out->port0->channels[0].latency,
                      2u * uint32_t(std::ceil(rate / 22050) + 1) + uint32_t(std::lround(0.00131519 * rate)));
            if (def[4] == 'O' && def[5] == 'n') {
                ASSERT_EQ(stack->getRunList().size(), 1);
                const auto* copy = dynamic_cast<const CAudioProcess*>(stack->getRunList()[0]);
                ASSERT_NE(copy, nullptr);
                const CModBankedConvolver* conv = nullptr;
                for (const CAudioProcessBase* child : copy->getRunSequence())
                    if (!conv) conv = dynamic_cast<const CModBankedConvolver*>(child);
                ASSERT_NE(conv, nullptr);
                ASSERT_EQ(conv->engineCount(), 1);
                gain = conv->getPath().plays()->gain;
            }
            for (double v : out->samples[0]) ASSERT_TRUE(std::isfinite(v)) << def;
            outputs.push_back(out->samples[0]);
            graph.clear();
        }
        expectToneAligned(outputs, rate, gain);
    }
}

// The threads of this process: task id and name.
std::vector<std::pair<int, std::string>> processThreads() {
    std::vector<std::pair<int, std::string>> out;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* entry = dir ? readdir(dir) : nullptr) {
        if (entry->d_name[0] == '.') continue;
        std::string name;
        std::getline(std::ifstream(std::string("/proc/self/task/") + entry->d_name + "/comm"), name);
        out.emplace_back(std::atoi(entry->d_name), name);
    }
    if (dir) closedir(dir);
    std::sort(out.begin(), out.end());
    return out;
}

// The threads once no load thread is left. The loader's service thread starts load threads (never
// the audio thread); each carries the service thread's name until it names itself, and reads with no
// name while it exits, soon after its load.
std::vector<std::pair<int, std::string>> threadsAfterLoads() {
    auto loading = [](const std::vector<std::pair<int, std::string>>& threads) {
        int services = 0;
        for (const auto& [id, name] : threads) {
            if (name == kImpulseReadThreadName || name.empty()) return true;
            services += name == kImpulseLoaderThreadName;
        }
        return services > 1;
    };
    std::vector<std::pair<int, std::string>> threads = processThreads();
    for (int i = 0; i < 5000 && loading(threads); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        threads = processThreads();
    }
    return threads;
}

// Threads named as the loader's service thread once no load thread is left (a new thread takes its
// name once it runs, which a machine loaded by a parallel build and test run has been seen to hold back for
// over a second: waits up to five for one).
int loaderThreads() {
    int n = 0;
    for (int i = 0; i < 5000 && n == 0; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (const auto& [id, name] : threadsAfterLoads()) n += name == kImpulseLoaderThreadName;
    }
    return n;
}

// A structure change on the audio thread (a second channel group appears and goes) makes and destroys
// copies of the tape container and so convolvers: no system-heap allocation and no thread started or
// joined. Blocking locks are counted against the same change of a container whose convolvers load
// nothing: making a convolver takes none of its own.
// The graph runs under a streaming path gate, as in the plug-in core's blocks (open, as in the blocks it
// keeps silent for a change, so that a new copy switches its impulse on at once). Without one a convolver
// prepares as outside the host's blocks, which the core does off the audio thread: it then puts storage aside
// in the framework's pool for loading the shipped impulses in place, and may allocate. The sanitizer builds
// (without the probe) run the changes too.
TEST_F(TapeProcess, StructureChangesMakeAndDropConvolversInPlace) {
    ASSERT_EQ(loaderThreads(), 1); // started when the definitions loaded
    TPathGate gate;
    gate.streaming = 1;
    gate.open = 1;
    processEnv.pathGate = &gate;
    auto changeStructure = [&](const char* def) {
        auto* stack = instantiate<CAudioProcessStack>(def, def);
        auto* src = source({0}, 44100.0);
        auto* out = sink();
        src->addInputLink(stack, 0, 0);
        stack->addInputLink(out, 0, 0);
        const std::vector<CTestSource*> sources = {src};
        const std::vector<CAudioProcessBase*> order = {stack, out};
        TChannelFormatEntry groups[2];
        groups[0].key = 0;
        groups[1].key = 1;
        groups[1].group = 1;
        out->samples[0].reserve(1 << 20);
        out->samples[1].reserve(1 << 20);
        auto round = [&] {
            src->setFormat(groups, 2, 44100.0);
            for (int i = 0; i < 4; ++i) run(sources, order, 256);
            EXPECT_EQ(stack->getRunList().size(), 2);
            src->setFormat(groups, 1, 44100.0);
            for (int i = 0; i < 4; ++i) run(sources, order, 256);
        };
        // Two rounds fill the pools; then the loads they asked for are done and what they replaced is freed.
        round();
        round();
        CImpulseLoader& loader = *CImpulseLoader::shared();
        for (int i = 0; i < 20000 && (i < 200 || loader.jobCount() > 0 || loader.retiredCount() > 0); ++i) {
            run(sources, order, 256);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const std::vector<std::pair<int, std::string>> before = threadsAfterLoads();
        std::optional<AudioThreadProbe> probe;
        if (audioThreadProbeAvailable()) probe.emplace();
        round(); // measured
        ProbeCounts counts;
        if (probe) counts = probe->stop();
        EXPECT_EQ(threadsAfterLoads(), before);
        for (double v : out->samples[0]) EXPECT_TRUE(std::isfinite(v));
        graph.clear();
        return counts;
    };
    const ProbeCounts user = changeStructure("tapeUser"); // the new copy loads its file on the loader
    const ProbeCounts off = changeStructure("tapeOff");   // the new copy loads nothing
    processEnv.pathGate = nullptr;
    EXPECT_EQ(user.allocations, 0u);
    EXPECT_EQ(off.allocations, 0u);
    EXPECT_EQ(user.blockingLocks, off.blockingLocks);
    EXPECT_EQ(loaderThreads(), 1);
}

// Many convolvers load their user files at once through the one loader thread, each its own impulse.
TEST_F(TapeProcess, ManyConvolversLoadThroughOneThread) {
    constexpr int kCount = 8;
    auto* src = source({0, 1}, 44100.0);
    std::vector<CModBankedConvolver*> convs;
    std::vector<CTestSink*> outs;
    std::vector<CAudioProcessBase*> order;
    for (int k = 0; k < kCount; ++k) {
        const std::string name = "m" + std::to_string(k);
        convs.push_back(convolver("conv", name.c_str()));
        outs.push_back(sink());
        src->addInputLink(convs.back(), 0, 0);
        convs.back()->addInputLink(outs.back(), 0, 0);
        order.push_back(convs.back());
        order.push_back(outs.back());
        TWave user;
        user.frames = 44100 + 4410 * k;
        user.sample = [k](int, int64_t i) { return i == 60 + 10 * k ? 1.0 : 0.0; };
        setText((name + ".filename").c_str(), writeFile((name + ".wav").c_str(), user.bytes()));
        write((name + ".index").c_str(), 0, 0);
    }
    run({src}, order, 64);
    auto loading = [&] {
        int n = 0;
        for (auto* c : convs) n += c->isLoading();
        return n;
    };
    EXPECT_GT(loading(), 0);
    for (int i = 0; i < 10000 && loading() > 0; ++i) {
        run({src}, order, 64);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(loading(), 0);
    EXPECT_EQ(loaderThreads(), 1);
    for (int k = 0; k < kCount; ++k) {
        SCOPED_TRACE(testing::Message() << "module m" << k);
        const std::string name = "m" + std::to_string(k);
        EXPECT_EQ(convs[size_t(k)]->engineCount(), 2);
        char loaded[64];
        std::snprintf(loaded, sizeof loaded, "Loaded (44100, 24-bit, 1.%d00 s)", k);
        EXPECT_EQ(status(loaded, ("plugin." + name + ".status").c_str()), loaded);
        for (int32_t key : {0, 1}) {
            src->position = 0;
            src->value = [](int32_t, int64_t i) { return i == 256 ? 1.0 : 0.0; };
            for (CTestSink* o : outs) o->samples.clear();
            for (int b = 0; b < 3; ++b) run({src}, order, 256);
            const std::vector<double>& y = outs[size_t(k)]->samples[key];
            EXPECT_EQ(peakAt(std::vector<double>(y.begin() + 256, y.end())), kOnset + 60 + 10 * k) << key;
        }
    }
}

// A convolver destroyed while the loader holds or works on its user file: the destructor does not wait,
// the loader drops the work and frees the link and the bank (the sanitizer builds check that nothing
// freed is touched), and the next convolver loads as usual.
TEST_F(TapeProcess, ConvolverDestroyedWhileItsFileLoads) {
    TWave big;
    big.channels = 2;
    big.frames = 10 * 44100;
    const std::string bigFile = writeFile("big.wav", big.bytes());
    CImpulseLoader& loader = *CImpulseLoader::shared();
    const int32_t links = loader.linkCount();
    for (bool held : {true, false}) {
        SCOPED_TRACE(held ? "held" : "loading");
        auto* src = source({0, 1}, 48000.0); // resampled: the load takes a while
        auto* conv = convolver();
        auto* out = sink();
        src->addInputLink(conv, 0, 0);
        conv->addInputLink(out, 0, 0);
        loader.holdLoads(held);
        setText("c.filename", bigFile);
        write("c.index", 0, 0);
        run({src}, {conv, out}, 64);
        ASSERT_TRUE(conv->isLoading());
        if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        graph.clear(); // the convolver goes
        loader.holdLoads(false);
        for (int i = 0; i < 10000 && loader.linkCount() != links; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(loader.linkCount(), links);
    }
    TWave user;
    user.frames = 4410;
    user.sample = [](int, int64_t i) { return i == 90 ? 1.0 : 0.0; };
    auto* src = source({0}, 44100.0);
    auto* conv = convolver("conv", "next");
    auto* out = sink();
    src->addInputLink(conv, 0, 0);
    conv->addInputLink(out, 0, 0);
    setText("next.filename", writeFile("next.wav", user.bytes()));
    write("next.index", 0, 0);
    for (int i = 0; i < 5000 && (conv->isLoading() || conv->engineCount() == 0); ++i) {
        run({src}, {conv, out}, 64);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(peakAt(impulseResponse(src, conv, out, 1)), kOnset + 90);
}

// A user path that would block on open (a FIFO nobody writes) is refused at once: it holds up neither
// an offline render nor another convolver's file. (Before, the one loader thread waited in open for a
// writer; the watchdog below opens the FIFO's other end after 10 s to end such a wait.)
TEST_F(TapeProcess, AFifoNeitherHangsARenderNorHoldsUpOtherFiles) {
    const std::string fifo = folder.file("nobody-writes.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> done{false};
    std::atomic<bool> unblocked{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 10000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        while (!done) {
            unblocked = true;
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd != -1) ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    TWave user;
    user.frames = 4410;
    user.sample = [](int, int64_t i) { return i == 75 ? 1.0 : 0.0; };
    const TConvolverPair pair = convolverPair("b", "o");
    CTestSource* src = pair.src;
    CModBankedConvolver* blocked = pair.first;
    CModBankedConvolver* other = pair.second;
    const std::vector<CAudioProcessBase*>& order = pair.order;
    write("b.index", 0, 0);
    write("o.index", 0, 0);
    setText("b.filename", fifo);
    run({src}, order, 64);
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the FIFO's load goes first
    setText("o.filename", writeFile("other.wav", user.bytes()));
    // Blocks until the other file plays and the FIFO's answer is taken too: its convolver posts the status
    // only in the block that takes it, which on a busy machine may come after the other file's load (a
    // new load thread held back that long).
    for (int i = 0; i < 5000 && (other->isLoading() || other->engineCount() == 0 || blocked->isLoading());
         ++i) {
        run({src}, order, 64);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(other->engineCount(), 1);
    EXPECT_EQ(status("Loaded (44100, 24-bit, 0.100 s)", "plugin.o.status"),
              "Loaded (44100, 24-bit, 0.100 s)");
    const std::string fifoStatus = std::string(kStatusLoadError) + ": it is a FIFO, not a file";
    EXPECT_EQ(status(fifoStatus, "plugin.b.status"), fifoStatus);
    EXPECT_EQ(blocked->engineCount(), 0);

    // Offline, the prepare that asks for the FIFO comes back with the load error.
    instantiate("main", "modMain");
    auto* src3 = source({0}, 44100.0);
    auto* offline = convolver("conv", "off");
    auto* out3 = sink();
    src3->addInputLink(offline, 0, 0);
    offline->addInputLink(out3, 0, 0);
    write("modMain.host-offline", 0, 1.0);
    write("off.index", 0, 0);
    setText("off.filename", fifo);
    run({src3}, {offline, out3}, 64);
    EXPECT_FALSE(offline->isLoading());
    EXPECT_EQ(offline->engineCount(), 0);
    EXPECT_EQ(peakAt(impulseResponse(src3, offline, out3, 1)), kOnset);
    done = true;
    watchdog.join();
    EXPECT_FALSE(unblocked) << "a load waited in open for a writer";
}

// What a user path may name: only a regular file, read up to the size cap, each refusal with its own
// message (the convolver shows the load error).
TEST_F(TapeProcess, UserFilesMustBeRegularAndNotTooLarge) {
    TWave good;
    good.frames = 1000;
    const std::vector<uint8_t> bytes = good.bytes();
    const std::string path = writeFile("good.wav", bytes);
    const std::string fifo = folder.file("fifo.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string path;
        int64_t maxBytes;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a regular file", path, kMaxImpulseFileBytes, ""},
        {"exactly the cap", path, int64_t(bytes.size()), ""},
        {"one byte above the cap", path, int64_t(bytes.size()) - 1,
         "Impulse file '" + path + "' is too large (more than " + std::to_string(bytes.size() - 1) +
             " bytes)."},
        {"a FIFO", fifo, kMaxImpulseFileBytes, "Impulse file '" + fifo + "' is not a regular file."},
        {"a folder", folder.path(), kMaxImpulseFileBytes,
         "Impulse file '" + folder.path() + "' is not a regular file."},
        {"a device", "/dev/zero", kMaxImpulseFileBytes, "Impulse file '/dev/zero' is not a regular file."},
        {"missing", folder.file("missing.wav"), kMaxImpulseFileBytes,
         "Unable to open impulse file '" + folder.file("missing.wav") + "' (it does not exist)."},
        {"not sound", writeFile("text.wav", {'h', 'e', 'l', 'l', 'o'}), kMaxImpulseFileBytes,
         "Unrecognized file type"},
    };
    TFFTObject* fft = acquireFFTObject(CModBankedConvolver::kFFTOrder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TImpulseBank bank;
        const std::string message = errorText(
            loadImpulseFile(CString(c.path.c_str()), 44100.0, 1, fft, processEnv.pool, bank, c.maxBytes));
        if (c.message.empty()) {
            EXPECT_EQ(message, "");
            EXPECT_EQ(bank.engines.size(), 1);
        } else {
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        }
    }
    releaseFFTObject(fft);
}

namespace {

std::atomic<bool> gHoldSlowReads{false};
std::atomic<int> gSlowReadsWaiting{0};

// Holds every read of a path naming "slow" while gHoldSlowReads is set: a stalled network mount.
void holdSlowReads(const char* path) {
    if (!std::strstr(path, "slow")) return;
    ++gSlowReadsWaiting;
    while (gHoldSlowReads.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    --gSlowReadsWaiting;
}

// Load threads still there (they go once their read returns).
int readThreads() {
    int n = 0;
    for (const auto& [id, name] : processThreads()) n += name == kImpulseReadThreadName;
    return n;
}

} // namespace

// One slow read (held by the tests' hook) beside normal ones: the others load and show their status,
// an offline prepare waits only its bounded time, a convolver and a whole loader go without waiting
// for it, and once it returns it lands, or frees what it read when nobody wants it any more.
TEST_F(TapeProcess, ASlowLoadHoldsUpNothingElse) {
    CImpulseLoader& loader = *CImpulseLoader::shared();
    const int32_t links = loader.linkCount();
    CImpulseLoader::setReadHook(holdSlowReads);
    gHoldSlowReads = true;
    TWave user;
    user.frames = 4410;
    user.sample = [](int, int64_t i) { return i == 65 ? 1.0 : 0.0; };
    const std::string slow = writeFile("slow.wav", user.bytes());
    user.sample = [](int, int64_t i) { return i == 85 ? 1.0 : 0.0; };
    const std::string normal = writeFile("normal.wav", user.bytes());

    instantiate("main", "modMain");
    const TConvolverPair pair = convolverPair("s", "n");
    CTestSource* src = pair.src;
    CModBankedConvolver* slowConv = pair.first;
    CModBankedConvolver* normalConv = pair.second;
    CTestSink* out = pair.firstOut;
    const std::vector<CAudioProcessBase*>& order = pair.order;
    write("s.index", 0, 0);
    write("n.index", 0, 0);
    setText("s.filename", slow);
    run({src}, order, 64);
    for (int i = 0; i < 5000 && gSlowReadsWaiting == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(gSlowReadsWaiting, 1);

    // Offline: the prepare gives up after its wait and the slow load stays pending.
    loader.setOfflineWaitMs(1000);
    write("modMain.host-offline", 0, 1.0);
    setText("n.filename", normal);
    run({src}, order, 64);
    EXPECT_TRUE(slowConv->isLoading());
    EXPECT_FALSE(normalConv->isLoading());
    EXPECT_EQ(normalConv->engineCount(), 1);
    EXPECT_EQ(status("Loaded (44100, 24-bit, 0.100 s)", "plugin.n.status"),
              "Loaded (44100, 24-bit, 0.100 s)");
    write("modMain.host-offline", 0, 0.0);
    loader.setOfflineWaitMs(kOfflineLoadWaitMs);

    // A second request of the slow convolver while its first read hangs runs beside it, and wins.
    setText("s.filename", normal);
    for (int i = 0; i < 5000 && (slowConv->isLoading() || slowConv->engineCount() == 0); ++i) {
        run({src}, order, 64);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(slowConv->engineCount(), 1);
    src->position = 0;
    src->value = [](int32_t, int64_t i) { return i == 256 ? 1.0 : 0.0; };
    out->samples.clear();
    for (int b = 0; b < 2; ++b) run({src}, order, 256);
    EXPECT_EQ(peakAt(std::vector<double>(out->samples[0].begin() + 256, out->samples[0].end())), kOnset + 85);

    // Convolvers go while the read hangs; their links go once it returns.
    setText("s.filename", slow + "?");
    run({src}, order, 64);
    graph.clear();
    gHoldSlowReads = false;
    for (int i = 0; i < 5000 && (loader.linkCount() != links || loader.jobCount() > 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(loader.linkCount(), links);
    EXPECT_EQ(loader.jobCount(), 0);

    // A loader of its own, unloaded while its one read hangs: it does not wait; the read, once it
    // returns, frees what it holds.
    gHoldSlowReads = true;
    auto* own = new CImpulseLoader();
    own->start();
    TImpulseLoaderLink* link = own->attach(nullptr);
    auto* request = new TImpulseRequest();
    request->id = 1;
    request->path = CString(slow.c_str());
    request->sampleRate = 44100.0;
    request->channelCount = 1;
    own->postRequest(link, request);
    for (int i = 0; i < 5000 && gSlowReadsWaiting == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(gSlowReadsWaiting, 1);
    own->detach(link);
    auto unload = std::async(std::launch::async, [own] { delete own; });
    const bool unloaded = unload.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    gHoldSlowReads = false;
    unload.wait();
    EXPECT_TRUE(unloaded) << "unload waited for a hanging read";
    for (int i = 0; i < 5000 && readThreads() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(readThreads(), 0);

    // One unloaded just as a normal read starts: unload waits for the read and joins its thread, so
    // no load thread is left to run the library's code once it is unmapped.
    const size_t threads = processThreads().size();
    own = new CImpulseLoader();
    own->start();
    link = own->attach(nullptr);
    request = new TImpulseRequest();
    request->id = 1;
    request->path = CString(normal.c_str());
    request->sampleRate = 44100.0;
    request->channelCount = 1;
    own->postRequest(link, request);
    for (int i = 0; i < 5000 && own->jobCount() == 0; ++i) std::this_thread::yield();
    own->detach(link);
    delete own;
    EXPECT_EQ(processThreads().size(), threads);
    CImpulseLoader::setReadHook(nullptr);
}

// An offline render whose user file cannot be read (its read held by the tests' hook past the wait): one
// block waits, the others go on at once with the impulse off; the status says so once, and the impulse is
// taken at the first block after the load lands.
TEST_F(TapeProcess, AnOfflineRenderWaitsOnceForAReadThatHangs) {
    CImpulseLoader& loader = *CImpulseLoader::shared();
    CImpulseLoader::setReadHook(holdSlowReads);
    gHoldSlowReads = true;
    constexpr int32_t kWaitMs = 400;
    loader.setOfflineWaitMs(kWaitMs);
    TWave user;
    user.frames = 4410;
    user.sample = [](int, int64_t i) { return i == 65 ? 1.0 : 0.0; };
    const std::string slow = writeFile("slow-render.wav", user.bytes());

    instantiate("main", "modMain");
    CModBankedConvolver* conv = convolver();
    ASSERT_NE(conv, nullptr);
    CTestSource* src = source({0}, 44100.0);
    CTestSink* out = sink();
    src->addInputLink(conv, 0, 0);
    conv->addInputLink(out, 0, 0);
    write("modMain.host-offline", 0, 1.0);
    write("c.index", 0, 0);
    setText("c.filename", slow);
    // The render's blocks while the read hangs: one of them waits.
    std::string times;
    int waited = 0;
    for (int b = 0; b < 8; ++b) {
        const auto start = std::chrono::steady_clock::now();
        run({src}, {conv, out}, 64);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        waited += ms >= kWaitMs;
        times += std::to_string(ms) + " ms ";
    }
    EXPECT_EQ(waited, 1) << times;
    // The read hangs (a loaded machine may start its thread only after the wait has run out).
    for (int i = 0; i < 5000 && gSlowReadsWaiting == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(gSlowReadsWaiting, 1);
    EXPECT_TRUE(conv->isLoading());
    EXPECT_EQ(conv->engineCount(), 0);
    EXPECT_EQ(status(kStatusNotReadInTime), kStatusNotReadInTime);
    // Told once: the blocks after it do not say it again.
    setText("c.status", "seen");
    for (int b = 0; b < 4; ++b) run({src}, {conv, out}, 64);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the loader thread writes a status at once
    EXPECT_EQ(status("seen"), "seen");

    gHoldSlowReads = false;
    for (int i = 0; i < 5000 && loader.jobCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(loader.jobCount(), 0) << "the load has landed";
    EXPECT_EQ(conv->engineCount(), 0);
    run({src}, {conv, out}, 64);
    EXPECT_FALSE(conv->isLoading());
    EXPECT_EQ(conv->engineCount(), 1);
    EXPECT_EQ(status("Loaded (44100, 24-bit, 0.100 s)"), "Loaded (44100, 24-bit, 0.100 s)");
    loader.setOfflineWaitMs(kOfflineLoadWaitMs);
    CImpulseLoader::setReadHook(nullptr);
}

// Loads of one impulse at one rate share the impulse brought to that rate: a shipped impulse by its bytes,
// a user file by its content whatever its path. The shared copy is bit for bit what a load computes afresh
// (and gives the same gain); another content or rate is an impulse of its own; the last bank frees it.
TEST_F(TapeProcess, LoadsOfOneImpulseAtOneRateShareItsResampledCopy) {
    // An earlier test's engines may still be on their way to the loader thread's frees (a slow build):
    // their shared copies leave the cache then, so the count starts once they are gone.
    CImpulseLoader& loader = *CImpulseLoader::shared();
    for (int i = 0; i < 10000 && (loader.jobCount() > 0 || loader.retiredCount() > 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    CSharedArrayCache& cache = CSharedArrayCache::process();
    const int32_t before = cache.entryCount();
    CFileSet product;
    ASSERT_EQ(errorText(product.load(CString("Impulses/DarAruvaImpulses.fs"))), "");
    uint32_t size = 0;
    const uint8_t* bytes = product.getFile(1, &size);
    ASSERT_NE(bytes, nullptr);
    TFFTObject* fft = acquireFFTObject(CModBankedConvolver::kFFTOrder);
    auto loadBuiltIn = [&](double rate, const TImpulseIdentity* identity, TImpulseBank& bank) {
        CMemoryReaderStatic reader(bytes, int32_t(size));
        CWaveFile wave;
        ASSERT_EQ(errorText(wave.openFile(&reader)), "");
        ASSERT_TRUE(loadImpulseEngines(wave, rate, 2, fft, processEnv.pool, bank, nullptr, 0, identity));
        wave.stream = nullptr;
    };
    const TImpulseIdentity builtIn = TImpulseIdentity::ofBuiltIn(bytes, size);
    // The same bytes named by their content: another key, so computed afresh.
    const TImpulseIdentity byContent = TImpulseIdentity::ofContent(bytes, size);
    {
        TImpulseBank first, second, fresh, otherRate, unshared;
        loadBuiltIn(96000.0, &builtIn, first);
        loadBuiltIn(96000.0, &builtIn, second);
        loadBuiltIn(96000.0, &byContent, fresh);
        loadBuiltIn(48000.0, &builtIn, otherRate);
        loadBuiltIn(96000.0, nullptr, unshared);
        ASSERT_TRUE(first.shared && fresh.shared && otherRate.shared);
        EXPECT_EQ(second.shared, first.shared);
        EXPECT_NE(fresh.shared, first.shared);
        EXPECT_NE(otherRate.shared, first.shared);
        EXPECT_EQ(unshared.shared, nullptr);
        EXPECT_EQ(cache.entryCount(), before + 3);
        EXPECT_EQ(second.gain, unshared.gain);
        EXPECT_EQ(second.length, unshared.length);
        EXPECT_EQ(second.length, 35666);
        ASSERT_EQ(second.shared->count, fresh.shared->count);
        EXPECT_EQ(std::memcmp(second.shared->data, fresh.shared->data,
                              sizeof(double) * size_t(fresh.shared->count)),
                  0);
    }
    EXPECT_EQ(cache.entryCount(), before);

    TWave wave;
    wave.frames = 3000;
    wave.sample = [](int, int64_t i) { return i < 64 ? 0.5 / double(i + 1) : 0.0; };
    const std::vector<uint8_t> content = wave.bytes();
    std::vector<uint8_t> changed = content;
    changed.back() ^= 1;
    {
        TImpulseBank a, b, c;
        ASSERT_EQ(errorText(loadImpulseFile(CString(writeFile("a.wav", content).c_str()), 48000.0, 1, fft,
                                            processEnv.pool, a)),
                  "");
        ASSERT_EQ(errorText(loadImpulseFile(CString(writeFile("b.wav", content).c_str()), 48000.0, 1, fft,
                                            processEnv.pool, b)),
                  "");
        ASSERT_EQ(errorText(loadImpulseFile(CString(writeFile("c.wav", changed).c_str()), 48000.0, 1, fft,
                                            processEnv.pool, c)),
                  "");
        ASSERT_NE(a.shared, nullptr);
        EXPECT_EQ(b.shared, a.shared);
        EXPECT_NE(c.shared, a.shared);
        EXPECT_EQ(cache.entryCount(), before + 2);
    }
    EXPECT_EQ(cache.entryCount(), before);
    releaseFFTObject(fft);
}

// The bank a load on the loader's side hands to `link`, waited for (null when none comes within 20 s).
TImpulseBank* awaitBank(TImpulseLoaderLink* link) {
    TImpulseBank* bank = nullptr;
    for (int i = 0; i < 20000 && !bank; ++i) {
        bank = CImpulseLoader::takeResult(link);
        if (!bank) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return bank;
}

// Loads made one after another on the loader's side give nothing back to the system, which would flush the
// address translations of every thread, the audio threads' included, in the middle of their blocks: each
// load thread runs on the stack the one before it ran on (a thread's own stack is given back when it
// ends), and the pool set of a freed bank comes back, with its buffers, for the next load; the set kept for
// a convolver goes with it.
TEST_F(TapeProcess, LoadsOneAfterAnotherReuseAStackAndTheFreedBanksPools) {
    registerEmbeddedResourcesOnce(productResources);
    CFileSet product;
    ASSERT_EQ(errorText(product.load(CString("Impulses/DarAruvaImpulses.fs"))), "");
    CImpulseLoader& loader = *CImpulseLoader::shared();
    loader.start();
    // Kept all along: a loaded machine's pause between two steps must not become the quiet of a give-back.
    loader.setGiveBackQuietMs(std::numeric_limits<int32_t>::max() / 2);
    const auto idle = [&loader] {
        for (int i = 0; i < 10000 && (loader.jobCount() > 0 || loader.retiredCount() > 0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    idle();
    const int32_t stacks = loader.stackCount();
    const int32_t spares = loader.spareSetCount();
    TImpulseLoaderLink* link = loader.attach(nullptr);
    uint32_t requests = 0;
    const auto load = [&](int32_t index) {
        uint32_t size = 0;
        auto* request = new TImpulseRequest();
        request->id = ++requests;
        request->memory = product.getFile(index, &size);
        request->memorySize = size;
        request->sampleRate = 96000.0;
        request->channelCount = 2;
        loader.postRequest(link, request);
        return awaitBank(link);
    };
    TImpulseBank* playing = load(1);
    ASSERT_NE(playing, nullptr);
    ASSERT_EQ(playing->engines.size(), 2);
    for (int32_t index = 2; index <= 4; ++index) {
        CAudioBufferPoolSet* freed = playing->pools;
        loader.retire(playing);
        idle(); // the load before has ended and the bank is freed
        EXPECT_EQ(loader.spareSetCount(), spares + 1);
        playing = load(index);
        ASSERT_NE(playing, nullptr);
        EXPECT_EQ(playing->engines.size(), 2);
        EXPECT_EQ(playing->pools, freed) << "tape " << index << " loads into the freed bank's pools";
        EXPECT_EQ(loader.spareSetCount(), spares);
    }
    idle();
    EXPECT_EQ(loader.stackCount(), std::max(stacks, 1)) << "every load ran on one kept stack";
    loader.retire(playing);
    idle(); // its set is kept while the convolver is there, and must go when it goes
    EXPECT_EQ(loader.spareSetCount(), spares + 1);
    loader.detach(link);
    for (int i = 0; i < 10000 && loader.spareSetCount() > spares; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(loader.spareSetCount(), spares) << "the set kept for the convolver gone goes too";
    loader.setGiveBackQuietMs(kGiveBackQuietMs);
}

// After a change the old engines play the impulse out (the longest one the loader handed over): a give-back
// in that window would flush the translations of the audio thread while it plays them, so the loader's quiet
// time before one lasts the quiet margin plus that impulse, from the last thing that happened (the bank
// retired half a second after it landed, as a change hands over a while after its load).
TEST_F(TapeProcess, NoGiveBackWhileTheLongestImpulsePlaysOut) {
    constexpr int64_t kImpulseMs = 2000;
    TWave user;
    user.frames = 44100 * kImpulseMs / 1000;
    const std::string path = writeFile("long.wav", user.bytes());
    CImpulseLoader& loader = *CImpulseLoader::shared();
    loader.start();
    loader.setGiveBackQuietMs(20);
    TImpulseLoaderLink* link = loader.attach(nullptr);
    auto* request = new TImpulseRequest();
    request->id = 1;
    request->path = CString(path.c_str());
    request->sampleRate = 44100.0;
    request->channelCount = 1;
    loader.postRequest(link, request);
    TImpulseBank* bank = awaitBank(link);
    ASSERT_NE(bank, nullptr);
    ASSERT_EQ(bank->engines.size(), 1);
    const int32_t before = loader.giveBackCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto retired = std::chrono::steady_clock::now();
    loader.retire(bank); // its pool set is kept: a give-back falls due
    for (int i = 0; i < 30000 && loader.giveBackCount() == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto after =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - retired);
    EXPECT_GT(loader.giveBackCount(), before);
    EXPECT_GE(after.count(), kImpulseMs) << "a give-back while the old engines played the impulse out";
    loader.detach(link);
    loader.setGiveBackQuietMs(kGiveBackQuietMs);
}

// Load requests one after another, as a convolver asks on the audio thread, fill the two request blocks
// its link was made with, whether the loader holds the last request back or has served it: the asking
// thread takes no block of its own, which would come from the pool, and from the system heap whenever
// other threads had emptied its class. A block comes back with no field of its last request.
TEST_F(TapeProcess, LoadRequestsReuseTheirLinksBlocks) {
    CFileSet product;
    ASSERT_EQ(errorText(product.load(CString("Impulses/DarAruvaImpulses.fs"))), "");
    uint32_t size = 0;
    const uint8_t* bytes = product.getFile(2, &size);
    ASSERT_NE(bytes, nullptr);
    CImpulseLoader& loader = *CImpulseLoader::shared();
    TImpulseLoaderLink* link = loader.attach(nullptr);
    std::set<const TImpulseRequest*> blocks;
    uint32_t id = 0;
    for (bool held : {true, false}) {
        SCOPED_TRACE(held ? "held" : "served");
        loader.holdLoads(held);
        for (int i = 0; i < 16; ++i) {
            TImpulseRequest* request = CImpulseLoader::requestBlock(link);
            blocks.insert(request);
            EXPECT_EQ(request->id, 0u);
            EXPECT_EQ(request->path.toStdString(), "");
            EXPECT_EQ(request->leadSamples, 0);
            EXPECT_EQ(request->memory, nullptr);
            request->id = ++id;
            request->sampleRate = 48000.0;
            request->channelCount = 1;
            request->path = CString("tape 2");
            request->leadSamples = 7;
            request->memory = bytes;
            request->memorySize = size;
            loader.postRequest(link, request);
            for (int wait = 0; !held && wait < 5000 && link->request.load(); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_EQ(link->request.load() != nullptr, held);
        }
    }
    EXPECT_EQ(blocks.size(), 2u);
    loader.detach(link);
}

// Automating the impulse number and the convolver's switch in a running tape container: after a first
// round that warms the pools, every built-in load, bypass and status text on the audio thread goes
// without a heap allocation or a blocking lock, and each load gives the impulse asked for, resampled as
// a load with a reader and resampler of its own gives it.
TEST_F(TapeProcess, SwitchingBuiltInImpulsesAllocatesNothing) {
    QEL_SKIP_WITHOUT_AUDIO_PROBE();
    CFileSet product;
    ASSERT_EQ(errorText(product.load(CString("Impulses/DarAruvaImpulses.fs"))), "");
    auto referenceGain = [&](int32_t id, double rate) {
        uint32_t size = 0;
        const uint8_t* bytes = product.getFile(id, &size);
        CMemoryReaderStatic reader(bytes, int32_t(size));
        CWaveFile wave;
        EXPECT_EQ(errorText(wave.openFile(&reader)), "");
        TImpulseBank bank;
        TFFTObject* fft = acquireFFTObject(CModBankedConvolver::kFFTOrder);
        EXPECT_TRUE(loadImpulseEngines(wave, rate, 1, fft, processEnv.pool, bank));
        releaseFFTObject(fft);
        return bank.gain;
    };
    struct Change {
        const char* param;
        double value;
        int32_t frames; // of the impulse at 44.1 kHz, 0: bypassed
    };
    std::vector<Change> changes;
    for (int32_t id = 1; id <= 8; ++id)
        changes.push_back({"tape.conv.index", double(id), id == 2 || id == 5 ? 8192 : 16384});
    changes.push_back({"tape.conv.enable", 0, 0});
    changes.push_back({"tape.conv.enable", 1, 16384});
    for (double rate : {44100.0, 192000.0}) {
        SCOPED_TRACE(testing::Message() << "rate " << rate << " Hz");
        auto* stack = instantiate<CAudioProcessStack>("tapeLive", "tape");
        ASSERT_NE(stack, nullptr);
        auto* src = source({0, 1}, rate);
        src->value = [rate](int32_t, int64_t i) {
            return 0.25 * std::sin(2 * kPi * 1000.0 * double(i) / rate);
        };
        auto* out = sink();
        src->addInputLink(stack, 0, 0);
        stack->addInputLink(out, 0, 0);
        const std::vector<CTestSource*> sources = {src};
        const std::vector<CAudioProcessBase*> order = {stack, out};
        run(sources, order, 256);
        ASSERT_EQ(stack->getRunList().size(), 1);
        const auto* copy = dynamic_cast<const CAudioProcess*>(stack->getRunList()[0]);
        ASSERT_NE(copy, nullptr);
        CModBankedConvolver* conv = nullptr;
        for (CAudioProcessBase* child : copy->getRunSequence())
            if (!conv) conv = dynamic_cast<CModBankedConvolver*>(child);
        ASSERT_NE(conv, nullptr);
        out->samples[0].reserve(1 << 16);
        out->samples[1].reserve(1 << 16);
        int32_t id = 4; // the container's default
        for (int round = 0; round < 2; ++round) {
            for (const Change& c : changes) {
                SCOPED_TRACE(testing::Message() << "round " << round << ", " << c.param << " " << c.value);
                write(c.param, 0, c.value); // the host's side of the change, off the audio thread
                if (std::string(c.param) == "tape.conv.index") id = int32_t(c.value);
                std::optional<AudioThreadProbe> probe;
                if (round == 1) probe.emplace();
                run(sources, order, 256);
                run(sources, order, 256);
                if (probe) {
                    const ProbeCounts counts = probe->stop();
                    EXPECT_EQ(counts.allocations, 0u);
                    EXPECT_EQ(counts.blockingLocks, 0u);
                    EXPECT_EQ(counts.pageCalls, 0u);
                }
                if (c.frames == 0) {
                    EXPECT_EQ(conv->engineCount(), 0);
                    EXPECT_EQ(status(kStatusBypass, "plugin.tape.conv.status"), kStatusBypass);
                    continue;
                }
                ASSERT_EQ(conv->engineCount(), 2);
                EXPECT_EQ(conv->getPath().plays()->length, std::lround(c.frames * rate / 44100.0));
                EXPECT_EQ(conv->getPath().plays()->gain, referenceGain(id, rate));
                const std::string text =
                    c.frames == 8192 ? "Loaded (44100, 32-bit, 0.186 s)" : "Loaded (44100, 32-bit, 0.372 s)";
                EXPECT_EQ(status(text, "plugin.tape.conv.status"), text);
            }
        }
        for (const auto& [key, channel] : out->samples)
            for (double v : channel) ASSERT_TRUE(std::isfinite(v)) << key;
        out->samples.clear();
        graph.clear();
    }
}

} // namespace
} // namespace qel::test
