// qel::CAudioParamData: the data items of string and raw parameters.
//
// The elements of a string or raw parameter hold item indexes (as doubles); the items live in a
// table that travels with the values. Indexes are handed out from 1 upwards and never twice until the
// table is cleared. Every item is owned by its table.
//
// Record of a table (little-endian): uint32_t item count, then per item in ascending index order uint32_t
// index, uint32_t type (1 string, 2 raw) and the payload (a string, or uint32_t byte count and the bytes).
//
// Threads: no lock of its own; the holder of a table serialises access to it.
// Library: qel_audio_params.
#pragma once

#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/CXMLTemplate.h"

namespace qel {

class CAudioParamDataItem : public CCheckedObject {
public:
    static void* operator new(std::size_t n) { return poolAlloc(n); }
    static void operator delete(void* p) {
        if (p) poolFree(p);
    }
    virtual CAudioParamDataItem* clone() const = 0;
    [[nodiscard]] virtual CError* save(COutputStream& stream) const = 0;
    [[nodiscard]] virtual CError* load(CInputStream& stream) = 0;
    virtual uint32_t getType() const = 0;
};

class CAudioParamDataItemString : public CAudioParamDataItem {
public:
    CAudioParamDataItem* clone() const override;
    [[nodiscard]] CError* save(COutputStream& stream) const override;
    // A text of exactly one blank reads as the empty text.
    [[nodiscard]] CError* load(CInputStream& stream) override;
    uint32_t getType() const override { return 1; }
    CString text;
};

class CAudioParamDataItemRaw : public CAudioParamDataItem {
public:
    CAudioParamDataItem* clone() const override;
    [[nodiscard]] CError* save(COutputStream& stream) const override;
    [[nodiscard]] CError* load(CInputStream& stream) override;
    uint32_t getType() const override { return 2; }
    CArray<uint8_t> bytes;
};

// Copies bytes into an empty byte array.
void copyBytes(CArray<uint8_t>& to, const uint8_t* from, int32_t count);

class CAudioParamData {
public:
    CAudioParamData() = default;
    ~CAudioParamData() { clear(); }
    CAudioParamData(const CAudioParamData&) = delete;
    CAudioParamData& operator=(const CAudioParamData&) = delete;

    int32_t addString(const CString& text);
    // The text at index, or the shared empty text when there is no string item there.
    const CString& getString(int32_t index) const;
    // Takes the array's bytes over; the array is left empty.
    int32_t addRaw(CArray<uint8_t>& bytes);
    int32_t addRawCopy(const CArray<uint8_t>& bytes);
    int32_t addRawEmpty();
    // The bytes at index, or a shared empty array when there is no raw item there.
    const CArray<uint8_t>& getRaw(int32_t index) const;
    // A clone of source's item at index under a new index (an empty string when source has none).
    int32_t addCopy(int32_t index, const CAudioParamData& source);
    bool contains(int32_t index) const { return items.find(index) != nullptr; }
    void remove(int32_t index);
    void clear();
    void assign(const CAudioParamData& source);
    int32_t size() const { return items.size(); }
    // Exchanges items and counters with other.
    void swap(CAudioParamData& other);

    [[nodiscard]] CError* save(COutputStream& stream) const;
    // Replaces the table by the record read; items read before a failure stay.
    [[nodiscard]] CError* load(CInputStream& stream);

    uint32_t lastIndex = 0;
    CTreeMap<int32_t, CAudioParamDataItem*> items;

private:
    int32_t put(CAudioParamDataItem* item);
    void putAt(int32_t index, CAudioParamDataItem* item);
};

} // namespace qel
