// One block of 32-bit stereo audio through a processor in real time, as a host's audio thread sends it:
// one input and one output bus of two channels, and the host's parameter changes (or none).
#pragma once

#include <vst3/ivstaudioprocessor.h>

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

} // namespace vst3test
