/*
 * Passes one text on to several objects: init turns the listed paths into pointers, and attrValue,
 * bound as the handler of the value, later writes the text to each.
 */
#include "Core/CAttrDoubler.h"

namespace qel {

CObject* createAttrDoubler() {
    return new CAttrDoubler();
}

void CAttrDoubler::initClassInfo(CClassInfo* info) {
    CObject::initClassInfo(info);
    info->bindAttribute(kAttrDoublerValue, &attrValue_binding);
}

CError* CAttrDoubler::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    CArray<CString*> paths;
    getAttrString(kAttrDoublerTarget).split(paths, ' ', true, true);
    if (paths.isEmpty()) return QEL_RAISE_IN(getFullName(), kErrAttrDoublerNoTargets);
    for (const CString* path : paths) {
        CObject* target = findObject(*path);
        if (!target) return QEL_RAISE_IN(getFullName(), kErrAttrDoublerTargetNotFound, *path);
        targets.add(target);
    }
    attributeName = getAttrString(kAttrDoublerAttr);
    return nullptr;
}

CError* CAttrDoubler::attrValue(CAttrValue* value) {
    if (targets.isEmpty()) return nullptr;
    // A null value means the stored attribute is read instead. The local copy gives each target
    // the same text even if a handler run below changes the source.
    const CString text = value ? value->getString() : getAttrString(kAttrDoublerValue);
    for (CObject* target : targets) {
        QEL_TRY_IN(getFullName(), target->setAttribute(attributeName, text, true));
    }
    return nullptr;
}

} // namespace qel
