/*
 * Checks the real FFT and its spectral products against a slow direct DFT, complex arithmetic and
 * direct convolution. A packed spectrum of N doubles holds the real DC bin in slot 0, the real
 * Nyquist bin in slot 1 and then real and imaginary pairs. The inverse is unnormalised, so a round
 * trip needs one multiplication by the object's scale, 1/N. Objects come from a shared pool and go
 * back to it after use, except for one that a test initialises and clears itself.
 */
#include "Audio/Processes/FFTOperations.h"

#include "ConvolutionReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using qel::TFFTObject;
using qel::test::randomSignal;

// 16-byte aligned sample array, as the callers' buffers are.
struct TAligned {
    // aligned_alloc wants a size that is a multiple of the alignment, so the byte count is rounded
    // up to 64: 10 doubles are 80 bytes and take 128.
    explicit TAligned(size_t n)
        : p(static_cast<double*>(std::aligned_alloc(64, ((n * 8 + 63) / 64) * 64))), n(n) {
        for (size_t i = 0; i < n; ++i) p[i] = 0.0;
    }
    ~TAligned() { std::free(p); }
    // The destructor frees p, so a copy would free the same memory twice.
    TAligned(const TAligned&) = delete;
    TAligned& operator=(const TAligned&) = delete;
    double& operator[](size_t i) { return p[i]; }
    double* p;
    size_t n;
};

// The packed layout of the direct DFT X[k] = sum x[n] e^(-2 pi i n k / N).
std::vector<double> directPackedDFT(const std::vector<double>& x) {
    const size_t n = x.size();
    std::vector<std::complex<long double>> bins(n / 2 + 1);
    const long double pi = 3.141592653589793238462643383279502884L;
    for (size_t k = 0; k <= n / 2; ++k) {
        std::complex<long double> sum = 0;
        // Reducing t * k modulo n keeps the angle within one turn, which keeps it accurate for
        // large products: n = 8, t = 5, k = 3 gives 15 % 8 = 7.
        for (size_t t = 0; t < n; ++t)
            sum += (long double)x[t] * std::polar(1.0L, -2 * pi * (long double)((t * k) % n) / n);
        bins[k] = sum;
    }
    std::vector<double> packed(n);
    packed[0] = double(bins[0].real());
    // A transform of length 1 has only the DC bin, and packed has no slot 1 to write.
    if (n == 1) return packed;
    packed[1] = double(bins[n / 2].real());
    for (size_t k = 1; k < n / 2; ++k) {
        packed[2 * k] = double(bins[k].real());
        packed[2 * k + 1] = double(bins[k].imag());
    }
    return packed;
}

TEST(FFTOperations, PackedLayoutMatchesDirectDFTInPlaceAndOutOfPlace) {
    // Sizes 1 to 512; the reference takes quadratic time, which limits the order here.
    for (int order = 0; order <= 9; ++order) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        TFFTObject* fft = qel::acquireFFTObject(order);
        ASSERT_NE(fft, nullptr);
        const size_t n = size_t(1) << order;
        const std::vector<double> x = randomSignal(n, 100 + order);
        const std::vector<double> expected = directPackedDFT(x);
        TAligned in(n), out(n);
        for (size_t i = 0; i < n; ++i) in[i] = x[i];
        qel::fftForward(fft, in.p, out.p);
        // A tolerance of 0.0 demands exact equality. This must run before the in-place transform
        // overwrites the input.
        for (size_t i = 0; i < n; ++i) EXPECT_NEAR(in[i], x[i], 0.0) << "input kept out of place";
        qel::fftForward(fft, in.p, in.p);
        for (size_t i = 0; i < n; ++i) {
            // The allowed error grows with the size, since the bins are sums of n terms: about
            // 5e-10 at n = 512.
            EXPECT_NEAR(out[i], expected[i], 1e-12 * n) << i;
            EXPECT_EQ(in[i], out[i]) << i;
        }
        qel::releaseFFTObject(fft);
    }
}

TEST(FFTOperations, RoundTripGivesSizeTimesSignal) {
    for (int order = 0; order <= 16; ++order) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        TFFTObject* fft = qel::acquireFFTObject(order);
        ASSERT_NE(fft, nullptr);
        const size_t n = size_t(1) << order;
        ASSERT_EQ(fft->size, int(n));
        const std::vector<double> x = randomSignal(n, 7 + order);
        TAligned a(n), b(n);
        for (size_t i = 0; i < n; ++i) a[i] = x[i];
        qel::fftForward(fft, a.p, a.p);
        // The out-of-place inverse has to come first, because the in-place one destroys the
        // spectrum. If this call altered a, the exact comparison of a and b below would show it.
        qel::fftInverse(fft, a.p, b.p); // out of place
        qel::fftInverse(fft, a.p, a.p); // in place, from an unchanged spectrum
        double maxErr = 0.0;
        for (size_t i = 0; i < n; ++i) {
            maxErr = std::max(maxErr, std::abs(a[i] * fft->scale - x[i]));
            EXPECT_EQ(a[i], b[i]);
        }
        EXPECT_LT(maxErr, 1e-13 * (order + 1));
        qel::releaseFFTObject(fft);
    }
}

// The bins layout holds the packed spectrum with the Nyquist real part at the end and zero imaginary parts
// for DC and Nyquist, bit for bit; its inverse ignores those imaginary parts and equals the packed inverse.
TEST(FFTOperations, BinsLayoutIsThePackedSpectrumWithNyquistAtTheEnd) {
    for (int order = 0; order <= 12; ++order) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        TFFTObject* fft = qel::acquireFFTObject(order);
        ASSERT_NE(fft, nullptr);
        const size_t n = size_t(1) << order;
        const std::vector<double> x = randomSignal(n, 300 + order);
        // The bins layout stores n / 2 + 1 complex values, hence two more doubles than the packed
        // one: n = 8 gives 5 bins in 10 doubles.
        TAligned in(n), packed(n), bins(n + 2), viaPacked(n), viaBins(n);
        for (size_t i = 0; i < n; ++i) in[i] = x[i];
        qel::fftForward(fft, in.p, packed.p);
        qel::fftForwardBins(fft, in.p, bins.p);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(in[i], x[i]) << "input kept";
        EXPECT_EQ(bins[0], packed[0]);
        EXPECT_EQ(bins[1], 0.0);
        // At n = 1 the DC bin is the only one, so there is no Nyquist value to compare.
        if (n > 1) {
            EXPECT_EQ(bins[n], packed[1]);
            EXPECT_EQ(bins[n + 1], 0.0);
            for (size_t i = 2; i < n; ++i) ASSERT_EQ(bins[i], packed[i]) << i;
        }
        qel::fftInverse(fft, packed.p, viaPacked.p);
        bins[1] = 0.5; // imaginary parts that a real signal cannot have
        if (n > 1) bins[n + 1] = -0.25;
        qel::fftInverseBins(fft, bins.p, viaBins.p);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(viaBins[i], viaPacked[i]) << i;
        qel::releaseFFTObject(fft);
    }
}

TEST(FFTOperations, ImpulseAndConstantSpectra) {
    TFFTObject* fft = qel::acquireFFTObject(6);
    const int n = fft->size;
    TAligned x(n);
    x[0] = 1.0;
    qel::fftForward(fft, x.p, x.p);
    EXPECT_EQ(x[0], 1.0);
    // An impulse at index 0 has the value 1 + 0i in every bin. Slot 1 is the real part of the
    // Nyquist bin, not the imaginary part of DC, so it is 1 and not 0.
    EXPECT_EQ(x[1], 1.0);
    for (int k = 1; k < n / 2; ++k) {
        EXPECT_NEAR(x[2 * k], 1.0, 1e-15);
        EXPECT_NEAR(x[2 * k + 1], 0.0, 1e-15);
    }
    // Overwrites the whole spectrum left by the in-place transform. A constant 1 puts the sum, 64,
    // into DC and nothing into the other bins, Nyquist in slot 1 included.
    for (int i = 0; i < n; ++i) x[i] = 1.0;
    qel::fftForward(fft, x.p, x.p);
    EXPECT_NEAR(x[0], n, 1e-12);
    for (int i = 1; i < n; ++i) EXPECT_NEAR(x[i], 0.0, 1e-12) << i;
    qel::releaseFFTObject(fft);
}

TEST(FFTOperations, PoolHandsOutDistinctObjectsAndReusesReleasedOnes) {
    TFFTObject* a = qel::acquireFFTObject(13);
    TFFTObject* b = qel::acquireFFTObject(13);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->order, 13);
    EXPECT_EQ(a->size, 8192);
    // 1/8192 is a power of two and exact in a double, so equality is the right test.
    EXPECT_EQ(a->scale, 0.0001220703125);
    qel::releaseFFTObject(b);
    // This takes b out of the pool a second time, which is why b is released again below.
    EXPECT_EQ(qel::acquireFFTObject(13), b);
    qel::releaseFFTObject(a);
    qel::releaseFFTObject(b);
    // Orders out of range give null and leave nothing to release.
    EXPECT_EQ(qel::acquireFFTObject(-1), nullptr);
    EXPECT_EQ(qel::acquireFFTObject(31), nullptr);
}

TEST(FFTOperations, ObjectKeptOutsideThePool) {
    TFFTObject own;
    // The object lives on the stack here, so it is paired with clearFFTObject and not with a
    // release to the pool.
    ASSERT_TRUE(qel::initFFTObject(&own, 5));
    TAligned x(32);
    x[3] = 2.0;
    qel::fftForward(&own, x.p, x.p);
    qel::fftInverse(&own, x.p, x.p);
    EXPECT_NEAR(x[3] * own.scale, 2.0, 1e-15);
    qel::clearFFTObject(&own);
    EXPECT_FALSE(qel::initFFTObject(&own, 40));
}

TEST(FFTOperations, SpectralProducts) {
    const int n = 16;
    const std::vector<double> a = randomSignal(n, 1), b = randomSignal(n, 2), c = randomSignal(n, 3);
    std::vector<double> out(n), acc = c, alias = a;
    qel::fftMulPacked(a.data(), b.data(), out.data(), n);
    // The output may be the first input itself; the result must equal the separate output bit for
    // bit.
    qel::fftMulPacked(alias.data(), b.data(), alias.data(), n);
    // The complex product would mix the two real values in slots 0 and 1, so the call starts
    // behind them and covers the 7 remaining bins. The accumulator's first two slots must
    // therefore stay as they were.
    qel::fftMulAddComplex(a.data() + 2, b.data() + 2, acc.data() + 2, n / 2 - 1);
    EXPECT_EQ(out[0], a[0] * b[0]);
    EXPECT_EQ(out[1], a[1] * b[1]);
    for (int k = 1; k < n / 2; ++k) {
        const std::complex<double> p =
            std::complex<double>(a[2 * k], a[2 * k + 1]) * std::complex<double>(b[2 * k], b[2 * k + 1]);
        EXPECT_NEAR(out[2 * k], p.real(), 1e-15);
        EXPECT_NEAR(out[2 * k + 1], p.imag(), 1e-15);
        EXPECT_NEAR(acc[2 * k], c[2 * k] + p.real(), 1e-15);
        EXPECT_NEAR(acc[2 * k + 1], c[2 * k + 1] + p.imag(), 1e-15);
    }
    EXPECT_EQ(acc[0], c[0]);
    EXPECT_EQ(acc[1], c[1]);
    EXPECT_EQ(alias, out);
}

// Forward, packed product with a scaled kernel spectrum and inverse give the circular convolution.
TEST(FFTOperations, ConvolutionThroughSpectra) {
    TFFTObject* fft = qel::acquireFFTObject(7);
    const int n = fft->size;
    // Both signals fill only half of the 128 points. Their full convolution has 64 + 64 - 1 = 127
    // samples, so nothing wraps around and the plain sum below is a valid reference.
    const std::vector<double> x = randomSignal(n / 2, 11), h = randomSignal(n / 2, 12);
    TAligned xs(n), hs(n), unit(n);
    for (int i = 0; i < n / 2; ++i) {
        xs[i] = x[i];
        // The scale goes into the kernel once, which cancels the factor n of the inverse without a
        // pass over the output.
        hs[i] = h[i] * fft->scale;
    }
    // A scaled impulse acts as the identity kernel: the product with it must return x followed by
    // zeros.
    unit[0] = fft->scale;
    qel::fftForward(fft, xs.p, xs.p);
    qel::fftForward(fft, hs.p, hs.p);
    qel::fftForward(fft, unit.p, unit.p);
    TAligned same(n);
    // Uses the spectrum of x before the product with hs overwrites it in place.
    qel::fftMulPacked(xs.p, unit.p, same.p, n);
    qel::fftInverse(fft, same.p, same.p);
    qel::fftMulPacked(xs.p, hs.p, xs.p, n);
    qel::fftInverse(fft, xs.p, xs.p);
    for (int t = 0; t < n; ++t) {
        double sum = 0.0;
        for (int j = 0; j < n / 2; ++j)
            if (t - j >= 0 && t - j < n / 2) sum += h[j] * x[t - j];
        EXPECT_NEAR(xs[t], sum, 1e-12) << t;
        EXPECT_NEAR(same[t], t < n / 2 ? x[t] : 0.0, 1e-14) << t;
    }
    qel::releaseFFTObject(fft);
}

} // namespace
