// qel::CAudioParam: the live state of one named parameter, with the lock writers take on it, the value
// capture they pass along, and the records that carry its updates to the audio thread.
//
// A parameter holds three storages: the live storage (what the control side reads and writes), the
// reset storage (what resetValues restores: the definition's defaults or a loaded default preset) and
// the audio storage (the audio thread's copy, changed when queued updates are applied once per chunk,
// or at once by an apply-now write while the graph is set up). Every write is one CAudioParamUpdate
// handed to setValues, which stores it, records it for undo, sends it towards the audio side, tells
// the selector registry, notifies the collector's listeners and runs the attached filters.
//
// Value model: component k of element e of group g is the stored double when the live storage holds
// g and e; otherwise the default row's element e (element 0 when the row is shorter). String and raw
// parameters keep item indexes (rounded half away from zero) into the storage's item table.
//
// Threads: every write takes the parameter's lock (the collector's update bracket, then the
// recursive value mutex), or borrows an outer lock already held on the parameter. Listeners and
// filters run on the writer's thread inside that lock; a nested write of another parameter nests that
// parameter's bracket and mutex inside. getText reads the live storage without a lock. The audio
// storage and the listener list are walked by the audio thread while applying updates (under the
// collector's listener-pool spin lock, which binding also takes).
// Library: qel_audio_params.
#pragma once

#include "Audio/CAudioParamGraphDefs.h"
#include "Audio/CAudioParamInfo.h"
#include "Core/CUpdateNotifier.h"

namespace qel {

class CAudioParam;
class CAudioParamCollector;
class CAudioParamFilter;
class CAudioParamRegistryBase;
class CAudioParamUndoData;
struct TPendingUpdateList;

// What a writer passes along with every write: the undo record of the user-visible operation (or
// none), the batch gathering its audio-side records (or none: the collector's pending list), and the
// apply-now flag (only while the graph is set up: the audio storage changes at once, nothing queued).
// A zeroed capture is the ordinary case.
struct TValueCapture {
    CAudioParamUndoData* undo = nullptr;
    TPendingUpdateList* batch = nullptr;
    uint8_t applyNow = 0;
};

// Scoped lock on one parameter. Taking it opens a write bracket on the parameter's collector and
// locks the value mutex; given an outer lock it borrows (owner = the outermost lock) and locks
// nothing. release is idempotent; the destructor releases.
class CAudioParamLock {
public:
    CAudioParamLock() = default;
    explicit CAudioParamLock(CAudioParam* parameter, CAudioParamLock* outer = nullptr) {
        acquire(parameter, outer);
    }
    ~CAudioParamLock() { release(); }
    CAudioParamLock(const CAudioParamLock&) = delete;
    CAudioParamLock& operator=(const CAudioParamLock&) = delete;

    void acquire(CAudioParam* parameter, CAudioParamLock* outer);
    // As acquire without an outer lock, but only when the value mutex is free; never waits. False:
    // nothing is held.
    bool tryAcquire(CAudioParam* parameter);
    void release();
    bool isBorrowed() const { return owner != nullptr; }

    CAudioParam* parameter = nullptr;
    CAudioParamLock* owner = nullptr;
};

// A write that must not wait (the audio thread's writes of host values): takes, each only when it is
// free (or already this thread's), the parameter's lock, the run mutex and the destinations' value
// mutexes of every filter the parameter runs, and the collector's notifier mutex, in the lock order
// outer to inner (the notifier's mutex last, so no parameter mutex is ever taken while it is held).
// While it is held a write of the parameter on this thread waits for nothing: its filter runs and its
// notifications find their mutexes held already. When anything is busy nothing is held (held() false)
// and the writer tries again later. The filters cannot change meanwhile: attaching and detaching take
// the source's lock.
class CAudioParamTryWrite {
public:
    explicit CAudioParamTryWrite(CAudioParam* parameter);
    ~CAudioParamTryWrite();
    CAudioParamTryWrite(const CAudioParamTryWrite&) = delete;
    CAudioParamTryWrite& operator=(const CAudioParamTryWrite&) = delete;

    bool held() const { return filtersHeld; }
    CAudioParamLock lock; // on the parameter, for the write

private:
    void releaseFilters();
    bool filtersHeld = false;
    bool notifierHeld = false;
};

// One binding of an audio process to a parameter. The audio thread sets *changed to 1 and adds the
// update's group bits to *groupMask for every matching update; the process clears both when it has
// taken the change (the mask starts afresh when the changed flag is found clear).
struct TAudioParamListener {
    CAudioParam* parameter = nullptr;
    uint8_t* changed = nullptr;
    uint32_t* groupMask = nullptr;
    int32_t group = -1;   // -1: every group
    int32_t element = -1; // -1: every element
    TAudioParamListener* prev = nullptr;
    TAudioParamListener* next = nullptr;        // also links the pool's free nodes
    TAudioParamListener* nextBinding = nullptr; // kept by the bound process
};

// What setValues hands the collector's notifier; listeners register under the parameter's address
// (the record's second word).
struct TParamChangeNotice {
    const void* source;
    CAudioParam* parameter;
    const CAudioParamUpdate* update;
    CAudioParamLock* lock;
    const TValueCapture* capture;
};

// An update queued for the audio side: a copy of the update with its own values and items.
struct TPendingParamUpdate {
    static constexpr int32_t kInlineValues = 8;

    // Copies values (and, for string and raw data, every item under a new index of the own table).
    static TPendingParamUpdate* create(CAudioParam* parameter, const CAudioParamUpdate& update);
    static void destroy(TPendingParamUpdate* record);
    // Folds u into this record when the result applied once equals this record then u applied in
    // turn; false (record unchanged) when the formats differ or a gap lies between them.
    bool merge(const CAudioParamUpdate& u);

    static void* operator new(std::size_t n) { return poolAlloc(n); }
    static void operator delete(void* p) {
        if (p) poolFree(p);
    }

    CAudioParam* parameter = nullptr;
    CAudioParamUpdate update;
    uint32_t valueCapacity = 0; // in doubles
    double* values = inlineValues;
    double inlineValues[kInlineValues];
    CAudioParamData items;
    TPendingParamUpdate* next = nullptr;

private:
    void reserve(uint32_t doubles);
};

// A list of pending records in order. An empty list has no head.
struct TPendingUpdateList {
    TPendingParamUpdate* head = nullptr;
    TPendingParamUpdate* tail = nullptr;

    bool isEmpty() const { return head == nullptr; }
    void append(TPendingParamUpdate* record);
    // Appends every record of other and leaves it empty.
    void appendAll(TPendingUpdateList& other);
    int32_t count() const;
};

class CAudioParam {
public:
    CAudioParam() = default;
    ~CAudioParam() = default;
    CAudioParam(const CAudioParam&) = delete;
    CAudioParam& operator=(const CAudioParam&) = delete;

    // --- Writers (outer: a lock already held on this parameter, or null) --------------------------
    void setValues(const CAudioParamUpdate& update, CAudioParamLock* outer, const TValueCapture& capture);
    // Float parameters with a format only: element 0 of the group, the group keeping just that element.
    void setValue(int32_t group, double value, const void* source, CAudioParamLock* outer);
    void setText(int32_t group, int32_t element, const CString& text, const void* source,
                 CAudioParamLock* outer, const TValueCapture& capture);
    void setRaw(int32_t group, int32_t element, const CArray<uint8_t>& bytes, const void* source,
                CAudioParamLock* outer, const TValueCapture& capture);
    void resetValues(int32_t group, int32_t element, CAudioParamLock* outer, const TValueCapture& capture,
                     bool fromFirst);
    void applyDefaults(int32_t group, int32_t element, bool replace, CAudioParamLock* outer,
                       const TValueCapture& capture);
    // One preset entry (see saveValues); failures leave the parameter as described in the .cpp.
    [[nodiscard]] CError* loadValues(const CArray<uint8_t>& bytes, CAudioParamLock* outer, bool intoReset,
                                     const TValueCapture& capture, int32_t group, int32_t element,
                                     bool replace);
    void setInfo(const CAudioParamInfo* newInfo, CAudioParamLock* outer, const TValueCapture& capture);
    // Binds a definition found through the registry's name remaps; true when an info is bound.
    bool resolveRemappedInfo(const COwnedArray<TAudioParamRemap>& registryRemaps, CAudioParamLock* outer,
                             const TValueCapture& capture);
    // Marks the presets of the registries that hold this parameter as changed by the user ("User").
    void markUserPreset(CAudioParamLock* lock, int32_t group, CAudioParamUndoData* undo);

    // --- Readers ------------------------------------------------------------------------------------
    // A preset entry: the info's name, then the live storage's record of the group (-1: all). A
    // failure is returned (bytes unchanged), never only printed.
    [[nodiscard]] CError* saveValues(CArray<uint8_t>& bytes, CAudioParamLock* outer, int32_t group);
    // String parameters: the text of the element's item (value model); empty otherwise. No lock.
    CString getText(int32_t group, int32_t element) const;
    // Component k of element e of group g by the value model (0 without a format).
    double getValue(int32_t group, int32_t element, int32_t component = 0) const;
    const CString& getName() const { return name ? *name : emptyString; }

    // --- Links -------------------------------------------------------------------------------------
    void addFilter(CAudioParamFilter* filter, CAudioParamLock* lock);
    void removeFilter(CAudioParamFilter* filter);
    // A registry that claims this parameter (each at most once) / releases it.
    void addRegistry(CAudioParamRegistryBase* registry);
    void removeRegistry(CAudioParamRegistryBase* registry);
    // Binds an audio process; *storage receives the audio storage.
    TAudioParamListener* addListener(const CAudioParamStorage** storage, uint8_t* changed,
                                     uint32_t* groupMask, int32_t group, int32_t element);
    void removeListener(TAudioParamListener* node);

    CRecursiveMutex valueLock;
    CAudioParamCollector* collector = nullptr;
    const CAudioParamInfo* info = nullptr;
    const CString* name = nullptr;
    CAudioParamStorage liveStorage;
    CAudioParamStorage resetStorage;
    CArray<CAudioParamFilter*> filters;
    TAudioParamListener* listenerHead = nullptr;
    TAudioParamListener* listenerTail = nullptr;
    CAudioParamStorage audioStorage;
    CAudioParamRegistryBase* selectorRegistry = nullptr;
    CRecursiveMutex registryLock;
    CArray<CAudioParamRegistryBase*> registries;

private:
    // Steps 5 to 8 of a write: audio side, selector registry, listeners, filters.
    void deliver(const CAudioParamUpdate& update, CAudioParamLock& lock, const TValueCapture& capture,
                 bool tellSelector);
    void fillGap(const CAudioParamUpdate& update, CAudioParamLock& lock, const TValueCapture& capture);
    void writeExtendedDefaults(int32_t element, const CAudioParamStorage& source, int32_t sourceElement,
                               CAudioParamLock& lock, const TValueCapture& capture, const char* what);
};

} // namespace qel
