/*
 * Keeps a grid of copies of the definition for each channel group: layers in series, columns side
 * by side, one column per channel key for a channel stack and otherwise one for the whole group.
 * prepare updates the grid in a fixed order: groups, then ports with their keys, which set the
 * columns, then layers. It ends with two flat lists of plain pointers into the grid, the run list
 * and the feed list. process hands input blocks to the first layer through the feed list, then
 * runs the copies; those of the last layer are the sub-processes.
 */
#include "Audio/CAudioProcessStack.h"

#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcessBypassStateDef.h"
#include "Core/Numeric.h"

#include <cmath>

namespace qel {

namespace {
// Group numbers wrap to 0 to 31 so that a set of them fits one 32-bit word; 33 counts as 1.
constexpr uint32_t kGroupMask = 31;
// Works as a mask only while kMaxChannels is a power of two.
constexpr uint32_t kKeyMask = TAudioPort::kMaxChannels - 1;
} // namespace

CAudioProcessStack::~CAudioProcessStack() {
    runList.clearCount();
    feedList.clearCount();
    // Groups go last first; their copies are deleted without being disconnected (the whole stack goes).
    groups.deleteAll();
}

CError* CAudioProcessStack::init() {
    // The parameter is optional: without it stackParam stays null and wantedLayers answers 1.
    if (!definition->stackParam.isEmpty())
        bindParam(CAudioProcessDefBase::resolveName(definition->stackParam, *fullName), &stackParam,
                  &stackParamMask, true, false);
    return nullptr;
}

// --- Structure ----------------------------------------------------------------------------------------

void CAudioProcessStack::prepare() {
    if (!formatChanged && !stackParamMask) return;
    syncGroups();
    runList.clearCount();
    for (TProcessStackItemA* g : groups) {
        // Ports go first because their keys set the columns; syncLayers then gives each new layer
        // one copy per column.
        syncPorts(g);
        syncLayers(g);
        for (TProcessStackSlot* layer : g->layers)
            for (TProcessStackItemB* cell : layer->cells)
                if (cell->process) runList.add(cell->process.get());
    }
    rebuildFeedList();
}

void CAudioProcessStack::syncGroups() {
    // port0 alone decides which groups exist: channel groups 0, 0 and 2 set the bits 101. A
    // channel of another port whose group port0 lacks reaches no copy.
    uint32_t present = 0;
    for (uint32_t k = 0; k < port0->channelCount; ++k)
        present |= 1u << (port0->channels[k].group & kGroupMask);
    for (int32_t i = groups.size() - 1; i >= 0; --i) {
        TProcessStackItemA* g = groups[i];
        if (present & (1u << g->group)) continue;
        // Earlier layers link only among themselves and are deleted with the group, so just the
        // last one is detached.
        if (!g->layers.isEmpty())
            for (TProcessStackItemB* cell : g->layers.last()->cells) detachCell(cell, true);
        groups.deleteAt(i);
    }
    for (uint32_t group = 0; group <= kGroupMask; ++group) {
        if (!(present & (1u << group))) continue;
        bool known = false;
        for (const TProcessStackItemA* g : groups) known = known || g->group == group;
        if (known) continue;
        auto* g = new TProcessStackItemA();
        g->group = group;
        groups.add(g);
    }
}

void CAudioProcessStack::syncPorts(TProcessStackItemA* g) {
    // Clears the marks, lets syncPort set them for the ports that exist, then drops the entries
    // left unmarked.
    for (TProcessStackItemC* entry : g->ports) entry->present = 0;
    for (TAudioPort* port : ports) syncPort(g, port);
    for (int32_t i = g->ports.size() - 1; i >= 0; --i) {
        if (g->ports[i]->present) continue;
        // The port is gone: its links leave the first-layer copies; the keys keep their columns.
        if (!g->layers.isEmpty()) {
            for (TProcessStackItemB* cell : g->layers[0]->cells) {
                if (cell->links[i] && cell->process)
                    cell->process->destroyInLink(g->ports[i]->portId, cell->links[i]);
                // cell->links runs parallel to g->ports, so the slot goes even where the copy
                // could not be made.
                cell->links.removeAt(i);
            }
        }
        g->ports.deleteAt(i);
    }
}

void CAudioProcessStack::syncPort(TProcessStackItemA* g, TAudioPort* port) {
    int32_t index = 0;
    while (index < g->ports.size() && g->ports[index]->portId != port->id) ++index;
    // A new port also widens the links of the first-layer cells, null for now. Without layers
    // nothing is needed, as makeCell sizes the links later.
    if (index == g->ports.size()) {
        auto* entry = new TProcessStackItemC();
        entry->portId = port->id;
        g->ports.add(entry);
        if (!g->layers.isEmpty())
            for (TProcessStackItemB* cell : g->layers[0]->cells) cell->links.add(nullptr);
    }
    TProcessStackItemC* entry = g->ports[index];
    entry->present = 1;
    uint32_t wanted[TAudioPort::kMaxChannels];
    uint32_t wantedCount = 0;
    for (uint32_t k = 0; k < port->channelCount; ++k)
        if ((port->channels[k].group & kGroupMask) == g->group)
            wanted[wantedCount++] = uint32_t(port->channels[k].key) & kKeyMask;
    const auto isWanted = [&](uint32_t key) {
        for (uint32_t i = 0; i < wantedCount; ++i)
            if (wanted[i] == key) return true;
        return false;
    };
    // With keys 0, 1, 2 held and 0, 2, 3 wanted, 1 is taken out and the same position is looked at
    // again, since 2 has moved there; the next loop appends 3.
    for (uint32_t i = 0; i < entry->keyCount;) {
        const uint32_t key = entry->keys[i];
        if (isWanted(key)) {
            ++i;
            continue;
        }
        for (uint32_t j = i + 1; j < entry->keyCount; ++j) entry->keys[j - 1] = entry->keys[j];
        --entry->keyCount;
        removeChannelRef(g, key);
    }
    for (uint32_t i = 0; i < wantedCount; ++i) {
        bool known = false;
        for (uint32_t j = 0; j < entry->keyCount; ++j) known = known || entry->keys[j] == wanted[i];
        if (known) continue;
        // The key is entered before addChannelRef, because linkFirstLayerCell links a new copy
        // only to ports that hold keys. A key that occurs twice in wanted is already known the
        // second time and counts once.
        entry->keys[entry->keyCount++] = wanted[i];
        addChannelRef(g, wanted[i]);
    }
    if (g->layers.isEmpty()) return;
    // A port is linked to a first-layer copy only while it has a channel of this group. Copies
    // made just above may have the link already, hence the test.
    for (TProcessStackItemB* cell : g->layers[0]->cells) {
        CAudioPortLink*& link = cell->links[index];
        if (!cell->process) continue;
        if (entry->keyCount > 0 && !link) {
            link = cell->process->createPortLink(entry->portId, 0);
        } else if (entry->keyCount == 0 && link) {
            cell->process->destroyInLink(entry->portId, link);
            link = nullptr;
        }
    }
}

int32_t CAudioProcessStack::wantedLayers(const TProcessStackItemA* g) const {
    if (!stackParam || !stackParam->hasFormat) return 1;
    const double v = boundParamValue(stackParam, g->group, 0);
    if (!(v > 0.0)) return 0; // 0, negative and not-a-number values leave the group without copies
    // Compared before rounding, so a huge value never reaches the integer conversion.
    if (v >= double(kMaxLayers)) return kMaxLayers;
    return roundToInt32(v);
}

TProcessStackItemB* CAudioProcessStack::makeCell(const TProcessStackItemA* g, int32_t layer) {
    auto* cell = new TProcessStackItemB();
    CError* error = definition->instantiate(cell->process, *fullName, environment, g->group, uint32_t(layer),
                                            pool, true, false);
    if (error) {
        // What a failed instantiation left stays out of the stack.
        CError::printAndDelete(error);
        // The cell itself stays, with a null process, so that column numbers still match in every
        // layer; code that links or runs copies tests for this.
        cell->process.reset();
    }
    if (layer == 0)
        for (int32_t i = 0; i < g->ports.size(); ++i) cell->links.add(nullptr);
    return cell;
}

// Expects one slot in cell->links per port, as makeCell sets up, and leaves existing links alone.
// The links get their channel format later, in rebuildFeedList.
void CAudioProcessStack::linkFirstLayerCell(const TProcessStackItemA* g, TProcessStackItemB* cell) {
    if (!cell->process) return;
    for (int32_t i = 0; i < g->ports.size(); ++i)
        if (g->ports[i]->keyCount > 0 && !cell->links[i])
            cell->links[i] = cell->process->createPortLink(g->ports[i]->portId, 0);
}

void CAudioProcessStack::detachCell(TProcessStackItemB* cell, bool isLast) {
    if (!cell->process) return;
    if (isLast) removeSubProcess(cell->process.get());
    cell->process->disconnect();
}

void CAudioProcessStack::syncLayers(TProcessStackItemA* g) {
    const int32_t wanted = wantedLayers(g);
    const int32_t current = g->layers.size();
    if (wanted == current) return;
    // The old last layer gives up its role as sub-processes here and the new one takes it at the
    // end; going from 1 to 3 layers moves it from layer 0 to layer 2.
    if (current > 0)
        for (TProcessStackItemB* cell : g->layers.last()->cells)
            if (cell->process) removeSubProcess(cell->process.get());
    if (wanted > current) {
        for (int32_t k = current; k < wanted; ++k) {
            auto* layer = new TProcessStackSlot();
            for (uint32_t column = 0; column < g->columnCount; ++column) {
                TProcessStackItemB* cell = makeCell(g, k);
                // Each column is a chain from layer to layer. A copy that could not be made breaks
                // the chain of its own column only.
                if (k > 0) {
                    CAudioProcessBase* from = g->layers[k - 1]->cells[int32_t(column)]->process.get();
                    if (from && cell->process) from->addInputLink(cell->process.get(), 0, 0);
                }
                layer->cells.add(cell);
            }
            g->layers.add(layer);
        }
        if (current == 0)
            for (TProcessStackItemB* cell : g->layers[0]->cells) linkFirstLayerCell(g, cell);
    } else {
        // Going from 3 layers to 1 cuts the links between layers 0 and 1, so the kept copies do
        // not point at deleted ones. With 0 wanted no layer is kept and there is nothing to cut.
        if (wanted > 0) {
            const TProcessStackSlot* kept = g->layers[wanted - 1];
            const TProcessStackSlot* first = g->layers[wanted];
            for (int32_t column = 0; column < kept->cells.size(); ++column) {
                CAudioProcessBase* from = kept->cells[column]->process.get();
                CAudioProcessBase* to = first->cells[column]->process.get();
                if (from && to) from->removeInputLink(to, 0, 0);
            }
        }
        // The removed layers go together: their copies only link among themselves now.
        while (g->layers.size() > wanted) g->layers.deleteAt(g->layers.size() - 1);
    }
    if (!g->layers.isEmpty())
        for (TProcessStackItemB* cell : g->layers.last()->cells)
            if (cell->process) addSubProcess(cell->process.get());
}

void CAudioProcessStack::addChannelRef(TProcessStackItemA* g, uint32_t key) {
    // A reference is one port holding one key. Keys 0 and 1 on two ports make four: a channel
    // stack opens a column at the first reference of each key, two in all, while any other stack
    // opens its single column at the group's first.
    ++g->channelRefs;
    if (++g->refsOfChannel[key] > 1) return;
    if (!definition->isChannelStack && g->channelRefs > 1) return;
    // The new column is the last one, so appending a cell to each existing layer keeps cell index
    // and column equal.
    const uint32_t column = g->columnCount++;
    g->columnOfChannel[key] = column;
    g->channelOfColumn[column] = key;
    for (int32_t k = 0; k < g->layers.size(); ++k) {
        TProcessStackItemB* cell = makeCell(g, k);
        if (k == 0) {
            linkFirstLayerCell(g, cell);
        } else {
            CAudioProcessBase* from = g->layers[k - 1]->cells[int32_t(column)]->process.get();
            if (from && cell->process) from->addInputLink(cell->process.get(), 0, 0);
        }
        g->layers[k]->cells.add(cell);
        if (k == g->layers.size() - 1 && cell->process) addSubProcess(cell->process.get());
    }
}

void CAudioProcessStack::removeChannelRef(TProcessStackItemA* g, uint32_t key) {
    --g->channelRefs;
    if (--g->refsOfChannel[key] > 0) return;
    if (!definition->isChannelStack && g->channelRefs > 0) return;
    const uint32_t column = definition->isChannelStack ? g->columnOfChannel[key] : 0;
    // Closes the gap: with keys 0, 1, 2 in columns 0 to 2, taking out key 0 moves key 1 to column
    // 0 and key 2 to column 1, as the cells do when theirs is deleted below.
    for (uint32_t m = column + 1; m < g->columnCount; ++m) {
        --g->columnOfChannel[g->channelOfColumn[m]];
        g->channelOfColumn[m - 1] = g->channelOfColumn[m];
    }
    --g->columnCount;
    // First layer first: a disconnected copy takes its link out of the next layer's copy, which
    // must still exist.
    for (int32_t k = 0; k < g->layers.size(); ++k) {
        detachCell(g->layers[k]->cells[int32_t(column)], k == g->layers.size() - 1);
        g->layers[k]->cells.deleteAt(int32_t(column));
    }
}

void CAudioProcessStack::rebuildFeedList() {
    feedList.clearCount();
    for (TProcessStackItemA* g : groups) {
        if (g->layers.isEmpty()) continue;
        const TProcessStackSlot* first = g->layers[0];
        for (int32_t i = 0; i < g->ports.size(); ++i) {
            const TProcessStackItemC* entry = g->ports[i];
            TAudioPort* port = findPort(entry->portId);
            if (entry->keyCount == 0 || !port) continue;
            TChannelFormatEntry format[TAudioPort::kMaxChannels];
            TChannelSource** inputs[TAudioPort::kMaxChannels] = {};
            for (uint32_t j = 0; j < entry->keyCount; ++j) {
                format[j].key = int32_t(entry->keys[j]);
                format[j].group = g->group;
                format[j].latency = uint32_t(inputLatency);
                // The address of the port's slot is stored, not the source in it, so process sees
                // a source that was exchanged since. The slots must stay where they are until the
                // list is rebuilt.
                for (uint32_t k = 0; k < port->channelCount; ++k)
                    if (uint32_t(port->channels[k].key) == entry->keys[j] &&
                        (port->channels[k].group & kGroupMask) == g->group)
                        inputs[j] = &port->channelInputs[k];
            }
            if (!definition->isChannelStack) {
                if (first->cells.isEmpty()) continue;
                CAudioPortLink* link = first->cells[0]->links[i];
                if (!link) continue;
                link->setFormat(format, entry->keyCount, portRate);
                for (uint32_t j = 0; j < entry->keyCount; ++j)
                    if (inputs[j]) feedList.add(TProcessStackPair{link, inputs[j], entry->keys[j]});
            } else {
                // A column's copy takes a single channel, so each link gets one format entry,
                // where the branch above gives one link all of them.
                for (uint32_t j = 0; j < entry->keyCount; ++j) {
                    const int32_t column = int32_t(g->columnOfChannel[entry->keys[j]]);
                    if (column >= first->cells.size()) continue;
                    CAudioPortLink* link = first->cells[column]->links[i];
                    if (!link) continue;
                    link->setFormat(&format[j], 1, portRate);
                    if (inputs[j]) feedList.add(TProcessStackPair{link, inputs[j], entry->keys[j]});
                }
            }
        }
    }
}

// --- Running ------------------------------------------------------------------------------------------

void CAudioProcessStack::process() {
    processBlock();
    for (const TProcessStackPair& pair : feedList) {
        TLinkChannel* entry = pair.link->byKey[pair.key & (CAudioPortLink::kMaxKeys - 1)];
        if (!entry) continue;
        double* buffer = *pair.input ? (*pair.input)->buffer : nullptr;
        // The new reference is taken before the old one is given back, so a block that is both old
        // and new does not drop to zero references in between.
        if (buffer) ++pooledBlockRefCount(buffer);
        // A block the copy did not take (it did not run) goes back first.
        releasePooledBlockRef(&entry->buffer);
        entry->buffer = buffer;
        pair.link->blockLength = blockLength;
    }
    releaseOutputBuffers();
    for (CAudioProcessBase* cell : runList) cell->process();
}

void CAudioProcessStack::reset() {
    CAudioProcessBase::reset();
    for (CAudioProcessBase* cell : runList) cell->reset();
}

void CAudioProcessStack::disconnect() {
    // Goes from the first layer to the last, as removeChannelRef does, while the copies of the
    // next layer still exist.
    for (TProcessStackItemA* g : groups)
        for (TProcessStackSlot* layer : g->layers)
            for (TProcessStackItemB* cell : layer->cells)
                if (cell->process) cell->process->disconnect();
    CAudioProcessBase::disconnect();
}

} // namespace qel
