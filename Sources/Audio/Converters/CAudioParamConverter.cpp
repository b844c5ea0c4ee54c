/*
 * Turns the real value of a parameter component into text and back, and maps it to a normalised
 * position and a display value. Limits apply to real values, so user text and display values are
 * first converted to the real scale, then limited, and for a display value the result then goes to
 * realToNorm. Each direction of a mapping has to stay the inverse of the other, or controls would
 * drift when a value makes a round trip. Formatting rounds to a scaled integer first and inserts
 * the decimal point afterwards. The table at the end pairs the tags with functions that create the
 * objects.
 */
#include "Audio/Converters/CAudioParamConverter.h"

#include "Audio/CAudioParamDef.h"
#include "Core/Numeric.h"

#include <cmath>

namespace qel {

namespace {

constexpr char kErrScalePower[] = "@qelstr_CAudioParamConverterLog_init_InvalidScalePower Invalid "
                                  "'scale-power' attribute value %1 specified.";
constexpr char kErrScaleThreshold[] = "@qelstr_CAudioParamConverterLog_init_InvalidScaleThreshold Invalid "
                                      "'scale-threshold' attribute value %1 specified.";
constexpr char kErrGainDecimals[] =
    "@qelstr_CAudioParamConverterGain_init_InvalidDecimals Invalid 'decimals' attribute value %1 specified.";
constexpr char kErrRealDecimals[] =
    "@qelstr_CAudioParamConverterReal_init_InvalidDecimals Invalid decimals %1 specified.";
constexpr char kErrTimeScale[] =
    "@qelstr_CAudioParamConverterTime_init_InvalidScale Invalid scale %1 specified.";

// Multiplying a natural logarithm by this gives decibels, dividing decibels by it gives the
// exponent: ln 2 * 8.6859 is about 6.02.
constexpr double kDecibelFactor = 8.685889638065037; // 20 / ln 10

// The tolerance grows with p, so a power that differs from 1 by rounding alone still skips the pow
// call in the logarithmic mapping.
bool countsAsOne(double p) {
    return std::fabs(p - 1.0) <= (std::fabs(p) + 1.0) * 2.2204461e-16;
}

int64_t nearest(double x) {
    return roundToInt64(x);
}

CString dec(int64_t n) {
    return CString::fromInt64(n, 0, 10);
}

// Expects n already scaled by 10 to the power d, so rounding is done by the caller: 123 with d = 2
// reads 1.23.
CString fixed(int64_t n, uint32_t d) {
    return CString::fromFixed(n, d);
}

double pow10i(uint32_t d) {
    double p = 1.0;
    for (uint32_t i = 0; i < d; ++i) p *= 10.0;
    return p;
}

double number(const CString& text, bool& ok) {
    return text.toDouble(&ok);
}

// Lets callers pass null for ok when the outcome does not interest them.
void setOk(bool* ok, bool value) {
    if (ok) *ok = value;
}

// Reads a numeric attribute from its text; fallback when absent or no number.
double attrNumber(const CObject* object, const char* name, double fallback) {
    const CString& text = object->getAttrString(name);
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? v : fallback;
}

// Splits "long|short" entries into names and short names of at most 7 characters.
void splitStateNames(const CString& text, CArray<CString*>& names, CArray<CString*>& shortNames, bool trim) {
    // Both lists are rebuilt together and stay parallel: every branch below adds exactly one short
    // name per entry, so one index serves both lists.
    names.clear();
    shortNames.clear();
    text.split(names, ';', true, true);
    CArray<CString*> pieces;
    for (CString* entry : names) {
        entry->split(pieces, '|', true, true);
        // "Low Pass|LowPass12" gives the name "Low Pass" and the short name "LowPass". Pieces
        // after the second are ignored.
        if (pieces.size() >= 2) {
            *entry = trim ? pieces[0]->trimmed() : *pieces[0];
            shortNames.add((trim ? pieces[1]->trimmed() : *pieces[1]).mid(0, 7));
        } else if (pieces.size() == 1) {
            // Trimming comes before the cut, so leading blanks do not use up the seven characters
            // of the short name.
            if (trim) *entry = pieces[0]->trimmed();
            shortNames.add(entry->mid(0, 7));
        } else {
            // An entry without pieces still needs a short name, otherwise the short names after it
            // would shift by one index.
            shortNames.add(trim ? CString() : entry->mid(0, 7));
        }
    }
}

} // namespace

// Variant for callers outside this source; it trims blanks around names, while the "state-names"
// attribute of the enumeration converter keeps them.
void splitStateNameList(const CString& text, CArray<CString*>& names, CArray<CString*>& shortNames) {
    splitStateNames(text, names, shortNames, true);
}

// --- Base ------------------------------------------------------------------------------------------

double CAudioParamConverter::limit(const CAudioParamInfo& info, int32_t i, double v) {
    // A component without both limits is not limited at all, whereas minOf and maxOf replace a
    // missing limit by 0 or 1 for the mappings.
    if (i < 0 || i >= info.minValues.size() || i >= info.maxValues.size()) return v;
    const double lo = std::min(info.minValues[i], info.maxValues[i]);
    const double hi = std::max(info.minValues[i], info.maxValues[i]);
    // Both comparisons are false for NaN, which is why it reaches the final return.
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

// Together with maxOf this gives a component without stored limits the range 0 to 1, so the linear
// mapping leaves its values unchanged.
static double minOf(const CAudioParamInfo& info, int32_t i) {
    return i >= 0 && i < info.minValues.size() ? info.minValues[i] : 0.0;
}
static double maxOf(const CAudioParamInfo& info, int32_t i) {
    return i >= 0 && i < info.maxValues.size() ? info.maxValues[i] : 1.0;
}

// Linear mapping: with limits -12 and 12, a norm of 0.75 gives 0.75 * 24 - 12 = 6. A norm outside
// 0 to 1 is extrapolated, not limited.
double CAudioParamConverter::normToReal(const CAudioParamInfo& info, int32_t i, double n) const {
    return n * (maxOf(info, i) - minOf(info, i)) + minOf(info, i);
}

// Inverse of the linear normToReal. The two limits must differ because their distance is the
// divisor; v is not limited here, so displayToNorm does that before calling.
double CAudioParamConverter::realToNorm(const CAudioParamInfo& info, int32_t i, double v) const {
    return (v - minOf(info, i)) / (maxOf(info, i) - minOf(info, i));
}

// In the base class display and real values are the same. The call is virtual, so a subclass that
// only changes normToReal gets a matching display value.
double CAudioParamConverter::normToDisplay(const CAudioParamInfo& info, int32_t i, double n) const {
    return normToReal(info, i, n);
}

double CAudioParamConverter::displayToNorm(const CAudioParamInfo& info, int32_t i, double d) const {
    return realToNorm(info, i, limit(info, i, d));
}

CError* CAudioParamConverter::initChilds() {
    QEL_TRY_IN(getFullName(), CObject::initChilds());
    label = getAttrString(kAttrConverterLabel);
    isDiscrete = getAttrBool(kAttrConverterIsDiscrete);
    return nullptr;
}

CError* CAudioParamConverter::readDecimals(const char* error, uint32_t& out) {
    const int32_t d = getAttrInt(kAttrConverterDecimals);
    // The cast turns negative numbers into very large ones, so one comparison rejects both ends:
    // -1 becomes 4294967295. On failure out keeps its old value.
    if (uint32_t(d) > 10) return QEL_RAISE_IN(getFullName(), error, getAttrString(kAttrConverterDecimals));
    out = uint32_t(d);
    return nullptr;
}

// Only this direction rounds; realToNorm stays linear. With limits 0 and 4, a norm of 0.3 gives
// 1.2, rounded to 1, and mapping that back gives 0.25, the position of the step.
double CAudioParamConverterRound::normToReal(const CAudioParamInfo& info, int32_t i, double n) const {
    return roundHalfAway(n * (maxOf(info, i) - minOf(info, i)) + minOf(info, i));
}

// --- Logarithmic -----------------------------------------------------------------------------------

CError* CAudioParamConverterLog::init() {
    QEL_TRY_IN(getFullName(), CAudioParamConverter::init());
    // An absent or unreadable attribute gives 1, which means no warp. The power must be positive
    // because normToReal divides by it.
    scalePower = attrNumber(this, kAttrLogScalePower, 1.0);
    if (scalePower <= 0.0)
        return QEL_RAISE_IN(getFullName(), kErrScalePower, getAttrString(kAttrLogScalePower));
    // The default -1 switches the threshold off, as do all values up to 0; the mappings test for t
    // > 0.
    scaleThreshold = attrNumber(this, kAttrLogScaleThreshold, -1.0);
    if (scaleThreshold > 1.0)
        return QEL_RAISE_IN(getFullName(), kErrScaleThreshold, getAttrString(kAttrLogScaleThreshold));
    return nullptr;
}

double CAudioParamConverterLog::normToReal(const CAudioParamInfo& info, int32_t i, double n) const {
    const double t = scaleThreshold, p = scalePower;
    double lo, hi, e;
    if (t > 0 && n >= t) {
        lo = 1.0;
        hi = maxOf(info, i);
        // Rescales the part above the threshold to 0..1. With t = 0.5 and max 4, a norm of 0.75
        // gives e = 0.5 and the result 2.
        e = (n - t) / (1 - t);
    } else {
        lo = minOf(info, i);
        hi = t > 0 ? 1.0 : maxOf(info, i);
        e = t > 0 ? n / t : n;
        // The warp applies to the lower segment, or to the whole range without a threshold; the
        // segment above unity is never warped. realToNorm undoes it with the power p.
        if (!countsAsOne(p)) e = std::pow(e, 1.0 / p);
    }
    // Interpolates between the logarithms of lo and hi, so equal steps of e multiply the value by
    // equal factors.
    return std::exp(std::log(hi / lo) * e + std::log(lo));
}

double CAudioParamConverterLog::realToNorm(const CAudioParamInfo& info, int32_t i, double v) const {
    const double t = scaleThreshold, p = scalePower;
    const double mn = minOf(info, i), mx = maxOf(info, i);
    // Upper segment, where lo is 1 and its logarithm drops out. With t = 0.5 and max 4, the value
    // 2 gives 0.5 * 0.5 + 0.5 = 0.75, matching normToReal.
    if (t > 0 && v >= 1.0) return (1 - t) * std::log(v) / std::log(mx) + t;
    // Position within the lower segment, before the warp. With t = 0.5, min 0.01 and power 1, the
    // value 0.1 gives r = 0.5 and the norm 0.25.
    double r = t > 0 ? std::log(v / mn) / std::log(1.0 / mn) : std::log(v / mn) / std::log(mx / mn);
    if (!countsAsOne(p)) r = std::pow(r, p);
    return t > 0 ? t * r : r;
}

// --- Enumeration -----------------------------------------------------------------------------------

void CAudioParamConverterEnum::initClassInfo(CClassInfo* info) {
    // The common attributes are registered first; the two added here are handled by attrIsBoolean
    // and attrStateNames.
    CObject::initClassInfo(info);
    info->bindAttribute("is-boolean", &attrIsBoolean_binding);
    info->bindAttribute("state-names", &attrStateNames_binding);
}

CError* CAudioParamConverterEnum::attrIsBoolean(CAttrValue* value) {
    isBoolean = value->getBool();
    return nullptr;
}

CError* CAudioParamConverterEnum::attrStateNames(CAttrValue* value) {
    splitStateNames(value->getString(), stateNames, stateShortNames, false);
    return nullptr;
}

// Expects t in lower case, since only the list entries are lowered here. The first match wins, and
// k is left alone when nothing matches.
static bool findLowered(const CArray<CString*>& list, const CString& t, int32_t& k) {
    for (int32_t j = 0; j < list.size(); ++j) {
        if (list[j]->toLower() == t) {
            k = j;
            return true;
        }
    }
    return false;
}

// Finds the value of a state name, ignoring case and surrounding blanks. The result is base plus
// the list index, so with base 3 the third name gives 5. On failure value is not touched.
bool CAudioParamConverterEnum::lookup(const CAudioParamInfo& info, const CString& text, int32_t base,
                                      double& value) const {
    const CString t = text.trimmed().toLower();
    // Boolean words come before the state names and give 0 or 1 without adding base.
    if (isBoolean) {
        if (t == "false" || t == "0") {
            value = 0;
            return true;
        }
        if (t == "true" || t == "1") {
            value = 1;
            return true;
        }
    }
    int32_t k = 0;
    // Short names built by splitStateNames have at most seven characters, so the text is cut to
    // the same length before it is compared with them.
    const CString t7 = t.mid(0, 7);
    // Full names go before short names, and within each kind the converter's own list goes before
    // the one of the parameter.
    if (findLowered(stateNames, t, k) || findLowered(info.stateNames, t, k) ||
        findLowered(stateShortNames, t7, k) || findLowered(info.stateShortNames, t7, k)) {
        value = double(base + k);
        return true;
    }
    return false;
}

double CAudioParamConverterEnum::textToReal(const CAudioParamInfo& info, int32_t i, const CString& text,
                                            bool* ok) const {
    const int32_t base = int32_t(nearest(minOf(info, i)));
    bool isInt = false;
    const int32_t n = text.toInt(0, &isInt);
    double value = n;
    // A whole number is taken as the real value itself, not as an index into the names. With a
    // minimum of 1, the text "2" gives 2, while the name at index 2 gives 3.
    if (isInt) {
        setOk(ok, true);
    } else {
        const bool found = lookup(info, text, base, value);
        setOk(ok, found);
        // Unknown text falls back to the rounded minimum, the value of the first state.
        if (!found) value = base;
    }
    return limit(info, i, value);
}

double CAudioParamConverterEnum::parseText(const CAudioParamInfo& info, int32_t, const CString& text,
                                           bool* ok) const {
    bool isInt = false;
    const int32_t n = text.toInt(0, &isInt);
    if (isInt) {
        setOk(ok, true);
        return n;
    }
    double value = 0.0;
    // With base 0 a name gives its plain list index; the component's minimum is not added, unlike
    // in textToReal.
    const bool found = lookup(info, text, 0, value);
    setOk(ok, found);
    return found ? value : 0.0;
}

CString CAudioParamConverterEnum::realToText(const CAudioParamInfo& info, int32_t i, const CAudioParamData&,
                                             int32_t mode, double v) const {
    const int64_t k = nearest(v);
    const int32_t c = stateNames.size(), n = info.stateNames.size();
    // Without names from either source the number itself is the text.
    if (c == 0 && n == 0) return dec(k);
    // State names are counted from the minimum: with a minimum of 1, the value 3 selects index 2.
    const int64_t j = k - nearest(minOf(info, i));
    const char* reserve = mode == 1 ? "Rsv" : "Reserve";
    if (j < 0) return CString(reserve);
    const CArray<CString*>* names;
    const CArray<CString*>* shorts;
    int64_t at = j;
    // The converter's own names win. The parameter's list is used with the same index, not one
    // reduced by c, so it only supplies states beyond the end of the own list.
    if (j < c) {
        names = &stateNames;
        shorts = &stateShortNames;
    } else if (j < n) {
        names = &info.stateNames;
        shorts = &info.stateShortNames;
    } else {
        return CString(reserve);
    }
    if (mode == 2 || mode == 1) {
        // Guards against a short name list with fewer entries than the name list that selected it.
        if (at >= shorts->size()) return CString(reserve);
        return mode == 2 ? *(*shorts)[int32_t(at)] : (*shorts)[int32_t(at)]->mid(0, 3);
    }
    return *(*names)[int32_t(at)];
}

// --- Frequency -------------------------------------------------------------------------------------

// A frequency text: a number, times 1000 with a "k" or "K" suffix.
static double readFrequency(const CString& text, bool& good) {
    const int32_t n = text.length();
    if (n > 0 && (text.charAt(n - 1) == 'k' || text.charAt(n - 1) == 'K'))
        return number(text.mid(0, n - 1), good) * 1000.0;
    return number(text, good);
}

double CAudioParamConverterFreq::textToReal(const CAudioParamInfo& info, int32_t i, const CString& text,
                                            bool* ok) const {
    double value = 0.0;
    // Texts the parameter defines for special values are tried before number parsing, and their
    // values are limited as well.
    if (info.getSwitchValue(text, value)) return limit(info, i, value);
    bool good = false;
    value = readFrequency(text, good);
    setOk(ok, good);
    // Unreadable text gives the minimum, while parseText gives 0 and leaves a parsed number
    // unlimited.
    return limit(info, i, good ? value : minOf(info, i));
}

double CAudioParamConverterFreq::parseText(const CAudioParamInfo& info, int32_t i, const CString& text,
                                           bool* ok) const {
    double value = 0.0;
    if (info.getSwitchValue(text, value)) return limit(info, i, value);
    bool good = false;
    value = readFrequency(text, good);
    setOk(ok, good);
    return good ? value : 0.0;
}

CString CAudioParamConverterFreq::realToText(const CAudioParamInfo& info, int32_t, const CAudioParamData&,
                                             int32_t mode, double v) const {
    CString name;
    if (info.getSwitchName(name, v)) return name;
    // Tenths, rounded before the format is chosen, so a value that rounds up gets the format of
    // the larger size: 9.96 becomes 100 tenths and reads 10 in compact mode.
    const int64_t t10 = nearest(10 * v);
    const double vk = v * 0.001;
    if (mode == 1) {
        if (t10 <= 99) return fixed(nearest(10 * v), 1);
        if (t10 <= 9999) return dec(nearest(v));
        // Compact mode drops the decimal from 10k upwards: 1500 reads 1.5k and 12000 reads 12k.
        if (t10 > 99999) return dec(nearest(vk)) + "k";
        return fixed(nearest(vk * 10), 1) + "k";
    }
    // Precise mode keeps two decimals at every size and never uses the k suffix.
    if (mode == 3) return fixed(nearest(v * 100), 2);
    if (t10 <= 999) return fixed(nearest(10 * v), 1);
    if (nearest(v) <= 999) return dec(nearest(v));
    // Keeps about three significant digits: 1234 reads 1.23k and 12345 reads 12.3k. Testing the
    // rounded value makes 9996 read 10.0k instead of 10.00k.
    if (nearest(0.1 * v) > 999) return fixed(nearest(vk * 10), 1) + "k";
    return fixed(nearest(vk * 100), 2) + "k";
}

// --- Gain ------------------------------------------------------------------------------------------

CError* CAudioParamConverterGain::init() {
    // The logarithmic settings are read first, because this converter maps norms with the
    // inherited curve; decimals only affects its texts.
    QEL_TRY_IN(getFullName(), CAudioParamConverterLog::init());
    return readDecimals(kErrGainDecimals, decimals);
}

double CAudioParamConverterGain::textToReal(const CAudioParamInfo& info, int32_t i, const CString& text,
                                            bool* ok) const {
    bool good = false;
    const double db = number(text, good);
    setOk(ok, good);
    // Text is in decibels but the real value and its limits are linear factors, so conversion
    // comes before limiting: 6 becomes about 1.995.
    return good ? limit(info, i, std::exp(db / kDecibelFactor)) : minOf(info, i);
}

double CAudioParamConverterGain::parseText(const CAudioParamInfo&, int32_t, const CString& text,
                                           bool* ok) const {
    bool good = false;
    const double db = number(text, good);
    setOk(ok, good);
    // Unreadable text counts as 0 dB and gives the factor 1, the neutral gain, rather than 0.
    return std::exp((good ? db : 0.0) / kDecibelFactor);
}

double CAudioParamConverterGain::normToDisplay(const CAudioParamInfo& info, int32_t i, double n) const {
    return std::log(normToReal(info, i, n)) * kDecibelFactor;
}

double CAudioParamConverterGain::displayToNorm(const CAudioParamInfo& info, int32_t i, double d) const {
    // The inverse of normToDisplay: decibels become a factor first, as the limits are stored as
    // factors.
    return realToNorm(info, i, limit(info, i, std::exp(d / kDecibelFactor)));
}

CString CAudioParamConverterGain::realToText(const CAudioParamInfo&, int32_t, const CAudioParamData&,
                                             int32_t mode, double v) const {
    const double g = std::log(v) * kDecibelFactor;
    const double a = std::fabs(g);
    if (mode == 1) {
        // Compact mode shows one decimal below 10 dB and whole numbers from there on: a factor of
        // 0.5 reads -6.0 and 0.25 reads -12. Magnitudes that round to 0.00 read as a plain 0.
        if (nearest(100 * a) >= 1 && nearest(10 * a) < 100) return fixed(nearest(10 * g), 1);
        return dec(nearest(g));
    }
    if (mode == 3) return fixed(nearest(100 * g), 2);
    if (decimals == 0) return dec(nearest(g));
    return fixed(nearest(g * pow10i(decimals)), decimals);
}

// --- Percent ---------------------------------------------------------------------------------------

double CAudioParamConverterPercent::textToReal(const CAudioParamInfo& info, int32_t i, const CString& text,
                                               bool* ok) const {
    double value = 0.0;
    if (info.getSwitchValue(text, value)) return limit(info, i, value);
    bool good = false;
    // The real value is a fraction: "50" becomes 0.5, and only then can it be compared with the
    // limits.
    value = number(text, good) * 0.01;
    setOk(ok, good);
    if (!good) value = minOf(info, i);
    return limit(info, i, value);
}

double CAudioParamConverterPercent::parseText(const CAudioParamInfo& info, int32_t i, const CString& text,
                                              bool* ok) const {
    double value = 0.0;
    if (info.getSwitchValue(text, value)) return limit(info, i, value);
    bool good = false;
    value = number(text, good) * 0.01;
    setOk(ok, good);
    return good ? value : 0.0;
}

CString CAudioParamConverterPercent::realToText(const CAudioParamInfo& info, int32_t, const CAudioParamData&,
                                                int32_t mode, double v) const {
    CString name;
    if (info.getSwitchName(name, v)) return name;
    const double p = v * 100;
    // Compact mode shows whole percents, the others one decimal: 0.256 reads 26 or 25.6.
    return mode == 1 ? dec(nearest(p)) : fixed(nearest(p * 10), 1);
}

double CAudioParamConverterPercent::normToDisplay(const CAudioParamInfo& info, int32_t i, double n) const {
    return normToReal(info, i, n) * 100;
}

double CAudioParamConverterPercent::displayToNorm(const CAudioParamInfo& info, int32_t i, double d) const {
    return realToNorm(info, i, limit(info, i, d * 0.01));
}

// --- Real ------------------------------------------------------------------------------------------

CError* CAudioParamConverterReal::init() {
    QEL_TRY_IN(getFullName(), CAudioParamConverter::init());
    return readDecimals(kErrRealDecimals, decimals);
}

double CAudioParamConverterReal::textToReal(const CAudioParamInfo& info, int32_t i, const CString& text,
                                            bool* ok) const {
    bool good = false;
    const double v = number(text, good);
    setOk(ok, good);
    return limit(info, i, good ? v : minOf(info, i));
}

double CAudioParamConverterReal::parseText(const CAudioParamInfo&, int32_t, const CString& text,
                                           bool* ok) const {
    bool good = false;
    const double v = number(text, good);
    setOk(ok, good);
    return good ? v : 0.0;
}

CString CAudioParamConverterReal::realToText(const CAudioParamInfo&, int32_t, const CAudioParamData&,
                                             int32_t mode, double v) const {
    // Compact mode ignores decimals: 3.14 reads 3.1. The size test uses rounded tenths, so 9.96
    // already counts as 10 and reads 10.
    if (mode == 1) return nearest(std::fabs(v) * 10) >= 100 ? dec(nearest(v)) : fixed(nearest(10 * v), 1);
    if (decimals == 0) return dec(nearest(v));
    return fixed(nearest(v * pow10i(decimals)), decimals);
}

// --- Text ------------------------------------------------------------------------------------------

double CAudioParamConverterText::textToReal(const CAudioParamInfo&, int32_t, const CString&, bool* ok) const {
    setOk(ok, true);
    return 0.0;
}

double CAudioParamConverterText::parseText(const CAudioParamInfo&, int32_t, const CString&, bool* ok) const {
    setOk(ok, true);
    return 0.0;
}

CString CAudioParamConverterText::realToText(const CAudioParamInfo&, int32_t, const CAudioParamData& items,
                                             int32_t, double v) const {
    // The real value, rounded, is the index of the string in the parameter data.
    return items.getString(int32_t(nearest(v)));
}

// --- Time ------------------------------------------------------------------------------------------

CError* CAudioParamConverterTime::init() {
    QEL_TRY_IN(getFullName(), CAudioParamConverter::init());
    isLog = getAttrBool(kAttrTimeIsLog);
    scale = getAttrReal(kAttrTimeScale);
    isExact = getAttrBool(kAttrTimeIsExact);
    isPrecise = getAttrBool(kAttrTimeIsPrecise);
    // Written as a negated comparison so that NaN is rejected too. The scale has to be positive
    // because display values and texts divide by it.
    if (!(scale > 0.0)) return QEL_RAISE_IN(getFullName(), kErrTimeScale, fixed(nearest(scale * 10000), 4));
    return nullptr;
}

// Three curves, with isLog taking precedence over isExact. The default is quadratic, giving fine
// steps near the minimum: with limits 0 and 1000, a norm of 0.5 gives 250. The logarithmic curve
// needs positive limits.
double CAudioParamConverterTime::normToReal(const CAudioParamInfo& info, int32_t i, double n) const {
    const double mn = minOf(info, i), mx = maxOf(info, i);
    if (isLog) return std::exp(std::log(mx / mn) * n + std::log(mn));
    if (isExact) return n * (mx - mn) + mn;
    return n * n * (mx - mn) + mn;
}

double CAudioParamConverterTime::realToNorm(const CAudioParamInfo& info, int32_t i, double v) const {
    const double mn = minOf(info, i), mx = maxOf(info, i);
    if (isLog) return std::log(v / mn) / std::log(mx / mn);
    const double r = (v - mn) / (mx - mn);
    // Undoes the square: 250 of 1000 gives sqrt(0.25) = 0.5. fabs keeps the root defined when v
    // lies slightly below the minimum.
    return isExact ? r : std::sqrt(std::fabs(r));
}

double CAudioParamConverterTime::normToDisplay(const CAudioParamInfo& info, int32_t i, double n) const {
    // The scale is the number of real units in one display unit: with scale 1000, a real value of
    // 2500 is shown as 2.5.
    return normToReal(info, i, n) / scale;
}

double CAudioParamConverterTime::displayToNorm(const CAudioParamInfo& info, int32_t i, double d) const {
    return realToNorm(info, i, limit(info, i, d * scale));
}

double CAudioParamConverterTime::textToReal(const CAudioParamInfo& info, int32_t i, const CString& text,
                                            bool* ok) const {
    bool good = false;
    const double u = number(text, good);
    setOk(ok, good);
    // The limits are in real units, so the number is scaled before limiting; the fallback minimum
    // is already real and is not scaled.
    return limit(info, i, good ? u * scale : minOf(info, i));
}

double CAudioParamConverterTime::parseText(const CAudioParamInfo&, int32_t, const CString& text,
                                           bool* ok) const {
    bool good = false;
    const double u = number(text, good);
    setOk(ok, good);
    return (good ? u : 0.0) * scale;
}

CString CAudioParamConverterTime::realToText(const CAudioParamInfo&, int32_t, const CAudioParamData&,
                                             int32_t mode, double v) const {
    // Here u is the value in display units, a its magnitude, and w the value in thousands of
    // display units for the compact form.
    const double u = v / scale, a = std::fabs(u), w = v * 0.001 / scale;
    const int64_t r = nearest(a);
    const uint32_t p = isPrecise ? 1 : 0;
    // Compact mode marks thousands with an asterisk: 4.56 reads 4.6, 250 stays 250, 2500 reads
    // 2.5* and 12000 reads 12*.
    if (mode == 1) {
        if (nearest(10 * a) <= 0) return dec(nearest(u));
        if (r <= 9) return fixed(nearest(10 * u), 1);
        if (r <= 999) return dec(nearest(u));
        if (r >= 10000) return dec(nearest(w)) + "*";
        return fixed(nearest(10 * w), 1) + "*";
    }
    // Decimals shrink as the value grows, and isPrecise adds one: 4.567 reads 4.57 or 4.567, 45.67
    // reads 45.7 or 45.67. With isExact the number of decimals stays the same at every size.
    if (isExact || r <= 9) return fixed(nearest(u * pow10i(p + 2)), p + 2);
    if (r <= 99) return fixed(nearest(u * pow10i(p + 1)), p + 1);
    if (p == 1) return fixed(nearest(10 * u), 1);
    return dec(nearest(u));
}

// --- Creators --------------------------------------------------------------------------------------

const CCreatorEntry audioParamCreatorTable[] = {
    {"audio:cvt-enum", []() -> CObject* { return new CAudioParamConverterEnum(); },
     CAudioParamConverterEnum::initClassInfo},
    {"audio:cvt-freq", []() -> CObject* { return new CAudioParamConverterFreq(); }, CObject::initClassInfo},
    {"audio:cvt-gain", []() -> CObject* { return new CAudioParamConverterGain(); }, CObject::initClassInfo},
    {"audio:cvt-percent", []() -> CObject* { return new CAudioParamConverterPercent(); },
     CObject::initClassInfo},
    {"audio:cvt-real", []() -> CObject* { return new CAudioParamConverterReal(); }, CObject::initClassInfo},
    {"audio:cvt-text", []() -> CObject* { return new CAudioParamConverterText(); }, CObject::initClassInfo},
    {"audio:cvt-time", []() -> CObject* { return new CAudioParamConverterTime(); }, CObject::initClassInfo},
    {"audio:param", []() -> CObject* { return new CAudioParamDef(); }, CObject::initClassInfo},
    {"", nullptr, nullptr},
};

} // namespace qel
