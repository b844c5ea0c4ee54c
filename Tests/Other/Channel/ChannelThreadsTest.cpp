// The channel under threads: an audio thread writes a listened parameter as host automation while
// the user-interface thread changes it through the channel, opens and submits undo records and
// polls. No deadlock; every update arrives, in write order, and the last value wins. Sample-rate
// answers made on two threads arrive numbered in queue order.
#include "ChannelTestSupport.h"
#include "Core/CMemoryReader.h"

#include <atomic>
#include <thread>

namespace qel::test {
namespace {

// The group and value of an "update-param" of listener 1 (false for anything else).
bool readUpdate(const TMessage& m, uint32_t& group, double& value) {
    CMemoryReader r(m.data(), int32_t(m.size()));
    CString command;
    uint32_t id = 0, fields[8] = {};
    if (r.readString(command) || command.toStdString() != kMsgUpdateParam) return false;
    if (r.readUInt32(&id)) return false;
    for (uint32_t& f : fields)
        if (r.readUInt32(&f)) return false;
    if (fields[2] != 1 || r.readDouble(&value)) return false;
    group = fields[0];
    return true;
}

class ChannelThreads : public ChannelTest {
protected:
    bool useProduct() const override { return false; }
};

TEST_F(ChannelThreads, AudioThreadAutomationAndUserInterfaceChangesInterleave) {
    TUserInterface& ui = openUserInterface();
    ASSERT_TRUE(ui.send(append(cmd(kCmdListenParam).str("test.two"), Bytes().putU32(1).v).v));
    ui.poll();

    constexpr int kAudioWrites = 3000;
    constexpr int kUiChanges = 300;
    std::atomic<bool> start{false};
    std::thread audio([&] {
        while (!start.load()) std::this_thread::yield();
        for (int i = 1; i <= kAudioWrites; ++i) twoGroup->setValue(0, double(i), nullptr, nullptr);
    });

    std::vector<double> group0, group1;
    auto collect = [&] {
        for (const TMessage& m : ui.poll()) {
            uint32_t group = 0;
            double value = 0;
            if (!readUpdate(m, group, value)) continue;
            (group == 0 ? group0 : group1).push_back(value);
        }
    };
    start = true;
    for (int i = 1; i <= kUiChanges; ++i) {
        const bool undoable = i % 3 == 0;
        if (undoable) {
            ASSERT_TRUE(ui.send(cmd(kCmdCreateUndoData).putU32(2).str("Edit").putU32(0).putU32(0).v));
        }
        Bytes change = cmd(kCmdChangeParam);
        change.putU32(1).putU32(undoable ? 2 : 0);
        ASSERT_TRUE(ui.send(floatUpdate(change, 1, 0, {double(i)}).v));
        if (undoable) {
            ASSERT_TRUE(ui.send(cmd(kCmdSubmitUndoData).putU32(2).str("").v));
        }
        if (i % 10 == 0) collect();
    }
    audio.join();
    collect();

    ASSERT_EQ(group0.size(), size_t(kAudioWrites));
    ASSERT_EQ(group1.size(), size_t(kUiChanges));
    for (size_t i = 0; i < group0.size(); ++i) ASSERT_EQ(group0[i], double(i + 1));
    for (size_t i = 0; i < group1.size(); ++i) ASSERT_EQ(group1[i], double(i + 1));
    EXPECT_EQ(twoGroup->getValue(0, 0), group0.back());
    EXPECT_EQ(twoGroup->getValue(1, 0), group1.back());
    EXPECT_EQ(base->getRecordCount(), kUiChanges / 3 > 32 ? 32 : kUiChanges / 3);
    EXPECT_EQ(provider.changes.size(), size_t(2 * (kUiChanges / 3)));
}

// The plug-in core announces sample rates on its thread while the user interface asks for them: the
// answers reach the client numbered in the order they were queued, so the newest rate is the one
// with the highest number.
TEST_F(ChannelThreads, SampleRateAnswersArriveNumberedInQueueOrder) {
    TUserInterface& ui = openUserInterface();
    constexpr int kEach = 500;
    std::atomic<bool> start{false};
    std::thread host([&] {
        while (!start.load()) std::this_thread::yield();
        for (int i = 0; i < kEach; ++i) base->sendSampleRate(kAllClients);
    });
    std::vector<uint32_t> sequence;
    auto collect = [&] {
        for (const TMessage& m : ui.poll()) {
            CMemoryReader r(m.data(), int32_t(m.size()));
            CString command;
            uint32_t n = 0;
            if (r.readString(command) || command.toStdString() != kMsgUpdateSampleRate || r.readUInt32(&n))
                continue;
            sequence.push_back(n);
        }
    };
    start = true;
    for (int i = 0; i < kEach; ++i) {
        ASSERT_TRUE(ui.send(cmd(kCmdRequestSampleRate).putU32(0).v));
        if (i % 10 == 0) collect();
    }
    host.join();
    collect();
    ASSERT_EQ(sequence.size(), size_t(2 * kEach));
    for (size_t i = 0; i < sequence.size(); ++i) ASSERT_EQ(sequence[i], uint32_t(i + 1));
}

} // namespace
} // namespace qel::test
