#include "Core/CStartup.h"

#include "Core/CConsole.h"
#include "Core/CPool.h"
#include "Core/CRandomState.h"
#include "Platform/Clock.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace qel {

namespace {

// The build string. Only "_bundle-id" is read (the bundle identifier of the plug-in).
constexpr char kBuildString[] = "_build-arch-list=x86_64 arm64;_build-plat=gcc-mac64;"
                                "_bundle-id=com.example.faldrin.zorva-mag-stage;_is-release-version=true;"
                                "_plugin-format=VST3";

uint64_t startTime = 0;
int32_t processors = 1;
CBuildInfo* buildInfoMap = nullptr;
CBenchCounter benchCounters[kBenchCounterCount];

void takeStartTime() {
    startTime = plat::monotonicRawNs();
}

void seedRandomState() {
    randomState().seed();
}
void releaseRandomState() {
    randomState().release();
}

void clearBenchCounters() {
    for (CBenchCounter& counter : benchCounters) counter = CBenchCounter{};
}
void reportBenchCounters() {
    for (int i = kBenchCounterCount - 1; i >= 0; --i) benchCounters[i].report(i);
}

void readProcessorCount() {
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    processors = count > 0 ? int32_t(count) : 1;
}

void createBuildInfo() {
    buildInfoMap = new CBuildInfo();
    parseBuildInfo(*buildInfoMap, kBuildString);
}
void freeBuildInfo() {
    delete buildInfoMap;
    buildInfoMap = nullptr;
}

} // namespace

QEL_LOAD_ACTION(startTimeAction, kStepStartTime, takeStartTime, nullptr);
QEL_LOAD_ACTION(randomStateAction, kStepRandomState, seedRandomState, releaseRandomState);
// The size classes' chunks are freed after every later exit action has given its memory back.
QEL_LOAD_ACTION(sizeClassesAction, kStepSizeClasses, poolInitSizeClasses, poolFreeSizeClasses);
QEL_LOAD_ACTION(benchCountersAction, kStepBenchCounters, clearBenchCounters, reportBenchCounters);
QEL_LOAD_ACTION(processorCountAction, kStepProcessorCount, readProcessorCount, nullptr);
QEL_LOAD_ACTION(buildInfoAction, kStepBuildInfo, createBuildInfo, freeBuildInfo);

uint64_t processStartTime() {
    return startTime;
}

int32_t processorCount() {
    return processors;
}

const CBuildInfo* buildInfo() {
    return buildInfoMap;
}

void parseBuildInfo(CBuildInfo& map, const char* text) {
    map.clear();
    if (!text) return;
    const char* piece = text;
    while (*piece) {
        const char* end = piece;
        while (*end && *end != ';') ++end;
        if (end > piece) {
            const char* eq = piece;
            while (eq < end && *eq != '=') ++eq;
            const CString key(std::string(piece, eq).c_str());
            CString value;
            if (eq < end) {
                const char* valueEnd = eq + 1;
                while (valueEnd < end && *valueEnd != '=') ++valueEnd;
                value = CString(std::string(eq + 1, valueEnd).c_str());
            }
            map.findOrInsert(key)->value = value;
        }
        piece = *end ? end + 1 : end;
    }
}

void CBenchCounter::report(int number) const {
    if (calls == 0) return;
    const double ticksPerSecond = 3.5e9;
    const double msec = double(ticks) / ticksPerSecond * 1000.0;
    char line[160];
    std::snprintf(line, sizeof line,
                  "BENCH %i: %6.1f msec, %7.0f calls, %.8f ms/call, %4.0f tk/call, peak %4.0f tk", number,
                  msec, double(calls), msec / double(calls), double(ticks) / double(calls), double(peak));
    writeConsole(line);
}

CBenchCounter& benchCounter(int number) {
    return benchCounters[number];
}

// The records of every linked subsystem, placed by the linker between these two symbols. Hidden, so
// that a library resolves them to its own table, not to that of the program that loads it.
extern "C" {
extern const CLoadAction __start_qel_load_actions[] __attribute__((visibility("hidden")));
extern const CLoadAction __stop_qel_load_actions[] __attribute__((visibility("hidden")));
}

namespace {

// The records run at load, in the order they ran; their exit actions run from the last back.
const CLoadAction* doneActions[kStepCount];
int32_t doneCount = 0;

} // namespace

void frameworkLoad() {
    if (doneCount > 0) return;
    for (int32_t step = 1; step < kStepCount; ++step) {
        for (const CLoadAction* action = __start_qel_load_actions; action < __stop_qel_load_actions;
             ++action) {
            if (action->step != step || doneCount == kStepCount) continue;
            doneActions[doneCount++] = action;
            if (action->create) action->create();
        }
    }
}

void frameworkUnload() {
    for (; doneCount > 0; --doneCount) {
        if (const auto exit = doneActions[doneCount - 1]->exit) exit();
    }
}

int32_t loadedStepCount() {
    return doneCount;
}

int32_t loadedStep(int32_t index) {
    return index >= 0 && index < doneCount ? doneActions[index]->step : 0;
}

} // namespace qel

// The one load-time initialiser of the framework: after the resampler's tables (150), undone in
// reverse at unload. Linked into every program of the framework (see the core library's link options).
extern "C" __attribute__((constructor(200), used)) void qelFrameworkLoad() {
    qel::frameworkLoad();
}
extern "C" __attribute__((destructor(200), used)) void qelFrameworkUnload() {
    qel::frameworkUnload();
}
