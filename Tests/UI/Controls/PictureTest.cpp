// The picture: its registration (the view's rows alone), the crop draw area, alignment in its own box
// and on another view's first image, tiling anchored at the aligned position, and attributes read once.
// The knob labels built on it: captions on their arc, small circles without the backdrop, and a value
// list that shrinks. The image set is made in memory; positions come from the layout formulas.
#include "Core/Numeric.h"
#include "Support/ClassInfoCheck.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CViewDrawArea.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/Controls/CPicture.h"
#include "UI/ControlsCreators.h"
#include "UI/Views/ViewDrawSupport.h"

#include <cmath>

namespace qel::test {
namespace {

// Checks where pictures and knob labels put their images and captions, and reads drawn pixels back
// from a small tile in memory. A test loads a root view with a plain view "root.k", makes a
// picture from code or takes the labels from the markup, and then gives the view its boxes through
// place or a layout pass; positions and draw areas mean nothing before that. Drawing also needs
// prepareFrame and then prepareImages. The image set belongs to the fixture and is lent to the
// views by pointer, and tests that loop over cases drop the old views before loading again.
constexpr uint32_t kPictureBackground = 0xFF000000u;
// The test image: 10 x 6 stored pixels, its first column red, the rest blue.
constexpr int32_t kPicWidth = 10, kPicHeight = 6;
// Red is in the low byte and there is no alpha, so comparisons with drawn pixels add 0xFF000000.
constexpr uint32_t kRed = 0x0000FFu, kBlue = 0xFF0000u;

// Adds the test image, a root at a chosen scale and hand-made boxes to the drawing fixture; the
// knob label tests build on it too.
class PictureFixture : public ViewDrawTest {
protected:
    void SetUp() override {
        ASSERT_EQ(registerCreatorTablesOnce({controlsCreatorTable}), "");
        ViewDrawTest::SetUp();
        images.setImage(0, makeImage({makeLayer(0, kPicWidth, kPicHeight, 4,
                                                opaquePixels(kPicWidth, kPicHeight, 4, [](int x, int) {
                                                    // The colour depends on x alone, so a red column in
                                                    // the output marks the left edge of a copy.
                                                    return x == 0 ? kRed : kBlue;
                                                }))}));
        // The name by which the views' range attribute reaches image 0.
        images.ranges.findOrInsert(S("P"))->value = {0, 0};
    }
    // An empty 400 x 300 root at the total scale, with a plain view "root.k" (the knob's stand-in).
    void loadRoot(double scale, const std::string& body = "") {
        // The centre of "root.k" is given by the fractions 0.5 and 0.4, that is 50 and 40 of its
        // 100 units; centreOffset relies on these numbers.
        ASSERT_EQ(loadViews("width=\"400\" height=\"300\"",
                            "<ui:view name=\"k\" placement=\"overlay\" width=\"100\" height=\"100\" "
                            "center-x=\"0.5\" center-y=\"0.4\">" +
                                body + "</ui:view>",
                            toneDecl("Panel", "808080")),
                  "");
        CView* rootView = at<CView>("root");
        // The scale is written after loading, so the layout has to be run again for the boxes to
        // follow it.
        rootView->area->windowScale->totalScale = scale;
        rootView->area->setScaleVariables(scale, 1.0);
        ASSERT_EQ(errorText(rootView->updateLayout()), "");
    }
    // A picture made from code under parentPath with the attributes, over the test image.
    CPicture* makePicture(const char* parentPath,
                          std::initializer_list<std::pair<const char*, const char*>> attrs) {
        // The attributes go in with the creation because a picture reads them once; setting them
        // afterwards would have no effect.
        CAttrMap initial;
        initial.findOrInsert(S(kAttrImageSetRange))->value.setString(S("P"));
        for (const auto& [name, text] : attrs) initial.findOrInsert(S(name))->value.setString(S(text));
        CPicture* picture = nullptr;
        EXPECT_EQ(
            errorText(at<CView>(parentPath)->createChild(picture, S(kTagPicture), S("p"), false, &initial)),
            "");
        // The failure is already recorded above; the null makes the caller's own check end the
        // test.
        if (!picture) return nullptr;
        // createChild returns a picture that does not have the test's images yet, so they are set
        // here and the attach step is called by hand to work with them.
        picture->imageSet = &images;
        EXPECT_EQ(errorText(picture->onViewAreaAttach()), "");
        return picture;
    }
    static TRectI areaRect(CView* v, int32_t n) {
        const CViewDrawArea* a = v->drawArea(n);
        // A missing draw area gives a rectangle that matches no expected one, so the test fails
        // instead of reading through null.
        return a ? a->clippedRect : TRectI{-1, -1, -1, -1};
    }
    // Gives the view its boxes as the layout solver does (window pixels).
    static std::string place(CView* v, const TAreaRect& total, const TAreaRect& clip) {
        // The boxes are stored in the area and also passed to the handler, so both ways of reading
        // them agree. The total box is the view's full extent and the clip box the part its parent
        // leaves visible.
        v->area->totalBox = total;
        v->area->clipBox = clip;
        return errorText(v->handleViewAreaUpdate(total, clip));
    }
};

using Picture = PictureFixture;

TEST_F(Picture, RegisteredWithTheViewsRowsAlone) {
    // The empty list says that the picture adds no rows to those of the view.
    EXPECT_EQ(registrationProblems<CPicture>(kTagPicture, CView::initClassInfo, {}), "");
}

TEST_F(Picture, TheCropListMakesADrawAreaOfItsOwn) {
    struct Case {
        const char* what;
        const char* crop; // null: absent
        double scale;
        uint32_t area;
        TRectI rect; // of the picture's draw area
    };
    // The box {20, 10, 40, 30} clipped by its parent to {20, 10, 30, 30}.
    const Case cases[] = {
        {"absent: zero margins in an area of its own", nullptr, 1.0, 2, {20, 10, 30, 30}},
        {"\"0\": the clip box", "0", 1.0, CPicture::kClipBoxArea, {20, 10, 30, 30}},
        {"\"TB2\" at scale 2: 4 px off top and bottom", "TB2", 2.0, 2, {20, 14, 30, 22}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dropViews();
        loadRoot(c.scale);
        // An absent crop is tested by leaving the attribute out, not by an empty text.
        CPicture* p = c.crop ? makePicture("root", {{CPicture::kAttrCrop, c.crop}}) : makePicture("root", {});
        ASSERT_NE(p, nullptr);
        // An absent crop and "0" give the same rectangle here but not the same area: the first has
        // an area of its own, the second uses the clip box.
        EXPECT_EQ(p->cropEnabled, c.area != CPicture::kClipBoxArea);
        EXPECT_EQ(p->pictureArea, c.area);
        ASSERT_EQ(place(p, {20, 10, 40, 30}, {20, 10, 30, 30}), "");
        // The width is 30 rather than 40 because the area is cut by the clip box. In the last case
        // the margin is 2 units x scale 2 = 4 px, so y is 10 + 4 = 14 and the height 30 - 8 = 22.
        const TRectI r = areaRect(p, int32_t(p->pictureArea));
        EXPECT_EQ(r.x, c.rect.x);
        EXPECT_EQ(r.y, c.rect.y);
        EXPECT_EQ(r.w, c.rect.w);
        EXPECT_EQ(r.h, c.rect.h);
    }
}

TEST_F(Picture, AlignsInItsAreaWithExactWords) {
    struct Case {
        const char* what;
        const char* h;
        const char* v;
        int32_t x, y;
    };
    // Box {4, 2, 25, 20}; the image 10 x 6: centred (25 - 10) x 0.5 = 7.5 rounds to 8.
    const Case cases[] = {
        {"centred", "center", "center", 4 + 8, 2 + 7},
        {"\"Center\" is not \"center\"", "Center", "Bottom", 4, 2},
        {"right and bottom", "right", "bottom", 4 + 25 - 10, 2 + 20 - 6},
    };
    // Vertically the centre is (20 - 6) x 0.5 = 7 with nothing to round. A word that is not known
    // exactly leaves the image at the left or top edge of the box.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dropViews();
        loadRoot(1.0);
        CPicture* p = makePicture(
            "root", {{CPicture::kAttrCrop, "0"}, {kAttrPicAlignmentH, c.h}, {kAttrPicAlignmentV, c.v}});
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(place(p, {4, 2, 25, 20}, {4, 2, 25, 20}), "");
        EXPECT_EQ(p->imageX, c.x);
        EXPECT_EQ(p->imageY, c.y);
    }
}

TEST_F(Picture, TheCompactSizeIsTheImagesInLayoutUnits) {
    loadRoot(2.0);
    CPicture* p = makePicture("root", {});
    ASSERT_NE(p, nullptr);
    // At scale 2 the size still reads 10 by 6, so a parent can use it as a layout width without
    // dividing by the scale.
    EXPECT_DOUBLE_EQ(p->getAttrReal(kAttrCompactWidth), kPicWidth);
    EXPECT_DOUBLE_EQ(p->getAttrReal(kAttrCompactHeight), kPicHeight);
}

TEST_F(Picture, ATargetPutsTheImageWhereItsFirstImageWouldBe) {
    struct Case {
        const char* what;
        const char* crop;
    };
    // The target "root.k" has its box {20, 10, 40, 30} and our image set; the picture's own box
    // lies elsewhere. A cropping picture's own area index is one the target lacks: its clip box.
    const Case cases[] = {{"no crop", "0"}, {"crop: the target's clip box", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dropViews();
        loadRoot(1.0);
        CView* k = at<CView>("root.k");
        // The target needs images of its own, since the position is computed from its first image.
        k->imageSet = &images;
        ASSERT_EQ(errorText(k->setAttribute(S(kAttrImageSetRange), S("P"), true)), "");
        ASSERT_EQ(place(k, {20, 10, 40, 30}, {20, 10, 40, 30}), "");
        CPicture* p = makePicture("root.k", {{CPicture::kAttrCrop, c.crop},
                                             {CPicture::kAttrPicAlignmentTarget, "^"},
                                             {kAttrPicAlignmentH, "center"},
                                             {kAttrPicAlignmentV, "center"}});
        ASSERT_NE(p, nullptr);
        // Centred in this box the image would be at 25, 27, so the expected 35, 22 can come from
        // nothing but the target's box: (40 - 10) / 2 = 15 and (30 - 6) / 2 = 12.
        ASSERT_EQ(place(p, {0, 0, 60, 60}, {0, 0, 60, 60}), "");
        EXPECT_EQ(p->imageX, 20 + 15);
        EXPECT_EQ(p->imageY, 10 + 12);
    }
}

TEST_F(Picture, TilesCoverTheTileFromTheAlignedGrid) {
    struct Case {
        const char* what;
        int32_t imageX; // set after the layout
    };
    // The tile spans window x 5 to 45; copies start at imageX + k x 10, so red columns lie there.
    const Case cases[] = {{"the position right of the tile's left edge", 23},
                          {"10,000 px to its left", -10000 + 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dropViews();
        loadRoot(1.0);
        CPicture* p = makePicture("root", {{CPicture::kAttrCrop, "0"},
                                           {CPicture::kAttrIsTilingX, "true"},
                                           {CPicture::kAttrIsTilingY, "true"}});
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(place(p, {0, 0, 60, 30}, {0, 0, 60, 30}), "");
        // Set after place, because the layout computes imageX itself and would overwrite it.
        p->imageX = c.imageX;
        p->imageY = 0;
        // The frame has to be prepared before the images, and both before drawing.
        p->prepareFrame(false);
        prepareImages();
        // The tile covers x 5 to 44 and y 2 to 21. Its 20 rows are more than the 6 of one copy, so
        // a gap in the vertical tiling would show as background.
        TTestTile t(5, 2, 40, 20, kPictureBackground);
        drawViewInTile(p, t.tile);
        for (int32_t y = 2; y < 22; ++y)
            for (int32_t x = 5; x < 45; ++x) {
                // The remainder in C++ takes the sign of the dividend, so 10 is added and the
                // remainder taken again. For x = 5 and imageX = 23, -18 % 10 is -8, which becomes
                // 2: not red. For x = 13 it is 0: red. Both cases put the red columns at 13, 23,
                // 33 and 43.
                const bool red = ((x - c.imageX) % kPicWidth + kPicWidth) % kPicWidth == 0;
                ASSERT_EQ(t.at(x, y), (red ? kRed : kBlue) | 0xFF000000u) << "x " << x << " y " << y;
            }
    }
}

TEST_F(Picture, AttributesSetAfterInitAreIgnored) {
    loadRoot(1.0);
    CPicture* p = makePicture("root", {{CPicture::kAttrCrop, "0"}});
    ASSERT_NE(p, nullptr);
    // Setting the attribute succeeds without an error, yet the picture keeps what it read when it
    // was made.
    ASSERT_EQ(errorText(p->setAttribute(S(CPicture::kAttrIsTilingX), S("true"), true)), "");
    ASSERT_EQ(errorText(p->setAttribute(S(CPicture::kAttrCrop), S("T5"), true)), "");
    ASSERT_EQ(errorText(p->setAttribute(S(kAttrPicAlignmentH), S("right"), true)), "");
    EXPECT_FALSE(p->tilingX);
    EXPECT_FALSE(p->cropEnabled);
    EXPECT_EQ(p->alignH, -1);
}

// --- Knob labels ------------------------------------------------------------------------------------

class KnobLabels : public PictureFixture {
protected:
    // Labels under the knob stand-in "root.k" (box {0, 0, 100, 100} units) with the scale
    // list's items; captions without a font measure 0 x 0, so a caption's corner is its centre.
    CKnobLabels* loadLabels(double scale, std::initializer_list<const char*> items,
                            const char* smallCircles) {
        // The list is empty in the markup and is filled by setItems, the same path the test with
        // the shorter list uses later.
        loadRoot(scale,
                 std::string("<template name=\"test:label\"><ui:caption placement=\"overlay\"/></template>"
                             "<ui:knob-labels name=\"labels\" placement=\"overlay\" width=\"100%\" "
                             "height=\"100%\" crop=\"0\" label-radius=\"38.5\" label-tag=\"test:label\" "
                             "use-small-circles=\"") +
                     smallCircles + "\"><ui:value-list-manual name=\"scale\"/></ui:knob-labels>");
        auto* labels = at<CKnobLabels>("root.k.labels");
        if (!labels) return nullptr;
        setItems(labels, items);
        return labels;
    }
    void setItems(CKnobLabels* labels, std::initializer_list<const char*> items) {
        CArray<CString*> texts;
        for (const char* item : items) texts.addCString(item);
        auto* list = at<CValueList>("root.k.labels.scale");
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(errorText(list->setValues(texts)), "");
        // The change handler is called directly to create or retitle the captions, and the layout
        // must follow because new captions have no boxes until then.
        ASSERT_EQ(errorText(labels->onScaleValuesChange()), "");
        ASSERT_EQ(errorText(at<CView>("root")->updateLayout()), "");
    }
    // The caption's centre relative to the knob centre (100 x 100 units, centre at 0.5, 0.4), window
    // pixels at the scale.
    static void centreOffset(CCaption* c, double scale, double& dx, double& dy) {
        // The knob's centre is at 50, 40 units, and the caption's corner serves as its centre
        // because it measures 0 x 0.
        dx = c->area->totalBox.x - 50.0 * scale;
        dy = c->area->totalBox.y - 40.0 * scale;
    }
};

TEST_F(KnobLabels, RegisteredWithTheirEvent) {
    EXPECT_EQ(registrationProblems<CKnobLabels>(kTagKnobLabels, CView::initClassInfo,
                                                {{CKnobLabels::kEventScaleValuesChange, RowKind::event}}),
              "");
}

TEST_F(KnobLabels, CaptionsSitOnTheArcAboutTheKnobCentre) {
    struct Case {
        const char* what;
        double scale;
        std::initializer_list<const char*> items;
        std::vector<double> degrees;
    };
    // The arc runs from -36 to 216 degrees, 252 in all, and the values divide it evenly: seven are
    // 252 / 6 = 42 apart, three are 126 apart. A single value has no spacing and takes the middle,
    // 90.
    const Case cases[] = {
        {"one value at the top", 1.0, {"5"}, {90.0}},
        {"seven values 42 degrees apart",
         1.0,
         {"0", "1", "2", "3", "4", "5", "6"},
         {-36, 6, 48, 90, 132, 174, 216}},
        {"scale 2: 77 px from the centre", 2.0, {"0", "1", "2"}, {-36, 90, 216}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dropViews();
        CKnobLabels* labels = loadLabels(c.scale, c.items, "false");
        ASSERT_NE(labels, nullptr);
        ASSERT_EQ(labels->labels.size(), int32_t(c.degrees.size()));
        for (int32_t i = 0; i < labels->labels.size(); ++i) {
            SCOPED_TRACE(std::string("caption ") + c.items.begin()[i]);
            CCaption* caption = labels->labels[i];
            ASSERT_NE(caption, nullptr);
            EXPECT_EQ(caption->getAttrString(kAttrTitle), S(c.items.begin()[i]));
            const double a = c.degrees[size_t(i)] * kPi / 180.0;
            EXPECT_NEAR(CKnobLabels::labelAngle(i, labels->labels.size()), a, 1e-12);
            double dx = 0.0, dy = 0.0;
            centreOffset(caption, c.scale, dx, dy);
            // The minus signs put angle 0 on the left and 90 at the top. At -36 degrees and scale
            // 1, dx is -31 and dy is 23, so the first caption is at the lower left. At 90 degrees
            // 38.5 rounds away from zero to 39, so dy is -39.
            EXPECT_EQ(dx, -roundHalfAway(std::cos(a) * 38.5 * c.scale));
            EXPECT_EQ(dy, -roundHalfAway(std::sin(a) * 38.5 * c.scale));
        }
    }
}

TEST_F(KnobLabels, SmallCirclesLabelEveryThirdValueWithoutTheBackdrop) {
    CKnobLabels* labels = loadLabels(1.0, {"0", "1", "2", "3", "4", "5", "6"}, "true");
    ASSERT_NE(labels, nullptr);
    ASSERT_EQ(labels->labels.size(), 7);
    // Entries without a caption stay in the list as null, so an index still matches its value;
    // here 0, 3 and 6 have one.
    for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(labels->labels[i] != nullptr, i % 3 == 0) << "entry " << i;
    // The backdrop image would cover the view's corner; nothing is drawn there.
    labels->imageSet = &images;
    ASSERT_EQ(errorText(labels->setAttribute(S(kAttrImageSetRange), S("P"), true)), "");
    ASSERT_EQ(place(labels, {0, 0, 100, 100}, {0, 0, 100, 100}), "");
    labels->prepareFrame(false);
    prepareImages();
    TTestTile t(0, 0, 100, 100, kPictureBackground);
    labels->draw(t.tile);
    EXPECT_EQ(t.at(0, 0), kPictureBackground);
    // Changing the flag on the same prepared view is the counter-check: the image was ready all
    // along, and its red first column now covers the corner.
    labels->useSmallCircles = false;
    labels->draw(t.tile);
    EXPECT_EQ(t.at(0, 0), kRed | 0xFF000000u) << "the same view without small circles draws it";
}

TEST_F(KnobLabels, AShorterListReleasesTheLastCaptionsAndRetitlesTheRest) {
    CKnobLabels* labels = loadLabels(1.0, {"0", "1", "2", "3", "4", "5", "6"}, "false");
    ASSERT_NE(labels, nullptr);
    CCaption* kept[5];
    // Pointers are kept to show that the first five captions are reused with new titles and not
    // made again.
    for (int32_t i = 0; i < 5; ++i) kept[i] = labels->labels[i];
    setItems(labels, {"a", "b", "c", "d", "e"});
    ASSERT_EQ(labels->labels.size(), 5);
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(labels->labels[i], kept[i]);
        EXPECT_EQ(labels->labels[i]->getAttrString(kAttrTitle), S(std::string(1, char('a' + i)).c_str()));
    }
    // The list shrinks at once, but the released captions may remain children until the loop has
    // run its pending work.
    loop.runPending();
    int32_t captions = 0;
    // The labels view has other children, such as its value list, so captions are picked out by
    // type.
    for (CObject* child : labels->children) captions += dynamic_cast<CCaption*>(child) ? 1 : 0;
    EXPECT_EQ(captions, 5) << "the two released captions are gone";
}

} // namespace
} // namespace qel::test
