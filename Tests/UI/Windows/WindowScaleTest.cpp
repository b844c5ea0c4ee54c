// The window renderer's initialisation and the window scale: where the user-interface and pixel scales
// come from, when a scale update relays out, the failures of init, the main window's poll of the
// audio side, and the stored "ui-scale".
#include "Other/CParamInterface.h"
#include "Other/CParamInterfaceClient.h"
#include "Support/ErrorText.h"
#include "UI/CWindowTileCache.h"
#include "WindowTestSupport.h"

#include <gmock/gmock.h>

namespace qel::test {
namespace {

using ::testing::HasSubstr;

// Expects the record {p, 1/p, t, 1/t}.
void expectScale(const CWindowScale* record, double pixel, double total) {
    ASSERT_NE(record, nullptr);
    EXPECT_DOUBLE_EQ(record->pixelScale, pixel);
    EXPECT_DOUBLE_EQ(record->pixelScaleInv, 1.0 / pixel);
    EXPECT_DOUBLE_EQ(record->totalScale, total);
    EXPECT_DOUBLE_EQ(record->totalScaleInv, 1.0 / total);
}

class WindowScale : public WindowTree {};

TEST_F(WindowScale, UserScaleComesFromVisualScaleElseTheStoredSetting) {
    // "VisualScale" 0 (as when absent): the stored "ui-scale".
    setStoredScale("1.25");
    ASSERT_EQ(errorText(tree.root->setAttributeDouble(CString(kAttrVisualScale), 0.0, false)), "");
    ASSERT_EQ(loadWindows(mainWindow("", "", "")), "");
    expectScale(renderer()->getWindowScale(), 1.0, 1.25);
    // The record is the root area's: a length in units follows it.
    EXPECT_DOUBLE_EQ(view(kMainWindowPath)->area->totalBox.width, 200 * 1.25);

    // "VisualScale" 1.5 on a display of backing scale 2 (after the first real backing scale arrives).
    ASSERT_EQ(errorText(tree.root->setAttributeDouble(CString(kAttrVisualScale), 1.5, false)), "");
    tree.system.setBackingScale(2.0);
    open(renderer(), {0, 0, 200, 100});
    ASSERT_EQ(run(renderer(), kEventUpdatePixelSize), "");
    expectScale(renderer()->getWindowScale(), 2.0, 3.0);
    EXPECT_DOUBLE_EQ(view(kMainWindowPath)->area->totalBox.width, 200 * 3.0);
    EXPECT_EQ(renderer()->resizes, 1);
}

TEST_F(WindowScale, BackingScalesOfAHundredthOrLessCountAsOne) {
    ASSERT_EQ(loadWindows(mainWindow("", "", "")), "");
    open(renderer(), {0, 0, 200, 100});
    for (double backing : {0.01, 0.004, 0.0, -2.0}) {
        SCOPED_TRACE("backing scale " + std::to_string(backing));
        tree.system.setBackingScale(backing);
        ASSERT_EQ(run(renderer(), kEventUpdatePixelSize), "");
        expectScale(renderer()->getWindowScale(), 1.0, 1.0);
    }
    tree.system.setBackingScale(0.02);
    ASSERT_EQ(run(renderer(), kEventUpdatePixelSize), "");
    expectScale(renderer()->getWindowScale(), 0.02, 0.02);
}

TEST_F(WindowScale, RetinaModeOfTheMainWindowSetsEveryWindowAndOnlyThere) {
    // The main window has it: its own and the helper's pixel scale are 2 on a display of scale 1.
    const std::string helper = "<ui:view name=\"helper\" is-root-view=\"true\" is-helper-window=\"true\">"
                               "<test:window-renderer name=\"window-renderer\"/></ui:view>";
    ASSERT_EQ(loadWindows(mainWindow("", "is-retina-mode=\"true\"", "") + helper), "");
    expectScale(renderer()->getWindowScale(), 2.0, 2.0);
    expectScale(renderer("ui.helper.window-renderer")->getWindowScale(), 2.0, 2.0);
    EXPECT_TRUE(renderer("ui.helper.window-renderer")->isHelperWindow);

    // Only on another window: nobody's scale changes.
    dropWindows();
    const std::string retinaHelper =
        "<ui:view name=\"helper\" is-root-view=\"true\">"
        "<test:window-renderer name=\"window-renderer\" is-retina-mode=\"true\"/>"
        "</ui:view>";
    ASSERT_EQ(loadWindows(mainWindow("", "", "") + retinaHelper), "");
    expectScale(renderer()->getWindowScale(), 1.0, 1.0);
    expectScale(renderer("ui.helper.window-renderer")->getWindowScale(), 1.0, 1.0);
}

TEST_F(WindowScale, OnlyAChangedScaleRelaysOutAndInitWritesWithoutRelayout) {
    ASSERT_EQ(loadWindows(mainWindow("", "", "")), "");
    CTestRenderer* r = renderer();
    EXPECT_EQ(r->resizes, 0); // init: no relayout, resize or redraw

    CEventParams update;
    update.findOrInsertC(kParamScaleMode)->value.setInt(kScaleModeUpdate);
    ASSERT_EQ(run(r, kEventUpdateWindowScale, &update), "");
    EXPECT_EQ(r->resizes, 0); // unchanged

    ASSERT_EQ(errorText(tree.root->setAttributeDouble(CString(kAttrVisualScale), 2.0, false)), "");
    ASSERT_EQ(run(r, kEventUpdateWindowScale, &update), "");
    EXPECT_EQ(r->resizes, 1);
    expectScale(r->getWindowScale(), 1.0, 2.0);
    ASSERT_EQ(run(r, kEventUpdateWindowScale, &update), "");
    EXPECT_EQ(r->resizes, 1);

    // Mode 1 stores the position; other modes fail.
    CEventParams store;
    store.findOrInsertC(kParamScaleMode)->value.setInt(kScaleModeStorePosition);
    EXPECT_EQ(run(r, kEventUpdateWindowScale, &store), "");
    for (const char* mode : {"3", "0", "two"}) {
        SCOPED_TRACE(std::string("mode ") + mode);
        CEventParams bad;
        bad.findOrInsertC(kParamScaleMode)->value.setFromString(CString(mode));
        EXPECT_THAT(run(r, kEventUpdateWindowScale, &bad), HasSubstr("Invalid mode."));
    }
    EXPECT_THAT(run(r, kEventUpdateWindowScale), HasSubstr("Invalid mode."));

    // A renderer made later writes the record at its init even when it holds other values, and
    // does not relayout.
    CWindowScale* record = r->getWindowScale();
    record->pixelScale = record->totalScale = 5.0;
    record->pixelScaleInv = record->totalScaleInv = 0.2;
    CTestRenderer* second = nullptr;
    ASSERT_EQ(
        errorText(view(kMainWindowPath)
                      ->createChild(second, CString(kTagTestRenderer), CString("second"), false, nullptr)),
        "");
    ASSERT_NE(second, nullptr);
    expectScale(record, 1.0, 2.0);
    EXPECT_EQ(second->resizes, 0);
}

TEST_F(WindowScale, AFailedResizeLeavesTheScaleToApplyAgain) {
    ASSERT_EQ(loadWindows(mainWindow("", "", "")), "");
    CTestRenderer* r = renderer();
    CEventParams update;
    update.findOrInsertC(kParamScaleMode)->value.setInt(kScaleModeUpdate);
    ASSERT_EQ(errorText(tree.root->setAttributeDouble(CString(kAttrVisualScale), 2.0, false)), "");
    r->failResizes = 1;
    EXPECT_THAT(run(r, kEventUpdateWindowScale, &update), HasSubstr(CTestRenderer::kErrResize));
    expectScale(r->getWindowScale(), 1.0, 2.0); // the record already holds the new scale
    // The same scale again: the window still has the old size, so the resize runs again.
    ASSERT_EQ(run(r, kEventUpdateWindowScale, &update), "");
    EXPECT_EQ(r->resizes, 2);
    ASSERT_EQ(run(r, kEventUpdateWindowScale, &update), "");
    EXPECT_EQ(r->resizes, 2);
}

TEST_F(WindowScale, InitRegistersTheWindowAndReadsItsKindAndPosition) {
    const std::string popup = "<ui:view name=\"popup-1\" is-root-view=\"true\" is-popup-window=\"true\" "
                              "opener=\"^.^.nothing\" window-x=\"30\" window-y=\"40\">"
                              "<test:window-renderer name=\"window-renderer\"/></ui:view>";
    ASSERT_EQ(loadWindows(mainWindow("", "", "") + popup), "");
    CTestRenderer* main = renderer();
    CTestRenderer* pop = renderer("ui.popup-1.window-renderer");
    ASSERT_NE(pop, nullptr);
    EXPECT_EQ(view(kMainWindowPath)->getAttrString(kAttrWindow), CString(kMainRendererPath));
    EXPECT_EQ(shared->getMainWindowRenderer(), main);
    EXPECT_EQ(shared->getWindowPaths(),
              (std::vector<CString>{CString(kMainRendererPath), pop->getFullName()}));
    EXPECT_TRUE(pop->isPopupWindow);
    EXPECT_FALSE(pop->isMainWindow);
    EXPECT_EQ(pop->getAttrReal(kParamX), 30.0);
    EXPECT_EQ(pop->getAttrReal(kParamY), 40.0);
    // An opener that names nothing is recorded as an empty path.
    EXPECT_EQ(shared->getPopupWindowRenderer(), pop);
    EXPECT_EQ(shared->getPopupOpenerPath(), CString());

    // Leaving the tree unregisters.
    view("ui.popup-1")->destroy();
    EXPECT_EQ(shared->getWindowPaths(), std::vector<CString>{CString(kMainRendererPath)});
    EXPECT_EQ(shared->getPopupWindowRenderer(), nullptr);
}

TEST_F(WindowScale, AModalWindowBlocksEveryWindowButItselfAndThoseBelowIt) {
    // The popup's root view lies inside a view of the main window, the modal's popup inside the modal.
    const std::string windows =
        mainWindow("", "",
                   "<ui:view name=\"opener\"><ui:view name=\"popup-1\" is-root-view=\"true\">"
                   "<test:window-renderer name=\"window-renderer\"/></ui:view></ui:view>") +
        "<ui:view name=\"modal\" is-root-view=\"true\" is-modal-window=\"true\">"
        "<test:window-renderer name=\"window-renderer\"/>"
        "<ui:view name=\"popup-2\" is-root-view=\"true\"><test:window-renderer name=\"window-renderer\"/>"
        "</ui:view></ui:view>";
    ASSERT_EQ(loadWindows(windows), "");
    const char* views[] = {kMainWindowPath, "ui.main-window.opener.popup-1", "ui.modal", "ui.modal.popup-2"};
    auto blocked = [&] {
        std::vector<int32_t> out;
        for (const char* path : views) out.push_back(view(path)->getAttrInt(kAttrIsBlocked));
        return out;
    };
    EXPECT_EQ(blocked(), (std::vector<int32_t>{1, 1, 0, 0}));
    // The outermost window of a popup is the window its opener lives in.
    EXPECT_EQ(view("ui.main-window.opener.popup-1")->getTopRootView(), view(kMainWindowPath));
    EXPECT_EQ(view("ui.modal.popup-2")->getTopRootView(), view("ui.modal"));

    view("ui.modal")->destroy();
    EXPECT_EQ(view(kMainWindowPath)->getAttrInt(kAttrIsBlocked), 0);
    EXPECT_EQ(view("ui.main-window.opener.popup-1")->getAttrInt(kAttrIsBlocked), 0);
    EXPECT_EQ(shared->getWindowPaths().size(), 2u);
}

TEST_F(WindowScale, InitFailsWithoutRootViewTileCacheOrEventBridge) {
    EXPECT_THAT(loadWindows("<core:object name=\"plain\"><test:window-renderer name=\"r\"/></core:object>"),
                HasSubstr("Unable to find root view."));
    dropWindows();

    ASSERT_EQ(loadWindows(mainWindow("", "", "")), "");
    CView* root = view(kMainWindowPath);
    root->ownCache->destroy();
    delete root->ownCache;
    root->ownCache = nullptr;
    CTestRenderer* made = nullptr;
    EXPECT_THAT(
        errorText(root->createChild(made, CString(kTagTestRenderer), CString("again"), false, nullptr)),
        HasSubstr("Unable to find sector map."));
    dropWindows();

    EXPECT_THAT(loadWindows(mainWindow("", "", ""), "core:object"),
                HasSubstr("Unable to locate a suitable event bridge."));
}

// A connector that counts the polls of its client's window.
class CPollCounter : public CParamInterfaceClientConnector {
public:
    bool sendToBase(const CArray<uint8_t>&) override { return true; }
    [[nodiscard]] CError* pollBaseData() override {
        ++polls;
        return nullptr;
    }
    static CObject* create() { return new CPollCounter(); }
    int32_t polls = 0;
};

class CQuietInterfaceClient : public CParamInterfaceClient {
public:
    static CObject* create() { return new CQuietInterfaceClient(); }
};

TEST_F(WindowScale, OnlyTheMainWindowPollsTheAudioSideAtInit) {
    static const CCreatorEntry table[] = {
        {"test:poll-counter", CPollCounter::create, CParamInterfaceClientConnector::initClassInfo},
        {"test:interface-client", CQuietInterfaceClient::create, CParamInterfaceClient::initClassInfo},
        {"", nullptr, nullptr}};
    ASSERT_EQ(registerCreatorTablesOnce({table}), "");
    const std::string channel =
        "<test:poll-counter name=\"connector\"/>"
        "<test:interface-client name=\"interface-client\" client-connector=\"^.connector\"/>";
    const std::string helper = "<ui:view name=\"helper\" is-root-view=\"true\">"
                               "<test:window-renderer name=\"window-renderer\"/></ui:view>";
    ASSERT_EQ(loadWindows(channel + helper), "");
    auto* counter = tree.at<CPollCounter>("ui.connector");
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->polls, 0);

    dropWindows();
    ASSERT_EQ(loadWindows(channel + mainWindow("", "", "")), "");
    counter = tree.at<CPollCounter>("ui.connector");
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->polls, 1);
}

// A text that is no scale above 0 and at most 4 is refused (set aside, told) and reads 1.
TEST(UIScaleSetting, StoredTextsBecomeScalesBetweenZeroAndFour) {
    CTempPreferencesFolder prefs("ui-scale");
    struct Case {
        const char* text;
        double expected;
    };
    const Case cases[] = {{"1.5", 1.5}, {"0", 1.0},   {"-2", 1.0}, {"nan", 1.0}, {"inf", 1.0},
                          {"abc", 1.0}, {"1e9", 1.0}, {"4", 4.0},  {"4.5", 1.0}, {"0.5", 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("ui-scale \"") + c.text + "\"");
        appDataLocal()->writeString(CString(kAppDataUIScale), CString(c.text), nullptr);
        EXPECT_EQ(getUIScale(), c.expected);
    }
}

} // namespace
} // namespace qel::test
