// A host's run loop for the adapter tests: it keeps the timers and descriptor handlers the plug-in
// registers, and the test fires them by hand on its own thread, as the host's main loop would. A test's
// component handler derives from it as well and answers Linux::IRunLoop in its queryInterface;
// RunLoopComponentHandler is such a handler with nothing else to answer (LoopLessComponentHandler the same
// without the run loop); CountedRunLoop is the run loop alone as a counted object.
#pragma once

#include <vst3/helpers/fobject.h>
#include <vst3/iplugview.h>
#include <vst3/ivsteditcontroller.h>

#include <algorithm>
#include <vector>

namespace vst3test {

class RecordingRunLoop : public Steinberg::Linux::IRunLoop {
public:
    Steinberg::tresult registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                            Steinberg::Linux::FileDescriptor fd) override {
        if (!handler || refuseEventHandlers) return Steinberg::kInvalidArgument;
        eventHandlers.push_back(handler);
        descriptors.push_back(fd);
        return Steinberg::kResultOk;
    }
    Steinberg::tresult unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override {
        for (size_t i = eventHandlers.size(); i-- > 0;)
            if (eventHandlers[i] == handler) {
                eventHandlers.erase(eventHandlers.begin() + std::ptrdiff_t(i));
                descriptors.erase(descriptors.begin() + std::ptrdiff_t(i));
            }
        return Steinberg::kResultOk;
    }
    Steinberg::tresult registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                     Steinberg::Linux::TimerInterval interval) override {
        timers.push_back(handler);
        intervals.push_back(interval);
        return Steinberg::kResultOk;
    }
    Steinberg::tresult unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override {
        for (size_t i = timers.size(); i-- > 0;)
            if (timers[i] == handler) {
                timers.erase(timers.begin() + std::ptrdiff_t(i));
                intervals.erase(intervals.begin() + std::ptrdiff_t(i));
            }
        return Steinberg::kResultOk;
    }
    // Tells every registered handler that its descriptor is readable.
    void fireEventHandlers() {
        const auto handlers = eventHandlers;
        const auto fds = descriptors;
        for (size_t i = 0; i < handlers.size(); ++i) handlers[i]->onFDIsSet(fds[i]);
    }
    void fireTimers() {
        for (Steinberg::Linux::ITimerHandler* t : std::vector<Steinberg::Linux::ITimerHandler*>(timers))
            t->onTimer();
    }

    std::vector<Steinberg::Linux::ITimerHandler*> timers;
    std::vector<Steinberg::Linux::TimerInterval> intervals; // beside timers
    std::vector<Steinberg::Linux::IEventHandler*> eventHandlers;
    std::vector<Steinberg::Linux::FileDescriptor> descriptors; // beside eventHandlers
    bool refuseEventHandlers = false;
};

// A component handler that offers the recording run loop and answers every report with kResultOk; a
// test's handler overrides the reports it counts or records.
class CountedRunLoop : public Steinberg::FObject, public RecordingRunLoop {
public:
    Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** obj) override {
        using namespace Steinberg;
        if (answerInterface<FUnknown, Linux::IRunLoop>(this, iid, obj) ||
            answerInterface<Linux::IRunLoop>(this, iid, obj))
            return kResultOk;
        *obj = nullptr;
        return kNoInterface;
    }
    Steinberg::uint32 addRef() override { return FObject::addRef(); }
    Steinberg::uint32 release() override { return FObject::release(); }
};

// A component handler of a host that offers no run loop: it takes every edit and restart and does nothing
// with them; a test's handler derives from it and overrides what it looks at.
class LoopLessComponentHandler : public Steinberg::FObject, public Steinberg::Vst::IComponentHandler {
public:
    Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** obj) override {
        using namespace Steinberg;
        if (answerInterface<FUnknown, Vst::IComponentHandler>(this, iid, obj) ||
            answerInterface<Vst::IComponentHandler>(this, iid, obj))
            return kResultOk;
        *obj = nullptr;
        return kNoInterface;
    }
    Steinberg::uint32 addRef() override { return FObject::addRef(); }
    Steinberg::uint32 release() override { return FObject::release(); }
    Steinberg::tresult beginEdit(Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
    Steinberg::tresult performEdit(Steinberg::Vst::ParamID, Steinberg::Vst::ParamValue) override {
        return Steinberg::kResultOk;
    }
    Steinberg::tresult endEdit(Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
    Steinberg::tresult restartComponent(Steinberg::int32) override { return Steinberg::kResultOk; }
};

class RunLoopComponentHandler : public LoopLessComponentHandler, public RecordingRunLoop {
public:
    Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** obj) override {
        if (answerInterface<Steinberg::Linux::IRunLoop>(this, iid, obj)) return Steinberg::kResultOk;
        return LoopLessComponentHandler::queryInterface(iid, obj);
    }
    Steinberg::uint32 addRef() override { return FObject::addRef(); }
    Steinberg::uint32 release() override { return FObject::release(); }
};

// The host's frame around a view; it offers the recording run loop unless told not to.
class RecordingFrame : public Steinberg::FObject, public Steinberg::IPlugFrame, public RecordingRunLoop {
public:
    Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** obj) override {
        using namespace Steinberg;
        if (answerInterface<FUnknown, IPlugFrame>(this, iid, obj) ||
            answerInterface<IPlugFrame>(this, iid, obj) ||
            (offerRunLoop && answerInterface<Linux::IRunLoop>(this, iid, obj)))
            return kResultOk;
        *obj = nullptr;
        return kNoInterface;
    }
    Steinberg::uint32 addRef() override { return FObject::addRef(); }
    Steinberg::uint32 release() override { return FObject::release(); }
    Steinberg::tresult resizeView(Steinberg::IPlugView*, Steinberg::ViewRect*) override {
        return Steinberg::kResultFalse;
    }
    bool offerRunLoop = true;
};

} // namespace vst3test
