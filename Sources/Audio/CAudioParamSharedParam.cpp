#include "Audio/CAudioParamSharedParam.h"

#include "Audio/Converters/CAudioParamConverter.h"

namespace qel {

namespace {

// Element 0's converter, or null when the parameter has none.
const CAudioParamConverter* converterOf(const CAudioParam* parameter) {
    const CAudioParamInfo* info = parameter->info;
    return info && info->converters.size() > 0 ? info->converters[0] : nullptr;
}

} // namespace

void CAudioParamCollector::addSharedParam(const CString& paramFullName, CAppData* store,
                                          const CString& dataName) {
    auto* shared = new CSharedParam();
    sharedParams.add(shared);
    shared->init(this, paramFullName, store, dataName);
}

CAudioParamCollector::CSharedParam::~CSharedParam() {
    dataListener.detach();
    detach();
}

void CAudioParamCollector::CSharedParam::init(CAudioParamCollector* collector, const CString& paramFullName,
                                              CAppData* dataStore, const CString& entryName) {
    store = dataStore;
    dataName = entryName;
    parameter = collector->findParam(paramFullName);
    CAudioParamLock lock(parameter, nullptr);
    const CAudioParamStorage& live = parameter->liveStorage;
    if (live.hasFormat && live.defaultValues.size() > 0) {
        const double first = live.defaultValues[0];
        if (live.format.dataType == 1) {
            defaultText = live.dataItems.getString(int32_t(itemIndexOf(first)));
        } else if (live.format.dataType == 0) {
            if (const CAudioParamConverter* converter = converterOf(parameter))
                defaultText = converter->realToText(*parameter->info, 0, live.dataItems, 0, first);
        }
    }
    setNotifier(collector, uint64_t(reinterpret_cast<uintptr_t>(parameter)));
    loadFromStore();
    dataListener.owner = this;
    if (store) dataListener.setStore(store, dataName);
}

void CAudioParamCollector::CSharedParam::loadFromStore() {
    if (!store) return;
    CAudioParamLock lock(parameter, nullptr);
    const CAudioParamStorage& live = parameter->liveStorage;
    if (!live.hasFormat) return;
    const TValueCapture none;
    switch (live.format.dataType) {
    case 2: {
        CArray<u8> bytes;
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
        const double value =
            converter->textToReal(*parameter->info, 0, store->readString(dataName, defaultText), &ok);
        // Text the converter cannot read leaves the current value.
        if (ok) parameter->setValue(0, value, this, &lock);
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
    if (!live.hasFormat || live.getGroupCount() == 0 || live.getElementCount(0) == 0) return;
    const int32_t item = int32_t(itemIndexOf(live.getValues(0)[0]));
    switch (live.format.dataType) {
    case 2:
        store->writeData(dataName, live.dataItems.getRaw(item), this, kAppDataTypeData);
        break;
    case 1:
        store->writeString(dataName, live.dataItems.getString(item), this);
        break;
    case 0:
        if (const CAudioParamConverter* converter = converterOf(parameter))
            store->writeString(
                dataName, converter->realToText(*parameter->info, 0, live.dataItems, 0, live.getValues(0)[0]),
                this);
        break;
    default:
        break;
    }
}

void CAudioParamCollector::CSharedParam::CDataListener::onUpdate(const void* message) {
    const auto* update = static_cast<const CAppDataUpdate*>(message);
    if (!owner || update->sender == uint64_t(reinterpret_cast<uintptr_t>(owner))) return;
    owner->loadFromStore();
}

} // namespace qel
