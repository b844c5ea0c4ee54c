// bench_plugin, product figures: 60 s of seeded stereo 48 kHz signal (noise, and the demo piece as a
// music-like signal) rendered through the product's bundle by vst3host in 512-sample blocks with the
// default preset and at oversampling 1X to 8X (states written through the core by qelstate), and the
// same files through the peer, Calf's Tape Simulator LV2, by our lv2run in 512-sample blocks. Both are
// timed alike, the best of kTries runs: the processing time each runner reports (the plug-in's calls only)
// and the whole command. The default preset and the peer, whose ratio is the figure, run in turns, so that
// what else the machine does falls on both alike. The peer is skipped when lv2run or Calf is missing (Debian
// liblilv-dev and calf-plugins, Tools/setup-debian.sh). BENCH_BUNDLE names a bundle to run instead of this
// build's; with BENCH_REFERENCE_BUNDLE naming another build's, its default preset runs in the same turns, its
// row and the ratio to it beside.
#include "VST3/subprocess.h"

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kSeconds = 60;
constexpr int kTries = 5;
constexpr const char* kPeerUri = "http://calf.sourceforge.net/plugins/TapeSimulator";
constexpr const char* kPeerBinary = "/usr/lib/lv2/calf.lv2/calf.so";

struct Timing {
    double processSeconds = 0.0, wholeSeconds = 0.0;
    bool ok = false;
};

// One run of the command: the processing time it reports and the whole command's time (not ok when it
// failed, said on the error output).
Timing timeOnce(const std::vector<std::string>& args) {
    const auto t0 = std::chrono::steady_clock::now();
    const vst3test::RunResult r = vst3test::runProgram(args);
    const double whole = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const size_t at = r.out.find("Processing time ");
    if (r.exitCode != 0 || at == std::string::npos) {
        std::fprintf(stderr, "bench_plugin: %s failed:\n%s%s\n", args[0].c_str(), r.out.c_str(),
                     r.err.c_str());
        return Timing{};
    }
    return Timing{std::atof(r.out.c_str() + at + 16), whole, true};
}

// Runs each command kTries times, the commands in turns, and keeps the best of each figure per command;
// a command that fails once is not run again and gives no figure.
std::vector<Timing> timeRenders(const std::vector<std::vector<std::string>>& commands) {
    std::vector<Timing> best(commands.size());
    std::vector<bool> failed(commands.size(), false);
    for (int i = 0; i < kTries; ++i) {
        for (size_t c = 0; c < commands.size(); ++c) {
            if (failed[c]) continue;
            const Timing t = timeOnce(commands[c]);
            Timing& b = best[c];
            if (!t.ok) {
                failed[c] = true;
                b = Timing{};
                continue;
            }
            if (!b.ok || t.processSeconds < b.processSeconds) b.processSeconds = t.processSeconds;
            if (!b.ok || t.wholeSeconds < b.wholeSeconds) b.wholeSeconds = t.wholeSeconds;
            b.ok = true;
        }
    }
    return best;
}

Timing timeRender(const std::vector<std::string>& args) {
    return timeRenders({args})[0];
}

bool writeNoise(const std::string& path) {
    std::vector<float> data(size_t(kRate) * kSeconds * 2);
    uint64_t state = 0x9E3779B97F4A7C15ULL; // seeded: the same file every run
    for (float& s : data) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        s = 0.5f * float(double(int64_t(state >> 11) - (int64_t(1) << 52)) / double(int64_t(1) << 52));
    }
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    const bool ok =
        sf_writef_float(f, data.data(), sf_count_t(data.size() / 2)) == sf_count_t(data.size() / 2);
    sf_close(f);
    return ok;
}

} // namespace

void reportProductFigures() {
    vst3test::TempDir dir;
    const std::string noise = dir.file("noise.wav"), music = dir.file("music.wav");
    if (!writeNoise(noise) ||
        vst3test::runProgram({QELDEMO_EXE, music, "--seconds", std::to_string(kSeconds)}).exitCode != 0) {
        std::fprintf(stderr, "bench_plugin: cannot write the input files\n");
        return;
    }
    const bool peer = std::filesystem::exists(LV2RUN_EXE) && std::filesystem::exists(kPeerBinary);
    // BENCH_BUNDLE names another build's bundle to run instead of this build's.
    const std::string bundle = std::getenv("BENCH_BUNDLE") ? std::getenv("BENCH_BUNDLE") : ZORVA_BUNDLE;
    std::printf(
        "\nbench_plugin: product, %d s stereo %d Hz, blocks of 512, best of %d (default and peer in turns)\n",
        kSeconds, kRate, kTries);
    std::printf("%-6s %-28s %12s %12s %14s\n", "signal", "runner", "process s", "whole s", "x real time");
    // States with "plugin.modMain.oversampling" 1 to 4 (1X to 8X), written through the core by qelstate.
    const char* const factors[] = {"1X", "2X", "4X", "8X"};
    for (int os = 1; os <= 4; ++os)
        if (vst3test::runProgram({QELSTATE_EXE, dir.file("os" + std::to_string(os) + ".state"),
                                  "plugin.modMain.oversampling=" + std::to_string(os)})
                .exitCode != 0) {
            std::fprintf(stderr, "bench_plugin: qelstate cannot write the oversampling states\n");
            return;
        }
    for (const auto& [name, file] : {std::pair{"noise", noise}, std::pair{"music", music}}) {
        const std::vector<std::string> oursCommand = {
            VST3HOST_EXE, "render", bundle, file, dir.file("ours.wav"), "--block", "512", "--no-progress"};
        const std::vector<std::string> peerCommand = {LV2RUN_EXE,           kPeerUri,  file,
                                                      dir.file("peer.wav"), "--block", "512"};
        std::vector<std::vector<std::string>> commands = {oursCommand};
        if (peer) commands.push_back(peerCommand);
        // BENCH_REFERENCE_BUNDLE: another build's bundle, its default in the same turns.
        const char* reference = std::getenv("BENCH_REFERENCE_BUNDLE");
        if (reference) {
            std::vector<std::string> command = oursCommand;
            command[2] = reference;
            commands.push_back(command);
        }
        const std::vector<Timing> timings = timeRenders(commands);
        const Timing ours = timings[0];
        if (ours.ok)
            std::printf("%-6s %-28s %12.4f %12.4f %14.1f\n", name, "ZORVA Mag Stage (default)",
                        ours.processSeconds, ours.wholeSeconds, kSeconds / ours.processSeconds);
        if (const Timing ref = reference ? timings.back() : Timing{}; ref.ok && ours.ok)
            std::printf("%-6s %-28s %12.4f %12.4f %14.1f   ratio to it: process %.3f\n", name,
                        "reference (default)", ref.processSeconds, ref.wholeSeconds,
                        kSeconds / ref.processSeconds, ours.processSeconds / ref.processSeconds);
        for (int os = 1; os <= 4; ++os) {
            const Timing t =
                timeRender({VST3HOST_EXE, "render", bundle, file, dir.file("ours.wav"), "--block", "512",
                            "--no-progress", "--state", dir.file("os" + std::to_string(os) + ".state")});
            if (t.ok)
                std::printf("%-6s %-28s %12.4f %12.4f %14.1f\n", name,
                            (std::string("ZORVA Mag Stage ") + factors[os - 1]).c_str(), t.processSeconds,
                            t.wholeSeconds, kSeconds / t.processSeconds);
        }
        if (!peer) {
            std::printf("%-6s %-28s %s\n", name, "Calf Tape Simulator",
                        "skipped: lv2run or calf-plugins missing");
            continue;
        }
        const Timing calf = timings[1]; // (the reference, when given, comes after the peer)
        if (!calf.ok) continue;
        std::printf("%-6s %-28s %12.4f %12.4f %14.1f\n", name, "Calf Tape Simulator (LV2)",
                    calf.processSeconds, calf.wholeSeconds, kSeconds / calf.processSeconds);
        if (ours.ok)
            std::printf("%-6s throughput ours / peer: process %.2f, whole command %.2f\n", name,
                        calf.processSeconds / ours.processSeconds, calf.wholeSeconds / ours.wholeSeconds);
    }
}
