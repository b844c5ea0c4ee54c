#include "Audio/CAudioVizCollector.h"

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Core/CWriteSeqBuffer.h"

namespace qel {

const CCreatorEntry audioVizCreatorTable[] = {
    {kTagVizCollector, CAudioVizCollector::create, CObject::initClassInfo},
    {"", nullptr, nullptr},
};

TVizEntry::~TVizEntry() {
    if (!queue) return;
    for (int32_t i = 0; i < queueCount; ++i) delete queue[(queueHead + i) % kQueueLength];
    poolFree(queue);
}

CAudioVizCollector::~CAudioVizCollector() {
    releaseExportLinks(); // slots still held when the tree skipped releaseLinks
    delete exportSlotListener;
    for (CNameParamListener* listener : nameListeners) delete listener;
    delete clientChanges;
    delete listenerChanges;
    freeRetiredChanges();
}

CError* CAudioVizCollector::init() {
    QEL_TRY(CObject::init());
    CAudioParamDef* def = nullptr;
    CString defPath("shared::");
    defPath += kVizEnableDefPath;
    QEL_TRY_IN(getFullName(), findObjectChecked(def, defPath));
    enableVizDef = def;
    QEL_TRY_IN(getFullName(), findObjectByAttr(env, CString(kAttrVizEnv), true));
    QEL_TRY_IN(getFullName(), findObjectByAttr(paramCollector, CString(kAttrVizParamCollector), true));
    slotManager = nullptr;
    const CString& slotParamName = getAttrString(kAttrVizExportSlotParam);
    if (!slotParamName.isEmpty()) QEL_TRY_IN(getFullName(), setUpExport(slotParamName));
    return nullptr;
}

void CAudioVizCollector::releaseLinks() {
    releaseExportLinks();
    CObject::releaseLinks();
}

TVizEntry* CAudioVizCollector::getVizEntry(const CString& name) {
    TVizEntry* entry = nullptr;
    bool made = false;
    {
        plat::SpinLockGuard guard(entryLock);
        auto* node = entries.findOrInsert(name);
        entry = &node->value;
        if (!entry->collector) {
            entry->collector = this;
            entry->name = &node->key;
        }
        // An entry the export side made on the audio thread is completed here.
        if (!entry->queue) {
            entry->queue =
                static_cast<CAudioVizData**>(poolAlloc(sizeof(CAudioVizData*) * TVizEntry::kQueueLength));
            made = true;
        }
    }
    if (made) {
        // The entry's share of spare meter payloads, made here, off the audio thread.
        spareMeters.reserve(kSpareMetersPerEntry);
    }
    if (made && paramCollector) {
        // The switch parameter is found and given its info here, off the audio thread.
        CString paramName = name;
        paramName += kVizEnableSuffix;
        CAudioParam* param = paramCollector->findParam(paramName);
        if (enableVizDef) {
            CAudioParamLock lock(param);
            if (!param->info) param->setInfo(&enableVizDef->info, &lock, TValueCapture{});
        }
        entry->enableParam.store(param, std::memory_order_release);
    }
    return entry;
}

void CAudioVizCollector::changeListening(TVizEntry* entry, int32_t delta) {
    if (!entry || !env) return;
    freeRetiredChanges();
    // Made outside the lock; dropped when another thread made one first.
    auto* fresh = new CArray<TVizListenerRef>();
    {
        plat::SpinLockGuard guard(env->lock);
        if (!listenerChanges) {
            listenerChanges = fresh;
            fresh = nullptr;
        }
        bool found = false;
        for (auto& ref : *listenerChanges)
            if (ref.entry == entry) {
                ref.delta += delta;
                found = true;
                break;
            }
        if (!found) listenerChanges->add(TVizListenerRef{entry, delta});
    }
    delete fresh;
}

void CAudioVizCollector::retireListenerChanges(CArray<TVizListenerRef>* changes) {
    if (!changes) return;
    for (auto& slot : retiredChanges) {
        CArray<TVizListenerRef>* empty = nullptr;
        if (slot.compare_exchange_strong(empty, changes, std::memory_order_acq_rel)) return;
    }
    delete changes; // every slot taken: the message thread has not run for eight listening changes
}

void CAudioVizCollector::freeRetiredChanges() {
    for (auto& slot : retiredChanges) delete slot.exchange(nullptr, std::memory_order_acq_rel);
}

CArray<TVizListenerRef>* CAudioVizCollector::takeListenerChanges() {
    if (!env) return nullptr;
    plat::SpinLockGuard guard(env->lock);
    CArray<TVizListenerRef>* taken = listenerChanges;
    listenerChanges = nullptr;
    return taken;
}

CAudioVizData* CAudioVizCollector::takeQueue(TVizEntry* entry, int32_t* count) {
    CAudioVizData* head = nullptr;
    CAudioVizData** tail = &head;
    for (int32_t i = 0; i < entry->queueCount; ++i) {
        CAudioVizData* item = entry->queue[(entry->queueHead + i) % TVizEntry::kQueueLength];
        item->next = nullptr;
        *tail = item;
        tail = &item->next;
    }
    if (count) *count = entry->queueCount;
    entry->queueHead = 0;
    entry->queueCount = 0;
    return head;
}

void CAudioVizCollector::deleteChain(CAudioVizData* chain) {
    while (chain) {
        CAudioVizData* next = chain->next;
        delete chain;
        chain = next;
    }
}

void CAudioVizCollector::recycleChain(CAudioVizData* chain) {
    // Meter payloads nobody else holds are kept, as many as there is room for; the rest is deleted.
    while (chain) {
        CAudioVizData* next = chain->next;
        auto* meter = chain->type == CAudioVizData::typeMeter && chain->refCount <= 1
                          ? dynamic_cast<CAudioVizDataMeter*>(chain)
                          : nullptr;
        if (meter)
            spareMeters.giveBack(meter);
        else
            delete chain;
        chain = next;
    }
}

CAudioVizDataMeter* CAudioVizCollector::takeMeterPayload() {
    CAudioVizDataMeter* payload = spareMeters.take();
    if (!payload) return new CAudioVizDataMeter(); // every spare one is queued: from the pool
    payload->~CAudioVizDataMeter();
    return new (payload) CAudioVizDataMeter(); // every field as made: the block is reused in place
}

bool CAudioVizCollector::writeEnable(TVizEntry* entry, bool on) {
    CAudioParam* param = entry->enableParam.load(std::memory_order_acquire);
    // Another thread may still be finishing the entry: its parameter comes a block later.
    if (!param) return paramCollector == nullptr;
    CAudioParamLock lock;
    if (!lock.tryAcquire(param)) return false;
    if (!param->info && enableVizDef) param->setInfo(&enableVizDef->info, &lock, TValueCapture{});
    param->setValue(0, on ? 1.0 : 0.0, this, &lock);
    return true;
}

void CAudioVizCollector::adjustListening(TVizEntry* entry, int32_t delta, int32_t group) {
    const int32_t old = entry->listenCount;
    const bool on = delta > 0 && old == 0;
    const bool off = delta != 0 && old == -delta;
    entry->listenCount += delta;
    if (group >= 0 && group < TVizEntry::kGroups) {
        entry->exportListenCount += delta;
        entry->elementListenCount[group] += delta;
    }
    if (entry->listenCount < 0) entry->listenCount = 0;
    if (!on && !off) return;
    if (off) {
        CAudioVizData* dropped = nullptr;
        pendingLock.lock();
        dropped = takeQueue(entry, nullptr);
        pendingLock.unlock();
        recycleChain(dropped);
    }
    // A busy parameter keeps the write for the next block; a newer switch replaces it.
    if (writeEnable(entry, on)) {
        entry->enableRetry = -1;
        return;
    }
    if (entry->enableRetry < 0) {
        entry->nextRetry = retryHead;
        retryHead = entry;
    }
    entry->enableRetry = on ? 1 : 0;
}

void CAudioVizCollector::processBlock(const CArray<TVizListenerRef>* changes, bool force) {
    if (slotManager) exportBlockStep(force);
    // Writes that found their parameter busy last time come first, so a change of this block wins.
    TVizEntry** link = &retryHead;
    while (TVizEntry* entry = *link) {
        if (entry->enableRetry >= 0 && !writeEnable(entry, entry->enableRetry == 1)) {
            link = &entry->nextRetry;
            continue;
        }
        entry->enableRetry = -1;
        *link = entry->nextRetry;
        entry->nextRetry = nullptr;
    }
    if (!changes) return;
    for (const TVizListenerRef& ref : *changes)
        if (ref.entry) adjustListening(ref.entry, ref.delta, -1);
}

void CAudioVizCollector::submitVizData(TVizEntry* entry, CAudioVizData* payload) {
    if (!payload) return;
    if (entry && slotManager && publishExport(entry, payload)) return;
    if (!entry || entry->listenCount == entry->exportListenCount) {
        payload->next = nullptr;
        recycleChain(payload);
        return;
    }
    payload->slot = CAudioVizData::kOwnSlot;
    payload->next = nullptr;
    CAudioVizData* dropped = nullptr;
    pendingLock.lock();
    if (entry->queueCount == TVizEntry::kQueueLength) {
        dropped = entry->queue[entry->queueHead];
        entry->queueHead = (entry->queueHead + 1) % TVizEntry::kQueueLength;
        --entry->queueCount;
    }
    entry->queue[(entry->queueHead + entry->queueCount) % TVizEntry::kQueueLength] = payload;
    ++entry->queueCount;
    pendingLock.unlock();
    if (dropped) {
        dropped->next = nullptr;
        recycleChain(dropped);
    }
}

CError* CAudioVizCollector::writeVizData(COutputStream& out, double frameRate) {
    double stamp = 0.0;
    if (env) {
        plat::SpinLockGuard guard(env->lock);
        stamp = env->blockEndTime;
        env->requestedVizRate = frameRate;
    }
    // The entries, collected under their lock (they are never removed while the collector lives).
    CArray<TVizEntry*> list;
    {
        plat::SpinLockGuard guard(entryLock);
        list.reserve(entries.size());
        for (auto& node : entries) list.add(&node.value);
    }
    struct TTaken {
        TVizEntry* entry;
        CAudioVizData* chain;
        int32_t count;
    };
    CArray<TTaken> taken;
    taken.reserve(list.size());
    pendingLock.lock();
    for (TVizEntry* entry : list)
        if (entry->queueCount > 0) {
            TTaken t{entry, nullptr, 0};
            t.chain = takeQueue(entry, &t.count);
            taken.add(t);
        }
    pendingLock.unlock();

    // The packet is built aside, so a failure never leaves a packet without its end mark.
    CWriteSeqBuffer packet, scratch;
    CError* error = packet.writeDouble(stamp);
    for (int32_t i = 0; i < taken.size() && !error; ++i) {
        error = packet.writeUInt32(uint32_t(taken[i].count));
        if (!error) error = packet.writeString(*taken[i].entry->name);
        for (CAudioVizData* item = taken[i].chain; item && !error; item = item->next)
            error = item->writeItem(packet, scratch);
    }
    const bool slotsChanged = !error && slotManager && readExports(packet);
    if (!error) error = packet.writeUInt32(0);
    for (const TTaken& t : taken) recycleChain(t.chain);

    if (!error) error = packet.writeTo(out);
    if (!error) {
        if (slotsChanged) notify(nullptr); // id 0: the export slot names changed
        return nullptr;
    }
    // The receiver gets a valid empty packet instead (a stream that refused part of the packet may
    // hold its first bytes; memory streams refuse a write as a whole).
    CError* sent = out.writeDouble(stamp);
    if (!sent) sent = out.writeUInt32(0);
    delete sent;
    return QEL_WRAP_IN(error, getFullName());
}

void CAudioVizCollector::clearPending() {
    CArray<TVizEntry*> list;
    {
        plat::SpinLockGuard guard(entryLock);
        list.reserve(entries.size());
        for (auto& node : entries) list.add(&node.value);
    }
    CAudioVizData* chains = nullptr;
    pendingLock.lock();
    for (TVizEntry* entry : list) {
        CAudioVizData* chain = takeQueue(entry, nullptr);
        if (!chain) continue;
        CAudioVizData* last = chain;
        while (last->next) last = last->next;
        last->next = chains;
        chains = chain;
    }
    pendingLock.unlock();
    if (slotManager) clearExportData();
    deleteChain(chains);
}

} // namespace qel
