// One block of 32-bit stereo audio through a processor in real time, as a host's audio thread sends it:
// one input and one output bus of two channels, and the host's parameter changes (or none); the start
// of processing before it and the channels it reads and writes.
#pragma once

#include <vst3/ivstaudioprocessor.h>
#include <vst3/ivstcomponent.h>

#include <vector>

namespace vst3test {

inline Steinberg::tresult processStereoBlock(Steinberg::Vst::IAudioProcessor* processor, float** in,
                                             float** out, Steinberg::int32 frames,
                                             Steinberg::Vst::IParameterChanges* changes = nullptr) {
    using namespace Steinberg::Vst;
    AudioBusBuffers inBus{}, outBus{};
    inBus.numChannels = outBus.numChannels = 2;
    inBus.channelBuffers32 = in;
    outBus.channelBuffers32 = out;
    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = frames;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    data.inputParameterChanges = changes;
    return processor->process(&data);
}

// A host starting an instance's audio: its setup (real time, 32-bit, `frames` a block at `rateHz`), then
// active and processing. The first answer that is not kResultOk, or kResultOk when all three took it.
template <class Instance>
Steinberg::tresult startStereoProcessing(Instance* instance, Steinberg::int32 frames = 512,
                                         double rateHz = 48000.0) {
    using namespace Steinberg::Vst;
    ProcessSetup setup{kRealtime, kSample32, frames, rateHz};
    Steinberg::tresult result = instance->setupProcessing(&setup);
    if (result == Steinberg::kResultOk) result = instance->setActive(true);
    if (result == Steinberg::kResultOk) result = instance->setProcessing(true);
    return result;
}

// Silent stereo input and output channels of `frames` samples, with the channel pointers a block takes.
struct TStereoBuffers {
    explicit TStereoBuffers(Steinberg::int32 frames) {
        for (auto& c : channels) c.assign(size_t(frames), 0.0f);
        in[0] = channels[0].data();
        in[1] = channels[1].data();
        out[0] = channels[2].data();
        out[1] = channels[3].data();
    }
    TStereoBuffers(const TStereoBuffers&) = delete;
    TStereoBuffers& operator=(const TStereoBuffers&) = delete;

    std::vector<float> channels[4];
    float* in[2];
    float* out[2];
};

} // namespace vst3test
