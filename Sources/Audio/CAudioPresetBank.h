// qel::CAudioPresetBank: a named list of presets.
//
// Record: name, uint32_t preset count, the preset records in bank order. Bank files ("cbf") and the
// embedded factory bank "FactoryROM.cbf" hold one compressed block with the id "abnk" around it; the
// bank list of the application data ("alst") is a uint32_t bank count followed by bank records
// (loadList, saveList).
//
// Outside input: a failed load leaves the bank as it was. A bank list grows one whole bank at a time
// as its record reads; its stored count sizes nothing. Files are written whole or not at all
// (CSystem::replaceFile).
//
// Threads: plain data; the registry uses banks under its own mutex.
// Library: qel_audio_params.
#pragma once

#include "Audio/CAudioPreset.h"
#include "Core/Numeric.h"

namespace qel {

constexpr char kErrBankListBank[] =
    "@qelstr_CAudioPresetBank_loadList_BankError Bank %1 of the bank list cannot be read.";

// The most banks a bank list holds, the most presets of one bank and of all banks of a list together:
// far more than anyone keeps, few enough that the preset manager and the preset lists show them at
// once. A record over a cap is refused before anything of it is read.
constexpr int32_t kMaxBanksInList = 1000;
constexpr int32_t kMaxPresetsInBank = 10000;
constexpr int32_t kMaxPresetsInList = 10000;
constexpr char kErrBankTooManyPresets[] =
    "@qelstr_CAudioPresetBank_load_TooManyPresets It holds %1 presets; a bank may hold %2.";
constexpr char kErrBankListTooManyBanks[] =
    "@qelstr_CAudioPresetBank_loadList_TooManyBanks It holds %1 banks; the list may hold %2.";
constexpr char kErrBankListTooManyPresets[] =
    "@qelstr_CAudioPresetBank_loadList_TooManyPresets Its banks hold more than %1 presets together; the list "
    "may hold %1.";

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
    // Replaces the file at path with a bank file; on failure the old file stays as it was.
    [[nodiscard]] CError* writeFile(const CString& path) const;

    // The bank list record. loadList destroys the banks, reads the count and appends each bank once
    // it has read whole; a short read, a damaged bank or a cap passed ends with its error, keeping the
    // banks read before it (the first kMaxBanksInList for a bank count over the cap). saveList writes the
    // count and every bank.
    [[nodiscard]] static CError* loadList(CInputStream& stream, COwnedArray<CAudioPresetBank>& banks);
    [[nodiscard]] static CError* saveList(COutputStream& stream, const COwnedArray<CAudioPresetBank>& banks);
    // Whether a load failed on one of the caps (its first line says which), not on damage.
    static bool isCapError(const CError* error);

    void setPresetCount(int32_t n);
    void addPresetCopy(const CAudioPreset& preset);
    void copyPresets(const COwnedArray<CAudioPreset>& other);
    CAudioPreset* addPreset();
    // Destination gets the source's name and deep copies of its presets sorted by lower-cased name.
    static void copySorted(const CAudioPresetBank& source, CAudioPresetBank& destination);
    static int compareNames(const void* a, const void* b);

    CString name;
    COwnedArray<CAudioPreset> presets;
    // A stored name that is not UTF-8 is kept: its bytes, and the text it was shown as. While the name
    // is that text, save writes the bytes back, so a later save of the banks does not rewrite it.
    CArray<uint8_t> storedNameBytes;
    CString storedNameText;
};

// Ids of the compressed blocks of presets, banks and bank lists.
constexpr uint32_t kPresetBlockId = fourCC("aprs");
constexpr uint32_t kBankBlockId = fourCC("abnk");
constexpr uint32_t kBankListId = fourCC("alst");

} // namespace qel
