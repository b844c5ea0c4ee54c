// Base of a plug-in editor view.
//
// Lifecycle: created by the controller's createView (count 1) -> setFrame(frame) -> attached(parent,
// type) -> getSize / onSize ... -> removed() -> setFrame(nullptr) -> release. The host frame is
// counted while set. All calls come from the host's UI thread.
#pragma once

#include "../iplugview.h"
#include "fobject.h"

namespace Steinberg {

class CPluginView : public FObject, public IPlugView {
public:
    explicit CPluginView(const ViewRect* rect = nullptr);
    ~CPluginView() override;

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }

    // X11 embedding only.
    tresult isPlatformTypeSupported(FIDString type) override;
    // Keeps parent; kResultFalse for an unsupported type or when already attached.
    tresult attached(void* parent, FIDString type) override;
    tresult removed() override;
    tresult onWheel(float) override { return kResultFalse; }
    tresult onKeyDown(char16, int16, int16) override { return kResultFalse; }
    tresult onKeyUp(char16, int16, int16) override { return kResultFalse; }
    tresult getSize(ViewRect* size) override;
    tresult onSize(ViewRect* newSize) override;
    tresult onFocus(TBool) override { return kResultFalse; }
    tresult setFrame(IPlugFrame* frame) override;
    tresult canResize() override { return kResultFalse; }
    tresult checkSizeConstraint(ViewRect*) override { return kResultFalse; }

    FIDString isA() const override { return "CPluginView"; }
    bool isTypeOf(FIDString name, bool askBaseClass = true) const override {
        return std::strcmp(name, "CPluginView") == 0 || (askBaseClass && FObject::isTypeOf(name, true));
    }

    bool isAttached() const { return systemWindow_ != nullptr; }
    void* getSystemWindow() const { return systemWindow_; }
    IPlugFrame* getFrame() const { return frame_.get(); }
    const ViewRect& getRect() const { return rect_; }
    void setRect(const ViewRect& rect) { rect_ = rect; }

private:
    ViewRect rect_;
    void* systemWindow_ = nullptr;
    IPtr<IPlugFrame> frame_;
};

// A view that belongs to an edit controller; keeps a reference to it for its lifetime.
class EditorView : public CPluginView {
public:
    explicit EditorView(FUnknown* controller, const ViewRect* rect = nullptr);
    FUnknown* getController() const { return controller_.get(); }

private:
    IPtr<FUnknown> controller_;
};

} // namespace Steinberg
