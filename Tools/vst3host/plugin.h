// Loading a VST3 module the Linux way and driving one plug-in instance from it.
//
// Module: dlopen -> ModuleEntry(handle) -> GetPluginFactory; on destruction the factory is released,
// then ModuleExit and dlclose. PluginInstance: createInstance(IComponent) -> initialize(host) ->
// edit controller (the same object, or a separate one from getControllerClassId, connected through
// IConnectionPoint) -> component handler; torn down in reverse. Processor: buffers, parameter
// changes and the set-up/activation sequence around process(). Everything here runs on one thread.
#pragma once

#include "host_objects.h"
#include <vst3/vst3.h>

#include <memory>
#include <string>
#include <vector>

namespace vst3host {

class Module {
public:
    // path: a bundle folder (<name>.vst3, the binary in Contents/<arch>-linux/<name>.so) or the binary.
    // Null with error set when the module cannot be loaded or lacks an entry point.
    static std::unique_ptr<Module> load(const std::string& path, std::string& error);
    ~Module();

    IPluginFactory* factory() const { return factory_.get(); }
    const std::string& binaryPath() const { return binaryPath_; }

private:
    Module() = default;
    void* handle_ = nullptr;
    bool entered_ = false;
    IPtr<IPluginFactory> factory_;
    std::string binaryPath_;
};

struct ClassDescription {
    int32 index = 0;
    char cid[16] = {};
    std::string name, category, subCategories, vendor, version, sdkVersion;
    int32 cardinality = 0;
    uint32 classFlags = 0;
    bool hasInfo2 = false;
};

// Every class of the factory (getClassInfo, and getClassInfo2 where the factory has it).
std::vector<ClassDescription> listClasses(IPluginFactory* factory);
// The first "Audio Module Class", or null.
const ClassDescription* firstAudioClass(const std::vector<ClassDescription>& classes);

class PluginInstance {
public:
    static std::unique_ptr<PluginInstance> create(IPluginFactory* factory, const char* cid,
                                                  std::string& error);
    ~PluginInstance();

    IComponent* component() const { return component_.get(); }
    IAudioProcessor* processor() const { return processor_.get(); }
    IEditController* controller() const { return controller_.get(); }
    ComponentHandler* handler() const { return handler_.get(); }
    bool isSingleComponent() const { return single_; }

    // Component state -> bytes; bytes -> component (and controller through setComponentState).
    bool saveState(std::vector<uint8>& bytes);
    bool loadState(const std::vector<uint8>& bytes, std::string& error);
    // Hands the component's state to the controller, as hosts do after loading.
    bool syncController();

private:
    PluginInstance() = default;
    IPtr<HostApplication> host_;
    IPtr<ComponentHandler> handler_;
    IPtr<IComponent> component_;
    IPtr<IAudioProcessor> processor_;
    IPtr<IEditController> controller_;
    IPtr<IConnectionPoint> componentConnection_, controllerConnection_;
    bool single_ = false;
    bool componentInitialized_ = false, controllerInitialized_ = false;
};

// One audio bus as the processor sees it.
struct BusLayout {
    SpeakerArrangement arrangement = 0;
    int32 channels = 0;
};

class Processor {
public:
    explicit Processor(PluginInstance& plugin);
    ~Processor();

    // Reads the bus layout (after any setBusArrangements) and sizes the buffers.
    void readLayout();
    // Asks for the given main-bus channel counts (other buses keep theirs), then reads the layout back.
    // True when the plug-in accepted.
    bool negotiate(int32 inputChannels, int32 outputChannels, bool monoAsLeft = false);

    // setupProcessing while inactive; then setActive(true) and setProcessing(true).
    tresult setup(double sampleRate, int32 maxBlock, int32 mode = kRealtime, int32 sampleSize = kSample32);
    tresult start();
    void stop();
    bool running() const { return running_; }

    // Processes numSamples (<= maxBlock) from the input buffers into the output buffers. inPlace hands
    // the plug-in the input buffers as outputs too (channels beyond the inputs get their own).
    tresult process(int32 numSamples, bool inPlace = false);
    // A call with no audio buses and 0 samples that only delivers parameter changes.
    tresult flushParameters();

    const std::vector<BusLayout>& inputs() const { return inputs_; }
    const std::vector<BusLayout>& outputs() const { return outputs_; }
    float* input32(int32 bus, int32 channel);
    float* output32(int32 bus, int32 channel);
    double* input64(int32 bus, int32 channel);
    double* output64(int32 bus, int32 channel);
    int32 maxBlock() const { return maxBlock_; }
    int32 sampleSize() const { return sampleSize_; }

    ParameterChanges inputChanges{64};
    ParameterChanges outputChanges{64};

private:
    struct Storage {
        std::vector<std::vector<float>> f;
        std::vector<std::vector<double>> d;
        std::vector<float*> fp;
        std::vector<double*> dp;
    };
    void allocate();

    PluginInstance& plugin_;
    std::vector<BusLayout> inputs_, outputs_;
    std::vector<Storage> inStore_, outStore_;
    std::vector<AudioBusBuffers> inBuffers_, outBuffers_;
    IPtr<EventList> events_;
    ProcessContext context_{};
    int32 maxBlock_ = 0;
    int32 sampleSize_ = kSample32;
    int32 mode_ = kRealtime;
    double sampleRate_ = 44100;
    bool running_ = false;
};

// The speaker arrangement hosts use for a channel count (mono: kMono, or kSpeakerL as Ardour sends it).
SpeakerArrangement arrangementForChannels(int32 channels, bool monoAsLeft = false);

} // namespace vst3host
