// The product's palette loaded with "UserInterface.xml" on a started product instance, in a fresh
// configuration folder: the palette holds the product's colour records (155 with ramps of their own,
// 2 of them with 16 gradient steps and 37 with a hover ramp, and 180 colour names, every one editable),
// answers every name the product asks for and every swatch index without the grey fallback, and its
// palette data holds one record per colour. A colour edit rewrites the parameter and the stored
// palette "uicolor-palette"; a palette stored by another instance comes back into the colours.
#include "Core/CAppData.h"
#include "Core/CMemoryReader.h"
#include "ProductPaletteNames.h"
#include "UI/CColorSwatch.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicColorData.h"
#include "UI/CDynamicPalette.h"
#include "UIProductSupport.h"

namespace qel::test {
namespace {

constexpr int32_t kOwnRampColors = 155;
constexpr int32_t kGradientColors = 2;
constexpr int32_t kGradientSteps = 16;
constexpr int32_t kHoverableColors = 37;
constexpr int32_t kCopyingColors = 25;
constexpr int32_t kColorNames = kOwnRampColors + kCopyingColors;
constexpr int32_t kSwatchIndexes = 5;
// Palette data: u32 version and the empty end name; per record the name's u32 length, three f64 and
// three i32 beside the name's bytes.
constexpr int32_t kPaletteDataFrame = 8;
constexpr int32_t kPaletteRecordFixed = 40;
constexpr char kStoredPaletteName[] = "uicolor-palette";

std::vector<uint8_t> bytesOf(const CArray<uint8_t>& a) {
    return std::vector<uint8_t>(a.data, a.data + a.size());
}

// Entry k of a ramp as 0xRRGGBB.
int32_t entryOf(const CColor* ramp, int32_t k) {
    const uint8_t* e = ramp->table + 4 * k;
    return int32_t(e[0]) << 16 | int32_t(e[1]) << 8 | int32_t(e[2]);
}

class ProductPalette : public UIProductTest {
protected:
    void SetUp() override {
        UIProductTest::SetUp();
        palette = dynamic_cast<CDynamicPalette*>(editor->findObject(S("ui.palette")));
        ASSERT_NE(palette, nullptr);
    }
    CUIParam* paletteParam() {
        return dynamic_cast<CUIParam*>(editor->findObject(S("ui.palette.ui-param-palette")));
    }
    std::vector<uint8_t> paletteData() {
        const CArray<uint8_t>* item = paletteParam()->getDataItem(0, 0);
        return item ? bytesOf(*item) : std::vector<uint8_t>();
    }
    static std::vector<uint8_t> storedPalette() {
        CArray<uint8_t> bytes;
        appDataLocal()->readData(CString(kStoredPaletteName), bytes, kAppDataTypeData, false);
        return bytesOf(bytes);
    }
    CDynamicColor* color(const char* name) {
        auto* node = palette->getColorMap().find(S(name));
        return node ? node->value : nullptr;
    }

    CDynamicPalette* palette = nullptr;
};

TEST_F(ProductPalette, HoldsTheProductsColourRecords) {
    const CColorDataMap& records = palette->getColorDataMap();
    EXPECT_EQ(records.size(), kOwnRampColors);
    int32_t gradients = 0, hoverable = 0;
    for (const auto& entry : records) {
        SCOPED_TRACE(entry.key.toStdString());
        const int32_t steps = entry.value->getStepCount();
        EXPECT_TRUE(steps == 1 || steps == kGradientSteps);
        gradients += steps == kGradientSteps;
        hoverable += entry.value->hasHoverRamp();
    }
    EXPECT_EQ(gradients, kGradientColors);
    EXPECT_EQ(hoverable, kHoverableColors);

    // A copying colour is in the colour map under its own name with its parent as the colour.
    EXPECT_EQ(palette->getColorMap().size(), kColorNames);
    EXPECT_EQ(palette->getHoverColorMap().size(), kColorNames);
    int32_t editable = 0, copying = 0;
    for (const auto& entry : palette->getColorMap()) {
        SCOPED_TRACE(entry.key.toStdString());
        const CDynamicColor* color = entry.value;
        editable += color->isEditable();
        ASSERT_NE(color->colorData, nullptr);
        if (color->name != entry.key) {
            ++copying;
            continue;
        }
        const auto* record = records.find(entry.key);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(color->colorData, record->value);
    }
    EXPECT_EQ(editable, kColorNames);
    EXPECT_EQ(copying, kCopyingColors);
}

TEST_F(ProductPalette, AnswersEveryNameTheProductAsksFor) {
    auto* swatch = dynamic_cast<CColorSwatch*>(editor->findObject(S("ui.color-swatch")));
    ASSERT_NE(swatch, nullptr);
    CConsoleCapture console;
    for (const TNamedColor& c : kProductColorNames) {
        SCOPED_TRACE(std::string(c.name) + " (" + c.user + ")");
        EXPECT_NE(palette->getColor(S(c.name), 0.0), palette->getFallbackRamp());
    }
    for (int32_t index = 0; index < kSwatchIndexes; ++index) {
        SCOPED_TRACE("swatch index " + std::to_string(index));
        const CString* name = swatch->findColorName(index);
        ASSERT_NE(name, nullptr);
        EXPECT_NE(palette->getColor(*name, 0.0), palette->getFallbackRamp());
    }
    EXPECT_EQ(console.lines(), std::vector<std::string>{}) << "no name is missing";
}

TEST_F(ProductPalette, PaletteDataHoldsOneRecordPerColour) {
    ASSERT_EQ(errorText(palette->writePaletteData()), "");
    auto* param = dynamic_cast<CUIParam*>(editor->findObject(S("ui.palette.ui-param-palette")));
    ASSERT_NE(param, nullptr);
    ASSERT_TRUE(runUntil([&] {
        const CArray<uint8_t>* item = param->getDataItem(0, 0);
        return item && item->size() > 0;
    }));
    const CArray<uint8_t>* item = param->getDataItem(0, 0);

    int32_t expectedBytes = kPaletteDataFrame;
    for (const auto& entry : palette->getColorMap())
        expectedBytes += kPaletteRecordFixed + entry.key.length();
    EXPECT_EQ(item->size(), expectedBytes);

    CMemoryReader in(item->data, item->size());
    uint32_t version = 0;
    ASSERT_EQ(errorText(in.readUInt32(&version)), "");
    EXPECT_EQ(version, CDynamicPalette::kPaletteDataVersion);
    std::vector<std::string> names;
    for (;;) {
        TPaletteRecord record;
        ASSERT_EQ(errorText(CDynamicPalette::readPaletteRecord(&in, record)), "");
        if (record.name.isEmpty()) break;
        names.push_back(record.name.toStdString());
    }
    std::vector<std::string> colorNames;
    for (const auto& entry : palette->getColorMap()) colorNames.push_back(entry.key.toStdString());
    EXPECT_EQ(names, colorNames) << "every colour, in byte-wise name order";
}

TEST_F(ProductPalette, AnEditRewritesTheStoredPaletteAndAStoredPaletteComesBack) {
    ASSERT_NE(paletteParam(), nullptr);
    CDynamicColor* panel = color("Panel");
    ASSERT_NE(panel, nullptr);
    // The palette's data in the parameter makes every colour ready (a stored palette does the same).
    ASSERT_EQ(errorText(palette->writePaletteData()), "");
    ASSERT_TRUE(runUntil([&] { return panel->isReady; }));
    ASSERT_TRUE(runUntil([&] { return !paletteData().empty() && storedPalette() == paletteData(); }));
    const std::vector<uint8_t> dataBefore = paletteData();
    const int32_t plain = entryOf(palette->getColor(S("Panel"), 0.0), 255);

    ASSERT_EQ(errorText(panel->setAttribute(S(CDynamicColor::kAttrBrightness), S("6"), true)), "");
    const int32_t brighter = entryOf(palette->getColor(S("Panel"), 0.0), 255);
    EXPECT_GT(brighter & 0xFF, plain & 0xFF) << "6 units of L* lighter";
    ASSERT_TRUE(runUntil([&] { return paletteData() != dataBefore; }));
    const std::vector<uint8_t> edited = paletteData();
    EXPECT_TRUE(runUntil([&] { return storedPalette() == edited; })) << "the stored palette follows";

    // Another instance stores the old palette: it reaches the parameter and the colours again.
    CArray<uint8_t> old;
    for (uint8_t b : dataBefore) old.add(b);
    appDataLocal()->writeData(CString(kStoredPaletteName), old, nullptr, kAppDataTypeData);
    EXPECT_TRUE(runUntil([&] { return entryOf(palette->getColor(S("Panel"), 0.0), 255) == plain; }));
    EXPECT_EQ(panel->getAttrReal(CDynamicColor::kAttrBrightness), 0.0);
    EXPECT_EQ(paletteData(), dataBefore);
}

} // namespace
} // namespace qel::test
