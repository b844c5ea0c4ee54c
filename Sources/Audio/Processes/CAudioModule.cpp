/*
 * Supplies what DSP modules share: binding parameters to storage and change bytes, reading values
 * with fallbacks, and reaching the block's inputs. Binding leaves each module with storage
 * pointers, which paramValue later turns into numbers without failing on a missing format or
 * position.
 */
#include "Audio/Processes/CAudioModule.h"

#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcessTerminal.h"
#include "Core/CConsole.h"

#include <cstdio>
#include <cstring>

namespace qel {

CAudioModule::~CAudioModule() {
    // Walks the whole outputs array, not just the first outputCount, so a reference left in a slot
    // no longer counted is given back too.
    for (TModuleOutput& output : outputs) releasePooledBlockRef(&output.buffer);
    if (changeFlags) poolFree(changeFlags);
}

void CAudioModule::bindParams() {
    for (int32_t i = 0; i < changeFlagCount; ++i) changeFlags[i] = &spareChange;
}

void CAudioModule::regModuleParam(const CAudioProcessTerminalBase* owner, int32_t index,
                                  const CAudioParamStorage** out) {
    // The position is only a first guess, accepted when the parameter stored there carries the
    // same index. With indices 0 and 2 in a list of two, asking for 2 fails the size test and the
    // search below finds it.
    if (index >= 0 && index < owner->params.size() && owner->params[index].index == index) {
        *out = owner->params[index].storage;
        return;
    }
    for (const TModuleParam& param : owner->params)
        if (param.index == index) {
            *out = param.storage;
            return;
        }
    char text[512];
    int n = std::snprintf(text, sizeof(text), kLogRegModuleParam, int(index));
    const CString& name = *owner->fullName;
    // snprintf returns the length it wanted, so n must lie inside the buffer before text + n is
    // used.
    if (!name.isEmpty() && n > 0 && n < int(sizeof(text)))
        std::snprintf(text + n, sizeof(text) - size_t(n), " // %s", name.cStr());
    writeConsole(text);
}

void CAudioModule::bindModuleParam(int32_t index, const CAudioParamStorage** storage, uint8_t* changed) {
    if (index >= 0 && index < changeFlagCount) changeFlags[index] = changed;
    regModuleParam(owner, index, storage);
}

double CAudioModule::paramValue(const CAudioParamStorage* storage, int32_t group, uint32_t element,
                                double fallback) {
    if (!storage || !storage->hasFormat) return fallback;
    const int32_t g = storage->format.isSingleGroup ? 0 : group;
    const int32_t e = storage->format.isSingleElement ? 0 : int32_t(element);
    // Keeps the divisor below at 1 or more. Values are interleaved: with an element size of 2,
    // element 3 starts at value 6.
    const int32_t size = storage->format.elementSize > 0 ? storage->format.elementSize : 1;
    if (g >= 0 && g < storage->getGroupCount() && e >= 0 && e < storage->getElementCount(g))
        return storage->getValues(g)[e * size];
    const int32_t defaults = storage->defaultValues.size() / size;
    if (defaults <= 0) return fallback;
    return storage->defaultValues[(e >= 0 && e < defaults ? e : 0) * size];
}

double* CAudioModule::inputBuffer(uint32_t k) const {
    if (k >= inputCount || !inputs[k] || !*inputs[k]) return nullptr;
    return (*inputs[k])->buffer;
}

const double* CAudioModule::inputOrSilence(uint32_t k, double* out) const {
    if (const double* x = inputBuffer(k)) return x;
    std::memset(out, 0, sizeof(double) * blockLength);
    return out;
}

} // namespace qel
