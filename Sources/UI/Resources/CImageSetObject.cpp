/*
 * Loads an image set from the file attribute and looks images up in it by path and name; each load
 * fills a fresh set, which replaces the owned one only after it succeeds.
 */
#include "UI/Resources/CImageSetObject.h"

namespace qel {

CObject* createImageSetObject() {
    return new CImageSetObject();
}

CImageSetObject::~CImageSetObject() {
    delete imageSet;
}

void CImageSetObject::initClassInfo(CClassInfo* info) {
    CObject::initClassInfo(info);
    info->bindAttribute(kAttrFile, &attrFile_binding);
}

CError* CImageSetObject::attrFile(CAttrValue* value) {
    if (readOnly) return nullptr;
    // Without a value, the object's stored attribute is read instead.
    const CString name = value ? value->getString() : getAttrString(kAttrFile);
    if (name.isEmpty()) return nullptr;
    auto* loaded = new CImageSet();
    if (CError* error = loaded->load(name)) {
        delete loaded;
        return QEL_WRAP_IN(error, getFullName());
    }
    delete imageSet;
    imageSet = loaded;
    return nullptr;
}

CImage* CImageSetObject::findImage(const char* setPath, const CString& imageName, bool fallback) {
    CObject* shared = getSharedObject();
    if (!shared) return nullptr;
    // A setPath of "icons" is looked up as "shared::icons"; an object of another type found there
    // fails the cast and gives null.
    auto* object = dynamic_cast<CImageSetObject*>(shared->findObject(CString("shared::") + setPath));
    if (!object || !object->imageSet) return nullptr;
    const CImageSet& set = *object->imageSet;
    if (CImage* image = set.getImage(set.findRange(imageName))) return image;
    return fallback ? set.getImage(0) : nullptr;
}

} // namespace qel
