/*
 * Implements the COM-style objects a plug-in calls back into or reads from. HostApplication makes
 * messages and attribute lists on request, and ComponentHandler counts edits, gathers restart
 * flags and passes both on to observers. For processing, ParameterChanges hands out queues from a
 * fixed pool and EventList fills a fixed array; both are emptied by resetting a count, so old
 * contents stay in memory beyond that count and the index checks keep them out of reach. Calls
 * report failure through result codes or null pointers.
 */
#include "host_objects.h"

#include <vst3/helpers/strings.h>

#include <algorithm>

namespace vst3host {

tresult HostAttributeList::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (answerInterface<FUnknown, IAttributeList>(this, iid, obj) ||
        answerInterface<IAttributeList>(this, iid, obj))
        return kResultOk;
    *obj = nullptr;
    return kNoInterface;
}

tresult HostAttributeList::setInt(AttrID id, int64 value) {
    if (!id) return kInvalidArgument;
    // Each value type has its own map, so an integer and a float stored under the same id do not
    // replace one another.
    ints_[id] = value;
    return kResultOk;
}

tresult HostAttributeList::getInt(AttrID id, int64* value) {
    // A null id is turned into the end iterator and so reads as a missing entry; the caller's
    // value is left untouched.
    auto it = id ? ints_.find(id) : ints_.end();
    if (it == ints_.end() || !value) return kResultFalse;
    *value = it->second;
    return kResultOk;
}

tresult HostAttributeList::setFloat(AttrID id, double value) {
    if (!id) return kInvalidArgument;
    floats_[id] = value;
    return kResultOk;
}

tresult HostAttributeList::getFloat(AttrID id, double* value) {
    auto it = id ? floats_.find(id) : floats_.end();
    if (it == floats_.end() || !value) return kResultFalse;
    *value = it->second;
    return kResultOk;
}

tresult HostAttributeList::setString(AttrID id, const TChar* string) {
    if (!id || !string) return kInvalidArgument;
    strings_[id] = std::u16string(string);
    return kResultOk;
}

// Copies at most sizeInBytes and always terminates within the buffer.
tresult HostAttributeList::getString(AttrID id, TChar* string, uint32 sizeInBytes) {
    auto it = id ? strings_.find(id) : strings_.end();
    // The size is in bytes, not characters. A buffer too small for even the terminator is refused
    // here, because the subtraction below would otherwise wrap around to a huge count.
    if (it == strings_.end() || !string || sizeInBytes < sizeof(TChar)) return kResultFalse;
    // With 2-byte characters, a 10-byte buffer has room for 5, so at most 4 are copied and the
    // last place is kept for the terminator.
    size_t units = std::min<size_t>(it->second.size(), sizeInBytes / sizeof(TChar) - 1);
    std::copy_n(it->second.data(), units, string);
    string[units] = 0;
    return kResultOk;
}

tresult HostAttributeList::setBinary(AttrID id, const void* data, uint32 sizeInBytes) {
    // Null data is accepted when the size is 0, which stores an empty entry.
    if (!id || (!data && sizeInBytes)) return kInvalidArgument;
    auto* bytes = static_cast<const uint8*>(data);
    binaries_[id] = std::vector<uint8>(bytes, bytes + sizeInBytes);
    return kResultOk;
}

// Hands out a pointer into the stored vector, not a copy. It holds only until the same id is set
// again or the list is destroyed.
tresult HostAttributeList::getBinary(AttrID id, const void** data, uint32* sizeInBytes) {
    auto it = id ? binaries_.find(id) : binaries_.end();
    if (it == binaries_.end() || !data || !sizeInBytes) return kResultFalse;
    *data = it->second.data();
    *sizeInBytes = static_cast<uint32>(it->second.size());
    return kResultOk;
}

HostMessage::HostMessage() : attributes_(new HostAttributeList) {}

tresult HostMessage::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (answerInterface<FUnknown, IMessage>(this, iid, obj) || answerInterface<IMessage>(this, iid, obj))
        return kResultOk;
    *obj = nullptr;
    return kNoInterface;
}

tresult HostApplication::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (answerInterface<FUnknown, IHostApplication>(this, iid, obj) ||
        answerInterface<IHostApplication>(this, iid, obj) ||
        answerInterface<IPlugInterfaceSupport>(this, iid, obj))
        return kResultOk;
    *obj = nullptr;
    return kNoInterface;
}

tresult HostApplication::getName(String128 name) {
    if (!name) return kInvalidArgument;
    utf8ToField("vst3host", name, 128);
    return kResultOk;
}

// The two pointers refer to one object: unknown is used to ask for the wanted interface, made to
// give up the reference held since creation. The output is cleared before the ids are checked, so
// the early failures below leave null in it.
tresult HostApplication::createInstance(TUID cid, TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!cid || !iid) return kInvalidArgument;
    FObject* made = nullptr;
    FUnknown* unknown = nullptr;
    if (uidEqual(cid, IMessage::iid)) {
        auto* m = new HostMessage;
        made = m;
        unknown = static_cast<IMessage*>(m);
    } else if (uidEqual(cid, IAttributeList::iid)) {
        auto* a = new HostAttributeList;
        made = a;
        unknown = static_cast<IAttributeList*>(a);
    } else {
        return kNoInterface;
    }
    tresult result = unknown->queryInterface(iid, obj);
    // After a successful query the caller's own reference keeps the object alive; after a failed
    // one this release destroys it.
    made->release();
    return result == kResultOk ? kResultOk : kNoInterface;
}

tresult HostApplication::isPlugInterfaceSupported(const TUID iid) {
    const char* supported[] = {IComponent::iid,      IAudioProcessor::iid,
                               IEditController::iid, IConnectionPoint::iid,
                               IUnitInfo::iid,       ChannelContext::IInfoListener::iid};
    for (const char* s : supported)
        if (uidEqual(iid, s)) return kResultTrue;
    return kResultFalse;
}

tresult ComponentHandler::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (answerInterface<FUnknown, IComponentHandler>(this, iid, obj) ||
        answerInterface<IComponentHandler>(this, iid, obj) ||
        answerInterface<IComponentHandler2>(this, iid, obj) || answerInterface<IUnitHandler>(this, iid, obj))
        return kResultOk;
    *obj = nullptr;
    return kNoInterface;
}

tresult ComponentHandler::beginEdit(ParamID id) {
    // Goes up here and down in endEdit, so a balanced run of edits ends at 0 and a positive count
    // means an edit is still open.
    ++openEdits_;
    if (observer_) observer_(Edit::Begin, id, 0.0);
    return kResultOk;
}

tresult ComponentHandler::performEdit(ParamID id, ParamValue valueNormalized) {
    ++performedEdits_;
    if (observer_) observer_(Edit::Perform, id, valueNormalized);
    return kResultOk;
}

tresult ComponentHandler::endEdit(ParamID id) {
    --openEdits_;
    if (observer_) observer_(Edit::End, id, 0.0);
    return kResultOk;
}

tresult ComponentHandler::restartComponent(int32 flags) {
    // Requests pile up until clearRestartFlags: 2 followed by 8 leaves 10 here, while the observer
    // is given just the flags of the current call.
    restartFlags_ |= flags;
    if (restartObserver_) restartObserver_(flags);
    return kResultOk;
}

tresult ParamValueQueue::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (answerInterface<FUnknown, IParamValueQueue>(this, iid, obj) ||
        answerInterface<IParamValueQueue>(this, iid, obj))
        return kResultOk;
    *obj = nullptr;
    return kNoInterface;
}

tresult ParamValueQueue::getPoint(int32 index, int32* sampleOffset, ParamValue* value) {
    if (index < 0 || index >= count_ || !sampleOffset || !value) return kInvalidArgument;
    *sampleOffset = offsets_[index];
    *value = values_[index];
    return kResultOk;
}

tresult ParamValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32* index) {
    // A point at an offset already present replaces that point's value.
    int32 at = 0;
    while (at < count_ && offsets_[at] < sampleOffset) ++at;
    if (at < count_ && offsets_[at] == sampleOffset) {
        values_[at] = value;
    } else {
        // Only a new offset needs room, so a full queue still accepts a new value for an offset it
        // already holds.
        if (count_ >= kMaxPoints) return kResultFalse;
        // Shifts from the back so that no point is overwritten before it is moved. Adding offset
        // 32 to 0, 64, 128 finds place 1 and gives 0, 32, 64, 128.
        for (int32 i = count_; i > at; --i) {
            offsets_[i] = offsets_[i - 1];
            values_[i] = values_[i - 1];
        }
        offsets_[at] = sampleOffset;
        values_[at] = value;
        ++count_;
    }
    if (index) *index = at;
    return kResultOk;
}

tresult ParameterChanges::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (answerInterface<FUnknown, IParameterChanges>(this, iid, obj) ||
        answerInterface<IParameterChanges>(this, iid, obj))
        return kResultOk;
    *obj = nullptr;
    return kNoInterface;
}

IParamValueQueue* ParameterChanges::getParameterData(int32 index) {
    // The limit is the number of queues in use, not the pool size, since queues past it may still
    // hold points from before the last clear().
    if (index < 0 || index >= used_) return nullptr;
    return &queues_[static_cast<size_t>(index)];
}

IParamValueQueue* ParameterChanges::addParameterData(const ParamID* id, int32* index) {
    if (!id) return nullptr;
    for (int32 i = 0; i < used_; ++i) {
        if (queues_[static_cast<size_t>(i)].getParameterId() == *id) {
            if (index) *index = i;
            return &queues_[static_cast<size_t>(i)];
        }
    }
    // The pool does not grow: that would allocate, and would invalidate the queue pointers already
    // given out.
    if (used_ >= static_cast<int32>(queues_.size())) return nullptr;
    // clear() leaves the queues as they are, so a reused one must drop its old id and points here.
    queues_[static_cast<size_t>(used_)].reset(*id);
    if (index) *index = used_;
    return &queues_[static_cast<size_t>(used_++)];
}

// False means either that the pool has no queue left for a new parameter, or that its queue is
// full and has no point at this offset.
bool ParameterChanges::add(ParamID id, int32 sampleOffset, ParamValue value) {
    IParamValueQueue* queue = addParameterData(&id, nullptr);
    return queue && queue->addPoint(sampleOffset, value, nullptr) == kResultOk;
}

tresult EventList::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (answerInterface<FUnknown, IEventList>(this, iid, obj) || answerInterface<IEventList>(this, iid, obj))
        return kResultOk;
    *obj = nullptr;
    return kNoInterface;
}

tresult EventList::getEvent(int32 index, Event* e) {
    if (index < 0 || index >= count_ || !e) return kInvalidArgument;
    *e = events_[index];
    return kResultOk;
}

tresult EventList::addEvent(Event* e) {
    if (!e) return kInvalidArgument;
    if (count_ >= kMaxEvents) return kOutOfMemory;
    // Copies the structure alone; memory that an event points to, such as the bytes of a data
    // event, still belongs to the sender.
    events_[count_++] = *e;
    return kResultOk;
}

} // namespace vst3host
