#include "Core/CSharedAttribute.h"

namespace qel {

CObject* createSharedAttribute() {
    return new CSharedAttribute();
}

void CSharedAttribute::initClassInfo(CClassInfo* info) {
    CObject::initClassInfo(info);
    info->bindEvent("update", &onUpdate_binding);
}

void CSharedAttributeListener::onUpdate(const void*) {
    if (!owner) return;
    CEventParams params;
    owner->notifyBridgeHandler(owner->getFullName(), CString("update"), &params);
}

CSharedAttribute::~CSharedAttribute() {
    listener.detach();
}

CError* CSharedAttribute::init() {
    if (CError* error = CObject::init()) return QEL_WRAP_IN(error, getFullName());
    const CString& storageType = getAttrString(kAttrSharedStorageType);
    if (storageType == "local")
        store = appDataLocal();
    else if (storageType == "group")
        store = appDataGroup();
    else if (storageType == "global")
        store = appDataGlobal();
    else
        return QEL_RAISE_IN(getFullName(), kErrSharedAttributeStorageType, storageType);
    attributeName = getAttrString(kAttrSharedAttribute);
    if (attributeName.isEmpty()) return QEL_RAISE_IN(getFullName(), kErrSharedAttributeNoAttribute);
    dataName = getAttrString(kAttrSharedDataName);
    if (dataName.isEmpty()) dataName = getShortName();
    defaultValue = getAttrString(kAttrSharedDefValue);
    listener.setStore(store, dataName);
    if (CError* error = onUpdate()) return QEL_WRAP_IN(error, getFullName());
    return nullptr;
}

void CSharedAttribute::releaseLinks() {
    listener.detach();
    CObject::releaseLinks();
}

CError* CSharedAttribute::onUpdate() {
    if (!store) return nullptr;
    const CString text = store->readString(dataName, defaultValue);
    if (CError* error = setAttribute(attributeName, text, true)) return QEL_WRAP_IN(error, getFullName());
    return nullptr;
}

CError* CSharedAttribute::setValue(const CString& text) {
    if (store) store->writeString(dataName, text, this);
    return nullptr;
}

} // namespace qel
