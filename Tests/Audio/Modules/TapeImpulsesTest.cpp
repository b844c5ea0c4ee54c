// The shipped tape impulses: the file set "fs.impulses" of the shared document holds the eight impulses under
// their ids and names, each a mono 32-bit float WAVE at 44.1 kHz whose response matches its design
// (Product/TapeImpulses.xml): onset, response at the reference frequencies, unity at 1 kHz, no DC, and a
// loudness gain near unity.
#include "Audio/Processes/FFTOperations.h"
#include "Audio/Processes/ImpulseGain.h"
#include "Core/CConsole.h"
#include "Core/CMemoryReader.h"
#include "Core/CResourceReader.h"
#include "Core/ObjectTestSupport.h"
#include "Other/CWaveFile.h"
#include "Support/Dsp.h"
#include "TapeImpulses/TapeDesign.h"
#include "UI/Resources/CFileSetObject.h"
#include "UI/Resources/CFontObject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

extern const qel::CEmbeddedResource productResources[];

namespace qel {
namespace {

using test::errorText;

class TapeImpulses : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        EXPECT_EQ(test::registerCreatorTablesOnce({resourceObjectCreatorTable}), "");
        loadError = test::loadSharedDocument(productResources, shared);
        design = tapeimpulses::readTapeDesign(QEL_PRODUCT_DIR "/TapeImpulses.xml");
    }
    static void TearDownTestSuite() { test::unpublishSharedDocument(shared); }
    static inline CObject* shared = nullptr;
    static inline std::string loadError;
    static inline tapeimpulses::Design design;
};

std::complex<double> dtft(const std::vector<double>& h, double hz, double fs) {
    std::complex<double> sum = 0.0;
    const double w = 2 * test::kPi * hz / fs;
    for (size_t t = 0; t < h.size(); ++t) sum += h[t] * std::polar(1.0, -w * double(t));
    return sum;
}

TEST_F(TapeImpulses, ShippedSetMatchesTheDesign) {
    ASSERT_EQ(loadError, "");
    ASSERT_EQ(design.error, "");
    auto* object = dynamic_cast<CFileSetObject*>(shared->findObject(CString("fs.impulses")));
    ASSERT_NE(object, nullptr);
    const CFileSet* set = object->getFileSet();
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->entries.size(), 8u);
    const char* kNames[] = {"Tape 1",   "Tape 1 B", "Tape 1 C", "Tape 2",
                            "Tape 2 B", "Tape 2 C", "Tape 3",   "Tape 4"};
    ASSERT_EQ(design.impulses.size(), 8u);
    TFFTObject* fft = acquireFFTObject(13);

    for (const tapeimpulses::Impulse& im : design.impulses) {
        SCOPED_TRACE(im.name);
        EXPECT_EQ(im.name, kNames[im.id - 1]);
        const auto* node = set->entries.find(im.id);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->value.name.toStdString(), im.name);

        uint32_t size = 0;
        const uint8_t* bytes = set->getFile(im.id, &size);
        CMemoryReaderStatic reader(bytes, int32_t(size));
        CWaveFile wave;
        ASSERT_EQ(errorText(wave.openFile(&reader)), "");
        EXPECT_EQ(wave.sampleRate, 44100.0);
        EXPECT_EQ(wave.channelCount, 1);
        EXPECT_TRUE(wave.isFloat);
        EXPECT_EQ(wave.physicalBits, 32);
        ASSERT_EQ(wave.frameCount, im.length);
        std::vector<double> h(size_t(im.length));
        double* channels[1] = {h.data()};
        uint32_t read = 0;
        ASSERT_EQ(errorText(wave.readSamples(channels, uint32_t(im.length), &read)), "");
        ASSERT_EQ(read, uint32_t(im.length));

        // Onset: nothing before the onset (minimum phase), or a symmetric kernel peaking at it.
        const size_t onset = size_t(design.onset);
        if (im.minimumPhase) {
            for (size_t t = 0; t < onset; ++t) ASSERT_EQ(h[t], 0.0) << t;
        } else {
            double early = 0, total = 0;
            size_t peak = 0;
            for (size_t t = 0; t < h.size(); ++t) {
                total += h[t] * h[t];
                if (t < onset - 8) early += h[t] * h[t];
                if (std::fabs(h[t]) > std::fabs(h[peak])) peak = t;
            }
            EXPECT_LE(test::powerDb(early / total), -20.0);
            EXPECT_NEAR(double(peak), double(onset), 1.0);
        }

        // Response: unity at 1 kHz, the design's figures elsewhere, no DC.
        EXPECT_NEAR(std::abs(dtft(h, 1000, 44100)), 1.0, 1e-4);
        for (size_t k = 0; k < design.referenceHz.size(); ++k)
            EXPECT_NEAR(test::amplitudeDb(std::abs(dtft(h, design.referenceHz[k], 44100))), im.referenceDb[k],
                        0.5)
                << design.referenceHz[k] << " Hz";
        double dc = 0;
        for (double v : h) dc += v;
        EXPECT_LE(std::fabs(dc), 1e-3);

        // Loudness gain near unity: the impulses are level-matched at 1 kHz.
        const TImpulseChannel channel{im.length, h.data()};
        EXPECT_NEAR(test::amplitudeDb(estimateImpulseGain(fft, &channel, 1, 44100)), 0.0, 0.5);
    }
    releaseFFTObject(fft);

    // Listed by name.
    ASSERT_EQ(set->getSortedCount(), 8);
    for (int32_t i = 0; i < 8; ++i)
        EXPECT_EQ(set->getSorted(i).name->toStdString(), kNames[set->getSorted(i).id - 1]);
}

} // namespace
} // namespace qel
