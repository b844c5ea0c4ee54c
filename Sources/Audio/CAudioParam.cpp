/*
 * Holds the write, load, save and read paths of a parameter's values. Writers build a
 * CAudioParamUpdate and pass it to setValues, which changes liveStorage, records undo data and
 * lets deliver hand the update to the audio side, the selector registry, the notifier's listeners
 * and the filters. loadValues is the exception for a whole parameter: it loads liveStorage
 * directly and then calls deliver per group. A method that calls another writer passes its own
 * CAudioParamLock as outer, so that one lock covers the whole change.
 */
#include "Audio/CAudioParam.h"

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamFilter.h"
#include "Audio/CAudioParamRegistryBase.h"
#include "Core/CConsole.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace qel {

constexpr char kErrSaveGroup[] =
    "@qelstr_CAudioParam_saveValues_GroupError Group %1 does not exist (the parameter has %2 groups).";

namespace {

int32_t elementSizeOf(const CAudioParamStorage& s) {
    // Never returns less than 1, so the result can be used as a divisor and as a loop count before
    // a format is set.
    return s.format.elementSize > 0 ? s.format.elementSize : 1;
}

int32_t defaultRowCount(const CAudioParamStorage& s) {
    return s.defaultValues.size() / elementSizeOf(s);
}

// The components of element e of the default row (element 0 when the row is shorter, zeros when the
// row is empty) appended to out.
void appendDefaultElement(const CAudioParamStorage& s, int32_t e, CArray<double>& out) {
    const int32_t esize = elementSizeOf(s);
    const int32_t rows = defaultRowCount(s);
    // With three rows, element 2 copies row 2 and element 5 copies row 0.
    const int32_t d = e < rows ? e : 0;
    for (int32_t k = 0; k < esize; ++k) out.add(rows > 0 ? s.defaultValues[d * esize + k] : 0.0);
}

CAudioParamUpdate makeUpdate(int32_t group, int32_t first, int32_t count, bool replace, const void* source,
                             const CAudioParamFormat& format, const double* values,
                             const CAudioParamData* items) {
    // The update only points at values, source and items. Whatever the caller passes, often local
    // arrays, has to live until the call that takes the update has returned.
    CAudioParamUpdate u;
    u.group = group;
    u.firstElement = first;
    u.elementCount = count;
    u.replaceWholeGroup = replace ? 1 : 0;
    u.source = source;
    u.format = format;
    u.values = count > 0 ? values : nullptr;
    u.dataItems = items;
    return u;
}

void consoleLine(const char* line, const CString& name) {
    if (name.isEmpty()) {
        writeConsole(line, true);
        return;
    }
    const CString text = CString(line) + " // " + name;
    writeConsole(text.cStr(), true);
}

} // namespace

// --- CAudioParamLock ---------------------------------------------------------------------------------

void CAudioParamLock::acquire(CAudioParam* p, CAudioParamLock* outer) {
    // Reusing a lock object first gives back what it held. With an outer lock nothing is locked
    // here: owner is set to the outermost lock of the chain, so nested calls at any depth refer to
    // the one that really holds the parameter. The caller must pass an outer lock that already
    // covers p.
    release();
    parameter = p;
    if (outer) {
        owner = outer->owner ? outer->owner : outer;
        return;
    }
    owner = nullptr;
    if (!p) return;
    // The collector's update is opened before the value lock is taken, and release closes the two
    // in the opposite order. Keep the order the same in tryAcquire.
    if (p->collector) p->collector->beginUpdate(CAudioParamCollector::updateWrite);
    p->valueLock.lock();
}

bool CAudioParamLock::tryAcquire(CAudioParam* p) {
    release();
    if (!p) return false;
    if (p->collector) p->collector->beginUpdate(CAudioParamCollector::updateWrite);
    if (!p->valueLock.tryLock()) {
        // The collector's update was already begun, so a failed attempt must end it. parameter is
        // still null at this point, which makes a later release do nothing.
        if (p->collector) p->collector->endUpdate(CAudioParamCollector::updateWrite);
        return false;
    }
    parameter = p;
    owner = nullptr;
    return true;
}

void CAudioParamLock::release() {
    CAudioParam* p = parameter;
    if (!p) return;
    // Cleared before anything else, so a second release returns at once. A lock with an owner only
    // forgets its link; the value lock stays with the outermost lock.
    parameter = nullptr;
    if (owner) {
        owner = nullptr;
        return;
    }
    p->valueLock.unlock();
    if (p->collector) p->collector->endUpdate(CAudioParamCollector::updateWrite);
}

// --- CAudioParamTryWrite ------------------------------------------------------------------------------

CAudioParamTryWrite::CAudioParamTryWrite(CAudioParam* parameter) {
    // Takes three things without waiting for a busy one to become free: the value lock, the run of
    // each filter and the hold on the notifier. It is all or nothing: a failure on the way gives
    // back what was taken so far, and filtersHeld is true only after complete success.
    if (!parameter || !lock.tryAcquire(parameter)) return;
    const CArray<CAudioParamFilter*>& filters = parameter->filters;
    for (int32_t i = 0; i < filters.size(); ++i) {
        // If filter 2 is busy, the loop below steps back over filters 1 and 0 and releases just
        // those two; filter 2 was never held.
        if (filters[i]->tryHoldRun()) continue;
        while (--i >= 0) filters[i]->releaseRun();
        lock.release();
        return;
    }
    filtersHeld = true;
    CUpdateNotifier* notifier = parameter->collector;
    if (notifier && !notifier->tryHold()) {
        // The filters go first, because releaseFilters finds them through lock.parameter, which
        // lock.release sets to null.
        releaseFilters();
        lock.release();
        return;
    }
    // A parameter without a collector has no notifier to hold. That still counts as success, but
    // the destructor must not release a hold that was not taken.
    notifierHeld = notifier != nullptr;
}

CAudioParamTryWrite::~CAudioParamTryWrite() {
    // False after a failed constructor, which has already given everything back. filtersHeld is
    // also true for a parameter that has no filters, so it stands for the write as a whole.
    if (!filtersHeld) return;
    if (notifierHeld) lock.parameter->collector->releaseHold();
    releaseFilters();
    lock.release();
}

void CAudioParamTryWrite::releaseFilters() {
    const CArray<CAudioParamFilter*>& filters = lock.parameter->filters;
    for (int32_t i = filters.size() - 1; i >= 0; --i) filters[i]->releaseRun();
    filtersHeld = false;
}

// --- Writers -----------------------------------------------------------------------------------------

void CAudioParam::setValues(const CAudioParamUpdate& update, CAudioParamLock* outer,
                            const TValueCapture& capture) {
    CAudioParamLock lock(this, outer);
    // An update that starts past the end of its group would leave a hole. If the group stores 2
    // elements and the update starts at 5, fillGap supplies elements 2 to 4 and calls back here
    // with one continuous update.
    const int32_t g = update.group;
    if (g != CAudioParamUpdate::kWholeParameter && g >= 0 && liveStorage.hasFormat &&
        liveStorage.format == update.format) {
        const int32_t stored = g < liveStorage.getGroupCount() ? liveStorage.getElementCount(g) : 0;
        if (update.firstElement > stored) {
            fillGap(update, lock, capture);
            return;
        }
    }
    // Undo data is kept only for a named parameter whose information marks it storable or
    // persistent. An update of the whole parameter is recorded under group 0.
    const bool undoable = capture.undo && info && (info->isStorable || info->isPersistent) && name;
    const int32_t undoGroup = g == CAudioParamUpdate::kWholeParameter ? 0 : g;
    // The old values must be recorded before applyUpdate overwrites them and the new ones after
    // it. deliver comes last, so listeners and filters that read the parameter see the new values.
    if (undoable) CAudioParamUndoData::recordOldValues(capture.undo, *name, undoGroup, liveStorage, false);
    liveStorage.applyUpdate(update);
    if (undoable) CAudioParamUndoData::recordNewValues(capture.undo, *name, undoGroup, liveStorage, false);
    deliver(update, lock, capture, true);
}

void CAudioParam::fillGap(const CAudioParamUpdate& update, CAudioParamLock& lock,
                          const TValueCapture& capture) {
    const int32_t g = update.group;
    const int32_t stored = g < liveStorage.getGroupCount() ? liveStorage.getElementCount(g) : 0;
    // Example: 2 elements stored, an update of one element at 5, element size 1. The gap is 3, the
    // combined update starts at 2 and has 4 elements: three defaults and then the caller's value.
    const int32_t gap = update.firstElement - stored;
    const int32_t esize = elementSizeOf(liveStorage);
    const bool items = update.format.hasItems();
    CAudioParamData combinedItems;
    // The combined table starts as a copy of the update's items, so the indexes in the caller's
    // values still fit. The items of the filled-in defaults are added behind them, and their
    // values are changed to the new indexes.
    if (items && update.dataItems) combinedItems.assign(*update.dataItems);
    CArray<double> values;
    values.reserve((gap + std::max(update.elementCount, 0)) * esize);
    for (int32_t e = stored; e < update.firstElement; ++e) {
        const int32_t at = values.size();
        appendDefaultElement(liveStorage, e, values);
        if (items)
            values[at] =
                double(combinedItems.addCopy(int32_t(itemIndexOf(values[at])), liveStorage.dataItems));
    }
    for (int32_t i = 0; i < update.elementCount * esize; ++i) values.add(update.values[i]);
    CAudioParamUpdate combined = update;
    combined.firstElement = stored;
    combined.elementCount = update.elementCount + gap;
    combined.values = values.data;
    combined.dataItems = items ? &combinedItems : update.dataItems;
    // The combined update starts exactly at the stored end, so setValues does not come back here.
    // Passing the lock keeps this one step for others.
    setValues(combined, &lock, capture);
}

void CAudioParam::deliver(const CAudioParamUpdate& update, CAudioParamLock& lock,
                          const TValueCapture& capture, bool tellSelector) {
    // Only one route to the audio side is taken. A batch collects the update for later and wins
    // over the collector's queue. Without both, audioStorage is written directly, and only if
    // applyNow is set; otherwise it keeps its old values.
    if (capture.batch) {
        capture.batch->append(TPendingParamUpdate::create(this, update));
    } else if (collector) {
        collector->queueUpdate(this, update, capture.applyNow != 0);
    } else if (capture.applyNow) {
        audioStorage.applyUpdate(update);
    }
    if (tellSelector && selectorRegistry) selectorRegistry->onSelectorUpdate(update, capture);
    if (collector) {
        // The notice points at locals and at the caller's lock, so it is valid only during notify.
        // The lock goes along so that a receiver can write within the same locked change.
        const TParamChangeNotice notice{update.source, this, &update, &lock, &capture};
        collector->notify(&notice);
    }
    // A filter may attach or detach filters while it runs: walk by index.
    for (int32_t i = 0; i < filters.size(); ++i) filters[i]->run(lock, update, capture);
}

void CAudioParam::setValue(int32_t group, double value, const void* source, CAudioParamLock* outer) {
    CAudioParamLock lock(this, outer);
    // Only data type 0 holds plain numbers. In a text or raw parameter the value is an index into
    // the data items, which a number written here would break.
    if (!liveStorage.hasFormat || liveStorage.format.dataType != 0) return;
    // Components after the first keep their current values (element size 1 in practice).
    CArray<double> element;
    for (int32_t k = 0; k < elementSizeOf(liveStorage); ++k)
        element.add(k == 0 ? value : getValue(group, 0, k));
    // The update covers element 0 with the replace flag set. With element size 2 and a current
    // element of 0.2 and 0.7, setting 0.5 writes 0.5 and 0.7. A null source becomes the parameter
    // itself.
    const CAudioParamUpdate u =
        makeUpdate(group, 0, 1, true, source ? source : this, liveStorage.format, element.data, nullptr);
    setValues(u, &lock, TValueCapture{});
}

void CAudioParam::setText(int32_t group, int32_t element, const CString& text, const void* source,
                          CAudioParamLock* outer, const TValueCapture& capture) {
    if (!info || info->dataType != 1) return;
    // The text goes into a table of its own with one entry, and the value written is the index of
    // that entry. Both are locals that live until setValues returns. Without the replace flag, the
    // update is for this element only.
    CAudioParamData items;
    const double value = double(items.addString(text));
    setValues(makeUpdate(group, element, 1, false, source ? source : this, info->getFormat(), &value, &items),
              outer, capture);
}

void CAudioParam::setRaw(int32_t group, int32_t element, const CArray<uint8_t>& bytes, const void* source,
                         CAudioParamLock* outer, const TValueCapture& capture) {
    if (!info || info->dataType != 2) return;
    CAudioParamData items;
    const double value = double(items.addRawCopy(bytes));
    setValues(makeUpdate(group, element, 1, false, source ? source : this, info->getFormat(), &value, &items),
              outer, capture);
}

void CAudioParam::resetValues(int32_t group, int32_t element, CAudioParamLock* outer,
                              const TValueCapture& capture, bool fromFirst) {
    CAudioParamLock lock(this, outer);
    // Group -1 means every group, and a negative element means the whole group. Without an
    // information or with a group that does not exist, nothing is written.
    if (!info || group < -1 || group >= liveStorage.getGroupCount()) return;
    const CAudioParamStorage& reset = resetStorage;
    const CAudioParamFormat& resetFormat = reset.hasFormat ? reset.format : liveStorage.format;
    auto writeGroup = [&](int32_t g) {
        // A group that the reset values do not hold is written with zero elements and the replace
        // flag.
        const bool held = reset.hasFormat && g < reset.getGroupCount() && reset.getElementCount(g) > 0;
        const int32_t count = held ? reset.getElementCount(g) : 0;
        setValues(makeUpdate(g, 0, count, true, this, resetFormat, held ? reset.getValues(g) : nullptr,
                             &reset.dataItems),
                  &lock, capture);
    };
    if (group == -1) {
        // The larger count covers both sides. With 3 live groups and 1 reset group, group 0 gets
        // the reset values and groups 1 and 2 are written empty.
        const int32_t n = std::max(liveStorage.getGroupCount(), reset.getGroupCount());
        for (int32_t g = 0; g < n; ++g) writeGroup(g);
        return;
    }
    if (element < 0) {
        writeGroup(group);
        return;
    }
    CArray<double> value;
    // Elements missing before the target are written first, one by one, from the default row. If
    // the group holds 2 elements and element 4 is reset, elements 2 and 3 are created here.
    for (int32_t e = liveStorage.getElementCount(group); e < element; ++e) {
        value.clearCount();
        appendDefaultElement(liveStorage, e, value);
        setValues(
            makeUpdate(group, e, 1, false, this, liveStorage.format, value.data, &liveStorage.dataItems),
            &lock, capture);
    }
    // With fromFirst the value comes from element 0 of group 0, whichever element is being reset;
    // otherwise from the same position in the reset values. If they hold no such element, the
    // default row is used.
    const int32_t sg = fromFirst ? 0 : group;
    const int32_t se = fromFirst ? 0 : element;
    value.clearCount();
    if (reset.hasFormat && sg < reset.getGroupCount() && reset.getElementCount(sg) > se) {
        const double* v = reset.getValues(sg) + se * elementSizeOf(reset);
        for (int32_t k = 0; k < elementSizeOf(reset); ++k) value.add(v[k]);
        setValues(makeUpdate(group, element, 1, false, this, reset.format, value.data, &reset.dataItems),
                  &lock, capture);
    } else {
        appendDefaultElement(liveStorage, se, value);
        setValues(makeUpdate(group, element, 1, false, this, liveStorage.format, value.data,
                             &liveStorage.dataItems),
                  &lock, capture);
    }
}

void CAudioParam::writeExtendedDefaults(int32_t element, const CAudioParamStorage& source,
                                        int32_t sourceElement, CAudioParamLock& lock,
                                        const TValueCapture& capture, const char* what) {
    // The default row grows by exactly one element per call. With 3 rows only element 3 is
    // accepted; another number prints a line to the console and changes nothing.
    const int32_t rows = defaultRowCount(liveStorage);
    if (rows != element) {
        char line[256];
        if (std::string_view(what) == "Element")
            std::snprintf(line, sizeof line, "Unexpected Element %i (expected %i), param '%s'.", element,
                          rows, getName().cStr());
        else
            std::snprintf(line, sizeof line, "Unexpected LoadElement %i (expected %i).", element, rows);
        consoleLine(line, getName());
        return;
    }
    const int32_t esize = elementSizeOf(liveStorage);
    const bool items = liveStorage.format.hasItems();
    CArray<double> row;
    for (double v : liveStorage.defaultValues) row.add(v);
    const bool held = source.hasFormat && source.getGroupCount() > 0 && source.getElementCount(0) > 0;
    // A source that is too short supplies its element 0; a source without values supplies zeros.
    const int32_t se = held && sourceElement < source.getElementCount(0) ? sourceElement : 0;
    for (int32_t k = 0; k < esize; ++k) row.add(held ? source.getValues(0)[se * esize + k] : 0.0);
    CAudioParamData rowItems;
    if (items) {
        // The existing rows index the live items and the new one indexes the source's. The live
        // table is copied, the source's item is added to it and the new value is set to the index
        // of the copy.
        rowItems.assign(liveStorage.dataItems);
        row[rows] = double(rowItems.addCopy(int32_t(itemIndexOf(row[rows])), source.dataItems));
    }
    setValues(makeUpdate(CAudioParamUpdate::kWholeParameter, 0, rows + 1, true, this, info->getFormat(),
                         row.data, items ? &rowItems : &liveStorage.dataItems),
              &lock, capture);
}

void CAudioParam::applyDefaults(int32_t group, int32_t element, bool replace, CAudioParamLock* outer,
                                const TValueCapture& capture) {
    CAudioParamLock lock(this, outer);
    if (!info) return;
    const CAudioParamFormat& format = liveStorage.format;
    const CAudioParamData* items = &liveStorage.dataItems;
    // Two sources of defaults are used. Updates of the whole parameter take the definition's
    // values in info->defaults, while single groups take the current default row in liveStorage,
    // which may have been changed since.
    const CAudioParamStorage& defs = info->defaults;
    const bool defsHeld = defs.hasFormat && defs.getGroupCount() > 0;
    const int32_t rows = defaultRowCount(liveStorage);
    constexpr int32_t whole = CAudioParamUpdate::kWholeParameter;
    if (group == -1) {
        // Group 0 receives the default row and the other groups are written with zero elements;
        // getValue answers from the default row for an element that a group does not hold. At
        // least group 0 is written, even if no group exists yet.
        const int32_t n = std::max(liveStorage.getGroupCount(), 1);
        for (int32_t g = 0; g < n; ++g)
            setValues(makeUpdate(g, 0, g == 0 ? rows : 0, true, this, format,
                                 g == 0 ? liveStorage.defaultValues.data : nullptr, items),
                      &lock, capture);
        return;
    }
    if (element < 0) {
        if (group == whole) {
            const int32_t count = defsHeld ? defs.getElementCount(0) : 0;
            setValues(makeUpdate(whole, 0, count, true, this, info->getFormat(),
                                 defsHeld ? defs.getValues(0) : nullptr, &defs.dataItems),
                      &lock, capture);
        } else {
            setValues(makeUpdate(group, 0, group == 0 ? rows : 0, true, this, format,
                                 group == 0 ? liveStorage.defaultValues.data : nullptr, items),
                      &lock, capture);
        }
        return;
    }
    CArray<double> value;
    if (group != whole) {
        appendDefaultElement(liveStorage, element, value);
        // This is the only case that uses the caller's replace flag. For the whole parameter,
        // element 0 starts a new row of one element and later elements extend it, so they have to
        // come in order: 0, 1, 2.
        setValues(makeUpdate(group, element, 1, replace, this, format, value.data, items), &lock, capture);
    } else if (element == 0) {
        const int32_t esize = info->elementSize > 0 ? info->elementSize : 1;
        for (int32_t k = 0; k < esize; ++k)
            value.add(defsHeld && defs.getElementCount(0) > 0 ? defs.getValues(0)[k] : 0.0);
        setValues(makeUpdate(whole, 0, 1, true, this, info->getFormat(), value.data, &defs.dataItems), &lock,
                  capture);
    } else {
        writeExtendedDefaults(element, defs, element, lock, capture, "Element");
    }
}

CError* CAudioParam::loadValues(const CArray<uint8_t>& bytes, CAudioParamLock* outer, bool intoReset,
                                const TValueCapture& capture, int32_t group, int32_t element, bool replace) {
    CAudioParamLock lock(this, outer);
    CMemoryReader reader(bytes.data, bytes.size());
    CString storedName;
    // The name comes first in the data, as saveValues writes it. It is read only to move the
    // reader to the values; it is not compared with this parameter's name.
    QEL_TRY_IN(getName(), reader.readString(storedName));
    // Only the stored reset values change here. Nothing is delivered and no undo data is recorded,
    // because the current values stay as they are.
    if (intoReset) {
        QEL_TRY_IN(getName(), resetStorage.load(reader));
        if (info) resetStorage.clampValues(*info);
        return nullptr;
    }
    if (group == -1) {
        // The old group count has to be taken and the old values recorded before load replaces the
        // storage.
        const int32_t oldCount = liveStorage.getGroupCount();
        for (int32_t g = 0; g < oldCount; ++g)
            CAudioParamUndoData::recordOldValues(capture.undo, getName(), g, liveStorage, false);
        QEL_TRY_IN(getName(), liveStorage.load(reader));
        if (info) liveStorage.clampValues(*info);
        const int32_t newCount = liveStorage.getGroupCount();
        if (capture.undo) {
            // Going from 2 to 4 groups records groups 2 and 3 on the old side with the last
            // argument true; going from 4 to 2 does so on the new side. Both sides then cover the
            // same groups.
            for (int32_t g = oldCount; g < newCount; ++g)
                CAudioParamUndoData::recordOldValues(capture.undo, getName(), g, liveStorage, true);
            for (int32_t g = 0; g < newCount; ++g)
                CAudioParamUndoData::recordNewValues(capture.undo, getName(), g, liveStorage, false);
            for (int32_t g = newCount; g < oldCount; ++g)
                CAudioParamUndoData::recordNewValues(capture.undo, getName(), g, liveStorage, true);
        }
        // setValues is bypassed because liveStorage already holds the loaded values; only the
        // delivery is left to do.
        for (int32_t g = 0; g < newCount; ++g)
            deliver(makeUpdate(g, 0, liveStorage.getElementCount(g), true, this, liveStorage.format,
                               liveStorage.getValues(g), &liveStorage.dataItems),
                    lock, capture, true);
        // Groups that the loaded data no longer has are announced as empty, so the receivers drop
        // them too. The selector registry is not told about these.
        for (int32_t g = newCount; g < oldCount; ++g)
            deliver(makeUpdate(g, 0, 0, true, this, liveStorage.format, nullptr, &liveStorage.dataItems),
                    lock, capture, false);
        return nullptr;
    }
    // A single group or element is loaded into a temporary storage first, so a read error returns
    // before the live values have been touched.
    CAudioParamStorage temp;
    if (info) temp.setFormat(info->getFormat());
    QEL_TRY_IN(getName(), temp.load(reader));
    if (info) temp.clampValues(*info);
    // Data without elements resets the target to its defaults. Otherwise the values come from
    // group 0 of the data, whichever group they are written to.
    if (!temp.hasFormat || temp.getGroupCount() == 0 || temp.getElementCount(0) == 0) {
        applyDefaults(group, element, replace, &lock, capture);
        return nullptr;
    }
    constexpr int32_t whole = CAudioParamUpdate::kWholeParameter;
    const CAudioParamFormat& format = temp.format;
    if (element < 0)
        setValues(makeUpdate(group, 0, temp.getElementCount(0), true, this, format, temp.getValues(0),
                             &temp.dataItems),
                  &lock, capture);
    else if (group != whole)
        setValues(makeUpdate(group, element, 1, replace, this, format, temp.getValues(0), &temp.dataItems),
                  &lock, capture);
    else if (element == 0)
        setValues(makeUpdate(whole, 0, 1, true, this, format, temp.getValues(0), &temp.dataItems), &lock,
                  capture);
    else
        writeExtendedDefaults(element, temp, 0, lock, capture, "LoadElement");
    return nullptr;
}

void CAudioParam::setInfo(const CAudioParamInfo* newInfo, CAudioParamLock* outer,
                          const TValueCapture& capture) {
    CAudioParamLock lock(this, outer);
    if (!newInfo) return;
    // The same name and format leave everything as it is, including the info pointer. A new
    // information is kept by pointer, not copied, so it must outlive its use by the parameter.
    if (info && info->name == newInfo->name && info->getFormat() == newInfo->getFormat()) return;
    info = newInfo;
    selectorRegistry = nullptr;
    // Only a numeric parameter of element size 1 can select in a registry. The link stays null if
    // the collector finds no object of that name or one of another type.
    if (!info->registryName.isEmpty() && info->dataType == 0 && info->elementSize == 1 && collector)
        selectorRegistry = dynamic_cast<CAudioParamRegistryBase*>(collector->findObject(info->registryName));
    // Installing defaults is no user change, so undo is left out while the batch and the applyNow
    // setting are kept.
    const TValueCapture noUndo{nullptr, capture.batch, capture.applyNow};
    const CAudioParamStorage& defs = info->defaults;
    // At least one pass, so that a definition without defaults still writes an empty row. With
    // three default groups, group 0 goes out as the whole parameter and groups 1 and 2 as
    // themselves.
    const int32_t groups = std::max(defs.getGroupCount(), 1);
    for (int32_t g = 0; g < groups; ++g) {
        const bool held = g < defs.getGroupCount();
        const int32_t count = held ? defs.getElementCount(g) : 0;
        const CAudioParamUpdate u =
            makeUpdate(g == 0 ? CAudioParamUpdate::kWholeParameter : g, 0, count, true, this,
                       info->getFormat(), held ? defs.getValues(g) : nullptr, &defs.dataItems);
        setValues(u, &lock, noUndo);
        // The reset values receive the same updates, so a reset leads back to the definition's
        // defaults until loadValues replaces them.
        resetStorage.applyUpdate(u);
    }
}

bool CAudioParam::resolveRemappedInfo(const COwnedArray<TAudioParamRemap>& registryRemaps,
                                      CAudioParamLock* outer, const TValueCapture& capture) {
    if (info) return true;
    if (!collector) return false;
    const CString& full = getName();
    for (const TAudioParamRemap* remap : registryRemaps) {
        const int32_t n = remap->oldName.length();
        // A remap applies if the full name starts with the old name. Old name "lfo", new name
        // "mod" and parameter "lfo::rate" give "shared::mod::rate". A candidate without a
        // definition is passed over and the next remap is tried.
        if (n > full.length() || !(full.mid(0, n) == remap->oldName)) continue;
        const CString candidate = CString("shared::") + remap->newName + full.mid(n);
        if (auto* def = dynamic_cast<CAudioParamDef*>(collector->findObject(candidate))) {
            setInfo(&def->info, outer, capture);
            return true;
        }
    }
    return false;
}

void CAudioParam::markUserPreset(CAudioParamLock* /*lock*/, int32_t group, CAudioParamUndoData* undo) {
    std::lock_guard hold(registryLock);
    for (int32_t i = 0; i < registries.size(); ++i) {
        CAudioParamRegistryBase* registry = registries[i];
        CAudioParam* presetName = registry->presetNameParam;
        if (!presetName || !info) continue;
        // A parameter that is not storable does not affect the preset, unless the registry stores
        // global parameters and this is one.
        if (!info->isStorable && !(registry->isGlobalParamStorable && info->isGlobal)) continue;
        // The preset name is a different parameter, so it needs a lock of its own; setText below
        // then runs under it. A name that is already "User" is skipped, which avoids a new undo
        // record and delivery for each further edit.
        CAudioParamLock nameLock(presetName, nullptr);
        if (!presetName->info || presetName->info->dataType != 1 || presetName->getText(group, 0) == "User")
            continue;
        presetName->setText(group, 0, CString("User"), this, &nameLock, TValueCapture{undo, nullptr, 0});
    }
}

// --- Readers -----------------------------------------------------------------------------------------

CError* CAudioParam::saveValues(CArray<uint8_t>& bytes, CAudioParamLock* outer, int32_t group) {
    CAudioParamLock lock(this, outer);
    CError* error = nullptr;
    if (group < -1 || group >= liveStorage.getGroupCount())
        error = QEL_RAISE_IN(getName(), kErrSaveGroup, group, liveStorage.getGroupCount());
    CWriteSeqBuffer buffer;
    // The order of name and then values is what loadValues reads. Once a step has failed, the
    // later ones are skipped and the first error is returned.
    if (!error) error = buffer.writeString(info ? info->name : emptyString);
    if (!error) error = liveStorage.save(buffer, group);
    // Handed back (the caller prints it): a half-written entry must not be stored as a good one.
    if (error) return QEL_WRAP_IN(error, getName());
    CArray<uint8_t> data;
    buffer.getData(data);
    // The caller's array is emptied only after everything was written, so on an error it keeps its
    // earlier content.
    bytes.clearCount();
    bytes.reserve(data.size());
    for (uint8_t b : data) bytes.add(b);
    return nullptr;
}

double CAudioParam::getValue(int32_t group, int32_t element, int32_t component) const {
    const CAudioParamStorage& s = liveStorage;
    if (!s.hasFormat || component < 0 || component >= elementSizeOf(s) || element < 0) return 0.0;
    const int32_t esize = elementSizeOf(s);
    // With element size 2, element 1 and component 1 read index 3. A group or element that is not
    // stored falls through to the default row: with 4 rows, element 2 reads row 2 and element 9
    // reads row 0.
    if (group >= 0 && group < s.getGroupCount() && element < s.getElementCount(group))
        return s.getValues(group)[element * esize + component];
    const int32_t rows = defaultRowCount(s);
    if (rows == 0) return 0.0;
    return s.defaultValues[(element < rows ? element : 0) * esize + component];
}

CString CAudioParam::getText(int32_t group, int32_t element) const {
    if (!info || info->dataType != 1) return CString();
    // The stored number is an index into the data items. A missing element gives the index from
    // the default row, so the default text is returned.
    return liveStorage.dataItems.getString(int32_t(itemIndexOf(getValue(group, element))));
}

// --- Links -------------------------------------------------------------------------------------------

void CAudioParam::addFilter(CAudioParamFilter* filter, CAudioParamLock* outer) {
    CAudioParamLock lock(this, outer);
    filters.add(filter);
    // Without an information there is nothing to show yet; the filter gets its first values
    // through deliver when setInfo writes the defaults.
    if (!info) return;
    const TValueCapture prime{nullptr, nullptr, 1};
    const CAudioParamUpdate whole =
        makeUpdate(CAudioParamUpdate::kWholeParameter, 0, defaultRowCount(liveStorage), true, this,
                   info->getFormat(), liveStorage.defaultValues.data, &liveStorage.dataItems);
    // The new filter is brought up to date by running it alone, first with the default row and
    // then with each group. deliver is not used, so the other receivers do not see these values
    // again.
    filter->run(lock, whole, prime);
    for (int32_t g = 0; g < liveStorage.getGroupCount(); ++g) {
        const int32_t count = liveStorage.getElementCount(g);
        filter->run(lock,
                    makeUpdate(g, 0, count, true, this, liveStorage.format,
                               count > 0 ? liveStorage.getValues(g) : nullptr, &liveStorage.dataItems),
                    prime);
    }
}

void CAudioParam::removeFilter(CAudioParamFilter* filter) {
    CAudioParamLock lock(this, nullptr);
    const int32_t i = filters.indexOf(filter);
    if (i >= 0) filters.removeAt(i);
}

void CAudioParam::addRegistry(CAudioParamRegistryBase* registry) {
    std::lock_guard hold(registryLock);
    // A registry is entered once, however often it is added, so one removeRegistry is enough. The
    // list is changed under the same lock that markUserPreset holds while walking it.
    if (registries.indexOf(registry) < 0) registries.add(registry);
}

void CAudioParam::removeRegistry(CAudioParamRegistryBase* registry) {
    std::lock_guard hold(registryLock);
    const int32_t i = registries.indexOf(registry);
    if (i >= 0) registries.removeAt(i);
}

TAudioParamListener* CAudioParam::addListener(const CAudioParamStorage** storage, uint8_t* changed,
                                              uint32_t* groupMask, int32_t group, int32_t element) {
    if (!collector) return nullptr;
    TAudioParamListener* node = collector->takeListenerNode();
    plat::SpinLockGuard guard(collector->poolLock);
    node->parameter = this;
    node->changed = changed;
    node->groupMask = groupMask;
    node->group = group;
    node->element = element;
    node->next = nullptr;
    node->nextBinding = nullptr;
    // The node goes to the end of the list, under the collector's pool lock, which removeListener
    // also holds while unlinking.
    node->prev = listenerTail;
    if (listenerTail)
        listenerTail->next = node;
    else
        listenerHead = node;
    listenerTail = node;
    // The starting mask marks the existing groups that the listener follows. Three groups and
    // group -1 give binary 111. From 32 groups on all bits are set, as a shift by 32 is undefined.
    // Group 33 shares bit 1 with group 1. Without a format the mask is 0.
    uint32_t mask = 0;
    if (audioStorage.hasFormat) {
        const int32_t n = audioStorage.getGroupCount();
        if (group == -1)
            mask = n >= 32 ? ~0u : (1u << n) - 1u;
        else if (group >= 0 && group < n)
            mask = 1u << (uint32_t(group) % 32);
    }
    if (groupMask) *groupMask = mask;
    if (storage) *storage = &audioStorage;
    return node;
}

void CAudioParam::removeListener(TAudioParamListener* node) {
    if (!node || !collector) return;
    {
        plat::SpinLockGuard guard(collector->poolLock);
        // A node without a predecessor was the head and one without a successor was the tail, so
        // those ends have to be moved as well.
        if (node->prev)
            node->prev->next = node->next;
        else
            listenerHead = node->next;
        if (node->next)
            node->next->prev = node->prev;
        else
            listenerTail = node->prev;
    }
    // Returned only after it has been unlinked and the pool lock has been left; the caller must
    // not use the node afterwards.
    collector->returnListenerNode(node);
}

} // namespace qel
