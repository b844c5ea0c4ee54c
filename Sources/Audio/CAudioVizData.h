// qel::CAudioVizData: the payloads that producers of the audio graph (meters) hand to the
// visualisation collector, and the items and packets they travel in to the user interface.
//
// A payload is a small pooled object with a type code, the producer's channel, group and stack index,
// a time stamp and the export slot it came through. Every class saves its fields in a fixed order;
// the type code and the saved length frame each item of a packet, so a reader skips an item it has
// no class for. Packet: f64 time stamp, then groups {uint32_t count (never 0), string name, count items},
// ended by uint32_t 0. Item: uint32_t type, uint32_t length, the saved bytes.
//
// Ownership: a payload is made with refCount 1. A sharing holder raises refCount; release() deletes
// when refCount is below 2, else lowers it. The collector's own queue never shares.
//
// Threads: payloads are made, filled and cloned on the audio thread (pooled memory, arrays with
// inline storage, so small payloads need no further allocation); saved and loaded on the message
// thread. A payload is used by one thread at a time.
// Library: qel_viz_data.
#pragma once

#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Core/CString.h"

namespace qel {

class CWriteSeqBuffer;

constexpr char kErrVizScopeShort[] =
    "@qelstr_CAudioVizDataVScope_load_Short The scope data holds %1 values where its grids need %2.";
constexpr char kErrVizItemLength[] =
    "@qelstr_CAudioVizData_createFromStream_Length Visualisation item length %1 too large.";

class CAudioVizData : public CCheckedObject {
public:
    enum : uint32_t { typeMeter = 0, typeInfo = 1, typePlain = 2, typeSpectrum = 3, typeVScope = 4 };
    static constexpr uint32_t kOwnSlot = 0xFFFFFFFF;

    CAudioVizData() = default;
    explicit CAudioVizData(uint32_t t) : type(t) {}
    ~CAudioVizData() override = default;
    CAudioVizData(const CAudioVizData&) = delete;
    CAudioVizData& operator=(const CAudioVizData&) = delete;

    [[nodiscard]] virtual CError* save(COutputStream& out) const;
    [[nodiscard]] virtual CError* load(CInputStream& in);

    // Reads one item (type, length, payload). Success: `out` holds the new payload, or null for a
    // type without a class (its bytes skipped), and what it held before is deleted. Failure: `out`
    // stays as it was.
    [[nodiscard]] static CError* createFromStream(CInputStream& in, CAudioVizData*& out);
    // A copy by type with refCount 1 and no link; a type without a class gives a plain payload.
    CAudioVizData* clone() const;
    // Writes the payload as one item, saving it into `scratch` first (cleared before and after).
    [[nodiscard]] CError* writeItem(COutputStream& out, CWriteSeqBuffer& scratch) const;
    // Drops one reference; deletes on the last.
    void release();

    uint32_t type = typePlain;
    uint32_t channel = 0;
    uint32_t group = 0;
    uint32_t stackIndex = 0;
    double time = 0.0;
    uint32_t slot = kOwnSlot;
    uint32_t refCount = 1;
    CAudioVizData* next = nullptr;

protected:
    [[nodiscard]] CError* saveBase(COutputStream& out) const;
    [[nodiscard]] CError* loadBase(CInputStream& in);
    void copyBase(const CAudioVizData& from);
};

class CAudioVizDataMeter : public CAudioVizData {
public:
    CAudioVizDataMeter() : CAudioVizData(typeMeter) {}
    [[nodiscard]] CError* save(COutputStream& out) const override;
    [[nodiscard]] CError* load(CInputStream& in) override;

    double level = 0.0;     // average level
    double peakLevel = 0.0; // peak level
};

class CAudioVizDataInfo : public CAudioVizData {
public:
    CAudioVizDataInfo() : CAudioVizData(typeInfo) {}
    [[nodiscard]] CError* save(COutputStream& out) const override;
    [[nodiscard]] CError* load(CInputStream& in) override;

    CString text;
    uint32_t value = 0;
};

class CAudioVizDataSpectrum : public CAudioVizData {
public:
    CAudioVizDataSpectrum() : CAudioVizData(typeSpectrum) {}
    [[nodiscard]] CError* save(COutputStream& out) const override;
    [[nodiscard]] CError* load(CInputStream& in) override;

    CArray<double> bins;
    double scalar0 = 0.0;
    uint32_t scalar1 = 0;
    uint32_t scalar2 = 0;
    double scalar3 = 0.0;
    uint32_t scalar4 = 0;
};

class CAudioVizDataVScope : public CAudioVizData {
public:
    CAudioVizDataVScope() : CAudioVizData(typeVScope) {}
    [[nodiscard]] CError* save(COutputStream& out) const override;
    // Refuses data whose values do not fill its grids.
    [[nodiscard]] CError* load(CInputStream& in) override;
    // Recomputes the grid pointers from gridSizes; with reallocate, values first become a zeroed
    // array of exactly the grids' size.
    void updateLayout(bool reallocate);
    // Number of values the grids need (sum of the squared sizes).
    uint64_t neededValues() const;

    CArray<float> values;
    CArray<uint32_t> gridSizes;
    CArray<float*> grids;         // start of each grid in values
    CArray<uint32_t> layoutSizes; // the sizes the grid pointers were built for
};

} // namespace qel
