// CAudioWrapperVST3EditorContent: what shows the editor's document inside the host's window.
//
// The editor view talks to its content only through this interface: the pixel scale that turns the
// editor's points into the host's physical pixels, and the wheel steps a host sends. The window renderer
// of the document's main window shows the content (CAudioWrapperVST3EditorRenderer); a document without
// one opens no editor.
//
// Threads: the host's UI thread (the user interface's loop).
// Library: qel_vst3.
#pragma once

#include "Core/CError.h"

namespace qel {

class CWindowRenderer;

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

} // namespace qel
