/*
 * Turns a view's colour names into palette colours, kept in two grids with one row per state name.
 * The setters store their value and mark the table dirty; no colour is fetched until a lookup,
 * which calls resolve first and then reads the row of the selected state. A lookup that finds no
 * entry writes a console message and falls back to the palette's ramp.
 */
#include "UI/CViewColorTable.h"

#include "Core/CConsole.h"
#include "Other/CColor.h"
#include "UI/CDynamicPalette.h"

#include <cstdio>

namespace qel {

namespace {

// Sets entry k of an owned name list, growing it with empty names; true when something changed.
bool setListName(CArray<CString*>& list, int32_t k, const CString& name) {
    bool changed = false;
    // Growth counts as a change even when the name stays empty, because the grids are sized from
    // the list lengths.
    while (list.size() <= k) {
        list.addNew();
        changed = true;
    }
    if (!(*list.data[k] == name)) {
        *list.data[k] = name;
        changed = true;
    }
    return changed;
}

} // namespace

CViewColorTable::CViewColorTable()
    : disabledColorName(kColorNameDisabled), disabledTextColorName(kColorNameDisabledText) {
    // State 0 is the empty name, which adds no suffix, so an empty colour or slot name there
    // resolves to the base colour itself.
    colorNames.addNew();
    slotNames.addNew();
    stateNames.addNew();
}

void CViewColorTable::setBaseColor(const CString& name) {
    if (baseColor == name) return;
    baseColor = name;
    isDirty = true;
}

void CViewColorTable::setSlotName(int32_t k, const CString& name) {
    if (setListName(slotNames, k, name)) isDirty = true;
}

void CViewColorTable::setColorName(int32_t k, const CString& name) {
    if (setListName(colorNames, k, name)) isDirty = true;
}

void CViewColorTable::setPalette(CDynamicPalette* newPalette) {
    if (palette == newPalette) return;
    palette = newPalette;
    isDirty = true;
}

void CViewColorTable::setGradientPosition(double position) {
    if (gradientPosition == position) return;
    gradientPosition = position;
    isDirty = true;
}

void CViewColorTable::selectState(const CString& stateName) {
    for (int32_t s = 0; s < stateNames.size(); ++s)
        if (*stateNames.data[s] == stateName) {
            // A known state already has its row, or gets it at the pending rebuild, so only the
            // index moves.
            stateIndex = s;
            return;
        }
    stateNames.add(stateName);
    stateIndex = stateNames.size() - 1;
    isDirty = true;
}

CString CViewColorTable::paletteName(const CString& name, const CString& stateName) const {
    // With base "btn", "-text" gives "btn-text", while "/red" gives "red" whatever the base.
    CString result = !name.isEmpty() && name[0] == kColorAbsolutePrefix ? name.mid(1) : baseColor + name;
    if (!stateName.isEmpty()) {
        const char separator[2] = {kColorStateSeparator, 0};
        result = result + separator + stateName;
    }
    return result;
}

void CViewColorTable::resolve() {
    if (!rootColors) {
        writeConsole(kTextRootColorsNull);
        return;
    }
    // Comparing palettes catches a root palette that was exchanged without any setter being called
    // here.
    if (!isDirty && palette == rootColors->palette) return;
    // Cleared before the null check, so a missing palette is reported once and not at each lookup;
    // a palette arriving later differs from the stored null and still causes a rebuild.
    isDirty = false;
    palette = rootColors->palette;
    if (!palette) {
        writeConsole(kTextPaletteNull);
        return;
    }
    const int32_t states = stateNames.size();
    const int32_t colors = colorNames.size();
    const int32_t slots = slotNames.size();
    resolvedColors.setCountZeroed(colors * states);
    slotColors.setCountZeroed(slots * states);
    const CString raw(kColorNameRaw);
    for (int32_t s = 0; s < states; ++s) {
        const CString& state = *stateNames.data[s];
        for (int32_t k = 0; k < colors; ++k) {
            const CString& name = *colorNames.data[k];
            // With 3 colours, colour 2 of state 1 is entry 1 * 3 + 2 = 5; the lookups compute the
            // same index.
            CColor*& entry = resolvedColors.data[s * colors + k];
            // A raw name bypasses the palette and takes the raw colour of the same index, alike in
            // every state, or null past the end of that list.
            if (name == raw)
                entry = k < rawColors.size() ? rawColors.data[k] : nullptr;
            else
                entry = palette->getColor(paletteName(name, state), gradientPosition);
        }
        for (int32_t k = 0; k < slots; ++k)
            slotColors.data[s * slots + k] =
                palette->getColor(paletteName(*slotNames.data[k], state), gradientPosition);
    }
    // The disabled colours take neither base colour nor state suffix, and ignore the gradient
    // position.
    disabledColor = palette->getColor(disabledColorName, 0.0);
    disabledTextColor = palette->getColor(disabledTextColorName, 0.0);
}

CColor* lookupViewColor(CViewColorTable* table, int32_t i) {
    table->resolve();
    const int32_t count = table->colorCount();
    const int32_t j = count * table->stateIndex + i;
    // Bounded by the state's row: an index past it would read a later state's colour.
    if (i >= 0 && i < count && j < table->resolvedColors.size()) return table->resolvedColors.data[j];
    char text[64];
    std::snprintf(text, sizeof text, kTextWrongColorIndex, int(i));
    writeConsole(text);
    // Without a palette the result is null, so callers must expect that.
    return table->palette ? table->palette->getFallbackRamp() : nullptr;
}

CColor* lookupSlotColor(CViewColorTable* table, int32_t i) {
    table->resolve();
    const int32_t count = table->slotCount();
    const int32_t j = count * table->stateIndex + i;
    // The size test matters when resolve returned early and left the grid shorter than the name
    // lists imply.
    if (i >= 0 && i < count && j < table->slotColors.size()) return table->slotColors.data[j];
    char text[96];
    std::snprintf(text, sizeof text, kTextWrongSlotIndex, int(i), int(table->stateIndex),
                  static_cast<void*>(table));
    writeConsole(text);
    return table->palette ? table->palette->getFallbackRamp() : nullptr;
}

} // namespace qel
