/*
 * Runs a container of child processes whose wiring is recomputed from its definition whenever a
 * bypass parameter has been touched. prepare decides whether a rebuild is due, and process then
 * runs the children in the order the last build found, so prepare has to come before the first
 * process. A build counts the wanted links into plans, clears the ones that carry no input,
 * compares each plan with the previous build to connect or disconnect just the differences, and
 * sorts the children. The use counts on the entries tie these steps together: they decide when a
 * child is made, parked or brought back.
 */
#include "Audio/CAudioProcess.h"

#include "Audio/CAudioProcessLinkDef.h"
#include "Core/CConsole.h"

#include <cstdio>

namespace qel {

namespace {
constexpr const char* kTagNode = "audio:modNode";
// Size of the stack buffer for the console line; snprintf cuts a longer line at 1279 characters.
constexpr int32_t kSeqErrBytes = 1280;
} // namespace

CAudioProcess::~CAudioProcess() {
    // Children are destroyed without being disconnected: the whole graph goes.
    for (TAudioProcessEntry* entry : processList) {
        entry->process.reset();
        entry->parked.reset();
    }
}

// Fills the entries and bypass records without making a child process; that waits until the first
// build retains an entry. The class check here is what lets resolveLinks use a static_cast on the
// same definition.
CError* CAudioProcess::init() {
    const auto* def = dynamic_cast<const CAudioProcessDef*>(definition);
    if (!def) return QEL_RAISE_IN(*fullName, kErrProcessDefClassInvalid);
    for (const CAudioProcessDefBase* child : def->childDefs)
        if (!child->isPrototype) QEL_TRY_IN(*fullName, addProcess(child, child->getShortName()));
    for (const CAudioProcessBypassStateDef* state : def->bypassStates) addBypassState(state);
    return nullptr;
}

// Binary search over the half-open range lo to hi, which relies on addProcess keeping byName in
// CString::compare order. With the names a, c, d, a search for d looks at index 1, sets lo to 2
// and finds it there. An unknown name gives null.
TAudioProcessEntry* CAudioProcess::findEntry(const CString& name) const {
    int32_t lo = 0, hi = byName.size();
    while (lo < hi) {
        const int32_t mid = (lo + hi) / 2;
        const int32_t c = CString::compare(byName[mid]->name, name);
        if (c == 0) return byName[mid];
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

CError* CAudioProcess::addProcess(const CAudioProcessDefBase* childDef, const CString& name) {
    if (findEntry(name)) return QEL_RAISE_IN(*fullName, kErrProcessDupeName, name);
    auto* entry = new TAudioProcessEntry();
    entry->name = name;
    entry->fullName = *fullName + "." + name;
    entry->isNode = childDef->tag == kTagNode;
    entry->definition = childDef;
    processList.add(entry);
    // Finds the first name that is not smaller, so byName stays sorted: adding b to a, c inserts
    // at index 1. processList owns the entry and keeps definition order, which the automatic chain
    // and the run order depend on; byName only borrows it.
    int32_t at = 0;
    while (at < byName.size() && CString::compare(byName[at]->name, name) < 0) ++at;
    byName.insertAt(at, entry);
    dirty = 1;
    return nullptr;
}

void CAudioProcess::addBypassState(const CAudioProcessBypassStateDef* stateDef) {
    // bindParam is given the addresses of fields inside this record, so the record sits on the
    // heap and must keep its address while the binding lasts.
    auto* record = new TAudioProcessLinkB();
    record->groupIndex = groupIndex;
    record->definition = stateDef;
    bindParam(CAudioProcessDefBase::resolveName(stateDef->paramName, *fullName), &record->value,
              &record->mask, false, false);
    if (!stateDef->andParamName.isEmpty()) {
        record->hasAnd = true;
        bindParam(CAudioProcessDefBase::resolveName(stateDef->andParamName, *fullName), &record->andValue,
                  &record->andMask, false, false);
    }
    bypassStates.add(record);
    dirty = 1;
}

const TAudioProcessLinkB* CAudioProcess::findBypass(int32_t id) const {
    // A later state with the same id replaces an earlier one.
    for (int32_t i = bypassStates.size() - 1; i >= 0; --i)
        if (bypassStates[i]->definition->id == id) return bypassStates[i];
    return nullptr;
}

// An id without a record counts as inactive, so a child whose bypass state was not added is not
// bypassed.
bool CAudioProcess::isStateActive(int32_t id) const {
    const TAudioProcessLinkB* record = findBypass(id);
    return record && CAudioProcessBypassStateDef::isActive(*record, elementIndex);
}

bool CAudioProcess::isBypassed(const CAudioProcessDefBase* def) const {
    return isStateActive(def->bypassStateId);
}

// --- Building -----------------------------------------------------------------------------------------

void CAudioProcess::prepare() {
    // A nonzero mask on either bound parameter asks for a rebuild, even if the resulting bypass
    // state turns out the same; the build then finds no difference in the links.
    for (const TAudioProcessLinkB* record : bypassStates)
        if (record->mask || record->andMask) dirty = 1;
    if (!dirty) return;
    // The first build makes the path; a later one that takes a child of the path in or out waits for a
    // silent moment (the dirty flag stays until then).
    if (built && pathChanges() && !mayChangePath()) return;
    dirty = 0;
    built = 1;
    buildSequence();
}

// Compares the present bypass states with the ones buildSequence stored in the entries, so the
// answer means something only after a first build. Out-of-order children are ignored, and their
// changes do not wait.
bool CAudioProcess::pathChanges() const {
    for (const TAudioProcessEntry* entry : processList)
        if (!entry->definition->isOutOfOrder && isBypassed(entry->definition) != entry->bypassed) return true;
    return false;
}

// Finding an old link with current 0 and raising it again is what carries a connection over a
// rebuild. Only zero or nonzero matters later: a link counted twice is still connected once.
void CAudioProcess::count(TAudioProcessEntry* destination, TAudioProcessEntry* source, uint32_t sourcePort,
                          uint32_t destinationPort) {
    CArray<TProcessSeqEntry>& plan = planOf(destination);
    for (TProcessSeqEntry& link : plan) {
        if (link.source == source && link.sourcePort == sourcePort &&
            link.destinationPort == destinationPort) {
            ++link.current;
            return;
        }
    }
    plan.add(TProcessSeqEntry{source, sourcePort, destinationPort, 1, 0});
}

// After the shift and the recount, the two counters tell what to do with a link: previous 1 and
// current 0 means disconnect, 0 and 1 means connect, and both nonzero means leave it alone. The
// fed tests must finish before any link is applied, or children that are about to be dropped would
// be made.
void CAudioProcess::buildSequence() {
    const auto shift = [](CArray<TProcessSeqEntry>& plan) {
        for (TProcessSeqEntry& link : plan) {
            link.previous = link.current;
            link.current = 0;
        }
    };
    for (TAudioProcessEntry* entry : processList) {
        shift(entry->plan);
        entry->bypassed = isBypassed(entry->definition);
    }
    shift(outputPlan);
    resolveLinks();
    for (TAudioProcessEntry* entry : processList) {
        entry->fed = isFedFromInput(entry);
        if (!entry->fed)
            for (TProcessSeqEntry& link : entry->plan) link.current = 0;
    }
    // An unfed child is dropped whole: its links out go too, so it is never made.
    const auto dropFromUnfed = [](CArray<TProcessSeqEntry>& plan) {
        for (TProcessSeqEntry& link : plan)
            if (link.source && !link.source->fed) link.current = 0;
    };
    for (TAudioProcessEntry* entry : processList) dropFromUnfed(entry->plan);
    dropFromUnfed(outputPlan);
    // Node plans are not applied, so they are not compacted either. Their links with current 0
    // stay in place, are passed over by linkThroughNode and can be counted again in a later build.
    for (TAudioProcessEntry* entry : byName)
        if (!entry->isNode) applyLinks(entry);
    applyLinks(nullptr);
    computeRunOrder();
}

void CAudioProcess::resolveLinks() {
    const auto* def = static_cast<const CAudioProcessDef*>(definition);
    // For a chain A, N, B with N a node, the input feeds A, N's plan receives A, B is linked to A
    // through N, and B feeds the output.
    if (def->isAutoLinks) {
        CArray<TAudioProcessEntry*> chain;
        for (TAudioProcessEntry* entry : processList)
            if (!entry->definition->isOutOfOrder && !isBypassed(entry->definition)) chain.add(entry);
        if (!chain.isEmpty()) {
            count(chain[0], nullptr, 0, 0);
            // Every link into a node first, then the links out of nodes.
            for (int32_t i = 1; i < chain.size(); ++i)
                if (chain[i]->isNode) count(chain[i], chain[i - 1], 0, 0);
            for (int32_t i = 1; i < chain.size(); ++i) {
                if (chain[i]->isNode) continue;
                if (chain[i - 1]->isNode)
                    linkThroughNode(chain[i - 1], chain[i], 0, 0);
                else
                    count(chain[i], chain[i - 1], 0, 0);
            }
            TAudioProcessEntry* last = chain.last();
            if (last->isNode)
                linkThroughNode(last, nullptr, 0, 0);
            else
                count(nullptr, last, 0, 0);
        }
    }
    const CArray<const CAudioProcessLinkDef*>* links = def->findLinks(-1);
    if (!links) return;
    // Pass 1 fills the plans of the nodes and pass 2 makes the other links. linkThroughNode reads
    // those plans, so a link out of a node listed before a link into it would otherwise miss a
    // source.
    for (int32_t pass = 1; pass <= 2; ++pass) {
        for (const CAudioProcessLinkDef* link : *links) {
            bool skip = false;
            for (int32_t id : link->bypassStateIds) skip = skip || isStateActive(id);
            if (skip) continue;
            TAudioProcessEntry* source = nullptr;
            if (!link->isFromInput()) {
                source = findEntry(link->srcName);
                if (!source || isBypassed(source->definition)) continue;
            }
            TAudioProcessEntry* destination = nullptr;
            if (!link->isToOutput()) {
                destination = findEntry(link->dstName);
                if (!destination || isBypassed(destination->definition)) continue;
            }
            // A direct link from input to output has no child at either end and is left out;
            // linkThroughNode drops the same case when a node joins the two.
            if (!source && !destination) continue;
            const bool intoNode = destination && destination->isNode;
            if (pass == 1) {
                if (intoNode) count(destination, source, uint32_t(link->srcPort), uint32_t(link->dstPort));
            } else if (!intoNode) {
                if (source && source->isNode)
                    linkThroughNode(source, destination, uint32_t(link->dstPort), 0);
                else
                    count(destination, source, uint32_t(link->srcPort), uint32_t(link->dstPort));
            }
        }
    }
}

// Gives destination one link per real source behind the node, following nodes that feed nodes. The
// links made this way leave their source at port 0 and arrive at the given port. Callers pass a
// destination that is not a node, so count grows a different plan from the one walked here.
void CAudioProcess::linkThroughNode(TAudioProcessEntry* node, TAudioProcessEntry* destination, uint32_t port,
                                    uint32_t depth) {
    // Deeper than the entries can be only through a cycle of nodes.
    if (depth > uint32_t(processList.size())) return;
    for (int32_t i = 0; i < node->plan.size(); ++i) {
        const TProcessSeqEntry link = node->plan[i];
        if (link.current == 0) continue;
        if (link.source && link.source->isNode)
            linkThroughNode(link.source, destination, port, depth + 1);
        else if (link.source)
            count(destination, link.source, 0, port);
        else if (destination)
            count(destination, nullptr, 0, port);
    }
}

// Walks upstream along port 0 until it meets the input. A child linked only on port 1 is therefore
// not fed. The fresh stamp marks the entries of this walk without clearing the marks of earlier
// ones.
bool CAudioProcess::isFedFromInput(TAudioProcessEntry* entry) {
    const uint32_t stamp = ++visitStamp;
    while (entry) {
        if (entry->visit == stamp) return false; // a port-0 cycle never reaches the input
        entry->visit = stamp;
        const TProcessSeqEntry* feed = nullptr;
        for (const TProcessSeqEntry& link : entry->plan) {
            if (link.destinationPort == 0 && link.current >= 1) {
                feed = &link;
                break;
            }
        }
        if (!feed) return false;
        if (!feed->source) return true;
        entry = feed->source;
    }
    return false;
}

// Brings the real connections in line with one plan, the output's when destination is null. Every
// applied link holds one use on its source and one on its destination, or on outputUses. Old links
// go before new ones are made, so a child that loses its last link and gains another in the same
// build can be parked and come back reset.
void CAudioProcess::applyLinks(TAudioProcessEntry* destination) {
    CArray<TProcessSeqEntry>& plan = planOf(destination);
    CAudioProcessBase* to = destination ? destination->process.get() : nullptr;
    int32_t kept = 0;
    for (int32_t i = 0; i < plan.size(); ++i) {
        const TProcessSeqEntry link = plan[i];
        if (link.current == 0) {
            // A link with both counters at 0 was counted in this build and then cleared as unfed.
            // It was not connected, so it leaves the plan without a disconnect or a release.
            if (link.previous > 0) {
                CAudioProcessBase* from = link.source ? link.source->process.get() : nullptr;
                // Links of a child that could not be made were never connected.
                if (!link.source) {
                    if (to) disconnectInput(link.sourcePort, to, link.destinationPort);
                } else if (from && destination) {
                    if (to) from->removeInputLink(to, link.destinationPort, link.sourcePort);
                } else if (from) {
                    removeSubProcess(from);
                }
                // The releases come after the disconnect because they can move a process into
                // parked, which empties the pointer the disconnect needs. For the same reason the
                // destination pointer is read again afterwards.
                if (link.source) releaseEntry(link.source);
                if (destination)
                    releaseEntry(destination);
                else
                    --outputUses;
                to = destination ? destination->process.get() : nullptr;
            }
            continue;
        }
        plan[kept++] = link;
    }
    plan.setCountZeroed(kept);
    for (int32_t i = 0; i < plan.size(); ++i) {
        const TProcessSeqEntry link = plan[i];
        if (link.previous != 0) continue;
        if (destination)
            retainEntry(destination);
        else
            ++outputUses;
        to = destination ? destination->process.get() : nullptr;
        if (link.source) {
            retainEntry(link.source);
            CAudioProcessBase* from = link.source->process.get();
            if (!from) continue;
            if (!destination)
                addSubProcess(from);
            else if (to)
                from->addInputLink(to, link.destinationPort, link.sourcePort);
        } else if (to) {
            connectInput(link.sourcePort, to, link.destinationPort);
        }
    }
}

// Only the step from 0 to 1 use brings a process in. After a failed instantiation the entry still
// counts its uses with an empty process, so a new attempt comes only once the uses have fallen to
// 0 and risen again.
void CAudioProcess::retainEntry(TAudioProcessEntry* entry) {
    if (entry->uses++ > 0) return;
    if (entry->parked) {
        entry->process = std::move(entry->parked);
        entry->process->reset();
        return;
    }
    CError* error = entry->definition->instantiate(entry->process, entry->fullName, environment, groupIndex,
                                                   elementIndex, pool, false, false);
    if (error) {
        // What a failed instantiation left stays out of the graph.
        CError::printAndDelete(error);
        entry->process.reset();
    }
}

// At the last use the process is cut from its outside links before it is parked, so nothing
// outside stays linked to a process that no longer runs.
void CAudioProcess::releaseEntry(TAudioProcessEntry* entry) {
    if (entry->uses == 0 || --entry->uses > 0) return;
    if (entry->process) {
        entry->process->unlinkOutside();
        entry->parked = std::move(entry->process);
    }
}

// Sweeps the active entries until a sweep places nothing. If B comes before A in the list and A
// feeds B, the first sweep places A, the second B, and the sequence is A, B. The output takes part
// as one more item when it has links.
void CAudioProcess::computeRunOrder() {
    runSequence.clearCount();
    idle.clearCount();
    CArray<TAudioProcessEntry*> active;
    for (TAudioProcessEntry* entry : processList) {
        entry->placed = entry->runs = false;
        if (entry->uses > 0) active.add(entry);
    }
    const int32_t total = active.size() + (outputUses > 0 ? 1 : 0);
    bool outputPlaced = outputUses == 0;
    int32_t placedCount = 0;
    const auto ready = [](const CArray<TProcessSeqEntry>& plan) {
        for (const TProcessSeqEntry& link : plan)
            if (link.source && !link.source->placed) return false;
        return true;
    };
    for (bool progress = true; progress;) {
        progress = false;
        if (!outputPlaced && ready(outputPlan)) {
            outputPlaced = true;
            ++placedCount;
            progress = true;
        }
        for (TAudioProcessEntry* entry : active) {
            if (entry->placed || !ready(entry->plan)) continue;
            entry->placed = true;
            ++placedCount;
            progress = true;
            // A child runs when it was made and one of its port-0 sources is the input or a running child.
            bool fed = false;
            for (const TProcessSeqEntry& link : entry->plan)
                fed = fed || (link.destinationPort == 0 && (!link.source || link.source->runs));
            // A child that could not be made is still placed, so its followers are not held up,
            // but a follower with no other port-0 source does not run either.
            entry->runs = entry->process && fed;
            if (entry->runs) runSequence.add(entry->process.get());
        }
    }
    for (TAudioProcessEntry* entry : active)
        if (!entry->runs && entry->process) idle.add(entry->process.get());
    // Something is left unplaced only when it lies on a cycle or behind one. Those children have
    // runs still false and were put in idle above.
    if (placedCount < total) {
        char line[kSeqErrBytes];
        if (fullName->isEmpty()) {
            std::snprintf(line, sizeof line, "%s", kProcessSeqErr);
        } else {
            CArray<uint8_t> name;
            fullName->toUTF8(name);
            std::snprintf(line, sizeof line, "%s // %s", kProcessSeqErr,
                          reinterpret_cast<const char*>(name.data));
        }
        writeConsole(line);
    }
}

// --- Running ------------------------------------------------------------------------------------------

void CAudioProcess::process() {
    processBlock();
    releaseOutputBuffers();
    for (CAudioProcessBase* child : runSequence) child->process();
    // Children that do not run still receive buffers: give them back.
    for (CAudioProcessBase* child : idle) child->releaseOutputBuffers();
}

void CAudioProcess::reset() {
    CAudioProcessBase::reset();
    // Only the children in the run sequence are reset here; a parked one is reset by retainEntry
    // when it returns.
    for (CAudioProcessBase* child : runSequence) child->reset();
}

void CAudioProcess::disconnect() {
    // Parked children have no uses and are passed over, as releaseEntry has already unlinked them.
    for (TAudioProcessEntry* entry : processList)
        if (entry->uses > 0 && entry->process) entry->process->disconnect();
    CAudioProcessBase::disconnect();
}

} // namespace qel
