// qel::CAudioVizCollector: the hand-over point between the producers of one plug-in instance's audio
// graph (meters) and its user interface (object "viz-collector", tag "audio:viz-collector").
//
// One entry per visualisation name: how many listen to it, and a bounded queue (the newest 1,024
// payloads) made with the entry. While somebody listens, the parameter "<name>-enable" is 1.0 and the
// producer runs; when the last listener goes it is set to 0.0 and the queue is dropped. Listening
// changes are batched under the audio environment's lock and applied by the audio thread once per
// host block. The user interface asks for a packet (writeVizData), which takes the queues.
//
// The export side (slots shared by the instances of one process) is not set up here: slotManager
// stays null and the export counts of an entry stay 0.
//
// Threads:
//   - audio thread: processBlock, submitVizData (no heap allocation; the queue lock is a spin lock
//     held only for an append; the "-enable" parameter's lock is only tried, a busy parameter keeps
//     its write for the next block);
//   - module initialisation and the channel message thread: getVizEntry;
//   - channel message thread: retainListener, releaseListener, writeVizData;
//   - the host's activation thread: clearPending.
//   entryLock, pendingLock and the audio environment's lock are never held two at a time, and
//   payloads are deleted only after the lock is released.
#pragma once

#include "Audio/CAudioVizData.h"
#include "Core/CObject.h"
#include "Core/CTreeMap.h"
#include "Core/CUpdateNotifier.h"
#include "Platform/Atomics.h"

#include <atomic>

namespace qel {

class CAudioEnv;
class CAudioParam;
class CAudioParamCollector;
class CAudioParamDef;
class CAudioVizCollector;
class CAudioVizSlotManager;

inline constexpr const char* kTagVizCollector = "audio:viz-collector";
inline constexpr const char* kAttrVizEnv = "env";
inline constexpr const char* kAttrVizParamCollector = "param-collector";
inline constexpr const char* kVizEnableDefPath = "audio.param-enable-viz";
inline constexpr const char* kVizEnableSuffix = "-enable";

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
    // The batch so far, taken under the audio environment's lock (the caller owns and frees it).
    CArray<TVizListenerRef>* takeListenerChanges();

    // Audio thread, once per host block, before its first chunk: applies the taken changes (the
    // array is only read; the caller frees it).
    void processBlock(const CArray<TVizListenerRef>* changes, bool force);
    // Audio thread: queues a payload for the name's listeners (the collector owns it from here).
    void submitVizData(TVizEntry* entry, CAudioVizData* payload);
    // Message thread: writes a packet of everything queued and sets the requested frame rate. A
    // stream failure is returned; the stream then receives an empty packet instead.
    [[nodiscard]] CError* writeVizData(COutputStream& out, double frameRate);
    // Drops everything queued (the plug-in was deactivated).
    void clearPending();

    CAudioVizSlotManager* slotManager = nullptr; // export side: not set up here
    const CAudioParamDef* enableVizDef = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* paramCollector = nullptr;

private:
    void changeListening(TVizEntry* entry, int32_t delta);
    void adjustListening(TVizEntry* entry, int32_t delta, int32_t group);
    // Writes the "-enable" parameter with a try-lock; false when it was busy.
    bool writeEnable(TVizEntry* entry, bool on);
    // Takes the entry's queue as a chain (under pendingLock); the caller deletes it.
    static CAudioVizData* takeQueue(TVizEntry* entry, int32_t* count);
    static void deleteChain(CAudioVizData* chain);

    CArray<TVizListenerRef>* listenerChanges = nullptr; // under env->lock
    plat::SpinLock entryLock;
    CTreeMap<CString, TVizEntry> entries;
    plat::SpinLock pendingLock;
    TVizEntry* retryHead = nullptr; // audio thread
};

extern const CCreatorEntry audioVizCreatorTable[];

} // namespace qel
