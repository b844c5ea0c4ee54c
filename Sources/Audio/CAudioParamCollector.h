// qel::CAudioParamCollector: the directory of the live parameters of one plug-in instance (tag
// "audio:param-collector", the object "param-collector" of the instance root, "env" naming the
// instance's CAudioEnv). It hands out parameters by full name (creating them empty on first request),
// offers them to the registries, activates the registries once, follows the definition-name remaps,
// owns the update bracket with its deferred notifications, the audio-side pending list and the
// listener-node pool, and is the notifier every parameter write reports to (keyed by the parameter).
//
// Audio-side queue: every write that is not gathered in a batch becomes a pending record, built
// before any lock and appended under the environment's spin lock. While the environment is inactive a
// record merges into the last record of the same parameter and group when the two join without a gap
// (a whole-parameter record never merges, and nothing merges across one). The audio thread detaches
// the whole list once per chunk (takeUpdates: a pointer swap under the spin lock, no allocation, no
// mutex), applies it to the audio storages and flags the bound processes, then frees the records.
// A batch handed over with queueUpdateList reaches the audio thread whole.
//
// Update bracket: every parameter write runs between beginUpdate and endUpdate (kind write); the
// registry's multi-parameter operations open the registry kind around theirs. Notifications queued
// with queueNotification while any bracket of either kind is open, on any thread, are delivered by the
// call that closes the last open bracket, in queue order, outside the bracket lock; what listeners
// queue during that delivery is delivered by the same call.
//
// Threads: the bracket lock is a spin lock held only to count or to swap the deferred list; brackets
// may be opened and closed from any thread. The collector mutex (recursive) guards the name table,
// the registries and activation. It comes after every registry and parameter lock: it is held while
// registries claim (which takes only their claim mutex and a parameter's registry-list mutex), and
// activation lets it go before it calls the registries' activate, which loads parameters and looks
// names up here. The remap table is guarded by the collector mutex too: processes
// register and give back their remap uses at set-up and, when a container makes or destroys children,
// in a prepare on the audio thread, while other threads may resolve names. The listener-pool spin lock guards
// the listener lists and the node pool; the audio thread holds it while it flags the bound processes.
// Library: qel_audio_params.
#pragma once

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamUndo.h"
#include "Core/CAppData.h"
#include "Core/CUpdateNotifier.h"

namespace qel {

inline constexpr const char* kTagParamCollector = "audio:param-collector";

// Receives host value notifications of external parameters once the outermost update bracket of a
// change has closed. The plug-in core implements it and hands the value on to the format adapter.
class CAudioExtParamHostBridge {
public:
    virtual ~CAudioExtParamHostBridge() = default;
    virtual void onExtParamValue(uint32_t hostIndex, double normValue) = 0;
};

struct TDeferredNotification {
    CAudioExtParamHostBridge* listener;
    uint32_t code;
    double value;
};

class CAudioParamRegistryBase;

class CAudioParamCollector : public CObject, public CUpdateNotifier, public CAudioParamUndoTarget {
public:
    enum EUpdateKind : uint32_t { updateWrite = 0, updateRegistry = 1 };

    ~CAudioParamCollector() override;
    // Resolves "env"; clears the active flag and both nesting counts.
    [[nodiscard]] CError* init() override;

    // --- Update bracket ---------------------------------------------------------------------------
    void beginUpdate(EUpdateKind kind);
    void endUpdate(EUpdateKind kind);
    void queueNotification(CAudioExtParamHostBridge* listener, uint32_t code, double value);
    // Open brackets of both kinds together (tests and diagnostics).
    int32_t openBrackets();

    // --- Parameters and registries ----------------------------------------------------------------
    // The parameter of a full name, created empty on first request (never null).
    CAudioParam* findParam(const CString& fullName);
    // findParam of the end of the name's remap chain.
    CAudioParam* findParamRemapped(const CString& fullName);
    void addRegistry(CAudioParamRegistryBase* registry);
    void removeRegistry(CAudioParamRegistryBase* registry);
    // The first registry in list order whose full name equals the text, or null.
    CAudioParamRegistryBase* findRegistry(const CString& fullName);
    // Longest hierarchy first, then in order of addition.
    const CArray<CAudioParamRegistryBase*>& getRegistries() const { return registryList; }
    // Once: offers every parameter (name order) to the registries, then activates each registry.
    void activate();

    // --- Audio-side queue -------------------------------------------------------------------------
    // The per-write hand-over (apply-now: applied to the audio storage at once, nothing queued).
    void queueUpdate(CAudioParam* parameter, const CAudioParamUpdate& update, bool applyNow);
    // Hands a whole batch over; the batch is left empty.
    void queueUpdateList(TPendingUpdateList* batch);
    // Any thread: records wait for the audio side (spin lock only).
    bool hasUpdates();
    // Audio thread: detaches the pending list (no allocation; spin lock only for the swap).
    TPendingUpdateList takeUpdates();
    // Audio thread: applies the records in order to the audio storages and flags the listeners.
    void applyUpdates(TPendingUpdateList* list);
    // Frees every record of the list; the list is left empty.
    static void freeUpdateList(TPendingUpdateList* list);
    // The per-chunk hand-over of the plug-in core: take, apply, free.
    void processUpdates();
    // Makes room for n listener nodes in total.
    void growListenerPool(int32_t n);

    // --- Undo target: writes restored group values gathered in one batch --------------------------
    void writeUndoValues(const CString& paramName, const CAudioParamUpdate& update) override;
    void flushUndoValues() override;

    // --- Shared parameters (CAudioParamSharedParam.h) ---------------------------------------------
    // Keeps the parameter of the full name in step with the store's entry of dataName (set-up only).
    class CSharedParam;
    void addSharedParam(const CString& paramFullName, CAppData* store, const CString& dataName);
    int32_t getSharedParamCount() const { return sharedParams.size(); }

    // --- Definition-name remaps -------------------------------------------------------------------
    // One registration of a remap: sets the entry of oldName (a later remap of the same name
    // overwrites its target) and counts one more use of it.
    void setRemap(const CString& oldName, const CString& newName);
    // Gives one use of oldName's entry back; the entry goes with its last use. Nothing without one.
    void releaseRemap(const CString& oldName);
    // Uses of oldName's entry (0 without one).
    uint32_t remapUses(const CString& oldName) const;
    // Follows the remap table from name to the end of its chain. A chain that comes back to a name it
    // has passed (a cycle) cannot end: the console gets a line naming the name and the name is used
    // unchanged.
    CString resolveRemappedName(const CString& name) const;
    // True when the table maps the name to a different name.
    bool isNameRemapped(const CString& name) const;

    static CObject* create() { return new CAudioParamCollector(); }

    bool active = false;
    CAudioEnv* env = nullptr;

private:
    friend class CAudioParam;
    void offerParam(const CString& fullName, CAudioParam* parameter);
    void rebuildRegistryList();
    // Inactive environment: folds the record into the last one of its parameter and group (true:
    // the record was merged and freed).
    bool coalesceUpdate(TPendingParamUpdate* record);
    void mergeUpdateList(TPendingUpdateList* batch);
    void flagListeners(CAudioParam* parameter, const CAudioParamUpdate& update);
    TAudioParamListener* takeListenerNode();
    void returnListenerNode(TAudioParamListener* node);

    // The environment's lock guards the pending list (a collector without environment uses its own).
    plat::SpinLock& pendingLock() { return env ? env->lock : ownPendingLock; }
    bool envActive() const { return env && env->active; }

    TPendingUpdateList pending;
    plat::SpinLock ownPendingLock;
    mutable CRecursiveMutex collectorMutex;
    CTreeMap<CString, CAudioParam> params;
    CTreeMap<int32_t, CArray<CAudioParamRegistryBase*>*> registryTable;
    CArray<CAudioParamRegistryBase*> registryList;
    plat::SpinLock poolLock;
    CArray<TAudioParamListener*> poolChunks;
    int32_t poolTotal = 0;
    TAudioParamListener* freeNodes = nullptr;
    TPendingUpdateList undoBatch; // the batch of the undo restore in progress (undo mutex held)
    plat::SpinLock bracketLock;
    int32_t registryNesting = 0;
    int32_t writeNesting = 0;
    CArray<TDeferredNotification>* deferred = nullptr;
    struct TRemapEntry {
        CString target;
        uint32_t uses = 0;
    };
    CTreeMap<CString, TRemapEntry> remaps;
    CArray<CSharedParam*> sharedParams; // owned; destroyed first, last one first
};

} // namespace qel
