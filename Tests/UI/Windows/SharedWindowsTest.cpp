// The window shared data's window list: blocking under nested modal windows, a window that vanished
// from the list, the main window's close, popup activation, the close deferred while a modal loop
// dispatches, the hit test and the map of live windows, on headless windows.
#include "Support/ErrorText.h"
#include "UI/CWindowTileCache.h"
#include "WindowTestSupport.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace qel::test {
namespace {

constexpr const char* kDialogPath = "ui.main-window.dialog";
constexpr const char* kInnerPath = "ui.main-window.dialog.inner";
constexpr const char* kHelperPath = "ui.helper";
constexpr const char* kPopupPath = "ui.popup";
constexpr const char* kSubPath = "ui.popup.sub";

std::string rootView(const char* name, const char* attrs, const std::string& body = "",
                     const char* rendererTag = kTagTestRenderer) {
    return std::string("<ui:view name=\"") + name + "\" is-root-view=\"true\" width=\"100\" height=\"50\" " +
           attrs + "><" + rendererTag + " name=\"window-renderer\"/>" + body + "</ui:view>";
}

// Records the "perform-close-window" events a renderer receives.
class CClosingRenderer : public CTestRenderer {
public:
    CError* onPerformCloseWindow() override {
        ++performed;
        return nullptr;
    }
    int32_t performed = 0;
    static CObject* create() { return new CClosingRenderer(); }
};

const CCreatorEntry kClosingRendererTable[] = {
    {"test:closing-renderer", CClosingRenderer::create, CWindowRenderer::initClassInfo},
    {"", nullptr, nullptr},
};

std::string rendererOf(const char* viewPath) {
    return std::string(viewPath) + ".window-renderer";
}

// The main window with a modal dialog that opened a second modal dialog, a helper window and a popup
// that opened a window of its own, registered in that order.
class SharedWindows : public WindowTree {
protected:
    void SetUp() override {
        WindowTree::SetUp();
        ASSERT_EQ(registerCreatorTablesOnce({kClosingRendererTable}), "");
        ASSERT_EQ(
            loadWindows(mainWindow("outer-border=\"10\"", "",
                                   "<ui:view name=\"box\" width=\"40\" height=\"20\" placement=\"full\" "
                                   "alignment-h=\"left\" alignment-v=\"top\"/>" +
                                       rootView("dialog", "is-modal-window=\"true\"",
                                                rootView("inner", "is-modal-window=\"true\""))) +
                        rootView("helper", "", "", "test:closing-renderer") +
                        rootView("popup", "", rootView("sub", ""))),
            "");
        ASSERT_NE(shared, nullptr);
    }
    int32_t blocked(const char* viewPath) { return view(viewPath)->getAttrInt(kAttrIsBlocked); }
    CTestRenderer* rendererAt(const char* viewPath) { return renderer(rendererOf(viewPath).c_str()); }
};

TEST_F(SharedWindows, OnlyTheNewestModalWindowAndTheWindowsBelowItStayUnblocked) {
    ASSERT_EQ(shared->getWindowPaths().size(), 6u);
    struct Row {
        const char* path;
        int32_t withBoth;
        int32_t withFirst;
        int32_t withNone;
    };
    const Row rows[] = {{kMainWindowPath, 1, 1, 0}, {kDialogPath, 1, 0, -1}, {kInnerPath, 0, -1, -1},
                        {kHelperPath, 1, 1, 0},     {kPopupPath, 1, 1, 0},   {kSubPath, 1, 1, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("both dialogs open, window ") + row.path);
        EXPECT_EQ(blocked(row.path), row.withBoth);
    }
    view(kInnerPath)->destroy();
    for (const Row& row : rows) {
        if (row.withFirst < 0) continue;
        SCOPED_TRACE(std::string("the first dialog open, window ") + row.path);
        EXPECT_EQ(blocked(row.path), row.withFirst);
    }
    view(kDialogPath)->destroy();
    for (const Row& row : rows) {
        if (row.withNone < 0) continue;
        SCOPED_TRACE(std::string("no dialog open, window ") + row.path);
        EXPECT_EQ(blocked(row.path), row.withNone);
    }
}

TEST_F(SharedWindows, AWindowGoneFromTheTreeIsDroppedFromTheListWithALine) {
    // The helper disappears without leaving the list.
    rendererAt(kHelperPath)->isRegistered = false;
    view(kHelperPath)->destroy();
    ASSERT_EQ(shared->getWindowPaths().size(), 6u);
    CConsoleCapture console;
    EXPECT_EQ(errorText(shared->updateBlockedWindows()), "");
    EXPECT_EQ(shared->getWindowPaths().size(), 5u);
    EXPECT_THAT(console.lines(), ::testing::Contains(::testing::HasSubstr(rendererOf(kHelperPath))));
    // Blocking goes on: closing the second dialog unblocks the first.
    view(kInnerPath)->destroy();
    EXPECT_EQ(blocked(kDialogPath), 0);
    EXPECT_EQ(blocked(kMainWindowPath), 1);
}

void countTerminate(void* context) {
    ++*static_cast<int32_t*>(context);
}

TEST_F(SharedWindows, ClosingAStandAloneMainWindowEndsTheApplicationAnEmbeddedOneOnlyForgetsIt) {
    for (const bool embedded : {false, true}) {
        SCOPED_TRACE(embedded ? "embedded main window" : "stand-alone main window");
        if (embedded) {
            dropWindows();
            SetUp();
        }
        int32_t terminations = 0;
        shared->terminate = countTerminate;
        shared->terminateContext = &terminations;
        CTestRenderer* main = renderer();
        ASSERT_EQ(shared->getMainWindowRenderer(), main);
        main->isEmbedded = embedded;
        // Another window leaving changes nothing.
        view(kHelperPath)->destroy();
        EXPECT_EQ(terminations, 0);
        EXPECT_EQ(shared->getMainWindowRenderer(), main);
        view(kMainWindowPath)->destroy();
        EXPECT_EQ(shared->getMainWindowRenderer(), nullptr);
        EXPECT_EQ(terminations, embedded ? 0 : 1);
        shared->terminate = nullptr;
    }
}

TEST_F(SharedWindows, APopupStaysWhenItOrAWindowOpenedFromItIsActivated) {
    EXPECT_FALSE(shared->isPopupKeptBy(rendererAt(kPopupPath))); // no popup yet
    shared->setPendingPopup(view(kMainWindowPath), rendererAt(kPopupPath));
    struct Row {
        const char* path;
        bool kept;
    };
    for (const Row& row : {Row{kPopupPath, true}, Row{kSubPath, true}, Row{kHelperPath, false},
                           Row{kMainWindowPath, false}, Row{kDialogPath, false}}) {
        SCOPED_TRACE(std::string("activated ") + row.path);
        EXPECT_EQ(shared->isPopupKeptBy(rendererAt(row.path)), row.kept);
    }
    EXPECT_FALSE(shared->isPopupKeptBy(nullptr));
    // A window whose name starts like the popup's is not below it.
    view(kPopupPath)->destroy();
    EXPECT_FALSE(shared->isPopupKeptBy(rendererAt(kHelperPath)));
}

TEST_F(SharedWindows, ACloseWhileTheModalLoopDispatchesRunsAfterTheDispatch) {
    auto* helper = tree.at<CClosingRenderer>(rendererOf(kHelperPath).c_str());
    ASSERT_NE(helper, nullptr);
    EXPECT_FALSE(shared->deferCloseWhileDispatching(helper)); // not dispatching: the close runs at once
    EXPECT_FALSE(shared->isClosePending(helper));
    tree.system.runPending();
    EXPECT_EQ(helper->performed, 0);

    shared->setModalLoopDispatching(true);
    EXPECT_TRUE(shared->deferCloseWhileDispatching(helper));
    EXPECT_TRUE(shared->isClosePending(helper));
    EXPECT_EQ(helper->performed, 0); // not inside the dispatch
    shared->setModalLoopDispatching(false);
    // Posted to the helper's bridge under its own name: it runs on the next pass.
    tree.system.runPending();
    EXPECT_EQ(helper->performed, 1);

    // Every other window leaves: the helper's close is pending, so no window counts as open.
    EXPECT_TRUE(shared->hasOpenWindow());
    shared->terminate = [](void*) {};
    for (const char* path : {kInnerPath, kDialogPath, kPopupPath, kMainWindowPath}) view(path)->destroy();
    EXPECT_EQ(shared->getWindowPaths().size(), 1u);
    EXPECT_FALSE(shared->hasOpenWindow());
    view(kHelperPath)->destroy();
    EXPECT_TRUE(shared->getWindowPaths().empty());
}

TEST_F(SharedWindows, FindViewAtMissesTheOuterBorderAndTriesThePopupFirst) {
    CTestRenderer* main = renderer();
    CView* mainView = view(kMainWindowPath);
    CView* box = view("ui.main-window.box");
    ASSERT_NE(box, nullptr);
    open(main, {100, 50, 220, 120});
    plat::Rect rect;
    ASSERT_TRUE(shared->getWindowScreenRect(main, &rect));
    const CViewArea* area = mainView->area;
    const double border = area->value(kSlotOuterBorderLeft);
    ASSERT_EQ(border, 10.0);
    // Position from the native window; extent = width + both borders, in points at pixel scale 1.
    EXPECT_EQ(rect.x, 100.0);
    EXPECT_EQ(rect.y, 50.0);
    EXPECT_EQ(rect.w, area->value(kSlotWidth) + 2 * border);
    EXPECT_EQ(rect.h, area->value(kSlotHeight) + 2 * border);
    ASSERT_EQ(errorText(mainView->setAttributeInt(CString(kAttrIsBlocked), 0, true)), "");
    // The tiles a paint would lay out.
    mainView->tileCache()->rebuild(mainView, rect.w, rect.h, 1.0);

    CHIDInfo* hid = shared->getHIDInfo();
    struct Row {
        double x, y;
        bool hits;
    };
    const Row rows[] = {
        {100 + 5, 50 + 30, false},          // on the left border
        {100 + 30, 50 + 5, false},          // on the top border
        {100 + 10, 50 + 30, false},         // at the border's inner edge: not strictly inside
        {100 + 10.5, 50 + 10.5, true},      // just inside
        {100 + rect.w - 5, 50 + 30, false}, // on the right border
        {100 - 1, 50 + 30, false},          // outside the window
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("mouse at " + std::to_string(row.x) + ", " + std::to_string(row.y));
        hid->x = row.x;
        hid->y = row.y;
        CView* found = shared->findViewAt(main, false, false);
        if (row.hits)
            EXPECT_NE(found, nullptr);
        else
            EXPECT_EQ(found, nullptr);
    }
    EXPECT_EQ(shared->findViewAt(nullptr, false, false), nullptr);

    // A blocked window answers nothing; a popup over the point answers even then.
    hid->x = 100 + 12;
    hid->y = 50 + 12;
    ASSERT_EQ(errorText(mainView->setAttributeInt(CString(kAttrIsBlocked), 1, true)), "");
    EXPECT_EQ(shared->findViewAt(main, false, false), nullptr);
    CTestRenderer* popup = rendererAt(kPopupPath);
    open(popup, {100, 50, 100, 50});
    shared->setPendingPopup(mainView, popup);
    view(kPopupPath)->tileCache()->rebuild(view(kPopupPath), 100, 50, 1.0);
    CView* found = shared->findViewAt(main, false, false);
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->isPathOrDescendant(CString(kPopupPath)));
    // Outside the popup the blocked window still answers nothing.
    hid->x = 100 + 150;
    EXPECT_EQ(shared->findViewAt(main, false, false), nullptr);
}

TEST_F(SharedWindows, LiveWindowsTakeIncreasingIdsAndLeaveTheMap) {
    const int32_t before = CWindowSharedData::liveWindowCount();
    CTestRenderer* a = renderer();
    CTestRenderer* b = rendererAt(kHelperPath);
    const int32_t idA = CWindowSharedData::registerLiveWindow(a);
    const int32_t idB = CWindowSharedData::registerLiveWindow(b);
    EXPECT_GT(idB, idA);
    EXPECT_EQ(CWindowSharedData::liveWindowCount(), before + 2);
    EXPECT_EQ(CWindowSharedData::findLiveWindow(idA), a);
    CWindowSharedData::unregisterLiveWindow(idA);
    EXPECT_EQ(CWindowSharedData::findLiveWindow(idA), nullptr);
    EXPECT_EQ(CWindowSharedData::findLiveWindow(idB), b);
    CWindowSharedData::unregisterLiveWindow(idB);
    EXPECT_EQ(CWindowSharedData::liveWindowCount(), before);
    // A new id never repeats one given before.
    const int32_t idC = CWindowSharedData::registerLiveWindow(a);
    EXPECT_GT(idC, idB);
    CWindowSharedData::unregisterLiveWindow(idC);
}

} // namespace
} // namespace qel::test
