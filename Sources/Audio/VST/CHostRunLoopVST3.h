// qel::CHostRunLoopVST3: the user interface's loop (plat::uiRunLoop()) pumped by a host's Linux run loop.
//
// Inside a host the plug-in has no thread of its own for the user interface: the host's UI thread runs
// it. The first attachment binds uiRunLoop() to the calling thread (the host's UI thread, before the
// editor's document loads) and registers, with the host's Linux::IRunLoop (from the editor's frame),
// the loop's descriptor (onFDIsSet runs the loop's pending work) and a 16 ms timer as a pump, so that
// the loop's timers run even when the host watches no descriptor. Later attachments only count; the last
// detach unregisters both. When the attachment whose host loop holds the registration detaches while
// others remain, the registration moves to the host loop of another one. An attachment from another
// thread than the loop's while it is attached is refused.
//
// Threads: attach and detach on the host's UI thread; the host calls the pump on that thread.
// Library: qel_vst3.
#pragma once

#include "Core/CError.h"
#include <vst3/helpers/fobject.h>
#include <vst3/iplugview.h>

#include <cstdint>

namespace qel {

inline constexpr char kErrHostRunLoopNoLoop[] =
    "@qelstr_CHostRunLoopVST3_attach_NoLoop The host offers no run loop for the user interface.";
inline constexpr char kErrHostRunLoopOtherThread[] =
    "@qelstr_CHostRunLoopVST3_attach_OtherThread The user interface's loop runs on another thread.";
inline constexpr char kErrHostRunLoopRefused[] =
    "@qelstr_CHostRunLoopVST3_attach_Refused The host's run loop took neither the descriptor nor the timer.";

class CHostRunLoopVST3 {
public:
    // The pump's period, in milliseconds.
    static constexpr uint64_t kPumpIntervalMs = 16;

    CHostRunLoopVST3() = default;
    // Detaches.
    ~CHostRunLoopVST3();
    CHostRunLoopVST3(const CHostRunLoopVST3&) = delete;
    CHostRunLoopVST3& operator=(const CHostRunLoopVST3&) = delete;

    // Attaches to the host's run loop (kept referenced until detach); nothing when already attached.
    [[nodiscard]] CError* attach(Steinberg::Linux::IRunLoop* hostLoop);
    void detach();
    bool isAttached() const { return attached_; }

    // Attachments in the process.
    static int32_t attachmentCount();

    // Frees the process-wide registration at the module's unload, once nothing is attached: what the
    // module still held then would outlive its code. Nothing while an attachment remains.
    static void releaseAtUnload();

private:
    bool attached_ = false;
    Steinberg::IPtr<Steinberg::Linux::IRunLoop> hostLoop_;
};

} // namespace qel
