/*
 * Holds a parameter's values as groups of elements, each made of elementSize doubles, and changes
 * them through updates, default texts and binary records. In string and raw formats the double is
 * an index into the storage's own item table. Values that move between two tables therefore have
 * their item copied and take the new index, and values that are overwritten or cut off have their
 * items removed first. The format gives the arrays their meaning, so it must be set before values
 * are applied or loaded. An update can also be saved and loaded by itself, in a record laid out
 * differently from that of a storage.
 */
#include "Audio/CAudioParamStorage.h"

#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CStartup.h"
#include "Core/CWriteSeqBuffer.h"

#include <cmath>

namespace qel {

namespace {

// The shared empty storage: made at load, destroyed at unload.
CAudioParamStorage* gEmptyStorage = nullptr;

} // namespace

QEL_LOAD_OBJECT(emptyStorageAction, kStepEmptyStorage, gEmptyStorage);

// Usable only between load and unload; before the load step the pointer is null.
const CAudioParamStorage& emptyParamStorage() {
    return *gEmptyStorage;
}

constexpr char kErrVersion[] =
    "@qelstr_CAudioParamStorage_load_VersionError Unsupported data set version %1.";
constexpr char kErrFormat[] = "@qelstr_CAudioParamStorage_load_FormatError Unsupported storage format "
                              "(esize=%1, dtype=%2; should be: esize=%3, dtype=%4).";
constexpr char kErrItemIndex[] =
    "@qelstr_CAudioParamStorage_load_ItemIndexError Item index %1 is not in the record's item table.";
constexpr char kErrRecordTooLarge[] =
    "@qelstr_CAudioParamStorage_load_TooLarge Record too large (%1 groups or elements).";
constexpr char kErrParse[] = "@qelstr_CAudioParamStorage_parseDefValues_Error Default values parsing error.";
constexpr char kErrNoElements[] =
    "@qelstr_CAudioParamStorage_parseDefValues_NoElements Not enough default elements at pos %1.";
constexpr char kErrUpdateIndex[] =
    "@qelstr_CAudioParamUpdate_load_ItemIndexError Item index %1 is not in the record's item table.";

// Turns a stored double into an item index: 2.6 gives 3. Negative numbers, NaN (which fails the
// first comparison) and numbers above the 32-bit range give 0. Callers cast the result to int32_t,
// so indices from 2147483648 up turn negative there.
uint32_t itemIndexOf(double value) {
    const double r = roundHalfAway(value);
    if (!(r >= 0.0) || r > 4294967295.0) return 0;
    return uint32_t(r);
}

// Clearing comes first because the old doubles would be misread under the new format, for example
// numbers taken for item indices.
void CAudioParamStorage::setFormat(const CAudioParamFormat& newFormat) {
    clear();
    format = newFormat;
    hasFormat = 1;
}

// The item table is emptied as a whole, so no items are released one by one. The format and
// hasFormat stay.
void CAudioParamStorage::clear() {
    groups.deleteAll();
    elementCounts.clearCount();
    dataItems.clear();
    defaultValues.clearCount();
}

// Groups, defaults and item table have to change sides together, because the indices in the first
// two are valid only with their own table.
void CAudioParamStorage::swap(CAudioParamStorage& other) {
    std::swap(format, other.format);
    std::swap(hasFormat, other.hasFormat);
    auto swapArrays = [](auto& a, auto& b) {
        // Arrays keep inline storage inside themselves: exchange through a temporary copy of values.
        using A = std::remove_reference_t<decltype(a)>;
        A t;
        for (auto& v : a) t.add(v);
        a.clearCount();
        for (auto& v : b) a.add(v);
        b.clearCount();
        for (auto& v : t) b.add(v);
        // Emptied so that the temporary no longer lists the group pointers, which now belong to
        // the two storages.
        t.clearCount();
    };
    swapArrays(groups, other.groups);
    swapArrays(elementCounts, other.elementCounts);
    swapArrays(defaultValues, other.defaultValues);
    dataItems.swap(other.dataItems);
}

// Replaces the defaults; count is the number of doubles, not of elements. The old items are
// removed while their indices can still be read. With sourceItems each item is copied into this
// table and the default becomes its new index; without it the numbers are stored as given.
void CAudioParamStorage::setDefaultValues(const double* values, int32_t count,
                                          const CAudioParamData* sourceItems) {
    if (format.hasItems()) {
        for (double v : defaultValues) dataItems.remove(int32_t(itemIndexOf(v)));
    }
    defaultValues.clearCount();
    for (int32_t i = 0; i < count; ++i) {
        if (format.hasItems() && sourceItems) {
            defaultValues.add(double(dataItems.addCopy(int32_t(itemIndexOf(values[i])), *sourceItems)));
        } else {
            defaultValues.add(values[i]);
        }
    }
}

// Removes the items of elements from up to, but not including, to. It reads one double per
// element, as item formats hold one index each. It must run before those values are overwritten or
// cut off, or their indices are lost and the items stay in the table.
void CAudioParamStorage::releaseItems(int32_t group, int32_t from, int32_t to) {
    if (!format.hasItems()) return;
    const double* values = groups[group]->data;
    for (int32_t e = from; e < to; ++e) dataItems.remove(int32_t(itemIndexOf(values[e])));
}

// Values are copied unchanged, indices included, which relies on the table's assign keeping every
// item at its index. The arrays of groups present on both sides are refilled, not replaced.
void CAudioParamStorage::assign(const CAudioParamStorage& other) {
    if (&other == this) return;
    format = other.format;
    hasFormat = other.hasFormat;
    dataItems.assign(other.dataItems);
    defaultValues.clearCount();
    for (double v : other.defaultValues) defaultValues.add(v);
    while (groups.size() > other.groups.size()) {
        // No release of items here: the table already holds the other storage's items, so the old
        // indices no longer apply to it.
        groups.deleteAt(groups.size() - 1);
        elementCounts.removeAt(elementCounts.size() - 1);
    }
    while (groups.size() < other.groups.size()) {
        groups.add(new CArray<double>());
        elementCounts.add(0);
    }
    for (int32_t g = 0; g < groups.size(); ++g) {
        CArray<double>& to = *groups[g];
        to.clearCount();
        for (double v : *other.groups[g]) to.add(v);
        elementCounts[g] = other.elementCounts[g];
    }
}

// A negative count is taken as 0. New groups start without elements; groups cut from the end give
// up their items before their values go.
int32_t CAudioParamStorage::setGroupCount(int32_t n) {
    if (n < 0) n = 0;
    while (groups.size() < n) {
        groups.add(new CArray<double>());
        elementCounts.add(0);
    }
    while (groups.size() > n) {
        const int32_t g = groups.size() - 1;
        releaseItems(g, 0, elementCounts[g]);
        groups.deleteAt(g);
        elementCounts.removeAt(g);
    }
    return groups.size();
}

// Does not release items, so a caller that shrinks a group must do that first. Three elements of
// size 2 take 6 doubles; an element size of 0 counts as 1.
void CAudioParamStorage::resizeGroup(int32_t group, int32_t elements) {
    const int32_t esize = format.elementSize > 0 ? format.elementSize : 1;
    groups[group]->setCountZeroed(elements * esize);
    elementCounts[group] = elements;
}

// A whole-parameter update resets the storage, and its values become both the defaults and the
// content of group 0. Another update must match the current format exactly, or it is ignored
// without an error.
void CAudioParamStorage::applyUpdate(const CAudioParamUpdate& update) {
    int32_t group = update.group;
    if (group == CAudioParamUpdate::kWholeParameter) {
        setFormat(update.format);
        if (update.format.elementSize > 0 && update.elementCount >= 0)
            setDefaultValues(update.values, update.elementCount * update.format.elementSize,
                             update.dataItems);
        group = 0;
    } else if (!hasFormat || !(format == update.format)) {
        return;
    }
    const int32_t esize = format.elementSize;
    // The sum is taken in 64 bits so that two large 32-bit numbers cannot wrap around below the
    // limit. A whole-parameter update refused here has already reset the storage.
    if (esize <= 0 || group < 0 || group >= kMaxGroups || update.firstElement < 0 ||
        update.elementCount < 0 || int64_t(update.firstElement) + update.elementCount > kMaxElements)
        return;
    if (group >= groups.size()) setGroupCount(group + 1);
    const int32_t first = update.firstElement;
    // A write beyond the end first fills the gap from the default rows. With 2 elements, 4 default
    // rows and a write at 6, elements 2 and 3 take rows 2 and 3, and elements 4 and 5 take row 0.
    if (first > elementCounts[group]) {
        const int32_t from = elementCounts[group];
        const int32_t defaults = defaultValues.size() / esize;
        resizeGroup(group, first);
        double* values = groups[group]->data;
        for (int32_t i = from; i < first; ++i) {
            const int32_t d = i < defaults ? i : 0;
            for (int32_t k = 0; k < esize; ++k) {
                double v = defaults > 0 ? defaultValues[d * esize + k] : 0.0;
                // The new element gets its own copy of the default's item, so that releasing one
                // does not remove the other's.
                if (format.hasItems() && defaults > 0)
                    v = double(dataItems.addCopy(int32_t(itemIndexOf(v)), dataItems));
                values[i * esize + k] = v;
            }
        }
    }
    const int32_t end = first + update.elementCount;
    const int32_t count = elementCounts[group];
    // Example: 5 elements, a write of 2 at element 1. Normally the items of elements 1 and 2 are
    // released; with replaceWholeGroup those of 1 to 4 are, and the group then ends at 3 elements.
    // Element 0 stays in both cases.
    releaseItems(group, first, update.replaceWholeGroup ? count : std::min(end, count));
    if (end > count) {
        resizeGroup(group, end);
    } else if (update.replaceWholeGroup) {
        groups[group]->count = end * esize;
        elementCounts[group] = end;
    }
    double* values = groups[group]->data;
    if (!format.hasItems()) {
        for (int32_t i = 0; i < update.elementCount * esize; ++i)
            values[first * esize + i] = update.values[i];
    } else {
        for (int32_t i = 0; i < update.elementCount; ++i) {
            const int32_t index = int32_t(itemIndexOf(update.values[i]));
            // Without a table in the update, every written element gets a new empty string item.
            values[first + i] = update.dataItems ? double(dataItems.addCopy(index, *update.dataItems))
                                                 : double(dataItems.addString(emptyString));
        }
    }
}

// A negative group saves all groups, otherwise just the one given, as a record with one group. The
// default values are not written.
CError* CAudioParamStorage::save(COutputStream& stream, int32_t group) const {
    const int32_t from = group < 0 ? 0 : group;
    const int32_t to = group < 0 ? groups.size() : group + 1;
    QEL_TRY(stream.writeUInt32(1));
    QEL_TRY(stream.writeUInt32(uint32_t(format.elementSize)));
    QEL_TRY(stream.writeUInt32(format.dataType));
    QEL_TRY(stream.writeUInt32(uint32_t(to - from)));
    if (!format.hasItems()) {
        for (int32_t g = from; g < to; ++g) {
            QEL_TRY(stream.writeUInt32(uint32_t(elementCounts[g])));
            const double* values = groups[g]->data;
            for (int32_t i = 0; i < elementCounts[g] * format.elementSize; ++i)
                QEL_TRY(stream.writeDouble(values[i]));
        }
        return nullptr;
    }
    // The item table comes before the indices in the record but is complete only after the last
    // element is visited, so counts and indices wait in a buffer. The scratch table takes just the
    // items of the saved groups, which leaves out those used by defaults or other groups.
    CAudioParamData scratch;
    CWriteSeqBuffer indexes;
    for (int32_t g = from; g < to; ++g) {
        QEL_TRY(indexes.writeUInt32(uint32_t(elementCounts[g])));
        const double* values = groups[g]->data;
        for (int32_t e = 0; e < elementCounts[g]; ++e)
            QEL_TRY(
                indexes.writeUInt32(uint32_t(scratch.addCopy(int32_t(itemIndexOf(values[e])), dataItems))));
    }
    QEL_TRY(scratch.save(stream));
    QEL_TRY(indexes.writeTo(stream));
    return nullptr;
}

// The format must be set beforehand: element size and data type of the record are checked against
// it, not taken from it.
CError* CAudioParamStorage::load(CInputStream& stream) {
    uint32_t version = 0, esize = 0, dtype = 0, groupCount = 0;
    QEL_TRY(stream.readUInt32(&version));
    if (version != 1) return QEL_RAISE(kErrVersion, version);
    QEL_TRY(stream.readUInt32(&esize));
    QEL_TRY(stream.readUInt32(&dtype));
    if (esize != uint32_t(format.elementSize) || dtype != format.dataType)
        return QEL_RAISE(kErrFormat, esize, dtype, format.elementSize, format.dataType);
    QEL_TRY(stream.readUInt32(&groupCount));
    if (groupCount > uint32_t(kMaxGroups)) return QEL_RAISE(kErrRecordTooLarge, groupCount);

    // Read into a scratch storage so that a failure leaves this one as it was.
    CAudioParamStorage loaded;
    loaded.format = format;
    loaded.hasFormat = hasFormat;
    CAudioParamData recordItems;
    if (format.hasItems()) QEL_TRY(recordItems.load(stream));
    for (uint32_t g = 0; g < groupCount; ++g) {
        uint32_t n = 0;
        QEL_TRY(stream.readUInt32(&n));
        if (n > uint32_t(kMaxElements)) return QEL_RAISE(kErrRecordTooLarge, n);
        loaded.setGroupCount(int32_t(g) + 1);
        CArray<double>& values = *loaded.groups[int32_t(g)];
        // Grows with what the stream really holds, never by the count alone.
        for (uint32_t i = 0; i < n * esize; ++i) {
            if (!format.hasItems()) {
                double v = 0;
                QEL_TRY(stream.readDouble(&v));
                values.add(v);
            } else {
                uint32_t index = 0;
                QEL_TRY(stream.readUInt32(&index));
                // Any index the record's own table holds is accepted (0 and those read as
                // negative too): the element gets a fresh index of this storage's table anyway.
                if (!recordItems.contains(int32_t(index))) return QEL_RAISE(kErrItemIndex, index);
                values.add(double(loaded.dataItems.addCopy(int32_t(index), recordItems)));
            }
            // Counts complete elements: with element size 2, three values read make one element.
            loaded.elementCounts[int32_t(g)] = int32_t(values.size() / int32_t(esize));
        }
    }
    // The default values stay with this storage.
    for (double v : defaultValues) {
        loaded.defaultValues.add(
            format.hasItems() ? double(loaded.dataItems.addCopy(int32_t(itemIndexOf(v)), dataItems)) : v);
    }
    swap(loaded);
    return nullptr;
}

// Adds one component from its text. Groups and elements grow by one at a time, so calls must come
// in order without gaps. For raw formats the token is ignored and an empty item is stored.
bool CAudioParamStorage::addDefValue(const CString& token, int32_t group, int32_t element, int32_t component,
                                     const CAudioParamInfo& info) {
    const int32_t esize = format.elementSize;
    if (component >= esize || component < 0) return false;
    double value = 0.0;
    if (format.dataType == 1) {
        value = double(dataItems.addString(token));
    } else if (format.dataType == 2) {
        value = double(dataItems.addRawEmpty());
    } else {
        if (component >= info.converters.size() || !info.converters[component]) return false;
        bool ok = false;
        value = info.converters[component]->textToReal(info, component, token, &ok);
        if (!ok) return false;
    }
    if (group >= kMaxGroups || element >= kMaxElements) return false;
    if (group == groups.size()) setGroupCount(group + 1);
    if (element == elementCounts[group]) resizeGroup(group, element + 1);
    groups[group]->data[element * esize + component] = value;
    return true;
}

// "," ends an element, ";" a group and, for element sizes of 2 and more, a blank ends a component.
// With size 2, "1 2,3 4;5 6" gives group 0 the elements (1, 2) and (3, 4) and group 1 the element
// (5, 6); the defaults become 1, 2, 3, 4.
CError* CAudioParamStorage::parseDefValues(const CString& text, const CAudioParamInfo& info) {
    format = info.getFormat();
    hasFormat = 1;
    const int32_t esize = format.elementSize;
    int32_t g = 0, i = 0, k = 0, start = 0;
    const int32_t n = text.length();
    for (int32_t pos = 0; pos <= n; ++pos) {
        // The end of the text acts as a closing ";", so a ";" written at the end produces one
        // more, empty token.
        const int32_t c = pos < n ? text.charAt(pos) : ';';
        const bool isBlank = c == ' ' && esize >= 2;
        if (c != ',' && c != ';' && !isBlank) continue;
        if (!addDefValue(text.mid(start, pos - start), g, i, k, info)) return QEL_RAISE(kErrParse);
        // An element must be complete when it ends: with size 2, "1,2 3" fails at the comma. Too
        // many components fail in addDefValue instead.
        if (!isBlank && k != esize - 1) return QEL_RAISE(kErrNoElements, pos);
        if (c == ',') {
            ++i;
            k = 0;
        } else if (isBlank) {
            ++k;
        } else {
            ++g;
            i = 0;
            k = 0;
        }
        start = pos + 1;
    }
    defaultValues.clearCount();
    if (groups.size() > 0) {
        for (int32_t v = 0; v < elementCounts[0] * esize; ++v) defaultValues.add(groups[0]->data[v]);
    }
    return nullptr;
}

// Components without both a minimum and a maximum stay untouched, even when they are not finite.
void CAudioParamStorage::clampValues(const CAudioParamInfo& info) {
    const int32_t esize = format.elementSize;
    // Default rows of the definition: element e takes row e, or row 0 beyond them.
    const CArray<double>& defaults = info.defaults.defaultValues;
    const int32_t defaultRows = esize > 0 && !format.hasItems() ? defaults.size() / esize : 0;
    for (int32_t g = 0; g < groups.size(); ++g) {
        double* values = groups[g]->data;
        for (int32_t e = 0; e < elementCounts[g]; ++e) {
            for (int32_t k = 0; k < esize && k < info.minValues.size() && k < info.maxValues.size(); ++k) {
                // The ends may be given in either order: a minimum of 10 and a maximum of 0 clamp
                // to 0 to 10.
                const double lo = std::min(info.minValues[k], info.maxValues[k]);
                const double hi = std::max(info.minValues[k], info.maxValues[k]);
                double& v = values[e * esize + k];
                // A non-finite stored value (damaged or hostile record) has no clamped result: it
                // takes the parameter's default, so the audio side never sees it.
                if (!std::isfinite(v))
                    v = defaultRows > 0 ? defaults[(e < defaultRows ? e : 0) * esize + k] : 0.0;
                // The default taken above may itself be non-finite. NaN would pass both
                // comparisons below unchanged, so it has to be replaced first.
                if (!std::isfinite(v)) v = lo;
                if (v < lo) v = lo;
                if (v > hi) v = hi;
            }
        }
    }
}

// Writes eight 32-bit words and then the values. Unlike in a storage record, the item table
// follows the indices, and load depends on that order.
CError* CAudioParamUpdate::save(COutputStream& stream) const {
    QEL_TRY(stream.writeUInt32(uint32_t(group)));
    QEL_TRY(stream.writeUInt32(uint32_t(firstElement)));
    QEL_TRY(stream.writeUInt32(uint32_t(elementCount)));
    QEL_TRY(stream.writeUInt32(replaceWholeGroup ? 1 : 0));
    QEL_TRY(stream.writeUInt32(uint32_t(format.elementSize)));
    QEL_TRY(stream.writeUInt32(format.dataType));
    QEL_TRY(stream.writeUInt32(format.isSingleGroup ? 1 : 0));
    QEL_TRY(stream.writeUInt32(format.isSingleElement ? 1 : 0));
    if (!format.hasItems()) {
        for (int32_t i = 0; i < elementCount * format.elementSize; ++i)
            QEL_TRY(stream.writeDouble(values[i]));
        return nullptr;
    }
    CAudioParamData scratch;
    for (int32_t i = 0; i < elementCount; ++i) {
        const int32_t index = int32_t(itemIndexOf(values[i]));
        const int32_t copy = dataItems ? scratch.addCopy(index, *dataItems) : scratch.addString(emptyString);
        QEL_TRY(stream.writeUInt32(uint32_t(copy)));
    }
    QEL_TRY(scratch.save(stream));
    return nullptr;
}

// On success the update points into buffer, which must outlive it and stay unchanged while the
// update is in use. On failure the header fields may already be set, while values and dataItems
// are still what the caller left there.
CError* CAudioParamUpdate::load(CValueBuffer& buffer, CInputStream& stream, CAudioParamUpdate& update,
                                const void* source) {
    uint32_t f[8];
    for (uint32_t& v : f) QEL_TRY(stream.readUInt32(&v));
    update.group = int32_t(f[0]);
    update.firstElement = int32_t(f[1]);
    update.elementCount = int32_t(f[2]);
    update.replaceWholeGroup = f[3] != 0;
    update.format = {int32_t(f[4]), f[5], uint8_t(f[6] != 0), uint8_t(f[7] != 0)};
    update.source = source;
    buffer.values.clearCount();
    buffer.items.clear();
    // Multiplied in 64 bits so that the product cannot wrap. Three elements of size 2 make 6
    // doubles; in an item format they make 3 indices, whatever the element size.
    const uint64_t count = uint64_t(f[2]) * (update.format.hasItems() ? 1u : f[4]);
    for (uint64_t i = 0; i < count; ++i) {
        if (!update.format.hasItems()) {
            double v = 0;
            QEL_TRY(stream.readDouble(&v));
            buffer.values.add(v);
        } else {
            uint32_t index = 0;
            QEL_TRY(stream.readUInt32(&index));
            buffer.values.add(double(index));
        }
    }
    if (update.format.hasItems()) {
        QEL_TRY(buffer.items.load(stream));
        // The indices can be checked only now, because their table comes after them in the stream.
        for (double v : buffer.values) {
            if (!buffer.items.contains(int32_t(itemIndexOf(v))))
                return QEL_RAISE(kErrUpdateIndex, uint32_t(v));
        }
    }
    update.values = buffer.values.size() ? buffer.values.data : nullptr;
    update.dataItems = &buffer.items;
    return nullptr;
}

} // namespace qel
