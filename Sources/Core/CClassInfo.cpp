#include "Core/CClassInfo.h"

#include "Core/CObject.h"

namespace qel {

namespace {

constexpr char kErrCreatorRegistered[] =
    "@qelstr_CObject_registerCreator Creator for '%1' has already been registered.";

// The process-wide registry: tag -> {creator, record}, the records made by registration (owned, in
// creation order) and the record of objects not made by a registered creator.
struct CCreatorRegistry {
    CCreatorRegistry() { CObject::initClassInfo(&defaultRecord); }
    CTreeMap<CString, TCreatorRecord> creators;
    COwnedArray<CClassInfo> records;
    CClassInfo defaultRecord;
};

CCreatorRegistry& registry() {
    static CCreatorRegistry instance;
    return instance;
}

} // namespace

TAttrHandler CClassInfo::findAttribute(const CString& name) const {
    const auto* node = attrTable.find(name);
    return node ? node->value : nullptr;
}

const TEventEntry* CClassInfo::findEvent(const CString& name) const {
    const auto* node = eventTable.find(name);
    return node ? &node->value : nullptr;
}

CClassInfo* defaultClassInfo() {
    return &registry().defaultRecord;
}

const TCreatorRecord* findCreator(const CString& tag) {
    const auto* node = registry().creators.find(tag);
    return node ? &node->value : nullptr;
}

CError* CObject::registerCreator(const CString& tag, CObject* (*creator)(), CClassInfo* info) {
    CTreeMap<CString, TCreatorRecord>& creators = registry().creators;
    if (creators.find(tag)) return QEL_RAISE(kErrCreatorRegistered, tag);
    creators.findOrInsert(tag)->value = {creator, info};
    return nullptr;
}

CError* registerCreatorTable(const CCreatorEntry* table) {
    for (const CCreatorEntry* entry = table; entry->creator; ++entry) {
        CClassInfo* info = new CClassInfo();
        registry().records.add(info);
        entry->initClassInfo(info);
        if (CError* error = CObject::registerCreator(CString(entry->tag), entry->creator, info))
            return QEL_WRAP(error);
    }
    return nullptr;
}

} // namespace qel
