// qel::CDynamicColorData: what one named palette colour computes, the inputs of its last build and the
// colour ramps built from them (one per gradient step, and a hover ramp for a hoverable colour).
//
// update compares the seven inputs with those of the last build (the four numbers by relative
// equality, the tones exactly) and rebuilds only when one changed. Gradient steps interpolate the base
// colours in sRGB: tone to tone2, or tone to tone2 to tone3 through the middle; a tone of -1 splits
// into white. The hover ramp is always built from tone with the extra hover brightness.
//
// Stream form (little-endian): f64 brightness, contrast, hover brightness, opacity; i32 tone, tone2,
// tone3; i32 n; n colour-ramp records of 776 bytes; u8 has-hover; the hover ramp when has-hover is not
// 0. A record read from outside data is checked before anything is built: a negative n, or n records
// that the rest of the data cannot hold, is an error, and a failed read leaves the record unchanged.
//
// The palette owns the records (its colorDataMap) and keeps them between runs in its cache.
//
// Threads: the user-interface thread; ramps change only between paints.
// Library: qel_ui.
#pragma once

#include "Core/CArray.h"
#include "Core/CError.h"
#include "Other/CColor.h"

#include <cstdint>

namespace qel {

class CInputStream;
class COutputStream;

class CDynamicColorData {
public:
    static constexpr const char* kErrBadStepCount =
        "@qelstr_CDynamicColorData_read_BadStepCount Invalid gradient step count %1 in colour data.";

    // A new record: inputs that no real colour has (so the first update builds), n unbuilt ramps and
    // an unbuilt hover ramp when hoverable.
    CDynamicColorData(int32_t stepCount, bool hoverable);
    ~CDynamicColorData();
    CDynamicColorData(const CDynamicColorData&) = delete;
    CDynamicColorData& operator=(const CDynamicColorData&) = delete;

    // Rebuilds the ramps when an input changed; true when it rebuilt.
    bool update(int32_t tone, int32_t tone2, int32_t tone3, double brightness, double contrast,
                double opacity, double hoverBrightness);

    [[nodiscard]] CError* read(CInputStream* in);
    [[nodiscard]] CError* write(COutputStream* out) const;

    int32_t getStepCount() const { return ramps.size(); }
    bool hasHoverRamp() const { return hoverRamp != nullptr; }
    CColor* getStep(int32_t i) const { return ramps[i]; }
    CColor* getHoverRamp() const { return hoverRamp; }

    double brightness = -1.0;
    double contrast = -1.0;
    double hoverBrightness = 0.0;
    double opacity = -1.0;
    int32_t tone = -1;
    int32_t tone2 = -1;
    int32_t tone3 = -1;
    COwnedArray<CColor> ramps;
    CColor* hoverRamp = nullptr; // owned

private:
    void buildSteps();
};

} // namespace qel
