// Base of a plug-in whose audio processor and edit controller are one object.
//
// Lifecycle: created by the factory (count 1) -> initialize -> setupProcessing / bus arrangements
// -> setActive(true) -> setProcessing(true) -> process... -> setProcessing(false) -> setActive(false)
// -> terminate -> release. initialize and terminate may come in nested pairs on one object (Ardour
// initializes the component and then the same object as its controller, and terminates it twice):
// the first initialize and the last terminate do the work; initializeDepth() tells a derived class
// which call it is in. The last terminate releases the host context and the component handler and
// removes buses and parameters, so a later initialize starts afresh.
//
// IComponent::setState/getState and IEditController::setState/getState share one implementation
// (the same signature fills both slots): hosts that save both chunks get the same bytes twice, so
// loading must be idempotent. Both read and write from the stream's current position.
//
// Threads: process() runs on the audio thread; every other call on the host's main thread.
#pragma once

#include "../ivstaudioprocessor.h"
#include "../ivstcomponent.h"
#include "../ivsteditcontroller.h"
#include "fobject.h"
#include "parameters.h"

#include <string>
#include <vector>

namespace Steinberg::Vst {

class SingleComponentEffect : public FObject,
                              public IComponent,
                              public IAudioProcessor,
                              public IEditController {
public:
    struct Bus {
        std::string name; // UTF-8
        MediaType mediaType = kAudio;
        BusDirection direction = kInput;
        BusType busType = kMain;
        uint32 flags = BusInfo::kDefaultActive;
        SpeakerArrangement arrangement = 0; // audio buses
        int32 channelCount = 0;             // event buses
        bool active = false;
    };

    SingleComponentEffect();
    ~SingleComponentEffect() override;

    // ---- FUnknown ----
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }

    // ---- IPluginBase ----
    tresult initialize(FUnknown* context) override;
    tresult terminate() override;

    // ---- IComponent ----
    tresult getControllerClassId(TUID classId) override;
    tresult setIoMode(IoMode mode) override;
    int32 getBusCount(MediaType type, BusDirection dir) override;
    tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo* bus) override;
    tresult getRoutingInfo(RoutingInfo* inInfo, RoutingInfo* outInfo) override;
    tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) override;
    tresult setActive(TBool state) override;
    tresult setState(IBStream* state) override;
    tresult getState(IBStream* state) override;

    // ---- IAudioProcessor ----
    // Accepts arrangements whose channel counts match the current buses (mono may come as kSpeakerL).
    tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                               int32 numOuts) override;
    tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement* arr) override;
    tresult canProcessSampleSize(int32 symbolicSampleSize) override;
    uint32 getLatencySamples() override { return 0; }
    tresult setupProcessing(ProcessSetup* setup) override;
    tresult setProcessing(TBool state) override;
    tresult process(ProcessData* data) override;
    uint32 getTailSamples() override { return kNoTail; }

    // ---- IEditController ----
    tresult setComponentState(IBStream* state) override;
    int32 getParameterCount() override;
    tresult getParameterInfo(int32 paramIndex, ParameterInfo* info) override;
    tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, TChar* string) override;
    tresult getParamValueByString(ParamID id, TChar* string, ParamValue* valueNormalized) override;
    ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) override;
    ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) override;
    ParamValue getParamNormalized(ParamID id) override;
    tresult setParamNormalized(ParamID id, ParamValue value) override;
    tresult setComponentHandler(IComponentHandler* handler) override;
    IPlugView* createView(FIDString name) override;

    FIDString isA() const override { return "SingleComponentEffect"; }
    bool isTypeOf(FIDString name, bool askBaseClass = true) const override;

    // ---- for derived classes ----
    // Edits made by the plug-in itself, reported to the host (main thread). kResultFalse without a handler.
    tresult beginEdit(ParamID id);
    tresult performEdit(ParamID id, ParamValue valueNormalized);
    tresult endEdit(ParamID id);
    tresult restartComponent(int32 flags);

    // Buses are described in the order added (main before aux). A returned pointer stays valid until the
    // next bus of the same media type and direction is added or the buses are removed.
    Bus* addAudioInput(const std::string& name, SpeakerArrangement arr, BusType type = kMain,
                       uint32 flags = BusInfo::kDefaultActive);
    Bus* addAudioOutput(const std::string& name, SpeakerArrangement arr, BusType type = kMain,
                        uint32 flags = BusInfo::kDefaultActive);
    Bus* addEventInput(const std::string& name, int32 channels = 16, BusType type = kMain,
                       uint32 flags = BusInfo::kDefaultActive);
    Bus* addEventOutput(const std::string& name, int32 channels = 16, BusType type = kMain,
                        uint32 flags = BusInfo::kDefaultActive);
    void removeAudioBusses();
    void removeEventBusses();
    Bus* getBus(MediaType type, BusDirection dir, int32 index);

    int32 initializeDepth() const { return initializeDepth_; }
    bool isActive() const { return active_; }
    bool isProcessing() const { return processing_; }
    FUnknown* getHostContext() const { return hostContext_.get(); }
    IComponentHandler* getComponentHandler() const { return componentHandler_.get(); }

protected:
    std::vector<Bus>& busList(MediaType type, BusDirection dir);
    Bus* addBus(MediaType type, BusDirection dir, const std::string& name, BusType busType, uint32 flags,
                SpeakerArrangement arr, int32 channels);

    ParameterContainer parameters;
    ProcessSetup processSetup{kRealtime, kSample32, 1024, 44100.0};

private:
    std::vector<Bus> audioInputs_, audioOutputs_, eventInputs_, eventOutputs_;
    IPtr<FUnknown> hostContext_;
    IPtr<IComponentHandler> componentHandler_;
    int32 initializeDepth_ = 0;
    bool active_ = false;
    bool processing_ = false;
};

} // namespace Steinberg::Vst
