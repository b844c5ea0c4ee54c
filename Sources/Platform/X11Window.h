// plat::X11WindowSystem: the window system on an X display.
//
// The display connection lives on a run loop (normally uiRunLoop()): its descriptor is watched, and a
// pass hook reads every queued event (XEventsQueued after reading), hands it to its window and flushes
// the output at the end of each pass.
//
// Points: pixels / round(Xft.dpi / 96) when the display's resources give Xft.dpi, else pixels. Screens
// come from XRandR (the active CRTCs, the primary output's first), each visible part cut by the
// desktop's _NET_WORKAREA; without XRandR, the display's one screen. The pointer is read with
// XQueryPointer and moved with XWarpPointer.
//
// X errors of our own calls are logged and counted, never fatal: error and I/O error handlers are
// installed only while we call Xlib (other code keeps its own), and a lost connection marks the system
// dead instead of ending the process (XSetIOErrorExitHandler); a dead system answers with empty results.
// The clipboard is the process-wide one (systemClipboard(), on the user's display).
//
// Windows: a plain X window (a child of the host's window when embedded) with an X11Surface; input,
// exposure, focus and destruction by other clients become NativeWindowClient calls.
//
// Threads: the loop's thread only.
#pragma once

#include "Platform/Window.h"

#include <memory>
#include <string>

namespace plat {

class X11WindowSystem : public WindowSystem {
public:
    // Opens the named display (null: DISPLAY) on loop (null: uiRunLoop()); null with *error set when
    // it cannot be opened.
    static std::unique_ptr<X11WindowSystem> open(const char* displayName, RunLoop* loop, std::string* error);

    // Device pixels per point.
    virtual double pointScale() const = 0;
    // The Display* of the connection.
    virtual void* display() const = 0;
    // X errors of our calls since opening, and the text of the last one.
    virtual int32_t errorCount() const = 0;
    virtual std::string lastError() const = 0;
    // Whether the connection to the server was lost.
    virtual bool connectionLost() const = 0;
    // Runs the loop's pass work for the display now: reads and delivers the queued events, flushes.
    virtual void pump() = 0;
};

} // namespace plat
