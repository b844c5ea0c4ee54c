/*
 * Implements the component, audio processor and edit controller interfaces on one object, with
 * neutral defaults for a derived plug-in to override. Bus lists, parameters, the processing setup
 * and the host's pointers are shared by all three roles, so a value set through one interface is
 * at once visible through the others. Host calls check their arguments, then read or change that
 * shared state; edits made by the plug-in travel the other way, through the component handler.
 * initialize and terminate count their calls to decide when the state is cleared.
 */
#include "vst3/helpers/singlecomponenteffect.h"

#include "vst3/helpers/strings.h"

namespace Steinberg::Vst {

SingleComponentEffect::SingleComponentEffect() = default;
SingleComponentEffect::~SingleComponentEffect() = default;

tresult SingleComponentEffect::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    // FUnknown and IPluginBase are reachable through several bases, so both are answered through
    // IComponent. This removes the ambiguity and gives the same FUnknown pointer on each query,
    // which hosts use to compare object identity.
    if (answerInterface<FUnknown, IComponent>(this, iid, obj) ||
        answerInterface<IPluginBase, IComponent>(this, iid, obj) ||
        answerInterface<IComponent>(this, iid, obj) || answerInterface<IAudioProcessor>(this, iid, obj) ||
        answerInterface<IEditController>(this, iid, obj))
        return kResultOk;
    *obj = nullptr;
    return kNoInterface;
}

bool SingleComponentEffect::isTypeOf(FIDString name, bool askBaseClass) const {
    return std::strcmp(name, "SingleComponentEffect") == 0 || (askBaseClass && FObject::isTypeOf(name, true));
}

tresult SingleComponentEffect::initialize(FUnknown* context) {
    // Only the step from depth 0 to 1 stores the context; a nested call just raises the count and
    // its context is ignored. A derived class that calls this first sees initializeDepth() == 1 on
    // the outer call, and should add its buses and parameters only then.
    if (initializeDepth_++ == 0) hostContext_ = IPtr<FUnknown>::shared(context);
    return kResultOk;
}

tresult SingleComponentEffect::terminate() {
    // A surplus terminate stops here, which keeps the depth from going below zero and upsetting
    // the next initialize.
    if (initializeDepth_ == 0) return kResultOk;
    // After two initialize calls the first terminate lowers the depth from 2 to 1 and returns; the
    // second reaches 0 and clears everything.
    if (--initializeDepth_ > 0) return kResultOk;
    // From here on, Parameter and Bus pointers obtained earlier from this object must no longer be
    // used, unless the caller holds its own reference to the parameter.
    parameters.removeAll();
    removeAudioBusses();
    removeEventBusses();
    componentHandler_.reset();
    hostContext_.reset();
    return kResultOk;
}

tresult SingleComponentEffect::getControllerClassId(TUID) {
    // The controller is this same object, so there is no separate controller class to name.
    return kNotImplemented;
}

tresult SingleComponentEffect::setIoMode(IoMode) {
    return kResultOk;
}

// Does not validate: a type other than kAudio selects the event lists, and a direction other than
// kInput the outputs. getBus and getBusCount therefore filter the host's values before calling it.
std::vector<SingleComponentEffect::Bus>& SingleComponentEffect::busList(MediaType type, BusDirection dir) {
    if (type == kAudio) return dir == kInput ? audioInputs_ : audioOutputs_;
    return dir == kInput ? eventInputs_ : eventOutputs_;
}

// Common lookup for host calls that name a bus; an unknown type, direction or index gives null,
// which the callers turn into kInvalidArgument.
SingleComponentEffect::Bus* SingleComponentEffect::getBus(MediaType type, BusDirection dir, int32 index) {
    if ((type != kAudio && type != kEvent) || (dir != kInput && dir != kOutput)) return nullptr;
    auto& list = busList(type, dir);
    if (index < 0 || index >= static_cast<int32>(list.size())) return nullptr;
    return &list[static_cast<size_t>(index)];
}

int32 SingleComponentEffect::getBusCount(MediaType type, BusDirection dir) {
    if ((type != kAudio && type != kEvent) || (dir != kInput && dir != kOutput)) return 0;
    return static_cast<int32>(busList(type, dir).size());
}

tresult SingleComponentEffect::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo* info) {
    Bus* bus = getBus(type, dir, index);
    if (!bus || !info) return kInvalidArgument;
    *info = BusInfo{};
    info->mediaType = type;
    info->direction = dir;
    // Audio buses derive the count from the speaker arrangement, so it follows setBusArrangements;
    // a stereo arrangement gives 2. Event buses use their stored number.
    info->channelCount = type == kAudio ? SpeakerArr::getChannelCount(bus->arrangement) : bus->channelCount;
    utf8ToField(bus->name, info->name, 128);
    info->busType = bus->busType;
    info->flags = bus->flags;
    return kResultOk;
}

tresult SingleComponentEffect::getRoutingInfo(RoutingInfo*, RoutingInfo*) {
    return kNotImplemented;
}

tresult SingleComponentEffect::activateBus(MediaType type, BusDirection dir, int32 index, TBool state) {
    Bus* bus = getBus(type, dir, index);
    if (!bus) return kInvalidArgument;
    // Only the flag is recorded; the bus keeps its place in the list, so indexes do not shift.
    bus->active = state != 0;
    return kResultOk;
}

tresult SingleComponentEffect::setActive(TBool state) {
    active_ = state != 0;
    return kResultOk;
}

// The default accepts the call without touching the stream. A plug-in with state overrides both
// this and getState.
tresult SingleComponentEffect::setState(IBStream*) {
    return kResultOk;
}
tresult SingleComponentEffect::getState(IBStream*) {
    return kResultOk;
}

tresult SingleComponentEffect::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                  SpeakerArrangement* outputs, int32 numOuts) {
    if (numIns < 0 || numOuts < 0 || (numIns > 0 && !inputs) || (numOuts > 0 && !outputs))
        return kInvalidArgument;
    // The number of buses is fixed by the plug-in. This check must come before sameCounts, which
    // reads one host entry for each existing bus.
    if (numIns != static_cast<int32>(audioInputs_.size()) ||
        numOuts != static_cast<int32>(audioOutputs_.size()))
        return kResultFalse;
    auto sameCounts = [](const std::vector<Bus>& buses, const SpeakerArrangement* arr) {
        for (size_t i = 0; i < buses.size(); ++i)
            if (SpeakerArr::getChannelCount(arr[i]) != SpeakerArr::getChannelCount(buses[i].arrangement))
                return false;
        return true;
    };
    // Both directions are checked before anything is written, so a refusal leaves all arrangements
    // as they were. Offering mono to a stereo bus compares 1 with 2 and returns kResultFalse.
    if (!sameCounts(audioInputs_, inputs) || !sameCounts(audioOutputs_, outputs)) return kResultFalse;
    // The host's own arrangement is stored even when only the channel count matched, so
    // getBusArrangement reports back exactly what was accepted.
    for (size_t i = 0; i < audioInputs_.size(); ++i) audioInputs_[i].arrangement = inputs[i];
    for (size_t i = 0; i < audioOutputs_.size(); ++i) audioOutputs_[i].arrangement = outputs[i];
    return kResultOk;
}

tresult SingleComponentEffect::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement* arr) {
    Bus* bus = getBus(kAudio, dir, index);
    if (!bus || !arr) return kInvalidArgument;
    *arr = bus->arrangement;
    return kResultOk;
}

tresult SingleComponentEffect::canProcessSampleSize(int32 symbolicSampleSize) {
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

tresult SingleComponentEffect::setupProcessing(ProcessSetup* setup) {
    if (!setup) return kInvalidArgument;
    // The call is virtual: a derived class that also accepts 64-bit samples in
    // canProcessSampleSize needs no change here. A refused setup leaves processSetup unchanged.
    if (canProcessSampleSize(setup->symbolicSampleSize) != kResultTrue) return kResultFalse;
    processSetup = *setup;
    return kResultOk;
}

tresult SingleComponentEffect::setProcessing(TBool state) {
    processing_ = state != 0;
    return kResultOk;
}

// Does no audio work and leaves the buffers untouched; the derived class supplies the processing.
tresult SingleComponentEffect::process(ProcessData*) {
    return kResultOk;
}

tresult SingleComponentEffect::setComponentState(IBStream*) {
    // Component and controller share one set of parameters, so what setState loaded is already in
    // place and the stream can be ignored.
    return kResultOk;
}

int32 SingleComponentEffect::getParameterCount() {
    return parameters.getParameterCount();
}

tresult SingleComponentEffect::getParameterInfo(int32 paramIndex, ParameterInfo* info) {
    Parameter* p = parameters.getParameterByIndex(paramIndex);
    if (!p || !info) return kInvalidArgument;
    *info = p->getInfo();
    return kResultOk;
}

tresult SingleComponentEffect::getParamStringByValue(ParamID id, ParamValue valueNormalized, TChar* string) {
    Parameter* p = parameters.getParameter(id);
    if (!p || !string) return kInvalidArgument;
    // The caller's buffer must hold 128 characters, the size toString passes on when it fills the
    // field.
    p->toString(valueNormalized, string);
    return kResultOk;
}

tresult SingleComponentEffect::getParamValueByString(ParamID id, TChar* string, ParamValue* valueNormalized) {
    Parameter* p = parameters.getParameter(id);
    if (!p || !string || !valueNormalized) return kInvalidArgument;
    // Text that is not a number gives kResultFalse and leaves the output value as it was.
    return p->fromString(string, *valueNormalized) ? kResultOk : kResultFalse;
}

ParamValue SingleComponentEffect::normalizedParamToPlain(ParamID id, ParamValue valueNormalized) {
    Parameter* p = parameters.getParameter(id);
    // With an unknown id the value passes through unchanged, since this signature has no way to
    // report an error.
    return p ? p->toPlain(valueNormalized) : valueNormalized;
}

ParamValue SingleComponentEffect::plainParamToNormalized(ParamID id, ParamValue plainValue) {
    Parameter* p = parameters.getParameter(id);
    return p ? p->toNormalized(plainValue) : plainValue;
}

ParamValue SingleComponentEffect::getParamNormalized(ParamID id) {
    Parameter* p = parameters.getParameter(id);
    return p ? p->getNormalized() : 0.0;
}

tresult SingleComponentEffect::setParamNormalized(ParamID id, ParamValue value) {
    Parameter* p = parameters.getParameter(id);
    if (!p) return kInvalidArgument;
    // The result is ignored on purpose of the contract: an unchanged value, or a NaN that was
    // refused, still returns kResultOk. Nothing is sent to the component handler from here.
    p->setNormalized(value);
    return kResultOk;
}

tresult SingleComponentEffect::setComponentHandler(IComponentHandler* handler) {
    // A null handler is accepted; the edit calls below then return kResultFalse until another is
    // set.
    componentHandler_ = IPtr<IComponentHandler>::shared(handler);
    return kResultOk;
}

IPlugView* SingleComponentEffect::createView(FIDString) {
    // Null means there is no editor; a derived class with one returns a new view whose reference
    // goes to the caller.
    return nullptr;
}

tresult SingleComponentEffect::beginEdit(ParamID id) {
    return componentHandler_ ? componentHandler_->beginEdit(id) : kResultFalse;
}

// Only informs the host and does not change the stored parameter, so the plug-in must set that
// itself. Calls belong between beginEdit and endEdit for the same id, which lets the host treat
// them as one gesture.
tresult SingleComponentEffect::performEdit(ParamID id, ParamValue valueNormalized) {
    return componentHandler_ ? componentHandler_->performEdit(id, valueNormalized) : kResultFalse;
}

tresult SingleComponentEffect::endEdit(ParamID id) {
    return componentHandler_ ? componentHandler_->endEdit(id) : kResultFalse;
}

tresult SingleComponentEffect::restartComponent(int32 flags) {
    return componentHandler_ ? componentHandler_->restartComponent(flags) : kResultFalse;
}

SingleComponentEffect::Bus* SingleComponentEffect::addBus(MediaType type, BusDirection dir,
                                                          const std::string& name, BusType busType,
                                                          uint32 flags, SpeakerArrangement arr,
                                                          int32 channels) {
    Bus bus;
    bus.name = name;
    bus.mediaType = type;
    bus.direction = dir;
    bus.busType = busType;
    bus.flags = flags;
    bus.arrangement = arr;
    bus.channelCount = channels;
    // A bus starts active only if its flags include kDefaultActive; later activateBus calls change
    // active but not flags.
    bus.active = (flags & BusInfo::kDefaultActive) != 0;
    auto& list = busList(type, dir);
    // Appending may move the whole list in memory, which is why pointers to earlier buses of this
    // list stop being valid.
    list.push_back(bus);
    return &list.back();
}

SingleComponentEffect::Bus* SingleComponentEffect::addAudioInput(const std::string& name,
                                                                 SpeakerArrangement arr, BusType type,
                                                                 uint32 flags) {
    // The channel count is 0 because getBusInfo works it out from the arrangement for audio buses.
    // Event buses do the reverse and pass arrangement 0.
    return addBus(kAudio, kInput, name, type, flags, arr, 0);
}

SingleComponentEffect::Bus* SingleComponentEffect::addAudioOutput(const std::string& name,
                                                                  SpeakerArrangement arr, BusType type,
                                                                  uint32 flags) {
    return addBus(kAudio, kOutput, name, type, flags, arr, 0);
}

SingleComponentEffect::Bus* SingleComponentEffect::addEventInput(const std::string& name, int32 channels,
                                                                 BusType type, uint32 flags) {
    return addBus(kEvent, kInput, name, type, flags, 0, channels);
}

SingleComponentEffect::Bus* SingleComponentEffect::addEventOutput(const std::string& name, int32 channels,
                                                                  BusType type, uint32 flags) {
    return addBus(kEvent, kOutput, name, type, flags, 0, channels);
}

void SingleComponentEffect::removeAudioBusses() {
    audioInputs_.clear();
    audioOutputs_.clear();
}

void SingleComponentEffect::removeEventBusses() {
    eventInputs_.clear();
    eventOutputs_.clear();
}

} // namespace Steinberg::Vst
