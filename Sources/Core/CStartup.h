// The framework's load-time initialiser and its exit actions.
//
// The library has no main function: everything the framework needs before the host's first call is
// created by one initialiser that runs while the library loads (after the resampler library's static
// tables, before the VST3 interface identifiers), in the fixed order of CLoadStep. Each step that
// creates something has an exit action; the exit actions run in reverse order when the library is
// unloaded, the application first and the allocator's size classes last.
//
// A subsystem declares its step beside the state it sets up, with QEL_LOAD_ACTION in its own source
// file; the record lands in a table of the linked image, so a program holds exactly the steps of the
// subsystems it contains and no layer refers to a layer above it. The initialiser runs the records by
// step number, not by link order.
//
// Threads: the steps and exit actions run on the thread that loads and unloads the library, before
// and after every other framework thread. The benchmark counters are not locked.
// Library: qel_core.
#pragma once

#include "Core/CString.h"
#include "Core/CTreeMap.h"

#include <cstdint>
#include <type_traits>

namespace qel {

// The steps in the order they run at load (exit actions run in reverse). State that is
// constant-initialised (the console-log mutex, the shared empty string) exists before any code runs
// and outlives every exit action.
enum CLoadStep : int32_t {
    kStepStartTime = 1,    // process start time
    kStepRandomState,      // random state, seeded
    kStepConsoleMutex,     // console log: its mutex is constant-initialised; the log path is freed
    kStepSizeClasses,      // the allocator's size classes; torn down after every later exit action
    kStepBenchCounters,    // ten benchmark counters, reported 9 down to 0 at exit
    kStepProcessorCount,   // processor count
    kStepEmptyString,      // shared empty string (constant-initialised; no record)
    kStepEmptyByteArray,   // shared empty byte array of the parameter channel
    kStepBuildInfo,        // build-information map
    kStepBundlePath,       // bundle path and bundle folder (empty until the application sets them)
    kStepNoticeLine,       // notice line of the command-line usage header
    kStepNamedThreads,     // named-thread map
    kStepWorkerPool,       // worker-pool mutex and its idle persistent threads
    kStepLiveness,         // liveness registry of the update notifiers
    kStepResources,        // embedded-resource map
    kStepAppDataStores,    // global, group and local application-data stores
    kStepDefaultClassInfo, // default class-info record
    kStepCreatorMap,       // creator map
    kStepNotifyServers,    // notify-server registry
    kStepClassInfoList,    // class-info records made by creator registration
    kStepVizSlots,         // visualisation-slot guard and manager
    kStepEmptyRawItem,     // shared empty raw data item of the parameter system
    kStepEmptyStorage,     // shared empty parameter storage
    kStepNativeWindows,    // native-window list and window-renderer registry
    kStepListTexts,        // list texts "[N/A]" and the separator row
    kStepFileDialog,       // file-dialog state
    kStepQueuedUIEvents,   // queued user-interface events
    kStepScaledImages,     // scaled-image table chain
    kStepFFTObjects,       // FFT-object lists
    kStepSpectrumNodes, // the free list of the convolvers' spectrum nodes (emptied after the loader's exit)
    kStepImpulseLoader, // the impulse loader of the convolvers (its thread starts on first use); at
                        // exit also the resampler library's cached kernels, banks and FFT objects
    kStepSharedObject,  // shared-object pointer; the shared object is destroyed at exit, right after the
                        // application and before the caches its definitions hold from (the impulse
                        // loader and resampler caches, the FFT objects) and the allocator
    kStepApplication,   // the application
    kStepCount
};

// One step's record: create runs at load, exit (when not null) at unload. The records of a program
// lie back to back in one section; the compiler aligns such objects to 32 bytes, so that is their
// size as well.
struct alignas(32) CLoadAction {
    int32_t step;
    void (*create)();
    void (*exit)();
};

// Declares the load action `name` of a step in the current source file (namespace scope).
#define QEL_LOAD_ACTION(name, step, create, exit)                                                            \
    [[gnu::used, gnu::section("qel_load_actions")]] const ::qel::CLoadAction name = {step, create, exit}

// A step that makes one default-constructed object at load, held by `pointer` (a pointer variable of
// the file), and deletes it at unload.
#define QEL_LOAD_OBJECT(name, step, pointer)                                                                 \
    QEL_LOAD_ACTION(                                                                                         \
        name, step, [] { pointer = new std::remove_pointer_t<decltype(pointer)>(); },                        \
        [] {                                                                                                 \
            delete pointer;                                                                                  \
            pointer = nullptr;                                                                               \
        })

// Process start time: the monotonic clock at load, in nanoseconds.
uint64_t processStartTime();
// Processor count read at load (at least 1).
int32_t processorCount();

// The build information: "key=value" pieces of the build string, among them "_bundle-id".
// Null outside the load.
using CBuildInfo = CTreeMap<CString, CString>;
const CBuildInfo* buildInfo();
// Fills map from text: pieces separated by ";" (empty pieces dropped), each split at "=": the first
// part is the key, the second the value (empty without one; later parts dropped). A null text leaves
// the map empty.
void parseBuildInfo(CBuildInfo& map, const char* text);

// One of the ten benchmark counters (number 0 to 9): calls, ticks and the peak ticks of one call.
struct CBenchCounter {
    uint64_t calls = 0;
    uint64_t ticks = 0;
    uint64_t peak = 0;
    // Writes its line to the console log, nothing when calls is 0 (exit time only).
    void report(int number) const;
};
constexpr int kBenchCounterCount = 10;
CBenchCounter& benchCounter(int number);

// Runs the load actions by step (library load) and the exit actions of those run, in reverse
// (unload); each runs once per load. loadedStep(i) is the step of the i-th action run so far.
void frameworkLoad();
void frameworkUnload();
int32_t loadedStepCount();
int32_t loadedStep(int32_t index);

} // namespace qel
