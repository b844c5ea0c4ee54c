/*
 * Holds the process-wide choice of UI clock, loop and window system, and implements a window
 * system that needs no display. Scripted input first updates the pointer, button and capture
 * state, then passes through deliver(), which stamps that state on the event and calls the
 * window's client. Painting goes through the loop: invalidate() gathers a dirty rectangle and
 * posts one task, which calls onPaint() in a later pass. Windows and their system share plain
 * pointers for stacking, capture, hover and key focus; a window clears its own on destruction, so
 * the system must outlive its windows.
 */
#include "Platform/Window.h"

#include "Platform/X11Window.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace plat {

// --- UI clock, loop and window system ---------------------------------------------------------------

namespace {
// Null means the default. The setters exchange with acquire-release order and readers load with
// acquire, so a thread that sees a new pointer also sees the object as it was built before being
// installed.
std::atomic<Clock*> gUiClock{nullptr};
std::atomic<RunLoop*> gUiLoop{nullptr};
WindowSystem* gInstalledSystem = nullptr; // UI thread only

RunLoop& processLoop() {
    static RunLoop loop;
    return loop;
}
} // namespace

Clock& uiClock() {
    Clock* clock = gUiClock.load(std::memory_order_acquire);
    return clock ? *clock : monotonicClock();
}

Clock* setUiClock(Clock* clock) {
    return gUiClock.exchange(clock, std::memory_order_acq_rel);
}

RunLoop& uiRunLoop() {
    RunLoop* loop = gUiLoop.load(std::memory_order_acquire);
    return loop ? *loop : processLoop();
}

RunLoop* setUiRunLoop(RunLoop* loop) {
    return gUiLoop.exchange(loop, std::memory_order_acq_rel);
}

WindowSystem& windowSystem() {
    if (gInstalledSystem) return *gInstalledSystem;
    // Made once, on first use, and kept until the library is unloaded.
    static std::unique_ptr<WindowSystem> fallback = [] {
        std::unique_ptr<WindowSystem> x11 = X11WindowSystem::open(nullptr, &uiRunLoop(), nullptr);
        if (x11) return x11;
        // Spelled out as the base pointer type because both returns of the lambda must deduce the
        // same type.
        return std::unique_ptr<WindowSystem>(
            std::make_unique<HeadlessWindowSystem>(HeadlessWindowSystem::Mode::Live));
    }();
    return *fallback;
}

// Takes no ownership: the caller keeps the system alive while it is installed. The fallback, once
// made, stays and serves again after a null is installed.
WindowSystem* setWindowSystem(WindowSystem* system) {
    WindowSystem* previous = gInstalledSystem;
    gInstalledSystem = system;
    return previous;
}

// --- Headless windows -------------------------------------------------------------------------------

class HeadlessWindow final : public NativeWindow {
public:
    HeadlessWindow(HeadlessWindowSystem& system, const WindowOptions& options, NativeWindowClient* client)
        : system_(system), options_(options), client_(client), frame_(options.frame),
          scale_(system.screens_.empty() ? 1.0 : system.screens_.front().backingScale) {
        makeSurface();
    }
    // A queued paint task still holds this window's address; the shared token turned false makes
    // it return before touching any member.
    ~HeadlessWindow() override {
        *token_ = false;
        auto& list = system_.windows_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        if (system_.captured_ == this) system_.captured_ = nullptr;
        if (system_.hovered_ == this) system_.hovered_ = nullptr;
        if (system_.keyFocus_ == this) system_.keyFocus_ = nullptr;
    }

    // A move alone paints nothing. A change of size replaces the surface, which ends pointers
    // taken earlier from surface(), and the whole content is painted again.
    void setFrame(const Rect& frame) override {
        if (destroyed_) return;
        const bool resized = frame.w != frame_.w || frame.h != frame_.h;
        frame_ = frame;
        if (resized) {
            makeSurface();
            if (shown_) invalidate(contentRect());
        }
    }
    Rect frame() const override { return frame_; }
    Rect contentRect() const override { return {0, 0, frame_.w, frame_.h}; }
    void show() override {
        if (destroyed_ || shown_) return;
        shown_ = true;
        // The newest shown window lies on top.
        auto& list = system_.windows_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        list.push_back(this);
        invalidate(contentRect());
    }
    // A paint still queued finds shown_ false and draws nothing; no content is lost, since show()
    // invalidates everything again.
    void hide() override { shown_ = false; }
    void minimize() override { shown_ = false; }
    double backingScale() const override { return scale_; }
    void invalidate(const Rect& rect) override {
        if (destroyed_ || !shown_ || rect.w <= 0 || rect.h <= 0) return;
        // A positive width doubles as the sign that a task is queued, which is why empty
        // rectangles are refused above. Invalidating {0, 0, 10, 10} and then {20, 0, 10, 10} gives
        // one paint of {0, 0, 30, 10}.
        if (pending_.w > 0) {
            pending_ = pending_.united(rect);
            return; // a paint is already scheduled
        }
        pending_ = rect;
        std::shared_ptr<bool> token = token_;
        system_.loop().post([this, token] {
            if (!*token) return;
            const Rect dirty = pending_;
            // Cleared before the client paints, so that an invalidate() made inside onPaint()
            // posts a new task instead of joining a rectangle already handed out.
            pending_ = {};
            if (!destroyed_ && shown_ && client_) client_->onPaint(dirty);
        });
    }
    DrawSurface* surface() override { return destroyed_ ? nullptr : surface_.get(); }
    void takeKeyFocus() override {
        if (!destroyed_) system_.keyFocus_ = this;
    }
    // Checks the holder first, so a late release by one window cannot take the focus from another
    // that has it by now.
    void releaseKeyFocus() override {
        if (system_.keyFocus_ == this) system_.keyFocus_ = nullptr;
    }

    void setScale(double scale) {
        if (scale == scale_) return;
        scale_ = scale;
        makeSurface();
        if (client_ && !destroyed_) client_->onBackingScaleChanged(scale);
    }
    void destroyByOthers() {
        if (destroyed_) return;
        // The flags are set before the client hears of it, so calls it makes on the window from
        // the callback already do nothing.
        destroyed_ = true;
        shown_ = false;
        if (system_.keyFocus_ == this) system_.keyFocus_ = nullptr;
        if (client_) client_->onDestroyedByOthers();
    }

    bool isShown() const { return shown_ && !destroyed_; }
    bool acceptsDrops() const { return options_.acceptsDrops; }
    // Null after destruction, which makes deliver() and drop() pass over a window that is still
    // captured or hovered.
    NativeWindowClient* client() const { return destroyed_ ? nullptr : client_; }

private:
    void makeSurface() {
        surface_ = std::make_unique<MemorySurface>(int32_t(std::lround(frame_.w)),
                                                   int32_t(std::lround(frame_.h)), scale_);
    }

    HeadlessWindowSystem& system_;
    WindowOptions options_;
    NativeWindowClient* client_;
    Rect frame_;
    double scale_;
    bool shown_ = false;
    bool destroyed_ = false;
    Rect pending_;
    std::shared_ptr<bool> token_ = std::make_shared<bool>(true); // false once the window is released
    std::unique_ptr<MemorySurface> surface_;
};

// --- Headless window system -------------------------------------------------------------------------

HeadlessWindowSystem::HeadlessWindowSystem(Mode mode) : mode_(mode), clipboard_(makeMemoryClipboard()) {
    screens_.push_back({{0, 0, 1280, 800}, {0, 0, 1280, 800}, 1.0});
    if (mode_ == Mode::Scripted) {
        // clock_ is declared before ownLoop_ and is therefore destroyed after it, as a loop's
        // clock must outlive the loop.
        ownLoop_ = std::make_unique<RunLoop>(&clock_);
        loop_ = ownLoop_.get();
        loop_->bindToCurrentThread();
        previousClock_ = setUiClock(&clock_);
        previousLoop_ = setUiRunLoop(loop_);
        previousSystem_ = setWindowSystem(this);
    } else {
        // Taken once: a loop installed later by setUiRunLoop() does not replace it here.
        loop_ = &uiRunLoop();
    }
}

HeadlessWindowSystem::~HeadlessWindowSystem() {
    if (mode_ == Mode::Scripted) {
        // Puts back what the constructor found, so nested scripted systems must be destroyed in
        // the reverse order of their creation.
        setWindowSystem(previousSystem_);
        setUiRunLoop(previousLoop_);
        setUiClock(previousClock_);
    }
}

std::unique_ptr<NativeWindow> HeadlessWindowSystem::createWindow(const WindowOptions& options,
                                                                 NativeWindowClient* client, std::string*) {
    auto window = std::make_unique<HeadlessWindow>(*this, options, client);
    windows_.insert(windows_.begin(), window.get()); // hidden windows stay below the shown ones
    return window;
}

void HeadlessWindowSystem::warpPointer(Point global) {
    pointer_.position = global;
    // A warp sends no event, but while a button is held its distance counts as travel for the
    // click counter.
    clicks_.moved(global);
    warps_.push_back(global);
}

// At least one pass runs even when nothing is posted, so due timers and pass hooks get their turn.
void HeadlessWindowSystem::runPending() {
    // Bounded, so that work that keeps posting itself cannot hold the script forever.
    for (int pass = 0; pass < 1000; ++pass) {
        loop_->runPending();
        if (!loop_->hasPostedWork()) break;
    }
}

void HeadlessWindowSystem::advance(double seconds) {
    runPending();
    // Zero, negative, NaN and infinite times end here, after the pending work has run.
    if (mode_ != Mode::Scripted || !(seconds > 0) || !std::isfinite(seconds)) return;
    const int64_t end = clock_.nowNs() + int64_t(std::llround(seconds * 1e9));
    int64_t due = 0;
    // The next deadline is asked for again each round, since callbacks may add or remove timers.
    // With a 0.1 s timer just installed, advance(0.25) ticks at 0.1 and 0.2 and leaves the clock
    // at 0.25; one jump to the end would merge both ticks into one.
    while (loop_->nextTimerDueNs(due) && due <= end) {
        clock_.setNs(due);
        runPending();
    }
    clock_.setNs(end);
    runPending();
}

void HeadlessWindowSystem::setBackingScale(double scale) {
    for (Screen& screen : screens_) screen.backingScale = scale;
    // Walks a copy, because onBackingScaleChanged() may create or show windows and so change
    // windows_.
    for (HeadlessWindow* window : std::vector<HeadlessWindow*>(windows_)) window->setScale(scale);
}

HeadlessWindow* HeadlessWindowSystem::windowUnderPointer() const {
    return static_cast<HeadlessWindow*>(windowAt(pointer_.position));
}

NativeWindow* HeadlessWindowSystem::windowAt(Point global) const {
    // From the back, where show() puts the newest window, so the first hit is the topmost one.
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
        if ((*it)->isShown() && (*it)->frame().contains(global)) return *it;
    return nullptr;
}

NativeWindow* HeadlessWindowSystem::keyFocusWindow() const {
    return keyFocus_;
}

uint32_t HeadlessWindowSystem::buttonsHeld() const {
    return held_;
}

// The state is read here, at delivery, so callers must update pointer_ and held_ before calling.
void HeadlessWindowSystem::deliver(HeadlessWindow* window, InputEvent event) {
    if (!window || !window->client()) return;
    event.modifiers = pointer_.modifiers;
    event.buttonsHeld = held_;
    event.global = pointer_.position;
    window->client()->onInput(event);
}

int32_t ClickCounter::press(int32_t button, double seconds, Point at) {
    // The interval runs from the previous press, not the first: presses at 0.0, 0.3 and 0.6 s on
    // one spot count 1, 2, 3. Distance is checked on each axis by itself, so 4 points right and 4
    // down still counts on. A time that goes backwards starts again at 1.
    const bool again = count_ > 0 && button == button_ && seconds - seconds_ <= kIntervalSeconds &&
                       seconds >= seconds_ && travel_ <= kSlopPoints &&
                       std::fabs(at.x - pressAt_.x) <= kSlopPoints &&
                       std::fabs(at.y - pressAt_.y) <= kSlopPoints;
    count_ = again ? count_ + 1 : 1;
    button_ = button;
    seconds_ = seconds;
    pressAt_ = last_ = at;
    travel_ = 0;
    held_ = true;
    return count_;
}

void ClickCounter::moved(Point at) {
    // Adds up the path, not the displacement: 3 points right and 3 back make 6, over the slop of
    // 4, so the next press counts as 1.
    if (held_) travel_ += std::hypot(at.x - last_.x, at.y - last_.y);
    last_ = at;
}

void HeadlessWindowSystem::moveTo(Point global) {
    pointer_.position = global;
    clicks_.moved(global);
    HeadlessWindow* under = windowUnderPointer();
    // The window left hears Exit before the new one hears Move. The capturing window gets no Exit,
    // as it keeps receiving the drag.
    if (hovered_ && hovered_ != under && hovered_ != captured_)
        deliver(hovered_, inputEvent(InputKind::Exit));
    hovered_ = under;
    if (captured_ && held_) {
        deliver(captured_, inputEvent(InputKind::Drag));
        return;
    }
    deliver(under, inputEvent(InputKind::Move));
}

void HeadlessWindowSystem::moveBy(Point distance) {
    Point to = {pointer_.position.x + distance.x, pointer_.position.y + distance.y};
    if (!screens_.empty()) {
        double left = screens_[0].frame.x, top = screens_[0].frame.y;
        double right = left + screens_[0].frame.w, bottom = top + screens_[0].frame.h;
        for (const Screen& screen : screens_) {
            left = std::min(left, screen.frame.x);
            top = std::min(top, screen.frame.y);
            right = std::max(right, screen.frame.x + screen.frame.w);
            bottom = std::max(bottom, screen.frame.y + screen.frame.h);
        }
        // One point inside the far edges, because Rect::contains() excludes them: on a 1280 point
        // wide screen at 0, a move to 1500 stops at 1279.
        to = {std::clamp(to.x, left, right - 1), std::clamp(to.y, top, bottom - 1)};
    }
    moveTo(to);
}

void HeadlessWindowSystem::press(int32_t button, int32_t clickCount) {
    held_ |= buttonMask(button);
    pointer_.left = (held_ & buttonMask(kButtonLeft)) != 0;
    pointer_.right = (held_ & buttonMask(kButtonRight)) != 0;
    // The first press on a window captures it, so a second button pressed meanwhile goes there
    // too, wherever the pointer is.
    HeadlessWindow* target = captured_ ? captured_ : windowUnderPointer();
    captured_ = target;
    // The counter is fed even when the script gives its own count, so later presses that pass 0
    // count on from this one.
    const int32_t counted = clicks_.press(button, clock_.nowSeconds(), pointer_.position);
    if (clickCount == 0) clickCount = counted;
    InputEvent event = inputEvent(InputKind::Press);
    event.button = button;
    event.clickCount = clickCount;
    deliver(target, event);
}

void HeadlessWindowSystem::release(int32_t button, int32_t clickCount) {
    held_ &= ~buttonMask(button);
    pointer_.left = (held_ & buttonMask(kButtonLeft)) != 0;
    pointer_.right = (held_ & buttonMask(kButtonRight)) != 0;
    // Chosen before the capture is dropped, so the release reaches the window that got the press.
    // With two buttons down, the capture lasts until both are up.
    HeadlessWindow* target = captured_ ? captured_ : windowUnderPointer();
    if (!held_) captured_ = nullptr;
    if (!held_) clicks_.release();
    if (clickCount == 0) clickCount = clicks_.count();
    InputEvent event = inputEvent(InputKind::Release);
    event.button = button;
    event.clickCount = clickCount;
    deliver(target, event);
}

void HeadlessWindowSystem::wheel(double delta) {
    InputEvent event = inputEvent(InputKind::Wheel);
    event.wheelDelta = delta;
    deliver(windowUnderPointer(), event);
}

void HeadlessWindowSystem::key(Key key, std::u32string text) {
    InputEvent event = inputEvent(InputKind::Key);
    event.key = key;
    event.text = std::move(text);
    deliver(keyFocus_, event);
    event.kind = InputKind::KeyUp;
    // keyFocus_ is read again: if the client moved the focus while handling Key, the KeyUp goes to
    // the new holder, or nowhere.
    deliver(keyFocus_, event);
}

void HeadlessWindowSystem::drop(const std::vector<std::string>& paths) {
    // Only the topmost window is asked; if it refuses drops, the files do not fall through to one
    // below.
    HeadlessWindow* target = windowUnderPointer();
    if (target && target->acceptsDrops() && target->client())
        target->client()->onFilesDropped(paths, pointer_.position);
}

void HeadlessWindowSystem::destroyByHost(NativeWindow* window) {
    // The pointer is only compared with the listed windows, so an unknown one is ignored. The loop
    // ends right after the callback, in which the client may release the window and so change
    // windows_.
    for (HeadlessWindow* w : windows_)
        if (w == window) {
            w->destroyByOthers();
            return;
        }
}

} // namespace plat
