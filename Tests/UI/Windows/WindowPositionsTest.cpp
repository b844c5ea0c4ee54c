// The window renderer's stored positions in a headless tree: the main window ("plugin") holds a window
// "presets" in one of its views, so the presets window's record is "winpos-plugin-presets", an offset
// from the main window divided by its UI scale.
#include "Support/ErrorText.h"
#include "WindowTestSupport.h"

#include <gmock/gmock.h>

namespace qel::test {
namespace {

constexpr const char* kPresetsRenderer = "ui.main-window.opener.presets.window-renderer";
constexpr const char* kPresetsKey = "winpos-plugin-presets";

class WindowPositions : public WindowTree {
protected:
    // The presets window (300 x 200) with the given id and attributes, inside the main window "plugin".
    std::string load(const char* presetsId, const char* presetsAttrs = "", const char* mainId = "plugin") {
        const std::string presets =
            std::string("<ui:view name=\"opener\"><ui:view name=\"presets\" "
                        "is-root-view=\"true\" width=\"300\" height=\"200\" "
                        "is-window-position-stored=\"true\" "
                        "is-window-position-storing-enabled=\"true\" window-position-id=\"") +
            presetsId + "\" " + presetsAttrs +
            "><test:window-renderer name=\"window-renderer\"/></ui:view></ui:view>";
        tree.system.setScreens({{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0}});
        // Each test starts with both records cleared (the stores are process-wide).
        appDataLocal()->writeString(CString(kPresetsKey), CString(), nullptr);
        appDataGlobal()->writeString(CString(kPresetsKey), CString(), nullptr);
        return loadWindows(mainWindow(std::string("window-position-id=\"") + mainId + "\"", "", presets));
    }
    // The main window at owner (UI scale 1.5), the presets window at presetsAt.
    CWindowRenderer* place(plat::Point owner, plat::Point presetsAt) {
        EXPECT_EQ(errorText(tree.root->setAttributeDouble(CString(kAttrVisualScale), 1.5, false)), "");
        CEventParams update;
        update.findOrInsertC(kParamScaleMode)->value.setInt(kScaleModeUpdate);
        EXPECT_EQ(run(renderer(), kEventUpdateWindowScale, &update), "");
        open(renderer(), {owner.x, owner.y, 400, 300});
        CWindowRenderer* presets = renderer(kPresetsRenderer);
        open(presets, {presetsAt.x, presetsAt.y, 300, 200});
        return presets;
    }
    static std::string stored(CAppData* store) {
        return store->readString(CString(kPresetsKey), CString("<none>")).cStr();
    }
};

TEST_F(WindowPositions, RestoresTheOffsetScaledByTheOwnerAndClampsIntoTheScreen) {
    ASSERT_EQ(load("presets"), "");
    CWindowRenderer* presets = place({400, 300}, {0, 0});
    ASSERT_EQ(presets->getWindowSizePt(), (plat::Point{300, 200}));
    appDataLocal()->writeString(CString(kPresetsKey), CString("120 -40"), nullptr);
    ASSERT_EQ(errorText(presets->restoreWindowPosition()), "");
    // 120 x 1.5 + 400, -40 x 1.5 + 300.
    EXPECT_EQ(presets->windowX, 580);
    EXPECT_EQ(presets->windowY, 240);
    EXPECT_EQ(presets->getAttrReal(kParamX), 580);
    EXPECT_EQ(presets->getAttrReal(kParamY), 240);

    // The owner at 1800: 1980 passes 1920 - 300.
    renderer()->nativeWindow->setFrame({1800, 300, 400, 300});
    ASSERT_EQ(errorText(presets->restoreWindowPosition()), "");
    EXPECT_EQ(presets->windowX, 1620);
    EXPECT_EQ(presets->windowY, 240);
}

TEST_F(WindowPositions, MalformedOrMissingRecordsLeaveThePosition) {
    ASSERT_EQ(load("presets"), "");
    CWindowRenderer* presets = place({400, 300}, {0, 0});
    for (const char* text : {"", "120", "a b", "1 2 3"}) {
        SCOPED_TRACE(std::string("stored text '") + text + "'");
        presets->windowX = 11;
        presets->windowY = 22;
        appDataLocal()->writeString(CString(kPresetsKey), CString(text), nullptr);
        ASSERT_EQ(errorText(presets->restoreWindowPosition()), "");
        EXPECT_EQ(presets->windowX, 11);
        EXPECT_EQ(presets->windowY, 22);
    }
}

TEST_F(WindowPositions, EmptyIdsAreLoggedAndTheWindowStillOpens) {
    // Own id empty: a logged line, no error, so the first show goes on unrestored.
    ASSERT_EQ(load(""), "");
    CWindowRenderer* presets = place({400, 300}, {0, 0});
    presets->windowX = 11;
    {
        CConsoleCapture capture;
        ASSERT_EQ(errorText(presets->restoreWindowPosition()), "");
        EXPECT_THAT(capture.lines(), ::testing::Contains("Window position ID is empty."));
    }
    EXPECT_EQ(presets->windowX, 11);
    dropWindows();

    // The owner's id empty: the named line, nothing restored.
    ASSERT_EQ(load("presets", "", ""), "");
    presets = place({400, 300}, {0, 0});
    appDataLocal()->writeString(CString("winpos--presets"), CString("120 -40"), nullptr);
    presets->windowX = 11;
    CConsoleCapture capture;
    ASSERT_EQ(errorText(presets->restoreWindowPosition()), "");
    EXPECT_THAT(capture.lines(), ::testing::Contains(std::string(kPresetsRenderer) +
                                                     " // Parent window position ID is empty."));
    EXPECT_EQ(presets->windowX, 11);
}

TEST_F(WindowPositions, StoresOnlyAfterAMouseMoveAndRoundTrips) {
    ASSERT_EQ(load("presets"), "");
    CWindowRenderer* presets = place({400, 300}, {580, 240});
    CEventParams storeMode;
    storeMode.findOrInsertC(kParamScaleMode)->value.setInt(kScaleModeStorePosition);
    ASSERT_EQ(run(presets, kEventUpdateWindowScale, &storeMode), "");
    EXPECT_EQ(stored(appDataLocal()), ""); // never had a mouse move: still the cleared record

    CEventParams move;
    move.findOrInsertC(kParamX)->value.setInt(10);
    move.findOrInsertC(kParamY)->value.setInt(10);
    ASSERT_EQ(run(presets, kEventMouseMove, &move), "");
    ASSERT_EQ(run(presets, kEventUpdateWindowScale, &storeMode), "");
    EXPECT_EQ(stored(appDataLocal()), "120 -40"); // (580 - 400) / 1.5, (240 - 300) / 1.5
    EXPECT_EQ(stored(appDataGlobal()), "");

    presets->nativeWindow->setFrame({0, 0, 300, 200});
    ASSERT_EQ(errorText(presets->restoreWindowPosition()), "");
    EXPECT_EQ(presets->windowX, 580);
    EXPECT_EQ(presets->windowY, 240);
}

TEST_F(WindowPositions, GlobalStorageUsesTheGlobalStore) {
    ASSERT_EQ(load("presets", "is-window-position-stored-globally=\"true\""), "");
    CWindowRenderer* presets = place({400, 300}, {430, 330});
    presets->hasMouseMoved = true;
    ASSERT_EQ(errorText(presets->storeWindowPosition()), "");
    EXPECT_EQ(stored(appDataGlobal()), "20 20");
    EXPECT_EQ(stored(appDataLocal()), "");
}

} // namespace
} // namespace qel::test
