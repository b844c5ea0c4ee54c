#include "Audio/VST/CHostNotices.h"

#include <cerrno>
#include <chrono>

namespace qel {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {
// The host's calls into any instance in progress on this thread.
thread_local int32_t hostCallDepth = 0;
// The same on every thread, and a count of every call's start and end: the courier waits for a quiet
// moment by them.
std::atomic<int32_t> hostCallsRunning{0};
std::atomic<uint64_t> hostCallEpoch{0};
// Couriers whose thread has not ended yet (the module's exit waits for them).
std::atomic<int32_t> liveCouriers{0};
} // namespace

CHostNotices::CHostCall::CHostCall(CHostNotices* notices) : notices_(IPtr<CHostNotices>::shared(notices)) {
    ++hostCallDepth;
    hostCallsRunning.fetch_add(1, std::memory_order_acq_rel);
    hostCallEpoch.fetch_add(1, std::memory_order_acq_rel);
}

CHostNotices::CHostCall::~CHostCall() {
    --hostCallDepth;
    hostCallsRunning.fetch_sub(1, std::memory_order_acq_rel);
    hostCallEpoch.fetch_add(1, std::memory_order_acq_rel);
    // What the call (or another thread meanwhile) left waits for the timer, or the courier once the
    // host's calls have returned.
    if (notices_ && hostCallDepth == 0 && !notices_->closed_ && !notices_->hasRunLoop() &&
        notices_->onMainThread() && notices_->anythingWaits()) {
        notices_->startCourier();
        notices_->wake();
    }
}

CHostNotices::CAudioCall::CAudioCall() {
    ++hostCallDepth;
}

CHostNotices::CAudioCall::~CAudioCall() {
    --hostCallDepth;
}

bool CHostNotices::insideHostCall() {
    return hostCallDepth > 0;
}

uint64_t CHostNotices::hostCallCount() {
    return hostCallEpoch.load(std::memory_order_acquire);
}

CHostNotices::CHostNotices(CHostNoticeOwner* owner, uint32_t parameterCount, ParamID programId)
    : owner_(owner), parameterCount_(parameterCount), programId_(programId),
      edits_(new TEditSlot[parameterCount]), mainThread_(std::this_thread::get_id()) {
    sem_init(&courierWake_, 0, 0);
}

CHostNotices::~CHostNotices() {
    sem_destroy(&courierWake_);
}

tresult CHostNotices::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (answerInterface<FUnknown, Linux::ITimerHandler>(this, iid, obj) ||
        answerInterface<Linux::ITimerHandler>(this, iid, obj))
        return kResultOk;
    *obj = nullptr;
    return kNoInterface;
}

void CHostNotices::setHandler(IComponentHandler* handler) {
    const std::lock_guard<std::mutex> lock(mutex_);
    handler_ = IPtr<IComponentHandler>::shared(handler);
}

void CHostNotices::useRunLoop(Linux::IRunLoop* loop) {
    IPtr<Linux::IRunLoop> previous;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (runLoop_.get() == loop) return;
        previous = runLoop_;
        runLoop_ = IPtr<Linux::IRunLoop>::shared(loop);
    }
    // The host's loop is called outside the lock: it may run the timer at once.
    if (previous) previous->unregisterTimer(this);
    bool registered = false;
    if (loop && !closed_) registered = loop->registerTimer(this, kTimerMs) == kResultOk;
    if (!registered) {
        const std::lock_guard<std::mutex> lock(mutex_);
        runLoop_.reset();
    }
    runLoopPresent_.store(registered, std::memory_order_release);
    // Without a loop the courier takes over what waits.
    if (!registered && !closed_ && anythingWaits()) {
        startCourier();
        wake();
    }
}

CHostNotices::TEditSlot* CHostNotices::slotOf(ParamID id) {
    return id == programId_ ? &programEdit_ : id < parameterCount_ ? &edits_[id] : nullptr;
}

const CHostNotices::TEditSlot* CHostNotices::slotOf(ParamID id) const {
    return id == programId_ ? &programEdit_ : id < parameterCount_ ? &edits_[id] : nullptr;
}

void CHostNotices::queueEdit(ParamID id, double value) {
    TEditSlot* slot = slotOf(id);
    if (!slot) return; // no such parameter: the host knows none to be told of
    slot->value.store(value, std::memory_order_relaxed);
    slot->due.store(true, std::memory_order_release);
    sendNowOrLater();
}

void CHostNotices::dropEdit(ParamID id) {
    if (id < parameterCount_) edits_[id].due.store(false, std::memory_order_release);
}

bool CHostNotices::editWaits(ParamID id) const {
    const TEditSlot* slot = slotOf(id);
    return slot && slot->due.load(std::memory_order_acquire);
}

void CHostNotices::markValueMoved(ParamID id) {
    TEditSlot* slot = slotOf(id);
    if (!slot) return;
    slot->moved.store(true, std::memory_order_release);
}

void CHostNotices::dropValueMoved(ParamID id) {
    if (TEditSlot* slot = slotOf(id)) slot->moved.store(false, std::memory_order_release);
}

void CHostNotices::queueProgramEdit(double value) {
    queueEdit(programId_, value);
}

void CHostNotices::queueRestart(int32 flags) {
    restartFlags_.fetch_or(flags, std::memory_order_acq_rel);
    sendNowOrLater();
}

void CHostNotices::queueProgramListChange() {
    programListChanged_.store(true, std::memory_order_release);
    sendNowOrLater();
}

void CHostNotices::latencyMoved(uint32_t latency) {
    latency_.store(latency, std::memory_order_release);
    latencyDue_.store(true, std::memory_order_release);
    sendNowOrLater();
}

void CHostNotices::latencyRead(uint32_t latency) {
    latency_.store(latency, std::memory_order_release);
    const std::lock_guard<std::mutex> lock(mutex_);
    latencyReadByHost_ = latency;
    latencyTold_ = latency;
}

void CHostNotices::beginGesture(ParamID id) {
    IPtr<IComponentHandler> handler;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (id >= gestures_.size()) gestures_.resize(id + 1, 0);
        ++gestures_[id];
        handler = handler_;
    }
    if (handler) handler->beginEdit(id);
}

void CHostNotices::endGesture(ParamID id) {
    IPtr<IComponentHandler> handler;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (id < gestures_.size() && gestures_[id] > 0) --gestures_[id];
        handler = handler_;
    }
    if (handler) handler->endEdit(id);
}

bool CHostNotices::anythingWaits() const {
    if (latencyDue_.load(std::memory_order_acquire) || restartFlags_.load(std::memory_order_acquire) ||
        programListChanged_.load(std::memory_order_acquire) ||
        programEdit_.due.load(std::memory_order_acquire) ||
        programEdit_.moved.load(std::memory_order_acquire))
        return true;
    for (uint32_t i = 0; i < parameterCount_; ++i)
        if (edits_[i].due.load(std::memory_order_acquire) || edits_[i].moved.load(std::memory_order_acquire))
            return true;
    return false;
}

void CHostNotices::sendNowOrLater() {
    if (closed_.load(std::memory_order_acquire)) return;
    if (mayCallHost()) {
        sendWaiting();
        return;
    }
    // The timer polls; the courier is woken (it starts at the end of the host's call when there is none).
    if (!hasRunLoop()) wake();
}

void CHostNotices::wake() {
    if (courierStarted_.load(std::memory_order_acquire)) sem_post(&courierWake_);
}

void CHostNotices::startCourier() {
    if (closed_ || hasRunLoop() || !onMainThread() || courierStarted_.exchange(true)) return;
    liveCouriers.fetch_add(1, std::memory_order_acq_rel);
    addRef(); // the courier's own reference: the notices outlive the instance while it finishes a send
    std::thread([this] {
        runCourier();
        release();
        liveCouriers.fetch_sub(1, std::memory_order_acq_rel);
    }).detach();
}

void CHostNotices::runCourier() {
    using Clock = std::chrono::steady_clock;
    while (!closed_.load(std::memory_order_acquire)) {
        while (sem_wait(&courierWake_) != 0 && errno == EINTR) {
        }
        while (sem_trywait(&courierWake_) == 0) {
        } // wakes that came meanwhile are answered by this one send
        // A quiet moment: no call of the host running or begun for kCourierQuietMs, at most
        // kCourierMaxWaitMs.
        const auto start = Clock::now();
        auto quietSince = start;
        uint64_t epoch = hostCallEpoch.load(std::memory_order_acquire);
        while (!closed_.load(std::memory_order_acquire)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const auto now = Clock::now();
            const uint64_t e = hostCallEpoch.load(std::memory_order_acquire);
            if (e != epoch || hostCallsRunning.load(std::memory_order_acquire) > 0) {
                epoch = e;
                quietSince = now;
            } else if (now - quietSince >= std::chrono::milliseconds(kCourierQuietMs)) {
                break;
            }
            // Past the longest wait, the first moment no call runs; never inside one: a host may answer a
            // notice by calling the instance (Ardour stops and starts its processing), which beside a
            // call of its own on another thread runs the instance twice at once.
            if (now - start >= std::chrono::milliseconds(kCourierMaxWaitMs) &&
                hostCallsRunning.load(std::memory_order_acquire) == 0)
                break;
        }
        if (closed_.load(std::memory_order_acquire)) break;
        // Else the timer sends, or activation wakes the courier again.
        if (!hasRunLoop() && active_.load(std::memory_order_acquire)) sendWaiting(true);
    }
}

void CHostNotices::setActive(bool active) {
    active_.store(active, std::memory_order_release);
    if (active && !closed_ && !hasRunLoop() && anythingWaits()) {
        startCourier();
        wake();
    }
}

void CHostNotices::close() {
    closed_.store(true, std::memory_order_release);
    useRunLoop(nullptr);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        handler_.reset();
        owner_ = nullptr;
    }
    sem_post(&courierWake_); // the courier, when there is one, ends
}

void CHostNotices::onTimer() {
    if (closed_.load(std::memory_order_acquire)) return;
    if (owner_) owner_->onHostLoopTick();
    // A host that runs its loop inside one of its calls gets this at a later tick.
    if (!insideHostCall()) sendWaiting();
}

void CHostNotices::sendEdit(IComponentHandler* handler, ParamID id, double value) {
    bool inGesture = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        inGesture = id < gestures_.size() && gestures_[id] > 0;
    }
    if (!inGesture) handler->beginEdit(id);
    handler->performEdit(id, value);
    if (!inGesture) handler->endEdit(id);
}

void CHostNotices::sendWaiting(bool byCourier) {
    IPtr<IComponentHandler> handler;
    int32 flags = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        handler = handler_;
        if (!handler) return; // what waits stays for the next handler
        // The latency the host holds against the graph's: told once, unless the host has read it.
        latencyDue_.store(false, std::memory_order_release);
        const uint32_t latency = latency_.load(std::memory_order_acquire);
        if (latencyReadByHost_ >= 0 && int64_t(latency) == latencyReadByHost_) {
            latencyTold_ = latency;
        } else if (latencyReadByHost_ >= 0 && int64_t(latency) != latencyTold_) {
            latencyTold_ = latency;
            flags |= kLatencyChanged;
        }
    }
    // The courier: the edits become one request to read every value again.
    for (uint32_t id = 0; id < parameterCount_; ++id) {
        if (!edits_[id].due.exchange(false, std::memory_order_acq_rel)) continue;
        if (byCourier)
            flags |= kParamValuesChanged;
        else
            sendEdit(handler.get(), id, edits_[id].value.load(std::memory_order_relaxed));
    }
    if (programEdit_.due.exchange(false, std::memory_order_acq_rel)) {
        if (byCourier)
            flags |= kParamValuesChanged;
        else
            sendEdit(handler.get(), programId_, programEdit_.value.load(std::memory_order_relaxed));
    }
    // Values moved by the host's own changes and not rewritten by it since: one request to read them.
    for (uint32_t id = 0; id < parameterCount_; ++id)
        if (edits_[id].moved.exchange(false, std::memory_order_acq_rel)) flags |= kParamValuesChanged;
    if (programEdit_.moved.exchange(false, std::memory_order_acq_rel)) flags |= kParamValuesChanged;
    // Every restart asked for meanwhile, merged into one call.
    flags |= restartFlags_.exchange(0, std::memory_order_acq_rel);
    if (flags) handler->restartComponent(flags);
    if (programListChanged_.exchange(false, std::memory_order_acq_rel) && !byCourier) {
        IUnitHandler* units = nullptr;
        if (handler->queryInterface(IUnitHandler::iid, reinterpret_cast<void**>(&units)) == kResultOk &&
            units) {
            units->notifyProgramListChange(programId_, -1);
            units->release();
        }
    }
}

void CHostNotices::awaitCouriersAtExit() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCourierExitWaitMs);
    while (liveCouriers.load(std::memory_order_acquire) > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace qel
