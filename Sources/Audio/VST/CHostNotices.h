// qel::CHostNotices: what one plug-in instance has to tell its VST3 host, and the moment it may.
//
// A host is never called back from inside one of its own calls into a plug-in (setState,
// setParamNormalized, setupProcessing, ...): a host may wait there for the very thread that called us,
// and freeze (Ardour's preset box did). What the instance has to tell waits here, merged, and goes out
// at the first moment allowed:
//   - at once, on the main thread outside every call of the host (an editor's gesture, an undo);
//   - else from the host's run loop, on that loop's thread: a timer on the Linux::IRunLoop the instance
//     found (the factory's host context's, the host context's, the component handler's, or an open
//     editor frame's);
//   - else, for a host that offers no run loop, from the courier, a thread of the instance's own.
//
// The courier is no thread of the host's, and a host's handler may not be safe off its own thread (the
// VST3 interfaces ask for the UI thread): headless Ardour's preset cache, reached from
// notifyProgramListChange, crashed when the courier's call ran beside its main thread loading a session.
// So the courier tells only what a host needs to stay right and reads again by itself, restartComponent
// (the latency, for renders that line up; the values, for the host's controls), and only while the host
// has the instance active (before, the host may still be setting it up, and it reads the latency when it
// activates). An edit or the program's edit waiting for the courier becomes kParamValuesChanged (the host
// reads every value again, the program's too); the program list's change is not told (the host reads
// the list when it shows it). A run loop that comes later (an editor's frame) hears them as usual.
//
// What waits: one edit slot per host parameter holding the latest value (a newer edit replaces an
// older one; no edit is dropped), the program's edit, restart flags, the program list's change, and the
// latency. Beside each edit slot, whether a value the host holds moved through a change of the host's
// own (its program, its state): such values are no edits (the host made the change), but the host is
// asked once to read every value again (kParamValuesChanged), and only while one of them is still
// moved: a parameter the host writes itself meanwhile leaves nothing to tell of it. The latency is no
// flag: each send compares the latency the graph last reached with the one the host last read
// (getLatencySamples) and the one last told, and asks the host to read it again (kLatencyChanged) only
// when the host holds another one and was not told this one yet. Before the host's first read nothing
// is told (it reads the latency when it needs it).
//
// The courier guarantees:
//   - it sends once no call of the host into any instance of the module has run for kCourierQuietMs, or
//     after kCourierMaxWaitMs at the first moment no call runs, however busy the host keeps it, so a
//     host that calls all the time still hears; it never starts a send while a call of the host runs (a
//     host may answer a notice by calling the instance: Ardour stops and starts its processing from
//     inside restartComponent). It cannot guarantee that no call of the host starts while it sends: the
//     check and the send are not one step, and holding the host's calls back for it would be the very
//     wait that froze Ardour. Such a call runs beside the send, on the host's own thread;
//   - it holds no lock while it calls the host, and no call of ours waits for it: terminate and a new
//     component handler only close it or hand it the new handler; a send in progress ends with the
//     handler it started with, which it keeps referenced;
//   - it sends nothing while a run loop is there (the loop's timer does), and nothing while the instance
//     is not active;
//   - it ends once the notices close; the module's exit waits for the last one (at most
//     kCourierExitWaitMs).
//
// Usage (the adapter): a CHostCall on the stack of every host call; queueEdit / queueProgramEdit /
// queueRestart / queueProgramListChange for what has to be told; latencyMoved from wherever the
// latency moves (the audio thread too) and latencyRead from getLatencySamples; sendNowOrLater after a
// change; useRunLoop with the loop found (null for none); setActive with the host's setActive; close
// before the instance goes.
//
// Threads: queueEdit, dropEdit, editWaits, markValueMoved, dropValueMoved, queueRestart,
// queueProgramEdit, queueProgramListChange, latencyMoved and sendNowOrLater on any thread, the audio
// thread included (atomics and a semaphore post: no lock, no allocation; off the main thread they only
// wake the timer's or the courier's send); the gesture brackets, latencyRead, useRunLoop, setHandler,
// setActive, startCourier and close on the host's main thread; onTimer on the run loop's thread (the
// main thread); the courier's sends on its own thread.
// Library: qel_vst3.
#pragma once

#include <vst3/helpers/fobject.h>
#include <vst3/iplugview.h>
#include <vst3/ivsteditcontroller.h>

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qel {

// The instance side of a run-loop tick: work of the main thread that goes before the sends (a program
// point a processing queue left, and silent passes that make a setting changed while the host processes
// but sends no block, so that the sends tell the latency it brings).
class CHostNoticeOwner {
public:
    virtual void onHostLoopTick() = 0;

protected:
    ~CHostNoticeOwner() = default;
};

class CHostNotices : public Steinberg::FObject, public Steinberg::Linux::ITimerHandler {
public:
    // The run loop's timer period.
    static constexpr Steinberg::Linux::TimerInterval kTimerMs = 50;
    // The courier's quiet time without host calls, and its longest wait for one.
    static constexpr int kCourierQuietMs = 20;
    static constexpr int kCourierMaxWaitMs = 500;
    // How long the module's exit waits for couriers still finishing a send.
    static constexpr int kCourierExitWaitMs = 2000;

    // owner: told of each run-loop tick (main thread), until close. parameterCount: the edit slots, one
    // per host parameter id 0..count-1. programId: the id of the program parameter's edit.
    CHostNotices(CHostNoticeOwner* owner, uint32_t parameterCount, Steinberg::Vst::ParamID programId);
    ~CHostNotices() override;

    // ---- FUnknown (the run loop holds the notices as its timer handler) ----
    Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 addRef() override { return FObject::addRef(); }
    Steinberg::uint32 release() override { return FObject::release(); }

    // Marks a call of the host into any instance for its duration, on this thread. When it ends on the
    // main thread, what waits is handed to the timer or the courier.
    class CHostCall {
    public:
        explicit CHostCall(CHostNotices* notices);
        ~CHostCall();
        CHostCall(const CHostCall&) = delete;
        CHostCall& operator=(const CHostCall&) = delete;

    private:
        // Kept referenced: the call may close and drop the instance's notices (terminate).
        Steinberg::IPtr<CHostNotices> notices_;
    };
    // Marks the host's process call on this thread: nothing is sent from inside it (a host may process
    // on its main thread), and it does not count for the courier's quiet moment (a host processes all
    // the time). Touches only a thread-local counter.
    class CAudioCall {
    public:
        CAudioCall();
        ~CAudioCall();
        CAudioCall(const CAudioCall&) = delete;
        CAudioCall& operator=(const CAudioCall&) = delete;
    };
    static bool insideHostCall();
    // Starts and ends of the host's calls into any instance so far (process not counted): a call that
    // finds it two above what the previous call of its thread found follows that call directly.
    static uint64_t hostCallCount();

    // The host's main thread: the thread of the outermost initialize.
    void setMainThread(std::thread::id thread) { mainThread_.store(thread); }
    bool onMainThread() const { return std::this_thread::get_id() == mainThread_.load(); }
    // The host may be called now: on the main thread, outside every call of the host.
    bool mayCallHost() const { return !insideHostCall() && onMainThread(); }

    // The component handler everything goes to (null: none; what waits stays until one comes).
    void setHandler(Steinberg::Vst::IComponentHandler* handler);
    // The run loop whose timer sends (null: none, the courier sends). The previous one's timer goes.
    void useRunLoop(Steinberg::Linux::IRunLoop* loop);
    bool hasRunLoop() const { return runLoopPresent_.load(std::memory_order_acquire); }

    // ---- What waits ----
    // A host parameter's new value, to be told with performEdit (in the editor's open gesture, else a
    // bracket of its own).
    void queueEdit(Steinberg::Vst::ParamID id, double value);
    // The host's own value replaces a waiting edit of the parameter (nothing to echo).
    void dropEdit(Steinberg::Vst::ParamID id);
    // Whether an edit of the parameter waits: the host does not hold its value yet.
    bool editWaits(Steinberg::Vst::ParamID id) const;
    // The parameter's value moved from the one the host holds through a change of the host's own: the
    // host is asked to read the values again (kParamValuesChanged, one request for all that moved) once
    // sendNowOrLater follows the marks.
    void markValueMoved(Steinberg::Vst::ParamID id);
    // The host wrote the parameter itself: what it holds is its own newest value, nothing to tell.
    void dropValueMoved(Steinberg::Vst::ParamID id);
    void queueProgramEdit(double value);
    void queueRestart(Steinberg::int32 flags);
    void queueProgramListChange();
    // The graph's latency now (any thread, the audio thread too).
    void latencyMoved(uint32_t latency);
    // The host read the latency (getLatencySamples): nothing about it is outstanding.
    void latencyRead(uint32_t latency);

    // The editor's gesture on a host parameter (main thread): the host's bracket, counted, so that the
    // edits inside it are not bracketed again.
    void beginGesture(Steinberg::Vst::ParamID id);
    void endGesture(Steinberg::Vst::ParamID id);

    // Sends what waits at once when the host may be called, else wakes the timer's or the courier's send.
    void sendNowOrLater();

    // The host activated (true) or deactivated the instance (main thread). The courier sends only while
    // it is active; on activation it is woken for what waits.
    void setActive(bool active);

    // Starts the courier when the host offers no run loop (main thread; a host that processes may move the
    // latency from its audio thread, which cannot start a thread).
    void startCourier();
    // The instance goes: the timer is unregistered, the handler dropped and the courier ended (it is not
    // waited for). Main thread.
    void close();

    // ---- ITimerHandler (the run loop's thread) ----
    void onTimer() override;

    // The module's exit: waits, bounded, for couriers still finishing a send.
    static void awaitCouriersAtExit();

private:
    struct TEditSlot {
        std::atomic<bool> due{false};
        std::atomic<double> value{0.0};
        std::atomic<bool> moved{false}; // markValueMoved
    };
    // The slot of a host parameter or the program (null for another id).
    TEditSlot* slotOf(Steinberg::Vst::ParamID id);
    const TEditSlot* slotOf(Steinberg::Vst::ParamID id) const;
    bool anythingWaits() const;
    // What the courier does until the notices close (its own thread).
    void runCourier();
    // Wakes the courier (any thread): a semaphore post.
    void wake();
    // Sends through the handler, from the thread allowed to: the host's own (main thread, run loop), or
    // the courier (byCourier), which tells only restartComponent.
    void sendWaiting(bool byCourier = false);
    void sendEdit(Steinberg::Vst::IComponentHandler* handler, Steinberg::Vst::ParamID id, double value);

    CHostNoticeOwner* owner_; // null once closed
    const uint32_t parameterCount_;
    const Steinberg::Vst::ParamID programId_;
    std::unique_ptr<TEditSlot[]> edits_;
    TEditSlot programEdit_;
    std::atomic<Steinberg::int32> restartFlags_{0};
    std::atomic<bool> programListChanged_{false};
    // Latency: the graph's (any thread), the host's last read and the one last told (under mutex_; -1:
    // none yet).
    std::atomic<uint32_t> latency_{0};
    std::atomic<bool> latencyDue_{false};
    int64_t latencyReadByHost_ = -1;
    int64_t latencyTold_ = -1;

    std::atomic<std::thread::id> mainThread_;
    // Guards handler_, gestures_, the latency pair and the run loop; held only for these, never across a
    // call of the host.
    mutable std::mutex mutex_;
    Steinberg::IPtr<Steinberg::Vst::IComponentHandler> handler_;
    std::vector<int32_t> gestures_; // open gestures of the editor per parameter id
    Steinberg::IPtr<Steinberg::Linux::IRunLoop> runLoop_;
    std::atomic<bool> runLoopPresent_{false};

    sem_t courierWake_;
    std::atomic<bool> courierStarted_{false};
    std::atomic<bool> closed_{false};
    std::atomic<bool> active_{false};
};

} // namespace qel
