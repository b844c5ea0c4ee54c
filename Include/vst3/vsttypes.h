// Scalar types, enumerations and speaker arrangements of the VST3 audio interfaces.
#pragma once

#include "funknown.h"

namespace Steinberg::Vst {

using String128 = TChar[128];
using ParamID = uint32;
using ParamValue = double;
using SampleRate = double;
using TSamples = int64;
using TQuarterNotes = double;
using Sample32 = float;
using Sample64 = double;
using SpeakerArrangement = uint64;
using Speaker = uint64;
using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using UnitID = int32;
using ProgramListID = int32;
using KnobMode = int32;
using CtrlNumber = int16;
using ColorSpec = uint32;

// These arrays cross the binary interface, so their size is fixed: 128 characters of 2 bytes make
// 256. A build where TChar is 4 bytes wide stops here instead of shifting the fields behind such
// an array.
static_assert(sizeof(String128) == 256);

enum MediaTypes : int32 { kAudio = 0, kEvent = 1, kNumMediaTypes = 2 };
enum BusDirections : int32 { kInput = 0, kOutput = 1 };
enum BusTypes : int32 { kMain = 0, kAux = 1 };
enum IoModes : int32 { kSimple = 0, kAdvanced = 1, kOfflineProcessing = 2 };
enum SymbolicSampleSizes : int32 { kSample32 = 0, kSample64 = 1 };
enum ProcessModes : int32 { kRealtime = 0, kPrefetch = 1, kOffline = 2 };
enum KnobModes : int32 { kCircularMode = 0, kRelativCircularMode = 1, kLinearMode = 2 };

inline constexpr uint32 kNoTail = 0;
// The largest uint32 is a marker and not a length, so test for it before adding a tail to a sample
// count: 0xFFFFFFFF + 1 wraps to 0.
inline constexpr uint32 kInfiniteTail = 0xFFFFFFFFu;
inline constexpr UnitID kRootUnitId = 0;
inline constexpr UnitID kNoParentUnitId = -1;
inline constexpr ProgramListID kNoProgramListId = -1;
inline constexpr int32 kAllProgramInvalid = -1;
// ParamID is unsigned, so the marker has all bits set, and 0 stays usable as a parameter's id.
inline constexpr ParamID kNoParamId = 0xFFFFFFFFu;

// Restart flags for IComponentHandler::restartComponent.
enum RestartFlags : int32 {
    // The values are single bits, so one call can report several changes: kIoChanged |
    // kLatencyChanged is 0x2 | 0x8 = 0xA. A new flag must take an unused bit.
    kReloadComponent = 0x1,
    kIoChanged = 0x2,
    kParamValuesChanged = 0x4,
    kLatencyChanged = 0x8,
    kParamTitlesChanged = 0x10,
    kMidiCCAssignmentChanged = 0x20,
    kNoteExpressionChanged = 0x40,
    kIoTitlesChanged = 0x80,
    kPrefetchableSupportChanged = 0x100,
    kRoutingInfoChanged = 0x200,
    kKeyswitchChanged = 0x400,
    kParamIDMappingChanged = 0x800,
};

namespace SpeakerArr {
// A speaker is one bit, so an arrangement is the OR of its speakers and cannot hold the same
// speaker twice.
inline constexpr Speaker kSpeakerL = 1ull << 0;
inline constexpr Speaker kSpeakerR = 1ull << 1;
inline constexpr Speaker kSpeakerC = 1ull << 2;
inline constexpr Speaker kSpeakerLfe = 1ull << 3;
inline constexpr Speaker kSpeakerLs = 1ull << 4;
inline constexpr Speaker kSpeakerRs = 1ull << 5;
inline constexpr Speaker kSpeakerLc = 1ull << 6;
inline constexpr Speaker kSpeakerRc = 1ull << 7;
inline constexpr Speaker kSpeakerS = 1ull << 8;
inline constexpr Speaker kSpeakerSl = 1ull << 9;
inline constexpr Speaker kSpeakerSr = 1ull << 10;
inline constexpr Speaker kSpeakerTc = 1ull << 11;
// Bit 19 differs from kSpeakerL's bit 0, so the two one-channel arrangements compare unequal,
// 0x80000 against 0x1.
inline constexpr Speaker kSpeakerM = 1ull << 19;

inline constexpr SpeakerArrangement kEmpty = 0;
// A mono bus; Ardour announces mono as kSpeakerL instead, so accept arrangements by channel count.
inline constexpr SpeakerArrangement kMono = kSpeakerM;
inline constexpr SpeakerArrangement kStereo = kSpeakerL | kSpeakerR;
inline constexpr SpeakerArrangement k30Cine = kSpeakerL | kSpeakerR | kSpeakerC;
inline constexpr SpeakerArrangement k40Music = kSpeakerL | kSpeakerR | kSpeakerLs | kSpeakerRs;
inline constexpr SpeakerArrangement k50 = k30Cine | kSpeakerLs | kSpeakerRs;
// Adds bit 3 to k50: 0x37 | 0x8 = 0x3F, six set bits and so six channels.
inline constexpr SpeakerArrangement k51 = k50 | kSpeakerLfe;

// Channel count = number of set bits.
constexpr int32 getChannelCount(SpeakerArrangement arr) {
    return __builtin_popcountll(arr);
}
} // namespace SpeakerArr

} // namespace Steinberg::Vst
