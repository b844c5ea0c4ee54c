// The tape process's two per-channel stages as modules of terminal processes: the recording stage
// ("audio:modDarAruva": drive, pre-emphasis, DC blocker, flutter line, saturator, makeup) and the
// playback stage ("audio:modDarAruvaPost": flutter line, 20 Hz low cut, de-emphasis shelf). The signal
// paths are TTapeRecordStage and TTapePlaybackStage (TapeStages.h); the modules read their parameters,
// own the line memory (a pooled buffer, taken again only when too small) and publish their latency.
//
// Parameters are read in prepare only; a full prepare sets the stage up from a cleared state (empty line,
// filters at rest, noise generator at its seed). Smooth changes come from the terminal's cross-fade
// between module instances ("is-smooth-update" with "xfade-length" on the definition): the new instance
// takes over the old one's line, flutter and filter states (continueFrom), so both run the same tape and
// the fade moves only the changed setting, without restarting the flutter or emptying the line. A write
// of the values in use starts no fade at all (paramsDiffer).
//
// Threads: the modules run on the audio thread; the definitions load with the shared document.
// Library: qel_audio_modules.
#pragma once

#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessTerminal.h"
#include "Audio/Processes/TapeStages.h"

namespace qel {

inline constexpr const char* kTagModDarAruva = "audio:modDarAruva";
inline constexpr const char* kTagModDarAruvaPost = "audio:modDarAruvaPost";

// Owns one pooled line buffer of at least a given number of doubles.
struct TTapeLine {
    double* buffer = nullptr;
    // Makes sure the buffer holds `doubles` values (a smaller one goes back to the pool first).
    double* ensure(CAudioBufferPool* pool, int32_t doubles);
    void release();
};

// What both stage modules share: the parameter storages bound by index, the line memory and the stage,
// run over each block with a missing input read as silence.
template <class Stage, int32_t kCount> class CTapeStageModule : public CAudioModule {
public:
    ~CTapeStageModule() override { line.release(); }

    void reset() override { stage.reset(); }
    void prepare() override;
    void process() override;
    void bindParams() override;
    bool paramsDiffer() const override;
    void continueFrom(const CAudioModule& previous) override;

    const CAudioParamStorage* storages[kCount] = {};
    uint8_t changed[kCount] = {};
    TTapeLine line;
    Stage stage;

protected:
    // Writes the parameters' current values into the settings of `into`.
    virtual void readParams(Stage& into) const = 0;
};

class CModDarAruvaModule : public CTapeStageModule<TTapeRecordStage, 8> {
public:
    enum : int32_t {
        kParamRecGain = 0,
        kParamSaturation = 1,
        kParamFlutter = 2,
        kParamHardness = 3,
        kParamEmphasis = 4,
        kParamHighGain = 5,
        kParamMode = 6,
        kParamFlutterMode = 7,
        kParamCount = 8
    };

protected:
    // The high-frequency gain is not read: the playback stage applies it.
    void readParams(TTapeRecordStage& into) const override;
};

class CModDarAruvaPostModule : public CTapeStageModule<TTapePlaybackStage, 4> {
public:
    enum : int32_t {
        kParamFlutter = 0,
        kParamEmphasis = 1,
        kParamHighGain = 2,
        kParamFlutterMode = 3,
        kParamCount = 4
    };

protected:
    void readParams(TTapePlaybackStage& into) const override;
};

class CModDarAruva : public CAudioProcessTerminal<CModDarAruvaModule> {};
class CModDarAruvaPost : public CAudioProcessTerminal<CModDarAruvaPostModule> {};

class CModDarAruvaDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createProcess() const override { return new CModDarAruva(); }
    static CObject* create() { return new CModDarAruvaDef(); }
};

class CModDarAruvaPostDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createProcess() const override { return new CModDarAruvaPost(); }
    static CObject* create() { return new CModDarAruvaPostDef(); }
};

} // namespace qel
