// qel::CAudioPresetBank: a named list of presets.
//
// Record: name, uint32_t preset count, the preset records in bank order. Bank files ("cbf") and the
// embedded factory bank "FactoryROM.cbf" hold one compressed block with the id "abnk" around it; the
// bank list of the application data ("alst") is a uint32_t bank count followed by bank records.
//
// Outside input: a failed load leaves the bank as it was.
//
// Threads: plain data; the registry uses banks under its own mutex.
#pragma once

#include "Audio/CAudioPreset.h"
#include "Core/Numeric.h"

namespace qel {

class CAudioPresetBank {
public:
    CAudioPresetBank() = default;
    CAudioPresetBank(const CAudioPresetBank&) = delete;
    CAudioPresetBank& operator=(const CAudioPresetBank&) = delete;

    [[nodiscard]] CError* save(COutputStream& stream) const;
    [[nodiscard]] CError* load(CInputStream& stream);
    [[nodiscard]] CError* loadFile(const CString& name);
    // Writes the bank as one compressed "abnk" block (a bank file).
    [[nodiscard]] CError* saveFile(COutputStream& stream) const;
    void setPresetCount(int32_t n);
    void addPresetCopy(const CAudioPreset& preset);
    void copyPresets(const COwnedArray<CAudioPreset>& other);
    CAudioPreset* addPreset();
    // Destination gets the source's name and deep copies of its presets sorted by lower-cased name.
    static void copySorted(const CAudioPresetBank& source, CAudioPresetBank& destination);
    static int compareNames(const void* a, const void* b);

    CString name;
    COwnedArray<CAudioPreset> presets;
};

// Ids of the compressed blocks of presets, banks and bank lists.
constexpr uint32_t kPresetBlockId = fourCC("aprs");
constexpr uint32_t kBankBlockId = fourCC("abnk");
constexpr uint32_t kBankListId = fourCC("alst");

} // namespace qel
