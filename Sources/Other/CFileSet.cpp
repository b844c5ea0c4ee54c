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
    if (sortedCount > 1) std::qsort(sorted.data, size_t(sortedCount), sizeof(TFileSetSorted), compareSorted);
}

CError* CFileSet::read(CInputStream& stream) {
    clear();
    u32 version = 0;
    QEL_TRY(stream.readUInt32(&version));
    if (version != kVersion) {
        sortEntries();
        return nullptr;
    }
    u32 count = 0;
    QEL_TRY(stream.readUInt32(&count));
    for (i32 i = 0; i < i32(count); ++i) {
        u32 id = 0;
        QEL_TRY(stream.readUInt32(&id));
        TFileSetEntry& entry = entries.findOrInsert(i32(id))->value;
        delete entry.owned;
        entry.owned = nullptr;
        entry.direct = nullptr;
        entry.size = 0;
        QEL_TRY(stream.readString(entry.name));
        u32 size = 0;
        QEL_TRY(stream.readUInt32(&size));
        if (size > 0x7FFFFFFFu) return QEL_RAISE(kErrFileSetTooLarge, size);
        if (const u8* direct = stream.getDirectPointer()) {
            QEL_TRY(stream.skip(i32(size)));
            entry.direct = direct;
        } else {
            auto* owned = new CArray<u8>();
            if (CError* error = stream.readGrowing(*owned, i32(size))) {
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
    QEL_TRY(stream.writeUInt32(u32(entries.size())));
    for (const auto& node : entries) {
        QEL_TRY(stream.writeUInt32(u32(node.key)));
        QEL_TRY(stream.writeString(node.value.name));
        QEL_TRY(stream.writeUInt32(node.value.size));
        if (node.value.size > 0) QEL_TRY(stream.write(node.value.getData(), i32(node.value.size)));
    }
    return nullptr;
}

} // namespace qel
