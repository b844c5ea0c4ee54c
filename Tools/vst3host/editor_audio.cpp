// The looped sound and the editor's audio thread; see editor_audio.h.
#include "editor_audio.h"

#include "commands.h"

#include <sndfile.h>

#include <algorithm>
#include <chrono>

namespace vst3host {

// Returns false with the reason in error. A failed open or format check leaves sound untouched,
// but a failed read has already overwritten it.
bool readSound(const std::string& path, LoopedSound& sound, std::string& error) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    // At most an hour of 8 channels at 192 kHz in memory.
    constexpr int64_t kMaxSamples = int64_t(3600) * 192000 * 8;
    // Dividing the limit by the channel count, rather than multiplying frames by channels, keeps a
    // huge frame count from overflowing: stereo may have up to 5,529,600,000 / 2 = 2,764,800,000
    // frames.
    const bool usable = info.samplerate > 0 && info.channels > 0 && info.channels <= 64 && info.frames > 0 &&
                        info.frames <= kMaxSamples / info.channels;
    if (!usable) {
        sf_close(file);
        error = path + " has no frames or an unusable format";
        return false;
    }
    sound.channels = info.channels;
    sound.sampleRateHz = info.samplerate;
    sound.samples.assign(size_t(info.frames) * size_t(info.channels), 0.0f);
    // The return value is the number of frames really decoded, which can be lower than the
    // header's count; the resize below then trims the zero tail so that the loop has no gap.
    sound.frames = sf_readf_float(file, sound.samples.data(), info.frames);
    sf_close(file);
    if (sound.frames <= 0) {
        error = "cannot read the samples of " + path;
        return false;
    }
    sound.samples.resize(size_t(sound.frames) * size_t(sound.channels));
    return true;
}

// Keeps only the pointer, so the sound must outlive the streamer. Null is allowed and makes every
// input silent.
AudioStreamer::AudioStreamer(const LoopedSound* sound) : sound_(sound) {}

// Destroying a std::thread that is still joinable would terminate the program, so the thread is
// joined here at the latest.
AudioStreamer::~AudioStreamer() {
    stop();
}

// Call before start(): run() walks streams_ without a lock, and push_back may reallocate it. The
// instance is kept only once its processor is set up and active, and its index is the one
// queueParameter() takes.
bool AudioStreamer::add(PluginInstance& plugin, std::string& error) {
    Stream stream{std::make_unique<Processor>(plugin), std::make_unique<Pending>()};
    if (stream.processor->setup(sampleRateHz(), kBlockFrames) != kResultOk) {
        error = format("the plug-in refuses to process at %g Hz", sampleRateHz());
        return false;
    }
    if (stream.processor->start() != kResultOk) {
        error = "the plug-in refuses to activate";
        return false;
    }
    streams_.push_back(std::move(stream));
    return true;
}

void AudioStreamer::start() {
    if (running_.exchange(true)) return;
    thread_ = std::thread([this] { run(); });
}

// The join comes first so that no processor is stopped in the middle of a block. Processors are
// stopped even if the thread never ran, because add() has already started them.
void AudioStreamer::stop() {
    if (running_.exchange(false)) thread_.join();
    for (Stream& s : streams_) s.processor->stop();
}

void AudioStreamer::queueParameter(size_t instance, ParamID id, ParamValue value) {
    if (instance >= streams_.size()) return;
    Pending& p = *streams_[instance].pending;
    std::lock_guard<std::mutex> guard(p.lock);
    for (size_t i = 0; i < p.count; ++i)
        if (p.values[i].first == id) {
            p.values[i].second = value;
            return;
        }
    if (p.count < kMaxPending) p.values[p.count++] = {id, value};
}

// True means run() has taken the values over, not that the block using them has finished.
bool AudioStreamer::delivered() {
    for (Stream& stream : streams_) {
        std::lock_guard<std::mutex> guard(stream.pending->lock);
        if (stream.pending->count > 0) return false;
    }
    return true;
}

// Input channel c takes the file's channel c, or its last one (a mono file feeds every channel).
void AudioStreamer::fillInput(Processor& processor, int64_t position) {
    for (int32 bus = 0; bus < int32(processor.inputs().size()); ++bus)
        for (int32 c = 0; c < processor.inputs()[size_t(bus)].channels; ++c) {
            float* out = processor.input32(bus, c);
            // Only the first bus carries the sound; further buses are cleared.
            if (!sound_ || bus > 0) {
                std::fill(out, out + kBlockFrames, 0.0f);
                continue;
            }
            const int32_t from = std::min(c, sound_->channels - 1);
            // The loop may wrap inside a block, even several times: with 5 frames and position 3
            // it reads 3, 4, 0, 1, 2, 3 and so on.
            int64_t at = position % sound_->frames;
            for (int32 i = 0; i < kBlockFrames; ++i) {
                out[i] = sound_->samples[size_t(at * sound_->channels + from)];
                if (++at == sound_->frames) at = 0;
            }
        }
}

// One block per instance every kBlockFrames / rate seconds, on a steady schedule; a late block does
// not make the following ones hurry (the schedule restarts from now).
void AudioStreamer::run() {
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(double(kBlockFrames) / sampleRateHz()));
    auto due = Clock::now();
    int64_t position = 0;
    while (running_.load(std::memory_order_relaxed)) {
        for (Stream& s : streams_) {
            // The audio thread never waits for this lock; if another thread holds it, the values
            // stay queued for the next block.
            if (s.pending->lock.try_lock()) {
                for (size_t i = 0; i < s.pending->count; ++i)
                    s.processor->inputChanges.add(s.pending->values[i].first, 0, s.pending->values[i].second);
                s.pending->count = 0;
                s.pending->lock.unlock();
            }
            fillInput(*s.processor, position);
            s.processor->process(kBlockFrames);
        }
        // Advanced once after all instances, so they all hear the same part of the sound.
        position += kBlockFrames;
        if (sound_) position %= sound_->frames;
        blocks_.fetch_add(1, std::memory_order_relaxed);
        due += period;
        const auto now = Clock::now();
        // With a 10 ms period and a block due at 110 ms but finished at 125 ms, due becomes 125,
        // the sleep returns at once and the next deadline is 135.
        if (due < now) due = now;
        std::this_thread::sleep_until(due);
    }
}

} // namespace vst3host
