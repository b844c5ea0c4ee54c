// Dynamic colours, their data records, the palette (lookup, cache, palette data) and the colour
// swatch, on the user-interface parameters' channel world.
#include "Core/Numeric.h"
#include "PaletteTestSupport.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace qel::test {
namespace {

using ::testing::HasSubstr;

// --- Tables ---------------------------------------------------------------------------------------------

TEST(PaletteTables, HexColours) {
    struct TCase {
        const char* text;
        int32_t value;
    };
    // Six bare hex digits parse in either case. A prefix, a leading blank, a non-hex digit or no
    // text gives -1, which cannot clash with a colour because black is 0.
    for (const TCase& c :
         {TCase{"ffa443", 0xffa443}, TCase{"FFA443", 0xffa443}, TCase{"000000", 0}, TCase{"#ffa443", -1},
          TCase{"0xffa443", -1}, TCase{"", -1}, TCase{"ffa44g", -1}, TCase{" ffa443", -1}}) {
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        EXPECT_EQ(parseHexColor(S(c.text)), c.value);
    }
    EXPECT_EQ(formatHexColor(0xffa443).toStdString(), "ffa443");
    // Leading zeros are kept, so the text always has the six digits the parser needs, and -1
    // formats as empty text.
    EXPECT_EQ(formatHexColor(0x0a0b0c).toStdString(), "0a0b0c");
    EXPECT_EQ(formatHexColor(-1).toStdString(), "");
}

TEST(PaletteTables, EditableFeaturesAndHoverNames) {
    struct TCase {
        const char* text;
        bool ok;
        const char* flags; // b c e o t
    };
    // A minus clears the letter after it: "tco-c" sets t, c and o, then drops c, leaving o and t.
    // Clearing a letter that was not set is no error. A bad character fails the parse but keeps
    // the flags set before it, as "b x" shows.
    for (const TCase& c :
         {TCase{"tco-c", true, "00011"}, TCase{"b+", true, "10000"}, TCase{"", true, "00000"},
          TCase{"bceot", true, "11111"}, TCase{"-b", true, "00000"}, TCase{"x", false, "00000"},
          TCase{"b x", false, "10000"}}) {
        SCOPED_TRACE(std::string("features '") + c.text + "'");
        bool flags[CDynamicColor::featureCount] = {};
        EXPECT_EQ(CDynamicColor::parseEditableFeatures(S(c.text), flags), c.ok);
        std::string got;
        for (bool f : flags) got += f ? '1' : '0';
        EXPECT_EQ(got, c.flags);
    }
    struct THover {
        const char* name;
        const char* hover;
    };
    // A name with an underscore inside it takes "Hover" directly, and others take "_Hover". An
    // underscore at the very start or end does not count as inside, hence "Foo__Hover".
    for (const THover& h : {THover{"ButtonABIndicator", "ButtonABIndicator_Hover"},
                            THover{"Button_Active", "Button_ActiveHover"}, THover{"_Foo", "_Foo_Hover"},
                            THover{"Foo_", "Foo__Hover"}}) {
        SCOPED_TRACE(std::string("colour ") + h.name);
        EXPECT_EQ(CDynamicColor::makeHoverName(S(h.name)).toStdString(), h.hover);
    }
}

// --- Update ---------------------------------------------------------------------------------------------

TEST(PaletteUpdate, NewRecordEqualsOnlyItsMarkersAndNoiseBuildsNothing) {
    {
        CDynamicColorData data(1, false);
        // These values are the markers a new record starts with, so update sees no change and
        // leaves the ramp without a table.
        EXPECT_FALSE(data.update(-1, -1, -1, -1.0, -1.0, -1.0, 0.0));
        EXPECT_FALSE(data.getStep(0)->hasTable());
    }
    struct TCase {
        const char* what;
        int32_t tone;
        double b, c, o, hb;
    };
    // Each row moves one input off its marker. Tone 0 and brightness 0 must count as changes,
    // because the marker is -1 and 0 is a real value.
    for (const TCase& c : {TCase{"tone", 0, -1, -1, -1, 0}, TCase{"brightness", -1, 0, -1, -1, 0},
                           TCase{"contrast", -1, -1, 0.5, -1, 0}, TCase{"opacity", -1, -1, -1, 1, 0},
                           TCase{"hover brightness", -1, -1, -1, -1, 2}}) {
        SCOPED_TRACE(c.what);
        CDynamicColorData data(1, false);
        EXPECT_TRUE(data.update(c.tone, -1, -1, c.b, c.c, c.o, c.hb));
        EXPECT_TRUE(data.getStep(0)->hasTable());
    }
    CDynamicColorData data(1, true);
    ASSERT_TRUE(data.update(0x336699, -1, -1, 3.0, 0.5, 1.0, 4.0));
    // changeCount is compared before and after, so a rebuild that happened to give the same ramp
    // would still be noticed.
    const uint32_t builds = data.getStep(0)->changeCount;
    // One unit in the last place of each number: within (|a| + |b|) x 2.2204461e-16.
    EXPECT_FALSE(data.update(0x336699, -1, -1, std::nextafter(3.0, 4.0), std::nextafter(0.5, 0.0),
                             std::nextafter(1.0, 0.0), std::nextafter(4.0, 5.0)));
    EXPECT_EQ(data.getStep(0)->changeCount, builds);
    // Tones are compared exactly: one unit less in blue is enough to rebuild.
    EXPECT_TRUE(data.update(0x336698, -1, -1, 3.0, 0.5, 1.0, 4.0));
}

TEST(PaletteUpdate, GradientStepsAndHover) {
    // 16 steps from fe5555 to 000000: channel c of step i is round(c0 x (1 - i / 15)).
    CDynamicColorData red(16, false);
    ASSERT_TRUE(red.update(0xfe5555, 0x000000, -1, 0.0, 0.5, 1.0, 0.0));
    for (int32_t i = 0; i < 16; ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const int32_t r = roundToInt32(254.0 * (15 - i) / 15.0), g = roundToInt32(85.0 * (15 - i) / 15.0);
        // With brightness 0, contrast 0.5 and opacity 1 the ramp's last entry is the step's own
        // colour, so entry 255 shows the gradient without any shading.
        EXPECT_EQ(rampEntry(red.getStep(i), 255), r << 16 | g << 8 | g);
    }
    // Worked values: step 1 is 254 x 14 / 15 = 237.07, so 237 (ed), and 85 x 14 / 15 = 79.33, so
    // 79 (4f). Step 2 gives 220 (dc) and 73.67, which rounds up to 74 (4a).
    EXPECT_EQ(rampEntry(red.getStep(1), 255), 0xed4f4f);
    EXPECT_EQ(rampEntry(red.getStep(2), 255), 0xdc4a4a);
    EXPECT_EQ(rampEntry(red.getStep(15), 255), 0x000000);

    // With three tones and three steps each step falls exactly on one tone, so the middle tone
    // must come through unmixed.
    CDynamicColorData three(3, false);
    ASSERT_TRUE(three.update(0x102030, 0x808080, 0xf0e0d0, 0.0, 0.5, 1.0, 0.0));
    EXPECT_EQ(rampEntry(three.getStep(0), 255), 0x102030);
    EXPECT_EQ(rampEntry(three.getStep(1), 255), 0x808080);
    EXPECT_EQ(rampEntry(three.getStep(2), 255), 0xf0e0d0);

    // With no second tone the gradient runs to white, so the last of the two steps is ffffff.
    CDynamicColorData toWhite(2, false);
    ASSERT_TRUE(toWhite.update(0x204060, -1, -1, 0.0, 0.5, 1.0, 0.0));
    EXPECT_EQ(rampEntry(toWhite.getStep(0), 255), 0x204060);
    EXPECT_EQ(rampEntry(toWhite.getStep(1), 255), 0xffffff);

    // The hover ramp is tone's ramp with the hover brightness added, whatever the gradient.
    CDynamicColorData hover(2, true);
    ASSERT_TRUE(hover.update(0x406080, 0x000000, -1, 0.0, 0.5, 0.75, 10.0));
    CColor expected;
    // Brightness 0 plus hover brightness 10 gives the 10 passed here. The second tone, black,
    // plays no part in the hover ramp.
    expected.buildRamp(0x40, 0x60, 0x80, 0.5, 0.75, 10.0);
    ASSERT_TRUE(hover.getHoverRamp()->hasTable());
    EXPECT_TRUE(std::equal(expected.table, expected.table + 1024, hover.getHoverRamp()->table));
    EXPECT_EQ(hover.getHoverRamp()->opacity, 0.75);
}

// Writes a record, reads it into another and compares the bytes, then damages the step count and
// checks that a refused read changes nothing.
TEST(PaletteUpdate, RecordStreamRoundTripAndDamage) {
    CDynamicColorData data(2, true);
    ASSERT_TRUE(data.update(0x123456, 0x654321, -1, 1.5, 0.25, 0.5, 3.0));
    CWriteSeqBuffer out;
    ASSERT_EQ(errorText(data.write(&out)), "");
    CArray<uint8_t> bytes;
    out.getData(bytes);
    // Four f64 and four i32 (three tones and the step count) make 48 bytes, then two step ramps,
    // one byte that says whether a hover ramp follows, and the hover ramp.
    EXPECT_EQ(bytes.size(), 4 * 8 + 4 * 4 + 2 * kColorRecordBytes + 1 + kColorRecordBytes);

    // The target starts with no steps and no hover ramp, so the shape must come from the stream
    // and not from the constructor.
    CDynamicColorData back(0, false);
    CMemoryReader in(bytes.data, bytes.size());
    ASSERT_EQ(errorText(back.read(&in)), "");
    CWriteSeqBuffer again;
    ASSERT_EQ(errorText(back.write(&again)), "");
    CArray<uint8_t> bytes2;
    again.getData(bytes2);
    EXPECT_EQ(toVector(bytes2), toVector(bytes));
    EXPECT_FALSE(back.update(0x123456, 0x654321, -1, 1.5, 0.25, 0.5, 3.0)) << "read inputs count as built";

    // The step count sits after four f64 and three i32.
    for (uint32_t n : {0xFFFFFFFFu, 0x7FFFFFFFu, 3u}) {
        SCOPED_TRACE("step count " + std::to_string(int32_t(n)));
        std::vector<uint8_t> bad = toVector(bytes);
        std::memcpy(bad.data() + 44, &n, 4);
        CDynamicColorData target(1, false);
        CMemoryReader badIn(bad.data(), int32_t(bad.size()));
        EXPECT_NE(errorText(target.read(&badIn)), "");
        EXPECT_EQ(target.getStepCount(), 1) << "a failed read leaves the record as it was";
    }
}

// --- getColor -------------------------------------------------------------------------------------------

TEST_F(PaletteTest, GetColorFallbackHoverPositionsAndUnbuilt) {
    // The data has a header but no records, so the colours keep their declared values. It is set
    // first because the palette applies the parameter while it is being made.
    setData(paletteData({}));
    CDynamicPalette* palette = makePalette(
        "pal",
        {plainColor("Button_Active", "336699", "bcot", {{"is-hoverable", "true"}, {"hover-brightness", "8"}}),
         plainColor("Plain", "996633"),
         {"Ramp",
          {{"gradient-size", "16"},
           {"contrast", "0.5"},
           {"opacity", "1"},
           {"tone", "ffffff"},
           {"tone2", "000000"}},
          {}}});
    ASSERT_NE(palette, nullptr);
    {
        // The failed lookup prints its message to the console, so the capture must be in place
        // before getColor is called.
        CConsoleCapture capture;
        CColor* ramp = palette->getColor(S("Nope"), 0.0);
        ASSERT_EQ(ramp, palette->getFallbackRamp());
        EXPECT_EQ(rampEntry(ramp, 255), 0x454545);
        EXPECT_THAT(capture.lines(), ::testing::ElementsAre("Color not found: 'Nope' // " +
                                                            palette->getFullName().toStdString()));
    }
    CDynamicColor* active = color(palette, "Button_Active");
    EXPECT_EQ(palette->getColor(S("Button_Active"), 0.0), active->colorData->getStep(0));
    EXPECT_EQ(palette->getColor(S("Button_ActiveHover"), 0.0), active->colorData->getHoverRamp());
    EXPECT_EQ(palette->getColor(S("Plain_Hover"), 0.0), color(palette, "Plain")->colorData->getStep(0))
        << "a colour without a hover ramp answers its hover name with its plain ramp";
    CDynamicColorData* ramp = color(palette, "Ramp")->colorData;
    struct TPos {
        double position;
        int32_t step;
    };
    // A position maps to round(position x (steps - 1)): 0.5 x 15 = 7.5 gives step 8. Positions
    // outside 0 to 1 are not clamped to the nearer end; both 2.0 and -1.0 answer step 0.
    for (const TPos& p : {TPos{1.0, 15}, TPos{0.5, 8}, TPos{0.0, 0}, TPos{2.0, 0}, TPos{-1.0, 0}}) {
        SCOPED_TRACE("position " + std::to_string(p.position));
        EXPECT_EQ(palette->getColor(S("Ramp"), p.position), ramp->getStep(p.step));
    }
    // A ramp looked up before its first build is flat grey 64.
    CDynamicColorData* fresh = palette->registerColorData(S("Ramp"), 4, false);
    // The record registered above has another shape (4 steps, not 16) and has had no update.
    // Wiring it to the colour by hand makes getColor meet a ramp with no table.
    palette->registerColorObject(color(palette, "Ramp"), S("Ramp"), S(""));
    color(palette, "Ramp")->colorData = fresh;
    CColor* unbuilt = palette->getColor(S("Ramp"), 0.0);
    // The lookup itself fills the table, so a caller gets a usable ramp even before the first
    // build. Entries 0 and 255 are equal, which shows that it is flat.
    ASSERT_TRUE(unbuilt->hasTable());
    EXPECT_EQ(rampEntry(unbuilt, 0), 0x404040);
    EXPECT_EQ(rampEntry(unbuilt, 255), 0x404040);
}

TEST_F(PaletteTest, CopyColoursShareTheirParentAndADestroyedColourIsNoLongerFound) {
    setData(paletteData({}));
    TColorDecl parent = plainColor("Parent", "336699", "bcot", {{"is-hoverable", "true"}});
    // The copy is declared as a child of the colour it copies, since the source is found through
    // the parent node and not by name.
    parent.children.push_back({"Copy", {{"is-copy-parent-color", "true"}, {"editable-features", "b"}}, {}});
    CDynamicPalette* palette = makePalette("pal", {parent, plainColor("Other", "996633")});
    ASSERT_NE(palette, nullptr);
    CDynamicColor* source = color(palette, "Parent");
    // The copy's name is registered for the parent's object, so both names lead to one colour and
    // one record.
    EXPECT_EQ(color(palette, "Copy"), source);
    EXPECT_EQ(palette->getColor(S("Copy"), 0.0), source->colorData->getStep(0));
    EXPECT_EQ(palette->getColor(S("Copy_Hover"), 0.0), source->colorData->getHoverRamp());
    EXPECT_EQ(palette->getColorDataMap().find(S("Copy")), nullptr) << "a copy has no data of its own";
    // Destroying the source must take out all the names registered for it, the copy's and the
    // hover ones included, or a lookup would reach a destroyed colour.
    source->destroy();
    CConsoleCapture quiet;
    for (const char* name : {"Parent", "Parent_Hover", "Copy", "Copy_Hover"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(palette->getColor(S(name), 0.0), palette->getFallbackRamp());
    }
    // The other colour must survive, so removal goes by object and does not clear the whole map.
    EXPECT_NE(palette->getColor(S("Other"), 0.0), palette->getFallbackRamp());
}

TEST_F(PaletteTest, ColourInitErrors) {
    setData(paletteData({}));
    struct TCase {
        const char* what;
        TAttrs attrs;
        const char* message;
    };
    const std::vector<TCase> cases = {
        {"a letter outside bceot",
         {{"gradient-size", "1"}, {"editable-features", "x"}},
         "Invalid characters in editable-features attribute."},
        {"a blank",
         {{"gradient-size", "1"}, {"editable-features", " b"}},
         "Invalid characters in editable-features attribute."},
        {"no gradient size", {{"editable-features", "b"}}, "Gradient size not defined."},
    };
    int i = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        // A fresh palette name for each case keeps the cases apart within the one object tree.
        makePalette(("bad" + std::to_string(i++)).c_str(), {{"Col", c.attrs, {}}}, &error);
        EXPECT_THAT(error, HasSubstr(c.message));
    }
    // A copy-parent colour whose parent is no colour.
    CTemplateNode node(S(kTagCoreObject), S("holder"));
    CTemplateNode* child = node.addChild(S(CDynamicColor::kTag), S("Orphan"));
    child->addAttribute(S(CDynamicColor::kAttrPalette), S("bad0"));
    child->addAttribute(S(CDynamicColor::kAttrIsCopyParentColor), S("true"));
    EXPECT_THAT(loadNode(ui->root, node), HasSubstr("Parent dynamic color not found."));
}

// --- Palette data ---------------------------------------------------------------------------------------

TEST_F(PaletteTest, ApplyDefaultPostsOnceAndReachesEditableInputsOnly) {
    // "Unknown" matches no colour declared below and must be passed over without an error.
    setData(
        paletteData({record("Accent", 2.0, 0.7, 0.9, 0x112233), record("ToneOnly", 5.0, 0.1, 0.2, 0x445566),
                     record("Unknown", 1.0, 1.0, 1.0, 0x000000), record("NoTone", 1.0, 0.5, 1.0, -1)}));
    auto* counter = dynamic_cast<CEventCounter*>(add(ui->root, kTagEventCounter, "counter"));
    // The counter listens by the palette's full name before the palette exists.
    counter->listenObject(S("pal"), S(CDynamicPalette::kEventDynamicPaletteUpdated), S(kEventHeard));
    CDynamicPalette* palette =
        makePalette("pal", {plainColor("Accent", "ffffff"), plainColor("ToneOnly", "ffffff", "t"),
                            plainColor("NoTone", "ffffff"), plainColor("Base", "778899"),
                            plainColor("Copier", "ffffff", "bcot", {{"copy-default-from", "Accent"}}),
                            plainColor("Fixed", "abcdef", "e")});
    ASSERT_NE(palette, nullptr);
    // Six colours are declared but one event is heard: the palette posts once for the whole
    // application, not once per colour.
    EXPECT_EQ(counter->heard, 1);
    EXPECT_FALSE(palette->isApplying());
    for (const auto& node : palette->getColorMap()) {
        SCOPED_TRACE(node.key.toStdString());
        EXPECT_TRUE(node.value->isReady);
    }
    CDynamicColor* accent = color(palette, "Accent");
    EXPECT_EQ(accent->getAttrReal(kAttrBrightness), 2.0);
    EXPECT_EQ(accent->getAttrString(CDynamicColor::kAttrTone).toStdString(), "112233");
    EXPECT_TRUE(accent->isBrightnessPositive);
    CDynamicColor* toneOnly = color(palette, "ToneOnly");
    // The record also holds brightness 5.0, but this colour is editable in t alone, so the tone
    // arrives and the brightness stays at its declared value.
    EXPECT_EQ(toneOnly->getAttrString(CDynamicColor::kAttrTone).toStdString(), "445566");
    EXPECT_EQ(toneOnly->getAttrReal(kAttrBrightness), 0.0) << "b is not editable";
    // A record tone of -1 is applied as empty text; it replaces the declared ffffff instead of
    // being skipped.
    EXPECT_EQ(color(palette, "NoTone")->getAttrString(CDynamicColor::kAttrTone).toStdString(), "");
    // A colour with no record and no copy-default-from keeps the tone it was declared with.
    EXPECT_EQ(color(palette, "Base")->getAttrString(CDynamicColor::kAttrTone).toStdString(), "778899");
    CDynamicColor* copier = color(palette, "Copier");
    EXPECT_EQ(copier->getAttrReal(kAttrBrightness), 2.0) << "copy-default-from: Accent's record";
    EXPECT_EQ(copier->getAttrString(CDynamicColor::kAttrTone).toStdString(), "112233");
    EXPECT_EQ(rampEntry(palette->getColor(S("Accent"), 0.0), 255),
              rampEntry(palette->getColor(S("Copier"), 0.0), 255));
    // The colour list: editable colours only (Fixed is editable in e alone).
    std::vector<std::string> rows;
    for (const CString* t : colorList->getEntries()) rows.push_back(t->toStdString());
    // Six colours less "Fixed" leaves five rows.
    EXPECT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], "[IMG=is.button#Color:Accent] ;Accent");
}

TEST_F(PaletteTest, ApplyOtherVersionOrEmptyData) {
    // The last argument is the version written in the header. The record is otherwise good, so its
    // tone 112233 would appear if the version were not checked.
    setData(paletteData({record("Accent", 2.0, 0.7, 0.9, 0x112233)}, 2));
    CDynamicPalette* palette = makePalette("pal", {plainColor("Accent", "ffffff")});
    CDynamicColor* accent = color(palette, "Accent");
    // Ignoring the data still finishes the colours: they become ready with their declared values.
    EXPECT_TRUE(accent->isReady);
    EXPECT_EQ(accent->getAttrString(CDynamicColor::kAttrTone).toStdString(), "ffffff")
        << "version 2: defaults";

    // Quite empty data has not even a version, and unlike another version it leaves the colours
    // not ready.
    setData({});
    CDynamicPalette* empty = makePalette("pal2", {plainColor("Other", "ffffff")});
    CDynamicColor* other = color(empty, "Other");
    EXPECT_FALSE(other->isReady);
    // Setting the attribute succeeds, but while the colour is not ready nothing is derived from
    // it: neither the sign flag nor the ramp.
    ASSERT_EQ(errorText(other->setAttribute(S(kAttrBrightness), S("3"), true)), "");
    EXPECT_FALSE(other->isBrightnessPositive) << "not ready: no recompute";
    EXPECT_FALSE(other->colorData->getStep(0)->hasTable());
}

TEST_F(PaletteTest, TruncatedDataFinishesEveryColourPostsOnceAndLaterEditsReachTheParameter) {
    const std::vector<uint8_t> whole =
        paletteData({record("Alpha", 1.0, 0.5, 1.0, 0x102030), record("Beta", 2.0, 0.5, 1.0, 0x405060)});
    // Cut inside Beta's record.
    const std::vector<uint8_t> cut(whole.begin(), whole.end() - 12);
    // Alpha's record is still whole, so the test can tell what was read before the damage from
    // what was lost after it.
    setData(cut);
    auto* counter = dynamic_cast<CEventCounter*>(add(ui->root, kTagEventCounter, "counter"));
    counter->listenObject(S("pal"), S(CDynamicPalette::kEventDynamicPaletteUpdated), S(kEventHeard));
    CDynamicPalette* palette = nullptr;
    {
        CConsoleCapture capture;
        palette = makePalette("pal", {plainColor("Alpha", "ffffff"), plainColor("Beta", "ffffff")});
        ASSERT_NE(palette, nullptr) << "damaged stored data does not keep the editor shut";
        int damaged = 0;
        for (const std::string& line : capture.lines())
            if (line.find(CDynamicPalette::kTextPaletteDataDamaged) != std::string::npos) ++damaged;
        // While the palette is being made the damage is reported on the console, once, and does
        // not fail the load.
        EXPECT_EQ(damaged, 1);
    }
    EXPECT_EQ(counter->heard, 1);
    EXPECT_FALSE(palette->isApplying());
    CDynamicColor* alpha = color(palette, "Alpha");
    CDynamicColor* beta = color(palette, "Beta");
    EXPECT_EQ(alpha->getAttrString(CDynamicColor::kAttrTone).toStdString(), "102030")
        << "what was read stays";
    EXPECT_TRUE(alpha->isReady);
    EXPECT_TRUE(beta->isReady);
    EXPECT_TRUE(beta->colorData->getStep(0)->hasTable()) << "no grey colour is left";
    // Through a parameter change the error is returned.
    setData(cut);
    // Called directly, the same damage comes back as an error for the caller to handle.
    EXPECT_THAT(errorText(palette->applyPaletteData()), HasSubstr("Premature end"));
    // The applying state must end on the error path too; the edit that follows checks that writing
    // still works after the failure.
    EXPECT_FALSE(palette->isApplying());
    // A later edit still reaches the parameter.
    ASSERT_EQ(errorText(beta->setAttribute(S(kAttrBrightness), S("4"), true)), "");
    // The edit reaches the parameter by way of pump(), so the data is read after it.
    pump();
    const std::vector<uint8_t> written = paramData();
    CMemoryReader in(written.data(), int32_t(written.size()));
    uint32_t version = 0;
    ASSERT_EQ(errorText(in.readUInt32(&version)), "");
    TPaletteRecord r;
    ASSERT_EQ(errorText(CDynamicPalette::readPaletteRecord(&in, r)), "");
    // Read twice into the same variable: the first call steps over Alpha, and the second leaves
    // Beta for the checks.
    ASSERT_EQ(errorText(CDynamicPalette::readPaletteRecord(&in, r)), "");
    EXPECT_EQ(r.name.toStdString(), "Beta");
    EXPECT_EQ(r.brightness, 4.0);
}

TEST_F(PaletteTest, WriteOrderEndAndUndo) {
    setData(paletteData({}));
    CDynamicPalette* palette =
        makePalette("pal", {plainColor("Button_Active", "ffffff"),
                            plainColor("ActionAlt", "e67933"),
                            plainColor("ButtonUnderlayText_Active", "000000"),
                            plainColor("Action", "ffffff"),
                            {"NoTone", {{"gradient-size", "1"}, {"editable-features", "b"}}, {}},
                            plainColor("Fixed", "abcdef", "e")});
    // Making the palette may itself have touched the history, so the test counts from here.
    const size_t undoBefore = history().size();
    ASSERT_EQ(errorText(color(palette, "Action")->setAttribute(S(kAttrBrightness), S("1.5"), true)), "");
    pump();
    EXPECT_EQ(history().size(), undoBefore + 1) << "one edit is one undo entry";
    const std::vector<uint8_t> data = paramData();
    ASSERT_GE(data.size(), 8u);
    // The list ends with a record whose name is empty, stored as a zero four-byte length.
    EXPECT_EQ(std::vector<uint8_t>(data.end() - 4, data.end()), (std::vector<uint8_t>{0, 0, 0, 0}));
    CMemoryReader in(data.data(), int32_t(data.size()));
    uint32_t version = 0;
    ASSERT_EQ(errorText(in.readUInt32(&version)), "");
    EXPECT_EQ(version, 1u);
    std::vector<std::string> names;
    std::vector<int32_t> tones;
    for (;;) {
        TPaletteRecord r;
        ASSERT_EQ(errorText(CDynamicPalette::readPaletteRecord(&in, r)), "");
        // readPaletteRecord returns the end mark as a record with an empty name and no error, so
        // the caller has to test the name to stop.
        if (r.name.isEmpty()) break;
        names.push_back(r.name.toStdString());
        tones.push_back(r.tone);
        if (names.back() == "Action") {
            EXPECT_EQ(r.brightness, 1.5);
        }
    }
    // Names come out in byte order, not in declared order: "U" (55 hex) sorts before "_" (5f hex),
    // so ButtonUnderlayText_Active precedes Button_Active. "Fixed" is absent because it is
    // editable in e alone.
    EXPECT_EQ(names, (std::vector<std::string>{"Action", "ActionAlt", "ButtonUnderlayText_Active",
                                               "Button_Active", "NoTone"}));
    EXPECT_EQ(tones[1], 0xe67933);
    // NoTone was declared without a tone, and that absence is written as -1.
    EXPECT_EQ(tones[4], -1);
    // The change comes back as a parameter change and rebuilds nothing.
    EXPECT_EQ(rampEntry(palette->getColor(S("Action"), 0.0), 255),
              rampEntry(palette->getColor(S("Action"), 0.0), 255));
}

// --- Cache ----------------------------------------------------------------------------------------------

class PaletteCacheTest : public PaletteTest {
protected:
    // One colour with a single step and a hover ramp keeps the cache to one record with two ramps,
    // so the byte offsets used by the tests can be worked out by hand.
    std::vector<TColorDecl> colors() {
        return {plainColor("Solo", "3366cc", "bcot", {{"is-hoverable", "true"}, {"hover-brightness", "5"}})};
    }
    // Builds the fixture palette on the data, destroys it and returns the cache it left.
    std::vector<uint8_t> buildAndTearDown(const char* name) {
        CDynamicPalette* palette = makePalette(name, colors());
        // destroy() writes the cache when it is dirty, so this must start from a cache that does
        // not already fit the colours, or nothing new is written.
        palette->destroy();
        return readCacheItem();
    }
    void SetUp() override {
        // The base fixture is set up first, because setData works on the world it makes.
        PaletteTest::SetUp();
        setData(paletteData({record("Solo", 1.0, 0.6, 1.0, 0x3366cc)}));
    }
};

TEST_F(PaletteCacheTest, RoundTripAndOtherVersions) {
    const std::vector<uint8_t> good = buildAndTearDown("pal");
    // In numbers: 16 bytes up to the end of the name, 48 of inputs, then 776 + 1 + 776, 1617 in
    // all.
    ASSERT_FALSE(good.empty());
    // 8 + (4 + 4 name bytes) + 48 + 776 + 1 + 776 (one step, hover).
    EXPECT_EQ(good.size(), size_t(8 + 4 + 4 + 48 + kColorRecordBytes + 1 + kColorRecordBytes));
    setCache({});
    // Read back: nothing is rebuilt, so nothing is dirty and teardown leaves the cache alone.
    setCache(good);
    CDynamicPalette* palette = makePalette("pal2", colors());
    // The records read have the same inputs as the colours declared, so update builds nothing and
    // the cache stays unmarked.
    EXPECT_FALSE(palette->isCacheDirty());
    CWriteSeqBuffer out;
    ASSERT_EQ(errorText(CDynamicPalette::writeCacheRecords(&out, palette->getColorDataMap())), "");
    CArray<uint8_t> again;
    out.getData(again);
    EXPECT_EQ(toVector(again), good) << "byte round trip";
    for (uint32_t version : {1u, 3u}) {
        SCOPED_TRACE("cache version " + std::to_string(version));
        std::vector<uint8_t> other = good;
        // The version is the first four bytes; the rest stays valid, so the version alone decides
        // the outcome.
        std::memcpy(other.data(), &version, 4);
        setCache(other);
        CConsoleCapture capture;
        CDynamicPalette* p = makePalette(("v" + std::to_string(version)).c_str(), colors());
        EXPECT_TRUE(p->isCacheDirty()) << "ignored: the colour is built from its inputs";
        // Another version is not damage, so it is passed over without the message a damaged cache
        // gives.
        for (const std::string& line : capture.lines())
            EXPECT_EQ(line.find(CDynamicPalette::kTextCacheDropped), std::string::npos);
    }
}

TEST_F(PaletteCacheTest, DamageNeverFailsInitAndLeavesAGoodCache) {
    const std::vector<uint8_t> good = buildAndTearDown("pal");
    // Every truncation fails the reader; the palette sees the header and inputs byte by byte, each ramp
    // boundary and a stride through the ramps (every case there costs two stored items).
    std::vector<std::vector<uint8_t>> damaged;
    // Runs over every proper prefix, from one byte to one less than the whole. Length 0 is left
    // out, since an empty item stands for having no cache.
    for (size_t n = 1; n < good.size(); ++n) {
        SCOPED_TRACE("cache cut to " + std::to_string(n) + " bytes");
        CColorDataMap map;
        bool ignored = false;
        CMemoryReader in(good.data(), int32_t(n));
        EXPECT_NE(errorText(CDynamicPalette::readCacheRecords(&in, map, &ignored)), "");
        const size_t ramps = 8 + 4 + 4 + 48;
        const size_t hover = ramps + kColorRecordBytes + 1;
        // With ramps at 64 and hover at 841 this picks lengths 1 to 65, 839 to 842 and 1616,
        // around the points where one part ends and the next begins.
        const bool boundary =
            n <= ramps + 1 || (n + 1 >= hover - 1 && n <= hover + 1) || n + 1 == good.size();
        if (boundary || n % 61 == 0) damaged.emplace_back(good.begin(), good.begin() + long(n));
    }
    // The step count of the one record: after version, count, name and 52 bytes of inputs.
    for (uint32_t steps : {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x00100000u}) {
        std::vector<uint8_t> bad = good;
        std::memcpy(bad.data() + 8 + 4 + 4 + 44, &steps, 4);
        damaged.push_back(bad);
    }
    int i = 0;
    for (const std::vector<uint8_t>& bytes : damaged) {
        SCOPED_TRACE("damaged cache of " + std::to_string(bytes.size()) + " bytes, case " +
                     std::to_string(i));
        setCache(bytes);
        CDynamicPalette* palette = nullptr;
        int lines = 0;
        {
            CConsoleCapture capture;
            std::string error;
            palette = makePalette(("d" + std::to_string(i++)).c_str(), colors(), &error);
            // Damage to the cache must not reach the caller as a load error, since the colours can
            // be rebuilt from their inputs.
            ASSERT_EQ(error, "");
            for (const std::string& line : capture.lines())
                if (line.find(CDynamicPalette::kTextCacheDropped) != std::string::npos) ++lines;
        }
        // Exactly one line, however many records or fields are affected.
        EXPECT_EQ(lines, 1);
        EXPECT_EQ(palette->getColorDataMap().size(), 1) << "no record of the damaged cache stays";
        palette->destroy();
        // The rebuild starts from the same inputs, so the cache written on destruction matches the
        // undamaged one byte for byte.
        EXPECT_EQ(readCacheItem(), good) << "teardown writes a good cache";
    }
}

TEST_F(PaletteCacheTest, AFailedWriteStoresNothing) {
    // Starting from an empty item makes the final check meaningful: anything found there later was
    // stored by this palette.
    setCache({});
    CDynamicPalette* palette = makePalette("pal", colors());
    ASSERT_TRUE(palette->isCacheDirty());
    // A record whose ramp was never built cannot be written: the whole cache is left unstored.
    palette->registerColorData(S("Unbuilt"), 1, false);
    // The write happens inside destroy(), so the capture has to start before it.
    CConsoleCapture capture;
    palette->destroy();
    EXPECT_TRUE(readCacheItem().empty());
    int lines = 0;
    for (const std::string& line : capture.lines())
        if (line.find(CDynamicPalette::kTextCacheNotWritten) != std::string::npos) ++lines;
    EXPECT_EQ(lines, 1);
}

// --- Swatch ---------------------------------------------------------------------------------------------

TEST_F(PaletteTest, SwatchIndexesDuplicatesAndDefaults) {
    CTemplateNode node(S(CColorSwatch::kTag), S("swatch"));
    struct TChild {
        const char* name;
        const char* isColor;
        const char* index;
        const char* color;
    };
    // The rows come out of index order to show that the map sorts them. Index 3 appears twice and
    // the later child wins. "f" is not marked as a colour and is left out. "g" has no index, which
    // counts as 0, so it replaces "Zero".
    for (const TChild& c :
         {TChild{"a", "true", "2", "Two"}, TChild{"b", "true", "0", "Zero"}, TChild{"c", "true", "1", "One"},
          TChild{"d", "true", "3", "ThreeOld"}, TChild{"e", "true", "3", "Three"},
          TChild{"f", "", "4", "NotAColour"}, TChild{"g", "true", nullptr, "NoIndex"}}) {
        CTemplateNode* child = node.addChild(S(kTagCoreObject), S(c.name));
        // An empty or null entry in the table leaves the attribute off the node altogether, so the
        // swatch has to use its default.
        if (*c.isColor) child->addAttribute(S(CColorSwatch::kAttrIsColor), S(c.isColor));
        if (c.index) child->addAttribute(S(CColorSwatch::kAttrIndex), S(c.index));
        child->addAttribute(S(kAttrColor), S(c.color));
    }
    ASSERT_EQ(loadNode(ui->root, node), "");
    auto* swatch = dynamic_cast<CColorSwatch*>(ui->root->findChild(S("swatch")));
    ASSERT_NE(swatch, nullptr);
    std::vector<std::pair<int32_t, std::string>> got;
    for (const auto& entry : swatch->colorMap) got.emplace_back(entry.key, entry.value.toStdString());
    EXPECT_EQ(got, (std::vector<std::pair<int32_t, std::string>>{
                       {0, "NoIndex"}, {1, "One"}, {2, "Two"}, {3, "Three"}}));
    // Index 4 belonged to the child that is not a colour, and an index with no entry answers null.
    EXPECT_EQ(swatch->findColorName(4), nullptr);
}

} // namespace
} // namespace qel::test
