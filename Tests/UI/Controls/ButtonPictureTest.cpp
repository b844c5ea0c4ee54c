// The A/B switch in picture mode, drawn headless at window scales 1 and 2 with the product's art
// ("buttonab": range "" starts at item 1, "B" at item 2): its compact size is
// the item's size, and in state B it draws item B centred in its box, pixel for pixel as the item's own
// layers drawn at the position the centring formula gives.
#include "Core/Numeric.h"
#include "UI/CDynamicColor.h"
#include "UI/CPluginControl.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CButtonAB.h"
#include "UI/ControlsCreators.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "UI/Views/ViewDrawSupport.h"

#include <cmath>
#include <string>

extern const qel::CEmbeddedResource productResources[];

namespace qel::test {
namespace {

inline constexpr const char* kTagTestPluginControl = "test:plugin-control";
constexpr uint32_t kButtonPictureBackground = 0xFF203040u;
// The views' base colour, opaque.
constexpr const char* kPanelColour = "<ui:dynamic-color name=\"Panel\" palette=\"ui.palette\" "
                                     "gradient-size=\"1\" tone=\"6688aa\" opacity=\"1\"/>";
// The button's box in user-interface units.
constexpr int32_t kBoxWidth = 60, kBoxHeight = 40;

// The plug-in control as the switch finds it, without a channel behind it.
class CIdlePluginControl : public CPluginControl {
public:
    CError* init() override { return CObject::init(); }
    CError* initChilds() override { return CObject::initChilds(); }
    void releaseLinks() override { CObject::releaseLinks(); }
    static CObject* create() { return new CIdlePluginControl(); }
};

class ButtonPicture : public ViewChainTest {
protected:
    void SetUp() override {
        static const CCreatorEntry table[] = {
            {kTagTestPluginControl, CIdlePluginControl::create, CPluginControl::initClassInfo},
            {"", nullptr, nullptr}};
        ASSERT_EQ(registerCreatorTablesOnce(
                      {controlsCreatorTable, resourceObjectCreatorTable, drawViewCreatorTable, table}),
                  "");
        registerEmbeddedResourcesOnce(productResources);
        ViewChainTest::SetUp();
    }

    // Draws the view into a fresh tile of the whole window.
    void drawInto(CLinearBitmap& out, CView* v, int32_t width, int32_t height) {
        ASSERT_EQ(errorText(out.setSize(uint32_t(width), uint32_t(height), false)), "");
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) out.row(y)[x] = kButtonPictureBackground;
        CWindowTile tile;
        tile.window = {0, 0, width, height};
        tile.local = {0, 0, width, height};
        tile.target = &out;
        const TRectI box = v->drawArea(0)->clippedRect;
        tile.drawClip = box;
        if (box.w > 0 && box.h > 0) v->drawInTile(tile);
    }
};

TEST_F(ButtonPicture, StateBDrawsItemBCentredAtScalesOneAndTwo) {
    for (const int32_t s : {1, 2}) {
        SCOPED_TRACE(std::string("window scale ") + std::to_string(s));
        const std::string boxAttrs = "placement=\"left\" width=\"" + std::to_string(kBoxWidth) +
                                     "\" height=\"" + std::to_string(kBoxHeight) + "\"";
        // loadViews' tree, with the plug-in control the switch looks for.
        ASSERT_EQ(load("<doc><core:object name=\"ui\"><ui:window-shared-data name=\"window-shared-data\"/>"
                       "<ui:value-list-manual name=\"colors\"/>"
                       "<ui:dynamic-palette name=\"palette\" color-list=\"ui.colors\">" +
                       std::string(kPanelColour) +
                       "</ui:dynamic-palette><core:object name=\"window\"/>"
                       "<test:plugin-control name=\"plugin-control\"/></core:object>"
                       "<ui:view name=\"root\" is-root-view=\"true\" window=\"ui.window\" width=\"200\" "
                       "height=\"60\"><imageset name=\"art\" file=\"../../../Gfx/Imagesets/buttonab.is\"/>"
                       "<ui:button-ab name=\"ab\" " +
                       boxAttrs +
                       " is-picture=\"true\" image-set=\"root.art\" pic-alignment-h=\"center\" "
                       "pic-alignment-v=\"center\" has-view-states=\"true\">"
                       "<ui:view-state name=\"b\" state-name=\"b-state\" state-attrs=\"image-set-range\" "
                       "image-set-range=\"B\"/>"
                       "<ui:view name=\"labels\"><ui:view name=\"a\"/><ui:view name=\"b\"/></ui:view>"
                       "</ui:button-ab>"
                       "<test:draw-view name=\"refB\" " +
                       boxAttrs + " image-set=\"root.art\"/><test:draw-view name=\"refA\" " + boxAttrs +
                       " image-set=\"root.art\"/></ui:view></doc>"),
                  "");
        auto* palette = at<CDynamicPalette>("ui.palette");
        for (auto& node : palette->getColorMap()) {
            node.value->isReady = true;
            ASSERT_EQ(errorText(node.value->recompute()), "");
        }
        CView* rootView = at<CView>("root");
        rootView->area->windowScale->totalScale = double(s);
        rootView->area->setScaleVariables(double(s), 1.0);
        ASSERT_EQ(errorText(rootView->updateLayout()), "");
        auto* ab = at<CButtonAB>("root.ab");
        ASSERT_NE(ab, nullptr);
        // The item's size from the art (item key 2 is "B"; every item has the same size): its first
        // layer's stored box with the pads, over its storage scale.
        CImageSet* set = at<CImageSetObject>("root.art")->getImageSet();
        ASSERT_NE(set, nullptr);
        ASSERT_NE(set->getImage(2), nullptr);
        const CImageLayer& layer = *set->getImage(2)->firstLayer();
        const double fullW = double(layer.width) + layer.padWidth,
                     fullH = double(layer.height) + layer.padHeight;
        EXPECT_EQ(ab->getAttrReal(kAttrCompactWidth), std::trunc(layer.inverseScale * fullW));
        EXPECT_EQ(ab->getAttrReal(kAttrCompactHeight), std::trunc(layer.inverseScale * fullH));
        const int32_t w = int32_t(std::trunc(layer.inverseScale * s * fullW));
        const int32_t h = int32_t(std::trunc(layer.inverseScale * s * fullH));
        ASSERT_EQ(errorText(ab->setABState(false, false)), "");
        ASSERT_TRUE(ab->isStateActive(S(CButtonAB::kStateB)));

        // The references draw the item of key 2 ("B") and key 1 ("A") centred in their own boxes, which
        // lie beside the switch's.
        const TRectI box = ab->drawArea(1)->pixelRect;
        ASSERT_EQ(box.w, kBoxWidth * s);
        ASSERT_EQ(box.h, kBoxHeight * s);
        const int32_t offsetX = roundToInt32(double(box.w - w) * 0.5);
        const int32_t offsetY = roundToInt32(double(box.h - h) * 0.5);
        struct TRef {
            const char* path;
            int32_t index; // within the range "", which starts at key 1
        };
        const TRef refs[2] = {{"root.refB", 1}, {"root.refA", 0}};
        TRectI refBoxes[2];
        for (int32_t k = 0; k < 2; ++k) {
            auto* ref = at<CTestDrawView>(refs[k].path);
            ASSERT_NE(ref, nullptr);
            refBoxes[k] = ref->drawArea(1)->pixelRect;
            ref->onPrepare = [index = refs[k].index](CTestDrawView& v) {
                v.addImageLayer(v.list, index, true, false, nullptr, 1.0);
                return true;
            };
            ref->onDraw = [x = refBoxes[k].x + offsetX, y = refBoxes[k].y + offsetY](CTestDrawView& v,
                                                                                     CWindowTile& tile) {
                v.drawLayers(tile, v.list, x, y, 1, false, false);
            };
        }
        CView* views[3] = {ab, at<CView>(refs[0].path), at<CView>(refs[1].path)};
        for (CView* v : views) v->prepareFrame(false);
        at<CWindowSharedData>("ui.window-shared-data")->prepareScaledImages(0);
        CLinearBitmap drawn[3];
        for (int32_t k = 0; k < 3; ++k) drawInto(drawn[k], views[k], 200 * s, 60 * s);

        int32_t differsFromA = 0, painted = 0;
        for (int32_t y = 0; y < box.h; ++y)
            for (int32_t x = 0; x < box.w; ++x) {
                const uint32_t got = drawn[0].pixelAt(box.x + x, box.y + y);
                ASSERT_EQ(got, drawn[1].pixelAt(refBoxes[0].x + x, refBoxes[0].y + y))
                    << "pixel " << x << "," << y;
                differsFromA += got != drawn[2].pixelAt(refBoxes[1].x + x, refBoxes[1].y + y);
                painted += got != kButtonPictureBackground;
            }
        EXPECT_GT(painted, 0);
        EXPECT_GT(differsFromA, 0) << "item A looks otherwise";
        // Nothing beside the centred item.
        EXPECT_EQ(drawn[0].pixelAt(box.x + offsetX - 1, box.y + box.h / 2), kButtonPictureBackground);
        EXPECT_EQ(drawn[0].pixelAt(box.x + box.w / 2, box.y + offsetY - 1), kButtonPictureBackground);
        root->findObject(S("root"))->destroy();
        root->findObject(S("ui"))->destroy();
    }
}

} // namespace
} // namespace qel::test
