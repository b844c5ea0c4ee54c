// The VST3 adapter's own logic, without the product's instance: bus negotiation, the state stream
// adapters over host streams that move fewer bytes than asked, the factory's text fields and the channel
// context. What the adapter tells the host and when: HostNoticesTest.cpp.
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Audio/VST/CPluginFactoryVST3.h"
#include "Audio/VST/CStreamVST.h"
#include "Support/ErrorText.h"
#include "host_objects.h"
#include <vst3/helpers/streams.h>
#include <vst3/helpers/strings.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// The tempo of a process call reaches the core only from a context whose tempo the host marks valid.
TEST(Vst3Process, HostTempoComesFromAValidContextOnly) {
    ProcessContext context{};
    context.tempo = 133.5;
    double bpm = -1.0;
    EXPECT_FALSE(hostTempoOf(nullptr, &bpm));
    EXPECT_FALSE(hostTempoOf(&context, &bpm)) << "tempo not marked valid";
    EXPECT_EQ(bpm, -1.0);
    context.state = ProcessContext::kTempoValid | ProcessContext::kPlaying;
    EXPECT_TRUE(hostTempoOf(&context, &bpm));
    EXPECT_EQ(bpm, 133.5);
}

TEST(Vst3Buses, NegotiationFollowsChannelCountSymmetryAndSidechain) {
    struct TCase {
        const char* name;
        bool symmetric, sidechain;
        int32_t numIns;
        SpeakerArrangement in, out, side;
        bool kept;
        SpeakerArrangement wantIn, wantOut, wantSide;
    };
    const TCase cases[] = {
        {"stereo", true, false, 1, 0x3, 0x3, 0, true, 0x3, 0x3, 0},
        {"mono", true, false, 1, 0x80000, 0x80000, 0, true, 0x80000, 0x80000, 0},
        {"mono as a left speaker", true, false, 1, 0x1, 0x1, 0, true, 0x1, 0x1, 0},
        // A mono track: one channel in, both speakers out.
        {"mono in, stereo out, symmetric", true, false, 1, 0x80000, 0x3, 0, true, 0x80000, 0x3, 0},
        {"stereo in, mono out, symmetric", true, false, 1, 0x3, 0x80000, 0, false, 0x3, 0x3, 0},
        {"5.1 in becomes stereo", true, false, 1, 0x3f, 0x3, 0, false, 0x3, 0x3, 0},
        {"stereo in, 5.1 out", true, false, 1, 0x3, 0x3f, 0, false, 0x3, 0x3, 0},
        {"no input channels", true, false, 1, 0, 0x3, 0, false, 0x3, 0x3, 0},
        {"mono in, stereo out, not symmetric", false, false, 1, 0x80000, 0x3, 0, true, 0x80000, 0x3, 0},
        {"stereo in, mono out, not symmetric", false, false, 1, 0x3, 0x80000, 0, false, 0x80000, 0x3, 0},
        {"side-chain kept", true, true, 2, 0x3, 0x3, 0x3, true, 0x3, 0x3, 0x3},
        {"side-chain 5.1 becomes stereo", true, true, 2, 0x3, 0x3, 0x3f, false, 0x3, 0x3, 0x3},
        {"side-chain ignored without the setting", true, false, 2, 0x3, 0x3, 0x3, true, 0x3, 0x3, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TBusLayout layout{c.in, c.out, c.side};
        EXPECT_EQ(negotiateBusLayout(layout, c.numIns, 2, c.symmetric, c.sidechain), c.kept);
        EXPECT_EQ(layout.in, c.wantIn);
        EXPECT_EQ(layout.out, c.wantOut);
        EXPECT_EQ(layout.side, c.wantSide);
    }
    EXPECT_STREQ(speakerLabel(0), "L");
    EXPECT_STREQ(speakerLabel(27), "Rcs");
    EXPECT_STREQ(speakerLabel(28), "");
}

// A host stream that hands out its bytes in pieces of at most `piece` bytes per call.
class PiecewiseStream : public MemoryStream {
public:
    PiecewiseStream(std::vector<uint8> bytes, int32 piece) : MemoryStream(std::move(bytes)), piece(piece) {}
    tresult read(void* buffer, int32 numBytes, int32* numBytesRead) override {
        return MemoryStream::read(buffer, std::min(numBytes, piece), numBytesRead);
    }
    tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) override {
        return MemoryStream::write(buffer, std::min(numBytes, piece), numBytesWritten);
    }

private:
    int32 piece;
};

TEST(Vst3Streams, ShortTransfersFailAndPiecesAreJoined) {
    const std::vector<uint8> bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    {
        // A stream that ends early: read fails instead of leaving stale bytes.
        PiecewiseStream host(std::vector<uint8>(bytes.begin(), bytes.begin() + 6), 100);
        CInputStreamVST in(&host);
        uint8_t out[8] = {};
        EXPECT_NE(test::errorText(in.read(out, 8)), "");
    }
    {
        // A host that gives three bytes per call: the reads are joined.
        PiecewiseStream host(bytes, 3);
        CInputStreamVST in(&host);
        uint8_t out[10] = {};
        EXPECT_EQ(test::errorText(in.read(out, 10)), "");
        EXPECT_EQ(std::vector<uint8>(out, out + 10), bytes);
    }
    {
        // readAvailable answers what the host had.
        PiecewiseStream host(std::vector<uint8>(bytes.begin(), bytes.begin() + 4), 100);
        CInputStreamVST in(&host);
        uint8_t out[8] = {};
        int32_t count = 8;
        EXPECT_EQ(test::errorText(in.readAvailable(out, &count)), "");
        EXPECT_EQ(count, 4);
    }
    {
        // A host that takes three bytes per call: the writes go on until all are taken.
        PiecewiseStream host({}, 3);
        COutputStreamVST out(&host);
        EXPECT_EQ(test::errorText(out.write(bytes.data(), 10)), "");
        EXPECT_EQ(host.data(), bytes);
        // A host that takes nothing: the write fails instead of looping.
        PiecewiseStream full({}, 0);
        COutputStreamVST none(&full);
        EXPECT_NE(test::errorText(none.write(bytes.data(), 10)), "");
        PiecewiseStream whole({}, 100);
        COutputStreamVST good(&whole);
        EXPECT_EQ(test::errorText(good.write(bytes.data(), 10)), "");
        EXPECT_EQ(whole.data(), bytes);
    }
}

TEST(Vst3Factory, TextsAreCutToTheirFieldAndZeroFilled) {
    char field[64];
    std::memset(field, 'x', sizeof(field));
    copyFactoryField(std::string(80, 'v'), field, kVendorField);
    EXPECT_EQ(std::string(field), std::string(63, 'v'));
    copyFactoryField("Faldrin", field, kVendorField);
    EXPECT_EQ(std::string(field), "Faldrin");
    for (size_t i = 7; i < sizeof(field); ++i) EXPECT_EQ(field[i], 0) << i;
}

TEST(Vst3ChannelContext, TheTrackNameIsReadAndCutAtItsField) {
    auto* effect = new CAudioWrapperVST3();
    IPtr<vst3host::HostAttributeList> list(new vst3host::HostAttributeList);
    EXPECT_EQ(effect->setChannelContextInfos(nullptr), kResultOk);
    String128 name{};
    utf8ToField("Bass DI", name, 128);
    list->setString(ChannelContext::kChannelNameKey, name);
    EXPECT_EQ(effect->setChannelContextInfos(list.get()), kResultOk);
    EXPECT_EQ(effect->getHostTrackName().toStdString(), "Bass DI");
    effect->release();
}

} // namespace
} // namespace qel
