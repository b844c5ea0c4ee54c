// qel::CColorSwatch ("ui:color-swatch"): a numbered table of palette colour names. Its children with
// "is-color" give an "index" (0 when absent) and a "color" name; a later child of the same index
// replaces an earlier one. Controls that pick a colour by number (the knobs) look the number up here
// and draw with the palette's ramp of that name at position 0.
//
// Threads: the user-interface thread only.
// Library: qel_ui.
#pragma once

#include "Core/CObject.h"
#include "Core/CTreeMap.h"
#include "UI/SharedNames.h"

#include <cstdint>

namespace qel {

class CColorSwatch : public CObject {
public:
    static constexpr const char* kTag = "ui:color-swatch";
    static constexpr const char* kAttrIsColor = "is-color";
    static constexpr const char* kAttrIndex = "index";

    [[nodiscard]] CError* initChilds() override;
    static CObject* create() { return new CColorSwatch(); }

    // The colour name of an index, or null when the index has none.
    const CString* findColorName(int32_t index) const;

    CTreeMap<int32_t, CString> colorMap;
};

} // namespace qel
