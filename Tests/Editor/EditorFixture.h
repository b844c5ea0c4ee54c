// An adapter instance in process with its editor view, for the tests that work the editor as a user and
// a host meet it: the instance on the host's application object with the test's component handler, the
// view attached to a host window on a scripted headless window system (standing in for the X display),
// the host pumping the editor's loop while fake time passes, and the lookups of the editor's objects
// and of the host's parameter ids.
#pragma once

#include "Audio/CAudioExtParam.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Audio/VST/CAudioWrapperVST3Editor.h"
#include "Platform/Window.h"
#include "RecordingRunLoop.h"
#include "host_objects.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vst3test {

template <class Handler> class EditorFixture : public ::testing::Test {
protected:
    void SetUp() override {
        effect = new qel::CAudioWrapperVST3();
        ASSERT_EQ(effect->initialize(static_cast<Steinberg::Vst::IHostApplication*>(host.get())),
                  Steinberg::kResultOk);
        ASSERT_EQ(effect->setComponentHandler(handler.get()), Steinberg::kResultOk);
    }
    void TearDown() override {
        if (view) {
            EXPECT_EQ(view->removed(), Steinberg::kResultOk);
            EXPECT_EQ(view->setFrame(nullptr), Steinberg::kResultOk);
            view.reset();
        }
        effect->setComponentHandler(nullptr);
        effect->terminate();
        effect->release();
    }

    // Makes the editor view and attaches it to a host window, as a host opens the editor.
    void attachView() {
        view = Steinberg::IPtr<Steinberg::IPlugView>(effect->createView(qel::kEditorViewName));
        ASSERT_TRUE(view);
        ASSERT_EQ(view->setFrame(frame.get()), Steinberg::kResultOk);
        ASSERT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(0x2a00007)),
                                 Steinberg::kPlatformTypeX11EmbedWindowID),
                  Steinberg::kResultOk);
    }
    // The host pumps the editor's loop while fake time passes.
    void settle(double seconds) {
        for (double t = 0; t < seconds; t += 0.05) {
            frame->fireEventHandlers();
            system.advance(0.05);
        }
        frame->fireEventHandlers();
    }
    qel::CObject* uiRoot() const {
        return view ? static_cast<qel::CAudioWrapperVST3Editor*>(view.get())->getUIRoot() : nullptr;
    }
    template <class T> T* object(const std::string& path) const {
        qel::CObject* root = uiRoot();
        return root ? dynamic_cast<T*>(root->findObject(qel::CString(path.c_str()))) : nullptr;
    }
    // The host's id of the external parameter of that name (its index in the list).
    Steinberg::Vst::ParamID hostId(const char* name) const {
        qel::CAudioExtParamList* list = effect->getExtParamList();
        for (int32_t i = 0; list && i < list->getCount(); ++i)
            if (list->getEntry(i)->extName.toStdString() == name) return Steinberg::Vst::ParamID(i);
        return Steinberg::Vst::kNoParamId;
    }

    plat::HeadlessWindowSystem system; // first: the user interface's loop and windows
    Steinberg::IPtr<vst3host::HostApplication> host{new vst3host::HostApplication};
    Steinberg::IPtr<Handler> handler{new Handler};
    Steinberg::IPtr<RecordingFrame> frame{new RecordingFrame};
    qel::CAudioWrapperVST3* effect = nullptr;
    Steinberg::IPtr<Steinberg::IPlugView> view;
};

} // namespace vst3test
