// qel::CAudioVizSlotManager: the process-wide meeting place where plug-in instances of one host
// process exchange visualisation data, through 48 numbered export slots (slot number = index + 1).
//
// An exporting instance owns a slot (acquireSlot) and publishes payloads there for the names that
// user interfaces of any instance want; those interfaces register interest per name (retainSlotViz,
// batched in the slot's pending interest until the owner takes it) and read the records they have
// not seen yet. Every instance also offers a display name per slot it wants; the first offer of a
// slot is the one shown ("export-slot-names": uint32_t n, then n x {uint32_t index, string name}).
//
// Records: a published payload is one counted reference held by a TVizSlotRecord in the name's list
// (oldest first). A reader walks from the newest back to the first record it has already taken,
// taking a reference to each payload; a record goes once `needed` readers took it, or when it is
// older than 0.75 s of the publisher's audio time (purge).
//
// Lifecycle: one manager per process, made on first use (by a visualisation collector) under a
// process-wide recursive guard; the guard is made when the library loads. At unload, when the
// manager exists, its slots are destroyed from the last to the first (maps, records and payload
// references with them), then its mutex, then the manager itself; then the guard. Slots are found by
// index without a lock: all 48 live as long as the manager. An index outside 0..47 names no slot:
// every operation treats it as such.
//
// Locks (never two of them held at once):
//   - manager `mutex`: instanceCounter and the name records of every slot (changeCounter is atomic);
//   - slot `dataMutex`: owner, data, the records with their reader lists and the reference counts of
//     the payloads published in the slot;
//   - slot `interestMutex`: the pending interest only.
//   The interest map has a single user, the owning collector's audio thread.
//
// Threads: the operations marked "audio thread" only try their lock and report a busy one (nothing
// changed), so an owner's audio thread never waits; memory they free goes back to the framework
// pool. The others may block and run on message threads or threads that change name parameters.
// Library: qel_audio_graph.
#pragma once

#include "Audio/CAudioVizData.h"
#include "Core/CTreeMap.h"
#include "Core/CUpdateNotifier.h"

#include <atomic>
#include <cstdint>

namespace qel {

// A published payload in a slot: one counted reference to it and the instances that took it.
struct TVizSlotRecord : CPoolAllocated {
    double time = 0.0;              // publisher's audio time, seconds
    CAudioVizData* data = nullptr;  // one counted reference
    CArray<uint32_t> readers;       // serials of the instances that took it
    uint32_t needed = 1;            // reads after which it goes
    TVizSlotRecord* next = nullptr; // newer
    TVizSlotRecord* prev = nullptr; // older
};

// The records of one name, oldest (head) to newest (tail). Records are freed explicitly, never by
// the list.
struct CAudioVizDataList {
    TVizSlotRecord* head = nullptr;
    TVizSlotRecord* tail = nullptr;

    void append(TVizSlotRecord* record);
    void unlink(TVizSlotRecord* record);
};

// Name -> net change or count of remote listenings; name -> records.
struct TVizCountMap : CTreeMap<CString, int32_t>, CPoolAllocated {};
struct TVizDataMap : CTreeMap<CString, CAudioVizDataList>, CPoolAllocated {};

// A display name offered for a slot by one instance.
struct TIdName : CPoolAllocated {
    uint32_t serial = 0;
    CString name;
};

// Slot index -> display name, as an instance offers them.
using TVizSlotNames = CTreeMap<uint32_t, CString>;

// One export slot: owned by at most one exporting instance.
struct CAudioVizSlot {
    static constexpr uint32_t kFree = 0xFFFFFFFF;
    // Records older than this (publisher's audio time) are purged.
    static constexpr double kRecordLifeSeconds = 0.75;

    CAudioVizSlot() = default;
    ~CAudioVizSlot();
    CAudioVizSlot(const CAudioVizSlot&) = delete;
    CAudioVizSlot& operator=(const CAudioVizSlot&) = delete;

    // Audio thread: appends a record {time, payload, no readers, needed}; the caller's reference passes
    // to it. False when the data mutex is busy: nothing changed, the caller keeps its reference.
    bool publish(const CString& name, CAudioVizData* payload, uint32_t needed, double time);
    // Audio thread: drops the records older than kRecordLifeSeconds before `now`. False when busy.
    bool purge(double now);
    // Removes a name and all its records. The caller holds the data mutex.
    void dropData(const CString& name);
    // Audio thread: drops the records of every name that `wanted` (the interest map) does not hold.
    // False when busy.
    bool dropUnwanted(const TVizCountMap* wanted);
    // Audio thread: takes the pending interest (the caller owns the result, null when there is none).
    // False when the interest mutex is busy.
    bool takePendingInterest(TVizCountMap** taken);
    // Takes the whole data map out (null when there is none); the caller frees it with
    // releaseRecords. May block.
    TVizDataMap* takeData();
    // Frees every record of a data map taken out of this slot, each payload reference dropped under
    // the data mutex; then the map. May block (returns at once when this thread holds the mutex).
    void releaseRecords(TVizDataMap* map);

    // Reading protocol (message thread): walks the name's records from the newest back to the first
    // that `serial` already took; appends each passed record's payload to `taken` with a reference of
    // its own; a record read `needed` times is freed, others remember the serial.
    void read(const CString& name, uint32_t serial, CArray<CAudioVizData*>& taken);
    // Drops a reference taken by read (under the data mutex).
    void dropReference(CAudioVizData* payload);

    // Test and diagnostic views (under the data mutex).
    int32_t recordCount(const CString& name);
    int32_t pendingInterestOf(const CString& name);

    CRecursiveMutex dataMutex;
    CRecursiveMutex interestMutex;
    TVizCountMap* pendingInterest = nullptr; // interestMutex
    TVizCountMap* interest = nullptr;        // owner's audio thread; stays when the owner changes
    uint32_t owner = kFree;                  // instance serial of the owning collector; dataMutex
    COwnedArray<TIdName> names;              // manager's mutex; the first is displayed
    TVizDataMap* data = nullptr;             // dataMutex

private:
    // Drops the record's payload reference and frees it. The caller holds the data mutex.
    static void freeRecord(TVizSlotRecord* record);
};

class CAudioVizSlotManager {
public:
    static constexpr int32_t kSlotCount = 48;
    static constexpr uint32_t kNoSlot = 0xFFFFFFFF;

    // The manager, made on first use; null outside the load.
    static CAudioVizSlotManager* get();
    // Whether the manager has been made (it exists from its first use until unload).
    static bool exists();
    // The slot of an index, null outside 0..47.
    CAudioVizSlot* slotAt(uint32_t index) { return index < uint32_t(kSlotCount) ? &slots[index] : nullptr; }

    // Any thread: the next instance serial (1, 2, 3, ..., never reused).
    uint32_t newInstanceSerial();

    // Audio thread: a free slot becomes the serial's and is returned; an owned one gives null. A busy
    // data mutex gives null with *busy set (nothing changed).
    CAudioVizSlot* acquireSlot(uint32_t index, uint32_t serial, bool* busy = nullptr);
    // The owner gives up the slot: it becomes free and its records go; the serial's name record is
    // removed. A caller that is not the owner changes nothing. With `wait` false (audio thread) the
    // data mutex is only tried (false: busy, nothing changed) and the name record is left to the
    // instance's own offers; changeCounter moves whenever ownership ended, so instances that wait for
    // the slot try again.
    bool releaseSlot(uint32_t index, uint32_t serial, bool wait);
    // Message thread: one more / one less remote listening of a name on a slot.
    void retainSlotViz(uint32_t index, const CString& name) { changeInterest(index, name, +1); }
    void releaseSlotViz(uint32_t index, const CString& name) { changeInterest(index, name, -1); }
    // Replaces the serial's display names with `offered` (slot index -> name).
    void setSlotNames(const TVizSlotNames& offered, uint32_t serial);
    // The body of the "export-slot-names" message.
    [[nodiscard]] CError* writeSlotNames(COutputStream& out);
    // Any thread, never waits: whether changeCounter differs from *seen, storing it there.
    bool checkChange(uint32_t* seen);

    CRecursiveMutex mutex;
    // Moves whenever a slot's displayed name may have changed or an owner gave its slot up. Moved
    // under the mutex by name changes, but atomic, so the audio thread reads it without the mutex.
    std::atomic<uint32_t> changeCounter{0};
    uint32_t instanceCounter = 0; // the last instance serial handed out
    // Declared after the mutex, so they are destroyed before it, from the last to the first.
    CAudioVizSlot slots[kSlotCount];

private:
    void changeInterest(uint32_t index, const CString& name, int32_t delta);
    // Under the manager's mutex: removes the serial's record of a slot; true when that changed the
    // displayed name (it was first, or the list is now empty).
    bool removeName(CAudioVizSlot& slot, uint32_t serial);
};

} // namespace qel
