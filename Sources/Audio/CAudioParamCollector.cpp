/*
 * Keeps parameters by full name and carries their value changes from the writers to the audio
 * side. Writers put records on the pending list through queueUpdate or queueUpdateList;
 * processUpdates detaches that list, applies it and flags the listeners. A new parameter is
 * offered to the registries by findParam once activate has begun, while activate itself offers
 * those made earlier. The update brackets, the listener nodes, the pending list and the name
 * tables each have their own lock, and update listeners and registry activation are called with
 * this class's locks released.
 */
#include "Audio/CAudioParamCollector.h"

#include "Audio/CAudioParamRegistryBase.h"
#include "Audio/CAudioParamSharedParam.h"
#include "Core/CConsole.h"

#include <cstdio>
#include <mutex>

namespace qel {

namespace {

constexpr int32_t kListenerChunk = 256;

} // namespace

CAudioParamCollector::~CAudioParamCollector() {
    for (int32_t i = sharedParams.size() - 1; i >= 0; --i) delete sharedParams[i];
    delete deferred;
    freeUpdateList(&pending);
    freeUpdateList(&undoBatch);
    // The table owns its arrays but not the registries in them, so only the arrays are deleted.
    for (auto& node : registryTable) delete node.value;
    // Listener nodes live inside these chunks, so freeing a chunk ends every node in it, whether
    // free or still handed out.
    for (TAudioParamListener* chunk : poolChunks) poolFree(chunk);
}

CError* CAudioParamCollector::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    QEL_TRY_IN(getFullName(), findObjectByAttr<CAudioEnv>(env, CString("env"), true));
    plat::SpinLockGuard guard(bracketLock);
    active = false;
    registryNesting = 0;
    writeNesting = 0;
    return nullptr;
}

void CAudioParamCollector::beginUpdate(EUpdateKind kind) {
    plat::SpinLockGuard guard(bracketLock);
    ++(kind == updateWrite ? writeNesting : registryNesting);
}

void CAudioParamCollector::endUpdate(EUpdateKind kind) {
    for (;;) {
        bracketLock.lock();
        // Both counts as they would stand after this close. With one write and one registry
        // bracket open, closing the write gives 0 and 1, so waiting notifications stay for the
        // registry's close.
        const int32_t writes = writeNesting - (kind == updateWrite ? 1 : 0);
        const int32_t registries = registryNesting - (kind == updateRegistry ? 1 : 0);
        if (writes > 0 || registries > 0 || !deferred) {
            writeNesting = writes;
            registryNesting = registries;
            bracketLock.unlock();
            return;
        }
        // The last open bracket with notifications waiting: the counts stay as they are while this
        // thread delivers, so brackets that listeners open and close meanwhile never deliver by
        // themselves; what they queue is picked up by the next round.
        CArray<TDeferredNotification>* list = deferred;
        deferred = nullptr;
        bracketLock.unlock();
        // Runs without bracketLock because a listener may open brackets or queue more, and both
        // take that lock.
        for (const TDeferredNotification& n : *list) n.listener->onExtParamValue(n.code, n.value);
        delete list;
    }
}

void CAudioParamCollector::queueNotification(CAudioExtParamHostBridge* listener, uint32_t code,
                                             double value) {
    plat::SpinLockGuard guard(bracketLock);
    // A null list is how endUpdate knows that nothing is waiting, so the list is made only for a
    // first entry.
    if (!deferred) deferred = new CArray<TDeferredNotification>();
    deferred->add(TDeferredNotification{listener, code, value});
}

int32_t CAudioParamCollector::openBrackets() {
    plat::SpinLockGuard guard(bracketLock);
    return writeNesting + registryNesting;
}

// --- Parameters and registries ------------------------------------------------------------------------

CAudioParam* CAudioParamCollector::findParam(const CString& fullName) {
    std::lock_guard hold(collectorMutex);
    auto* node = params.findOrInsert(fullName);
    CAudioParam* parameter = &node->value;
    // A set collector marks an entry that is already prepared; a freshly inserted one still has
    // null here.
    if (parameter->collector) return parameter;
    parameter->name = &node->key;
    parameter->collector = this;
    // Name and collector are set before the offer, so a registry that asks for this same name
    // while claiming gets the parameter back at once instead of starting a second offer. The
    // recursive mutex permits that nested call.
    if (active) offerParam(node->key, parameter);
    return parameter;
}

CAudioParam* CAudioParamCollector::findParamRemapped(const CString& fullName) {
    return findParam(resolveRemappedName(fullName));
}

// Enumerated registries are asked first, in list order, and the first to claim the parameter ends
// the search. If none does, it goes to every other registry, whatever each of them answers.
void CAudioParamCollector::offerParam(const CString& fullName, CAudioParam* parameter) {
    for (int32_t i = 0; i < registryList.size(); ++i)
        if (registryList[i]->isEnumerated && registryList[i]->claimParam(fullName, parameter)) return;
    for (int32_t i = 0; i < registryList.size(); ++i)
        if (!registryList[i]->isEnumerated) registryList[i]->claimParam(fullName, parameter);
}

void CAudioParamCollector::addRegistry(CAudioParamRegistryBase* registry) {
    std::lock_guard hold(collectorMutex);
    // The key is the hierarchy's length. An array emptied by removeRegistry stays in the table and
    // serves the next registry of that length.
    auto* node = registryTable.findOrInsert(registry->hierarchy.length());
    if (!node->value) node->value = new CArray<CAudioParamRegistryBase*>();
    node->value->add(registry);
    rebuildRegistryList();
}

void CAudioParamCollector::removeRegistry(CAudioParamRegistryBase* registry) {
    std::lock_guard hold(collectorMutex);
    auto* node = registryTable.find(registry->hierarchy.length());
    if (!node) return;
    const int32_t i = node->value->indexOf(registry);
    if (i < 0) return;
    node->value->removeAt(i);
    rebuildRegistryList();
}

void CAudioParamCollector::rebuildRegistryList() {
    registryList.clearCount();
    // Walks from the largest key down, so a hierarchy of length 12 is placed before one of length
    // 5 and gets its offer first.
    for (auto* node = registryTable.last(); node; node = registryTable.prev(node))
        for (CAudioParamRegistryBase* registry : *node->value) registryList.add(registry);
}

CAudioParamRegistryBase* CAudioParamCollector::findRegistry(const CString& fullName) {
    std::lock_guard hold(collectorMutex);
    for (CAudioParamRegistryBase* registry : registryList)
        if (registry->getFullName() == fullName) return registry;
    return nullptr;
}

void CAudioParamCollector::activate() {
    CArray<CAudioParamRegistryBase*> registries;
    {
        std::lock_guard hold(collectorMutex);
        if (active) return;
        // Set before the offers, because findParam looks at this flag to decide whether a
        // parameter created during a claim must be offered.
        active = true;
        // Parameters that registries ask for while claiming are offered by findParam itself: take
        // the table as it stands first.
        CArray<decltype(params)::Node*> nodes;
        for (auto& node : params) nodes.add(&node);
        for (auto* node : nodes) offerParam(node->key, &node->value);
        // A private copy, since registryList may be rebuilt by another thread once the mutex is
        // released.
        for (CAudioParamRegistryBase* registry : registryList) registries.add(registry);
    }
    // Without the collector mutex: a registry's activation takes its own locks and the parameters',
    // and its loader looks names up here, so the collector mutex stays inside them.
    for (CAudioParamRegistryBase* registry : registries) registry->activate();
}

// --- Audio-side queue ----------------------------------------------------------------------------------

void CAudioParamCollector::queueUpdate(CAudioParam* parameter, const CAudioParamUpdate& update,
                                       bool applyNow) {
    if (applyNow) {
        parameter->audioStorage.applyUpdate(update);
        flagListeners(parameter, update);
        return;
    }
    TPendingParamUpdate* record = TPendingParamUpdate::create(parameter, update);
    plat::SpinLockGuard guard(pendingLock());
    // Ownership of the record passes on here: it is either linked into the list or merged and
    // destroyed, so it must not be used afterwards. With an active environment the merge, and its
    // walk over the list under the lock, is skipped.
    if (envActive() || !coalesceUpdate(record)) pending.append(record);
}

bool CAudioParamCollector::coalesceUpdate(TPendingParamUpdate* record) {
    const CAudioParamUpdate& u = record->update;
    if (u.group == CAudioParamUpdate::kWholeParameter) return false;
    TPendingParamUpdate* candidate = nullptr;
    for (TPendingParamUpdate* r = pending.head; r; r = r->next) {
        if (r->parameter != record->parameter) continue;
        // A whole-parameter record cancels earlier candidates. Given group 3, whole parameter,
        // then a new group 3 record, merging into the first would apply the new values before the
        // whole-parameter record instead of after it.
        if (r->update.group == CAudioParamUpdate::kWholeParameter)
            candidate = nullptr;
        else if (r->update.group == u.group)
            candidate = r;
    }
    // On false the record is untouched and still belongs to the caller, which appends it.
    if (!candidate || !candidate->merge(u)) return false;
    TPendingParamUpdate::destroy(record);
    return true;
}

void CAudioParamCollector::queueUpdateList(TPendingUpdateList* batch) {
    if (!batch || batch->isEmpty()) return;
    plat::SpinLockGuard guard(pendingLock());
    if (pending.isEmpty()) {
        // The records change hands as one chain without any merging. Resetting the batch
        // afterwards leaves each record with a single owner.
        pending = *batch;
        *batch = TPendingUpdateList{};
    } else if (envActive()) {
        pending.appendAll(*batch);
    } else {
        mergeUpdateList(batch);
    }
}

// Does for a whole batch what coalesceUpdate does for one record, but looks targets up in an index
// instead of walking the pending list each time.
void CAudioParamCollector::mergeUpdateList(TPendingUpdateList* batch) {
    // The last record of every (parameter, group) in the pending list.
    CTreeMap<CAudioParam*, CTreeMap<int32_t, TPendingParamUpdate*>> index;
    auto enter = [&](TPendingParamUpdate* r) {
        auto& groups = index.findOrInsert(r->parameter)->value;
        // Forgetting the parameter's groups keeps later records from merging across this one.
        if (r->update.group == CAudioParamUpdate::kWholeParameter)
            groups.clear();
        else
            groups.findOrInsert(r->update.group)->value = r;
    };
    for (TPendingParamUpdate* r = pending.head; r; r = r->next) enter(r);
    TPendingParamUpdate* r = batch->head;
    *batch = TPendingUpdateList{};
    while (r) {
        // Read first, because the record is either freed or linked into another list below.
        TPendingParamUpdate* next = r->next;
        TPendingParamUpdate* target = nullptr;
        if (r->update.group != CAudioParamUpdate::kWholeParameter) {
            if (auto* p = index.find(r->parameter))
                if (auto* g = p->value.find(r->update.group)) target = g->value;
        }
        if (target && target->merge(r->update)) {
            TPendingParamUpdate::destroy(r);
        } else {
            pending.append(r);
            // The appended record becomes the merge target for later batch records of the same
            // parameter and group.
            enter(r);
        }
        r = next;
    }
}

// The caller owns the detached records and must pass them to freeUpdateList after use.
TPendingUpdateList CAudioParamCollector::takeUpdates() {
    plat::SpinLockGuard guard(pendingLock());
    TPendingUpdateList taken = pending;
    pending = TPendingUpdateList{};
    return taken;
}

void CAudioParamCollector::applyUpdates(TPendingUpdateList* list) {
    for (TPendingParamUpdate* r = list->head; r; r = r->next) {
        // Values are stored before listeners are flagged, so a process that finds its flag set has
        // the new values in place.
        r->parameter->audioStorage.applyUpdate(r->update);
        flagListeners(r->parameter, r->update);
    }
}

void CAudioParamCollector::flagListeners(CAudioParam* parameter, const CAudioParamUpdate& u) {
    const bool whole = u.group == CAudioParamUpdate::kWholeParameter;
    // Groups share 32 bits: group 5 and group 37 both set bit 5, so a set bit says that some group
    // with that remainder changed. A whole-parameter update sets all bits.
    const uint32_t mask = whole ? ~0u : 1u << (uint32_t(u.group) % 32u);
    plat::SpinLockGuard guard(poolLock);
    for (TAudioParamListener* node = parameter->listenerHead; node; node = node->next) {
        bool match = true;
        if (!whole) {
            // A listener group of -1 accepts every group. Otherwise the groups must be equal,
            // except that group 0 of a single-group format reaches listeners of any group.
            if (node->group != u.group && node->group != -1) match = u.format.isSingleGroup && u.group == 0;
            // An update of 3 elements from element 4 reaches listeners of 4, 5 and 6. If it
            // replaces the whole group, it reaches every element from 4 up. In a single-element
            // format an update of element 0 reaches them all.
            if (match && node->element != -1)
                match = (u.format.isSingleElement && u.firstElement == 0) ||
                        (node->element >= u.firstElement &&
                         (u.replaceWholeGroup || node->element < u.firstElement + u.elementCount));
        }
        if (!match) continue;
        // The union of every group changed since the process last took the change.
        if (node->groupMask)
            *node->groupMask = (node->changed && *node->changed) ? (*node->groupMask | mask) : mask;
        // Must follow the mask step, which reads the old flag. With an old mask of 2 and a change
        // in group 3, a clear flag gives 8 and a set flag gives 10.
        if (node->changed) *node->changed = 1;
    }
}

void CAudioParamCollector::freeUpdateList(TPendingUpdateList* list) {
    TPendingParamUpdate* r = list->head;
    *list = TPendingUpdateList{};
    while (r) {
        TPendingParamUpdate* next = r->next;
        TPendingParamUpdate::destroy(r);
        r = next;
    }
}

bool CAudioParamCollector::hasUpdates() {
    plat::SpinLockGuard guard(pendingLock());
    return !pending.isEmpty();
}

void CAudioParamCollector::processUpdates() {
    TPendingUpdateList list = takeUpdates();
    if (list.isEmpty()) return;
    // The list is already detached, so writers can go on queueing meanwhile; their records wait
    // for the next call.
    applyUpdates(&list);
    freeUpdateList(&list);
}

// --- Listener-node pool -------------------------------------------------------------------------------

void CAudioParamCollector::growListenerPool(int32_t n) {
    // Each round adds one chunk and checks again: a request for 257 nodes from an empty pool ends
    // at 512.
    for (;;) {
        {
            plat::SpinLockGuard guard(poolLock);
            if (poolTotal >= n) return;
        }
        // The chunk is allocated outside the lock that the audio thread may be waiting for.
        auto* chunk =
            static_cast<TAudioParamListener*>(poolAlloc(sizeof(TAudioParamListener) * kListenerChunk));
        // The pool gives raw memory, so each node is constructed in place before it is linked.
        for (int32_t i = 0; i < kListenerChunk; ++i) new (chunk + i) TAudioParamListener();
        plat::SpinLockGuard guard(poolLock);
        poolChunks.add(chunk);
        poolTotal += kListenerChunk;
        // Linked from the back so that the chunk's first node is the first one taken.
        for (int32_t i = kListenerChunk - 1; i >= 0; --i) {
            chunk[i].next = freeNodes;
            freeNodes = chunk + i;
        }
    }
}

TAudioParamListener* CAudioParamCollector::takeListenerNode() {
    for (;;) {
        {
            plat::SpinLockGuard guard(poolLock);
            if (TAudioParamListener* node = freeNodes) {
                freeNodes = node->next;
                *node = TAudioParamListener();
                return node;
            }
        }
        int32_t total;
        {
            plat::SpinLockGuard guard(poolLock);
            total = poolTotal;
        }
        // poolTotal counts nodes in use as well as free ones, so asking for one more than the
        // total forces a new chunk. If another thread has grown the pool meanwhile, nothing is
        // added and the loop simply tries again.
        growListenerPool(total + 1);
    }
}

// The node must already be out of its parameter's listener list, because its link is reused for
// the free list.
void CAudioParamCollector::returnListenerNode(TAudioParamListener* node) {
    plat::SpinLockGuard guard(poolLock);
    *node = TAudioParamListener();
    node->next = freeNodes;
    freeNodes = node;
}

// --- Undo target ---------------------------------------------------------------------------------------

void CAudioParamCollector::writeUndoValues(const CString& paramName, const CAudioParamUpdate& update) {
    // Looks the name up as given, without following remaps. The values are gathered in undoBatch
    // and reach the pending list only with flushUndoValues.
    findParam(paramName)->setValues(update, nullptr, TValueCapture{nullptr, &undoBatch, 0});
}

void CAudioParamCollector::flushUndoValues() {
    queueUpdateList(&undoBatch);
}

// --- Definition-name remaps ----------------------------------------------------------------------------

void CAudioParamCollector::setRemap(const CString& oldName, const CString& newName) {
    std::lock_guard hold(collectorMutex);
    TRemapEntry& entry = remaps.findOrInsert(oldName)->value;
    entry.target = newName;
    ++entry.uses;
}

void CAudioParamCollector::releaseRemap(const CString& oldName) {
    std::lock_guard hold(collectorMutex);
    auto* node = remaps.find(oldName);
    if (!node) return;
    // Each setRemap needs one release: with two uses, the first release leaves one and the second
    // erases the entry.
    if (node->value.uses <= 1)
        remaps.erase(node);
    else
        --node->value.uses;
}

uint32_t CAudioParamCollector::remapUses(const CString& oldName) const {
    std::lock_guard hold(collectorMutex);
    const auto* node = remaps.find(oldName);
    return node ? node->value.uses : 0;
}

CString CAudioParamCollector::resolveRemappedName(const CString& name) const {
    // A chain without a cycle passes every entry at most once.
    {
        std::lock_guard hold(collectorMutex);
        const CString* current = &name;
        // With A to B and B to C there are two entries and at most three lookups; the third finds
        // nothing for C and ends the chain. If the last permitted lookup still finds an entry, the
        // chain must be a cycle.
        for (int64_t steps = 0; steps <= int64_t(remaps.size()); ++steps) {
            const auto* node = remaps.find(*current);
            // The result is copied while the mutex is held, since current may point into the
            // table.
            if (!node) return *current;
            current = &node->value.target;
        }
    }
    char line[1024];
    std::snprintf(line, sizeof line, "Parameter remap cycle at '%s'; the name is used unchanged.",
                  name.toStdString().c_str());
    writeConsole(line, true);
    return name;
}

bool CAudioParamCollector::isNameRemapped(const CString& name) const {
    std::lock_guard hold(collectorMutex);
    const auto* node = remaps.find(name);
    // Looks at the first step only, and an entry that maps a name to itself does not count.
    return node && !(node->value.target == name);
}

} // namespace qel
