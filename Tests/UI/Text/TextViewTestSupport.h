// Helpers of the text view tests: a view tree with a text view "root.tv" under a root view (the palette,
// window shared data and hooks of ViewChainTest), test fonts in the shared object ("shared::test-font",
// glyphs made in memory), the image set "is.button" with the sub-list arrow and the separator row, a
// dynamic list whose items, states, sub-lists and selection the test sets ("test:dynlist"), and drawing
// as the window renderer does (preparation, image preparation, then one tile of the whole window).
//
// Font metrics are user-interface units; the engine works in window pixels (units x total scale).
// Glyphs are opaque blocks kGlyphWidth x kGlyphHeight stored pixels at their own scale 2.
//
// Threads: the test's main thread.
#pragma once

#include "Other/CFont.h"
#include "Other/CImageLayer.h"
#include "Other/CImageSet.h"
#include "UI/CDynList.h"
#include "UI/CDynamicColor.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/ControlsCreators.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "UI/Views/ViewDrawSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace qel::test {

inline constexpr const char* kTagTestDynList = "test:dynlist";
inline constexpr const char* kTestFontPath = "shared::test-font";
inline constexpr const char* kTestFontName = "test-font";
inline constexpr uint32_t kTextBackground = 0xFF102030u;

// Test font metrics (units) and glyphs (stored pixels at their own scale 2).
inline constexpr double kFontAscent = 5.0, kFontDescent = 1.5, kFontHeight = 6.0;
inline constexpr double kGlyphScale = 2.0;
inline constexpr int32_t kGlyphWidth = 8, kGlyphHeight = 10;
inline constexpr double kGlyphAdvance = 10.0, kBlankAdvance = 6.0; // stored pixels

// A dynamic list whose items (by list id), disabled items, sub-lists and selected items the test sets.
class CTestDynList : public CDynListObject {
public:
    void fillList(int32_t listId, CArray<CString*>& out) override {
        const auto found = lists.find(listId);
        if (found == lists.end()) return;
        for (size_t i = 0; i < found->second.size(); ++i) {
            out.add(CString(found->second[i].c_str()));
            itemState(listId, int32_t(i)).disabled = disabled.count({listId, int32_t(i)}) > 0;
        }
    }
    int32_t getSelectedItem(int32_t listId) override {
        const auto found = selected.find(listId);
        return found == selected.end() ? -1 : found->second;
    }
    int32_t getSubListId(int32_t listId, int32_t item) override {
        if (listId < 0) return 0;
        const auto found = subLists.find({listId, item});
        return found == subLists.end() ? -1 : found->second;
    }
    static CObject* create() { return new CTestDynList(); }

    std::map<int32_t, std::vector<std::string>> lists;
    std::set<std::pair<int32_t, int32_t>> disabled; // (list id, item)
    std::map<std::pair<int32_t, int32_t>, int32_t> subLists;
    std::map<int32_t, int32_t> selected;
};

inline const CCreatorEntry textViewTestCreatorTable[] = {
    {kTagTestDynList, CTestDynList::create, CObject::initClassInfo}, {"", nullptr, nullptr}};

// The sub-list arrow: stored pixels (scale 1) and shade.
inline constexpr int32_t kArrowWidth = 6, kArrowHeight = 8, kArrowShade = 200;

// The removal glyph: range name and stored pixels (scale 1).
inline constexpr const char* kRemoveRange = "Remove";
inline constexpr int32_t kRemoveWidth = 6, kRemoveHeight = 4;

// An opaque palette colour of one gradient step with its tone (six hexadecimal digits).
inline std::string opaqueDecl(const char* name, const char* tone) {
    return std::string("<ui:dynamic-color name=\"") + name +
           "\" palette=\"ui.palette\" gradient-size=\"1\" opacity=\"1\" tone=\"" + tone + "\"/>";
}

// An opaque 2-byte image of one shade.
inline CImage* flatImage(int32_t width, int32_t height, uint32_t shade) {
    return makeImage({makeLayer(0, width, height, 2,
                                opaquePixels(width, height, 2, [=](int32_t, int32_t) { return shade; }))});
}

// A glyph: one opaque 1-byte layer at scale 2 with the given advance (stored pixels).
inline CImage* makeTestGlyph(double advance) {
    auto* layer = new CImageLayer();
    layer->setInfo(0, kGlyphWidth, kGlyphHeight, 0, 0, 0, 0, 0, 1, 255, nullptr, 0, kGlyphScale, advance);
    layer->pixels.setCountZeroed(kGlyphWidth * kGlyphHeight);
    for (int32_t i = 0; i < kGlyphWidth * kGlyphHeight; ++i) layer->pixels[i] = 255;
    return makeImage({layer});
}

// A font of the codes 32 to 255 with the test metrics.
inline CFont* makeTestFont(double ascent, double descent, double height) {
    auto* font = new CFont();
    for (int32_t code = 32; code < 256; ++code)
        font->setImage(code, makeTestGlyph(code == 32 ? kBlankAdvance : kGlyphAdvance));
    font->ascent = ascent;
    font->descent = descent;
    font->height = height;
    return font;
}

class TextViewTest : public ViewDrawTest {
protected:
    void SetUp() override {
        ASSERT_EQ(registerCreatorTablesOnce({controlsCreatorTable, resourceObjectCreatorTable,
                                             dynListCreatorTable, textViewTestCreatorTable}),
                  "");
        ViewDrawTest::SetUp();
        // The test font, and the image set "is.button" (the sub-list arrow and the separator row).
        CObject* child = nullptr;
        ASSERT_EQ(errorText(shared->addChild(&child, S(kTagFontObject), S(kTestFontName), true)), "");
        runPhasesOf(child);
        fontObject = dynamic_cast<CFontObject*>(child);
        ASSERT_NE(fontObject, nullptr);
        setFontMetrics(kFontAscent, kFontDescent, kFontHeight);
        CObject* is = nullptr;
        ASSERT_EQ(errorText(shared->addChild(&is, S("core:object"), S("is"), true)), "");
        runPhasesOf(is);
        CObject* button = nullptr;
        ASSERT_EQ(errorText(is->addChild(&button, S(kTagImageSetObject), S("button"), true)), "");
        runPhasesOf(button);
        buttonSet = dynamic_cast<CImageSetObject*>(button);
        ASSERT_NE(buttonSet, nullptr);
        buttonSet->imageSet = new CImageSet();
        buttonSet->imageSet->setImage(1, flatImage(kArrowWidth, kArrowHeight, kArrowShade));
        buttonSet->imageSet->setImage(2, flatImage(40, 4, 100));
        buttonSet->imageSet->ranges.findOrInsert(S(CTextView::kArrowImageName))->value = {1, 1};
        buttonSet->imageSet->setImage(3, flatImage(kRemoveWidth, kRemoveHeight, 150));
        buttonSet->imageSet->ranges.findOrInsert(S("HR"))->value = {2, 2};
        buttonSet->imageSet->ranges.findOrInsert(S(kRemoveRange))->value = {3, 3};
    }

    // Replaces the fonts of every style with fonts of these metrics (units).
    void setFontMetrics(double ascent, double descent, double height) {
        fontObject->fonts.deleteAll();
        for (int32_t slot = 0; slot < CFontObject::styleCount; ++slot)
            fontObject->fonts.add(makeTestFont(ascent, descent, height));
    }

    // Loads a root view (rootAttrs) holding `before`, then the text view "root.tv" with the test font,
    // left-aligned at the top, and the attributes and children given.
    CTextView* loadTextView(const std::string& attrs, const std::string& children = "",
                            const std::string& before = "",
                            const std::string& rootAttrs = "width=\"200\" height=\"100\"") {
        const std::string error =
            loadViews(rootAttrs,
                      before + "<ui:textview name=\"tv\" placement=\"top\" width=\"100%\" font-name=\"" +
                          kTestFontPath + "\" text-alignment=\"left\" text-alignment-v=\"top\" " + attrs +
                          ">" + children + "</ui:textview>",
                      opaqueDecl("Panel", "6688aa") + opaqueDecl("PanelText", "eeeeee") +
                          opaqueDecl("PanelHover", "334455") + opaqueDecl("PanelSelect", "aa2222") +
                          opaqueDecl("PanelSelectText", "22aa22"));
        EXPECT_EQ(error, "");
        buildColours();
        return at<CTextView>("root.tv");
    }

    // Builds the palette's ramps from the colours' own inputs (the tree has no stored palette data).
    void buildColours() {
        auto* palette = at<CDynamicPalette>("ui.palette");
        ASSERT_NE(palette, nullptr);
        for (auto& node : palette->getColorMap()) {
            node.value->isReady = true;
            ASSERT_EQ(errorText(node.value->recompute()), "");
        }
    }

    // The shown texts of the engine's paragraphs.
    static std::vector<std::string> shownTexts(CTextView* tv) {
        std::vector<std::string> out;
        for (int32_t i = 0; i < tv->wrapper->getParagraphCount(); ++i)
            out.push_back(tv->wrapper->getParagraph(i).text.toStdString());
        return out;
    }

    // Sets the window's total scale and lays the tree out again.
    void setScale(double scale) {
        CView* rootView = view("root");
        rootView->area->windowScale->totalScale = scale;
        rootView->area->setScaleVariables(scale, 1.0);
        EXPECT_EQ(errorText(rootView->updateLayout()), "");
    }

    // Prepares the view and its images as the renderer does; the preparation's answer.
    bool prepare(CView* v, bool drawnDisabled = false) {
        const bool has = v->prepareFrame(drawnDisabled);
        prepareImages();
        return has;
    }

    // Draws the view into a fresh tile of the whole window (background kTextBackground).
    void drawWindow(CView* v, int32_t width = 200, int32_t height = 100) {
        ASSERT_EQ(errorText(bitmap.setSize(uint32_t(width), uint32_t(height), false)), "");
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) bitmap.row(y)[x] = kTextBackground;
        tile.window = {0, 0, width, height};
        tile.local = {0, 0, width, height};
        tile.nominalWidth = width;
        tile.nominalHeight = height;
        tile.target = &bitmap;
        tile.drawClip = tile.local;
        drawViewInTile(v, tile);
    }
    uint32_t pixel(int32_t x, int32_t y) const { return bitmap.pixelAt(x, y); }
    // The palette colour of a name (its ramp at gradient position 0).
    CColor* colour(const char* name) { return at<CDynamicPalette>("ui.palette")->getColor(S(name), 0.0); }
    // Places the view by hand: new total and clip boxes as the layout would hand them over.
    static void place(CView* v, const TAreaRect& total, const TAreaRect& clip) {
        v->area->totalBox = total;
        v->area->clipBox = clip;
        ASSERT_EQ(errorText(v->handleViewAreaUpdate(total, clip)), "");
    }

    CFontObject* fontObject = nullptr;
    CImageSetObject* buttonSet = nullptr;
    CLinearBitmap bitmap;
    CWindowTile tile;
};

} // namespace qel::test
