/*
 * Keeps the editor's copy of the audio side's configuration and relays its visualisation traffic.
 * init sets defaults, sends the requests and starts following the group-names parameter; the
 * answers arrive later in the onUpdate handlers, which read messageReader, store what they read
 * and post an event named like the message. Visualisation messages go on to vizProcessor while one
 * is set. Commands leave through sendRequest, and vizListeners records the ids that releaseLinks
 * still has to unlisten.
 */
#include "Audio/CAudioInterfaceClient.h"

#include "Audio/Converters/CAudioParamConverter.h"

namespace qel {

// --- Group names ----------------------------------------------------------------------------------------

CError* CAudioInterfaceClient::CGroupNamesParamListener::onParamInfoUpdate(CInputStream& stream) {
    // The stream starts with a flag. Non-zero is followed by the parameter information for
    // loadNew; zero means there is none, and then the values are cleared too, because
    // formatGroupName cannot turn them into text without it.
    uint32_t hasInfo = 0;
    QEL_TRY(stream.readUInt32(&hasInfo));
    if (hasInfo) {
        QEL_TRY(CAudioParamInfo::loadNew(owner->groupNamesInfo, stream));
        return nullptr;
    }
    delete owner->groupNamesInfo;
    owner->groupNamesInfo = nullptr;
    owner->groupNamesValues.clear();
    return nullptr;
}

void CAudioInterfaceClient::CGroupNamesParamListener::onParamUpdate(const CAudioParamUpdate& update) {
    const CAudioParamInfo* info = owner->groupNamesInfo;
    // An update is taken only in the format of the current information, so no values are stored
    // before the first information has arrived.
    if (!info || !(update.format == info->getFormat())) return;
    owner->groupNamesValues.applyUpdate(update);
}

CString formatGroupName(const CAudioInterfaceClient* client, int32_t group) {
    const CString plain = CString::fromInt(group + 1);
    const CAudioParamInfo* info = client->groupNamesInfo;
    if (!info || group < 0) return plain;
    const CAudioParamStorage& values = client->groupNamesValues;
    double value = 0;
    // The names sit in group 0 of the parameter, one element per channel group, and the first
    // component of the element is the value. With element size 2, channel group 3 reads index 6.
    if (values.hasFormat && values.getGroupCount() > 0 && values.getElementCount(0) > group) {
        value = values.getValues(0)[int64_t(group) * values.format.elementSize];
    } else {
        // Without a format (the names came without values) there is no element size to index the
        // defaults by: the plain number stands in.
        const int32_t elementSize = values.format.elementSize;
        if (elementSize <= 0 || values.defaultValues.size() == 0) return plain;
        // Six default values of element size 2 make three elements: group 2 reads index 4, while
        // group 3 lies past the end and takes the first default value.
        const int32_t elements = values.defaultValues.size() / elementSize;
        value = elements > group ? values.defaultValues[group * elementSize] : values.defaultValues[0];
    }
    // Only the first converter is used. The data items go along with the value, because for a text
    // parameter the value is an index into them and not the text.
    if (info->converters.size() == 0 || !info->converters[0]) return plain;
    return info->converters[0]->realToText(*info, 0, values.dataItems, 0, value);
}

// --- Set-up -----------------------------------------------------------------------------------------

CAudioInterfaceClient::~CAudioInterfaceClient() {
    groupNamesValues.clear();
    delete groupNamesInfo;
}

CError* CAudioInterfaceClient::init() {
    QEL_TRY_IN(getFullName(), CParamInterfaceClient::init());
    internalChannelCount = 2;
    groupCount = 2;
    inChannelCount = 2;
    outChannelCount = 2;
    sidechainChannelCount = 0;
    sampleRate = 44100.0;
    requestInternalChannelCount();
    requestGroupCount();
    requestIOChannelCounts();
    requestSampleRate();
    const CString& groupNames = getAttrString(kAttrGroupNamesParam);
    if (groupNames.isEmpty()) return nullptr;
    // Must be set before listenParam: both callbacks of the listener reach the client through
    // owner.
    groupNamesListener.owner = this;
    listenParam(groupNames, &groupNamesListener);
    return nullptr;
}

void CAudioInterfaceClient::releaseLinks() {
    // The unlisten commands go out before the base class gives up its links. The entries are left
    // in the map, so the loop does not change the tree it walks.
    for (auto& node : vizListeners) sendUnlistenViz(uint32_t(node.key));
    CParamInterfaceClient::releaseLinks();
}

void CAudioInterfaceClient::initClassInfo(CClassInfo* info) {
    CParamInterfaceClient::initClassInfo(info);
    info->bindEvent(kMsgClearClient, onClearClient_binding);
    info->bindEvent(kMsgStartViz, onStartViz_binding);
    info->bindEvent(kMsgStopViz, onStopViz_binding);
    info->bindEvent(kMsgUpdateInternalChannelCount, onUpdateInternalChannelCount_binding);
    info->bindEvent(kMsgUpdateGroupCount, onUpdateGroupCount_binding);
    info->bindEvent(kMsgUpdateIoChannelCounts, onUpdateIoChannelCounts_binding);
    info->bindEvent(kMsgUpdateSampleRate, onUpdateSampleRate_binding);
    info->bindEvent(kMsgVizData, onVizData_binding);
    info->bindEvent(kMsgExportSlotNames, onExportSlotNames_binding);
    info->bindEvent(kCmdImportChannelLabels, onImportChannelLabels_binding);
}

// --- Requests -----------------------------------------------------------------------------------------

void CAudioInterfaceClient::sendClientIdOnly(const char* command) {
    // The client's own id is the whole payload; it tells the audio side which client to answer.
    sendRequest(command, clientId);
}

void CAudioInterfaceClient::requestInternalChannelCount() {
    sendClientIdOnly(kCmdRequestInternalChannelCount);
}

void CAudioInterfaceClient::requestGroupCount() {
    sendClientIdOnly(kCmdRequestGroupCount);
}

void CAudioInterfaceClient::requestIOChannelCounts() {
    sendClientIdOnly(kCmdRequestIoChannelCounts);
}

void CAudioInterfaceClient::requestSampleRate() {
    sendClientIdOnly(kCmdRequestSampleRate);
}

void CAudioInterfaceClient::requestExportSlotNames() {
    sendClientIdOnly(kCmdRequestExportSlotNames);
}

uint32_t CAudioInterfaceClient::listenViz(uint32_t slot, const CString& name) {
    const uint32_t id = makeId(vizCounter, &vizListeners);
    // The entry is made before the command goes out, so the id is already known to unlistenViz and
    // releaseLinks once the audio side has been told about it.
    TVizEntry& entry = vizListeners.findOrInsert(int32_t(id))->value;
    entry.slot = slot;
    entry.name = name;
    sendListenViz(slot, name, id);
    return id;
}

void CAudioInterfaceClient::sendListenViz(uint32_t slot, const CString& name, uint32_t id) {
    sendRequest(kCmdListenViz, slot, name, id);
}

void CAudioInterfaceClient::unlistenViz(uint32_t id) {
    // An unknown or already removed id sends nothing, so calling this twice with one id gives the
    // listening back once.
    if (!vizListeners.contains(int32_t(id))) return;
    sendUnlistenViz(id);
    vizListeners.remove(int32_t(id));
}

void CAudioInterfaceClient::sendUnlistenViz(uint32_t id) {
    sendRequest(kCmdUnlistenViz, id);
}

void CAudioInterfaceClient::requestVizData(double frameRate) {
    sendRequest(kCmdRequestVizData, clientId, frameRate);
}

// --- Handlers -----------------------------------------------------------------------------------------

CError* CAudioInterfaceClient::postNamed(const char* event) {
    QEL_TRY(postEvent(CString(event), false));
    return nullptr;
}

CError* CAudioInterfaceClient::onClearClient() {
    if (vizProcessor) vizProcessor->clearVizData();
    return nullptr;
}

CError* CAudioInterfaceClient::onStartViz() {
    if (vizProcessor) vizProcessor->startViz();
    return nullptr;
}

CError* CAudioInterfaceClient::onStopViz() {
    if (vizProcessor) vizProcessor->stopViz();
    return nullptr;
}

CError* CAudioInterfaceClient::onUpdateInternalChannelCount() {
    uint32_t count = 0;
    QEL_TRY(messageReader.readUInt32(&count));
    internalChannelCount = count;
    QEL_TRY(postNamed(kMsgUpdateInternalChannelCount));
    return nullptr;
}

CError* CAudioInterfaceClient::onUpdateGroupCount() {
    uint32_t count = 0;
    QEL_TRY(messageReader.readUInt32(&count));
    groupCount = count;
    QEL_TRY(postNamed(kMsgUpdateGroupCount));
    return nullptr;
}

CError* CAudioInterfaceClient::onUpdateIoChannelCounts() {
    uint32_t in = 0, out = 0, sidechain = 0;
    // All three counts are read before one is stored: if a read fails, the handler returns early
    // and the previous set stays complete instead of being mixed with new numbers.
    QEL_TRY(messageReader.readUInt32(&in));
    QEL_TRY(messageReader.readUInt32(&out));
    QEL_TRY(messageReader.readUInt32(&sidechain));
    inChannelCount = in;
    outChannelCount = out;
    sidechainChannelCount = sidechain;
    QEL_TRY(postNamed(kMsgUpdateIoChannelCounts));
    return nullptr;
}

CError* CAudioInterfaceClient::onUpdateSampleRate() {
    uint32_t sequence = 0;
    double rate = 0;
    QEL_TRY(messageReader.readUInt32(&sequence));
    QEL_TRY(messageReader.readDouble(&rate));
    // Only a lower number is stale. After an answer numbered 5, a late 4 is dropped without an
    // event, while a second 5 or a 6 is accepted and posted.
    if (int32_t(sequence) < sampleRateSequence) return nullptr;
    sampleRateSequence = int32_t(sequence);
    sampleRate = rate;
    QEL_TRY(postNamed(kMsgUpdateSampleRate));
    return nullptr;
}

CError* CAudioInterfaceClient::onVizData() {
    // Without a processor the packet stays unread in messageReader and the message still counts as
    // handled.
    if (vizProcessor) {
        QEL_TRY(vizProcessor->processVizData(messageReader));
    }
    return nullptr;
}

CError* CAudioInterfaceClient::onExportSlotNames() {
    if (vizProcessor) {
        QEL_TRY(vizProcessor->onExportSlotNamesChanged(messageReader));
    }
    return nullptr;
}

CError* CAudioInterfaceClient::onImportChannelLabels() {
    sendRequest(kCmdImportChannelLabels);
    return nullptr;
}

const CCreatorEntry audioInterfaceClientCreatorTable[] = {
    {kTagAudioInterfaceClient, CAudioInterfaceClient::create, CAudioInterfaceClient::initClassInfo},
    {"", nullptr, nullptr},
};

} // namespace qel
