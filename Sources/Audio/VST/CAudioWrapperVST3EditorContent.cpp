#include "Audio/VST/CAudioWrapperVST3EditorContent.h"

#include "Core/Numeric.h"
#include "UI/CWindowRenderer.h"

#include <algorithm>
#include <string>

namespace qel {

double CAudioWrapperVST3EditorRenderer::pixelScale() const {
    return renderer_->nativeWindow ? renderer_->nativeWindow->backingScale() : 1.0;
}

void CAudioWrapperVST3EditorRenderer::injectMouseWheel(bool downwards) {
    renderer_->injectMouseWheel(downwards);
}

CError* CAudioWrapperVST3EditorPlaceholder::open(uint64_t hostWindow, int32_t widthPoints,
                                                 int32_t heightPoints, double uiScale,
                                                 std::unique_ptr<CAudioWrapperVST3EditorContent>& out) {
    std::unique_ptr<CAudioWrapperVST3EditorPlaceholder> placeholder(
        new CAudioWrapperVST3EditorPlaceholder(uiScale));
    plat::WindowOptions options;
    options.kind = plat::WindowKind::Embedded;
    options.hostWindow = hostWindow;
    options.frame = {0, 0, double(widthPoints), double(heightPoints)};
    std::string error;
    placeholder->window_ = plat::windowSystem().createWindow(options, placeholder.get(), &error);
    if (!placeholder->window_) return QEL_RAISE(kErrEditorWindow, CString(error.c_str()));
    placeholder->window_->show();
    out = std::move(placeholder);
    return nullptr;
}

CAudioWrapperVST3EditorPlaceholder::~CAudioWrapperVST3EditorPlaceholder() {
    window_.reset(); // before the client goes: the window calls nothing any more
}

double CAudioWrapperVST3EditorPlaceholder::pixelScale() const {
    return window_ ? window_->backingScale() : 1.0;
}

uint32_t CAudioWrapperVST3EditorPlaceholder::colorAt(int32_t x, int32_t y) const {
    if (x <= 0 || y <= 0 || x >= pixelWidth_ - 1 || y >= pixelHeight_ - 1) return kFrameColor;
    const double unitPixels = uiScale_ * renderedScale_;
    if (y < roundToInt32(kTitleBarHeight * unitPixels) ||
        y >= pixelHeight_ - roundToInt32(kStatusLineHeight * unitPixels))
        return kBarColor;
    return kPanelColor;
}

void CAudioWrapperVST3EditorPlaceholder::renderPanel() {
    const plat::Rect content = window_->contentRect();
    const double scale = window_->backingScale();
    const int32_t width = std::max(1, roundToInt32(content.w * scale));
    const int32_t height = std::max(1, roundToInt32(content.h * scale));
    if (width == pixelWidth_ && height == pixelHeight_ && scale == renderedScale_) return;
    pixelWidth_ = width;
    pixelHeight_ = height;
    renderedScale_ = scale;
    pixels_.assign(size_t(width) * size_t(height) * 4, 0);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = pixels_.data() + size_t(y) * size_t(width) * 4;
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t color = colorAt(x, y);
            row[x * 4 + 0] = uint8_t(color >> 16);
            row[x * 4 + 1] = uint8_t(color >> 8);
            row[x * 4 + 2] = uint8_t(color);
        }
    }
}

void CAudioWrapperVST3EditorPlaceholder::onPaint(const plat::Rect&) {
    plat::DrawSurface* surface = window_ ? window_->surface() : nullptr;
    if (!surface) return;
    renderPanel();
    const plat::Rect content = window_->contentRect();
    const plat::DrawImage image{pixels_.data(), pixelWidth_, pixelHeight_, pixelWidth_ * 4};
    surface->drawImage(image, {0, 0, double(pixelWidth_), double(pixelHeight_)},
                       {0, 0, content.w, content.h});
    ++paints_;
}

void CAudioWrapperVST3EditorPlaceholder::onBackingScaleChanged(double) {
    if (window_) window_->invalidate(window_->contentRect());
}

} // namespace qel
