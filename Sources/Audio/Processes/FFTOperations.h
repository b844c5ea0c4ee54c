// FFT operations: one real FFT of power-of-two size in double precision, the process-wide pool of FFT objects
// by order, and the spectral products that every fast convolver (convolution engine, FFT convolver, loudness
// gain, resampler) is built from. This header is self-contained.
//
// Contract
// - An FFT object of order k transforms N = 2^k real doubles (k = 0 .. 30). `scale` is 1/N.
// - fftForward(obj, in, out): X[k] = sum_n x[n] e^(-2 pi i n k / N), unnormalised, written as a packed
// spectrum
//   of N doubles:  out[0] = Re X[0] (DC), out[1] = Re X[N/2] (Nyquist), out[2k], out[2k+1] = Re X[k], Im X[k]
//   for k = 1 .. N/2-1 (the imaginary parts of DC and Nyquist are 0 and not stored).
// - fftInverse(obj, in, out): x[n] = sum over all k of X[k] e^(+2 pi i n k / N) from a packed spectrum,
//   conjugate-symmetric bins implied; unnormalised, so fftInverse(fftForward(x)) = N x. Users multiply the
//   kernel by `scale` before its forward transform so that forward, product and inverse give the plain
//   (circular) convolution.
// - fftForward / fftInverse: `in` and `out` may be the same array. Every array is at least 16-byte aligned.
//   Transforms allocate nothing.
// - fftForwardBins / fftInverseBins: the same transforms with the spectrum as all N/2 + 1 bins, (re, im)
//   pairs in N + 2 doubles (DC at 0, Nyquist at N, their imaginary parts 0), out of place only (in != out):
//   they skip the packed layout's copies for users that keep their own spectra in this layout.
//   fftInverseBins sets the imaginary parts of DC and Nyquist to 0 and may overwrite the rest of `in`;
//   fftForwardBins leaves `in` as it is.
// - fftMulPacked multiplies two whole packed spectra (n = N doubles): indexes 0 and 1 as real products, the
//   pairs from index 2 as complex products. fftMulComplex / fftMulAddComplex work on `count` (re, im) pairs,
//   for slices of packed spectra starting at index 2k (bin k); the caller handles indexes 0 and 1 itself.
//   `out` may alias `a` or `b`.
//
// Threads and lifecycle
// - acquireFFTObject / releaseFFTObject are thread-safe: a spin lock held for one push or pop guards the
//   lists of free objects per order, so taking a pooled object and giving it back suit the audio thread; one
//   process-wide recursive mutex guards every creation or destruction of a transform plan (the backend's
//   planner is not thread-safe). A new object is created (under the mutex) only when the list of its order is
//   empty; objects are never destroyed while the process runs (the pool frees its lists when the library is
//   unloaded).
// - An object is used by one owner (one thread) at a time: its work buffer makes concurrent transforms on one
//   object unsafe. Transforms on different objects may run on different threads at once.
// - initFFTObject / clearFFTObject prepare and tear down an object that a caller keeps outside the pool (for
//   a pool of its own); both take the pool mutex.
// Library: qel_audio_dsp.
#pragma once
#include <cstdint>

namespace qel {

// One prepared transform.
struct TFFTObject {
    int32_t order;      // k
    int32_t size;       // N = 1 << k
    double scale;       // 1.0 / N
    TFFTObject* next;   // next free object of the same order (only while in the pool)
    void* plan[2];      // backend plans: forward, inverse (shared by the objects of the order)
    double* workBuffer; // backend scratch of N + 2 doubles (owned)
};

constexpr int kFFTMaxOrder = 30;

// Pops a free object of `order` from the pool, or creates one. Returns null for an order outside 0 .. 30 or
// when memory cannot be had.
TFFTObject* acquireFFTObject(int order);
// Gives an object back to the pool list of its order.
void releaseFFTObject(TFFTObject* fft);
// Frees every free object of the pool (objects in use stay with their owners); not on the audio thread.
// For tests: the pool keeps its objects for later owners until the library unloads.
void freeFreeFFTObjects();
// The objects waiting in the pool's lists, every order together; the objects the pool made and has not
// freed, in its lists or with their owners (their difference: the objects in use).
int32_t freeFFTObjectCount();
int32_t madeFFTObjectCount();

// Prepares `fft` (any memory of the object's size) for `order`; returns false when the order is out of range
// or the transform could not be prepared. clearFFTObject frees what initFFTObject made.
bool initFFTObject(TFFTObject* fft, int order);
void clearFFTObject(TFFTObject* fft);

void fftForward(const TFFTObject* fft, const double* in, double* out);
void fftInverse(const TFFTObject* fft, const double* in, double* out);
void fftForwardBins(const TFFTObject* fft, const double* in, double* out);
void fftInverseBins(const TFFTObject* fft, double* in, double* out);

void fftMulPacked(const double* a, const double* b, double* out, int n);
void fftMulComplex(const double* a, const double* b, double* out, int count);
void fftMulAddComplex(const double* a, const double* b, double* acc, int count);

} // namespace qel
