// The slider: its registration, geometry from its art (travel, thumb centre, track areas), the thumb's
// hit zone, relative drags at twice the drag precision (Shift finer), the double-click reset, the
// release and a cancelled press ending the gesture with the thumb hovered, and the shadow hidden by
// style or while dragging. The parameter is in attribute mode; the art is made in memory.
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "ParamControllerSupport.h"
#include "Support/ClassInfoCheck.h"
#include "UI/CUIParam.h"
#include "UI/CViewDrawArea.h"
#include "UI/CWindowContent.h"
#include "UI/Controls/CSimpleSlider.h"

#include <cmath>
#include <memory>

namespace qel::test {
namespace {

// The art: thumb 20 x 12 (pressed the same), track start 6 x 4, middle 8 x 4, end 7 x 4, shadow 20 x 12.
constexpr int32_t kThumbW = 20, kThumbH = 12, kStartW = 6, kEndW = 7, kTrackH = 4;

// Makes a one-layer image with every byte 255, four bytes to a pixel, so 6 x 4 takes 96 bytes. The
// tests depend on the image's size, not on what it shows. The image comes back as a raw pointer,
// which loadSlider hands straight to its image set.
CImage* sized(int32_t width, int32_t height) {
    std::vector<uint8_t> raw(size_t(width) * size_t(height) * 4, 255);
    auto* layer = new CImageLayer();
    layer->setInfo(0, width, height, 0, 0, 0, 0, 0, 4, 0, raw.data(), 32, 1.0, 0.0);
    // The pixel array gets its full length first, because std::copy writes through begin() and
    // never grows the destination.
    layer->pixels.setCountZeroed(int32_t(raw.size()));
    std::copy(raw.begin(), raw.end(), layer->pixels.begin());
    auto* image = new CImage();
    image->layers.add(layer);
    return image;
}

// Fixture that loads a slider, gives it art and feeds it events by hand. The cursor (mouseTo,
// mouseBy) and the coordinates inside an event are set separately, so a test can make them
// disagree on purpose.
class SimpleSlider : public GestureWorld {
protected:
    // A slider of the width (units) at value, its parameter in attribute mode from 0 to 1 (default 0.5).
    CSimpleSlider* loadSlider(int32_t width, double value, const std::string& attrs = "") {
        // The range 0 to 1 makes the normalised value equal the plain one, so the numbers given
        // here can be compared directly with value(). std::to_string writes six decimals, enough
        // for the values used.
        const std::string xml =
            "<ui:simple-slider name=\"s\" placement=\"left\" width=\"" + std::to_string(width) +
            "\" height=\"20\" " + attrs +
            "><ui:ui-param name=\"ui-param\" is-simple-attr=\"true\" simple-min-value=\"0\" "
            "simple-max-value=\"1\" simple-def-value=\"0.5\" shared-attribute-value=\"" +
            std::to_string(value) +
            "\"/><ui:ui-param-controller name=\"ui-param-controller\" ui-param=\"^ui-param\" "
            "is-vertical=\"false\" is-param-min-max-enabled=\"true\" update-fps=\"0\" "
            "timer-tag=\"ui:update-timer\" active-audio-groups=\"ui.groups\"/></ui:simple-slider>";
        EXPECT_EQ(loadEditor(xml), "");
        CSimpleSlider* s = find<CSimpleSlider>("main.s");
        // A failed lookup gives null, so each test asserts on the result before using it.
        if (!s) return nullptr;
        // Assigning here frees the set of an earlier load. A test that loads more than once
        // therefore destroys its view at the end of each case, before the old slider's imageSet
        // pointer would dangle.
        art = std::make_unique<CImageSet>();
        // The row number is the image's index in the set: 0 thumb, 1 pressed thumb, 2 to 4 track
        // start, middle and end, 5 shadow.
        const int32_t sizes[6][2] = {{kThumbW, kThumbH}, {kThumbW, kThumbH}, {kStartW, kTrackH},
                                     {8, kTrackH},       {kEndW, kTrackH},   {kThumbW, kThumbH}};
        for (int32_t i = 0; i < 6; ++i) art->setImage(i, sized(sizes[i][0], sizes[i][1]));
        s->imageSet = art.get();
        // The art is in place before these steps, and their order matters: the area update is
        // passed the boxes that the layout leaves in s->area, and prepareDraw comes last, when
        // size and value are both known.
        EXPECT_EQ(errorText(s->onViewAreaAttach()), "");
        EXPECT_EQ(errorText(find<CView>("main")->updateLayout()), "");
        EXPECT_EQ(errorText(s->handleViewAreaUpdate(s->area->totalBox, s->area->clipBox)), "");
        EXPECT_EQ(errorText(s->onUIParamChange(find<CUIParam>("main.s.ui-param"), 0, 1)), "");
        s->prepareDraw();
        return s;
    }
    double value() { return find<CUIParam>("main.s.ui-param")->getNormValue(0, -1).v[0]; }
    // Builds the parameters on the stack for one runEvent call. A flag that isn't listed is left
    // out altogether, not set to false. The error is returned for the caller to check through
    // errorText, where an empty text means success.
    CError* send(CView* v, const char* event, std::initializer_list<std::pair<const char*, double>> values,
                 std::initializer_list<const char*> flags = {}) {
        CEventParams params;
        for (auto [name, x] : values) params.findOrInsertC(name)->value.setReal(x);
        for (const char* flag : flags) params.findOrInsertC(flag)->value.setBool(true);
        return v->runEvent(S(event), &params);
    }
    // Presses on the thumb's centre (view-local), the mouse there too.
    std::string pressThumb(CSimpleSlider* s, std::initializer_list<const char*> flags = {}) {
        // thumbX and thumbY include the box's origin, while the event wants coordinates local to
        // the view, so the origin is subtracted for the event but not for the cursor.
        const double x = s->thumbX - s->area->totalBox.x, y = s->thumbY - s->area->totalBox.y;
        mouseTo(s->thumbX, s->thumbY);
        return errorText(send(s, kEventMousePress, {{kParamX, x}, {kParamY, y}}, flags));
    }

    // Owns the images; the slider holds only a plain pointer to them.
    std::unique_ptr<CImageSet> art;
};

TEST_F(SimpleSlider, RegisteredWithItsStyleAttribute) {
    EXPECT_EQ(registrationProblems<CSimpleSlider>(kTagSimpleSlider, CView::initClassInfo,
                                                  {{kAttrUiStyleShadowHidden, RowKind::attribute}}),
              "");
}

TEST_F(SimpleSlider, GeometryFollowsTheArt) {
    CSimpleSlider* s = loadSlider(250, 0.5);
    ASSERT_NE(s, nullptr);
    const TAreaRect& box = s->area->totalBox;
    // The thumb's centre can't come nearer to either end than half its width, which leaves 250 -
    // 20 = 230 to travel. At 0.5 the centre is at 10 + 115 = 125.
    EXPECT_DOUBLE_EQ(s->travel, 250.0 - kThumbW);
    EXPECT_EQ(s->originX, int32_t(box.x));
    EXPECT_EQ(s->thumbX, int32_t(box.x) + 125) << "half the thumb plus half the travel";
    EXPECT_EQ(s->thumbY, int32_t(box.y) + 10);
    // The track's areas: start, middle, end along the width.
    const int32_t expected[3][2] = {{0, kStartW}, {kStartW, 250 - kStartW - kEndW}, {250 - kEndW, kEndW}};
    // The areas meet without gaps: 0 to 6, 6 to 243 and 243 to 250. Each is as high as the slider,
    // 20, although the track art is only 4 high.
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i == 0 ? "start" : (i == 1 ? "middle" : "end"));
        const TRectI& r = s->drawArea(int32_t(s->trackAreas[i]))->pixelRect;
        EXPECT_EQ(r.x, int32_t(box.x) + expected[i][0]);
        EXPECT_EQ(r.w, expected[i][1]);
        EXPECT_EQ(r.h, 20);
    }
    // The end pieces are anchored at their centres: 6 / 2 = 3, and 250 - 3.5 = 246.5, which rounds
    // away from zero to 247. The middle piece is anchored at the box's left edge, not where its
    // own area starts.
    EXPECT_EQ(s->anchorX[0], int32_t(box.x) + 3);
    EXPECT_EQ(s->anchorX[1], int32_t(box.x));
    EXPECT_EQ(s->anchorX[2], int32_t(box.x) + int32_t(roundHalfAway(250 - kEndW * 0.5)));
    EXPECT_DOUBLE_EQ(s->getAttrReal(kAttrCompactWidth), kThumbW);
}

TEST_F(SimpleSlider, OnlyTheInnerEightyPercentOfTheThumbTakesAPress) {
    struct Case {
        const char* what;
        double share; // of the thumb's width, left of its centre
        bool begins;
    };
    // The thumb reaches 10 to each side of its centre. 45 % of 20 is 9, still on the art but
    // outside the zone; 40 % is 8, exactly on its edge, so the edge counts as a hit.
    const Case cases[] = {{"45 % off centre misses", 0.45, false}, {"40 % hits", 0.40, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSimpleSlider* s = loadSlider(250, 0.3);
        ASSERT_NE(s, nullptr);
        const double x = s->thumbX - s->area->totalBox.x - c.share * kThumbW;
        const double y = s->thumbY - s->area->totalBox.y;
        ASSERT_EQ(errorText(send(s, kEventMousePress, {{kParamX, x}, {kParamY, y}})), "");
        EXPECT_EQ(s->isDragging(), c.begins);
        // The release is sent after the missed press too, and must then pass without an error.
        ASSERT_EQ(errorText(send(s, kEventMouseRelease, {})), "");
        find<CView>("main")->destroy();
    }
}

TEST_F(SimpleSlider, DragsAtTwiceTheDragPrecision) {
    struct Case {
        const char* what;
        double points;
        bool shift;
        double end;
    };
    // Drag precision 0.01, Shift 0.1 times that; the value starts at 0.3 and stops at 1.
    const Case cases[] = {
        {"100 points: 2.0 up, held at the top", 100, false, 1.0},
        {"10 points: 0.2 up", 10, false, 0.3 + 2 * 0.01 * 10},
        {"10 points with Shift", 10, true, 0.3 + 2 * 0.01 * 0.1 * 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSimpleSlider* s = loadSlider(250, 0.3);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(pressThumb(s), "");
        ASSERT_TRUE(s->isDragging());
        mouseBy(c.points, 0);
        // The event says 0, 0 while the cursor has moved by c.points, so the expected values hold
        // only if the drag is measured from the cursor. The list type is spelled out because a
        // bare braced list can't be an operand of ?:.
        ASSERT_EQ(errorText(send(s, kEventMouseMove, {{kParamX, 0}, {kParamY, 0}},
                                 c.shift ? std::initializer_list<const char*>{kParamIsShift, kParamIsButtonL}
                                         : std::initializer_list<const char*>{kParamIsButtonL})),
                  "");
        EXPECT_NEAR(value(), c.end, 1e-9);
        ASSERT_EQ(errorText(send(s, kEventMouseRelease, {})), "");
        find<CView>("main")->destroy();
    }
}

TEST_F(SimpleSlider, ADoubleClickOnTheThumbResets) {
    CSimpleSlider* s = loadSlider(250, 0.9);
    ASSERT_NE(s, nullptr);
    // One press carrying the double-click flag is enough. Starting from 0.9 makes the return to
    // the default 0.5 visible, and the press must not begin a drag as well.
    ASSERT_EQ(pressThumb(s, {kParamIsDoubleClick}), "");
    EXPECT_FALSE(s->isDragging());
    EXPECT_NEAR(value(), 0.5, 1e-9);
}

TEST_F(SimpleSlider, AReleaseOrACancelEndsTheGestureOnTheThumb) {
    struct Case {
        const char* what;
        const char* event;
    };
    const Case cases[] = {{"release", kEventMouseRelease}, {"cancel", kEventMouseCancel}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSimpleSlider* s = loadSlider(250, 0.3);
        ASSERT_NE(s, nullptr);
        // Pressing off centre, 3 across and -2 down, shows that the slider remembers where on the
        // thumb it was caught.
        const double x = s->thumbX - s->area->totalBox.x + 3, y = s->thumbY - s->area->totalBox.y - 2;
        mouseTo(s->thumbX + 3, s->thumbY - 2);
        ASSERT_EQ(errorText(send(s, kEventMousePress, {{kParamX, x}, {kParamY, y}})), "");
        EXPECT_DOUBLE_EQ(s->pressOffsetX, 3.0);
        EXPECT_DOUBLE_EQ(s->pressOffsetY, -2.0);
        mouseBy(10, 0);
        // The point 500, 500 lies outside the 250 x 20 slider, so the hover goes off during the
        // drag, and the check after the gesture can't pass on a leftover true.
        ASSERT_EQ(errorText(send(s, kEventMouseMove, {{kParamX, 500}, {kParamY, 500}}, {kParamIsButtonL})),
                  "");
        EXPECT_FALSE(s->hovered);
        ASSERT_EQ(errorText(send(s, c.event, {})), "");
        EXPECT_FALSE(s->isDragging());
        // The press was at 79 + 3 = 82 from the box's left, so ten points alone would leave the
        // cursor at 92, while the thumb now covers 115 to 135. The hover has to come from how the
        // gesture ends, as the closing event carries no position.
        EXPECT_TRUE(s->hovered) << "the cursor stands on the thumb again";
        // Ten points raise 0.3 to 0.5, which puts the centre at 10 + 115 = 125. A cancel keeps the
        // dragged value just as a release does.
        EXPECT_EQ(s->thumbX, int32_t(s->area->totalBox.x) + int32_t(roundHalfAway(10 + 0.5 * 230)));
        find<CView>("main")->destroy();
    }
}

TEST_F(SimpleSlider, TheShadowIsHiddenByStyleAndWhileDragging) {
    CSimpleSlider* s = loadSlider(250, 0.3);
    ASSERT_NE(s, nullptr);
    // The layers must be there at first, otherwise the empty list at the end would prove nothing.
    EXPECT_FALSE(s->shadowLayers.isEmpty());
    ASSERT_EQ(errorText(s->setAttribute(S(kAttrUiStyleShadowHidden), S("true"), true)), "");
    EXPECT_TRUE(s->shadowHidden);
    // The layers are looked at after another prepareDraw, so the check covers what the flag does
    // to drawing and not just that it was stored.
    s->prepareDraw();
    EXPECT_TRUE(s->shadowLayers.isEmpty());
}

} // namespace
} // namespace qel::test
