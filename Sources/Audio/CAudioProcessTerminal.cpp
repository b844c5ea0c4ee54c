/*
 * Runs the DSP modules of one graph node and hands their sample blocks to the outgoing links.
 * prepare turns a new input format or the parameters' change masks into rebuilt modules, modules
 * prepared in place, or cross-fades, and records in dirty flags which derived lists are stale. It
 * then rebuilds those lists, so process finds a run list and an output list that match the slots.
 * process runs the modules, mixes each fading pair into the new instance's output, and only then
 * publishes. A module belongs to one holder at a time, either its slot or retiredModules, and
 * moving it between them replaces deleting it while audio runs.
 */
#include "Audio/CAudioProcessTerminal.h"

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamGraphDefs.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/Numeric.h"

#include <algorithm>
#include <cmath>

namespace qel {

CAudioProcessTerminalBase::~CAudioProcessTerminalBase() {
    // Gives the reserved blocks back first, with the size and count they were added with. Each
    // instance is deleted once because stopFade and startFade clear a slot's pointer when they
    // retire what it held.
    dropFadeReserve();
    for (CAudioModule* m : retiredModules) delete m;
    for (TModuleSlot* slot : slots) {
        delete slot->fadeOut;
        delete slot->module;
        delete slot;
    }
}

CError* CAudioProcessTerminalBase::init() {
    maxParamIndex = -1;
    params.clearCount();
    if (definition) {
        for (auto* node = definition->allocations.first(); node; node = definition->allocations.next(node)) {
            const CAudioParamAllocDef* allocation = node->value;
            TModuleParam entry;
            entry.index = allocation->index;
            entry.isSmoothUpdate = allocation->smoothUpdate ? 1 : 0;
            entry.useAllGroups = allocation->useAllGroups ? 1 : 0;
            params.add(entry);
            maxParamIndex = std::max(maxParamIndex, allocation->index);
        }
        // Bound once the table has its final size: the bindings keep the entries' addresses.
        int32_t i = 0;
        // A second pass is needed because params.add can move the entries while the table grows.
        // From here on nothing may be added to params, or the bindings would write change masks to
        // old addresses. Both passes walk the allocations in the same order, so params[i] belongs
        // to the i-th node.
        for (auto* node = definition->allocations.first(); node;
             node = definition->allocations.next(node), ++i)
            bindParamAlloc(node->value, &params[i].storage, &params[i].changeMask);
        xfadeSeconds = std::max(definition->getAttrReal(kAttrXfadeLength), kMinXfadeSeconds);
    }
    runList.clearCount();
    runListDirty = 0;
    return nullptr;
}

// --- Modules ------------------------------------------------------------------------------------------

CAudioModule* CAudioProcessTerminalBase::makeModule(TModuleSlot* slot) {
    // Takes the instance retired last. prepareSpares relies on this order when it matches spares
    // to slots. The instance still carries the state of its former use, so the caller has to set
    // its inputs and outputs and call init before it runs.
    if (!retiredModules.isEmpty()) {
        CAudioModule* m = retiredModules[retiredModules.size() - 1];
        retiredModules.removeAt(retiredModules.size() - 1);
        m->fullPrepare = 0;
        m->paramsChanged = 0;
        return m;
    }
    return newModule(slot);
}

CAudioModule* CAudioProcessTerminalBase::newModule(TModuleSlot* slot) {
    CAudioModule* m = createModule(slot);
    m->owner = this;
    m->poolSet = poolSet;
    m->pool = pool;
    m->elementIndex = elementIndex;
    // The table is indexed by the allocation index itself, so it needs one place more than the
    // highest index: indices 0, 2 and 5 give 6 places. With no allocations maxParamIndex is -1 and
    // no table is made.
    m->changeFlagCount = maxParamIndex + 1;
    if (m->changeFlagCount > 0)
        m->changeFlags = static_cast<uint8_t**>(poolAlloc(sizeof(uint8_t*) * uint64_t(m->changeFlagCount)));
    // Comes after the table and the owner are set, so that the binding finds both. The flag loops
    // dereference every place of the table without a test, so each must hold an address before the
    // first of them runs.
    m->bindParams();
    return m;
}

void CAudioProcessTerminalBase::setUpIo(CAudioModule* m) const {
    m->sampleRate = portRate;
    // A negative input latency counts as 0, since the conversion to unsigned would turn it into a
    // huge value.
    m->latency = uint32_t(std::max(inputLatency, 0));
    m->outputCount = m->inputCount;
}

void CAudioProcessTerminalBase::rebuildModules() {
    CArray<CAudioModule*> created;
    const bool whole = definition && definition->isTerminalWhole;
    if (!whole) {
        // Maps a channel number, the low four bits of a key, to its index at the port, with -1 for
        // absent. The first key with a given number wins: keys 16, 17 and 33 give channels 0 and
        // 1, and 33 finds channel 1 taken.
        int32_t position[TAudioPort::kMaxChannels];
        uint32_t groups[TAudioPort::kMaxChannels] = {};
        std::fill(std::begin(position), std::end(position), -1);
        for (uint32_t k = 0; k < port0->channelCount; ++k) {
            const int32_t c = port0->channels[k].key & 15;
            if (position[c] < 0) {
                position[c] = int32_t(k);
                groups[c] = port0->channels[k].group;
            }
        }
        // Runs backwards so that removeAt does not shift a slot that is still to be visited.
        // prepare has stopped all fades before this, so fadingSlots holds no pointer to a slot
        // deleted here.
        for (int32_t i = slots.size() - 1; i >= 0; --i) {
            TModuleSlot* slot = slots[i];
            if (position[slot->module->channel] >= 0) continue;
            retiredModules.add(slot->module);
            delete slot->fadeOut;
            delete slot;
            slots.removeAt(i);
            runListDirty = 1;
        }
        // Channels that are still served keep their slot, and new ones are appended. The slots,
        // and with them the output entries, are therefore not always in channel order: if channel
        // 0 leaves and returns, it comes after channel 1.
        bool present[TAudioPort::kMaxChannels] = {};
        for (TModuleSlot* slot : slots) present[slot->module->channel] = true;
        for (int32_t c = 0; c < TAudioPort::kMaxChannels; ++c) {
            if (position[c] < 0 || present[c]) continue;
            auto* slot = new TModuleSlot();
            slot->module = makeModule(slot);
            slot->module->channel = c;
            slots.add(slot);
            created.add(slot->module);
            runListDirty = 1;
        }
        // Surviving modules are wired again too, because their channel may have moved to another
        // index of the port and the input pointers refer to the port's slots by index. Outputs
        // start as a copy of the input's key and group; the full prepare that follows may change
        // them.
        for (TModuleSlot* slot : slots) {
            CAudioModule* m = slot->module;
            const int32_t k = position[m->channel];
            m->group = int32_t(groups[m->channel]);
            m->inputs[0] = &port0->channelInputs[k];
            m->inputCount = 1;
            setUpIo(m);
            m->outputs[0] =
                TModuleOutput{port0->channels[k].key, port0->channels[k].group, m->latency, nullptr};
        }
    } else {
        // The single slot is made once and kept through later format changes, even to zero
        // channels. Its channel is -1 because it serves all of them.
        if (slots.isEmpty()) {
            auto* slot = new TModuleSlot();
            slot->module = makeModule(slot);
            slot->module->group = int32_t(groupIndex);
            slot->module->channel = -1;
            slots.add(slot);
            created.add(slot->module);
            runListDirty = 1;
        }
        CAudioModule* m = slots[0]->module;
        m->inputCount = port0->channelCount;
        for (uint32_t k = 0; k < port0->channelCount; ++k) m->inputs[k] = &port0->channelInputs[k];
        setUpIo(m);
        for (uint32_t k = 0; k < m->outputCount; ++k)
            m->outputs[k] =
                TModuleOutput{port0->channels[k].key, port0->channels[k].group, m->latency, nullptr};
    }
    // Only new modules are initialised, and only after their group, channel, rate, inputs and
    // outputs are set. Calling init on the survivors too would put their running state at risk.
    for (CAudioModule* m : created) m->init();
}

void CAudioProcessTerminalBase::markModule(CAudioModule* m, int32_t index) {
    *m->changeFlags[index] = 1;
    m->paramsChanged = 1;
}

void CAudioProcessTerminalBase::clearChangeFlags(CAudioModule* m) {
    for (int32_t i = 0; i < m->changeFlagCount; ++i) *m->changeFlags[i] = 0;
}

void CAudioProcessTerminalBase::clearAllChangeFlags() {
    for (TModuleSlot* slot : slots) {
        clearChangeFlags(slot->module);
        if (slot->fadeOut) clearChangeFlags(slot->fadeOut);
    }
}

void CAudioProcessTerminalBase::fullPrepareModule(CAudioModule* m) {
    // Marks every parameter as changed so that prepare derives everything anew, then clears the
    // marks so that the next prepare handles only real changes.
    for (int32_t i = 0; i < m->changeFlagCount; ++i) *m->changeFlags[i] = 1;
    m->fullPrepare = 1;
    m->paramsChanged = 1;
    m->prepare();
    m->fullPrepare = 0;
    m->paramsChanged = 0;
    clearChangeFlags(m);
}

void CAudioProcessTerminalBase::setUpLike(CAudioModule* m, const CAudioModule* old) {
    m->group = old->group;
    m->channel = old->channel;
    m->sampleRate = old->sampleRate;
    m->latency = old->latency;
    m->inputCount = old->inputCount;
    for (uint32_t k = 0; k < old->inputCount; ++k) m->inputs[k] = old->inputs[k];
    // Outputs begin one per input, as in setUpIo, with the old instance's keys and groups. Latency
    // starts from the old base value, so the new instance's prepare adds its own to it.
    m->outputCount = old->inputCount;
    for (uint32_t k = 0; k < m->outputCount; ++k)
        m->outputs[k] = TModuleOutput{old->outputs[k].key, old->outputs[k].group, old->latency, nullptr};
}

void CAudioProcessTerminalBase::prepareSpares() {
    // One smoothed allocation is enough to need spares, because a change of it can fade any slot.
    bool fades = definition && definition->isSmoothUpdate;
    for (const TModuleParam& param : params) fades = fades || param.isSmoothUpdate;
    if (!fades || slots.isEmpty() || !pool) {
        dropFadeReserve();
        return;
    }
    const int32_t spares = slots.size();
    while (retiredModules.size() < spares) retiredModules.add(newModule(nullptr));
    // Each spare as startFade sets it up for its slot: the buffers and state of the new format are made
    // here, and startFade's own prepare finds them in place.
    for (int32_t i = 0; i < spares; ++i) {
        // Counts from the end of the list because makeModule takes from the end. With two slots,
        // the last spare is set up for slot 0 and the one before it for slot 1, which fits when
        // the slots start fading in that order.
        CAudioModule* m = retiredModules[retiredModules.size() - 1 - i];
        setUpLike(m, slots[i]->module);
        m->init();
        fullPrepareModule(m);
        m->paramsChanged = 0;
    }
    // Room for every slot fading at once and for every instance retired at once.
    fadingSlots.reserve(spares);
    retiredModules.reserve(retiredModules.size() + spares);
    reserveTimerNodes();
    // While its slots fade, the process holds every old instance's outputs of the block beside the new
    // ones, and the mixed buffers before it gives both back. Under automation of every parameter the
    // fades of the stages that share a pool overlap, and one set of outputs more than a single fade
    // takes was found short: twice the outputs and one more, of the longest block at this rate. A format
    // change that keeps both leaves them in place.
    uint32_t outputs = 0;
    for (const TModuleSlot* slot : slots) outputs += slot->module->outputCount;
    const double hostRate =
        environment && environment->audioEnv ? environment->audioEnv->sampleRate : portRate;
    // Scales the longest host block to this port's rate and rounds up: a port at twice the host
    // rate needs twice the frames. The lower bound of 1.0 keeps the division defined when the host
    // rate is zero.
    const double frames = std::ceil(double(CAudioEnv::kMaxChunkFrames) * portRate / std::max(hostRate, 1.0));
    constexpr double kMaxClassFrames = 65536.0 / sizeof(double); // the pool's largest class
    int32_t bytes = int32_t(std::min(frames, kMaxClassFrames)) * int32_t(sizeof(double));
    // Two slots with one output each give 2 * 2 + 1 = 5 blocks.
    int32_t count = 2 * int32_t(outputs) + 1;
    if (bytes == fadeReserveBytes && count == fadeReserveCount) return;
    // A pool whose requests take larger free buffers keeps the largest reserve asked for: a switch back to
    // a higher rate (an oversampling factor visited before) then finds its buffers in place.
    if (pool->takesLarger) {
        if (bytes <= fadeReserveBytes && count <= fadeReserveCount) return;
        bytes = std::max(bytes, fadeReserveBytes);
        count = std::max(count, fadeReserveCount);
    }
    // The old reserve must go before the two fields are overwritten, because dropFree needs the
    // size and count it was added with.
    dropFadeReserve();
    fadeReserveBytes = bytes;
    fadeReserveCount = count;
    pool->addFree(fadeReserveBytes, fadeReserveCount);
}

void CAudioProcessTerminalBase::dropFadeReserve() {
    if (pool && fadeReserveCount > 0) pool->dropFree(fadeReserveBytes, fadeReserveCount);
    // With the count at zero a second call does nothing, so the destructor may call this whatever
    // prepareSpares did before.
    fadeReserveCount = 0;
    fadeReserveBytes = 0;
}

// --- Cross-fades --------------------------------------------------------------------------------------

bool CAudioProcessTerminalBase::startFade(TModuleSlot* slot) {
    // When a fade is restarted, the instance that has faded out is retired first and so becomes
    // the one makeModule hands back. The playing instance moves to fadeOut instead of the retired
    // list, otherwise makeModule could return it as its own successor.
    if (slot->fadeOut) retiredModules.add(slot->fadeOut);
    CAudioModule* old = slot->module;
    old->paramsChanged = 0;
    slot->fadeOut = old;
    slot->module = nullptr;
    CAudioModule* m = makeModule(slot);
    slot->module = m;
    outputListDirty = runListDirty = 1;
    setUpLike(m, old);
    m->init();
    fullPrepareModule(m);
    // Comes after init and the full prepare, so that neither overwrites what is taken over from
    // the playing instance.
    m->continueFrom(*old);

    // Compared only now, since prepare may have changed the new instance's outputs. mixFade pairs
    // outputs by index, so a fade needs the same count and the same key and group at each index.
    bool same = m->outputCount == old->outputCount;
    for (uint32_t k = 0; same && k < m->outputCount; ++k)
        same = m->outputs[k].key == old->outputs[k].key && m->outputs[k].group == old->outputs[k].group;
    if (!same) {
        // Another structure: taken at once, and the consumers get the new format.
        retiredModules.add(old);
        slot->fadeOut = nullptr;
        slot->fading = 0;
        outputFormatDirty = 1;
        return false;
    }
    uint32_t newLatency = 0;
    for (uint32_t k = 0; k < m->outputCount; ++k) {
        if (m->outputs[k].latency != old->outputs[k].latency) outputFormatDirty = 1;
        newLatency = std::max(newLatency, m->outputs[k].latency);
    }
    const int32_t n = std::max(fadeSamples, 1);
    // Starts the recurrence at c(0) = 0.5 with c(-1) = 0.5 w. For n = 4, w is 0.7071 and c runs
    // 0.5, 0.354, 0, -0.354, so the old output is weighted 1, 0.854, 0.5, 0.146. The next value
    // would be -0.5, which is the new output alone, so the end has no step.
    const double w = std::cos(kPi / double(n));
    slot->fading = 1;
    slot->fadeDone = 0;
    slot->restartPending = 0;
    for (uint32_t k = 0; k < m->outputCount; ++k)
        slot->oscillators[k] = TFadeOscillator{0.5, 0.5 * w, 2.0 * w};
    // Example: a new latency of 96 over an input latency of 32 holds the old output for 64
    // samples. The largest latency of all outputs counts, so every channel starts its fade at the
    // same sample.
    slot->holdRemaining = std::max(int32_t(newLatency) - inputLatency, 0);
    slot->fadeRemaining = n;
    addTimer(double(slot->holdRemaining + n) / portRate, &slot->fadeDone);
    paramsDirty = 1;
    return true;
}

// Leaves fadingSlots alone: each caller has to take the slot out of that list itself, or mixFade
// would run with no old instance.
void CAudioProcessTerminalBase::stopFade(TModuleSlot* slot) {
    if (slot->fadeOut) retiredModules.add(slot->fadeOut);
    slot->fadeOut = nullptr;
    slot->fading = 0;
    runListDirty = 1;
}

void CAudioProcessTerminalBase::freeTimersAll() {
    // Moves the nodes to the free list instead of deleting them, so later fades reuse them. Each
    // pending timer holds the address of a slot's fadeDone; left running, it could end a later
    // fade of that slot too early.
    while (TTimerNode* node = activeTimers) {
        activeTimers = node->next;
        node->next = freeTimers;
        freeTimers = node;
    }
    lastTimer = nullptr;
    paramsDirty = 0;
}

// --- Prepare ------------------------------------------------------------------------------------------

void CAudioProcessTerminalBase::prepare() {
    // Without a format change, the parameter masks are first turned into marks on the modules, and
    // then each marked module is handled once, however many of its parameters changed.
    if (!formatChanged) {
        bool changed = false;
        bool smooth = definition && definition->isSmoothUpdate;
        for (const TModuleParam& param : params) {
            if (!param.changeMask) continue;
            const CAudioParamStorage* s = param.storage;
            const bool singleGroup = !s || !s->hasFormat || s->format.isSingleGroup;
            for (TModuleSlot* slot : slots) {
                CAudioModule* m = slot->module;
                // A single-group parameter reports changes in bit 0, others in the bit of the
                // module's group: group 3 tests mask 8. Groups outside 0 to 31 get no bit, which
                // also avoids an undefined shift, and then react only to useAllGroups.
                const uint32_t bit =
                    singleGroup ? 1u : (m->group >= 0 && m->group < 32 ? 1u << m->group : 0u);
                if (param.useAllGroups || (param.changeMask & bit)) {
                    markModule(m, param.index);
                    changed = true;
                    // One smoothed change makes the whole pass smooth: every module marked in this
                    // block fades, even one whose own change is not smoothed.
                    if (param.isSmoothUpdate) smooth = true;
                }
            }
        }
        if (changed) {
            for (TModuleSlot* slot : slots) {
                CAudioModule* m = slot->module;
                if (!m->paramsChanged) continue;
                if (!m->paramsDiffer()) {
                    // The values it runs with were written again: nothing to fade or prepare.
                    m->paramsChanged = 0;
                    continue;
                }
                if (smooth) {
                    if (slot->fading) {
                        // Any number of changes during a fade collapse into one restart. Nothing
                        // is lost by dropping the mark, since the restart prepares its instance
                        // with every flag set.
                        slot->restartPending = 1;
                        m->paramsChanged = 0;
                    } else if (startFade(slot)) {
                        fadingSlots.add(slot);
                    }
                } else {
                    m->prepare();
                    m->fullPrepare = 0;
                    m->paramsChanged = 0;
                }
            }
            clearAllChangeFlags();
        }
    } else {
        // Fades end before the modules are rebuilt, while every pointer in fadingSlots is still
        // valid, and the old instances become available for new slots.
        for (TModuleSlot* slot : fadingSlots) stopFade(slot);
        fadingSlots.clearCount();
        rebuildModules();
        outputFormatDirty = 1;
        freeTimersAll();
        fadeSamples = std::max(roundToInt32(portRate * xfadeSeconds), 1);
        for (TModuleSlot* slot : slots) fullPrepareModule(slot->module);
        prepareSpares();
        clearAllChangeFlags();
    }
    // Runs after the parameter handling, so a change arriving in the block where a fade ends still
    // sets restartPending and is picked up here. It runs before the lists are rebuilt because
    // starting or stopping a fade makes them stale.
    for (int32_t i = 0; i < fadingSlots.size();) {
        TModuleSlot* slot = fadingSlots[i];
        bool stays = true;
        if (slot->fadeDone) {
            if (slot->restartPending) {
                stays = startFade(slot);
            } else {
                stopFade(slot);
                stays = false;
            }
        }
        if (stays)
            ++i;
        else
            fadingSlots.removeAt(i);
    }
    // A new format includes a new output list, so both flags are cleared together. The list holds
    // pointers into the modules, so it must also be rebuilt when a fade swaps the instance but
    // keeps the format.
    if (outputFormatDirty) {
        outputFormatDirty = outputListDirty = 0;
        recomputeFormat();
    } else if (outputListDirty) {
        outputListDirty = 0;
        rebuildOutputList();
    }
    if (runListDirty) {
        runListDirty = 0;
        rebuildRunList();
    }
}

void CAudioProcessTerminalBase::rebuildOutputList() {
    outputEntryCount = 0;
    // Only the current instances are listed. A fading-out instance reaches the consumers solely
    // through the mix. Entries past kMaxKeys are dropped, which keeps the array in bounds.
    for (TModuleSlot* slot : slots)
        for (uint32_t k = 0; k < slot->module->outputCount && outputEntryCount < CAudioPortLink::kMaxKeys;
             ++k)
            outputEntries[outputEntryCount++] = &slot->module->outputs[k];
}

void CAudioProcessTerminalBase::rebuildRunList() {
    runList.clearCount();
    for (TModuleSlot* slot : slots) {
        runList.add(slot->module);
        if (slot->fading && slot->fadeOut) runList.add(slot->fadeOut);
    }
}

void CAudioProcessTerminalBase::recomputeFormat() {
    rebuildOutputList();
    TChannelFormatEntry entries[CAudioPortLink::kMaxKeys];
    for (uint32_t i = 0; i < outputEntryCount; ++i) {
        entries[i].key = outputEntries[i]->key;
        entries[i].group = outputEntries[i]->group;
        entries[i].latency = outputEntries[i]->latency;
    }
    setFormat(entries, outputEntryCount, portRate);
}

// --- Process ------------------------------------------------------------------------------------------

void CAudioProcessTerminalBase::mixFade(TModuleSlot* slot) {
    CAudioModule* now = slot->module;
    CAudioModule* old = slot->fadeOut;
    const int32_t length = int32_t(blockLength);
    int32_t hold = 0, fade = 0;
    for (uint32_t k = 0; k < now->outputCount; ++k) {
        const double* a = old->outputs[k].buffer;
        const double* b = now->outputs[k].buffer;
        double* y = pool->acquire(int32_t(sizeof(double)) * length);
        TFadeOscillator& o = slot->oscillators[k];
        // Each channel starts from the slot's counters, which are written back only after the
        // loop, so all channels switch at the same sample. With hold 10, fade 100 and blocks of
        // 64, the first block takes 10 old samples and 54 faded ones; the second takes the last 46
        // and then 18 new ones.
        hold = slot->holdRemaining;
        fade = slot->fadeRemaining;
        int32_t i = 0;
        if (hold > 0) {
            const int32_t n = std::min(length, hold);
            for (; i < n; ++i) y[i] = a ? a[i] : 0.0;
            hold -= n;
        }
        if (i < length && fade > 0) {
            const int32_t n = std::min(length - i, fade);
            double c = o.c, cp = o.cPrevious;
            const double w = o.coefficient;
            for (int32_t j = 0; j < n; ++j, ++i) {
                y[i] = (c + 0.5) * (a ? a[i] : 0.0) + (0.5 - c) * (b ? b[i] : 0.0);
                const double next = w * c - cp;
                cp = c;
                c = next;
            }
            o.c = c;
            o.cPrevious = cp;
            fade -= n;
        }
        for (; i < length; ++i) y[i] = b ? b[i] : 0.0;
        // Both source blocks are released only after the mix has read them. The mix then takes the
        // place of the new instance's buffer, where publish looks for it. A null source counted as
        // silence above.
        releasePooledBlockRef(&now->outputs[k].buffer);
        releasePooledBlockRef(&old->outputs[k].buffer);
        old->outputs[k].buffer = nullptr;
        now->outputs[k].buffer = y;
    }
    slot->holdRemaining = hold;
    slot->fadeRemaining = fade;
}

void CAudioProcessTerminalBase::publish() {
    const int32_t links = outLinks.size();
    for (uint32_t e = 0; e < outputEntryCount; ++e) {
        TModuleOutput* output = outputEntries[e];
        double* buffer = output->buffer;
        output->buffer = nullptr;
        if (!buffer) continue;
        if (links == 0) {
            releasePooledBlock(buffer);
            continue;
        }
        // The module's own reference passes to one link and each further link gets one more: with
        // three links the count goes from 1 to 3. A link without an entry for the key gives its
        // share back below, so the block is freed after its last user.
        pooledBlockRefCount(buffer) += uint32_t(links - 1);
        for (CAudioPortLink* link : outLinks) {
            TLinkChannel* entry = link->byKey[output->key & (CAudioPortLink::kMaxKeys - 1)];
            if (!entry) {
                releasePooledBlock(buffer);
                continue;
            }
            releasePooledBlockRef(&entry->buffer); // a block the consumer never took
            entry->buffer = buffer;
        }
    }
    for (CAudioPortLink* link : outLinks) link->blockLength = blockLength;
}

void CAudioProcessTerminalBase::process() {
    processBlock();
    if (!runList.isEmpty() && blockLength > 0) {
        for (CAudioModule* m : runList) {
            m->blockLength = blockLength;
            m->process();
        }
        // Needs the blocks of both instances, so it follows the whole run list, and it must
        // precede publish, which takes the buffers away from the modules.
        for (TModuleSlot* slot : fadingSlots) mixFade(slot);
        publish();
    }
    releaseOutputBuffers();
}

void CAudioProcessTerminalBase::reset() {
    CAudioProcessBase::reset();
    // Timers go first, so none is left to fire for a fade that is cut short here. The new
    // instances play alone from the next block on, and the run list is rebuilt at once because
    // process may run before the next prepare.
    freeTimersAll();
    for (TModuleSlot* slot : slots) slot->module->reset();
    for (TModuleSlot* slot : fadingSlots) stopFade(slot);
    fadingSlots.clearCount();
    rebuildRunList();
}

} // namespace qel
