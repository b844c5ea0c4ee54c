// qel::CAudioParamCollector::CSharedParam: keeps one parameter in step with one entry of an
// application-data store, so that its value outlives the plug-in instance and every instance of the
// product shares it (the meter times, the oversampling choices, the colour scheme).
//
// Two listeners: the shared parameter itself listens to the collector for writes of its parameter
// and copies element 0 of group 0 into the store entry (raw bytes as an "adat" item, string and
// float values as "dstr" text, floats through element 0's converter); its data listener listens to
// the store entry and loads every change made by someone else into group 0 of the parameter. Each
// side marks its own writes with the shared parameter as source (parameter) or sender (store), and
// each listener ignores what the shared parameter wrote itself, so a change is never echoed back.
//
// Threads: onUpdate runs on the writer's thread inside the writer's locks; it only notes the value and
// queues a deferred notification on the collector, so the store is written when the outermost update
// bracket closes, after the writer has released its parameter locks. The data listener runs on the
// thread that wrote the store, inside the store's notification, and takes the parameter's lock while
// loading. Writing the store inside the parameter lock instead would let two instances that write
// their copies on two threads wait for each other (parameter lock, then the store's notification;
// store's notification, then the other parameter lock). Created while the process graph is set up,
// destroyed with the collector.
// Library: qel_audio_params.
#pragma once

#include "Audio/CAudioParamCollector.h"

namespace qel {

class CAudioParamCollector::CSharedParam : public CUpdateListener, private CAudioExtParamHostBridge {
public:
    // Hands store changes made by others to the owning shared parameter.
    class CDataListener : public CAppDataListener<CSharedParam> {
    public:
        void onUpdate(const void* message) override;
    };

    CSharedParam() = default;
    // Detaches from the store and from the collector.
    ~CSharedParam() override;

    // Finds the parameter, takes its default text, attaches to the collector, loads the store entry
    // into the parameter and attaches to the store entry.
    void init(CAudioParamCollector* collector, const CString& paramFullName, CAppData* dataStore,
              const CString& entryName);
    // Writes the store entry (or, without one, the default text) into group 0 of the parameter.
    void loadFromStore();
    // A write of the parameter (a TParamChangeNotice): notes element 0 of group 0 for the store and
    // asks the collector for a deferred notification.
    void onUpdate(const void* message) override;

    CDataListener dataListener;
    CAudioParamCollector* collector = nullptr;
    CAudioParam* parameter = nullptr;
    CAppData* store = nullptr;
    CString dataName;
    CString defaultText;

private:
    // The deferred notification: writes the noted value to the store, with this object as sender.
    void onExtParamValue(uint32_t code, double value) override;

    CRecursiveMutex pendingMutex; // innermost: guards the noted value only
    bool pending = false;         // a value is noted and a deferred notification queued
    bool pendingRaw = false;
    CString pendingText;
    CArray<uint8_t> pendingBytes;
};

} // namespace qel
