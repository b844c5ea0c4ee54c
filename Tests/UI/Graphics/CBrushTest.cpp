// Brushes: mask geometry, the disc coverage rule, the cache and the brush record.
#include "Other/CBrush.h"

#include "Core/CMemoryReader.h"
#include "Core/COutputStream.h"
#include "Support/ErrorText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace qel {
namespace {

// Collects a written record in memory, so that tests can compare it, damage it and read it back.
// Successive writes append, and no write fails.
class CVectorOutput : public COutputStream {
public:
    CError* write(const void* source, int32_t count) override {
        const auto* p = static_cast<const uint8_t*>(source);
        bytes.insert(bytes.end(), p, p + count);
        return nullptr;
    }
    std::vector<uint8_t> bytes;
};

TEST(CBrush, GeometryFollowsTheDiameter) {
    struct {
        double diameter;
        uint32_t size;
        // The offset is (diameter - 1) / 2 with the diameter held at 15: 2.5 gives 0.75, and 20
        // gives 7.0 rather than 9.5.
        double centreOffset;
    } cases[] = {{3.0, 4, 1.0}, {1.0, 2, 0.0}, {2.5, 4, 0.75}, {14.9, 16, 6.95}, {20.0, 16, 7.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "diameter " << c.diameter);
        CBrush brush;
        brush.create(c.diameter, 4);
        EXPECT_EQ(brush.size, c.size);
        EXPECT_DOUBLE_EQ(brush.centreOffset, c.centreOffset);
        // Four sub-pixel bits give 16 x 16 = 256 phases, each a mask of size x size bytes.
        // Diameter 3 therefore takes 4 x 4 x 256 = 4096 bytes.
        EXPECT_EQ(brush.maskByteCount(), c.size * c.size * 256);
    }
}

TEST(CBrush, DiscMaskOfDiameterThree) {
    CBrush brush;
    brush.create(3.0, 4);
    const uint8_t expect[4][4] = {{139, 248, 139, 0}, {248, 255, 248, 0}, {139, 248, 139, 0}, {0, 0, 0, 0}};
    // The masks of 16 horizontal phases lie side by side, so one pixel row spans 16 x 4 = 64 bytes
    // and the unshifted mask is the first 4 bytes of each of the first 4 rows. Its last row and
    // column are empty because the disc covers 0 to 3; shifted phases reach into them.
    const int32_t stride = int32_t(brush.size) << 4;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(brush.maskBytes()[r * stride + c], expect[r][c]) << r << "," << c;
}

// Every phase's mask holds the disc's area: sum / 255 = pi r^2 within the 40-line sampling error,
// and the masks of a phase follow the centre (their centroid moves by the phase).
TEST(CBrush, EveryPhaseCoversTheDiscArea) {
    for (double d : {1.0, 3.0, 5.5, 12.0, 20.0}) {
        SCOPED_TRACE(testing::Message() << "diameter " << d);
        CBrush brush;
        brush.create(d, 2);
        // Diameters above 15 are drawn as 15, so the expected area for 20 uses a radius of 7.5.
        const double r = std::min(d, 15.0) / 2;
        const int32_t n = int32_t(brush.size), stride = n << 2;
        for (int ys = 0; ys < 4; ++ys)
            for (int xs = 0; xs < 4; ++xs) {
                double sum = 0, mx = 0, my = 0;
                // Vertical phases are blocks of n rows, horizontal ones steps of n bytes. For
                // diameter 3 n is 4 and the stride 16, so phase ys 1, xs 2 starts at (16 + 2) x 4
                // = 72, which is row 4, column 8.
                const uint8_t* m = brush.maskBytes() + (ys * stride + xs) * n;
                for (int r2 = 0; r2 < n; ++r2)
                    for (int c = 0; c < n; ++c) {
                        const double v = m[r2 * stride + c];
                        sum += v;
                        // Coverage counts at the pixel's centre, hence the half. The unshifted
                        // disc touches the mask's edge, so its centroid is at r: diameter 3 at
                        // phase xs 2 expects 1.5 + 0.5 = 2.0.
                        mx += v * (c + 0.5);
                        my += v * (r2 + 0.5);
                    }
                EXPECT_NEAR(sum / 255.0, M_PI * r * r, 0.01 * M_PI * r * r + 0.05);
                const double pixelGrid = d < 2 ? 0.06 : 0.02; // a tiny disc's centroid snaps to pixel centres
                EXPECT_NEAR(mx / sum, r + xs / 4.0, pixelGrid);
                EXPECT_NEAR(my / sum, r + ys / 4.0, pixelGrid);
            }
    }
}

TEST(CBrushCache, OneBrushPerDiameter) {
    CBrushCache cache;
    const CBrush* a = cache.get(3.0);
    EXPECT_EQ(cache.get(3.0), a);
    // Diameters are told apart without rounding, even at a difference of 1e-7. The first pointer
    // is used again after this call, so a cached brush must stay at its address when another is
    // added.
    EXPECT_NE(cache.get(3.0000001), a);
    EXPECT_EQ(a->subPixelBits, 4u);
}

TEST(CBrush, RecordRoundTripsCopiedAndInPlace) {
    CBrush brush;
    brush.create(2.5, 3);
    CVectorOutput out;
    ASSERT_EQ(test::errorText(brush.write(&out)), "");
    // The header is 28 bytes: two doubles, then size at 16, sub-pixel bits at 20 and mask byte
    // count at 24. Here the mask has 4 x 4 x 64 = 1024 bytes.
    ASSERT_EQ(out.bytes.size(), 8 + 8 + 4 + 4 + 4 + brush.maskByteCount());

    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "copied");
        CMemoryReader copied(out.bytes.data(), int32_t(out.bytes.size()));
        CMemoryReaderStatic direct(out.bytes.data(), int32_t(out.bytes.size()));
        CMemoryReader& in = inPlace ? direct : copied;
        CBrush back;
        ASSERT_EQ(test::errorText(back.read(&in)), "");
        EXPECT_EQ(back.size, brush.size);
        EXPECT_EQ(back.subPixelBits, brush.subPixelBits);
        EXPECT_EQ(back.diameter, brush.diameter);
        EXPECT_EQ(back.centreOffset, brush.centreOffset);
        ASSERT_EQ(back.maskByteCount(), brush.maskByteCount());
        EXPECT_EQ(std::memcmp(back.maskBytes(), brush.maskBytes(), brush.maskByteCount()), 0);
        // Read in place, the brush points into the record just behind the header, so the buffer
        // must outlive it; otherwise it holds its own copy.
        EXPECT_EQ(back.maskBytes() == out.bytes.data() + 28, inPlace);
        // A brush read in place writes the same record again.
        CVectorOutput again;
        ASSERT_EQ(test::errorText(back.write(&again)), "");
        EXPECT_EQ(again.bytes, out.bytes);
    }
}

TEST(CBrush, DamagedRecordIsRefusedAndLeavesTheBrush) {
    CBrush brush;
    brush.create(2.5, 3);
    CVectorOutput out;
    ASSERT_EQ(test::errorText(brush.write(&out)), "");
    struct {
        const char* what;
        size_t offset;
        uint32_t value;
        bool truncate;
    } cases[] = {{"size 0", 16, 0, false},
                 {"size 17", 16, 17, false},
                 {"bits 7", 20, 7, false},
                 {"count off by one", 24, 0, false},
                 {"missing bytes", 0, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = out.bytes;
        if (c.truncate) {
            bytes.pop_back();
        } else if (c.offset == 24) {
            // The table's value is not used for this case. The count becomes 1023, which no longer
            // matches the size and bits in the same header.
            storeLE32(bytes.data() + 24, brush.maskByteCount() - 1);
        } else {
            storeLE32(bytes.data() + c.offset, c.value);
        }
        CBrush target;
        // The target already holds a valid brush that differs from the record, so a refused read
        // that had stored some fields first would show below.
        target.create(1.0, 1);
        CMemoryReader in(bytes.data(), int32_t(bytes.size()));
        CError* error = target.read(&in);
        EXPECT_NE(error, nullptr);
        test::errorText(error);
        EXPECT_EQ(target.size, 2u);
        EXPECT_EQ(target.diameter, 1.0);
        // Size 2 with one sub-pixel bit: 2 x 2 pixels times 2 x 2 phases.
        EXPECT_EQ(target.maskByteCount(), 16u);
    }
}

} // namespace
} // namespace qel
