#include "UI/Controls/CInstancePresetSelector.h"

#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamRegistry.h"
#include "Core/CClassInfo.h"
#include "UI/CVizExchange.h"

namespace qel {

void CInstancePresetSelector::initClassInfo(CClassInfo* info) {
    CView::initClassInfo(info);
    info->bindEvent(kEventNextPreset, &onNextPreset_binding);
    info->bindEvent(kEventPrevPreset, &onPrevPreset_binding);
    info->bindEvent(kEventTextChanged, &onTextChanged_binding);
}

CInstancePresetSelector::~CInstancePresetSelector() {
    programNames.clear();
    readout.unlink();
    interfaceClient.unlink();
}

CError* CInstancePresetSelector::init() {
    QEL_TRY_IN(getFullName(), CView::init());
    interfaceClient.init(this, CString(), CString(), nullptr, CString(::qel::kAttrInterfaceClient));
    // The route first, so that init registers it at the readout's path.
    readout.listen(CString(kEventTextChanged), CString(kEventTextChanged));
    readout.init(this, CString(), CString(), nullptr, CString(kAttrPresetNameReadout));
    return nullptr;
}

CError* CInstancePresetSelector::initChilds() {
    QEL_TRY_IN(getFullName(), CView::initChilds());
    const CString& registry = getAttrString(kAttrParamRegistry);
    if (registry.isEmpty() || registryListenerId != kNoChannelId) return nullptr;
    // The reference logs a client that does not resolve; the selector then listens to nothing.
    if (CAudioInterfaceClient* client = interfaceClient.get())
        client->listenRegistry(registry, this, registryListenerId);
    return nullptr;
}

void CInstancePresetSelector::releaseLinks() {
    if (registryListenerId != kNoChannelId) {
        if (CAudioInterfaceClient* client = interfaceClient.resolve())
            client->unlistenRegistry(registryListenerId);
        registryListenerId = kNoChannelId;
    }
    CView::releaseLinks();
}

void CInstancePresetSelector::onRegistryUpdate(bool factoryList, const CString&,
                                               const CArray<CString*>& names, uint32_t currentIndex) {
    if (factoryList) return;
    programNames = names;
    const int32_t shownBefore = currentProgram;
    // The audio side sends "no program" as the all-ones index.
    currentProgram = int32_t(currentIndex);
    // The answer to a step drops it and the steps before it. The registry tells a program more than once
    // (its presets load, its name follows): the program shown already leaves the steps waiting. Another
    // index (a program chosen elsewhere) ends every step still waiting.
    const int32_t answered = askedPrograms.indexOf(currentProgram);
    if (answered < 0 && currentProgram != shownBefore) askedPrograms.clearCount();
    for (int32_t i = answered; i >= 0; --i) askedPrograms.removeAt(i);
    CError::printAndDelete(updateReadout());
}

CError* CInstancePresetSelector::updateReadout() {
    CReadOut* view = readout.get();
    if (!view) return nullptr;
    CString shown;
    if (currentProgram >= 0 && currentProgram < programNames.size()) {
        CString prefix;
        CAudioParamRegistry::splitPresetName(*programNames[currentProgram], prefix, shown);
    }
    QEL_TRY_IN(getFullName(), view->setAttribute(CString(kAttrTitle), shown, true));
    return nullptr;
}

int32_t CInstancePresetSelector::nextProgram(int32_t current, int32_t count) {
    int32_t i = current >= -1 ? current + 1 : count - 1;
    if (i >= count) i = 0;
    return i;
}

int32_t CInstancePresetSelector::prevProgram(int32_t current, int32_t count) {
    const int32_t j = current <= 0 ? count : current;
    return j <= count ? j - 1 : 0;
}

int32_t CInstancePresetSelector::stepOrigin() const {
    return askedPrograms.isEmpty() ? currentProgram : askedPrograms[askedPrograms.size() - 1];
}

void CInstancePresetSelector::stepTo(int32_t index) {
    if (CAudioInterfaceClient* client = interfaceClient.get()) {
        askedPrograms.add(index);
        client->setCurrentProgram(registryListenerId, uint32_t(index));
    }
}

CError* CInstancePresetSelector::onNextPreset() {
    const int32_t count = programNames.size();
    if (registryListenerId == kNoChannelId || count == 0) return nullptr;
    stepTo(nextProgram(stepOrigin(), count));
    return nullptr;
}

CError* CInstancePresetSelector::onPrevPreset() {
    const int32_t count = programNames.size();
    if (registryListenerId == kNoChannelId || count == 0) return nullptr;
    stepTo(prevProgram(stepOrigin(), count));
    return nullptr;
}

CError* CInstancePresetSelector::onTextChanged() {
    CReadOut* view = readout.get();
    if (!view) return nullptr;
    // The accepted text goes as it stands, also when it is empty.
    const CString text = view->getAttrString(kAttrTitle);
    if (registryListenerId == kNoChannelId || currentProgram < 0) return nullptr;
    if (CAudioInterfaceClient* client = interfaceClient.resolve())
        client->renamePreset(registryListenerId, uint32_t(currentProgram), text);
    return nullptr;
}

} // namespace qel
