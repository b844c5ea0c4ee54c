// The palette's test world: the user-interface parameters' world (a started channel, an editor tree)
// with a raw single-group parameter "test.palette" bridged as "palette-bridge", a value list "colors",
// and helpers that make a palette from a list of colours, write palette data and read ramp entries.
#pragma once

#include "Core/CAppData.h"
#include "Core/CConsole.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CColorSwatch.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicColorData.h"
#include "UI/CDynamicPalette.h"
#include "UIParamTestSupport.h"

#include <string>
#include <vector>

namespace qel::test {

using TAttrs = std::vector<std::pair<std::string, std::string>>;

// One colour of a test palette; children are copy-parent colours under it.
struct TColorDecl {
    std::string name;
    TAttrs attrs;
    std::vector<TColorDecl> children;
};

// Entry k of a ramp as 0xRRGGBB.
inline int32_t rampEntry(const CColor* ramp, int32_t k) {
    const uint8_t* e = ramp->table + 4 * k;
    return int32_t(e[0]) << 16 | int32_t(e[1]) << 8 | int32_t(e[2]);
}

inline std::vector<uint8_t> toVector(const CArray<uint8_t>& bytes) {
    return std::vector<uint8_t>(bytes.data, bytes.data + bytes.size());
}

inline void toArray(const std::vector<uint8_t>& bytes, CArray<uint8_t>& out) {
    out.clearCount();
    for (uint8_t b : bytes) out.add(b);
}

// Palette data of version 1 (or another) with the given records, ended by the empty name.
inline std::vector<uint8_t> paletteData(const std::vector<TPaletteRecord>& records, uint32_t version = 1) {
    CWriteSeqBuffer out;
    EXPECT_EQ(errorText(out.writeUInt32(version)), "");
    for (const TPaletteRecord& r : records)
        EXPECT_EQ(errorText(CDynamicPalette::writePaletteRecord(&out, r)), "");
    EXPECT_EQ(errorText(out.writeString(CString())), "");
    CArray<uint8_t> bytes;
    out.getData(bytes);
    return toVector(bytes);
}

inline TPaletteRecord record(const char* name, double b, double c, double o, int32_t tone, int32_t tone2 = -1,
                             int32_t tone3 = -1) {
    TPaletteRecord r;
    r.name = name;
    r.brightness = b;
    r.contrast = c;
    r.opacity = o;
    r.tone = tone;
    r.tone2 = tone2;
    r.tone3 = tone3;
    return r;
}

class PaletteTest : public UIParamTest {
protected:
    void SetUp() override {
        UIParamTest::SetUp();
        ASSERT_EQ(registerCreatorTablesOnce({paletteCreatorTable}), "");
        addAudioParam("test.palette", makeTestInfo("Palette", 2, true));
        paletteBridge = bridge("palette-bridge", "test.palette");
        ASSERT_NE(paletteBridge->getInfo(), nullptr);
        colorList = dynamic_cast<CValueList*>(add(ui->root, kTagValueListManual, "colors"));
        ASSERT_NE(colorList, nullptr);
        setCache({}); // no cache until a test writes one
    }

    // Stores bytes as the palette cache (empty: none).
    static void setCache(const std::vector<uint8_t>& bytes) {
        CArray<uint8_t> item;
        toArray(bytes, item);
        appDataLocal()->writeData(CString(CDynamicPalette::kCacheName), item, nullptr, kAppDataTypeData);
    }
    static std::vector<uint8_t> readCacheItem() {
        CArray<uint8_t> bytes;
        appDataLocal()->readData(CString(CDynamicPalette::kCacheName), bytes, kAppDataTypeData, false);
        return toVector(bytes);
    }
    // Sets the parameter's palette data (as a preset or undo would).
    void setData(const std::vector<uint8_t>& bytes) {
        CArray<uint8_t> item;
        toArray(bytes, item);
        paletteBridge->setRawValue(0, 0, 0, item);
        pump();
    }
    std::vector<uint8_t> paramData() { return toVector(paletteBridge->getDataItem(0, 0, 0)); }

    static void addColor(CTemplateNode* parent, const TColorDecl& c, const char* paletteRef) {
        CTemplateNode* node = parent->addChild(S(CDynamicColor::kTag), S(c.name));
        node->addAttribute(S(CDynamicColor::kAttrPalette), S(paletteRef));
        for (const auto& [k, v] : c.attrs) node->addAttribute(S(k), S(v));
        const std::string up = std::string("^") + paletteRef;
        for (const TColorDecl& child : c.children) addColor(node, child, up.c_str());
    }
    // A palette "name" under the root with its parameter child and the colours; the error text of the
    // load into *error when given.
    CDynamicPalette* makePalette(const char* name, const std::vector<TColorDecl>& colors,
                                 std::string* error = nullptr, const TAttrs& groups = {}) {
        CTemplateNode node(S(CDynamicPalette::kTag), S(name));
        node.addAttribute(S(kAttrColorList), S("colors"));
        CTemplateNode* param = node.addChild(S(kTagUIParam), S("ui-param-palette"));
        param->addAttribute(S(kAttrBridge), S("palette-bridge"));
        for (const TColorDecl& c : colors) addColor(&node, c, "^");
        for (const auto& [groupName, title] : groups) {
            CTemplateNode* g = node.addChild(S(kTagCoreObject), S(groupName));
            if (!title.empty()) g->addAttribute(S(kAttrTitle), S(title));
        }
        const std::string e = loadNode(ui->root, node);
        if (error) {
            *error = e;
        } else {
            EXPECT_EQ(e, "");
        }
        return dynamic_cast<CDynamicPalette*>(ui->root->findChild(S(name)));
    }
    CDynamicColor* color(CDynamicPalette* palette, const char* name) {
        auto* node = palette->getColorMap().find(S(name));
        return node ? node->value : nullptr;
    }

    CParamBridge* paletteBridge = nullptr;
    CValueList* colorList = nullptr;
};

// A plain editable colour.
inline TColorDecl plainColor(const char* name, const char* tone, const char* features = "bcot",
                             TAttrs more = {}) {
    TAttrs attrs = {{"gradient-size", "1"}, {"brightness", "0"}, {"contrast", "0.5"},
                    {"opacity", "1"},       {"tone", tone},      {"editable-features", features}};
    for (auto& a : more) attrs.push_back(a);
    return {name, attrs, {}};
}

} // namespace qel::test
