// The audio environment's starting values and the idempotent activation flag.
#include "Audio/CAudioEnv.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(AudioEnv, FreshEnvironmentHoldsTheStartingValues) {
    CAudioEnv env;
    EXPECT_EQ(env.sampleRate, 44100.0);
    EXPECT_EQ(env.latency, 0u);
    EXPECT_FALSE(env.active);
    EXPECT_EQ(env.vizRate, 30.0);
    EXPECT_EQ(env.requestedVizRate, 30.0);
    EXPECT_EQ(env.playTime, 0.0);
    env.setActive(true);
    env.setActive(true);
    EXPECT_TRUE(env.active);
    env.setActive(false);
    EXPECT_FALSE(env.active);
}

} // namespace
} // namespace qel
