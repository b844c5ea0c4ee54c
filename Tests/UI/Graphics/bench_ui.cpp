// bench_ui: the software bitmap's fills, blends and copies beside pixman doing the same work on the
// same pixels in the same run (solid fill with SRC, solid OVER at half opacity, OVER of an image
// through a constant half mask, SRC copy), on a 240 x 144 tile and a 1732 x 384 window. Counter
// "pix/s": pixels written per CPU second. The ratio of ours to pixman's time is the
// figure that counts. The X11 section times showing the whole window through a device context,
// by MIT-SHM and by plain XPutImage (needs DISPLAY, e.g. under xvfb-run). The resampling section
// resizes one knob-sized layer with our Lanczos-3 resampler and with pixman's separable Lanczos-3
// convolution. The image-blit section draws knob- and frame-like layers beside pixman's OVER.
#include "Other/CColor.h"
#include "Other/CImageLayerData.h"
#include "Other/CImageResampler.h"
#include "Platform/DrawSurface.h"
#include "UI/CLinearBitmapDC.h"

#include <benchmark/benchmark.h>

#include <pixman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include <X11/Xlib.h>

namespace {

using qel::CLinearBitmap;

// A width and height in pixels. A benchmark sizes its bitmaps from it and passes it to setRate, so
// the same numbers give both the work done and the rate reported.
struct TSize {
    int32_t w, h;
};
// The benchmark argument is the index here: 0 picks the tile (34,560 pixels), 1 the window
// (665,088 pixels). BM_X11_ShowWindow takes entry 1 directly, so changing the order changes what
// it shows.
constexpr TSize kSizes[] = {{240, 144}, {1732, 384}};

// Fills the bitmap from a fixed seed, so ours and pixman start from identical pixels when they
// pass the same seed: 1 for destinations and 2 for sources in the rectangle tests. The top byte is
// forced to 0xFF because BM_Pixman_BlendRect reads it as alpha; with random alpha its OVER would
// no longer be a plain half-and-half blend.
void randomise(CLinearBitmap& bm, uint32_t seed) {
    std::mt19937 rng(seed);
    for (uint32_t y = 0; y < bm.height; ++y)
        for (uint32_t x = 0; x < bm.width; ++x) bm.row(int32_t(y))[x] = rng() | 0xFF000000u;
}

// Call it after the timed loop, when iterations() holds the finished count. The product is taken
// in double, so many passes over a large window cannot overflow an integer. kIsRate makes the
// library divide the total by the measured time.
void setRate(benchmark::State& state, const TSize& s) {
    state.counters["pix/s"] =
        benchmark::Counter(double(state.iterations()) * s.w * s.h, benchmark::Counter::kIsRate);
}

// Ours ---------------------------------------------------------------------------------------------

void BM_Ours_FillStore(benchmark::State& state) {
    const TSize s = kSizes[state.range(0)];
    CLinearBitmap bm;
    (void)bm.setSize(uint32_t(s.w), uint32_t(s.h), true);
    qel::CColor c;
    c.buildLinearRamp(200, 100, 50);
    // Here and in the other benchmarks, only what is inside this loop is timed; allocation and
    // random filling stay outside. ClobberMemory makes the compiler treat the written pixels as
    // observed, so it cannot drop or merge the passes.
    for (auto _ : state) {
        bm.fillRect({0, 0, s.w, s.h}, c, 255, 1.0);
        benchmark::ClobberMemory();
    }
    setRate(state, s);
}

void BM_Ours_FillBlend(benchmark::State& state) {
    const TSize s = kSizes[state.range(0)];
    CLinearBitmap bm;
    (void)bm.setSize(uint32_t(s.w), uint32_t(s.h), true);
    randomise(bm, 1);
    qel::CColor c;
    c.buildLinearRamp(200, 100, 50);
    for (auto _ : state) {
        // The bitmap is not refilled between passes, so at opacity 0.5 the random start fades
        // towards the fill colour within a few passes. The pixman counterpart blends over its own
        // result in the same way, which keeps the two comparable.
        bm.fillRect({0, 0, s.w, s.h}, c, 255, 0.5);
        benchmark::ClobberMemory();
    }
    setRate(state, s);
}

void BM_Ours_BlendRect(benchmark::State& state) {
    const TSize s = kSizes[state.range(0)];
    CLinearBitmap dst, src;
    (void)dst.setSize(uint32_t(s.w), uint32_t(s.h), true);
    (void)src.setSize(uint32_t(s.w), uint32_t(s.h), true);
    randomise(dst, 1);
    randomise(src, 2);
    for (auto _ : state) {
        dst.blendRect(src, {0, 0, s.w, s.h}, 0.5);
        benchmark::ClobberMemory();
    }
    setRate(state, s);
}

void BM_Ours_CopyRect(benchmark::State& state) {
    const TSize s = kSizes[state.range(0)];
    CLinearBitmap dst, src;
    (void)dst.setSize(uint32_t(s.w), uint32_t(s.h), true);
    (void)src.setSize(uint32_t(s.w), uint32_t(s.h), true);
    randomise(src, 2);
    // A rectangle one column short of the width takes the per-row path, as tile restores do.
    for (auto _ : state) {
        dst.copyRect(src, {0, 0, s.w - 1, s.h});
        benchmark::ClobberMemory();
    }
    // The rate must count the narrowed rectangle: 239 x 144 = 34,416 pixels for the tile, 1731 x
    // 384 = 664,704 for the window.
    setRate(state, TSize{s.w - 1, s.h});
}

// pixman ---------------------------------------------------------------------------------------------

struct TPixman {
    // Wraps the bitmap's own memory without copying, so pixman writes into the same kind of
    // buffer, with the same stride in bytes, as our code does. The bitmap must outlive the
    // wrapper; declaring it first, as the benchmarks do, ensures that. In x8b8g8r8 red is the low
    // byte and the top byte is ignored.
    explicit TPixman(CLinearBitmap& bm)
        : image(pixman_image_create_bits(PIXMAN_x8b8g8r8, int(bm.width), int(bm.height),
                                         reinterpret_cast<uint32_t*>(bm.pixels), bm.stride)) {}
    // Drops the image only. Pixman does not free pixel memory that was handed to it, so the bitmap
    // still owns its pixels.
    ~TPixman() { pixman_image_unref(image); }
    pixman_image_t* image;
};

void BM_Pixman_FillStore(benchmark::State& state) {
    const TSize s = kSizes[state.range(0)];
    CLinearBitmap bm;
    (void)bm.setSize(uint32_t(s.w), uint32_t(s.h), true);
    TPixman dst(bm);
    // Pixman colours have 16 bits a channel, so each 8-bit value is repeated in both bytes: 50 is
    // 0x32 and becomes 0x3232, which is 50 * 257. That way 255 maps to exactly 0xFFFF.
    const pixman_color_t colour{0x3232, 0x6464, 0xC8C8, 0xFFFF};
    const pixman_rectangle16_t rect{0, 0, uint16_t(s.w), uint16_t(s.h)};
    for (auto _ : state) {
        pixman_image_fill_rectangles(PIXMAN_OP_SRC, dst.image, &colour, 1, &rect);
        benchmark::ClobberMemory();
    }
    setRate(state, s);
}

void BM_Pixman_FillBlend(benchmark::State& state) {
    const TSize s = kSizes[state.range(0)];
    CLinearBitmap bm;
    (void)bm.setSize(uint32_t(s.w), uint32_t(s.h), true);
    randomise(bm, 1);
    TPixman dst(bm);
    // Each channel is half of the value in BM_Pixman_FillStore: 50, 100 and 200 become 25, 50 and
    // 100, or 0x19, 0x32 and 0x64 before doubling. OVER adds the colour as it stands and scales
    // only the destination by 1 - alpha, so unhalved channels would come out too bright.
    const pixman_color_t colour{0x1919, 0x3232, 0x6464, 0x8000}; // premultiplied, half opacity
    const pixman_rectangle16_t rect{0, 0, uint16_t(s.w), uint16_t(s.h)};
    for (auto _ : state) {
        pixman_image_fill_rectangles(PIXMAN_OP_OVER, dst.image, &colour, 1, &rect);
        benchmark::ClobberMemory();
    }
    setRate(state, s);
}

void BM_Pixman_BlendRect(benchmark::State& state) {
    const TSize s = kSizes[state.range(0)];
    CLinearBitmap dstBm, srcBm;
    (void)dstBm.setSize(uint32_t(s.w), uint32_t(s.h), true);
    (void)srcBm.setSize(uint32_t(s.w), uint32_t(s.h), true);
    randomise(dstBm, 1);
    randomise(srcBm, 2);
    TPixman dst(dstBm);
    // Built by hand rather than through TPixman because the source needs a format with alpha,
    // a8b8g8r8. The channel order still matches the destination, so no channels have to be
    // swapped.
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8b8g8r8, int(s.w), int(s.h),
                                                   reinterpret_cast<uint32_t*>(srcBm.pixels), srcBm.stride);
    // Only the alpha of this mask counts; its zero colour channels have no effect. 0x8000 of
    // 0xFFFF is about 0.5, and as the source alpha is 255 the result is half source plus half
    // destination, like blendRect at 0.5.
    const pixman_color_t half{0, 0, 0, 0x8000};
    pixman_image_t* mask = pixman_image_create_solid_fill(&half);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, src, mask, dst.image, 0, 0, 0, 0, 0, 0, s.w, s.h);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(mask);
    pixman_image_unref(src);
    setRate(state, s);
}

void BM_Pixman_CopyRect(benchmark::State& state) {
    const TSize s = kSizes[state.range(0)];
    CLinearBitmap dstBm, srcBm;
    (void)dstBm.setSize(uint32_t(s.w), uint32_t(s.h), true);
    (void)srcBm.setSize(uint32_t(s.w), uint32_t(s.h), true);
    randomise(srcBm, 2);
    TPixman dst(dstBm), src(srcBm);
    for (auto _ : state) {
        // Both images are x8b8g8r8, so SRC without a mask is a plain copy with no conversion. The
        // width is one column short to match the rectangle in BM_Ours_CopyRect.
        pixman_image_composite32(PIXMAN_OP_SRC, src.image, nullptr, dst.image, 0, 0, 0, 0, 0, 0, s.w - 1,
                                 s.h);
        benchmark::ClobberMemory();
    }
    setRate(state, TSize{s.w - 1, s.h});
}

// Resampling -------------------------------------------------------------------------------------
// One 4-byte layer of a knob's size (stored at scale 2.0) resized to the window scales 1.25 and 1.5
// (ratios 0.625 and 0.75): our resampler beside pixman's separable Lanczos-3 convolution.

constexpr int32_t kLayerSide = 112;
// Both ratios are exact in binary, so the ceil in the benchmarks gives 112 * 0.625 = 70 and 112 *
// 0.75 = 84 and is not pushed up by a rounding error.
constexpr double kRatios[] = {0.625, 0.75};

// Draws a hard-edged disc of radius 50 about (56, 56), with noisy colour bytes from 120 to 179 and
// byte 3 as alpha. Alpha is only 0 or 255, and colour is 0 where alpha is 0, so the bytes are the
// same premultiplied or not and both resamplers can read them unchanged. The fixed seed gives both
// the same layer.
std::vector<uint8_t> layerPixels() {
    std::vector<uint8_t> raw(size_t(kLayerSide) * kLayerSide * 4);
    std::mt19937 rng(5);
    for (int32_t y = 0; y < kLayerSide; ++y)
        for (int32_t x = 0; x < kLayerSide; ++x) {
            const double dx = x - kLayerSide / 2.0, dy = y - kLayerSide / 2.0;
            const bool inside = dx * dx + dy * dy < 50.0 * 50.0;
            uint8_t* p = raw.data() + (size_t(y) * kLayerSide + size_t(x)) * 4;
            for (int e = 0; e < 3; ++e) p[e] = inside ? uint8_t(120 + rng() % 60) : 0;
            p[3] = inside ? 255 : 0;
        }
    return raw;
}

void BM_Ours_ResampleLayer(benchmark::State& state) {
    const double r = kRatios[state.range(0)];
    const int32_t side = int32_t(std::ceil(kLayerSide * r));
    std::vector<uint8_t> raw = layerPixels(), out(size_t(side) * side * 4);
    qel::CImageResampler resampler;
    qel::CImageResamplerParams params;
    params.kx = params.ky = -1.0 / r;
    // Lines up pixel centres. At r = 0.625 one output pixel spans 1.6 source pixels, so the centre
    // of output pixel 0 lies at 0.5 * 1.6 = 0.8 from the source edge, which is source index 0.8 -
    // 0.5 = 0.3.
    params.ox = params.oy = 0.5 / r - 0.5;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            resampler.resize(raw.data(), kLayerSide, kLayerSide, out.data(), side, side, 4, &params));
        benchmark::ClobberMemory();
    }
    // Counts output pixels, not the 112 x 112 source pixels; the pixman version does the same, so
    // the two rates compare directly.
    setRate(state, TSize{side, side});
}

void BM_Pixman_ResampleLayer(benchmark::State& state) {
    const double r = kRatios[state.range(0)];
    const int32_t side = int32_t(std::ceil(kLayerSide * r));
    std::vector<uint8_t> raw = layerPixels(), out(size_t(side) * side * 4);
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kLayerSide, kLayerSide,
                                                   reinterpret_cast<uint32_t*>(raw.data()), kLayerSide * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, side, side,
                                                   reinterpret_cast<uint32_t*>(out.data()), side * 4);
    pixman_transform_t transform;
    // A pixman transform maps destination to source, so shrinking needs a scale above 1: 1.6 for
    // ratio 0.625. In 16.16 fixed point that is 104857, the fraction being cut off.
    pixman_transform_init_scale(&transform, pixman_double_to_fixed(1.0 / r), pixman_double_to_fixed(1.0 / r));
    pixman_image_set_transform(src, &transform);
    int nParams = 0;
    // Builds the Lanczos-3 weight table for this scale, with 4 subsample bits, that is 16
    // sub-pixel positions, on each axis. It is made once before the loop, so its cost is not part
    // of pixman's time.
    pixman_fixed_t* filter = pixman_filter_create_separable_convolution(
        &nParams, pixman_double_to_fixed(1.0 / r), pixman_double_to_fixed(1.0 / r), PIXMAN_KERNEL_IMPULSE,
        PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_LANCZOS3, PIXMAN_KERNEL_LANCZOS3, 4, 4);
    pixman_image_set_filter(src, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, filter, nParams);
    // Filter taps that fall outside the layer read the nearest edge pixel. Without this, pixman
    // would take them as transparent black.
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, side, side);
        benchmark::ClobberMemory();
    }
    // The caller owns the table. pixman_image_set_filter took its own copy, so the order of this
    // call and the unrefs does not matter.
    free(filter);
    pixman_image_unref(dst);
    pixman_image_unref(src);
    setRate(state, TSize{side, side});
}

// Image blits ------------------------------------------------------------------------------------
// A knob-sized 4-byte layer (disc with a soft rim, transparent corners) and a frame-like 2-byte layer
// (opaque border of ramp shades around a transparent middle), drawn 24 times into a 1732 x 384
// window, whole (arg 0/1) and clipped to a tile (arg 2/3), opaque (even) and at opacity 0.5 (odd).
// pixman composites the same pixels from an a8r8g8b8 premultiplied copy: SRC where ours copies
// opaque runs would be unfair, so OVER for both (its fast path skips transparent pixels too).

struct TBlitLayers {
    // The layers in our run-encoded form, beside the same pictures as premultiplied a8r8g8b8 words
    // for pixman. The constructor derives both from the same raw bytes, so a change to a pattern
    // must reach both.
    qel::CImageLayerData knob, frame;
    std::vector<uint32_t> knobPremultiplied, framePremultiplied;
    qel::CColor ramp;
    TBlitLayers() {
        ramp.buildRamp(90, 160, 220, 0.5, 1.0, 0.0);
        std::vector<uint8_t> raw(size_t(kLayerSide) * kLayerSide * 4);
        knobPremultiplied.resize(size_t(kLayerSide) * kLayerSide);
        std::mt19937 rng(6);
        for (int32_t y = 0; y < kLayerSide; ++y)
            for (int32_t x = 0; x < kLayerSide; ++x) {
                const double d = std::hypot(x - kLayerSide / 2.0 + 0.5, y - kLayerSide / 2.0 + 0.5);
                // Alpha falls from 1 to 0 over the last pixel before radius 50: a distance of
                // 49.25 gives 0.75, stored as 191. This rim supplies the partly transparent pixels
                // that need real blending.
                const double a = std::clamp(50.0 - d, 0.0, 1.0);
                uint8_t* p = raw.data() + (size_t(y) * kLayerSide + size_t(x)) * 4;
                const uint8_t c[3] = {uint8_t(100 + (x * 3 + y) % 100), uint8_t(90 + rng() % 8),
                                      uint8_t(180)};
                for (int e = 0; e < 3; ++e) p[e] = a > 0 ? c[e] : 0;
                p[3] = uint8_t(std::lround(a * 255));
                uint32_t pm = uint32_t(p[3]) << 24;
                // Multiplies by alpha with rounding: colour 180 at alpha 191 gives (34380 + 127) /
                // 255 = 135. The raw layer keeps the unmultiplied 180. The shift puts byte 0 in
                // bits 16 to 23, byte 1 in bits 8 to 15 and byte 2 in the lowest bits.
                for (int e = 0; e < 3; ++e) pm |= uint32_t((p[e] * p[3] + 127) / 255) << (16 - 8 * e);
                knobPremultiplied[size_t(y) * kLayerSide + size_t(x)] = pm;
            }
        fill(knob, raw, 4);
        const int32_t fw = 400, fh = 120;
        std::vector<uint8_t> rawFrame(size_t(fw) * fh * 2);
        framePremultiplied.resize(size_t(fw) * fh);
        for (int32_t y = 0; y < fh; ++y)
            for (int32_t x = 0; x < fw; ++x) {
                // Distance to the nearest side, 0 on the outermost pixels. Distances 0 to 11 are
                // opaque, 12 and 13 have alpha 128, and the rest is clear: a hole of 372 x 92,
                // about 71 percent of the layer.
                const int32_t edge = std::min(std::min(x, fw - 1 - x), std::min(y, fh - 1 - y));
                uint8_t* p = rawFrame.data() + (size_t(y) * fw + size_t(x)) * 2;
                // Byte 0 is a ramp index, not a colour. It climbs by 8 a pixel from 120 and would
                // reach 256 at distance 17, so it is capped to stay within a byte.
                p[0] = uint8_t(std::min(255, 120 + edge * 8));
                p[1] = edge < 12 ? 255 : (edge < 14 ? 128 : 0);
                // Pixman cannot look up the ramp, so the index is resolved to a colour here,
                // before the multiplication by alpha.
                const uint32_t c = ramp.entryPixel(p[0]);
                uint32_t pm = uint32_t(p[1]) << 24;
                for (int e = 0; e < 3; ++e)
                    pm |= uint32_t((((c >> (8 * e)) & 0xFF) * p[1] + 127) / 255) << (16 - 8 * e);
                framePremultiplied[size_t(y) * fw + size_t(x)] = pm;
            }
        frame.width = fw;
        frame.height = fh;
        frame.bytesPerPixel = 2;
        frame.encodeRuns(rawFrame.data(), 16);
    }
    // encodeRuns receives only the pixel pointer and the bits per pixel, 32 for 4 bytes, so the
    // layer's size fields have to be set before the call. The frame above is filled in the same
    // order.
    static void fill(qel::CImageLayerData& layer, const std::vector<uint8_t>& raw, int32_t b) {
        layer.width = kLayerSide;
        layer.height = kLayerSide;
        layer.bytesPerPixel = b;
        layer.encodeRuns(raw.data(), b * 8);
    }
};

constexpr int32_t kBlitCount = 24;
constexpr TSize kBlitWindow{1732, 384};
// A tile-sized clip one tile to the right of the window's corner: columns 240 to 479, rows 0 to
// 143. Many of the 24 blits miss it or are cut by it.
constexpr qel::TRectI kBlitTile{240, 0, 240, 144};

void BM_Ours_Blit(benchmark::State& state, bool frame) {
    // Static, so the layers are built and encoded once, although the library calls the function
    // again for each argument and while it settles on an iteration count.
    static TBlitLayers layers;
    const bool clipped = state.range(0) >= 2, translucent = state.range(0) % 2 == 1;
    CLinearBitmap bm;
    (void)bm.setSize(uint32_t(kBlitWindow.w), uint32_t(kBlitWindow.h), true);
    randomise(bm, 7);
    qel::TImageBlit blit;
    // Preparation happens once, outside the loop, so the timing covers drawImage alone.
    CLinearBitmap::prepareImage(blit, frame ? &layers.frame : &layers.knob, &layers.ramp, false,
                                translucent ? 0.5 : 1.0);
    const qel::TRectI clip = clipped ? kBlitTile : qel::TRectI{0, 0, kBlitWindow.w, kBlitWindow.h};
    int64_t pixels = 0;
    for (auto _ : state) {
        for (int32_t i = 0; i < kBlitCount; ++i)
            CLinearBitmap::drawImage(bm, blit, (i * 71) % 1400, (i * 37) % 300, clip);
        benchmark::ClobberMemory();
    }
    // Adds up the area of each blit that lies inside the clip, for one pass. A knob at i = 2
    // starts at (142, 74); clipped to the tile it keeps columns 240 to 253 and rows 74 to 143, so
    // 14 * 70 = 980 pixels. A miss makes a difference negative, hence the max with 0. Transparent
    // pixels are counted too. The position formulas must stay equal to those in the drawing loop.
    for (int32_t i = 0; i < kBlitCount; ++i) {
        const int64_t l = std::max((i * 71) % 1400, clip.x),
                      r = std::min<int64_t>((i * 71) % 1400 + blit.width, clip.x + clip.w);
        const int64_t t = std::max((i * 37) % 300, clip.y),
                      b = std::min<int64_t>((i * 37) % 300 + blit.height, clip.y + clip.h);
        pixels += std::max<int64_t>(0, r - l) * std::max<int64_t>(0, b - t);
    }
    state.counters["pix/s"] =
        benchmark::Counter(double(state.iterations()) * double(pixels), benchmark::Counter::kIsRate);
}

void BM_Pixman_Blit(benchmark::State& state, bool frame) {
    static TBlitLayers layers;
    const bool clipped = state.range(0) >= 2, translucent = state.range(0) % 2 == 1;
    CLinearBitmap bm;
    (void)bm.setSize(uint32_t(kBlitWindow.w), uint32_t(kBlitWindow.h), true);
    randomise(bm, 7);
    TPixman dst(bm);
    std::vector<uint32_t>& premultiplied = frame ? layers.framePremultiplied : layers.knobPremultiplied;
    const int32_t w = frame ? layers.frame.width : kLayerSide, h = frame ? layers.frame.height : kLayerSide;
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, premultiplied.data(), w * 4);
    const pixman_color_t half{0, 0, 0, 0x8000};
    pixman_image_t* mask = translucent ? pixman_image_create_solid_fill(&half) : nullptr;
    const qel::TRectI clip = clipped ? kBlitTile : qel::TRectI{0, 0, kBlitWindow.w, kBlitWindow.h};
    pixman_region32_t region;
    pixman_region32_init_rect(&region, clip.x, clip.y, uint32_t(clip.w), uint32_t(clip.h));
    // The clip belongs to the destination, so each composite call can pass the full layer size and
    // pixman cuts it, as drawImage does with its clip argument. The image keeps its own copy of
    // the region.
    pixman_image_set_clip_region32(dst.image, &region);
    for (auto _ : state) {
        for (int32_t i = 0; i < kBlitCount; ++i)
            pixman_image_composite32(PIXMAN_OP_OVER, src, mask, dst.image, 0, 0, 0, 0, (i * 71) % 1400,
                                     (i * 37) % 300, w, h);
        benchmark::ClobberMemory();
    }
    pixman_region32_fini(&region);
    if (mask) pixman_image_unref(mask);
    pixman_image_unref(src);
}

// BENCHMARK registers functions that take only the state, so these four wrappers fix the choice of
// layer and leave the argument free for clip and opacity.
void BM_Ours_BlitKnob(benchmark::State& state) {
    BM_Ours_Blit(state, false);
}
void BM_Pixman_BlitKnob(benchmark::State& state) {
    BM_Pixman_Blit(state, false);
}
void BM_Ours_BlitFrame(benchmark::State& state) {
    BM_Ours_Blit(state, true);
}
void BM_Pixman_BlitFrame(benchmark::State& state) {
    BM_Pixman_Blit(state, true);
}

// X11 show ---------------------------------------------------------------------------------------

void BM_X11_ShowWindow(benchmark::State& state) {
    const bool shm = state.range(0) != 0;
    // A server just started by xvfb-run may need a moment before it takes connections.
    Display* display = nullptr;
    // Tries for up to about 2 seconds, 20 attempts with 0.1 second between them. If DISPLAY is
    // unset the loop ends at once instead of waiting.
    for (int attempt = 0; attempt < 20 && std::getenv("DISPLAY") && !display; ++attempt) {
        display = XOpenDisplay(nullptr);
        if (!display) usleep(100000);
    }
    if (!display) {
        state.SkipWithError("no X display");
        // Once SkipWithError has been called this loop makes no passes; the benchmark is reported
        // as skipped with the message.
        for (auto _ : state) {
        }
        return;
    }
    const TSize s = kSizes[1];
    const int screen = DefaultScreen(display);
    const Pixmap pixmap = XCreatePixmap(display, RootWindow(display, screen), unsigned(s.w), unsigned(s.h),
                                        unsigned(DefaultDepth(display, screen)));
    plat::X11SurfaceOptions options;
    options.display = display;
    options.drawable = pixmap;
    options.visual = DefaultVisual(display, screen);
    options.depth = DefaultDepth(display, screen);
    options.heightPoints = s.h;
    options.useShm = shm;
    std::string error;
    auto surface = plat::makeX11Surface(options, &error);
    qel::CLinearBitmapDC dc;
    (void)dc.setSize(uint32_t(s.w), uint32_t(s.h), false);
    dc.w = s.w;
    dc.h = s.h;
    randomise(dc, 3);
    // Every pass shows the same place. As X11SurfaceTest checks, a shared-memory copy onto a place
    // the server may not have read yet waits for it first, so the MIT-SHM figure can include that
    // wait.
    for (auto _ : state) dc.drawToView(surface.get(), {0, 0, s.w, s.h});
    // useShm is only a request, so the counter records what the surface really used. A run with
    // argument 1 that shows shm as 0 did not measure shared memory.
    state.counters["shm"] = surface && surface->usedShm() ? 1 : 0;
    setRate(state, s);
    // The surface was made from this display and pixmap, so it has to go before either of them is
    // released.
    surface.reset();
    XFreePixmap(display, pixmap);
    XCloseDisplay(display);
}

// Ours and pixman are registered in pairs with the same arguments, so their results print next to
// each other.
BENCHMARK(BM_Ours_FillStore)->Arg(0)->Arg(1);
BENCHMARK(BM_Pixman_FillStore)->Arg(0)->Arg(1);
BENCHMARK(BM_Ours_FillBlend)->Arg(0)->Arg(1);
BENCHMARK(BM_Pixman_FillBlend)->Arg(0)->Arg(1);
BENCHMARK(BM_Ours_BlendRect)->Arg(0)->Arg(1);
BENCHMARK(BM_Pixman_BlendRect)->Arg(0)->Arg(1);
BENCHMARK(BM_Ours_CopyRect)->Arg(0)->Arg(1);
BENCHMARK(BM_Pixman_CopyRect)->Arg(0)->Arg(1);
// DenseRange includes both ends: 0 is whole and opaque, 1 whole at half opacity, 2 clipped and
// opaque, 3 clipped at half opacity.
BENCHMARK(BM_Ours_BlitKnob)->DenseRange(0, 3);
BENCHMARK(BM_Pixman_BlitKnob)->DenseRange(0, 3);
BENCHMARK(BM_Ours_BlitFrame)->DenseRange(0, 3);
BENCHMARK(BM_Pixman_BlitFrame)->DenseRange(0, 3);
BENCHMARK(BM_Ours_ResampleLayer)->Arg(0)->Arg(1);
BENCHMARK(BM_Pixman_ResampleLayer)->Arg(0)->Arg(1);
BENCHMARK(BM_X11_ShowWindow)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

} // namespace

// Stays outside the unnamed namespace because it defines main, which must be a global function.
BENCHMARK_MAIN();
