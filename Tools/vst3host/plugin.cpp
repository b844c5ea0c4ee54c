/*
 * Opens a plug-in binary, lists what its factory offers, builds a component with its controller
 * and pushes audio blocks through it. The layers lean on each other: the factory of a Module feeds
 * listClasses and PluginInstance::create, and a Processor borrows a PluginInstance by reference.
 * They therefore have to go in the order Processor, PluginInstance, Module. Within a Processor the
 * order is negotiate, setup, start, process, stop. negotiate and setup read the bus layout again
 * and reallocate the buffers, so sample pointers fetched earlier are no longer valid after them.
 */
#include "plugin.h"

#include <vst3/helpers/streams.h>
#include <vst3/helpers/strings.h>

#include <dlfcn.h>
#include <sys/utsname.h>

#include <chrono>
#include <filesystem>

namespace vst3host {

namespace fs = std::filesystem;

namespace {

// Builds the path from the folder's own name: on an x86_64 machine "/p/Gain.vst3" gives
// "/p/Gain.vst3/Contents/x86_64-linux/Gain.so". It does not check that the file exists; load does.
std::string bundleBinary(const fs::path& bundle) {
    utsname machine{};
    std::string arch = uname(&machine) == 0 ? machine.machine : "x86_64";
    std::string name = bundle.filename().string();
    // A path with a trailing slash, such as "/p/Gain.vst3/", has an empty filename, and its
    // parent_path is the bundle folder itself.
    if (name.empty()) name = bundle.parent_path().filename().string();
    // The test for more than 5 characters keeps a folder called just ".vst3" from ending up with
    // an empty name.
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".vst3") == 0) name.resize(name.size() - 5);
    return (bundle / "Contents" / (arch + "-linux") / (name + ".so")).string();
}

} // namespace

// Each early return destroys the half-built module. The destructor looks at factory_, entered_ and
// handle_ to undo just the steps that were reached, so these have to be set as soon as their step
// succeeds.
std::unique_ptr<Module> Module::load(const std::string& path, std::string& error) {
    std::error_code ec;
    fs::path p(path);
    if (!fs::exists(p, ec)) {
        error = "no such bundle or file: " + path;
        return nullptr;
    }
    // dlopen searches the library path for a name without a slash instead of opening the file
    // named: make the path absolute first.
    const fs::path absolute = fs::absolute(p, ec);
    // If the absolute path cannot be worked out, the path goes on as it was given.
    if (!ec) p = absolute;
    std::unique_ptr<Module> module(new Module);
    module->binaryPath_ = fs::is_directory(p, ec) ? bundleBinary(p) : p.string();
    if (!fs::is_regular_file(module->binaryPath_, ec)) {
        error = "the bundle has no binary at " + module->binaryPath_;
        return nullptr;
    }
    // RTLD_NOW resolves the symbols at once, so a missing one fails here with a message and not in
    // the middle of processing. RTLD_LOCAL keeps the module's symbols from being used by libraries
    // loaded later.
    module->handle_ = dlopen(module->binaryPath_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module->handle_) {
        // dlerror clears its message when called and can return null, so it is called once and the
        // result kept.
        const char* why = dlerror();
        error = "cannot load " + module->binaryPath_ + ": " + (why ? why : "unknown error");
        return nullptr;
    }
    auto entry = reinterpret_cast<ModuleEntryFunc>(dlsym(module->handle_, "ModuleEntry"));
    auto exit = reinterpret_cast<ModuleExitFunc>(dlsym(module->handle_, "ModuleExit"));
    auto getFactory = reinterpret_cast<GetFactoryProc>(dlsym(module->handle_, "GetPluginFactory"));
    // entered_ is still false here, so the destructor closes the library without calling
    // ModuleExit. The same holds when ModuleEntry fails below.
    if (!entry || !exit || !getFactory) {
        error = "the module does not export ModuleEntry, ModuleExit and GetPluginFactory";
        return nullptr;
    }
    if (!entry(module->handle_)) {
        error = "ModuleEntry failed";
        return nullptr;
    }
    module->entered_ = true;
    module->factory_ = IPtr<IPluginFactory>(getFactory());
    if (!module->factory_) {
        error = "GetPluginFactory returned no factory";
        return nullptr;
    }
    return module;
}

// The factory's code lives in the library, so it has to be released while the library is still
// loaded. The same goes for objects made by the factory: every PluginInstance must be gone before
// its Module.
Module::~Module() {
    factory_.reset();
    if (entered_) {
        if (auto exit = reinterpret_cast<ModuleExitFunc>(dlsym(handle_, "ModuleExit"))) exit();
    }
    if (handle_) dlclose(handle_);
}

// A class whose getClassInfo fails is skipped, so a position in the result can differ from the
// factory's own index, which is kept in d.index.
std::vector<ClassDescription> listClasses(IPluginFactory* factory) {
    std::vector<ClassDescription> classes;
    auto factory2 = queryInterfaceOf<IPluginFactory2>(factory);
    for (int32 i = 0, n = factory->countClasses(); i < n; ++i) {
        ClassDescription d;
        d.index = i;
        PClassInfo info{};
        if (factory->getClassInfo(i, &info) != kResultOk) continue;
        std::memcpy(d.cid, info.cid, 16);
        d.cardinality = info.cardinality;
        d.category = field8ToString(info.category, sizeof info.category);
        d.name = field8ToString(info.name, sizeof info.name);
        PClassInfo2 info2{};
        // Without the second interface, or when its call fails, hasInfo2 stays false. That tells
        // an unavailable vendor or version from one the plug-in left empty.
        if (factory2 && factory2->getClassInfo2(i, &info2) == kResultOk) {
            d.hasInfo2 = true;
            d.classFlags = info2.classFlags;
            d.subCategories = field8ToString(info2.subCategories, sizeof info2.subCategories);
            d.vendor = field8ToString(info2.vendor, sizeof info2.vendor);
            d.version = field8ToString(info2.version, sizeof info2.version);
            d.sdkVersion = field8ToString(info2.sdkVersion, sizeof info2.sdkVersion);
        }
        classes.push_back(d);
    }
    return classes;
}

// The result points into the caller's vector, so it is valid as long as that vector lives and is
// not changed.
const ClassDescription* firstAudioClass(const std::vector<ClassDescription>& classes) {
    for (const ClassDescription& d : classes)
        if (d.category == kVstAudioEffectClass) return &d;
    return nullptr;
}

// Each flag is set right after its step has succeeded. An early return destroys p, and the
// destructor reads the flags to terminate just what was initialised.
std::unique_ptr<PluginInstance> PluginInstance::create(IPluginFactory* factory, const char* cid,
                                                       std::string& error) {
    std::unique_ptr<PluginInstance> p(new PluginInstance);
    // The host and handler objects are members because the plug-in is given pointers to them; they
    // have to live as long as the instance.
    p->host_ = IPtr<HostApplication>(new HostApplication);
    p->handler_ = IPtr<ComponentHandler>(new ComponentHandler);
    void* obj = nullptr;
    if (factory->createInstance(cid, IComponent::iid, &obj) != kResultOk || !obj) {
        error = "createInstance(IComponent) failed";
        return nullptr;
    }
    p->component_ = IPtr<IComponent>(static_cast<IComponent*>(obj));
    FUnknown* context = static_cast<IHostApplication*>(p->host_.get());
    if (p->component_->initialize(context) != kResultOk) {
        error = "IComponent::initialize failed";
        return nullptr;
    }
    p->componentInitialized_ = true;
    p->processor_ = queryInterfaceOf<IAudioProcessor>(p->component_.get());
    if (!p->processor_) {
        error = "the component has no IAudioProcessor";
        return nullptr;
    }
    // When the component is its own controller, the object has already been initialised above and
    // must not be initialised again. single_ records this for the destructor.
    p->controller_ = queryInterfaceOf<IEditController>(p->component_.get());
    p->single_ = static_cast<bool>(p->controller_);
    if (!p->controller_) {
        // A missing separate controller is not an error: controller_ stays null and the instance
        // can still process audio. A controller that exists but fails to initialise makes create
        // fail.
        TUID controllerId{};
        void* ctl = nullptr;
        if (p->component_->getControllerClassId(controllerId) == kResultOk &&
            factory->createInstance(controllerId, IEditController::iid, &ctl) == kResultOk && ctl) {
            p->controller_ = IPtr<IEditController>(static_cast<IEditController*>(ctl));
            if (p->controller_->initialize(context) != kResultOk) {
                error = "IEditController::initialize failed";
                return nullptr;
            }
            p->controllerInitialized_ = true;
            p->componentConnection_ = queryInterfaceOf<IConnectionPoint>(p->component_.get());
            p->controllerConnection_ = queryInterfaceOf<IConnectionPoint>(p->controller_.get());
            if (p->componentConnection_ && p->controllerConnection_) {
                p->componentConnection_->connect(p->controllerConnection_.get());
                p->controllerConnection_->connect(p->componentConnection_.get());
            } else {
                // Keeps both connection points or neither, which allows the destructor to test
                // just one of them before disconnecting both.
                p->componentConnection_.reset();
                p->controllerConnection_.reset();
            }
        }
    }
    if (p->controller_) {
        // The handler goes in before the state, so the controller already has one if it reports
        // something while it takes the state over.
        p->controller_->setComponentHandler(p->handler_.get());
        // The result is ignored on purpose here: a component that cannot save its state, or a
        // controller that refuses it, still gives a usable instance.
        p->syncController();
    }
    return p;
}

// host_ and handler_ are not reset here. As members they are released after this body, and so
// outlast the plug-in's use of them during terminate.
PluginInstance::~PluginInstance() {
    if (componentConnection_) {
        componentConnection_->disconnect(controllerConnection_.get());
        controllerConnection_->disconnect(componentConnection_.get());
    }
    componentConnection_.reset();
    controllerConnection_.reset();
    // A separate controller whose initialize failed was never given a handler, so there is none to
    // take back.
    if (controller_ && (single_ ? componentInitialized_ : controllerInitialized_))
        controller_->setComponentHandler(nullptr);
    // controllerInitialized_ stays false for a single object, which is then terminated once,
    // through the component below.
    if (controllerInitialized_) controller_->terminate();
    controller_.reset();
    processor_.reset();
    if (componentInitialized_) component_->terminate();
    component_.reset();
}

// bytes keeps its old content when the component cannot save.
bool PluginInstance::saveState(std::vector<uint8>& bytes) {
    IPtr<MemoryStream> stream(new MemoryStream);
    if (component_->getState(stream.get()) != kResultOk) return false;
    bytes = stream->data();
    return true;
}

// The component takes the state first. If the controller then refuses it, the result is false
// although the component already has the new state.
bool PluginInstance::loadState(const std::vector<uint8>& bytes, std::string& error) {
    IPtr<MemoryStream> stream(new MemoryStream(bytes));
    if (component_->setState(stream.get()) != kResultOk) {
        error = "the plug-in refused the state";
        return false;
    }
    if (controller_) {
        // The component has read the first stream and moved its position, so the controller gets a
        // fresh one that starts at the beginning.
        IPtr<MemoryStream> again(new MemoryStream(bytes));
        if (controller_->setComponentState(again.get()) != kResultOk) {
            error = "the controller refused the component state";
            return false;
        }
    }
    return true;
}

// False also when there is no controller, so the result alone does not tell that case from a
// refusal.
bool PluginInstance::syncController() {
    std::vector<uint8> bytes;
    if (!controller_ || !saveState(bytes)) return false;
    IPtr<MemoryStream> stream(new MemoryStream(bytes));
    return controller_->setComponentState(stream.get()) == kResultOk;
}

// channels must not be negative, since the default case uses it as a shift count.
SpeakerArrangement arrangementForChannels(int32 channels, bool monoAsLeft) {
    switch (channels) {
    case 0:
        return SpeakerArr::kEmpty;
    case 1:
        return monoAsLeft ? SpeakerArr::kSpeakerL : SpeakerArr::kMono;
    case 2:
        return SpeakerArr::kStereo;
    default:
        // Sets one bit for each channel from the lowest up: 6 channels give (1 << 6) - 1 = 63, six
        // bits set. Shifting a 64-bit value by 64 is undefined, so 64 and more take the full mask.
        return channels >= 64 ? ~0ull : (1ull << channels) - 1;
    }
}

// maxBlock_ is still 0 here, so each channel gets a one-sample buffer until setup() gives the real
// size. The plug-in is held by reference and has to outlive this object.
Processor::Processor(PluginInstance& plugin) : plugin_(plugin), events_(new EventList) {
    readLayout();
}

// Stopping here lets a caller return early from a running Processor, provided the instance still
// exists.
Processor::~Processor() {
    stop();
}

// Calls allocate at the end, which replaces the sample buffers: their content is lost and pointers
// from input32 and its siblings become invalid.
void Processor::readLayout() {
    auto read = [&](BusDirection dir, std::vector<BusLayout>& out) {
        out.clear();
        for (int32 i = 0, n = plugin_.component()->getBusCount(kAudio, dir); i < n; ++i) {
            BusLayout bus;
            BusInfo info{};
            // The arrangement is asked first and the plain channel count is the fallback. A
            // negative count becomes 0, because allocate casts it to an unsigned size.
            if (plugin_.processor()->getBusArrangement(dir, i, &bus.arrangement) == kResultOk)
                bus.channels = SpeakerArr::getChannelCount(bus.arrangement);
            else if (plugin_.component()->getBusInfo(kAudio, dir, i, &info) == kResultOk)
                bus.channels = std::max(0, info.channelCount);
            // A bus that answers neither question is still added, with 0 channels, so that a
            // position in the vector stays equal to the plug-in's bus index.
            out.push_back(bus);
        }
    };
    read(kInput, inputs_);
    read(kOutput, outputs_);
    allocate();
}

// The plug-in expects arrangements for all buses in one call, so the list starts from the current
// ones and bus 0 of each direction is replaced. A direction without buses ignores its channel
// count. This does not stop a running plug-in, so call it before start().
bool Processor::negotiate(int32 inputChannels, int32 outputChannels, bool monoAsLeft) {
    std::vector<SpeakerArrangement> in, out;
    for (const BusLayout& b : inputs_) in.push_back(b.arrangement);
    for (const BusLayout& b : outputs_) out.push_back(b.arrangement);
    if (!in.empty()) in[0] = arrangementForChannels(inputChannels, monoAsLeft);
    if (!out.empty()) out[0] = arrangementForChannels(outputChannels, monoAsLeft);
    tresult result = plugin_.processor()->setBusArrangements(in.data(), static_cast<int32>(in.size()),
                                                             out.data(), static_cast<int32>(out.size()));
    // Read back even after a refusal, because the plug-in may have settled on a layout other than
    // the one asked for or the one it had.
    readLayout();
    return result == kResultOk;
}

// Allocates both float and double samples for each channel, so the buffers fit whichever sample
// size setup() chose.
void Processor::allocate() {
    auto build = [&](const std::vector<BusLayout>& layout, std::vector<Storage>& store,
                     std::vector<AudioBusBuffers>& buffers) {
        store.assign(layout.size(), Storage{});
        buffers.assign(layout.size(), AudioBusBuffers{});
        for (size_t b = 0; b < layout.size(); ++b) {
            auto n = static_cast<size_t>(layout[b].channels);
            auto len = static_cast<size_t>(std::max(maxBlock_, 1));
            store[b].f.assign(n, std::vector<float>(len, 0.0f));
            store[b].d.assign(n, std::vector<double>(len, 0.0));
            for (size_t c = 0; c < n; ++c) {
                // These tables of channel pointers are what the plug-in receives. They are filled
                // after f and d have reached their full size, since a later reallocation would
                // leave them dangling.
                store[b].fp.push_back(store[b].f[c].data());
                store[b].dp.push_back(store[b].d[c].data());
            }
        }
    };
    build(inputs_, inStore_, inBuffers_);
    build(outputs_, outStore_, outBuffers_);
}

// Stops first, because setupProcessing is meant for an inactive plug-in. The new values are stored
// even if the plug-in refuses them, so check the result before start().
tresult Processor::setup(double sampleRate, int32 maxBlock, int32 mode, int32 sampleSize) {
    stop();
    maxBlock_ = maxBlock;
    sampleSize_ = sampleSize;
    mode_ = mode;
    sampleRate_ = sampleRate;
    ProcessSetup setup{mode, sampleSize, maxBlock, sampleRate};
    tresult result = plugin_.processor()->setupProcessing(&setup);
    // Has to come after maxBlock_ is set, as the buffers are sized from it.
    readLayout();
    return result;
}

// Starting twice does nothing the second time. Buses are activated before the component, so it
// already knows which ones are in use when it becomes active.
tresult Processor::start() {
    if (running_) return kResultOk;
    for (int32 i = 0, n = plugin_.component()->getBusCount(kAudio, kInput); i < n; ++i)
        plugin_.component()->activateBus(kAudio, kInput, i, 1);
    for (int32 i = 0, n = plugin_.component()->getBusCount(kAudio, kOutput); i < n; ++i)
        plugin_.component()->activateBus(kAudio, kOutput, i, 1);
    tresult result = plugin_.component()->setActive(1);
    if (result != kResultOk) return result;
    plugin_.processor()->setProcessing(1); // some plug-ins answer kNotImplemented here
    running_ = true;
    // Each start begins a new timeline at position 0. The state flags below tell the plug-in which
    // of the context's fields it may read.
    context_ = ProcessContext{};
    context_.sampleRate = sampleRate_;
    context_.tempo = 120.0;
    context_.timeSigNumerator = context_.timeSigDenominator = 4;
    context_.state = ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kTimeSigValid |
                     ProcessContext::kContTimeValid | ProcessContext::kProjectTimeMusicValid;
    return kResultOk;
}

// Undoes start() in reverse order, and does nothing when not running, so setup(), the destructor
// and callers can all call it freely.
void Processor::stop() {
    if (!running_) return;
    plugin_.processor()->setProcessing(0);
    plugin_.component()->setActive(0);
    running_ = false;
}

// There is no range check in these four accessors: bus and ch have to lie within the layout from
// inputs() or outputs(). Use the pair that matches sampleSize(), as process() passes on just that
// kind.
float* Processor::input32(int32 bus, int32 ch) {
    return inStore_[bus].fp[ch];
}
float* Processor::output32(int32 bus, int32 ch) {
    return outStore_[bus].fp[ch];
}
double* Processor::input64(int32 bus, int32 ch) {
    return inStore_[bus].dp[ch];
}
double* Processor::output64(int32 bus, int32 ch) {
    return outStore_[bus].dp[ch];
}

// Needs a successful start() before it. After an in-place block the result of a shared channel is
// in the input buffer, not where output32 or output64 point, because the output tables are put
// back at the end.
tresult Processor::process(int32 numSamples, bool inPlace) {
    // The bus structures are filled again for each block, since the plug-in can write to them, for
    // example to the silence flags.
    for (size_t b = 0; b < inBuffers_.size(); ++b) {
        inBuffers_[b].numChannels = inputs_[b].channels;
        inBuffers_[b].silenceFlags = 0;
        if (sampleSize_ == kSample64)
            inBuffers_[b].channelBuffers64 = inStore_[b].dp.data();
        else
            inBuffers_[b].channelBuffers32 = inStore_[b].fp.data();
    }
    for (size_t b = 0; b < outBuffers_.size(); ++b) {
        outBuffers_[b].numChannels = outputs_[b].channels;
        outBuffers_[b].silenceFlags = 0;
        // In place: output channel c uses input channel c of the same bus where there is one.
        auto& fp = outStore_[b].fp;
        auto& dp = outStore_[b].dp;
        for (size_t c = 0; c < fp.size(); ++c) {
            // With a mono input and a stereo output, output channel 0 shares the input's buffer
            // and channel 1 keeps its own.
            bool shared = inPlace && b < inStore_.size() && c < inStore_[b].f.size();
            fp[c] = shared ? inStore_[b].f[c].data() : outStore_[b].f[c].data();
            dp[c] = shared ? inStore_[b].d[c].data() : outStore_[b].d[c].data();
        }
        if (sampleSize_ == kSample64)
            outBuffers_[b].channelBuffers64 = dp.data();
        else
            outBuffers_[b].channelBuffers32 = fp.data();
    }
    ProcessData data;
    data.processMode = mode_;
    data.symbolicSampleSize = sampleSize_;
    data.numSamples = numSamples;
    data.numInputs = static_cast<int32>(inBuffers_.size());
    data.numOutputs = static_cast<int32>(outBuffers_.size());
    data.inputs = inBuffers_.empty() ? nullptr : inBuffers_.data();
    data.outputs = outBuffers_.empty() ? nullptr : outBuffers_.data();
    data.inputParameterChanges = &inputChanges;
    data.outputParameterChanges = &outputChanges;
    data.inputEvents = events_.get();
    data.processContext = &context_;
    // The steady clock has no fixed starting point, so just the differences between blocks carry
    // meaning.
    context_.systemTime = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    // Cleared before the call and not after, so the caller can read the changes from this block
    // until the next one starts.
    outputChanges.clear();
    tresult result = plugin_.processor()->process(&data);
    // The positions move after the call, so the plug-in sees the time of the block's first sample.
    context_.projectTimeSamples += numSamples;
    context_.continousTimeSamples += numSamples;
    // Counts quarter notes: 24000 samples at 48000 Hz are 0.5 s, and at 120 beats a minute that is
    // 0.5 * 2 = 1.
    context_.projectTimeMusic += numSamples / sampleRate_ * (context_.tempo / 60.0);
    // Queued changes are dropped once handed over, even if process failed, so none is delivered
    // twice.
    inputChanges.clear();
    // Restore the plug-in's own output buffers after an in-place block.
    if (inPlace)
        for (size_t b = 0; b < outStore_.size(); ++b)
            for (size_t c = 0; c < outStore_[b].fp.size(); ++c) {
                outStore_[b].fp[c] = outStore_[b].f[c].data();
                outStore_[b].dp[c] = outStore_[b].d[c].data();
            }
    return result;
}

// The bus and sample counts stay at the defaults of ProcessData, and no process context is passed.
// The timeline does not move, while both change queues are treated as in process().
tresult Processor::flushParameters() {
    ProcessData data;
    data.processMode = mode_;
    data.symbolicSampleSize = sampleSize_;
    data.inputParameterChanges = &inputChanges;
    data.outputParameterChanges = &outputChanges;
    data.inputEvents = events_.get();
    outputChanges.clear();
    tresult result = plugin_.processor()->process(&data);
    inputChanges.clear();
    return result;
}

} // namespace vst3host
