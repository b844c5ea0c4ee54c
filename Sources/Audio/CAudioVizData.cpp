/*
 * Turns visualisation payloads into typed items in a stream, reads them back and copies them.
 * writeItem puts the type and length before the bytes from save; createFromStream reads both,
 * picks the class by type and lets its load fill the object. The length lets a reader pass over
 * types it has no class for. The derived classes store the base fields first, and each load must
 * read exactly the order its save wrote. Payloads are shared by reference count, while clone gives
 * an independent copy.
 */
#include "Audio/CAudioVizData.h"

#include "Core/CWriteSeqBuffer.h"

#include <cstring>

namespace qel {

namespace {

// Array elements are read in slices, the array growing only as the stream delivers them, so a damaged
// count fails at the end of the data instead of reserving memory for it.
constexpr uint32_t kReadSlice = 1024;

// Elements are read as raw bytes, so T must be a plain type without pointers.
template <class T> CError* readArray(CInputStream& in, CArray<T>& array) {
    uint32_t n = 0;
    QEL_TRY(in.readUInt32(&n));
    array.clearCount();
    if (n > uint32_t(0x7FFFFFFF) / sizeof(T)) n = uint32_t(0x7FFFFFFF) / sizeof(T) + 1; // fails below
    uint32_t done = 0;
    while (done < n) {
        // A count of 2500 is read as slices of 1024, 1024 and 452.
        const uint32_t slice = n - done < kReadSlice ? n - done : kReadSlice;
        // The array grows before each read, and begin() is fetched again afterwards because
        // growing may move the storage.
        array.setCountZeroed(int32_t(done + slice));
        QEL_TRY(in.read(array.begin() + done, int32_t(slice * sizeof(T))));
        done += slice;
    }
    return nullptr;
}

// The count goes first, so an empty array is just a 0, for which readArray reads no slice.
template <class T> CError* writeArray(COutputStream& out, const CArray<T>& array) {
    QEL_TRY(out.writeUInt32(uint32_t(array.size())));
    if (!array.isEmpty()) QEL_TRY(out.write(array.begin(), int32_t(array.size() * int32_t(sizeof(T)))));
    return nullptr;
}

// Copies the bytes, so it suits plain element types only; an empty array may have no storage to
// pass to memcpy.
template <class T> void copyArray(CArray<T>& to, const CArray<T>& from) {
    to.clearCount();
    to.setCountZeroed(from.size());
    if (!from.isEmpty())
        std::memcpy(static_cast<void*>(to.begin()), from.begin(), size_t(from.size()) * sizeof(T));
}

} // namespace

// --- Base ------------------------------------------------------------------------------------------------

CError* CAudioVizData::saveBase(COutputStream& out) const {
    QEL_TRY(out.writeUInt32(channel));
    QEL_TRY(out.writeUInt32(group));
    QEL_TRY(out.writeUInt32(stackIndex));
    QEL_TRY(out.writeDouble(time));
    QEL_TRY(out.writeUInt32(slot));
    return nullptr;
}

CError* CAudioVizData::loadBase(CInputStream& in) {
    QEL_TRY(in.readUInt32(&channel));
    QEL_TRY(in.readUInt32(&group));
    QEL_TRY(in.readUInt32(&stackIndex));
    QEL_TRY(in.readDouble(&time));
    QEL_TRY(in.readUInt32(&slot));
    return nullptr;
}

// The type and reference count are left out on purpose: the type comes from the constructor, and a
// copy must not inherit the holders of its source.
void CAudioVizData::copyBase(const CAudioVizData& from) {
    channel = from.channel;
    group = from.group;
    stackIndex = from.stackIndex;
    time = from.time;
    slot = from.slot;
}

CError* CAudioVizData::save(COutputStream& out) const {
    QEL_TRY(saveBase(out));
    return nullptr;
}

CError* CAudioVizData::load(CInputStream& in) {
    QEL_TRY(loadBase(in));
    return nullptr;
}

// Counts 0 and 1 both mean the caller is the last holder, while 2 becomes 1 and the payload lives
// on. The test and the decrement are separate steps, so calls on one payload must not overlap.
void CAudioVizData::release() {
    if (refCount < 2)
        delete this;
    else
        --refCount;
}

// The body is saved into scratch first, because its length has to be written before it. Scratch
// loses its contents and must not be the same buffer as `out`.
CError* CAudioVizData::writeItem(COutputStream& out, CWriteSeqBuffer& scratch) const {
    scratch.clear();
    CError* error = save(scratch);
    if (!error) error = out.writeUInt32(type);
    if (!error) error = out.writeUInt32(uint32_t(scratch.getSize()));
    if (!error) error = scratch.writeTo(out);
    scratch.clear();
    if (error) return QEL_WRAP(error);
    return nullptr;
}

// `out` must be null or own its object. The old object is deleted on success, and also when an
// unknown type is skipped, which leaves null; after an error `out` is unchanged.
CError* CAudioVizData::createFromStream(CInputStream& in, CAudioVizData*& out) {
    uint32_t type = 0, length = 0;
    QEL_TRY(in.readUInt32(&type));
    QEL_TRY(in.readUInt32(&length));
    CAudioVizData* made = nullptr;
    switch (type) {
    case typeMeter:
        made = new CAudioVizDataMeter();
        break;
    case typeInfo:
        made = new CAudioVizDataInfo();
        break;
    case typeSpectrum:
        made = new CAudioVizDataSpectrum();
        break;
    case typeVScope:
        made = new CAudioVizDataVScope();
        break;
    default:
        // No class for this type (a plain payload included): skip its bytes.
        if (length > 0x7FFFFFFFu) return QEL_RAISE(kErrVizItemLength, length);
        QEL_TRY(in.skip(int32_t(length)));
        delete out;
        out = nullptr;
        return nullptr;
    }
    if (CError* error = made->load(in)) {
        delete made;
        return QEL_WRAP(error);
    }
    delete out;
    out = made;
    return nullptr;
}

// The casts rely on `type` matching the real class. A type without a case gives a plain payload
// that carries only the base fields.
CAudioVizData* CAudioVizData::clone() const {
    CAudioVizData* copy = nullptr;
    switch (type) {
    case typeMeter: {
        auto* m = new CAudioVizDataMeter();
        auto& from = static_cast<const CAudioVizDataMeter&>(*this);
        m->level = from.level;
        m->peakLevel = from.peakLevel;
        copy = m;
        break;
    }
    case typeInfo: {
        auto* m = new CAudioVizDataInfo();
        auto& from = static_cast<const CAudioVizDataInfo&>(*this);
        m->text = from.text;
        m->value = from.value;
        copy = m;
        break;
    }
    case typeSpectrum: {
        auto* m = new CAudioVizDataSpectrum();
        auto& from = static_cast<const CAudioVizDataSpectrum&>(*this);
        copyArray(m->bins, from.bins);
        m->scalar0 = from.scalar0;
        m->scalar1 = from.scalar1;
        m->scalar2 = from.scalar2;
        m->scalar3 = from.scalar3;
        m->scalar4 = from.scalar4;
        copy = m;
        break;
    }
    case typeVScope: {
        auto* m = new CAudioVizDataVScope();
        auto& from = static_cast<const CAudioVizDataVScope&>(*this);
        copyArray(m->values, from.values);
        copyArray(m->gridSizes, from.gridSizes);
        // The grid pointers must point into the copy's own values. False keeps the values just
        // copied; true would replace them with zeros.
        m->updateLayout(false);
        copy = m;
        break;
    }
    default:
        copy = new CAudioVizData(typePlain);
        break;
    }
    copy->copyBase(*this);
    return copy;
}

// --- Meter, info, spectrum ---------------------------------------------------------------------------------

CError* CAudioVizDataMeter::save(COutputStream& out) const {
    QEL_TRY(saveBase(out));
    QEL_TRY(out.writeDouble(level));
    QEL_TRY(out.writeDouble(peakLevel));
    return nullptr;
}

CError* CAudioVizDataMeter::load(CInputStream& in) {
    QEL_TRY(loadBase(in));
    QEL_TRY(in.readDouble(&level));
    QEL_TRY(in.readDouble(&peakLevel));
    return nullptr;
}

CError* CAudioVizDataInfo::save(COutputStream& out) const {
    QEL_TRY(saveBase(out));
    QEL_TRY(out.writeString(text));
    QEL_TRY(out.writeUInt32(value));
    return nullptr;
}

CError* CAudioVizDataInfo::load(CInputStream& in) {
    QEL_TRY(loadBase(in));
    QEL_TRY(in.readString(text));
    QEL_TRY(in.readUInt32(&value));
    return nullptr;
}

// After the bins come a double, two integers, a double and an integer; load depends on this order
// and these widths.
CError* CAudioVizDataSpectrum::save(COutputStream& out) const {
    QEL_TRY(saveBase(out));
    QEL_TRY(writeArray(out, bins));
    QEL_TRY(out.writeDouble(scalar0));
    QEL_TRY(out.writeUInt32(scalar1));
    QEL_TRY(out.writeUInt32(scalar2));
    QEL_TRY(out.writeDouble(scalar3));
    QEL_TRY(out.writeUInt32(scalar4));
    return nullptr;
}

CError* CAudioVizDataSpectrum::load(CInputStream& in) {
    QEL_TRY(loadBase(in));
    QEL_TRY(readArray(in, bins));
    QEL_TRY(in.readDouble(&scalar0));
    QEL_TRY(in.readUInt32(&scalar1));
    QEL_TRY(in.readUInt32(&scalar2));
    QEL_TRY(in.readDouble(&scalar3));
    QEL_TRY(in.readUInt32(&scalar4));
    return nullptr;
}

// --- V-scope ---------------------------------------------------------------------------------------------

uint64_t CAudioVizDataVScope::neededValues() const {
    uint64_t n = 0;
    // Widened before multiplying, since a size of 65536 squared no longer fits 32 bits. Sizes 3
    // and 2 need 9 + 4 = 13 values.
    for (uint32_t s : gridSizes) n += uint64_t(s) * s;
    return n;
}

// Rebuilds the pointers to the square grids lying one after another in `values`; needed whenever
// values or gridSizes change, as the old pointers may then be stale. With sizes 3 and 2 the grids
// start at offsets 0 and 9.
void CAudioVizDataVScope::updateLayout(bool reallocate) {
    if (reallocate) {
        values.clearCount();
        values.setCountZeroed(int32_t(neededValues()));
    }
    copyArray(layoutSizes, gridSizes);
    grids.clearCount();
    uint64_t offset = 0;
    for (uint32_t s : gridSizes) {
        // A grid starting beyond the values gets null: with only 5 values, the one at offset 9 has
        // no data.
        grids.add(offset <= uint64_t(values.size()) ? values.begin() + offset : nullptr);
        offset += uint64_t(s) * s;
    }
}

// The grid pointers mean nothing outside this process, so only values and sizes are written and
// load rebuilds the rest.
CError* CAudioVizDataVScope::save(COutputStream& out) const {
    QEL_TRY(saveBase(out));
    QEL_TRY(writeArray(out, values));
    QEL_TRY(writeArray(out, gridSizes));
    return nullptr;
}

CError* CAudioVizDataVScope::load(CInputStream& in) {
    QEL_TRY(loadBase(in));
    QEL_TRY(readArray(in, values));
    QEL_TRY(readArray(in, gridSizes));
    // Grids beyond the values would point past the array.
    const uint64_t needed = neededValues();
    // Sizes 3 and 2 with 10 values fail here, since 13 are needed; surplus values are accepted.
    if (needed > uint64_t(values.size())) {
        // Clearing the sizes before the rebuild leaves no grids, so the object holds no stale
        // pointers when the error is returned.
        gridSizes.clearCount();
        updateLayout(false);
        return QEL_RAISE(kErrVizScopeShort, values.size(), int64_t(needed));
    }
    updateLayout(false);
    return nullptr;
}

} // namespace qel
