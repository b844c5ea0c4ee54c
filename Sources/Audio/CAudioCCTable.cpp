/*
 * Turns a stored binary item into an array of parameter pointers indexed by controller number.
 * initChilds attaches the store and then runs loadMap, which refills the array under the mutex;
 * getSlot copies one pointer out under the same mutex. The owner has to set resolver before
 * initChilds, because names are looked up during the load and not again later.
 */
#include "Audio/CAudioCCTable.h"

#include "Core/CConsole.h"
#include "Core/CMemoryReader.h"

namespace qel {

namespace {
const CString kCCMapItem("ccmap");
}

CObject* createAudioCCTable() {
    return new CAudioCCTable();
}

CAudioCCTable::CAudioCCTable() : CAppDataListener<CAudioCCTable>(this) {}

CError* CAudioCCTable::initChilds() {
    QEL_TRY_IN(getFullName(), CObject::initChilds());
    setStore(appDataLocal(), kCCMapItem);
    CError::printAndDelete(loadMap());
    return nullptr;
}

void CAudioCCTable::releaseLinks() {
    setStore(nullptr, kCCMapItem);
    CObject::releaseLinks();
}

CAudioParam* CAudioCCTable::getSlot(int32_t controller) {
    if (controller < 0 || controller >= kSlotCount) return nullptr;
    mutex.lock();
    CAudioParam* param = slots[controller];
    mutex.unlock();
    return param;
}

CError* CAudioCCTable::loadMap() {
    mutex.lock();
    // Clearing first means an absent or empty item leaves the whole table unassigned.
    for (CAudioParam*& slot : slots) slot = nullptr;
    CArray<uint8_t> bytes;
    appDataLocal()->readData(kCCMapItem, bytes, kAppDataTypeData, false);
    CError* error = nullptr;
    if (!bytes.isEmpty()) {
        CMemoryReader reader(bytes.begin(), bytes.size());
        uint32_t count = 0;
        error = reader.readUInt32(&count);
        // A failed read of the count also ends here, before the first pass.
        for (uint32_t i = 0; !error && i < count; ++i) {
            uint32_t controller = 0;
            CString name;
            error = reader.readUInt32(&controller);
            if (!error) error = reader.readString(name);
            if (error) break;
            // The name has been read by now, so skipping this entry leaves the reader at the next
            // one. 127 passes, 128 does not.
            if (controller >= uint32_t(kSlotCount)) {
                CString line("Controller map entry for controller ");
                line += CString::fromInt64(int64_t(controller));
                line += " (parameter '";
                line += name;
                line += "') skipped: controller numbers go from 0 to 127.";
                writeConsole(line.toStdString().c_str());
                continue;
            }
            slots[controller] = resolver ? resolver->findExistingParam(name) : nullptr;
        }
    }
    mutex.unlock();
    return error ? QEL_WRAP_IN(error, getFullName()) : nullptr;
}

} // namespace qel
