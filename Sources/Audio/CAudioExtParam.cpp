/*
 * Keeps a host's 0..1 value and one element of a live parameter in step, in both directions. Host
 * edits enter through setNormValue, which writes the parameter and names this object as the
 * source. Changes made elsewhere arrive in onUpdate, which filters out what does not touch the
 * bound element and lets refresh recompute the value and queue it for the bridge. init has to
 * succeed before the value operations run, since they use param without testing it.
 */
#include "Audio/CAudioExtParam.h"

#include "Audio/Converters/CAudioParamConverter.h"

#include <algorithm>

namespace qel {

constexpr char kErrExtNameLong[] =
    "@qelstr_CAudioExtParam_attrExtName_LongName Externalized parameter name '%1' is too long";
constexpr char kErrNegativeIndex[] =
    "@qelstr_CAudioExtParam_attrIndex_Negative Externalized parameter '%1' has a negative group (%2) or "
    "element index (%3)";

namespace {

// The short text mode: what hosts show next to their parameter controls.
constexpr int32_t kTextModeShort = 2;

const CAudioParamConverter* converterOf(const CAudioParamInfo* info) {
    // Null stands for both missing info and an empty converter list, so callers need a single
    // test.
    return info && info->converters.size() > 0 ? info->converters[0] : nullptr;
}

// Host values are outside input: anything that is not a number within 0..1 is brought into it.
double clampNorm(double v) {
    if (!(v >= 0.0)) return 0.0; // below 0, or not a number
    return v > 1.0 ? 1.0 : v;
}

} // namespace

// --- CAudioExtParam ------------------------------------------------------------------------------------

CError* CAudioExtParam::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    hostBridge = nullptr;
    // refresh leaves the value alone when there is no converter, so 0 is what remains in that
    // case.
    storeNormValue(0.0);
    QEL_TRY_IN(getFullName(),
               findObjectByAttr<CAudioParamCollector>(collector, CString("param-collector"), true));
    extName = getAttrString(kAttrExtName);
    // An empty name raises the same error as one of 8 or more characters.
    if (extName.isEmpty() || extName.length() > kExtNameMaxLength)
        return QEL_RAISE_IN(getFullName(), kErrExtNameLong, extName);
    element = getAttrInt(kAttrExtElementIndex);
    group = getAttrInt(kAttrExtGroup);
    if (group < 0 || element < 0)
        return QEL_RAISE_IN(getFullName(), kErrNegativeIndex, extName, group, element);
    param = collector->findParam(getAttrString(kAttrExtParamName));
    // The parameter's address is the subscription key. Subscribing before the first refresh leaves
    // no gap: a write in between is either read by refresh or reported through onUpdate.
    setNotifier(collector, uint64_t(reinterpret_cast<uintptr_t>(param)));
    CAudioParamLock lock(param);
    refresh();
    return nullptr;
}

void CAudioExtParam::releaseLinks() {
    setNotifier(nullptr, 0);
    CObject::releaseLinks();
}

double CAudioExtParam::defaultReal() const {
    const CAudioParamStorage& live = param->liveStorage;
    const int32_t esize = std::max(live.format.elementSize, 1);
    // Defaults are stored flat, one row per element. Six values with an element size of 2 make 3
    // rows: element 1 reads index 2, while element 5 has no row and falls back to index 0.
    const int32_t rows = live.defaultValues.size() / esize;
    if (rows == 0) return 0.0;
    return live.defaultValues[element < rows ? element * esize : 0];
}

void CAudioExtParam::refresh() {
    const CAudioParamConverter* cvt = converterOf(param->info);
    if (!cvt) return;
    // The value model of the parameter: the stored element, else its default (0 without a format).
    const double real = param->getValue(group, element, 0);
    storeNormValue(cvt->realToNorm(*param->info, 0, real));
    // During init the bridge is still null, so the first computed value is not reported.
    if (hostBridge) collector->queueNotification(hostBridge, hostIndex, normValue);
}

void CAudioExtParam::onUpdate(const void* message) {
    const auto* notice = static_cast<const TParamChangeNotice*>(message);
    const CAudioParamUpdate& u = *notice->update;
    // A whole-parameter notice skips the filters below, including the source test.
    if (u.group != CAudioParamUpdate::kWholeParameter) {
        // The source test stops a host edit from being echoed. For an update of 3 elements from
        // element 2, elements 2 to 4 refresh; element 5 does so only when the group is replaced,
        // and element 1 not at all.
        if (notice->source == this || u.group != group) return;
        // A replacing update also turns the elements after it back to their defaults.
        if (element < u.firstElement || (!u.replaceWholeGroup && element >= u.firstElement + u.elementCount))
            return;
    }
    refresh();
}

void CAudioExtParam::storeNormValue(double value) {
    normValue = value;
    latestNormValue_.store(value, std::memory_order_release);
}

bool CAudioExtParam::holdsNormValue(double value) const {
    return clampNorm(value) == normValue;
}

void CAudioExtParam::setNormValue(double value, CAudioParamLock* outer) {
    CAudioParamLock lock(param, outer);
    // Stored before the converter test, so the host's value is kept even when nothing can be
    // written to the parameter.
    storeNormValue(clampNorm(value));
    const CAudioParamInfo* info = param->info;
    const CAudioParamConverter* cvt = converterOf(info);
    if (!cvt) return;
    const double real = cvt->normToReal(*info, 0, normValue);

    const CAudioParamStorage& live = param->liveStorage;
    const int32_t esize = std::max(live.format.elementSize, 1);
    // Stays 0 when the parameter has no format or the group does not exist yet; the update then
    // starts at element 0.
    int32_t stored = 0;
    if (live.hasFormat && group < live.getGroupCount()) stored = std::max(live.getElementCount(group), 0);
    // Elements missing before the bound one are written with their defaults in the same update.
    const int32_t first = element <= stored ? element : stored;
    // With an element size of 2, one stored element and bound element 3, first is 1: elements 1
    // and 2 add four values, element 3 adds two, and elementCount becomes 3. If the bound element
    // exists, the loop does not run.
    CArray<double> values;
    for (int32_t e = first; e < element; ++e)
        for (int32_t k = 0; k < esize; ++k) values.add(param->getValue(group, e, k));
    values.add(real);
    // Only component 0 comes from the host; the other components are written back with the values
    // they have.
    for (int32_t k = 1; k < esize; ++k) values.add(param->getValue(group, element, k));

    CAudioParamUpdate update;
    update.group = group;
    update.firstElement = first;
    update.elementCount = element - first + 1;
    update.replaceWholeGroup = 0;
    update.source = this;
    update.format = live.format;
    // The update points into this local array, which must not grow between here and the setValues
    // call.
    update.values = values.data;
    update.dataItems = &live.dataItems;
    param->setValues(update, &lock, TValueCapture{});
}

double CAudioExtParam::getNormValue() {
    CAudioParamLock lock(param);
    const CAudioParamConverter* cvt = converterOf(param->info);
    return cvt ? cvt->realToNorm(*param->info, 0, defaultReal()) : 0.5;
}

CString CAudioExtParam::getLabel() {
    CAudioParamLock lock(param);
    const CAudioParamConverter* cvt = converterOf(param->info);
    return cvt ? cvt->label : CString();
}

CString CAudioExtParam::formatNormValue(double value) {
    CAudioParamLock lock(param);
    const CAudioParamConverter* cvt = converterOf(param->info);
    if (!cvt) return CString();
    const CAudioParamInfo& info = *param->info;
    const double real = cvt->normToReal(info, 0, clampNorm(value));
    return cvt->realToText(info, 0, param->liveStorage.dataItems, kTextModeShort, real);
}

double CAudioExtParam::textToNorm(const CString& text, bool* ok) {
    // Set up front so that the early return without a converter also reports the text as unread.
    if (ok) *ok = false;
    CAudioParamLock lock(param);
    const CAudioParamConverter* cvt = converterOf(param->info);
    if (!cvt) return 0.5;
    const CAudioParamInfo& info = *param->info;
    bool read = false;
    double real = cvt->textToReal(info, 0, text, &read);
    if (ok) *ok = read;
    if (!read) real = defaultReal();
    return cvt->realToNorm(info, 0, real);
}

// --- CAudioExtParamList --------------------------------------------------------------------------------

CError* CAudioExtParamList::onChildAdded(CObject* child) {
    if (auto* ext = dynamic_cast<CAudioExtParam*>(child)) params.add(ext);
    return nullptr;
}

void CAudioExtParamList::removeChild(CObject* child) {
    if (auto* ext = dynamic_cast<CAudioExtParam*>(child)) {
        // Dropped before the base call, so the list no longer holds the pointer once the tree lets
        // go of the child. Later entries move down one position.
        const int32_t i = params.indexOf(ext);
        if (i >= 0) params.removeAt(i);
    }
    CObject::removeChild(child);
}

} // namespace qel
