// Image blits: the prepared alpha, placement, every run kernel against its formula, clipping inside
// runs and at every edge, rows that end inside a run, and the drawing form of 2-byte layers (short
// runs joined into mixed spans) against the formulas of the runs it stands for.
#include "Other/CColor.h"
#include "Other/CImageLayerData.h"
#include "UI/CLinearBitmap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace qel {
namespace {

// Run-length rows written by hand: each row a list of runs {kind, length, bytes after the header}.
struct TRun {
    int kind;
    int length;
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> encodeRows(const std::vector<std::vector<TRun>>& rows) {
    std::vector<uint8_t> out(2 + 4 * rows.size(), 0);
    out[0] = uint8_t(rows.size());
    out[1] = uint8_t(rows.size() >> 8);
    for (size_t r = 0; r < rows.size(); ++r) {
        if (rows[r].empty()) continue;
        storeLE32(out.data() + 2 + 4 * r, uint32_t(out.size()));
        for (const TRun& run : rows[r]) {
            const uint32_t h = uint32_t(run.length) << 3 | uint32_t(run.kind);
            if (h > 0xFF || run.length > 31) {
                out.push_back(uint8_t(h | 4));
                out.push_back(uint8_t(h >> 8));
            } else {
                out.push_back(uint8_t(h));
            }
            out.insert(out.end(), run.bytes.begin(), run.bytes.end());
        }
    }
    return out;
}

// A run-length layer whose bytes lie in an exact-size block of their own (so a read past them is
// seen by the address sanitizer), with the size word in front as shared layer bytes carry it.
struct TLayer {
    CImageLayerData data;
    std::unique_ptr<uint8_t[]> block;

    TLayer(int width, int height, int bytesPerPixel, const std::vector<uint8_t>& rows, int offsetX = 0,
           int offsetY = 0) {
        block.reset(new uint8_t[rows.size() + 4]);
        storeLE32(block.get(), uint32_t(rows.size()));
        std::memcpy(block.get() + 4, rows.data(), rows.size());
        data.width = width;
        data.height = height;
        data.offsetX = offsetX;
        data.offsetY = offsetY;
        data.bytesPerPixel = bytesPerPixel;
        data.isRunLength = 1;
        data.sharedPixels = block.get() + 4;
    }
};

void sized(CLinearBitmap& bm, uint32_t w, uint32_t h, uint32_t fill) {
    ASSERT_EQ(bm.setSize(w, h, true), nullptr);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) bm.row(int32_t(y))[x] = fill;
}

// The blends of the bitmap, written out per byte.
uint32_t rounding(uint32_t d, uint32_t c, int64_t w) {
    uint32_t out = 0;
    for (int s = 0; s < 32; s += 8) {
        const int64_t db = (d >> s) & 0xFF, cb = (c >> s) & 0xFF;
        out |= uint32_t(std::clamp<int64_t>(db + (((cb - db) * w + 16384) >> 15), 0, 255)) << s;
    }
    return out;
}
uint32_t truncating(uint32_t d, uint32_t c, int64_t w, int shift) {
    uint32_t out = d & 0xFF000000u;
    for (int s = 0; s < 24; s += 8) {
        const int64_t db = (d >> s) & 0xFF, cb = (c >> s) & 0xFF;
        out |= uint32_t(db + std::floor(double((cb - db) * w) / double(int64_t(1) << shift))) << s;
    }
    return out;
}

TEST(ImageBlit, PreparedAlpha) {
    TLayer layer(2, 1, 4, encodeRows({{{3, 2, {200, 150, 100, 255}}}}));
    CColor full, half;
    full.buildLinearRamp(255, 255, 255);
    half.buildRamp(255, 255, 255, 1.0, 0.5, 0.0);
    struct {
        const CColor* colour;
        bool ignore;
        double opacity;
        int32_t alpha;
        uint8_t translucent;
    } cases[] = {
        {&full, false, 0.0049, 0, 0},
        {&full, false, 0.005, 164, 1},
        {&half, false, 1.0, 16384, 1},
        {&half, true, 1.0, 32768, 0},
        {&full, false, 32640.0 / 32768, 32640, 0},
        {&full, false, std::nan(""), 0, 0},
        {nullptr, false, 0.5, 16384, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.opacity << (c.ignore ? " ignoring" : ""));
        TImageBlit blit;
        CLinearBitmap::prepareImage(blit, &layer.data, c.colour, c.ignore, c.opacity);
        EXPECT_EQ(blit.alpha, c.alpha);
        EXPECT_EQ(blit.translucent, c.translucent);
        CLinearBitmap bm;
        sized(bm, 4, 2, 0xFF000000u);
        CLinearBitmap::drawImage(bm, blit, 0, 0, {0, 0, 4, 2});
        EXPECT_EQ(bm.pixelAt(0, 0) != 0xFF000000u, c.alpha > 0);
    }
    TLayer empty(0, 3, 4, encodeRows({{}, {}, {}}));
    TImageBlit blit;
    CLinearBitmap::prepareImage(blit, &empty.data, &full, false, 1.0);
    EXPECT_EQ(blit.alpha, 0);
}

TEST(ImageBlit, OffsetsPlaceTheLayer) {
    TLayer layer(2, 2, 4, encodeRows({{{3, 2, {9, 8, 7, 255}}}, {{3, 2, {9, 8, 7, 255}}}}), 3, 1);
    TImageBlit blit;
    CLinearBitmap::prepareImage(blit, &layer.data, nullptr, false, 1.0);
    CLinearBitmap bm;
    sized(bm, 20, 6, 0xFF000000u);
    CLinearBitmap::drawImage(bm, blit, 10, 2, {0, 0, 20, 6});
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 20; ++x)
            EXPECT_EQ(bm.pixelAt(x, y),
                      (x == 13 || x == 14) && (y == 3 || y == 4) ? 0xFF070809u : 0xFF000000u)
                << x << "," << y;
}

// Every kernel on two pixels, against the formula of its format, mode and run kind.
TEST(ImageBlit, EveryKernelFollowsItsFormula) {
    CColor ramp;
    ramp.buildRamp(200, 120, 40, 0.7, 1.0, 0.0);
    auto entry = [&](int i) { return ramp.entryPixel(uint32_t(i)); };
    const uint32_t d0 = 0xFF204060u, d1 = 0x80E0C0A0u;
    const int32_t A = 16384;
    const uint32_t p0 = 0x9A305010u, p1 = 0xFFF0D0B0u; // stored 4-byte pixels {r, g, b, a}
    auto bytes4 = [](uint32_t v) {
        return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    };
    auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct {
        const char* what;
        int b;
        bool translucent;
        TRun run;
        uint32_t expect0, expect1;
    } cases[] = {
        {"1 transparent", 1, true, {0, 2, {}}, d0, d1},
        {"1 translucent kind 1",
         1,
         true,
         {1, 2, {255, 77}},
         truncating(d0, entry(255), 255 * A, 23),
         truncating(d1, entry(255), 77 * A, 23)},
        {"1 translucent kind 2",
         1,
         true,
         {2, 2, {}},
         truncating(d0, entry(255), A, 15),
         truncating(d1, entry(255), A, 15)},
        {"1 translucent kind 3",
         1,
         true,
         {3, 2, {}},
         truncating(d0, entry(255), A, 15),
         truncating(d1, entry(255), A, 15)},
        {"1 opaque kind 1",
         1,
         false,
         {1, 2, {255, 77}},
         truncating(d0, entry(255), 255, 8),
         truncating(d1, entry(255), 77, 8)},
        {"1 opaque kind 2", 1, false, {2, 2, {}}, entry(255), entry(255)},
        {"1 opaque kind 3", 1, false, {3, 2, {}}, entry(255), entry(255)},
        {"2 transparent", 2, false, {0, 2, {}}, d0, d1},
        {"2 translucent kind 1",
         2,
         true,
         {1, 2, {10, 255, 200, 77}},
         rounding(d0, entry(10), 255 * (A >> 8)),
         rounding(d1, entry(200), 77 * (A >> 8))},
        {"2 translucent kind 2",
         2,
         true,
         {2, 2, {10, 200}},
         rounding(d0, entry(10), A),
         rounding(d1, entry(200), A)},
        {"2 translucent kind 3",
         2,
         true,
         {3, 2, {90}},
         truncating(d0, entry(90), A, 15),
         truncating(d1, entry(90), A, 15)},
        {"2 opaque kind 1",
         2,
         false,
         {1, 2, {10, 255, 200, 77}},
         truncating(d0, entry(10), 255, 8),
         truncating(d1, entry(200), 77, 8)},
        {"2 opaque kind 2", 2, false, {2, 2, {0, 255}}, entry(0), entry(255)},
        {"2 opaque kind 3", 2, false, {3, 2, {90}}, entry(90), entry(90)},
        {"4 transparent", 4, true, {0, 2, {}}, d0, d1},
        {"4 translucent kind 1",
         4,
         true,
         {1, 2, cat(bytes4(p0), bytes4(p1))},
         rounding(d0, p0, 0x9A * (A >> 8)),
         rounding(d1, p1, 0xFF * (A >> 8))},
        {"4 translucent kind 2",
         4,
         true,
         {2, 2, cat(bytes4(p1), bytes4(p1 ^ 0x00FFFFFFu))},
         rounding(d0, p1, A),
         rounding(d1, p1 ^ 0x00FFFFFFu, A)},
        {"4 translucent kind 3", 4, true, {3, 2, bytes4(p1)}, rounding(d0, p1, A), rounding(d1, p1, A)},
        {"4 opaque kind 1",
         4,
         false,
         {1, 2, cat(bytes4(p0), bytes4(p1))},
         rounding(d0, p0, 0x9A * 128),
         rounding(d1, p1, 0xFF * 128)},
        {"4 opaque kind 2", 4, false, {2, 2, cat(bytes4(p0), bytes4(p1))}, p0, p1},
        {"4 opaque kind 3", 4, false, {3, 2, bytes4(p0)}, p0 | 0xFF000000u, p0 | 0xFF000000u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TLayer layer(2, 1, c.b, encodeRows({{c.run}}));
        TImageBlit blit;
        CLinearBitmap::prepareImage(blit, &layer.data, &ramp, false, c.translucent ? 0.5 : 1.0);
        ASSERT_EQ(blit.translucent, c.translucent ? 1 : 0);
        CLinearBitmap bm;
        sized(bm, 4, 1, 0);
        bm.row(0)[1] = d0;
        bm.row(0)[2] = d1;
        CLinearBitmap::drawImage(bm, blit, 1, 0, {0, 0, 4, 1});
        EXPECT_EQ(bm.pixelAt(0, 0), 0u);
        EXPECT_EQ(bm.pixelAt(1, 0), c.expect0);
        EXPECT_EQ(bm.pixelAt(2, 0), c.expect1);
        EXPECT_EQ(bm.pixelAt(3, 0), 0u);
    }
    // The 1-byte translucent pixel of alpha 255 at A 16384 moves about halfway toward entry 255.
    CColor red;
    red.buildLinearRamp(255, 0, 0);
    TLayer layer(1, 1, 1, encodeRows({{{1, 1, {255}}}}));
    TImageBlit blit;
    CLinearBitmap::prepareImage(blit, &layer.data, &red, false, 0.5);
    CLinearBitmap bm;
    sized(bm, 1, 1, 0xFF000000u);
    CLinearBitmap::drawImage(bm, blit, 0, 0, {0, 0, 1, 1});
    EXPECT_EQ(bm.pixelAt(0, 0), 0xFF00007Fu);
}

TEST(ImageBlit, ALongOpaqueCoverageRunBlendsEachPixelByItsFormula) {
    // One opaque run of eleven 2-byte pixels {index, coverage} (coverages 0, 255 and between; the
    // kernel takes four pixels at a time, then the rest one by one) over a row of differing pixels
    // whose byte 3 must stay, entered at several clip starts.
    CColor ramp;
    ramp.buildRamp(200, 120, 40, 0.7, 1.0, 0.0);
    constexpr int32_t n = 11;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> under;
    for (int32_t i = 0; i < n; ++i) {
        bytes.push_back(uint8_t(i * 23 + 5));
        bytes.push_back(uint8_t(i == 0 ? 0 : i == 1 ? 255 : (i * 61 + 7) & 255));
        under.push_back(0x7F000000u | uint32_t(i * 37) | uint32_t(255 - i * 11) << 8 |
                        uint32_t(i * 19 + 100) << 16);
    }
    TLayer layer(n, 1, 2, encodeRows({{{1, n, bytes}}}));
    TImageBlit blit;
    CLinearBitmap::prepareImage(blit, &layer.data, &ramp, false, 1.0);
    ASSERT_EQ(blit.translucent, 0);
    for (const int32_t start : {0, 1, 3}) {
        SCOPED_TRACE("clip from pixel " + std::to_string(start));
        CLinearBitmap bm;
        sized(bm, n + 2, 1, 0);
        for (int32_t x = 0; x < n; ++x) bm.row(0)[x + 1] = under[size_t(x)];
        CLinearBitmap::drawImage(bm, blit, 1, 0, {1 + start, 0, n - start, 1});
        for (int32_t x = 0; x < n; ++x) {
            const uint32_t want = x < start
                                      ? under[size_t(x)]
                                      : truncating(under[size_t(x)], ramp.entryPixel(bytes[size_t(2 * x)]),
                                                   bytes[size_t(2 * x + 1)], 8);
            EXPECT_EQ(bm.pixelAt(x + 1, 0), want) << "pixel " << x;
        }
        EXPECT_EQ(bm.pixelAt(0, 0), 0u);
        EXPECT_EQ(bm.pixelAt(n + 1, 0), 0u);
    }
}

// A long run of one 2-byte pixel (the kernels take eight or four pixels at a time, then the rest one
// by one) over differing pixels whose byte 3 varies: opaque it stores the ramp entry, translucent it
// blends each pixel by the truncating formula at the prepared alpha, byte 3 kept.
TEST(ImageBlit, ALongSolidRunFollowsItsFormulaAtEveryOpacity) {
    CColor ramp;
    ramp.buildRamp(30, 170, 220, 0.5, 1.0, 0.0);
    constexpr int32_t n = 13;
    TLayer layer(n, 1, 2, encodeRows({{{3, n, {140}}}}));
    for (const double opacity : {1.0, 0.995, 0.5, 0.1}) {
        SCOPED_TRACE(testing::Message() << "opacity " << opacity);
        TImageBlit blit;
        CLinearBitmap::prepareImage(blit, &layer.data, &ramp, false, opacity);
        CLinearBitmap bm;
        sized(bm, n, 1, 0);
        for (int32_t x = 0; x < n; ++x)
            bm.row(0)[x] = uint32_t(x * 19) << 24 | uint32_t(250 - x * 17) << 16 | uint32_t(x * 20) << 8 | 7;
        std::vector<uint32_t> under(bm.row(0), bm.row(0) + n);
        CLinearBitmap::drawImage(bm, blit, 0, 0, {0, 0, n, 1});
        for (int32_t x = 0; x < n; ++x)
            EXPECT_EQ(bm.pixelAt(x, 0),
                      blit.translucent ? truncating(under[size_t(x)], ramp.entryPixel(140), blit.alpha, 15)
                                       : ramp.entryPixel(140))
                << "pixel " << x;
    }
}

TEST(ImageBlit, ColourWithoutTableDrawsWhite) {
    CColor none;
    none.opacity = 1.0;
    for (int b : {1, 2}) {
        TLayer layer(2, 1, b,
                     encodeRows({{{2, 2, b == 1 ? std::vector<uint8_t>{} : std::vector<uint8_t>{3, 250}}}}));
        TImageBlit blit;
        CLinearBitmap::prepareImage(blit, &layer.data, &none, false, 1.0);
        CLinearBitmap bm;
        sized(bm, 2, 1, 0xFF000000u);
        CLinearBitmap::drawImage(bm, blit, 0, 0, {0, 0, 2, 1});
        EXPECT_EQ(bm.pixelAt(0, 0), 0xFFFFFFFFu) << b;
        EXPECT_EQ(bm.pixelAt(1, 0), 0xFFFFFFFFu) << b;
    }
}

// A clip that starts inside a repeated run draws its one value; a clip that ends inside a run reads
// nothing after it (the row's bytes end there, in a block of their own).
TEST(ImageBlit, ClipsInsideRuns) {
    const std::vector<uint8_t> value = {50, 60, 70, 255};
    TLayer layer(16, 1, 4, encodeRows({{{0, 2, {}}, {3, 10, value}, {1, 4, std::vector<uint8_t>(16, 200)}}}));
    TImageBlit blit;
    CLinearBitmap::prepareImage(blit, &layer.data, nullptr, false, 1.0);
    CLinearBitmap bm;
    sized(bm, 16, 1, 0xFF000000u);
    CLinearBitmap::drawImage(bm, blit, 0, 0, {6, 0, 3, 1});
    for (int x = 0; x < 16; ++x)
        EXPECT_EQ(bm.pixelAt(x, 0), x >= 6 && x < 9 ? 0xFF463C32u : 0xFF000000u) << x;

    // Rows whose visible part ends inside their last run; no further header exists.
    std::vector<std::vector<TRun>> rows;
    for (int end = 1; end <= 5; ++end)
        rows.push_back({{2, 3, std::vector<uint8_t>(12, uint8_t(end))}, {3, end, value}});
    TLayer cut(8, 5, 4, encodeRows(rows));
    CLinearBitmap::prepareImage(blit, &cut.data, nullptr, false, 1.0);
    sized(bm, 8, 5, 0xFF000000u);
    CLinearBitmap::drawImage(bm, blit, 0, 0, {1, 0, 3, 5});
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(bm.pixelAt(x, y),
                      x >= 1 && x < 3 ? uint32_t(y + 1) * 0x01010101u : (x == 3 ? 0xFF463C32u : 0xFF000000u))
                << x << "," << y;
}

// Cut by clip rectangles and by the bitmap's edges, a blit draws exactly the pixels of the uncut
// blit inside the cut and nothing outside it.
TEST(ImageBlit, ClippedAtEveryEdge) {
    std::mt19937 rng(104);
    for (int b : {1, 2, 4})
        for (bool translucent : {false, true}) {
            SCOPED_TRACE(testing::Message() << b << (translucent ? " translucent" : " opaque"));
            const int w = 23, h = 17;
            // Raw pixels with transparent, translucent, opaque and repeated stretches.
            std::vector<uint8_t> raw(size_t(w * h * b));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    uint8_t* p = raw.data() + (y * w + x) * b;
                    const int zone = (x + 2 * y) / 5 % 4;
                    const uint8_t alpha = zone == 0 ? 0 : (zone == 1 ? uint8_t(rng() % 254 + 1) : 255);
                    for (int e = 0; e < b; ++e) p[e] = zone == 3 ? 140 : uint8_t(rng());
                    p[b - 1] = alpha;
                }
            CImageLayerData layer;
            layer.width = w;
            layer.height = h;
            layer.bytesPerPixel = b;
            layer.offsetX = 2;
            layer.offsetY = -1;
            layer.encodeRuns(raw.data(), b * 8);
            CColor ramp;
            ramp.buildRamp(30, 200, 90, 0.6, 1.0, 0.0);
            TImageBlit blit;
            CLinearBitmap::prepareImage(blit, &layer, &ramp, false, translucent ? 0.6 : 1.0);
            const uint32_t bg = 0xFF183048u;
            CLinearBitmap whole;
            sized(whole, 40, 30, bg);
            CLinearBitmap::drawImage(whole, blit, 8, 7, {0, 0, 40, 30});
            struct {
                int x, y;
                TRectI clip;
            } cuts[] = {
                {8, 7, {12, 9, 7, 6}},   {8, 7, {0, 0, 11, 30}},  {8, 7, {20, 0, 20, 30}},
                {8, 7, {0, 0, 40, 10}},  {8, 7, {0, 19, 40, 11}}, {-12, 7, {0, 0, 40, 30}},
                {30, 7, {0, 0, 40, 30}}, {8, -9, {0, 0, 40, 30}}, {8, 22, {-5, -5, 60, 60}},
                {8, 7, {40, 0, 5, 30}},
            };
            for (const auto& cut : cuts) {
                SCOPED_TRACE(testing::Message() << cut.x << "," << cut.y << " clip " << cut.clip.x << ","
                                                << cut.clip.y << " " << cut.clip.w << "x" << cut.clip.h);
                // The uncut blit at this position, on a bitmap large enough to hold all of it.
                CLinearBitmap big;
                sized(big, 100, 100, bg);
                CLinearBitmap::drawImage(big, blit, cut.x + 30, cut.y + 30, {0, 0, 100, 100});
                CLinearBitmap bm;
                sized(bm, 40, 30, bg);
                CLinearBitmap::drawImage(bm, blit, cut.x, cut.y, cut.clip);
                for (int y = 0; y < 30; ++y)
                    for (int x = 0; x < 40; ++x) {
                        const bool inside = x >= cut.clip.x && x < cut.clip.x + cut.clip.w &&
                                            y >= cut.clip.y && y < cut.clip.y + cut.clip.h;
                        ASSERT_EQ(bm.pixelAt(x, y), inside ? big.pixelAt(x + 30, y + 30) : bg)
                            << x << "," << y;
                    }
            }
        }
}

// Rows of 2-byte and of 1-byte runs of every kind, short ones (joined into mixed spans) and long ones
// (kept), drawn from the layer's drawing form at many positions and clips over differing pixels whose
// byte 3 varies: each pixel is what its run's formula gives (transparent: kept; translucent: the
// truncating blend by its coverage, byte 3 kept; opaque: the ramp entry whole; a 1-byte layer draws
// entry 255). A coverage of 255 in a translucent run leaves the layer without a drawing form.
TEST(ImageBlit, TheDrawingFormDrawsWhatItsRunsDescribe) {
    for (const int bytesPerPixel : {2, 1}) {
        SCOPED_TRACE(testing::Message() << bytesPerPixel << " bytes per pixel");
        const bool alphaOnly = bytesPerPixel == 1;
        std::mt19937 rng(77);
        CColor ramp;
        ramp.buildRamp(190, 70, 150, 0.4, 1.0, 0.0);
        const int w = 61, h = 9;
        // Per pixel of the layer: its kind and {index, coverage}.
        std::vector<int> kinds(size_t(w * h));
        std::vector<uint8_t> index(size_t(w * h)), cover(size_t(w * h));
        std::vector<std::vector<TRun>> rows(static_cast<size_t>(h));
        for (int y = 0; y < h; ++y) {
            if (y == 4) continue; // an empty row
            for (int x = 0; x < w;) {
                const int kind = int(rng() % 4);
                const int length = std::min(w - x, rng() % 3 == 0 ? int(rng() % 12 + 8) : int(rng() % 7 + 1));
                TRun run{kind, length, {}};
                const uint8_t solid = alphaOnly ? 255 : uint8_t(rng());
                for (int i = 0; i < length; ++i) {
                    const size_t at = size_t(y * w + x + i);
                    kinds[at] = kind;
                    index[at] = alphaOnly ? 255 : kind == 3 ? solid : uint8_t(rng());
                    cover[at] = uint8_t(i == 0 && kind == 1 ? 0 : rng() % 255);
                    if (kind == 1 && !alphaOnly) run.bytes.push_back(index[at]);
                    if (kind == 1) run.bytes.push_back(cover[at]);
                    if (kind == 2 && !alphaOnly) run.bytes.push_back(index[at]);
                }
                if (kind == 3 && !alphaOnly) run.bytes.push_back(solid);
                rows[size_t(y)].push_back(run);
                x += length;
            }
        }
        TLayer layer(w, h, bytesPerPixel, encodeRows(rows), -3, 2);
        layer.data.buildSpans();
        ASSERT_NE(layer.data.spans, nullptr);
        TImageBlit blit;
        CLinearBitmap::prepareImage(blit, &layer.data, &ramp, false, 1.0);
        ASSERT_EQ(blit.translucent, 0);
        const int bw = 70, bh = 14;
        auto under = [](int x, int y) {
            return (uint32_t(x * 37 + y * 11) & 0xFFu) | (uint32_t(255 - x * 3) & 0xFFu) << 8 |
                   (uint32_t(y * 29 + 40) & 0xFFu) << 16 | uint32_t(x * 7 % 256) << 24;
        };
        for (int trial = 0; trial < 40; ++trial) {
            const int px = int(rng() % 20) - 6, py = int(rng() % 8) - 4;
            const TRectI clip{int32_t(rng() % 30) - 2, int32_t(rng() % 6), int32_t(rng() % 70),
                              int32_t(rng() % 14)};
            SCOPED_TRACE(testing::Message() << "layer at " << px << "," << py << ", clip " << clip.x << ","
                                            << clip.y << " " << clip.w << "x" << clip.h);
            CLinearBitmap bm;
            sized(bm, bw, bh, 0);
            for (int y = 0; y < bh; ++y)
                for (int x = 0; x < bw; ++x) bm.row(y)[x] = under(x, y);
            CLinearBitmap::drawImage(bm, blit, px, py, clip);
            for (int y = 0; y < bh; ++y)
                for (int x = 0; x < bw; ++x) {
                    const int lx = x - px + 3, ly = y - py - 2;
                    const bool inside = x >= clip.x && x < clip.x + clip.w && y >= clip.y &&
                                        y < clip.y + clip.h && lx >= 0 && lx < w && ly >= 0 && ly < h &&
                                        ly != 4;
                    uint32_t want = under(x, y);
                    if (inside) {
                        const size_t at = size_t(ly * w + lx);
                        const uint32_t c = ramp.entryPixel(index[at]);
                        if (kinds[at] == 1) want = truncating(want, c, cover[at], 8);
                        if (kinds[at] >= 2) want = c;
                    }
                    ASSERT_EQ(bm.pixelAt(x, y), want) << x << "," << y;
                }
        }
    }

    TLayer full(2, 1, 2, encodeRows({{{1, 2, {9, 100, 9, 255}}}}));
    full.data.buildSpans();
    EXPECT_EQ(full.data.spans, nullptr);
    TLayer fullAlpha(2, 1, 1, encodeRows({{{1, 2, {100, 255}}}}));
    fullAlpha.data.buildSpans();
    EXPECT_EQ(fullAlpha.data.spans, nullptr);
}

} // namespace
} // namespace qel
