#include "UI/CWindowContent.h"

#include "Core/CError.h"
#include "UI/CWindowRenderer.h"
#include "UI/EventParams.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qel {

namespace {

// The key-focus window and the live contents, under one recursive mutex: a key redirected to the
// focus window's content runs there while the mutex is held.
struct KeyFocus {
    std::recursive_mutex mutex;
    CObject* focus = nullptr;
    bool nativeFocus = false; // the focus window took the native key focus (it holds the keyboard)
    std::vector<CWindowContent*> contents;
    // Events to post once the keyboard is free (whenKeyboardFree).
    std::vector<std::pair<CObject*, const char*>> keyboardWaits;
    // Views whose edit box was asked for and has not opened yet (noteEditBoxAsked).
    std::vector<const CObject*> editBoxesAsked;
    bool held() const { return (focus && nativeFocus) || !editBoxesAsked.empty(); }
};

KeyFocus& keyFocusState() {
    static KeyFocus state;
    return state;
}

// The content showing renderer's window, under the mutex; null when there is none.
CWindowContent* contentOf(KeyFocus& state, CObject* renderer) {
    for (CWindowContent* content : state.contents)
        if (content->renderer() == renderer) return content;
    return nullptr;
}

// Smallest wheel movement passed on, in steps; trackpads send many tiny ones.
constexpr double kMinWheelDelta = 0.01;

void addModifiers(CEventParams& params, uint32_t modifiers) {
    setEventInt(params, kParamIsAlt, (modifiers & plat::kModAlt) ? 1 : 0);
    setEventInt(params, kParamIsCtrl, (modifiers & plat::kModCtrl) ? 1 : 0);
    setEventInt(params, kParamIsShift, (modifiers & plat::kModShift) ? 1 : 0);
}

} // namespace

int32_t frameworkKeyCode(const plat::InputEvent& event) {
    using plat::Key;
    switch (event.key) {
    case Key::Backspace:
        return kKeyCodeBackspace;
    case Key::Tab:
        return kKeyCodeTab;
    case Key::Return:
    case Key::KeypadEnter:
        return kKeyCodeReturn;
    case Key::Escape:
        return kKeyCodeEscape;
    case Key::ForwardDelete:
        return kKeyCodeForwardDelete;
    case Key::Home:
        return kKeyCodeHome;
    case Key::End:
        return kKeyCodeEnd;
    case Key::PageUp:
        return kKeyCodePageUp;
    case Key::PageDown:
        return kKeyCodePageDown;
    case Key::Left:
        return kKeyCodeLeft;
    case Key::Right:
        return kKeyCodeRight;
    case Key::Up:
        return kKeyCodeUp;
    case Key::Down:
        return kKeyCodeDown;
    case Key::Character:
        break;
    }
    // No character (dead key, lone modifier, function key): nothing to send. A character beyond the
    // 16-bit range would arrive as a lone surrogate and corrupt edited text.
    if (event.text.empty() || event.text[0] == 0 || event.text[0] > 0xFFFF) return 0;
    // A surrogate code point is no character either.
    if (event.text[0] >= 0xD800 && event.text[0] <= 0xDFFF) return 0;
    return int32_t(event.text[0]);
}

CWindowContent::CWindowContent(CObject* renderer) : renderer_(renderer) {
    KeyFocus& state = keyFocusState();
    std::lock_guard lock(state.mutex);
    state.contents.push_back(this);
}

CWindowContent::~CWindowContent() {
    {
        KeyFocus& state = keyFocusState();
        std::lock_guard lock(state.mutex);
        state.contents.erase(std::remove(state.contents.begin(), state.contents.end(), this),
                             state.contents.end());
        if (renderer_ && state.focus == renderer_ && !contentOf(state, renderer_)) {
            state.focus = nullptr;
            state.nativeFocus = false;
        }
    }
    if (needDestroy_) {
        needDestroy_ = false;
        runEvent(kEventCloseWindow, nullptr);
    }
}

void CWindowContent::runEvent(const char* name, CEventParams* params) {
    if (!renderer_) return;
    const CString event(name);
    CError::printAndDelete(params ? renderer_->runEvent(event, params) : renderer_->runEvent(event));
}

void CWindowContent::mouseEvent(const plat::InputEvent& event) {
    using plat::InputKind;
    const bool isWheel = event.kind == InputKind::Wheel;
    const bool isMove = event.kind == InputKind::Move || event.kind == InputKind::Drag;
    if (isWheel && !(std::fabs(event.wheelDelta) >= kMinWheelDelta)) return;

    CEventParams params;
    int32_t button = 0;
    bool down = false;
    if (!isWheel && !isMove) {
        down = event.kind == InputKind::Press;
        button = event.button == plat::kButtonLeft    ? kButtonCodeLeft
                 : event.button == plat::kButtonRight ? kButtonCodeRight
                                                      : event.button;
    }
    // Super (the original platform's Control) with a left press or left drag simulates the right button.
    const bool leftHeld = (event.buttonsHeld & plat::buttonMask(plat::kButtonLeft)) != 0;
    const bool leftDown = (event.kind == InputKind::Press && event.button == plat::kButtonLeft) ||
                          (event.kind == InputKind::Drag && leftHeld);
    if (leftDown && (event.modifiers & plat::kModSuper)) {
        setEventInt(params, kParamIsRightClickSimulated, 1);
        if (!isMove) button = kButtonCodeRight;
    }
    if (isWheel) setEventInt(params, kParamDelta, event.wheelDelta > 0 ? 1 : -1);
    if (!isWheel && !isMove) {
        setEventInt(params, kParamButton, button);
        setEventInt(params, kParamIsButtonDown, down ? 1 : 0);
        setEventInt(params, kParamIsDoubleClick, (event.clickCount > 0 && event.clickCount % 2 == 0) ? 1 : 0);
    }
    setEventInt(params, kParamIsButtonL, leftHeld ? 1 : 0);
    setEventInt(params, kParamIsButtonR, (event.buttonsHeld & plat::buttonMask(plat::kButtonRight)) ? 1 : 0);
    addModifiers(params, event.modifiers);
    setEventReal(params, kParamX, event.global.x);
    setEventReal(params, kParamY, event.global.y);

    const char* name = isWheel ? kEventMouseWheel : isMove ? kEventMouseMove : kEventMouseButton;
    if (!isWheel && !isMove && (button == plat::kButtonForward || button == plat::kButtonBack)) {
        setEventInt(params, kParamXButton, button == plat::kButtonForward ? 1 : 2);
        name = kEventMouseXButton;
    }
    runEvent(name, &params);
}

void CWindowContent::onInput(const plat::InputEvent& event) {
    switch (event.kind) {
    case plat::InputKind::Key:
        keyDown(event);
        return;
    case plat::InputKind::KeyUp:
        keyUp(event);
        return;
    case plat::InputKind::Exit:
        runEvent(kEventMouseExit, nullptr);
        return;
    default:
        mouseEvent(event);
        return;
    }
}

bool CWindowContent::keyDown(const plat::InputEvent& event) {
    if (!renderer_) return false;
    KeyFocus& state = keyFocusState();
    std::lock_guard lock(state.mutex);
    // Keys go to the window that holds the keyboard (a text field's), unless a modal window blocks it:
    // then they are this window's (the dialog's) own.
    auto* focusWindow = dynamic_cast<CWindowRenderer*>(state.focus);
    const bool focusBlocked = focusWindow && focusWindow->isInputBlocked();
    if (state.focus && state.focus != renderer_ && state.nativeFocus && !focusBlocked) {
        CWindowContent* target = contentOf(state, state.focus);
        return target ? target->keyDown(event) : false;
    }
    // A window without the key focus takes only its own keys (isWindowKey); Escape, Return and undo are
    // not consumed then, so a host still sees them; Tab is when it brought the key focus in.
    if (state.focus != renderer_ && !isWindowKey(event)) return false;
    const int32_t code = frameworkKeyCode(event);
    if (code == 0) return false;
    CEventParams params;
    addModifiers(params, event.modifiers);
    setEventInt(params, kParamKeyCode, code);
    // The key may close this window (Return or Escape in a dialog), and this content with it: after the
    // event only the renderer's address is compared, never read through this object.
    const CObject* const renderer = renderer_;
    runEvent(kEventKeyPress, &params);
    return state.focus == renderer;
}

bool CWindowContent::keyUp(const plat::InputEvent&) {
    if (!renderer_) return false;
    KeyFocus& state = keyFocusState();
    std::lock_guard lock(state.mutex);
    return state.focus && (state.focus == renderer_ || state.nativeFocus);
}

void CWindowContent::onPaint(const plat::Rect& rect) {
    CEventParams params;
    setEventReal(params, kParamX, rect.x);
    setEventReal(params, kParamY, rect.y);
    setEventReal(params, kParamWidth, rect.w);
    setEventReal(params, kParamHeight, rect.h);
    runEvent(kEventPaint, &params);
}

void CWindowContent::onBackingScaleChanged(double) {
    runEvent(kEventUpdatePixelSize, nullptr);
}

void CWindowContent::onFilesDropped(const std::vector<std::string>& paths, plat::Point global) {
    if (paths.empty()) return;
    CEventParams params;
    for (size_t i = 0; i < paths.size(); ++i) {
        CString path;
        path.fromUTF8Z(paths[i].c_str());
        params.findOrInsertC(std::to_string(i).c_str())->value.setString(path);
    }
    setEventInt(params, kParamCount, int32_t(paths.size()));
    setEventReal(params, kParamX, global.x);
    setEventReal(params, kParamY, global.y);
    runEvent(kEventDropFiles, &params);
}

void CWindowContent::onActivation(bool active) {
    runEvent(active ? kEventActivateWindow : kEventDeactivateWindow, nullptr);
}

void CWindowContent::onDestroyedByOthers() {
    window_ = nullptr;
    if (!needDestroy_) return;
    needDestroy_ = false;
    runEvent(kEventCloseWindow, nullptr);
}

bool isWindowKey(const plat::InputEvent& event) {
    using plat::Key;
    switch (event.key) {
    case Key::Escape:
    case Key::Tab:
    case Key::Return:
    case Key::KeypadEnter:
        return true;
    case Key::Character:
        return (event.modifiers & plat::kModCtrl) && event.text.size() == 1 &&
               (event.text[0] == U'z' || event.text[0] == U'Z' || event.text[0] == U'y' ||
                event.text[0] == U'Y');
    default:
        return false;
    }
}

namespace {

// The waits for a free keyboard, taken from the state when the keyboard is free (under its mutex); they
// are posted once the mutex is let go.
std::vector<std::pair<CObject*, const char*>> takeKeyboardWaits(KeyFocus& state) {
    std::vector<std::pair<CObject*, const char*>> waits;
    if (!state.held()) waits.swap(state.keyboardWaits);
    return waits;
}

void postKeyboardWaits(const std::vector<std::pair<CObject*, const char*>>& waits) {
    for (const auto& [object, event] : waits) {
        CEventParams params;
        object->notifyBridgeHandler(CString(), CString(event), &params);
    }
}

} // namespace

void setKeyFocusWindow(CObject* renderer, bool takeNativeFocus) {
    KeyFocus& state = keyFocusState();
    std::vector<std::pair<CObject*, const char*>> waits;
    {
        std::lock_guard lock(state.mutex);
        if (state.focus == renderer) return;
        state.focus = renderer;
        state.nativeFocus = renderer && takeNativeFocus;
        if (CWindowContent* content = state.nativeFocus ? contentOf(state, renderer) : nullptr)
            if (content->window()) content->window()->takeKeyFocus();
        waits = takeKeyboardWaits(state);
    }
    postKeyboardWaits(waits);
}

void clearKeyFocusWindow(CObject* renderer) {
    KeyFocus& state = keyFocusState();
    std::vector<std::pair<CObject*, const char*>> waits;
    {
        std::lock_guard lock(state.mutex);
        if (!renderer || state.focus != renderer) return;
        state.focus = nullptr;
        const bool native = state.nativeFocus;
        state.nativeFocus = false;
        if (CWindowContent* content = native ? contentOf(state, renderer) : nullptr)
            if (content->window()) content->window()->releaseKeyFocus();
        waits = takeKeyboardWaits(state);
    }
    postKeyboardWaits(waits);
}

CObject* keyFocusWindow() {
    KeyFocus& state = keyFocusState();
    std::lock_guard lock(state.mutex);
    return state.focus;
}

bool keyboardHeld() {
    KeyFocus& state = keyFocusState();
    std::lock_guard lock(state.mutex);
    return state.held();
}

void noteEditBoxAsked(const CObject* view, bool asked) {
    KeyFocus& state = keyFocusState();
    std::vector<std::pair<CObject*, const char*>> waits;
    {
        std::lock_guard lock(state.mutex);
        auto& views = state.editBoxesAsked;
        const auto at = std::find(views.begin(), views.end(), view);
        if (asked == (at != views.end())) return;
        if (asked)
            views.push_back(view);
        else
            views.erase(at);
        waits = takeKeyboardWaits(state);
    }
    postKeyboardWaits(waits);
}

void whenKeyboardFree(CObject* object, const char* event) {
    KeyFocus& state = keyFocusState();
    {
        std::lock_guard lock(state.mutex);
        if (state.held()) {
            const std::pair<CObject*, const char*> wait{object, event};
            if (std::find(state.keyboardWaits.begin(), state.keyboardWaits.end(), wait) ==
                state.keyboardWaits.end())
                state.keyboardWaits.push_back(wait);
            return;
        }
    }
    postKeyboardWaits({{object, event}});
}

void forgetKeyboardWait(CObject* object) {
    KeyFocus& state = keyFocusState();
    std::lock_guard lock(state.mutex);
    std::erase_if(state.keyboardWaits, [object](const auto& wait) { return wait.first == object; });
}

} // namespace qel
