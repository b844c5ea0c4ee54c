// Definition objects of the shared document that tell the process graph how its processes meet the
// parameters. Each stands as a child of a process definition, checks its attributes while the tree
// is built and is read-only afterwards:
// - CAudioParamAllocDef ("audio:param-alloc"): a process's parameter slot and the parameter filling it;
// - CAudioParamRemapDef ("audio:param-remap"): parameter names redirected to other names;
// - CAudioParamSharedStorage ("audio:param-shared-storage"): a parameter kept in step with an entry of
//   one of the application-data stores.
// None has attribute or event handlers; readers use the fields directly.
// Library: qel_audio_params.
#pragma once

#include "Core/CAppData.h"
#include "Core/CObject.h"

namespace qel {

constexpr char kErrAudioParamAllocDefInvalidParamName[] =
    "@qelstr_CAudioParamAllocDef_init_InvalidParamName Invalid parameter name specified.";
constexpr char kErrAudioParamAllocDefInvalidIndex[] =
    "@qelstr_CAudioParamAllocDef_init_InvalidIndex Invalid parameter's '%1' index '%2' specified.";
constexpr char kErrAudioParamRemapDefInvalidRemap[] =
    "@qelstr_CAudioParamRemapDef_init_InvalidRemap Invalid remapping string '%1' defined.";
constexpr char kErrAudioParamRemapDefNoRemapsDefined[] =
    "@qelstr_CAudioParamRemapDef_init_NoRemapsDefined No remappings defined.";
constexpr char kErrAudioParamSharedStorageInvalidParamName[] =
    "@qelstr_CAudioParamSharedStorage_init_InvalidParamName Invalid parameter name specified.";
constexpr char kErrAudioParamSharedStorageInvalidDataName[] =
    "@qelstr_CAudioParamSharedStorage_init_InvalidDataName Invalid shared data name specified.";
constexpr char kErrAudioParamSharedStorageInvalidStorageType[] =
    "@qelstr_CAudioParamSharedStorage_init_InvalidStorageType Invalid storage type \"%1\" specified.";

inline constexpr const char* kTagParamAlloc = "audio:param-alloc";
inline constexpr const char* kTagParamRemap = "audio:param-remap";
inline constexpr const char* kTagParamSharedStorage = "audio:param-shared-storage";

// Attributes of CAudioParamAllocDef.
inline constexpr const char* kAttrAllocParamName = "param-name";
inline constexpr const char* kAttrAllocIndex = "index";
inline constexpr const char* kAttrAllocUseAllGroups = "use-all-groups";
inline constexpr const char* kAttrAllocUseAllElements = "use-all-elements";
inline constexpr const char* kAttrAllocIsSmoothUpdate = "is-smooth-update";
// Attributes of CAudioParamRemapDef, and the attribute of its content children that holds remaps.
inline constexpr const char* kAttrRemapOrig = "orig";
inline constexpr const char* kAttrRemapNew = "new";
inline constexpr const char* kAttrRemapContentValue = "value";
// Attributes of CAudioParamSharedStorage.
inline constexpr const char* kAttrParamStorageParam = "param";
inline constexpr const char* kAttrParamStorageDataName = "data-name";
inline constexpr const char* kAttrParamStorageType = "storage-type";

class CAudioParamAllocDef : public CObject {
public:
    [[nodiscard]] CError* init() override;

    // "param-name": the parameter, relative to the process (the attribute's own text: the object is
    // read-only once loaded).
    const CString* paramName = &emptyString;
    int32_t index = 0;           // "index": the process's parameter slot
    bool useAllGroups = false;   // "use-all-groups"
    bool useAllElements = false; // "use-all-elements"
    bool smoothUpdate = false;   // "is-smooth-update"

    static CObject* create() { return new CAudioParamAllocDef(); }
};

// One name redirection: a parameter looked up under oldName is taken from newName.
struct TAudioParamRemap {
    CString oldName;
    CString newName;
};

class CAudioParamRemapDef : public CObject {
public:
    // Reads the attribute pair ("orig", "new") and the pairs of every "content" child.
    [[nodiscard]] CError* initChilds() override;

    COwnedArray<TAudioParamRemap> remaps; // in reading order

    static CObject* create() { return new CAudioParamRemapDef(); }

private:
    [[nodiscard]] CError* addPairs(const CString& text);
};

// The three process-wide application-data stores a shared storage may name.
enum class EAppDataStore : uint8_t { local, group, global };

class CAudioParamSharedStorage : public CObject {
public:
    [[nodiscard]] CError* init() override;

    const CString* paramName = &emptyString;    // "param", relative to the process
    const CString* dataName = &emptyString;     // "data-name": the store entry
    EAppDataStore store = EAppDataStore::local; // "storage-type": "local", "group" or "global"

    // The process-wide store that "storage-type" names (looked up at use, so that loading the
    // document creates no store).
    CAppData* getStore() const {
        return store == EAppDataStore::global  ? appDataGlobal()
               : store == EAppDataStore::group ? appDataGroup()
                                               : appDataLocal();
    }

    static CObject* create() { return new CAudioParamSharedStorage(); }
};

} // namespace qel
