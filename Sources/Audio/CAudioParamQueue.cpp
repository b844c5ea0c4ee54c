// Pending update records of the audio-side queue and their merging.
#include "Audio/CAudioParam.h"

#include <algorithm>

namespace qel {

// Makes room without keeping the old contents, so callers write the values afterwards. A smaller
// request keeps the present buffer, and only a pool buffer is freed, since the inline one is part
// of the record.
void TPendingParamUpdate::reserve(uint32_t doubles) {
    if (doubles <= valueCapacity) return;
    if (values != inlineValues) poolFree(values);
    if (doubles <= uint32_t(kInlineValues)) {
        values = inlineValues;
        valueCapacity = kInlineValues;
    } else {
        values = static_cast<double*>(poolAlloc(uint64_t(doubles) * sizeof(double)));
        valueCapacity = doubles;
    }
}

// Copies the values and items into the record, so that it no longer depends on the caller's
// buffers once this returns.
TPendingParamUpdate* TPendingParamUpdate::create(CAudioParam* parameter, const CAudioParamUpdate& update) {
    auto* record = new TPendingParamUpdate();
    record->parameter = parameter;
    record->valueCapacity = kInlineValues;
    record->update = update;
    const int32_t esize = update.format.elementSize;
    const int32_t n = update.elementCount > 0 && esize > 0 && update.values ? update.elementCount * esize : 0;
    record->reserve(uint32_t(n));
    const bool items = update.format.hasItems() && update.dataItems;
    for (int32_t i = 0; i < n; ++i) {
        double v = update.values[i];
        // With items, a value is an index into the item store. Item 7 of the caller's store may
        // become item 0 here, so the new index is stored in place of the old one.
        if (items) v = double(record->items.addCopy(int32_t(itemIndexOf(v)), *update.dataItems));
        record->values[i] = v;
    }
    record->update.values = n > 0 ? record->values : nullptr;
    record->update.dataItems = items ? &record->items : nullptr;
    return record;
}

void TPendingParamUpdate::destroy(TPendingParamUpdate* record) {
    if (!record) return;
    if (record->values != record->inlineValues) poolFree(record->values);
    delete record;
}

// Folds a later update into this record. Every refusal comes before the first change, so after
// false the record is still valid and u can be queued on its own.
bool TPendingParamUpdate::merge(const CAudioParamUpdate& u) {
    CAudioParamUpdate& r = update;
    const int32_t esize = r.format.elementSize;
    if (!(r.format == u.format) || esize <= 0 || r.group != u.group) return false;
    const bool hasItems = r.format.hasItems();
    if (hasItems && (r.dataItems == nullptr) != (u.dataItems == nullptr)) return false;
    const int32_t rf = r.firstElement, rc = r.elementCount, uf = u.firstElement, un = u.elementCount;
    if (rf < 0 || rc < 0 || uf < 0 || un < 0 || (un > 0 && !u.values)) return false;
    int32_t first, count;
    uint8_t replace = r.replaceWholeGroup;
    if (uf <= rf) {
        if (u.replaceWholeGroup) {
            first = uf;
            count = un;
            replace = 1;
        } else {
            if (uf + un < rf) return false; // a gap before this record
            first = uf;
            // A record of elements 4 to 7 and an update of 2 to 4 give first 2 and count max(3, 4
            // + 4 - 2) = 6, so elements 2 to 7.
            count = std::max(un, rc + rf - uf);
        }
    } else {
        if (uf > rf + rc) return false; // a gap after this record
        first = rf;
        // A whole-group replacement drops what lies behind it: a record of elements 0 to 3 and one
        // new element at 2 give count 2 - 0 + 1 = 3.
        count = u.replaceWholeGroup ? uf - rf + un : std::max(rc, uf - rf + un);
        if (u.replaceWholeGroup) replace = 1;
    }
    // Element e of the result comes from u where u writes it, else from this record.
    CArray<double> merged;
    merged.reserve(count * esize);
    for (int32_t e = first; e < first + count; ++e) {
        const bool fromU = e >= uf && e < uf + un;
        const double* src = fromU ? u.values + (e - uf) * esize : values + (e - rf) * esize;
        for (int32_t k = 0; k < esize; ++k) {
            double v = src[k];
            if (hasItems && fromU && u.dataItems)
                v = double(items.addCopy(int32_t(itemIndexOf(v)), *u.dataItems));
            merged.add(v);
        }
    }
    if (hasItems && r.dataItems) {
        // Release the items of the elements that did not survive.
        for (int32_t e = rf; e < rf + rc; ++e) {
            const bool kept = e >= first && e < first + count && !(e >= uf && e < uf + un);
            if (!kept) items.remove(int32_t(itemIndexOf(values[(e - rf) * esize])));
        }
    }
    // This comes after the merge and the item release, because both read the old values and
    // reserve may free their buffer.
    reserve(uint32_t(count * esize));
    for (int32_t i = 0; i < count * esize; ++i) values[i] = merged[i];
    r.firstElement = first;
    r.elementCount = count;
    r.replaceWholeGroup = replace;
    r.values = count > 0 ? values : nullptr;
    return true;
}

void TPendingUpdateList::append(TPendingParamUpdate* record) {
    record->next = nullptr;
    if (tail)
        tail->next = record;
    else
        head = record;
    tail = record;
}

// Moves all records over in one step and leaves other empty, so that no record is in two lists.
void TPendingUpdateList::appendAll(TPendingUpdateList& other) {
    if (other.isEmpty()) return;
    if (tail)
        tail->next = other.head;
    else
        head = other.head;
    tail = other.tail;
    other = TPendingUpdateList{};
}

int32_t TPendingUpdateList::count() const {
    int32_t n = 0;
    for (const TPendingParamUpdate* r = head; r; r = r->next) ++n;
    return n;
}

} // namespace qel
