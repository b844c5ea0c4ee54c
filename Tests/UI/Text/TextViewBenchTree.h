// bench_ui's text-view tree, shared by the text view rows (TextViewBench.cpp) and the input rows
// (TextViewInputBench.cpp): fonts of opaque glyph-like images (14 x 26 stored pixels at their own scale
// 2, advancing 15), the window shared data, a palette and a root view holding a value list of 200 rows
// and the text view "root.tv", 16 rows of it visible.
#pragma once

#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "DocCompiler.h"
#include "Other/CFont.h"
#include "Other/CImage.h"
#include "Other/CImageLayer.h"
#include "Platform/RunLoop.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CTextView.h"
#include "UI/CUIEventBridge.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"
#include "UI/ControlsCreators.h"
#include "UI/Resources/CFontObject.h"

#include <cstdio>
#include <string>
#include <vector>

namespace qel::textbench {

constexpr int32_t kRows = 200, kShownRows = 16;
constexpr double kViewWidth = 240.0;
// Glyphs: 14 x 26 stored pixels at their own scale 2 (a 13-pixel face), opaque, advancing 15.
constexpr double kGlyphScale = 2.0, kGlyphAdvance = 15.0, kBlankAdvance = 8.0;
constexpr int32_t kGlyphWidth = 14, kGlyphHeight = 26;

inline CImage* benchGlyph(double advance) {
    auto* layer = new CImageLayer();
    layer->setInfo(0, kGlyphWidth, kGlyphHeight, 0, 0, 0, 0, 0, 1, 255, nullptr, 0, kGlyphScale, advance);
    layer->pixels.setCountZeroed(kGlyphWidth * kGlyphHeight);
    // A glyph-like coverage: an opaque stem and bowl, transparent elsewhere.
    for (int32_t y = 0; y < kGlyphHeight; ++y)
        for (int32_t x = 0; x < kGlyphWidth; ++x)
            layer->pixels[y * kGlyphWidth + x] = (x < 3 || (y > 12 && x > 8)) ? 255 : 0;
    auto* image = new CImage();
    image->layers.add(layer);
    return image;
}

inline std::string rowText(int32_t i, int32_t variant) {
    char text[64];
    std::snprintf(text, sizeof text, "Preset %03d Warm tape %s", int(i), variant ? "saturation" : "drive");
    return text;
}

// The tree: the window shared data, the palette and a root view holding the value list and the view.
struct TBenchTree {
    // thirdColor: the palette's third colour element; textViewRest: the rest of the text view element
    // after its text colour (attributes, the closing of the start tag, children and the end tag).
    TBenchTree(const std::string& thirdColor, const std::string& textViewRest) {
        static const bool registered = [] {
            for (const CCreatorEntry* table :
                 {coreCreatorTable, uiEventBridgeCreatorTable, windowSharedDataCreatorTable,
                  valueListCreatorTable, paletteCreatorTable, viewCreatorTable, controlsCreatorTable,
                  resourceObjectCreatorTable})
                CError::printAndDelete(registerCreatorTable(table));
            return true;
        }();
        (void)registered;
        loop.bindToCurrentThread();
        shared = new CObject();
        CObject::setSharedObject(shared);
        shared->initRoot(nullptr);
        runPhases(shared);
        CObject* child = nullptr;
        CError::printAndDelete(
            shared->addChild(&child, CString(kTagFontObject), CString("bench-font"), true));
        runPhases(child);
        if (auto* fonts = dynamic_cast<CFontObject*>(child)) {
            fonts->fonts.deleteAll();
            for (int32_t slot = 0; slot < CFontObject::styleCount; ++slot) {
                auto* font = new CFont();
                for (int32_t code = 32; code < 256; ++code)
                    font->setImage(code, benchGlyph(code == 32 ? kBlankAdvance : kGlyphAdvance));
                font->ascent = 10.0;
                font->descent = 3.0;
                font->height = 13.0;
                fonts->fonts.add(font);
            }
        }
        root = new CStdEventBridge();
        root->initRoot(new CNotifyServer());
        runPhases(root);
        const std::string xml =
            "<doc><core:object name=\"ui\"><ui:window-shared-data name=\"window-shared-data\"/>"
            "<ui:value-list-manual name=\"colors\"/><ui:dynamic-palette name=\"palette\" "
            "color-list=\"ui.colors\">"
            "<ui:dynamic-color name=\"Panel\" palette=\"ui.palette\" gradient-size=\"1\" opacity=\"1\" "
            "tone=\"6688aa\"/><ui:dynamic-color name=\"PanelText\" palette=\"ui.palette\" "
            "gradient-size=\"1\" "
            "opacity=\"1\" tone=\"eeeeee\"/>" +
            thirdColor +
            "</ui:dynamic-palette><core:object "
            "name=\"window\"/></core:object><ui:view name=\"root\" is-root-view=\"true\" "
            "window=\"ui.window\" "
            "width=\"240\" height=\"400\"><ui:value-list-manual name=\"values\"/><ui:textview name=\"tv\" "
            "placement=\"top\" width=\"100%\" height=\"300\" font-name=\"shared::bench-font\" "
            "text-alignment=\"left\" text-alignment-v=\"top\" text-source=\"^.values\" "
            "text-source-single-value=\"-1\" is-paragraph-selectable=\"true\" text-color=\"Text\" " +
            textViewRest + "</ui:view></doc>";
        std::vector<uint8_t> bytes;
        if (!qeldoc::compileDocument(xml, "bench.xml", bytes).ok) return;
        CMemoryReader in(bytes.data(), int32_t(bytes.size()));
        CError::printAndDelete(root->loadXMLStream(&in, CString("bench"), false));
        if (auto* palette = dynamic_cast<CDynamicPalette*>(root->findObject(CString("ui.palette"))))
            for (auto& node : palette->getColorMap()) {
                node.value->isReady = true;
                CError::printAndDelete(node.value->recompute());
            }
        data = dynamic_cast<CWindowSharedData*>(root->findObject(CString("ui.window-shared-data")));
        values = dynamic_cast<CValueList*>(root->findObject(CString("root.values")));
        view = dynamic_cast<CTextView*>(root->findObject(CString("root.tv")));
    }
    ~TBenchTree() {
        root->destroy();
        loop.runPending();
        shared->destroy();
        CObject::setSharedObject(nullptr);
    }
    static void runPhases(CObject* object) {
        CError::printAndDelete(object->init());
        CError::printAndDelete(object->postInit());
        CError::printAndDelete(object->initChilds());
    }
    void setRows(int32_t changedRow, int32_t variant) {
        CArray<CString*> list;
        for (int32_t i = 0; i < kRows; ++i)
            list.add(CString(rowText(i, i == changedRow ? variant : 0).c_str()));
        CError::printAndDelete(values->setValues(list));
    }
    // Window scale s (laid out again when it changes); the view holds every row, moved up by offset (a
    // fraction of the content), its clip the first 16.
    void place(double s, double offset = 0.0) {
        CView* rootView = dynamic_cast<CView*>(root->findObject(CString("root")));
        if (s != placedScale) {
            placedScale = s;
            rootView->area->windowScale->totalScale = s;
            rootView->area->setScaleVariables(s, 1.0);
            CError::printAndDelete(rootView->updateLayout());
        }
        double width = 0.0, height = 0.0;
        view->wrapper->getTextSize(&width, &height);
        const auto& index = view->wrapper->lineIndex;
        const double shown = index.size() > size_t(kShownRows) ? index[size_t(kShownRows)].first : height;
        const TAreaRect total{0, -offset * height, kViewWidth * s, height}, clip{0, 0, kViewWidth * s, shown};
        view->area->totalBox = total;
        view->area->clipBox = clip;
        CError::printAndDelete(view->handleViewAreaUpdate(total, clip));
    }

    double placedScale = 0.0;
    plat::RunLoop loop;
    CObject* shared = nullptr;
    CObject* root = nullptr;
    CWindowSharedData* data = nullptr;
    CValueList* values = nullptr;
    CTextView* view = nullptr;
};

} // namespace qel::textbench
