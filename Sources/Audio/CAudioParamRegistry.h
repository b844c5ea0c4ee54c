// qel::CAudioParamRegistry (tag "audio:param-registry"): the unit of presets. It gathers every
// parameter whose full name begins with its hierarchy, captures their values into presets, loads
// presets into them (one undo entry and one audio-side batch per load) and names every preset it
// writes with its id as prefix ("dove:Drum Saturator"); it accepts only presets with that prefix.
//
// The master registry ("is-master") also owns the host programs: the read-only bank "Factory ROM",
// loaded from the factory bank file or resource named by "file", and the working bank "Session Bank",
// whose presets the host sees as programs; each program that is not current keeps its own undo
// history. It puts program 0 into effect when the collector activates it, takes the stored default
// preset ("default-preset" of the local store) as program 0 and as the parameters' reset values, and
// keeps the B state of the A/B comparison (the shadow preset) with its undo history. An enumerated
// registry holds a bank whose presets a selector parameter picks by number.
//
// Which parameters a preset covers: storable ones always; persistent ones are captured always but
// loaded only when the caller includes them (the host state); global ones only with
// "is-global-param-storable".
//
// Notifications: whenever a program, a program name or the Session Bank changes, the registry
// notifies {source, id 0} (TRegistryNotice), source being whoever asked for the change.
//
// Threads: the callers run on the host's main thread, except the preset-name listener (the thread
// writing the preset-name parameter) and selector loads (the thread writing the selector). Lock
// order, outer to inner: the undo mutex (operations that may change the undo history take it first,
// as the channel's commands and undo steps already hold it), presetMutex, the collector's registry
// bracket, paramMutex, one parameter lock at a time, the collector's notifier mutex; the collector
// mutex (name lookups and claims, never held while a registry is called) and claimMutex innermost.
// The preset-name listener runs under the writer's parameter lock and the notifier mutex, so it
// never waits for presetMutex: it leaves the name pending and renames at once when presetMutex is
// free (or its own), else the holder renames when it releases presetMutex. Notifications and the
// undo object's history changes run with presetMutex held.
// Library: qel_audio_params.
#pragma once

#include "Audio/CAudioParamRegistryBase.h"
#include "Audio/CAudioParamUndo.h"
#include "Audio/CAudioPresetBank.h"

namespace qel {

inline constexpr const char* kTagParamRegistry = "audio:param-registry";
// The local store's item holding the user's default preset (type "aprs"), written by the preset
// manager; read here at start and uploaded by the editor's plug-in control.
inline constexpr const char* kAppDataDefaultPreset = "default-preset";
// Attributes of a parameter registry.
inline constexpr const char* kAttrRegistryHierarchy = "hierarchy";
inline constexpr const char* kAttrRegistryDefNameRemap = "def-name-remap";
inline constexpr const char* kAttrRegistryIsMaster = "is-master";
inline constexpr const char* kAttrRegistryIsEnumerated = "is-enumerated";
inline constexpr const char* kAttrRegistryIsElementEnum = "is-element-enum";
inline constexpr const char* kAttrRegistryId = "id";
inline constexpr const char* kAttrRegistryIsGlobalParamStorable = "is-global-param-storable";
inline constexpr const char* kAttrRegistryPresetNaming = "preset-naming";
inline constexpr const char* kAttrRegistryPresetNameParam = "preset-name-param";
inline constexpr const char* kAttrRegistryGroupNamesParam = "group-names-param";
inline constexpr const char* kAttrRegistryParamUndo = "param-undo";
inline constexpr const char* kAttrRegistryFile = "file";
inline constexpr const char* kAttrRegistryStoreName = "store-name";

constexpr char kErrRegistryInvalidRemap[] =
    "@qelstr_CAudioParamRegistry_init_InvalidRemap Invalid remapping string '%1' defined.";
constexpr char kErrRegistryFactoryBank[] =
    "@qelstr_CAudioParamRegistry_init_FactoryBank The factory bank '%1' could not be loaded; the "
    "registry keeps one default program.";
constexpr char kErrRegistryIncompatiblePreset[] =
    "@qelstr_CAudioParamRegistry_activatePreset_IncompatiblePreset Incompatible preset.";
constexpr char kErrRegistryIncompatibleBank[] =
    "@qelstr_CAudioParamRegistry_activateBank_IncompatibleBank Incompatible bank.";
constexpr char kErrRegistryPresetIndex[] =
    "@qelstr_CAudioParamRegistry_acquirePreset_PresetIndexError Invalid preset index %1 specified.";
constexpr char kErrRegistryNonMaster[] =
    "@qelstr_CAudioParamRegistry_acquireBank_NonMasterRegistry Acquiring bank in a non-master registry "
    "is an error.";

// A registry notification; id 0: the registry changed.
struct TRegistryNotice {
    const void* source;
    int64_t id;
};

// The plug-in core: told after a values-mode load and after the master reset, so that it can adjust
// its routing names inside the same undo record and batch.
class CAudioRoutingInfoProvider {
public:
    virtual ~CAudioRoutingInfoProvider() = default;
    virtual void getRoutingLabels(CAudioParamUndoData* undo, TPendingUpdateList* batch) = 0;
};

class CAudioParamRegistry;

// Follows writes of the registry's preset-name parameter and renames the current program.
class CAudioParamRegistryNameListener : public COwnedUpdateListener<CAudioParamRegistry> {
public:
    using COwnedUpdateListener::COwnedUpdateListener;
    void onUpdate(const void* message) override;
};

class CAudioParamRegistry : public CAudioParamRegistryBase, public CUpdateNotifier {
public:
    using TEntries = CTreeMap<CString, CArray<uint8_t>*>;
    using THistory = CAudioParamUndo::CHistory;

    CAudioParamRegistry();
    ~CAudioParamRegistry() override;

    // --- Set-up and parameters ---------------------------------------------------------------------
    [[nodiscard]] CError* init() override;
    // Attaches the preset-name listener and registers with the collector.
    [[nodiscard]] CError* initChilds() override;
    void releaseLinks() override;
    bool claimParam(const CString& fullName, CAudioParam* parameter) override;
    // Moves the parameters claimed since the last call into the map (paramMutex held).
    void mergeClaimedParams();

    // --- Names -------------------------------------------------------------------------------------
    // prefix: the text before the first ":" (empty without one); shown: the rest.
    static void splitPresetName(const CString& name, CString& prefix, CString& shown);
    // The shown part of a stored preset name.
    static CString shownPresetName(const CString& name);
    bool isPresetCompatible(const CAudioPreset& preset) const;

    // --- Loading and capture -----------------------------------------------------------------------
    // Loads entries into the parameters (defaultsMode: into their reset values). Values mode writes
    // the definition defaults into taking-part parameters the entries do not list. A failing entry
    // stops the load; what was loaded before it still reaches the audio side.
    [[nodiscard]] CError* loadPresetEntries(const TEntries& entries, bool defaultsMode,
                                            bool includePersistent, const TValueCapture& capture,
                                            int32_t group, int32_t element, bool lastFlag);
    void capturePreset(CAudioPreset& preset, int32_t group);
    void onSelectorUpdate(const CAudioParamUpdate& update, const TValueCapture& capture) override;
    void resetStorableParams(const TValueCapture& capture, int32_t group, int32_t element, bool lastFlag);

    // --- Presets, banks and programs ---------------------------------------------------------------
    void applyPreset(const CAudioPreset& preset, CAudioParamUndoData* undoRecord, bool includePersistent,
                     int32_t group);
    void applyProgramName(const CString& storedName, bool undoable, bool storeName, bool setParameter,
                          const void* source, CAudioParamUndoData* undoRecord, int32_t group);
    // The preset-name listener's rename: the current program takes the preset-name parameter's text
    // under presetMutex, at once when presetMutex is free or this thread's, else when its holder
    // releases it (the listener runs under the writer's parameter lock, which a load under presetMutex
    // may be waiting for). The text is read when the rename is applied, so the program ends with the
    // last text written.
    void renameProgramFromParameter();
    // flags bit 0: include persistent parameters (the host state).
    [[nodiscard]] CError* activatePreset(CInputStream& stream, uint32_t flags, int32_t group);
    // As activatePreset, but an entry that fails part-way is returned as the error and every value
    // the load had replaced is restored first, so that a refused preset changes nothing (the host
    // state). Main thread.
    [[nodiscard]] CError* activatePresetWhole(CInputStream& stream, uint32_t flags, int32_t group);
    [[nodiscard]] CError* activateBank(CInputStream& stream, uint32_t flags);
    [[nodiscard]] CError* acquirePreset(bool factory, int32_t index, int32_t group, COutputStream& stream);
    [[nodiscard]] CError* acquireBank(bool factory, COutputStream& stream);
    int32_t getProgramCount() const;
    int32_t getCurrentProgram();
    CString getCurrentProgramName();
    CString getProgramName(int32_t index);
    void getPresetNames(bool factory, CArray<CString*>& names, int32_t& current);
    void setCurrentProgram(int32_t program, const void* source);
    void renamePreset(int32_t program, const CString& shownName, const void* source);
    void activateFactoryPreset(int32_t index);

    // --- Default and A/B presets -------------------------------------------------------------------
    void activate() override;
    void setDefaultPreset(CInputStream& stream);
    void activateDefaultPreset();
    void updateShadowPreset();
    void exchangeShadowPreset();

    static CObject* create() { return new CAudioParamRegistry(); }

    // Read-only after init (tests and diagnostics).
    const COwnedArray<TAudioParamRemap>& getRemaps() const { return remaps; }
    bool isMasterRegistry() const { return isMaster; }
    const CString& getId() const { return id; }
    const CAudioPresetBank* getFactoryBank() const { return factoryBank; }
    const CAudioPresetBank* getSessionBank() const { return sessionBank; }
    const CAudioPresetBank* getEnumerationBank() const { return enumerationBank; }
    int32_t getProgramUndoSlotCount() const { return programUndoHistories.size(); }
    // The parameter map (take paramMutex while it may change).
    const CTreeMap<CString, CAudioParam*>& getParams() const { return params; }

    // The undo history the registry records into (null without one).
    CAudioParamUndo* getUndo() const { return undo; }

    CAudioRoutingInfoProvider* routingObserver = nullptr; // set by the plug-in core; not owned

private:
    struct TClaim {
        CAudioParam* parameter;
        CString* fullName;
    };

    // presetMutex for an operation that may change the undo history: the undo mutex first, as the
    // channel's commands and undo steps hold it when they reach the registry.
    void lockPresets();
    void unlockPresets();
    // Unlocks presetMutex, then applies a rename left pending meanwhile.
    void releasePresetMutex();
    void applyPendingRename();
    void notifyChange(const void* source);
    void readStoredDefaultPreset();
    // Parameter takes part in a load (values or defaults mode) / in a capture.
    bool loadsParam(const CAudioParamInfo* info, bool includePersistent) const;
    bool capturesParam(const CAudioParamInfo* info) const;
    // The entry bytes of the parameter, all groups or one; false when it is left out.
    bool saveParam(CAudioParam* parameter, int32_t group, CArray<uint8_t>& bytes);
    void captureCurrentProgram();
    CString activateLabel(int32_t group);
    // A multi-parameter write: the registry bracket, paramMutex and merged claims; a capture without
    // batch that does not apply at once gets a batch of its own (returned). endLoad hands that batch
    // to the collector and closes in reverse order.
    TPendingUpdateList* beginLoad(TValueCapture& capture);
    void endLoad(TPendingUpdateList* ownBatch);
    // Hands a load's own batch to the collector and frees it.
    void handOver(TPendingUpdateList*& batch);
    CAudioPreset* currentPreset() { return sessionBank->presets[currentProgram]; }

    COwnedArray<TAudioParamRemap> remaps;
    bool isElementEnum = false;
    bool isMaster = false;
    bool defaultPresetLoaded = false;
    CString id;
    CAudioParamCollector* collector = nullptr;
    const CString* presetNaming = &emptyString;
    CAudioParamUndo* undo = nullptr;
    CAudioPresetBank* factoryBank = nullptr;
    CRecursiveMutex presetMutex;
    CAudioPresetBank* sessionBank = nullptr;
    CAudioPreset* shadowPreset = nullptr;
    THistory* shadowUndoHistory = nullptr;
    int32_t currentProgram = 0;
    CAudioParam* groupNamesParam = nullptr;
    CAudioParamRegistryNameListener nameListener;
    CRecursiveMutex paramMutex;
    CTreeMap<CString, CAudioParam*> params;
    COwnedArray<THistory> programUndoHistories;
    CRecursiveMutex claimMutex;
    CArray<TClaim>* pendingClaims = nullptr;
    plat::SpinLock renameLock; // guards renamePending
    bool renamePending = false;
    CAudioPresetBank* enumerationBank = nullptr;
};

} // namespace qel
