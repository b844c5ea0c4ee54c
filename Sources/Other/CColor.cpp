/*
 * Builds, stores and reloads a table of 256 colour entries, and holds the colour-space conversions
 * behind it. A perceptual build takes the colour to L*a*b*, scales the lightness for each entry,
 * converts back and rounds only when the bytes are stored; a linear build scales the channels
 * directly. Both builds and a read share one table block, allocated by whichever comes first and
 * then overwritten in place. The hue and HSV conversions stand apart and touch no ramp.
 */
#include "Other/CColor.h"

#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Core/CPool.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel {

namespace {

constexpr int32_t kTableBytes = CColor::kEntries * 4;
// Below this index every entry of the perceptual ramp uses the scale of this index, so the
// darkest shades are equal rather than black.
constexpr int32_t kDarkestIndex = 8;

// CIE L*a*b* constants: the linear-segment threshold (6/29)^3 rounded as published and the slope.
constexpr double kLabEpsilon = 0.008856;
constexpr double kLabKappa = 7.787;
// D65 white point on the 0 ... 100 scale.
constexpr double kWhiteX = 95.047, kWhiteY = 100.0, kWhiteZ = 108.883;

// Undoes the sRGB transfer curve for a channel on the 0 to 255 scale. A channel of 10 gives
// 0.0392, below the threshold, and is divided by 12.92; 11 gives 0.0431 and takes the power
// branch.
double linearise(double c) {
    const double v = c / 255.0;
    return v > 0.04045 ? std::pow((v + 0.055) / 1.055, 2.4) : v / 12.92;
}

// The two branches meet at the threshold, where both give about 0.2069, so a dark colour does not
// jump when it crosses it.
double labF(double t) {
    return t > kLabEpsilon ? std::cbrt(t) : kLabKappa * t + 16.0 / 116.0;
}

double labInverse(double f) {
    const double cube = f * f * f;
    return cube > kLabEpsilon ? cube : (f - 16.0 / 116.0) / kLabKappa;
}

// A colour outside the sRGB range can arrive with a negative component; it falls into the linear
// branch, so pow gets no negative base.
double gamma(double c) {
    return c > 0.0031308 ? 1.055 * std::pow(c, 1.0 / 2.4) - 0.055 : 12.92 * c;
}

// Clamping comes before the cast because convertLabToRGB can return less than 0 or more than 255,
// which uint8_t would not saturate.
uint8_t channelByte(double v) {
    const double unit = std::clamp(v / 255.0, 0.0, 1.0);
    return uint8_t(roundHalfAway(unit * 255.0));
}

} // namespace

CColor::~CColor() {
    if (table) poolFree(table);
}

void CColor::ensureTable() {
    if (!table) table = static_cast<uint8_t*>(poolAlloc(kTableBytes));
}

uint32_t CColor::entryPixel(uint32_t index) const {
    if (index >= uint32_t(kEntries) || !table) return 0xFFFFFFFFu;
    const uint8_t* e = table + 4 * index;
    return uint32_t(e[0]) | uint32_t(e[1]) << 8 | uint32_t(e[2]) << 16 | 0xFF000000u;
}

void convertRGBToHSV(double red, double green, double blue, double* hue, double* saturation, double* value) {
    // The same relative tolerance as the controls' no-change tests (twice the double epsilon).
    constexpr double kTolerance = 2.2204461e-16;
    const double hi = std::max(red, std::max(green, blue));
    const double lo = std::min(red, std::min(green, blue));
    const double d = hi - lo;
    *value = hi;
    *hue = 0.0;
    *saturation = 0.0;
    // For finite channels this holds just when the difference is zero, so greys leave before the
    // divisions by d and hi. With channels of 0 or more, hi is 0 only if d is 0 too.
    if (kTolerance * std::fabs(d) >= std::fabs(d)) return;
    *saturation = d / hi;
    const double dr = ((hi - red) / 6.0 + d / 2.0) / d;
    const double dg = ((hi - green) / 6.0 + d / 2.0) / d;
    const double db = ((hi - blue) / 6.0 + d / 2.0) / d;
    auto isMax = [&](double c) { return std::fabs(c - hi) <= kTolerance * (std::fabs(c) + std::fabs(hi)); };
    double h = 0.0;
    if (isMax(red))
        h = db - dg;
    else if (isMax(green))
        h = 1.0 / 3.0 + dr - db;
    else
        h = 2.0 / 3.0 + dg - dr;
    // Magenta (1, 0, 1) is handled as red-maximal: db - dg = 1/2 - 2/3 = -1/6, which wraps to 5/6.
    if (h < 0.0) h += 1.0;
    if (h > 1.0) h -= 1.0;
    *hue = h;
}

void convertHueToRGB(double* red, double* green, double* blue, double hue) {
    const double h = 6.0 * std::clamp(hue, 0.0, 1.0);
    const double i = std::floor(h);
    // Hue 1.0 gives h = 6, which the remainder sends back to sector 0 with f = 0, the same red as
    // hue 0. Hue 0.25 gives h = 1.5, so sector 1 and (0.5, 1, 0).
    const int32_t sector = int32_t(i) % 6;
    const double f = h - i;
    double r = 0, g = 0, b = 0;
    switch (sector) {
    case 0:
        r = 1, g = f, b = 0;
        break;
    case 1:
        r = 1 - f, g = 1, b = 0;
        break;
    case 2:
        r = 0, g = 1, b = f;
        break;
    case 3:
        r = 0, g = 1 - f, b = 1;
        break;
    case 4:
        r = f, g = 0, b = 1;
        break;
    default:
        r = 1, g = 0, b = 1 - f;
        break;
    }
    *red = r;
    *green = g;
    *blue = b;
}

void convertRGBToLab(double red, double green, double blue, double* l, double* a, double* b) {
    const double r = linearise(red), g = linearise(green), bl = linearise(blue);
    const double x = 41.24 * r + 35.76 * g + 18.05 * bl;
    const double y = 21.26 * r + 71.52 * g + 7.22 * bl;
    const double z = 1.93 * r + 11.92 * g + 95.05 * bl;
    const double fx = labF(x / kWhiteX), fy = labF(y / kWhiteY), fz = labF(z / kWhiteZ);
    *l = 116.0 * fy - 16.0;
    *a = 500.0 * (fx - fy);
    *b = 200.0 * (fy - fz);
}

void convertLabToRGB(double l, double a, double b, double* red, double* green, double* blue) {
    const double fy = (l + 16.0) / 116.0;
    const double fx = fy + a / 500.0;
    const double fz = fy - b / 200.0;
    // X, Y and Z are on a 0 to 1 scale here, not 0 to 100 as in convertRGBToLab, because the
    // matrix below yields components of 0 to 1 for gamma.
    const double x = kWhiteX / 100.0 * labInverse(fx);
    const double y = labInverse(fy);
    const double z = kWhiteZ / 100.0 * labInverse(fz);
    const double r = 3.2406 * x - 1.5372 * y - 0.4986 * z;
    const double g = -0.9689 * x + 1.8758 * y + 0.0415 * z;
    const double bl = 0.0557 * x - 0.2040 * y + 1.0570 * z;
    *red = 255.0 * gamma(r);
    *green = 255.0 * gamma(g);
    *blue = 255.0 * gamma(bl);
}

void CColor::buildRamp(int32_t red, int32_t green, int32_t blue, double contrast, double opacityIn,
                       double brightness) {
    ++changeCount;
    ensureTable();
    opacity = opacityIn;
    // Contrast 0.5 gives e = 1 and a scale proportional to the index; contrast 0 gives e = 4 and
    // darker middle shades; contrast 1 gives e = 0, so every entry gets the full lightness.
    const double spread = 2.0 - 2.0 * contrast;
    const double e = spread * spread;
    double l, a, b;
    convertRGBToLab(red, green, blue, &l, &a, &b);
    l += brightness;
    for (int32_t k = 0; k < kEntries; ++k) {
        const double s = std::pow(double(std::max(k, kDarkestIndex)) / 255.0, e);
        double r, g, bl;
        convertLabToRGB(s * l, a, b, &r, &g, &bl);
        uint8_t* entry = table + 4 * k;
        entry[0] = channelByte(r);
        entry[1] = channelByte(g);
        entry[2] = channelByte(bl);
        entry[3] = 255;
    }
}

void CColor::buildLinearRamp(int32_t red, int32_t green, int32_t blue) {
    ++changeCount;
    ensureTable();
    opacity = 1.0;
    for (int32_t k = 0; k < kEntries; ++k) {
        const double t = double(k) / 255.0;
        uint8_t* entry = table + 4 * k;
        // Nothing is clamped here, so the channels have to lie in 0 to 255. A channel of 200 gives
        // 100 at entry 128 (100.39 rounded).
        entry[0] = uint8_t(roundHalfAway(t * red));
        entry[1] = uint8_t(roundHalfAway(t * green));
        entry[2] = uint8_t(roundHalfAway(t * blue));
        entry[3] = 255;
    }
}

CError* CColor::read(CInputStream* in) {
    uint8_t record[kColorRecordBytes];
    QEL_TRY(in->read(record, kColorRecordBytes));
    double value;
    std::memcpy(&value, record, 8);
    ensureTable();
    const uint8_t* planes = record + 8;
    for (int32_t k = 0; k < kEntries; ++k) {
        uint8_t* entry = table + 4 * k;
        entry[0] = planes[k];
        entry[1] = planes[kEntries + k];
        entry[2] = planes[2 * kEntries + k];
        entry[3] = 255;
    }
    opacity = value;
    return nullptr;
}

CError* CColor::write(COutputStream* out) const {
    if (!table) return QEL_RAISE(kErrColorWriteNoTable);
    uint8_t record[kColorRecordBytes];
    std::memcpy(record, &opacity, 8);
    uint8_t* planes = record + 8;
    for (int32_t k = 0; k < kEntries; ++k) {
        const uint8_t* entry = table + 4 * k;
        planes[k] = entry[0];
        planes[kEntries + k] = entry[1];
        planes[2 * kEntries + k] = entry[2];
    }
    QEL_TRY(out->write(record, kColorRecordBytes));
    return nullptr;
}

} // namespace qel
