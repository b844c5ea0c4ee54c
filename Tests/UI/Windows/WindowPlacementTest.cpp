// The window renderer's placement rules: "window-alignment", the popup flip above its opener, pulling a
// window back onto its screen, and the stored position records with their restore.
#include "Support/ErrorText.h"
#include "UI/CWindowRenderer.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

using R = CWindowRenderer;
using test::errorText;

// An opener window at (500, 300), 866 x 192 px; the opener at (100, 50, 40, 20) px in it; the new
// window 200 x 100 pt, its document position the opener's bottom-left corner on screen (600, 370).
R::PlacementInput openerCase(const char* alignment, double pixelScale) {
    R::PlacementInput in;
    in.alignment = alignment;
    in.document = {600, 370};
    in.mouse = {40, 60};
    in.hasOpener = true;
    in.openerBox = {100 * pixelScale, 50 * pixelScale, 40 * pixelScale, 20 * pixelScale};
    in.openerWindowW = 866 * pixelScale;
    in.openerWindowH = 192 * pixelScale;
    in.openerTotalScale = pixelScale;
    in.windowW = 200 * pixelScale;
    in.windowH = 100 * pixelScale;
    in.totalScale = pixelScale;
    in.pixelScale = pixelScale;
    return in;
}

TEST(WindowPlacement, AlignmentsAroundTheOpener) {
    // Expected: document + (dx + wx, dy + wy) with Rw = 866, Rh = 192, Ox = 100, Oy = 50, Ow = 40,
    // Oh = 20, Ww = 200, Wh = 100 (equal scales, so k = 1 and the pixel scale divides out).
    struct Case {
        const char* alignment;
        plat::Point expected;
    };
    const Case cases[] = {
        {kAlignBottom, {600, 370}},            // no offsets
        {kAlignBottomCenter, {833, 370}},      // 433 - 100 - 100
        {kAlignCenter, {833, 346}},            // y: 96 - 70 - 50
        {kAlignBottomLocalCenter, {520, 370}}, // 20 - 100
        {kAlignCenterOverlay, {520, 330}},     // y: 10 - 50
        {kAlignLeft, {300, 300}},              // -100 - 200, -70
        {kAlignRight, {1366, 300}},            // 866 - 100, -70
        {kAlignCursor, {45, 63}},              // the mouse + (5, 3)
    };
    for (double pixelScale : {1.0, 2.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string("alignment ") + c.alignment + " at pixel scale " +
                         std::to_string(pixelScale));
            plat::Point wanted;
            ASSERT_EQ(R::computeAlignedPosition(openerCase(c.alignment, pixelScale), &wanted), nullptr);
            EXPECT_DOUBLE_EQ(wanted.x, c.expected.x);
            EXPECT_DOUBLE_EQ(wanted.y, c.expected.y);
        }
    }
}

TEST(WindowPlacement, NoOpenerKeepsTheDocumentPosition) {
    R::PlacementInput in = openerCase(kAlignCenter, 1.0);
    in.hasOpener = false;
    plat::Point wanted;
    ASSERT_EQ(R::computeAlignedPosition(in, &wanted), nullptr);
    EXPECT_EQ(wanted, (plat::Point{600, 370}));
}

TEST(WindowPlacement, UnknownAlignmentFails) {
    for (const char* alignment : {"", "top", "Bottom"}) {
        SCOPED_TRACE(std::string("alignment '") + alignment + "'");
        plat::Point wanted{7, 8};
        const std::string text = errorText(R::computeAlignedPosition(openerCase(alignment, 1.0), &wanted));
        EXPECT_NE(text.find(std::string("Invalid window alignment '") + alignment + "'"), std::string::npos)
            << text;
    }
}

// Screen (0, 0, 1920, 1080); the popup 200 pt tall; the opener window's content top at 700; the opener
// 100 px below that top, 20 px tall, in a window 400 px tall; equal scales.
R::FlipInput flipCase(double wantedY) {
    R::FlipInput in;
    in.documentY = wantedY;
    in.wantedY = wantedY;
    in.heightPt = 200;
    in.screen = {0, 0, 1920, 1080};
    in.openerWindow = {300, 700, 600, 400};
    in.openerY = 100;
    in.openerH = 20;
    in.openerWindowH = 400;
    return in;
}

TEST(WindowPlacement, PopupFlipsAboveItsOpener) {
    // 900 + 200 passes the bottom limit 1080 - 50: bottom edge on the opener's top, 700 + 100 - 200.
    EXPECT_EQ(R::flipPopupY(flipCase(900)), std::optional<double>(600));
    // Fits below and the opener lies in the upper half of its window: stays.
    EXPECT_EQ(R::flipPopupY(flipCase(300)), std::nullopt);
    // The opener in its window's lower half (300 + 10 > 200): flips although it would fit below.
    R::FlipInput lower = flipCase(300);
    lower.openerY = 300;
    EXPECT_EQ(R::flipPopupY(lower), std::optional<double>(800));
    // The new top would be within 50 of the screen's top (100 + 100 - 200 = 0): stays below.
    R::FlipInput high = flipCase(900);
    high.openerWindow.y = 100;
    EXPECT_EQ(R::flipPopupY(high), std::nullopt);
    // Manual coordinates: the document y is the top; 950 + 200 > 1030, so 950 - 200.
    R::FlipInput manual = flipCase(950);
    manual.isManualCoords = true;
    EXPECT_EQ(R::flipPopupY(manual), std::optional<double>(750));
    manual.documentY = 400;
    EXPECT_EQ(R::flipPopupY(manual), std::nullopt);
}

TEST(WindowPlacement, ConstrainToScreen) {
    const plat::Rect screen{0, 0, 1000, 800};
    // However large, a window that fits comes back whole: 0.9 of the screen's width, and the settings
    // window at 0.806 of a 1920x1080 screen's height. Along a side longer than the screen's it starts at
    // the screen's edge (the global settings at 200 % on 1920x1080), and stays there.
    EXPECT_EQ(R::constrainToScreen(screen, {-500, -300, 900, 200}), (plat::Point{0, 0}));
    EXPECT_EQ(R::constrainToScreen({0, 0, 1920, 1080}, {1191, 620, 690, 870}), (plat::Point{1191, 210}));
    EXPECT_EQ(R::constrainToScreen(screen, {-500, -300, 1200, 200}), (plat::Point{0, 0}));
    EXPECT_EQ(R::constrainToScreen(screen, {-500, -300, 1200, 900}), (plat::Point{0, 0}));
    EXPECT_EQ(R::constrainToScreen({0, 0, 1920, 1080}, {948, 826, 920, 1160}), (plat::Point{948, 0}));
    EXPECT_EQ(R::constrainToScreen({100, 50, 1000, 800}, {300, 400, 400, 900}), (plat::Point{300, 50}));
    EXPECT_EQ(R::constrainToScreen(screen, {0, 0, 1200, 900}), std::nullopt);
    // Top above the screen's top: moved down to it.
    EXPECT_EQ(R::constrainToScreen(screen, {100, -10, 500, 200}), (plat::Point{100, 0}));
    // 250 of 300 past the right edge (more than two thirds): pulled to 1000 - 300.
    EXPECT_EQ(R::constrainToScreen(screen, {950, 100, 300, 200}), (plat::Point{700, 100}));
    // Any part past an edge comes back, however little: past the right, left and bottom edges, and
    // past two edges at once.
    EXPECT_EQ(R::constrainToScreen(screen, {850, 100, 300, 200}), (plat::Point{700, 100}));
    EXPECT_EQ(R::constrainToScreen(screen, {701, 100, 300, 200}), (plat::Point{700, 100}));
    EXPECT_EQ(R::constrainToScreen(screen, {-1, 100, 300, 200}), (plat::Point{0, 100}));
    EXPECT_EQ(R::constrainToScreen(screen, {-250, 100, 300, 200}), (plat::Point{0, 100}));
    EXPECT_EQ(R::constrainToScreen(screen, {100, 700, 300, 200}), (plat::Point{100, 600}));
    EXPECT_EQ(R::constrainToScreen(screen, {-43, 650, 183, 200}), (plat::Point{0, 600}));
    // Inside, edges touching: left where it is.
    EXPECT_EQ(R::constrainToScreen(screen, {700, 600, 300, 200}), std::nullopt);
    EXPECT_EQ(R::constrainToScreen(screen, {0, 0, 300, 200}), std::nullopt);
    // Empty window: nothing.
    EXPECT_EQ(R::constrainToScreen(screen, {-500, -500, 0, 0}), std::nullopt);
}

TEST(WindowPlacement, AWindowOverItsOpenerMovesBesideIt) {
    const plat::Rect screen{0, 0, 1920, 1080};
    struct Case {
        const char* what;
        plat::Rect window, opener;
        std::optional<plat::Point> to;
    } cases[] = {
        {"clear of the opener: stays", {100, 230, 180, 116}, {100, 200, 40, 20}, std::nullopt},
        {"pushed up over its opener at the bottom edge: above it",
         {1011, 964, 183, 116},
         {1082, 1022, 40, 16},
         plat::Point{1011, 906}},
        {"no room above or below: right of it", {0, 0, 183, 500}, {20, 300, 40, 400}, plat::Point{60, 0}},
        {"no room above, below or right: left of it",
         {1700, 0, 183, 500},
         {1860, 300, 40, 400},
         plat::Point{1677, 0}},
        {"fits nowhere: stays", {0, 0, 1000, 1000}, {400, 40, 600, 1000}, std::nullopt},
        {"below, kept inside the screen's width",
         {1800, 500, 183, 116},
         {1850, 400, 40, 150},
         plat::Point{1737, 550}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(R::besideOpener(screen, c.window, c.opener), c.to);
    }
}

TEST(WindowPlacement, NearestScreen) {
    // Two screens side by side, the right one with a panel along its top.
    const std::vector<plat::Screen> screens{{{0, 0, 1000, 800}, {0, 0, 1000, 800}, 1.0},
                                            {{1000, 0, 1200, 900}, {1000, 30, 1200, 870}, 1.0}};
    // Past the right edge of the right screen, beside it, below it: the right screen's visible part.
    EXPECT_EQ(R::nearestMonitorRect(screens, {2300, 100}), (plat::Rect{1000, 30, 1200, 870}));
    EXPECT_EQ(R::nearestMonitorRect(screens, {1500, 1000}), (plat::Rect{1000, 30, 1200, 870}));
    // Past the left or the top edge of the left screen: the left one.
    EXPECT_EQ(R::nearestMonitorRect(screens, {-90, 300}), (plat::Rect{0, 0, 1000, 800}));
    EXPECT_EQ(R::nearestMonitorRect(screens, {500, -40}), (plat::Rect{0, 0, 1000, 800}));
    EXPECT_EQ(R::nearestMonitorRect({}, {0, 0}), std::nullopt);
}

TEST(StoredPositions, KeyNamesOwnerAndOwnId) {
    const CString plugin("plugin");
    EXPECT_EQ(R::windowPositionKey(&plugin, CString("presets")), "winpos-plugin-presets");
    EXPECT_EQ(R::windowPositionKey(nullptr, CString("settings")), "winpos-settings");
}

TEST(StoredPositions, RestoreWithOwnerScalesAndClamps) {
    const std::vector<plat::Screen> screens{{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0}};
    const plat::Point size{300, 200};
    // 120 x 1.5 + 400, -40 x 1.5 + 300.
    const plat::Point owner{400, 300};
    EXPECT_EQ(R::parseWindowPosition(CString("120 -40"), &owner, 1.5, screens, size),
              (plat::Point{580, 240}));
    // 180 + 1800 passes 1920 - 300: clamped.
    const plat::Point farOwner{1800, 300};
    EXPECT_EQ(R::parseWindowPosition(CString("120 -40"), &farOwner, 1.5, screens, size),
              (plat::Point{1620, 240}));
    // An owner on no screen: nothing.
    const plat::Point lost{5000, 300};
    EXPECT_EQ(R::parseWindowPosition(CString("120 -40"), &lost, 1.5, screens, size), std::nullopt);
}

TEST(StoredPositions, RestoreWithoutOwnerUsesTheScreenOfThePoint) {
    const std::vector<plat::Screen> screens{{{0, 0, 1920, 1080}, {0, 30, 1920, 1050}, 1.0},
                                            {{1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, 1.0}};
    const plat::Point size{300, 200};
    EXPECT_EQ(R::parseWindowPosition(CString("100 10"), nullptr, 1.0, screens, size), (plat::Point{100, 30}));
    EXPECT_EQ(R::parseWindowPosition(CString("3100 900"), nullptr, 1.0, screens, size),
              (plat::Point{2900, 824}));
    EXPECT_EQ(R::parseWindowPosition(CString("-10 10"), nullptr, 1.0, screens, size), std::nullopt);
}

TEST(StoredPositions, MalformedTextsRestoreNothing) {
    const std::vector<plat::Screen> screens{{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0}};
    const plat::Point owner{400, 300};
    for (const char* text : {"", "120", "a b", "1 2 3", "1.5 2", "12x 4"}) {
        SCOPED_TRACE(std::string("stored text '") + text + "'");
        EXPECT_EQ(R::parseWindowPosition(CString(text), &owner, 1.0, screens, {100, 100}), std::nullopt);
        EXPECT_EQ(R::parseWindowPosition(CString(text), nullptr, 1.0, screens, {100, 100}), std::nullopt);
    }
}

TEST(StoredPositions, StoreRoundsAndRoundTrips) {
    // Half away from zero: 579.5 -> 580, -0.5 offset -> -1.
    EXPECT_EQ(R::formatWindowPosition({579.5, 240.4}, nullptr, 1.0), "580 240");
    const plat::Point owner{400, 300};
    // (580 - 400) / 1.5 = 120, (239.25 - 300) / 1.5 = -40.5 -> -41.
    EXPECT_EQ(R::formatWindowPosition({580, 239.25}, &owner, 1.5), "120 -41");
    const std::vector<plat::Screen> screens{{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0}};
    const CString stored = R::formatWindowPosition({580, 240}, &owner, 1.5);
    EXPECT_EQ(stored, "120 -40");
    EXPECT_EQ(R::parseWindowPosition(stored, &owner, 1.5, screens, {300, 200}), (plat::Point{580, 240}));
}

} // namespace
} // namespace qel
