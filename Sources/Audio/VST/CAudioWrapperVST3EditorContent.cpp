/*
 * Passes scale queries and wheel steps to a borrowed window renderer, which must outlive this
 * object.
 */
#include "Audio/VST/CAudioWrapperVST3EditorContent.h"

#include "Core/Numeric.h"
#include "UI/CWindowRenderer.h"

#include <algorithm>
#include <string>

namespace qel {

double CAudioWrapperVST3EditorRenderer::pixelScale() const {
    // Without a native window, 400 points stay 400 pixels.
    return renderer_->nativeWindow ? renderer_->nativeWindow->backingScale() : 1.0;
}

void CAudioWrapperVST3EditorRenderer::injectMouseWheel(bool downwards) {
    renderer_->injectMouseWheel(downwards);
}

} // namespace qel
