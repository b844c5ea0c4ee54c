// vst3host render: processes a sound file offline through a plug-in.
#include "commands.h"
#include "float_wave.h"
#include "plugin.h"

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <ostream>

namespace vst3host {

namespace {

// 64 << 20 is 67,108,864 bytes. readFile checks the size against this before it resizes its
// buffer, so a wrong path to a huge file can't trigger a huge allocation.
constexpr std::streamoff kMaxStateBytes = 64 << 20;

// Closes the sound file on every way out of runRender, which has many early returns.
struct SndFile {
    SNDFILE* file = nullptr;
    SF_INFO info{};
    // file stays null when sf_open fails, so the destructor must test it before closing.
    ~SndFile() {
        if (file) sf_close(file);
    }
};

// Reads the whole file into bytes and returns false with a message in error on failure. An empty
// file counts as success and leaves bytes empty.
bool readFile(const std::string& path, std::vector<uint8>& bytes, std::string& error) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        error = "cannot open state file " + path;
        return false;
    }
    // The stream was opened at its end, so the position is the file size; tellg gives -1 on
    // failure, which the next test also rejects.
    std::streamoff size = in.tellg();
    if (size < 0 || size > kMaxStateBytes) {
        error = "state file " + path + " is too large";
        return false;
    }
    bytes.resize(static_cast<size_t>(size));
    in.seekg(0);
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        error = "cannot read state file " + path;
        return false;
    }
    return true;
}

// Linear search by id, since ids need not match the index. A null controller counts as having no
// parameters, so the answer is then false.
bool hasParameter(IEditController* controller, ParamID id) {
    for (int32 i = 0, n = controller ? controller->getParameterCount() : 0; i < n; ++i) {
        ParameterInfo info{};
        if (controller->getParameterInfo(i, &info) == kResultOk && info.id == id) return true;
    }
    return false;
}

} // namespace

// Returns 0 on success. 2 means that an argument, the input file, the bundle, the state file or
// the output file could not be used; 1 means that the plug-in failed, its state could not be saved
// or its output was not finite.
int runRender(const RenderOptions& o, std::ostream& out, std::ostream& err) {
    if (o.block < 1 || o.block > 65536) {
        err << "vst3host: --block must be between 1 and 65536\n";
        return 2;
    }
    SndFile in;
    in.file = sf_open(o.input.c_str(), SFM_READ, &in.info);
    if (!in.file) {
        // There is no handle after a failed open, so null asks libsndfile for the error of that
        // last open.
        err << "vst3host: cannot read " << o.input << ": " << sf_strerror(nullptr) << "\n";
        return 2;
    }
    if (in.info.samplerate <= 0 || in.info.channels <= 0 || in.info.channels > 64) {
        err << "vst3host: " << o.input << " has an unusable format\n";
        return 2;
    }
    std::string error;
    // Declared before plugin and proc, so it is destroyed after them and the plug-in's code
    // outlives its objects.
    auto module = Module::load(o.bundle, error);
    if (!module) {
        err << "vst3host: " << error << "\n";
        return 2;
    }
    auto classes = listClasses(module->factory());
    const ClassDescription* cls = firstAudioClass(classes);
    if (!cls) {
        err << "vst3host: the module has no audio effect class\n";
        return 1;
    }
    auto plugin = PluginInstance::create(module->factory(), cls->cid, error);
    if (!plugin) {
        err << "vst3host: " << error << "\n";
        return 1;
    }
    IEditController* controller = plugin->controller();
    // Checking every id first also guards the setParamNormalized calls below: with a null
    // controller, any requested parameter or ramp ends the run here.
    for (auto& [id, value] : o.params)
        if (!hasParameter(controller, id)) {
            err << format("vst3host: the plug-in has no parameter %u\n", id);
            return 2;
        }
    for (auto& [id, range] : o.ramps)
        if (!hasParameter(controller, id)) {
            err << format("vst3host: the plug-in has no parameter %u\n", id);
            return 2;
        }
    if (!o.stateFile.empty()) {
        std::vector<uint8> bytes;
        if (!readFile(o.stateFile, bytes, error)) {
            err << "vst3host: " << error << "\n";
            return 2;
        }
        if (!plugin->loadState(bytes, error)) {
            err << "vst3host: " << o.stateFile << ": " << error << "\n";
            return 1;
        }
    }
    // Must follow loadState, so that explicit values override those in the state. This reaches the
    // controller only; the processor gets the same values through inputChanges in the render loop.
    for (auto& [id, value] : o.params) controller->setParamNormalized(id, value);
    for (auto& [id, range] : o.ramps) controller->setParamNormalized(id, range.first);

    Processor proc(*plugin);
    if (proc.inputs().empty() || proc.outputs().empty()) {
        err << "vst3host: the plug-in has no audio input or output bus\n";
        return 1;
    }
    // A refusal is not fatal: the render goes on with the plug-in's own channel counts, which is
    // why they are read back from proc below.
    if (!proc.negotiate(in.info.channels, in.info.channels))
        err << format("vst3host: note: the plug-in refused %d channel%s; it processes %d in, %d out\n",
                      in.info.channels, in.info.channels == 1 ? "" : "s", proc.inputs()[0].channels,
                      proc.outputs()[0].channels);
    const double rate = in.info.samplerate;
    if (proc.setup(rate, o.block, kOffline, kSample32) != kResultOk) {
        err << "vst3host: setupProcessing failed\n";
        return 1;
    }
    if (proc.start() != kResultOk) {
        err << "vst3host: setActive failed\n";
        return 1;
    }
    const int32 inChannels = proc.inputs()[0].channels, outChannels = proc.outputs()[0].channels;
    if (outChannels < 1) {
        err << "vst3host: the plug-in's main output has no channels\n";
        return 1;
    }
    // Read after setup and start, because a plug-in's latency may depend on sample rate and block
    // size.
    const int64 latency = plugin->processor()->getLatencySamples();
    const int64 frames = in.info.frames;
    // The extra latency frames are fed as silence to push out the delayed end of the sound.
    const int64 total = frames + latency;

    // Float WAV with the "fmt " chunk readers expect for float data (float_wave.h).
    FloatWaveWriter outFile;
    if (!outFile.open(o.output, static_cast<uint32_t>(in.info.samplerate),
                      static_cast<uint32_t>(outChannels))) {
        err << "vst3host: cannot write " << o.output << ": " << outFile.error() << "\n";
        return 2;
    }

    const auto fileChannels = static_cast<size_t>(in.info.channels);
    std::vector<float> interleavedIn(static_cast<size_t>(o.block) * fileChannels);
    std::vector<float> interleavedOut(static_cast<size_t>(o.block) * static_cast<size_t>(outChannels));
    using Clock = std::chrono::steady_clock;
    Clock::duration processTime{};
    const auto started = Clock::now();
    auto lastProgress = started;
    // done counts frames processed, including the latency tail; written counts only those kept.
    int64 done = 0, written = 0, nonFinite = 0;
    bool first = true;
    while (done < total) {
        // The last block may be shorter. n is at least 1, because the loop runs only while done <
        // total.
        auto n = static_cast<int32>(std::min<int64>(o.block, total - done));
        sf_count_t got = done < frames ? sf_readf_float(in.file, interleavedIn.data(), n) : 0;
        if (got < 0) got = 0;
        for (int32 c = 0; c < inChannels; ++c) {
            float* dst = proc.input32(0, c);
            // A mono file feeds every input channel; other channels map one to one.
            size_t src = fileChannels == 1 ? 0 : static_cast<size_t>(c);
            // Frames past the end of the file and channels it lacks become silence. With a stereo
            // file and four inputs, channels 2 and 3 are silent; frame 3 of channel 1 comes from
            // index 3 * 2 + 1 = 7.
            for (int32 i = 0; i < n; ++i)
                dst[i] = (src < fileChannels && i < got)
                             ? interleavedIn[static_cast<size_t>(i) * fileChannels + src]
                             : 0.0f;
        }
        if (first) {
            for (auto& [id, value] : o.params) proc.inputChanges.add(id, 0, value);
            first = false;
        }
        for (auto& ramp : o.ramps) {
            // Named apart, not as a structured binding: the lambda below captures the range.
            const auto id = ramp.first;
            const auto& range = ramp.second;
            // Maps a frame to its ramp value, reaching the end value at frame total - 1, so the
            // ramp also spans the latency tail. A total of 1 would divide by zero and takes the
            // end value instead.
            auto at = [&](int64 pos) {
                double t = total > 1 ? static_cast<double>(pos) / static_cast<double>(total - 1) : 1.0;
                return range.first + (range.second - range.first) * std::min(1.0, t);
            };
            proc.inputChanges.add(id, 0, at(done));
            // A point at each end of the block describes the line within it. For a ramp 0 to 1
            // with total 1001 and block 512, the first block gets 0 and 0.511, the second 0.512
            // and 1. A one-frame block needs just the first point.
            if (n > 1) proc.inputChanges.add(id, n - 1, at(done + n - 1));
        }
        // Only the process call is timed, so file reading and writing don't count towards the
        // real-time factor.
        auto t0 = Clock::now();
        tresult result = proc.process(n);
        processTime += Clock::now() - t0;
        if (result != kResultOk) {
            err << format("\nvst3host: process failed (result %d) at frame %lld\n", result,
                          static_cast<long long>(done));
            return 1;
        }
        // Drop the first `latency` frames so the output lines up with the input.
        int32 skip = static_cast<int32>(std::clamp<int64>(latency - done, 0, n));
        // With latency 700, block 512 and 1000 input frames, the blocks are 512, 512, 512 and 164
        // long; they skip 512, 188, 0 and 0 and keep 0, 324, 512 and 164, which adds up to 1000.
        int32 keep = n - skip;
        for (int32 i = 0; i < keep; ++i)
            for (int32 c = 0; c < outChannels; ++c) {
                float v = proc.output32(0, c)[skip + i];
                // Non-finite samples are counted but still written, so the render completes and
                // the count decides the exit code at the end.
                if (!std::isfinite(v)) ++nonFinite;
                interleavedOut[static_cast<size_t>(i) * static_cast<size_t>(outChannels) +
                               static_cast<size_t>(c)] = v;
            }
        if (keep > 0 && !outFile.write(interleavedOut.data(), static_cast<uint64_t>(keep))) {
            err << "\nvst3host: cannot write " << o.output << ": " << outFile.error() << "\n";
            return 2;
        }
        written += keep;
        done += n;
        // At most about ten updates a second, so that progress output doesn't slow the render.
        if (o.progress && Clock::now() - lastProgress > std::chrono::milliseconds(100)) {
            lastProgress = Clock::now();
            err << format("\rrendering %3d%%", static_cast<int>(100 * done / std::max<int64>(total, 1)))
                << std::flush;
        }
    }
    if (o.progress) err << "\rrendering 100%\n";
    proc.stop();
    if (!outFile.close()) {
        err << "vst3host: cannot write " << o.output << ": " << outFile.error() << "\n";
        return 2;
    }
    // The length of the input without the latency tail, though the time spent processing that tail
    // is in processTime.
    double seconds = static_cast<double>(frames) / rate;
    double processSeconds = std::chrono::duration<double>(processTime).count();
    double wallSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    out << format("Rendered %lld frames (%.3f s at %d Hz), %d -> %d channels, block %d, latency %lld\n",
                  static_cast<long long>(written), seconds, in.info.samplerate, inChannels, outChannels,
                  o.block, static_cast<long long>(latency));
    // An empty input has zero seconds, so the division is guarded. 0.5 s of processing for 10 s of
    // sound gives 0.05, shown below as 20.0x faster.
    double rtf = seconds > 0 ? processSeconds / seconds : 0.0;
    out << format("Processing time %.4f s (wall %.4f s): real-time factor %.5f", processSeconds, wallSeconds,
                  rtf);
    if (rtf > 0) out << format(" (%.1fx faster than real time)", 1.0 / rtf);
    out << "\n";
    // Saved after the render, so the state includes whatever processing and the parameter changes
    // did to it.
    if (!o.saveStateFile.empty()) {
        std::vector<uint8> bytes;
        std::ofstream state(o.saveStateFile, std::ios::binary | std::ios::trunc);
        if (!plugin->saveState(bytes) || !state ||
            !state.write(reinterpret_cast<const char*>(bytes.data()),
                         static_cast<std::streamsize>(bytes.size()))) {
            err << "vst3host: cannot save the state to " << o.saveStateFile << "\n";
            return 1;
        }
    }
    if (nonFinite > 0) {
        err << format("vst3host: warning: %lld output samples were NaN or infinite\n",
                      static_cast<long long>(nonFinite));
        return 1;
    }
    return 0;
}

} // namespace vst3host
