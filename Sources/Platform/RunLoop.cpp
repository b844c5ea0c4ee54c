#include "Platform/RunLoop.h"

#include "Platform/Clock.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

namespace plat {

namespace {
// epoll tags of the loop's own descriptors; watched descriptors carry their watch id (16 and up).
constexpr uint64_t kTagEventFd = 1;
constexpr uint64_t kTagTimerFd = 2;

// The tag travels in the event's pointer field, as a number.
void setTag(epoll_event& ev, uint64_t tag) {
    ev.data.ptr = reinterpret_cast<void*>(uintptr_t(tag));
}
uint64_t tagOf(const epoll_event& ev) {
    return uint64_t(reinterpret_cast<uintptr_t>(ev.data.ptr));
}
} // namespace

RunLoop::RunLoop(Clock* clock) : clock_(clock ? clock : &monotonicClock()) {
    eventFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    bool ok = eventFd_ >= 0 && timerFd_ >= 0 && epollFd_ >= 0;
    for (auto [fd, tag] : {std::pair{eventFd_, kTagEventFd}, std::pair{timerFd_, kTagTimerFd}}) {
        if (!ok) break;
        epoll_event ev{};
        ev.events = EPOLLIN;
        setTag(ev, tag);
        ok = epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) == 0;
    }
    if (!ok) {
        for (int* fd : {&eventFd_, &timerFd_, &epollFd_}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
    }
}

namespace {
// The loop the thread drives; cleared when that loop is destroyed on the thread.
thread_local RunLoop* currentLoop = nullptr;
} // namespace

RunLoop::~RunLoop() {
    if (currentLoop == this) currentLoop = nullptr;
    for (int fd : {epollFd_, timerFd_, eventFd_})
        if (fd >= 0) close(fd);
}

void RunLoop::wake() {
    if (eventFd_ < 0) return;
    const uint64_t one = 1;
    // The counter cannot overflow in practice; a full counter still leaves the descriptor readable.
    [[maybe_unused]] ssize_t n = write(eventFd_, &one, sizeof one);
}

void RunLoop::drainEventFd() {
    if (eventFd_ < 0) return;
    uint64_t count = 0;
    [[maybe_unused]] ssize_t n = read(eventFd_, &count, sizeof count);
}

void RunLoop::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake();
}

int RunLoop::addTimer(double intervalSeconds, Task callback, TimerId& id) {
    if (!(intervalSeconds > 0) || !std::isfinite(intervalSeconds)) return EINVAL;
    if (timerFd_ < 0) return ENODEV;
    std::lock_guard lock(mutex_);
    Timer timer;
    timer.intervalNs = std::max<int64_t>(1, int64_t(std::llround(intervalSeconds * 1e9)));
    timer.dueNs = clock_->nowNs() + timer.intervalNs;
    timer.callback = std::make_shared<Task>(std::move(callback));
    id = nextTimerId_++;
    timers_.emplace(id, std::move(timer));
    rearmTimerFd();
    return 0;
}

bool RunLoop::removeTimer(TimerId id) {
    std::lock_guard lock(mutex_);
    if (timers_.erase(id) == 0) return false;
    rearmTimerFd();
    return true;
}

size_t RunLoop::timerCount() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

bool RunLoop::hasPostedWork() const {
    std::lock_guard lock(mutex_);
    return !tasks_.empty();
}

bool RunLoop::nextTimerDueNs(int64_t& dueNs) const {
    std::lock_guard lock(mutex_);
    bool any = false;
    for (const auto& [id, timer] : timers_) {
        if (!any || timer.dueNs < dueNs) dueNs = timer.dueNs;
        any = true;
    }
    return any;
}

int RunLoop::watchDescriptor(int fd, uint32_t events, WatchCallback callback, WatchId& id) {
    if (fd < 0 || !callback) return EINVAL;
    if (epollFd_ < 0) return ENODEV;
    std::lock_guard lock(mutex_);
    const WatchId newId = nextWatchId_++;
    epoll_event ev{};
    ev.events = events;
    setTag(ev, newId);
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) return errno;
    watches_.emplace(newId, std::make_shared<WatchCallback>(std::move(callback)));
    watchFds_.emplace(newId, fd);
    id = newId;
    return 0;
}

bool RunLoop::unwatchDescriptor(WatchId id) {
    std::lock_guard lock(mutex_);
    auto it = watchFds_.find(id);
    if (it == watchFds_.end()) return false;
    // The descriptor may already be closed; the kernel then dropped it from the set by itself.
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, it->second, nullptr);
    watchFds_.erase(it);
    watches_.erase(id);
    return true;
}

RunLoop::HookId RunLoop::addPassHook(Task hook) {
    std::lock_guard lock(mutex_);
    const HookId id = nextHookId_++;
    hooks_.emplace(id, std::make_shared<Task>(std::move(hook)));
    return id;
}

bool RunLoop::removePassHook(HookId id) {
    std::lock_guard lock(mutex_);
    return hooks_.erase(id) != 0;
}

int RunLoop::runReadyWatches(const epoll_event* events, int count) {
    int ran = 0;
    for (int i = 0; i < count; ++i) {
        if (tagOf(events[i]) < 16) continue;
        std::shared_ptr<WatchCallback> callback;
        {
            std::lock_guard lock(mutex_);
            auto it = watches_.find(tagOf(events[i]));
            if (it == watches_.end()) continue; // unwatched by an earlier callback
            callback = it->second;
        }
        (*callback)(events[i].events);
        ++ran;
    }
    return ran;
}

void RunLoop::runPassHooks() {
    std::vector<std::shared_ptr<Task>> hooks;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, hook] : hooks_) hooks.push_back(hook);
    }
    for (const auto& hook : hooks) (*hook)();
}

void RunLoop::rearmTimerFd() {
    // A fake clock's deadlines mean nothing to the kernel: its timers run in the passes.
    if (timerFd_ < 0 || !clock_->isSystemMonotonic()) return;
    int64_t earliest = 0;
    for (const auto& [id, timer] : timers_)
        if (earliest == 0 || timer.dueNs < earliest) earliest = timer.dueNs;
    itimerspec spec{};
    if (earliest > 0) {
        // An absolute deadline already past fires at once; 0 would disarm, so keep it positive.
        spec.it_value.tv_sec = earliest / 1000000000;
        spec.it_value.tv_nsec = earliest % 1000000000;
        if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
    }
    timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

int RunLoop::runDueTimers(bool timerFdFired) {
    if (timerFd_ < 0) return 0;
    if (timerFdFired) {
        uint64_t expirations = 0;
        [[maybe_unused]] ssize_t n = read(timerFd_, &expirations, sizeof expirations);
    }
    int ran = 0;
    const int64_t now = clock_->nowNs();
    // Collect the due ids first: callbacks may add or remove timers.
    std::vector<TimerId> due;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, timer] : timers_)
            if (timer.dueNs <= now) due.push_back(id);
    }
    for (TimerId id : due) {
        std::shared_ptr<Task> callback; // shared: the timer may be removed during the call
        {
            std::lock_guard lock(mutex_);
            auto it = timers_.find(id);
            if (it == timers_.end()) continue; // removed by an earlier callback of this pass
            Timer& timer = it->second;
            // Next deadline on the timer's phase, after now: missed ticks collapse into this one.
            const int64_t late = now - timer.dueNs;
            timer.dueNs += (late / timer.intervalNs + 1) * timer.intervalNs;
            callback = timer.callback;
        }
        (*callback)();
        ++ran;
    }
    // The descriptor stays armed for the same deadline when nothing fired.
    if (ran == 0 && !timerFdFired) return 0;
    std::lock_guard lock(mutex_);
    rearmTimerFd();
    return ran;
}

void RunLoop::bindToCurrentThread() {
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    currentLoop = this;
}

RunLoop* RunLoop::current() {
    return currentLoop;
}

int RunLoop::runPending() {
    bindToCurrentThread();
    // What is ready, asked once: an idle pass reads no descriptor and re-arms no timer.
    epoll_event events[16];
    const int ready = epollFd_ >= 0 ? std::max(0, epoll_wait(epollFd_, events, 16, 0)) : 0;
    bool posted = epollFd_ < 0, timerFdFired = false;
    for (int i = 0; i < ready; ++i) {
        posted = posted || tagOf(events[i]) == kTagEventFd;
        timerFdFired = timerFdFired || tagOf(events[i]) == kTagTimerFd;
    }
    if (posted) drainEventFd();
    std::deque<Task> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(tasks_);
    }
    int ran = 0;
    for (Task& task : batch) {
        task();
        ++ran;
    }
    ran += runDueTimers(timerFdFired);
    ran += runReadyWatches(events, ready);
    runPassHooks();
    // Work posted during this pass keeps the descriptor readable for the next one.
    std::lock_guard lock(mutex_);
    if (!tasks_.empty()) {
        const uint64_t one = 1;
        if (eventFd_ >= 0) [[maybe_unused]]
            ssize_t n = write(eventFd_, &one, sizeof one);
    }
    return ran;
}

void RunLoop::run() {
    bindToCurrentThread();
    for (;;) {
        runPending();
        if (quit_.exchange(false)) break;
        if (epollFd_ >= 0) {
            epoll_event events[8];
            epoll_wait(epollFd_, events, 8, -1);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

void RunLoop::quit() {
    quit_.store(true);
    wake();
}

bool RunLoop::isLoopThread() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

} // namespace plat
