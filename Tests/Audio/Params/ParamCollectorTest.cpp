// The parameter collector's update bracket (deferred notifications delivered once, by the close of
// the last open bracket of either kind) and its definition-name remap table.
#include "Audio/CAudioParamCollector.h"
#include "ParamTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace qel::test {
namespace {

// Records every delivered notification; optionally runs a hook for each.
class CRecordingBridge : public CAudioExtParamHostBridge {
public:
    void onExtParamValue(uint32_t code, double value) override {
        // The entry is stored before the hook runs, so a hook that reads seen.size() already
        // counts the notification it is being called for.
        seen.push_back({code, value});
        if (hook) hook(code);
    }
    std::vector<std::pair<uint32_t, double>> seen;
    // Left empty by tests that only look at the order; a hook may open brackets and queue more on
    // the collector while a delivery is running.
    std::function<void(uint32_t)> hook;
};

class ParamCollector : public ParamTreeTest {
protected:
    void SetUp() override {
        ParamTreeTest::SetUp();
        plugin = add(root, "plugin");
        add(plugin, "audio-env", kTagAudioEnv);
        // The environment child is added first because the collector's init looks it up through
        // the env attribute and reports an error when the path leads nowhere.
        collector = makeCollector("^audio-env");
        ASSERT_NE(collector, nullptr);
    }

    // Sets env before init, which resolves it. An init error is kept in lastError instead of
    // failing the test, so a bad path can be tried; the next call overwrites it. The object is
    // returned even after a failed init.
    CAudioParamCollector* makeCollector(const char* env) {
        CObject* child = nullptr;
        EXPECT_EQ(errorText(plugin->addChild(&child, S(kTagParamCollector), S("param-collector"), true)), "");
        EXPECT_EQ(errorText(child->setAttribute(S("env"), S(env), false)), "");
        lastError = errorMessage(child->init());
        return dynamic_cast<CAudioParamCollector*>(child);
    }

    CObject* plugin = nullptr;
    CAudioParamCollector* collector = nullptr;
    std::string lastError;
};

TEST_F(ParamCollector, InitFindsTheEnvironment) {
    EXPECT_EQ(lastError, "");
    EXPECT_EQ(collector->env, plugin->findChild(S("audio-env")));
    EXPECT_FALSE(collector->active);
    EXPECT_EQ(collector->openBrackets(), 0);

    // A second collector under the same plugin, whose path matches no child: init gives an error
    // and env stays null.
    CAudioParamCollector* broken = makeCollector("^nothing");
    EXPECT_NE(lastError, "");
    EXPECT_EQ(broken->env, nullptr);
}

TEST_F(ParamCollector, NestedBracketsDeliverOnceWhenTheOutermostCloses) {
    CRecordingBridge bridge;
    collector->beginUpdate(CAudioParamCollector::updateWrite);
    collector->beginUpdate(CAudioParamCollector::updateWrite);
    collector->queueNotification(&bridge, 3, 0.25);
    collector->endUpdate(CAudioParamCollector::updateWrite);
    // Two brackets were opened and one closed, so one is still open and code 3 has to wait.
    EXPECT_TRUE(bridge.seen.empty());
    collector->queueNotification(&bridge, 4, 0.5);
    collector->endUpdate(CAudioParamCollector::updateWrite);
    EXPECT_EQ(bridge.seen, (std::vector<std::pair<uint32_t, double>>{{3, 0.25}, {4, 0.5}}));
    EXPECT_EQ(collector->openBrackets(), 0);

    // Nothing queued: closing delivers nothing again.
    collector->beginUpdate(CAudioParamCollector::updateWrite);
    collector->endUpdate(CAudioParamCollector::updateWrite);
    EXPECT_EQ(bridge.seen.size(), 2u);
}

TEST_F(ParamCollector, OpenRegistryBracketKeepsWriteNotificationsWaiting) {
    CRecordingBridge bridge;
    collector->beginUpdate(CAudioParamCollector::updateRegistry);
    collector->beginUpdate(CAudioParamCollector::updateWrite);
    collector->queueNotification(&bridge, 1, 1.0);
    collector->endUpdate(CAudioParamCollector::updateWrite);
    // The write bracket is closed, but the registry bracket around it still counts as open;
    // delivery looks at both kinds together.
    EXPECT_TRUE(bridge.seen.empty());
    collector->endUpdate(CAudioParamCollector::updateRegistry);
    EXPECT_EQ(bridge.seen.size(), 1u);
}

TEST_F(ParamCollector, NotificationsQueuedDuringDeliveryGoOutInTheSameClose) {
    CRecordingBridge bridge;
    // Stays at -1 if the hook never gets as far as its nested bracket.
    int nestedOpen = -1;
    bridge.hook = [&](uint32_t code) {
        // Without this check the delivery of code 2 would queue another code 2, and the outer
        // close would never run out of work.
        if (code != 1) return;
        // A listener's own bracket neither delivers by itself nor loses what it queues.
        collector->beginUpdate(CAudioParamCollector::updateWrite);
        collector->queueNotification(&bridge, 2, 2.0);
        collector->endUpdate(CAudioParamCollector::updateWrite);
        nestedOpen = int(bridge.seen.size());
    };
    collector->beginUpdate(CAudioParamCollector::updateWrite);
    collector->queueNotification(&bridge, 1, 1.0);
    collector->endUpdate(CAudioParamCollector::updateWrite);
    // Code 1 was recorded before its hook ran and code 2 was still waiting after the nested close,
    // hence 1. A nested close that delivered by itself would give 2.
    EXPECT_EQ(nestedOpen, 1);
    EXPECT_EQ(bridge.seen, (std::vector<std::pair<uint32_t, double>>{{1, 1.0}, {2, 2.0}}));
    EXPECT_EQ(collector->openBrackets(), 0);
}

TEST_F(ParamCollector, RemapChainsAreFollowedToTheirEnd) {
    collector->setRemap(S("a"), S("b"));
    collector->setRemap(S("b"), S("c"));
    collector->setRemap(S("self"), S("self"));
    collector->setRemap(S("x"), S("old"));
    collector->setRemap(S("x"), S("y")); // a later remap of the same name wins
    // Two steps, a to b and b to c; c has no entry of its own, so the walk stops there.
    EXPECT_EQ(collector->resolveRemappedName(S("a")).toStdString(), "c");
    EXPECT_EQ(collector->resolveRemappedName(S("x")).toStdString(), "y");
    EXPECT_EQ(collector->resolveRemappedName(S("free")).toStdString(), "free");
    EXPECT_TRUE(collector->isNameRemapped(S("a")));
    // Being the target of a remap does not make a name remapped, and neither does an entry that
    // maps a name to itself.
    EXPECT_FALSE(collector->isNameRemapped(S("c")));
    EXPECT_FALSE(collector->isNameRemapped(S("self")));
}

TEST_F(ParamCollector, RemapCycleEndsWithTheNameUnchanged) {
    collector->setRemap(S("p"), S("q"));
    collector->setRemap(S("q"), S("r"));
    collector->setRemap(S("r"), S("p"));
    collector->setRemap(S("in"), S("p")); // a chain that runs into the cycle
    EXPECT_EQ(collector->resolveRemappedName(S("p")).toStdString(), "p");
    // The walk goes in, p, q, r and back to p without finding an end. The result is the name that
    // was asked for, not the member of the cycle where the chain entered it.
    EXPECT_EQ(collector->resolveRemappedName(S("in")).toStdString(), "in");
    // A name that maps to itself is an end, not a cycle.
    collector->setRemap(S("s"), S("s"));
    EXPECT_EQ(collector->resolveRemappedName(S("s")).toStdString(), "s");
}

} // namespace
} // namespace qel::test
