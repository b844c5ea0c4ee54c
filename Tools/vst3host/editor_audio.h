// The audio side of vst3host editor: a sound file read whole and looped, and one real-time audio thread
// that streams it (or silence) through every instance's processor while the editors are open. The main
// thread hands parameter changes over as a host hands over automation and the editor's edits: the
// audio thread takes them with a try-lock at the start of a block (a busy lock leaves them for the next
// one) and delivers them at offset 0. The thread neither allocates nor waits on a lock.
#pragma once

#include "plugin.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vst3host {

// A sound file in memory, interleaved 32-bit float.
struct LoopedSound {
    int32_t channels = 0;
    double sampleRateHz = 0;
    int64_t frames = 0;
    std::vector<float> samples;
};
// Reads a sound file (any format libsndfile reads); false with error set when it cannot, or holds no
// frames.
bool readSound(const std::string& path, LoopedSound& sound, std::string& error);

class AudioStreamer {
public:
    static constexpr int32_t kBlockFrames = 512;
    static constexpr double kSilenceRateHz = 48000.0;

    // sound: null for silence (at kSilenceRateHz); it must outlive the streamer.
    explicit AudioStreamer(const LoopedSound* sound);
    ~AudioStreamer();
    AudioStreamer(const AudioStreamer&) = delete;
    AudioStreamer& operator=(const AudioStreamer&) = delete;

    // Sets up and activates the instance's processor (before start); false with error set when the
    // plug-in refuses. Instances are numbered in the order they are added.
    bool add(PluginInstance& plugin, std::string& error);
    // Starts the audio thread; stop joins it and deactivates every processor.
    void start();
    void stop();

    // Main thread: the value reaches instance's processor at the start of a coming block. A newer value
    // of a parameter still waiting replaces the older one.
    void queueParameter(size_t instance, ParamID id, ParamValue value);
    // Main thread: whether every value queued so far has reached its processor.
    bool delivered();
    // The blocks processed so far (every instance each block).
    uint64_t blocks() const { return blocks_.load(std::memory_order_relaxed); }
    double sampleRateHz() const { return sound_ ? sound_->sampleRateHz : kSilenceRateHz; }

private:
    static constexpr size_t kMaxPending = 128;
    struct Pending {
        std::mutex lock;
        std::array<std::pair<ParamID, ParamValue>, kMaxPending> values{};
        size_t count = 0;
    };
    struct Stream {
        std::unique_ptr<Processor> processor;
        std::unique_ptr<Pending> pending;
    };
    void run();
    void fillInput(Processor& processor, int64_t position);

    const LoopedSound* sound_;
    std::vector<Stream> streams_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> blocks_{0};
};

} // namespace vst3host
