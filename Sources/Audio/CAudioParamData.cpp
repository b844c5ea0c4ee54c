/*
 * Holds strings and raw byte blocks as owned items under integer indices and moves them to and
 * from a stream. New items get their index from put, which counts lastIndex upwards; callers keep
 * that index to read the item back. Reading an absent index or one of the other type gives an
 * empty value instead of an error. The map stores bare pointers, so the methods here must delete
 * each item themselves when it leaves.
 */
#include "Audio/CAudioParamData.h"

#include "Core/CStartup.h"

namespace qel {

namespace {

// The shared empty raw data item: made at load, freed at unload.
const CArray<uint8_t>* gEmptyRaw = nullptr;

} // namespace

QEL_LOAD_OBJECT(emptyRawItemAction, kStepEmptyRawItem, gEmptyRaw);

constexpr char kErrDataType[] = "@qelstr_CAudioParamData_load_TypeError Unknown data type %1 encountered";

void copyBytes(CArray<uint8_t>& to, const uint8_t* from, int32_t count) {
    to.allocate(count);
    // An empty source may have a null pointer, which memcpy does not accept even for zero bytes.
    if (count > 0) std::memcpy(to.data, from, size_t(count));
    to.count = count;
}

CAudioParamDataItem* CAudioParamDataItemString::clone() const {
    auto* item = new CAudioParamDataItemString();
    item->text = text;
    return item;
}

CError* CAudioParamDataItemString::save(COutputStream& stream) const {
    QEL_TRY(stream.writeString(text));
    return nullptr;
}

CError* CAudioParamDataItemString::load(CInputStream& stream) {
    QEL_TRY(stream.readString(text));
    // A single space in the stream becomes an empty text.
    if (text == " ") text = "";
    return nullptr;
}

CAudioParamDataItem* CAudioParamDataItemRaw::clone() const {
    auto* item = new CAudioParamDataItemRaw();
    copyBytes(item->bytes, bytes.data, bytes.size());
    return item;
}

CError* CAudioParamDataItemRaw::save(COutputStream& stream) const {
    QEL_TRY(stream.writeBuffer(bytes));
    return nullptr;
}

CError* CAudioParamDataItemRaw::load(CInputStream& stream) {
    QEL_TRY(stream.readBuffer(bytes));
    return nullptr;
}

void CAudioParamData::putAt(int32_t index, CAudioParamDataItem* item) {
    auto* node = items.findOrInsert(index);
    // Takes ownership of the new item and deletes the one it replaces, which ends any reference
    // getString or getRaw gave out for it.
    delete node->value;
    node->value = item;
}

int32_t CAudioParamData::put(CAudioParamDataItem* item) {
    // Counted up before use, so the first index after clear is 1.
    ++lastIndex;
    putAt(int32_t(lastIndex), item);
    return int32_t(lastIndex);
}

int32_t CAudioParamData::addString(const CString& text) {
    auto* item = new CAudioParamDataItemString();
    item->text = text;
    return put(item);
}

const CString& CAudioParamData::getString(int32_t index) const {
    const auto* node = items.find(index);
    if (!node || node->value->getType() != 1) return emptyString;
    return static_cast<const CAudioParamDataItemString*>(node->value)->text;
}

int32_t CAudioParamData::addRaw(CArray<uint8_t>& bytes) {
    auto* item = new CAudioParamDataItemRaw();
    // Inline bytes sit inside the array object itself and cannot change owner, so they are copied.
    // Either way the caller's array ends up empty.
    if (bytes.isInline()) {
        copyBytes(item->bytes, bytes.data, bytes.size());
        bytes.allocate(0);
    } else {
        // Take the pool block over.
        item->bytes.allocate(0);
        item->bytes.data = bytes.data;
        item->bytes.capacity = bytes.capacity;
        item->bytes.count = bytes.count;
        // Cleared before allocate, so that the source no longer refers to the block the item now
        // owns.
        bytes.data = nullptr;
        bytes.capacity = 0;
        bytes.allocate(0);
    }
    bytes.count = 0;
    return put(item);
}

int32_t CAudioParamData::addRawCopy(const CArray<uint8_t>& bytes) {
    auto* item = new CAudioParamDataItemRaw();
    copyBytes(item->bytes, bytes.data, bytes.size());
    return put(item);
}

int32_t CAudioParamData::addRawEmpty() {
    return put(new CAudioParamDataItemRaw());
}

const CArray<uint8_t>& CAudioParamData::getRaw(int32_t index) const {
    const auto* node = items.find(index);
    if (!node || node->value->getType() != 2) return *gEmptyRaw;
    return static_cast<const CAudioParamDataItemRaw*>(node->value)->bytes;
}

// The copy gets a new index in this object, so the caller must keep the returned number instead of
// the source's.
int32_t CAudioParamData::addCopy(int32_t index, const CAudioParamData& source) {
    const auto* node = source.items.find(index);
    // An index that the source lacks never reaches here from a checked record; stay safe anyway.
    return put(node ? node->value->clone() : new CAudioParamDataItemString());
}

void CAudioParamData::remove(int32_t index) {
    auto* node = items.find(index);
    if (!node) return;
    // Removing the node would not free the item. lastIndex stays as it is: after items 1 to 3,
    // removing 3 still makes the next one 4.
    delete node->value;
    items.remove(index);
}

void CAudioParamData::clear() {
    for (auto& node : items) delete node.value;
    items.clear();
    lastIndex = 0;
}

void CAudioParamData::assign(const CAudioParamData& source) {
    // Without this check, clear would destroy the items about to be copied.
    if (&source == this) return;
    clear();
    lastIndex = source.lastIndex;
    // Items keep their keys, so indices recorded against the source are valid for the copy too.
    for (const auto& node : source.items) putAt(node.key, node.value->clone());
}

void CAudioParamData::swap(CAudioParamData& other) {
    // Only pointers move, so no item is cloned or freed and references to items stay good.
    CTreeMap<int32_t, CAudioParamDataItem*> held;
    for (const auto& node : items) held.findOrInsert(node.key)->value = node.value;
    items.clear();
    for (const auto& node : other.items) items.findOrInsert(node.key)->value = node.value;
    other.items.clear();
    for (const auto& node : held) other.items.findOrInsert(node.key)->value = node.value;
    std::swap(lastIndex, other.lastIndex);
}

CError* CAudioParamData::save(COutputStream& stream) const {
    QEL_TRY(stream.writeUInt32(uint32_t(items.size())));
    for (const auto& node : items) {
        QEL_TRY(stream.writeUInt32(uint32_t(node.key)));
        QEL_TRY(stream.writeUInt32(node.value->getType()));
        QEL_TRY(node.value->save(stream));
    }
    return nullptr;
}

CError* CAudioParamData::load(CInputStream& stream) {
    clear();
    uint32_t count = 0;
    QEL_TRY(stream.readUInt32(&count));
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t index = 0, type = 0;
        QEL_TRY(stream.readUInt32(&index));
        // Keeps later indices clear of loaded ones: after 3, 7 and 5 the next put gives 8.
        if (int32_t(index) > int32_t(lastIndex)) lastIndex = index;
        QEL_TRY(stream.readUInt32(&type));
        CAudioParamDataItem* item;
        if (type == 2) {
            item = new CAudioParamDataItemRaw();
        } else if (type == 1) {
            item = new CAudioParamDataItemString();
        } else {
            // An unknown type gives no way to tell how long its data is, so reading cannot go on.
            return QEL_RAISE(kErrDataType, type);
        }
        // Stored before its content is read, so a failed read leaves the item owned by the map,
        // where clear can free it.
        putAt(int32_t(index), item);
        QEL_TRY(item->load(stream));
    }
    return nullptr;
}

} // namespace qel
