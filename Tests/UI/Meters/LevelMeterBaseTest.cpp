// The level meter views' base in a headless view tree, fed with items straight into its listener: the
// value texts, the overall peak and level (surround weighting, peak modes, no active channel), the
// output list with stand-in channels, thresholds from user-interface parameters, freezing and group
// changes, the missing listener, and its class-info rows through the registration check.
#include "Support/ClassInfoCheck.h"
#include "Support/EventCounter.h"
#include "UI/CLevelMeterBase.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/ControlsCreators.h"
#include "UI/Views/ViewTestSupport.h"

#include <gmock/gmock.h>

#include <cmath>

namespace qel::test {
namespace {

using ::testing::HasSubstr;

// Loads a meter with one listener from markup, passes items to the listener and checks what the
// meter derives from them. An item goes from send() into the listener's onVizData; the listener
// stores it and tells the meter, which works out sumValue and sumPeak, formats them into
// attributes and, if so set up, fills an output list. loadMeter() has to come before send(),
// because it sets the meter and listener pointers, and dropViews() before a second load in the
// same test. Changes to a group list take effect once the pending events of the loop have run.
inline constexpr char kErrMeterRefused[] = "@qelstr_Test_MeterRefused Refused.";
inline constexpr const char* kTagTestMeter = "test:level-meter";
inline constexpr const char* kTagRefusingMeter = "test:refusing-level-meter";
inline constexpr char kMeterHeader[] = "Sources/UI/CLevelMeterBase";
// Serves both as the listener's viz-name and as the name send() passes along, so the two cannot
// drift apart.
constexpr char kViz[] = "meter-out";

// A meter view on the base with nothing of its own.
class CTestMeter : public CLevelMeterBase {
public:
    static CObject* create() { return new CTestMeter(); }
};

// Its three handlers raise one and the same error, so a call through a class-info row can be
// compared with a direct call of the same handler.
class CRefusingMeter : public CTestMeter {
public:
    CError* attrAcceptSingleBand(CAttrValue*) override { return QEL_RAISE(kErrMeterRefused); }
    CError* onFreeze(CEventParams*) override { return QEL_RAISE(kErrMeterRefused); }
    CError* onGroupChange() override { return QEL_RAISE(kErrMeterRefused); }
    static CObject* create() { return new CRefusingMeter(); }
};

// Level and peak are linear, as an item carries them: 0.5 shows up as about -6.0 dB.
struct TItem {
    uint32_t channel;
    double level, peak;
};

class LevelMeterBase : public ViewChainTest {
protected:
    void SetUp() override {
        static const CCreatorEntry table[] = {
            {kTagTestMeter, CTestMeter::create, CLevelMeterBase::initClassInfo},
            {kTagRefusingMeter, CRefusingMeter::create, CLevelMeterBase::initClassInfo},
            {kTagEventCounter, CEventCounter::create, CEventCounter::initClassInfo},
            {"", nullptr, nullptr}};
        // The test tags have to be registered before markup that names them is loaded.
        ASSERT_EQ(registerCreatorTablesOnce({uiParamCreatorTable, controlsCreatorTable, table}), "");
        ViewChainTest::SetUp();
    }

    // A meter "root.m" with the attributes ("rms" levels and "max" peaks unless they say otherwise) and
    // the children besides its listener "l"; lists "root.out", "root.names", "root.routing", "root.labels".
    std::string loadMeter(std::string attrs, const std::string& children = "",
                          const std::string& listenerBody = "") {
        // The search text includes the equals sign and the quote, so combo-mode-peak="min" is not
        // mistaken for a given combo-mode and the default is still added.
        if (attrs.find("combo-mode=\"") == std::string::npos) attrs += " combo-mode=\"rms\"";
        if (attrs.find("combo-mode-peak=\"") == std::string::npos) attrs += " combo-mode-peak=\"max\"";
        // The children go into the meter itself, while listenerBody goes inside the listener:
        // threshold parameters belong in the first, a group-per-channel list in the second.
        const std::string error =
            loadViews("width=\"100\" height=\"100\"",
                      "<ui:value-list-manual name=\"out\"/><ui:value-list-manual name=\"names\"/>"
                      "<ui:value-list-manual name=\"routing\"/><ui:value-list-manual name=\"labels\"/>"
                      "<test:level-meter name=\"m\" " +
                          attrs + ">" + children + "<ui:level-meter-listener name=\"l\" viz-name=\"" + kViz +
                          "\">" + listenerBody + "</ui:level-meter-listener></test:level-meter>");
        // Both pointers belong to the tree just loaded, so after dropViews() they must not be used
        // until the next load.
        meter = at<CTestMeter>("root.m");
        listener = at<CLevelMeterListener>("root.m.l");
        return error;
    }
    void send(std::initializer_list<TItem> items) {
        // Items go in one at a time and the meter updates along the way; a test sees the state
        // after the last one.
        for (const TItem& fields : items) {
            CAudioVizDataMeter item;
            item.channel = fields.channel;
            item.level = fields.level;
            item.peakLevel = fields.peak;
            item.time = 1.0;
            listener->onVizData(S(kViz), item);
        }
    }
    void setList(const char* path, std::initializer_list<const char*> texts) {
        CArray<CString*> items;
        for (const char* text : texts) items.add(S(text));
        ASSERT_EQ(errorText(at<CValueList>(path)->setValues(items)), "");
    }
    std::vector<std::string> listTexts(const char* path) {
        std::vector<std::string> texts;
        auto* list = at<CValueList>(path);
        for (int32_t i = 0; i < list->getItemCount(); ++i) texts.push_back(list->getTitle(i).toStdString());
        return texts;
    }
    std::string attr(const char* name) { return meter->getAttrString(name).toStdString(); }

    CTestMeter* meter = nullptr;
    CLevelMeterListener* listener = nullptr;
};

TEST_F(LevelMeterBase, ANewMeterAcceptsEveryBandAndHoldsNoLevel) {
    CObject* made = CTestMeter::create();
    auto* fresh = static_cast<CTestMeter*>(made);
    // The object comes straight from its factory with no attributes applied. -1 lets all bands
    // through; loading from markup without the attribute gives 0 instead.
    EXPECT_EQ(fresh->singleBand, -1);
    EXPECT_EQ(fresh->sumPeak, -300.0);
    EXPECT_EQ(fresh->sumValue, -300.0);
    EXPECT_EQ(fresh->comboMode, kComboSum);
    EXPECT_EQ(fresh->comboModePeak, kComboMax);
    // The object was never put into a tree, so it is destroyed by hand.
    made->destroy();
}

TEST_F(LevelMeterBase, LevelTexts) {
    struct Case {
        const char* format;
        double value;
        const char* text;
    };
    // The bottom of the scale lies between the first two rows: -222.1 is still printed, -222.2 and
    // below become "-inf". A value that rounds to zero loses its minus sign, so -0.001 gives
    // "0.00". The cut text is "1." followed by 29 zeros, which makes 31 characters. "%s" does not
    // fit a number and yields an empty text.
    const Case cases[] = {
        {"%1.2f", -222.2, "-inf"},
        {"%1.2f", -222.1, "-222.10"},
        {"%1.2f", -0.001, "0.00"},
        {"%1.2f", -300.0, "-inf"},
        {"%1.2f", -1.5, "-1.50"},
        {"%1.1f dB", 3.04, "3.0 dB"},
        {"%1.40f", 1.0, "1.00000000000000000000000000000"}, // cut to 31 characters
        {"%s", 1.0, ""},                                    // refused format
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " of " + std::to_string(c.value));
        // Also runs in the first round, when no meter is loaded yet; from the second on it clears
        // away the previous "root.m".
        dropViews();
        ASSERT_EQ(loadMeter(std::string("out-format=\"") + c.format + "\""), "");
        // Formats directly, so no items are needed.
        EXPECT_EQ(meter->formatLevelText(c.value).toStdString(), c.text);
    }
}

TEST_F(LevelMeterBase, SurroundWeightingLeavesTheLfeOut) {
    ASSERT_EQ(loadMeter("out-format=\"%1.4f\" is-surround-combo=\"true\" use-channel-routing=\"true\" "
                        "audio-channels-list=\"root.routing\" audio-in-channel-labels=\"root.labels\" "
                        "audio-channels-names=\"root.names\""),
              "");
    // The names decide the weighting: "LFE" is left out, and "Ls" and "Rs" count with the factor
    // 1.41.
    setList("root.names", {"L", "R", "LFE", "Ls", "Rs"});
    // Routing looks for a channel's number counted from one, so this list keeps each channel in
    // its own place.
    setList("root.routing", {"1", "2", "3", "4", "5"});
    // The LFE is the loudest channel by far, so counting it by mistake would change both the level
    // and the peak.
    send({{0, 0.5, 0.5}, {1, 0.5, 0.5}, {2, 1.0, 1.0}, {3, 0.2, 0.2}, {4, 0.2, 0.2}});
    // The squares add up to 0.25 + 0.25 + 0.0564 + 0.0564 = 0.6128. Divided by the four channels
    // that count, not five, this is 0.1532, and its root is about 0.391 or -8.1474 dB.
    const double level = std::sqrt((0.5 * 0.5 + 0.5 * 0.5 + 1.41 * 0.2 * 0.2 + 1.41 * 0.2 * 0.2) / 4.0);
    EXPECT_NEAR(meter->sumValue, 20.0 * std::log10(level), 1e-12);
    EXPECT_EQ(attr(kAttrSumValue), "-8.1474");
    EXPECT_NEAR(meter->sumPeak, 20.0 * std::log10(0.5), 1e-12); // the LFE's 1.0 is no peak here
}

TEST_F(LevelMeterBase, PeakModesAndNoActiveChannel) {
    ASSERT_EQ(loadMeter("out-format=\"%1.2f\" combo-mode=\"avg\" combo-mode-peak=\"min\""), "");
    send({{0, 0.5, 0.5}, {1, 0.25, 0.25}});
    EXPECT_NEAR(meter->sumPeak, 20.0 * std::log10(0.25), 1e-12);
    // The average is taken over the linear levels: (0.5 + 0.25) / 2 = 0.375, about -8.52 dB.
    // Averaging the decibels would give about -9.03.
    EXPECT_NEAR(meter->sumValue, 20.0 * std::log10(0.375), 1e-12);
    listener->onVizReset();
    // With no active channel the level is 0, which the decibel floor turns into about -300, and
    // the formatter shows that as "-inf".
    EXPECT_EQ(meter->sumPeak, levelToDb(0.0));
    EXPECT_EQ(attr(kAttrSumPeak), "-inf");
    EXPECT_EQ(attr(kAttrSumValue), "-inf");

    dropViews();
    // Raw data skips the conversion to decibels, so the values below are the linear ones.
    ASSERT_EQ(loadMeter("out-format=\"%1.2f\" combo-mode-peak=\"sum\" is-raw-data=\"true\""), "");
    send({{0, 0.5, 0.25}, {1, 0.5, 0.5}});
    // Adding the peaks would give 0.75.
    EXPECT_EQ(meter->sumPeak, 0.5); // every mode but "min" takes the largest
    listener->onVizReset();
    EXPECT_EQ(meter->sumPeak, 0.0);
    EXPECT_EQ(meter->sumValue, 0.0);
    // The raw zero is an ordinary number to the formatter, so it prints as "0.00" and not as
    // "-inf".
    EXPECT_EQ(attr(kAttrSumValue), "0.00");
}

TEST_F(LevelMeterBase, InactiveChannelsExportTheirGroupsActiveOne) {
    ASSERT_EQ(loadMeter("out-format=\"%1.1f\" out-value-list=\"root.out\" is-export-peaks=\"true\"", "",
                        "<ui:value-list-manual name=\"group-per-channel-values\"/>"),
              "");
    // Channels 0 and 1 belong to group 0 and channel 2 to group 1; channel 3 has no entry.
    setList("root.m.l.group-per-channel-values", {"0", "0", "1"});
    // The listener takes over the new groups from the event loop, so this has to happen before the
    // items are sent.
    loop.runPending();
    send({{3, 0.5, 0.5}}); // four channels, 0 to 2 inactive
    // Level and peak differ here to show which one is exported: the peak 0.5 gives "-6.0", the
    // level 0.1 would give "-20.0".
    send({{1, 0.1, 0.5}});
    // Channel 0 stands in for 1's group mate; 2 is alone in group 1; 3 lies past the group list.
    EXPECT_EQ(listTexts("root.out"), (std::vector<std::string>{"-6.0", "-6.0", "", "-6.0"}));
}

// Every meter update hands its texts to the output list, which tells its readers each time, also when
// the texts are the ones it had: a reader that joined since then gets them.
TEST_F(LevelMeterBase, EveryUpdateTellsTheOutputListsReadersEvenWithTheSameTexts) {
    ASSERT_EQ(loadMeter("out-format=\"%1.1f\" out-value-list=\"root.out\"",
                        std::string("<") + kTagEventCounter + " name=\"counter\"/>"),
              "");
    auto* counter = at<CEventCounter>("root.m.counter");
    ASSERT_NE(counter, nullptr);
    // Counting starts after the load, so notifications sent while loading do not enter the count.
    counter->follow(at<CValueList>("root.out"), kEventValuesChanged);
    send({{0, 0.5, 0.5}, {1, 0.5, 0.5}});
    const int heard = counter->heard;
    // How many times one round notifies is left open; the same items sent again have to bring the
    // same number once more, hence the doubled count at the end.
    EXPECT_GE(heard, 1);
    const std::vector<std::string> texts = listTexts("root.out");
    send({{0, 0.5, 0.5}, {1, 0.5, 0.5}});
    EXPECT_EQ(listTexts("root.out"), texts);
    EXPECT_EQ(counter->heard, heard * 2);
}

TEST_F(LevelMeterBase, ThresholdsFromTheParameters) {
    const std::string children =
        "<ui:ui-param name=\"ui-param-threshold\" is-simple-attr=\"true\" shared-attribute-value=\"12\"/>"
        "<ui:ui-param name=\"ui-param-threshold-enabled\" is-simple-attr=\"true\" "
        "shared-attribute-value=\"{enabled}\"/>";
    struct Case {
        const char* enabled;
        std::vector<double> thresholds;
    };
    // The enabling parameter is a number: 1 switches the thresholds on, while 0.4 counts as off
    // and leaves the list empty. When on, the inverse flag turns 12 into -12, here twice for a
    // list of two channels in two groups.
    for (const Case& c : {Case{"1", {-12.0, -12.0}}, Case{"0.4", {}}}) {
        SCOPED_TRACE(std::string("enabled ") + c.enabled);
        dropViews();
        std::string body = children;
        // 9 is the length of the placeholder "{enabled}".
        body.replace(body.find("{enabled}"), 9, c.enabled);
        ASSERT_EQ(loadMeter("threshold-bridge=\"t\" is-threshold-inverse=\"true\"", body,
                            "<ui:value-list-manual name=\"group-per-channel-values\"/>"),
                  "");
        setList("root.m.l.group-per-channel-values", {"0", "1"});
        loop.runPending();
        std::vector<double> got;
        for (auto& node : meter->thresholds) got.push_back(node.value);
        EXPECT_EQ(got, c.thresholds);
        // The selection stays at 0 even when there are no thresholds.
        EXPECT_EQ(meter->selectedThreshold, 0);
    }
}

TEST_F(LevelMeterBase, FreezeHoldsTheListenersAndAGroupChangeReleasesThem) {
    ASSERT_EQ(loadMeter("out-format=\"%1.1f\""), "");
    send({{0, 0.5, 0.5}});
    CEventParams params;
    // The source is given by path; the group change later uses it to write is-active on that
    // object.
    params.findOrInsert(S(kParamFreezeSource))->value.setFromString(S("ui.target"));
    params.findOrInsert(S(kParamFreezeState))->value.setBool(false);
    ASSERT_EQ(errorText(meter->runEvent(S(kEventFreeze), &params)), "");
    EXPECT_TRUE(listener->isFrozen());
    send({{1, 0.5, 0.5}});
    // Channel 1 would have raised the count to 2, so the item was dropped.
    EXPECT_EQ(listener->getChannelCount(), 1);
    ASSERT_EQ(errorText(meter->runEvent(S(kEventGroupChange))), "");
    EXPECT_FALSE(listener->isFrozen());
    EXPECT_FALSE(listener->isChannelActive(0)); // reset
    EXPECT_EQ(at<CObject>("ui.target")->getAttrInt(kAttrIsActive), 0);
    // Reading 0 alone could also come from an attribute that is absent, so its presence is checked
    // as well.
    EXPECT_NE(at<CObject>("ui.target")->findAttr(S(kAttrIsActive)), nullptr);
}

TEST_F(LevelMeterBase, AMeterWithoutListenerFails) {
    // Uses loadViews directly, because loadMeter puts a listener into each meter. Both modes are
    // valid, so the missing listener is what fails.
    const std::string error =
        loadViews("width=\"100\" height=\"100\"", "<test:level-meter name=\"m\" combo-mode=\"sum\" "
                                                  "combo-mode-peak=\"max\"/>");
    EXPECT_THAT(error, HasSubstr("At least one listener object is required."));
}

TEST_F(LevelMeterBase, AcceptSingleBand) {
    ASSERT_EQ(loadMeter(""), "");
    EXPECT_EQ(meter->singleBand, 0); // absent: band 0
    ASSERT_EQ(errorText(meter->setAttribute(S(kAttrAcceptSingleBand), S("-1"), true)), "");
    EXPECT_EQ(meter->singleBand, -1);
    // A text that is no number is accepted without an error and falls back to band 0.
    ASSERT_EQ(errorText(meter->setAttribute(S(kAttrAcceptSingleBand), S("x"), true)), "");
    EXPECT_EQ(meter->singleBand, 0);
}

TEST_F(LevelMeterBase, ClassInfoRowsOverTheViews) {
    EXPECT_EQ(registrationProblems<CTestMeter>(kTagTestMeter, CView::initClassInfo,
                                               {{kAttrAcceptSingleBand, RowKind::attribute},
                                                {kEventFreeze, RowKind::eventParams},
                                                {kEventGroupChange, RowKind::event}}),
              "");
    CObject* made = CRefusingMeter::create();
    auto* refusing = static_cast<CRefusingMeter*>(made);
    CAttrValue value;
    // The attribute row is called first and the handler directly after it; the error that comes
    // through the row has to match the one the handler itself returns.
    EXPECT_EQ(
        bindingFailureProblem(callAttributeRow(kTagRefusingMeter, kAttrAcceptSingleBand, refusing, &value),
                              errorText(refusing->attrAcceptSingleBand(&value)), kMeterHeader),
        "");
    CEventParams params;
    EXPECT_EQ(bindingFailureProblem(callEventRow(kTagRefusingMeter, kEventFreeze, refusing, &params),
                                    errorText(refusing->onFreeze(&params)), kMeterHeader),
              "");
    // This event takes no parameters, so the row is called with null.
    EXPECT_EQ(bindingFailureProblem(callEventRow(kTagRefusingMeter, kEventGroupChange, refusing, nullptr),
                                    errorText(refusing->onGroupChange()), kMeterHeader),
              "");
    made->destroy();
}

} // namespace
} // namespace qel::test
