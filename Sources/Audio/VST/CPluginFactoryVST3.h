// The module's factory: one effect class described from the shared "project" object, creating one
// CAudioWrapperVST3 per instance.
//
// The factory is made once under a mutex (hosts may ask from two threads at once) and each call hands
// out one more reference. The module keeps its own reference from the first getPluginFactory to the
// module's unload (releaseModuleFactory), so a scanner that unloads and reloads the module gets a fresh
// factory instead of a dangling one.
//
// Threads: the host's main thread (any thread is safe: the creation is guarded).
// Library: qel_vst3.
#pragma once

#include <vst3/ipluginbase.h>

#include <cstdint>
#include <string>

namespace qel {

// Field sizes of the factory information, counting the terminator.
inline constexpr int32_t kVendorField = 64, kUrlField = 256, kEmailField = 128;
inline constexpr const char* kVstSdkVersion = "VST 3.6.5";

// The factory with one new reference, or null when the project's "plugin-uuid" is no UUID or the
// framework did not start.
Steinberg::IPluginFactory* getPluginFactory();
// Drops the module's reference (module unload).
void releaseModuleFactory();

// Copies text into a fixed 8-bit field of `size` bytes: cut at size - 1 characters, the rest zeroed.
void copyFactoryField(const std::string& text, char* field, int32_t size);

} // namespace qel
