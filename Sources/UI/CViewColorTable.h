// qel::CViewColorTable: a view's colours by colour state and index, resolved from the dynamic palette.
//
// A view names its colours indirectly: a base colour name ("Panel" unless "color" says otherwise),
// colour names by index (index 0 is the empty name, the base colour itself), slot names (image layers
// carry a slot index) and the colour state of the look it draws. The palette name of an entry is the
// colour name without its leading "/" when it has one (absolute), else the base name followed by the
// colour name; a non-empty state appends "_" and the state name. So "Text" in the state "Hover" of a
// "Panel" view is "PanelText_Hover", and the palette answers a hover twin's name with the hover ramp.
// A colour name that is exactly "RAW" takes the control's own colour of that index (rawColors).
//
// Resolution is lazy and wholesale: every change sets one dirty flag, and the next lookup resolves every
// state and slot again; a clean table costs one palette comparison per lookup. Colour states, once met,
// keep their rows. The root view's table is its own rootColors and holds the palette; every other table
// takes the root table's palette at each resolve.
//
// Lookups are bounded by the row of the current state: an index outside it writes one console line and
// answers the palette's fallback ramp (none without a palette), never another state's colour.
//
// Lifetime: the view that made a table and every view that shares it ("shared-color") each hold one
// reference (retain, release); the last release deletes the table, so a table outlives its owner while
// another view still draws with it.
//
// Threads: changes, state selection and resolving on the user-interface thread only; drawing threads
// read resolved arrays of a clean table.
// Library: qel_ui.
#pragma once

#include "Core/CArray.h"
#include "Core/CPool.h"
#include "Core/CString.h"

#include <cstdint>

namespace qel {

class CColor;
class CDynamicPalette;

inline constexpr const char* kColorNamePanel = "Panel";
inline constexpr const char* kColorNameDisabled = "Disabled";
inline constexpr const char* kColorNameDisabledText = "DisabledText";
inline constexpr const char* kColorNameRaw = "RAW";
inline constexpr char kColorAbsolutePrefix = '/';
inline constexpr char kColorStateSeparator = '_';
inline constexpr const char* kTextRootColorsNull = "RootColors IS NULL";
inline constexpr const char* kTextPaletteNull = "PALETTE IS NULL";
inline constexpr const char* kTextWrongColorIndex = "WRONG COLOR INDEX %i";
inline constexpr const char* kTextWrongSlotIndex = "WRONG SLOT INDEX %i (state %i) // %p";

class CViewColorTable : public CPoolAllocated {
public:
    CViewColorTable();
    CViewColorTable(const CViewColorTable&) = delete;
    CViewColorTable& operator=(const CViewColorTable&) = delete;

    // Brings the resolved colours up to date (nothing when clean and the root's palette is the same).
    void resolve();
    // Makes a colour state current, appending it (dirty) when it was not met before.
    void selectState(const CString& stateName);

    // Name setters: each marks the table dirty when the name changes.
    void setBaseColor(const CString& name);
    // Slot k takes name; the slot list grows to k + 1 names (new ones empty) when shorter.
    void setSlotName(int32_t k, const CString& name);
    // Colour index k takes name; the list grows like the slot list.
    void setColorName(int32_t k, const CString& name);
    void setPalette(CDynamicPalette* newPalette);
    void setGradientPosition(double position);
    void markDirty() { isDirty = true; }

    // One more view holds the table.
    void retain() { ++refs; }
    // A view lets go of the table; the last one deletes it.
    void release() {
        if (--refs == 0) delete this;
    }

    // The palette name of a colour or slot name in a state (empty state: no suffix).
    CString paletteName(const CString& name, const CString& stateName) const;

    int32_t colorCount() const { return colorNames.size(); }
    int32_t slotCount() const { return slotNames.size(); }
    int32_t stateCount() const { return stateNames.size(); }

    CString baseColor;
    CArray<CColor*> resolvedColors; // state s, colour k at s x colourCount + k
    CArray<CString*> colorNames;
    CArray<CString*> slotNames;
    CArray<CString*> stateNames;
    int32_t stateIndex = 0;
    CColor* disabledColor = nullptr;
    CString disabledColorName;
    CColor* disabledTextColor = nullptr;
    CString disabledTextColorName;
    CDynamicPalette* palette = nullptr;
    double gradientPosition = 0.0;
    bool isDirty = true;
    CArray<CColor*> rawColors; // a control's own colours for the colour name "RAW", by colour index
    CViewColorTable* rootColors = nullptr;
    CArray<CColor*> slotColors; // state s, slot k at s x slotCount + k
    int32_t refs = 1;           // the views that hold the table (the maker's reference included)
};

// The colour of index i in the table's current state; out of the row: one console line and the
// palette's fallback ramp (null without a palette).
CColor* lookupViewColor(CViewColorTable* table, int32_t i);
// The colour of slot i in the current state; out of the row as above.
CColor* lookupSlotColor(CViewColorTable* table, int32_t i);

} // namespace qel
