// qel::CAudioEnv: the audio situation of one plug-in instance (tag "audio:audio-env", the child
// "audio-env" of the instance root): sample rate, latency, play time, the active flag, the
// visualisation rates and the host's longest block.
//
// Threads: every field is read and written under `lock`, a spin lock held only for a few loads,
// stores or list swaps, so the host's audio thread and the main thread can both use it. The
// parameter collector also guards its pending-update list with it.
// Library: qel_audio_params.
#pragma once

#include "Core/CObject.h"
#include "Platform/Atomics.h"

namespace qel {

inline constexpr const char* kTagAudioEnv = "audio:audio-env";

class CAudioEnv : public CObject {
public:
    // The audio thread takes the collector's pending parameter updates once per chunk of at most
    // this many frames (a chunk also ends at the next host event).
    static constexpr int32_t kMaxChunkFrames = 512;

    // The core's activation and deactivation. While inactive, queued parameter updates of the same
    // elements merge; once active, the next chunk applies everything queued meanwhile.
    void setActive(bool on) {
        plat::SpinLockGuard guard(lock);
        active = on;
    }

    plat::SpinLock lock;
    bool active = false;            // set by the core's activation, cleared by its deactivation
    double sampleRate = 44100.0;    // Hz
    uint32_t latency = 0;           // samples
    double playTime = 0.0;          // seconds processed so far
    double blockEndTime = 0.0;      // play time at the end of the first chunk of the current block
    double vizRate = 30.0;          // visualisation rate in effect
    double requestedVizRate = 30.0; // rate of the latest visualisation request
    // The longest block the host's processing set-up announced, in frames (0 while none did: the core's own
    // start, whose blocks never come). What the blocks will write is mapped ahead from it.
    int32_t hostBlockFrames = 0;

    static CObject* create() { return new CAudioEnv(); }
};

} // namespace qel
