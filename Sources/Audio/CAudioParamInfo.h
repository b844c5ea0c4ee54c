// qel::CAudioParamInfo: the complete description of one parameter.
//
// Shape (element size, data type, single group, single element), flags, names, one converter with
// minimum and maximum per component, state names, switch values and the default values. A parameter
// definition fills one from its attribute texts; live parameters and converters read it.
//
// Record (version 1): flags global, storable, persistent; visual name, name, registry name; element
// size, data type, single-group and single-element flags; per component converter name, f64 min and
// max; state count and pairs of names; switch count and pairs (f64, name); the default storage record.
//
// Threads: filled once before any reader exists, then read from any thread without locks.
// Library: qel_audio_params.
#pragma once

#include "Audio/CAudioParamStorage.h"

namespace qel {

class CAudioParamConverter;
class CObject;

class CAudioParamInfo {
public:
    CAudioParamInfo() = default;
    CAudioParamInfo(const CAudioParamInfo&) = delete;
    CAudioParamInfo& operator=(const CAudioParamInfo&) = delete;
    static void* operator new(std::size_t n) { return poolAlloc(n); }
    static void operator delete(void* p) {
        if (p) poolFree(p);
    }

    CAudioParamFormat getFormat() const { return {elementSize, dataType, isSingleGroup, isSingleElement}; }

    [[nodiscard]] CError* parseConverterNames();
    [[nodiscard]] CError* parseMinMaxValues(const CString& minText, const CString& maxText);
    // States listed in the text, or taken from the first bank of a bank list ("alst") of the
    // application data: "@/key" reads the global store, "@key" the local one (Core/CAppData.h).
    [[nodiscard]] CError* parseStateNames(CObject* definition, const CString& text);
    bool getSwitchValue(const CString& text, double& value) const;
    bool getSwitchName(CString& text, double value) const;

    [[nodiscard]] CError* save(COutputStream& stream) const;
    [[nodiscard]] CError* load(CInputStream& stream);
    // Loads into *slot, creating the info when the slot is empty; a failed load empties the slot.
    [[nodiscard]] static CError* loadNew(CAudioParamInfo*& slot, CInputStream& stream);

    int32_t elementSize = 0;
    uint32_t dataType = 0;
    uint8_t isSingleGroup = 0;
    uint8_t isSingleElement = 0;
    uint8_t isGlobal = 0;
    uint8_t isStorable = 0;
    uint8_t isPersistent = 0;
    CString visualName;
    CString name;
    CString registryName;
    CArray<CString*> converterNames;
    CArray<CAudioParamConverter*> converters;
    CArray<double> maxValues;
    CArray<double> minValues;
    CArray<CString*> stateNames;
    CArray<CString*> stateShortNames;
    CArray<double> switchValues;
    CArray<CString*> switchNames;
    CAudioParamStorage defaults;
};

} // namespace qel
