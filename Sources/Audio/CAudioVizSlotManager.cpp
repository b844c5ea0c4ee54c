/*
 * Passes visualisation payloads from the instance that owns a slot to the instances that read it,
 * with the interest in names flowing the other way as signed counts. The owner appends records to
 * per-name lists; readers take counted references, and a record goes after enough reads, by age,
 * or when its name or slot is given up. Calls meant for the audio thread use tryLock and report a
 * busy mutex without having changed anything, so their caller tries again later. The manager is
 * made on demand under a guard that has to exist first, and changeCounter tells instances to look
 * at names and ownership again.
 */
#include "Audio/CAudioVizSlotManager.h"

#include "Core/CStartup.h"

namespace qel {

namespace {

// The guard and the manager it protects: the guard is made at load, the manager on first use.
CRecursiveMutex* gGuard = nullptr;
CAudioVizSlotManager* gManager = nullptr;

void createGuard() {
    gGuard = new CRecursiveMutex();
    gManager = nullptr;
}

// The manager goes before its guard, and both pointers become null so that a later get() or
// exists() leaves at its null test. That test runs without a lock, so no other thread may be
// inside either function at this point.
void destroyManagerAndGuard() {
    delete gManager;
    gManager = nullptr;
    delete gGuard;
    gGuard = nullptr;
}

// Takes a mutex for a short free step: at once when this thread already holds it (the audio thread
// frees under the hold it tried for), else waiting.
void lockForFree(CRecursiveMutex& mutex) {
    // Both branches add exactly one hold, so the caller owes exactly one unlock.
    if (!mutex.tryLock()) mutex.lock();
}

} // namespace

QEL_LOAD_ACTION(vizSlotsAction, kStepVizSlots, createGuard, destroyManagerAndGuard);

// --- Records ------------------------------------------------------------------------------------------

void CAudioVizDataList::append(TVizSlotRecord* record) {
    // The record must not be in a list already: both its links are overwritten.
    record->next = nullptr;
    record->prev = tail;
    if (tail)
        tail->next = record;
    else
        head = record;
    tail = record;
}

// A missing neighbour means the record is an end of the list, so head or tail moves instead; for a
// sole record both become null.
void CAudioVizDataList::unlink(TVizSlotRecord* record) {
    if (record->prev)
        record->prev->next = record->next;
    else
        head = record->next;
    if (record->next)
        record->next->prev = record->prev;
    else
        tail = record->prev;
    // The links are gone after this, so a walk has to fetch its next record before unlinking, as
    // read() does with `older`.
    record->next = record->prev = nullptr;
}

// --- Slot ---------------------------------------------------------------------------------------------

CAudioVizSlot::~CAudioVizSlot() {
    // Done in the destructor's body because releaseRecords locks dataMutex, which is still alive
    // here.
    releaseRecords(data);
    data = nullptr;
    delete pendingInterest;
    delete interest;
}

// A payload that a reader still references outlives its record, since release() then just lowers
// the count.
void CAudioVizSlot::freeRecord(TVizSlotRecord* record) {
    if (record->data) record->data->release();
    delete record;
}

bool CAudioVizSlot::publish(const CString& name, CAudioVizData* payload, uint32_t needed, double time) {
    // Nothing to publish counts as done, so the caller does not keep retrying.
    if (!payload) return true;
    if (!dataMutex.tryLock()) return false;
    if (!data) data = new TVizDataMap();
    auto* record = new TVizSlotRecord();
    record->time = time;
    record->data = payload;
    record->needed = needed;
    // Appending at the tail keeps the list in publishing order, which purge and read both depend
    // on.
    data->findOrInsert(name)->value.append(record);
    dataMutex.unlock();
    return true;
}

bool CAudioVizSlot::purge(double now) {
    if (!dataMutex.tryLock()) return false;
    if (data) {
        // With now = 10.0 the limit is 9.25: a record of 9.2 goes, one of exactly 9.25 stays. The
        // loop stops at the first young record, so times within a list must not run backwards.
        // Names whose lists become empty stay in the map.
        const double limit = now - kRecordLifeSeconds;
        for (auto& node : *data) {
            CAudioVizDataList& list = node.value;
            while (list.head && list.head->time < limit) {
                TVizSlotRecord* old = list.head;
                list.unlink(old);
                freeRecord(old);
            }
        }
    }
    dataMutex.unlock();
    return true;
}

// `name` may be the key inside the node itself, as dropUnwanted passes it, so it must not be read
// after the erase.
void CAudioVizSlot::dropData(const CString& name) {
    if (!data) return;
    auto* node = data->find(name);
    if (!node) return;
    while (TVizSlotRecord* record = node->value.head) {
        node->value.unlink(record);
        freeRecord(record);
    }
    data->erase(node);
}

// A null `wanted` drops every name. Presence of the key decides; the count stored with it is not
// looked at.
bool CAudioVizSlot::dropUnwanted(const TVizCountMap* wanted) {
    if (!dataMutex.tryLock()) return false;
    if (data) {
        auto* node = data->first();
        while (node) {
            // The successor is fetched first because dropData may erase the current node.
            auto* next = TVizDataMap::next(node);
            if (!wanted || !wanted->find(node->key)) dropData(node->key);
            node = next;
        }
    }
    dataMutex.unlock();
    return true;
}

// Hands over the whole map by swapping a pointer, so the hold is short; the next changeInterest
// makes a new map. The return value tells "nothing pending" (true, null) from "busy" (false,
// null).
bool CAudioVizSlot::takePendingInterest(TVizCountMap** taken) {
    *taken = nullptr;
    if (!interestMutex.tryLock()) return false;
    *taken = pendingInterest;
    pendingInterest = nullptr;
    interestMutex.unlock();
    return true;
}

TVizDataMap* CAudioVizSlot::takeData() {
    dataMutex.lock();
    TVizDataMap* taken = data;
    data = nullptr;
    dataMutex.unlock();
    return taken;
}

// The map is already detached from the slot, so its lists need no lock. The mutex is for the
// payloads' reference counts, which readers may be changing.
void CAudioVizSlot::releaseRecords(TVizDataMap* map) {
    if (!map) return;
    for (auto& node : *map) {
        CAudioVizDataList& list = node.value;
        while (TVizSlotRecord* record = list.head) {
            list.unlink(record);
            // One record at a time, so a reader never waits long.
            lockForFree(dataMutex);
            freeRecord(record);
            dataMutex.unlock();
        }
    }
    delete map;
}

// Payloads come out newest first. With records A, B, C that need two reads and serial 7 already
// noted on A, the call adds C, then B, notes 7 on both and stops at A.
void CAudioVizSlot::read(const CString& name, uint32_t serial, CArray<CAudioVizData*>& taken) {
    dataMutex.lock();
    auto* node = data ? data->find(name) : nullptr;
    TVizSlotRecord* record = node ? node->value.tail : nullptr;
    while (record && record->readers.indexOf(serial) < 0) {
        TVizSlotRecord* older = record->prev;
        // The reader's reference is added before the record can be freed below, so the payload
        // survives its last read.
        ++record->data->refCount;
        taken.add(record->data);
        // The current read is counted without being stored: with needed = 2 and one serial noted,
        // 1 + 1 reaches 2 and the record goes.
        if (uint32_t(record->readers.size()) + 1 >= record->needed) {
            node->value.unlink(record);
            freeRecord(record);
        } else {
            record->readers.add(serial);
        }
        record = older;
    }
    dataMutex.unlock();
}

// Call it on the slot the payload was read from, since that slot's mutex guards the plain
// refCount.
void CAudioVizSlot::dropReference(CAudioVizData* payload) {
    dataMutex.lock();
    payload->release();
    dataMutex.unlock();
}

int32_t CAudioVizSlot::recordCount(const CString& name) {
    dataMutex.lock();
    int32_t n = 0;
    if (auto* node = data ? data->find(name) : nullptr)
        for (TVizSlotRecord* r = node->value.head; r; r = r->next) ++n;
    dataMutex.unlock();
    return n;
}

int32_t CAudioVizSlot::pendingInterestOf(const CString& name) {
    interestMutex.lock();
    auto* node = pendingInterest ? pendingInterest->find(name) : nullptr;
    const int32_t n = node ? node->value : 0;
    interestMutex.unlock();
    return n;
}

// --- Manager ------------------------------------------------------------------------------------------

CAudioVizSlotManager* CAudioVizSlotManager::get() {
    if (!gGuard) return nullptr;
    // Locked on every call, so two first callers cannot both make a manager.
    gGuard->lock();
    if (!gManager) gManager = new CAudioVizSlotManager();
    CAudioVizSlotManager* manager = gManager;
    gGuard->unlock();
    return manager;
}

bool CAudioVizSlotManager::exists() {
    if (!gGuard) return false;
    gGuard->lock();
    const bool made = gManager != nullptr;
    gGuard->unlock();
    return made;
}

uint32_t CAudioVizSlotManager::newInstanceSerial() {
    mutex.lock();
    const uint32_t serial = ++instanceCounter;
    mutex.unlock();
    return serial;
}

// Null has three causes: a bad index, a busy mutex or an owned slot, and *busy singles out the
// second. A serial asking for a slot it already owns also gets null.
CAudioVizSlot* CAudioVizSlotManager::acquireSlot(uint32_t index, uint32_t serial, bool* busy) {
    if (busy) *busy = false;
    CAudioVizSlot* slot = slotAt(index);
    if (!slot) return nullptr;
    if (!slot->dataMutex.tryLock()) {
        if (busy) *busy = true;
        return nullptr;
    }
    const bool free = slot->owner == CAudioVizSlot::kFree;
    if (free) slot->owner = serial;
    slot->dataMutex.unlock();
    return free ? slot : nullptr;
}

bool CAudioVizSlotManager::releaseSlot(uint32_t index, uint32_t serial, bool wait) {
    CAudioVizSlot* slot = slotAt(index);
    if (!slot) return true;
    if (wait)
        slot->dataMutex.lock();
    else if (!slot->dataMutex.tryLock())
        return false;
    TVizDataMap* taken = nullptr;
    const bool owned = slot->owner == serial;
    if (owned) {
        slot->owner = CAudioVizSlot::kFree;
        taken = slot->data;
        slot->data = nullptr;
    }
    // After a waiting release the mutex is let go first, so readers can get in between the single
    // records that releaseRecords frees.
    if (!wait) {
        // Freed under the hold just taken: the audio thread never waits for the mutex again.
        slot->releaseRecords(taken);
        slot->dataMutex.unlock();
    } else {
        slot->dataMutex.unlock();
        slot->releaseRecords(taken);
    }
    // True for a non-owner too: there is nothing to retry.
    if (!owned) return true;
    if (wait) {
        // Taken after the slot's mutex was released, so the two are not held together.
        mutex.lock();
        removeName(*slot, serial);
        mutex.unlock();
    }
    // Instances that want this slot retry when the counter moves.
    changeCounter.fetch_add(1);
    return true;
}

void CAudioVizSlotManager::changeInterest(uint32_t index, const CString& name, int32_t delta) {
    CAudioVizSlot* slot = slotAt(index);
    if (!slot) return;
    slot->interestMutex.lock();
    if (!slot->pendingInterest) slot->pendingInterest = new TVizCountMap();
    auto* node = slot->pendingInterest->findOrInsert(name);
    node->value += delta;
    // A +1 and a -1 that meet before the owner takes the map cancel out and leave no entry; a lone
    // -1 stays, to reduce a count the owner already has.
    if (node->value == 0) slot->pendingInterest->erase(node);
    slot->interestMutex.unlock();
}

// One match is enough, because setSlotNames keeps at most one record per serial in a slot. With
// records of serials 5 and 7, removing 7 returns false; removing 5 returns true and brings 7's
// name forward.
bool CAudioVizSlotManager::removeName(CAudioVizSlot& slot, uint32_t serial) {
    for (int32_t i = 0; i < slot.names.size(); ++i)
        if (slot.names[i]->serial == serial) {
            slot.names.deleteAt(i);
            return i == 0 || slot.names.isEmpty();
        }
    return false;
}

// First withdraws the serial from slots it no longer offers, then renames or adds. The counter
// moves once at the end, and only if a first record was touched, so names waiting behind another
// cause no refresh.
void CAudioVizSlotManager::setSlotNames(const TVizSlotNames& offered, uint32_t serial) {
    mutex.lock();
    bool changed = false;
    for (uint32_t index = 0; index < uint32_t(kSlotCount); ++index)
        if (!offered.find(index) && removeName(slots[index], serial)) changed = true;
    for (const auto& node : offered) {
        CAudioVizSlot* slot = slotAt(node.key);
        if (!slot) continue;
        int32_t at = -1;
        for (int32_t i = 0; i < slot->names.size() && at < 0; ++i)
            if (slot->names[i]->serial == serial) at = i;
        if (at >= 0) {
            if (slot->names[at]->name == node.value) continue;
            slot->names[at]->name = node.value;
            if (at == 0) changed = true;
        } else {
            auto* record = new TIdName();
            record->serial = serial;
            record->name = node.value;
            if (slot->names.isEmpty()) changed = true;
            slot->names.add(record);
        }
    }
    if (changed) changeCounter.fetch_add(1);
    mutex.unlock();
}

CError* CAudioVizSlotManager::writeSlotNames(COutputStream& out) {
    // Counting and writing share one hold, so the count written first matches the entries that
    // follow.
    mutex.lock();
    uint32_t named = 0;
    for (const CAudioVizSlot& slot : slots)
        if (!slot.names.isEmpty()) ++named;
    CError* error = out.writeUInt32(named);
    for (uint32_t index = 0; index < uint32_t(kSlotCount) && !error; ++index) {
        const CAudioVizSlot& slot = slots[index];
        if (slot.names.isEmpty()) continue;
        error = out.writeUInt32(index);
        if (!error) error = out.writeString(slot.names[0]->name);
    }
    mutex.unlock();
    if (error) return QEL_WRAP(error);
    return nullptr;
}

// Each caller keeps its own `seen`; several moves between two calls are reported as one change.
bool CAudioVizSlotManager::checkChange(uint32_t* seen) {
    const uint32_t now = changeCounter.load();
    const bool changed = now != *seen;
    *seen = now;
    return changed;
}

} // namespace qel
