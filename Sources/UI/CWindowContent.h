// qel::CWindowContent: the content of a framework window on the native side. It is the window's
// plat::NativeWindowClient and turns every mouse, key, paint, drop, scale, activation and destruction
// callback into a named event run on its renderer (the framework window object); errors of the handlers
// are printed to the console and dropped.
//
// Mouse events ("mouse-button", "mouse-move", "mouse-wheel", "mouse-xbutton", "mouse-exit") carry:
// "button" (76 left, 82 right, else the button number: 2 middle), "is-button-down", "is-double-click"
// (1 for an even click count) on presses and releases; "delta" (+1 or -1, the direction only) on wheels
// of at least 0.01 steps (smaller ones are dropped); "xbutton" (2 back, 1 forward) on the extra buttons;
// and on all of them "is-button-l", "is-button-r" (held now), "is-alt", "is-ctrl", "is-shift" and the
// global point "x", "y". Ctrl here is the original platform's Command; its Control is Super, which turns
// a left press (and a left drag) into a simulated right one ("is-right-click-simulated" 1; the release
// stays a left one, and the renderer pairs it with its press).
//
// Keys: "key-press" with "is-alt", "is-ctrl", "is-shift" and "keycode", the code of a table key (0xE001
// Escape ... 0xE00E down) or the key's one character. A key without either (a dead key, a lone
// modifier, a function key) and a character beyond U+FFFF (which a 16-bit code cannot hold) send
// nothing. Keys go to the process-wide key-focus window (setKeyFocusWindow) when it holds the keyboard
// (a text field's) and no modal window blocks it, whichever window they arrive at; otherwise a window
// takes its own keys when it is the key-focus window (a focused knob or button), and only the window
// keys (isWindowKey) when it is not. A key is consumed (the host does not get it) when the window that
// took it holds the key focus, and key releases likewise. "key-release" is never sent.
//
// "paint" carries the local rectangle "x", "y", "width", "height" (points). Dropped files become "0",
// "1", ... (the paths), "count" and "x", "y" of "drop-files". A change of backing scale runs
// "update-pixel-size"; activation "activate-window" or "deactivate-window". When the window is destroyed
// by someone else (host, window manager), or the content goes while still needed, "close-window" runs
// once, unless the renderer announced its own teardown with setDontNeedDestroy.
//
// Threads: the user-interface thread; the key-focus window is guarded by one recursive mutex.
// Library: qel_ui.
#pragma once

#include "Core/CObject.h"
#include "Platform/Window.h"
#include "UI/CHIDInfo.h"
#include "UI/CWindowRenderer.h"
#include "UI/SharedNames.h"

#include <cstdint>

namespace qel {

inline constexpr const char* kEventMouseXButton = "mouse-xbutton";

inline constexpr const char* kParamIsButtonDown = "is-button-down";
inline constexpr const char* kParamIsRightClickSimulated = "is-right-click-simulated";
inline constexpr const char* kParamKeyCode = "keycode";
inline constexpr const char* kParamWidth = "width";
inline constexpr const char* kParamHeight = "height";
inline constexpr const char* kParamCount = "count";

// Button codes of "button".
inline constexpr int32_t kButtonCodeLeft = 76;  // "L"
inline constexpr int32_t kButtonCodeRight = 82; // "R"

// Framework key codes of the table keys.
inline constexpr int32_t kKeyCodeEscape = 0xE001;
inline constexpr int32_t kKeyCodeForwardDelete = 0xE003;
inline constexpr int32_t kKeyCodeBackspace = 0xE004;
inline constexpr int32_t kKeyCodeTab = 0xE005;
inline constexpr int32_t kKeyCodeReturn = 0xE006;
inline constexpr int32_t kKeyCodeHome = 0xE007;
inline constexpr int32_t kKeyCodeEnd = 0xE008;
inline constexpr int32_t kKeyCodePageUp = 0xE009;
inline constexpr int32_t kKeyCodePageDown = 0xE00A;
inline constexpr int32_t kKeyCodeLeft = 0xE00B;
inline constexpr int32_t kKeyCodeRight = 0xE00C;
inline constexpr int32_t kKeyCodeUp = 0xE00D;
inline constexpr int32_t kKeyCodeDown = 0xE00E;

// The framework code of a key: its table code, else its one character (up to U+FFFF); 0 when it has
// neither and sends nothing.
int32_t frameworkKeyCode(const plat::InputEvent& event);
// The keys a window takes without a key focus: Escape (a window of our own closes), Tab (the key focus
// comes into the window), Return and keypad Enter (a dialog's default button), Ctrl+Z, Ctrl+Y and
// Ctrl+Shift+Z (undo and redo).
bool isWindowKey(const plat::InputEvent& event);

class CWindowContent : public plat::NativeWindowClient {
public:
    // The content of renderer's window (not owned; null: every callback does nothing).
    explicit CWindowContent(CObject* renderer);
    // Runs "close-window" when still needed; leaves the key focus when it holds it.
    ~CWindowContent() override;
    CWindowContent(const CWindowContent&) = delete;
    CWindowContent& operator=(const CWindowContent&) = delete;

    // The native window it shows in (not owned), for the key focus; null until set.
    void attachWindow(plat::NativeWindow* window) { window_ = window; }
    plat::NativeWindow* window() const { return window_; }
    CObject* renderer() const { return renderer_; }
    // The renderer tears the window down itself: no "close-window" from here on.
    void setDontNeedDestroy() { needDestroy_ = false; }
    bool needsDestroy() const { return needDestroy_; }

    // A key press or release arriving at this window; true when it was consumed (the host must not
    // see it).
    bool keyDown(const plat::InputEvent& event);
    bool keyUp(const plat::InputEvent& event);

    // --- plat::NativeWindowClient -----------------------------------------------------------------
    void onInput(const plat::InputEvent& event) override;
    void onPaint(const plat::Rect& rect) override;
    void onBackingScaleChanged(double scale) override;
    void onFilesDropped(const std::vector<std::string>& paths, plat::Point global) override;
    void onActivation(bool active) override;
    void onDestroyedByOthers() override;

private:
    void runEvent(const char* name, CEventParams* params);
    void mouseEvent(const plat::InputEvent& event);

    CObject* renderer_;
    plat::NativeWindow* window_ = nullptr;
    bool needDestroy_ = true;
};

// The key-focus window: the renderer whose window receives the keys. Setting it gives its window the
// native key focus (nothing when it already holds it) unless takeNativeFocus is false: a knob or a
// button takes keys while the pointer rests over its window and leaves the keyboard to the host
// otherwise; clearing does nothing unless renderer holds it, and then gives the native focus back (to
// the host).
void setKeyFocusWindow(CObject* renderer, bool takeNativeFocus = true);
void clearKeyFocusWindow(CObject* renderer);
CObject* keyFocusWindow();
// Whether a text field holds the keyboard (the key-focus window took the native key focus), or an edit
// box was asked for and is about to open (noteEditBoxAsked): a window opened now would take the keys the
// user is typing.
bool keyboardHeld();
// An edit box of view was asked for (asked) or opened, cancelled or gone with its view (not asked).
void noteEditBoxAsked(const CObject* view, bool asked);
// Posts event to object's event bridge once no text field holds the keyboard (at once when none does);
// asked again before then, it is posted once. forgetKeyboardWait drops what object asked for (before it
// goes).
void whenKeyboardFree(CObject* object, const char* event);
void forgetKeyboardWait(CObject* object);

} // namespace qel
