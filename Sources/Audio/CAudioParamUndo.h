// qel::CAudioParamUndoData: one undo record, the old and new values of the parameter groups that one
// user-visible operation changed; qel::CAudioParamUndo: the history of records
// with a position that undo and redo move (a base of the interface base, which sets the limit).
//
// A record keeps, per parameter and group, the state before its first write (recordOldValues) and the
// state after its last write (recordNewValues). Restoring a side rewrites each group whole through an
// undo target (the parameter collector), which gathers the writes into one batch for the audio side.
//
// History: records 0 .. position - 1 are in effect, position .. count - 1 can be redone. A new record
// drops the redo records; at the limit ("undo-count-max", never below 4) the oldest record falls off.
// A record with the merge flag whose group equals that of the record just before the position, and
// which changes exactly the same parameter groups, folds its new values into that record.
//
// Threads: records are filled by whatever thread writes the parameters, each snapshot under its
// parameter's lock. The history is guarded by its recursive mutex, which gotoEntry holds while it
// writes parameters (lock order: undo mutex, update bracket, parameter mutex); onUndoHistoryChanged
// runs with the mutex held.
// Library: qel_audio_params.
#pragma once

#include "Audio/CAudioParamStorage.h"
#include "Core/CObject.h"
#include "Core/CTreeMap.h"
#include "Core/CUpdateNotifier.h"

namespace qel {

class CAudioParam;

// Where a record's values are written back: the parameter collector.
class CAudioParamUndoTarget {
public:
    virtual ~CAudioParamUndoTarget() = default;
    // Writes update (a whole group, replace flag set, source = the record) to the named parameter
    // without recording undo, gathering its audio-side update into the current batch.
    virtual void writeUndoValues(const CString& paramName, const CAudioParamUpdate& update) = 0;
    // Hands the batch gathered since the last call to the audio side at once.
    virtual void flushUndoValues() = 0;
};

class CAudioParamUndoData {
public:
    struct CSnapshot {
        int32_t group = 0;
        CAudioParamFormat format;
        int32_t oldCount = 0;
        int32_t newCount = 0;
        CArray<double> oldValues;
        CArray<double> newValues;
        CAudioParamData dataItems;
    };
    // Changed (element << 8 | group) pairs of one parameter, filled while a user gesture runs.
    using CChangedSet = CTreeMap<int32_t, CAudioParam*>;
    struct CParamEntry {
        COwnedArray<CSnapshot> snapshots;
        CChangedSet changed;
    };

    CAudioParamUndoData() = default;
    CAudioParamUndoData(const CString& label, bool merges, int32_t group)
        : label(label), merges(merges), group(group) {}
    ~CAudioParamUndoData();
    CAudioParamUndoData(const CAudioParamUndoData&) = delete;
    CAudioParamUndoData& operator=(const CAudioParamUndoData&) = delete;

    static void recordOldValues(CAudioParamUndoData* record, const CString& paramName, int32_t group,
                                const CAudioParamStorage& storage, bool empty);
    static void recordNewValues(CAudioParamUndoData* record, const CString& paramName, int32_t group,
                                const CAudioParamStorage& storage, bool empty);
    static void restoreOldValues(const CAudioParamUndoData* record, CAudioParamUndoTarget& target);
    static void restoreNewValues(const CAudioParamUndoData* record, CAudioParamUndoTarget& target);
    static bool tryMerge(CAudioParamUndoData* previous, const CAudioParamUndoData* record);
    static void listEntries(CAudioParamUndoData* record, CArray<CChangedSet*>& out);

    // A deep copy: label, flags, group and every snapshot with its own items (not the changed sets
    // of a running gesture).
    CAudioParamUndoData* clone() const;

    // Finds or adds the entry of a parameter.
    CParamEntry* getEntry(const CString& paramName);
    int32_t countSnapshots() const;
    // Whether undoing the record would change anything: a snapshot whose two sides differ (a record
    // that captured only unchanged values, or none, would be a step that does nothing).
    bool changesValues() const;

    CString label;
    bool merges = false;
    int32_t group = -1;
    CTreeMap<CString, CParamEntry*> parameters;

private:
    static void restore(const CAudioParamUndoData* record, CAudioParamUndoTarget& target, bool newSide);
};

// Attribute of CAudioParamUndo: the most records a history keeps (below 5: 4).
inline constexpr const char* kAttrUndoCountMax = "undo-count-max";

class CAudioParamUndo : public CObject {
public:
    // A list of records with its position. The registry keeps the histories of the programs that are
    // not current and of the A/B shadow state in slots of this type (owned pointers, null = none).
    struct CHistory {
        static void* operator new(std::size_t n) { return poolAlloc(n); }
        static void operator delete(void* p) {
            if (p) poolFree(p);
        }
        COwnedArray<CAudioParamUndoData> records;
        int32_t position = 0;
    };

    CAudioParamUndo() = default;
    ~CAudioParamUndo() override;

    // Reads "undo-count-max" (below 5 gives 4).
    [[nodiscard]] CError* init() override;

    // Takes record into the history; the caller gives it up in every case.
    void addEntry(CAudioParamUndoData* record);
    // "Undo history start" followed by every record's label; position = the history position.
    void getHistory(CArray<CString*>& labels, uint32_t& position);
    // Undoes or redoes up to target (ignored when out of range or equal to the position).
    void gotoEntry(int32_t target, bool notify);
    // slot takes a deep copy of the current history (none when there is none); its old history is
    // deleted. Nobody is told: the current history does not change.
    void copyHistory(CHistory*& slot);
    // The current history moves into fill (whose old history is deleted), take's history becomes the
    // current one and take is left null; then onUndoHistoryChanged. fill and take may be one slot.
    void swapHistory(CHistory*& fill, CHistory*& take);
    // Deletes the current history; then onUndoHistoryChanged.
    void clearHistory();
    // After every change of the list or position, under the mutex; the base does nothing.
    virtual void onUndoHistoryChanged() {}

    int32_t getLimit() const { return limit; }
    int32_t getPosition() const { return history ? history->position : 0; }
    int32_t getRecordCount() const { return history ? history->records.size() : 0; }
    CRecursiveMutex& getMutex() { return mutex; }

    // Where restored values go; set by the owner before the first gotoEntry.
    CAudioParamUndoTarget* target = nullptr;

private:
    CHistory* history = nullptr;
    int32_t limit = 4;
    CRecursiveMutex mutex;
};

} // namespace qel
