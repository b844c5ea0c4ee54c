// qel::CModFilterFIR ("audio:modFilterFIR"): the linear-phase low-pass of the oversampling chain.
//
// The module holds no kernel: at every prepare it asks the generator picked by "index" from its array
// ("gen-array") for one, with the allocated parameters other than "count", "index", "latency" and "fixsr"
// as named arguments ("fixsr" on: designed for 44,100 Hz whatever the rate it runs at). Per channel it then
// runs an FFT convolver (FFTConvolver.h) with first block 2^"latency" samples, or, in zero-latency mode
// ("is-zero-latency"), a direct head of the first 64 taps plus a convolver of 64 for the rest. The reported
// latency is the input latency, plus the generator's delay (half the kernel), plus the convolver's block
// outside zero-latency mode. After a reset each channel continues as if its input had always had the value
// of its first sample, so switching the filter in gives no start-up transient. Taps the generator gives as
// a shared array of the process-wide cache are held (not copied) while the filters made from them are in
// place.
//
// Mended: a "latency" exponent is limited to 4..14, the block sizes the convolver takes; when the generator
// returns several records (which the module cannot combine) the input passes through in both modes.
//
// Threads: init where the terminal builds its modules; prepare (the whole kernel design and convolver
// build, allocating) and process on the audio thread. A steady block takes one pooled buffer per channel.
// Library: qel_audio_modules.
#pragma once

#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessTerminal.h"
#include "Audio/Filters/CAudioFilterGen.h"

namespace qel {

struct TFFTConvolver;

inline constexpr const char* kTagModFilterFIR = "audio:modFilterFIR";
inline constexpr const char* kAttrIsZeroLatency = "is-zero-latency";
inline constexpr const char* kParamNameLatency = "latency";
inline constexpr const char* kParamNameFixSr = "fixsr";
constexpr char kLogFirCombining[] = "FIR filter combining was not implemented yet!";

// One channel's direct part of a zero-latency filter.
struct TFIRHead : CPoolAllocated {
    uint8_t resetPending = 1;
    double* taps = nullptr;    // pooled, count doubles
    int32_t count = 0;         // at most kMaxHeadTaps
    double* history = nullptr; // pooled, 2 count doubles: the input ring stored twice
    int32_t pos = 0;
    // Writes (add false) or adds the head's output for n samples.
    void run(const double* x, double* y, int32_t n, bool add);
    void release();
};

class CModFilterFIRModule : public CAudioModule {
public:
    enum : int32_t { kParamCount = 0, kParamIndex = 1, kParamLatency = 2, kParamFixSr = 3 };
    static constexpr int32_t kMaxHeadTaps = 64;
    static constexpr int32_t kZeroLatencyBlock = 64;
    static constexpr int32_t kDefaultLatencyExponent = 7;
    static constexpr int32_t kMinLatencyExponent = 4;
    static constexpr int32_t kMaxLatencyExponent = 14;
    static constexpr double kFixedDesignRate = 44100.0;

    ~CModFilterFIRModule() override;

    void init() override;
    void reset() override;
    void prepare() override;
    void process() override;
    void bindParams() override;

    const CAudioParamStorage* countParam = nullptr;
    const CAudioParamStorage* indexParam = nullptr;
    const CAudioParamStorage* latencyParam = nullptr;
    const CAudioParamStorage* fixsrParam = nullptr;
    uint8_t countChanged = 0, indexChanged = 0, latencyChanged = 0, fixsrChanged = 0;
    uint8_t needsInit = 1;
    uint8_t isZeroLatency = 0;
    CTreeMap<CString, int32_t> extraParamNames;
    CAudioFilterGenArray* genArray = nullptr;
    CArray<const CAudioParamStorage*> extraParams;
    uint8_t extraChanged = 0;
    CArray<TFFTConvolver*> convolvers; // per channel, or null
    CArray<TFIRHead*> heads;           // per channel, or null
    int32_t pointsArg[3] = {-1, -1, -1};
    int32_t extraArgCount = 0;
    int32_t elementArg[4] = {-1, -1, -1, -1};
    // The arguments and points of the last design, kept with their room for the next one; what the
    // filters in place were made from (designMade, when `designed`) and the latency they add.
    CArray<double> designValues, designPoints, designWanted, designMade;
    uint32_t designedExtra = 0;
    uint8_t designed = 0;
    // The shared taps the filters in place were made from (one reference), or null.
    const TSharedArray* sharedTaps = nullptr;

private:
    void rebuild();
    void destroyFilters();
    void resizeChannels(int32_t channels);
    // Collects one "points" parameter into the point data; returns its element count.
    void collectPoints(int32_t q, int32_t which, CArray<double>& values, CArray<double>& pointData,
                       int32_t& totalPoints);
};

class CModFilterFIR : public CAudioProcessTerminal<CModFilterFIRModule> {};

class CModFilterFIRDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createProcess() const override { return new CModFilterFIR(); }
    static CObject* create() { return new CModFilterFIRDef(); }
};

} // namespace qel
