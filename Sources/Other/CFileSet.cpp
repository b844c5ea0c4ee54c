/*
 * Reads and writes a set of files in one stream and keeps a list of them in name order. A read
 * empties the set, fills the tree entry by entry and sorts at the end. The list only points at the
 * names inside the entries, so sortEntries has to run again after any other change to them.
 */
#include "Other/CFileSet.h"

#include <cstdlib>

namespace qel {

namespace {

int compareSorted(const void* a, const void* b) {
    return CString::compare(*static_cast<const TFileSetSorted*>(a)->name,
                            *static_cast<const TFileSetSorted*>(b)->name);
}

} // namespace

void CFileSet::clear() {
    entries.clear();
    sorted.clearCount();
    sortedCount = 0;
}

void CFileSet::sortEntries() {
    sorted.clearCount();
    sorted.reserve(entries.size());
    for (const auto& node : entries) sorted.add({&node.value.name, node.key});
    sortedCount = sorted.count;
    // qsort is not stable, so files with equal names come out in no fixed order.
    if (sortedCount > 1) std::qsort(sorted.data, size_t(sortedCount), sizeof(TFileSetSorted), compareSorted);
}

CError* CFileSet::read(CInputStream& stream) {
    clear();
    uint32_t version = 0;
    QEL_TRY(stream.readUInt32(&version));
    if (version != kVersion) {
        sortEntries();
        return nullptr;
    }
    uint32_t count = 0;
    QEL_TRY(stream.readUInt32(&count));
    for (int32_t i = 0; i < int32_t(count); ++i) {
        uint32_t id = 0;
        QEL_TRY(stream.readUInt32(&id));
        TFileSetEntry& entry = entries.findOrInsert(int32_t(id))->value;
        // An id met before yields its existing entry, so the old copy is freed first. The size
        // stays 0 until the new bytes are attached, so a failure in between leaves an entry
        // without data.
        delete entry.owned;
        entry.owned = nullptr;
        entry.direct = nullptr;
        entry.size = 0;
        QEL_TRY(stream.readString(entry.name));
        uint32_t size = 0;
        QEL_TRY(stream.readUInt32(&size));
        // The calls below take the size as int32_t, where a larger value would turn negative.
        if (size > 0x7FFFFFFFu) return QEL_RAISE(kErrFileSetTooLarge, size);
        if (const uint8_t* direct = stream.getDirectPointer()) {
            QEL_TRY(stream.skip(int32_t(size)));
            entry.direct = direct;
        } else {
            auto* owned = new CArray<uint8_t>();
            if (CError* error = stream.readGrowing(*owned, int32_t(size))) {
                delete owned;
                return QEL_WRAP(error);
            }
            entry.owned = owned;
        }
        entry.size = size;
    }
    sortEntries();
    return nullptr;
}

CError* CFileSet::write(COutputStream& stream) {
    QEL_TRY(stream.writeUInt32(kVersion));
    QEL_TRY(stream.writeUInt32(uint32_t(entries.size())));
    for (const auto& node : entries) {
        QEL_TRY(stream.writeUInt32(uint32_t(node.key)));
        QEL_TRY(stream.writeString(node.value.name));
        QEL_TRY(stream.writeUInt32(node.value.size));
        if (node.value.size > 0) QEL_TRY(stream.write(node.value.getData(), int32_t(node.value.size)));
    }
    return nullptr;
}

} // namespace qel
