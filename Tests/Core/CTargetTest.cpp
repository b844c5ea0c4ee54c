// Target references: lookup by fixed path or owner attribute, change events, routes and log lines.
#include "Core/CTarget.h"

#include "ObjectTestSupport.h"
#include "Platform/RunLoop.h"
#include "UI/CUIEventBridge.h"

namespace qel::test {
namespace {

// The companion class: counts the view-area requests it receives and posts "ping" on demand.
class CTargetThing : public CObject {
public:
    virtual CError* onRequestViewAreaUpdates() {
        ++requests;
        return nullptr;
    }
    QEL_EVENT_BINDING(CTargetThing, onRequestViewAreaUpdates)
    static void initClassInfo(CClassInfo* info) {
        CObject::initClassInfo(info);
        info->bindEvent(kTargetRequestViewAreaUpdates, &onRequestViewAreaUpdates_binding);
    }
    int requests = 0;
};

// The owner: counts its change event and the routed "ping".
class CTargetOwner : public CObject {
public:
    virtual CError* onTargetChanged() {
        ++changes;
        return nullptr;
    }
    virtual CError* onPinged() {
        ++pings;
        return nullptr;
    }
    QEL_EVENT_BINDING(CTargetOwner, onTargetChanged)
    QEL_EVENT_BINDING(CTargetOwner, onPinged)
    static void initClassInfo(CClassInfo* info) {
        CObject::initClassInfo(info);
        info->bindEvent("target-changed", &onTargetChanged_binding);
        info->bindEvent("pinged", &onPinged_binding);
    }
    int changes = 0;
    int pings = 0;
};

CObject* createThing() {
    return new CTargetThing();
}
CObject* createOwner() {
    return new CTargetOwner();
}

class TargetTest : public TreeTest {
protected:
    void SetUp() override {
        static const CCreatorEntry table[] = {
            {"test:target-thing", createThing, CTargetThing::initClassInfo},
            {"test:target-owner", createOwner, CTargetOwner::initClassInfo},
            {"", nullptr, nullptr},
        };
        EXPECT_EQ(registerCreatorTablesOnce({uiEventBridgeCreatorTable, table}), "");
        loop.bindToCurrentThread(); // events posted on this thread reach listeners directly
        TreeTest::SetUp();
        ui = add(root, "ui", "ui:ui-event-bridge");
        owner = static_cast<CTargetOwner*>(add(ui, "owner", "test:target-owner"));
    }
    CTargetThing* addThing(const char* name) {
        return static_cast<CTargetThing*>(add(ui, name, "test:target-thing"));
    }
    void ping(CObject* from) { EXPECT_EQ(errorText(from->postEvent(S("ping"), false)), ""); }

    // Destroys an object and takes its freed block with a stand-in, so a replacement gets a new address.
    CObject* destroyKeepingAddress(CObject* object) {
        object->destroy();
        return addThing("stand-in");
    }

    plat::RunLoop loop;
    CObject* ui = nullptr;
    CTargetOwner* owner = nullptr;
};

TEST_F(TargetTest, FixedPathFollowsReplacementAndLogsAMissingTarget) {
    CTarget<CTargetThing*> ref;
    ref.init(owner, S("ui.thing"), S("target-changed"), nullptr, S(""));
    ref.required = true;
    EXPECT_EQ(owner->changes, 1); // init runs the change event once, before any target is found

    CTargetThing* first = addThing("thing");
    CConsoleCapture log;
    EXPECT_EQ(ref.get(), first);
    EXPECT_EQ(ref.get(), first);
    EXPECT_EQ(owner->changes, 2); // found once: one change
    EXPECT_TRUE(log.lines().empty());

    destroyKeepingAddress(first);
    CTargetThing* second = addThing("thing");
    EXPECT_EQ(ref.resolve(), second);
    EXPECT_EQ(owner->changes, 3);

    second->destroy();
    EXPECT_EQ(ref.get(), nullptr);
    EXPECT_EQ(owner->changes, 4);
    EXPECT_EQ(ref.get(), nullptr);
    EXPECT_EQ(owner->changes, 4); // still nothing: no further change
    const std::vector<std::string> once = {"Target object not found: ui.thing (attr: )", "Owner: ui.owner",
                                           "NULL pointer usage detected!", "Owner: ui.owner",
                                           "ObjectName: ui.thing"};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(log.lines(), twice);
}

TEST_F(TargetTest, AttributePathIsReadAtEveryUseWithoutFallingBackToTheFixedName) {
    CTargetThing* a = addThing("a");
    CTargetThing* b = addThing("b");
    CTarget<CTargetThing*> ref;
    ref.init(owner, S("ui.a"), S(""), nullptr, S("target-path"));
    ref.required = true;
    {
        CConsoleCapture log;
        EXPECT_EQ(ref.resolve(), nullptr); // attribute absent: empty name, fixed name not tried
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"Target object not found:  (attr: target-path)",
                                                         "Owner: ui.owner"}));
    }
    EXPECT_EQ(errorText(owner->setAttribute(S("target-path"), S("ui.a"), true)), "");
    EXPECT_EQ(ref.resolve(), a);
    EXPECT_EQ(errorText(owner->setAttribute(S("target-path"), S("^.b"), true)), "");
    EXPECT_EQ(ref.resolve(), b);
    EXPECT_EQ(ref.getLookupName().toStdString(), "^.b");
}

TEST_F(TargetTest, AnObjectOfAnotherClassCountsAsNotFound) {
    add(ui, "plain");
    CTarget<CTargetThing*> ref;
    ref.init(owner, S("ui.plain"), S(""), nullptr, S(""));
    CConsoleCapture log;
    EXPECT_EQ(ref.resolve(), nullptr); // not required: silent
    EXPECT_TRUE(log.lines().empty());
    CTarget<CObject*> any;
    any.init(owner, S("ui.plain"), S(""), nullptr, S(""));
    EXPECT_NE(any.resolve(), nullptr);
}

TEST_F(TargetTest, RoutesServeWhateverHoldsThePathAndGoWithTheReference) {
    auto* ref = new CTarget<CTargetThing*>();
    ref->listen(S("ping"), S("pinged")); // stored only: registered by init
    ref->init(owner, S("ui.thing"), S(""), nullptr, S(""));
    CTargetThing* first = addThing("thing");
    ping(first);
    EXPECT_EQ(owner->pings, 1);

    first->destroy(); // routes stay under the path and serve the next object there
    CTargetThing* second = addThing("thing");
    ping(second);
    EXPECT_EQ(owner->pings, 2);

    // Binding anew moves the routes to the new path.
    CTargetThing* other = addThing("other");
    ref->init(owner, S("ui.other"), S(""), nullptr, S(""));
    ping(second);
    ping(other);
    EXPECT_EQ(owner->pings, 3);

    delete ref; // destruction removes the routes
    ping(other);
    EXPECT_EQ(owner->pings, 3);
}

TEST_F(TargetTest, ViewAreaRouteAsksEachNewTargetForUpdates) {
    CTargetThing* first = addThing("thing");
    CTarget<CTargetThing*> ref;
    ref.init(owner, S("ui.thing"), S(""), nullptr, S(""));
    EXPECT_EQ(ref.resolve(), first);
    ref.listen(S(kTargetViewAreaUpdate), S("pinged"));
    ref.resolve();
    EXPECT_EQ(first->requests, 0); // already found before the route: not asked
    destroyKeepingAddress(first);
    CTargetThing* second = addThing("thing");
    EXPECT_EQ(ref.resolve(), second);
    EXPECT_EQ(second->requests, 1);
    ref.resolve();
    EXPECT_EQ(second->requests, 1);
}

TEST_F(TargetTest, UnboundReferenceLogsOnlyTheNullUse) {
    CTarget<CTargetThing*> ref;
    CConsoleCapture log;
    EXPECT_EQ(ref.resolve(), nullptr);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(ref.get(), nullptr);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"NULL pointer usage detected!", "ObjectName: "}));
}

} // namespace
} // namespace qel::test
