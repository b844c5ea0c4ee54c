// Colour ramps: hue conversion, the perceptual and linear builds and the stored record.
#include "Other/CColor.h"

#include "Core/CMemoryReader.h"
#include "Core/COutputStream.h"
#include "Support/ErrorText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace qel {
namespace {

// Checks a colour ramp from the hue and Lab conversions up to its stored record. Each ramp is read
// through entry and expectEntry, which take the table as 256 groups of four bytes: red, green,
// blue and a fourth byte of 255. The record test writes a ramp into CByteOutput, which appends
// each write to one vector and reports success, so that byte offsets can be checked. The same
// bytes are then read back whole, and once more cut short to provoke a read error.
class CByteOutput : public COutputStream {
public:
    CError* write(const void* source, int32_t count) override {
        const uint8_t* b = static_cast<const uint8_t*>(source);
        bytes.insert(bytes.end(), b, b + count);
        return nullptr;
    }
    std::vector<uint8_t> bytes;
};

struct TRgb {
    int r, g, b;
};

TRgb entry(const CColor& c, int k) {
    return {c.table[4 * k], c.table[4 * k + 1], c.table[4 * k + 2]};
}

void expectEntry(const CColor& c, int k, TRgb want) {
    SCOPED_TRACE(testing::Message() << "table entry " << k);
    const TRgb got = entry(c, k);
    EXPECT_EQ(got.r, want.r);
    EXPECT_EQ(got.g, want.g);
    EXPECT_EQ(got.b, want.b);
    EXPECT_EQ(c.table[4 * k + 3], 255);
}

TEST(CColor, HueToRGB) {
    // Hues outside 0 to 1 give the colour of the nearer end. 0.25 lies halfway between yellow at
    // 1/6 and green at 2/6, so red has fallen to 0.5; 5.5/6 lies halfway from magenta back to red,
    // so blue is 0.5.
    struct {
        double hue, r, g, b;
    } cases[] = {{-0.1, 1, 0, 0},    {0.0, 1, 0, 0},    {1.0, 1, 0, 0},      {0.5, 0, 1, 1},
                 {1.0 / 6, 1, 1, 0}, {0.25, 0.5, 1, 0}, {5.5 / 6, 1, 0, 0.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "hue " << c.hue);
        double r, g, b;
        convertHueToRGB(&r, &g, &b, c.hue);
        EXPECT_NEAR(r, c.r, 1e-12);
        EXPECT_NEAR(g, c.g, 1e-12);
        EXPECT_NEAR(b, c.b, 1e-12);
    }
}

TEST(CColor, LabRoundTripsAndWhiteIsL100) {
    double l, a, b;
    convertRGBToLab(255, 255, 255, &l, &a, &b);
    EXPECT_NEAR(l, 100.0, 0.01);
    EXPECT_NEAR(a, 0.0, 0.05);
    EXPECT_NEAR(b, 0.0, 0.05);
    const double colours[][3] = {{69, 69, 69}, {200, 30, 90}, {10, 220, 140}, {0, 0, 255}};
    for (const auto& c : colours) {
        double r, g, bl;
        convertRGBToLab(c[0], c[1], c[2], &l, &a, &b);
        convertLabToRGB(l, a, b, &r, &g, &bl);
        // Channels run from 0 to 255, so 0.1 is well under the half step that would change a
        // rounded byte.
        EXPECT_NEAR(r, c[0], 0.1);
        EXPECT_NEAR(g, c[1], 0.1);
        EXPECT_NEAR(bl, c[2], 0.1);
    }
}

TEST(CColor, GreyRampAtContrastHalf) {
    CColor c;
    c.buildRamp(69, 69, 69, 0.5, 1.0, 0.0);
    for (int k = 0; k <= 8; ++k) expectEntry(c, k, {3, 3, 3});
    expectEntry(c, 9, {4, 4, 4});
    expectEntry(c, 128, {37, 37, 37});
    expectEntry(c, 255, {69, 69, 69});
    EXPECT_EQ(c.opacity, 1.0);
    EXPECT_EQ(c.changeCount, 1u);
}

TEST(CColor, RampShapes) {
    CColor c;
    // Contrast 1.0: every entry is the colour itself.
    c.buildRamp(200, 30, 90, 1.0, 0.5, 0.0);
    // Entry 255 is the yardstick for the whole table, and expectEntry also checks the fourth byte
    // of each entry.
    for (int k = 0; k < 256; ++k) expectEntry(c, k, entry(c, 255));
    EXPECT_EQ(c.opacity, 0.5);
    // Entries 0 to 8 are equal for any contrast; the ramp rises toward the colour.
    const uint8_t* table = c.table;
    for (double contrast : {0.0, 0.3, 0.8}) {
        c.buildRamp(10, 220, 140, contrast, 1.0, 0.0);
        for (int k = 1; k <= 8; ++k) expectEntry(c, k, entry(c, 0));
        EXPECT_GE(entry(c, 255).g, entry(c, 100).g);
    }
    EXPECT_EQ(c.table, table); // one table, reused
    // One build at contrast 1.0 and three in the loop; each build counts once.
    EXPECT_EQ(c.changeCount, 4u);

    c.buildLinearRamp(255, 128, 7);
    expectEntry(c, 0, {0, 0, 0});
    expectEntry(c, 255, {255, 128, 7});
    expectEntry(c, 128, {128, 64, 4}); // 128/255 x 128 = 64.25, x 7 = 3.51
    EXPECT_EQ(c.opacity, 1.0);
}

TEST(CColor, RecordRoundTripAndDamage) {
    CColor c;
    c.buildRamp(200, 30, 90, 0.4, 0.75, 3.0);
    CByteOutput out;
    ASSERT_EQ(test::errorText(c.write(&out)), "");
    ASSERT_EQ(out.bytes.size(), size_t(kColorRecordBytes));
    double opacity;
    std::memcpy(&opacity, out.bytes.data(), 8);
    EXPECT_EQ(opacity, 0.75);
    // The channels are stored as separate planes after the eight opacity bytes: red from 8, green
    // from 8 + 256 = 264, blue from 264 + 256 = 520.
    EXPECT_EQ(out.bytes[8], entry(c, 0).r);
    EXPECT_EQ(out.bytes[264], entry(c, 0).g);
    EXPECT_EQ(out.bytes[520 + 255], entry(c, 255).b);

    CColor back;
    CMemoryReader in(out.bytes.data(), int32_t(out.bytes.size()));
    ASSERT_EQ(test::errorText(back.read(&in)), "");
    EXPECT_EQ(back.opacity, 0.75);
    // 1024 bytes are 256 entries of four, so the fourth bytes must come back as well.
    EXPECT_EQ(std::memcmp(back.table, c.table, 1024), 0);
    // Reading fills the table without counting as a change, unlike a build.
    EXPECT_EQ(back.changeCount, 0u);

    // A record cut after the opacity: error, and neither the opacity nor the table changes.
    CColor kept;
    kept.buildLinearRamp(1, 2, 3);
    std::vector<uint8_t> cut(out.bytes.begin(), out.bytes.begin() + 8 + 100);
    CMemoryReader shortIn(cut.data(), int32_t(cut.size()));
    // The stream's error, passed on with the ramp's own location line.
    EXPECT_NE(test::errorText(kept.read(&shortIn)).find("Sources/Other/CColor( "), std::string::npos);
    EXPECT_EQ(kept.opacity, 1.0);
    expectEntry(kept, 255, {1, 2, 3});

    // A ramp without a table cannot be written.
    CColor empty;
    EXPECT_EQ(test::errorMessage(empty.write(&out)),
              "Colour ramp has not been built or read and cannot be written.");
}

} // namespace
} // namespace qel
