// The product's user-interface document on the product's audio side: its bridges fill, the group
// selector follows "groupsel" written by the host, and a drag makes one history entry (the stereo
// instance names its first group "STEREO").
#include "UIProductSupport.h"

namespace qel::test {
namespace {

TEST_F(UIProductTest, BridgesFillAndTheSelectorAnnouncesGroupZeroOnce) {
    EXPECT_EQ(bridgesWithInfo(), kProductBridgeCount);
    for (CObject* child : editor->findObject(S("ui"))->children)
        if (auto* b = dynamic_cast<CParamBridge*>(child); b && !b->getInfo())
            ADD_FAILURE() << "no information: " << b->getFullName().toStdString();
    settle();
    EXPECT_EQ(groupChanges->heard, 1);
    EXPECT_EQ(groupChanges->lastIndex, 0);
    EXPECT_EQ(selector->getSelectedGroup(), 0);
}

TEST_F(UIProductTest, HostWriteOfGroupselMovesAFollowingParameter) {
    CUIParam* p = followingParam("recgain", "ui.recgain-bridge");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getCurrentGroup(), 0);
    hostWrite("plugin.modMain.groupsel", 0, 2.0);
    ASSERT_TRUE(runUntil([&] { return p->getCurrentGroup() == 2; }));
    EXPECT_EQ(selector->getSelectedField(), 2);
    EXPECT_EQ(groupChanges->lastIndex, 2);
}

TEST_F(UIProductTest, DragOfRecgainMakesOneHistoryEntry) {
    CUIParam* p = followingParam("recgain", "ui.recgain-bridge");
    client->requestUndoHistory();
    settle();
    const size_t before = history().size();
    p->beginEdit(0, kNoChannelId, nullptr, false);
    for (double norm : {0.55, 0.6, 0.7}) {
        TValueRecord r;
        r.v[0] = norm;
        p->setNormValue(0, -1, r);
    }
    p->endEdit(false);
    client->requestUndoHistory();
    ASSERT_TRUE(runUntil([&] { return history().size() == before + 1; }));
    EXPECT_EQ(history().back(), "Recording gain change (STEREO)");
}

} // namespace
} // namespace qel::test
