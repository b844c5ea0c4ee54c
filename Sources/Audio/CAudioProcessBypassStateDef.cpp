/*
 * Compiles a bypass condition from attribute text into integer step bounds at load time, then
 * evaluates it against current parameter values. init fills the definition through parseRange and
 * has to succeed before any test is made. A test starts in isActive: boundParamValue fetches a
 * number from a storage, isInRanges judges one or two such numbers, and TRange::contains compares
 * step counts. Testing writes nothing to the definition.
 */
#include "Audio/CAudioProcessBypassStateDef.h"

#include "Audio/CAudioParamStorage.h"

#include <cmath>
#include <limits>

namespace qel {

double boundParamValue(const CAudioParamStorage* storage, uint32_t group, uint32_t element) {
    if (!storage || !storage->hasFormat) return 0.0;
    const int64_t g = storage->format.isSingleGroup ? 0 : int64_t(group);
    const int64_t e = storage->format.isSingleElement ? 0 : int64_t(element);
    const int64_t size = storage->format.elementSize > 0 ? storage->format.elementSize : 1;
    // The group is checked first, so an element count is asked only for a group the storage holds.
    // With elementSize 2, element 3 reads index 6.
    if (g < storage->getGroupCount() && e < storage->getElementCount(int32_t(g)))
        return storage->getValues(int32_t(g))[e * size];
    const CArray<double>& defaults = storage->defaultValues;
    // The 64-bit product keeps a large element index from wrapping to a small one; it is narrowed
    // only after this test.
    if (e * size < defaults.size()) return defaults[int32_t(e * size)];
    return defaults.isEmpty() ? 0.0 : defaults[0];
}

namespace {

// The step count of a bound: rounded half away from zero; false when it is not a finite number that
// fits 32 bits.
bool stepCount(const CString& piece, double step, int32_t& out) {
    bool ok = false;
    const double x = piece.toDouble(&ok);
    if (!ok) return false;
    const double k = roundHalfAway(x / step);
    // Checked while still a double, because casting an out-of-range double to int32_t is
    // undefined. At step 0.01 a bound of 0.5 gives 50, while 30000000 gives three billion and is
    // refused.
    if (!std::isfinite(k) || k < double(std::numeric_limits<int32_t>::min()) ||
        k > double(std::numeric_limits<int32_t>::max()))
        return false;
    out = int32_t(k);
    return true;
}

} // namespace

bool CAudioProcessBypassStateDef::TRange::contains(double v) const {
    // Rounding makes neighbouring values share a step. At step 0.01, 0.496 and 0.504 both become
    // 50, so "[0.5;1]" accepts both and "(0.5;1]" accepts neither.
    const double k = roundHalfAway(v / step);
    const bool lowOk = lowUnbounded || (lowInclusive ? double(low) <= k : double(low) < k);
    const bool highOk = highUnbounded || (highInclusive ? k <= double(high) : k < double(high));
    return lowOk && highOk;
}

bool CAudioProcessBypassStateDef::parseRange(const CString& text, TRange& range) {
    range = TRange();
    const int32_t n = text.length();
    if (n < 5) return false;
    const int32_t open = text.charAt(0), close = text.charAt(n - 1);
    if ((open != '[' && open != '(') || (close != ']' && close != ')')) return false;
    range.lowInclusive = open == '[';
    range.highInclusive = close == ']';
    CArray<CString*> pieces;
    text.mid(1, n - 2).split(pieces, ';', true, true);
    if (pieces.size() != 2 && pieces.size() != 3) return false;
    // The step must be known before the bounds, which are stored as counts of it: "[0;1;0.25]"
    // gives 0 and 4, "[0;1]" gives 0 and 100.
    if (pieces.size() == 3) {
        bool ok = false;
        range.step = pieces[2]->trimmed().toDouble(&ok);
        // A step that is not a positive finite number gives no finite bound.
        if (!ok || !std::isfinite(range.step) || range.step <= 0.0) return false;
    }
    const CString low = pieces[0]->trimmed(), high = pieces[1]->trimmed();
    range.lowUnbounded = low == "*";
    if (!range.lowUnbounded && !stepCount(low, range.step, range.low)) return false;
    range.highUnbounded = high == "*";
    if (!range.highUnbounded) {
        if (!stepCount(high, range.step, range.high)) return false;
        // Equal bounds pass: "[1;1]" keeps one step, while "(1;1)" parses but contains no value.
        if (!range.lowUnbounded && range.low > range.high) return false;
    }
    // Set last, so a refused text leaves valid false even when some bounds were already filled in.
    range.valid = true;
    return true;
}

CError* CAudioProcessBypassStateDef::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    id = getAttrInt(kAttrBypassId);
    paramName = getAttrString(kAttrBypassParam);
    if (paramName.isEmpty()) return QEL_RAISE_IN(getFullName(), kErrBypassInvalidParam);
    const CString& rangeText = getAttrString(kAttrBypassRange);
    value = 0.0;
    range = TRange();
    if (rangeText.isEmpty())
        value = getAttrReal(kAttrBypassValue);
    else if (!parseRange(rangeText, range))
        return QEL_RAISE_IN(getFullName(), kErrBypassInvalidRange, rangeText);
    const CString& andRangeText = getAttrString(kAttrBypassAndRange);
    andValue = 0.0;
    andRange = TRange();
    // Parsed whether or not "and-param" is given, so a malformed "and-range" fails init either
    // way.
    if (andRangeText.isEmpty())
        andValue = getAttrReal(kAttrBypassAndValue);
    else if (!parseRange(andRangeText, andRange))
        return QEL_RAISE_IN(getFullName(), kErrBypassInvalidAndRange, andRangeText);
    andParamName = getAttrString(kAttrBypassAndParam);
    isInverted = getAttrBool(kAttrBypassIsInverted);
    return nullptr;
}

bool CAudioProcessBypassStateDef::isInRanges(double v, const double* w) const {
    // Each side in its own form: its range when it has one, else its value within the tolerance.
    const auto holds = [](const TRange& r, double x, double target) {
        return r.valid ? r.contains(x) : std::fabs(x - target) <= kValueTolerance;
    };
    // A null w drops the second side, leaving the first to decide alone.
    const bool both = holds(range, v, value) && (!w || holds(andRange, *w, andValue));
    // Inversion applies to the joint result, not to each side: with it set, one failing side is
    // enough to make the state hold.
    return both != isInverted;
}

bool CAudioProcessBypassStateDef::isActive(const TAudioProcessLinkB& record, uint32_t element) {
    const double v = boundParamValue(record.value, record.groupIndex, element);
    if (!record.hasAnd) return record.definition->isInRanges(v, nullptr);
    // Both sides are read at the same group and element.
    const double w = boundParamValue(record.andValue, record.groupIndex, element);
    return record.definition->isInRanges(v, &w);
}

} // namespace qel
