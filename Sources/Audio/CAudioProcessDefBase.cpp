/*
 * Collects the parts of a process definition while the document loads, and later builds processes
 * from them. initChilds sorts children into typed lists, first in the base and then, for a
 * container, again for child processes, links and bypass states. instantiate reads those lists: it
 * chooses the process class, fills in the process fields, registers remaps, global parameters and
 * filters, then binds and initialises. Remaps have to be registered before global parameters are
 * created, because creation skips remapped names. Building leaves the definition unchanged, so one
 * definition can serve many processes.
 */
#include "Audio/CAudioProcessDefBase.h"

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamFilter.h"
#include "Audio/CAudioParamGraphDefs.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessBypassStateDef.h"
#include "Audio/CAudioProcessLinkDef.h"
#include "Audio/CAudioProcessMB.h"
#include "Audio/CAudioProcessStack.h"

namespace qel {

// --- Children -----------------------------------------------------------------------------------------

CError* CAudioProcessDefBaseInit::initChilds() {
    QEL_TRY_IN(getFullName(), CObject::initChilds());
    for (CObject* child : children) {
        if (auto* allocation = dynamic_cast<const CAudioParamAllocDef*>(child)) {
            allocations.findOrInsert(allocation->index)->value = allocation;
        } else if (auto* remap = dynamic_cast<const CAudioParamRemapDef*>(child)) {
            remaps.add(remap);
        } else if (child->tag == kTagObject) {
            // A plain object only groups parameter objects and lends its short name to theirs. The
            // search goes one level deep: collect does not descend further, and it does not pick
            // up allocations or remaps placed inside the group.
            const CString prefix = CString(".") + child->getShortName();
            for (CObject* grandchild : child->children) collect(grandchild, prefix, true);
        } else {
            collect(child, CString(), false);
        }
    }
    return nullptr;
}

// Stores a pointer to the child with its relative name. A filter gets the bare prefix, as it has
// no parameter name of its own to append.
void CAudioProcessDefBaseInit::collect(CObject* child, const CString& prefix, bool inGroup) {
    if (auto* storage = dynamic_cast<const CAudioParamSharedStorage*>(child)) {
        sharedStorages.add(
            new TRelative<CAudioParamSharedStorage>{storage, prefix + "." + *storage->paramName});
    } else if (auto* filter = dynamic_cast<const CAudioParamFilterDef*>(child)) {
        filters.add(new TRelative<CAudioParamFilterDef>{filter, prefix});
    } else if (auto* param = dynamic_cast<const CAudioParamDef*>(child)) {
        paramDefs.add(new TRelative<CAudioParamDef>{param, prefix + "." + param->getShortName()});
    }
    (void)inGroup;
}

void CAudioProcessDefBaseInit::createGlobalParams(const CString& fullName,
                                                  CAudioParamCollector* collector) const {
    for (const auto* entry : paramDefs) {
        const CAudioParamInfo& info = entry->object->info;
        // Persistent and storable parameters are created here too, even when they are not global;
        // the rest are left out.
        if (!(info.isGlobal || info.isPersistent || info.isStorable)) continue;
        const CString name = fullName + entry->relativeName;
        // Relies on instantiate having registered this process's remaps already; otherwise a
        // parameter would be created under the name being replaced. For process "a.b" and relative
        // name ".G.x" the name tested is "a.b.G.x".
        if (collector->isNameRemapped(name)) continue;
        collector->findParam(name)->setInfo(&info, nullptr, TValueCapture{});
    }
    // Shared storages are registered without the remap test applied above.
    for (const auto* entry : sharedStorages)
        collector->addSharedParam(fullName + entry->relativeName, entry->object->getStore(),
                                  *entry->object->dataName);
}

// --- Attributes ---------------------------------------------------------------------------------------

CError* CAudioProcessDefBase::init() {
    QEL_TRY_IN(getFullName(), CAudioProcessDefBaseInit::init());
    isMultiband = getAttrBool(kAttrIsMultiband);
    multibandFreqParam = getAttrString(kAttrMultibandFreqParam);
    multibandCountParam = getAttrString(kAttrMultibandCountParam);
    isStacked = getAttrBool(kAttrIsStacked);
    stackParam = getAttrString(kAttrStackParam);
    stackIndexShift = getAttrInt(kAttrStackIndexShift);
    isChannelStack = getAttrBool(kAttrIsChannelStack);
    isSmoothUpdate = getAttrBool(kAttrIsSmoothUpdate);
    isTerminalWhole = getAttrBool(kAttrIsTerminalWhole);
    isPrototype = getAttrBool(kAttrIsPrototype);
    isOutOfOrder = getAttrBool(kAttrIsOutOfOrder);
    bypassStateId = getAttrInt(kAttrBypassStateId);
    isCompInput = getAttrBool(kAttrIsCompInput);
    const CString& mode = getAttrString(kAttrInputComboMode);
    inputComboMode = mode == kComboModeAvg ? comboAvg : mode == kComboModeMax ? comboMax : comboSum;
    // instantiate adds the shift to an unsigned element index, where -1 would become 4294967295,
    // so negative shifts are refused at load.
    if (stackIndexShift < 0) return QEL_RAISE_IN(getFullName(), kErrInvalidStackIndexShift, stackIndexShift);
    return nullptr;
}

// Worked example with base "a.b.c": "x" gives "a.b.c.x", "^x" gives "a.b.x", "^^x" gives "a.x",
// and "/x" gives "x" without using the base.
CString CAudioProcessDefBase::resolveName(const CString& name, const CString& base) {
    if (name.length() > 0 && name.charAt(0) == '/') return name.mid(1);
    CString result = base;
    int32_t i = 0;
    for (; i < name.length() && name.charAt(i) == '^'; ++i) {
        const int32_t dot = result.findLast(CString("."));
        // Once no dot is left the result is empty, and further "^" signs keep it empty.
        result = dot < 0 ? CString() : result.mid(0, dot);
    }
    // Also covers an empty name, which stands for the base itself, and keeps charAt below from
    // reading past the end.
    if (i == name.length()) return result;
    // The dot is added only when missing, so "^x" and "^.x" resolve alike.
    if (name.charAt(i) != '.') result += ".";
    result += name.mid(i);
    return result;
}

// --- Instantiation ------------------------------------------------------------------------------------

CError* CAudioProcessDefBase::instantiate(std::unique_ptr<CAudioProcessBase>& slot, const CString& fullName,
                                          TAudioProcessEnv* env, uint32_t groupIndex, uint32_t elementIndex,
                                          CAudioBufferPool* pool, bool isStackCopy, bool isBandCopy) const {
    // A stack makes its copies, and a multiband section its bands, through this same call with their
    // flag set; those copies are the definition's own process.
    std::unique_ptr<CAudioProcessBase> process;
    // The order matters when both attributes are set: no flags give the multiband section, the
    // band flag alone gives a stack, and both flags give the plain process. A stack copy made
    // without the band flag would become a multiband section again, so copies within a band need
    // both.
    if (isMultiband && !isBandCopy)
        process.reset(new CAudioProcessMB());
    else if (isStacked && !isStackCopy)
        process.reset(new CAudioProcessStack());
    else
        process.reset(createProcess());
    if (!process) return QEL_RAISE_IN(getFullName(), kErrCreateProcess, getFullName());
    process->fullName = &fullName;
    process->definition = this;
    process->environment = env;
    process->poolSet = env->poolSet;
    process->pool = pool;
    process->groupIndex = groupIndex;
    process->isStackMember = isStackCopy ? 1 : 0;
    // The shift moves the process to a later element: elementIndex 2 with a shift of 3 reads
    // element 5.
    process->elementIndex = elementIndex + uint32_t(stackIndexShift);
    // Copies skip this block, so names, global parameters and filters are registered once by the
    // outer process and not again for each band or stack member.
    if (!isStackCopy && !isBandCopy) {
        CAudioParamCollector* collector = env->paramCollector;
        for (const CAudioParamRemapDef* remap : remaps) {
            for (const TAudioParamRemap* pair : remap->remaps) {
                const CString oldName = resolveName(pair->oldName, fullName);
                // The resolved old name is kept on the process because its destructor needs it to
                // give back the use counted by setRemap.
                process->registeredNames.add(oldName);
                collector->setRemap(oldName, resolveName(pair->newName, fullName));
            }
        }
        createGlobalParams(fullName, collector);
        for (const auto* entry : filters)
            QEL_TRY_IN(getFullName(), process->addParamFilter(entry->object, entry->relativeName, this));
    }
    // Binding comes after the block above, so it sees the remaps and global parameters just
    // registered.
    process->bindParams();
    // The move destroys whatever slot held before, and only once the new process is bound. The
    // local pointer is empty from here on, so init has to go through slot.
    slot = std::move(process);
    QEL_TRY_IN(getFullName(), slot->init());
    return nullptr;
}

// --- Container ----------------------------------------------------------------------------------------

CError* CAudioProcessDef::initChilds() {
    QEL_TRY_IN(getFullName(), CAudioProcessDefBase::initChilds());
    isAutoLinks = getAttrBool(kAttrIsAutoLinks);
    for (CObject* child : children) {
        if (auto* def = dynamic_cast<const CAudioProcessDefBase*>(child)) {
            childDefs.add(def);
        } else if (auto* link = dynamic_cast<const CAudioProcessLinkDef*>(child)) {
            // Links are grouped by state id in order of first use: ids 1, 0, 1 give a list for 1
            // with the first and third link, then a list for 0 with the second. As a list is
            // created only when none matches, each id has at most one.
            TLinkList* list = nullptr;
            for (TLinkList* l : linkLists)
                if (l->stateId == link->stateId) list = l;
            if (!list) {
                list = new TLinkList();
                list->stateId = link->stateId;
                linkLists.add(list);
            }
            list->links.add(link);
        } else if (auto* state = dynamic_cast<const CAudioProcessBypassStateDef*>(child)) {
            bypassStates.add(state);
        }
    }
    return nullptr;
}

// The result points into this definition, so it must not outlive it. A list is created only
// together with its first link, so a non-null result is not empty.
const CArray<const CAudioProcessLinkDef*>* CAudioProcessDef::findLinks(int32_t stateId) const {
    for (const TLinkList* list : linkLists)
        if (list->stateId == stateId) return &list->links;
    return nullptr;
}

// The caller takes ownership; instantiate puts the object straight into a unique_ptr and sets its
// fields.
CAudioProcessBase* CAudioProcessDef::createProcess() const {
    return new CAudioProcess();
}

} // namespace qel
