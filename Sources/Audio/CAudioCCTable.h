// qel::CAudioCCTable ("audio:cctable", the instance's "plugin.cctable"): assigns parameters to the 128
// MIDI controller numbers. It reads the assignments once, at set-up, from the item "ccmap" of the local
// application-data store; later changes of the item are not followed.
//
// "ccmap" ("adat", little-endian): uint32_t entry count, then per entry uint32_t controller number and the
// parameter's name (uint32_t byte length, UTF-8). A later entry for a controller replaces an earlier one.
// A controller number of 128 or more names no slot: the entry is skipped with a console line. A cut
// item keeps the entries read before the cut and prints the stream's error; set-up still succeeds.
//
// Names become parameters through the resolver (the parameter collector), which finds a parameter by
// name without creating one; without a resolver, or for an unknown name, the slot stays empty.
//
// Threads: set-up runs on the host's main thread; the slots are guarded by the table's recursive
// mutex, which a reader of the slots takes too.
// Library: qel_audio_params.
#pragma once

#include "Core/CAppData.h"
#include "Core/CObject.h"

namespace qel {

class CAudioParam;

// Finds an existing live parameter by name (null when there is none).
class CAudioParamResolver {
public:
    virtual ~CAudioParamResolver() = default;
    virtual CAudioParam* findExistingParam(const CString& name) = 0;
};

class CAudioCCTable : public CObject, public CAppDataListener<CAudioCCTable> {
public:
    static constexpr int32_t kSlotCount = 128;

    CAudioCCTable();
    ~CAudioCCTable() override = default;

    // Listens to "ccmap" of the local store and loads the map; a load error is printed, not returned.
    [[nodiscard]] CError* initChilds() override;
    // Reads "ccmap" into the slots (all cleared first).
    [[nodiscard]] CError* loadMap();
    // A changed map is not reloaded.
    void onUpdate(const void*) override {}
    void releaseLinks() override;

    // The parameter of a controller number (null when unassigned or out of range).
    CAudioParam* getSlot(int32_t controller);

    // Set by the owner before set-up.
    CAudioParamResolver* resolver = nullptr;

private:
    CRecursiveMutex mutex;
    CAudioParam* slots[kSlotCount] = {};
};

CObject* createAudioCCTable();

} // namespace qel
