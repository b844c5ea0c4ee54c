// The visualisation collector's export side: slots owned per channel group, remote listening counted
// into the entries, publishing, reading other instances' slots into packets, and display names.
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioVizCollector.h"
#include "Core/CWriteSeqBuffer.h"

#include <cmath>

namespace qel {

namespace {

// Rounds half away from zero into the int32_t range; a value that is not a number gives 0.
int32_t roundToInt(double v) {
    // NaN is the only value unequal to itself. It has to leave here, because it would pass both
    // range tests below and reach a cast that is undefined for it.
    if (!(v == v)) return 0;
    // The negative branch mirrors the positive one: 2.5 gives floor(3.0) = 3, and -2.5 gives
    // -floor(3.0) = -3.
    const double r = v < 0 ? -std::floor(0.5 - v) : std::floor(v + 0.5);
    // The limits are tested before the cast, since converting a double outside the int32_t range
    // is undefined.
    if (r <= double(INT32_MIN)) return INT32_MIN;
    if (r >= double(INT32_MAX)) return INT32_MAX;
    return int32_t(r);
}

// Slot number 1..48 -> index 0..47; anything else names no slot.
uint32_t slotIndexOf(int32_t number) {
    return number >= 1 && number <= CAudioVizSlotManager::kSlotCount ? uint32_t(number - 1)
                                                                     : CAudioVizSlotManager::kNoSlot;
}

} // namespace

// --- Set-up and teardown ------------------------------------------------------------------------------

CError* CAudioVizCollector::setUpExport(const CString& slotParamName) {
    // Everything on the export side hangs on this pointer, so the other methods that can run
    // without a manager test it first.
    slotManager = CAudioVizSlotManager::get();
    if (!slotManager) return nullptr; // outside the library's load: the export side stays off
    instanceSerial = slotManager->newInstanceSerial();
    // Packet writing and audio blocks poll the manager for changes independently, so each keeps a
    // counter of its own.
    lastPacketCounter = kNoSlot;
    lastBlockCounter = kNoSlot;
    // The order must match the param index constants: an index into this list is also the index
    // into exportParams and the `which` that readNameValue receives.
    const CString names[kExportParamCount] = {slotParamName,
                                              CString(kParamVizGroupNames),
                                              CString(kParamVizInstanceName),
                                              CString(kParamVizHostTrackName),
                                              getAttrString(kAttrVizExportOptParam1),
                                              getAttrString(kAttrVizExportOptParam2)};
    for (int32_t i = 0; i < kExportParamCount; ++i)
        if (!names[i].isEmpty()) exportParams[i] = paramCollector->findParam(names[i]);
    auto keyOf = [](CAudioParam* p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); };
    exportSlotListener = new CExportSlotParamListener(this);
    exportSlotListener->setNotifier(paramCollector, keyOf(exportParams[paramSlot]));
    for (int32_t i = 1; i < kExportParamCount; ++i) {
        if (!exportParams[i]) continue;
        // The slot parameter has its own listener above, so this array is shifted by one:
        // nameListeners[0] serves parameter 1.
        nameListeners[i - 1] = new CNameParamListener(this, i);
        nameListeners[i - 1]->setNotifier(paramCollector, keyOf(exportParams[i]));
    }
    // The first read comes after the listeners are attached, so a change made during set-up is
    // either read here or notified. No writer is notifying at this point, hence the null lock.
    for (int32_t i = 0; i < kExportParamCount; ++i) readNameValue(i, nullptr);
    updateExportSlotNames();
    return nullptr;
}

// Undoes setUpExport. The listeners are detached first, so that a late parameter change cannot
// offer names again after they are withdrawn at the end.
void CAudioVizCollector::releaseExportLinks() {
    if (exportSlotListener) exportSlotListener->detach();
    for (CNameParamListener* listener : nameListeners)
        if (listener) listener->detach();
    if (!slotManager) return;
    for (int32_t g = 0; g < TVizEntry::kGroups; ++g) {
        if (!exportSlot[g]) continue;
        slotManager->releaseSlot(exportSlotIndex[g], instanceSerial, true);
        exportSlot[g] = nullptr;
    }
    acquiredSlotCount = 0;
    // Names offered for slots this instance only waited for go too: a gone instance shows nowhere.
    slotManager->setSlotNames(TVizSlotNames(), instanceSerial);
}

// Empties the held slots of their records but keeps the slots themselves, along with the interest
// counted in them.
void CAudioVizCollector::clearExportData() {
    for (CAudioVizSlot* slot : exportSlot)
        if (slot) slot->releaseRecords(slot->takeData());
}

// --- Parameters and names -----------------------------------------------------------------------------

bool CAudioVizCollector::tryReadSlotNumbers(int32_t* values) {
    CAudioParam* p = exportParams[paramSlot];
    for (int32_t i = 0; i < TVizEntry::kGroups; ++i) values[i] = 0;
    if (!p) return true;
    CAudioParamLock lock;
    if (!lock.tryAcquire(p)) return false;
    for (int32_t i = 0; i < TVizEntry::kGroups; ++i) values[i] = roundToInt(p->getValue(0, i));
    return true;
}

// Copies one parameter into nameValues. The values go through locals, so the parameter's lock is
// released before namesMutex is taken and the two are not nested here. `outer` is the lock of a
// writer that is just notifying, or null.
void CAudioVizCollector::readNameValue(int32_t which, CAudioParamLock* outer) {
    CAudioParam* p = exportParams[which];
    if (!p) return;
    int32_t numbers[TVizEntry::kGroups] = {};
    CString texts[TVizEntry::kGroups];
    {
        CAudioParamLock lock(p, outer);
        if (which == paramGroupNames) {
            for (int32_t i = 0; i < TVizEntry::kGroups; ++i) texts[i] = p->getText(0, i);
        } else if (which == paramInstanceName || which == paramTrackName) {
            texts[0] = p->getText(0, 0);
        } else {
            for (int32_t i = 0; i < TVizEntry::kGroups; ++i) numbers[i] = roundToInt(p->getValue(0, i));
        }
    }
    namesMutex.lock();
    switch (which) {
    case paramGroupNames:
        for (int32_t i = 0; i < TVizEntry::kGroups; ++i) nameValues.groupNames[i] = texts[i];
        break;
    case paramInstanceName:
        nameValues.instanceName = texts[0];
        break;
    case paramTrackName:
        nameValues.trackName = texts[0];
        break;
    default: {
        // Row 0 holds slot numbers, row 1 the first option and row 2 the second;
        // updateExportSlotNames reads the same rows.
        int32_t* to = nameValues.numbers[which == paramSlot ? 0 : which == paramOpt1 ? 1 : 2];
        for (int32_t i = 0; i < TVizEntry::kGroups; ++i) to[i] = numbers[i];
    }
    }
    namesMutex.unlock();
}

// Builds the display name of each group that names a slot and offers them to the manager. With
// slot number 5, instance name "Lead", group name "Bus" and options 1 and 0, the result is "5:
// Lead (Bus)`opt1=1`opt2=0".
void CAudioVizCollector::updateExportSlotNames() {
    if (!slotManager) return;
    namesMutex.lock();
    // Working on a copy keeps namesMutex free while the strings are put together and the manager
    // is called.
    const TNameValues v = nameValues;
    namesMutex.unlock();
    CString base = v.instanceName;
    if (base.isEmpty()) {
        // A host's track name may hold the backquote that separates the options of a display name.
        base = v.trackName;
        base.replaceAll("`", "'");
    }
    TVizSlotNames offered;
    for (int32_t g = 0; g < TVizEntry::kGroups; ++g) {
        const uint32_t index = slotIndexOf(v.numbers[0][g]);
        if (index == kNoSlot) continue;
        // Goes back from the index to the number the parameter holds: index 4 is shown as 5.
        CString name = CString::fromInt(int32_t(index) + 1);
        name += ": ";
        name += base;
        name += " (";
        name += v.groupNames[g];
        name += ")`opt1=";
        name += CString::fromInt(v.numbers[1][g]);
        name += "`opt2=";
        name += CString::fromInt(v.numbers[2][g]);
        offered.findOrInsert(index)->value = name; // a later group on the same slot wins
    }
    slotManager->setSlotNames(offered, instanceSerial);
}

namespace {

// The writer's lock from a parameter notification, when it is on that parameter.
CAudioParamLock* writerLock(const void* message, const CAudioParam* p) {
    const auto* notice = static_cast<const TParamChangeNotice*>(message);
    return notice && notice->parameter == p ? notice->lock : nullptr;
}

} // namespace

// Only raises a flag for the slot change; giving up and acquiring slots is left to
// refreshExportSlots. The display names do not depend on owning the slot, so they are renewed at
// once.
void CAudioVizCollector::CExportSlotParamListener::onUpdate(const void* message) {
    if (owner->env) {
        plat::SpinLockGuard guard(owner->env->lock);
        owner->exportSlotsChanged = 1;
    }
    owner->readNameValue(paramSlot, writerLock(message, owner->exportParams[paramSlot]));
    owner->updateExportSlotNames();
}

// Names and options do not affect which slots are owned, so no slot change is flagged here.
void CAudioVizCollector::CNameParamListener::onUpdate(const void* message) {
    owner->readNameValue(which, writerLock(message, owner->exportParams[which]));
    owner->updateExportSlotNames();
}

// Reads and clears the flag under the same lock the listener sets it with, so a change arriving in
// between is not lost. Without a manager the flag is still cleared, but false is returned.
bool CAudioVizCollector::takeExportSlotsChanged() {
    if (!env) return false;
    plat::SpinLockGuard guard(env->lock);
    const bool changed = exportSlotsChanged != 0;
    exportSlotsChanged = 0;
    return changed && slotManager;
}

CError* CAudioVizCollector::writeExportSlotNames(COutputStream& out) {
    if (!slotManager) {
        QEL_TRY_IN(getFullName(), out.writeUInt32(0));
        return nullptr;
    }
    QEL_TRY_IN(getFullName(), slotManager->writeSlotNames(out));
    return nullptr;
}

// --- Audio thread -------------------------------------------------------------------------------------

TVizEntry* CAudioVizCollector::exportEntry(const CString& name) {
    plat::SpinLockGuard guard(entryLock);
    auto* node = entries.findOrInsert(name);
    TVizEntry* entry = &node->value;
    if (!entry->collector) {
        entry->collector = this;
        entry->name = &node->key;
    }
    return entry;
}

// Brings the held slots in line with the parameter, group by group: give up the old slot, then
// acquire the wanted one. What cannot be done now is left to one of two flags: slotRefreshBusy
// asks for another try at the next block, slotRetryPending for one when the manager reports a
// change.
void CAudioVizCollector::refreshExportSlots() {
    slotRefreshBusy = false;
    int32_t numbers[TVizEntry::kGroups];
    if (!tryReadSlotNumbers(numbers)) {
        slotRefreshBusy = true;
        return;
    }
    // Cleared only after the numbers were read, so a failed read does not forget a slot still
    // being waited for.
    slotRetryPending = 0;
    for (int32_t g = 0; g < TVizEntry::kGroups; ++g) {
        const uint32_t wanted = slotIndexOf(numbers[g]);
        // The same index alone is not enough to skip: a group that wants a slot but does not hold
        // it must go on and try to acquire it again.
        if (wanted == exportSlotIndex[g] && (exportSlot[g] || wanted == kNoSlot)) continue;
        if (CAudioVizSlot* held = exportSlot[g]) {
            // The interest stays with the slot: read while still its owner, applied once it is given up.
            CArray<TVizListenerRef> given;
            if (held->interest)
                for (auto& node : *held->interest)
                    given.add(TVizListenerRef{exportEntry(node.key), node.value});
            // Nothing has been changed yet when this fails, so the group simply keeps its old slot
            // and its counts until the next try.
            if (!slotManager->releaseSlot(exportSlotIndex[g], instanceSerial, false)) {
                slotRefreshBusy = true;
                continue;
            }
            exportSlot[g] = nullptr;
            dropRetry[g] = false;
            --acquiredSlotCount;
            // Takes back what this slot had added to the entries: an interest of 3 lowers the
            // group's listening by 3.
            for (const TVizListenerRef& ref : given) adjustListening(ref.entry, -ref.delta, g);
        }
        // Recorded before acquiring, so after a failure the group has an index without a slot,
        // which the test at the top of the loop treats as unfinished.
        exportSlotIndex[g] = wanted;
        if (wanted == kNoSlot) continue;
        bool busy = false;
        CAudioVizSlot* slot = slotManager->acquireSlot(wanted, instanceSerial, &busy);
        if (!slot) {
            if (busy)
                slotRefreshBusy = true;
            else
                slotRetryPending = 1;
            continue;
        }
        exportSlot[g] = slot;
        ++acquiredSlotCount;
        // Producers that remote listeners already wait for switch on at once.
        if (slot->interest)
            for (auto& node : *slot->interest) adjustListening(exportEntry(node.key), node.value, g);
    }
}

// The per-block work: renew slots where needed, then for each held slot remove old data and fold
// in the listening changes that have gathered. Steps that find a lock busy are put off to a later
// block.
void CAudioVizCollector::exportBlockStep(bool force) {
    bool refresh = force || slotRefreshBusy;
    // While a slot is merely unavailable, a block costs only this check; the full refresh waits
    // until something has changed.
    if (slotRetryPending && slotManager->checkChange(&lastBlockCounter)) refresh = true;
    if (refresh) refreshExportSlots();
    if (acquiredSlotCount <= 0) return;
    // The time is copied once, so the spin lock is not held during the slot work. Without an
    // environment it stays 0.
    double now = 0.0;
    if (env) {
        plat::SpinLockGuard guard(env->lock);
        now = env->playTime;
    }
    for (int32_t g = 0; g < TVizEntry::kGroups; ++g) {
        CAudioVizSlot* slot = exportSlot[g];
        if (!slot) continue;
        slot->purge(now); // busy: purged at a later block
        // Catches up on a drop that found the data locked earlier; the flag stays set until
        // dropUnwanted succeeds.
        if (dropRetry[g] && slot->dropUnwanted(slot->interest)) dropRetry[g] = false;
        TVizCountMap* taken = nullptr;
        // The map of changes belongs to this method once taken and is deleted after the loop.
        if (!slot->takePendingInterest(&taken) || !taken) continue; // busy: taken at the next block
        for (auto& change : *taken) {
            if (!slot->interest) slot->interest = new TVizCountMap();
            auto* node = slot->interest->findOrInsert(change.key);
            // The changes are differences: a count of 2 with a change of -2 reaches 0, and the
            // node is erased so that the map keeps no idle names.
            node->value += change.value;
            if (node->value == 0) slot->interest->erase(node);
            TVizEntry* entry = exportEntry(change.key);
            adjustListening(entry, change.value, g);
            // Data is dropped only when no remote listener is left on the entry.
            if (entry->exportListenCount > 0) continue;
            if (slot->dataMutex.tryLock()) {
                slot->dropData(*entry->name);
                slot->dataMutex.unlock();
            } else {
                dropRetry[g] = true;
            }
        }
        delete taken;
    }
}

// Offers a payload to the slot of its group. True means the payload has been taken over, even if
// it was then dropped, and the caller must not touch it again; false means the caller still owns
// it.
bool CAudioVizCollector::publishExport(TVizEntry* entry, CAudioVizData* payload) {
    const uint32_t g = payload->group;
    if (g >= uint32_t(TVizEntry::kGroups)) return false; // the per-group tables have eight entries
    CAudioVizSlot* slot = exportSlot[g];
    const int32_t wanted = entry->elementListenCount[g];
    if (!slot || wanted <= 0) return false;
    // Listeners beyond the exported ones are local and need the payload too. With listenCount 3
    // and exportListenCount 2 a clone is published and the original stays; with 2 and 2 the
    // original itself goes out.
    const bool own = entry->listenCount != entry->exportListenCount;
    CAudioVizData* item = own ? payload->clone() : payload;
    // These fields are changed on the clone when there are local listeners, so they do not see the
    // slot's values.
    item->slot = exportSlotIndex[g];
    item->time = 0.0;
    double now = 0.0;
    if (env) {
        plat::SpinLockGuard guard(env->lock);
        now = env->playTime;
    }
    if (!slot->publish(*entry->name, item, uint32_t(wanted), now)) delete item; // busy: dropped
    return !own;
}

// --- Message thread -----------------------------------------------------------------------------------

void CAudioVizCollector::changeClientViz(uint32_t slot, const CString& name, int32_t delta) {
    if (slot >= uint32_t(CAudioVizSlotManager::kSlotCount)) return; // no such slot
    if (slotManager) {
        if (delta > 0)
            slotManager->retainSlotViz(slot, name);
        else
            slotManager->releaseSlotViz(slot, name);
    }
    // Made outside the lock; dropped when another thread made one first.
    auto* fresh = new TVizExportMap();
    {
        plat::SpinLockGuard guard(clientLock);
        if (!clientChanges) {
            clientChanges = fresh;
            fresh = nullptr;
        }
        CArray<TVizSlotCount>& counts = clientChanges->findOrInsert(name)->value;
        bool found = false;
        for (TVizSlotCount& c : counts)
            if (c.slot == slot) {
                // Changes for one slot add up until the next packet, so +1 followed by -1 leaves
                // 0, which readExports skips.
                c.count += delta;
                found = true;
                break;
            }
        if (!found) counts.add(TVizSlotCount{slot, delta});
    }
    delete fresh;
}

// Updates the subscriptions, then writes the subscribed payloads into the packet. Needs a slot
// manager. The result tells whether the manager reported a change since the last packet, not
// whether anything was written.
bool CAudioVizCollector::readExports(COutputStream& packet) {
    exportMutex.lock();
    const bool changed = slotManager->checkChange(&lastPacketCounter);
    TVizExportMap* taken = nullptr;
    {
        // Only the pointer is swapped under the spin lock; the merging below then works on a map
        // no other thread can reach.
        plat::SpinLockGuard guard(clientLock);
        taken = clientChanges;
        clientChanges = nullptr;
    }
    if (taken)
        for (auto& change : *taken) {
            auto* sub = subscriptions.findOrInsert(change.key);
            CArray<TVizSlotCount>& list = sub->value;
            for (const TVizSlotCount& c : change.value) {
                if (c.count == 0) continue;
                int32_t at = -1;
                for (int32_t i = 0; i < list.size() && at < 0; ++i)
                    if (list[i].slot == c.slot) at = i;
                if (at >= 0) {
                    // A count of 1 with a change of -1 ends the subscription. A negative change
                    // for a slot not in the list is ignored.
                    list[at].count += c.count;
                    if (list[at].count <= 0) list.removeAt(at);
                } else if (c.count > 0) {
                    list.add(c);
                }
            }
            if (list.isEmpty()) subscriptions.erase(sub);
        }

    // The slot is kept because the reference must be given back to it. The name points at a key in
    // subscriptions, which therefore must not change until the writing is done.
    struct TRead {
        CAudioVizSlot* slot;
        CAudioVizData* payload;
        const CString* name;
    };
    CArray<TRead> reads;
    CArray<CAudioVizData*> batch;
    for (auto& sub : subscriptions)
        for (const TVizSlotCount& c : sub.value) {
            CAudioVizSlot* slot = slotManager->slotAt(c.slot);
            if (!slot) continue;
            batch.clearCount();
            slot->read(sub.key, instanceSerial, batch);
            for (CAudioVizData* payload : batch) reads.add(TRead{slot, payload, &sub.key});
        }

    // Each group is built aside, so a failure never leaves half of it; the first one ends the writing.
    CWriteSeqBuffer group, scratch;
    for (const TRead& r : reads) {
        group.clear();
        // A record is a 1, the name, and then the type, length and body from writeItem.
        CError* error = group.writeUInt32(1);
        if (!error) error = group.writeString(*r.name);
        if (!error) error = r.payload->writeItem(group, scratch);
        if (!error) error = group.writeTo(packet);
        if (error) {
            delete error;
            break;
        }
    }
    // Every payload read gives back its reference, including those left unwritten after an error.
    for (const TRead& r : reads) r.slot->dropReference(r.payload);
    delete taken;
    exportMutex.unlock();
    return changed;
}

} // namespace qel
