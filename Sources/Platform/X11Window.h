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
// An error is charged to the request that earned it, told by its serial: a window's creation fails only
// on an error of its own requests, not on one that an earlier request earned and its sync reads. A
// window's destroy reads its own errors (XSync) and takes them quietly: a host that destroyed its window
// first, on its own connection, took ours with it, and our destroy's BadWindow is no fault.
// The clipboard is the process-wide one (systemClipboard(), on the user's display).
//
// Windows: an X window in a TrueColor visual (a child of the host's window when embedded: its frame is
// where the server puts it on the screen, and a new frame changes only its size) with an
// X11Surface and no background (every exposed pixel is painted by us; exposures merge into one paint on
// a later pass). Own windows are borderless (_MOTIF_WM_HINTS), WM_TRANSIENT_FOR their owner's top level;
// popups and helpers are override-redirect, modal windows DIALOG with the MODAL and ABOVE states,
// floating ones UTILITY and ABOVE; the window manager's close (WM_DELETE_WINDOW) destroys the window
// and tells the client as a destruction by others. Input: X buttons 1, 3, 2, 8, 9 are our 0 to 4, 4 and
// 5 wheel steps up and down, 6 and 7 (sideways) dropped; presses of one button within 400 ms and 4
// pixels count as multiple clicks unless the pointer travelled more than 4 pixels while the previous one
// was held (plat::ClickCounter: a press after a drag starts a new count); moves are compressed; a leave
// caused by a grab is no exit. Keys: the table keys by keysym (keypad forms too, ISO_Left_Tab as Tab), text
// through the input method when the locale has one (else from the keysym), looked up without Control so
// Ctrl+A gives "a". Own windows that accept drops speak XDND 5 and take "text/uri-list" only; local file URIs
// become paths. Focus in and out of a window is its activation; when the focus leaves all our windows, open
// popups are deactivated. A DestroyNotify we did not cause (the host's window went) becomes
// onDestroyedByOthers.
//
// Threads: the loop's thread only.
// Library: platform.
#pragma once

#include "Platform/Window.h"

#include <memory>
#include <string>
#include <vector>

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
    // The X window (XID) of a window this system made; 0 for others and destroyed ones.
    virtual uint64_t windowId(const NativeWindow* window) const = 0;
};

// The local files of a "text/uri-list" (RFC 2483: one URI a line, "#" comments): "file://" URIs of no
// host or "localhost", percent-decoded; other URIs and broken escapes are left out.
std::vector<std::string> localPathsOfUriList(const std::string& list);

} // namespace plat
