// FFT objects of the resampler library and their process-wide pool.
//
// A CSigFFTObject prepares one real transform of 2^order doubles with the packed-spectrum contract of the
// framework's FFT operations (unnormalised both ways; DC and Nyquist real parts first, then (Re, Im) pairs).
// The kernel design and the block convolvers take objects by order; released objects go back to a free
// list per order and are handed out again, so a second resampler of the same rates costs no planning.
//
// Threads: acquire and release are thread-safe (the FFT pool mutex, a recursive mutex taken after the
// kernel cache mutex when both are held). An object is used by one owner at a time.
#pragma once

#include "Audio/Processes/FFTOperations.h"

#include <cstdint>

namespace zef {

struct CSigFFTObject {
    int32_t order = 0;
    int32_t size = 0;  // N = 2^order
    double norm = 0.0; // 1/N
    CSigFFTObject* next = nullptr;
    qel::TFFTObject fft{}; // the prepared transform (plans and work buffer)

    // Pops a free object of the order or prepares a new one; null when the transform cannot be prepared.
    static CSigFFTObject* acquire(int32_t order);
    // Pushes the object back onto its order's free list; null is ignored.
    static void release(CSigFFTObject* object);

    void forward(double* data) const { qel::fftForward(&fft, data, data); }
    void inverse(double* data) const { qel::fftInverse(&fft, data, data); }
};

} // namespace zef
