/*
 * Copies one stored item into one attribute. init picks the store, attaches the listener and calls
 * onUpdate for the first load. Later writes reach the listener, which only raises "update" with
 * the owner's bridge, and the binding made in initClassInfo leads back to onUpdate. setValue does
 * not touch the attribute itself.
 */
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
    QEL_TRY_IN(getFullName(), CObject::init());
    const CString& storageType = getAttrString(kAttrSharedStorageType);
    if (storageType == "local")
        store = appDataLocal();
    else if (storageType == "group")
        store = appDataGroup();
    else if (storageType == "global")
        store = appDataGlobal();
    else
        return QEL_RAISE_IN(getFullName(), kErrSharedAttributeStorageType, storageType);
    attributeName = getAttrString(kAttrSharedAttributeName);
    if (attributeName.isEmpty()) return QEL_RAISE_IN(getFullName(), kErrSharedAttributeNoAttribute);
    dataName = getAttrString(kAttrSharedDataName);
    if (dataName.isEmpty()) dataName = getShortName();
    defaultValue = getAttrString(kAttrSharedDefValue);
    // Attached before the first load, so that a write falling between the two still raises
    // "update" and is not missed.
    listener.setStore(store, dataName);
    QEL_TRY_IN(getFullName(), onUpdate());
    return nullptr;
}

void CSharedAttribute::releaseLinks() {
    listener.detach();
    CObject::releaseLinks();
}

CError* CSharedAttribute::onUpdate() {
    // Before init has chosen a store there is nothing to load, and that counts as success.
    if (!store) return nullptr;
    const CString text = store->readString(dataName, defaultValue);
    QEL_TRY_IN(getFullName(), setAttribute(attributeName, text, true));
    return nullptr;
}

CError* CSharedAttribute::setValue(const CString& text) {
    if (store) store->writeString(dataName, text, this);
    return nullptr;
}

} // namespace qel
