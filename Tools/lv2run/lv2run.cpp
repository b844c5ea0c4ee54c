// lv2run: renders a sound file through an LV2 plug-in in fixed-size blocks, for the benchmark's peer
// figure (our plug-in runs in vst3host with the same block size).
//
//     lv2run URI IN.wav OUT.wav [--block N]
//
// Audio inputs take the file's channels in order (a mono file feeds each), control inputs sit at their
// defaults, every other port gets a scratch buffer. Prints the processing time (the plug-in's run
// calls only) and the whole time in the form vst3host render uses. Needs lilv (Debian liblilv-dev).
#include <sndfile.h>

#include <lilv/lilv.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Reads the whole input file into one interleaved float buffer, connects a buffer to each port of
// the plug-in once, then runs the plug-in block by block and writes the collected output as a
// float WAV. The port buffers are connected before activation and keep their addresses until the
// instance is freed, so the loop only copies samples in and out around each run call. Wrong
// arguments end with exit code 2, a file or plug-in that cannot be used with 1.
int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: lv2run URI IN.wav OUT.wav [--block N]\n");
        return 2;
    }
    using Clock = std::chrono::steady_clock;
    // Taken before anything else is done, so the wall time includes reading the file, the plug-in
    // discovery and writing the result.
    const auto started = Clock::now();
    int block = 512;
    for (int i = 4; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--block") != 0) {
            std::fprintf(stderr, "lv2run: unknown option %s\n", argv[i]);
            return 2;
        }
        block = std::atoi(argv[i + 1]);
    }
    // atoi gives 0 for text that is no number, so the lower bound refuses that as well.
    if (block < 1 || block > 65536) {
        std::fprintf(stderr, "lv2run: the block size must be 1 to 65536\n");
        return 2;
    }

    SF_INFO inInfo{};
    SNDFILE* in = sf_open(argv[2], SFM_READ, &inInfo);
    if (!in) {
        std::fprintf(stderr, "lv2run: cannot read %s\n", argv[2]);
        return 1;
    }
    // Interleaved: frame f of channel c is at f * channels + c.
    std::vector<float> input(size_t(inInfo.frames) * size_t(inInfo.channels));
    sf_readf_float(in, input.data(), inInfo.frames);
    sf_close(in);

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    LilvNode* uri = lilv_new_uri(world, argv[1]);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    if (!plugin) {
        std::fprintf(stderr, "lv2run: no LV2 plug-in %s\n", argv[1]);
        return 1;
    }
    LilvInstance* instance = lilv_plugin_instantiate(plugin, inInfo.samplerate, nullptr);
    if (!instance) {
        std::fprintf(stderr, "lv2run: %s does not instantiate\n", argv[1]);
        return 1;
    }
    LilvNode* audioClass = lilv_new_uri(world, LILV_URI_AUDIO_PORT);
    LilvNode* controlClass = lilv_new_uri(world, LILV_URI_CONTROL_PORT);
    LilvNode* inputClass = lilv_new_uri(world, LILV_URI_INPUT_PORT);

    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    // Sized for all ports at once and never resized, because the plug-in keeps the address of its
    // element of controls.
    std::vector<float> defaults(ports, 0.0f), controls(ports, 0.0f);
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    std::vector<std::vector<float>> audioIn, audioOut;
    std::vector<std::vector<float>> scratch;
    for (uint32_t p = 0; p < ports; ++p) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
        const bool isInput = lilv_port_is_a(plugin, port, inputClass);
        if (lilv_port_is_a(plugin, port, audioClass)) {
            auto& list = isInput ? audioIn : audioOut;
            // The list may reallocate as it grows, but that moves the inner vectors without moving
            // their samples, so addresses connected earlier stay valid.
            list.emplace_back(size_t(block), 0.0f);
            lilv_instance_connect_port(instance, p, list.back().data());
        } else if (lilv_port_is_a(plugin, port, controlClass)) {
            // lilv reports NaN for a port without a default; such a port starts at 0.
            controls[p] = std::isnan(defaults[p]) ? 0.0f : defaults[p];
            lilv_instance_connect_port(instance, p, &controls[p]);
        } else {
            // At least 8192 floats (32 KiB) even for a small block, since these ports may carry
            // data whose size does not follow the block length.
            scratch.emplace_back(size_t(std::max(block, 8192)), 0.0f);
            lilv_instance_connect_port(instance, p, scratch.back().data());
        }
    }

    const int64_t frames = inInfo.frames;
    const int channels = inInfo.channels;
    const size_t outChannels = audioOut.size();
    std::vector<float> output(size_t(frames) * outChannels);
    lilv_instance_activate(instance);
    Clock::duration processTime{};
    for (int64_t at = 0; at < frames; at += block) {
        // The last block holds the rest: 1000 frames at a block of 512 run as 512 and 488.
        const int n = int(std::min<int64_t>(block, frames - at));
        for (size_t c = 0; c < audioIn.size(); ++c) {
            // Inputs beyond the file's channels repeat its last one: four inputs fed from a stereo
            // file take channels 0, 1, 1, 1.
            const int from = channels == 1 ? 0 : int(std::min<size_t>(c, size_t(channels - 1)));
            for (int k = 0; k < n; ++k)
                audioIn[c][size_t(k)] = input[size_t(at + k) * size_t(channels) + size_t(from)];
        }
        // The clock brackets the run call alone, so the copying before and after it does not
        // count.
        const auto t0 = Clock::now();
        lilv_instance_run(instance, uint32_t(n));
        processTime += Clock::now() - t0;
        for (size_t c = 0; c < outChannels; ++c)
            for (int k = 0; k < n; ++k) output[size_t(at + k) * outChannels + c] = audioOut[c][size_t(k)];
    }
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
    lilv_node_free(audioClass);
    lilv_node_free(controlClass);
    lilv_node_free(inputClass);
    lilv_node_free(uri);
    lilv_world_free(world);

    SF_INFO outInfo{};
    outInfo.samplerate = inInfo.samplerate;
    // The output file has one channel for each audio output of the plug-in, whatever the input
    // file had.
    outInfo.channels = int(outChannels);
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* out = sf_open(argv[3], SFM_WRITE, &outInfo);
    if (!out || sf_writef_float(out, output.data(), frames) != frames) {
        std::fprintf(stderr, "lv2run: cannot write %s\n", argv[3]);
        return 1;
    }
    sf_close(out);
    const double seconds = double(frames) / inInfo.samplerate;
    const double processSeconds = std::chrono::duration<double>(processTime).count();
    const double wallSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("Rendered %lld frames (%.3f s at %d Hz), block %d\n", static_cast<long long>(frames), seconds,
                inInfo.samplerate, block);
    // The factor is processing time over audio length: 0.5 s for 10 s of audio gives 0.05. An
    // empty file prints 0 instead of dividing by zero.
    std::printf("Processing time %.4f s (wall %.4f s): real-time factor %.5f\n", processSeconds, wallSeconds,
                seconds > 0 ? processSeconds / seconds : 0.0);
    return 0;
}
