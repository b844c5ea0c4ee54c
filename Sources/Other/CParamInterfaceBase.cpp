/*
 * Runs the commands that user-interface clients send on the audio side's parameters, undo history
 * and preset registries, and sends answers and change notices back. A message enters through
 * runClientMessage, which runs the handler bound to its command name; the handler reads its fields
 * from messageReader in the order they were written, finds its target by an id and acts on it.
 * Listeners work in the other direction: a change notice reaches onUpdate, is composed into a
 * message and leaves through sendComposed. Listener and undo ids carry the client id in their
 * upper 16 bits, which routes the answers. The id maps are shared by the handlers and guarded by
 * getMutex(). init must have succeeded before a handler runs, because the handlers use the
 * collector without checking it.
 */
#include "Other/CParamInterfaceBase.h"

#include "Audio/CAudioPreset.h"

#include <algorithm>
#include <mutex>

namespace qel {

namespace {

// The parameters' notices share the collector as their notifier, so the address serves as the key
// that tells one parameter from another. It identifies the parameter only while that object lives.
uint64_t notifierKeyOf(const CAudioParam* parameter) {
    return uint64_t(reinterpret_cast<uintptr_t>(parameter));
}

// The record of a whole group: format of the info, the group's values when it holds any.
CAudioParamUpdate groupRecord(const CAudioParam* parameter, int32_t group) {
    CAudioParamUpdate u;
    u.group = group;
    u.replaceWholeGroup = 1;
    u.source = parameter;
    // Needs parameter->info to be set; onListenParam tests it before it asks for a record.
    u.format = parameter->info->getFormat();
    const CAudioParamStorage& live = parameter->liveStorage;
    // A storage without a format, a group past its count or an empty group leaves the element
    // fields as constructed, so the record then carries just the group number and the format.
    if (live.hasFormat && group < live.getGroupCount() && live.getElementCount(group) > 0) {
        u.elementCount = live.getElementCount(group);
        u.values = live.getValues(group);
        // This points into the live storage instead of copying it, so the caller has to hold the
        // parameter lock until the record has been saved into a message.
        u.dataItems = &live.dataItems;
    }
    return u;
}

// The record of the whole parameter: format and defaults.
CAudioParamUpdate defaultsRecord(const CAudioParam* parameter) {
    CAudioParamUpdate u;
    u.group = CAudioParamUpdate::kWholeParameter;
    u.replaceWholeGroup = 1;
    u.source = parameter;
    u.format = parameter->info->getFormat();
    const CAudioParamStorage& live = parameter->liveStorage;
    const int32_t esize = u.format.elementSize;
    // The size of the default values divided by the element size: a size of 16 with an elementSize
    // of 8 gives 2 elements. The test keeps an elementSize of 0 from causing a division by zero
    // and gives 0 elements.
    u.elementCount = esize > 0 ? live.defaultValues.size() / esize : 0;
    u.values = live.defaultValues.data;
    u.dataItems = &live.dataItems;
    return u;
}

// Group 9999 or a group below the storage's limit, and elements inside the storage's limit.
bool isStorableUpdate(const CAudioParamUpdate& u) {
    const bool groupOk = u.group == CAudioParamUpdate::kWholeParameter ||
                         (u.group >= 0 && u.group < CAudioParamStorage::kMaxGroups);
    // The sum is formed in 64 bits because two valid int32_t values can exceed the type:
    // 2147483647 + 1 would overflow in 32 bits, but here it gives 2147483648 and fails the limit.
    return groupOk && u.firstElement >= 0 && u.elementCount >= 0 &&
           int64_t(u.firstElement) + u.elementCount <= CAudioParamStorage::kMaxElements;
}

} // namespace

// --- Listeners -------------------------------------------------------------------------------------

void CParamInterfaceBase::CParamListener::onUpdate(const void* message) {
    const auto* notice = static_cast<const TParamChangeNotice*>(message);
    // A notice without a record has nothing to send. Of the rest, a whole-parameter record goes
    // out together with the parameter's info, and a record of one group goes out as values alone.
    if (!notice || !notice->update) return;
    if (notice->update->group == CAudioParamUpdate::kWholeParameter)
        base->sendParamInfo(id, parameter->info, notice->update);
    else
        base->sendParamValues(id, *notice->update);
}

// Uses the listener's own registry pointer, so no lookup by id and no getMutex() is needed during
// a notice. Only the kind 0 list is sent again.
void CParamInterfaceBase::CRegistryListener::onUpdate(const void*) {
    sendRegistryUpdateOf(base, registry, id, 0);
}

// --- Set-up ----------------------------------------------------------------------------------------

CParamInterfaceBase::~CParamInterfaceBase() {
    // The maps hold plain pointers, so clearing them frees the nodes but not the objects; each
    // value is deleted first.
    for (auto& node : registryListeners) delete node.value;
    registryListeners.clear();
    for (auto& node : paramListeners) delete node.value;
    paramListeners.clear();
    for (auto& node : undoRecords) delete node.value;
    undoRecords.clear();
}

// Both lookups go into locals, so the members stay as they were when either one fails.
// setBaseObject comes last because client messages can arrive from then on, and their handlers
// need connector and collector in place.
CError* CParamInterfaceBase::init() {
    QEL_TRY_IN(getFullName(), CAudioParamUndo::init());
    CParamInterfaceBaseConnector* foundConnector = nullptr;
    QEL_TRY_IN(getFullName(), findObjectByAttr(foundConnector, CString(kAttrBaseConnector), true));
    CAudioParamCollector* foundCollector = nullptr;
    QEL_TRY_IN(getFullName(), findObjectByAttr(foundCollector, CString(kAttrParamCollector), true));
    connector = foundConnector;
    collector = foundCollector;
    target = collector;
    connector->setBaseObject(this);
    return nullptr;
}

// Cuts the listeners off from their notifiers and makes the connector forget this object, so that
// neither notices nor client messages come in any more. The listeners stay in their maps until
// they are removed or the destructor deletes them.
void CParamInterfaceBase::releaseLinks() {
    for (auto& node : paramListeners) node.value->detach();
    for (auto& node : registryListeners) node.value->detach();
    if (connector) connector->setBaseObject(nullptr);
    CAudioParamUndo::releaseLinks();
}

// Ties each command name to its handler. The names are the constants that the user-interface end
// writes at the start of a message, so a new command needs a line here before a message can reach
// its handler.
void CParamInterfaceBase::initClassInfo(CClassInfo* info) {
    CObject::initClassInfo(info);
    info->bindEvent(kCmdCreateUndoData, onCreateUndoData_binding);
    info->bindEvent(kCmdRemoveUndoData, onRemoveUndoData_binding);
    info->bindEvent(kCmdSubmitUndoData, onSubmitUndoData_binding);
    info->bindEvent(kCmdRequestUndoHistory, onRequestUndoHistory_binding);
    info->bindEvent(kCmdSetUndoHistoryPos, onSetUndoHistoryPos_binding);
    info->bindEvent(kCmdStepUndoHistory, onStepUndoHistory_binding);
    info->bindEvent(kCmdListenParam, onListenParam_binding);
    info->bindEvent(kCmdUnlistenParam, onUnlistenParam_binding);
    info->bindEvent(kCmdChangeParam, onChangeParam_binding);
    info->bindEvent(kCmdResetParam, onResetParam_binding);
    info->bindEvent(kCmdListenRegistry, onListenRegistry_binding);
    info->bindEvent(kCmdUnlistenRegistry, onUnlistenRegistry_binding);
    info->bindEvent(kCmdSetCurrentProgram, onSetCurrentProgram_binding);
    info->bindEvent(kCmdRenamePreset, onRenamePreset_binding);
    info->bindEvent(kCmdActivateFactoryPreset, onActivateFactoryPreset_binding);
    info->bindEvent(kCmdActivatePreset, onActivatePreset_binding);
    info->bindEvent(kCmdRequestPreset, onRequestPreset_binding);
    info->bindEvent(kCmdRequestBank, onRequestBank_binding);
    info->bindEvent(kCmdSetDefaultPreset, onSetDefaultPreset_binding);
    info->bindEvent(kCmdActivateDefaultPreset, onActivateDefaultPreset_binding);
    info->bindEvent(kCmdExchangeShadowPreset, onExchangeShadowPreset_binding);
    info->bindEvent(kCmdUpdateShadowPreset, onUpdateShadowPreset_binding);
}

// The arguments are parameter, group and element. onChangeParam calls the begin hook with
// getMutex() and the parameter lock held; endParamChanges calls the end hook for the same group
// and element once the undo record closes.
void CParamInterfaceBase::onBeginParamChange(CAudioParam*, uint32_t, uint32_t) {}
void CParamInterfaceBase::onEndParamChange(CAudioParam*, uint32_t, uint32_t) {}

int32_t CParamInterfaceBase::getParamListenerCount() {
    std::lock_guard<CRecursiveMutex> guard(getMutex());
    return paramListeners.size();
}

// Counts the records of all clients together. A record leaves the count when it is removed,
// submitted or released with its client.
int32_t CParamInterfaceBase::getOpenUndoRecordCount() {
    std::lock_guard<CRecursiveMutex> guard(getMutex());
    return undoRecords.size();
}

// --- Senders ---------------------------------------------------------------------------------------

void CParamInterfaceBase::sendComposed(uint32_t clientId, CWriteSeqBuffer& composer) {
    CArray<uint8_t> message;
    takeChannelMessage(composer, message);
    // sendToClient takes the bytes over when it queues them. Without a connector the message is
    // dropped and freed with the local array.
    if (connector) connector->sendToClient(clientId, message);
}

// Each of the two optional records follows a flag of 1, and a flag of 0 means that it is absent,
// since the message has no other sign of where a record starts. The client id comes from the
// listener id: 0x00030005 >> 16 sends to client 3.
void CParamInterfaceBase::sendParamInfo(uint32_t listenerId, const CAudioParamInfo* info,
                                        const CAudioParamUpdate* values) {
    CWriteSeqBuffer out;
    CError::printAndDelete(out.writeString(CString(kMsgUpdateParamInfo)));
    CError::printAndDelete(out.writeUInt32(listenerId));
    CError::printAndDelete(out.writeUInt32(info ? 1 : 0));
    if (info) CError::printAndDelete(info->save(out));
    CError::printAndDelete(out.writeUInt32(values ? 1 : 0));
    if (values) CError::printAndDelete(values->save(out));
    sendComposed(listenerId >> 16, out);
}

// The record is written out before this returns, so update may point into live storage as long as
// the caller keeps the parameter locked during the call.
void CParamInterfaceBase::sendParamValues(uint32_t listenerId, const CAudioParamUpdate& update) {
    CWriteSeqBuffer out;
    CError::printAndDelete(out.writeString(CString(kMsgUpdateParam)));
    CError::printAndDelete(out.writeUInt32(listenerId));
    CError::printAndDelete(update.save(out));
    sendComposed(listenerId >> 16, out);
}

// The label count goes ahead of the labels because the message has no terminator. clientId may be
// kAllClients.
void CParamInterfaceBase::sendUndoHistory(uint32_t clientId) {
    CArray<CString*> labels;
    uint32_t position = 0;
    getHistory(labels, position);
    CWriteSeqBuffer out;
    CError::printAndDelete(out.writeString(CString(kMsgUpdateUndoHistory)));
    CError::printAndDelete(out.writeUInt32(position));
    CError::printAndDelete(out.writeUInt32(uint32_t(labels.size())));
    for (const CString* label : labels) CError::printAndDelete(out.writeString(*label));
    sendComposed(clientId, out);
}

void CParamInterfaceBase::sendRegistryUpdate(uint32_t rid, uint8_t kind) {
    CAudioParamRegistry* registry = nullptr;
    // An id without a usable registry is no failure for a notice: the error is deleted and nothing
    // is sent.
    if (CError* error = getRegistry(rid, registry)) {
        delete error;
        return;
    }
    sendRegistryUpdateOf(this, registry, rid, kind);
}

void CParamInterfaceBase::sendRegistryUpdateOf(CParamInterfaceBase* base, CAudioParamRegistry* registry,
                                               uint32_t rid, uint8_t kind) {
    if (!registry) return;
    // The list of kind 1 exists for a master registry only; for other registries the call sends
    // nothing.
    if (kind == 1 && !registry->isMasterRegistry()) return;
    CArray<CString*> names;
    int32_t current = -1;
    registry->getPresetNames(kind == 1, names, current);
    CWriteSeqBuffer out;
    CError::printAndDelete(out.writeString(CString(kMsgUpdateRegistry)));
    CError::printAndDelete(out.writeUInt32(rid));
    CError::printAndDelete(out.writeUInt32(kind));
    CError::printAndDelete(out.writeString(registry->getId()));
    // A current index of -1 becomes 0xFFFFFFFF when cast, the same value that kind 1 carries in
    // this field, so the message layout is equal for both kinds.
    CError::printAndDelete(out.writeUInt32(kind == 0 ? uint32_t(current) : 0xFFFFFFFFu));
    CError::printAndDelete(out.writeUInt32(uint32_t(names.size())));
    for (const CString* name : names) CError::printAndDelete(out.writeString(*name));
    base->sendComposed(rid >> 16, out);
}

// The history is shared by the clients, so a change made by one of them is shown to all.
void CParamInterfaceBase::onUndoHistoryChanged() {
    sendUndoHistory(kAllClients);
}

void CParamInterfaceBase::endParamChanges(CAudioParamUndoData* record) {
    // Reports the end of every change that onChangeParam began with this record. The set is not
    // cleared, so this must run once per record, right before it is deleted or handed to the
    // history.
    if (!record) return;
    for (auto& entry : record->parameters)
        for (auto& key : entry.value->changed)
            onEndParamChange(key.value, uint32_t(key.key) & 255u, uint32_t(key.key) >> 8);
}

// --- Parameters ------------------------------------------------------------------------------------

CError* CParamInterfaceBase::onListenParam() {
    CString name;
    uint32_t id = 0;
    QEL_TRY_IN(getFullName(), messageReader.readString(name));
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&id));
    std::lock_guard<CRecursiveMutex> guard(getMutex());
    // A listener id already in use keeps its first listener, and the answers are not sent a second
    // time.
    if (paramListeners.find(int32_t(id))) return nullptr;
    CAudioParam* parameter = collector->findParam(name);
    auto* listener = new CParamListener(this, parameter, id);
    paramListeners.findOrInsert(int32_t(id))->value = listener;
    // The first answers are queued under the parameter lock, ahead of every update the new listener
    // can receive (a writer needs the same lock to notify).
    CAudioParamLock lock(parameter);
    listener->setNotifier(collector, notifierKeyOf(parameter));
    if (parameter->info) {
        // The info and defaults are queued first, then one record per group. A group without
        // values gets its record too.
        const CAudioParamUpdate defaults = defaultsRecord(parameter);
        sendParamInfo(id, parameter->info, &defaults);
        for (int32_t g = 0; g < parameter->liveStorage.getGroupCount(); ++g)
            sendParamValues(id, groupRecord(parameter, g));
    } else {
        // The parameter has no info yet, and a flag of 0 tells the client so. The listener is
        // attached all the same, so a later whole-parameter notice sends the info from onUpdate.
        sendParamInfo(id, nullptr, nullptr);
    }
    return nullptr;
}

// Shared by the parameter and registry listeners. An unknown id is ignored, which makes a repeated
// unlisten harmless. The node is erased before the listener is deleted, so the map does not hold a
// dead pointer.
template <class TListener>
CError* CParamInterfaceBase::unlistenById(CTreeMap<int32_t, TListener*>& listeners) {
    uint32_t id = 0;
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&id));
    std::lock_guard<CRecursiveMutex> guard(getMutex());
    auto* node = listeners.find(int32_t(id));
    if (!node) return nullptr;
    TListener* listener = node->value;
    listeners.erase(node);
    delete listener; // detaches first
    return nullptr;
}

CError* CParamInterfaceBase::runClientMessage(const uint8_t* bytes, int32_t size, int32_t position) {
    // This object takes both roles: the object whose event is run, and the channel end whose
    // reader is pointed at the bytes.
    return runChannelMessage(this, *this, bytes, size, position);
}

void CParamInterfaceBase::releaseClient(uint32_t clientId) {
    std::lock_guard<CRecursiveMutex> guard(getMutex());
    CArray<int32_t> ids;
    // The ids are collected before anything is erased, because erasing would disturb a walk over
    // the same map. Open undo records end their changes here, as the departed client can no longer
    // submit or remove them.
    idsOfClient(undoRecords, clientId, ids);
    for (int32_t id : ids) {
        auto* node = undoRecords.find(id);
        CAudioParamUndoData* record = node->value;
        endParamChanges(record);
        undoRecords.erase(node);
        delete record;
    }
    idsOfClient(paramListeners, clientId, ids);
    for (int32_t id : ids) {
        auto* node = paramListeners.find(id);
        CParamListener* listener = node->value;
        paramListeners.erase(node);
        delete listener; // detaches first
    }
    idsOfClient(registryListeners, clientId, ids);
    for (int32_t id : ids) {
        auto* node = registryListeners.find(id);
        CRegistryListener* listener = node->value;
        registryListeners.erase(node);
        delete listener;
    }
}

CError* CParamInterfaceBase::onUnlistenParam() {
    return unlistenById(paramListeners);
}

CError* CParamInterfaceBase::onChangeParam() {
    uint32_t id = 0, undoId = 0;
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&id));
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&undoId));
    CAudioParamUpdate::CValueBuffer buffer;
    CAudioParamUpdate update;
    QEL_TRY_IN(getFullName(), CAudioParamUpdate::load(buffer, messageReader, update, this));
    // A record beyond what a storage can hold would be dropped by the storage anyway; refused here
    // before a gap up to its first element is filled element by element.
    if (!isStorableUpdate(update)) return nullptr;

    // Locks are taken in the order getMutex(), then parameter lock, the same as in onListenParam
    // and onResetParam. Reversing it in one place could deadlock two threads.
    std::lock_guard<CRecursiveMutex> guard(getMutex());
    // The parameter is reached through the client's listener, so a change to a parameter nobody
    // listens to under this id is ignored.
    auto* node = paramListeners.find(int32_t(id));
    if (!node) return nullptr;
    CAudioParam* parameter = node->value->parameter;
    CAudioParamLock lock(parameter);
    // A change written for a format other than the current one is dropped, since its values would
    // be taken for elements of another layout.
    if (!parameter->info || !(update.format == parameter->info->getFormat())) return nullptr;
    auto* recordNode = undoRecords.find(int32_t(undoId));
    // An undo id that is not open gives null: the change is still applied, but no record captures
    // it.
    CAudioParamUndoData* record = recordNode ? recordNode->value : nullptr;
    // Only keys that decode back to their own group and element are remembered: a group from 256 up
    // or an element from 2^24 would end a different change than the one begun.
    if (record && update.group >= 0 && uint32_t(update.group) < kRememberedGroupLimit) {
        CAudioParamUndoData::CParamEntry* entry = record->getEntry(parameter->getName());
        // 64 bits keep the end from overflowing; the loop below needs it exact to stop after the
        // last element.
        const int64_t end = int64_t(update.firstElement) + update.elementCount;
        for (int64_t e = std::max<int64_t>(update.firstElement, 0);
             e < end && e < int64_t(kRememberedElementLimit); ++e) {
            // The group takes the low 8 bits and the element the rest: element 5 of group 3 gives
            // 5 * 256 + 3 = 1283. endParamChanges splits the key the same way.
            const int32_t key = int32_t((uint32_t(e) << 8) | uint32_t(update.group));
            // An element begins once per record, however many change messages one gesture sends,
            // so begin and end calls stay paired.
            if (entry->changed.find(key)) continue;
            onBeginParamChange(parameter, uint32_t(update.group), uint32_t(e));
            entry->changed.findOrInsert(key)->value = parameter;
        }
    }
    parameter->markUserPreset(&lock, update.group, record);
    parameter->setValues(update, &lock, TValueCapture{record, nullptr, 0});
    return nullptr;
}

CError* CParamInterfaceBase::onResetParam() {
    uint32_t id = 0, group = 0, element = 0, undoId = 0, flag = 0;
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&id));
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&group));
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&element));
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&undoId));
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&flag));
    // An element beyond what a storage can hold would grow the group one element at a time for nothing.
    if (int32_t(element) >= CAudioParamStorage::kMaxElements) return nullptr;

    std::lock_guard<CRecursiveMutex> guard(getMutex());
    auto* node = paramListeners.find(int32_t(id));
    if (!node) return nullptr;
    CAudioParam* parameter = node->value->parameter;
    CAudioParamLock lock(parameter);
    if (!parameter->info) return nullptr;
    auto* recordNode = undoRecords.find(int32_t(undoId));
    CAudioParamUndoData* record = recordNode ? recordNode->value : nullptr;
    // group and element become signed here: 0xFFFFFFFF arrives as -1, which the element check
    // above lets through to resetValues. Unlike onChangeParam, this handler makes no begin call,
    // so the record gets no key to end.
    parameter->resetValues(int32_t(group), int32_t(element), &lock, TValueCapture{record, nullptr, 0},
                           flag != 0);
    return nullptr;
}

// --- Undo ------------------------------------------------------------------------------------------

CError* CParamInterfaceBase::onCreateUndoData() {
    uint32_t undoId = 0, merges = 0, mergeKey = 0;
    CString label;
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&undoId));
    QEL_TRY_IN(getFullName(), messageReader.readString(label));
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&merges));
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&mergeKey));
    std::lock_guard<CRecursiveMutex> guard(getMutex());
    // A new node holds null; a value already there means that the client reuses an id whose record
    // is still open.
    auto* node = undoRecords.findOrInsert(int32_t(undoId));
    if (node->value) {
        // The replaced record's user changes end here, as they would on removal.
        endParamChanges(node->value);
        delete node->value;
    }
    node->value = new CAudioParamUndoData(label, merges != 0, int32_t(mergeKey));
    return nullptr;
}

CError* CParamInterfaceBase::onRemoveUndoData() {
    uint32_t undoId = 0;
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&undoId));
    std::lock_guard<CRecursiveMutex> guard(getMutex());
    auto* node = undoRecords.find(int32_t(undoId));
    if (!node) return nullptr;
    // Closes the record without adding it to the history. The handler puts no values back, so the
    // parameters keep what was changed.
    CAudioParamUndoData* record = node->value;
    endParamChanges(record);
    undoRecords.erase(node);
    delete record;
    return nullptr;
}

CError* CParamInterfaceBase::onSubmitUndoData() {
    uint32_t undoId = 0;
    CString label;
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&undoId));
    QEL_TRY_IN(getFullName(), messageReader.readString(label));
    std::lock_guard<CRecursiveMutex> guard(getMutex());
    auto* node = undoRecords.find(int32_t(undoId));
    if (!node) return nullptr;
    CAudioParamUndoData* record = node->value;
    // The changes end while the record still belongs to this handler; after addEntry it must not
    // be touched.
    endParamChanges(record);
    // An empty label keeps the one given when the record was created.
    if (!label.isEmpty()) record->label = label;
    // Taking the record out of the map passes its ownership to the history. Left in, it would also
    // be deleted by releaseClient or the destructor.
    undoRecords.erase(node);
    addEntry(record);
    return nullptr;
}

CError* CParamInterfaceBase::onRequestUndoHistory() {
    // The message itself names the client to answer, because a handler is not told which client
    // sent it.
    uint32_t clientId = 0;
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&clientId));
    sendUndoHistory(clientId);
    return nullptr;
}

CError* CParamInterfaceBase::onSetUndoHistoryPos() {
    uint32_t position = 0;
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&position));
    gotoEntry(int32_t(position), true);
    return nullptr;
}

CError* CParamInterfaceBase::onStepUndoHistory() {
    uint32_t steps = 0;
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&steps));
    std::lock_guard<CRecursiveMutex> guard(getMutex());
    // steps is a signed count sent as uint32_t: 0xFFFFFFFF becomes -1, so position 4 goes to 3.
    // The mutex covers both calls so that the sum is applied to the position it was read from.
    gotoEntry(getPosition() + int32_t(steps), true); // out of range: ignored
    return nullptr;
}

// --- Registries ------------------------------------------------------------------------------------

CError* CParamInterfaceBase::getRegistry(uint32_t rid, CAudioParamRegistry*& registry) {
    // registry stays null on both errors: an id that no listener has, and a listener whose
    // registry was not found by name when it was made.
    registry = nullptr;
    std::lock_guard<CRecursiveMutex> guard(getMutex());
    auto* node = registryListeners.find(int32_t(rid));
    if (!node) return QEL_RAISE_IN(getFullName(), kErrNoParamRegistry, rid);
    if (!node->value->registry) return QEL_RAISE_IN(getFullName(), kErrParamRegistryNull, rid);
    registry = node->value->registry;
    return nullptr;
}

// Reads the id from the stream's current position, so a handler must call it before it reads the
// fields that follow the id.
CError* CParamInterfaceBase::readRegistry(CInputStream& stream, CAudioParamRegistry*& registry) {
    uint32_t rid = 0;
    QEL_TRY_IN(getFullName(), stream.readUInt32(&rid));
    QEL_TRY_IN(getFullName(), getRegistry(rid, registry));
    return nullptr;
}

CError* CParamInterfaceBase::onListenRegistry() {
    CString name;
    uint32_t rid = 0;
    QEL_TRY_IN(getFullName(), messageReader.readString(name));
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&rid));
    std::lock_guard<CRecursiveMutex> guard(getMutex());
    if (registryListeners.find(int32_t(rid))) return nullptr;
    // A name that is not found, or one that belongs to another type of object, gives null here.
    // The listener is still made, so later commands with this id fail with the null-registry
    // error, and the id stays taken until it is unlistened.
    auto* registry = dynamic_cast<CAudioParamRegistry*>(collector->findRegistry(name));
    auto* listener = new CRegistryListener(this, registry, rid);
    registryListeners.findOrInsert(int32_t(rid))->value = listener;
    if (registry) {
        // Attached before the first lists are sent, so a change in between causes an extra update
        // instead of a missed one.
        listener->setNotifier(registry, 0);
        sendRegistryUpdateOf(this, registry, rid, 0);
        sendRegistryUpdateOf(this, registry, rid, 1);
    }
    return nullptr;
}

CError* CParamInterfaceBase::onUnlistenRegistry() {
    return unlistenById(registryListeners);
}

CError* CParamInterfaceBase::onSetCurrentProgram() {
    CAudioParamRegistry* registry = nullptr;
    uint32_t program = 0;
    QEL_TRY_IN(getFullName(), readRegistry(messageReader, registry));
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&program));
    registry->setCurrentProgram(int32_t(program), this);
    return nullptr;
}

CError* CParamInterfaceBase::onRenamePreset() {
    CAudioParamRegistry* registry = nullptr;
    uint32_t index = 0;
    CString name;
    QEL_TRY_IN(getFullName(), readRegistry(messageReader, registry));
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&index));
    QEL_TRY_IN(getFullName(), messageReader.readString(name));
    // Reached only after every field was read, so a message cut short renames nothing.
    registry->renamePreset(int32_t(index), name, this);
    return nullptr;
}

CError* CParamInterfaceBase::onActivateFactoryPreset() {
    CAudioParamRegistry* registry = nullptr;
    uint32_t index = 0;
    QEL_TRY_IN(getFullName(), readRegistry(messageReader, registry));
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&index));
    registry->activateFactoryPreset(int32_t(index));
    return nullptr;
}

namespace {
// Reads a whole preset record from the reader's position and goes back to it, so that a cut record
// is refused before the registry touches anything.
CError* checkPresetRecord(CChannelReader& reader) {
    const int32_t start = reader.getReadPosition();
    // A throwaway object: loading it shows whether the record can be read to its end, and its
    // content is not used.
    CAudioPreset preset;
    CError* error = preset.load(reader);
    // The position goes back on success and on failure alike, so the caller's next read starts at
    // the record again.
    reader.point(reader.getData(), reader.getSize(), start);
    return error;
}
} // namespace

CError* CParamInterfaceBase::onActivatePreset() {
    CAudioParamRegistry* registry = nullptr;
    uint32_t group = 0;
    QEL_TRY_IN(getFullName(), readRegistry(messageReader, registry));
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&group));
    // The group has to be read before this, so that the reader stands at the start of the preset
    // record. activatePreset then reads the same bytes a second time.
    QEL_TRY_IN(getFullName(), checkPresetRecord(messageReader));
    QEL_TRY_IN(getFullName(), registry->activatePreset(messageReader, 0, int32_t(group)));
    return nullptr;
}

CError* CParamInterfaceBase::onRequestPreset() {
    uint32_t rid = 0, tag = 0, factory = 0, index = 0, group = 0;
    // The id is read here and not through readRegistry, because the answer repeats it and takes
    // its client from it.
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&rid));
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&tag));
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&factory));
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&index));
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&group));
    CAudioParamRegistry* registry = nullptr;
    QEL_TRY_IN(getFullName(), getRegistry(rid, registry));
    CWriteSeqBuffer out;
    CError::printAndDelete(out.writeString(CString(kMsgRegistryData)));
    CError::printAndDelete(out.writeUInt32(rid));
    // The tag is sent back unchanged, so the client can match the answer to its request.
    CError::printAndDelete(out.writeUInt32(tag));
    // Marks the data that follows as one preset; onRequestBank writes 0 in this place.
    CError::printAndDelete(out.writeUInt32(1));
    // An error is printed and not returned, so the answer goes out even when acquirePreset fails.
    CError::printAndDelete(registry->acquirePreset(factory != 0, int32_t(index), int32_t(group), out));
    sendComposed(rid >> 16, out);
    return nullptr;
}

CError* CParamInterfaceBase::onRequestBank() {
    uint32_t rid = 0, tag = 0, factory = 0;
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&rid));
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&tag));
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&factory));
    CAudioParamRegistry* registry = nullptr;
    QEL_TRY_IN(getFullName(), getRegistry(rid, registry));
    CWriteSeqBuffer out;
    CError::printAndDelete(out.writeString(CString(kMsgRegistryData)));
    CError::printAndDelete(out.writeUInt32(rid));
    CError::printAndDelete(out.writeUInt32(tag));
    // 0 marks a whole bank, where onRequestPreset writes 1. The fields before it are the same, so
    // one handler on the client can read both answers.
    CError::printAndDelete(out.writeUInt32(0));
    CError::printAndDelete(registry->acquireBank(factory != 0, out));
    sendComposed(rid >> 16, out);
    return nullptr;
}

CError* CParamInterfaceBase::onSetDefaultPreset() {
    CAudioParamRegistry* registry = nullptr;
    QEL_TRY_IN(getFullName(), readRegistry(messageReader, registry));
    // This handler takes no error from setDefaultPreset, so a record that cannot be read has to be
    // reported here, before the registry's default is touched.
    QEL_TRY_IN(getFullName(), checkPresetRecord(messageReader));
    registry->setDefaultPreset(messageReader);
    return nullptr;
}

CError* CParamInterfaceBase::onActivateDefaultPreset() {
    CAudioParamRegistry* registry = nullptr;
    QEL_TRY_IN(getFullName(), readRegistry(messageReader, registry));
    registry->activateDefaultPreset();
    return nullptr;
}

CError* CParamInterfaceBase::onExchangeShadowPreset() {
    CAudioParamRegistry* registry = nullptr;
    QEL_TRY_IN(getFullName(), readRegistry(messageReader, registry));
    registry->exchangeShadowPreset();
    return nullptr;
}

CError* CParamInterfaceBase::onUpdateShadowPreset() {
    CAudioParamRegistry* registry = nullptr;
    // The registry id is the only field. An unknown id returns the error of getRegistry, and no
    // registry is touched.
    QEL_TRY_IN(getFullName(), readRegistry(messageReader, registry));
    registry->updateShadowPreset();
    return nullptr;
}

} // namespace qel
