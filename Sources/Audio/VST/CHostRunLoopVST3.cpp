/*
 * Drives the plug-in's UI run loop from a host's Linux::IRunLoop: one handler, shared by the whole
 * process, is registered there for the loop's file descriptor and for a timer, and either callback
 * runs the loop's pending work. The first attachment binds the UI loop to its own thread and
 * registers the handler; later ones only join the lists. When the last attachment on the
 * registered host loop detaches, the registration moves to the loop of a remaining one. The shared
 * state is freed at unload, once no attachment is left.
 */
#include "Audio/VST/CHostRunLoopVST3.h"

#include "Platform/Window.h"

#include <algorithm>
#include <mutex>
#include <vector>

using namespace Steinberg;

namespace qel {

namespace {

// The handler the host calls: runs the loop's pending work on the host's UI thread.
class HostRunLoopPump : public FObject, public Linux::IEventHandler, public Linux::ITimerHandler {
public:
    tresult queryInterface(const TUID iid, void** obj) override {
        if (!obj) return kInvalidArgument;
        // FUnknown is a base of both handler interfaces, so the cast has to name one of them to be
        // unambiguous.
        if (answerInterface<FUnknown, Linux::IEventHandler>(this, iid, obj) ||
            answerInterface<Linux::IEventHandler>(this, iid, obj) ||
            answerInterface<Linux::ITimerHandler>(this, iid, obj))
            return kResultOk;
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }

    void onFDIsSet(Linux::FileDescriptor) override { pump(); }
    void onTimer() override { pump(); }

    // Set before the handler is registered, so a callback that comes during the registration
    // already finds it.
    plat::RunLoop* loop = nullptr;

private:
    void pump() {
        if (loop) loop->runPending();
    }
};

// The process-wide registration; attach and detach take the mutex.
struct HostRegistration {
    std::mutex mutex;
    std::vector<CHostRunLoopVST3*> attachments;
    // Same index as attachments. The plain pointers stay valid because each attachment references
    // its loop until its entry here is gone.
    std::vector<Linux::IRunLoop*> attachmentLoops; // beside attachments
    IPtr<Linux::IRunLoop> registeredOn;
    bool fdRegistered = false;
    bool timerRegistered = false;
    // Kept while the module is loaded: a host may hold the pointer until it unregisters. Held by one
    // reference of ours, given back at the unload.
    HostRunLoopPump* pump = nullptr;

    bool registerOn(Linux::IRunLoop* hostLoop, plat::RunLoop& loop) {
        if (!pump) pump = new HostRunLoopPump();
        pump->loop = &loop;
        // One of the two is enough: with a negative descriptor, or a host that refuses it, the
        // timer alone drives the loop.
        fdRegistered = loop.fileDescriptor() >= 0 &&
                       hostLoop->registerEventHandler(pump, loop.fileDescriptor()) == kResultOk;
        timerRegistered = hostLoop->registerTimer(pump, CHostRunLoopVST3::kPumpIntervalMs) == kResultOk;
        if (!fdRegistered && !timerRegistered) return false;
        registeredOn = IPtr<Linux::IRunLoop>::shared(hostLoop);
        return true;
    }
    void unregister() {
        if (!registeredOn) return;
        if (fdRegistered) registeredOn->unregisterEventHandler(pump);
        if (timerRegistered) registeredOn->unregisterTimer(pump);
        fdRegistered = timerRegistered = false;
        registeredOn.reset();
    }
};

// Made on first use; outlives every attachment, also at exit, and is freed by releaseAtUnload.
HostRegistration* gRegistration = nullptr;

HostRegistration& registration() {
    if (!gRegistration) gRegistration = new HostRegistration();
    return *gRegistration;
}

} // namespace

CHostRunLoopVST3::~CHostRunLoopVST3() {
    detach();
}

CError* CHostRunLoopVST3::attach(Linux::IRunLoop* hostLoop) {
    // A second attach changes nothing, even with another host loop; detach has to come first.
    if (attached_) return nullptr;
    if (!hostLoop) return QEL_RAISE(kErrHostRunLoopNoLoop);
    HostRegistration& r = registration();
    std::lock_guard lock(r.mutex);
    plat::RunLoop& loop = plat::uiRunLoop();
    if (!r.attachments.empty() && !loop.isLoopThread()) return QEL_RAISE(kErrHostRunLoopOtherThread);
    if (r.attachments.empty()) {
        loop.bindToCurrentThread();
        // On a refusal nothing has been listed yet, so the object stays unattached and may try
        // again.
        if (!r.registerOn(hostLoop, loop)) return QEL_RAISE(kErrHostRunLoopRefused);
    }
    r.attachments.push_back(this);
    r.attachmentLoops.push_back(hostLoop);
    hostLoop_ = IPtr<Linux::IRunLoop>::shared(hostLoop);
    attached_ = true;
    return nullptr;
}

void CHostRunLoopVST3::detach() {
    if (!attached_) return;
    HostRegistration& r = registration();
    std::lock_guard lock(r.mutex);
    const auto at = std::find(r.attachments.begin(), r.attachments.end(), this);
    if (at != r.attachments.end()) {
        // Erased before the attachment, since the index comes from an iterator that the other
        // erase invalidates.
        r.attachmentLoops.erase(r.attachmentLoops.begin() + (at - r.attachments.begin()));
        r.attachments.erase(at);
    }
    // With A and B on loop X and C on Y, A's detach leaves X registered for B; B's detach then
    // moves the registration to Y.
    if (r.registeredOn.get() == hostLoop_.get()) {
        // The registration leaves with this host loop; another attachment's loop takes it over.
        const bool stillUsed = std::find(r.attachmentLoops.begin(), r.attachmentLoops.end(),
                                         hostLoop_.get()) != r.attachmentLoops.end();
        if (!stillUsed) {
            r.unregister();
            for (Linux::IRunLoop* next : r.attachmentLoops)
                if (r.registerOn(next, plat::uiRunLoop())) break;
        }
    }
    hostLoop_.reset();
    attached_ = false;
}

void CHostRunLoopVST3::releaseAtUnload() {
    if (!gRegistration) return;
    {
        // The inner scope releases the lock before the delete destroys its mutex.
        std::lock_guard lock(gRegistration->mutex);
        if (!gRegistration->attachments.empty()) return;
        gRegistration->unregister();
        // Gives back only our own reference: a host that still holds one keeps the handler alive.
        if (gRegistration->pump) gRegistration->pump->release();
        gRegistration->pump = nullptr;
    }
    delete gRegistration;
    gRegistration = nullptr;
}

int32_t CHostRunLoopVST3::attachmentCount() {
    HostRegistration& r = registration();
    std::lock_guard lock(r.mutex);
    return int32_t(r.attachments.size());
}

} // namespace qel
