/*
 * Builds the routing values an instance starts with and checks whether a layout still has that
 * shape. Both directions share the name constants and sourceBelowRun, so a change to what
 * makeDefault writes needs the matching change in isDefaultShape, or fresh layouts would count as
 * edited. Nothing is kept between calls; the result depends on the layout and the host description
 * passed in.
 */
#include "Audio/CAudioRoutingDefaults.h"

#include "Core/Numeric.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace qel {

namespace {

// Must contain the three names makeDefault can give group 1, besides the numbered forms.
constexpr const char* kFirstGroupNames[] = {"1", "G1", "G-1", "MONO", "STEREO", "ALL CH", "MULTI"};
constexpr const char kGroupPrefix[] = "G-";
constexpr const char kGroupNameMono[] = "MONO";
constexpr const char kGroupNameStereo[] = "STEREO";
constexpr const char kGroupNameMulti[] = "MULTI";

// `group` counts from 1, while the groupNames index counts from 0.
bool isAutomaticGroupName(const CString& name, uint32_t group) {
    if (group == 1) {
        for (const char* automatic : kFirstGroupNames)
            if (name == automatic) return true;
        return false;
    }
    const std::string k = std::to_string(group);
    return name == k.c_str() || name == ("G" + k).c_str() || name == (kGroupPrefix + k).c_str();
}

} // namespace

int32_t routingValue(double value) {
    return roundToInt32(value);
}

namespace {

// The run of side-chain channels (sidechainMute not 0): false when it is not one contiguous run.
bool sidechainRun(const TRoutingLayout& layout, uint32_t* first, uint32_t* last, uint32_t* count) {
    *count = 0;
    // `last` is read only once a channel was counted; without side-chain channels `first` and
    // `last` keep the caller's values.
    for (uint32_t i = 0; i < layout.channelCount; ++i) {
        if (layout.sidechainMute[i] == 0) continue;
        if (*count == 0)
            *first = i;
        else if (i != *last + 1)
            return false;
        *last = i;
        ++*count;
    }
    return true;
}

// The side-chain source of channel i below the run of `count` channels starting at `first`.
int32_t sourceBelowRun(uint32_t i, uint32_t first, uint32_t count) {
    // A single side-chain channel feeds every channel below it. With first 4 and count 2, channels
    // 0 and 1 get 4 and 5, while 2 and 3 keep themselves.
    if (count == 1) return int32_t(first);
    return int32_t(i < count ? first + i : i);
}

} // namespace

bool TRoutingLayout::isDefaultShape(const TRoutingHost& host) const {
    // channelCount is a public field, so this keeps the loops below inside the fixed arrays.
    if (channelCount > kMaxChannels) return false;
    if (host.useMidSide)
        for (uint32_t i = 0; i < channelCount; ++i)
            if (msPairs[i] != 0) return false;
    for (uint32_t g = 0; g < kGroupNames; ++g)
        if (!isAutomaticGroupName(groupNames[g], g + 1)) return false;
    // count stays 0 without useSidechain, which switches off the later side-chain checks.
    uint32_t first = 0, last = 0, count = 0;
    if (host.useSidechain) {
        if (!sidechainRun(*this, &first, &last, &count)) return false;
        if (count > 0 && !host.sidechainPresent) return false;
        if (count == 0)
            for (uint32_t i = 0; i < channelCount; ++i)
                if (sidechain[i] != int32_t(i)) return false;
    }
    // channelCount stands for "no unrouted channel found yet".
    uint32_t unrouted = channelCount;
    int32_t expected = 1;
    for (uint32_t i = 0; i < channelCount; ++i) {
        if (inRouting[i] == 0) {
            if (unrouted == channelCount) unrouted = i;
            // Once 0 is expected, a later routed channel fails: 1, 2, 0, 0 passes, 1, 2, 0, 3 does
            // not.
            expected = 0;
        } else if (inRouting[i] != expected) {
            return false;
        }
        const bool sidechainChannel = count > 0 && i >= first && i <= last;
        if (outRouting[i] != inRouting[i] && !(sidechainChannel && outRouting[i] == 0)) return false;
        if (expected != 0) ++expected;
    }
    // With the first unrouted channel at 2 of 8, the groups are 0, 0, 1, 1, 2, 2, 3, 3.
    for (uint32_t i = 0; i < channelCount; ++i)
        if (grouping[i] != (i < unrouted ? 0 : int32_t(i >> 1))) return false;
    if (count > 0) {
        // Keeps the unsigned subtraction below from wrapping.
        if (unrouted < count) return false;
        first = unrouted - count;
        for (uint32_t i = 0; i < channelCount; ++i) {
            if (i >= first && i <= last) {
                if (sidechain[i] != int32_t(i)) return false;
            } else if (i < first && sidechain[i] != sourceBelowRun(i, first, count)) {
                return false;
            }
        }
    }
    return true;
}

TRoutingLayout TRoutingLayout::makeDefault(uint32_t inputs, uint32_t channels) {
    TRoutingHost host;
    // The side-chain flags stay false, so no channel is marked and each one is its own side-chain
    // source.
    host.mainInputs = inputs;
    return makeDefault(host, channels);
}

TRoutingLayout TRoutingLayout::makeDefault(const TRoutingHost& host, uint32_t channels) {
    TRoutingLayout layout;
    layout.channelCount = channels < kMaxChannels ? channels : kMaxChannels;
    const uint32_t mainInputs = host.mainInputs, inputs = host.mainInputs + host.sidechainInputs;
    // A main bus without labels also gets the multi-channel name.
    layout.groupNames[0] = mainInputs == 1   ? kGroupNameMono
                           : mainInputs == 2 ? kGroupNameStereo
                                             : kGroupNameMulti;
    for (uint32_t g = 1; g < kGroupNames; ++g)
        layout.groupNames[g] = (kGroupPrefix + std::to_string(g + 1)).c_str();
    // Side-chain channels: the side-chain labels' channels, when the host gave them and they fit.
    const bool withSidechain = host.useSidechain && host.sidechainPresent && host.sidechainInputs > 0 &&
                               mainInputs < layout.channelCount;
    // Wraps when there are no inputs or no channels, but is used only under withSidechain, which
    // guarantees at least one of both.
    const uint32_t last = std::min(inputs, layout.channelCount) - 1;
    // Labels beyond the channels are cut off: 2 main and 2 side-chain labels on 3 channels give
    // last 2 and count 1.
    const uint32_t count = withSidechain ? last - mainInputs + 1 : 0;
    // With 2 main and 2 side-chain labels on 8 channels, inputs start 1, 2, 3, 4, outputs 1, 2, 0,
    // 0 and side-chain sources 2, 3, 2, 3.
    for (uint32_t i = 0; i < layout.channelCount; ++i) {
        const bool routed = i < inputs;
        const bool sidechainChannel = withSidechain && i >= mainInputs && i <= last;
        layout.inRouting[i] = routed ? int32_t(i + 1) : 0;
        layout.outRouting[i] = routed && !sidechainChannel ? int32_t(i + 1) : 0;
        layout.grouping[i] = routed ? 0 : int32_t(i >> 1);
        layout.sidechainMute[i] = sidechainChannel ? 1 : 0;
        if (sidechainChannel || !withSidechain)
            layout.sidechain[i] = int32_t(i);
        else
            layout.sidechain[i] = i < mainInputs ? sourceBelowRun(i, mainInputs, count) : int32_t(i);
    }
    return layout;
}

} // namespace qel
