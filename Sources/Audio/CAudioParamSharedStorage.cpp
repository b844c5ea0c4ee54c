/*
 * Reads from its attributes which parameter is kept under which data name in the local, group or
 * global store, and fails on an empty name or another store type.
 */
#include "Audio/CAudioParamGraphDefs.h"

namespace qel {

CError* CAudioParamSharedStorage::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    // Keeps the address of the attribute's string, not a copy, so the attribute must outlive its
    // use.
    paramName = &getAttrString(kAttrParamStorageParam);
    if (paramName->isEmpty()) return QEL_RAISE_IN(getFullName(), kErrAudioParamSharedStorageInvalidParamName);
    dataName = &getAttrString(kAttrParamStorageDataName);
    if (dataName->isEmpty()) return QEL_RAISE_IN(getFullName(), kErrAudioParamSharedStorageInvalidDataName);
    const CString& type = getAttrString(kAttrParamStorageType);
    if (type == "local")
        store = EAppDataStore::local;
    else if (type == "group")
        store = EAppDataStore::group;
    else if (type == "global")
        store = EAppDataStore::global;
    else
        return QEL_RAISE_IN(getFullName(), kErrAudioParamSharedStorageInvalidStorageType, type);
    return nullptr;
}

} // namespace qel
