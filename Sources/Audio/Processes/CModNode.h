// qel::CModNode and qel::CModOutput: the two processes of the graph without DSP of their own.
//
// A node is a named junction: it forwards its input format (rate, channels, latencies) and, each block,
// hands every input buffer to every output link by reference (one reference more per link, no copy).
// The output process is the sink of the graph: its process runs only the block driver (planning,
// alignment, mixing, and prepare, which on a format change writes its input latency into the audio
// environment, the latency reported to the host); the plug-in core then reads its input port and drops
// the block's references with releaseOutputBuffers.
//
// Threads: prepare and process run on the audio thread; the environment's latency is written under the
// environment's spin lock.
// Library: qel_audio_modules.
#pragma once

#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"

namespace qel {

inline constexpr const char* kTagModNode = "audio:modNode";
inline constexpr const char* kTagModOutput = "audio:modOutput";

class CModNode : public CAudioProcessBase {
public:
    void prepare() override;
    void process() override;
};

class CModOutput : public CAudioProcessBase {
public:
    void prepare() override;
    void process() override { processBlock(); }
};

class CModNodeDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createProcess() const override { return new CModNode(); }
    static CObject* create() { return new CModNodeDef(); }
};

class CModOutputDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createProcess() const override { return new CModOutput(); }
    static CObject* create() { return new CModOutputDef(); }
};

} // namespace qel
