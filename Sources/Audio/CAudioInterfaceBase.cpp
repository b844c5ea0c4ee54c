/*
 * Serves client commands about visualisation and audio configuration, and keeps a map of what
 * clients listen to. A bound handler reads its arguments from messageReader in a fixed order, then
 * changes the map or calls a sender, which composes a message and passes it to sendComposed. A
 * listening holds one count at the visualisation collector, and releaseListening gives it back
 * whether the end comes from an unlisten command, a released client or releaseLinks. init must
 * have found the collector before the visualisation commands arrive, and releaseLinks has to run
 * before destruction, because the destructor frees the records without returning their counts.
 */
#include "Audio/CAudioInterfaceBase.h"

#include <mutex>

namespace qel {

void CAudioInterfaceBase::CExportSlotNameListener::onUpdate(const void*) {
    if (owner) owner->sendExportSlotNames(kAllClients);
}

// --- Set-up ----------------------------------------------------------------------------------------

CAudioInterfaceBase::~CAudioInterfaceBase() {
    delete exportSlotNameListener;
    // The collector's counts were given back by releaseLinks.
    for (auto& node : listenings) delete node.value;
    // The loop deleted the records but left their pointers in the map.
    listenings.clear();
}

CError* CAudioInterfaceBase::init() {
    QEL_TRY_IN(getFullName(), CParamInterfaceBase::init());
    CAudioVizCollector* found = nullptr;
    // The search fills a local pointer, so vizCollector changes only after the lookup has
    // succeeded.
    QEL_TRY_IN(getFullName(), findObjectByAttr(found, CString(kAttrVizCollector), true));
    vizCollector = found;
    // A repeated init replaces the listener instead of leaking the earlier one.
    delete exportSlotNameListener;
    exportSlotNameListener = new CExportSlotNameListener(this);
    exportSlotNameListener->setNotifier(vizCollector, 0);
    return nullptr;
}

void CAudioInterfaceBase::releaseLinks() {
    // Only detached here; the object itself stays until the destructor or another init deletes it.
    if (exportSlotNameListener) exportSlotNameListener->detach();
    {
        std::lock_guard<CRecursiveMutex> guard(getMutex());
        // The records stay in the map with their counts returned. A later releaseClient or
        // unlisten can still remove them, and releaseListening then finds nothing left to give
        // back.
        for (auto& node : listenings) releaseListening(*node.value);
    }
    CParamInterfaceBase::releaseLinks();
}

void CAudioInterfaceBase::releaseClient(uint32_t clientId) {
    {
        std::lock_guard<CRecursiveMutex> guard(getMutex());
        // The ids are collected first because erasing nodes while walking the map would disturb
        // the walk.
        CArray<int32_t> ids;
        idsOfClient(listenings, clientId, ids);
        for (int32_t id : ids) {
            // The node needs no null test: the id was collected under the same lock, which is
            // still held.
            auto* node = listenings.find(id);
            TVizListening* listening = node->value;
            releaseListening(*listening);
            listenings.erase(node);
            delete listening;
        }
    }
    // Runs after the guard's scope has closed, so this method does not hold the mutex across the
    // base call.
    CParamInterfaceBase::releaseClient(clientId);
}

void CAudioInterfaceBase::initClassInfo(CClassInfo* info) {
    // The base class's bindings are kept, and this class's commands are added to them. A new
    // command needs a line here as well as a handler.
    CParamInterfaceBase::initClassInfo(info);
    info->bindEvent(kCmdListenViz, onListenViz_binding);
    info->bindEvent(kCmdUnlistenViz, onUnlistenViz_binding);
    info->bindEvent(kCmdRequestVizData, onRequestVizData_binding);
    info->bindEvent(kCmdRequestExportSlotNames, onRequestExportSlotNames_binding);
    info->bindEvent(kCmdRequestInternalChannelCount, onRequestInternalChannelCount_binding);
    info->bindEvent(kCmdRequestGroupCount, onRequestGroupCount_binding);
    info->bindEvent(kCmdRequestIoChannelCounts, onRequestIoChannelCounts_binding);
    info->bindEvent(kCmdRequestSampleRate, onRequestSampleRate_binding);
    info->bindEvent(kCmdImportChannelLabels, onImportChannelLabels_binding);
}

void CAudioInterfaceBase::onBeginParamChange(CAudioParam* parameter, uint32_t group, uint32_t element) {
    // Without a data provider the notice is dropped; the same holds for the end of a change.
    if (CAudioInterfaceDataProvider* provider = getDataProvider())
        provider->beginParamChange(parameter, group, element);
}

void CAudioInterfaceBase::onEndParamChange(CAudioParam* parameter, uint32_t group, uint32_t element) {
    if (CAudioInterfaceDataProvider* provider = getDataProvider())
        provider->endParamChange(parameter, group, element);
}

int32_t CAudioInterfaceBase::getVizListeningCount() {
    std::lock_guard<CRecursiveMutex> guard(getMutex());
    return listenings.size();
}

// --- Visualisation ---------------------------------------------------------------------------------

void CAudioInterfaceBase::releaseListening(TVizListening& listening) {
    // A listening by name counted one listener of its entry; one on an export slot counted its name on
    // the slot. Either is given back once.
    if (listening.exportSlot == kNoExportSlot && listening.entry) {
        vizCollector->releaseListener(listening.entry);
        // The null entry marks the count as returned. A second call then matches neither branch,
        // since the slot is still kNoExportSlot.
        listening.entry = nullptr;
    } else if (listening.exportSlot != kNoExportSlot && listening.isCounted) {
        vizCollector->releaseClientViz(listening.exportSlot, listening.name);
        listening.isCounted = false;
    }
}

CError* CAudioInterfaceBase::onListenViz() {
    uint32_t exportSlot = 0, id = 0;
    CString name;
    // The arguments come as slot, name, id. All three are read before the map is touched, so a cut
    // message returns its error and leaves no half-made listening behind.
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&exportSlot));
    QEL_TRY_IN(getFullName(), messageReader.readString(name));
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&id));
    // kNoExportSlot is let through first because it means listening by name, not a slot index.
    // Among real indexes, kSlotCount itself is already refused.
    if (exportSlot != kNoExportSlot && exportSlot >= uint32_t(CAudioVizSlotManager::kSlotCount))
        return QEL_RAISE_IN(getFullName(), kErrInvalidExportSlot, exportSlot);
    std::lock_guard<CRecursiveMutex> guard(getMutex());
    auto* node = listenings.findOrInsert(int32_t(id));
    // A filled node means the id is already in use. The repeated command is ignored, even if it
    // gives another name or slot, so one id never holds two counts.
    if (node->value) return nullptr;
    auto* listening = new TVizListening();
    listening->base = this;
    listening->exportSlot = exportSlot;
    listening->id = int32_t(id);
    node->value = listening;
    if (exportSlot == kNoExportSlot) {
        // The entry pointer is kept because releaseListening returns the count through it, not
        // through the name.
        listening->entry = vizCollector->getVizEntry(name);
        vizCollector->retainListener(listening->entry);
    } else {
        // The name is kept because the count on a slot has to be returned with the same slot and
        // name.
        listening->name = name;
        vizCollector->retainClientViz(exportSlot, name);
        listening->isCounted = true;
    }
    return nullptr;
}

CError* CAudioInterfaceBase::onUnlistenViz() {
    uint32_t id = 0;
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&id));
    std::lock_guard<CRecursiveMutex> guard(getMutex());
    // The id is cast as in onListenViz, so 4294967295 is stored and found as -1. An unknown id is
    // not an error, which lets a client unlisten twice.
    auto* node = listenings.find(int32_t(id));
    if (!node) return nullptr;
    TVizListening* listening = node->value;
    releaseListening(*listening);
    listenings.erase(node);
    delete listening;
    return nullptr;
}

CError* CAudioInterfaceBase::onRequestVizData() {
    uint32_t clientId = 0;
    double frameRate = 0;
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&clientId));
    QEL_TRY_IN(getFullName(), messageReader.readDouble(&frameRate));
    CWriteSeqBuffer out;
    // The message name goes first, followed by the collector's data. A write error is printed and
    // the message is still sent with what the buffer holds.
    CError::printAndDelete(out.writeString(CString(kMsgVizData)));
    CError::printAndDelete(vizCollector->writeVizData(out, frameRate));
    sendComposed(clientId, out);
    return nullptr;
}

CError* CAudioInterfaceBase::onRequestExportSlotNames() {
    uint32_t clientId = 0;
    // The reply goes to the client named in the message, whereas a change reported by the
    // collector goes to all clients.
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&clientId));
    sendExportSlotNames(clientId);
    return nullptr;
}

// --- Configuration ---------------------------------------------------------------------------------

CError* CAudioInterfaceBase::onRequestInternalChannelCount() {
    // This handler and the next three share one pattern: the message carries the id of the asking
    // client, and the matching sender addresses its reply to it. A missing id returns the read
    // error and nothing is sent.
    uint32_t clientId = 0;
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&clientId));
    sendInternalChannelCount(clientId);
    return nullptr;
}

CError* CAudioInterfaceBase::onRequestGroupCount() {
    uint32_t clientId = 0;
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&clientId));
    sendGroupCount(clientId);
    return nullptr;
}

CError* CAudioInterfaceBase::onRequestIoChannelCounts() {
    uint32_t clientId = 0;
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&clientId));
    sendIOChannelCounts(clientId);
    return nullptr;
}

CError* CAudioInterfaceBase::onRequestSampleRate() {
    uint32_t clientId = 0;
    QEL_TRY_IN(getFullName(), messageReader.readUInt32(&clientId));
    sendSampleRate(clientId);
    return nullptr;
}

CError* CAudioInterfaceBase::onImportChannelLabels() {
    // Without a provider the command does nothing and still counts as handled.
    if (CAudioInterfaceDataProvider* provider = getDataProvider()) provider->importChannelLabels();
    return nullptr;
}

// --- Senders ---------------------------------------------------------------------------------------

void CAudioInterfaceBase::sendCommandOnly(const char* command) {
    CWriteSeqBuffer out;
    CError::printAndDelete(out.writeString(CString(command)));
    sendComposed(kAllClients, out);
}

void CAudioInterfaceBase::sendCount(const char* command, uint32_t clientId, uint32_t count) {
    CWriteSeqBuffer out;
    CError::printAndDelete(out.writeString(CString(command)));
    CError::printAndDelete(out.writeUInt32(count));
    sendComposed(clientId, out);
}

void CAudioInterfaceBase::sendClearClient() {
    sendCommandOnly(kMsgClearClient);
}

void CAudioInterfaceBase::sendStartViz() {
    sendCommandOnly(kMsgStartViz);
}

void CAudioInterfaceBase::sendStopViz() {
    sendCommandOnly(kMsgStopViz);
}

void CAudioInterfaceBase::sendInternalChannelCount(uint32_t clientId) {
    CAudioInterfaceDataProvider* provider = getDataProvider();
    // The default stands in while there is no provider, so the client gets an answer either way;
    // the other configuration senders do the same.
    sendCount(kMsgUpdateInternalChannelCount, clientId,
              provider ? provider->getInternalChannelCount() : kDefaultInternalChannelCount);
}

void CAudioInterfaceBase::sendGroupCount(uint32_t clientId) {
    CAudioInterfaceDataProvider* provider = getDataProvider();
    sendCount(kMsgUpdateGroupCount, clientId, provider ? provider->getGroupCount() : kDefaultGroupCount);
}

void CAudioInterfaceBase::sendIOChannelCounts(uint32_t clientId) {
    CAudioInterfaceDataProvider* provider = getDataProvider();
    CWriteSeqBuffer out;
    // The three counts carry no labels, so their order, input, output, sidechain, is part of the
    // message format and must match the reader's.
    CError::printAndDelete(out.writeString(CString(kMsgUpdateIoChannelCounts)));
    CError::printAndDelete(
        out.writeUInt32(provider ? provider->getInChannelCount() : kDefaultInChannelCount));
    CError::printAndDelete(
        out.writeUInt32(provider ? provider->getOutChannelCount() : kDefaultOutChannelCount));
    CError::printAndDelete(
        out.writeUInt32(provider ? provider->getSidechainChannelCount() : kDefaultSidechainChannelCount));
    sendComposed(clientId, out);
}

void CAudioInterfaceBase::sendSampleRate(uint32_t clientId) {
    CAudioInterfaceDataProvider* provider = getDataProvider();
    // The provider is asked before the message mutex is taken, so its code does not run under that
    // lock.
    const double rate = provider ? provider->getSampleRate() : kDefaultSampleRate;
    // The sequence number and the queued message are one step for every other sender and command.
    std::lock_guard<CRecursiveMutex> guard(getMessageMutex());
    // Raised before it is written: from 4, this message carries 5. The guard lasts until
    // sendComposed returns; without it, two threads could queue 6 ahead of 5.
    ++derivedCounter;
    CWriteSeqBuffer out;
    CError::printAndDelete(out.writeString(CString(kMsgUpdateSampleRate)));
    CError::printAndDelete(out.writeUInt32(derivedCounter));
    CError::printAndDelete(out.writeDouble(rate));
    sendComposed(clientId, out);
}

void CAudioInterfaceBase::sendExportSlotNames(uint32_t clientId) {
    // While no collector is set, the message carries a count of 0, which a client reads as an
    // empty list.
    CWriteSeqBuffer out;
    CError::printAndDelete(out.writeString(CString(kMsgExportSlotNames)));
    // The names as the collector lists them: uint32_t count, then per slot uint32_t index and string name.
    CError::printAndDelete(vizCollector ? vizCollector->writeExportSlotNames(out) : out.writeUInt32(0));
    sendComposed(clientId, out);
}

// --- Creators --------------------------------------------------------------------------------------

const CCreatorEntry audioInterfaceBaseCreatorTable[] = {
    {kTagAudioInterfaceBase, CAudioInterfaceBase::create, CAudioInterfaceBase::initClassInfo},
    {"", nullptr, nullptr},
};

} // namespace qel
