// The close handshake: queues asked in order and performed once everybody confirmed, denials, late and
// posted answers, failing and missing views, and the shared data's close of a window with children.
#include "WindowLifeSupport.h"

#include <gmock/gmock.h>

namespace qel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Drives the window closer's handshake and reads the order of events from gWindowLog, which the
// test views and windows write to. A test loads views with scripted answers, queues them by path
// together with a performer, starts the queue and compares the log. Answers can arrive inside
// startQueue, through the bridge when the pending work runs, or by hand through answerLate. The
// last tests enter from the other end: they send a close event to a window, and the views to ask
// come from the registered windows.
constexpr char kPerformer[] = "ui.performer";

class Closer : public WindowLife {
protected:
    // Views "ui.main.a", "ui.main.b" answering as given ("" confirms at once).
    void loadViews(const char* a, const char* b) {
        // The answers are pasted into attributes unescaped, so they must not contain quotes or
        // other markup characters.
        load(kDefaultSettings, std::string(R"(<test:view name="a" close-answer=")") + a +
                                   R"("/><test:view name="b" close-answer=")" + b + R"("/>)");
    }
    // Creates the queue without starting it, so the caller can still inspect or remove it by the
    // returned id. The views are asked in the order listed; paths are not checked here.
    int32_t queueOf(std::initializer_list<const char*> views) {
        const int32_t id = closer->createQueue(S(kPerformer));
        for (const char* v : views) closer->addQueueWindow(id, S(v));
        return id;
    }
    // Answers a view's late question now.
    std::string answerLate(const char* view, bool confirm) {
        auto* v = tree.at<CTestView>(view);
        // Only the attribute map is assigned, through the base class, so the saved question is put
        // into a fresh event. The view must have been asked first, otherwise there is no question
        // to answer.
        CEventParams question;
        *static_cast<CAttrMap*>(&question) = v->lateQuestion;
        return errorText(v->answerCloseRequest(&question, confirm, false));
    }
};

// Both views confirm while they are being asked, so the handshake is over before startQueue
// returns and no pending work has to run.
TEST_F(Closer, EveryViewConfirmingAtOncePerformsOnceInsideStart) {
    loadViews("", "");
    const int32_t id = queueOf({"ui.main.a", "ui.main.b"});
    EXPECT_EQ(errorText(closer->startQueue(id)), "");
    EXPECT_THAT(gWindowLog, ElementsAre("ui.main.a pre-close-window", "ui.main.b pre-close-window",
                                        "ui.performer perform-close-window"));
    EXPECT_EQ(closer->queueCount(), 0);

    // Answers after the queue is gone change nothing.
    CEventParams question;
    // A view finds its way back to the closer by these two values, the queue id and the closer's
    // full name. The closer still exists here, only the queue is gone.
    question.findOrInsertC(kParamQueueId)->value.setInt(id);
    question.findOrInsertC(kParamWindowCloser)->value.setString(closer->getFullName());
    EXPECT_EQ(errorText(tree.at<CView>("ui.main.a")->answerCloseRequest(&question, true, false)), "");
    CEventParams stray;
    // This answer goes straight to the closer, with no view in between. An id that matches no
    // queue is ignored and is not an error.
    stray.findOrInsertC(kParamQueueId)->value.setInt(id);
    stray.findOrInsertC(kParamWindow)->value.setString(S("ui.main.b"));
    EXPECT_EQ(errorText(closer->runEvent(S(kEventConfirmCloseWindow), &stray)), "");
    // Still the three entries from above: neither answer led to a second perform.
    EXPECT_EQ(gWindowLog.size(), 3u);
}

// Nobody before the denying view is still unanswered, so its denial takes effect at once and b,
// which would confirm, never gets the question.
TEST_F(Closer, AFirstDenialRemovesTheQueueAndAsksNobodyElse) {
    loadViews(kAnswerDeny, "");
    const int32_t id = queueOf({"ui.main.a", "ui.main.b"});
    EXPECT_EQ(errorText(closer->startQueue(id)), "");
    EXPECT_THAT(gWindowLog, ElementsAre("ui.main.a pre-close-window"));
    EXPECT_EQ(closer->findQueue(id), nullptr);
}

// The ids run 1, 2, 3 although queue 1 was performed and queue 2 removed without a start. An
// answer that carries an old id therefore cannot hit a newer queue.
TEST_F(Closer, AnEmptyQueueIsPerformedAtOnceAndIdsAreNeverReused) {
    load();
    const int32_t first = queueOf({});
    EXPECT_EQ(first, 1);
    EXPECT_EQ(errorText(closer->startQueue(first)), "");
    EXPECT_THAT(gWindowLog, ElementsAre("ui.performer perform-close-window"));
    EXPECT_EQ(queueOf({}), 2);
    closer->removeQueue(2);
    EXPECT_EQ(queueOf({}), 3);
}

// View a keeps its question until answerLate, while b posts its answer, so startQueue returns with
// both answers outstanding.
TEST_F(Closer, LateAndPostedConfirmationsCompleteTheQueue) {
    loadViews(kAnswerLate, kAnswerPost);
    const int32_t id = queueOf({"ui.main.a", "ui.main.b"});
    EXPECT_EQ(errorText(closer->startQueue(id)), "");
    ASSERT_NE(closer->findQueue(id), nullptr);
    tree.system.runPending(); // b's answer arrives through the bridge
    // Now b has confirmed, but one answer is still missing, so the queue has to stay.
    ASSERT_NE(closer->findQueue(id), nullptr);
    // This is the last missing answer, so the perform event is sent from within this call.
    EXPECT_EQ(answerLate("ui.main.a", true), "");
    EXPECT_THAT(gWindowLog, ElementsAre("ui.main.a pre-close-window", "ui.main.b pre-close-window",
                                        "ui.performer perform-close-window"));
    EXPECT_EQ(closer->queueCount(), 0);
}

// Answers count in queue order: b's denial is kept but has no effect while a, which stands before
// it, has not answered.
TEST_F(Closer, ADenialBehindAnUnansweredViewRemovesTheQueueOnceEveryoneAnswered) {
    loadViews(kAnswerLate, kAnswerDeny);
    const int32_t id = queueOf({"ui.main.a", "ui.main.b"});
    EXPECT_EQ(errorText(closer->startQueue(id)), "");
    EXPECT_FALSE(closer->isQueueDenied(id)); // a has not answered yet
    ASSERT_NE(closer->findQueue(id), nullptr);
    // Although a confirms, this call removes the queue, because b's earlier denial now counts. The
    // log gains no perform entry.
    EXPECT_EQ(answerLate("ui.main.a", true), "");
    EXPECT_EQ(closer->findQueue(id), nullptr);
    EXPECT_THAT(gWindowLog, ElementsAre("ui.main.a pre-close-window", "ui.main.b pre-close-window"));
}

// The view's error goes to the console and startQueue still returns no error. The failure ends the
// queue as a denial does, so b is not asked.
TEST_F(Closer, AFailingViewIsPrintedAndNothingCloses) {
    loadViews(kAnswerFail, "");
    const int32_t id = queueOf({"ui.main.a", "ui.main.b"});
    CConsoleCapture capture;
    EXPECT_EQ(errorText(closer->startQueue(id)), "");
    EXPECT_THAT(capture.lines(), ::testing::Contains("The view cannot answer."));
    EXPECT_THAT(gWindowLog, ElementsAre("ui.main.a pre-close-window"));
    EXPECT_EQ(closer->findQueue(id), nullptr);
}

// Paths are resolved when the queue runs, not when they are added, so a has already been asked
// when the lookup of "ui.gone" fails. Unlike a view's own failure, this error is returned and the
// queue remains until something removes it.
TEST_F(Closer, AViewGoneAtStartFailsAndKeepsTheQueue) {
    loadViews("", "");
    const int32_t id = queueOf({"ui.main.a", "ui.gone"});
    const std::string error = errorText(closer->startQueue(id));
    EXPECT_THAT(error, HasSubstr("Unable to find object 'ui.gone'"));
    // The error also names the closer, which tells where the failed lookup was made.
    EXPECT_THAT(error, HasSubstr("ui.window-shared-data.window-closer"));
    EXPECT_NE(closer->findQueue(id), nullptr);
    EXPECT_THAT(gWindowLog, ElementsAre("ui.main.a pre-close-window"));
}

// The main window holds a modal child window and a plain one, registered after it in that order.
constexpr char kChildWindows[] = R"(
    <test:view name="modal" is-root-view="true" is-modal-window="true"><test:window name="window"/></test:view>
    <test:view name="plain" is-root-view="true"><test:window name="window"/></test:view>)";

// The children come before the closing window's own view, so each of them can still object before
// that view is asked. The window that received the close event is also the performer.
TEST_F(Closer, ClosingAWindowAsksTheModalChildThenTheOtherChildThenTheWindow) {
    load(kDefaultSettings, kChildWindows);
    EXPECT_EQ(errorText(window->runEvent(S(kEventCloseWindow))), "");
    EXPECT_THAT(gWindowLog, ElementsAre("ui.main.window close-window", "ui.main.modal pre-close-window",
                                        "ui.main.plain pre-close-window", "ui.main pre-close-window",
                                        "ui.main.window perform-close-window"));
    // Performing only posts the release, so the view can be expected gone only after the pending
    // work has run.
    tree.system.runPending();
    EXPECT_EQ(tree.at<CView>("ui.main"), nullptr); // released through the bridge
}

// Neither the parent nor the sibling is involved: the views asked are the closing window's own and
// its children's, and this one has no children.
TEST_F(Closer, ClosingAChildWindowAsksOnlyIt) {
    load(kDefaultSettings, kChildWindows);
    auto* plain = tree.at<CTestWindow>("ui.main.plain.window");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(errorText(plain->runEvent(S(kEventCloseWindow))), "");
    EXPECT_THAT(gWindowLog, ElementsAre("ui.main.plain.window close-window", "ui.main.plain pre-close-window",
                                        "ui.main.plain.window perform-close-window"));
}

TEST_F(Closer, AStaleWindowNameIsLeftOutOfTheCloseWithALine) {
    load(kDefaultSettings, kChildWindows);
    // A second registration of the plain window outlives it: its name no longer resolves.
    auto* plain = tree.at<CTestWindow>("ui.main.plain.window");
    ASSERT_EQ(errorText(data->addWindow(plain)), "");
    tree.at<CView>("ui.main.plain")->destroy();
    CConsoleCapture capture;
    EXPECT_EQ(errorText(window->runEvent(S(kEventCloseWindow))), "");
    EXPECT_THAT(capture.lines(),
                ::testing::Contains("Window 'ui.main.plain.window' no longer exists: left out "
                                    "of the close // ui.window-shared-data"));
    // Compared with the full close above, only the entry of the plain view is missing. A name that
    // no longer resolves counts neither as a denial nor as an error.
    EXPECT_THAT(gWindowLog, ElementsAre("ui.main.window close-window", "ui.main.modal pre-close-window",
                                        "ui.main pre-close-window", "ui.main.window perform-close-window"));
}

} // namespace
} // namespace qel::test
