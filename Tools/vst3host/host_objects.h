// The host-side objects that vst3host hands to a plug-in: the host application (the context of
// initialize, also making messages and attribute lists), the component handler, parameter-change
// queues and an event list. All live on the host's main thread except the parameter changes and the
// event list, which the audio thread reads during process(); none of them allocates once set up.
#pragma once

#include <vst3/helpers/fobject.h>
#include <vst3/ivstaudioprocessor.h>
#include <vst3/ivstcomponent.h>
#include <vst3/ivsteditcontroller.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vst3host {

using namespace Steinberg;
using namespace Steinberg::Vst;

class HostAttributeList : public FObject, public IAttributeList {
public:
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }

    tresult setInt(AttrID id, int64 value) override;
    tresult getInt(AttrID id, int64* value) override;
    tresult setFloat(AttrID id, double value) override;
    tresult getFloat(AttrID id, double* value) override;
    tresult setString(AttrID id, const TChar* string) override;
    tresult getString(AttrID id, TChar* string, uint32 sizeInBytes) override;
    tresult setBinary(AttrID id, const void* data, uint32 sizeInBytes) override;
    tresult getBinary(AttrID id, const void** data, uint32* sizeInBytes) override;

private:
    std::map<std::string, int64> ints_;
    std::map<std::string, double> floats_;
    std::map<std::string, std::u16string> strings_;
    std::map<std::string, std::vector<uint8>> binaries_;
};

class HostMessage : public FObject, public IMessage {
public:
    HostMessage();
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }

    FIDString getMessageID() override { return id_.c_str(); }
    void setMessageID(FIDString id) override { id_ = id ? id : ""; }
    IAttributeList* getAttributes() override { return attributes_.get(); }

private:
    std::string id_;
    IPtr<HostAttributeList> attributes_;
};

class HostApplication : public FObject, public IHostApplication, public IPlugInterfaceSupport {
public:
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }

    tresult getName(String128 name) override;
    tresult createInstance(TUID cid, TUID iid, void** obj) override;
    tresult isPlugInterfaceSupported(const TUID iid) override;
};

// Records what the plug-in reports; restart requests are kept as flags for the host to act on. An
// observer, when set, also sees every edit as it arrives.
class ComponentHandler : public FObject,
                         public IComponentHandler,
                         public IComponentHandler2,
                         public IUnitHandler {
public:
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }

    tresult beginEdit(ParamID id) override;
    tresult performEdit(ParamID id, ParamValue valueNormalized) override;
    tresult endEdit(ParamID id) override;
    tresult restartComponent(int32 flags) override;
    tresult setDirty(TBool) override { return kResultOk; }
    tresult requestOpenEditor(FIDString) override { return kResultFalse; }
    tresult startGroupEdit() override { return kResultOk; }
    tresult finishGroupEdit() override { return kResultOk; }
    tresult notifyUnitSelection(UnitID) override { return kResultOk; }
    tresult notifyProgramListChange(ProgramListID, int32) override { return kResultOk; }

    enum class Edit { Begin, Perform, End };
    using EditObserver = std::function<void(Edit, ParamID, ParamValue)>;
    void setEditObserver(EditObserver observer) { observer_ = std::move(observer); }
    // Called with the flags of each restartComponent, after they are recorded.
    using RestartObserver = std::function<void(int32)>;
    void setRestartObserver(RestartObserver observer) { restartObserver_ = std::move(observer); }

    int32 openEdits() const { return openEdits_; }
    int32 performedEdits() const { return performedEdits_; }
    int32 restartFlags() const { return restartFlags_; }
    void clearRestartFlags() { restartFlags_ = 0; }

private:
    int32 openEdits_ = 0, performedEdits_ = 0, restartFlags_ = 0;
    EditObserver observer_;
    RestartObserver restartObserver_;
};

// A queue of at most kMaxPoints points, kept in order of sample offset.
class ParamValueQueue final : public IParamValueQueue {
public:
    static constexpr int32 kMaxPoints = 64;
    tresult queryInterface(const TUID iid, void** obj) override;
    // Owned by ParameterChanges; counting is a no-op.
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }

    ParamID getParameterId() override { return id_; }
    int32 getPointCount() override { return count_; }
    tresult getPoint(int32 index, int32* sampleOffset, ParamValue* value) override;
    tresult addPoint(int32 sampleOffset, ParamValue value, int32* index) override;

    void reset(ParamID id) {
        id_ = id;
        count_ = 0;
    }

private:
    ParamID id_ = kNoParamId;
    int32 count_ = 0;
    int32 offsets_[kMaxPoints] = {};
    ParamValue values_[kMaxPoints] = {};
};

class ParameterChanges : public FObject, public IParameterChanges {
public:
    explicit ParameterChanges(int32 maxQueues = 64) : queues_(static_cast<size_t>(maxQueues)) {}
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }

    int32 getParameterCount() override { return used_; }
    IParamValueQueue* getParameterData(int32 index) override;
    IParamValueQueue* addParameterData(const ParamID* id, int32* index) override;

    // Adds one point to the parameter's queue (creating the queue); false when full.
    bool add(ParamID id, int32 sampleOffset, ParamValue value);
    void clear() { used_ = 0; }

private:
    std::vector<ParamValueQueue> queues_;
    int32 used_ = 0;
};

class EventList : public FObject, public IEventList {
public:
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }

    int32 getEventCount() override { return count_; }
    tresult getEvent(int32 index, Event* e) override;
    tresult addEvent(Event* e) override;
    void clear() { count_ = 0; }

private:
    static constexpr int32 kMaxEvents = 256;
    Event events_[kMaxEvents] = {};
    int32 count_ = 0;
};

} // namespace vst3host
