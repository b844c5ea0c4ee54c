/*
 * Keeps one graph node's input links, output links, buffers, timers and parameter bindings
 * consistent while connections change around it. Connection calls edit the port and link lists,
 * and a link whose format changes raises its consumer's change counter. At its next block,
 * processBlock sees that counter, rebuilds the input plan through planInputs and then runs
 * prepare. Only then does it delay, mix and pass on the buffers, since each of these steps reads
 * what the one before it wrote. The derived process works on the buffers found through the
 * channelInputs slots and finally calls releaseOutputBuffers, which gives back the references
 * taken for the block.
 */
#include "Audio/CAudioProcessBase.h"

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamFilter.h"
#include "Audio/CAudioParamGraphDefs.h"
#include "Core/Numeric.h"

#include <algorithm>
#include <cmath>

namespace qel {

// --- Links --------------------------------------------------------------------------------------------

CAudioPortLink::~CAudioPortLink() {
    for (TAlignDelay* holder : alignDelays) delete holder;
    // A block handed over but never taken (the consumer went before it ran) gives its buffers back.
    for (TLinkChannel& entry : entries) releasePooledBlockRef(&entry.buffer);
}

// The comparison comes first because a bump of the counter costs the consumer a full re-plan. A
// key packs port and channel: key 19 gives channel 19 & 15 = 3 and port 19 >> 4 = 1, and its entry
// is found again at byKey[19]. The caller keeps count within kMaxKeys, as nothing here limits it.
void CAudioPortLink::setFormat(const TChannelFormatEntry* format, uint32_t count, double rate) {
    bool same = rate == sampleRate && count == channelCount;
    for (uint32_t i = 0; same && i < count; ++i) {
        const TLinkChannel& e = entries[i];
        const TChannelFormatEntry& f = format[i];
        same = e.channel == uint32_t(f.key & 15) && e.port == (f.key >> 4) && e.group == f.group &&
               e.latency == f.latency;
    }
    if (same) return;
    // The counter is a field of the consumer, so this is how a change travels one step down the
    // graph: the consumer plans again when its own processBlock runs.
    ++*changeCounter;
    sampleRate = rate;
    channelCount = count;
    for (uint32_t i = 0; i < count; ++i) {
        const TChannelFormatEntry& f = format[i];
        TLinkChannel& e = entries[i];
        e.channel = uint32_t(f.key & 15);
        e.port = f.key >> 4;
        e.group = f.group;
        e.latency = f.latency;
        byKey[f.key & (kMaxKeys - 1)] = &e;
    }
}

TAudioPort::TAudioPort() {
    // No real channel has key -1, so the first plan that fills a slot sees a difference and counts
    // a format change.
    for (TChannelFormatEntry& c : channels) c.key = -1;
}

// --- Construction -------------------------------------------------------------------------------------

CAudioProcessBase::CAudioProcessBase() {
    // Port 0 exists from the start and planInputs never deletes it, so the pointer kept here stays
    // valid for the life of the process.
    port0 = getPort(0);
    port0->formatChanges = 1;
}

// The parameter side goes first, while the masks and paramsDirty that the listeners point to still
// exist. Timer nodes are not freed singly: they lie inside the blocks released here.
CAudioProcessBase::~CAudioProcessBase() {
    releaseParamSide();
    for (TTimerNode* block : timerBlocks) poolFree(block);
    paramFilters.deleteAll();
}

void CAudioProcessBase::releaseParamSide() {
    while (TAudioParamListener* node = paramListeners) {
        // The list head moves on before the parameter takes the node back, because the node must
        // not be read after removeListener.
        paramListeners = node->nextBinding;
        node->parameter->removeListener(node);
    }
    if (environment && environment->paramCollector)
        for (CString* name : registeredNames) environment->paramCollector->releaseRemap(*name);
    // Filters detach themselves from their sources, last made first.
    paramFilters.deleteAll();
}

void CAudioProcessBase::reset() {
    for (TAlignDelay* holder : alignDelays) holder->delay.reset();
}

// --- Connections --------------------------------------------------------------------------------------

TAudioPort* CAudioProcessBase::findPort(uint32_t id) const {
    for (TAudioPort* port : ports)
        if (port->id == id) return port;
    return nullptr;
}

// Creates the port when it is missing. A port other than 0 that still has no incoming link and no
// pass-through connection at the next planInputs is deleted there, so a pointer to it must not be
// kept across a plan.
TAudioPort* CAudioProcessBase::getPort(uint32_t id) {
    if (TAudioPort* port = findPort(id)) return port;
    auto* port = new TAudioPort();
    port->id = id;
    ports.add(port);
    return port;
}

// The change counter is not raised here. A new link has rate 1.0 and no channels, so the setFormat
// call that follows finds a difference as soon as the producer has a real format, and that
// triggers the plan.
CAudioPortLink* CAudioProcessBase::createPortLink(uint32_t port, uint32_t sourcePort) {
    auto* link = new CAudioPortLink();
    link->sourcePort = sourcePort;
    link->changeCounter = &changeCount;
    getPort(port)->inLinks.add(link);
    rebuildInboundLinks();
    return link;
}

void CAudioProcessBase::updateConnectionCounts() {
    // With three connections the count is 3 and lastOutConnection is 2, the number of references
    // needed beyond the first when all three consumers share one buffer. With no connection it is
    // -1.
    outConnectionCount = uint32_t(outConnections.size());
    lastOutConnection = outConnections.size() - 1;
}

void CAudioProcessBase::addInputLink(CAudioProcessBase* q, uint32_t qPort, uint32_t pPort) {
    // Recorded for containers too, although their children or pass-through links carry the signal:
    // addSubProcess and removeSubProcess replay this list when the children change.
    outConnections.add(TInputLink{q, qPort, pPort});
    updateConnectionCounts();
    if (isLeaf) {
        CAudioPortLink* link = q->createPortLink(qPort, pPort);
        // Appended together with outConnections, so both arrays share an index; removeInputLink
        // relies on that to find the link of a connection.
        outLinks.add(link);
        link->setFormat(format, channelCount, sampleRate);
    } else if (children.isEmpty()) {
        connectInput(0, q, qPort);
    } else {
        for (CAudioProcessBase* child : children) child->addInputLink(q, qPort, pPort);
    }
}

void CAudioProcessBase::removeInputLink(CAudioProcessBase* q, uint32_t qPort, uint32_t pPort) {
    const int32_t index = outConnections.indexOf(TInputLink{q, qPort, pPort});
    if (index < 0) return;
    outConnections.removeAt(index);
    updateConnectionCounts();
    if (isLeaf) {
        // The slot goes whether or not the consumer still has the link, so slots and connections keep
        // their common index.
        CAudioPortLink* link = outLinks[index];
        outLinks.removeAt(index);
        q->destroyInLink(qPort, link);
    } else if (children.isEmpty()) {
        disconnectInput(0, q, qPort);
    } else {
        for (CAudioProcessBase* child : children) child->removeInputLink(q, qPort, pPort);
    }
}

void CAudioProcessBase::destroyInLink(uint32_t port, CAudioPortLink* link) {
    // The consumer side does the deleting because its port owns the link. A link that is no longer
    // in the port is ignored, so the pointer is only compared and not followed in that case.
    TAudioPort* p = getPort(port);
    const int32_t i = p->inLinks.indexOf(link);
    if (i < 0) return;
    // The link's alignment delays leave the process's list at once (a reset before the next plan
    // must not reach them).
    for (TAlignDelay* holder : link->alignDelays)
        if (const int32_t at = alignDelays.indexOf(holder); at >= 0) alignDelays.removeAt(at);
    p->inLinks.deleteAt(i);
    // The plan still holds pointers into the deleted link's entries, in channelInputs and
    // mixInputs. Raising the counter makes the next processBlock replace them before it mixes, and
    // rebuilding inboundLinks at once keeps releaseOutputBuffers away from the link.
    ++changeCount;
    rebuildInboundLinks();
}

void CAudioProcessBase::connectInput(uint32_t pPort, CAudioProcessBase* q, uint32_t qPort) {
    // The source port is 0 because planInputs gives port channels the plain channel number as key,
    // which decodes to port 0. The consumer skips entries whose port differs from the link's
    // sourcePort.
    CAudioPortLink* link = q->createPortLink(qPort, 0);
    TAudioPort* port = getPort(pPort);
    port->passConnections.add(TInputConnection{q, qPort, link});
    link->setFormat(port->channels, port->channelCount, portRate);
    rebuildPassThrough();
}

void CAudioProcessBase::disconnectInput(uint32_t pPort, CAudioProcessBase* q, uint32_t qPort) {
    TAudioPort* port = findPort(pPort);
    if (!port) return;
    int32_t i = 0;
    while (i < port->passConnections.size() &&
           !(port->passConnections[i].consumer == q && port->passConnections[i].consumerPort == qPort))
        ++i;
    if (i == port->passConnections.size()) return;
    q->destroyInLink(qPort, port->passConnections[i].link);
    port->passConnections.removeAt(i);
    // Nothing else would announce that this port has become empty. The bump lets the next
    // planInputs delete it; port 0 is exempt.
    if (port->id != 0 && port->inLinks.isEmpty() && port->passConnections.isEmpty()) ++changeCount;
    rebuildPassThrough();
}

void CAudioProcessBase::addSubProcess(CAudioProcessBase* child) {
    children.add(child);
    const bool first = children.size() == 1;
    for (int32_t i = 0; i < outConnections.size(); ++i) {
        const TInputLink c = outConnections[i];
        // Until now the container passed its input straight to these consumers. The first child
        // takes over the connections, so the pass-through links must go, or each consumer would
        // receive both signals.
        if (first) disconnectInput(0, c.consumer, c.consumerPort);
        child->addInputLink(c.consumer, c.consumerPort, c.ownPort);
    }
}

void CAudioProcessBase::removeSubProcess(CAudioProcessBase* child) {
    const int32_t index = children.indexOf(child);
    if (index < 0) return;
    // The child drops its links while the container's own list stays as it is. When the last child
    // leaves, the same list is used to restore the pass-through to each consumer.
    for (const TInputLink& c : outConnections) child->removeInputLink(c.consumer, c.consumerPort, c.ownPort);
    children.removeAt(index);
    if (children.isEmpty())
        for (const TInputLink& c : outConnections) connectInput(0, c.consumer, c.consumerPort);
}

void CAudioProcessBase::disconnect() {
    // Each removal shortens the list by one, so taking the first element until none is left ends
    // even with duplicate connections.
    while (!outConnections.isEmpty()) {
        const TInputLink c = outConnections[0];
        removeInputLink(c.consumer, c.consumerPort, c.ownPort);
    }
    // Only after the loop above: removeInputLink passes each removal on to the children, and with
    // the list already empty it would take the pass-through branch and leave the children's links
    // in place.
    children.clearCount();
    for (TAudioPort* port : ports) {
        // Removing the outgoing connections has already destroyed the pass-through links that
        // stood for them. What is left was made by calling connectInput directly.
        for (const TInputConnection& c : port->passConnections)
            c.consumer->destroyInLink(c.consumerPort, c.link);
        port->passConnections.clearCount();
    }
    rebuildPassThrough();
}

void CAudioProcessBase::unlinkOutside() {
    while (!outConnections.isEmpty()) {
        const TInputLink c = outConnections.last();
        removeInputLink(c.consumer, c.consumerPort, c.ownPort);
    }
}

void CAudioProcessBase::rebuildInboundLinks() {
    inboundLinks.clearCount();
    for (TAudioPort* port : ports)
        for (CAudioPortLink* link : port->inLinks) inboundLinks.add(link);
}

void CAudioProcessBase::rebuildPassThrough() {
    passThrough.clearCount();
    for (TAudioPort* port : ports)
        for (const TInputConnection& c : port->passConnections) passThrough.add(TPassThrough{c.link, port});
}

// Hands out the address of the slot, not the source in it, so the caller keeps reading the right
// buffer when a later plan puts another source in the same slot.
void CAudioProcessBase::findPortChannel(TChannelSource*** out, int32_t port, uint32_t key,
                                        uint32_t group) const {
    *out = nullptr;
    TAudioPort* p = findPort(uint32_t(port));
    if (!p) return;
    for (uint32_t k = 0; k < p->channelCount; ++k) {
        if (p->channels[k].key == int32_t(key) && p->channels[k].group == group) {
            *out = &p->channelInputs[k];
            return;
        }
    }
}

void CAudioProcessBase::findPortChannels(TChannelSource*** out, const uint32_t* const* keys, int32_t n,
                                         uint32_t port) const {
    TAudioPort* p = findPort(port);
    for (int32_t i = 0; i < n; ++i) {
        out[i] = nullptr;
        if (!p) continue;
        const uint32_t key = keys[i][0], group = keys[i][1];
        TChannelSource** sameGroup = nullptr;
        for (uint32_t k = 0; k < p->channelCount; ++k) {
            if (p->channels[k].group != group) continue;
            if (p->channels[k].key == int32_t(key)) {
                out[i] = &p->channelInputs[k];
                break;
            }
            sameGroup = &p->channelInputs[k];
        }
        // The fallback serves single lookups only. If the port has channels 0 and 1 in group 2 and
        // the one request is {5, 2}, the result is the slot of channel 1; with two requests the
        // same pair gives null.
        if (!out[i] && n == 1) out[i] = sameGroup;
    }
}

void CAudioProcessBase::setFormat(const TChannelFormatEntry* entries, uint32_t count, double rate) {
    // Both the own format array and each link hold kMaxKeys entries, so surplus channels are
    // dropped here before either is written.
    count = std::min(count, uint32_t(CAudioPortLink::kMaxKeys));
    for (uint32_t i = 0; i < count; ++i) {
        format[i] = entries[i];
        // Buffer and mixing list belong to the place the entries were copied from. The stored
        // format keeps only the description of the channels.
        format[i].buffer = nullptr;
        format[i].nextMixed = nullptr;
    }
    channelCount = count;
    sampleRate = rate;
    for (CAudioPortLink* link : outLinks) link->setFormat(format, channelCount, sampleRate);
}

// --- Block driver -------------------------------------------------------------------------------------

bool CAudioProcessBase::mayChangePath() {
    // A refusal leaves two marks: requested tells the core, and pathChangeWaiting makes
    // processBlock raise paramsDirty once the gate is open, so that prepare runs again even if no
    // parameter has changed.
    TPathGate* gate = environment ? environment->pathGate : nullptr;
    if (!gate || gate->open) {
        pathChangeWaiting = 0;
        return true;
    }
    gate->requested = 1;
    pathChangeWaiting = 1;
    return false;
}

void CAudioProcessBase::wantPoolMapped() {
    // Not for the chains made ahead for other oversampling factors: their blocks come only after a switch.
    if (!pool || !environment || !environment->audioEnv || !environment->pathGate ||
        environment->pathGate->streaming || environment->makingAhead())
        return;
    CAudioEnv* env = environment->audioEnv;
    int32_t frames;
    double hostRate;
    {
        // Both values are read under one lock so that the block length and the rate belong
        // together.
        plat::SpinLockGuard guard(env->lock);
        frames = std::min(env->hostBlockFrames, CAudioEnv::kMaxChunkFrames);
        hostRate = env->sampleRate;
    }
    // Written as negated comparisons so that NaN is turned away along with zero and negative
    // rates, before the division.
    if (frames <= 0 || !(hostRate > 0.0) || !(portRate > 0.0)) return;
    // 512 host frames at 48000 Hz become 512 * 192000 / 48000 = 2048 doubles in a process running
    // at 192000 Hz, so 16384 bytes are requested. The cap of 65536 doubles keeps the byte count
    // well inside int32_t.
    const double doubles = std::ceil(double(frames) * portRate / hostRate);
    pool->wantMapped(int32_t(std::min(doubles, 65536.0)) * int32_t(sizeof(double)));
}

void CAudioProcessBase::processBlock() {
    blockLength = inboundLinks.isEmpty() ? 0 : inboundLinks[0]->blockLength;
    if (pathChangeWaiting && environment && environment->pathGate && environment->pathGate->open)
        paramsDirty = 1;
    // planInputs can return false after a change that leaves rate, channels and latency alone. A
    // pending parameter change must still reach prepare then, which is why the second branch
    // follows.
    if (changeCount > 0 && planInputs()) {
        formatChanged = 1;
        prepareAll = 1;
        runPrepare();
    } else if (paramsDirty) {
        runPrepare();
    }
    // Before mixing, because channels can only be summed once they carry the same latency.
    for (TAlignDelay* holder : alignDelays) runAlignDelay(holder);
    // Each mixed channel takes its inputs from the end of mixInputs backwards: the reverse of the
    // plan's order.
    int32_t next = mixInputs.size();
    for (TChannelFormatEntry* channel = mixedChannels; channel; channel = channel->nextMixed) {
        const int32_t n = int32_t(channel->inputCount);
        next -= n;
        combine(channel, mixInputs.data + next, n);
    }
    // After mixing, since a slot may point to a mixed channel whose buffer has only just been
    // made. The extra reference belongs to the consumer's link entry, so this process can release
    // its own without freeing the data.
    for (const TPassThrough& pass : passThrough) {
        TAudioPort* port = pass.port;
        for (uint32_t k = 0; k < port->channelCount; ++k) {
            double* buffer = port->channelInputs[k] ? port->channelInputs[k]->buffer : nullptr;
            TLinkChannel* entry = pass.link->byKey[port->channels[k].key & (CAudioPortLink::kMaxKeys - 1)];
            if (!entry) continue;
            if (buffer) ++pooledBlockRefCount(buffer);
            entry->buffer = buffer;
        }
        pass.link->blockLength = blockLength;
    }
    // At the rate of the format just planned; only in a silent pass of the pool (a block pays one test).
    if (pool && pool->passOpen) wantPoolMapped();
}

// Gathers up to three buffers and folds them with a fourth into a scratch block that then counts
// as the first of the next group. With six inputs, numbers 5, 4, 3 and 2 go into the scratch
// block, and the last step adds 1 and 0. With four, the scratch block itself becomes the result
// for sum and maximum.
void CAudioProcessBase::combine(TChannelFormatEntry* channel, TLinkChannel* const* inputs, int32_t n) {
    const int32_t mode = definition ? definition->inputComboMode : comboSum;
    const int32_t length = int32_t(blockLength);
    const int32_t bytes = length * int32_t(sizeof(double));
    const double* x[3] = {};
    int32_t pending = 0;
    double* scratch = nullptr; // x[0] when it is a buffer made here
    for (int32_t j = n - 1; j >= 0; --j) {
        const double* b = inputs[j]->buffer;
        if (pending < 3) {
            x[pending++] = b;
            continue;
        }
        double* y = pool->acquire(bytes);
        if (mode == comboMax)
            for (int32_t i = 0; i < length; ++i)
                y[i] = std::max(std::max(x[0][i], x[1][i]), std::max(x[2][i], b[i]));
        else
            for (int32_t i = 0; i < length; ++i) y[i] = x[0][i] + x[1][i] + x[2][i] + b[i];
        // The older scratch block was x[0] of the pass just finished, so it can go back only after
        // the loop above has read it.
        if (scratch) releasePooledBlock(scratch);
        scratch = y;
        x[0] = y;
        pending = 1;
    }
    double* result;
    // The passes above only add up in this mode. Dividing once at the end by the full n weights
    // each input equally, however many passes there were.
    if (mode == comboAvg) {
        result = pool->acquire(bytes);
        const double scale = 1.0 / double(n);
        for (int32_t i = 0; i < length; ++i) {
            double sum = x[0][i];
            for (int32_t k = 1; k < pending; ++k) sum += x[k][i];
            result[i] = sum * scale;
        }
        if (scratch) releasePooledBlock(scratch);
    } else if (pending == 1) {
        result = const_cast<double*>(x[0]);
        // Without a scratch block the result is an input's own buffer. The channel needs its own
        // reference to it, because releaseOutputBuffers releases the channel and the link entry
        // separately.
        if (!scratch) ++pooledBlockRefCount(result);
    } else {
        result = pool->acquire(bytes);
        for (int32_t i = 0; i < length; ++i) {
            double v = x[0][i];
            for (int32_t k = 1; k < pending; ++k) v = mode == comboMax ? std::max(v, x[k][i]) : v + x[k][i];
            result[i] = v;
        }
        if (scratch) releasePooledBlock(scratch);
    }
    channel->buffer = result;
}

bool CAudioProcessBase::planInputs() {
    // Cleared before the work, so a change raised after this point leads to another plan at the
    // next block.
    changeCount = 0;
    const double oldRate = portRate;
    const int32_t oldLatency = inputLatency;
    inputLatency = 0;
    mixedChannels = nullptr;
    mixInputs.clearCount();
    bool structureChanged = false;
    bool rateTaken = false;
    // The index stays put after a deletion, because the next port has moved into its place.
    for (int32_t pi = 0; pi < ports.size();) {
        TAudioPort* port = ports[pi];
        if (port->id != 0 && port->inLinks.isEmpty() && port->passConnections.isEmpty()) {
            ports.deleteAt(pi);
            structureChanged = true;
            continue;
        }
        ++pi;
        CArray<TLinkChannel*> byChannel[TAudioPort::kMaxChannels];
        for (CAudioPortLink* link : port->inLinks) {
            // The first link found sets the rate for the whole process. With no link at all the
            // former portRate stays.
            if (!rateTaken) {
                portRate = link->sampleRate;
                rateTaken = true;
            }
            for (uint32_t e = 0; e < link->channelCount; ++e) {
                TLinkChannel& entry = link->entries[e];
                // A link stores the producer's complete format but carries one output port, so
                // entries of the other port count neither as input nor towards the latency.
                if (uint32_t(entry.port) != link->sourcePort) continue;
                inputLatency = std::max(inputLatency, int32_t(entry.latency));
                byChannel[entry.channel & 15].add(&entry);
            }
        }
        uint32_t k = 0;
        for (int32_t c = 0; c < TAudioPort::kMaxChannels; ++c) {
            const int32_t n = byChannel[c].size();
            if (n == 0) continue;
            TChannelFormatEntry& channel = port->channels[k];
            const uint32_t group = byChannel[c][0]->group;
            // Only key and group are compared. A channel that gains a second input keeps both, so
            // just the content of its slot changes.
            if (channel.key != c || channel.group != group) {
                ++port->formatChanges;
                structureChanged = true;
            }
            channel.key = c;
            channel.group = group;
            channel.inputCount = uint32_t(n);
            if (n == 1) {
                port->channelInputs[k] = byChannel[c][0];
            } else {
                // Channels are put in front of the list while their inputs are appended to
                // mixInputs. The list therefore runs from the last channel planned to the first,
                // which is why processBlock consumes mixInputs from its end.
                channel.nextMixed = mixedChannels;
                mixedChannels = &channel;
                for (TLinkChannel* input : byChannel[c]) mixInputs.add(input);
                port->channelInputs[k] = &channel;
            }
            ++k;
        }
        if (k < port->channelCount) {
            for (uint32_t j = k; j < port->channelCount; ++j) {
                port->channels[j].key = -1;
                port->channelInputs[j] = nullptr;
            }
            ++port->formatChanges;
            structureChanged = true;
        }
        port->channelCount = k;
    }
    // After alignment each channel lags by the largest latency. With inputs at 64 and 0 samples,
    // the second is delayed by 64 and both are passed on as 64.
    for (TAudioPort* port : ports)
        for (uint32_t k = 0; k < port->channelCount; ++k) port->channels[k].latency = uint32_t(inputLatency);
    const bool rateChanged = portRate != oldRate;
    const bool latencyChanged = inputLatency != oldLatency;
    bool passChanged = false;
    for (TAudioPort* port : ports) {
        // Here formatChanges only matters as zero or not. It starts at 1 on port 0, so the first
        // plan passes a format on even when nothing else differs.
        if (!rateChanged && !latencyChanged && port->formatChanges == 0) continue;
        port->formatChanges = 0;
        passChanged = true;
        for (const TInputConnection& c : port->passConnections)
            c.link->setFormat(port->channels, port->channelCount, portRate);
    }
    if (passChanged) rebuildPassThrough();
    planAlignDelays(rateChanged);
    // A second producer joining channel 0 with the same group, rate and latency gives false: the
    // slots and the mixing list are new, but prepare has nothing to recompute.
    return rateChanged || structureChanged || latencyChanged;
}

// Delays are reused by their position within the link, so their contents survive a plan that
// changes nothing for them. A new rate forces new ones, because the fade length is fixed at init:
// 0.015 s is 720 samples at 48000 Hz and 1440 at 96000 Hz.
void CAudioProcessBase::planAlignDelays(bool force) {
    alignDelays.clearCount();
    const double fade = portRate * kAlignFadeSeconds;
    const int32_t fadeSamples = roundToInt32(fade);
    for (TAudioPort* port : ports) {
        for (CAudioPortLink* link : port->inLinks) {
            int32_t used = 0;
            for (uint32_t e = 0; e < link->channelCount; ++e) {
                TLinkChannel& entry = link->entries[e];
                if (uint32_t(entry.port) != link->sourcePort || int32_t(entry.latency) == inputLatency)
                    continue;
                TAlignDelay* holder = used < link->alignDelays.size() ? link->alignDelays[used] : nullptr;
                if (!holder || force) {
                    auto* made = new TAlignDelay();
                    made->delay.init(pool, kAlignBlockSize, fadeSamples,
                                     definition && definition->isCompInput ? 1 : 0, fadeSamples);
                    if (holder) {
                        delete holder;
                        link->alignDelays[used] = made;
                    } else {
                        link->alignDelays.add(made);
                    }
                    holder = made;
                } else if (holder->channel != entry.channel || holder->group != entry.group) {
                    // The delay line still holds samples of the channel it served before; without
                    // the reset they would come out on the new one.
                    holder->delay.reset();
                }
                holder->channel = entry.channel;
                holder->group = entry.group;
                holder->entry = &entry;
                // The difference is above zero, since inputLatency is the maximum over these
                // entries and equal latencies were skipped.
                holder->delay.setDelay(&holder->delay.tap, uint32_t(inputLatency) - entry.latency, 0.5);
                alignDelays.add(holder);
                ++used;
            }
            // Fewer channels need a delay than at the last plan, so the surplus is destroyed.
            // These are not in the process's list, which was emptied at the start.
            while (link->alignDelays.size() > used) {
                delete link->alignDelays.last();
                link->alignDelays.removeAt(link->alignDelays.size() - 1);
            }
        }
    }
}

void CAudioProcessBase::runAlignDelay(TAlignDelay* holder) {
    double* in = holder->entry->buffer;
    if (!in) return;
    const int32_t length = int32_t(blockLength);
    // More than one reference means another reader still needs the undelayed samples. The output
    // goes to a fresh block, and the entry swaps its reference to the old one for the new.
    if (pooledBlockRefCount(in) != 1) {
        double* out = pool->acquire(length * int32_t(sizeof(double)));
        holder->delay.run(in, out, length);
        releasePooledBlock(in);
        holder->entry->buffer = out;
    } else {
        holder->delay.run(in, in, length);
    }
}

void CAudioProcessBase::runPrepare() {
    // Set before prepare so that it treats each parameter group as changed. Masks of unbound
    // values have no other source of a change, so they are touched only in this case, both here
    // and when cleared below.
    if (prepareAll) {
        for (TAudioParamListener* node = paramListeners; node; node = node->nextBinding)
            *node->groupMask = 0xFFFFFFFFu;
        for (uint32_t* mask : unboundMasks) *mask = 0xFFFFFFFFu;
    }
    TTimerNode* previous = nullptr;
    for (TTimerNode* node = activeTimers; node;) {
        TTimerNode* next = node->next;
        // Tested before the countdown, so a timer fires at the start of a block. At 48000 Hz with
        // blocks of 256 samples (5.33 ms), 0.015 s falls to 9.67, 4.33 and -1 ms in three calls,
        // and the fourth sets the flag just before prepare reads it.
        if (node->remaining <= 0) {
            *node->flag = 1;
            (previous ? previous->next : activeTimers) = next;
            if (lastTimer == node) lastTimer = previous;
            node->next = freeTimers;
            freeTimers = node;
        } else {
            node->remaining -= double(blockLength) / portRate;
            previous = node;
        }
        node = next;
    }
    pathChangeWaiting = 0; // a change that still waits asks again
    prepare();
    if (prepareAll) {
        prepareAll = 0;
        for (uint32_t* mask : unboundMasks) *mask = 0;
    }
    for (TAudioParamListener* node = paramListeners; node; node = node->nextBinding) *node->groupMask = 0;
    formatChanged = 0;
    // Running timers keep the flag up, because the countdown happens only in this method and would
    // stop if a block skipped it.
    paramsDirty = activeTimers ? 1 : 0;
}

void CAudioProcessBase::reserveTimerNodes() {
    if (freeTimers) return;
    auto* block = static_cast<TTimerNode*>(poolAlloc(sizeof(TTimerNode) * kTimerBlockNodes));
    for (int32_t i = 0; i < kTimerBlockNodes; ++i)
        block[i] = TTimerNode{0.0, nullptr, i + 1 < kTimerBlockNodes ? &block[i + 1] : nullptr};
    timerBlocks.add(block);
    freeTimers = block;
}

// The countdown starts with the next runPrepare, not at the call. The flag's address is kept until
// it fires, so it must stay valid that long.
void CAudioProcessBase::addTimer(double seconds, uint8_t* flag) {
    reserveTimerNodes();
    TTimerNode* node = freeTimers;
    freeTimers = node->next;
    node->remaining = seconds;
    node->flag = flag;
    node->next = nullptr;
    (lastTimer ? lastTimer->next : activeTimers) = node;
    lastTimer = node;
    paramsDirty = 1;
}

// Call this once the block's inputs have been read. Clearing the slots matters as much as the
// release: a producer that stores nothing next time leaves null instead of a buffer already given
// back.
void CAudioProcessBase::releaseOutputBuffers() {
    for (TChannelFormatEntry* channel = mixedChannels; channel; channel = channel->nextMixed) {
        releasePooledBlockRef(&channel->buffer);
        channel->buffer = nullptr;
    }
    for (CAudioPortLink* link : inboundLinks) {
        for (uint32_t e = 0; e < link->channelCount; ++e) {
            releasePooledBlockRef(&link->entries[e].buffer);
            link->entries[e].buffer = nullptr;
        }
    }
}

// --- Parameters ---------------------------------------------------------------------------------------

void CAudioProcessBase::bindParam(const CString& name, const CAudioParamStorage** value, uint32_t* mask,
                                  bool allGroups, bool allElements) {
    CAudioParam* parameter = environment->paramCollector->findParamRemapped(name);
    // An index of -1 stands for all groups or all elements; otherwise the listener is tied to this
    // process's own group or element. The addresses passed in are written to later, so they must
    // outlive the listener, which releaseParamSide removes.
    TAudioParamListener* node =
        parameter->addListener(value, &paramsDirty, mask, allGroups ? -1 : int32_t(groupIndex),
                               allElements ? -1 : int32_t(elementIndex));
    node->nextBinding = paramListeners;
    paramListeners = node;
}

void CAudioProcessBase::bindParamAlloc(const CAudioParamAllocDef* allocation,
                                       const CAudioParamStorage** value, uint32_t* mask) {
    CString name = *fullName;
    name += ".";
    name += *allocation->paramName;
    CAudioParamCollector* collector = environment->paramCollector;
    // Null both when no descendant has that name and when the one found is not a parameter
    // definition; the two cases are treated alike below.
    const auto* def =
        definition ? dynamic_cast<const CAudioParamDef*>(definition->findDescendant(*allocation->paramName))
                   : nullptr;
    const bool global = def && (def->info.isGlobal || def->info.isPersistent || def->info.isStorable);
    if (collector->isNameRemapped(name) || global) {
        bindParam(name, value, mask, allocation->useAllGroups, allocation->useAllElements);
        return;
    }
    *value = def ? &def->info.defaults : &emptyParamStorage();
    // No listener exists for this value, so runPrepare needs the mask in this list to mark it as
    // changed after a format change.
    unboundMasks.add(mask);
}

// When nothing is written the caller's pointer keeps its old value, so it must be set to something
// usable beforehand.
void CAudioProcessBase::bindParamByIndex(int32_t index, const CAudioParamStorage** value, uint32_t* mask) {
    if (!definition) return;
    if (const auto* node = definition->allocations.find(index)) bindParamAlloc(node->value, value, mask);
}

CError* CAudioProcessBase::addParamFilter(const CAudioParamFilterDef* filterDef, const CString& relativeName,
                                          const CAudioProcessDefBase* /*processDef*/) {
    CAudioParamFilter* filter = filterDef->createFilter();
    CString base = *fullName;
    // Appended without a separator, unlike the name built in bindParamAlloc, so relativeName has
    // to bring its own.
    if (!relativeName.isEmpty()) base += relativeName;
    CArray<CString*> src, dst;
    for (const CString* name : filterDef->srcNames) src.add(CAudioProcessDefBase::resolveName(*name, base));
    for (const CString* name : filterDef->dstNames) dst.add(CAudioProcessDefBase::resolveName(*name, base));
    // A filter that fails here has not been attached or listed, so deleting it is all the clean-up
    // needed before the error goes back with the process's name.
    if (CError* error = filter->init(filterDef, environment->paramCollector, src, dst)) {
        delete filter;
        return QEL_RAISE_ON(error, kErrAddParamFilter, *fullName);
    }
    filter->attach();
    paramFilters.add(filter);
    return nullptr;
}

} // namespace qel
