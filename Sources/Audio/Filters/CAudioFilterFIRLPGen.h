// qel::CAudioFilterFIRLPGen ("audio:fltgen-firlp"): the linear-phase low-pass kernel of the FIR filter
// module.
//
// A Kaiser-windowed ideal low-pass of odd length N = 2M + 1, centred on tap M. Its arguments come from the
// module by name: "length" L (seconds), "freq" f (the cut-off in Hz) and "beta" b (the window's shape), with
// the design rate fs. The real half length Mr = fs^2 L / (8 f) grows with the square of the rate;
// M = floor(Mr). The cut-off is w = 2 pi f / fs radians per sample; beta = b limited to [1, 350].
//     h[M] = w / pi,  h[M +- k] = sin(k w) / (pi k) * I0(beta sqrt(1 - (k / Mr)^2)) / I0(beta),  k = 1..M
// The sines come from the recursion s(k+1) = 2 cos(w) s(k) - s(k-1); I0 is the approximation of
// Abramowitz and Stegun 9.8.1 / 9.8.2. The taps are not normalised (their sum is close to 1).
//
// generate appends one record (no kernel set, lists A and B empty, the taps in a shared array of the
// process-wide cache: an equal design made before, by this or another instance, is taken as it is) and
// adds M to the result set's latency. A missing argument (or a position outside the values) appends nothing.
// So do arguments that design no filter: a rate or cut-off that is not positive and finite, a length that is
// negative or not finite, or a kernel longer than kFIRLPMaxHalfLength on each side of the centre.
//
// Threads: generate runs on the thread that runs the audio graph (in a module's prepare); the object is
// read-only there. A design not yet shared allocates its array from the framework pool.
// Library: qel_audio_modules.
#pragma once
#include "Audio/Filters/CAudioFilterGen.h"

namespace qel {

inline constexpr const char* kTagFilterGenFIRLP = "audio:fltgen-firlp";
inline constexpr const char* kArgFIRLPLength = "length";
inline constexpr const char* kArgFIRLPFreq = "freq";
inline constexpr const char* kArgFIRLPBeta = "beta";

// Limits of the window shape.
constexpr double kFIRLPMinBeta = 1.0;
constexpr double kFIRLPMaxBeta = 350.0;
// Largest half length M: 2^20 taps each side (16 MiB of taps) is far above any useful oversampling filter
// (the shipped ones reach 531 at 44.1 kHz) and keeps M, N and the record's size within their integer types.
constexpr int32_t kFIRLPMaxHalfLength = 1 << 20;

// I0(x) for x >= 0 (Abramowitz and Stegun 9.8.1 below 3.75, 9.8.2 above; relative error below 5e-7 up to
// x = 350, the largest beta).
double besselI0(double x);

class CAudioFilterFIRLPGen : public CAudioFilterGen {
public:
    void generate(double sampleRate, TFilterGenResults* results, const TFilterGenParams* params,
                  CKLVMRFilterWorkspace* workspace) override;

    static CObject* create();

    // Writes the N = 2M + 1 taps for cut-off omega (radians per sample), real half length halfLength and
    // window shape beta.
    static void fillKernel(double* taps, int32_t m, double halfLength, double omega, double beta);
};

} // namespace qel
