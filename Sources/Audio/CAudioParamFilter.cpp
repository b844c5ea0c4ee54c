#include "Audio/CAudioParamFilter.h"

#include "Audio/CAudioParamStorage.h"

namespace qel {

CError* CAudioParamFilterDef::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    getAttrString("src").split(srcNames, ',', true, true);
    if (srcNames.isEmpty())
        return QEL_RAISE_IN(getFullName(),
                            "@qelstr_CAudioParamFilterDef_init_NoSrcParams No source parameters defined.");
    getAttrString("dst").split(dstNames, ',', true, true);
    if (dstNames.isEmpty())
        return QEL_RAISE_IN(
            getFullName(),
            "@qelstr_CAudioParamFilterDef_init_NoDstParams No destination parameters defined.");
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

CError* CAudioParamFilter::checkCounts(int32_t srcCount, int32_t dstCount) const {
    if (srcCount < getRequiredSrcCount())
        return QEL_RAISE("@qelstr_CAudioParamFilter_init_NotEnoughSrcParams Not enough source parameters %1 "
                         "defined in the param filter (required %2).",
                         srcCount, getRequiredSrcCount());
    if (srcCount > kMaxParams)
        return QEL_RAISE(
            "@qelstr_CAudioParamFilter_init_TooManySrcParams Too many source parameters %1 defined "
            "in the param filter.",
            srcCount);
    if (dstCount < getRequiredDstCount())
        return QEL_RAISE(
            "@qelstr_CAudioParamFilter_init_NotEnoughDstParams Not enough destination parameters %1 "
            "defined in the param filter (required %2).",
            dstCount, getRequiredDstCount());
    if (dstCount > kMaxParams)
        return QEL_RAISE("@qelstr_CAudioParamFilter_init_TooManyDstParams Too many destination parameters %1 "
                         "defined in the param filter.",
                         dstCount);
    return nullptr;
}

double CAudioParamFilterBypassOS::bypassOSResult(double userMode, double hostMode) {
    const int64_t a = int64_t(roundHalfAway(userMode));
    const int64_t b = int64_t(roundHalfAway(hostMode));
    return (a == 1 && b >= 0) || (a == 0 && b == 0) ? 1.0 : 0.0;
}

double CAudioParamFilterBypassGroupSolo::groupSoloResult(const double* const* groupSolo, int32_t groupCount) {
    for (int32_t g = 0; g < groupCount; ++g)
        if (groupSolo[g] && groupSolo[g][0] >= 0.5) return 0.0;
    return 1.0;
}

// The destinations are written by the run-time half of the filters; until a filter knows its
// parameters there is nothing to derive.
void CAudioParamFilter::run(CAudioParamLock&, const CAudioParamUpdate&, const TValueCapture&) {}

} // namespace qel
