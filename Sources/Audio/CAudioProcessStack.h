// qel::CAudioProcessStack: runs copies of one process definition side by side, one column of copies
// per channel group present at input port 0 (or, with "is-channel-stack", one column per channel of a
// group), so that a process with per-group parameters treats every group on its own. instantiate makes
// a stack instead of the definition's own process when the definition "is-stacked"; every copy is made
// by instantiate again with the stack-copy flag (the copies share the stack's full name; a copy of
// group g and layer k serves group g and element k plus "stack-index-shift").
//
// Layers: "stack-param" gives per group the number of copies chained in each column (layer k feeds
// layer k + 1 through port 0); without it every column has one layer. The cells of a group's last layer
// are the stack's sub-processes and so carry its outgoing links. A group whose layer count is 0 has no
// copies, and its channels do not reach the stack's output while other groups keep copies (with no
// copies at all the stack passes its input through). No product definition has a "stack-param": the
// layer count stays as given, 0 included.
//
// Feeding: the first-layer cells get one port link per input port that carries channels of their group;
// prepare sets those links' formats and precomputes a feed list, and each block hands the stack's input
// buffers to those links by reference.
//
// Restructuring changes only what differs: a new or vanished group, a channel added or removed, a new
// layer count. Surviving copies keep their state. A copy leaves the graph with every link from and to
// it: removed cells are disconnected, and when layers shrink the links into the first removed layer
// go before the copies are deleted, so no surviving process keeps a link from a deleted copy.
//
// Threads: init runs where the graph is built. prepare (restructuring, with the framework pool and the
// collector's locks through the copies' bindings), process, reset and disconnect run on the audio
// thread. A block without a format or layer change allocates nothing and takes no lock.
// Library: qel_audio_graph.
#pragma once

#include "Audio/CAudioProcessBase.h"

#include <memory>

namespace qel {

class CAudioParamStorage;

// One input port of the stack that carries channels of a group, with the keys of those channels.
struct TProcessStackItemC : CPoolAllocated {
    uint32_t portId = 0;
    uint32_t keys[TAudioPort::kMaxChannels] = {};
    uint32_t keyCount = 0;
    uint8_t present = 0; // marked while the ports are synchronised
};

// One copy: its process and, in the first layer, one port link per port entry of its group (null
// where the port carries none of the group's channels).
struct TProcessStackItemB : CPoolAllocated {
    CArray<CAudioPortLink*> links;
    std::unique_ptr<CAudioProcessBase> process; // null when the copy could not be made
};

// One layer: a cell per column.
struct TProcessStackSlot : CPoolAllocated {
    COwnedArray<TProcessStackItemB> cells;
};

// One group present at the stack's input.
struct TProcessStackItemA : CPoolAllocated {
    uint32_t group = 0;
    COwnedArray<TProcessStackItemC> ports;
    uint32_t columnOfChannel[TAudioPort::kMaxChannels] = {};
    uint32_t channelRefs = 0;
    uint32_t refsOfChannel[TAudioPort::kMaxChannels] = {};
    uint32_t channelOfColumn[TAudioPort::kMaxChannels] = {};
    uint32_t columnCount = 0;
    COwnedArray<TProcessStackSlot> layers; // first to last
};

// How one input channel of the stack reaches a first-layer copy.
struct TProcessStackPair {
    CAudioPortLink* link = nullptr;
    TChannelSource** input = nullptr; // the stack's channelInputs slot of the channel
    uint32_t key = 0;
};

class CAudioProcessStack : public CAudioProcessBase {
public:
    // Above this a layer count is taken as this many (a parameter value must map to a defined count).
    static constexpr int32_t kMaxLayers = 1024;

    CAudioProcessStack() { isLeaf = 0; }
    ~CAudioProcessStack() override;

    // Binds "stack-param" (every group's value, since each group reads its own); cannot fail.
    [[nodiscard]] CError* init() override;
    void reset() override;
    void prepare() override;
    void process() override;
    void disconnect() override;

    // Read by tests.
    const COwnedArray<TProcessStackItemA>& getGroups() const { return groups; }
    const CArray<CAudioProcessBase*>& getRunList() const { return runList; }

private:
    void syncGroups();
    void syncPorts(TProcessStackItemA* g);
    void syncPort(TProcessStackItemA* g, TAudioPort* port);
    void syncLayers(TProcessStackItemA* g);
    void addChannelRef(TProcessStackItemA* g, uint32_t key);
    void removeChannelRef(TProcessStackItemA* g, uint32_t key);
    int32_t wantedLayers(const TProcessStackItemA* g) const;
    TProcessStackItemB* makeCell(const TProcessStackItemA* g, int32_t layer);
    // Port links in a first-layer cell for every port entry with channels that has none yet.
    void linkFirstLayerCell(const TProcessStackItemA* g, TProcessStackItemB* cell);
    // Takes the cell out of the sub-processes (when in the last layer) and disconnects it.
    void detachCell(TProcessStackItemB* cell, bool isLast);
    void rebuildFeedList();

    const CAudioParamStorage* stackParam = nullptr;
    uint32_t stackParamMask = 0;
    COwnedArray<TProcessStackItemA> groups;
    CArray<CAudioProcessBase*> runList;
    CArray<TProcessStackPair> feedList;
};

} // namespace qel
