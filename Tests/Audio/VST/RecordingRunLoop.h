// A host's run loop for the adapter tests: it keeps the timers the plug-in registers, and the test fires
// them by hand on its own thread, as the host's main loop would. A test's component handler derives from
// it as well and answers Linux::IRunLoop in its queryInterface; RunLoopComponentHandler is such a
// handler with nothing else to answer.
#pragma once

#include <vst3/helpers/fobject.h>
#include <vst3/iplugview.h>
#include <vst3/ivsteditcontroller.h>

#include <algorithm>
#include <vector>

namespace vst3test {

class RecordingRunLoop : public Steinberg::Linux::IRunLoop {
public:
    Steinberg::tresult registerEventHandler(Steinberg::Linux::IEventHandler*,
                                            Steinberg::Linux::FileDescriptor) override {
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult unregisterEventHandler(Steinberg::Linux::IEventHandler*) override {
        return Steinberg::kResultOk;
    }
    Steinberg::tresult registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                     Steinberg::Linux::TimerInterval) override {
        timers.push_back(handler);
        return Steinberg::kResultOk;
    }
    Steinberg::tresult unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override {
        std::erase(timers, handler);
        return Steinberg::kResultOk;
    }
    void fireTimers() {
        for (Steinberg::Linux::ITimerHandler* t : std::vector<Steinberg::Linux::ITimerHandler*>(timers))
            t->onTimer();
    }

    std::vector<Steinberg::Linux::ITimerHandler*> timers;
};

// A component handler that offers the recording run loop and answers every report with kResultOk; a
// test's handler overrides the reports it counts or records.
class RunLoopComponentHandler : public Steinberg::FObject,
                                public Steinberg::Vst::IComponentHandler,
                                public RecordingRunLoop {
public:
    Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** obj) override {
        using namespace Steinberg;
        if (answerInterface<FUnknown, Vst::IComponentHandler>(this, iid, obj) ||
            answerInterface<Vst::IComponentHandler>(this, iid, obj) ||
            answerInterface<Linux::IRunLoop>(this, iid, obj))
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

} // namespace vst3test
