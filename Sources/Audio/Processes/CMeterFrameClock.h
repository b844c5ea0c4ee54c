// qel::CMeterFrameClock: the display-frame clock of a meter. It splits each block into segments that
// end at frame ends, so the measurement runs segment by segment and one reading is taken per frame,
// time-stamped at the middle of its frame on the audio time line.
//
// Frame length = fs / frame rate rounded half away from zero, made even, and 32 samples when it
// would be below 33. A fixed rate (the meter's own "fps") keeps the length; otherwise the rate is
// asked anew at every frame end (the user interface's request, through the audio environment).
//
// Threads: audio thread only.
// Library: qel_audio_modules.
#pragma once

#include "Core/Numeric.h"

#include <cmath>
#include <cstdint>

namespace qel {

class CMeterFrameClock {
public:
    static constexpr double kFallbackRate = 30.0;

    static int32_t frameLength(double fs, double rate) {
        if (!(rate > 0.0) || !std::isfinite(rate)) rate = kFallbackRate;
        const double v = fs / rate;
        if (!(v < 1e9)) return 1000000000;
        int32_t n = roundToInt32(v);
        if (n & 1) ++n;
        return n < 33 ? 32 : n;
    }

    // Starts a new frame at the audio time `now`.
    void restart(double sampleRate, double rate, double now) {
        fs = sampleRate;
        length = frameLength(fs, rate);
        left = length;
        time = now;
    }

    // One block of n samples: measure(offset, count) for each segment, emit(stamp) at each frame end,
    // rate() for the next frame's rate when the rate is not fixed.
    template <class Measure, class Emit, class Rate>
    void run(int32_t n, bool fixedRate, Measure&& measure, Emit&& emit, Rate&& rate) {
        int32_t offset = 0;
        while (n > 0) {
            if (left > n) {
                measure(offset, n);
                left -= n;
                time += n / fs;
                return;
            }
            const int32_t segment = left;
            measure(offset, segment);
            time += segment / fs;
            emit(time - 0.5 * length / fs);
            offset += segment;
            n -= segment;
            if (!fixedRate) length = frameLength(fs, rate());
            left = length;
        }
    }

    double fs = 44100.0;
    int32_t length = 32;
    int32_t left = 32;
    double time = 0.0;
};

} // namespace qel
