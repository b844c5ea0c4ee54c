// Plug-in base, class factory and module entry points of the VST3 binary interface.
#pragma once

#include "funknown.h"

#include <cstddef>

namespace Steinberg {

// Slots 3-4 of IComponent and IEditController.
class IPluginBase : public FUnknown {
public:
    // context is the host's IHostApplication object (borrowed).
    virtual tresult initialize(FUnknown* context) = 0;
    // Ends what initialize began. The context is borrowed, so any reference the plug-in took on it
    // has to be released by the time this returns.
    virtual tresult terminate() = 0;
    static constexpr TUID iid = VST3_UID(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
};

// Filled in by getFactoryInfo. The struct crosses the module boundary as raw memory, so field
// order and sizes are fixed and the asserts below pin them.
struct PFactoryInfo {
    // Bits to be combined in flags; the value 4 has no name here.
    enum FactoryFlags : int32 {
        kNoFlags = 0,
        kClassesDiscardable = 1,
        kLicenseCheck = 2,
        kComponentNonDiscardable = 8,
        kUnicode = 16,
    };
    // Sizes include the terminator, so a terminated vendor holds at most 63 bytes of text.
    static constexpr int32 kNameSize = 64, kURLSize = 256, kEmailSize = 128;
    char8 vendor[kNameSize];
    char8 url[kURLSize];
    char8 email[kEmailSize];
    int32 flags;
};

struct PClassInfo {
    // Value for cardinality that sets no practical limit on the number of instances.
    static constexpr int32 kManyInstances = 0x7FFFFFFF;
    static constexpr int32 kCategorySize = 32, kNameSize = 64;
    TUID cid;
    int32 cardinality;
    char8 category[kCategorySize];
    char8 name[kNameSize];
};

// Bits for classFlags. kDistributable says the processor may run apart from its controller, so the
// two must not share memory or call each other directly.
enum ComponentFlags : uint32 {
    kDistributable = 1,
    kSimpleModeSupported = 2,
};

// Starts with the same four fields as PClassInfo at the same offsets; the additions begin at byte
// 116, where PClassInfo ends.
struct PClassInfo2 {
    static constexpr int32 kVendorSize = 64, kVersionSize = 64, kSubCategoriesSize = 128;
    TUID cid;
    int32 cardinality;
    char8 category[PClassInfo::kCategorySize];
    char8 name[PClassInfo::kNameSize];
    uint32 classFlags;
    // Several subcategories go into one string, separated by a vertical bar, as in "Fx|Delay".
    char8 subCategories[kSubCategoriesSize];
    char8 vendor[kVendorSize];
    char8 version[kVersionSize];
    char8 sdkVersion[kVersionSize];
};

// The text fields other than category and subCategories are UTF-16 here. The wider name takes 128
// bytes instead of 64, which moves classFlags from offset 116 to 180, so this struct cannot be
// overlaid on PClassInfo2.
struct PClassInfoW {
    TUID cid;
    int32 cardinality;
    char8 category[PClassInfo::kCategorySize];
    char16 name[PClassInfo::kNameSize];
    uint32 classFlags;
    char8 subCategories[PClassInfo2::kSubCategoriesSize];
    char16 vendor[PClassInfo2::kVendorSize];
    char16 version[PClassInfo2::kVersionSize];
    char16 sdkVersion[PClassInfo2::kVersionSize];
};

// 64 + 256 + 128 puts flags at 448, and its 4 bytes make 452 with no padding.
static_assert(sizeof(PFactoryInfo) == 452 && alignof(PFactoryInfo) == 4);
static_assert(offsetof(PFactoryInfo, url) == 64 && offsetof(PFactoryInfo, email) == 320 &&
              offsetof(PFactoryInfo, flags) == 448);
static_assert(sizeof(PClassInfo) == 116 && offsetof(PClassInfo, cardinality) == 16 &&
              offsetof(PClassInfo, category) == 20 && offsetof(PClassInfo, name) == 52);
static_assert(sizeof(PClassInfo2) == 440 && offsetof(PClassInfo2, classFlags) == 116 &&
              offsetof(PClassInfo2, subCategories) == 120 && offsetof(PClassInfo2, vendor) == 248 &&
              offsetof(PClassInfo2, version) == 312 && offsetof(PClassInfo2, sdkVersion) == 376);
static_assert(sizeof(PClassInfoW) == 696 && offsetof(PClassInfoW, name) == 52 &&
              offsetof(PClassInfoW, classFlags) == 180 && offsetof(PClassInfoW, subCategories) == 184 &&
              offsetof(PClassInfoW, vendor) == 312 && offsetof(PClassInfoW, version) == 440 &&
              offsetof(PClassInfoW, sdkVersion) == 568);

class IPluginFactory : public FUnknown {
public:
    virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
    // The class queries take an index from 0 to this count minus 1.
    virtual int32 countClasses() = 0;
    virtual tresult getClassInfo(int32 index, PClassInfo* info) = 0;
    // Returns a +1 reference in obj.
    virtual tresult createInstance(FIDString cid, FIDString iid, void** obj) = 0;
    static constexpr TUID iid = VST3_UID(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
};

// Derivation appends getClassInfo2 after the inherited virtual slots. The order of declarations is
// the binary interface, so methods must not be reordered or inserted.
class IPluginFactory2 : public IPluginFactory {
public:
    virtual tresult getClassInfo2(int32 index, PClassInfo2* info) = 0;
    static constexpr TUID iid = VST3_UID(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
};

class IPluginFactory3 : public IPluginFactory2 {
public:
    virtual tresult getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;
    // Gives the factory the host context before any component's initialize supplies one.
    virtual tresult setHostContext(FUnknown* context) = 0;
    static constexpr TUID iid = VST3_UID(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
};

// Class category of an audio effect or instrument, and of a separate edit controller.
inline constexpr const char* kVstAudioEffectClass = "Audio Module Class";
// A separate controller is listed as a class of its own, and IComponent::getControllerClassId
// names its cid.
inline constexpr const char* kVstComponentControllerClass = "Component Controller Class";
// What this layer reports as the interface version it was written against.
inline constexpr const char* kVstVersionString = "VST 3.7.14";

// Exported entry points of a Linux module (extern "C", default visibility). Load order:
// dlopen, ModuleEntry(handle), GetPluginFactory (+1 reference), ..., factory release, ModuleExit, dlclose.
using ModuleEntryFunc = bool (*)(void* sharedLibraryHandle);
using ModuleExitFunc = bool (*)();
using GetFactoryProc = IPluginFactory* (*)();

} // namespace Steinberg

// extern "C" keeps the symbol name unmangled so that dlsym can find it, and the visibility
// attribute exports it even when the module is built with hidden visibility.
#define VST3_EXPORT extern "C" __attribute__((visibility("default")))
