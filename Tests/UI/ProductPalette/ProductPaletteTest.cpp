// The product's palette loaded with "UserInterface.xml" on a started product instance, in a fresh
// configuration folder: the palette holds the product's colour records (158 with ramps of their own,
// 2 of them with 16 gradient steps and 37 with a hover ramp, and 182 colour names, every one editable),
// answers every name the product asks for and every swatch index without the grey fallback, and its
// palette data holds one record per colour. On the embedded defaults the palette rebuilds no ramp,
// writes no cache and writes back exactly the default palette data. A colour edit rewrites the
// parameter and the stored palette "uicolor-palette"; a palette stored by another instance comes back
// into the colours. Each colour-scheme preset, activated through the colour registry, brings its
// scheme's inputs into every colour and its name into "uicolor-name".
//
// The embedded-default case is the first of the suite, so that it also sees untouched stores when
// the whole program runs in one process (CTest runs each case alone).
#include "Audio/CAudioPresetBank.h"
#include "Core/CAppData.h"
#include "Core/CMemoryReader.h"
#include "ProductPaletteSupport.h"
#include "Support/DocumentTree.h"
#include "UI/CColorSwatch.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicColorData.h"
#include "UI/CDynamicPalette.h"
#include "UIProductSupport.h"

#include <map>

namespace qel::test {
namespace {

constexpr int32_t kOwnRampColors = 158;
constexpr int32_t kGradientColors = 2;
constexpr int32_t kGradientSteps = 16;
constexpr int32_t kHoverableColors = 37;
constexpr int32_t kCopyingColors = 24;
constexpr int32_t kColorNames = kOwnRampColors + kCopyingColors;
constexpr int32_t kSwatchIndexes = 5;
// Palette data: u32 version and the empty end name; per record the name's u32 length, three f64 and
// three i32 beside the name's bytes.
constexpr int32_t kPaletteDataFrame = 8;
constexpr int32_t kPaletteRecordFixed = 40;
constexpr char kStoredPaletteName[] = "uicolor-palette";
constexpr char kStoredSchemeName[] = "uicolor-name";
constexpr char kCacheName[] = "ui-palette-cache";
constexpr char kPresetStoreName[] = "uicolor-presets";
constexpr char kColorRegistry[] = "plugin.param-registry-uicolor";
constexpr char kPresetPrefix[] = "QLUS:";
constexpr char kBankName[] = "UI Colors";
constexpr char kDefaultScheme[] = "Gray";
constexpr int32_t kSchemeCount = 15;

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
    static std::vector<uint8_t> storedItem(CAppData* store, const char* name, uint32_t type) {
        CArray<uint8_t> bytes;
        store->readData(CString(name), bytes, type, false);
        return bytesOf(bytes);
    }
    CDynamicColor* color(const char* name) {
        auto* node = palette->getColorMap().find(S(name));
        return node ? node->value : nullptr;
    }

    CDynamicPalette* palette = nullptr;
};

TEST_F(ProductPalette, OnTheEmbeddedDefaultsRebuildsNothingAndWritesTheDefaultBack) {
    const std::vector<uint8_t> cache = storedItem(appDataLocal(), kCacheName, kAppDataTypeData);
    const std::vector<uint8_t> defaultData = storedItem(appDataLocal(), kStoredPaletteName, kAppDataTypeData);
    ASSERT_FALSE(cache.empty());
    ASSERT_FALSE(defaultData.empty());
    EXPECT_EQ(appDataLocal()->readString(CString(kStoredSchemeName), CString()).toStdString(),
              kDefaultScheme);
    // The stored default reached the parameter and every colour; the cached ramps served them all.
    EXPECT_EQ(paletteData(), defaultData);
    for (const auto& entry : palette->getColorMap()) {
        SCOPED_TRACE(entry.key.toStdString());
        EXPECT_TRUE(entry.value->isReady);
    }
    EXPECT_FALSE(palette->isCacheDirty()) << "no ramp was rebuilt";
    ASSERT_EQ(errorText(palette->writePaletteData()), "");
    settle();
    EXPECT_EQ(paletteData(), defaultData) << "the palette writes the default byte for byte";
    editor->destroy();
    editor = nullptr;
    EXPECT_EQ(storedItem(appDataLocal(), kCacheName, kAppDataTypeData), cache) << "teardown writes no cache";
}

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

    ASSERT_EQ(errorText(panel->setAttribute(S(kAttrBrightness), S("6"), true)), "");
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
    EXPECT_EQ(panel->getAttrReal(kAttrBrightness), 0.0);
    EXPECT_EQ(paletteData(), dataBefore);
}

// The colour registry's listener: the test only activates presets through it.
class TColorRegistryListener : public CParamInterfaceRegistryListener {
public:
    void onRegistryReady() override {}
};

struct TInputs {
    double brightness = 0.0, contrast = 0.0, opacity = 0.0;
    int32_t tone = -1;
};

TInputs inputsOf(const std::map<std::string, std::string>& attrs) {
    auto real = [&](const char* key) {
        auto it = attrs.find(key);
        return it == attrs.end() ? 0.0 : std::stod(it->second);
    };
    auto it = attrs.find(CDynamicColor::kAttrTone);
    return {real(kAttrBrightness), real(CDynamicColor::kAttrContrast), real(kAttrOpacity),
            it == attrs.end() ? -1 : parseHexColor(CString(it->second.c_str()))};
}

TEST_F(ProductPalette, EachSchemePresetBringsItsSchemeAndName) {
    // What each scheme should leave in every colour: the document's inputs with the scheme's changes
    // (a copying colour takes its parent's).
    TDocument ui, schemes;
    ASSERT_EQ(ui.parse(readText(QEL_USER_INTERFACE_XML)), "");
    ASSERT_EQ(schemes.parse(readText(QEL_PRODUCT_DIR "/ColorSchemes.xml")), "");
    std::map<std::string, std::map<std::string, std::string>> documentInputs;
    std::map<std::string, std::string> sourceOf;
    ui.visit([&](const TDocNode& n) {
        if (n.tag != kTagDynamicColor) return;
        documentInputs[n.name] = n.attrs;
        const TDocNode* source = &n;
        while (source->get(CDynamicColor::kAttrIsCopyParentColor) == "true" && source->parent)
            source = source->parent;
        sourceOf[n.name] = source->name;
    });
    ASSERT_EQ(documentInputs.size(), size_t(kColorNames));

    const std::vector<uint8_t> list = storedItem(appDataGlobal(), kPresetStoreName, kAppDataTypeList);
    CMemoryReader in(list.data(), int32_t(list.size()));
    uint32_t banks = 0;
    ASSERT_EQ(errorText(in.readUInt32(&banks)), "");
    ASSERT_EQ(banks, 1u);
    CAudioPresetBank bank;
    ASSERT_EQ(errorText(bank.load(in)), "");
    EXPECT_EQ(bank.name.toStdString(), kBankName);
    ASSERT_EQ(bank.presets.size(), kSchemeCount);

    TColorRegistryListener listener;
    uint32_t registry = 0;
    client->listenRegistry(S(kColorRegistry), &listener, registry);
    settle();
    int32_t index = 0;
    for (const auto& scheme : schemes.root.children) {
        if (scheme->tag != kTagScheme) continue;
        ASSERT_LT(index, kSchemeCount);
        SCOPED_TRACE("scheme " + scheme->name);
        const CAudioPreset& preset = *bank.presets[index++];
        EXPECT_EQ(preset.name.toStdString(), kPresetPrefix + scheme->name);
        std::map<std::string, std::map<std::string, std::string>> expected = documentInputs;
        for (const auto& change : scheme->children) {
            if (change->tag != kTagSchemeColor) continue;
            for (auto& [name, attrs] : expected)
                if (sourceOf[name] == change->name)
                    for (const auto& [key, value] : change->attrs)
                        if (key != kAttrName) attrs[key] = value;
        }

        ASSERT_TRUE(client->activatePreset(registry, preset, 0));
        EXPECT_TRUE(runUntil([&] {
            return appDataLocal()->readString(CString(kStoredSchemeName), CString()).toStdString() ==
                   scheme->name;
        })) << "the scheme's name is stored";
        const std::string& probe =
            scheme->children.empty() ? std::string("Panel") : scheme->children[0]->name;
        const int32_t probeTone = inputsOf(expected[probe]).tone;
        EXPECT_TRUE(runUntil([&] {
            return parseHexColor(color(probe.c_str())->getAttrString(CDynamicColor::kAttrTone)) == probeTone;
        }));
        for (const auto& [name, attrs] : expected) {
            SCOPED_TRACE(name);
            const CDynamicColor* c = color(name.c_str());
            ASSERT_NE(c, nullptr);
            // A copying name is answered by its parent, whose inputs are checked under its own name.
            EXPECT_EQ(c->name.toStdString(), sourceOf[name]);
            const TInputs want = inputsOf(attrs);
            EXPECT_EQ(parseHexColor(c->getAttrString(CDynamicColor::kAttrTone)), want.tone);
            EXPECT_EQ(c->getAttrReal(kAttrBrightness), want.brightness);
            EXPECT_EQ(c->getAttrReal(CDynamicColor::kAttrContrast), want.contrast);
            EXPECT_EQ(c->getAttrReal(kAttrOpacity), want.opacity);
        }
    }
    EXPECT_EQ(index, kSchemeCount);
    client->unlistenRegistry(registry);
}

} // namespace
} // namespace qel::test
