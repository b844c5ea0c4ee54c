// qel::CDynamicPalette ("ui:dynamic-palette"): the editor's colour scheme. Every colour the editor draws
// is a named qel::CDynamicColor declared under it; getColor turns a name into a drawable ramp (a hover
// twin's name into the hover ramp; an unknown name into a grey fallback with one console line).
//
// The scheme lives in a raw user-interface parameter, the child "ui-param-palette" (undo and presets
// come with it). Palette data (little-endian, strings u32 length + UTF-8): u32 version 1; one record per
// colour editable in brightness, contrast, opacity or tone, in byte-wise name order: name, f64
// brightness, contrast, opacity, i32 tone, tone2, tone3; the empty name ends it. Applying it sets the
// editable inputs of the named colours (the others fall back to "copy-default-from" or their own
// defaults), marks every colour ready, recomputes it and posts "dynamic-palette-updated" once. A colour
// edited by the user writes the data back into the parameter inside one edit gesture (one undo entry).
//
// The built ramps are kept between runs in the local application-data item "ui-palette-cache" (adat):
// u32 version 2, u32 count, then per colour name its qel::CDynamicColorData record, in name order. A
// colour whose inputs equal its cached record is not rebuilt. The cache is only a speed-up: damaged,
// cut or of another version, it is dropped with one console line (for damage) and the colours are built
// from their inputs; it is rewritten at teardown when a ramp was rebuilt, and a write that fails stores
// nothing. Damaged palette data still finishes every colour and posts once; the error is returned to a
// parameter change and logged at start-up, so a bad stored scheme never keeps the editor shut.
//
// Threads: the user-interface thread only; no locks.
// Library: qel_ui.
#pragma once

#include "Core/CObject.h"
#include "Core/CTreeMap.h"
#include "Other/CColor.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/SharedNames.h"

#include <cstdint>

namespace qel {

class CDynamicColor;
class CDynamicColorData;
class CInputStream;
class COutputStream;

// One record of palette data.
struct TPaletteRecord {
    CString name;
    double brightness = 0.0;
    double contrast = 0.0;
    double opacity = 0.0;
    int32_t tone = -1;
    int32_t tone2 = -1;
    int32_t tone3 = -1;
};

// Colour data records by colour name (owned values).
class CColorDataMap : public CTreeMap<CString, CDynamicColorData*> {
public:
    CColorDataMap() = default;
    ~CColorDataMap();
    CColorDataMap(const CColorDataMap&) = delete;
    CColorDataMap& operator=(const CColorDataMap&) = delete;
    // Deletes every record and empties the map.
    void deleteAll();
    // The record of a name, made anew (the old one deleted) when it is missing or of another shape.
    CDynamicColorData* registerShape(const CString& name, int32_t stepCount, bool hoverable);
};

class CDynamicPalette : public CObject, public CUIParamUpdateHandler {
public:
    static constexpr const char* kTag = "ui:dynamic-palette";
    static constexpr const char* kEventDynamicPaletteUpdated = "dynamic-palette-updated";
    static constexpr const char* kParamPathPalette = ".ui-param-palette";
    static constexpr const char* kCacheName = "ui-palette-cache";
    static constexpr uint32_t kCacheVersion = 2;
    static constexpr uint32_t kPaletteDataVersion = 1;
    static constexpr const char* kTextInitTime1 = "Dynamic palette init time 1: %.4f s @ %.4f s";
    static constexpr const char* kTextInitTime2 = "Dynamic palette init time 2: %.4f s @ %.4f s";
    static constexpr const char* kTextColorNotFound = "Color not found: '%s'";
    static constexpr const char* kTextCacheDropped = "Palette cache dropped, colours are built anew: ";
    static constexpr const char* kTextCacheNotWritten = "Palette cache not written: ";
    static constexpr const char* kTextPaletteDataDamaged = "Palette data damaged, the rest takes defaults: ";
    static constexpr const char* kRowColorPrefix = "[IMG=is.button#Color:";
    static constexpr const char* kRowColorSuffix = "] ";
    static constexpr const char* kRowValueSeparator = ";";
    static constexpr const char* kRowHeaderPrefix = "[IMG=is.button#Color:Invisible] [B]";
    static constexpr const char* kRowHeaderSuffix = "[/B][IMG=is.button#IconCMD:Invisible]";
    // The fallback ramp's grey, and the flat grey of a ramp looked up before its first build.
    static constexpr int32_t kFallbackGrey = 69;
    static constexpr uint8_t kUnbuiltGrey = 64;

    CDynamicPalette();
    ~CDynamicPalette() override;

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;
    void detachFromParent() override;
    [[nodiscard]] CError* onUIParamEntryChange(const TEntryChange& change) override;
    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CDynamicPalette(); }

    // The record of a colour name, made anew when missing or of another shape.
    CDynamicColorData* registerColorData(const CString& colorName, int32_t stepCount, bool hoverable);
    // Enters a colour object under its name and, when not empty, its hover name.
    void registerColorObject(CDynamicColor* color, const CString& colorName, const CString& hoverColorName);
    // Removes every name that resolves to a colour object.
    void unregisterColorObject(CDynamicColor* color);
    // The ramp of a colour name at a gradient position; never null.
    CColor* getColor(const CString& colorName, double position);
    // A colour was rebuilt.
    [[nodiscard]] CError* onColorChanged();

    [[nodiscard]] CError* readCache();
    [[nodiscard]] CError* writeCache();
    [[nodiscard]] CError* applyPaletteData();
    [[nodiscard]] CError* writePaletteData();
    [[nodiscard]] CError* fillColorList();

    // --- Formats, also for tools and fuzzing ----------------------------------------------------------
    // Reads a cache into map: false in *ignored unless the version is not 2. Stops at the first error
    // (records read before it stay in the map).
    [[nodiscard]] static CError* readCacheRecords(CInputStream* in, CColorDataMap& map, bool* ignored);
    // Writes a cache of the records of map.
    [[nodiscard]] static CError* writeCacheRecords(COutputStream* out, const CColorDataMap& map);
    // Reads the next record of palette data; an empty name (the end) leaves the numbers unread.
    [[nodiscard]] static CError* readPaletteRecord(CInputStream* in, TPaletteRecord& record);
    [[nodiscard]] static CError* writePaletteRecord(COutputStream* out, const TPaletteRecord& record);

    const CColorDataMap& getColorDataMap() const { return colorDataMap; }
    const CTreeMap<CString, CDynamicColor*>& getColorMap() const { return colorMap; }
    const CTreeMap<CString, CDynamicColor*>& getHoverColorMap() const { return hoverColorMap; }
    CColor* getFallbackRamp() { return &fallbackRamp; }
    bool isCacheDirty() const { return cacheDirty; }
    bool isApplying() const { return applying; }
    int32_t getPaletteParamIndex() const { return paletteParamIndex; }

private:
    // The palette parameter when it can be used, else null.
    CUIParam* usableParam();
    // Sets the editable inputs of a colour from a record.
    [[nodiscard]] CError* setInputs(CDynamicColor* color, double brightness, double contrast, double opacity,
                                    const CString& tone);
    void logLine(const CString& text);
    void logTime(const char* format, double seconds);

    CColorDataMap colorDataMap;
    CTreeMap<CString, CDynamicColor*> colorMap;
    CTreeMap<CString, CDynamicColor*> hoverColorMap;
    CColor fallbackRamp;
    bool cacheDirty = false;
    int32_t paletteParamIndex = -1;
    bool applying = false;
};

// Creator table of the palette's classes: the palette, its colours and the colour swatch.
extern const CCreatorEntry paletteCreatorTable[];

} // namespace qel
