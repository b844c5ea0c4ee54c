// Filter generators and generator arrays: definitions read from small documents, damaged definitions refused,
// the generated FIR kernels measured against their design.
#include "Audio/Filters/CAudioFilterFIRLPGen.h"
#include "Audio/Filters/CAudioFilterHBFGen.h"
#include "FilterDocTestSupport.h"
#include "FilterTestSupport.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>

namespace qel::test {
namespace {

// --- Generator arrays ---------------------------------------------------------------------------------

constexpr char kTwoGens[] = R"(
    <core:object name="flt">
      <audio:fltgen-hbf name="g1" a="0.1" b="0.2"/>
      <audio:fltgen-hbf name="g2" a="0.3" b="0.4"/>
    </core:object>)";

TEST_F(FilterDocTest, ArraySlotsFollowTheItemIndices) {
    ASSERT_EQ(loadAudio(std::string(kTwoGens) + R"(
    <core:object name="fltarray">
      <audio:fltgen-array name="sparse">
        <audio:fltgen-array-item name="item" fltgen="shared::audio.flt.g1" index="0"/>
        <audio:fltgen-array-item name="item" fltgen="shared::audio.flt.g2" index="2"/>
        <audio:fltgen-array-item name="item" fltgen="shared::audio.flt.g2" index="-1"/>
        <core:object name="other"/>
      </audio:fltgen-array>
      <audio:fltgen-array name="twice">
        <audio:fltgen-array-item name="item" fltgen="shared::audio.flt.g1"/>
        <audio:fltgen-array-item name="item" fltgen="shared::audio.flt.g2" index="0"/>
      </audio:fltgen-array>
    </core:object>)"),
              "");
    auto* g1 = find<CAudioFilterGen>("audio.flt.g1");
    auto* g2 = find<CAudioFilterGen>("audio.flt.g2");
    auto* sparse = find<CAudioFilterGenArray>("audio.fltarray.sparse");
    ASSERT_TRUE(g1 && g2 && sparse);
    EXPECT_EQ(sparse->items.size(), 3);
    const std::map<int32_t, CAudioFilterGen*> lookups = {
        {-1, nullptr}, {0, g1}, {1, nullptr}, {2, g2}, {3, nullptr}};
    for (const auto& [index, gen] : lookups) EXPECT_EQ(sparse->getGen(index), gen) << index;

    auto* twice = find<CAudioFilterGenArray>("audio.fltarray.twice");
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->items.size(), 1);
    EXPECT_EQ(twice->getGen(0), g2) << "the later item with the same index is found";
}

TEST_F(FilterDocTest, DamagedItemsAreRefused) {
    struct Case {
        const char* body;
        const char* message;
    };
    const Case cases[] = {
        {R"(<audio:fltgen-array-item name="item" fltgen="shared::audio.flt.g1"/>)",
         "CAudioFilterGenArray class parent expected.\n"},
        {R"(<audio:fltgen-array name="arr"><audio:fltgen-array-item name="item"/></audio:fltgen-array>)",
         "Object name attribute 'fltgen' cannot be empty at audio.arr.item.\n"},
        {R"(<audio:fltgen-array name="arr"><audio:fltgen-array-item name="item" fltgen="shared::audio.flt.none"/>
            </audio:fltgen-array>)",
         "Name attribute 'fltgen' refers to a non-existent object 'shared::audio.flt.none' "
         "('audio.flt.none') at audio.arr.item.\n"},
        {R"(<audio:fltgen-array name="arr"><audio:fltgen-array-item name="item" fltgen="shared::audio.flt"/>
            </audio:fltgen-array>)",
         "Name attribute 'fltgen' refers to object 'shared::audio.flt' ('audio.flt') of incompatible type "
         "at audio.arr.item.\n"},
        {R"(<audio:fltgen-array name="arr"><audio:fltgen-array-item name="item" fltgen="shared::audio.flt.g1"
            index="2000000000"/></audio:fltgen-array>)",
         "Item index 2000000000 is above the largest index 1023.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        freshDocument();
        EXPECT_EQ(loadAudio(std::string(kTwoGens) + c.body), c.message);
    }
}

// --- Half-band generator ------------------------------------------------------------------------------

TEST_F(FilterDocTest, HalfBandListsParseOrAreRefused) {
    struct Case {
        const char* a;
        const char* b;
        std::vector<double> coeffA; // when accepted
        const char* message;        // when refused
    };
    const Case cases[] = {
        {"0.1,,0.2", "0.3,0.4", {0.1, 0.2}, ""},
        {" 0.1 , -0.2 ", "0.3, 0.4", {0.1, -0.2}, ""},
        {"0.1,x", "0.3,0.4", {0.1, 0.0}, ""},
        {"", "0.3", {}, "Not enough 'a' coefficients defined.\n"},
        {",", "0.3", {}, "Not enough 'a' coefficients defined.\n"},
        {"0.3", " , ", {}, "Not enough 'b' coefficients defined.\n"},
        {"0.1,0.2,0.3", "0.1,0.2", {}, "Coefficient count should match in 'a' and 'b' coefficient lists.\n"},
        {"0,0,0,0,0,0,0,0,0", "0,0,0,0,0,0,0,0,0", {}, "Too many 'a' coefficients defined (9, at most 8).\n"},
        {"0.5,1.0", "0.1,0.2", {}, "Coefficient '1.0' of the 'a' list is not within (-1, 1).\n"},
        {"0.5", "-1e400", {}, "Coefficient '-1e400' of the 'b' list is not within (-1, 1).\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("a=\"") + c.a + "\" b=\"" + c.b + "\"");
        freshDocument();
        const std::string error =
            loadAudio(std::string("<audio:fltgen-hbf name=\"g\" a=\"") + c.a + "\" b=\"" + c.b + "\"/>");
        EXPECT_EQ(error, c.message);
        if (!error.empty()) continue;
        auto* gen = find<CAudioFilterHBFGen>("audio.g");
        ASSERT_TRUE(gen);
        EXPECT_EQ(std::vector<double>(gen->coeffA.begin(), gen->coeffA.end()), c.coeffA);
    }
}

TEST_F(FilterDocTest, HalfBandRecordCarriesTheSpecificationOfItsOrder) {
    ASSERT_EQ(loadAudio(R"(<audio:fltgen-hbf name="g5" a="0.1,0.2,0.3,0.4,0.5" b="0.15,0.25,0.35,0.45,0.55"/>
                           <audio:fltgen-hbf name="h5" a="0.0,0.2,0.3,0.4,0.5" b="0.1,0.25,0.35,0.45,0.55"/>)"),
              "");
    auto* g5 = find<CAudioFilterHBFGen>("audio.g5");
    auto* h5 = find<CAudioFilterHBFGen>("audio.h5");
    ASSERT_TRUE(g5 && h5);
    CKLVMRFilterWorkspace ws;
    TFilterGenResults results;
    results.latency = 7;
    g5->generate(44100.0, &results, nullptr, &ws);
    ASSERT_EQ(results.records.size(), 1);
    const TFilterGenResult* r = results.records[0];
    ASSERT_NE(r->spec, nullptr);
    EXPECT_STREQ(r->spec->initKernel->name, "KLVMR_flthbf10i");
    EXPECT_STREQ(r->spec->processKernel->name, "KLVMR_flthbf10");
    EXPECT_EQ(r->spec->stateBytes, 480u);
    EXPECT_EQ(std::vector<double>(r->listA.begin(), r->listA.end()),
              (std::vector<double>{0.1, 0.2, 0.3, 0.4, 0.5}));
    EXPECT_EQ(std::vector<double>(r->listB.begin(), r->listB.end()),
              (std::vector<double>{0.15, 0.25, 0.35, 0.45, 0.55}));
    EXPECT_EQ(r->coeffs, nullptr);
    // The generator adds its group delay at 0 Hz, rounded: the mean of the branch delays, each section
    // (c + z^-2) / (1 + c·z^-2) delaying by 2·(1 - c) / (1 + c), the second branch one sample more.
    double branchA = 0.0, branchB = 1.0;
    for (double c : {0.1, 0.2, 0.3, 0.4, 0.5}) branchA += 2.0 * (1.0 - c) / (1.0 + c);
    for (double c : {0.15, 0.25, 0.35, 0.45, 0.55}) branchB += 2.0 * (1.0 - c) / (1.0 + c);
    EXPECT_EQ(results.latency, 7u + uint32_t(std::lround(0.5 * (branchA + branchB))));

    h5->generate(96000.0, &results, nullptr, &ws);
    ASSERT_EQ(results.records.size(), 2);
    EXPECT_EQ(results.records[1]->spec, r->spec) << "one kernel set per count and instance";
    g5->generate(44100.0, &results, nullptr, nullptr);
    EXPECT_EQ(results.records[2]->spec, nullptr) << "no workspace, no kernel set";

    // Clearing releases every record with its coefficient buffer; twice is harmless.
    CAudioBufferPool pool;
    results.records[0]->coeffs = pool.acquire(80);
    results.clear();
    EXPECT_TRUE(results.records.isEmpty());
    EXPECT_EQ(results.latency, 0u);
    EXPECT_NE(pool.lists[0], nullptr) << "the coefficient buffer went back to its pool";
    results.clear();
    pool.freeBuffers();
}

// --- FIR low-pass generator ---------------------------------------------------------------------------

struct FirArgs {
    double length, freq, beta;
};

// What one generation of the FIR low-pass generator appended.
struct FirDesign {
    int32_t records = 0;
    uint32_t latency = 0;
    const TKLVMRFilterSpec* spec = nullptr;
    int32_t listBCount = 0;
    std::vector<double> taps;
};

FirDesign firDesign(double fs, const FirArgs& args) {
    CTreeMap<CString, int32_t> names;
    names.findOrInsertC(kArgFIRLPBeta)->value = 0;
    names.findOrInsertC(kArgFIRLPLength)->value = 1;
    names.findOrInsertC(kArgFIRLPFreq)->value = 2;
    const double values[3] = {args.beta, args.length, args.freq};
    const TFilterGenParams params{&names, values, 3, nullptr};
    TFilterGenResults results;
    CAudioFilterFIRLPGen gen;
    gen.generate(fs, &results, &params, nullptr);
    FirDesign d;
    d.records = results.records.size();
    d.latency = results.latency;
    if (d.records > 0) {
        const TFilterGenResult* r = results.records[0];
        d.spec = r->spec;
        d.listBCount = r->listB.size();
        d.taps.assign(r->taps(), r->taps() + r->tapCount());
    }
    return d;
}

TEST(FirLowPassGen, LengthsFollowTheSquareOfTheRate) {
    struct Case {
        double fs;
        FirArgs args;
        int32_t m;
    };
    const Case cases[] = {
        {44100.0, {0.015, 11025.0, 18.0}, 330},  // Mr 330.75
        {44100.0, {0.024, 10980.0, 18.0}, 531},  // Mr 531.3688
        {44100.0, {0.0016, 12000.0, 18.4}, 32},  // Mr 32.4135
        {88200.0, {0.015, 11025.0, 18.0}, 1323}, // four times 330.75
        {44100.0, {0.00002, 11025.0, 18.0}, 0},  // Mr 0.441: one tap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.fs << " Hz, " << c.args.length << " s, " << c.args.freq << " Hz");
        const FirDesign d = firDesign(c.fs, c.args);
        ASSERT_EQ(d.records, 1);
        EXPECT_EQ(d.spec, nullptr);
        EXPECT_EQ(d.listBCount, 0);
        EXPECT_EQ(d.taps.size(), size_t(2 * c.m + 1));
        EXPECT_EQ(d.latency, uint32_t(c.m));
        const std::vector<double>& h = d.taps;
        const double omega = c.args.freq * 2.0 * kPi / c.fs;
        EXPECT_NEAR(h[size_t(c.m)], omega / kPi, 1e-15) << "the centre tap is the cut-off over pi";
        for (int32_t k = 1; k <= c.m; ++k) ASSERT_EQ(h[size_t(c.m + k)], h[size_t(c.m - k)]) << k;
    }
    const std::vector<double> half = firDesign(44100.0, {0.015, 11025.0, 18.0}).taps;
    for (size_t k = 2; k <= 330; k += 2)
        ASSERT_NEAR(half[330 + k], 0.0, 1e-14) << "even distances of a half-band";
}

// Two generations of one design (as two plug-in instances make them) hold one array of taps, equal bit
// for bit to a design made afresh; another rate designs its own; the last results let go free both.
TEST(FirLowPassGen, EqualDesignsShareOneArrayOfTapsUntilTheLastUserLetsGo) {
    CSharedArrayCache& cache = CSharedArrayCache::process();
    const int32_t before = cache.entryCount();
    CTreeMap<CString, int32_t> names;
    names.findOrInsertC(kArgFIRLPLength)->value = 0;
    names.findOrInsertC(kArgFIRLPFreq)->value = 1;
    names.findOrInsertC(kArgFIRLPBeta)->value = 2;
    const double values[3] = {0.015, 11025.0, 18.0};
    const TFilterGenParams params{&names, values, 3, nullptr};
    CAudioFilterFIRLPGen gen;
    {
        TFilterGenResults first, second, other;
        gen.generate(44100.0, &first, &params, nullptr);
        gen.generate(44100.0, &second, &params, nullptr);
        gen.generate(88200.0, &other, &params, nullptr);
        ASSERT_TRUE(first.records.size() == 1 && second.records.size() == 1 && other.records.size() == 1);
        const TFilterGenResult* a = first.records[0];
        const TFilterGenResult* b = second.records[0];
        ASSERT_NE(a->shared, nullptr);
        EXPECT_EQ(b->shared, a->shared);
        EXPECT_EQ(b->taps(), a->taps());
        EXPECT_NE(other.records[0]->taps(), a->taps());
        EXPECT_TRUE(a->listA.isEmpty());
        EXPECT_EQ(cache.entryCount(), before + 2);

        const double halfLength = 44100.0 * 44100.0 * 0.125 * 0.015 / 11025.0;
        std::vector<double> fresh(661);
        CAudioFilterFIRLPGen::fillKernel(fresh.data(), 330, halfLength, 11025.0 * 2.0 * kPi / 44100.0, 18.0);
        ASSERT_EQ(a->tapCount(), 661);
        EXPECT_EQ(std::memcmp(a->taps(), fresh.data(), sizeof(double) * fresh.size()), 0);

        first.clear();
        EXPECT_EQ(cache.entryCount(), before + 2) << "the second result still holds the taps";
    }
    EXPECT_EQ(cache.entryCount(), before);
}

TEST(FirLowPassGen, BetaIsLimitedAndMissingArgumentsDesignNothing) {
    const FirArgs base{0.0016, 12000.0, 1.0};
    EXPECT_EQ(firDesign(44100.0, {base.length, base.freq, 0.5}).taps, firDesign(44100.0, base).taps);
    EXPECT_EQ(firDesign(44100.0, {base.length, base.freq, 400.0}).taps,
              firDesign(44100.0, {base.length, base.freq, 350.0}).taps);
    EXPECT_NE(firDesign(44100.0, {base.length, base.freq, 18.0}).taps, firDesign(44100.0, base).taps);

    // Missing names and positions outside the values.
    CTreeMap<CString, int32_t> names;
    names.findOrInsertC(kArgFIRLPLength)->value = 0;
    names.findOrInsertC(kArgFIRLPFreq)->value = 1;
    const double values[3] = {0.015, 11025.0, 18.0};
    TFilterGenParams params{&names, values, 3, nullptr};
    CAudioFilterFIRLPGen gen;
    TFilterGenResults results;
    gen.generate(44100.0, &results, &params, nullptr);
    EXPECT_TRUE(results.records.isEmpty()) << "no \"beta\"";
    names.findOrInsertC(kArgFIRLPBeta)->value = 3;
    gen.generate(44100.0, &results, &params, nullptr);
    EXPECT_TRUE(results.records.isEmpty()) << "\"beta\" beyond the values";
    gen.generate(44100.0, &results, nullptr, nullptr);
    EXPECT_TRUE(results.records.isEmpty());

    // Arguments that design no filter: no record, no latency.
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, FirArgs> refused[] = {
        {44100.0, {0.015, 0.0, 18.0}},
        {44100.0, {0.015, -20.0, 18.0}},
        {0.0, {0.015, 11025.0, 18.0}},
        {44100.0, {-0.01, 11025.0, 18.0}},
        {44100.0, {inf, 11025.0, 18.0}},
        {44100.0, {0.015, 11025.0, NAN}},
        // A length in milliseconds at 8X of 192 kHz: billions of taps.
        {1536000.0, {15.0, 20.0, 18.0}},
    };
    for (const auto& [fs, args] : refused) {
        SCOPED_TRACE(testing::Message() << fs << " Hz, " << args.length << " s, " << args.freq << " Hz");
        const FirDesign none = firDesign(fs, args);
        EXPECT_EQ(none.records, 0);
        EXPECT_EQ(none.latency, 0u);
    }
}

TEST(FirLowPassGen, BesselApproximationIsWithinItsBound) {
    for (double x : {0.0, 0.5, 1.0, 3.0, 3.7499, 3.75, 5.0, 18.0, 18.4, 100.0, 350.0}) {
        SCOPED_TRACE(testing::Message() << "I0 at x = " << x);
        const double exact = std::cyl_bessel_i(0.0, x);
        EXPECT_NEAR(besselI0(x) / exact, 1.0, 5e-7);
    }
}

// The shipped kernels measured: exactly linear phase with the group delay M (the latency), unit pass band
// within the Kaiser design's ripple, and the stop band of a Kaiser window of beta 18 (about 172 dB by
// Kaiser's estimate 8.7 + beta / 0.1102) below -170 dB.
TEST(FirLowPassGen, ShippedKernelsMeetTheirDesign) {
    struct Case {
        FirArgs args;
        double passEnd, stopStart; // fractions of the design rate
    };
    const Case cases[] = {
        {{0.015, 11025.0, 18.0}, 0.240, 0.260},
        {{0.024, 10980.0, 18.0}, 0.243, 0.255},
        {{0.0016, 12000.0, 18.4}, 0.180, 0.365},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cut-off " << c.args.freq << " Hz");
        const FirDesign d = firDesign(44100.0, c.args);
        const std::vector<double>& h = d.taps;
        const double m = double(d.latency);
        double passDev = 0.0, stopMax = 0.0, phaseDev = 0.0;
        for (int i = 0; i <= 2000; ++i) {
            const double f = 0.5 * i / 2000.0;
            const std::complex<double> r = dtft(h, 2.0 * kPi * f) * std::polar(1.0, 2.0 * kPi * f * m);
            phaseDev = std::max(phaseDev, std::abs(r.imag()));
            if (f <= c.passEnd) passDev = std::max(passDev, std::abs(r.real() - 1.0));
            if (f >= c.stopStart) stopMax = std::max(stopMax, std::abs(r));
        }
        EXPECT_LT(phaseDev, 1e-12) << "linear phase, delay M";
        EXPECT_LT(passDev, 1e-8);
        EXPECT_LT(amplitudeDb(stopMax), -170.0);
    }
}

} // namespace
} // namespace qel::test
