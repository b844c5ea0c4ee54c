// qel::CModLatencyUniformer: pads the latency of the graph to a fixed number of samples per sample-rate
// range. The definition's "latencies" lists items "rate=latency" (";" between items; items that do not
// parse, lack "=" or have a rate of 0 are skipped); the first item in written order whose rate is at
// least the rounded sample rate gives the target T. Each channel is delayed by T minus its input latency
// and reports T.
//
// Unsupported rate: a console line, no delay, the reported latency unchanged. Input latency above T: a
// console line, no delay, and the input latency is reported (reporting T, below the real latency, would
// make the host misalign the track).
//
// Threads: the module runs on the audio thread; the definition loads with the shared document.
// Library: qel_audio_modules.
#pragma once

#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessTerminal.h"
#include "Audio/CSigModDelay.h"

namespace qel {

inline constexpr const char* kTagModLatencyUniformer = "audio:modLatencyUniformer";
inline constexpr const char* kAttrLatencies = "latencies";
constexpr char kLogUnsupportedRate[] = "Unsupported sample rate %f in LatencyUniformer";
constexpr char kLogTooHighLatency[] = "Too high latency %i at sample rate %f in LatencyUniformer";

// The latency table: {sample rate, latency in samples} in written order.
class CLatencyDef {
public:
    struct TEntry {
        uint32_t rate;
        uint32_t latency;
    };
    // Reads the "rate=latency;..." text; bad items are skipped.
    void parseLatencies(const CString& text);
    // The first entry whose rate is at least `rate`, or null.
    const TEntry* find(uint32_t rate) const;

    CArray<TEntry> latencies;
};

class CModLatencyUniformerModule : public CAudioModule {
public:
    static constexpr int32_t kBlockSize = 512;
    static constexpr double kFadeSeconds = 0.015;

    void init() override;
    void reset() override;
    void prepare() override;
    void process() override;

    CSigModDelay delay;
    const CLatencyDef* table = nullptr;
};

class CModLatencyUniformer : public CAudioProcessTerminal<CModLatencyUniformerModule> {};

class CModLatencyUniformerDef : public CAudioProcessDefBase, public CLatencyDef {
public:
    [[nodiscard]] CError* init() override;
    CAudioProcessBase* createProcess() const override { return new CModLatencyUniformer(); }
    static CObject* create() { return new CModLatencyUniformerDef(); }
};

} // namespace qel
