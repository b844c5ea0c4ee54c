// qel::CAudioProcessMB: a multiband section. It splits its input into frequency bands with a tree of
// low-pass and high-pass filter processes and runs one copy of its own definition per band (the band's
// module); every module is a sub-process, so all bands feed the section's consumers, which sum them.
// instantiate makes one instead of the definition's own process when the definition "is-multiband"
// (checked before "is-stacked"); modules and filters are made by instantiate with both copy flags set,
// for element b of band b (crossover b is element b of the frequency parameter).
//
// Bands: "multiband-count-param" asks for a band count; crossover k of "multiband-freq-param" is accepted
// while k + 1 is below that count, it lies strictly below half the input rate and it does not fall
// below the previous one; the band count is 1 + the accepted crossovers. Per input port:
// - with "multiband-hp", a cascade: band 0 = LP_0(x), band b = LP_b(HP_{b-1}(... HP_0(x))), the last band
//   the last high-pass output unfiltered; "multiband-pre" goes after each low-pass;
// - without it, every band (the last too) has its own low-pass on the input;
// - one band takes the input directly; the ports of "multiband-pt-ports" reach every module unfiltered.
// Changes rebuild only what differs; adding bands with a high-pass rebuilds the old last band, which is
// wired differently. Wiring errors (a filter or module that cannot be made) are printed and dropped; the
// band then lacks that part.
//
// Threads: init runs where the graph is built. prepare (restructuring, with the framework pool and the
// collector's locks through the new processes' bindings), process, reset and disconnect run on the audio
// thread. A block without a change of ports, rate, band count or crossovers allocates nothing and takes
// no lock.
// Library: qel_audio_graph.
#pragma once

#include "Audio/CAudioProcessBase.h"

namespace qel {

class CAudioParamStorage;

inline constexpr const char* kAttrMultibandLp = "multiband-lp";
inline constexpr const char* kAttrMultibandHp = "multiband-hp";
inline constexpr const char* kAttrMultibandPre = "multiband-pre";
inline constexpr const char* kAttrMultibandPtPorts = "multiband-pt-ports";

constexpr char kErrNoMBFreqParam[] =
    "@qelstr_CAudioProcessMB_init_NoMBFreqParamDefined No 'multiband-freq-param' attribute defined.";
constexpr char kErrNoMBCountParam[] =
    "@qelstr_CAudioProcessMB_init_NoMBCountParamDefined No 'multiband-count-param' attribute defined.";

// One band: per input port id whether it is wired and its filter instances (owned, null where none),
// and the band's module (owned).
struct TMultibandBranch : CPoolAllocated {
    ~TMultibandBranch();

    uint32_t index = 0;
    CArray<uint8_t> ports;
    CArray<CAudioProcessBase*> pre;
    CArray<CAudioProcessBase*> lp;
    CArray<CAudioProcessBase*> hp;
    CAudioProcessBase* module = nullptr;
};

class CAudioProcessMB : public CAudioProcessBase {
public:
    // Above this a band count is taken as this many (a parameter value must map to a defined count).
    static constexpr int32_t kMaxBands = 1024;

    CAudioProcessMB() { isLeaf = 0; }
    ~CAudioProcessMB() override;

    [[nodiscard]] CError* init() override;
    void reset() override;
    void prepare() override;
    void process() override;
    void disconnect() override;

    // Read by tests.
    const COwnedArray<TMultibandBranch>& getBands() const { return bands; }
    const CArray<CAudioProcessBase*>& getRunList() const { return runList; }
    const CArray<uint32_t>& getPassPorts() const { return passPorts; }

private:
    uint32_t acceptedBands() const;
    bool isPassPort(uint32_t port) const;
    void syncBand(TMultibandBranch* band, bool isLast);
    void wirePort(TMultibandBranch* band, uint32_t port, bool isLast);
    void unwirePort(TMultibandBranch* band, uint32_t port);
    void setBandCount(uint32_t count);
    void appendBand(bool isLast);
    void removeLastBand();
    // A filter instance for band `band` into `slot` (null when it cannot be made).
    CAudioProcessBase* makeFilter(const CAudioProcessDefBase* def, const CString& name, uint32_t band);
    void rebuildRunList();

    CString lpName, hpName, preName, modName;
    const CAudioParamStorage* freqParam = nullptr;
    uint32_t freqMask = 0;
    const CAudioParamStorage* countParam = nullptr;
    uint32_t countMask = 0;
    CArray<CAudioProcessBase*> runList;
    CArray<uint8_t> portFlags;
    COwnedArray<TMultibandBranch> bands;
    const CAudioProcessDefBase* preDef = nullptr;
    const CAudioProcessDefBase* lpDef = nullptr;
    const CAudioProcessDefBase* hpDef = nullptr;
    CArray<uint32_t> passPorts;
};

} // namespace qel
