// qel::CAudioPreset: a named set of stored parameter values.
//
// The name is stored with the id of the registry that made it ("dove:Default"); the entries map each
// parameter's name within its registry to its entry bytes (uint32_t byte count on record; then the
// definition's full name and the parameter's storage record), in CString::compare order.
//
// Record: name, uint32_t entry count, per entry in name order the parameter name and the entry bytes.
// Preset files ("cpf") and the plug-in state hold one compressed block with the id "aprs" around it.
//
// Outside input: a record is read to its end or fails; a failed load leaves the preset as it was.
//
// Threads: plain data; the registry uses presets under its own mutex.
// Library: qel_audio_params.
#pragma once

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Core/CTreeMap.h"

namespace qel {

class CAudioPreset {
public:
    static void* operator new(std::size_t n) { return poolAlloc(n); }
    static void operator delete(void* p) {
        if (p) poolFree(p);
    }
    CAudioPreset() = default;
    ~CAudioPreset() { clear(); }
    CAudioPreset(const CAudioPreset&) = delete;
    CAudioPreset& operator=(const CAudioPreset&) = delete;

    [[nodiscard]] CError* save(COutputStream& stream) const;
    [[nodiscard]] CError* load(CInputStream& stream);
    [[nodiscard]] CError* loadFile(const CString& name);
    // Replaces the file at path with a preset file (one compressed "aprs" block); on failure the old
    // file stays as it was.
    [[nodiscard]] CError* writeFile(const CString& path) const;
    // Empties the entry map (the name stays).
    void clear();
    // Deep copy of name and entries.
    void copyFrom(const CAudioPreset& other);
    // Stores a copy of bytes as the entry of name (replacing an earlier one).
    void setEntry(const CString& name, const uint8_t* bytes, int32_t count);
    const CArray<uint8_t>* findEntry(const CString& name) const;
    int32_t getEntryCount() const { return entries.size(); }

    // Routing test of a stored routing preset, before it is loaded: false when it uses mid-side pairs
    // and the product has none, or routes the side-chain input while the product has none. The
    // entries looked at are "ms-pairs", "sidechain" and "sidechain-mute".
    static bool checkRoutingParams(const CTreeMap<CString, CArray<uint8_t>*>& entries, bool useMidSide,
                                   bool useSidechain);
    // Looks at group 0 of one entry: mode 0 or 2, true when some value (rounded) is not 0; mode 1,
    // true when some value i (rounded) differs from i. False when the entry cannot be read or holds
    // no element in group 0.
    static bool testStoredRouting(const CArray<uint8_t>& bytes, int32_t mode);

    CString name;
    CTreeMap<CString, CArray<uint8_t>*> entries;
};

} // namespace qel
