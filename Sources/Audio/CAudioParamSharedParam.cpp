/*
 * Moves one parameter value both ways between the live parameter and a store entry. init reads the
 * default text, registers both listeners and loads the entry. From then on a change of the entry
 * reaches loadFromStore through the data listener, while a write of the parameter is noted by
 * onUpdate and written out later by onExtParamValue. The format's data type picks the route: 0
 * converts between number and text, 1 passes text, 2 passes raw bytes. Without a store, loading
 * and noting return at once.
 */
#include "Audio/CAudioParamSharedParam.h"

#include "Audio/Converters/CAudioParamConverter.h"

#include <cmath>
#include <mutex>

namespace qel {

namespace {

// Element 0's converter, or null when the parameter has none.
const CAudioParamConverter* converterOf(const CAudioParam* parameter) {
    const CAudioParamInfo* info = parameter->info;
    return info && info->converters.size() > 0 ? info->converters[0] : nullptr;
}

} // namespace

// paramFullName must name a parameter the collector can find, because init locks and reads it
// straight away.
void CAudioParamCollector::addSharedParam(const CString& paramFullName, CAppData* store,
                                          const CString& dataName) {
    auto* shared = new CSharedParam();
    sharedParams.add(shared);
    shared->init(this, paramFullName, store, dataName);
}

// The store listener goes first, so that no store change can start a load into an object that is
// being taken down.
CAudioParamCollector::CSharedParam::~CSharedParam() {
    dataListener.detach();
    detach();
}

void CAudioParamCollector::CSharedParam::init(CAudioParamCollector* paramCollector,
                                              const CString& paramFullName, CAppData* dataStore,
                                              const CString& entryName) {
    collector = paramCollector;
    store = dataStore;
    dataName = entryName;
    parameter = collector->findParam(paramFullName);
    {
        CAudioParamLock lock(parameter, nullptr);
        const CAudioParamStorage& live = parameter->liveStorage;
        // Raw formats (2) leave defaultText empty; loadFromStore does not use it for them.
        if (live.hasFormat && live.defaultValues.size() > 0) {
            const double first = live.defaultValues[0];
            if (live.format.dataType == 1) {
                defaultText = live.dataItems.getString(int32_t(itemIndexOf(first)));
            } else if (live.format.dataType == 0) {
                if (const CAudioParamConverter* converter = converterOf(parameter))
                    defaultText = converter->realToText(*parameter->info, 0, live.dataItems, 0, first);
            }
        }
        // The parameter's address is the key of the subscription, so it must match the key under
        // which the collector announces writes.
        setNotifier(collector, uint64_t(reinterpret_cast<uintptr_t>(parameter)));
    }
    // The store listener is attached outside the parameter lock (the store's notification takes that
    // lock); loading afterwards picks up whatever the store holds by then.
    dataListener.owner = this;
    if (store) dataListener.setStore(store, dataName);
    loadFromStore();
}

void CAudioParamCollector::CSharedParam::loadFromStore() {
    if (!store) return;
    CAudioParamLock lock(parameter, nullptr);
    const CAudioParamStorage& live = parameter->liveStorage;
    if (!live.hasFormat) return;
    const TValueCapture none;
    switch (live.format.dataType) {
    case 2: {
        CArray<uint8_t> bytes;
        // An empty result leaves the parameter as it is, since raw data has no default text to
        // fall back on.
        store->readData(dataName, bytes, kAppDataTypeData, false);
        if (bytes.size() > 0) parameter->setRaw(0, 0, bytes, this, &lock, none);
        break;
    }
    case 1:
        parameter->setText(0, 0, store->readString(dataName, defaultText), this, &lock, none);
        break;
    case 0: {
        const CAudioParamConverter* converter = converterOf(parameter);
        if (!converter) break;
        bool ok = false;
        const CString text = store->readString(dataName, defaultText);
        const double value = converter->textToReal(*parameter->info, 0, text, &ok);
        const CAudioParamInfo& info = *parameter->info;
        // A missing minimum or maximum leaves that side open; NaN and infinities are refused
        // either way.
        bool inRange = ok && std::isfinite(value) &&
                       (info.minValues.isEmpty() || value >= info.minValues[0]) &&
                       (info.maxValues.isEmpty() || value <= info.maxValues[0]);
        // A converter may pull a number beyond the range back into it: the stored number itself, in the
        // units the converter writes, must lie between the texts of the range's ends.
        bool isNumber = false;
        const double stored = text.toDouble(&isNumber);
        // Example: a converter shows reals 0 to 1 as "0" to "100" and turns "250" into 1.0, which
        // passes the first test. Here 250 is compared with 100 and refused. Text that is not a
        // plain number skips this test, and so does an end whose own text is not a number.
        if (inRange && isNumber && !info.minValues.isEmpty() && !info.maxValues.isEmpty()) {
            bool lowOk = false, highOk = false;
            const double low =
                converter->realToText(info, 0, live.dataItems, 0, info.minValues[0]).toDouble(&lowOk);
            const double high =
                converter->realToText(info, 0, live.dataItems, 0, info.maxValues[0]).toDouble(&highOk);
            // Leaves room for rounding in the converter's texts; for 0 to 100 it is about 0.0001.
            // The added 1.0 keeps it above zero when both ends coincide.
            const double slack = 1e-6 * (std::fabs(high - low) + 1.0);
            if (!std::isfinite(stored) || (lowOk && stored < low - slack) ||
                (highOk && stored > high + slack))
                inRange = false;
        }
        // Text that is no value of the parameter leaves the current value; the stored item is refused.
        if (inRange) {
            parameter->setValue(0, value, this, &lock);
        } else if (!text.isEmpty()) {
            CString what = CString("a value of ") + info.visualName;
            if (!info.minValues.isEmpty() && !info.maxValues.isEmpty())
                what += CString(" from ") +
                        converter->realToText(info, 0, live.dataItems, 0, info.minValues[0]) + " to " +
                        converter->realToText(info, 0, live.dataItems, 0, info.maxValues[0]);
            store->refuseValue(dataName, text, what);
        }
        break;
    }
    default:
        break;
    }
}

void CAudioParamCollector::CSharedParam::onUpdate(const void* message) {
    const auto* notice = static_cast<const TParamChangeNotice*>(message);
    if (!store || notice->source == this) return;
    const CAudioParamStorage& live = parameter->liveStorage;
    // Reads the live storage without locking, relying on the writer's lock being held during the
    // notification.
    if (!live.hasFormat || live.getGroupCount() == 0 || live.getElementCount(0) == 0) return;
    const double value = live.getValues(0)[0];
    const int32_t item = int32_t(itemIndexOf(value));
    const CAudioParamConverter* converter = converterOf(parameter);
    // Both format checks come before the value is noted, so pending is not set without a value to
    // write.
    if (live.format.dataType == 0 && !converter) return;
    if (live.format.dataType > 2) return;
    std::lock_guard<CRecursiveMutex> hold(pendingMutex);
    pendingRaw = live.format.dataType == 2;
    pendingBytes.clearCount();
    if (pendingRaw)
        for (uint8_t byte : live.dataItems.getRaw(item)) pendingBytes.add(byte);
    else if (live.format.dataType == 1)
        pendingText = live.dataItems.getString(item);
    else
        pendingText = converter->realToText(*parameter->info, 0, live.dataItems, 0, value);
    // Further writes before the deferred call just replace the noted value: 0.2, 0.5 and 0.7 in
    // one bracket give one store write, of 0.7.
    if (!pending) {
        pending = true;
        collector->queueNotification(this, 0, 0.0);
    }
}

// The arguments carry nothing; the value comes from the pending fields. It is copied out and the
// mutex released before the store is written, because the store's notification takes parameter
// locks and pendingMutex must stay innermost. Clearing pending first lets a write that arrives
// meanwhile queue its own notification.
void CAudioParamCollector::CSharedParam::onExtParamValue(uint32_t, double) {
    CString text;
    CArray<uint8_t> bytes;
    bool raw = false;
    {
        std::lock_guard<CRecursiveMutex> hold(pendingMutex);
        if (!pending) return;
        pending = false;
        raw = pendingRaw;
        if (raw)
            for (uint8_t byte : pendingBytes) bytes.add(byte);
        else
            text = pendingText;
    }
    if (raw)
        store->writeData(dataName, bytes, this, kAppDataTypeData);
    else
        store->writeString(dataName, text, this);
}

void CAudioParamCollector::CSharedParam::CDataListener::onUpdate(const void* message) {
    const auto* update = static_cast<const CAppDataUpdate*>(message);
    if (!owner || update->sender == uint64_t(reinterpret_cast<uintptr_t>(owner))) return;
    owner->loadFromStore();
}

} // namespace qel
