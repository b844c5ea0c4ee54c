// An external parameter written by the host on the audio thread while the user interface writes the
// same parameter on the main thread: every foreign write reaches the host exactly once, the host's
// own writes never, and the brackets end closed.
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParamCreators.h"
#include "ParamsTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qel::test {
namespace {

// Runs two writers against one parameter at the same time and counts what comes back through the
// host bridge. SetUp builds a small object tree around the definition of drive, which ranges from
// 0 to 10, and attaches the external parameter to the counting bridge. The main thread writes
// plain values through drive while a second thread writes normalized ones through ext and takes
// the queued updates. The counts are compared only after that thread is joined and the queue is
// taken once more.
class CCountingHost : public CAudioExtParamHostBridge {
public:
    void onExtParamValue(uint32_t hostIndex, double normValue) override {
        reports.fetch_add(1);
        if (hostIndex != 4 || !(normValue >= 0.0 && normValue <= 1.0)) wrong.fetch_add(1);
    }
    std::atomic<int64_t> reports{0}, wrong{0};
};

class ExtParamThreads : public SharedDocTest {
protected:
    void SetUp() override {
        SharedDocTest::SetUp();
        ASSERT_EQ(load(R"(<doc><core:object name="audio">
            <core:object name="paramcvt"><audio:cvt-real name="real" decimals="2"/></core:object>
            <audio:param name="drive" element-size="1" is-storable="true" converter="shared::audio.paramcvt.real"
                min-values="0" max-values="10" def-values="5"/></core:object></doc>)"),
                  "");
        root = new CObject();
        root->initRoot(new CNotifyServer());
        plugin = add(root, kTagCoreObject, "plugin", {});
        add(plugin, kTagAudioEnv, "audio-env", {});
        collector = dynamic_cast<CAudioParamCollector*>(
            add(plugin, kTagParamCollector, "param-collector", {{"env", "^audio-env"}}));
        ASSERT_NE(collector, nullptr);
        drive = collector->findParam(CString("plugin.drive"));
        // The 1 in the capture applies the definition at once instead of queueing it, so the
        // threads do not start with that update pending.
        drive->setInfo(&find<CAudioParamDef>("audio.drive")->info, nullptr,
                       TValueCapture{nullptr, nullptr, 1});
        ext = dynamic_cast<CAudioExtParam*>(add(plugin, kTagExtParam, "drive",
                                                {{"ext-name", "Drive"},
                                                 {"param-name", "plugin.drive"},
                                                 {"param-collector", "plugin.param-collector"}}));
        ASSERT_NE(ext, nullptr);
        ext->hostIndex = 4;
        ext->hostBridge = &host;
    }
    void TearDown() override {
        // The tree goes first, while host is still alive as a member of the fixture, because ext
        // holds its address.
        root->destroy();
        SharedDocTest::TearDown();
    }
    // Attributes are set before init, postInit and initChilds run, in that order. Objects that an
    // attribute refers to are added earlier, as audio-env is before the collector.
    CObject* add(CObject* parent, const char* tag, const char* name,
                 const std::vector<std::pair<const char*, const char*>>& attrs) {
        CObject* child = nullptr;
        EXPECT_EQ(errorText(parent->addChild(&child, CString(tag), CString(name), false)), "");
        for (const auto& [attr, value] : attrs)
            EXPECT_EQ(errorText(child->setAttribute(CString(attr), CString(value), false)), "");
        EXPECT_EQ(errorText(child->init()), "");
        EXPECT_EQ(errorText(child->postInit()), "");
        EXPECT_EQ(errorText(child->initChilds()), "");
        return child;
    }

    CObject* root = nullptr;
    CObject* plugin = nullptr;
    CAudioParamCollector* collector = nullptr;
    CAudioParam* drive = nullptr;
    CAudioExtParam* ext = nullptr;
    CCountingHost host;
};

TEST_F(ExtParamThreads, ForeignWritesAreReportedOnceAndHostWritesNever) {
    constexpr int kRounds = 3000;
    std::atomic<bool> go{false};
    // The host's automation, applied per chunk on the audio thread, which also takes the pending
    // updates as the plug-in core does.
    std::thread audio([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kRounds; ++i) {
            ext->setNormValue(i % 2 ? 0.2 : 0.8);
            if (i % 16 == 0) collector->processUpdates();
        }
    });
    go.store(true);
    for (int i = 0; i < kRounds; ++i) {
        // The values run from 0 to 10, both ends of the range included, so the normalized reports
        // should reach exactly the bounds 0.0 and 1.0 that onExtParamValue accepts.
        const double value = double(i % 11);
        CAudioParamUpdate u;
        u.elementCount = 1;
        u.format = drive->liveStorage.format;
        u.values = &value;
        u.dataItems = &drive->liveStorage.dataItems;
        drive->setValues(u, nullptr, TValueCapture{});
        if (i % 64 == 0) {
            EXPECT_FALSE(ext->formatNormValue(0.5).isEmpty());
        }
    }
    audio.join();
    // The audio thread takes updates for the last time in round 2992, so later writes of either
    // thread may still be queued here.
    collector->processUpdates();
    // A write counts even if it repeats the current value, for instance 2 just after the host has
    // set 0.2.
    EXPECT_EQ(host.reports.load(), kRounds);
    EXPECT_EQ(host.wrong.load(), 0);
    EXPECT_EQ(collector->openBrackets(), 0);
    // The host's view ends in step with the parameter.
    CAudioParamLock lock(drive);
    EXPECT_DOUBLE_EQ(ext->normValue, drive->getValue(0, 0) / 10.0);
}

} // namespace
} // namespace qel::test
