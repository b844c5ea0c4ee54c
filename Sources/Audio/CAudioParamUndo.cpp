/*
 * Captures the values of parameter groups before and after a user operation and replays either
 * side to undo or redo it. Old values are recorded once per group, new values again after later
 * writes; the finished record then goes to the history, which discards, merges or appends it. For
 * string and raw formats the recorded doubles are indexes into the snapshot's own item table, so
 * values and items must be copied and released together. Moving the position replays the records
 * between the old and new position one at a time through the undo target. The history's list and
 * position change only under its mutex.
 */
#include "Audio/CAudioParamUndo.h"

#include <cstring>

namespace qel {

namespace {

// Copies the elements of one group (or nothing) into values, and string or raw items into items.
int32_t copyGroup(const CAudioParamStorage& storage, int32_t group, bool empty, CArray<double>& values,
                  CAudioParamData& items) {
    // Emptied before the early return, so a missing group is recorded as count 0 with no values.
    // The items are not emptied, because the other side of the snapshot keeps its items in the
    // same table.
    values.clearCount();
    if (empty || !storage.hasFormat || group < 0 || group >= storage.getGroupCount()) return 0;
    const int32_t count = storage.getElementCount(group);
    // n counts doubles while the return value counts elements: 3 elements of size 2 copy 6 doubles
    // and return 3.
    const int32_t n = count * storage.format.elementSize;
    const double* source = storage.getValues(group);
    values.reserve(n);
    for (int32_t i = 0; i < n; ++i) {
        double v = source[i];
        // The stored number becomes the index of the record's own copy, so the storage can later
        // release or overwrite its item without affecting the record.
        if (storage.format.hasItems()) v = double(items.addCopy(int32_t(itemIndexOf(v)), storage.dataItems));
        values.add(v);
    }
    return count;
}

// Releases the items that the values of one side hold.
void releaseItems(const CAudioParamFormat& format, const CArray<double>& values, CAudioParamData& items) {
    // Float values are plain numbers; without this exit they would be taken for item indexes.
    if (!format.hasItems()) return;
    // The array still holds the removed indexes afterwards, so a caller must refill it before
    // anything reads it. Both callers do so at once.
    for (double v : values) items.remove(int32_t(itemIndexOf(v)));
}

// Whether the two sides of a snapshot hold the same elements (items compared by their content).
bool sidesEqual(const CAudioParamUndoData::CSnapshot& s) {
    if (s.oldCount != s.newCount || s.oldValues.size() != s.newValues.size()) return false;
    for (int32_t i = 0; i < s.oldValues.size(); ++i) {
        const double a = s.oldValues[i], b = s.newValues[i];
        if (s.format.dataType == 1) {
            // Each side has its own copy of a string under its own index, so comparing the numbers
            // would report a change every time. Indexes 0 and 1 that both hold "A" count as equal.
            if (s.dataItems.getString(int32_t(itemIndexOf(a))) !=
                s.dataItems.getString(int32_t(itemIndexOf(b))))
                return false;
        } else if (s.format.dataType == 2) {
            const CArray<uint8_t>& x = s.dataItems.getRaw(int32_t(itemIndexOf(a)));
            const CArray<uint8_t>& y = s.dataItems.getRaw(int32_t(itemIndexOf(b)));
            // Two empty blocks are equal; the size test keeps memcmp from being called for them.
            if (x.size() != y.size() ||
                (x.size() > 0 && std::memcmp(x.begin(), y.begin(), size_t(x.size())) != 0))
                return false;
        } else if (a != b) {
            return false;
        }
    }
    return true;
}

void copyValues(CArray<double>& to, const CArray<double>& from) {
    to.clearCount();
    to.reserve(from.size());
    for (double v : from) to.add(v);
}

} // namespace

CAudioParamUndoData::~CAudioParamUndoData() {
    for (auto& node : parameters) delete node.value;
}

CAudioParamUndoData* CAudioParamUndoData::clone() const {
    auto* copy = new CAudioParamUndoData(label, merges, group);
    for (const auto& node : parameters) {
        CParamEntry* entry = copy->getEntry(node.key);
        for (const CSnapshot* s : node.value->snapshots) {
            auto* t = new CSnapshot();
            t->group = s->group;
            t->format = s->format;
            t->oldCount = s->oldCount;
            t->newCount = s->newCount;
            copyValues(t->oldValues, s->oldValues);
            copyValues(t->newValues, s->newValues);
            // The values above were copied unchanged, item indexes included, so they are valid in
            // the clone only as long as assign gives each item the index it has in the source
            // table.
            t->dataItems.assign(s->dataItems);
            entry->snapshots.add(t);
        }
    }
    return copy;
}

CAudioParamUndoData::CParamEntry* CAudioParamUndoData::getEntry(const CString& paramName) {
    auto* node = parameters.findOrInsert(paramName);
    // A node that was just inserted has a null value; the entry is created here and deleted by the
    // destructor.
    if (!node->value) node->value = new CParamEntry();
    return node->value;
}

bool CAudioParamUndoData::changesValues() const {
    for (const auto& node : parameters)
        for (const CSnapshot* s : node.value->snapshots)
            if (!sidesEqual(*s)) return true;
    return false;
}

int32_t CAudioParamUndoData::countSnapshots() const {
    int32_t n = 0;
    for (const auto& node : parameters) n += node.value->snapshots.size();
    return n;
}

void CAudioParamUndoData::recordOldValues(CAudioParamUndoData* record, const CString& paramName,
                                          int32_t group, const CAudioParamStorage& storage, bool empty) {
    if (!record) return;
    CParamEntry* entry = record->getEntry(paramName);
    // The first capture of a group wins. With writes 1 to 2 and then 2 to 3 in one operation, the
    // second call returns here and undo still leads back to 1.
    for (CSnapshot* s : entry->snapshots)
        if (s->group == group) return;
    auto* snapshot = new CSnapshot();
    snapshot->group = group;
    snapshot->format = storage.format;
    snapshot->oldCount = copyGroup(storage, group, empty, snapshot->oldValues, snapshot->dataItems);
    entry->snapshots.add(snapshot);
}

void CAudioParamUndoData::recordNewValues(CAudioParamUndoData* record, const CString& paramName,
                                          int32_t group, const CAudioParamStorage& storage, bool empty) {
    if (!record) return;
    // Uses find, not getEntry: new values count only for a parameter whose old values were
    // recorded before, and a lookup must not leave an empty entry behind.
    auto* node = record->parameters.find(paramName);
    if (!node) return;
    for (CSnapshot* s : node->value->snapshots) {
        if (s->group != group) continue;
        // One format describes both sides of a snapshot. If the storage's format has changed since
        // the old values were taken, the new side stays as it was.
        if (!(s->format == storage.format)) return;
        // The last capture wins, so the items of the previous one are released first; otherwise
        // they would pile up in the table with each write of the operation.
        releaseItems(s->format, s->newValues, s->dataItems);
        s->newCount = copyGroup(storage, group, empty, s->newValues, s->dataItems);
        return;
    }
}

void CAudioParamUndoData::restore(const CAudioParamUndoData* record, CAudioParamUndoTarget& target,
                                  bool newSide) {
    for (const auto& node : record->parameters) {
        for (const CSnapshot* s : node.value->snapshots) {
            const CArray<double>& values = newSide ? s->newValues : s->oldValues;
            CAudioParamUpdate update;
            update.group = s->group;
            update.firstElement = 0;
            update.elementCount = newSide ? s->newCount : s->oldCount;
            // Replacing the whole group also brings back its length: if 2 elements grew to 5, undo
            // writes 2 and the other 3 go.
            update.replaceWholeGroup = 1;
            update.source = record;
            update.format = s->format;
            update.values = update.elementCount ? values.begin() : nullptr;
            update.dataItems = &s->dataItems;
            target.writeUndoValues(node.key, update);
        }
    }
    // Called once after all groups of the record, so that they reach the audio side as one batch.
    target.flushUndoValues();
}

void CAudioParamUndoData::restoreOldValues(const CAudioParamUndoData* record, CAudioParamUndoTarget& target) {
    restore(record, target, false);
}

void CAudioParamUndoData::restoreNewValues(const CAudioParamUndoData* record, CAudioParamUndoTarget& target) {
    restore(record, target, true);
}

// Works in two passes: the first only compares, the second changes previous. A mismatch found late
// therefore leaves previous untouched, and the caller can still append record as a step of its
// own.
bool CAudioParamUndoData::tryMerge(CAudioParamUndoData* previous, const CAudioParamUndoData* record) {
    if (previous->parameters.size() != record->parameters.size()) return false;
    for (const auto& node : previous->parameters) {
        const auto* other = record->parameters.find(node.key);
        if (!other) return false;
        const auto& mine = node.value->snapshots;
        const auto& theirs = other->value->snapshots;
        if (mine.size() != theirs.size()) return false;
        // Snapshots are compared by position, so two records that captured the same groups in a
        // different order do not merge.
        for (int32_t i = 0; i < mine.size(); ++i) {
            const CSnapshot* a = mine[i];
            const CSnapshot* b = theirs[i];
            if (a->group != b->group || a->newCount != b->newCount || !(a->format == b->format)) return false;
        }
    }
    for (auto& node : previous->parameters) {
        const auto& theirs = record->parameters.find(node.key)->value->snapshots;
        for (int32_t i = 0; i < node.value->snapshots.size(); ++i) {
            CSnapshot* a = node.value->snapshots[i];
            const CSnapshot* b = theirs[i];
            // Only the new side is replaced; the old side stays. A step from 0.2 to 0.3 followed
            // by one from 0.3 to 0.5 becomes a single step from 0.2 to 0.5.
            releaseItems(a->format, a->newValues, a->dataItems);
            if (a->format.hasItems()) {
                a->newValues.clearCount();
                for (double v : b->newValues)
                    a->newValues.add(double(a->dataItems.addCopy(int32_t(itemIndexOf(v)), b->dataItems)));
            } else {
                copyValues(a->newValues, b->newValues);
            }
            a->newCount = b->newCount;
        }
    }
    return true;
}

// The pointers lead into the record's own entries, so they are valid only while the record and
// those entries exist.
void CAudioParamUndoData::listEntries(CAudioParamUndoData* record, CArray<CChangedSet*>& out) {
    out.clearCount();
    out.reserve(record->parameters.size());
    for (auto& node : record->parameters) out.add(&node.value->changed);
}

// --- History ---------------------------------------------------------------------------------------

CAudioParamUndo::~CAudioParamUndo() {
    delete history;
}

CError* CAudioParamUndo::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    const int32_t count = getAttrInt(kAttrUndoCountMax);
    limit = count < 5 ? 4 : count;
    return nullptr;
}

void CAudioParamUndo::addEntry(CAudioParamUndoData* record) {
    if (!record) return;
    mutex.lock();
    // Tested before the redo records are dropped, so an operation that changed nothing leaves redo
    // available.
    if (!record->changesValues()) {
        delete record;
        mutex.unlock();
        return;
    }
    if (!history) history = new CHistory();
    auto& records = history->records;
    int32_t& position = history->position;
    // Only the record just before the position can take the new one in. Its values are copied by
    // the merge, so the incoming record is deleted afterwards.
    if (position >= 1 && record->merges && records[position - 1]->merges &&
        records[position - 1]->group == record->group &&
        CAudioParamUndoData::tryMerge(records[position - 1], record)) {
        delete record;
        mutex.unlock();
        return;
    }
    while (records.size() > position) records.deleteAt(records.size() - 1);
    // The redo records are gone by now, so the position equals the count. At a limit of 4 with 4
    // records, the oldest goes, the new one makes 4 again and the position stays 4; below the
    // limit both grow by one.
    if (records.size() >= limit) {
        records.deleteAt(0);
    } else {
        ++position;
    }
    records.add(record);
    onUndoHistoryChanged();
    mutex.unlock();
}

void CAudioParamUndo::copyHistory(CHistory*& slot) {
    mutex.lock();
    CHistory* copy = nullptr;
    if (history) {
        copy = new CHistory();
        copy->position = history->position;
        copy->records.reserve(history->records.size());
        for (const CAudioParamUndoData* record : history->records) copy->records.add(record->clone());
    }
    // The old copy is deleted only after the new one is complete; without a current history the
    // slot ends up null.
    delete slot;
    slot = copy;
    mutex.unlock();
}

void CAudioParamUndo::swapHistory(CHistory*& fill, CHistory*& take) {
    mutex.lock();
    CHistory* incoming = take;
    // Must come before the delete: if fill and take are the same slot, that delete then sees null
    // instead of destroying the incoming history. The slot ends up holding the former current
    // history.
    take = nullptr;
    delete fill;
    fill = history;
    history = incoming;
    onUndoHistoryChanged();
    mutex.unlock();
}

void CAudioParamUndo::clearHistory() {
    mutex.lock();
    delete history;
    history = nullptr;
    onUndoHistoryChanged();
    mutex.unlock();
}

void CAudioParamUndo::getHistory(CArray<CString*>& labels, uint32_t& position) {
    mutex.lock();
    labels.clear();
    labels.addCString("Undo history start");
    position = 0;
    if (history) {
        for (const CAudioParamUndoData* record : history->records) labels.add(record->label);
        // The start label shifts the records by one, so position is also the index of the label in
        // effect: with 3 records and position 2, labels[2] belongs to the second record.
        position = uint32_t(history->position);
    }
    mutex.unlock();
}

void CAudioParamUndo::gotoEntry(int32_t targetPosition, bool notify) {
    mutex.lock();
    if (targetPosition < 0 || !history || targetPosition > history->records.size() ||
        targetPosition == history->position) {
        mutex.unlock();
        return;
    }
    int32_t& position = history->position;
    while (position > targetPosition) {
        // Undo steps back first, since records[position - 1] is the last one in effect. Going from
        // 3 to 1 restores the old values of record 2, then of record 1.
        --position;
        if (target) CAudioParamUndoData::restoreOldValues(history->records[position], *target);
    }
    while (position < targetPosition) {
        // Redo writes first and steps afterwards, since records[position] is the next one to redo.
        // Going from 1 to 3 restores the new values of record 1, then of record 2. Without a
        // target only the position moves.
        if (target) CAudioParamUndoData::restoreNewValues(history->records[position], *target);
        ++position;
    }
    if (notify) onUndoHistoryChanged();
    mutex.unlock();
}

} // namespace qel
