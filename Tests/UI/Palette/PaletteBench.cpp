// bench_ui rows of the palette: the colour work of the palette's start-up, on the palette section of the
// product's user-interface document, with the embedded cache (inflate the cache block, read every
// record, give each colour its record and find its inputs unchanged) beside a cold start without it
// (build every colour's ramps), in the same run: the ratio of the two is the figure. Counters give the
// defaults' raw and packed sizes. While the product has no palette section yet, the rows use the tool
// tests' small palette and a cache made in the run (the row names say which).
#include "Core/CAppData.h"
#include "Core/CAttrValue.h"
#include "Core/CMemoryReader.h"
#include "Core/CResourceReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/CZipStream.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicColorData.h"
#include "UI/CDynamicPalette.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

// Parses a palette section into plain TBenchColor values and lets two benchmarks turn the same
// values into colour records. benchPalette() does the parsing and prepares the compressed cache
// block on its first call, before the timed loop starts, and both benchmarks then share the result
// read-only. The cached run inflates and reads the block into a fresh map before calling
// registerShape and update with the values; the cold run makes the same calls on an empty map. An
// input that differs from its cached record shows up as a rebuilt colour.
extern const qel::CEmbeddedResource productResources[];

namespace {

using qel::CDynamicColor;

// The inputs of one registerShape and update call. A tone of -1 means no tone, which is also what
// parseHexColor answers for text that is not a plain six-digit colour.
struct TBenchColor {
    std::string name;
    int32_t steps = 1;
    bool hoverable = false;
    int32_t tone = -1, tone2 = -1, tone3 = -1;
    double brightness = 0.0, contrast = 0.0, opacity = 0.0, hoverBrightness = 0.0;
};

struct TBenchPalette {
    std::vector<TBenchColor> colors;
    std::vector<uint8_t> cacheBlock; // as stored: one compressed "adat" block
    // dataRaw and dataPacked stay 0 with the test palette, because the fixture branch of
    // benchPalette() sets the cache sizes alone.
    size_t cacheRaw = 0, dataRaw = 0, dataPacked = 0;
    bool product = false;
};

// A missing attribute counts as 0.0. The lookup uses find because the map is const and operator[]
// would insert the key.
double real(const std::map<std::string, std::string>& a, const char* key) {
    auto it = a.find(key);
    if (it == a.end()) return 0.0;
    qel::CAttrValue v;
    v.setFromString(qel::CString(it->second.c_str()));
    return v.getReal();
}

// Collects the colours inside the palette element with expat. A file that cannot be opened, or
// that has no palette element, gives an empty list, and benchPalette() takes that as the sign to
// use the fixture.
std::vector<TBenchColor> readSection(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct TState {
        // depth counts the open elements. paletteDepth holds the depth of the open palette element
        // and is -1 outside it: a palette opened at depth 3 sets it to 3, and the end tag met at
        // depth 3 resets it.
        int depth = 0, paletteDepth = -1;
        std::vector<TBenchColor> colors;
    } st;
    XML_Parser p = XML_ParserCreate("UTF-8");
    XML_SetUserData(p, &st);
    XML_SetElementHandler(
        p,
        [](void* user, const XML_Char* tag, const XML_Char** attrs) {
            auto& s = *static_cast<TState*>(user);
            ++s.depth;
            const std::string t = tag;
            if (t == qel::CDynamicPalette::kTag) s.paletteDepth = s.depth;
            if (s.paletteDepth < 0 || t != CDynamicColor::kTag) return;
            std::map<std::string, std::string> a;
            // expat passes attributes as alternating names and values, ended by a null name.
            for (int i = 0; attrs[i]; i += 2) a[attrs[i]] = attrs[i + 1];
            qel::CAttrValue copy;
            copy.setFromString(qel::CString(a[CDynamicColor::kAttrIsCopyParentColor].c_str()));
            // A copy colour shares its parent's record and has none of its own, so keeping it here
            // would build more records than the palette does.
            if (copy.getBool()) return;
            TBenchColor c;
            c.name = a["name"];
            c.steps = int32_t(real(a, CDynamicColor::kAttrGradientSize));
            qel::CAttrValue hover;
            hover.setFromString(qel::CString(a[CDynamicColor::kAttrIsHoverable].c_str()));
            c.hoverable = hover.getBool();
            c.tone = qel::parseHexColor(qel::CString(a[CDynamicColor::kAttrTone].c_str()));
            c.tone2 = qel::parseHexColor(qel::CString(a[CDynamicColor::kAttrTone2].c_str()));
            c.tone3 = qel::parseHexColor(qel::CString(a[CDynamicColor::kAttrTone3].c_str()));
            c.brightness = real(a, qel::kAttrBrightness);
            c.contrast = real(a, CDynamicColor::kAttrContrast);
            c.opacity = real(a, qel::kAttrOpacity);
            c.hoverBrightness = real(a, CDynamicColor::kAttrHoverBrightness);
            s.colors.push_back(c);
        },
        [](void* user, const XML_Char*) {
            auto& s = *static_cast<TState*>(user);
            // The comparison must come before the decrement, since the start handler stored the
            // depth after counting the palette element itself.
            if (s.depth == s.paletteDepth) s.paletteDepth = -1;
            --s.depth;
        });
    XML_Parse(p, xml.data(), int(xml.size()), XML_TRUE);
    XML_ParserFree(p);
    return st.colors;
}

// Looks a resource up by name in a table ended by a null blob. The blob starts with a four-byte
// length in host byte order, which is stripped: a length of 10 returns bytes 4 to 13. An unknown
// name gives an empty vector.
std::vector<uint8_t> embedded(const char* name) {
    for (const qel::CEmbeddedResource* r = productResources; r->blob; ++r) {
        if (std::strcmp(r->name, name) != 0) continue;
        uint32_t count = 0;
        std::memcpy(&count, r->blob, 4);
        return std::vector<uint8_t>(r->blob + 4, r->blob + 4 + count);
    }
    return {};
}

size_t rawSize(const std::vector<uint8_t>& block, uint32_t type) {
    qel::CMemoryReader in(block.data(), int32_t(block.size()));
    qel::CArray<uint8_t> raw;
    if (qel::CError* error = in.readCompressedData(raw, type)) {
        delete error;
        return 0;
    }
    return size_t(raw.size());
}

// Every colour's record, made anew and built: the cold start, and the cache's contents.
void buildAll(const std::vector<TBenchColor>& colors, qel::CColorDataMap& map) {
    for (const TBenchColor& c : colors)
        map.registerShape(qel::CString(c.name.c_str()), c.steps, c.hoverable)
            ->update(c.tone, c.tone2, c.tone3, c.brightness, c.contrast, c.opacity, c.hoverBrightness);
}

// A function-local static, so parsing and cache making happen once, whichever benchmark runs
// first.
const TBenchPalette& benchPalette() {
    static const TBenchPalette palette = [] {
        TBenchPalette p;
        p.colors = readSection(QEL_USER_INTERFACE_XML);
        p.product = !p.colors.empty();
        if (p.product) {
            p.cacheBlock = embedded("AppDataLocal_ui-palette-cache");
            const std::vector<uint8_t> data = embedded("AppDataLocal_uicolor-palette");
            p.dataPacked = data.size();
            p.dataRaw = rawSize(data, qel::kAppDataTypeData);
        } else {
            p.colors = readSection(QEL_PALETTE_FIXTURE_DIR "/UserInterface.xml");
            qel::CColorDataMap map;
            buildAll(p.colors, map);
            qel::CWriteSeqBuffer raw, block;
            qel::CArray<uint8_t> bytes, packed;
            // Errors come back as owned pointers that are null on success, and deleting null does
            // nothing.
            delete qel::CDynamicPalette::writeCacheRecords(&raw, map);
            raw.getData(bytes);
            delete block.writeCompressedData(bytes, qel::kAppDataTypeData);
            block.getData(packed);
            p.cacheBlock.assign(packed.data, packed.data + packed.size());
        }
        p.cacheRaw = rawSize(p.cacheBlock, qel::kAppDataTypeData);
        return p;
    }();
    return palette;
}

void BM_Palette_StartWithCache(benchmark::State& state) {
    const TBenchPalette& p = benchPalette();
    int rebuilt = 0;
    for (auto _ : state) {
        qel::CMemoryReader in(p.cacheBlock.data(), int32_t(p.cacheBlock.size()));
        qel::CArray<uint8_t> raw;
        delete in.readCompressedData(raw, qel::kAppDataTypeData);
        qel::CColorDataMap map;
        bool ignored = false;
        qel::CMemoryReader records(raw.data, raw.size());
        delete qel::CDynamicPalette::readCacheRecords(&records, map, &ignored);
        // update returns true when it had to build, so the sum counts the colours whose cached
        // inputs did not match. It stays 0 when the cache fits the section.
        for (const TBenchColor& c : p.colors)
            rebuilt += map.registerShape(qel::CString(c.name.c_str()), c.steps, c.hoverable)
                           ->update(c.tone, c.tone2, c.tone3, c.brightness, c.contrast, c.opacity,
                                    c.hoverBrightness);
        benchmark::DoNotOptimize(map.size());
    }
    state.counters["colours"] = double(p.colors.size());
    // The sum runs over all iterations; dividing makes it the number of rebuilt colours per start.
    state.counters["rebuilt"] = double(rebuilt) / double(state.iterations());
    state.counters["cache_raw_B"] = double(p.cacheRaw);
    state.counters["cache_packed_B"] = double(p.cacheBlock.size());
    state.counters["data_raw_B"] = double(p.dataRaw);
    state.counters["data_packed_B"] = double(p.dataPacked);
    state.SetLabel(p.product ? "product palette, embedded cache" : "test palette (no product section yet)");
}

void BM_Palette_StartCold(benchmark::State& state) {
    const TBenchPalette& p = benchPalette();
    for (auto _ : state) {
        // A fresh map in each iteration, otherwise the second pass would find its inputs unchanged
        // and build nothing.
        qel::CColorDataMap map;
        buildAll(p.colors, map);
        benchmark::DoNotOptimize(map.size());
    }
    state.counters["colours"] = double(p.colors.size());
    state.SetLabel(p.product ? "product palette, no cache" : "test palette (no product section yet)");
}

BENCHMARK(BM_Palette_StartWithCache)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Palette_StartCold)->Unit(benchmark::kMicrosecond);

} // namespace
