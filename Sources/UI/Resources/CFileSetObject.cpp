/*
 * Owns one file set and replaces it only when another has loaded.
 */
#include "UI/Resources/CFileSetObject.h"

namespace qel {

CObject* createFileSetObject() {
    return new CFileSetObject();
}

CFileSetObject::~CFileSetObject() {
    delete fileSet;
}

void CFileSetObject::initClassInfo(CClassInfo* info) {
    CObject::initClassInfo(info);
    info->bindAttribute(kAttrFile, &attrFile_binding);
}

CError* CFileSetObject::attrFile(CAttrValue* value) {
    if (readOnly) return nullptr;
    // Without a value the stored attribute supplies the name; an empty name keeps the current set.
    const CString name = value ? value->getString() : getAttrString(kAttrFile);
    if (name.isEmpty()) return nullptr;
    auto* loaded = new CFileSet();
    if (CError* error = loaded->load(name)) {
        delete loaded;
        return QEL_WRAP_IN(error, getFullName());
    }
    // Pointers obtained earlier from getFileSet are invalid after this.
    delete fileSet;
    fileSet = loaded;
    return nullptr;
}

} // namespace qel
