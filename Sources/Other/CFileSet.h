// qel::CFileSet ("fils"): several named files packed into one resource (the product's tape impulses),
// found by id or listed by name.
//
// ".fs" stream (little-endian): u32 version 1, u32 count, then per file {u32 id, string name, u32
// size, size bytes}. A version other than 1 or a count below 1 (as i32) reads as an empty set
// without error. An id that comes twice keeps the later file. The writer puts files in ascending id
// order.
//
// Read from memory that outlives the set (an embedded resource), the entries point into it; read
// from a file, each entry owns a copy, read as its bytes arrive (a damaged size fails at the end of
// the stream instead of sizing a block first). The name-ordered list points at the entries' names
// and is rebuilt after every complete read; after a failed read it stays empty while the entries
// read so far remain findable by id.
//
// Threads: read on the main thread while its resource object loads; afterwards only read (the audio
// side's convolver takes impulse bytes in its prepare step). No lock.
#pragma once

#include "Core/CDataSet.h"
#include "Core/CTreeMap.h"

namespace qel {

constexpr char kErrFileSetTooLarge[] = "@qelstr_CFileSet_read_TooLarge File size %1 too large in file set.";

struct TFileSetEntry {
    TFileSetEntry() = default;
    ~TFileSetEntry() { delete owned; }
    TFileSetEntry(const TFileSetEntry&) = delete;
    TFileSetEntry& operator=(const TFileSetEntry&) = delete;

    const u8* getData() const { return owned ? owned->data : direct; }

    CString name;
    u32 size = 0;
    CArray<u8>* owned = nullptr; // a copy the entry owns, or null
    const u8* direct = nullptr;  // the bytes inside the stream's memory, or null
};

// One element of the name-ordered list.
struct TFileSetSorted {
    const CString* name;
    i32 id;
};

class CFileSet : public CDataSet {
public:
    static constexpr u32 kVersion = 1;

    CFileSet() = default;
    ~CFileSet() override { clear(); }

    u32 getTypeId() const override { return kTypeFileSet; }
    [[nodiscard]] CError* read(CInputStream& stream) override;
    [[nodiscard]] CError* write(COutputStream& stream) override;

    // Frees every entry and empties the name-ordered list.
    void clear();
    // Rebuilds the name-ordered list (code-point order, case-sensitive).
    void sortEntries();

    // The bytes and size of the file with an id; null and 0 when there is none.
    const u8* getFile(i32 id, u32* size) const {
        if (const auto* node = entries.find(id)) {
            *size = node->value.size;
            return node->value.getData();
        }
        *size = 0;
        return nullptr;
    }
    i32 getSortedCount() const { return sortedCount; }
    // Name and id of the index-th file in name order (0 to getSortedCount() - 1).
    const TFileSetSorted& getSorted(i32 index) const { return sorted[index]; }

    CTreeMap<i32, TFileSetEntry> entries;
    CArray<TFileSetSorted> sorted;
    i32 sortedCount = 0;
};

} // namespace qel
