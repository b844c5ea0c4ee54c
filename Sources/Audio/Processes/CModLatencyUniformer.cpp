/*
 * Delays a channel so that its total latency reaches a target looked up by sample rate. The
 * definition parses the target table at load, each module takes a pointer to it in init, and a
 * full prepare turns the matching entry into a delay length and a reported latency. After that,
 * process runs the delay line into a newly acquired block.
 */
#include "Audio/Processes/CModLatencyUniformer.h"

#include "Core/CConsole.h"
#include "Core/Numeric.h"

#include <cmath>
#include <cstdio>

namespace qel {

namespace {
// One console line: the text, then " // " and the process's full name when it has one.
void logLine(const char* text, const CString& name) {
    if (name.isEmpty()) {
        writeConsole(text);
        return;
    }
    char line[768];
    std::snprintf(line, sizeof(line), "%s // %s", text, name.cStr());
    writeConsole(line);
}
} // namespace

void CLatencyDef::parseLatencies(const CString& text) {
    CArray<CString*> items;
    text.split(items, ';', false, true);
    for (const CString* item : items) {
        CArray<CString*> parts;
        item->split(parts, '=', false, true);
        if (parts.size() < 2) continue;
        bool ok = false;
        int32_t rate = parts[0]->toInt(-1, &ok);
        if (!ok) rate = -1;
        int32_t latency = parts[1]->toInt(-1, &ok);
        if (!ok) latency = -1;
        // Both numbers are parsed as signed, so a failed parse (-1) or a negative value is
        // rejected here, before the cast to unsigned could make it huge.
        if (rate > 0 && latency >= 0) latencies.add(TEntry{uint32_t(rate), uint32_t(latency)});
    }
}

// Written order decides, not the nearest rate: with 96000=200;48000=100, a rate of 44100 yields
// 200, so items must ascend to give the closest match.
const CLatencyDef::TEntry* CLatencyDef::find(uint32_t rate) const {
    for (const TEntry& entry : latencies)
        if (entry.rate >= rate) return &entry;
    return nullptr;
}

CError* CModLatencyUniformerDef::init() {
    QEL_TRY(CAudioProcessDefBase::init());
    parseLatencies(getAttrString(kAttrLatencies));
    return nullptr;
}

void CModLatencyUniformerModule::init() {
    table = owner ? dynamic_cast<const CLatencyDef*>(owner->definition) : nullptr;
}

void CModLatencyUniformerModule::reset() {
    delay.reset();
}

void CModLatencyUniformerModule::prepare() {
    if (!fullPrepare) return;
    const double fs = sampleRate;
    delay.init(pool, kBlockSize, roundToInt32(kFadeSeconds * fs), 0, 0);
    const int32_t rounded = roundToInt32(fs);
    // A rate that rounds to 0 is kept out of the lookup, since find(0) would return the first
    // entry.
    const CLatencyDef::TEntry* entry = table && rounded > 0 ? table->find(uint32_t(rounded)) : nullptr;
    const uint32_t before = outputs[0].latency;
    char text[256];
    if (!entry) {
        std::snprintf(text, sizeof(text), kLogUnsupportedRate, fs);
        logLine(text, *owner->fullName);
        delay.setDelay(&delay.tap, 0, 0.5);
    } else if (entry->latency >= latency) {
        // Target 100 with input latency 30 gives a delay of 70; the branch condition keeps the
        // subtraction from wrapping.
        delay.setDelay(&delay.tap, entry->latency - latency, 0.5);
        for (uint32_t k = 0; k < outputCount; ++k) outputs[k].latency = entry->latency;
    } else {
        std::snprintf(text, sizeof(text), kLogTooHighLatency, int(latency), fs);
        logLine(text, *owner->fullName);
        delay.setDelay(&delay.tap, 0, 0.5);
        for (uint32_t k = 0; k < outputCount; ++k) outputs[k].latency = latency;
    }
    if (outputs[0].latency != before) owner->outputFormatDirty = 1;
}

void CModLatencyUniformerModule::process() {
    double* y = acquireBlock();
    const int32_t n = int32_t(blockLength);
    const double* x = inputOrSilence(0, y);
    delay.awaitingFirstBlock = 0;
    delay.run(x, y, n);
    outputs[0].buffer = y;
}

} // namespace qel
