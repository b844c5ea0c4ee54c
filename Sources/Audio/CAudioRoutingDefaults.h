// qel::TRoutingLayout: the routing values of the instance's io parameters (group 0) and the rules
// that keep them following the host's buses while the user has not changed them.
//
// A layout is in its default shape when group 1 carries one of the automatic names ("1", "G1",
// "G-1", "MONO", "STEREO", "ALL CH", "MULTI") and group k (2..8) is called k, "Gk" or "G-k"; the
// input routing counts 1, 2, 3, ... up to the first unrouted channel R and is 0 from there; the
// output routing equals the input routing; channels below R are in group 0 and channel i from R on
// in group i >> 1. makeDefault builds the layout for a host bus of a given number of input labels;
// the layout it builds is itself in default shape, so later refreshes keep following the host.
//
// With mid-side pairs ("use-mid-side") the default shape also needs every pair value 0. With side-chain
// assignment ("use-sidechain") the side-chain channels (sidechain-mute not 0) form one run first..last
// of cnt channels right below the first unrouted channel R (first = R - cnt), present side-chain labels,
// a routed output of 0 allowed for them, sidechain[i] = i inside the run and, below it, the run's first
// channel (cnt 1) or first + i for i < cnt; without side-chain channels sidechain[i] = i everywhere. A
// default layout with side-chain labels routes the main labels, then the side-chain labels, marks the
// side-chain channels and keeps them off the outputs. (The product sets neither: its layouts stay as
// they were.)
//
// Threads: plain values; the plug-in core uses them on the main thread under its routing mutex.
// Library: qel_plugin.
#pragma once

#include "Core/CString.h"

#include <cstdint>

namespace qel {

// What the host's buses and the product's settings give a layout.
struct TRoutingHost {
    uint32_t mainInputs = 0;      // labels of the main input bus
    uint32_t sidechainInputs = 0; // labels of the side-chain bus
    bool sidechainPresent = false;
    bool useMidSide = false;   // "use-mid-side": msPairs belongs to the layout
    bool useSidechain = false; // "use-sidechain": sidechain and sidechainMute belong to the layout
};

struct TRoutingLayout {
    static constexpr uint32_t kMaxChannels = 16;
    static constexpr uint32_t kGroupNames = 8;

    // True when the values have the default shape described above (channels 0..channelCount-1).
    bool isDefaultShape(const TRoutingHost& host = {}) const;
    // The default layout of `channels` internal channels for a host bus with `inputs` labels.
    static TRoutingLayout makeDefault(uint32_t inputs, uint32_t channels);
    // The default layout for the host's buses: the main labels, then the side-chain labels are routed;
    // group 1 is named after the main bus alone.
    static TRoutingLayout makeDefault(const TRoutingHost& host, uint32_t channels);

    uint32_t channelCount = 0;
    CString groupNames[kGroupNames];
    int32_t inRouting[kMaxChannels] = {};
    int32_t outRouting[kMaxChannels] = {};
    int32_t grouping[kMaxChannels] = {};
    int32_t msPairs[kMaxChannels] = {};       // with useMidSide
    int32_t sidechain[kMaxChannels] = {};     // with useSidechain: the channel feeding each side-chain
    int32_t sidechainMute[kMaxChannels] = {}; // with useSidechain: 1 on side-chain input channels
};

// A parameter value read as a routing number: rounded to the nearest integer, halves away from zero.
int32_t routingValue(double value);

} // namespace qel
