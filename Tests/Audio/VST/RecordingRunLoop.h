// A host's run loop for the adapter tests: it keeps the timers the plug-in registers, and the test fires
// them by hand on its own thread, as the host's main loop would. A test's component handler derives from
// it as well and answers Linux::IRunLoop in its queryInterface.
#pragma once

#include <vst3/iplugview.h>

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

} // namespace vst3test
