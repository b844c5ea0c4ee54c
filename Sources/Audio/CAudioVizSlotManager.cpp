#include "Audio/CAudioVizSlotManager.h"

#include "Core/CStartup.h"

namespace qel {

namespace {

// The guard and the manager it protects: the guard is made at load, the manager on first use.
CRecursiveMutex* gGuard = nullptr;
CAudioVizSlotManager* gManager = nullptr;

void createGuard() {
    gGuard = new CRecursiveMutex();
    gManager = nullptr;
}

void destroyManagerAndGuard() {
    delete gManager;
    gManager = nullptr;
    delete gGuard;
    gGuard = nullptr;
}

} // namespace

QEL_LOAD_ACTION(vizSlotsAction, kStepVizSlots, createGuard, destroyManagerAndGuard);

CAudioVizSlotManager* CAudioVizSlotManager::get() {
    if (!gGuard) return nullptr;
    gGuard->lock();
    if (!gManager) gManager = new CAudioVizSlotManager();
    CAudioVizSlotManager* manager = gManager;
    gGuard->unlock();
    return manager;
}

bool CAudioVizSlotManager::exists() {
    if (!gGuard) return false;
    gGuard->lock();
    const bool made = gManager != nullptr;
    gGuard->unlock();
    return made;
}

} // namespace qel
