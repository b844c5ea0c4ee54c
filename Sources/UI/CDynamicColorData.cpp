/*
 * Turns the inputs of one palette colour into its ramps and carries both to and from a stream.
 * update stores changed inputs in the members first; buildSteps and the hover ramp then work from
 * those members. read replaces inputs and ramps together, so a later update with equal inputs
 * finds them current and builds nothing. write has to put the fields out in the order in which
 * read takes them.
 */
#include "UI/CDynamicColorData.h"

#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Core/CPosStream.h"
#include "Core/Numeric.h"
#include "UI/RelativeEqual.h"

namespace qel {

namespace {

struct TRgb {
    int32_t r, g, b;
};

// Shifts the unsigned value so that a negative tone drags in no sign bits, and drops the top byte:
// 0x00336699 gives 51, 102, 153.
TRgb split(int32_t tone) {
    const auto u = uint32_t(tone);
    return {int32_t((u >> 16) & 0xFF), int32_t((u >> 8) & 0xFF), int32_t(u & 0xFF)};
}

int32_t mix(int32_t from, int32_t to, double t) {
    return roundToInt32(double(from) + double(to - from) * t);
}

} // namespace

CDynamicColorData::CDynamicColorData(int32_t stepCount, bool hoverable) {
    for (int32_t i = 0; i < stepCount; ++i) ramps.add(new CColor());
    if (hoverable) hoverRamp = new CColor();
}

CDynamicColorData::~CDynamicColorData() {
    delete hoverRamp;
}

bool CDynamicColorData::update(int32_t newTone, int32_t newTone2, int32_t newTone3, double newBrightness,
                               double newContrast, double newOpacity, double newHoverBrightness) {
    // The members hold the inputs of the last build, not of the last call, so a row of tiny
    // changes adds up until it passes the tolerance and triggers a rebuild.
    if (isRelativelyEqual(brightness, newBrightness) && isRelativelyEqual(contrast, newContrast) &&
        isRelativelyEqual(hoverBrightness, newHoverBrightness) && isRelativelyEqual(opacity, newOpacity) &&
        tone == newTone && tone2 == newTone2 && tone3 == newTone3)
        return false;
    brightness = newBrightness;
    contrast = newContrast;
    hoverBrightness = newHoverBrightness;
    opacity = newOpacity;
    tone = newTone;
    tone2 = newTone2;
    tone3 = newTone3;
    buildSteps();
    if (hoverRamp) {
        const TRgb c = split(tone);
        hoverRamp->buildRamp(c.r, c.g, c.b, contrast, opacity, brightness + hoverBrightness);
    }
    return true;
}

void CDynamicColorData::buildSteps() {
    const int32_t n = ramps.size();
    const TRgb c1 = split(tone), c2 = split(tone2), c3 = split(tone3);
    // The division by n - 1 below needs at least two steps. A single step takes tone alone.
    if (n < 2) {
        if (n == 1) ramps[0]->buildRamp(c1.r, c1.g, c1.b, contrast, opacity, brightness);
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        // Runs from 0 at the first step to 1 at the last; five steps give 0, 0.25, 0.5, 0.75 and
        // 1.
        const double t = double(i) / double(n - 1);
        TRgb c;
        // Only the exact value -1 means two tones; 0x00FFFFFF also splits into white but counts as
        // a real third tone.
        if (tone3 == -1) {
            c = {mix(c1.r, c2.r, t), mix(c1.g, c2.g, t), mix(c1.b, c2.b, t)};
        } else if (t < 0.5) {
            c = {mix(c1.r, c2.r, 2.0 * t), mix(c1.g, c2.g, 2.0 * t), mix(c1.b, c2.b, 2.0 * t)};
        } else {
            // Stretches the upper half to 0..1: t = 0.5 gives tone2 itself, t = 0.75 the point
            // halfway to tone3. With an even step count no step lands exactly on tone2.
            const double u = 2.0 * (t - 0.5);
            c = {mix(c2.r, c3.r, u), mix(c2.g, c3.g, u), mix(c2.b, c3.b, u)};
        }
        ramps[i]->buildRamp(c.r, c.g, c.b, contrast, opacity, brightness);
    }
}

CError* CDynamicColorData::read(CInputStream* in) {
    double b = 0.0, c = 0.0, hb = 0.0, o = 0.0;
    uint32_t t1 = 0, t2 = 0, t3 = 0, n = 0;
    QEL_TRY(in->readDouble(&b));
    QEL_TRY(in->readDouble(&c));
    QEL_TRY(in->readDouble(&hb));
    QEL_TRY(in->readDouble(&o));
    QEL_TRY(in->readUInt32(&t1));
    QEL_TRY(in->readUInt32(&t2));
    QEL_TRY(in->readUInt32(&t3));
    QEL_TRY(in->readUInt32(&n));
    const auto steps = int32_t(n);
    // A count above 0x7FFFFFFF has turned negative in the cast and is refused here as well.
    if (steps < 0) return QEL_RAISE(kErrBadStepCount, steps);
    // Outside data: the step count must fit what is left, before a ramp is made for it.
    if (auto* positioned = dynamic_cast<CPosStream*>(in)) {
        uint64_t position = 0, size = 0;
        QEL_TRY(positioned->getPosition(&position));
        QEL_TRY(positioned->getSize(&size));
        const uint64_t left = size > position ? size - position : 0;
        // The extra byte is the has-hover flag, so two steps need 1553 bytes. The product is taken
        // in 64 bits and cannot overflow.
        if (uint64_t(steps) * uint64_t(kColorRecordBytes) + 1 > left)
            return QEL_RAISE(kErrBadStepCount, steps);
    }
    // New ramps gather in a local array, so an early return leaves the members as they were.
    COwnedArray<CColor> read;
    for (int32_t i = 0; i < steps; ++i) {
        auto* ramp = new CColor();
        read.add(ramp);
        QEL_TRY(ramp->read(in));
    }
    uint8_t hasHover = 0;
    QEL_TRY(in->readUInt8(&hasHover));
    CColor* hover = nullptr;
    if (hasHover) {
        hover = new CColor();
        if (CError* error = hover->read(in)) {
            delete hover;
            return QEL_WRAP(error);
        }
    }
    // Nothing from here on can return an error, so inputs and ramps change together. Pointers got
    // earlier from getStep or getHoverRamp are dead afterwards.
    brightness = b;
    contrast = c;
    hoverBrightness = hb;
    opacity = o;
    tone = int32_t(t1);
    tone2 = int32_t(t2);
    tone3 = int32_t(t3);
    ramps.deleteAll();
    for (CColor* ramp : read) ramps.add(ramp);
    // The ramps now belong to the member array; the local one must let go of them without deleting
    // them.
    read.clearCount();
    delete hoverRamp;
    hoverRamp = hover;
    return nullptr;
}

CError* CDynamicColorData::write(COutputStream* out) const {
    QEL_TRY(out->writeDouble(brightness));
    QEL_TRY(out->writeDouble(contrast));
    QEL_TRY(out->writeDouble(hoverBrightness));
    QEL_TRY(out->writeDouble(opacity));
    QEL_TRY(out->writeUInt32(uint32_t(tone)));
    QEL_TRY(out->writeUInt32(uint32_t(tone2)));
    QEL_TRY(out->writeUInt32(uint32_t(tone3)));
    QEL_TRY(out->writeUInt32(uint32_t(ramps.size())));
    for (const CColor* ramp : ramps) QEL_TRY(ramp->write(out));
    QEL_TRY(out->writeUInt8(hoverRamp ? 1 : 0));
    if (hoverRamp) QEL_TRY(hoverRamp->write(out));
    return nullptr;
}

} // namespace qel
