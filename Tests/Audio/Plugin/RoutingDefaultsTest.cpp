// Routing defaults: the layouts built for host buses and the default-shape check that decides
// whether a refresh may rewrite the routing.
#include "Audio/CAudioRoutingDefaults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace {

std::vector<int32_t> values(const int32_t* v, uint32_t n) {
    return std::vector<int32_t>(v, v + n);
}

TEST(RoutingDefaults, HostBusesGiveTheirLayouts) {
    struct TCase {
        uint32_t inputs, channels;
        const char* firstGroup;
        std::vector<int32_t> in, grouping;
    };
    const TCase cases[] = {
        {2, 2, "STEREO", {1, 2}, {0, 0}},
        {1, 2, "MONO", {1, 0}, {0, 0}},
        {6, 4, "MULTI", {1, 2, 3, 4}, {0, 0, 0, 0}},
        {1, 4, "MONO", {1, 0, 0, 0}, {0, 0, 1, 1}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.firstGroup);
        const TRoutingLayout layout = TRoutingLayout::makeDefault(c.inputs, c.channels);
        EXPECT_EQ(layout.groupNames[0], c.firstGroup);
        for (uint32_t g = 1; g < TRoutingLayout::kGroupNames; ++g)
            EXPECT_EQ(layout.groupNames[g], ("G-" + std::to_string(g + 1)).c_str());
        EXPECT_EQ(values(layout.inRouting, c.channels), c.in);
        EXPECT_EQ(values(layout.outRouting, c.channels), c.in);
        EXPECT_EQ(values(layout.grouping, c.channels), c.grouping);
        // What a refresh writes passes the check of the next refresh.
        EXPECT_TRUE(layout.isDefaultShape());
    }
}

TEST(RoutingDefaults, UserChangesEndTheDefaultShape) {
    const TRoutingLayout stereo = TRoutingLayout::makeDefault(2, 2);
    TRoutingLayout drums = stereo;
    drums.groupNames[2] = "Drums";
    TRoutingLayout swapped = stereo;
    swapped.inRouting[0] = 2;
    swapped.inRouting[1] = 1;
    swapped.outRouting[0] = 2;
    swapped.outRouting[1] = 1;
    TRoutingLayout outOnly = stereo;
    outOnly.outRouting[1] = 0;
    TRoutingLayout regrouped = stereo;
    regrouped.grouping[1] = 1;
    TRoutingLayout otherNames = stereo;
    otherNames.groupNames[0] = "1";
    otherNames.groupNames[3] = "G4";
    otherNames.groupNames[4] = "5";
    EXPECT_FALSE(drums.isDefaultShape());
    EXPECT_FALSE(swapped.isDefaultShape());
    EXPECT_FALSE(outOnly.isDefaultShape());
    EXPECT_FALSE(regrouped.isDefaultShape());
    EXPECT_TRUE(otherNames.isDefaultShape());
    EXPECT_EQ(routingValue(1.5), 2);
    EXPECT_EQ(routingValue(-0.5), -1);
}

} // namespace
} // namespace qel
