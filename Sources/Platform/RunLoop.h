// plat::RunLoop: the event loop of the framework's main thread, standing in for the host
// application's main run loop.
//
// Work posted with post() from any thread always runs later on the loop's thread, never inside
// post() itself (also when the loop's own thread posts). Repeating timers call back on the loop's
// thread at their interval; a late loop delivers one tick for the ticks it missed and keeps the
// timer's phase.
//
// The loop can be driven two ways:
// - run() on a thread of its own, until quit() (tests, stand-alone use);
// - from a host's run loop: the host watches fileDescriptor() for readability and calls
//   runPending() when it becomes readable (the editor inside a host).
// The thread that last entered run() or runPending(), or called bindToCurrentThread(), is the
// loop's thread; drive one loop from one thread at a time. current() gives, on any thread, the loop
// that thread drives, so that code running there (an event bridge) can find where to post.
//
// Timers follow the loop's clock: the system's monotonic clock by default, or a FakeClock, whose
// timers fire in the first pass that runs at or after their deadline in fake time (nothing wakes a
// sleeping loop for them). Other descriptors can be watched (watchDescriptor: their callback runs in
// the pass after they become ready), and pass hooks run at the end of every pass (a display
// connection reads its queued events and flushes there).
//
// Inside: an eventfd counts posts, one timerfd is armed for the earliest timer deadline (system clock
// only), and an epoll descriptor over both and the watched descriptors is the single descriptor a host
// needs to watch.
// Library: platform.
#pragma once

#include "Platform/Clock.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

struct epoll_event;

namespace plat {

class RunLoop {
public:
    using Task = std::function<void()>;
    using TimerId = uint64_t;
    using WatchId = uint64_t;
    using HookId = uint64_t;
    // Receives the epoll events that were ready (EPOLLIN, EPOLLERR, EPOLLHUP, ...).
    using WatchCallback = std::function<void(uint32_t readyEvents)>;

    // A loop timed by clock (null: the system's monotonic clock); the clock must outlive the loop.
    explicit RunLoop(Clock* clock = nullptr);
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Whether the system descriptors could be created; an invalid loop accepts no timers and
    // runs posted work only when driven.
    bool isValid() const { return epollFd_ >= 0; }
    // Readable while posted work or a timer is due. -1 when the loop is invalid.
    int fileDescriptor() const { return epollFd_; }

    // Any thread: queues task to run on the loop's thread during a later pass.
    void post(Task task);

    // Any thread: installs a repeating timer whose first tick comes one interval from now.
    // Returns 0 and sets id, or an errno value (EINVAL for an interval that is not positive,
    // or the system's code when the loop has no timer descriptor).
    int addTimer(double intervalSeconds, Task callback, TimerId& id);
    // Any thread: removes a timer; false when it does not exist. Called on the loop's thread
    // (also from the timer's own callback) the timer never calls back again; from another thread
    // a callback already under way may still finish.
    bool removeTimer(TimerId id);
    size_t timerCount() const;
    // Whether posted work waits for a pass.
    bool hasPostedWork() const;
    // The earliest timer deadline in the clock's nanoseconds; false when no timer is installed.
    bool nextTimerDueNs(int64_t& dueNs) const;
    const Clock& clock() const { return *clock_; }

    // Loop's thread: runs callback in the pass after fd becomes ready for events (EPOLLIN, ...),
    // level-triggered, until unwatchDescriptor. Returns 0 and sets id, or an errno value. The caller
    // keeps the descriptor open while it is watched.
    int watchDescriptor(int fd, uint32_t events, WatchCallback callback, WatchId& id);
    bool unwatchDescriptor(WatchId id);
    // Loop's thread: runs hook at the end of every pass until removed (not counted as work).
    HookId addPassHook(Task hook);
    bool removePassHook(HookId id);

    // Loop's thread: runs the work posted before this call and the timers that are due, without
    // blocking. Work posted meanwhile waits for the next pass. Returns the number of tasks and
    // ticks run.
    int runPending();
    // Runs passes, sleeping while nothing is due, until quit() is called.
    void run();
    // Any thread: makes run() return after its current pass.
    void quit();

    // Whether the calling thread is the one that drives the loop.
    bool isLoopThread() const;
    // Whether some thread drives (or is bound to) the loop.
    bool isBound() const { return owner_.load(std::memory_order_relaxed) != std::thread::id{}; }
    // Makes the calling thread the loop's thread before it first runs the loop.
    void bindToCurrentThread();
    // The loop the calling thread drives (bound, or last run on it), or null.
    static RunLoop* current();

private:
    struct Timer {
        int64_t intervalNs = 0;
        int64_t dueNs = 0;
        std::shared_ptr<Task> callback;
    };

    void wake();
    void drainEventFd();
    void rearmTimerFd(); // under mutex_
    // timerFdFired: the timer descriptor was readable at the pass's start (read only then).
    int runDueTimers(bool timerFdFired);
    // The watched descriptors among the pass's ready events.
    int runReadyWatches(const epoll_event* events, int count);
    void runPassHooks();

    Clock* clock_;
    int epollFd_ = -1;
    int eventFd_ = -1;
    int timerFd_ = -1;
    mutable std::mutex mutex_;
    std::deque<Task> tasks_;                                    // under mutex_
    std::map<TimerId, Timer> timers_;                           // under mutex_
    TimerId nextTimerId_ = 1;                                   // under mutex_
    std::map<WatchId, std::shared_ptr<WatchCallback>> watches_; // under mutex_
    std::map<WatchId, int> watchFds_;                           // under mutex_
    WatchId nextWatchId_ = 16;                      // under mutex_; below 16: the loop's own descriptors
    std::map<HookId, std::shared_ptr<Task>> hooks_; // under mutex_
    HookId nextHookId_ = 1;                         // under mutex_
    std::atomic<bool> quit_{false};
    std::atomic<std::thread::id> owner_{};
};

} // namespace plat
