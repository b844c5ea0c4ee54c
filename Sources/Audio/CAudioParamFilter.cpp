/*
 * Computes destination parameters from copies of their sources and writes them back through
 * setValues. init binds names to parameters and attach registers the filter with its sources;
 * after that a source write calls run, which refreshes that source's copy, locks the destinations
 * and hands both to the virtual apply. The general apply goes element by element through
 * mapElement, while the two concrete filters reduce their sources to one number and send it
 * through writeSingle. init has to succeed before attach, and run relies on its caller holding the
 * lock of the source just written.
 */
#include "Audio/CAudioParamFilter.h"

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/Numeric.h"

#include <algorithm>
#include <mutex>

namespace qel {

CError* CAudioParamFilterDef::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    getAttrString(kAttrParamFilterSrc).split(srcNames, ',', true, true);
    if (srcNames.isEmpty()) return QEL_RAISE_IN(getFullName(), kErrAudioParamFilterDefNoSrcParams);
    getAttrString(kAttrParamFilterDst).split(dstNames, ',', true, true);
    if (dstNames.isEmpty()) return QEL_RAISE_IN(getFullName(), kErrAudioParamFilterDefNoDstParams);
    return nullptr;
}

CAudioParamFilter* CAudioParamFilterBypassOSDef::createFilter() const {
    auto* filter = new CAudioParamFilterBypassOS();
    filter->def = this;
    return filter;
}

CAudioParamFilter* CAudioParamFilterBypassGroupSoloDef::createFilter() const {
    auto* filter = new CAudioParamFilterBypassGroupSolo();
    filter->def = this;
    return filter;
}

// The lower bounds let the apply overrides index entries such as src[1] without a test of their
// own. The upper bounds keep the fixed tables of kMaxParams entries from overflowing: 9 names
// pass, 10 are refused.
CError* CAudioParamFilter::checkCounts(int32_t srcCount, int32_t dstCount) const {
    if (srcCount < getRequiredSrcCount())
        return QEL_RAISE(kErrAudioParamFilterNotEnoughSrcParams, srcCount, getRequiredSrcCount());
    if (srcCount > kMaxParams) return QEL_RAISE(kErrAudioParamFilterTooManySrcParams, srcCount);
    if (dstCount < getRequiredDstCount())
        return QEL_RAISE(kErrAudioParamFilterNotEnoughDstParams, dstCount, getRequiredDstCount());
    if (dstCount > kMaxParams) return QEL_RAISE(kErrAudioParamFilterTooManyDstParams, dstCount);
    return nullptr;
}

double CAudioParamFilterBypassOS::bypassOSResult(double userMode, double hostMode) {
    // Rounding comes before the comparison, so a user mode of 0.6 counts as 1. User 1 with host 2
    // gives 1.0, user 1 with host -1 gives 0.0, and user 0 with host 2 gives 0.0.
    const int64_t a = roundToInt64(userMode);
    const int64_t b = roundToInt64(hostMode);
    return (a == 1 && b >= 0) || (a == 0 && b == 0) ? 1.0 : 0.0;
}

double CAudioParamFilterBypassGroupSolo::groupSoloResult(const CAudioParamStorage& solo) {
    // A storage without a format counts as nothing soloed, so the stage stays bypassed.
    if (!solo.hasFormat) return 1.0;
    for (int32_t g = 0; g < solo.getGroupCount(); ++g)
        if (solo.getElementCount(g) > 0 && solo.getValues(g)[0] >= 0.5) return 0.0;
    return 1.0;
}

// --- Run-time filter -------------------------------------------------------------------------------

namespace {

using TEntry = CAudioParamFilter::TEntry;

// Component k of element e of group g as a destination keeps it: the stored value, else the element's
// default (element 0's when the default row is shorter), else 0.
double currentValue(const CAudioParamStorage& s, int32_t g, int32_t e, int32_t k) {
    const int32_t esize = s.format.elementSize > 0 ? s.format.elementSize : 1;
    if (g < s.getGroupCount() && e < s.getElementCount(g)) return s.getValues(g)[e * esize + k];
    // Counts whole default elements. Four defaults with element size 2 make 2 rows: e = 1, k = 1
    // reads index 3, while e = 3 falls back to row 0 and reads index 1.
    const int32_t rows = s.defaultValues.size() / esize;
    if (rows == 0) return 0.0;
    return s.defaultValues[(e < rows ? e : 0) * esize + k];
}

// Element 0 of group 0, or the first default when group 0 holds nothing.
double firstValue(const CAudioParamStorage& s) {
    if (s.getGroupCount() > 0 && s.getElementCount(0) > 0) return s.getValues(0)[0];
    return s.defaultValues.size() > 0 ? s.defaultValues[0] : 0.0;
}

} // namespace

// Runs happen inside a source's lock, so holding all source locks keeps other threads' runs out
// while the filter is being removed from each source.
CAudioParamFilter::~CAudioParamFilter() {
    if (!isAttached) return;
    TEntry locks[kMaxParams];
    for (int32_t i = 0; i < srcParams.size(); ++i) locks[i].lock.acquire(srcParams[i], nullptr);
    for (int32_t i = 0; i < srcParams.size(); ++i) srcParams[i]->removeFilter(this);
    for (int32_t i = srcParams.size() - 1; i >= 0; --i) locks[i].lock.release();
}

CError* CAudioParamFilter::init(const CAudioParamFilterDef* definition, CAudioParamCollector* paramCollector,
                                const CArray<CString*>& srcNames, const CArray<CString*>& dstNames) {
    def = definition;
    collector = paramCollector;
    // The counts are checked before any name is bound, so a refused filter creates no parameters
    // through the collector.
    QEL_TRY(checkCounts(srcNames.size(), dstNames.size()));
    for (const CString* name : srcNames) srcParams.add(collector->findParamRemapped(*name));
    for (const CString* name : dstNames) dstParams.add(collector->findParamRemapped(*name));
    return nullptr;
}

void CAudioParamFilter::attach() {
    // The destinations are locked by each priming run after the run mutex, as in every run; holding
    // them here, before the run mutex, would invert that order.
    TEntry src[kMaxParams];
    for (int32_t i = 0; i < srcParams.size(); ++i) src[i].lock.acquire(srcParams[i], nullptr);
    // The lock already held is passed along for the priming. All source locks stay held until the
    // last source is registered, so no other thread writes a source while the filter is half
    // attached.
    for (int32_t i = 0; i < srcParams.size(); ++i) srcParams[i]->addFilter(this, &src[i].lock);
    isAttached = true;
    for (int32_t i = srcParams.size() - 1; i >= 0; --i) src[i].lock.release();
}

void CAudioParamFilter::run(CAudioParamLock& writerLock, const CAudioParamUpdate& update,
                            const TValueCapture& capture) {
    CAudioParam* writer = writerLock.parameter;
    std::lock_guard<CRecursiveMutex> hold(runMutex);
    // The writer holds its own lock: its copy is refreshed now; the other sources' copies are as
    // their last writes left them.
    for (int32_t i = 0; i < srcParams.size(); ++i)
        if (srcParams[i] == writer) srcCopies[i].assign(writer->liveStorage);
    TEntry src[kMaxParams];
    TEntry dst[kMaxParams];
    for (int32_t i = 0; i < srcParams.size(); ++i) {
        src[i].param = srcParams[i];
        src[i].info = srcParams[i]->info;
        src[i].storage = &srcCopies[i];
        // Without a format for each source there is nothing to compute from. With two sources,
        // priming by the first ends here while the second copy is still unfilled; no destination
        // lock has been taken yet.
        if (!srcCopies[i].hasFormat) return;
    }
    int32_t locked = 0;
    bool ready = true;
    for (; locked < dstParams.size(); ++locked) {
        TEntry& d = dst[locked];
        d.param = dstParams[locked];
        // A destination that is also the writer borrows the writer's lock instead of taking its
        // own.
        d.lock.acquire(d.param, d.param == writer ? &writerLock : nullptr);
        d.info = d.param->info;
        d.storage = &d.param->liveStorage;
        if (!d.storage->hasFormat || !d.info) {
            // The break skips the loop's own increment, so this entry is counted here. If
            // destination 1 is not ready, locked becomes 2 and the loop below releases entries 1
            // and 0.
            ++locked;
            ready = false;
            break;
        }
    }
    if (ready) apply(src, dst, update, capture);
    for (int32_t i = locked - 1; i >= 0; --i) dst[i].lock.release();
}

bool CAudioParamFilter::tryHoldRun() {
    if (!runMutex.tryLock()) return false;
    for (int32_t i = 0; i < dstParams.size(); ++i) {
        // When destination 2 is busy, the inner loop unlocks 1 and 0, then the run mutex goes too,
        // so false leaves nothing held.
        if (dstParams[i]->valueLock.tryLock()) continue;
        while (--i >= 0) dstParams[i]->valueLock.unlock();
        runMutex.unlock();
        return false;
    }
    return true;
}

// Pairs with one successful tryHoldRun and belongs on the same thread, which owns these mutexes.
void CAudioParamFilter::releaseRun() {
    for (int32_t i = dstParams.size() - 1; i >= 0; --i) dstParams[i]->valueLock.unlock();
    runMutex.unlock();
}

int32_t CAudioParamFilter::mapElement(TEntry*, int32_t, int32_t, double*) {
    return 0;
}

void CAudioParamFilter::apply(TEntry* src, TEntry* dst, const CAudioParamUpdate& update,
                              const TValueCapture& capture) {
    // A whole-parameter update is computed from group 0, but the writes below still carry the
    // original group value.
    const int32_t g = update.group == CAudioParamUpdate::kWholeParameter ? 0 : update.group;
    const int32_t first = update.firstElement;
    int32_t n = update.elementCount;
    if (g < 0 || first < 0 || n < 0) return;
    if (update.replaceWholeGroup) {
        int32_t m = 0;
        for (int32_t i = 0; i < srcParams.size(); ++i) {
            const CAudioParamStorage& s = *src[i].storage;
            if (s.hasFormat && s.getGroupCount() > g) m = std::max(m, s.getElementCount(g));
        }
        // A replacing update is widened to the longest stored source group and never shortened.
        // With first = 0, n = 1 and a source holding 4 elements, n becomes 4, so destination
        // elements 1 to 3 are written as well and not dropped by the replacement.
        if (m > first + n) n = m - first;
    }
    const int32_t dstCount = dstParams.size();
    CArray<double> values[kMaxParams];
    int32_t esize[kMaxParams];
    for (int32_t j = 0; j < dstCount; ++j) {
        esize[j] = std::max(dst[j].info->elementSize, 1);
        values[j].reserve(n * esize[j]);
    }
    double out[kMaxParams];
    for (int32_t k = 0; k < n; ++k) {
        const int32_t e = first + k;
        // c is how many destinations got a result. Only component 0 takes it: with c = 1 and
        // element size 2, destination 0 gets out[0] and then its own current second component,
        // while destination 1 is rewritten with the values it has.
        const int32_t c = mapElement(src, g, e, out);
        for (int32_t j = 0; j < dstCount; ++j)
            for (int32_t comp = 0; comp < esize[j]; ++comp)
                values[j].add(j < c && comp == 0 ? out[j] : currentValue(*dst[j].storage, g, e, comp));
    }
    // Writing starts after all values are gathered, so a write to one destination cannot change
    // what was read for another.
    for (int32_t j = 0; j < dstCount; ++j) {
        CAudioParamUpdate write;
        write.group = update.group;
        write.firstElement = first;
        write.elementCount = n;
        write.replaceWholeGroup = update.replaceWholeGroup;
        write.source = update.source;
        write.format = dst[j].info->getFormat();
        write.values = n > 0 ? values[j].data : nullptr;
        write.dataItems = update.dataItems;
        dst[j].param->setValues(write, &dst[j].lock, capture);
    }
}

void CAudioParamFilter::writeSingle(TEntry& dst, int32_t group, double value, const void* source,
                                    const TValueCapture& capture) {
    CAudioParamUpdate write;
    write.group = group;
    write.firstElement = 0;
    write.elementCount = 1;
    write.replaceWholeGroup = 1;
    write.source = source;
    write.format = dst.info->getFormat();
    // Points at this call's own parameter, so the address is valid only until writeSingle returns.
    write.values = &value;
    dst.param->setValues(write, &dst.lock, capture);
}

void CAudioParamFilterBypassGroupSolo::apply(TEntry* src, TEntry* dst, const CAudioParamUpdate& update,
                                             const TValueCapture& capture) {
    // The updated range is ignored because one group cannot decide the result: switching off group
    // 3 still writes 0 while group 1 is soloed.
    writeSingle(dst[0], 0, groupSoloResult(*src[0].storage), update.source, capture);
}

void CAudioParamFilterBypassOS::apply(TEntry* src, TEntry* dst, const CAudioParamUpdate& update,
                                      const TValueCapture& capture) {
    // The second test lets a whole-parameter update through whatever the numeric value of its
    // constant.
    if (update.group > 0 && update.group != CAudioParamUpdate::kWholeParameter) return;
    const double result = bypassOSResult(firstValue(*src[0].storage), firstValue(*src[1].storage));
    writeSingle(dst[0], update.group, result, update.source, capture);
}

} // namespace qel
