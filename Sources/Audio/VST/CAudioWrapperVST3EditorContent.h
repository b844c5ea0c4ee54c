// CAudioWrapperVST3EditorContent: what shows the editor's document inside the host's window.
//
// The editor view talks to its content only through this interface: the pixel scale that turns the
// editor's points into the host's physical pixels, and the wheel steps a host sends. Once the product's
// document has its main window, its window renderer shows the content (CAudioWrapperVST3EditorRenderer);
// until then CAudioWrapperVST3EditorPlaceholder stands in: an embedded window of the editor's size that
// paints a plain panel.
//
// Threads: the host's UI thread (the user interface's loop).
#pragma once

#include "Core/CError.h"
#include "Platform/Window.h"

#include <cstdint>
#include <memory>

namespace qel {

class CWindowRenderer;

inline constexpr char kErrEditorWindow[] =
    "@qelstr_CAudioWrapperVST3EditorPlaceholder_open_Window The editor's window cannot be made: %1";

class CAudioWrapperVST3EditorContent {
public:
    virtual ~CAudioWrapperVST3EditorContent() = default;
    // Device pixels per point of the window that shows the editor.
    virtual double pixelScale() const = 0;
    // One wheel step for the view under the pointer (downwards: towards the user).
    virtual void injectMouseWheel(bool downwards) = 0;
};

// The window renderer of the document's main window ("ui.main-window.window-renderer", owned by the
// tree), which shows the content itself.
class CAudioWrapperVST3EditorRenderer : public CAudioWrapperVST3EditorContent {
public:
    explicit CAudioWrapperVST3EditorRenderer(CWindowRenderer* renderer) : renderer_(renderer) {}
    // The native window's backing scale (1 before the window is open).
    double pixelScale() const override;
    // One "mouse-wheel" event for the view under the pointer, through the renderer's input routing.
    void injectMouseWheel(bool downwards) override;
    CWindowRenderer* renderer() const { return renderer_; }

private:
    CWindowRenderer* renderer_;
};

// The placeholder: an embedded window in the host's window (hostWindow, an X11 XID) of widthPoints x
// heightPoints points, shown at once, painting a plain panel laid out like the editor at uiScale.
class CAudioWrapperVST3EditorPlaceholder : public CAudioWrapperVST3EditorContent,
                                           public plat::NativeWindowClient {
public:
    // Panel colours, 0xRRGGBB.
    static constexpr uint32_t kPanelColor = 0x2E3033;
    static constexpr uint32_t kBarColor = 0x3A3D41;   // the title bar and the status line
    static constexpr uint32_t kFrameColor = 0x5A5F66; // one device pixel around the panel
    // The title bar (top) and the status line (bottom), in user-interface units of the 866 x 192 editor.
    static constexpr double kTitleBarHeight = 30;
    static constexpr double kStatusLineHeight = 18;

    // Null with *error set when the window system cannot make the window.
    [[nodiscard]] static CError* open(uint64_t hostWindow, int32_t widthPoints, int32_t heightPoints,
                                      double uiScale, std::unique_ptr<CAudioWrapperVST3EditorContent>& out);
    ~CAudioWrapperVST3EditorPlaceholder() override;

    double pixelScale() const override;
    void injectMouseWheel(bool) override { ++wheelSteps_; }

    void onInput(const plat::InputEvent&) override {}
    void onPaint(const plat::Rect& rect) override;
    void onBackingScaleChanged(double) override;
    void onDestroyedByOthers() override { hostDestroyed_ = true; }

    plat::NativeWindow* window() const { return window_.get(); }
    int32_t wheelSteps() const { return wheelSteps_; }
    int32_t paintCount() const { return paints_; }
    bool destroyedByHost() const { return hostDestroyed_; }
    // The panel's colour at device pixel (x, y), y downward (what onPaint draws there).
    uint32_t colorAt(int32_t x, int32_t y) const;

private:
    CAudioWrapperVST3EditorPlaceholder(double uiScale) : uiScale_(uiScale) {}
    void renderPanel();

    double uiScale_;
    std::unique_ptr<plat::NativeWindow> window_;
    std::vector<uint8_t> pixels_; // red, green, blue, ignored; top row first
    int32_t pixelWidth_ = 0, pixelHeight_ = 0;
    double renderedScale_ = 0;
    int32_t wheelSteps_ = 0;
    int32_t paints_ = 0;
    bool hostDestroyed_ = false;
};

} // namespace qel
