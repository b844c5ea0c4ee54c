// qel::CAudioVizSlotManager: the process-wide meeting place where plug-in instances of one host
// process exchange visualisation data, through 48 numbered export slots (slot number = index + 1).
//
// Lifecycle: one manager per process, made on first use (by a visualisation collector) under a
// process-wide recursive guard; the guard is made when the library loads. At unload, when the
// manager exists, its slots are destroyed from the last to the first, then its mutex, then the
// manager itself; then the guard.
//
// Threads: get() from any thread. A slot's owner and data change under its data mutex, its pending
// interest under its interest mutex; the manager's counters under the manager's mutex.
#pragma once

#include "Core/CUpdateNotifier.h"

#include <cstdint>

namespace qel {

// One export slot: owned by at most one exporting instance.
struct CAudioVizSlot {
    static constexpr uint32_t kFree = 0xFFFFFFFF;

    CRecursiveMutex dataMutex;
    CRecursiveMutex interestMutex;
    uint32_t owner = kFree; // instance serial of the owning collector
};

class CAudioVizSlotManager {
public:
    static constexpr int32_t kSlotCount = 48;

    // The manager, made on first use; null outside the load.
    static CAudioVizSlotManager* get();
    // Whether the manager has been made (it exists from its first use until unload).
    static bool exists();

    CRecursiveMutex mutex;
    uint32_t changeCounter = 0;
    uint32_t instanceCounter = 0; // the last instance serial handed out
    // Declared after the mutex, so they are destroyed before it, from the last to the first.
    CAudioVizSlot slots[kSlotCount];
};

} // namespace qel
