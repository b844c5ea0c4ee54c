/*
 * Runs processes in series and lets the series grow and shrink by whole x2 stages. linkItem and
 * unlinkItem change the wiring and the member list together; insertProcess and removeProcess add
 * making and deleting to them. The resampler's prepare compares the wanted member count with the
 * present one and moves pairs between the list and the kept slots, where each item has one owner
 * at a time. process runs the block driver, and with it prepare, before the members.
 */
#include "Audio/Processes/CModResampler.h"

#include "Audio/Processes/CAudioModule.h"
#include "Core/Numeric.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qel {

// --- Sequence -----------------------------------------------------------------------------------------

CModProcessSeq::~CModProcessSeq() {
    for (int32_t i = members.size() - 1; i >= 0; --i) delete members[i];
}

void CModProcessSeq::reset() {
    CAudioProcessBase::reset();
    for (TResamplerItem* item : members) item->process->reset();
}

void CModProcessSeq::process() {
    processBlock();
    releaseOutputBuffers();
    // The list is read only after processBlock, since prepare may have changed it; its order is
    // the data flow.
    for (TResamplerItem* item : members) item->process->process();
}

void CModProcessSeq::disconnect() {
    for (TResamplerItem* item : members) item->process->disconnect();
    CAudioProcessBase::disconnect();
}

bool CModProcessSeq::insertProcess(int32_t i, const char* baseName, const CAudioProcessDefBase* definition,
                                   uint32_t element) {
    // The item holds the name together with the process, declared first, so the name is destroyed
    // after the process that uses it.
    auto* item = new TResamplerItem();
    item->name = *fullName;
    item->name += ".";
    item->name += baseName;
    // The counter does not go back when a member is deleted or fails, so numbers are not reused. A
    // fresh upsampler's first stage gets "modInterpInterp0" and "modFilter1".
    if (numberMembers) item->name += CString::fromInt(int32_t(memberCounter++));
    const uint32_t e = element == 0xFFFFFFFFu ? elementIndex : element;
    if (CError* error = definition->instantiate(item->process, item->name, environment, groupIndex, e, pool,
                                                false, false)) {
        // The sequence stays as it was: a member that cannot be made is left out.
        CError::printAndDelete(error);
        delete item;
        return false;
    }
    // No error but also no process counts as a failure too.
    if (!item->process) {
        delete item;
        return false;
    }
    linkItem(i, item);
    return true;
}

// Opens the connection at the insertion point, then closes it around the new member. Putting X at
// 1 between A and B removes A-B and adds A-X and X-B; the container's input and output stay as
// they are. i may run from 0 to the member count.
void CModProcessSeq::linkItem(int32_t i, TResamplerItem* item) {
    const int32_t c = members.size();
    if (i == 0 && c >= 1) disconnectInput(0, member(0), 0);
    if (i == c && c >= 1) removeSubProcess(member(c - 1));
    // These three removals use the old numbering and must come before insertAt.
    if (i >= 1 && i < c) member(i - 1)->removeInputLink(member(i), 0, 0);
    members.insertAt(i, item);
    CAudioProcessBase* p = item->process.get();
    if (i >= 1)
        member(i - 1)->addInputLink(p, 0, 0);
    else
        connectInput(0, p, 0);
    if (i == members.size() - 1)
        addSubProcess(p);
    else
        p->addInputLink(member(i + 1), 0, 0);
}

void CModProcessSeq::removeProcess(int32_t i) {
    TResamplerItem* item = unlinkItem(i);
    item->process->disconnect();
    delete item;
}

// The caller owns the returned item. i must name an existing member; indices keep their old
// meaning until removeAt, so i + 1 is still the right neighbour. Taking out the only member leaves
// the sequence without inner links.
TResamplerItem* CModProcessSeq::unlinkItem(int32_t i) {
    const int32_t c = members.size();
    CAudioProcessBase* p = member(i);
    if (i >= 1) {
        member(i - 1)->removeInputLink(p, 0, 0);
        if (i != c - 1) member(i - 1)->addInputLink(member(i + 1), 0, 0);
    } else {
        disconnectInput(0, p, 0);
        if (c >= 2) connectInput(0, member(1), 0);
    }
    if (i == c - 1) {
        removeSubProcess(p);
        if (c >= 2) addSubProcess(member(i - 1));
    }
    p->unlinkOutside();
    TResamplerItem* item = members[i];
    members.removeAt(i);
    return item;
}

// --- Resampler ----------------------------------------------------------------------------------------

CModResampler::~CModResampler() {
    // Empty slots are null, which delete ignores. Members still in the list are deleted by the
    // base destructor afterwards.
    for (int32_t s = kMaxStages - 1; s >= 0; --s) {
        delete keptFilters[s];
        delete keptSteps[s];
    }
}

CError* CModResampler::init() {
    auto* def = const_cast<CAudioProcessDefBase*>(definition);
    // Without a definition the four member definitions stay null, and prepare then returns at
    // once.
    if (!def) return nullptr;
    isUpsampler = def->getAttrBool(kAttrIsUpsampler) ? 1 : 0;
    const char* stepPath = isUpsampler ? kPathUpsamplerStep : kPathDownsamplerStep;
    QEL_TRY_IN(*fullName, def->findObjectChecked(stepDef, CString(stepPath)));
    QEL_TRY_IN(*fullName, def->findObjectChecked(upSteepDef, CString(kPathUpSteepFilter)));
    QEL_TRY_IN(*fullName, def->findObjectChecked(downSteepDef, CString(kPathDownSteepFilter)));
    QEL_TRY_IN(*fullName, def->findObjectChecked(softDef, CString(kPathSoftFilter)));
    return nullptr;
}

void CModResampler::bindParams() {
    bindParamByIndex(0, &modeParam, &modeMask);
    bindParamByIndex(1, &hostModeParam, &hostModeMask);
}

int32_t CModResampler::stageCount(int32_t mode, int32_t hostMode) {
    // Mode 3 with host mode 0 gives 2 stages, mode 3 with host mode -1 gives 1, mode 0 with host
    // mode 2 gives 2. The 64-bit arithmetic keeps the smallest int32 value from overflowing in the
    // negation or the subtraction.
    const int64_t n = mode != 0 && hostMode >= 0 ? int64_t(mode) - 1 : std::llabs(int64_t(hostMode));
    return int32_t(std::clamp<int64_t>(n, 0, kMaxStages));
}

void CModResampler::prepare() {
    if (!stepDef || !upSteepDef || !downSteepDef || !softDef) return;
    const int32_t mode = roundToInt32(CAudioModule::paramValue(modeParam, 0, 0, 1.0));
    const int32_t hostMode = roundToInt32(CAudioModule::paramValue(hostModeParam, 0, 0, 0.0));
    const int32_t target = 2 * stageCount(mode, hostMode);
    // The gate is asked only when the chain would change. The target is worked out afresh on each
    // call, so a refused change needs no flag.
    if (target != memberCount() && !mayChangePath()) return;
    while (memberCount() > target) {
        const int32_t c = memberCount();
        const int32_t stage = c / 2 - 1;
        // An odd count or an occupied slot means deleting instead of keeping, one member per pass:
        // from 4 members the count goes to 3, is odd there, and the next pass removes the other
        // half.
        if (c % 2 != 0 || keptSteps[stage] || keptFilters[stage]) {
            removeProcess(isUpsampler ? c - 1 : 0);
            continue;
        }
        // The outermost stage is kept for the next time a factor needs it.
        keptFilters[stage] = unlinkItem(isUpsampler ? c - 1 : 0);
        // With the filter gone, the step is the last member of an upsampler, at c - 2, or the new
        // first one of a downsampler.
        keptSteps[stage] = unlinkItem(isUpsampler ? c - 2 : 0);
    }
    // Two stages up end as interpolator, steep, interpolator, soft; two stages down as soft,
    // decimator, steep, decimator.
    while (memberCount() < target) {
        const int32_t c = memberCount();
        const int32_t stage = c / 2;
        if (c % 2 == 0 && keptSteps[stage] && keptFilters[stage]) {
            TResamplerItem* step = keptSteps[stage];
            TResamplerItem* filter = keptFilters[stage];
            keptSteps[stage] = keptFilters[stage] = nullptr;
            step->process->reset();
            filter->process->reset();
            // A downsampler puts both at 0, step first, so that the filter ends up in front of it.
            linkItem(isUpsampler ? c : 0, step);
            linkItem(isUpsampler ? c + 1 : 0, filter);
            continue;
        }
        const CAudioProcessDefBase* filter = c == 0 ? (isUpsampler ? upSteepDef : downSteepDef) : softDef;
        if (isUpsampler) {
            // Leaving the loop keeps the finished stages; the count stays below the target, so a
            // later prepare tries again.
            if (!insertProcess(c, kMemberInterpolator, stepDef, 0xFFFFFFFFu)) break;
            if (!insertProcess(c + 1, kMemberFilter, filter, 0xFFFFFFFFu)) {
                removeProcess(c); // no half stage
                break;
            }
        } else {
            if (!insertProcess(0, kMemberDecimator, stepDef, 0xFFFFFFFFu)) break;
            if (!insertProcess(0, kMemberFilter, filter, 0xFFFFFFFFu)) {
                // The decimator is still at 0, as the failed filter never got in front of it.
                removeProcess(0);
                break;
            }
        }
    }
}

} // namespace qel
