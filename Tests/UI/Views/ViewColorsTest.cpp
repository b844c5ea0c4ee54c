// Colour tables of views on trees from inline documents: palette names formed from the base colour,
// colour and slot names and colour states (hover twins answered with the hover ramp), colour slots from
// "color-slots" and slot children, state rows, lookups out of range, resolving without root or
// palette, palette updates, shared tables, disabled colours and the gradient position.
#include "Core/CConsole.h"
#include "UI/CDynamicColor.h"
#include "UI/CViewColorSlot.h"
#include "UI/CViewColorTable.h"
#include "ViewTestSupport.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class ViewColors : public ViewChainTest {
protected:
    CViewColorTable* table(const char* path) {
        CView* v = view(path);
        EXPECT_NE(v, nullptr) << path;
        return v ? v->colorTable : nullptr;
    }
    CDynamicPalette* palette() { return at<CDynamicPalette>("ui.palette"); }
    CDynamicColor* color(const char* name) {
        return at<CDynamicColor>(("ui.palette." + std::string(name)).c_str());
    }
    // The colour names the palette was asked for and did not know, from its console lines.
    static std::vector<std::string> unknownNames(const CConsoleCapture& capture) {
        std::vector<std::string> names;
        const std::string format = CDynamicPalette::kTextColorNotFound;
        const std::string prefix = format.substr(0, format.find("%s"));
        for (const std::string& line : capture.lines())
            if (line.rfind(prefix, 0) == 0)
                names.push_back(line.substr(prefix.size(), line.find('\'', prefix.size()) - prefix.size()));
        return names;
    }
    static std::vector<std::string> names(const CArray<CString*>& list) {
        std::vector<std::string> out;
        for (int32_t k = 0; k < list.size(); ++k) out.push_back(list.data[k]->toStdString());
        return out;
    }
};

// One colour of the palette: a single gradient step, a tone, hoverable on request.
std::string colorDecl(const char* name, bool hoverable = false, int gradientSize = 1) {
    return std::string("<ui:dynamic-color name=\"") + name + "\" palette=\"ui.palette\" gradient-size=\"" +
           std::to_string(gradientSize) + "\" tone=\"336699\"" + (hoverable ? " is-hoverable=\"true\"" : "") +
           "/>";
}

TEST_F(ViewColors, PaletteNamesJoinBaseNameAndStateOrStandAbsolute) {
    ASSERT_EQ(loadViews("width=\"100\" height=\"100\"", "<ui:view name=\"p\"/>"), "");
    CViewColorTable* t = table("root.p");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->baseColor.toStdString(), "Panel");
    struct Case {
        const char* name;
        const char* state;
        const char* expected;
    };
    for (const Case& c :
         {Case{"", "", "Panel"}, Case{"Text", "", "PanelText"}, Case{"Text", "Hover", "PanelText_Hover"},
          Case{"/Accent", "Hover", "Accent_Hover"}, Case{"/Accent", "", "Accent"}}) {
        SCOPED_TRACE(std::string("colour name '") + c.name + "' in state '" + c.state + "'");
        EXPECT_EQ(t->paletteName(S(c.name), S(c.state)).toStdString(), c.expected);
    }
}

TEST_F(ViewColors, SlotNamesInStatesReachThePaletteAndNewStatesAddRows) {
    // Slot 2 is Glow on a Knob view; the palette knows none of the names, so it names each it was asked.
    ASSERT_EQ(loadViews("width=\"100\" height=\"100\"",
                        "<ui:view name=\"k\" color=\"Knob\" color-slots=\".|.|Glow\"/>"),
              "");
    CViewColorTable* t = table("root.k");
    ASSERT_NE(t, nullptr);
    EXPECT_THAT(names(t->slotNames), ElementsAre("", "", "Glow"));
    {
        CConsoleCapture capture;
        EXPECT_EQ(lookupSlotColor(t, 2), palette()->getFallbackRamp());
        EXPECT_THAT(unknownNames(capture),
                    ElementsAre("Knob", "Knob", "Knob", "KnobGlow", "Disabled", "DisabledText"));
    }
    // A state met for the first time adds a row and makes the next lookup resolve every state again.
    EXPECT_FALSE(t->isDirty);
    t->selectState(S("Pressed"));
    EXPECT_TRUE(t->isDirty);
    EXPECT_EQ(t->stateIndex, 1);
    {
        CConsoleCapture capture;
        lookupSlotColor(t, 2);
        EXPECT_THAT(unknownNames(capture),
                    ElementsAre("Knob", "Knob", "Knob", "KnobGlow", "Knob_Pressed", "Knob_Pressed",
                                "Knob_Pressed", "KnobGlow_Pressed", "Disabled", "DisabledText"));
    }
    EXPECT_EQ(t->slotColors.size(), 3 * 2);
    EXPECT_EQ(t->resolvedColors.size(), 1 * 2);
    // A state met before is selected without a new row or a new resolve.
    t->selectState(S(""));
    EXPECT_EQ(t->stateIndex, 0);
    EXPECT_FALSE(t->isDirty);
    EXPECT_EQ(t->stateCount(), 2);
}

TEST_F(ViewColors, StateNamesResolveToTheirColoursAndHoverTwinsToTheHoverRamp) {
    const std::string colors = colorDecl("Knob", true) + colorDecl("KnobGlow", true) +
                               colorDecl("KnobGlow_Pressed") + colorDecl("Accent", true) +
                               colorDecl("Disabled") + colorDecl("DisabledText");
    ASSERT_EQ(
        loadViews("width=\"100\" height=\"100\"",
                  "<ui:view name=\"k\" color=\"Knob\" color-slots=\"Glow|/Accent\" color-state=\"Hover\"/>",
                  colors),
        "");
    CViewColorTable* t = table("root.k");
    ASSERT_NE(t, nullptr);
    // The base look's colour state is current from init.
    EXPECT_THAT(names(t->stateNames), ElementsAre("", "Hover"));
    EXPECT_EQ(t->stateIndex, 1);
    CConsoleCapture capture;
    EXPECT_EQ(lookupViewColor(t, 0), color("Knob")->getHoverRamp(0.0));
    EXPECT_NE(lookupViewColor(t, 0), color("Knob")->getRamp(0.0));
    EXPECT_EQ(lookupSlotColor(t, 0), color("KnobGlow")->getHoverRamp(0.0));
    EXPECT_EQ(lookupSlotColor(t, 1), color("Accent")->getHoverRamp(0.0));
    t->selectState(S(""));
    EXPECT_EQ(lookupViewColor(t, 0), color("Knob")->getRamp(0.0));
    EXPECT_EQ(lookupSlotColor(t, 0), color("KnobGlow")->getRamp(0.0));
    EXPECT_EQ(lookupSlotColor(t, 1), color("Accent")->getRamp(0.0));
    t->selectState(S("Pressed"));
    EXPECT_EQ(lookupSlotColor(t, 0), color("KnobGlow_Pressed")->getRamp(0.0));
    EXPECT_EQ(t->disabledColor, color("Disabled")->getRamp(0.0));
    EXPECT_EQ(t->disabledTextColor, color("DisabledText")->getRamp(0.0));
    // Only the names no colour bears were reported: Knob_Pressed and Accent_Pressed.
    EXPECT_THAT(unknownNames(capture), ElementsAre("Knob_Pressed", "Accent_Pressed"));
}

TEST_F(ViewColors, ColourSlotsFromTheListAndFromSlotChildren) {
    ASSERT_EQ(
        loadViews(
            "width=\"100\" height=\"100\"",
            "<ui:view name=\"a\" color-slots=\"Knob|.||/Accent\"/>"
            "<ui:view name=\"b\" color-slots=\"Glow\">"
            "  <ui:view-color-slot name=\"s4\" slot-index=\"4\" color=\"Ring\"/>"
            "  <ui:view-color-slot name=\"s0\" slot-index=\"0\" color=\"Accent\" is-color-abs-path=\"true\"/>"
            "</ui:view>"),
        "");
    // The empty item is dropped, "." is the empty name.
    EXPECT_THAT(names(table("root.a")->slotNames), ElementsAre("Knob", "", "/Accent"));
    // A child grows the list with empty names and replaces what the list gave for its index.
    CViewColorTable* b = table("root.b");
    EXPECT_THAT(names(b->slotNames), ElementsAre("/Accent", "", "", "", "Ring"));
    CConsoleCapture capture;
    lookupSlotColor(b, 0);
    EXPECT_THAT(unknownNames(capture), ElementsAre("Panel", "Accent", "Panel", "Panel", "Panel", "PanelRing",
                                                   "Disabled", "DisabledText"));
}

TEST_F(ViewColors, SlotChildErrors) {
    struct Case {
        const char* trace;
        const char* body;
        const char* message;
    };
    for (const Case& c :
         {Case{"negative slot index",
               "<ui:view name=\"v\"><ui:view-color-slot name=\"neg\" slot-index=\"-1\" "
               "color=\"X\"/></ui:view>",
               "The slot-index -1 is negative."},
          Case{"parent not a view",
               "<core:object name=\"o\"><ui:view-color-slot name=\"s\" slot-index=\"0\"/></core:object>",
               "Parent object is not a view."}}) {
        SCOPED_TRACE(c.trace);
        const std::string error = loadViews("width=\"100\" height=\"100\"", c.body);
        EXPECT_THAT(error, HasSubstr(c.message));
        EXPECT_THAT(error, HasSubstr("Sources/UI/CViewColorSlot"));
        dropViews();
    }
}

TEST_F(ViewColors, IndicesOutsideTheStatesRowAnswerTheFallback) {
    ASSERT_EQ(loadViews("width=\"100\" height=\"100\"", "<ui:view name=\"v\" color-slots=\"A|B\"/>",
                        colorDecl("Panel") + colorDecl("PanelText") + colorDecl("PanelEdge") +
                            colorDecl("PanelA") + colorDecl("PanelB")),
              "");
    CViewColorTable* t = table("root.v");
    t->setColorName(1, S("Text"));
    t->setColorName(2, S("Edge"));
    t->selectState(S("Hover"));
    t->selectState(S(""));
    CColor* fallback = palette()->getFallbackRamp();
    CConsoleCapture capture;
    EXPECT_EQ(lookupViewColor(t, 2), color("PanelEdge")->getRamp(0.0));
    capture.clear();
    // 7 of 3 names; 3 and 4 lie inside the array (the Hover row) but outside the current row; -1 before it.
    for (int32_t i : {7, 3, -1}) {
        SCOPED_TRACE("colour index " + std::to_string(i));
        EXPECT_EQ(lookupViewColor(t, i), fallback);
    }
    EXPECT_EQ(lookupSlotColor(t, 2), fallback);
    char slotLine[96];
    std::snprintf(slotLine, sizeof slotLine, "WRONG SLOT INDEX 2 (state 0) // %p", static_cast<void*>(t));
    EXPECT_THAT(capture.lines(), ElementsAre("WRONG COLOR INDEX 7", "WRONG COLOR INDEX 3",
                                             "WRONG COLOR INDEX -1", std::string(slotLine)));
}

TEST_F(ViewColors, ResolvingWithoutRootOrPaletteKeepsTheColours) {
    CViewColorTable orphan;
    {
        CConsoleCapture capture;
        EXPECT_EQ(lookupViewColor(&orphan, 0), nullptr);
        EXPECT_THAT(capture.lines(), ElementsAre("RootColors IS NULL", "WRONG COLOR INDEX 0"));
    }
    CViewColorTable rootTable;
    rootTable.rootColors = &rootTable;
    CViewColorTable child;
    child.rootColors = &rootTable;
    CConsoleCapture capture;
    EXPECT_EQ(lookupViewColor(&child, 0), nullptr);
    EXPECT_FALSE(child.isDirty);
    EXPECT_THAT(capture.lines(), ElementsAre("PALETTE IS NULL", "WRONG COLOR INDEX 0"));
}

TEST_F(ViewColors, PaletteUpdateMarksTheRootTableAndLeavesOthersReferences) {
    ASSERT_EQ(loadViews("width=\"100\" height=\"100\"", "<ui:view name=\"v\" color=\"Knob\"/>",
                        colorDecl("Panel") + colorDecl("Knob")),
              "");
    CViewColorTable* rootTable = table("root");
    CViewColorTable* t = table("root.v");
    ASSERT_EQ(rootTable->palette, palette());
    EXPECT_EQ(t->rootColors, rootTable);
    EXPECT_EQ(lookupViewColor(rootTable, 0), color("Panel")->getRamp(0.0));
    EXPECT_EQ(lookupViewColor(t, 0), color("Knob")->getRamp(0.0));
    ASSERT_EQ(errorText(palette()->postEvent(S(CDynamicPalette::kEventDynamicPaletteUpdated), false)), "");
    loop.runPending();
    EXPECT_TRUE(rootTable->isDirty);
    EXPECT_FALSE(t->isDirty);
    EXPECT_EQ(lookupViewColor(rootTable, 0), color("Panel")->getRamp(0.0));
    EXPECT_FALSE(rootTable->isDirty);
    // Another palette object on the root makes every other table resolve at its next lookup; without
    // one the last colours stay.
    CConsoleCapture capture;
    rootTable->palette = nullptr;
    EXPECT_EQ(lookupViewColor(t, 0), color("Knob")->getRamp(0.0));
    EXPECT_EQ(t->palette, nullptr);
    EXPECT_EQ(lookupViewColor(t, 0), color("Knob")->getRamp(0.0)); // clean and the same palette: no resolve
    EXPECT_THAT(capture.lines(), ElementsAre("PALETTE IS NULL"));
    rootTable->palette = palette();
    EXPECT_EQ(lookupViewColor(t, 0), color("Knob")->getRamp(0.0));
    EXPECT_EQ(t->palette, palette());
}

TEST_F(ViewColors, SharedTablesAndDisabledNames) {
    ASSERT_EQ(loadViews("width=\"100\" height=\"100\" shared-color=\"root.a\"",
                        "<ui:view name=\"a\" color=\"Knob\" disabled-color=\"Grey\"/>"
                        "<ui:view name=\"b\" shared-color=\"root.a\" color=\"Other\"/>"),
              "");
    CView* a = view("root.a");
    CView* b = view("root.b");
    EXPECT_EQ(b->colorTable, a->colorTable);
    EXPECT_TRUE(b->sharesColorTable);
    EXPECT_EQ(a->colorTable->baseColor.toStdString(), "Knob"); // b's own colour has no effect
    EXPECT_EQ(a->colorTable->disabledColorName.toStdString(), "Grey");
    EXPECT_EQ(a->colorTable->disabledTextColorName.toStdString(), "Grey");
    // The root ignores "shared-color" and keeps its own table.
    EXPECT_FALSE(view("root")->sharesColorTable);
    EXPECT_NE(view("root")->colorTable, a->colorTable);
    // A palette update reaches a shared table through the sharing view.
    a->colorTable->isDirty = false;
    ASSERT_EQ(errorText(b->runEvent(S(CDynamicPalette::kEventDynamicPaletteUpdated), nullptr)), "");
    EXPECT_TRUE(a->colorTable->isDirty);
    // The table outlives the view that shares it.
    b->destroy();
    EXPECT_EQ(a->colorTable->baseColor.toStdString(), "Knob");
    EXPECT_EQ(errorText(a->setAttribute(S(kAttrColor), S("Knob2"), true)), "");
    EXPECT_EQ(a->colorTable->baseColor.toStdString(), "Knob2");
    dropViews();
    EXPECT_THAT(loadViews("width=\"100\" height=\"100\"", "<ui:view name=\"b\" shared-color=\"root.none\"/>"),
                HasSubstr("Unable to find shared color."));
}

TEST_F(ViewColors, GradientPositionMovesSlotColoursButNotTheDisabledOnes) {
    ASSERT_EQ(loadViews("width=\"100\" height=\"100\"", "<ui:view name=\"v\" color-slots=\"/Glow\"/>",
                        colorDecl("Panel", false, 3) + colorDecl("Glow", false, 3) +
                            colorDecl("Disabled", false, 3) + colorDecl("DisabledText")),
              "");
    CViewColorTable* t = table("root.v");
    ASSERT_NE(color("Glow")->getRamp(0.0), color("Glow")->getRamp(1.0));
    t->setGradientPosition(1.0);
    EXPECT_TRUE(t->isDirty);
    EXPECT_EQ(lookupSlotColor(t, 0), color("Glow")->getRamp(1.0));
    EXPECT_EQ(lookupViewColor(t, 0), color("Panel")->getRamp(1.0));
    EXPECT_EQ(t->disabledColor, color("Disabled")->getRamp(0.0));
}

} // namespace
} // namespace qel::test
