// qel::CModProcessSwitch ("audio:modProcessSwitch"): a container that holds the process of one entry of a
// numbered list of definitions, chosen by its parameter "index" (allocation 0). With "is-allpass-bank" it
// holds a chain of count - element - 1 instances of the entry instead ("count", allocation 1), their
// element indices running from the switch's element + 1.
//
// Definition attributes: "process-list" ("index:path[=name];..." with paths relative to the definition),
// "def-child-name" (the name part of entries without one), "def-index" (the entry used when "index"
// selects none), "is-allpass-bank". The oversampling filters use "0:.flt1;1:.flt2": the IIR filter, or
// the FIR filter when linear-phase oversampling is on.
//
// Switching happens in prepare, when index or count differ from those of the current instances: the old
// instances are disconnected and deleted, new ones made, linked, and prepared by their own block driver in
// the same block (no cross-fade). A switch of one instance (not a bank) makes the process of every entry
// at its first switch and keeps those not in use, unlinked: a later switch links a kept one in, reset,
// and makes nothing on the audio thread. An unchanged pair keeps the instances and their state. Input ports
// above 0 are forwarded to the first instance. Without instances the switch passes its input through. A
// parameter the definition does not allocate reads 0.
//
// Threads: the definition is read while the shared document loads. prepare, process, reset and disconnect
// run on the audio thread; a switch makes processes there (framework pool, collector locks) only at its
// first switch and for banks. While the environment's switchOverride is set (the plug-in core making
// every chain ahead), the switch selects that entry instead of its parameter's. A steady block allocates
// nothing.
// Library: qel_audio_modules.
#pragma once

#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"

#include <memory>
#include <utility>
#include <vector>

namespace qel {

class CAudioParamStorage;

inline constexpr const char* kTagModProcessSwitch = "audio:modProcessSwitch";
inline constexpr const char* kAttrProcessList = "process-list";
inline constexpr const char* kAttrDefChildName = "def-child-name";
inline constexpr const char* kAttrDefIndex = "def-index";
inline constexpr const char* kAttrIsAllpassBank = "is-allpass-bank";

constexpr char kErrSwitchNoIndex[] =
    "@qelstr_CModProcessSwitchDef_init_NoIndex No index delimiter ':' found in item #%1.";
constexpr char kErrSwitchIndex[] =
    "@qelstr_CModProcessSwitchDef_init_IndexError Invalid index value '%1' in item #%2.";
constexpr char kErrSwitchIndexDupe[] =
    "@qelstr_CModProcessSwitchDef_init_IndexDupeError Duplicate index value '%1' used in item #%2.";

struct TSwitchProcessEntry {
    CString name;
    const CAudioProcessDefBase* definition = nullptr;
};

class CModProcessSwitchDef : public CAudioProcessDefBase {
public:
    // Collects the parameter objects, then parses the process list (the first bad item ends it).
    [[nodiscard]] CError* initChilds() override;
    CAudioProcessBase* createProcess() const override;
    static CObject* create() { return new CModProcessSwitchDef(); }

    int32_t defIndex = 0;
    CTreeMap<int32_t, TSwitchProcessEntry> entries;
    bool isAllpassBank = false;
};

class CModProcessSwitch : public CAudioProcessBase {
public:
    static constexpr int32_t kNoIndex = -99999;

    CModProcessSwitch() { isLeaf = 0; }
    ~CModProcessSwitch() override;

    void reset() override;
    void prepare() override;
    void process() override;
    void disconnect() override;
    void bindParams() override;

    const CAudioParamStorage* indexParam = nullptr;
    uint32_t indexMask = 0;
    const CAudioParamStorage* countParam = nullptr;
    uint32_t countMask = 0;
    int32_t currentIndex = kNoIndex;
    int32_t currentCount = -1;
    uint32_t seenEpoch = 0;    // the environment's switchEpoch this switch last chose under
    int32_t currentEntry = -1; // the entry index of the single instance in use, -1 for none or a bank
    uint8_t changeWaits = 0;   // a new index or count waits for the path gate
    CString instanceName;
    CArray<CAudioProcessBase*> instances; // owned, in data-flow order
    CArray<uint32_t> forwardedPorts;
    // The processes of the entries not in use (one instance each), owned, with their entry indices.
    CArray<CAudioProcessBase*> kept;
    CArray<int32_t> keptIndices;
    // The names of single instances by entry index (an instance keeps a reference to its name).
    std::vector<std::pair<int32_t, std::unique_ptr<CString>>> entryNames;

private:
    double readParam(const CAudioParamStorage* storage) const;
    void forwardPorts();
    void tearDown(int32_t keepAs);
    CAudioProcessBase* takeKept(int32_t index);
    const CString& entryName(int32_t index, const CString& part);
};

} // namespace qel
