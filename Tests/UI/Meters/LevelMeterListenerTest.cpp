// The level meter listener under a recording meter view in a headless tree (fake user-interface
// clock): decibels, channels made by items, routing by channel text, single-band and fixed-band
// filters, the channel-group filter, combination of values, timeouts, freezing, the range checks on
// queries and item indexes, and the owner's and listener's initialisation errors.
#include "Core/CRuntimeObjects.h"
#include "Support/Registration.h"
#include "Support/UiTree.h"
#include "UI/CIntervalTimer.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CUIEventBridge.h"
#include "UI/CValueList.h"
#include "UI/ControlsCreators.h"

#include <cmath>
#include <string>
#include <vector>

namespace qel::test {
namespace {

CString S(const char* text) {
    return CString(text);
}

constexpr char kViz[] = "meter-out";

// A meter view stand-in: attaches its listeners at initChilds and records every report.
class CRecordingMeter : public CObject, public CLevelMeterListenerOwner {
public:
    // The base call initialises the children before initOwner attaches the listeners among them;
    // an error from the base ends the initialisation here.
    CError* initChilds() override {
        QEL_TRY(CObject::initChilds());
        return initOwner(this);
    }
    // A line holds the listener's index, the band and the time: "band 0 0 2.5". Band -1 stands for
    // all bands at once, as a reset reports it.
    void onBandValuesChanged(int32_t index, int32_t band, double time) override {
        calls.push_back("band " + std::to_string(index) + " " + std::to_string(band) + " " + num(time));
    }
    void onChannelValuesChanged(int32_t index, int32_t channel, double time) override {
        calls.push_back("channel " + std::to_string(index) + " " + std::to_string(channel) + " " + num(time));
    }
    // Level comes before peak, as in "raw 0 1 2.5 0.5 0.25".
    void onRawValues(int32_t index, int32_t channel, double time, double level, double peak) override {
        calls.push_back("raw " + std::to_string(index) + " " + std::to_string(channel) + " " + num(time) +
                        " " + num(level) + " " + num(peak));
    }
    void onChannelCountChanged(int32_t index) override { calls.push_back("count " + std::to_string(index)); }
    // "%g" drops trailing zeros, so 2.5 gives "2.5" and -1.0 gives "-1"; the expected lines in the
    // tests rely on this.
    static std::string num(double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", v);
        return text;
    }
    static CObject* create() { return new CRecordingMeter(); }
    // Keeps the reports in the order they arrive, so a comparison also checks which one came
    // first.
    std::vector<std::string> calls;
};

// An exchange without an audio client that is active: the listeners' timeouts run.
class CIdleExchange : public CVizExchange {
public:
    // Goes straight to CObject's init and leaves out that of CVizExchange, so the exchange starts
    // without what the latter would set up.
    CError* init() override { return CObject::init(); }
    static CObject* create() { return new CIdleExchange(); }
};

// The fields of one meter item (stamped 2.5 s).
struct TMeterItem {
    // Counted from zero, so an item for channel 5 needs six channels.
    uint32_t channel;
    double level, peak;
    // The band is sent as the item's stackIndex. Group 0 is the one selected when there is no
    // selector, so an item with the defaults passes the group filter.
    uint32_t band = 0, group = 0;
};
TMeterItem meterItem(uint32_t channel, double level, double peak, uint32_t band = 0, uint32_t group = 0) {
    return {channel, level, peak, band, group};
}

class LevelMeterListener : public ::testing::Test {
protected:
    void SetUp() override {
        static const CCreatorEntry table[] = {
            {"test:meter", CRecordingMeter::create, CObject::initClassInfo},
            {"test:viz-exchange", CIdleExchange::create, CVizExchange::initClassInfo},
            {"", nullptr, nullptr},
        };
        ASSERT_EQ(registerCreatorTablesOnce({coreCreatorTable, runtimeCreatorTable, uiEventBridgeCreatorTable,
                                             valueListCreatorTable, intervalTimerCreatorTable,
                                             controlsCreatorTable, table}),
                  "");
    }

    // Loads a meter "ui.m" with the given attributes and one listener "l" with its own.
    std::string load(const std::string& meterAttrs, const std::string& listenerAttrs,
                     const std::string& listenerBody = "") {
        // The interval-timer template is what a listener names in interval-timer-tag to get its
        // timer. Its interval of 1.0 is a starting value, which the listener replaces with its own
        // timeout.
        const std::string doc =
            "<doc><ui:ui-event-bridge name=\"ui\">"
            "<template name=\"ui:interval-timer\"><ui:interval-timer interval=\"1.0\"/></template>"
            "<test:viz-exchange name=\"viz-exchange\"/>"
            "<ui:value-list-manual name=\"routing\"/><ui:value-list-manual name=\"labels\"/>"
            "<test:meter name=\"m\" " +
            meterAttrs + "><ui:level-meter-listener name=\"l\" " + listenerAttrs + ">" + listenerBody +
            "</ui:level-meter-listener></test:meter></ui:ui-event-bridge></doc>";
        std::string result = tree.load(doc);
        // Fetched whether or not the load worked, so a test checks the returned error before it
        // uses them.
        meter = tree.at<CRecordingMeter>("ui.m");
        listener = tree.at<CLevelMeterListener>("ui.m.l");
        return result;
    }
    std::string loadPlain(const std::string& listenerAttrs = "") {
        return load("combo-mode=\"max\" combo-mode-peak=\"max\"",
                    std::string("viz-name=\"") + kViz + "\" " + listenerAttrs);
    }
    void send(const TMeterItem& fields) {
        CAudioVizDataMeter item;
        item.channel = fields.channel;
        item.level = fields.level;
        item.peakLevel = fields.peak;
        item.stackIndex = fields.band;
        item.group = fields.group;
        // One fixed time for all items; it comes back in the reports as 2.5.
        item.time = 2.5;
        listener->onVizData(S(kViz), item);
    }
    double level(int32_t channel, bool peak = false, bool* active = nullptr) {
        // The query fills this in even when it returns false: for a channel outside the range it
        // is the decibel floor.
        double value = 0.0;
        const bool on = listener->getChannelLevel(channel, peak, value);
        if (active) *active = on;
        return value;
    }

    UiTree tree;
    CRecordingMeter* meter = nullptr;
    CLevelMeterListener* listener = nullptr;
};

TEST(LevelMeterDecibels, ZeroIsTheFloorAndTheMagnitudeCounts) {
    // Zero is replaced by 1e-15 before the logarithm, so silence is a finite value near -300 dB
    // and not minus infinity.
    EXPECT_EQ(levelToDb(0.0), 20.0 * std::log10(1e-15));
    EXPECT_NEAR(levelToDb(0.0), -300.0, 1e-9);
    EXPECT_NEAR(levelToDb(1.0), 0.0, 1e-14);
    // The sign is dropped before the logarithm, so -1.0 is full scale just like 1.0.
    EXPECT_NEAR(levelToDb(-1.0), 0.0, 1e-14);
    EXPECT_NEAR(levelToDb(0.5), 20.0 * std::log10(0.5), 1e-12);
}

TEST_F(LevelMeterListener, AFirstItemOfChannelFiveMakesSixChannelsFiveOfThemInactive) {
    ASSERT_EQ(loadPlain(), "");
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(listener->getListenerIndex(), 0);
    send(meterItem(5, 0.5, 0.25));
    EXPECT_EQ(listener->getChannelCount(), 6);
    for (int32_t c = 0; c < 5; ++c) {
        SCOPED_TRACE("channel without data");
        // Starts as true, so the false below must have come from the query.
        bool active = true;
        EXPECT_NEAR(level(c, false, &active), -300.0, 1e-9);
        EXPECT_FALSE(active);
    }
    bool active = false;
    EXPECT_NEAR(level(5, false, &active), 20.0 * std::log10(0.5), 1e-12);
    EXPECT_TRUE(active);
    EXPECT_NEAR(level(5, true), 20.0 * std::log10(0.25), 1e-12);
    // Looks for the two reports among whatever else was recorded and does not check their order.
    EXPECT_NE(std::find(meter->calls.begin(), meter->calls.end(), "channel 0 5 2.5"), meter->calls.end());
    EXPECT_NE(std::find(meter->calls.begin(), meter->calls.end(), "band 0 0 2.5"), meter->calls.end());
}

// Queries outside the channels and items with indexes past the channel layer's limit.
TEST_F(LevelMeterListener, QueriesOutsideTheChannelsAndHugeIndexesGiveNothing) {
    ASSERT_EQ(loadPlain(), "");
    bool active = true;
    // No item has come yet, so there are no channels and even the floor value comes from the range
    // check.
    EXPECT_EQ(level(-1, false, &active), levelToDb(0.0));
    EXPECT_FALSE(active);
    send(meterItem(1, 1.0, 1.0));
    ASSERT_EQ(listener->getChannelCount(), 2);
    active = true;
    // Two channels mean indexes 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(level(2, false, &active), levelToDb(0.0)); // channel 2 of 2
    EXPECT_FALSE(active);
    send(meterItem(70000, 1.0, 1.0));
    // The channel is valid and only the band is too large. The whole item is dropped, which is why
    // channel 0 is still inactive at the end.
    send(meterItem(0, 1.0, 1.0, 70000));
    EXPECT_EQ(listener->getChannelCount(), 2);
    EXPECT_EQ(listener->getBandCount(), 1);
    EXPECT_FALSE(listener->isChannelActive(0));
}

TEST_F(LevelMeterListener, RoutingTakesTheFirstListItemWithTheChannelsText) {
    ASSERT_EQ(load("combo-mode=\"max\" combo-mode-peak=\"max\" use-channel-routing=\"true\" "
                   "audio-channels-list=\"ui.routing\" audio-in-channel-labels=\"ui.labels\"",
                   std::string("viz-name=\"") + kViz + "\""),
              "");
    CArray<CString*> items;
    // Routing searches the list for the incoming channel's number counted from one; the position
    // of the match becomes the channel. Incoming 0 looks for "1" and lands at position 1, incoming
    // 1 looks for "2" and lands at position 0.
    items.add(S("2"));
    items.add(S("1"));
    ASSERT_EQ(errorText(tree.at<CValueList>("ui.routing")->setValues(items)), "");
    send(meterItem(0, 0.5, 0.5));
    EXPECT_TRUE(listener->isChannelActive(1));
    EXPECT_FALSE(listener->isChannelActive(0));
    send(meterItem(1, 0.25, 0.25));
    EXPECT_TRUE(listener->isChannelActive(0));
    EXPECT_NEAR(level(0), 20.0 * std::log10(0.25), 1e-12);
    EXPECT_NEAR(level(1), 20.0 * std::log10(0.5), 1e-12);
    meter->calls.clear();
    send(meterItem(2, 1.0, 1.0)); // "3" is in no item
    EXPECT_EQ(listener->getChannelCount(), 2);
    // The unrouted item is dropped before it makes a channel or a report.
    EXPECT_TRUE(meter->calls.empty());
}

TEST_F(LevelMeterListener, BandFilters) {
    ASSERT_EQ(loadPlain(), "");
    // With a single band chosen, items of other bands are dropped and those of band 2 are stored
    // as band 0, so one band is enough.
    meter->singleBand = 2;
    send(meterItem(0, 0.5, 0.5, 1));
    EXPECT_FALSE(listener->isChannelActive(0)); // band 1 dropped
    send(meterItem(0, 0.5, 0.5, 2));
    EXPECT_EQ(listener->getBandCount(), 1); // stored as band 0
    EXPECT_TRUE(listener->isBandActive(0));

    meter->singleBand = -1;
    send(meterItem(0, 0.5, 0.5, 1));
    send(meterItem(0, 0.5, 0.5, 2));
    // With the filter off the bands keep their own numbers, and band 2 needs three bands.
    EXPECT_EQ(listener->getBandCount(), 3);

    // A fixed count keeps later items from adding bands: band 5 would otherwise need six.
    listener->setBandCount(2, true);
    send(meterItem(0, 0.5, 0.5, 5));
    EXPECT_EQ(listener->getBandCount(), 2);
    EXPECT_TRUE(listener->isBandCountFixed());
    // A reset also lifts the fixed count, so the same item now makes six bands.
    listener->onVizReset(); // not fixed any more
    send(meterItem(0, 0.5, 0.5, 5));
    EXPECT_EQ(listener->getBandCount(), 6);
}

TEST_F(LevelMeterListener, ItemsOfAnotherGroupNeedShowAllAndNoIgnore) {
    struct Case {
        const char* what;
        bool showAll;
        const char* listenerAttrs;
        bool taken;
    };
    // An item of another group gets through when the meter shows all channels and the listener
    // does not opt out; the third row shows that the listener's flag outweighs the meter's.
    const Case cases[] = {
        {"plain meter", false, "", false},
        {"show all", true, "", true},
        {"show all but ignore", true, "is-ignore-all-channel-meters=\"true\"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UiTree fresh;
        std::swap(tree.root, fresh.root); // the old tree goes with fresh
        ASSERT_EQ(loadPlain(c.listenerAttrs), "");
        meter->showAllChannels = c.showAll;
        send(meterItem(0, 0.5, 0.5, 0, 1)); // group 1; no selector selects group 0
        EXPECT_EQ(listener->isChannelActive(0), c.taken);
        // An item of the selected group is taken in all three cases, so the refusals above come
        // from the group and not from a listener that takes nothing.
        send(meterItem(1, 0.5, 0.5, 0, 0));
        EXPECT_TRUE(listener->isChannelActive(1));
        // The second swap gives this case's tree to fresh and puts back the root that tree held
        // before, so the cases do not build on one another. meter and listener still point into
        // the tree that goes away, until the next load sets them.
        std::swap(tree.root, fresh.root);
    }
}

TEST_F(LevelMeterListener, CombiningValues) {
    ASSERT_EQ(loadPlain(), "");
    CArray<double> none, two, pythagoras;
    two.add(-3.0);
    two.add(-1.0);
    pythagoras.add(3.0);
    pythagoras.add(4.0);
    // Starts at neither 0 nor a possible result, so the 0.0 after the empty array shows that the
    // output is written even when the call returns false.
    double result = 7.0;
    EXPECT_FALSE(listener->combineValues(none, result, kComboMax));
    EXPECT_EQ(result, 0.0);
    EXPECT_TRUE(listener->combineValues(two, result, kComboMax));
    EXPECT_EQ(result, -1.0);
    EXPECT_TRUE(listener->combineValues(two, result, kComboMin));
    EXPECT_EQ(result, -3.0);
    EXPECT_TRUE(listener->combineValues(two, result, kComboSum));
    EXPECT_EQ(result, -4.0);
    EXPECT_TRUE(listener->combineValues(two, result, kComboAvg));
    EXPECT_EQ(result, -2.0);
    // The mean of 9 and 16 is 12.5, and its root is about 3.54.
    EXPECT_TRUE(listener->combineValues(pythagoras, result, kComboRms));
    EXPECT_NEAR(result, std::sqrt(12.5), 1e-15);
    // A mode that is not known still returns true, with 0 as the result; true tells that there
    // were values, not that the mode was valid.
    EXPECT_TRUE(listener->combineValues(two, result, 9));
    EXPECT_EQ(result, 0.0);

    // Two channels through the owner's modes: max of channel peaks in dB, average over channels.
    send(meterItem(0, 0.5, 0.5));
    send(meterItem(1, 0.25, 0.25));
    // The second argument picks how channels are combined: 1 takes the largest, -1 the smallest
    // and 0 the average.
    EXPECT_NEAR(listener->getCombinedLevel(false, 1), 20.0 * std::log10(0.5), 1e-12);
    EXPECT_NEAR(listener->getCombinedLevel(false, -1), 20.0 * std::log10(0.25), 1e-12);
    // The average is taken over decibels: (-6.02 - 12.04) / 2 = -9.03, the same as 10 * log10(0.5
    // * 0.25).
    EXPECT_NEAR(listener->getCombinedLevel(false, 0), 10.0 * std::log10(0.125), 1e-12);
    EXPECT_NEAR(listener->getBandLevel(0), 0.5, 1e-15); // linear, max over channels
}

TEST_F(LevelMeterListener, ATimeoutOfOneHundredthMakesNoTimer) {
    ASSERT_EQ(loadPlain("inactive-timeout=\"0.01\" interval-timer-tag=\"ui:interval-timer\""), "");
    // At a timeout of 0.01 the listener makes no timer even though a timer tag is given, so
    // silence cannot switch its channels off by a tick.
    EXPECT_EQ(listener->getTimer(), nullptr);
    EXPECT_EQ(listener->findObject(S(".update-timer")), nullptr);
}

TEST_F(LevelMeterListener, SilentBandsGoFirstThenAllChannelsReset) {
    ASSERT_EQ(loadPlain("inactive-timeout=\"0.35\" interval-timer-tag=\"ui:interval-timer\""), "");
    ASSERT_NE(listener->getTimer(), nullptr);
    // The timer ticks at the listener's own timeout; the 1.0 from the template is overwritten.
    EXPECT_EQ(listener->getTimer()->getAttrReal(kAttrIntervalSeconds), 0.35);
    // Timeouts apply while the exchange is running, so it has to be started before time passes.
    tree.at<CVizExchange>("ui.viz-exchange")->startViz();
    send(meterItem(0, 0.5, 0.5));
    tree.system.advance(0.2);
    send(meterItem(1, 0.5, 0.5));
    meter->calls.clear();
    tree.system.advance(0.2); // channel 0 silent 0.4 s, channel 1 and band 0 0.2 s
    // The tick is posted and not handled on the spot, so the pending events have to run before the
    // results are checked.
    ASSERT_EQ(errorText(listener->getTimer()->postEvent(S(kEventIntervalTick), false)), "");
    tree.system.runPending();
    // Channel 0, silent for longer than 0.35 s, goes off without a report of its own.
    EXPECT_TRUE(meter->calls.empty()); // band 0 had data from channel 1 0.2 s ago
    EXPECT_TRUE(listener->isBandActive(0));
    EXPECT_FALSE(listener->isChannelActive(0));
    EXPECT_TRUE(listener->isChannelActive(1));
    meter->calls.clear();
    // Channel 1 and band 0 now reach 0.4 s as well, so nothing is left active and the whole
    // listener resets.
    tree.system.advance(0.2);
    ASSERT_EQ(errorText(listener->onUpdateTimer()), "");
    // The bands' report first, then the reset's.
    EXPECT_EQ(meter->calls, (std::vector<std::string>{"band 0 -1 -1", "channel 0 -1 0", "band 0 -1 -1"}));
    EXPECT_FALSE(listener->isChannelActive(1));
}

TEST_F(LevelMeterListener, WithoutAnActiveExchangeNothingTimesOut) {
    ASSERT_EQ(loadPlain("inactive-timeout=\"0.35\" interval-timer-tag=\"ui:interval-timer\""), "");
    send(meterItem(0, 0.5, 0.5));
    // Nearly three times the timeout, so the exchange that is not running is what keeps the
    // channel on.
    tree.system.advance(1.0);
    ASSERT_EQ(errorText(listener->onUpdateTimer()), ""); // the exchange has not started
    EXPECT_TRUE(listener->isChannelActive(0));
    EXPECT_TRUE(listener->isBandActive(0));
}

TEST_F(LevelMeterListener, RawModeHandsItemsOnAndStoresNothing) {
    ASSERT_EQ(loadPlain("is-raw-mode=\"true\""), "");
    send(meterItem(1, 0.5, 0.25));
    // The channel count still grows with the item, while the channel stays inactive and no band is
    // made.
    EXPECT_EQ(listener->getChannelCount(), 2);
    EXPECT_FALSE(listener->isChannelActive(1));
    EXPECT_EQ(listener->getBandCount(), 0);
    // The new count is reported before the values, so the owner knows of the channel when its
    // values arrive.
    EXPECT_EQ(meter->calls, (std::vector<std::string>{"count 0", "raw 0 1 2.5 0.5 0.25"}));
    meter->calls.clear();
    listener->onVizReset();
    // A reset in raw mode is a single raw report for channel -1 with zeros, in place of the
    // channel and band reports.
    EXPECT_EQ(meter->calls, std::vector<std::string>{"raw 0 -1 0 0 0"});
}

TEST_F(LevelMeterListener, AGroupPerChannelListTakesOtherGroupsChannelsOff) {
    ASSERT_EQ(load("combo-mode=\"max\" combo-mode-peak=\"max\"", std::string("viz-name=\"") + kViz + "\"",
                   "<ui:value-list-manual name=\"group-per-channel-values\"/>"),
              "");
    send(meterItem(0, 0.5, 0.5));
    send(meterItem(1, 0.5, 0.5));
    meter->calls.clear();
    CArray<CString*> items;
    // "x" is left out and does not hold a place, so "1" moves up and becomes the group of channel
    // 1, although it is the third item.
    for (const char* text : {"0", "x", "1"}) items.add(S(text));
    ASSERT_EQ(errorText(tree.at<CValueList>("ui.m.l.group-per-channel-values")->setValues(items)), "");
    // The change of the list reaches the listener through the pending events.
    tree.system.runPending();
    ASSERT_EQ(listener->getGroupPerChannel().size(), 2); // "x" is no group
    EXPECT_EQ(listener->getGroupPerChannel()[1], 1);
    EXPECT_TRUE(listener->isChannelActive(0));
    EXPECT_FALSE(listener->isChannelActive(1)); // group 1 is not the selected 0
    // Switching a channel off by its group brings one report for all bands and none for the
    // channel.
    EXPECT_EQ(meter->calls, std::vector<std::string>{"band 0 -1 0"});
}

TEST_F(LevelMeterListener, AFrozenListenerIgnoresItemsAndUnfreezingResets) {
    ASSERT_EQ(loadPlain(), "");
    send(meterItem(0, 0.5, 0.5));
    listener->setFrozen(true);
    meter->calls.clear();
    send(meterItem(1, 0.5, 0.5));
    // A frozen listener ignores a reset too, so channel 0 stays active with its last level.
    listener->onVizReset();
    EXPECT_TRUE(meter->calls.empty());
    EXPECT_TRUE(listener->isChannelActive(0));
    // Letting go of the freeze runs the reset itself, with the same two reports as after a
    // timeout.
    listener->setFrozen(false);
    EXPECT_FALSE(listener->isChannelActive(0));
    EXPECT_EQ(meter->calls, (std::vector<std::string>{"channel 0 -1 0", "band 0 -1 -1"}));
    // A reset clears the active flags and leaves the stored levels, so a reader has to check the
    // flag before using a level.
    EXPECT_NEAR(level(0), 20.0 * std::log10(0.5), 1e-12); // stale value kept, inactive
}

TEST_F(LevelMeterListener, InitialisationErrors) {
    struct Case {
        const char* what;
        const char* meterAttrs;
        const char* listenerAttrs;
        const char* message;
    };
    // Mode names are matched in lower case, so "Sum" is refused. Each row is valid up to the
    // attribute it is about: the second has a good combo mode, so the peak mode is reached, and
    // the third has both modes right, so the missing name is what fails.
    const Case cases[] = {
        {"capitalised combo", "combo-mode=\"Sum\" combo-mode-peak=\"max\"", "viz-name=\"x\"",
         "Invalid combo mode."},
        {"unknown peak combo", "combo-mode=\"sum\" combo-mode-peak=\"median\"", "viz-name=\"x\"",
         "Invalid peak combo mode."},
        {"no visualisation name", "combo-mode=\"sum\" combo-mode-peak=\"sum\"", "",
         "Visual object name is not defined."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UiTree fresh;
        std::swap(tree.root, fresh.root);
        const std::string error = load(c.meterAttrs, c.listenerAttrs);
        // Searches within the error, as the message may be only a part of the whole text.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        std::swap(tree.root, fresh.root);
    }
}

} // namespace
} // namespace qel::test
