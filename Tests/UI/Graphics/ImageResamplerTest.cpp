// The image resampler: kernel bank set-up, kernel values, refusals, and resized images against a
// plain double-precision evaluation of the same sums.
#include "Other/CImageResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace qel {
namespace {

// The support is 3 lobes divided by the cutoff, and the tap count is twice that, rounded up per
// side. A step above 1 lowers the cutoff to 1 / step: 1.6 gives 0.625, a support of 4.8, 5 taps on
// each side and 10 in all. Steps up to 1 keep 6 taps.
TEST(ResampleFilterBank, TapsFollowTheStep) {
    struct {
        double step;
        double cutoff;
        int taps;
    } cases[] = {{2.0, 0.5, 12}, {0.5, 1.0, 6}, {1.0, 1.0, 6}, {1.6, 0.625, 10}, {3.0, 1.0 / 3, 18}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.step);
        CResampleFilterBank bank;
        // The first call builds the bank; the second finds it already built for the same
        // arguments.
        EXPECT_TRUE(bank.update(2, 3.0, c.step));
        EXPECT_FALSE(bank.update(2, 3.0, c.step));
        EXPECT_EQ(bank.taps, c.taps);
        EXPECT_NEAR(bank.piCutoff, M_PI * c.cutoff, 1e-12);
        EXPECT_EQ(bank.kernelStride % 4, 0);
        EXPECT_GE(bank.kernelStride, c.taps * 2);
        // Every kernel sums to 1 and stands twice per tap.
        for (double f : {0.0, 0.1234, 0.5, 0.77, 0.9996}) {
            const float* k = bank.getKernel(f);
            ASSERT_NE(k, nullptr);
            double sum = 0;
            for (int t = 0; t < bank.taps; ++t) {
                EXPECT_EQ(k[2 * t], k[2 * t + 1]);
                sum += k[2 * t];
            }
            EXPECT_NEAR(sum, 1.0, 1e-6);
        }
    }
}

TEST(ResampleFilterBank, FractionNearOneUsesTheLastEntry) {
    CResampleFilterBank bank;
    bank.update(1, 3.0, 1.0);
    // Fractions are rounded to thousandths, so 0.9996 becomes entry 1000, the same as 1.0, while
    // 0.9994 becomes 999. The bank therefore needs an entry for 1.0 itself.
    const float* k = bank.getKernel(0.9996);
    EXPECT_EQ(k, bank.getKernel(1.0));
    EXPECT_EQ(k, bank.kernels[1000]);
    EXPECT_NE(k, bank.getKernel(0.9994));
    // Position 0: the centre tap (t = half) lies on the next source sample, the others on zeros of
    // the sinc.
    for (int t = 0; t < bank.taps; ++t) EXPECT_NEAR(k[t], t == bank.half ? 1.0 : 0.0, 1e-6) << t;
    // All 1,001 kernels fit the four blocks.
    for (int i = 0; i <= 1000; ++i) ASSERT_NE(bank.getKernel(i / 1000.0), nullptr) << i;
}

TEST(ImageResampler, RefusesBadArguments) {
    CImageResampler rs;
    std::vector<uint8_t> src(16 * 16, 7), dst(8 * 8, 99);
    CImageResamplerParams lowLobes;
    lowLobes.lobes = 1.5;
    EXPECT_EQ(rs.resize(src.data(), 16, 16, dst.data(), 8, 8, 1, &lowLobes), 0);
    EXPECT_EQ(rs.resize(nullptr, 16, 16, dst.data(), 8, 8, 1, nullptr), 0);
    EXPECT_EQ(rs.resize(src.data(), 16, 16, src.data(), 8, 8, 1, nullptr), 0);
    EXPECT_EQ(rs.resize(src.data(), -1, 16, dst.data(), 8, 8, 1, nullptr), 0);
    EXPECT_EQ(rs.resize(src.data(), 16, 16, dst.data(), 0, 8, 1, nullptr), 0);
    // 4 x 4 x 5 = 80 bytes of source and 2 x 2 x 5 = 20 of destination fit the buffers, so the
    // refusal comes from the 5 elements per pixel alone.
    EXPECT_EQ(rs.resize(src.data(), 4, 4, dst.data(), 2, 2, 5, nullptr), 0);
    for (uint8_t v : dst) ASSERT_EQ(v, 99);
    // An empty source gives an all-zero destination.
    EXPECT_EQ(rs.resize(src.data(), 0, 16, dst.data(), 8, 8, 1, nullptr), 8);
    for (uint8_t v : dst) ASSERT_EQ(v, 0);
}

TEST(ImageResampler, UniformStaysUniform) {
    CImageResampler rs;
    for (int n : {1, 2, 4})
        for (double r : {0.7, 1.25, 1.5, 3.0}) {
            SCOPED_TRACE(testing::Message() << n << " elements at " << r);
            const int W = 37, H = 23, W2 = int(std::ceil(W * r)), H2 = int(std::ceil(H * r));
            std::vector<uint8_t> src(size_t(W * H * n));
            // The elements repeat in every pixel: 173, 193, 213, 233 at n = 4. Kernels that sum to
            // 1 must return them exactly, and elements mixed up with each other would be off by at
            // least 20.
            for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(173 + 20 * (i % size_t(n)));
            std::vector<uint8_t> dst(size_t(W2 * H2 * n));
            CImageResamplerParams p;
            // A negative kx or ky passes the step itself, in source samples per destination pixel,
            // with its sign turned.
            p.kx = p.ky = -1.0 / r;
            // This phase lines up the outer edges of both images: at r = 1.25 destination pixel 0
            // reads source position 0.4 - 0.5 = -0.1.
            p.ox = p.oy = 0.5 / r - 0.5;
            ASSERT_EQ(rs.resize(src.data(), W, H, dst.data(), W2, H2, n, &p), H2);
            for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(dst[i], src[i % size_t(n)]) << i;
        }
}

// The same sums in double precision, with kernels from sin calls (fractions rounded to 1/1000).
std::vector<double> referenceKernel(double step, double lobes, double fraction, int& half) {
    const double c = step > 1 ? 1 / step : 1;
    const double support = lobes / c;
    half = int(std::ceil(support));
    // Tap t reads the sample t - half + 1 places from the floor of the position, so its distance
    // from the position is t - half + q. A fraction of 0.3 at half = 5 gives distances from -4.3
    // to 4.7.
    const double q = 1.0 - int(fraction * 1000 + 0.5) / 1000.0;
    std::vector<double> k(size_t(2 * half));
    double sum = 0;
    for (int t = 0; t < 2 * half; ++t) {
        const double x = t - half + q;
        double v = std::fabs(x) < 1e-12 ? (M_PI * c) * (M_PI * c / lobes)
                                        : std::sin(M_PI * c * x) * std::sin(M_PI * c * x / lobes) / (x * x);
        // Rounding the support up can leave an outer tap beyond it: with support 4.8 and fraction
        // 0 the last tap sits at 5 and must be zero. Inner taps cannot reach that far.
        if ((t == 0 && x < -support) || (t == 2 * half - 1 && x > support)) v = 0;
        k[size_t(t)] = v;
        sum += v;
    }
    for (double& v : k) v /= sum;
    return k;
}

std::vector<uint8_t> referenceResize(const std::vector<uint8_t>& src, int W, int H, int W2, int H2, int n,
                                     double kx, double ox, double ky, double oy) {
    std::vector<uint8_t> out(size_t(W2 * H2 * n));
    for (int j = 0; j < H2; ++j) {
        const double py = ky * j + oy;
        // floor rather than a cast, because positions can be negative: -0.1 has to give sample -1
        // and fraction 0.9.
        const int iy = int(std::floor(py));
        int hy = 0;
        const std::vector<double> kv = referenceKernel(ky, 3.0, py - iy, hy);
        for (int i = 0; i < W2; ++i) {
            const double px = kx * i + ox;
            const int ix = int(std::floor(px));
            int hx = 0;
            const std::vector<double> kh = referenceKernel(kx, 3.0, px - ix, hx);
            for (int e = 0; e < n; ++e) {
                double sum = 0;
                for (int t = 0; t < 2 * hy; ++t) {
                    // Taps past the border read the border row again: hy = 3 and iy = 0 ask for
                    // rows -2 to 3, and -2 and -1 become 0.
                    const int sy = std::clamp(iy - hy + 1 + t, 0, H - 1);
                    double rowSum = 0;
                    for (int u = 0; u < 2 * hx; ++u) {
                        const int sx = std::clamp(ix - hx + 1 + u, 0, W - 1);
                        rowSum += kh[size_t(u)] * src[size_t((sy * W + sx) * n + e)];
                    }
                    sum += kv[size_t(t)] * rowSum;
                }
                // Negative kernel lobes push sums past both ends at hard edges, so the clamp has
                // to come before the narrowing to a byte, which would wrap 260 to 4.
                out[size_t((j * W2 + i) * n + e)] = uint8_t(std::clamp(std::lround(sum), 0L, 255L));
            }
        }
    }
    return out;
}

TEST(ImageResampler, BytesFollowTheSumsOfTheRule) {
    std::mt19937 rng(36);
    CImageResampler rs; // one workspace through every case: banks and tables are reused or rebuilt
    struct {
        int W, H, W2, H2, n;
        bool explicitSteps;
    } cases[] = {
        {40, 40, 25, 25, 4, true}, {40, 40, 25, 25, 2, true},  {31, 17, 50, 29, 1, true},
        {64, 9, 21, 3, 3, false},  {12, 30, 18, 45, 2, false}, {200, 120, 125, 75, 4, true},
        {5, 5, 15, 11, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " -> " << c.W2 << "x" << c.H2 << ", " << c.n
                                        << " bytes per pixel");
        std::vector<uint8_t> src(size_t(c.W * c.H * c.n));
        // Smooth shapes with hard edges: ringing and clamping both show.
        for (int y = 0; y < c.H; ++y)
            for (int x = 0; x < c.W; ++x)
                for (int e = 0; e < c.n; ++e)
                    src[size_t((y * c.W + x) * c.n + e)] =
                        uint8_t(((x / 5 + y / 3 + e) % 2) ? 230 : 20 + (rng() % 30));
        double kx, ox, ky, oy;
        CImageResamplerParams p;
        if (c.explicitSteps) {
            // One step serves both axes here, so the vertical step may differ from the ratio of
            // the heights: 31 / 50 = 0.62 is also used for 17 rows to 29.
            kx = ky = double(c.W) / c.W2;
            ox = oy = 0.3;
            p.kx = -kx;
            p.ky = -ky;
            p.ox = ox;
            p.oy = oy;
        } else {
            kx = double(c.W) / c.W2;
            ky = double(c.H) / c.H2;
            ox = kx * 0.5 - 0.5;
            oy = ky * 0.5 - 0.5;
        }
        std::vector<uint8_t> dst(size_t(c.W2 * c.H2 * c.n));
        ASSERT_EQ(
            rs.resize(src.data(), c.W, c.H, dst.data(), c.W2, c.H2, c.n, c.explicitSteps ? &p : nullptr),
            c.H2);
        const std::vector<uint8_t> expect = referenceResize(src, c.W, c.H, c.W2, c.H2, c.n, kx, ox, ky, oy);
        int worst = 0;
        for (size_t i = 0; i < dst.size(); ++i)
            worst = std::max(worst, std::abs(int(dst[i]) - int(expect[i])));
        // Kernels are stored as float, so a sum close to a half may round to the neighbouring
        // byte.
        EXPECT_LE(worst, 1);
    }
}

TEST(ImageResampler, DestinationStrideLeavesTheGap) {
    CImageResampler rs;
    std::vector<uint8_t> src(8 * 8 * 2, 100), dst(10 * 4, 9);
    CImageResamplerParams p;
    // A row is 4 pixels x 2 bytes = 8, so a stride of 10 leaves 2 bytes per row that must keep
    // their 9.
    p.destinationStride = 10;
    ASSERT_EQ(rs.resize(src.data(), 8, 8, dst.data(), 4, 4, 2, &p), 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 10; ++x) EXPECT_EQ(dst[size_t(y * 10 + x)], x < 8 ? 100 : 9);
}

} // namespace
} // namespace qel
