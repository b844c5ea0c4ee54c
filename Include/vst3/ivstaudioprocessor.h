// The audio processor interface of a VST3 plug-in: bus arrangements, processing set-up, the
// per-block process data, parameter-change queues and event lists.
#pragma once

#include "funknown.h"
#include "vsttypes.h"

#include <cstddef>

namespace Steinberg::Vst {

// ---- Parameter changes (host objects; pointers obtained from them are borrowed) ----

class IParamValueQueue : public FUnknown {
public:
    virtual ParamID getParameterId() = 0;
    // Valid indexes for getPoint run from 0 to this count minus 1. The points describe one
    // parameter's curve within the current block.
    virtual int32 getPointCount() = 0;
    // sampleOffset counts from the start of the block, and value is normalized to 0..1. Both are
    // written through the pointers, so check the result before using them.
    virtual tresult getPoint(int32 index, int32* sampleOffset, ParamValue* value) = 0;
    // Points are expected in order of rising sampleOffset. index receives the position of the new
    // point.
    virtual tresult addPoint(int32 sampleOffset, ParamValue value, int32* index) = 0;
    static constexpr TUID iid = VST3_UID(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
};

class IParameterChanges : public FUnknown {
public:
    virtual int32 getParameterCount() = 0;
    virtual IParamValueQueue* getParameterData(int32 index) = 0;
    // Used to report changes through outputParameterChanges: name the parameter by id, then fill
    // the returned queue with addPoint. index receives the position of the queue, and the returned
    // pointer can be null when none could be added.
    virtual IParamValueQueue* addParameterData(const ParamID* id, int32* index) = 0;
    static constexpr TUID iid = VST3_UID(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
};

// ---- Events ----

struct NoteOnEvent {
    // channel and pitch share the first 4 bytes; the other four fields bring the size to 20.
    int16 channel, pitch;
    // tuning is in cents and velocity is normalized to 0..1.
    float tuning, velocity;
    // noteId ties later note-off and note-expression events to this note; -1 means no id, in which
    // case channel and pitch identify the note.
    int32 length, noteId;
};
// The fields are not in the order of NoteOnEvent: velocity sits at offset 4 here and tuning at 12,
// against 8 and 4 there. Reading one struct through the other's union member gives wrong values.
struct NoteOffEvent {
    int16 channel, pitch;
    float velocity;
    int32 noteId;
    float tuning;
};
struct DataEvent {
    uint32 size, type;
    // The event carries just the pointer, not the bytes, so copying an Event does not copy its
    // data. Code that keeps the event beyond the call needs its own copy.
    const uint8* bytes;
};
struct PolyPressureEvent {
    int16 channel, pitch;
    float pressure;
    int32 noteId;
};
struct NoteExpressionValueEvent {
    uint32 typeId;
    int32 noteId;
    double value;
};
struct NoteExpressionTextEvent {
    uint32 typeId;
    int32 noteId;
    uint32 textLen;
    // Three 4-byte fields end at 12, so 4 bytes of padding put the pointer at 16. With a size of
    // 24 this struct fills the whole union.
    const TChar* text;
};
struct LegacyMIDICCOutEvent {
    uint8 controlNumber;
    int8 channel, value, value2;
};

// A tagged union: type tells which member is valid, and the others must not be read.
struct Event {
    enum EventFlags : uint16 { kIsLive = 1 };
    // Chord and scale events have numbers but no union member in this declaration. The last value
    // is the top of the uint16 range, far from the consecutive ones.
    enum EventTypes : uint16 {
        kNoteOnEvent = 0,
        kNoteOffEvent = 1,
        kDataEvent = 2,
        kPolyPressureEvent = 3,
        kNoteExpressionValueEvent = 4,
        kNoteExpressionTextEvent = 5,
        kChordEvent = 6,
        kScaleEvent = 7,
        kLegacyMIDICCOutEvent = 65535,
    };
    int32 busIndex;
    // Counted from the start of the block, like the offsets of parameter points.
    int32 sampleOffset;
    TQuarterNotes ppqPosition;
    uint16 flags;
    uint16 type;
    union {
        NoteOnEvent noteOn;
        NoteOffEvent noteOff;
        DataEvent data;
        PolyPressureEvent polyPressure;
        NoteExpressionValueEvent noteExpressionValue;
        NoteExpressionTextEvent noteExpressionText;
        LegacyMIDICCOutEvent midiCCOut;
        // Fixes the union at 24 bytes, so the event is 24 + 24 = 48 bytes whichever member is in
        // use.
        char payload[24];
    };
};

// flags and type end at byte 20; the union holds pointers and a double, so it is aligned to 8 and
// starts at 24.
static_assert(sizeof(Event) == 48 && alignof(Event) == 8 && offsetof(Event, ppqPosition) == 8 &&
              offsetof(Event, flags) == 16 && offsetof(Event, type) == 18 && offsetof(Event, noteOn) == 24);
static_assert(sizeof(NoteOnEvent) == 20 && sizeof(NoteOffEvent) == 16 && sizeof(DataEvent) == 16 &&
              sizeof(NoteExpressionTextEvent) == 24 && offsetof(NoteExpressionTextEvent, text) == 16);

class IEventList : public FUnknown {
public:
    virtual int32 getEventCount() = 0;
    virtual tresult getEvent(int32 index, Event* e) = 0;
    virtual tresult addEvent(Event* e) = 0;
    static constexpr TUID iid = VST3_UID(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);
};

// ---- Process set-up and data ----

struct ProcessSetup {
    int32 processMode;
    int32 symbolicSampleSize;
    // Upper bound for ProcessData::numSamples. Blocks may be shorter, so buffers are sized from
    // this value and loops run on numSamples.
    int32 maxSamplesPerBlock;
    SampleRate sampleRate;
};

struct AudioBusBuffers {
    int32 numChannels = 0;
    // A stereo bus with both channels silent has the value 3. The buffers still have to hold valid
    // samples, since the flags are no substitute for them.
    uint64 silenceFlags = 0; // bit n: channel n is silent (a hint)
    // ProcessData::symbolicSampleSize decides which pointer is meant. Both share the same storage,
    // so a null test on either covers both.
    union {
        Sample32** channelBuffers32 = nullptr;
        Sample64** channelBuffers64;
    };
};

struct Chord {
    uint8 keyNote;
    uint8 rootNote;
    int16 chordMask;
};

// The rate is the pair of fields: 30 with kPullDownRate means 29.97 frames per second, and
// kDropRate marks drop-frame counting.
struct FrameRate {
    enum FrameRateFlags : uint32 { kPullDownRate = 1, kDropRate = 2 };
    uint32 framesPerSecond;
    uint32 flags;
};

struct ProcessContext {
    // The bits with Valid in their name say which fields below may be read; tempo, for example,
    // has meaning when kTempoValid is set. kPlaying, kCycleActive and kRecording describe the
    // transport instead. The numbering has gaps, so bits must be tested by name.
    enum StatesAndFlags : uint32 {
        kPlaying = 1 << 1,
        kCycleActive = 1 << 2,
        kRecording = 1 << 3,
        kSystemTimeValid = 1 << 8,
        kProjectTimeMusicValid = 1 << 9,
        kTempoValid = 1 << 10,
        kBarPositionValid = 1 << 11,
        kCycleValid = 1 << 12,
        kTimeSigValid = 1 << 13,
        kSmpteValid = 1 << 14,
        kClockValid = 1 << 15,
        kContTimeValid = 1 << 17,
        kChordValid = 1 << 18,
    };
    uint32 state;
    double sampleRate;
    // Has no validity bit, and neither does sampleRate: both are filled in whenever a context is
    // passed.
    TSamples projectTimeSamples;
    int64 systemTime;
    // Unlike projectTimeSamples, this count does not jump back when the transport loops.
    TSamples continousTimeSamples;
    TQuarterNotes projectTimeMusic;
    TQuarterNotes barPositionMusic;
    TQuarterNotes cycleStartMusic;
    TQuarterNotes cycleEndMusic;
    double tempo;
    int32 timeSigNumerator;
    int32 timeSigDenominator;
    Chord chord;
    int32 smpteOffsetSubframes;
    FrameRate frameRate;
    // Ends at byte 108; the struct is padded to 112 because of its 8-byte members.
    int32 samplesToNextClock;
};

struct ProcessData {
    int32 processMode = kRealtime;
    int32 symbolicSampleSize = kSample32;
    int32 numSamples = 0; // 0: a call that only flushes parameter changes
    int32 numInputs = 0;  // audio buses present in inputs
    int32 numOutputs = 0;
    // Points to numInputs entries, one per bus. It can be null in a flush call, so test the counts
    // before reading buffers.
    AudioBusBuffers* inputs = nullptr;
    AudioBusBuffers* outputs = nullptr;
    // This and the pointers below are optional and may be null in any block.
    IParameterChanges* inputParameterChanges = nullptr;
    IParameterChanges* outputParameterChanges = nullptr;
    IEventList* inputEvents = nullptr;
    IEventList* outputEvents = nullptr;
    ProcessContext* processContext = nullptr;
};

static_assert(sizeof(ProcessSetup) == 24 && alignof(ProcessSetup) == 8 &&
              offsetof(ProcessSetup, maxSamplesPerBlock) == 8 && offsetof(ProcessSetup, sampleRate) == 16);
static_assert(sizeof(AudioBusBuffers) == 24 && offsetof(AudioBusBuffers, silenceFlags) == 8 &&
              offsetof(AudioBusBuffers, channelBuffers32) == 16);
static_assert(sizeof(ProcessData) == 80 && offsetof(ProcessData, numSamples) == 8 &&
              offsetof(ProcessData, numInputs) == 12 && offsetof(ProcessData, numOutputs) == 16 &&
              offsetof(ProcessData, inputs) == 24 && offsetof(ProcessData, outputs) == 32 &&
              offsetof(ProcessData, inputParameterChanges) == 40 &&
              offsetof(ProcessData, outputParameterChanges) == 48 &&
              offsetof(ProcessData, inputEvents) == 56 && offsetof(ProcessData, outputEvents) == 64 &&
              offsetof(ProcessData, processContext) == 72);
static_assert(sizeof(ProcessContext) == 112 && alignof(ProcessContext) == 8 &&
              offsetof(ProcessContext, sampleRate) == 8 &&
              offsetof(ProcessContext, projectTimeSamples) == 16 &&
              offsetof(ProcessContext, systemTime) == 24 &&
              offsetof(ProcessContext, continousTimeSamples) == 32 &&
              offsetof(ProcessContext, projectTimeMusic) == 40 && offsetof(ProcessContext, tempo) == 72 &&
              offsetof(ProcessContext, timeSigNumerator) == 80 && offsetof(ProcessContext, chord) == 88 &&
              offsetof(ProcessContext, smpteOffsetSubframes) == 92 &&
              offsetof(ProcessContext, frameRate) == 96 &&
              offsetof(ProcessContext, samplesToNextClock) == 104);

// Call order: setupProcessing and bus arrangements while inactive, then IComponent::setActive(true),
// setProcessing(true), process() per block on the audio thread, setProcessing(false), setActive(false).
class IAudioProcessor : public FUnknown {
public:
    // Each array has one entry per bus. A plug-in that cannot accept the proposal returns
    // kResultFalse, and the host then asks getBusArrangement what it offers instead.
    virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                       int32 numOuts) = 0;
    virtual tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement* arr) = 0;
    virtual tresult canProcessSampleSize(int32 symbolicSampleSize) = 0;
    virtual uint32 getLatencySamples() = 0;
    // Gives the limits for the calls to process that follow, so this is the place to learn the
    // block size before allocating memory in setActive.
    virtual tresult setupProcessing(ProcessSetup* setup) = 0;
    virtual tresult setProcessing(TBool state) = 0;
    // Runs on the real-time thread, so it must not block or allocate. data and what it points to
    // belong to the host and are valid during the call.
    virtual tresult process(ProcessData* data) = 0;
    // Number of samples the output goes on sounding after the input falls silent; it lets the host
    // decide when it can stop calling process.
    virtual uint32 getTailSamples() = 0;
    static constexpr TUID iid = VST3_UID(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
};

class IProcessContextRequirements : public FUnknown {
public:
    // A separate numbering from ProcessContext::StatesAndFlags: tempo is bit 6 here and bit 10
    // there, so the two sets cannot be mixed. Tempo plus transport state gives 0x40 | 0x400 =
    // 0x440.
    enum Flags : uint32 {
        kNeedSystemTime = 1 << 0,
        kNeedContinousTimeSamples = 1 << 1,
        kNeedProjectTimeMusic = 1 << 2,
        kNeedBarPositionMusic = 1 << 3,
        kNeedCycleMusic = 1 << 4,
        kNeedSamplesToNextClock = 1 << 5,
        kNeedTempo = 1 << 6,
        kNeedTimeSignature = 1 << 7,
        kNeedChord = 1 << 8,
        kNeedFrameRate = 1 << 9,
        kNeedTransportState = 1 << 10,
    };
    virtual uint32 getProcessContextRequirements() = 0;
    static constexpr TUID iid = VST3_UID(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);
};

class IAudioPresentationLatency : public FUnknown {
public:
    // Reported per bus, and distinct from getLatencySamples: this is the delay between the plug-in
    // and what is heard or recorded, told to the plug-in by the host.
    virtual tresult setAudioPresentationLatencySamples(BusDirection dir, int32 busIndex,
                                                       uint32 latencyInSamples) = 0;
    static constexpr TUID iid = VST3_UID(0x309ECE78, 0xEB7D4FAE, 0x8B2225D9, 0x09FD08B6);
};

} // namespace Steinberg::Vst
