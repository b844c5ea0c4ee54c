// qel::CFileSet ("fils"): several named files packed into one resource (the product's tape impulses),
// found by id or listed by name.
//
// ".fs" stream (little-endian): uint32_t version 1, uint32_t count, then per file {uint32_t id, string name,
// uint32_t size, size bytes}. A version other than 1 or a count below 1 (as int32_t) reads as an empty set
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
// Library: qel_resources.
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

    const uint8_t* getData() const { return owned ? owned->data : direct; }

    CString name;
    uint32_t size = 0;
    CArray<uint8_t>* owned = nullptr; // a copy the entry owns, or null
    const uint8_t* direct = nullptr;  // the bytes inside the stream's memory, or null
};

// One element of the name-ordered list.
struct TFileSetSorted {
    const CString* name;
    int32_t id;
};

class CFileSet : public CDataSet {
public:
    static constexpr uint32_t kVersion = 1;

    CFileSet() = default;
    ~CFileSet() override { clear(); }

    uint32_t getTypeId() const override { return kTypeFileSet; }
    [[nodiscard]] CError* read(CInputStream& stream) override;
    [[nodiscard]] CError* write(COutputStream& stream) override;

    // Frees every entry and empties the name-ordered list.
    void clear();
    // Rebuilds the name-ordered list (code-point order, case-sensitive).
    void sortEntries();

    // The bytes and size of the file with an id; null and 0 when there is none.
    const uint8_t* getFile(int32_t id, uint32_t* size) const {
        if (const auto* node = entries.find(id)) {
            *size = node->value.size;
            return node->value.getData();
        }
        *size = 0;
        return nullptr;
    }
    int32_t getSortedCount() const { return sortedCount; }
    // Name and id of the index-th file in name order (0 to getSortedCount() - 1).
    const TFileSetSorted& getSorted(int32_t index) const { return sorted[index]; }

    CTreeMap<int32_t, TFileSetEntry> entries;
    CArray<TFileSetSorted> sorted;
    int32_t sortedCount = 0;
};

} // namespace qel
