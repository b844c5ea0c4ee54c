// qel::CModMeter: the meter process (tag "audio:modMeter"). One module per channel measures its signal
// and, once per display frame, hands a meter payload (average level, peak level) to the instance's
// visualisation collector; the user interface polls the collector for its meters. The meter has no
// audio output.
//
// CModStatsModule holds the frame logic: the display-frame clock (CMeterFrameClock), time stamps on the
// audio environment's time line and the hand-over of payloads. CModMeterModule adds the parameters and
// the measurement (CMeterStats). A difference meter ("is-diff") measures input port 0 against the
// channel of the same key on port 1 (the graph's input); without one it measures against itself.
//
// Frame rate: the definition's "fps" fixes it (text that is not a number gives 30); without it the
// rate follows the user interface's request through the audio environment, asked anew at each frame end.
//
// Parameters, by allocation index: 0 "peak-time", 1 "rms-time", 2 "gain", 3 "bias-time", 4 "use-bias",
// 5 "release", 6 "peak-gain", 7 "rms-time2", 8 "release2", 9 "use-time2", 10 "use-ebu128" (times in
// seconds). A change of "gain" or "peak-gain" scales the readings and keeps the averages and holds; any
// other change restarts the measurement and the frame clock.
//
// Usage: payloads reach the collector only while somebody listens to the meter's name (its full name);
// listening also sets "<full name>-enable", which the graph's bypass states use to link the meter.
//
// Threads: the definition loads with the shared document; the process's init runs where it is
// instantiated and looks up the collector's entry of its name (made by the first listener, off the
// audio thread); everything else runs on the audio thread. Steady blocks allocate nothing from the
// system heap: the rings are pooled buffers re-acquired only when too small, payloads are the
// collector's spare ones (CAudioVizCollector::takeMeterPayload).
// Library: qel_audio_modules.
#pragma once

#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessTerminal.h"
#include "Audio/Processes/CMeterFrameClock.h"
#include "Audio/Processes/CMeterStats.h"

namespace qel {

class CAudioVizCollector;
class CAudioVizData;
struct TVizEntry;

inline constexpr const char* kTagModMeter = "audio:modMeter";
inline constexpr const char* kAttrMeterFps = "fps";
inline constexpr const char* kAttrMeterIsDiff = "is-diff";
inline constexpr const char* kAttrMeterIsCompression = "is-compression";
inline constexpr const char* kAttrMeterIsInverted = "is-inverted";

// Frame logic shared by measuring modules.
class CModStatsModule : public CAudioModule {
public:
    ~CModStatsModule() override = default;

    // Reads the measuring parameters and sets the measurement up afresh.
    virtual void setupStats() = 0;
    // Measures samples [measured, measured + segmentLength) of the block.
    virtual void measureSegment() = 0;
    // A payload with the current readings (header filled by the caller), from the collector's spare
    // ones when there is a collector.
    virtual CAudioVizData* createVizData(CAudioVizCollector* viz) = 0;

    // Frame rate and its fixed flag from the definition, the collector's entry from the process.
    void initStats();
    // Restarts the frame clock at the audio environment's current time, then setupStats.
    void restartFrames();
    // Measures the block segment by segment and submits one payload per frame end.
    void processFrames();

    double frameRate = CMeterFrameClock::kFallbackRate;
    uint8_t fixedRate = 0;
    int32_t segmentLength = 0;
    int32_t measured = 0;
    TVizEntry* vizEntry = nullptr;
    uint8_t active = 0;
    CMeterFrameClock clock; // frame length, samples left, time

private:
    double environmentRate() const;
};

class CModMeterModule : public CModStatsModule {
public:
    enum : int32_t {
        kParamPeakTime = 0,
        kParamRmsTime = 1,
        kParamGain = 2,
        kParamBiasTime = 3,
        kParamUseBias = 4,
        kParamRelease = 5,
        kParamPeakGain = 6,
        kParamRmsTime2 = 7,
        kParamRelease2 = 8,
        kParamUseTime2 = 9,
        kParamUseEbu128 = 10,
        kParamCount = 11,
    };

    ~CModMeterModule() override;

    void init() override;
    void reset() override;
    void prepare() override;
    void process() override;
    void bindParams() override;
    void setupStats() override;
    void measureSegment() override;
    CAudioVizData* createVizData(CAudioVizCollector* viz) override;

    const CAudioParamStorage* params[kParamCount] = {};
    uint8_t changed[kParamCount] = {};
    TChannelSource* const* reference = nullptr;
    CMeterStats stats;
    double* holdRing = nullptr;
    double* loudnessRing = nullptr;

private:
    // A pooled ring of at least `count` values in *ring (kept when large enough).
    void ensureRing(double** ring, int32_t count) const;
};

class CModMeter : public CAudioProcessTerminal<CModMeterModule> {
public:
    // Looks up the collector's entry of the full name (the modules take it in their init).
    [[nodiscard]] CError* init() override;

    TVizEntry* vizEntry = nullptr;
};

class CModMeterDef : public CAudioProcessDefBase {
public:
    [[nodiscard]] CError* init() override;
    CAudioProcessBase* createProcess() const override { return new CModMeter(); }
    static CObject* create() { return new CModMeterDef(); }

    // Read at load time, so that modules made on the audio thread touch no attribute cache.
    double fps = CMeterFrameClock::kFallbackRate;
    uint8_t hasFps = 0;
    uint8_t isDiff = 0;
    uint8_t isCompression = 0;
    uint8_t isInverted = 0;
};

} // namespace qel
