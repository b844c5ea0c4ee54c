#include "Core/CClassInfo.h"

#include "Core/CObject.h"
#include "Core/CStartup.h"

namespace qel {

namespace {

constexpr char kErrCreatorRegistered[] =
    "@qelstr_CObject_registerCreator Creator for '%1' has already been registered.";

// The process-wide registry, made at load in three steps and freed at unload in reverse: the record
// of objects not made by a registered creator (its event table binds "release-child-bridged"), the
// map tag -> {creator, record}, and the records made by registration (owned, in creation order).
CClassInfo* gDefaultRecord = nullptr;
CTreeMap<CString, TCreatorRecord>* gCreators = nullptr;
COwnedArray<CClassInfo>* gRecords = nullptr;

void createDefaultRecord() {
    gDefaultRecord = new CClassInfo();
    CObject::initClassInfo(gDefaultRecord);
}
void freeDefaultRecord() {
    delete gDefaultRecord;
    gDefaultRecord = nullptr;
}

} // namespace

QEL_LOAD_ACTION(defaultClassInfoAction, kStepDefaultClassInfo, createDefaultRecord, freeDefaultRecord);
QEL_LOAD_OBJECT(creatorMapAction, kStepCreatorMap, gCreators);
QEL_LOAD_OBJECT(classInfoListAction, kStepClassInfoList, gRecords);

TAttrHandler CClassInfo::findAttribute(const CString& name) const {
    const auto* node = attrTable.find(name);
    return node ? node->value : nullptr;
}

const TEventEntry* CClassInfo::findEvent(const CString& name) const {
    const auto* node = eventTable.find(name);
    return node ? &node->value : nullptr;
}

CClassInfo* defaultClassInfo() {
    return gDefaultRecord;
}

const TCreatorRecord* findCreator(const CString& tag) {
    const auto* node = gCreators->find(tag);
    return node ? &node->value : nullptr;
}

CError* CObject::registerCreator(const CString& tag, CObject* (*creator)(), CClassInfo* info) {
    CTreeMap<CString, TCreatorRecord>& creators = *gCreators;
    if (creators.find(tag)) return QEL_RAISE(kErrCreatorRegistered, tag);
    creators.findOrInsert(tag)->value = {creator, info};
    return nullptr;
}

CError* registerCreatorTable(const CCreatorEntry* table) {
    for (const CCreatorEntry* entry = table; entry->creator; ++entry) {
        CClassInfo* info = new CClassInfo();
        gRecords->add(info);
        entry->initClassInfo(info);
        QEL_TRY(CObject::registerCreator(CString(entry->tag), entry->creator, info));
    }
    return nullptr;
}

} // namespace qel
