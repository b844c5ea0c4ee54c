// The framework library loaded with dlopen and unloaded with dlclose, twice: start-up's results are
// read through a small probe module (StartupProbe.cpp) that links the library. Under the ASan build
// LeakSanitizer checks that unloading gives everything back, also what the probe leaves in the
// process-wide caches.
#include "Core/CStartup.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace qel;

template <class F> F symbol(void* module, const char* name) {
    void* address = dlsym(module, name);
    EXPECT_NE(address, nullptr) << name;
    return reinterpret_cast<F>(address);
}

bool frameworkLoaded() {
    void* handle = dlopen(QEL_FRAMEWORK_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

// Reads a text through a probe function of the form f(args..., out, outSize).
template <class... A> std::string text(void* probe, const char* name, A... args) {
    char out[256] = {};
    auto f = symbol<int (*)(A..., char*, int)>(probe, name);
    return f && f(args..., out, int(sizeof out)) ? std::string(out) : std::string("<absent>");
}

// The steps the library's initialiser must run, in this order. The empty string is
// constant-initialised; the notice line, the native-window list and the file-dialog
// state have no process-wide object in this library.
// The shared object's step comes right before the application's, so that the unload destroys the
// shared tree before the caches its definitions hold from.
const std::vector<int> kExpectedSteps = {
    kStepStartTime,      kStepRandomState,    kStepConsoleMutex,   kStepSizeClasses,   kStepBenchCounters,
    kStepProcessorCount, kStepEmptyByteArray, kStepBuildInfo,      kStepBundlePath,    kStepNamedThreads,
    kStepWorkerPool,     kStepLiveness,       kStepResources,      kStepAppDataStores, kStepDefaultClassInfo,
    kStepCreatorMap,     kStepNotifyServers,  kStepClassInfoList,  kStepVizSlots,      kStepEmptyRawItem,
    kStepEmptyStorage,   kStepListTexts,      kStepQueuedUIEvents, kStepScaledImages,  kStepFFTObjects,
    kStepSpectrumNodes,  kStepImpulseLoader,  kStepSharedObject,   kStepApplication,
};

// One load: checks what the initialiser made, then unloads. Gives the first value of the random
// state.
void loadCheckUnload(unsigned long long* firstRandom) {
    ASSERT_FALSE(frameworkLoaded());
    void* probe = dlopen(QEL_STARTUP_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(probe, nullptr) << dlerror();
    ASSERT_TRUE(frameworkLoaded());
    *firstRandom = symbol<unsigned long long (*)()>(probe, "probeRandomTake")();

    std::vector<int> steps(kStepCount * 2);
    steps.resize(
        size_t(symbol<int (*)(int*, int)>(probe, "probeLoadedSteps")(steps.data(), int(steps.size()))));
    EXPECT_EQ(steps, kExpectedSteps);

    EXPECT_EQ(symbol<int (*)()>(probe, "probeApplicationExists")(), 1);
    // Creator tables of every layer, registered by the application.
    auto registered = symbol<int (*)(const char*)>(probe, "probeCreatorRegistered");
    for (const char* tag : {"core:object", "core:attr-doubler", "audio:param", "ui:ui-event-bridge"})
        EXPECT_EQ(registered(tag), 1) << tag;
    EXPECT_EQ(registered("no:such-tag"), 0);
    // Embedded resources, in the map before the shared document was loaded.
    auto resourceSize = symbol<long (*)(const char*)>(probe, "probeResourceSize");
    EXPECT_GT(resourceSize("SharedData.xml"), 0);
    EXPECT_GT(resourceSize("FactoryROM.cbf"), 0);
    EXPECT_EQ(resourceSize("UnknownResource.bin"), -1);
    // The shared object: no notify server, id -1, loaded whole from the embedded "SharedData.xml",
    // whose first object is the product's; a second shared object is refused.
    EXPECT_EQ(symbol<int (*)()>(probe, "probeSharedObjectId")(), -1);
    EXPECT_EQ(symbol<int (*)()>(probe, "probeSharedObjectState")(), 4);
    const struct {
        const char* path;
        const char* attribute;
        const char* value;
    } sharedValues[] = {
        {"project", "app-name", "ZORVA Mag Stage"},
        {"shared::project", "app-vendor", "Faldrin"},
        {"project", "plugin-category-vst3", "Fx|Distortion"},
        {"project", "plugin-uuid", "7A1C4E52-93B0-4D6F-8E21-5C0F3B9A6D84"},
        {"project", "plugin-group-count", "8"},
        {"project", "use-sidechain", "<absent>"}, // "false" values are not stored
        {"audio", "full-name", "audio"},
    };
    for (const auto& v : sharedValues)
        EXPECT_EQ(text(probe, "probeSharedAttribute", v.path, v.attribute), v.value)
            << v.path << " " << v.attribute;
    EXPECT_EQ(symbol<int (*)()>(probe, "probeSecondSharedObjectRefused")(), 1);
    // Roots: each with its own server; the registry is new with each load, so ids start at 1.
    int ids[2] = {-5, -5}, serverIds[2] = {-5, -5};
    ASSERT_EQ(symbol<int (*)(int, int*, int*)>(probe, "probeRootObjects")(2, ids, serverIds), 2);
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[1], 0);
    EXPECT_EQ(serverIds[0], 1);
    EXPECT_EQ(serverIds[1], 2);
    EXPECT_EQ(symbol<int (*)()>(probe, "probeRootObjectFailureKeepsPointer")(), 1);
    // Build information and processor count.
    EXPECT_EQ(text(probe, "probeBuildInfo", "_bundle-id"), "com.example.faldrin.zorva-mag-stage");
    EXPECT_EQ(text(probe, "probeBuildInfo", "_plugin-format"), "VST3");
    EXPECT_GE(symbol<int (*)()>(probe, "probeProcessorCount")(), 1);
    // The process-wide objects of later subsystems; what the probe leaves in their caches must be
    // freed by the unload.
    EXPECT_EQ(symbol<int (*)()>(probe, "probeProcessWideObjects")(), 1);
    EXPECT_EQ(symbol<int (*)()>(probe, "probeDefinitionKeepsResampler")(), 1);

    ASSERT_EQ(dlclose(probe), 0);
    EXPECT_FALSE(frameworkLoaded());
}

TEST(Startup, LoadUnloadTwice) {
    unsigned long long first = 0, second = 0;
    loadCheckUnload(&first);
    loadCheckUnload(&second);
    // Each load seeds the random state afresh, from the time of day and addresses.
    EXPECT_NE(first, second);
}

// The unload's console lines, sent to a log file: the application is finalised first, the benchmark
// counters report last, from 9 down to 0, and counters without calls write nothing.
TEST(Startup, UnloadFinalisesTheApplicationFirstAndReportsCountersLast) {
    ASSERT_FALSE(frameworkLoaded());
    const std::string path = ::testing::TempDir() + "startup-unload.log";
    std::remove(path.c_str());
    // The console log re-opens standard error on its file; it is given back afterwards.
    const int savedStderr = dup(2);
    void* probe = dlopen(QEL_STARTUP_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(probe, nullptr) << dlerror();
    symbol<void (*)(const char*)>(probe, "probeLogUnloadTo")(path.c_str());
    ASSERT_EQ(dlclose(probe), 0);
    std::fflush(stderr);
    dup2(savedStderr, 2);
    close(savedStderr);
    ASSERT_FALSE(frameworkLoaded());

    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const std::vector<std::string> expected = {
        "Finalizing application...",
        "BENCH 7: 2000.0 msec,       2 calls, 1000.00000000 ms/call, 3500000000 tk/call, peak 4000000000 tk",
        "BENCH 2: 1000.0 msec,       1 calls, 1000.00000000 ms/call, 3500000000 tk/call, peak 3500000000 tk",
    };
    EXPECT_EQ(lines, expected);
}

// Process-wide values that need a loaded library but no fresh one.
class StartupValues : public ::testing::Test {
protected:
    void SetUp() override {
        probe = dlopen(QEL_STARTUP_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(probe, nullptr) << dlerror();
    }
    void TearDown() override {
        if (probe) {
            EXPECT_EQ(dlclose(probe), 0);
        }
    }
    void* probe = nullptr;
};

TEST_F(StartupValues, BuildStringPieces) {
    struct Case {
        const char* text;
        const char* key;
        int found;
        const char* value;
        int entries;
    };
    const Case cases[] = {
        {"a=1;;b=2", "b", 1, "2", 2}, // empty piece skipped
        {"key=", "key", 1, "", 1},    // empty value
        {"key", "key", 1, "", 1},     // no "=": empty value
        {"a=b=c", "a", 1, "b", 1},    // parts after the second dropped
        {"x=1;x=2", "x", 1, "2", 1},  // later piece overwrites
        {";;", "x", 0, "", 0},        // nothing but separators
        {nullptr, "x", 0, "", 0},     // no text
    };
    auto parse = symbol<int (*)(const char*, const char*, char*, int, int*)>(probe, "probeParseBuildInfo");
    for (const Case& c : cases) {
        char value[64] = {};
        int entries = -1;
        EXPECT_EQ(parse(c.text, c.key, value, sizeof value, &entries), c.found) << (c.text ? c.text : "null");
        if (c.found) {
            EXPECT_STREQ(value, c.value) << c.text;
        }
        EXPECT_EQ(entries, c.entries) << (c.text ? c.text : "null");
    }
}

TEST_F(StartupValues, ListItemsThatCannotBeSelected) {
    const struct {
        const char* text;
        int selectable;
    } cases[] = {
        {"Preset 1", 1},
        {"", 1},
        {"[N/A]", 0},
        {"[N/A] Factory", 0},
        {"[N/A", 1},
        {" [N/A]", 1},
        {"[IMG=is.button#HR:Action]", 0},
        {"[IMG=is.button#HR:Action] more", 1},
    };
    auto selectable = symbol<int (*)(const char*)>(probe, "probeSelectableItemText");
    for (const auto& c : cases) EXPECT_EQ(selectable(c.text), c.selectable) << c.text;
}

} // namespace
