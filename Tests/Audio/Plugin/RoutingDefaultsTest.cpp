// Routing defaults: the layouts built for host buses and the default-shape check that decides
// whether a refresh may rewrite the routing.
#include "Audio/CAudioRoutingDefaults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace {

// Builds routing layouts with makeDefault and checks both the arrays they hold and the verdict
// isDefaultShape gives on them. The helper here copies the first n entries of an array, so a
// mismatch prints whole vectors and entries past the channel count stay out of the comparison.
// Other cases copy a good layout, change one aspect and ask whether it still counts as default.
// Where a TRoutingHost is passed, the verdict depends on that host as well as on the layout.
std::vector<int32_t> values(const int32_t* v, uint32_t n) {
    return std::vector<int32_t>(v, v + n);
}

TEST(RoutingDefaults, HostBusesGiveTheirLayouts) {
    struct TCase {
        uint32_t inputs, channels;
        const char* firstGroup;
        std::vector<int32_t> in, grouping;
    };
    // Routing values are one-based host channels and 0 means unrouted: one input on four channels
    // gives {1, 0, 0, 0}. Six inputs on four channels stop at 4.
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
        // The number in a name is the index plus one, so index 1 must read "G-2"; index 0 carries
        // the bus name instead.
        for (uint32_t g = 1; g < TRoutingLayout::kGroupNames; ++g)
            EXPECT_EQ(layout.groupNames[g], ("G-" + std::to_string(g + 1)).c_str());
        EXPECT_EQ(values(layout.inRouting, c.channels), c.in);
        // Without a side-chain the outputs mirror the inputs, so one expected vector serves both
        // directions.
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
    // In and out still agree and each channel is used once, yet {2, 1} must fail: the order counts
    // too.
    swapped.inRouting[0] = 2;
    swapped.inRouting[1] = 1;
    swapped.outRouting[0] = 2;
    swapped.outRouting[1] = 1;
    TRoutingLayout outOnly = stereo;
    outOnly.outRouting[1] = 0;
    TRoutingLayout regrouped = stereo;
    regrouped.grouping[1] = 1;
    TRoutingLayout otherNames = stereo;
    // Names that are the bare number or "G" plus the number still count as default when the number
    // fits the slot: index 3 takes "G4", index 4 takes "5".
    otherNames.groupNames[0] = "1";
    otherNames.groupNames[3] = "G4";
    otherNames.groupNames[4] = "5";
    EXPECT_FALSE(drums.isDefaultShape());
    EXPECT_FALSE(swapped.isDefaultShape());
    EXPECT_FALSE(outOnly.isDefaultShape());
    EXPECT_FALSE(regrouped.isDefaultShape());
    EXPECT_TRUE(otherNames.isDefaultShape());
    // Halves round away from zero. The negative case rules out truncation and rounding half up,
    // which would both give 0; the positive one rules out rounding down.
    EXPECT_EQ(routingValue(1.5), 2);
    EXPECT_EQ(routingValue(-0.5), -1);
}

// A definition that uses mid-side pairs and side-chain assignment: layouts for a main bus and a
// side-chain bus, and what keeps or ends their default shape.
TEST(RoutingDefaults, SidechainAndMidSideLayouts) {
    struct TCase {
        const char* name;
        uint32_t mainInputs, sidechainInputs;
        bool present;
        uint32_t channels;
        std::vector<int32_t> in, out, sidechain, mute, grouping;
    };
    // Unlike the routing, the side-chain entries are zero-based channel indexes. In the first row
    // channels 2 and 3 carry the side-chain: they take host inputs 3 and 4, reach no output, are
    // muted and feed channels 0 and 1, hence {2, 3, 2, 3}. With a mono side-chain, or one cut to a
    // single channel, both main channels take channel 2. A spare channel points at itself and
    // stays unmuted.
    const TCase cases[] = {
        {"stereo and a stereo side-chain",
         2,
         2,
         true,
         4,
         {1, 2, 3, 4},
         {1, 2, 0, 0},
         {2, 3, 2, 3},
         {0, 0, 1, 1},
         {0, 0, 0, 0}},
        {"stereo and a mono side-chain",
         2,
         1,
         true,
         4,
         {1, 2, 3, 0},
         {1, 2, 0, 0},
         {2, 2, 2, 3},
         {0, 0, 1, 0},
         {0, 0, 0, 1}},
        {"side-chain cut at the channel count",
         2,
         2,
         true,
         3,
         {1, 2, 3},
         {1, 2, 0},
         {2, 2, 2},
         {0, 0, 1},
         {0, 0, 0}},
        {"side-chain labels not present",
         2,
         2,
         false,
         4,
         {1, 2, 3, 4},
         {1, 2, 3, 4},
         {0, 1, 2, 3},
         {0, 0, 0, 0},
         {0, 0, 0, 0}},
        {"no room for a side-chain", 2, 2, true, 2, {1, 2}, {1, 2}, {0, 1}, {0, 0}, {0, 0}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TRoutingHost host;
        host.mainInputs = c.mainInputs;
        host.sidechainInputs = c.sidechainInputs;
        host.sidechainPresent = c.present;
        host.useMidSide = true;
        host.useSidechain = true;
        const TRoutingLayout layout = TRoutingLayout::makeDefault(host, c.channels);
        EXPECT_EQ(layout.groupNames[0], "STEREO") << "named after the main bus";
        EXPECT_EQ(values(layout.inRouting, c.channels), c.in);
        EXPECT_EQ(values(layout.outRouting, c.channels), c.out);
        EXPECT_EQ(values(layout.sidechain, c.channels), c.sidechain);
        EXPECT_EQ(values(layout.sidechainMute, c.channels), c.mute);
        EXPECT_EQ(values(layout.grouping, c.channels), c.grouping);
        // Mid-side is in use in these rows, but a default layout still pairs nothing.
        EXPECT_EQ(values(layout.msPairs, c.channels), std::vector<int32_t>(c.channels, 0));
        EXPECT_TRUE(layout.isDefaultShape(host));
    }

    TRoutingHost host;
    host.mainInputs = 2;
    host.sidechainInputs = 2;
    host.sidechainPresent = true;
    host.useMidSide = true;
    host.useSidechain = true;
    const TRoutingLayout layout = TRoutingLayout::makeDefault(host, 4);
    TRoutingLayout paired = layout;
    paired.msPairs[0] = 1;
    TRoutingLayout split = layout; // side-chain channels that are no run
    // The mute flags go from {0, 0, 1, 1} to {0, 1, 0, 1}.
    split.sidechainMute[2] = 0;
    split.sidechainMute[1] = 1;
    TRoutingLayout fedElsewhere = layout;
    // Channel 0 now feeds itself instead of taking channel 2, while the mute flags still mark the
    // side-chain channels.
    fedElsewhere.sidechain[0] = 0;
    TRoutingLayout routedOut = layout; // a side-chain channel may also reach its output
    routedOut.outRouting[2] = 3;
    TRoutingHost gone = host; // the host took the side-chain labels away
    gone.sidechainPresent = false;
    EXPECT_FALSE(paired.isDefaultShape(host));
    // The initializer is positional and depends on the member order of TRoutingHost; its one false
    // turns mid-side off.
    EXPECT_TRUE(paired.isDefaultShape(TRoutingHost{2, 2, true, false, true}))
        << "pairs count only with mid-side";
    EXPECT_FALSE(split.isDefaultShape(host));
    EXPECT_FALSE(fedElsewhere.isDefaultShape(host));
    // The check is looser than the builder here: makeDefault writes 0 for this output, but 3 is
    // accepted as well.
    EXPECT_TRUE(routedOut.isDefaultShape(host));
    EXPECT_FALSE(layout.isDefaultShape(gone));
    // Without side-chain channels every channel feeds its own side-chain.
    TRoutingLayout plain = TRoutingLayout::makeDefault(2, 2);
    EXPECT_TRUE(plain.isDefaultShape(host));
    // Channel 1 now takes channel 0, giving {0, 0} in place of {0, 1}.
    plain.sidechain[1] = 0;
    EXPECT_FALSE(plain.isDefaultShape(host));
    EXPECT_TRUE(plain.isDefaultShape()) << "the assignment counts only with side-chains in use";
}

} // namespace
} // namespace qel
