// qel::CModProcessSeq: a container whose members run one after another, each feeding the next (member 0
// takes the sequence's input, the last one carries its outgoing links); empty, it is a plain wire.
// qel::CModResampler ("audio:modResampler"): the sequence of x2 stages of the oversampling chain.
//
// An upsampling stage is an interpolator then a filter switch; a downsampling stage a filter switch then a
// decimator. The stage count comes from "mode" (allocation 0: 0 Auto, 1 1X, 2 2X, 3 4X, 4 8X) and
// "host-mode" (allocation 1, written by the plug-in core): a fixed mode with a host mode >= 0 gives
// mode - 1 stages, otherwise |host mode| stages. It is limited to 0..3 so that a damaged state cannot ask
// for a chain of 2^n. The stage next to the base rate uses the steep filter switch, every further one the
// soft switch. An upsampler appends stages at the end, a downsampler prepends them, so on a change the
// stages nearest the base rate survive with their filter state.
//
// Rates, block lengths and latencies change from member to member through the channel formats alone.
//
// A stage that a smaller factor takes out is kept, unlinked, and comes back reset (from its state as made,
// with its kernels, plans and buffers for its rate in place) when a larger factor asks for it again, so that
// a switch on the audio thread only links what was made before; the plug-in core makes every stage once
// before processing starts. Kept stages keep their names. Memory: at most three stages per resampler.
//
// Mended: a member that cannot be made takes its whole stage with it (the other member of a half-built
// stage is removed again, the error printed); the complete stages stay wired.
//
// Threads: init, bindParams and destruction where the graph is built; prepare, process, reset and
// disconnect on the audio thread. A stage made the first time is made in prepare (framework pool and the
// collector's locks); the plug-in core has every stage made before the host's blocks, so that there a
// change of the chain only links kept stages. A steady block allocates nothing.
// Library: qel_audio_modules.
#pragma once

#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"

#include <memory>

namespace qel {

class CAudioParamStorage;

inline constexpr const char* kTagModResampler = "audio:modResampler";
inline constexpr const char* kAttrIsUpsampler = "is-upsampler";
inline constexpr const char* kPathUpsamplerStep = "shared::audio.modUpsamplerInterpolator";
inline constexpr const char* kPathDownsamplerStep = "shared::audio.modDownsamplerDecimator";
inline constexpr const char* kPathUpSteepFilter = "shared::audio.modUpsamplerFilterSteep";
inline constexpr const char* kPathDownSteepFilter = "shared::audio.modDownsamplerFilterSteep";
inline constexpr const char* kPathSoftFilter = "shared::audio.modResamplerFilterSoft";
inline constexpr const char* kMemberInterpolator = "modInterpInterp";
inline constexpr const char* kMemberDecimator = "modInterpDecim";
inline constexpr const char* kMemberFilter = "modFilter";

struct TResamplerItem : CPoolAllocated {
    CString name;
    std::unique_ptr<CAudioProcessBase> process;
};

class CModProcessSeq : public CAudioProcessBase {
public:
    CModProcessSeq() { isLeaf = 0; }
    ~CModProcessSeq() override;

    void reset() override;
    void process() override;
    void disconnect() override;

    // Makes a member of `definition` before member `index` (index = count appends), named after the
    // sequence, "." and baseName (plus the running number when numberMembers is set); element -1 stands
    // for the sequence's own. False when the member could not be made: the sequence is then unchanged.
    bool insertProcess(int32_t index, const char* baseName, const CAudioProcessDefBase* definition,
                       uint32_t element);
    // Unlinks member `index`, deletes it and closes the gap.
    void removeProcess(int32_t index);
    // Links a made member in before member `index`; unlinks member `index` (its own links within stay) and
    // hands it back.
    void linkItem(int32_t index, TResamplerItem* item);
    TResamplerItem* unlinkItem(int32_t index);

    int32_t memberCount() const { return members.size(); }
    CAudioProcessBase* member(int32_t i) const { return members[i]->process.get(); }
    const CString& memberName(int32_t i) const { return members[i]->name; }

    uint8_t numberMembers = 1;
    uint32_t memberCounter = 0;
    CArray<TResamplerItem*> members;
};

class CModResampler : public CModProcessSeq {
public:
    static constexpr int32_t kMaxStages = 3;

    // Reads "is-upsampler" and finds the four member definitions.
    ~CModResampler() override;
    [[nodiscard]] CError* init() override;
    void prepare() override;
    void bindParams() override;

    // The stage count for a mode and a host mode (limited to 0..kMaxStages).
    static int32_t stageCount(int32_t mode, int32_t hostMode);

    const CAudioParamStorage* modeParam = nullptr;
    uint32_t modeMask = 0;
    const CAudioParamStorage* hostModeParam = nullptr;
    uint32_t hostModeMask = 0;
    // Stages taken out, by stage number (0: next to the base rate): the rate step and the filter.
    TResamplerItem* keptSteps[kMaxStages] = {};
    TResamplerItem* keptFilters[kMaxStages] = {};
    uint8_t isUpsampler = 0;
    CAudioProcessDefBase* stepDef = nullptr;
    CAudioProcessDefBase* upSteepDef = nullptr;
    CAudioProcessDefBase* downSteepDef = nullptr;
    CAudioProcessDefBase* softDef = nullptr;
};

class CModResamplerDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createProcess() const override { return new CModResampler(); }
    static CObject* create() { return new CModResamplerDef(); }
};

} // namespace qel
