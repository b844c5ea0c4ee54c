/*
 * Collects generated filter records, looks up arguments by name and maps slot indices to filter
 * generators. Each array item resolves its generator and index in init, and the array's initChilds
 * then places the items in slots for getGen to read. Generators add records and latency to a
 * result set, which owns the records until clear.
 */
#include "Audio/Filters/CAudioFilterGen.h"

#include "Audio/CAudioBufferPool.h"

namespace qel {

void TFilterGenResults::clear() {
    for (int32_t i = records.size() - 1; i >= 0; --i) {
        TFilterGenResult* record = records[i];
        // The record holds its two counted references as plain pointers, so deleting it would not
        // drop them; both are released first.
        releasePooledBlockRef(&record->coeffs);
        CSharedArrayCache::process().release(record->shared);
        delete record;
    }
    records.clearCount();
    latency = 0;
}

TFilterGenResult* TFilterGenResults::addRecord() {
    auto* record = new TFilterGenResult();
    records.add(record);
    return record;
}

bool TFilterGenParams::find(const char* name, double& value) const {
    if (!names || !values) return false;
    const auto* node = names->findC(name);
    if (!node || node->value < 0 || node->value >= valueCount) return false;
    // Written only on success: after false the caller's variable keeps its old value.
    value = values[node->value];
    return true;
}

CObject* CAudioFilterGenArrayItem::create() {
    return new CAudioFilterGenArrayItem();
}

CError* CAudioFilterGenArrayItem::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    if (!dynamic_cast<CAudioFilterGenArray*>(parent))
        return QEL_RAISE_IN(getFullName(), kErrFilterGenArrayItemInvalidParent);
    QEL_TRY_IN(getFullName(), findObjectByAttr<CAudioFilterGen>(fltGen, CString(kAttrFilterGen), true));
    itemIndex = getAttrInt(kAttrFilterGenIndex);
    if (itemIndex > kFilterGenArrayMaxIndex)
        return QEL_RAISE_IN(getFullName(), kErrFilterGenArrayItemIndexRange, itemIndex,
                            kFilterGenArrayMaxIndex);
    return nullptr;
}

CObject* CAudioFilterGenArray::create() {
    return new CAudioFilterGenArray();
}

CError* CAudioFilterGenArray::initChilds() {
    QEL_TRY_IN(getFullName(), CObject::initChilds());
    for (CObject* child : children) {
        auto* item = dynamic_cast<CAudioFilterGenArrayItem*>(child);
        if (!item || item->itemIndex < 0) continue;
        // Grows just far enough: index 5 in an empty array makes six slots, and 0 to 4 stay null
        // until an item claims them.
        if (item->itemIndex >= items.size()) items.setCountZeroed(item->itemIndex + 1);
        items[item->itemIndex] = item;
    }
    return nullptr;
}

CAudioFilterGen* CAudioFilterGenArray::getGen(int32_t index) const {
    if (index < 0 || index >= items.size() || !items[index]) return nullptr;
    return items[index]->fltGen;
}

} // namespace qel
