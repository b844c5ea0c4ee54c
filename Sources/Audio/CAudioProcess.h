// qel::CAudioProcess: the container process of a container definition ("audio:process-def").
//
// The container keeps one entry per child definition (prototypes left out). A build turns the automatic
// chain ("is-auto-links": the children in order, without out-of-order and bypassed ones), the explicit
// links of state -1 and the bypass states into a plan of counted links per entry and for the output.
// Node entries ("audio:modNode") are junctions only: links out of a node are made from the node's own
// sources, and a node's process is never made. Children not fed from the input on port 0 lose their
// links, and their links out go with them. Links whose count went to 0 are disconnected, new ones connected;
// a child runs only while linked (made through its definition's instantiate on its first link; at its last it
// is parked whole, and a later link brings the same child back, reset), so no child is made on the audio
// thread when a bypass ends. The run order places every child after its sources;
// children on a cycle are left out of the run ("process seq err // <full name>" on the console log) and the
// buffers that reach them are given back every block.
//
// Mended faults: the walk back to the input ends on a port-0 cycle (an entry met twice is not fed); a
// child whose instantiation failed leaves its slot empty, its links are not made and it does not run
// (nor does a child left without any fed source); the active set runs in process-list order.
//
// Threads: init runs where the graph is built. prepare (the rebuild), process, reset and disconnect
// run on the audio thread. A rebuild happens only when a bypass parameter changed (or at the first
// block); it makes and destroys children with the framework pool and binds their parameters under
// the collector's locks. A block without a rebuild allocates nothing and takes no lock.
// Library: qel_audio_graph.
#pragma once

#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessBypassStateDef.h"

#include <memory>

namespace qel {

class CAudioProcessDef;
class CAudioProcessLinkDef;

constexpr char kErrProcessDefClassInvalid[] =
    "@qelstr_CAudioProcess_init_ProcessDefClassInvalid Audio process def of invalid class supplied.";
constexpr char kErrProcessDupeName[] =
    "@qelstr_CAudioProcess_addProcess_DupeName Duplicate audio process name '%1'.";
// The console line of a build that leaves a cycle out of the run.
inline constexpr const char* kProcessSeqErr = "process seq err";

struct TAudioProcessEntry;

// One planned link into an entry or into the output; a null source is the container's input.
struct TProcessSeqEntry {
    TAudioProcessEntry* source = nullptr;
    uint32_t sourcePort = 0;
    uint32_t destinationPort = 0;
    uint32_t current = 0;
    uint32_t previous = 0;
};

struct TAudioProcessEntry : CPoolAllocated {
    std::unique_ptr<CAudioProcessBase> process; // only while the entry is active
    // The process of an entry taken out (its links out removed, its inside kept whole), kept to come back
    // reset when the entry is active again: made once, before processing starts, it is never made on the
    // audio thread.
    std::unique_ptr<CAudioProcessBase> parked;
    CString fullName; // container name + "." + child name
    CString name;
    bool isNode = false;
    const CAudioProcessDefBase* definition = nullptr;
    CArray<TProcessSeqEntry> plan;
    uint32_t uses = 0;     // count in the active set (0: not active)
    uint32_t visit = 0;    // walk stamp of isFedFromInput
    bool fed = false;      // build: fed from the input on port 0
    bool placed = false;   // run order: placed
    bool runs = false;     // run order: placed, made and fed
    bool bypassed = false; // bypassed at the last build
};

class CAudioProcess : public CAudioProcessBase {
public:
    CAudioProcess() { isLeaf = 0; }
    ~CAudioProcess() override;

    [[nodiscard]] CError* init() override;
    void reset() override;
    void prepare() override;
    void process() override;
    void disconnect() override;

    [[nodiscard]] CError* addProcess(const CAudioProcessDefBase* childDef, const CString& name);
    void addBypassState(const CAudioProcessBypassStateDef* stateDef);

    // Read by tests and by the graph's owners.
    TAudioProcessEntry* findEntry(const CString& name) const;
    const CArray<CAudioProcessBase*>& getRunSequence() const { return runSequence; }

private:
    void buildSequence();
    void resolveLinks();
    void linkThroughNode(TAudioProcessEntry* node, TAudioProcessEntry* destination, uint32_t port,
                         uint32_t depth);
    bool isFedFromInput(TAudioProcessEntry* entry);
    void applyLinks(TAudioProcessEntry* destination);
    void retainEntry(TAudioProcessEntry* entry);
    void releaseEntry(TAudioProcessEntry* entry);
    void computeRunOrder();
    // Counts one use of {source, ports} in the plan of destination (null: the output).
    void count(TAudioProcessEntry* destination, TAudioProcessEntry* source, uint32_t sourcePort,
               uint32_t destinationPort);
    CArray<TProcessSeqEntry>& planOf(TAudioProcessEntry* destination) {
        return destination ? destination->plan : outputPlan;
    }
    const TAudioProcessLinkB* findBypass(int32_t id) const;
    bool isBypassed(const CAudioProcessDefBase* def) const;
    bool isStateActive(int32_t id) const;
    // A child on the signal path (not out of order) comes in or goes out with the next build.
    bool pathChanges() const;

    COwnedArray<TAudioProcessEntry> processList;
    CArray<TAudioProcessEntry*> byName; // sorted by name
    COwnedArray<TAudioProcessLinkB> bypassStates;
    CArray<TProcessSeqEntry> outputPlan;
    uint32_t outputUses = 0;
    CArray<CAudioProcessBase*> runSequence;
    CArray<CAudioProcessBase*> idle; // active children that do not run: their buffers go back each block
    uint32_t visitStamp = 0;
    uint8_t dirty = 1;
    uint8_t built = 0;
};

} // namespace qel
