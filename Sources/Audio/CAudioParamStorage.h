// qel::CAudioParamStorage: the values of one parameter, and qel::CAudioParamUpdate, one write to them.
//
// A storage is a matrix: one row per group, each row a list of elements, each element `elementSize`
// doubles (component k converted by converter k of the parameter info). String and raw storages hold
// one item index per element into their own item table; every element owns its item, copied in under
// a fresh index whenever a value is written.
//
// Storage record (little-endian): uint32_t version 1, uint32_t element size, uint32_t data type, uint32_t
// group count; float: per group uint32_t element count and the doubles; string/raw: the record's item table,
// then per group uint32_t element count and that many uint32_t item indexes. Update record: uint32_t group
// (9999: whole parameter), first element, element count, replace flag, element size, data type, single-group
// and single-element flags; then the doubles, or the uint32_t item indexes followed by the item table.
//
// Outside input: counts are read as far as the stream holds them, item indexes must name an item of
// the record, and a failed load leaves the storage as it was. Updates beyond kMaxGroups groups or
// kMaxElements elements per group are dropped.
//
// Threads: no lock; a parameter's storage is changed under that parameter's mutex.
// Library: qel_audio_params.
#pragma once

#include "Audio/CAudioParamData.h"
#include "Core/Numeric.h"

#include <cmath>

namespace qel {

class CAudioParamInfo;

struct CAudioParamFormat {
    int32_t elementSize = 0;
    uint32_t dataType = 0; // 0 float, 1 string, 2 raw
    uint8_t isSingleGroup = 0;
    uint8_t isSingleElement = 0;
    bool operator==(const CAudioParamFormat& o) const {
        return elementSize == o.elementSize && dataType == o.dataType && isSingleGroup == o.isSingleGroup &&
               isSingleElement == o.isSingleElement;
    }
    bool hasItems() const { return dataType == 1 || dataType == 2; }
};

// The item index that a double value holds (rounded half away from zero).
uint32_t itemIndexOf(double value);

struct CAudioParamUpdate {
    static constexpr int32_t kWholeParameter = 9999;
    int32_t group = 0;
    int32_t firstElement = 0;
    int32_t elementCount = 0;
    uint8_t replaceWholeGroup = 0;
    const void* source = nullptr;
    CAudioParamFormat format;
    const double* values = nullptr;
    const CAudioParamData* dataItems = nullptr;

    [[nodiscard]] CError* save(COutputStream& stream) const;
    // What a loaded update points into; it must outlive the update.
    struct CValueBuffer {
        CAudioParamData items;
        CArray<double> values;
    };
    [[nodiscard]] static CError* load(CValueBuffer& buffer, CInputStream& stream, CAudioParamUpdate& update,
                                      const void* source);
};

class CAudioParamStorage {
public:
    static constexpr int32_t kMaxGroups = 1024;
    static constexpr int32_t kMaxElements = 1 << 20;

    CAudioParamStorage() = default;
    ~CAudioParamStorage() { clear(); }
    CAudioParamStorage(const CAudioParamStorage&) = delete;
    CAudioParamStorage& operator=(const CAudioParamStorage&) = delete;

    void setFormat(const CAudioParamFormat& newFormat);
    // Releases groups, items and default values; the format stays.
    void clear();
    void setDefaultValues(const double* values, int32_t count, const CAudioParamData* sourceItems);
    int32_t setGroupCount(int32_t n);
    void applyUpdate(const CAudioParamUpdate& update);
    // group -1 writes all groups, else that one (0 <= group < group count).
    [[nodiscard]] CError* save(COutputStream& stream, int32_t group) const;
    // All or nothing: on failure the storage keeps its old content.
    [[nodiscard]] CError* load(CInputStream& stream);
    [[nodiscard]] CError* parseDefValues(const CString& text, const CAudioParamInfo& info);
    bool addDefValue(const CString& token, int32_t group, int32_t element, int32_t component,
                     const CAudioParamInfo& info);
    // Clamps every component into the info's range; a non-finite value becomes the default of its
    // element and component.
    void clampValues(const CAudioParamInfo& info);
    // Exchanges the whole content with other.
    void swap(CAudioParamStorage& other);
    // Makes this storage an equal copy of other (format, defaults, items, groups); the arrays it
    // already has are reused.
    void assign(const CAudioParamStorage& other);

    int32_t getGroupCount() const { return groups.size(); }
    int32_t getElementCount(int32_t group) const { return elementCounts[group]; }
    double* getValues(int32_t group) { return groups[group]->data; }
    const double* getValues(int32_t group) const { return groups[group]->data; }

    CAudioParamFormat format;
    CAudioParamData dataItems;
    COwnedArray<CArray<double>> groups;
    CArray<int32_t> elementCounts;
    uint8_t hasFormat = 0;
    CArray<double> defaultValues;

private:
    void releaseItems(int32_t group, int32_t from, int32_t to);
    void resizeGroup(int32_t group, int32_t elements);
};

// The process-wide empty storage (no groups): the storage of a process without parameters. Exists
// while the library is loaded.
const CAudioParamStorage& emptyParamStorage();

} // namespace qel
