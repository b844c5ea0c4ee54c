// qel::CHIDInfo: a window tree's record of the mouse and keyboard state (position in global points,
// left and right buttons, Alt, Ctrl and Shift), with the listeners that follow the mouse (the running
// drag trackers, qel::CHIDInfoUpdateHandler).
//
// Updated from window events (updateFromEvent: "x", "y", "is-button-l", "is-button-r", "is-alt",
// "is-ctrl", "is-shift"; missing or non-numeric coordinates read 0, missing switches false), from key
// events (updateModifiers) and from the system (updateFromSystem: plat::windowSystem().pointer()).
// Command of the original platform is Ctrl here and Option is Alt; Super (the original Control) sets
// none of the three.
//
// Threads: the user-interface thread only; no lock.
// Library: qel_ui.
#pragma once

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "UI/SharedNames.h"

namespace qel {

inline constexpr const char* kParamIsButtonL = "is-button-l";
inline constexpr const char* kParamIsButtonR = "is-button-r";
inline constexpr const char* kParamIsAlt = "is-alt";
inline constexpr const char* kParamIsCtrl = "is-ctrl";

struct CHIDInfo;

// A listener of the HID state (a running drag tracker).
class CHIDInfoUpdateHandler : public CCheckedObject {
public:
    // The program moved the pointer: info holds the new position.
    virtual void handleHIDInfoUpdate(CHIDInfo* info) = 0;
};

struct CHIDInfo {
    bool alt = false;
    bool ctrl = false;
    bool left = false;
    bool right = false;
    bool shift = false;
    double x = 0.0, y = 0.0;                  // last known position, global points
    double refX = 0.0, refY = 0.0;            // where the listeners measure from
    CArray<CHIDInfoUpdateHandler*> listeners; // not owned; eight inline, then pooled

    // Buttons and modifiers from the window system; the position too when readPosition, and the
    // reference position = position when both flags are set.
    void updateFromSystem(bool readPosition, bool resetReference);
    // Position from "x", "y"; unless positionOnly, buttons and modifiers too; reference = position.
    void updateFromEvent(const CEventParams* params, bool positionOnly);
    // Alt, Ctrl and Shift from the event.
    void updateModifiers(const CEventParams* params);
};

} // namespace qel
