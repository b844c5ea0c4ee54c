// qel::CAudioVizCollector: the hand-over point between the producers of one plug-in instance's audio
// graph (meters) and its user interface (object "viz-collector", tag "audio:viz-collector").
//
// One entry per visualisation name: how many listen to it, and a bounded queue (the newest 1,024
// payloads) made with the entry. While somebody listens, the parameter "<name>-enable" is 1.0 and the
// producer runs; when the last listener goes it is set to 0.0 and the queue is dropped. Listening
// changes are batched under the audio environment's lock and applied by the audio thread once per
// host block. The user interface asks for a packet (writeVizData), which takes the queues.
//
// Export side (CAudioVizCollectorExport.cpp), on when "export-slot-param" names a parameter: each of
// the eight channel groups may own one of the process-wide export slots (CAudioVizSlotManager), chosen
// by that parameter (slot number 1..48 per group, 0 or anything else: none). The collector offers a
// display name per wanted slot ("<n>: <instance> (<group>)`opt1=<a>`opt2=<b>"), counts the remote
// listenings of the names on its slots into its entries (so remote listeners switch producers on as
// own ones do), publishes payloads there for them, and reads what its own user interface asked for
// from other slots into its packets (time 0.0, `slot` = the slot index). A wanted slot owned by another
// instance is retried when the manager's change counter moves.
//
// Threads:
//   - audio thread: processBlock, takeMeterPayload, submitVizData (no heap allocation; the queue lock
//     is a spin lock held only for an append, the spare payloads' for a pointer; the "-enable" parameter's
//     lock is only tried, a busy parameter keeps its write for the next block);
//   - module initialisation and the channel message thread: getVizEntry;
//   - channel message thread: retainListener, releaseListener, writeVizData;
//   - the host's activation thread: clearPending.
//   - channel message thread: retainClientViz, releaseClientViz, writeExportSlotNames; threads that
//     write the name parameters: updateExportSlotNames (through the listeners).
//   entryLock, pendingLock and the audio environment's lock are never held two at a time, and
//   payloads are deleted only after the lock is released. On the audio thread the export side only
//   tries the slot manager's mutexes and the export-slot parameter's lock: a busy one moves the step
//   to the next block, and a payload that cannot be published is dropped (an own listener's queue
//   keeps its copy). writeVizData takes exportMutex first, then the manager's mutex, clientLock and
//   slot data mutexes one at a time.
// Library: qel_audio_graph.
#pragma once

#include "Audio/CAudioVizData.h"
#include "Audio/CAudioVizSlotManager.h"
#include "Core/CObject.h"
#include "Core/CStock.h"
#include "Core/CTreeMap.h"
#include "Core/CUpdateNotifier.h"
#include "Platform/Atomics.h"

#include <atomic>

namespace qel {

class CAudioEnv;
class CAudioParam;
class CAudioParamCollector;
class CAudioParamLock;
class CAudioParamDef;
class CAudioVizCollector;
class CAudioVizSlotManager;

inline constexpr const char* kTagVizCollector = "audio:viz-collector";
inline constexpr const char* kAttrVizEnv = "env";
inline constexpr const char* kAttrVizParamCollector = "param-collector";
inline constexpr const char* kVizEnableDefPath = "audio.param-enable-viz";
inline constexpr const char* kVizEnableSuffix = "-enable";
inline constexpr const char* kAttrVizExportSlotParam = "export-slot-param";
inline constexpr const char* kAttrVizExportOptParam1 = "export-opt-param1";
inline constexpr const char* kAttrVizExportOptParam2 = "export-opt-param2";
inline constexpr const char* kParamVizGroupNames = "plugin.modMain.io-params.group-names";
inline constexpr const char* kParamVizInstanceName = "plugin.modMain.instance-name";
inline constexpr const char* kParamVizHostTrackName = "plugin.modMain.host-track-name";

// A producer's handle on a visualisation name; lives as long as the collector.
struct TVizEntry {
    static constexpr int32_t kGroups = 8;
    static constexpr int32_t kQueueLength = 1024;

    CAudioVizCollector* collector = nullptr;
    int32_t listenCount = 0;       // own and remote listenings (audio thread)
    int32_t exportListenCount = 0; // the remote part
    int32_t elementListenCount[kGroups] = {};
    const CString* name = nullptr;

    // The "-enable" parameter, found when the entry is made.
    std::atomic<CAudioParam*> enableParam{nullptr};
    // Queue ring under the collector's pendingLock.
    CAudioVizData** queue = nullptr;
    int32_t queueHead = 0;
    int32_t queueCount = 0;
    // Audio thread: an "-enable" write that found the parameter busy (-1 none, else 0 or 1).
    int32_t enableRetry = -1;
    TVizEntry* nextRetry = nullptr;

    TVizEntry() = default;
    ~TVizEntry();
    TVizEntry(const TVizEntry&) = delete;
    TVizEntry& operator=(const TVizEntry&) = delete;
};

// A batched listening change.
struct TVizListenerRef {
    TVizEntry* entry;
    int32_t delta;
};

// Listenings of a name on one export slot.
struct TVizSlotCount {
    uint32_t slot;
    int32_t count;
};
// Name -> listenings per slot (clientChanges, subscriptions).
struct TVizExportMap : CTreeMap<CString, CArray<TVizSlotCount>>, CPoolAllocated {};

class CAudioVizCollector : public CObject, public CUpdateNotifier {
public:
    static CObject* create() { return new CAudioVizCollector(); }

    CAudioVizCollector() = default;
    ~CAudioVizCollector() override;

    [[nodiscard]] CError* init() override;
    void releaseLinks() override;

    // Finds or makes the entry of a name (never on the audio thread: a new entry allocates).
    TVizEntry* getVizEntry(const CString& name);
    // Batched listening changes, applied at the next processBlock.
    void retainListener(TVizEntry* entry) { changeListening(entry, +1); }
    void releaseListener(TVizEntry* entry) { changeListening(entry, -1); }
    // The batch so far, taken under the audio environment's lock. The audio thread hands it back with
    // retireListenerChanges once applied; the message thread frees retired batches on its next change,
    // so the audio thread never frees memory of the system heap (unless all retire slots are full).
    CArray<TVizListenerRef>* takeListenerChanges();
    void retireListenerChanges(CArray<TVizListenerRef>* changes);

    // Audio thread, once per host block, before its first chunk: applies the taken changes (the
    // array is only read; the caller frees it).
    void processBlock(const CArray<TVizListenerRef>* changes, bool force);
    // Audio thread: a meter payload to fill and submit, as newly made: a spare one, else one from the
    // pool.
    CAudioVizDataMeter* takeMeterPayload();
    // Tests: spare meter payloads kept, and the takes that found none.
    int32_t spareMeterCount() { return spareMeters.keptCount(); }
    uint64_t spareMeterMisses() const { return spareMeters.misses(); }
    // Audio thread: queues a payload for the name's listeners (the collector owns it from here).
    void submitVizData(TVizEntry* entry, CAudioVizData* payload);
    // Message thread: writes a packet of everything queued and sets the requested frame rate. A
    // stream failure is returned; the stream then receives an empty packet instead.
    [[nodiscard]] CError* writeVizData(COutputStream& out, double frameRate);
    // Drops everything queued (the plug-in was deactivated), and the data published in own slots.
    void clearPending();

    // --- Export side ---
    static constexpr uint32_t kNoSlot = CAudioVizSlotManager::kNoSlot;

    // The plug-in core's hand-over, under the audio environment's lock: takes exportSlotsChanged (false
    // without a slot manager), the force argument of the next processBlock.
    bool takeExportSlotsChanged();
    // Any thread but the audio thread: offers this instance's display names of its wanted slots, made
    // from the last values read of the six parameters (see the listeners).
    void updateExportSlotNames();
    // Audio thread (processBlock): follows the export-slot parameter, giving up and acquiring slots.
    void refreshExportSlots();
    // Channel message thread: "listen-viz" / "unlisten-viz" of a name on slot 0..47 (any other slot
    // number is ignored). Counted on the slot at once; subscribed at the next packet.
    void retainClientViz(uint32_t slot, const CString& name) { changeClientViz(slot, name, +1); }
    void releaseClientViz(uint32_t slot, const CString& name) { changeClientViz(slot, name, -1); }
    // The "export-slot-names" body: uint32_t 0 without a slot manager.
    [[nodiscard]] CError* writeExportSlotNames(COutputStream& out);

    // Listeners on the export-slot parameter and on the five name parameters. Each reads only the
    // parameter it listens to, under the writer's own lock, and keeps its value for the names: taking
    // another parameter's lock inside a notification would invert the order of parameter lock and
    // notifier mutex that every write takes.
    class CExportSlotParamListener : public CUpdateListener {
    public:
        explicit CExportSlotParamListener(CAudioVizCollector* owner) : owner(owner) {}
        ~CExportSlotParamListener() override { detach(); }
        void onUpdate(const void* message) override;
        CAudioVizCollector* owner;
    };
    class CNameParamListener : public CUpdateListener {
    public:
        CNameParamListener(CAudioVizCollector* owner, int32_t which) : owner(owner), which(which) {}
        ~CNameParamListener() override { detach(); }
        void onUpdate(const void* message) override;
        CAudioVizCollector* owner;
        int32_t which; // the parameter's place among the six
    };
    // The six parameters: export slot, group names, instance name, host track name, options 1 and 2.
    enum : int32_t { paramSlot, paramGroupNames, paramInstanceName, paramTrackName, paramOpt1, paramOpt2 };
    static constexpr int32_t kExportParamCount = 6;

    CAudioVizSlotManager* slotManager = nullptr;
    CRecursiveMutex exportMutex;
    uint32_t lastPacketCounter = kNoSlot;
    uint32_t lastBlockCounter = kNoSlot;
    const CAudioParamDef* enableVizDef = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* paramCollector = nullptr;
    // Export state of the audio thread (the slot fields are also read at releaseLinks/clearPending,
    // when no block runs).
    uint32_t exportSlotIndex[TVizEntry::kGroups] = {kNoSlot, kNoSlot, kNoSlot, kNoSlot,
                                                    kNoSlot, kNoSlot, kNoSlot, kNoSlot};
    CAudioVizSlot* exportSlot[TVizEntry::kGroups] = {};
    int32_t acquiredSlotCount = 0;
    uint8_t exportSlotsChanged = 1; // under env->lock
    uint32_t instanceSerial = 0;
    uint8_t slotRetryPending = 0;

private:
    void changeListening(TVizEntry* entry, int32_t delta);
    // Export side.
    [[nodiscard]] CError* setUpExport(const CString& slotParamName);
    void exportBlockStep(bool force);
    // Publishes a payload for the remote listeners of its group's slot; true when the payload itself
    // went there (the entry has no own listener), so the caller no longer owns it.
    bool publishExport(TVizEntry* entry, CAudioVizData* payload);
    // Appends the groups read from export slots to a packet; true when the slot names changed since
    // the last packet.
    bool readExports(COutputStream& packet);
    void changeClientViz(uint32_t slot, const CString& name, int32_t delta);
    // Find or insert for the audio thread: a new entry gets no queue and no parameter here (pool
    // memory only); getVizEntry completes it.
    TVizEntry* exportEntry(const CString& name);
    // Audio thread: the export-slot parameter's eight numbers (element i of the first group, rounded);
    // false when the parameter is busy.
    bool tryReadSlotNumbers(int32_t* values);
    // Reads one of the six parameters into nameValues; outer: the writer's lock on it, or null.
    void readNameValue(int32_t which, CAudioParamLock* outer);
    void clearExportData();
    void releaseExportLinks();
    void adjustListening(TVizEntry* entry, int32_t delta, int32_t group);
    // Writes the "-enable" parameter with a try-lock; false when it was busy.
    bool writeEnable(TVizEntry* entry, bool on);
    // Takes the entry's queue as a chain (under pendingLock); the caller deletes it.
    static CAudioVizData* takeQueue(TVizEntry* entry, int32_t* count);
    static void deleteChain(CAudioVizData* chain);
    // Keeps the chain's meter payloads among the spare ones while there is room, and deletes the rest
    // (pendingLock not held).
    void recycleChain(CAudioVizData* chain);

    CArray<TVizListenerRef>* listenerChanges = nullptr; // under env->lock
    // Applied batches waiting for the message thread to free them.
    static constexpr int kRetireSlots = 8;
    std::atomic<CArray<TVizListenerRef>*> retiredChanges[kRetireSlots] = {};
    void freeRetiredChanges();
    plat::SpinLock entryLock;
    CTreeMap<CString, TVizEntry> entries;
    plat::SpinLock pendingLock;
    // Meter payloads to fill again: a payload the user interface wrote, or a full queue or a silenced
    // name dropped, comes back here instead of being freed, and every entry brings a queue's worth made
    // with it, so that a backlog the user interface has not taken needs no payload from the pool on the
    // audio thread.
    static constexpr int32_t kSpareMetersPerEntry = TVizEntry::kQueueLength;
    CStock<CAudioVizDataMeter> spareMeters;
    TVizEntry* retryHead = nullptr; // audio thread
    plat::SpinLock clientLock;
    TVizExportMap* clientChanges = nullptr; // under clientLock
    TVizExportMap subscriptions;            // under exportMutex
    CExportSlotParamListener* exportSlotListener = nullptr;
    CAudioParam* exportParams[kExportParamCount] = {};
    CNameParamListener* nameListeners[kExportParamCount - 1] = {};
    // The six parameters' values as last read, under namesMutex (taken inside notifications, before
    // the manager's mutex, never the other way).
    struct TNameValues {
        int32_t numbers[3][TVizEntry::kGroups] = {}; // slot numbers, options 1 and 2
        CString groupNames[TVizEntry::kGroups];
        CString instanceName;
        CString trackName;
    };
    CRecursiveMutex namesMutex;
    TNameValues nameValues;
    bool slotRefreshBusy = false;            // audio thread: refresh again at the next block
    bool dropRetry[TVizEntry::kGroups] = {}; // audio thread: unwanted records still to drop
};

extern const CCreatorEntry audioVizCreatorTable[];

} // namespace qel
