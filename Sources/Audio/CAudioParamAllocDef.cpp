#include "Audio/CAudioParamGraphDefs.h"

namespace qel {

CError* CAudioParamAllocDef::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    paramName = &getAttrString("param-name");
    if (paramName->isEmpty()) return QEL_RAISE_IN(getFullName(), kErrAudioParamAllocDefInvalidParamName);
    index = getAttrInt("index");
    if (index < 0) return QEL_RAISE_IN(getFullName(), kErrAudioParamAllocDefInvalidIndex, *paramName, index);
    useAllGroups = getAttrBool("use-all-groups");
    useAllElements = getAttrBool("use-all-elements");
    smoothUpdate = getAttrBool("is-smooth-update");
    return nullptr;
}

} // namespace qel
