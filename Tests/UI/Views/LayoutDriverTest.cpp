// The solve driver on bare areas with recording handlers: the order of its lists, restarts, failures
// and their retry, the round limit, and areas destroyed in any order.
#include "Core/CConsole.h"
#include "Core/CError.h"
#include "UI/CViewArea.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qel;
using ::testing::ElementsAre;

constexpr char kErrTestHook[] = "@qelstr_LayoutDriverTest_hook_Failed The hook failed.";
constexpr char kErrTestNotice[] = "@qelstr_LayoutDriverTest_notice_Failed The notice failed.";
constexpr char kAreaSourcePath[] = "Sources/UI/CViewArea(";

class CRecorder : public CViewAreaUpdateHandler {
public:
    CRecorder(const char* name, std::vector<std::string>* log) : name(name), log(log) {}
    CError* handleViewAreaUpdate(const TAreaRect& t, const TAreaRect&) override {
        log->push_back("update " + name + " x=" + std::to_string(int(t.x)) +
                       " h=" + std::to_string(int(t.height)));
        if (onUpdate) return onUpdate();
        return nullptr;
    }
    CError* onViewAreaAttach() override {
        log->push_back("attach " + name);
        ++attaches;
        if (onAttach) return onAttach();
        return nullptr;
    }
    std::string name;
    std::vector<std::string>* log;
    std::function<CError*()> onUpdate, onAttach;
    int32_t attaches = 0;
};

int32_t areaLines(const CError* error) {
    int32_t n = 0;
    for (int32_t i = 0; i < error->lineCount(); ++i)
        if (error->line(i).toStdString().rfind(kAreaSourcePath, 0) == 0) ++n;
    return n;
}

// A root of 200 x 100 with three inline children a, b, c of 30 x 10, laid out once.
class Driver : public ::testing::Test {
protected:
    void SetUp() override {
        root = std::make_unique<CViewArea>(&rootRec, nullptr, false);
        root->setWidth(200);
        root->setHeight(100);
        root->setInlineAlignmentH(-1);
        for (auto* p : {&a, &b, &c}) {
            recs.push_back(
                std::make_unique<CRecorder>(std::string(1, char('a' + recs.size())).c_str(), &log));
            *p = new CViewArea(recs.back().get(), root.get(), false);
            (*p)->setWidth(30);
            (*p)->setHeight(10);
            (*p)->setPlacement(kPlaceInline);
        }
        ASSERT_EQ(root->solve(), nullptr);
        log.clear();
    }
    void TearDown() override {
        for (CViewArea* p : {c, b, a}) delete p;
        root.reset();
    }
    CRecorder& rec(int32_t i) { return *recs[size_t(i)]; }

    std::vector<std::string> log;
    CRecorder rootRec{"root", &log};
    std::vector<std::unique_ptr<CRecorder>> recs;
    std::unique_ptr<CViewArea> root;
    CViewArea *a = nullptr, *b = nullptr, *c = nullptr;
};

TEST_F(Driver, RelayoutThenChangedThenPendingWithARestartBeforeAnyHook) {
    root->solver->addPendingArea(a);
    a->setWidth(40);              // changed
    root->setInlineAlignmentH(1); // relayout: the row moves to the end
    bool once = true;
    rec(0).onUpdate = [&]() -> CError* {
        if (once) {
            c->setHeight(20);       // queues c as changed while boxes are computed
            root->setSpreadLeft(2); // and the root
        }
        once = false;
        return nullptr;
    };
    ASSERT_EQ(root->solve(), nullptr);
    // Row 40 + 30 + 30 = 100 at the end of 200: a at 100, b at 140, c at 170. The boxes already show
    // the relayout; the boxes queued by a notice come before the content hook.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "attach a");
    EXPECT_THAT(log, ::testing::Contains("update a x=100 h=10"));
    EXPECT_THAT(log, ::testing::Contains("update b x=140 h=10"));
    EXPECT_THAT(log, ::testing::Contains("update c x=170 h=20"));
    EXPECT_THAT(log, ::testing::Contains("update root x=-2 h=100"));
}

// Fault: the driver returned once the pending list was empty even when a box notice had queued
// relayout work; it now repeats until no list holds an area.
TEST_F(Driver, RelayoutQueuedByABoxNoticeIsDone) {
    bool once = true;
    rec(1).onUpdate = [&]() -> CError* {
        if (once) root->setInlineAlignmentH(0); // queues the root for relayout
        once = false;
        return nullptr;
    };
    b->setWidth(31);
    ASSERT_EQ(root->solve(), nullptr);
    EXPECT_FALSE(CViewAreaSolver::hasAreas(root->solver->relayoutList));
    EXPECT_EQ(a->value(kSlotX), 55) << "centred: round((200 - 91) / 2), half away from zero";
}

// After a failure the areas not yet processed lose their marks and are retried by the next solve.
TEST_F(Driver, FailingHookIsWrappedPerLevelAndRetried) {
    bool fail = true;
    rec(0).onAttach = [&]() -> CError* {
        if (!fail) return nullptr;
        fail = false;
        return QEL_RAISE(kErrTestHook);
    };
    root->solver->addPendingArea(b);
    root->solver->addPendingArea(a); // last queued: taken first
    CError* error = root->solve();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->line(0).toStdString(), "The hook failed.");
    EXPECT_EQ(areaLines(error), 2) << "solvePending and solve";
    delete error;
    EXPECT_THAT(log, ElementsAre("attach a"));
    EXPECT_EQ(b->pendingListRef, nullptr);
    ASSERT_TRUE(root->solver->pendingList);
    EXPECT_GE(root->solver->pendingList->indexOf(b), 0);
    EXPECT_GE(root->solver->pendingList->indexOf(a), 0);
    log.clear();
    ASSERT_EQ(root->solve(), nullptr);
    EXPECT_EQ(log.size(), 2u);
    EXPECT_EQ(rec(0).attaches, 2);
    EXPECT_EQ(rec(1).attaches, 1);
}

TEST_F(Driver, FailingBoxNoticeIsRetried) {
    bool fail = true;
    rec(2).onUpdate = [&]() -> CError* {
        if (!fail) return nullptr;
        fail = false;
        return QEL_RAISE(kErrTestNotice);
    };
    c->setWidth(35);
    a->setWidth(35);
    CError* error = root->solve();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->line(0).toStdString(), "The notice failed.");
    EXPECT_EQ(areaLines(error), 3) << "the box computation, solvePending and solve";
    delete error;
    EXPECT_EQ(c->changedListRef, nullptr);
    log.clear();
    ASSERT_EQ(root->solve(), nullptr);
    EXPECT_THAT(log, ::testing::Contains("update c x=65 h=10"));
}

// Fault: a hook that queues its own area on every call recursed without end. Now the driver stops after
// a fixed number of rounds, with a log line, and leaves the area queued.
TEST_F(Driver, SelfQueuingHookStopsWithALine) {
    rec(0).onAttach = [&]() -> CError* {
        root->solver->addPendingArea(a);
        return nullptr;
    };
    root->solver->addPendingArea(a);
    CConsoleCapture capture;
    ASSERT_EQ(root->solve(), nullptr);
    EXPECT_THAT(capture.lines(), ElementsAre("Layout did not settle after 10000 rounds"));
    EXPECT_EQ(rec(0).attaches, kLayoutMaxRounds);
    EXPECT_TRUE(CViewAreaSolver::hasAreas(root->solver->pendingList));
    rec(0).onAttach = nullptr;
    ASSERT_EQ(root->solve(), nullptr);
    EXPECT_EQ(rec(0).attaches, kLayoutMaxRounds + 1);
}

// Fault: a destroyed match target stayed in matchArea and the parent's next pass read it.
TEST_F(Driver, DestroyedMatchTargetIsForgotten) {
    CRecorder matchRec("m", &log);
    auto* matcher = new CViewArea(&matchRec, root.get(), false);
    matcher->setPlacement(kPlaceMatch);
    matcher->setMatchArea(b);
    ASSERT_EQ(root->solve(), nullptr);
    EXPECT_EQ(matcher->value(kSlotX), 30);
    delete b;
    b = nullptr;
    EXPECT_EQ(matcher->matchArea, nullptr);
    ASSERT_EQ(root->solve(), nullptr);
    EXPECT_EQ(matcher->value(kSlotX), 30) << "keeps its place";
    EXPECT_EQ(c->value(kSlotX), 30) << "c follows a directly now";
    delete matcher;
    ASSERT_EQ(root->solve(), nullptr);
}

TEST_F(Driver, AreasDestroyedWhileQueuedOrDuringAHook) {
    // Queued in every list, then destroyed.
    root->solver->addPendingArea(c);
    root->solver->addDirtyArea(c);
    c->setWidth(12);
    delete c;
    c = nullptr;
    // A hook that destroys another area waiting in the same detached list.
    rec(1).onAttach = [&]() -> CError* {
        delete a;
        a = nullptr;
        return nullptr;
    };
    root->solver->addPendingArea(a);
    root->solver->addPendingArea(b); // taken first
    ASSERT_EQ(root->solve(), nullptr);
    EXPECT_THAT(log, ElementsAre("attach b", "update b x=0 h=10"));
    EXPECT_EQ(root->children.size(), 1);
    EXPECT_EQ(b->value(kSlotX), 0);
}

TEST(DriverTree, AreasDestroyedInAnyOrder) {
    std::vector<std::string> log;
    for (int32_t order = 0; order < 3; ++order) {
        SCOPED_TRACE(::testing::Message() << "order " << order);
        CRecorder handler("x", &log);
        auto* root = new CViewArea(&handler, nullptr, false);
        root->setWidth(100);
        root->setHeight(100);
        auto* target = new CViewArea(&handler, root, false);
        auto* panel = new CViewArea(&handler, root, true);
        auto* inner = new CViewArea(&handler, panel, false);
        auto* matcher = new CViewArea(&handler, panel, false);
        target->setPlacement(kPlaceTop);
        target->setHeight(10);
        panel->setPlacement(kPlaceFull);
        matcher->setPlacement(kPlaceMatch);
        matcher->setMatchArea(target);
        inner->setPlacement(kPlaceOverlay);
        ASSERT_EQ(root->solve(), nullptr);
        std::vector<CViewArea*> leaves = {target, inner, matcher};
        if (order == 1) std::swap(leaves[0], leaves[2]);
        if (order == 2) std::swap(leaves[0], leaves[1]);
        for (CViewArea* leaf : leaves) delete leaf;
        delete panel;
        ASSERT_EQ(root->solve(), nullptr);
        delete root;
    }
}

} // namespace
