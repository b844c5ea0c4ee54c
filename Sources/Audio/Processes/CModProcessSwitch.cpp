/*
 * Hosts one process picked from a numbered list, or a chain of equal ones, and exchanges it while
 * the graph runs. process first runs the block driver, under which prepare compares the wanted
 * index and count with the current pair, takes the old chain down and wires the new one between
 * the container's inputs and outputs; the instances run after that. A process is owned either by
 * instances or by kept, and moves between the two when entries change. Single instances take their
 * names from entryNames, which outlives each switch.
 */
#include "Audio/Processes/CModProcessSwitch.h"

#include "Audio/Processes/CAudioModule.h"
#include "Core/Numeric.h"

#include <cmath>
#include <memory>

namespace qel {

// --- Definition ---------------------------------------------------------------------------------------

CError* CModProcessSwitchDef::initChilds() {
    QEL_TRY_IN(getFullName(), CAudioProcessDefBase::initChilds());
    const CString& defChildName = getAttrString(kAttrDefChildName);
    defIndex = getAttrInt(kAttrDefIndex);
    isAllpassBank = getAttrBool(kAttrIsAllpassBank);
    CArray<CString*> pieces;
    getAttrString(kAttrProcessList).split(pieces, ';', true, true);
    for (int32_t k = 0; k < pieces.size(); ++k) {
        const CString& piece = *pieces[k];
        // For "2:.flt=low" the colon is at 1, so the index text is "2" and the rest ".flt=low";
        // the equals sign at 4 of the rest then gives the path ".flt" and the name "low".
        const int32_t colon = piece.find(CString(":"));
        if (colon < 0) return QEL_RAISE_IN(getFullName(), kErrSwitchNoIndex, k);
        const CString indexText = piece.mid(0, colon);
        bool ok = false;
        int32_t index = indexText.toInt(-1, &ok);
        // Text that is no number joins the negative values here, so one test refuses both.
        // Negative indices must stay out because -1 stands for "no entry" and "no override" in the
        // process.
        if (!ok) index = -1;
        if (index < 0) return QEL_RAISE_IN(getFullName(), kErrSwitchIndex, indexText, k);
        // Checked before findOrInsert, which would hand back the earlier entry and let this item
        // overwrite it.
        if (entries.find(index)) return QEL_RAISE_IN(getFullName(), kErrSwitchIndexDupe, indexText, k);
        TSwitchProcessEntry& entry = entries.findOrInsert(index)->value;
        CString rest = piece.mid(colon + 1);
        const int32_t equals = rest.find(CString("="));
        CString path = rest;
        if (equals >= 0) {
            entry.name = rest.mid(equals + 1);
            path = rest.mid(0, equals);
        }
        // Covers an item without "=" as well as one with nothing after it.
        if (entry.name.isEmpty()) entry.name = defChildName;
        CAudioProcessDefBase* def = nullptr;
        QEL_TRY_IN(getFullName(), findObjectChecked(def, path));
        entry.definition = def;
    }
    return nullptr;
}

CAudioProcessBase* CModProcessSwitchDef::createProcess() const {
    return new CModProcessSwitch();
}

// --- Process ------------------------------------------------------------------------------------------

CModProcessSwitch::~CModProcessSwitch() {
    for (int32_t i = instances.size() - 1; i >= 0; --i) delete instances[i];
    for (int32_t i = kept.size() - 1; i >= 0; --i) delete kept[i];
}

// Makes the name at the first request for an index and returns the same string later; part counts
// only at that first request. The strings are held by pointer so that growth of the vector does
// not move a name an instance refers to.
const CString& CModProcessSwitch::entryName(int32_t index, const CString& part) {
    for (const auto& [key, name] : entryNames)
        if (key == index) return *name;
    auto name = std::make_unique<CString>(*fullName);
    if (!part.isEmpty()) {
        *name += ".";
        *name += part;
    }
    entryNames.emplace_back(index, std::move(name));
    return *entryNames.back().second;
}

// Removes the process from both parallel arrays at the same position, so that they stay in step;
// ownership passes to the caller. Null when nothing is kept for the index.
CAudioProcessBase* CModProcessSwitch::takeKept(int32_t index) {
    const int32_t at = keptIndices.indexOf(index);
    if (at < 0) return nullptr;
    CAudioProcessBase* p = kept[at];
    kept.removeAt(at);
    keptIndices.removeAt(at);
    return p;
}

void CModProcessSwitch::bindParams() {
    bindParamByIndex(0, &indexParam, &indexMask);
    bindParamByIndex(1, &countParam, &countMask);
}

double CModProcessSwitch::readParam(const CAudioParamStorage* storage) const {
    return CAudioModule::paramValue(storage, int32_t(groupIndex), elementIndex, 0.0);
}

// Brings the forwarded ports in line with the switch's present ports without touching the
// instances. Needs at least one instance.
void CModProcessSwitch::forwardPorts() {
    CAudioProcessBase* first = instances[0];
    // Runs backwards because removeAt shifts the later elements down.
    for (int32_t i = forwardedPorts.size() - 1; i >= 0; --i) {
        const uint32_t id = forwardedPorts[i];
        if (findPort(id)) continue;
        disconnectInput(id, first, id);
        forwardedPorts.removeAt(i);
    }
    for (TAudioPort* port : ports) {
        // Port 0 is linked by prepare itself, and a port already in the list must not be linked a
        // second time.
        if (port->id < 1 || forwardedPorts.indexOf(port->id) >= 0) continue;
        connectInput(port->id, first, port->id);
        forwardedPorts.add(port->id);
    }
}

// Unlinks the instances; a single one is kept under the entry index keepAs (>= 0), the others deleted.
void CModProcessSwitch::tearDown(int32_t keepAs) {
    if (instances.isEmpty()) return;
    CAudioProcessBase* first = instances[0];
    disconnectInput(0, first, 0);
    for (uint32_t id : forwardedPorts) disconnectInput(id, first, id);
    forwardedPorts.clearCount();
    for (int32_t k = 0; k + 1 < instances.size(); ++k) instances[k]->removeInputLink(instances[k + 1], 0, 0);
    removeSubProcess(instances.last());
    // One process at most is kept per entry index, since takeKept looks only for the first match.
    // A chain is never kept.
    if (keepAs >= 0 && instances.size() == 1 && keptIndices.indexOf(keepAs) < 0) {
        instances[0]->unlinkOutside();
        kept.add(instances[0]);
        keptIndices.add(keepAs);
    } else {
        // All are unlinked before the first is deleted, so that no link leads to a freed
        // neighbour.
        for (CAudioProcessBase* p : instances) p->disconnect();
        for (int32_t i = instances.size() - 1; i >= 0; --i) delete instances[i];
    }
    instances.clearCount();
}

void CModProcessSwitch::prepare() {
    // Stands before the early returns: ports can change while index and count stay the same.
    if (formatChanged && !instances.isEmpty()) forwardPorts();
    const bool rechoose = environment && environment->switchEpoch != seenEpoch;
    if (environment) seenEpoch = environment->switchEpoch;
    if (!indexMask && !countMask && !rechoose && !changeWaits) return;
    const int32_t override = environment ? environment->switchOverride : -1;
    const int32_t index = override >= 0 ? override : roundToInt32(readParam(indexParam));
    const int32_t count = roundToInt32(readParam(countParam));
    changeWaits = 0;
    if (index == currentIndex && count == currentCount) return;
    const bool first = currentIndex == kNoIndex;
    if (!first && !mayChangePath()) {
        // seenEpoch has already moved on, so without this flag a change the gate refused would be
        // forgotten. If the pair returns to the current one meanwhile, the wait is simply dropped.
        changeWaits = 1;
        return;
    }
    const auto* def = dynamic_cast<const CModProcessSwitchDef*>(definition);
    // Must read currentEntry before it is cleared below. A bank passes -1, which deletes its
    // instances.
    tearDown(def && !def->isAllpassBank ? currentEntry : -1);
    // Noted before the steps that can fail, so that a choice yielding no instance is not tried
    // again on each call.
    currentIndex = index;
    currentCount = count;
    currentEntry = -1;

    if (!def) return;
    const auto* node = def->entries.find(index);
    // With entries 0 and 1, defIndex 0 and index 5, entry 0 is used: currentIndex is then 5 and
    // currentEntry 0. A later change to index 0 still counts as a switch; the same process is
    // kept, taken back and reset.
    if (!node) node = def->entries.find(def->defIndex);
    if (!node) return;
    // A bank with count 4 on element 0 gets 3 instances, for elements 1, 2 and 3. With count 1 it
    // gets none.
    const int32_t n = def->isAllpassBank ? count - int32_t(elementIndex) - 1 : 1;
    if (n < 1) return;
    // Bank instances are named by this string, so it changes only after tearDown has deleted them.
    instanceName = *fullName;
    if (!node->value.name.isEmpty()) {
        instanceName += ".";
        instanceName += node->value.name;
    }
    if (!def->isAllpassBank) {
        currentEntry = node->key;
        if (first) {
            // Every other entry's process, made now and kept for its switch.
            for (const auto* other = def->entries.first(); other; other = def->entries.next(other)) {
                if (other->key == node->key) continue;
                const CString& name = entryName(other->key, other->value.name);
                std::unique_ptr<CAudioProcessBase> slot;
                if (CError* error = other->value.definition->instantiate(slot, name, environment, groupIndex,
                                                                         elementIndex, pool, false, false)) {
                    CError::printAndDelete(error);
                    // An entry that fails here is just not kept; the loop further down tries to
                    // make it again when it is chosen.
                    continue;
                }
                if (slot) {
                    kept.add(slot.release());
                    keptIndices.add(other->key);
                }
            }
        }
        if (CAudioProcessBase* p = takeKept(node->key)) {
            // Clears what the process still holds from its last use.
            p->reset();
            instances.add(p);
        }
    }
    // Starts at the number already present: a kept process makes the loop run zero times, as n is
    // 1 then.
    for (int32_t k = int32_t(instances.size()); k < n; ++k) {
        std::unique_ptr<CAudioProcessBase> slot;
        const uint32_t element = elementIndex + uint32_t(k) + (def->isAllpassBank ? 1u : 0u);
        const CString& name = def->isAllpassBank ? instanceName : entryName(node->key, node->value.name);
        if (CError* error = node->value.definition->instantiate(slot, name, environment, groupIndex, element,
                                                                pool, false, false)) {
            // What a failed instantiation left stays out: the chain is made of the instances that work.
            CError::printAndDelete(error);
            continue;
        }
        if (slot) instances.add(slot.release());
    }
    if (instances.isEmpty()) return;
    connectInput(0, instances[0], 0);
    for (TAudioPort* port : ports) {
        if (port->id < 1) continue;
        connectInput(port->id, instances[0], port->id);
        forwardedPorts.add(port->id);
    }
    for (int32_t k = 0; k + 1 < instances.size(); ++k) instances[k]->addInputLink(instances[k + 1], 0, 0);
    // The first instance takes the inputs, the last one carries the container's output.
    addSubProcess(instances.last());
}

void CModProcessSwitch::process() {
    // A new epoch need not come with a parameter change, so the flag is raised by hand before the
    // block driver runs.
    if (environment && environment->switchEpoch != seenEpoch) paramsDirty = 1;
    processBlock();
    releaseOutputBuffers();
    // Has to follow processBlock, whose prepare may have replaced the list.
    for (CAudioProcessBase* p : instances) p->process();
}

void CModProcessSwitch::reset() {
    CAudioProcessBase::reset();
    // Kept processes are left out; prepare resets them when it takes them back.
    for (CAudioProcessBase* p : instances) p->reset();
}

void CModProcessSwitch::disconnect() {
    for (CAudioProcessBase* p : instances) p->disconnect();
    CAudioProcessBase::disconnect();
}

} // namespace qel
