// The product's selectors on a started product instance: the templates "selector-fps",
// "selector-oversampling", "selector-shared-attr" and "selector-scale" bound to the editor's stored
// settings. A click stores the setting, and what reads it follows: the channel's timer the frame rate,
// the audio side's parameter the linear-phase switch.
#include "ControlsProductSupport.h"
#include "Core/CAppData.h"
#include "Core/CConsole.h"
#include "Other/CParamInterface.h"
#include "UI/CDynList.h"
#include "UI/CUpdateTimer.h"
#include "UI/CViewPopups.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CSelectorFPS.h"
#include "UI/Controls/CSelectorScale.h"
#include "UI/Controls/CSelectorSharedAttr.h"
#include "UI/ControlsCreators.h"
#include "UI/Resources/CFontObject.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace qel::test {
namespace {

using ::testing::ElementsAre;

// The full parameter name, by which audioValue looks the setting up on the audio side; the store
// uses the shorter item name below.
constexpr const char* kLinearPhase = "plugin.modMain.lp-oversampling-enable";
// The local store's item of the same setting.
constexpr const char* kItemLinearPhase = "lp-oversampling-enable";
constexpr const char* kTagCaption = "ui:caption";

// Each test stores a start value, builds one selector from its template under a shared root view,
// and then drives it through events on its buttons. A fatal failure in SetUp keeps the test body
// from running, so the tests use main without checking it.
class SelectorProduct : public ControlsProductSuite {
protected:
    void SetUp() override {
        // The creator tables go in before the base SetUp, which brings up the instance whose "ui"
        // object is looked up below.
        ASSERT_EQ(registerCreatorTablesOnce({controlsCreatorTable, viewCreatorTable, dynListCreatorTable}),
                  "");
        UIProductTest::SetUp();
        CObject* ui = editor->findObject(S("ui"));
        ASSERT_NE(ui, nullptr);
        main = dynamic_cast<CView*>(add(kTagView, "main", {{kAttrIsRootView, "true"}}, ui));
        ASSERT_NE(main, nullptr);
    }

    // The named template as "ui.main.<name>", after the store item holds stored.
    template <class T> T* make(const char* name, CAppData* store, const char* item, const char* stored) {
        // Stored before the template is added, so the selector starts from this value and not from
        // one an earlier test left behind.
        store->writeString(S(item), S(stored), nullptr);
        settle(20);
        // The name serves both as the template's tag and as the object's name. An object of
        // another type gives null, which callers must check.
        return dynamic_cast<T*>(add(name, name, {}, main));
    }
    // Sends press and release with the same parameters and joins their errors, so "" means that
    // both succeeded. The index is not checked here: it must be below the number of buttons.
    static std::string click(CSelector* sel, int32_t i) {
        CButton* button = sel->getButtons()[i];
        CEventParams params;
        std::string error = errorText(button->runEvent(S(kEventMousePress), &params));
        error += errorText(button->runEvent(S(kEventMouseRelease), &params));
        return error;
    }
    static std::vector<std::string> titles(CSelector* sel) {
        std::vector<std::string> out;
        for (CButton* b : sel->getButtons()) out.push_back(b->getAttrString(kAttrTitle).toStdString());
        return out;
    }
    static std::string stored(CAppData* store, const char* item) {
        return store->readString(S(item), S("")).toStdString();
    }

    CView* main = nullptr;
};

TEST_F(SelectorProduct, TheFrameRateRowStoresTheRateAndTheChannelsTimerFollows) {
    auto* sel = make<CSelectorFPS>("selector-fps", appDataGlobal(), kAttrFramesPerSecond, "40");
    ASSERT_NE(sel, nullptr);
    EXPECT_THAT(titles(sel), ElementsAre("20", "30", "40", "50", "60", "72"));
    // "40" is the third title, hence index 2; the click on index 4 below picks "60".
    EXPECT_EQ(sel->getActiveIndex(), 2);
    auto* connector = dynamic_cast<CParamInterfaceClientConnectorUni*>(
        editor->findObject(S("ui.interface-client-connector")));
    ASSERT_NE(connector, nullptr);
    auto* timer = dynamic_cast<CUpdateTimer*>(connector->getTimer());
    ASSERT_NE(timer, nullptr);

    ASSERT_EQ(click(sel, 4), "");
    // The store is read right after the click, while the timer's interval is waited for on the run
    // loop.
    EXPECT_EQ(stored(appDataGlobal(), kAttrFramesPerSecond), "60");
    // 60 ticks per second: round(1000 / 60) ms.
    EXPECT_TRUE(runUntil([&] { return timer->getIntervalMs() == 17; }));
    EXPECT_EQ(sel->getActiveIndex(), 4);
}

// The button index is the level plus one, and the factor is 2 to the power of that index: level -1
// is button 0 (1X), level 2 is button 3 (8X).
TEST_F(SelectorProduct, TheOversamplingRowStoresTheLevelFromMinusOne) {
    auto* sel =
        make<CSelectorSharedAttr>("selector-oversampling", appDataGroup(), kAppDataOversamplingLevel, "1");
    ASSERT_NE(sel, nullptr);
    EXPECT_THAT(titles(sel), ElementsAre("1X", "2X", "4X", "8X"));
    EXPECT_EQ(sel->getActiveIndex(), 2) << "level 1 is 4X";
    struct Case {
        int32_t button;
        const char* level;
    };
    for (const Case& c : {Case{0, "-1"}, Case{3, "2"}}) {
        SCOPED_TRACE(c.level);
        ASSERT_EQ(click(sel, c.button), "");
        EXPECT_EQ(stored(appDataGroup(), kAppDataOversamplingLevel), c.level);
        EXPECT_TRUE(runUntil([&] { return sel->getActiveIndex() == c.button; }));
    }
}

// Each offline factor chosen is what the next instance reads from the stored item (the list stores -1 for
// 1X) and shows again: the item stays where it is, and the offline factor follows the host's rate (one
// step up below 72 kHz, one down from 144 kHz, within 1X to 8X).
TEST_F(SelectorProduct, EachOfflineFactorChosenIsKeptForTheNextInstance) {
    auto* sel =
        make<CSelectorSharedAttr>("selector-oversampling", appDataGroup(), kAppDataOversamplingLevel, "1");
    ASSERT_NE(sel, nullptr);
    // Where the item would lie if it had been set aside as damaged; the check below expects no
    // such file.
    const std::string aside =
        appDataGroup()->getPrimaryFolder().toStdString() + kAppDataOversamplingLevel + ".damaged";
    // Two rates below 72 kHz, one between the limits and one above 144 kHz, so each branch of the
    // rate rule is met.
    static constexpr double kRates[] = {44100.0, 48000.0, 96000.0, 192000.0};
    struct Case {
        int32_t button;
        const char* level;
        int32_t factors[std::size(kRates)];
    };
    // Button 3 (8X) gives 8 at 44.1 and 48 kHz, 4 at 96 kHz and 2 at 192 kHz. Button 1 (2X) is
    // already down to 1X at 96 kHz and stays there at 192 kHz.
    const Case cases[] = {
        {0, "-1", {1, 1, 1, 1}}, {1, "0", {2, 2, 1, 1}}, {2, "1", {4, 4, 2, 1}}, {3, "2", {8, 8, 4, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        ASSERT_EQ(click(sel, c.button), "");
        ASSERT_EQ(stored(appDataGroup(), kAppDataOversamplingLevel), c.level);

        // A new instance for each case, made after the click, so its factor comes from the item
        // just stored.
        CAudioWrapper next;
        {
            CConsoleCapture quiet;
            ASSERT_EQ(errorText(next.init()), "");
            next.setHostChannelCounts(2, 2, 0);
            next.start();
        }
        for (size_t r = 0; r < std::size(kRates); ++r) {
            next.setSampleRate(kRates[r]);
            next.setOffline(true);
            // The rate and the offline flag are set first, because the refresh works out the mode
            // from them.
            next.refreshOversampling();
            // The mode is an exponent: mode 3 means 1 << 3 = 8X.
            EXPECT_EQ(1 << next.getHostOversamplingMode(), c.factors[r]) << kRates[r] << " Hz";
        }
        EXPECT_FALSE(std::filesystem::exists(aside));
        EXPECT_EQ(stored(appDataGroup(), kAppDataOversamplingLevel), c.level);

        // Added directly and not through make, which would overwrite the stored level under test.
        // The level in the name ("shown-1", "shown2") keeps the selectors apart, as they all stay
        // under main.
        auto* shown = dynamic_cast<CSelectorSharedAttr*>(
            add("selector-oversampling", (std::string("shown") + c.level).c_str(), {}, main));
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(runUntil([&] { return shown->getActiveIndex() == c.button; }))
            << "shows button " << shown->getActiveIndex();
    }
}

TEST_F(SelectorProduct, TheLinearPhaseSwitchReachesTheAudioSide) {
    auto* sel = make<CSelectorSharedAttr>("selector-shared-attr", appDataLocal(), kItemLinearPhase, "0");
    ASSERT_NE(sel, nullptr);
    EXPECT_THAT(titles(sel), ElementsAre("Min-Phase", "Lin-Phase"));
    EXPECT_EQ(sel->getActiveIndex(), 0);
    ASSERT_EQ(click(sel, 1), "");
    EXPECT_EQ(stored(appDataLocal(), kItemLinearPhase), "1");
    // The value crosses to the audio side on the run loop, so it is waited for; as a switch it can
    // be compared exactly with 1.0.
    EXPECT_TRUE(runUntil([&] { return audioValue(kLinearPhase, 0) == 1.0; }));
    EXPECT_EQ(sel->getActiveIndex(), 1);
}

TEST_F(SelectorProduct, TheScaleSelectorShowsAndStoresTheEditorsScale) {
    auto* sel = make<CSelectorScale>("selector-scale", appDataLocal(), kAppDataUIScale, "1.0");
    ASSERT_NE(sel, nullptr);
    auto* button = dynamic_cast<CButton*>(sel->findObject(S(".button")));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->getAttrString(kAttrTitle), S("100%"));
    // Rows count from 0: 80% and 90% come before 100%, so it is row 2, and 150% is row 5.
    EXPECT_EQ(button->getAttrInt(CButton::kAttrSelectedItem), 2);

    // The popup list's choice comes back to the button as its result.
    CEventParams chosen;
    // No popup is opened: the event is sent with what a choice would carry, the row's index and
    // its whole text. The part after the semicolon is the scale, so "150%;1.5" is stored as
    // "1.5000".
    chosen.findOrInsertC(kParamIndex)->value.setInt(5);
    chosen.findOrInsertC(kParamText)->value.setString(S("150%;1.5"));
    ASSERT_EQ(errorText(button->runEvent(S(kEventPopupResult), &chosen)), "");
    EXPECT_EQ(stored(appDataLocal(), kAppDataUIScale), "1.5000");
    // The title follows the stored scale only once the run loop has turned, unlike the store
    // itself, which is read at once above.
    EXPECT_TRUE(runUntil([&] { return button->getAttrString(kAttrTitle) == S("150%"); }));
    EXPECT_EQ(button->getAttrInt(CButton::kAttrSelectedItem), 5);
}

} // namespace
} // namespace qel::test
