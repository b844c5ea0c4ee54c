// The product's filter generators and arrays read from the shared document: the half-band filters measured
// against their names, the FIR array designing from the filter modules' parameter defaults.
#include "Audio/CAudioParamDef.h"
#include "Audio/Filters/CAudioFilterFIRLPGen.h"
#include "Audio/Filters/CAudioFilterHBFGen.h"
#include "FilterDocTestSupport.h"
#include "FilterTestSupport.h"

namespace qel::test {
namespace {

// The shipped half-band filters measured from their impulse response (8,192 samples, exact DTFT on a dense
// grid) against the states "-159/0.083;-151/0.125": DC 1, fs/4 at -3.0103 dB, a flat pass band and the
// named stop-band attenuation from the end of the transition band. The latency each generation adds is the
// measured group delay near 0 Hz rounded to whole samples (a host compensates the delay a tone meets).
TEST_F(FilterDocTest, ShippedHalfBandFiltersMeetTheirNames) {
    ASSERT_EQ(load(readFile(QEL_PRODUCT_DIR "/SharedData.xml")), "");
    auto* array = find<CAudioFilterGenArray>("audio.fltarray.hbf-oversample");
    ASSERT_TRUE(array);
    struct Case {
        int32_t index;
        int32_t k;
        double passEnd, stopStart, stopDb;
    };
    const Case cases[] = {{0, 5, 5.0 / 24, 7.0 / 24, -159.0}, {1, 4, 3.0 / 16, 5.0 / 16, -151.0}};
    CKLVMRFilterWorkspace ws;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "generator index " << c.index);
        auto* gen = dynamic_cast<CAudioFilterHBFGen*>(array->getGen(c.index));
        ASSERT_TRUE(gen);
        ASSERT_EQ(gen->coeffA.size(), c.k);
        const std::vector<double> a(gen->coeffA.begin(), gen->coeffA.end());
        const std::vector<double> b(gen->coeffB.begin(), gen->coeffB.end());
        HalfBandRunner f(ws, a, b);
        const std::vector<double> h = f.impulseResponse(8192);
        double passDb = 0.0, stopMax = 0.0;
        for (int i = 0; i <= 8192; ++i) {
            const double fr = 0.5 * i / 8192.0;
            const double gain = std::abs(dtft(h, 2.0 * kPi * fr));
            if (fr <= c.passEnd) passDb = std::max(passDb, std::abs(amplitudeDb(gain)));
            if (fr >= c.stopStart) stopMax = std::max(stopMax, gain);
        }
        EXPECT_NEAR(std::abs(dtft(h, 0.0)), 1.0, 1e-12);
        EXPECT_NEAR(amplitudeDb(std::abs(dtft(h, kPi / 2))), 10.0 * std::log10(0.5), 1e-9) << "-3.0103 dB";
        EXPECT_LT(passDb, 1e-9);
        EXPECT_LT(amplitudeDb(stopMax), c.stopDb);
        // -dphase/dw at a hundredth of the rate, from the impulse response's spectrum.
        const double w = 2.0 * kPi * 0.01, dw = 1e-5;
        const double delay = -std::arg(dtft(h, w + dw) / dtft(h, w - dw)) / (2.0 * dw);
        TFilterGenResults results;
        gen->generate(96000.0, &results, nullptr, &ws);
        EXPECT_LE(std::fabs(double(results.latency) - delay), 0.5) << "measured group delay " << delay;
    }
    EXPECT_EQ(array->getGen(2), nullptr);
}

// The FIR generator of the shipped array gets "length" in seconds: the time converter turns the upsampler's
// "15" into 0.015, which designs 661 taps (a length in milliseconds would give 661,501).
TEST_F(FilterDocTest, ShippedFirArrayDesignsFromTheParameterDefaults) {
    ASSERT_EQ(load(readFile(QEL_PRODUCT_DIR "/SharedData.xml")), "");
    auto* array = find<CAudioFilterGenArray>("audio.fltarray.firlp");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->items.size(), 1);
    CAudioFilterGen* gen = array->getGen(0);
    ASSERT_TRUE(dynamic_cast<CAudioFilterFIRLPGen*>(gen));

    struct Case {
        const char* switchName;
        int32_t taps;
    };
    for (const Case& c : {Case{"modUpsamplerFilterSteep", 661}, Case{"modDownsamplerFilterSteep", 1063},
                          Case{"modResamplerFilterSoft", 65}}) {
        SCOPED_TRACE(c.switchName);
        const std::string flt2 = std::string("audio.") + c.switchName + ".flt2.";
        CTreeMap<CString, int32_t> names;
        double values[3];
        int32_t i = 0;
        for (const char* arg : {kArgFIRLPLength, kArgFIRLPFreq, kArgFIRLPBeta}) {
            auto* def = find<CAudioParamDef>((flt2 + arg).c_str());
            ASSERT_TRUE(def) << arg;
            values[i] = def->info.defaults.getValues(0)[0];
            names.findOrInsertC(arg)->value = i++;
        }
        const TFilterGenParams params{&names, values, 3, nullptr};
        TFilterGenResults results;
        gen->generate(44100.0, &results, &params, nullptr);
        ASSERT_EQ(results.records.size(), 1);
        EXPECT_EQ(results.records[0]->tapCount(), c.taps);
        EXPECT_EQ(results.latency, uint32_t(c.taps / 2));
    }
}

} // namespace
} // namespace qel::test
