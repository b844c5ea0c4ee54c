// qel::CAudioProcessDefBase: the base of the definition objects from which processes of the audio graph
// are made. A definition is an ordinary object of the shared document, read-only once loaded and
// shared by every process made from it.
//
// Two phases fill it. init reads the attributes every process definition has (absent values read as
// false, 0 or empty, except "bypass-state-id", whose absent value 0 is a valid id). initChilds collects
// the parameter objects among the children: allocations by "index" (a later one of an index wins),
// remaps, shared storages, filters and parameter definitions, the last three with their name relative
// to the process (".x", or ".G.x" inside a plain group object G).
//
// instantiate is the one factory that turns a definition into a process: a multiband section
// (CAudioProcessMB) for "is-multiband" unless the caller makes a band, else a stack (CAudioProcessStack)
// for "is-stacked" unless the caller makes a stack copy, else createProcess makes the object; the fields of
// the process base are set, remaps are registered (each registration counts one use of the collector's entry,
// given back by the process's destructor), global parameters are created, filters are attached, bindParams
// and init run. A filter error destroys the new process and leaves the out-slot as it was; an init error
// leaves the new process in the out-slot.
//
// Usage:
//   std::unique_ptr<CAudioProcessBase> slot;
//   QEL_TRY(def->instantiate(slot, fullName, &env, 0, 0, env.pool, false, false));
//
// Threads: init and initChilds run while the shared document loads; afterwards every thread may read
// the fields. instantiate runs on the thread that builds the graph (the main thread at set-up, the
// audio thread when a container makes a child); it takes the collector's and the parameters' locks.
// Library: qel_audio_graph.
#pragma once

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CTreeMap.h"

#include <memory>

namespace qel {

class CAudioBufferPool;
class CAudioParamAllocDef;
class CAudioParamCollector;
class CAudioParamDef;
class CAudioParamFilterDef;
class CAudioParamRemapDef;
class CAudioParamSharedStorage;
class CAudioProcessBypassStateDef;
class CAudioProcessLinkDef;
class CAudioProcessBase;
struct TAudioProcessEnv;

inline constexpr const char* kTagProcessDef = "audio:process-def";
inline constexpr const char* kTagObject = "core:object";

inline constexpr const char* kAttrIsMultiband = "is-multiband";
inline constexpr const char* kAttrMultibandFreqParam = "multiband-freq-param";
inline constexpr const char* kAttrMultibandCountParam = "multiband-count-param";
inline constexpr const char* kAttrIsStacked = "is-stacked";
inline constexpr const char* kAttrStackParam = "stack-param";
inline constexpr const char* kAttrStackIndexShift = "stack-index-shift";
inline constexpr const char* kAttrIsChannelStack = "is-channel-stack";
inline constexpr const char* kAttrIsSmoothUpdate = "is-smooth-update";
inline constexpr const char* kAttrIsTerminalWhole = "is-terminal-whole";
inline constexpr const char* kAttrIsPrototype = "is-prototype";
inline constexpr const char* kAttrIsOutOfOrder = "is-outoforder";
inline constexpr const char* kAttrBypassStateId = "bypass-state-id";
inline constexpr const char* kAttrIsCompInput = "is-comp-input";
inline constexpr const char* kAttrInputComboMode = "input-combo-mode";
inline constexpr const char* kAttrIsAutoLinks = "is-auto-links";
inline constexpr const char* kAttrXfadeLength = "xfade-length";
inline constexpr const char* kComboModeAvg = "avg";
inline constexpr const char* kComboModeMax = "max";

constexpr char kErrInvalidStackIndexShift[] = "@qelstr_CAudioProcessDefBase_init_InvalidStackIndexShift "
                                              "Invalid stack index shift value '%1' specified.";
constexpr char kErrCreateProcess[] =
    "@qelstr_CAudioProcessDefBase_instantiate_NoProcess No process can be made of the definition '%1'.";

// How the channels of several links into one port combine.
enum EInputComboMode : int32_t { comboSum = 0, comboAvg = 1, comboMax = 2 };

// The parameter objects a process definition collects from its children.
class CAudioProcessDefBaseInit : public CObject {
public:
    [[nodiscard]] CError* initChilds() override;

    // For every global parameter definition: the parameter `fullName` + relative name, unless the
    // collector remaps that name, bound to the definition's info; then every shared storage registered.
    void createGlobalParams(const CString& fullName, CAudioParamCollector* collector) const;

    template <class T> struct TRelative {
        const T* object;
        CString relativeName;
    };

    CTreeMap<int32_t, const CAudioParamAllocDef*> allocations; // by "index"
    CArray<const CAudioParamRemapDef*> remaps;
    COwnedArray<TRelative<CAudioParamSharedStorage>> sharedStorages;
    COwnedArray<TRelative<CAudioParamFilterDef>> filters; // relative prefix: empty or ".G"
    COwnedArray<TRelative<CAudioParamDef>> paramDefs;

private:
    void collect(CObject* child, const CString& prefix, bool inGroup);
};

class CAudioProcessDefBase : public CAudioProcessDefBaseInit {
public:
    [[nodiscard]] CError* init() override;

    // A new, unlinked process of this definition's class; null where the definition makes none.
    virtual CAudioProcessBase* createProcess() const { return nullptr; }

    // Makes the process of this definition named `fullName` (kept by reference: the caller keeps the
    // string alive as long as the process) and puts it into `slot`.
    [[nodiscard]] CError* instantiate(std::unique_ptr<CAudioProcessBase>& slot, const CString& fullName,
                                      TAudioProcessEnv* env, uint32_t groupIndex, uint32_t elementIndex,
                                      CAudioBufferPool* pool, bool isStackCopy, bool isBandCopy) const;

    // The full name a definition's name stands for, seen from the process `base`: "/x" is x below the
    // instance root; each leading "^" cuts base at its last "."; "^" alone gives the cut base; the rest
    // is appended after a "." (unless it starts with one).
    static CString resolveName(const CString& name, const CString& base);

    bool isMultiband = false;          // "is-multiband"
    CString multibandFreqParam;        // "multiband-freq-param"
    CString multibandCountParam;       // "multiband-count-param"
    bool isStacked = false;            // "is-stacked"
    CString stackParam;                // "stack-param"
    int32_t stackIndexShift = 0;       // "stack-index-shift", at least 0
    bool isChannelStack = false;       // "is-channel-stack"
    bool isSmoothUpdate = false;       // "is-smooth-update"
    bool isTerminalWhole = false;      // "is-terminal-whole"
    bool isPrototype = false;          // "is-prototype"
    bool isOutOfOrder = false;         // "is-outoforder"
    int32_t bypassStateId = 0;         // "bypass-state-id": absent reads 0, a valid id
    bool isCompInput = false;          // "is-comp-input"
    int32_t inputComboMode = comboSum; // "input-combo-mode": "avg" 1, "max" 2, anything else 0
};

// The container definition: its child definitions in child order.
class CAudioProcessDef : public CAudioProcessDefBase {
public:
    [[nodiscard]] CError* initChilds() override;

    // An empty container process (CAudioProcess); its first prepare builds it.
    CAudioProcessBase* createProcess() const override;

    // The links of one "state-id", in child order; null when no link has that id.
    const CArray<const CAudioProcessLinkDef*>* findLinks(int32_t stateId) const;

    bool isAutoLinks = false; // "is-auto-links"
    CArray<const CAudioProcessDefBase*> childDefs;
    CArray<const CAudioProcessBypassStateDef*> bypassStates; // in child order

    static CObject* create() { return new CAudioProcessDef(); }

private:
    struct TLinkList : CPoolAllocated {
        int32_t stateId = -1;
        CArray<const CAudioProcessLinkDef*> links;
    };
    COwnedArray<TLinkList> linkLists; // one per state id, in order of first use
};

} // namespace qel
