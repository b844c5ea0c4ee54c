/*
 * Reads one entry's attributes into its fields, stopping with an error at an empty name or a
 * negative index, so later fields keep their earlier values.
 */
#include "Audio/CAudioParamGraphDefs.h"

namespace qel {

CError* CAudioParamAllocDef::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    paramName = &getAttrString(kAttrAllocParamName);
    if (paramName->isEmpty()) return QEL_RAISE_IN(getFullName(), kErrAudioParamAllocDefInvalidParamName);
    // Zero passes; only values below it are refused.
    index = getAttrInt(kAttrAllocIndex);
    if (index < 0) return QEL_RAISE_IN(getFullName(), kErrAudioParamAllocDefInvalidIndex, *paramName, index);
    useAllGroups = getAttrBool(kAttrAllocUseAllGroups);
    useAllElements = getAttrBool(kAttrAllocUseAllElements);
    smoothUpdate = getAttrBool(kAttrAllocIsSmoothUpdate);
    return nullptr;
}

} // namespace qel
