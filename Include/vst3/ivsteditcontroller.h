// The edit controller side of a VST3 plug-in: parameters, the host's component handler, units and
// program lists, messages between components, the channel context and the host application.
#pragma once

#include "ibstream.h"
#include "ipluginbase.h"
#include "vsttypes.h"

#include <cstddef>

namespace Steinberg {
// createView returns just a pointer, so a forward declaration is enough. It must stand in
// Steinberg, outside Vst, to name the same class as the view header.
class IPlugView;
}

namespace Steinberg::Vst {

struct ParameterInfo {
    // Bits 5 to 14 have no name here. The flags are independent and combine; a bypass switch
    // usually carries kCanAutomate | kIsBypass.
    enum ParameterFlags : int32 {
        kNoFlags = 0,
        kCanAutomate = 1 << 0,
        kIsReadOnly = 1 << 1,
        kIsWrapAround = 1 << 2,
        kIsList = 1 << 3,
        kIsHidden = 1 << 4,
        kIsProgramChange = 1 << 15,
        kIsBypass = 1 << 16,
    };
    // The id, not the index passed to getParameterInfo, identifies the parameter in automation and
    // saved projects, so it has to stay the same between releases of a plug-in.
    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    // With stepCount 3 the four values lie at 0, 1/3, 2/3 and 1 on the normalized scale; an on/off
    // switch has stepCount 1.
    int32 stepCount; // 0: continuous, n: n + 1 discrete values
    ParamValue defaultNormalizedValue;
    UnitID unitId;
    int32 flags;
};

// 4 + 3 * 256 + 4 = 776, already a multiple of 8, so the double follows without padding and the
// total is 776 + 8 + 4 + 4 = 792.
static_assert(sizeof(ParameterInfo) == 792 && alignof(ParameterInfo) == 8 &&
              offsetof(ParameterInfo, title) == 4 && offsetof(ParameterInfo, shortTitle) == 260 &&
              offsetof(ParameterInfo, units) == 516 && offsetof(ParameterInfo, stepCount) == 772 &&
              offsetof(ParameterInfo, defaultNormalizedValue) == 776 &&
              offsetof(ParameterInfo, unitId) == 784 && offsetof(ParameterInfo, flags) == 788);

// Implemented by the host; the plug-in reports edits of its parameters through it (UI thread).
class IComponentHandler : public FUnknown {
public:
    // One gesture is beginEdit, any number of performEdit calls, then endEdit with the same id.
    // The host uses the bracket to record automation and undo as one step, so a missing endEdit
    // leaves the parameter held.
    virtual tresult beginEdit(ParamID id) = 0;
    virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;
    virtual tresult endEdit(ParamID id) = 0;
    // flags is a bit set saying what changed, such as latency or parameter values, so that the
    // host asks for it again.
    virtual tresult restartComponent(int32 flags) = 0;
    static constexpr TUID iid = VST3_UID(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
};

// Optional extension of the handler; query it from the IComponentHandler and expect that it may be
// absent.
class IComponentHandler2 : public FUnknown {
public:
    virtual tresult setDirty(TBool state) = 0;
    virtual tresult requestOpenEditor(FIDString name) = 0;
    // Brackets edits of several parameters that belong together. Pairs with finishGroupEdit, and
    // each parameter still needs its own beginEdit and endEdit inside.
    virtual tresult startGroupEdit() = 0;
    virtual tresult finishGroupEdit() = 0;
    static constexpr TUID iid = VST3_UID(0xF040B4B3, 0xA36045EC, 0xABCDC045, 0xB4D5A2CC);
};

class IEditController : public IPluginBase {
public:
    // Receives what the processor wrote in IComponent::getState, so the controller must parse that
    // same format and bring its parameters into line with it.
    virtual tresult setComponentState(IBStream* state) = 0;
    // The controller's own data, such as view settings, kept apart from the processor state
    // delivered by setComponentState.
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
    virtual int32 getParameterCount() = 0;
    // Takes a position from 0 to getParameterCount() - 1, whereas the other parameter methods take
    // a ParamID. Mixing the two works by accident when ids happen to equal indexes.
    virtual tresult getParameterInfo(int32 paramIndex, ParameterInfo* info) = 0;
    // No size is passed: the buffer is a String128, so the text and its terminator must fit in 128
    // units.
    virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, TChar* string) = 0;
    virtual tresult getParamValueByString(ParamID id, TChar* string, ParamValue* valueNormalized) = 0;
    virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
    // Must be the inverse of normalizedParamToPlain, or values drift when the host converts back
    // and forth.
    virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
    virtual ParamValue getParamNormalized(ParamID id) = 0;
    // Updates the controller's copy and its view. It must not answer with performEdit, which would
    // send the host's own change back to it as a user edit.
    virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
    // The handler may be replaced or set to null later, so test it before every use.
    virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
    // Returns a +1 reference or null; name is "editor" (some hosts pass null).
    virtual IPlugView* createView(FIDString name) = 0;
    static constexpr TUID iid = VST3_UID(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
};

namespace ViewType {
inline constexpr const char* kEditor = "editor";
}

class IEditController2 : public FUnknown {
public:
    virtual tresult setKnobMode(KnobMode mode) = 0;
    // With onlyCheck true the method just answers whether help exists and opens nothing;
    // openAboutBox follows the same pattern.
    virtual tresult openHelp(TBool onlyCheck) = 0;
    virtual tresult openAboutBox(TBool onlyCheck) = 0;
    static constexpr TUID iid = VST3_UID(0x7F4EFE59, 0xF3204967, 0xAC27A3AE, 0xAFB63038);
};

class IEditControllerHostEditing : public FUnknown {
public:
    // Pairs with endEditFromHost: between the two the host is the one moving the parameter.
    virtual tresult beginEditFromHost(ParamID id) = 0;
    virtual tresult endEditFromHost(ParamID id) = 0;
    static constexpr TUID iid = VST3_UID(0xC1271208, 0x70594098, 0xB9DD34B3, 0x6BB0195E);
};

class IMidiMapping : public FUnknown {
public:
    // Asks which parameter a controller on this bus and channel drives. id is meaningful when the
    // call returns kResultTrue.
    virtual tresult getMidiControllerAssignment(int32 busIndex, int16 channel,
                                                CtrlNumber midiControllerNumber, ParamID* id) = 0;
    static constexpr TUID iid = VST3_UID(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);
};

// ---- Units and program lists ----

struct UnitInfo {
    UnitID id;
    // Links the units into a tree. It holds the id of another unit, not its index.
    UnitID parentUnitId;
    String128 name;
    // Matches ProgramListInfo::id; -1 stands for a unit without programs.
    ProgramListID programListId;
};

struct ProgramListInfo {
    ProgramListID id;
    String128 name;
    int32 programCount;
};

// Two ids and a 256-byte name put programListId at 264.
static_assert(sizeof(UnitInfo) == 268 && offsetof(UnitInfo, name) == 8 &&
              offsetof(UnitInfo, programListId) == 264);
static_assert(sizeof(ProgramListInfo) == 264 && offsetof(ProgramListInfo, programCount) == 260);

// Lists are walked by index first, and the id found in the returned struct is then used for the
// program queries. The text outputs are String128 buffers passed without a size.
class IUnitInfo : public FUnknown {
public:
    virtual int32 getUnitCount() = 0;
    virtual tresult getUnitInfo(int32 unitIndex, UnitInfo* info) = 0;
    virtual int32 getProgramListCount() = 0;
    virtual tresult getProgramListInfo(int32 listIndex, ProgramListInfo* info) = 0;
    virtual tresult getProgramName(ProgramListID listId, int32 programIndex, TChar* name) = 0;
    virtual tresult getProgramInfo(ProgramListID listId, int32 programIndex, CString attributeId,
                                   TChar* value) = 0;
    // Asked before getProgramPitchName, which gives names to single keys, as in a drum kit.
    virtual tresult hasProgramPitchNames(ProgramListID listId, int32 programIndex) = 0;
    virtual tresult getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch,
                                        TChar* name) = 0;
    virtual UnitID getSelectedUnit() = 0;
    virtual tresult selectUnit(UnitID unitId) = 0;
    virtual tresult getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel,
                                 UnitID* unitId) = 0;
    // The first argument has two meanings: with programIndex -1 it is a unit id, otherwise it is a
    // program list id.
    virtual tresult setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) = 0;
    static constexpr TUID iid = VST3_UID(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);
};

// Host side; queried from the component handler.
class IUnitHandler : public FUnknown {
public:
    virtual tresult notifyUnitSelection(UnitID unitId) = 0;
    // A programIndex of -1 means the whole list changed rather than one program.
    virtual tresult notifyProgramListChange(ProgramListID listId, int32 programIndex) = 0;
    static constexpr TUID iid = VST3_UID(0x4B5147F8, 0x4654486B, 0x8DAB30BA, 0x163A3C56);
};

class IProgramListData : public FUnknown {
public:
    // Answers per list, so a host asks this before getProgramData or setProgramData.
    virtual tresult programDataSupported(ProgramListID listId) = 0;
    virtual tresult getProgramData(ProgramListID listId, int32 programIndex, IBStream* data) = 0;
    virtual tresult setProgramData(ProgramListID listId, int32 programIndex, IBStream* data) = 0;
    static constexpr TUID iid = VST3_UID(0x8683B01F, 0x7B354F70, 0xA2651DEC, 0x353AF4FF);
};

// ---- Messages between a separate processor and controller ----

using AttrID = const char*;

// Host object. getString's size is in bytes; the result may be left unterminated when it is cut.
class IAttributeList : public FUnknown {
public:
    virtual tresult setInt(AttrID id, int64 value) = 0;
    virtual tresult getInt(AttrID id, int64* value) = 0;
    virtual tresult setFloat(AttrID id, double value) = 0;
    virtual tresult getFloat(AttrID id, double* value) = 0;
    // Passed without a length, so the string has to be null-terminated.
    virtual tresult setString(AttrID id, const TChar* string) = 0;
    // A buffer of 128 units is passed as 256 bytes.
    virtual tresult getString(AttrID id, TChar* string, uint32 sizeInBytes) = 0;
    virtual tresult setBinary(AttrID id, const void* data, uint32 sizeInBytes) = 0;
    // Hands out a pointer to memory of the list instead of filling a buffer. The caller must not
    // free it, and must copy the bytes to use them after the list is gone or changed.
    virtual tresult getBinary(AttrID id, const void** data, uint32* sizeInBytes) = 0;
    static constexpr TUID iid = VST3_UID(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4);
};

class IMessage : public FUnknown {
public:
    virtual FIDString getMessageID() = 0;
    // The id is the string the receiver compares in notify to tell kinds of message apart; the
    // payload goes into getAttributes.
    virtual void setMessageID(FIDString id) = 0;
    // Borrowed.
    virtual IAttributeList* getAttributes() = 0;
    static constexpr TUID iid = VST3_UID(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613);
};

// Implemented on both sides, and the host connects them to each other. other may be a proxy of the
// host, so it must not be cast to the plug-in's own class.
class IConnectionPoint : public FUnknown {
public:
    virtual tresult connect(IConnectionPoint* other) = 0;
    // Pointers kept from connect must be dropped here, because the peer can be destroyed
    // afterwards.
    virtual tresult disconnect(IConnectionPoint* other) = 0;
    virtual tresult notify(IMessage* message) = 0;
    static constexpr TUID iid = VST3_UID(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
};

// Host extra on IBStream.
class IStreamAttributes : public FUnknown {
public:
    // As a parameter the array type is a plain pointer, so the compiler does not check that the
    // caller's buffer has 128 units.
    virtual tresult getFileName(String128 name) = 0;
    virtual IAttributeList* getAttributes() = 0;
    static constexpr TUID iid = VST3_UID(0xD6CE2FFC, 0xEFAF4B8C, 0x9E74F1BB, 0x12DA44B4);
};

// ---- Host application (the context handed to initialize) ----

class IHostApplication : public FUnknown {
public:
    virtual tresult getName(String128 name) = 0;
    // For IMessage and IAttributeList, pass that interface's id as both cid and iid.
    virtual tresult createInstance(TUID cid, TUID iid, void** obj) = 0;
    static constexpr TUID iid = VST3_UID(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
};

// Implemented by the host and queried from its context; lets a plug-in find out whether the host
// makes use of a given plug-in interface.
class IPlugInterfaceSupport : public FUnknown {
public:
    virtual tresult isPlugInterfaceSupported(const TUID iid) = 0;
    static constexpr TUID iid = VST3_UID(0x4FB58B9E, 0x9EAA4E0F, 0xAB361C1C, 0xCCB56FEA);
};

// ---- Channel context (the host tells the plug-in about the track it sits on) ----

namespace ChannelContext {

// Implemented by the plug-in's controller. The host can call it again when the track changes, for
// example after renaming, and a key may be missing from the list, so check the result of every
// get.
class IInfoListener : public FUnknown {
public:
    // list is borrowed; add a reference to keep it.
    virtual tresult setChannelContextInfos(IAttributeList* list) = 0;
    static constexpr TUID iid = VST3_UID(0x0F194781, 0x8D984ADA, 0xBBA0C1EF, 0xC011D8D0);
};

// The keys are attribute ids for the list, and each value must be read with the getter of its
// type: texts with getString, lengths, color and indexes with getInt.
inline constexpr const char* kChannelUIDKey = "channel uid";
// Counts characters, while getString takes bytes: a length of n needs a buffer of (n + 1) * 2
// bytes to hold the terminator too.
inline constexpr const char* kChannelUIDLengthKey = "channel uid length";
inline constexpr const char* kChannelRuntimeIDKey = "channel runtime id";
inline constexpr const char* kChannelNameKey = "channel name";
inline constexpr const char* kChannelNameLengthKey = "channel name length";
inline constexpr const char* kChannelColorKey = "channel color";
// Counting starts at 1, not 0, within the namespace named by the keys below.
inline constexpr const char* kChannelIndexKey = "channel index";
inline constexpr const char* kChannelIndexNamespaceOrderKey = "channel index namespace order";
inline constexpr const char* kChannelIndexNamespaceKey = "channel index namespace";
inline constexpr const char* kChannelIndexNamespaceLengthKey = "channel index namespace length";
// Binary data, read with getBinary and therefore borrowed from the list.
inline constexpr const char* kChannelImageKey = "channel image";
inline constexpr const char* kChannelPluginLocationKey = "channel plugin location";
// The underlying type is int64 to match the value that getInt delivers.
enum ChannelPluginLocation : int64 { kPreVolumeFader = 0, kPostVolumeFader = 1, kUsedAsPanner = 2 };

} // namespace ChannelContext

} // namespace Steinberg::Vst
