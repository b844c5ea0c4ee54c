/*
 * Tracks the state of an editor view: its rectangle, the parent window while attached, and the
 * host's frame. It draws nothing and creates no window itself; derived views build on attached,
 * removed and onSize.
 */
#include "vst3/helpers/pluginview.h"

namespace Steinberg {

CPluginView::CPluginView(const ViewRect* rect) {
    if (rect) rect_ = *rect;
}

CPluginView::~CPluginView() = default;

tresult CPluginView::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (answerInterface<FUnknown, IPlugView>(this, iid, obj) || answerInterface<IPlugView>(this, iid, obj))
        return kResultOk;
    *obj = nullptr;
    return kNoInterface;
}

tresult CPluginView::isPlatformTypeSupported(FIDString type) {
    return type && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
}

tresult CPluginView::attached(void* parent, FIDString type) {
    // A non-null systemWindow_ is what marks the view as attached, so a null parent must be
    // refused. A second attach fails until removed() clears the pointer.
    if (systemWindow_ || !parent || isPlatformTypeSupported(type) != kResultTrue) return kResultFalse;
    systemWindow_ = parent;
    return kResultOk;
}

tresult CPluginView::removed() {
    systemWindow_ = nullptr;
    return kResultOk;
}

tresult CPluginView::getSize(ViewRect* size) {
    if (!size) return kInvalidArgument;
    *size = rect_;
    return kResultOk;
}

tresult CPluginView::onSize(ViewRect* newSize) {
    if (!newSize) return kInvalidArgument;
    // The host's size is taken as it is, and getSize reports it from then on.
    rect_ = *newSize;
    return kResultOk;
}

tresult CPluginView::setFrame(IPlugFrame* frame) {
    frame_ = IPtr<IPlugFrame>::shared(frame);
    return kResultOk;
}

EditorView::EditorView(FUnknown* controller, const ViewRect* rect)
    : CPluginView(rect), controller_(IPtr<FUnknown>::shared(controller)) {}

} // namespace Steinberg
