// The module's exported entry points (Linux names): ModuleEntry and ModuleExit bracket the host's use
// of the module, GetPluginFactory hands out the factory.
#include "Audio/VST/CHostNotices.h"
#include "Audio/VST/CHostRunLoopVST3.h"
#include "Audio/VST/CPluginFactoryVST3.h"

#include <atomic>

namespace {
std::atomic<int> entryCount{0};
}

VST3_EXPORT bool ModuleEntry(void*) {
    entryCount.fetch_add(1);
    return true;
}

VST3_EXPORT bool ModuleExit() {
    // The last exit frees the factory (a scanner that reloads the module gets a new one) and the host
    // run-loop registration, which would otherwise outlive the module's code, and lets a courier that
    // is still finishing a send end first.
    if (entryCount.fetch_sub(1) == 1) {
        qel::releaseModuleFactory();
        qel::CHostRunLoopVST3::releaseAtUnload();
        qel::CHostNotices::awaitCouriersAtExit();
    }
    return true;
}

VST3_EXPORT Steinberg::IPluginFactory* GetPluginFactory() {
    return qel::getPluginFactory();
}
