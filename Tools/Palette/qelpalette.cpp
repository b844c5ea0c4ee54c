// qelpalette: writes the palette's application-data defaults, each one compressed block as the stores
// keep them, into a folder:
//
//   qelpalette <UserInterface.xml> <ColorSchemes.xml | --no-schemes> <out-folder>
//
// (the user-interface document as the build expands it: its parts spliced in, its patterns written out)
//
//   AppDataLocal_ui-palette-cache   adat  the cache of every colour's ramps, as the palette writes it
//   AppDataLocal_uicolor-palette    adat  the palette data of the scheme "Gray", as the palette writes it
//   AppDataLocal_uicolor-name       dstr  "Gray"
//   AppDataGlobal_uicolor-presets   alst  one bank "UI Colors" with one preset "QLUS:<scheme>" per scheme,
//                                         in file order: "mode-name" and the raw "palette"
//
// The palette section is the one "ui:dynamic-palette" element of the document: its "ui:dynamic-color"
// elements (nested ones with "is-copy-parent-color" share their parent's ramps) with literal values
// only; a reference in braces is an error naming its line. A document without the section gives empty
// defaults.
//
// Colour schemes:
//   <color-schemes>
//     <scheme name="Gray"/>                       the document's own values
//     <scheme name="Blue">
//       <color name="Panel" brightness="-4" contrast="0.55" opacity="1" tone="4a6a8c"/>
//     </scheme>
//   </color-schemes>
// Each scheme lists only the inputs it changes (brightness, contrast, opacity, tone), each of them one
// the colour makes editable; the scheme "Gray" is required and changes nothing.
#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPresetBank.h"
#include "Core/CAppData.h"
#include "Core/CAttrValue.h"
#include "Core/CTreeMap.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicColorData.h"
#include "UI/CDynamicPalette.h"

#include <expat.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr const char* kTagPalette = "ui:dynamic-palette";
constexpr const char* kTagColor = "ui:dynamic-color";
constexpr const char* kTagSchemes = "color-schemes";
constexpr const char* kTagScheme = "scheme";
constexpr const char* kTagSchemeColor = "color";
constexpr const char* kAttrName = "name";
// Serves three ends: the scheme main demands of the scheme file, the single scheme it assumes with
// --no-schemes, and the text of the name block. The palette data block comes from the same scheme,
// so the stored name and data agree.
constexpr const char* kDefaultScheme = "Gray";
constexpr const char* kBankName = "UI Colors";
constexpr const char* kRegistryId = "QLUS";
constexpr const char* kEntryModeName = "mode-name";
constexpr const char* kEntryPalette = "palette";
// Goes in front of the entry name inside the stored bytes, so "palette" is written as
// "audio.modMain.uicolor-params.palette". The key handed to setEntry stays the bare "palette".
constexpr const char* kDefinitionPrefix = "audio.modMain.uicolor-params.";
constexpr const char* kOutCache = "AppDataLocal_ui-palette-cache";
constexpr const char* kOutPalette = "AppDataLocal_uicolor-palette";
constexpr const char* kOutName = "AppDataLocal_uicolor-name";
constexpr const char* kOutPresets = "AppDataGlobal_uicolor-presets";

using qel::CDynamicColor;

// One colour of the document. docStart fills name, attrs, line and parent; copy, source and
// features keep their defaults until buildPalette works them out. Colours refer to one another by
// index, so the list must keep its document order.
struct TColor {
    std::string name;
    std::map<std::string, std::string> attrs;
    long line = 0;
    int parent = -1; // index of the enclosing colour
    bool copy = false;
    // A colour with ramps of its own has its own index here; a copy has that of its nearest
    // ancestor that does not copy.
    int source = -1; // the colour whose ramps it uses
    // Indexed by the feature constants of CDynamicColor. schemeInputs accepts a change only where
    // the matching flag is set, and TPalette::data leaves out a colour with none of B, C, O and T.
    bool features[CDynamicColor::featureCount] = {};
};

// A colour's inputs as the palette reads them back from its attributes.
struct TInputs {
    double brightness = 0.0, contrast = 0.0, opacity = 0.0, hoverBrightness = 0.0;
    // -1 stands for a tone that is not given; see hex().
    int32_t tone = -1, tone2 = -1, tone3 = -1;
};

// changes and changeLines run in parallel: entry k of one belongs to entry k of the other. That
// lets schemeInputs name the line of a bad change after the parser is gone.
struct TScheme {
    std::string name;
    long line = 0;
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> changes;
    std::vector<long> changeLines;
};

// State shared by the handlers of both documents. parse() sets xml and frees it before returning,
// so fail() and line() work only while a handler runs; line numbers needed later are copied into
// the records.
struct TParser {
    XML_Parser xml = nullptr;
    std::string error;
    void fail(const std::string& why) {
        // The first reason wins, because Expat may still deliver callbacks after the stop.
        // Stopping with XML_FALSE makes XML_Parse return an error, and parse() then keeps this
        // text instead of Expat's message about the abort.
        if (error.empty()) error = "line " + std::to_string(XML_GetCurrentLineNumber(xml)) + ": " + why;
        XML_StopParser(xml, XML_FALSE);
    }
    long line() const { return long(XML_GetCurrentLineNumber(xml)); }
};

std::map<std::string, std::string> attrMap(const XML_Char** attrs) {
    std::map<std::string, std::string> out;
    // Expat passes names and values in turn with a null at the end, hence the step of two. It
    // rejects a repeated attribute itself, so no value is overwritten here.
    for (int i = 0; attrs[i]; i += 2) out[attrs[i]] = attrs[i + 1];
    return out;
}

// --- The palette section ------------------------------------------------------------------------------

struct TDocParser : TParser {
    int paletteCount = 0;
    int paletteDepth = -1; // element depth of the palette while inside it
    // Counts open elements inside and outside the palette, so that docEnd can tell the palette's
    // own end tag from that of an element within it.
    int depth = 0;
    std::vector<int> colorStack; // enclosing colours (index), -1 for other elements
    std::vector<TColor> colors;
};

void XMLCALL docStart(void* user, const XML_Char* tag, const XML_Char** attrs) {
    auto& p = *static_cast<TDocParser*>(user);
    // Counted before the early returns below, because docEnd lowers the depth for whichever
    // element ends.
    ++p.depth;
    const std::string t = tag;
    if (t == kTagPalette) {
        if (++p.paletteCount > 1) return p.fail("more than one palette");
        p.paletteDepth = p.depth;
        p.colorStack.clear();
        return;
    }
    if (p.paletteDepth < 0) return;
    if (t != kTagColor) {
        // The placeholder gives docEnd one entry to pop per element. It also breaks the parent
        // link: a colour inside a plain element inside colour A sees -1 on top and counts as
        // having no parent, so it cannot copy A.
        p.colorStack.push_back(-1);
        return;
    }
    TColor c;
    c.attrs = attrMap(attrs);
    c.line = p.line();
    // operator[] yields an empty string for a missing attribute, so the test for an empty name
    // below covers both cases.
    c.name = c.attrs[kAttrName];
    c.parent = p.colorStack.empty() ? -1 : p.colorStack.back();
    if (c.name.empty()) return p.fail("a colour without a name");
    for (const auto& [k, v] : c.attrs)
        if (v.find('{') != std::string::npos)
            return p.fail("attribute '" + k + "' of colour '" + c.name +
                          "' is a reference; the palette takes literal values only");
    // The size before push_back is the index the new colour is about to get: with two colours
    // stored, the third is entered as 2. Swapping these two lines would make children point one
    // past their parent.
    p.colorStack.push_back(int(p.colors.size()));
    p.colors.push_back(c);
}

void XMLCALL docEnd(void* user, const XML_Char*) {
    auto& p = *static_cast<TDocParser*>(user);
    // A palette opened at depth 3 ends at depth 3, while the elements inside it end at 4 or deeper
    // and pop their own entry. Outside the palette paletteDepth is -1, which cannot match, as
    // depth is at least 1 here.
    if (p.paletteDepth == p.depth) {
        p.paletteDepth = -1;
    } else if (p.paletteDepth >= 0 && !p.colorStack.empty()) {
        p.colorStack.pop_back();
    }
    --p.depth;
}

// --- Colour schemes ---------------------------------------------------------------------------------

struct TSchemeParser : TParser {
    std::vector<TScheme> schemes;
    bool inScheme = false;
    bool seenRoot = false;
};

// The order of the tests fixes the nesting: a scheme needs the root seen and no scheme open, a
// colour needs an open scheme, and what fits no branch stops the parse. A second root element ends
// up there too.
void XMLCALL schemeStart(void* user, const XML_Char* tag, const XML_Char** attrs) {
    auto& p = *static_cast<TSchemeParser*>(user);
    const std::string t = tag;
    auto a = attrMap(attrs);
    if (t == kTagSchemes && !p.seenRoot) {
        p.seenRoot = true;
    } else if (t == kTagScheme && p.seenRoot && !p.inScheme) {
        if (a[kAttrName].empty()) return p.fail("a scheme without a name");
        for (const TScheme& s : p.schemes)
            if (s.name == a[kAttrName]) return p.fail("scheme '" + s.name + "' given twice");
        p.schemes.push_back({a[kAttrName], p.line(), {}, {}});
        p.inScheme = true;
    } else if (t == kTagSchemeColor && p.inScheme) {
        const std::string name = a[kAttrName];
        if (name.empty()) return p.fail("a scheme colour without a name");
        a.erase(kAttrName);
        for (const auto& [k, v] : a) {
            // Tests only the kind of input. Whether this particular colour lets it be edited
            // depends on the palette, which is not known here, so schemeInputs decides that later.
            if (k != qel::kAttrBrightness && k != CDynamicColor::kAttrContrast && k != qel::kAttrOpacity &&
                k != CDynamicColor::kAttrTone)
                return p.fail("scheme colour '" + name + "': '" + k + "' is not an editable input");
            if (v.find('{') != std::string::npos) return p.fail("scheme colour '" + name + "': a reference");
        }
        p.schemes.back().changes.emplace_back(name, a);
        p.schemes.back().changeLines.push_back(p.line());
    } else {
        p.fail("unexpected element <" + t + ">");
    }
}

void XMLCALL schemeEnd(void* user, const XML_Char* tag) {
    auto& p = *static_cast<TSchemeParser*>(user);
    // The end tag of a colour leaves the flag set, so one scheme can list several colours.
    if (std::string(tag) == kTagScheme) p.inScheme = false;
}

bool readFile(const char* path, std::string& out) {
    // Binary mode hands the parser the bytes unchanged. The content is appended to out, so the
    // caller passes an empty string.
    std::FILE* in = std::fopen(path, "rb");
    if (!in) return false;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) out.append(buffer, n);
    std::fclose(in);
    return true;
}

// The handlers must be written for P: &p travels through a void pointer and they cast it back to
// that exact type. The file goes to Expat in one call marked final, so a document cut short is
// reported as an error as well.
template <class P>
bool parse(P& p, const char* path, XML_StartElementHandler start, XML_EndElementHandler end) {
    std::string source;
    if (!readFile(path, source)) {
        std::fprintf(stderr, "qelpalette: cannot open %s\n", path);
        return false;
    }
    p.xml = XML_ParserCreate("UTF-8");
    XML_SetUserData(p.xml, &p);
    XML_SetElementHandler(p.xml, start, end);
    const bool parsed = XML_Parse(p.xml, source.data(), int(source.size()), XML_TRUE) == XML_STATUS_OK;
    if (!parsed && p.error.empty())
        p.error = "line " + std::to_string(XML_GetCurrentLineNumber(p.xml)) + ": " +
                  XML_ErrorString(XML_GetErrorCode(p.xml));
    // Line number and error code can be asked for only before this call, which is why the message
    // is put together above.
    XML_ParserFree(p.xml);
    if (!p.error.empty()) {
        std::fprintf(stderr, "%s:%s\n", path, p.error.c_str());
        return false;
    }
    return true;
}

// --- Building -------------------------------------------------------------------------------------------

// An attribute as the colour reads it: through the framework's typed attribute value.
qel::CAttrValue value(const TColor& c, const char* name) {
    qel::CAttrValue v;
    auto it = c.attrs.find(name);
    if (it != c.attrs.end()) v.setFromString(qel::CString(it->second.c_str()));
    return v;
}
double real(const TColor& c, const char* name) {
    // A missing attribute is settled as 0.0 here, not left to what an untouched attribute value
    // would read as.
    return c.attrs.count(name) ? value(c, name).getReal() : 0.0;
}
int32_t hex(const TColor& c, const char* name) {
    auto it = c.attrs.find(name);
    return it == c.attrs.end() ? -1 : qel::parseHexColor(qel::CString(it->second.c_str()));
}

std::string errorText(qel::CError* error) {
    qel::CString text;
    qel::CError::toString(error, text, true);
    return text.toStdString();
}

// colors and inputs share one index, and colorMap leads from a name to the index to use in both.
// buildPalette fills the three together; schemes then work on copies of inputs.
struct TPalette {
    std::vector<TColor> colors;
    qel::CTreeMap<qel::CString, int32_t> colorMap; // name -> source colour, as the palette keeps it
    std::vector<TInputs> inputs;                   // per colour, the document's values

    // The palette data that writePaletteData writes for these inputs.
    bool data(const std::vector<TInputs>& in, qel::CArray<uint8_t>& bytes, std::string& error) const {
        // The loop walks names, not colours, so a copy gets a record under its own name with the
        // values and editable flags of its source: if B copies A, their records differ only in the
        // name. in must hold one entry per colour. hoverBrightness is not part of a record; it
        // goes into the cache alone.
        qel::CWriteSeqBuffer out;
        qel::CError* e = out.writeUInt32(qel::CDynamicPalette::kPaletteDataVersion);
        for (const auto& node : colorMap) {
            // e is null as long as writing succeeds. The first error ends the loop and also skips
            // the closing string, so the caller gets that error and no bytes.
            if (e) break;
            const TColor& c = colors[size_t(node.value)];
            bool editable = false;
            for (int f : {CDynamicColor::featureB, CDynamicColor::featureC, CDynamicColor::featureO,
                          CDynamicColor::featureT})
                editable = editable || c.features[f];
            if (!editable) continue;
            const TInputs& i = in[size_t(node.value)];
            qel::TPaletteRecord r;
            r.name = node.key;
            r.brightness = i.brightness;
            r.contrast = i.contrast;
            r.opacity = i.opacity;
            r.tone = i.tone;
            r.tone2 = i.tone2;
            r.tone3 = i.tone3;
            e = qel::CDynamicPalette::writePaletteRecord(&out, r);
        }
        // An empty name closes the list. It cannot be mistaken for a colour, since docStart
        // refuses colours without a name.
        if (!e) e = out.writeString(qel::CString());
        if (e) {
            error = errorText(e);
            return false;
        }
        out.getData(bytes);
        return true;
    }
};

// Checks and completes its own copy of the list first and touches palette only when the whole list
// has passed, so a failure leaves palette as it was. The second loop can therefore rely on valid
// sources.
bool buildPalette(std::vector<TColor> colors, TPalette& palette, std::string& error) {
    std::map<std::string, int> names;
    for (size_t i = 0; i < colors.size(); ++i) {
        TColor& c = colors[i];
        auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(c.line) + ": colour '" + c.name + "': " + why;
            return false;
        };
        // Names must be unique across the whole palette, nested colours included, because colorMap
        // and the schemes find a colour by name alone.
        if (!names.emplace(c.name, int(i)).second) return fail("name given twice");
        c.copy = value(c, CDynamicColor::kAttrIsCopyParentColor).getBool();
        if (c.copy && c.parent < 0) return fail("copies its parent but is not inside a colour");
        if (!CDynamicColor::parseEditableFeatures(
                qel::CString(c.attrs[CDynamicColor::kAttrEditableFeatures].c_str()), c.features))
            return fail("invalid editable-features");
        // Climbs from the colour to the first one that does not copy. Parents stand earlier in the
        // list, so their copy flags are already set and each step lowers the index; the check
        // above ensures that a copy has a parent. With A at 0, B copying at 1 inside A and C
        // copying at 2 inside B, C goes 2, 1, 0.
        c.source = int(i);
        while (colors[size_t(c.source)].copy) c.source = colors[size_t(c.source)].parent;
        // A copy is exempt, since it uses the ramps of its source and gets no cache record.
        if (!c.copy && value(c, CDynamicColor::kAttrGradientSize).getInt() < 1)
            return fail("no gradient-size");
    }
    palette.colors = colors;
    palette.inputs.resize(colors.size());
    for (size_t i = 0; i < colors.size(); ++i) {
        const TColor& c = colors[i];
        // Several names may share an index: with A at 0 and B copying it, both lead to 0.
        palette.colorMap.findOrInsert(qel::CString(c.name.c_str()))->value = c.copy ? c.source : int32_t(i);
        TInputs& in = palette.inputs[i];
        // Copies are filled too, to keep inputs in step with colors. Their entries do not reach
        // the output, because names lead to the source and the cache skips copies.
        in.brightness = real(c, qel::kAttrBrightness);
        in.contrast = real(c, CDynamicColor::kAttrContrast);
        in.opacity = real(c, qel::kAttrOpacity);
        in.hoverBrightness = real(c, CDynamicColor::kAttrHoverBrightness);
        in.tone = hex(c, CDynamicColor::kAttrTone);
        in.tone2 = hex(c, CDynamicColor::kAttrTone2);
        in.tone3 = hex(c, CDynamicColor::kAttrTone3);
    }
    return true;
}

// A scheme's inputs: the document's, with the scheme's changes on the editable ones.
bool schemeInputs(const TPalette& palette, const TScheme& scheme, std::vector<TInputs>& out,
                  std::string& error) {
    // Starting from the document's values means that an input the scheme does not mention keeps
    // them. A scheme without changes thus reproduces the document.
    out = palette.inputs;
    for (size_t k = 0; k < scheme.changes.size(); ++k) {
        // Named apart, not as a structured binding: the lambda below captures the name.
        const auto& name = scheme.changes[k].first;
        const auto& attrs = scheme.changes[k].second;
        auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(scheme.changeLines[k]) + ": scheme '" + scheme.name +
                    "', colour '" + name + "': " + why;
            return false;
        };
        int index = -1;
        for (size_t i = 0; i < palette.colors.size(); ++i)
            if (palette.colors[i].name == name) index = int(i);
        if (index < 0) return fail("no such colour");
        const TColor& c = palette.colors[size_t(index)];
        // A change here would be lost, because the data is read from the source's entry.
        if (c.copy) return fail("copies its parent; change the parent");
        // A throwaway colour holding just the scheme's attributes, so that real() and hex() read
        // them the same way as the document's.
        TColor given;
        given.attrs = attrs;
        TInputs& in = out[size_t(index)];
        for (const auto& [k2, v] : attrs) {
            const std::string key = k2;
            // Kind and feature flag are tested together, so brightness on a colour without
            // featureB falls through to the final branch and is refused.
            if (key == qel::kAttrBrightness && c.features[CDynamicColor::featureB]) {
                in.brightness = real(given, qel::kAttrBrightness);
            } else if (key == CDynamicColor::kAttrContrast && c.features[CDynamicColor::featureC]) {
                in.contrast = real(given, CDynamicColor::kAttrContrast);
            } else if (key == qel::kAttrOpacity && c.features[CDynamicColor::featureO]) {
                in.opacity = real(given, qel::kAttrOpacity);
            } else if (key == CDynamicColor::kAttrTone && c.features[CDynamicColor::featureT]) {
                in.tone = hex(given, CDynamicColor::kAttrTone);
                // -1 is taken as the sign of text that did not parse. An empty tone is let
                // through.
                if (in.tone == -1 && !v.empty()) return fail("tone '" + v + "' is not six hex digits");
            } else {
                return fail("'" + key + "' is not editable");
            }
        }
    }
    return true;
}

// One preset entry: the definition's full name, then the storage record of its one group.
bool entryBytes(const char* param, bool isString, const qel::CString& text, const qel::CArray<uint8_t>& raw,
                qel::CArray<uint8_t>& bytes, std::string& error) {
    qel::CAudioParamStorage storage;
    const qel::CAudioParamFormat format{1, isString ? 1u : 2u, 1, 1};
    storage.setFormat(format);
    qel::CAudioParamData items;
    // A parameter value is a number, so the text or the bytes go into items and the value is the
    // index returned for them. Of text and raw, only the one chosen by isString is used.
    const double index = isString ? double(items.addString(text)) : double(items.addRawCopy(raw));
    qel::CAudioParamUpdate update;
    update.group = 0;
    update.firstElement = 0;
    update.elementCount = 1;
    update.replaceWholeGroup = 1;
    update.format = format;
    // Both pointers refer to locals of this function, which must stay alive until applyUpdate has
    // returned.
    update.values = &index;
    update.dataItems = &items;
    storage.applyUpdate(update);
    qel::CWriteSeqBuffer out;
    qel::CError* e = out.writeString(qel::CString(kDefinitionPrefix) + param);
    if (!e) e = storage.save(out, -1);
    if (e) {
        error = errorText(e);
        return false;
    }
    out.getData(bytes);
    return true;
}

// Packs raw into one block tagged with id and writes it to folder/name. The folder must already
// exist, as fopen does not create it. packed receives the block's size and may be null.
bool writeBlock(const std::string& folder, const char* name, const qel::CArray<uint8_t>& raw, uint32_t id,
                size_t* packed) {
    qel::CWriteSeqBuffer block;
    if (qel::CError* e = block.writeCompressedData(raw, id)) {
        std::fprintf(stderr, "qelpalette: %s: %s\n", name, errorText(e).c_str());
        return false;
    }
    qel::CArray<uint8_t> bytes;
    block.getData(bytes);
    if (packed) *packed = size_t(bytes.size());
    const std::string path = folder + "/" + name;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    // The result of fclose counts as well: buffered bytes may reach the disk only then, so a full
    // disk can show up this late.
    if (!out || std::fwrite(bytes.data, 1, size_t(bytes.size()), out) != size_t(bytes.size()) ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "qelpalette: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(
            stderr, "usage: qelpalette <UserInterface.xml> <ColorSchemes.xml | --no-schemes> <out-folder>\n");
        return 2;
    }
    TDocParser doc;
    if (!parse(doc, argv[1], docStart, docEnd)) return 1;
    std::vector<TScheme> schemes;
    if (std::string(argv[2]) != "--no-schemes") {
        TSchemeParser sp;
        if (!parse(sp, argv[2], schemeStart, schemeEnd)) return 1;
        schemes = sp.schemes;
    } else {
        schemes.push_back({kDefaultScheme, 0, {}, {}});
    }
    // Points into schemes, so the vector must not change from here on. The preset loop below
    // compares addresses with it.
    const TScheme* gray = nullptr;
    for (const TScheme& s : schemes)
        if (s.name == kDefaultScheme) gray = &s;
    if (!gray || !gray->changes.empty()) {
        std::fprintf(stderr, "%s: the scheme \"%s\" is required and changes nothing\n", argv[2],
                     kDefaultScheme);
        return 1;
    }

    TPalette palette;
    std::string error;
    if (!buildPalette(doc.colors, palette, error)) {
        std::fprintf(stderr, "%s:%s\n", argv[1], error.c_str());
        return 1;
    }

    // The cache: every colour with ramps of its own, built from the document's inputs.
    qel::CColorDataMap cacheMap;
    int hovers = 0, gradients = 0, own = 0;
    for (size_t i = 0; i < palette.colors.size(); ++i) {
        const TColor& c = palette.colors[i];
        // A copy has no ramps to store; the palette reaches them through its source.
        if (c.copy) continue;
        ++own;
        const int32_t steps = value(c, CDynamicColor::kAttrGradientSize).getInt();
        const bool hoverable = value(c, CDynamicColor::kAttrIsHoverable).getBool();
        hovers += hoverable ? 1 : 0;
        // A gradient-size of 1 is a single step and does not count as a gradient.
        gradients += steps > 1 ? 1 : 0;
        const TInputs& in = palette.inputs[i];
        cacheMap.registerShape(qel::CString(c.name.c_str()), steps, hoverable)
            ->update(in.tone, in.tone2, in.tone3, in.brightness, in.contrast, in.opacity, in.hoverBrightness);
    }
    qel::CWriteSeqBuffer cacheOut;
    if (qel::CError* e = qel::CDynamicPalette::writeCacheRecords(&cacheOut, cacheMap)) {
        std::fprintf(stderr, "qelpalette: cache: %s\n", errorText(e).c_str());
        return 1;
    }
    qel::CArray<uint8_t> cache;
    cacheOut.getData(cache);

    // The presets, one per scheme; the default palette data is Gray's.
    qel::CAudioPresetBank bank;
    bank.name = kBankName;
    qel::CArray<uint8_t> grayData;
    for (const TScheme& s : schemes) {
        std::vector<TInputs> inputs;
        qel::CArray<uint8_t> data;
        // The short circuit matters: data() may run only on inputs that schemeInputs has
        // completed. Either one leaves its reason in error.
        if (!schemeInputs(palette, s, inputs, error) || !palette.data(inputs, data, error)) {
            std::fprintf(stderr, "%s:%s\n", argv[2], error.c_str());
            return 1;
        }
        // Compares addresses, which works because s is a reference into schemes; a loop over
        // copies would find no match and leave grayData empty.
        if (&s == gray)
            for (uint8_t b : data) grayData.add(b);
        qel::CAudioPreset* preset = bank.addPreset();
        preset->name = qel::CString(kRegistryId) + ":" + s.name.c_str();
        qel::CArray<uint8_t> nameEntry, paletteEntry;
        if (!entryBytes(kEntryModeName, true, qel::CString(s.name.c_str()), data, nameEntry, error) ||
            !entryBytes(kEntryPalette, false, qel::CString(), data, paletteEntry, error)) {
            std::fprintf(stderr, "qelpalette: %s\n", error.c_str());
            return 1;
        }
        preset->setEntry(qel::CString(kEntryModeName), nameEntry.data, nameEntry.size());
        preset->setEntry(qel::CString(kEntryPalette), paletteEntry.data, paletteEntry.size());
    }
    qel::CWriteSeqBuffer listOut;
    qel::CError* e = listOut.writeUInt32(1);
    if (!e) e = bank.save(listOut);
    qel::CWriteSeqBuffer nameOut;
    if (!e) e = nameOut.writeString(qel::CString(kDefaultScheme));
    if (e) {
        std::fprintf(stderr, "qelpalette: %s\n", errorText(e).c_str());
        return 1;
    }
    qel::CArray<uint8_t> list, name;
    listOut.getData(list);
    nameOut.getData(name);

    const std::string folder = argv[3];
    size_t cachePacked = 0, dataPacked = 0;
    // The folder is first touched here, after the four blocks' contents are complete, so bad input
    // leaves existing files alone. A failed write stops the chain, but blocks written before it
    // stay.
    if (!writeBlock(folder, kOutCache, cache, qel::kAppDataTypeData, &cachePacked) ||
        !writeBlock(folder, kOutPalette, grayData, qel::kAppDataTypeData, &dataPacked) ||
        !writeBlock(folder, kOutName, name, qel::kAppDataTypeString, nullptr) ||
        !writeBlock(folder, kOutPresets, list, qel::kAppDataTypeList, nullptr))
        return 1;
    std::printf(
        "qelpalette: %d colours (%d with ramps of their own, %d with gradients, %d hoverable), %d schemes; "
        "cache %d bytes (%zu packed), palette data %d bytes (%zu packed)\n",
        int(palette.colors.size()), own, gradients, hovers, int(schemes.size()), cache.size(), cachePacked,
        grayData.size(), dataPacked);
    return 0;
}
