// The window opener: requests made at once or after what they wait for is gone, refreshed in place,
// dropped after their timeout, popup windows told to their opener's window, creation errors, and the
// opener's timer, which exists exactly while requests wait.
#include "WindowLifeSupport.h"

#include <gmock/gmock.h>

namespace qel::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The opener of each request that names no other. It stands in the tree after load(), so windows
// made for it appear as its children, such as ui.main.button.p1.
constexpr char kButton[] = "ui.main.button";
// What most waiting requests wait for. Tests destroy it to let those requests go on.
constexpr char kBlocker[] = "ui.main.knob";
constexpr char kTimerPath[] = "ui.window-shared-data.window-opener.update-timer";

class Opener : public WindowLife {
protected:
    // Returns the error as text, empty on success. The name goes both into the params and into the
    // call, since a record keeps the two separately. The params end with this call, yet a waiting
    // record's params are read later, so a record must not point at these.
    std::string request(const char* tag, const char* name, const char* waitPath, bool showError = false,
                        const char* opener_ = kButton) {
        CEventParams params;
        params.findOrInsertC("request-name")->value.setString(S(name));
        return errorText(opener->addRequest(S(opener_), S(tag), S(name), &params, S(waitPath), showError));
    }
    bool exists(const std::string& path) { return tree.root->findObject(CString(path.c_str())) != nullptr; }
};

TEST_F(Opener, ARequestWithNothingToWaitForMakesItsWindowAtOnce) {
    load();
    // Two ways to have nothing to wait for: no path, and a path that names no object. Each round
    // has a window name of its own, so the second cannot pass because of the first round's window.
    for (const char* waitPath : {"", "ui.nowhere"}) {
        SCOPED_TRACE(std::string("wait path '") + waitPath + "'");
        const std::string name = std::string("p") + (*waitPath ? "2" : "1");
        EXPECT_EQ(request("test:separate", name.c_str(), waitPath), "");
        EXPECT_TRUE(exists(std::string(kButton) + "." + name));
        EXPECT_EQ(opener->requestCount(), 0);
        EXPECT_FALSE(exists(kTimerPath));
    }
    EXPECT_THAT(gWindowLog,
                Contains("ui.main.button popup-created 0 ui.main.button.p1.window test:separate"));
}

TEST_F(Opener, TheSameOpenerAndTagKeepOneRecordWithTheLaterRequest) {
    load();
    EXPECT_EQ(request("test:separate", "first", kBlocker), "");
    // Long enough to tell the two request times apart, and well below the 5 second timeout, so the
    // first record is still there to be replaced.
    tree.system.advance(1.0);
    // Waits for something that exists. Otherwise the request would be served at once and leave no
    // record to look at.
    EXPECT_EQ(request("test:separate", "second", "ui.main"), "");
    ASSERT_EQ(opener->requestCount(), 1);
    const TWindowRequest* r = opener->requestAt(0);
    EXPECT_EQ(r->windowName, S("second"));
    EXPECT_EQ(r->waitPath, S("ui.main"));
    EXPECT_EQ(r->params->findC("request-name")->value.getString(), S("second"));
    // The wait starts anew with the later request: the time is that of the second call, not of the
    // first one a second earlier.
    EXPECT_DOUBLE_EQ(r->requestTime, plat::uiClock().nowSeconds());
    EXPECT_DOUBLE_EQ(r->waitTimeout, 5.0);
    // Another tag of the same opener is another record.
    EXPECT_EQ(request("test:popup", "third", kBlocker), "");
    EXPECT_EQ(opener->requestCount(), 2);
}

TEST_F(Opener, AWaitingRequestIsMadeOnTheFirstTickAfterWhatItWaitsForIsGone) {
    load();
    EXPECT_EQ(request("test:separate", "late", kBlocker), "");
    EXPECT_FALSE(exists("ui.main.button.late"));
    EXPECT_TRUE(exists(kTimerPath));
    // Ticks that pass while the blocker stands must not make the window.
    tree.system.advance(0.5);
    EXPECT_FALSE(exists("ui.main.button.late"));
    tree.at<CObject>(kBlocker)->destroy();
    tree.system.advance(0.2);
    EXPECT_TRUE(exists("ui.main.button.late"));
    EXPECT_EQ(opener->requestCount(), 0);
    EXPECT_FALSE(exists(kTimerPath));
    // The pointer must be cleared along with the timer object, or it would outlive what it points
    // to.
    EXPECT_EQ(opener->intervalTimer, nullptr);
}

TEST_F(Opener, ARequestStillWaitingAfterItsTimeoutIsDroppedWithoutAnError) {
    load();
    EXPECT_EQ(request("test:separate", "never", kBlocker), "");
    // Just short of the 5 second timeout. The next step brings the wait to 5.3 seconds, which
    // leaves room for a tick after the limit, as a record is dropped by a tick and not at the
    // exact moment.
    tree.system.advance(4.9);
    EXPECT_EQ(opener->requestCount(), 1);
    tree.system.advance(0.4);
    EXPECT_EQ(opener->requestCount(), 0);
    EXPECT_FALSE(exists(kTimerPath));
    // If the record had only been hidden, the blocker's end would now let its window be made.
    tree.at<CObject>(kBlocker)->destroy();
    tree.system.advance(1.0);
    EXPECT_FALSE(exists("ui.main.button.never"));
}

TEST_F(Opener, APopupWindowIsToldToTheOpenersWindowAndCountsAsLocal) {
    load();
    EXPECT_EQ(request("test:popup-window", "pw", ""), "");
    // The order matters: the opener's window hears of the change before the button hears of the
    // creation. The 1 marks a local popup, where a separate window logs 0.
    EXPECT_THAT(gWindowLog,
                ElementsAre("ui.main.window popup-changed ui.main.button ui.main.button.pw",
                            "ui.main.button popup-created 1 ui.main.button.pw.window test:popup-window"));
    EXPECT_TRUE(button->popupPath.has_value());
    EXPECT_EQ(button->isPopupOpen, 1);
}

TEST_F(Opener, AnOpenerThatIsGoneServesItsRequestWithoutAWindow) {
    load();
    EXPECT_EQ(request("test:separate", "x", "", false, "ui.nobody"), "");
    EXPECT_EQ(opener->requestCount(), 0);
    EXPECT_TRUE(gWindowLog.empty());
}

TEST_F(Opener, ACreationErrorIsReturnedOrShownInAnErrorPopup) {
    load();
    // With showError off the error goes back to the caller. The failed request is not kept for
    // another try.
    const std::string error = request("test:missing", "bad", "");
    EXPECT_THAT(error, HasSubstr("Run-time template 'test:missing' does not exist."));
    EXPECT_THAT(error, HasSubstr("ui.window-shared-data.window-opener"));
    EXPECT_EQ(opener->requestCount(), 0);
    EXPECT_FALSE(exists("ui.main.button.bad"));

    // Shown: the opener view's error popup carries the message, and the request counts as served.
    EXPECT_EQ(request("test:missing", "bad", "", true), "");
    EXPECT_EQ(opener->requestCount(), 0);
    // The failed request brought its own name, so the error popup is the first to take a numbered
    // one.
    auto* popup = tree.at<CView>("ui.main.button.popup-1");
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->getAttrString(kParamTitleMessage),
              S("Run-time template 'test:missing' does not exist."));
}

TEST_F(Opener, APassEndingInAnErrorKeepsOnlyTheRequestsItDidNotServe) {
    // A second blocker keeps some requests waiting when the first one is destroyed.
    load(kDefaultSettings, R"(<test:view name="blocker2"/>)");
    EXPECT_EQ(request("test:separate", "made", kBlocker, false, kButton), "");
    EXPECT_EQ(request("test:missing", "bad", kBlocker, false, kButton), "");
    // Shares its tag with "made", but its other opener makes it a record of its own.
    EXPECT_EQ(request("test:separate", "after", kBlocker, false, "ui.main.knob.nothing"), "");
    EXPECT_EQ(request("test:popup", "waiting", "ui.main.blocker2"), "");
    ASSERT_EQ(opener->requestCount(), 4);
    // No time passes between this and the next request, so the timer cannot run the pass first and
    // take the error away from the caller.
    tree.at<CObject>(kBlocker)->destroy();
    // The next request runs the pass: "made" is made, "bad" fails.
    EXPECT_THAT(request("test:popup-window", "trigger", "ui.main.blocker2"), HasSubstr("test:missing"));
    EXPECT_TRUE(exists("ui.main.button.made"));
    // Four records and the new one make five; "made" and "bad" are taken out. The error ended the
    // pass before "after" was reached, and "trigger" is kept although its own call returned the
    // error of "bad".
    ASSERT_EQ(opener->requestCount(), 3);
    EXPECT_EQ(opener->requestAt(0)->windowName, S("after"));
    EXPECT_EQ(opener->requestAt(1)->windowName, S("waiting"));
    EXPECT_EQ(opener->requestAt(2)->windowName, S("trigger"));
    // The next pass does not make "made" again.
    tree.system.advance(0.2);
    EXPECT_FALSE(exists("ui.main.button.made#1"));
    EXPECT_EQ(opener->requestCount(), 2); // "after" served (its opener is gone)
}

} // namespace
} // namespace qel::test
