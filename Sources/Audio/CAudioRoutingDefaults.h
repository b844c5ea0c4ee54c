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
// Side-chain and mid-side assignments are not part of the product's routing and are left out.
//
// Threads: plain values; the plug-in core uses them on the main thread under its routing mutex.
#pragma once

#include "Core/CString.h"

#include <cstdint>

namespace qel {

struct TRoutingLayout {
    static constexpr uint32_t kMaxChannels = 16;
    static constexpr uint32_t kGroupNames = 8;

    // True when the values have the default shape described above (channels 0..channelCount-1).
    bool isDefaultShape() const;
    // The default layout of `channels` internal channels for a host bus with `inputs` labels.
    static TRoutingLayout makeDefault(uint32_t inputs, uint32_t channels);

    uint32_t channelCount = 0;
    CString groupNames[kGroupNames];
    int32_t inRouting[kMaxChannels] = {};
    int32_t outRouting[kMaxChannels] = {};
    int32_t grouping[kMaxChannels] = {};
};

// A parameter value read as a routing number: rounded to the nearest integer, halves away from zero.
int32_t routingValue(double value);

} // namespace qel
