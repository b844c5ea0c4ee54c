/*
 * Turns calls of user-interface code into command messages for the audio side, and takes the
 * messages that come back apart for the listener they concern. A request runs through
 * beginRequest, writeField and sendToBase; sendRequest chains these for plain fields, while
 * requests that carry a saved record chain them by hand. Answers enter through the handlers bound
 * in initClassInfo, which look the id up in the table that listenParam or listenRegistry filled.
 * init must have set the connector and client id before a request can go out, and releaseLinks
 * ends that state.
 */
#include "Other/CParamInterfaceClient.h"

#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"

namespace qel {

// --- Listener defaults ------------------------------------------------------------------------------

void CParamInterfaceRegistryListener::onRegistryUpdate(bool, const CString&, const CArray<CString*>&,
                                                       uint32_t) {}

// The default accepts the preset and ignores it, so a listener that never requests one need not
// override this. An error returned from an override becomes the result of onRegistryData.
CError* CParamInterfaceRegistryListener::onPresetData(uint32_t, const CAudioPreset&) {
    return nullptr;
}

CError* CParamInterfaceRegistryListener::onBankData(uint32_t, const CAudioPresetBank&) {
    return nullptr;
}

// --- Set-up -----------------------------------------------------------------------------------------

CParamInterfaceClient::~CParamInterfaceClient() = default;

// The connector is found through a local, so a failed search leaves the member null and sendToBase
// sends nothing. The client id must be set before requestUndoHistory, which sends it as its only
// field, and before makeId, which builds ids on it.
CError* CParamInterfaceClient::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    CParamInterfaceClientConnector* found = nullptr;
    QEL_TRY_IN(getFullName(), findObjectByAttr(found, CString(kAttrClientConnector), true));
    connector = found;
    clientId = connector->setClientObject(this);
    requestUndoHistory();
    return nullptr;
}

// The unlisten commands must leave before the connector is cleared, because sendToBase drops
// everything without one. The casts back to uint32_t restore ids whose top bit made the table key
// negative. A second call still walks the entries but sends nothing.
void CParamInterfaceClient::releaseLinks() {
    for (auto& node : paramListeners) sendUnlistenParam(uint32_t(node.key));
    for (auto& node : registryListeners) sendUnlistenRegistry(uint32_t(node.key));
    if (connector) {
        connector->clearClientObject();
        connector = nullptr;
    }
    CObject::releaseLinks();
}

void CParamInterfaceClient::initClassInfo(CClassInfo* info) {
    CObject::initClassInfo(info);
    info->bindEvent(kMsgUpdateUndoHistory, onUpdateUndoHistory_binding);
    info->bindEvent(kMsgUpdateParamInfo, onUpdateParamInfo_binding);
    info->bindEvent(kMsgUpdateParam, onUpdateParam_binding);
    info->bindEvent(kMsgUpdateRegistry, onUpdateRegistry_binding);
    info->bindEvent(kMsgRegistryData, onRegistryData_binding);
}

// --- Composing ----------------------------------------------------------------------------------------

void CParamInterfaceClient::beginRequest(CWriteSeqBuffer& out, const char* command) {
    writeField(out.writeString(CString(command)));
}

// Takes over the error and deletes it, so the caller must not use it afterwards. Good writes pass
// their null result through here too.
void CParamInterfaceClient::writeField(CError* error) {
    CError::printAndDelete(error);
}

// Both paths leave the composer empty, so a caller can't tell from it whether the message went
// out; only the result tells.
bool CParamInterfaceClient::sendToBase(CWriteSeqBuffer& composer) {
    if (!connector) {
        composer.clear();
        return false;
    }
    CArray<uint8_t> message;
    takeChannelMessage(composer, message);
    return connector->sendToBase(message);
}

// --- Requests -----------------------------------------------------------------------------------------

void CParamInterfaceClient::requestUndoHistory() {
    sendRequest(kCmdRequestUndoHistory, clientId);
}

// For client id 3 and a counter of 0, makeId gives (3 << 16) + 0 + 1 = 196609 and leaves the
// counter at 1. The entry is stored before the command leaves, so the answers find their listener
// as soon as they are handled.
uint32_t CParamInterfaceClient::listenParam(const CString& name, CParamInterfaceParamListener* listener) {
    const uint32_t id = makeId(paramCounter, &paramListeners);
    TListenEntry& entry = paramListeners.findOrInsert(int32_t(id))->value;
    entry.name = name;
    entry.listener = listener;
    sendListenParam(name, id);
    return id;
}

void CParamInterfaceClient::sendListenParam(const CString& name, uint32_t id) {
    sendRequest(kCmdListenParam, name, id);
}

// An id that is not in the table sends nothing, so a repeated call is harmless. The command goes
// first and the entry after it, so makeId can't give the id out again before the audio side was
// told to drop it.
void CParamInterfaceClient::unlistenParam(uint32_t id) {
    if (!paramListeners.contains(int32_t(id))) return;
    sendUnlistenParam(id);
    paramListeners.remove(int32_t(id));
}

void CParamInterfaceClient::sendUnlistenParam(uint32_t id) {
    sendRequest(kCmdUnlistenParam, id);
}

// Written by hand because the update saves itself as a record, which sendRequest can't take. The
// undo id stands before the update here, but after group and element in resetParam.
void CParamInterfaceClient::changeParam(uint32_t id, const CAudioParamUpdate& update, uint32_t undoId) {
    CWriteSeqBuffer out;
    beginRequest(out, kCmdChangeParam);
    writeField(out.writeUInt32(id));
    writeField(out.writeUInt32(undoId));
    writeField(update.save(out));
    sendToBase(out);
}

// Only the low byte of flag counts, though it travels as a 32-bit field: 0x101 goes out as 1 and
// 0x100 as 0.
void CParamInterfaceClient::resetParam(uint32_t id, uint32_t group, uint32_t element, uint32_t undoId,
                                       uint32_t flag) {
    sendRequest(kCmdResetParam, id, group, element, undoId, flag & 0xFF);
}

// No table of open records exists here, so makeId takes the counter's next value at its first try,
// and a value returns after 65535 creations. The cast only gives the template a table type, which
// a bare nullptr can't.
uint32_t CParamInterfaceClient::createUndoData(const CString& title, uint32_t mergeFlag, uint32_t mergeKey) {
    const uint32_t id = makeId(undoCounter, static_cast<const TListenTable*>(nullptr));
    sendRequest(kCmdCreateUndoData, id, title, mergeFlag & 0xFF, mergeKey);
    return id;
}

void CParamInterfaceClient::removeUndoData(uint32_t undoId) {
    sendRequest(kCmdRemoveUndoData, undoId);
}

void CParamInterfaceClient::submitUndoData(uint32_t undoId, const CString& title) {
    sendRequest(kCmdSubmitUndoData, undoId, title);
}

void CParamInterfaceClient::setUndoHistoryPos(uint32_t position) {
    sendRequest(kCmdSetUndoHistoryPos, position);
}

// The cast keeps the bits of a negative step: -1 travels as 0xFFFFFFFF.
void CParamInterfaceClient::stepUndoHistory(int32_t steps) {
    sendRequest(kCmdStepUndoHistory, uint32_t(steps));
}

// onRegistryReady runs last, when the entry and the caller's id are both in place, so the listener
// may already send requests with that id from inside the call.
void CParamInterfaceClient::listenRegistry(const CString& name, CParamInterfaceRegistryListener* listener,
                                           uint32_t& id) {
    id = makeId(registryCounter, &registryListeners);
    TListenEntry& entry = registryListeners.findOrInsert(int32_t(id))->value;
    entry.name = name;
    entry.listener = listener;
    sendListenRegistry(name, id);
    if (listener) listener->onRegistryReady();
}

void CParamInterfaceClient::sendListenRegistry(const CString& name, uint32_t id) {
    sendRequest(kCmdListenRegistry, name, id);
}

void CParamInterfaceClient::unlistenRegistry(uint32_t id) {
    if (!registryListeners.contains(int32_t(id))) return;
    sendUnlistenRegistry(id);
    registryListeners.remove(int32_t(id));
}

void CParamInterfaceClient::sendUnlistenRegistry(uint32_t id) {
    sendRequest(kCmdUnlistenRegistry, id);
}

void CParamInterfaceClient::setCurrentProgram(uint32_t id, uint32_t program) {
    sendRequest(kCmdSetCurrentProgram, id, program);
}

void CParamInterfaceClient::renamePreset(uint32_t id, uint32_t index, const CString& name) {
    sendRequest(kCmdRenamePreset, id, index, name);
}

void CParamInterfaceClient::activateFactoryPreset(uint32_t id, uint32_t index) {
    sendRequest(kCmdActivateFactoryPreset, id, index);
}

// The group is written before the preset because the record comes last in the message.
bool CParamInterfaceClient::activatePreset(uint32_t id, const CAudioPreset& preset, uint32_t group) {
    CWriteSeqBuffer out;
    beginRequest(out, kCmdActivatePreset);
    writeField(out.writeUInt32(id));
    writeField(out.writeUInt32(group));
    writeField(preset.save(out));
    return sendToBase(out);
}

// The tag lets a listener match answers to requests: onRegistryData passes on the tag it reads.
// Only the low byte of factory is sent.
void CParamInterfaceClient::requestPreset(uint32_t id, uint32_t tag, uint32_t factory, uint32_t index,
                                          uint32_t group) {
    sendRequest(kCmdRequestPreset, id, tag, factory & 0xFF, index, group);
}

void CParamInterfaceClient::requestBank(uint32_t id, uint32_t tag, uint32_t factory) {
    sendRequest(kCmdRequestBank, id, tag, factory & 0xFF);
}

void CParamInterfaceClient::setDefaultPreset(uint32_t id, const CAudioPreset& preset) {
    CWriteSeqBuffer out;
    beginRequest(out, kCmdSetDefaultPreset);
    writeField(out.writeUInt32(id));
    writeField(preset.save(out));
    sendToBase(out);
}

void CParamInterfaceClient::activateDefaultPreset(uint32_t id) {
    sendRequest(kCmdActivateDefaultPreset, id);
}

void CParamInterfaceClient::exchangeShadowPreset(uint32_t id) {
    sendRequest(kCmdExchangeShadowPreset, id);
}

void CParamInterfaceClient::updateShadowPreset(uint32_t id) {
    sendRequest(kCmdUpdateShadowPreset, id);
}

// --- Handlers -----------------------------------------------------------------------------------------

CError* CParamInterfaceClient::onUpdateUndoHistory() {
    // Read into a scratch list: a cut message leaves the copy as it was and posts nothing.
    uint32_t position = 0, count = 0;
    QEL_TRY(messageReader.readUInt32(&position));
    QEL_TRY(messageReader.readUInt32(&count));
    CArray<CString*> titles;
    for (uint32_t i = 0; i < count; ++i) QEL_TRY(messageReader.readString(*titles.addNew()));
    // Reached only when every title was read. A count of 0 is valid and replaces the list with an
    // empty one. Titles and position are both set before the event is posted, so its receivers see
    // a matching pair.
    undoTitles = titles;
    undoPosition = position;
    QEL_TRY(postEvent(CString(kEventUndoHistoryChanged), false));
    return nullptr;
}

CError* CParamInterfaceClient::onUpdateParamInfo() {
    uint32_t id = 0;
    QEL_TRY(messageReader.readUInt32(&id));
    const auto* node = paramListeners.find(int32_t(id));
    // An unknown id is no error: the message may have been queued before the listener was removed.
    // The rest of it stays unread.
    if (!node) return nullptr;
    // The table holds the listener as void*, stored from exactly this type in listenParam. The
    // cast must name the same class, or the pointer could be wrong.
    auto* listener = static_cast<CParamInterfaceParamListener*>(node->value.listener);
    // The listener reads from the shared stream, so it must consume exactly its part; one field
    // too many or too few and the has-values field below is read from the wrong place.
    QEL_TRY(listener->onParamInfoUpdate(messageReader));
    uint32_t hasValues = 0;
    QEL_TRY(messageReader.readUInt32(&hasValues));
    if (!hasValues) return nullptr;
    CAudioParamUpdate::CValueBuffer buffer;
    CAudioParamUpdate update;
    QEL_TRY(CAudioParamUpdate::load(buffer, messageReader, update, nullptr));
    // The update is a local of this handler, so a listener must copy what it wants to keep. With
    // has-values 0 this call is left out and only the information arrives.
    listener->onParamUpdate(update);
    return nullptr;
}

CError* CParamInterfaceClient::onUpdateParam() {
    uint32_t id = 0;
    QEL_TRY(messageReader.readUInt32(&id));
    const auto* node = paramListeners.find(int32_t(id));
    if (!node) return nullptr;
    CAudioParamUpdate::CValueBuffer buffer;
    CAudioParamUpdate update;
    QEL_TRY(CAudioParamUpdate::load(buffer, messageReader, update, nullptr));
    static_cast<CParamInterfaceParamListener*>(node->value.listener)->onParamUpdate(update);
    return nullptr;
}

// All fields and names are read before the listener is called, so a cut message never shows it a
// partial list. The names live only for the call. The index comes before the names in the message
// but after them in the call.
CError* CParamInterfaceClient::onUpdateRegistry() {
    uint32_t id = 0;
    QEL_TRY(messageReader.readUInt32(&id));
    const auto* node = registryListeners.find(int32_t(id));
    if (!node) return nullptr;
    uint32_t factory = 0, index = 0, count = 0;
    CString registryId;
    QEL_TRY(messageReader.readUInt32(&factory));
    QEL_TRY(messageReader.readString(registryId));
    QEL_TRY(messageReader.readUInt32(&index));
    QEL_TRY(messageReader.readUInt32(&count));
    CArray<CString*> names;
    for (uint32_t i = 0; i < count; ++i) QEL_TRY(messageReader.readString(*names.addNew()));
    static_cast<CParamInterfaceRegistryListener*>(node->value.listener)
        ->onRegistryUpdate(factory != 0, registryId, names, index);
    return nullptr;
}

CError* CParamInterfaceClient::onRegistryData() {
    uint32_t id = 0, tag = 0, kind = 0;
    QEL_TRY(messageReader.readUInt32(&id));
    QEL_TRY(messageReader.readUInt32(&tag));
    QEL_TRY(messageReader.readUInt32(&kind));
    const auto* node = registryListeners.find(int32_t(id));
    if (!node) return nullptr;
    auto* listener = static_cast<CParamInterfaceRegistryListener*>(node->value.listener);
    // The kind decides which record follows: 0 means a bank, any other value a preset. The record
    // is loaded whole before the listener sees it, and a load error returns without calling it.
    if (kind != 0) {
        CAudioPreset preset;
        QEL_TRY(preset.load(messageReader));
        QEL_TRY(listener->onPresetData(tag, preset));
    } else {
        CAudioPresetBank bank;
        QEL_TRY(bank.load(messageReader));
        QEL_TRY(listener->onBankData(tag, bank));
    }
    return nullptr;
}

} // namespace qel
