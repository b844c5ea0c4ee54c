// The collector shared by an audio thread (blocks and submissions) and a message thread (listening
// changes and packets).
#include "Core/CMemoryReader.h"
#include "VizCollectorSupport.h"

#include <atomic>
#include <thread>

namespace qel::test {
namespace {

TEST_F(VizCollectorTest, AudioAndMessageThreadsShareTheCollector) {
    TVizEntry* a = viz->getVizEntry(CString("a"));
    TVizEntry* b = viz->getVizEntry(CString("b"));
    std::atomic<bool> done{false};
    std::thread audio([&] {
        int i = 0;
        while (!done.load()) {
            block();
            for (int k = 0; k < 8; ++k) {
                viz->submitVizData(a, meter(i));
                viz->submitVizData(b, meter(-i));
            }
            ++i;
        }
    });
    int packets = 0;
    for (int round = 0; round < 400; ++round) {
        viz->retainListener(round % 2 ? a : b);
        CWriteSeqBuffer out;
        ASSERT_EQ(errorText(viz->writeVizData(out, 30.0)), "");
        std::vector<uint8_t> bytes(size_t(out.getSize()));
        out.copyTo(bytes.data());
        // Every packet parses to its end mark.
        CMemoryReader in(bytes.data(), int32_t(bytes.size()));
        double stamp;
        ASSERT_EQ(errorText(in.readDouble(&stamp)), "");
        for (;;) {
            uint32_t count = 0;
            ASSERT_EQ(errorText(in.readUInt32(&count)), "");
            if (!count) break;
            CString name;
            ASSERT_EQ(errorText(in.readString(name)), "");
            for (uint32_t i = 0; i < count; ++i) {
                CAudioVizData* item = nullptr;
                ASSERT_EQ(errorText(CAudioVizData::createFromStream(in, item)), "");
                delete item;
            }
        }
        ++packets;
        viz->releaseListener(round % 2 ? a : b);
    }
    done = true;
    audio.join();
    block();
    EXPECT_EQ(a->listenCount, 0);
    EXPECT_EQ(b->listenCount, 0);
    EXPECT_EQ(packets, 400);
}

} // namespace
} // namespace qel::test
