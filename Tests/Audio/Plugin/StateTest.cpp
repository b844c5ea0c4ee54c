// The host state envelope and the host oversampling mode.
#include "Audio/CAudioWrapper.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Support/ErrorText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace qel {
namespace {

// Wraps a fixed 300-byte payload in a compressed block under a chosen id, which the first test
// then damages in several ways and feeds to a CAudioWrapper through load. The error text that
// comes back shows how far each block got. The second test is separate and checks the static
// hostOversamplingMode against a table.
std::vector<uint8_t> compressedBlock(uint32_t id) {
    CArray<uint8_t> payload;
    for (int i = 0; i < 300; ++i) payload.add(uint8_t(i * 7));
    CWriteSeqBuffer out;
    EXPECT_EQ(test::errorText(out.writeCompressedData(payload, id)), "");
    CArray<uint8_t> bytes;
    out.getData(bytes);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::string load(CAudioWrapper& core, const std::vector<uint8_t>& bytes) {
    CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    return test::errorText(core.loadPresetState(reader));
}

// Every damaged or foreign block is refused before the registry sees it; a whole "aprs" block gets as
// far as the registry.
TEST(PluginState, DamagedOrForeignBlocksAreRefusedBeforeAnythingIsApplied) {
    // No registry is attached, so even an intact block ends in an error; that particular error
    // marks a block that passed the envelope checks.
    CAudioWrapper core;
    const std::vector<uint8_t> valid = compressedBlock(CAudioWrapper::kStateIdPreset);
    std::vector<uint8_t> truncated(valid.begin(), valid.begin() + std::ptrdiff_t(valid.size() / 2));
    std::vector<uint8_t> badCheck = valid;
    badCheck[8] ^= 0x40;
    std::vector<uint8_t> badSize = valid;
    badSize[4] ^= 0x01;
    std::vector<uint8_t> badData = valid;
    badData[valid.size() - 3] ^= 0xFF;
    // The bank block is undamaged and differs from the valid one only in its id.
    const std::vector<uint8_t> refused[] = {
        {}, compressedBlock(CAudioWrapper::kStateIdBank), truncated, badCheck, badSize, badData};
    for (size_t i = 0; i < std::size(refused); ++i) {
        const std::string error = load(core, refused[i]);
        EXPECT_NE(error, "") << i;
        // A non-empty error alone would prove little, since a damaged block that slipped through
        // would still fail on the absent registry.
        EXPECT_EQ(error.find("registry"), std::string::npos) << i << ": " << error;
    }
    EXPECT_NE(load(core, valid).find("No parameter registry"), std::string::npos);
}

TEST(PluginState, HostOversamplingModeFollowsRateLevelAndForce) {
    struct TCase {
        bool offline;
        double rate;
        int32_t rtSetting, level;
        bool force;
        int32_t mode;
    };
    // Offline, the rows fit the level plus one at 44.1 and 48 kHz, unchanged at 96 kHz and minus
    // one at 144 and 192 kHz, clamped to 0..3 and negated by force: level 1 at 48 kHz gives 2,
    // forced -2. In real time rate, level and force drop out and rtSetting 3 gives 2. The int32_t
    // limits are there because shifting them by one in 32 bits would overflow before the clamp.
    const TCase cases[] = {
        {true, 48000, 1, 1, false, 2},
        {true, 96000, 1, 1, false, 1},
        {true, 192000, 1, 1, false, 0},
        {true, 48000, 1, 1, true, -2},
        {false, 48000, 1, 1, false, 0},
        {false, 48000, 3, 1, true, 2},
        {true, 44100, 1, 3, false, 3},
        {true, 192000, 1, 0, false, 0},
        {true, 144000, 1, 2, false, 1},
        // Stored levels beyond 0..3 (the settings' 1X is -1) move with the rate before the clamp.
        {true, 44100, 1, -1, false, 0},
        {true, 96000, 1, 5, false, 3},
        {true, 192000, 1, -1, true, 0},
        {true, 48000, 1, std::numeric_limits<int32_t>::max(), false, 3},
        {true, 192000, 1, std::numeric_limits<int32_t>::min(), false, 0},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(CAudioWrapper::hostOversamplingMode(c.offline, c.rate, c.rtSetting, c.level, c.force),
                  c.mode)
            << c.offline << " " << c.rate << " " << c.level << " " << c.force;
}

} // namespace
} // namespace qel
