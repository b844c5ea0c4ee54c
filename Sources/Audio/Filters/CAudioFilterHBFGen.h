// qel::CAudioFilterHBFGen ("audio:fltgen-hbf"): the coefficients of one recursive half-band low-pass.
//
// Attributes: "a" and "b", comma-separated lists of the all-pass coefficients of the undelayed and of the
// delayed branch (structure in KLVMRKernels.h). Both lists hold the same count k, 1..8 (kernel orders 2 to
// 16), and every coefficient lies in (-1, 1), where the filter is stable. Empty pieces are skipped, blanks
// around a piece ignored, and a piece that is no number reads as 0.0.
//
// generate appends one record: the kernel set of order 2k from the instance's filter workspace
// (null without a workspace) and the lists "a" (list A) and "b" (list B). The coefficients are normalised
// to the rate at which the filter runs: the design rate and the arguments are not read. The generator adds
// the filter's low-frequency group delay, rounded to whole samples, to the latency: the recursive filter
// is not linear-phase, but below a tenth of its rate its delay stays within a few hundredths of a sample
// of the value at 0 Hz, so a host's delay compensation lines it up with a dry path.
//
// Threads: init by the document loader; generate on the thread that runs the audio graph (read-only here).
// Library: qel_audio_modules.
#pragma once
#include "Audio/Filters/CAudioFilterGen.h"

namespace qel {

inline constexpr const char* kTagFilterGenHBF = "audio:fltgen-hbf";
inline constexpr const char* kAttrHBFCoeffsA = "a";
inline constexpr const char* kAttrHBFCoeffsB = "b";

constexpr char kErrHBFGenNoCoeffsA[] =
    "@qelstr_CAudioFilterHBFGen_init_NoCoeffsA Not enough 'a' coefficients defined.";
constexpr char kErrHBFGenNoCoeffsB[] =
    "@qelstr_CAudioFilterHBFGen_init_NoCoeffsB Not enough 'b' coefficients defined.";
constexpr char kErrHBFGenCoeffsCount[] = "@qelstr_CAudioFilterHBFGen_init_CoeffsCountError Coefficient count "
                                         "should match in 'a' and 'b' coefficient lists.";
constexpr char kErrHBFGenTooManyCoeffs[] =
    "@qelstr_CAudioFilterHBFGen_init_TooManyCoeffs Too many '%1' coefficients defined (%2, at most %3).";
constexpr char kErrHBFGenCoeffRange[] =
    "@qelstr_CAudioFilterHBFGen_init_CoeffRange Coefficient '%1' of the '%2' list is not within (-1, 1).";

// Group delay at 0 Hz, in samples, of the half-band filter 0.5 · (A(z^2) + z^-1 · B(z^2)), A and B chains
// of all-pass sections (c + z^-2) / (1 + c·z^-2). Each section delays by 2·(1 - c) / (1 + c) at 0 Hz, where
// both branches have phase 0 and unit gain, so the sum delays by the mean of the two branch delays.
double halfBandLowFrequencyDelay(const double* coeffA, int32_t countA, const double* coeffB, int32_t countB);

class CAudioFilterHBFGen : public CAudioFilterGen {
public:
    // Parses "a" and "b"; the lists keep what was parsed before an error.
    [[nodiscard]] CError* init() override;
    void generate(double sampleRate, TFilterGenResults* results, const TFilterGenParams* params,
                  CKLVMRFilterWorkspace* workspace) override;

    static CObject* create();

    CArray<double> coeffA;
    CArray<double> coeffB;
    // Group delay at 0 Hz in samples at the rate the filter runs at (see lowFrequencyDelay).
    double delaySamples = 0.0;

private:
    [[nodiscard]] CError* parseList(const char* attrName, CArray<double>& list, const char* noCoeffsError);
};

} // namespace qel
