#include "Audio/CAudioRoutingDefaults.h"

#include "Core/Numeric.h"

#include <cmath>
#include <string>

namespace qel {

namespace {

constexpr const char* kFirstGroupNames[] = {"1", "G1", "G-1", "MONO", "STEREO", "ALL CH", "MULTI"};
constexpr const char kGroupPrefix[] = "G-";
constexpr const char kGroupNameMono[] = "MONO";
constexpr const char kGroupNameStereo[] = "STEREO";
constexpr const char kGroupNameMulti[] = "MULTI";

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

bool TRoutingLayout::isDefaultShape() const {
    if (channelCount > kMaxChannels) return false;
    for (uint32_t g = 0; g < kGroupNames; ++g)
        if (!isAutomaticGroupName(groupNames[g], g + 1)) return false;
    uint32_t unrouted = channelCount;
    int32_t expected = 1;
    for (uint32_t i = 0; i < channelCount; ++i) {
        if (inRouting[i] == 0) {
            if (unrouted == channelCount) unrouted = i;
            expected = 0;
        } else if (inRouting[i] != expected) {
            return false;
        }
        if (outRouting[i] != inRouting[i]) return false;
        if (expected != 0) ++expected;
    }
    for (uint32_t i = 0; i < channelCount; ++i)
        if (grouping[i] != (i < unrouted ? 0 : int32_t(i >> 1))) return false;
    return true;
}

TRoutingLayout TRoutingLayout::makeDefault(uint32_t inputs, uint32_t channels) {
    TRoutingLayout layout;
    layout.channelCount = channels < kMaxChannels ? channels : kMaxChannels;
    layout.groupNames[0] = inputs == 1 ? kGroupNameMono : inputs == 2 ? kGroupNameStereo : kGroupNameMulti;
    for (uint32_t g = 1; g < kGroupNames; ++g)
        layout.groupNames[g] = (kGroupPrefix + std::to_string(g + 1)).c_str();
    for (uint32_t i = 0; i < layout.channelCount; ++i) {
        const bool routed = i < inputs;
        layout.inRouting[i] = routed ? int32_t(i + 1) : 0;
        layout.outRouting[i] = layout.inRouting[i];
        layout.grouping[i] = routed ? 0 : int32_t(i >> 1);
    }
    return layout;
}

} // namespace qel
