// The editor view of one adapter instance on the product's framework, linked whole as in the bundle, in
// process and headless: a scripted headless window system stands in for the X display, and the host's
// frame offers the recording run loop. The product's document shows its main window through the window
// renderer, whose memory surface the tests read; a document without a main window opens no editor.
#include "Audio/CAudioParam.h"
#include "Audio/CAudioWrapper.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Audio/VST/CAudioWrapperVST3Editor.h"
#include "Core/CAppData.h"
#include "Core/CConsole.h"
#include "Core/CSystem.h"
#include "DocCompiler.h"
#include "Other/CParamInterface.h"
#include "Platform/Window.h"
#include "RecordingRunLoop.h"
#include "StereoBlock.h"
#include "Support/DocumentTree.h"
#include "Support/ErrorText.h"
#include "Support/TempDir.h"
#include "UI/CParamBridge.h"
#include "UI/CTextView.h"
#include "UI/CUIParam.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CLevelMeterSimple.h"
#include "host_objects.h"
#include <vst3/helpers/strings.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#if defined(QEL_SANITIZE_ADDRESS)
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qel {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

using Frame = vst3test::RecordingFrame;

// The host's window, as an X11 XID handed over as a pointer.
void* const kHostWindow = reinterpret_cast<void*>(uintptr_t(0x2a00007));

// The product's editor in user-interface units.
constexpr int32_t kEditorWidth = 866, kEditorHeight = 192;

bool contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

void* pointerAttr(CObject* object, const char* name) {
    const CAttrValue* value = object->findAttr(CString(name));
    return value ? value->getPointer() : nullptr;
}

class Vst3Editor : public ::testing::Test {
protected:
    void SetUp() override {
        effect = new CAudioWrapperVST3();
        host = IPtr<vst3host::HostApplication>(new vst3host::HostApplication);
        ASSERT_EQ(effect->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
        frame = IPtr<Frame>(new Frame);
    }
    void TearDown() override {
        CAudioWrapperVST3Editor::setDocumentForTests(nullptr);
        setUIScale("1.0");
        if (effect) {
            effect->terminate();
            effect->release();
        }
    }

    static void setUIScale(const char* scale) {
        appDataLocal()->writeString(CString(kAppDataUIScale), CString(scale), nullptr);
    }
    IPtr<IPlugView> makeView() { return IPtr<IPlugView>(effect->createView(ViewType::kEditor)); }
    // Runs the loop until no alert is counted open (its dialog ended), 10 s at most; whether none is.
    bool noAlertOpenWithin10s() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (CSystem::openAlertCount() > 0 && std::chrono::steady_clock::now() < end) {
            system.runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return CSystem::openAlertCount() == 0;
    }
    static CAudioWrapperVST3Editor* editorOf(const IPtr<IPlugView>& view) {
        return static_cast<CAudioWrapperVST3Editor*>(view.get());
    }
    // setFrame and attached as a host opens the editor.
    tresult open(const IPtr<IPlugView>& view) {
        EXPECT_EQ(view->setFrame(frame.get()), kResultOk);
        return view->attached(kHostWindow, kPlatformTypeX11EmbedWindowID);
    }
    void close(const IPtr<IPlugView>& view) {
        EXPECT_EQ(view->removed(), kResultOk);
        EXPECT_EQ(view->setFrame(nullptr), kResultOk);
    }
    static ViewRect sizeOf(const IPtr<IPlugView>& view) {
        ViewRect rect{};
        EXPECT_EQ(view->getSize(&rect), kResultOk);
        return rect;
    }
    // The main window's renderer while the view shows the product's document, else null.
    static CWindowRenderer* rendererOf(const IPtr<IPlugView>& view) {
        auto* content = dynamic_cast<CAudioWrapperVST3EditorRenderer*>(editorOf(view)->getContent());
        return content ? content->renderer() : nullptr;
    }
    static plat::MemorySurface* surfaceOf(const IPtr<IPlugView>& view) {
        CWindowRenderer* renderer = rendererOf(view);
        if (!renderer || !renderer->nativeWindow) return nullptr;
        return dynamic_cast<plat::MemorySurface*>(renderer->nativeWindow->surface());
    }
    template <class T> static T* objectOf(const IPtr<IPlugView>& view, const std::string& path) {
        CObject* root = editorOf(view)->getUIRoot();
        return root ? dynamic_cast<T*>(root->findObject(CString(path.c_str()))) : nullptr;
    }
    // The host pumps the loop while fake time passes: timers, the channel's replies, frames painted.
    void settle(double seconds = 1.0) {
        for (double t = 0; t < seconds; t += 0.05) {
            frame->fireEventHandlers();
            system.advance(0.05);
        }
        frame->fireEventHandlers();
    }
    // Nothing of an editor left: no host registration, no window, no tree.
    void expectNothingRegistered() {
        EXPECT_TRUE(frame->timers.empty());
        EXPECT_TRUE(frame->eventHandlers.empty());
        EXPECT_EQ(CHostRunLoopVST3::attachmentCount(), 0);
        EXPECT_EQ(system.windowAt({10, 10}), nullptr);
    }

    plat::HeadlessWindowSystem system; // first: the user interface's loop and windows
    CAudioWrapperVST3* effect = nullptr;
    IPtr<vst3host::HostApplication> host;
    IPtr<Frame> frame;
};

TEST_F(Vst3Editor, OnlyTheEditorNameMakesAViewAndItBuildsNothingUntilAttached) {
    for (const char* name : {"Editor", "", "editor2", "parameters"}) {
        SCOPED_TRACE(std::string("view name '") + name + "'");
        EXPECT_EQ(effect->createView(name), nullptr);
    }
    EXPECT_EQ(effect->createView(nullptr), nullptr);

    IPtr<IPlugView> view = makeView();
    ASSERT_TRUE(view);
    const ViewRect rect = sizeOf(view);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.getWidth(), kEditorWidth);
    EXPECT_EQ(rect.getHeight(), kEditorHeight);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeNSView), kResultFalse);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeHWND), kResultFalse);
    EXPECT_EQ(view->canResize(), kResultFalse);
    ViewRect small{0, 0, 10, 10};
    EXPECT_EQ(view->checkSizeConstraint(&small), kResultFalse);
    EXPECT_EQ(small.getWidth(), 10);
    EXPECT_EQ(view->onKeyDown(u'a', 0, 0), kResultFalse);
    EXPECT_EQ(view->onFocus(true), kResultFalse);
    IPtr<IPlugViewContentScaleSupport> scaling = queryInterfaceOf<IPlugViewContentScaleSupport>(view.get());
    ASSERT_TRUE(scaling);
    EXPECT_EQ(scaling->setContentScaleFactor(2.0f), kResultFalse);
    // Probed and dropped as Ardour does: no tree, no window, no registration.
    EXPECT_EQ(editorOf(view)->getUIRoot(), nullptr);
    EXPECT_EQ(effect->editorViewCount(), 1);
    scaling.reset();
    view.reset();
    EXPECT_EQ(effect->editorViewCount(), 0);
    expectNothingRegistered();
}

// A component handler that offers no run loop (Ardour's) and reads the latency when it is told of a
// change, as hosts do.
class LoopLessHandler : public vst3test::LoopLessComponentHandler {
public:
    tresult restartComponent(int32 flags) override {
        if (flags & kLatencyChanged) latencies.push_back(effect->getLatencySamples());
        return kResultOk;
    }
    CAudioWrapperVST3* effect = nullptr;
    std::vector<uint32> latencies; // read at each latency notice
};

// The oversampling a user chooses in the editor reaches the audio side through the channel while the
// host processes; the host hears of the new latency on its main thread, from the run loop of the
// editor's frame when its component handler offers none, once, and reads the running graph's figure.
TEST_F(Vst3Editor, AnOversamplingChosenInTheEditorReachesTheLatencyTheHostIsTold) {
    IPtr<LoopLessHandler> handler(new LoopLessHandler);
    handler->effect = effect;
    ASSERT_EQ(effect->setComponentHandler(handler.get()), kResultOk);
    IPtr<IPlugView> view = makeView();
    ASSERT_EQ(open(view), kResultOk);
    ASSERT_EQ(vst3test::startStereoProcessing(effect), kResultOk);
    vst3test::TStereoBuffers io(512);
    auto blocks = [&](int n) {
        for (int k = 0; k < n; ++k)
            ASSERT_EQ(vst3test::processStereoBlock(effect, io.in, io.out, 512), kResultOk);
    };
    blocks(4);
    settle(0.2);
    const uint32 before = effect->getLatencySamples();
    handler->latencies.clear();
    // What the editor's oversampling selector writes through the channel: 8X.
    CAudioParam* oversampling = effect->getCollector()->findParam(CString("plugin.modMain.oversampling"));
    ASSERT_TRUE(oversampling && oversampling->info);
    oversampling->setValue(0, 4.0, nullptr, nullptr);
    blocks(20);
    // The change waits for the impulse at the new rate, made ready on the loader thread while the old path
    // plays on (at most 10 s here).
    for (int k = 0; k < 5000 && effect->pathChangePending(); ++k) {
        blocks(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    blocks(4);
    EXPECT_TRUE(handler->latencies.empty()) << "never from the audio side";
    frame->fireTimers(); // the frame's run loop on the main thread
    frame->fireTimers();
    ASSERT_EQ(handler->latencies.size(), 1u);
    EXPECT_NE(handler->latencies[0], before);
    // The figure a host that does not process reads for this setting.
    ASSERT_EQ(effect->setProcessing(false), kResultOk);
    ASSERT_EQ(effect->setActive(false), kResultOk);
    ASSERT_EQ(effect->setActive(true), kResultOk);
    EXPECT_EQ(effect->getLatencySamples(), handler->latencies[0]);
    effect->setActive(false);
    close(view);
    effect->setComponentHandler(nullptr);
}

TEST_F(Vst3Editor, AttachedBuildsTheTreeOnTheHostsRunLoop) {
    IPtr<IPlugView> view = makeView();
    EXPECT_EQ(view->attached(kHostWindow, kPlatformTypeNSView), kResultFalse);
    EXPECT_EQ(editorOf(view)->getUIRoot(), nullptr);
    ASSERT_EQ(open(view), kResultOk);

    CObject* root = editorOf(view)->getUIRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->getAttrBool(kAttrRootIsVST3));
    EXPECT_EQ(pointerAttr(root, kAttrBaseConnectorRootPtr), effect->getRoot());
    EXPECT_EQ(pointerAttr(root, kAttrParentWindow), kHostWindow);
    EXPECT_EQ(root->getAttrReal(kAttrVisualScale), 1.0);
    EXPECT_EQ(root->getAttrString(kAttrRootPluginTech).toStdString(), "VST3 PlugIn Technology by Steinberg");
    // The document loaded: its channel client is there.
    EXPECT_NE(root->findObject(CString("ui.interface-client")), nullptr);

    // The user interface's loop is pumped by the host: one descriptor, one 16 ms timer. The instance's
    // notices' timer runs on the same loop, as this host's context and component handler offer none.
    ASSERT_EQ(frame->eventHandlers.size(), 1u);
    EXPECT_EQ(frame->descriptors[0], plat::uiRunLoop().fileDescriptor());
    ASSERT_EQ(frame->timers.size(), 2u);
    EXPECT_EQ(frame->intervals[0], CHostRunLoopVST3::kPumpIntervalMs);
    EXPECT_EQ(frame->intervals[1], CHostNotices::kTimerMs);

    // A second attachment is refused and changes nothing.
    EXPECT_EQ(view->attached(kHostWindow, kPlatformTypeX11EmbedWindowID), kResultFalse);
    EXPECT_EQ(editorOf(view)->getUIRoot(), root);
    EXPECT_EQ(frame->timers.size(), 2u);

    // The main window's renderer shows the document in the host's window once the host pumps the loop.
    CWindowRenderer* renderer = rendererOf(view);
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(renderer, objectOf<CWindowRenderer>(view, "ui.main-window.window-renderer"));
    settle();
    ASSERT_NE(renderer->nativeWindow, nullptr);
    EXPECT_EQ(system.windowAt({10, 10}), renderer->nativeWindow);
    EXPECT_GE(renderer->paintCount, 1);

    close(view);
    EXPECT_EQ(editorOf(view)->getUIRoot(), nullptr);
    expectNothingRegistered();
    EXPECT_EQ(view->onWheel(1.0f), kResultOk); // detached: nothing to reach, still answered

    // Attached again, a new tree.
    ASSERT_EQ(open(view), kResultOk);
    EXPECT_NE(editorOf(view)->getUIRoot(), nullptr);
    EXPECT_EQ(frame->timers.size(), 2u);
    close(view);
    expectNothingRegistered();
}

// The applied size is the editor's points (product size x UI scale) times the pixel scale, and the main
// window's surface has exactly that many device pixels, painted to its edges.
// A host playing an empty track: the audio side streams silence while the editor is open. Once the
// meters have fallen to rest the editor paints nothing more; a tone lights them again.
TEST_F(Vst3Editor, AnEditorOverSilencePaintsNothingOnceItsMetersRest) {
    ASSERT_EQ(vst3test::startStereoProcessing(effect), kResultOk);
    IPtr<IPlugView> view = makeView();
    ASSERT_EQ(open(view), kResultOk);
    CWindowRenderer* renderer = rendererOf(view);
    ASSERT_NE(renderer, nullptr);
    std::vector<float> in(512), out0(512), out1(512);
    float* inPointers[2] = {in.data(), in.data()};
    float* outPointers[2] = {out0.data(), out1.data()};
    int64_t frame0 = 0;
    // Real-time pace in fake time: about two blocks of 512 per 20 ms pump.
    auto play = [&](double seconds, double gain) {
        for (double t = 0; t < seconds; t += 0.02) {
            for (int b = 0; b < 2; ++b) {
                for (float& v : in)
                    v = float(gain * std::sin(2.0 * 3.141592653589793 * 440.0 * double(frame0++) / 48000.0));
                vst3test::processStereoBlock(effect, inPointers, outPointers, 512);
            }
            frame->fireEventHandlers();
            system.advance(0.02);
        }
        frame->fireEventHandlers();
    };
    play(1.0, 0.25); // the meters lit
    play(8.0, 0.0);  // and fallen back
    const int32_t rested = renderer->paintCount;
    play(3.0, 0.0);
    EXPECT_EQ(renderer->paintCount, rested) << "paints over silence after the meters rested";
    play(1.0, 0.25);
    EXPECT_GT(renderer->paintCount, rested) << "the meters follow a tone again";
    auto* meter =
        objectOf<CLevelMeterSimple>(view, "ui.main-window.panels.output.knobs.meter-out-column.meter-out");
    ASSERT_NE(meter, nullptr);
    double lit = 0.0;
    for (int32_t j = 0; j < meter->lampThresholds.size(); ++j)
        lit = std::max(lit, meter->lampIntensity(j, 0));
    EXPECT_GT(lit, 0.5);
    close(view);
    effect->setProcessing(false);
    effect->setActive(false);
}

TEST_F(Vst3Editor, TheAppliedSizeFollowsUIScaleAndPixelScale) {
    struct Case {
        const char* uiScale;
        double pixelScale;
        int32_t width, height; // physical pixels
    } cases[] = {{"1.0", 1.0, 866, 192}, {"1.5", 1.0, 1299, 288}, {"1.0", 2.0, 1732, 384}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("ui-scale ") + c.uiScale + ", pixel scale " + std::to_string(c.pixelScale));
        setUIScale(c.uiScale);
        system.setBackingScale(c.pixelScale);
        IPtr<IPlugView> view = makeView();
        const double uiScale = std::atof(c.uiScale);
        const ViewRect before = sizeOf(view);
        EXPECT_EQ(before.getWidth(), std::lround(kEditorWidth * uiScale));
        EXPECT_EQ(before.getHeight(), std::lround(kEditorHeight * uiScale));
        ASSERT_EQ(open(view), kResultOk);
        EXPECT_EQ(editorOf(view)->getUIRoot()->getAttrReal(kAttrVisualScale), uiScale);
        const ViewRect after = sizeOf(view);
        EXPECT_EQ(after.getWidth(), c.width);
        EXPECT_EQ(after.getHeight(), c.height);

        settle();
        plat::MemorySurface* surface = surfaceOf(view);
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(surface->pixelWidth(), c.width);
        EXPECT_EQ(surface->pixelHeight(), c.height);
        // The status line's bar reaches the bottom row; the title bar the top row.
        EXPECT_NE(surface->pixel(c.width / 2, c.height - 2), 0u);
        EXPECT_NE(surface->pixel(c.width / 2, 1), 0u);
        close(view);
    }
    system.setBackingScale(1.0);
}

TEST_F(Vst3Editor, AFrameWithoutRunLoopIsRefusedWithTheAlert) {
    frame->offerRunLoop = false;
    IPtr<IPlugView> view = makeView();
    CConsoleCapture console;
    EXPECT_EQ(open(view), kResultFalse);
    EXPECT_EQ(editorOf(view)->getUIRoot(), nullptr);
    EXPECT_TRUE(contains(console.lines(), "The host offers no run loop for the user interface."));
    expectNothingRegistered();
    // Offered later, the same view opens.
    frame->offerRunLoop = true;
    EXPECT_EQ(open(view), kResultOk);
    close(view);
}

// A document that cannot load is shown in the alert; a main window without its renderer, or with an
// object of another class in its place, only logs a line. Either way the view stays detached and can open the
// product's document afterwards.
TEST_F(Vst3Editor, ABrokenDocumentOrAMissingRendererLeavesTheViewDetached) {
    test::TempDir dir("editor-documents");
    // A compiled inline document, written to a file of the folder.
    auto document = [&](const char* name, const char* xml) {
        std::vector<uint8_t> bytes;
        const auto compiled = qeldoc::compileDocument(xml, name, bytes);
        EXPECT_TRUE(compiled.ok) << compiled.message;
        const std::string path = dir.file(name);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    };
    const std::string noMainWindow = document("no-main-window.bin", "<doc><core:object name=\"ui\"/></doc>");
    const std::string noRenderer =
        document("no-renderer.bin",
                 "<doc><core:object name=\"ui\"><core:object name=\"main-window\"/></core:object></doc>");
    const std::string otherClass = document(
        "other-class.bin", "<doc><core:object name=\"ui\"><core:object name=\"main-window\">"
                           "<core:object name=\"window-renderer\"/></core:object></core:object></doc>");
    const std::string missing = dir.file("missing.bin");

    struct Case {
        const char* what;
        std::string document;
        const char* line; // a console line holds this
    } cases[] = {{"missing document", missing, "Unable to open file"},
                 {"no main window", noMainWindow, "ui.main-window.window-renderer"},
                 {"main window without renderer", noRenderer, "ui.main-window.window-renderer"},
                 {"renderer of another class", otherClass, "ui.main-window.window-renderer"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CAudioWrapperVST3Editor::setDocumentForTests(c.document.c_str());
        IPtr<IPlugView> view = makeView();
        CConsoleCapture console;
        EXPECT_EQ(open(view), kResultFalse);
        EXPECT_EQ(editorOf(view)->getUIRoot(), nullptr);
        EXPECT_TRUE(contains(console.lines(), c.line));
        expectNothingRegistered();
        CAudioWrapperVST3Editor::setDocumentForTests(nullptr);
        EXPECT_EQ(open(view), kResultOk);
        close(view);
    }
}

// Restores an environment variable when it goes.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old, had_ = true;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_, saved_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::string saved_;
    bool had_ = false;
};

// A display and the fake dialog programs in dir first on PATH, which record into record, while it lives.
struct DialogOnPath {
    DialogOnPath(const test::TempDir& dir, const std::string& record)
        : path("PATH", dir.path() + ":/usr/bin:/bin"), display("DISPLAY", ":99"),
          recordTo("ZENITY_RECORD", record) {}
    ScopedEnv path, display, recordTo;
};

// A host's size the editor cannot show (none, negative) is not taken: the view keeps its own size. An
// attachment without a frame (a host fault) is refused with a console line and no alert window, even
// where a desktop dialog program is at hand.
TEST_F(Vst3Editor, SizesItCannotShowAndAFramelessAttachmentAreRefusedQuietly) {
    test::TempDir dir("editor-frameless");
    {
        std::ofstream script(dir.file("zenity"));
        script << "#!/bin/sh\ntouch \"$ZENITY_RECORD\"\n";
    }
    ASSERT_EQ(chmod(dir.file("zenity").c_str(), 0755), 0);
    const DialogOnPath dialog(dir, dir.file("alert-shown"));

    IPtr<IPlugView> view = makeView();
    const ViewRect own = sizeOf(view);
    for (ViewRect asked : {ViewRect{0, 0, 0, 0}, ViewRect{0, 0, -5, -5}, ViewRect{10, 10, 5, 5}}) {
        SCOPED_TRACE(testing::Message() << asked.getWidth() << " x " << asked.getHeight());
        EXPECT_EQ(view->onSize(&asked), kResultOk);
        const ViewRect now = sizeOf(view);
        EXPECT_EQ(now.getWidth(), own.getWidth());
        EXPECT_EQ(now.getHeight(), own.getHeight());
    }

    CConsoleCapture console;
    EXPECT_EQ(view->attached(kHostWindow, kPlatformTypeX11EmbedWindowID), kResultFalse);
    EXPECT_EQ(editorOf(view)->getUIRoot(), nullptr);
    EXPECT_EQ(CSystem::openAlertCount(), 0);
    EXPECT_FALSE(console.lines().empty());
    EXPECT_FALSE(std::filesystem::exists(dir.file("alert-shown")));
    // The host then gives the frame: the editor opens.
    ASSERT_EQ(open(view), kResultOk);
    close(view);
}

// With a display, the alert also goes to the desktop's dialog: a fake zenity first on PATH records its
// arguments and stays on the screen until the test lets it go; the text arrives as one argument, the
// alert counts as open while the dialog runs, and no more once it has ended.
TEST_F(Vst3Editor, TheAlertReachesTheDesktopDialogByArgumentVector) {
    test::TempDir dir("editor-alert");
    const std::string record = dir.file("zenity-args");
    {
        std::ofstream script(dir.file("zenity"));
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$ZENITY_RECORD.tmp\"\n"
                  "mv \"$ZENITY_RECORD.tmp\" \"$ZENITY_RECORD\"\n"
                  "while [ ! -e \"$ZENITY_RECORD.dismissed\" ]; do sleep 0.01; done\n";
    }
    ASSERT_EQ(chmod(dir.file("zenity").c_str(), 0755), 0);
    const DialogOnPath dialog(dir, record);

    const std::string missing = dir.file("no such document.bin");
    CAudioWrapperVST3Editor::setDocumentForTests(missing.c_str());
    IPtr<IPlugView> view = makeView();
    {
        CConsoleCapture quiet;
        EXPECT_EQ(open(view), kResultFalse);
    }
    EXPECT_EQ(CSystem::openAlertCount(), 1);
    const auto shown = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < shown)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(CSystem::openAlertCount(), 1) << "open while its dialog is on the screen";
    std::ofstream(record + ".dismissed").put('\n');
    EXPECT_TRUE(noAlertOpenWithin10s());

    std::ifstream in(record, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (size_t begin = 0, end0; (end0 = bytes.find('\0', begin)) != std::string::npos; begin = end0 + 1)
        args.push_back(bytes.substr(begin, end0 - begin));
    ASSERT_EQ(args.size(), 6u) << bytes;
    EXPECT_EQ(
        std::vector<std::string>(args.begin(), args.begin() + 5),
        (std::vector<std::string>{"--error", "--no-markup", "--title", "Application Message", "--text"}));
    EXPECT_NE(args[5].find("Unable to open file '" + missing + "'"), std::string::npos) << args[5];
    EXPECT_LE(std::count(args[5].begin(), args[5].end(), '\n'), 19);
}

// A fake zenity in dir that stays on the screen: it adds its pid to the file $ZENITY_RECORD names, then
// sleeps for 30 s under that pid.
void writeStayingDialog(const test::TempDir& dir) {
    {
        std::ofstream script(dir.file("zenity"));
        script << "#!/bin/sh\necho $$ >> \"$ZENITY_RECORD\"\nexec sleep 30\n";
    }
    ASSERT_EQ(chmod(dir.file("zenity").c_str(), 0755), 0);
}

// The pids in record once it holds count of them, or what it holds after 10 s.
std::vector<pid_t> dialogPids(const std::string& record, size_t count) {
    std::vector<pid_t> pids;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        pids.clear();
        std::ifstream in(record);
        for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
        if (pids.size() >= count || std::chrono::steady_clock::now() >= end) return pids;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Whether the process runs (exists and has not exited: a zombie does not run).
bool runs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t name = stat.rfind(") ");
    return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] != 'Z' &&
           stat[name + 2] != 'X';
}

// An editor that cannot open tells why once: while its alert is on the screen, the host's next attempts
// (its retries, other views) reach the console only. The dialog (a fake zenity that stays) ends with the
// thread that started it, the host's UI thread (the next test shows that end).
TEST_F(Vst3Editor, AnEditorThatCannotOpenTellsItOnce) {
    test::TempDir dir("editor-alert-once");
    const std::string record = dir.file("zenity-pids");
    writeStayingDialog(dir);
    const DialogOnPath dialog(dir, record);

    CAudioWrapperVST3Editor::setDocumentForTests(dir.file("no such document.bin").c_str());
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(testing::Message() << "attempt " << attempt);
        IPtr<IPlugView> view = makeView();
        CConsoleCapture console;
        EXPECT_EQ(open(view), kResultFalse);
        EXPECT_FALSE(console.lines().empty());
        EXPECT_EQ(CSystem::openAlertCount(), 1);
    }
    // The dialog has started once (its pid written).
    const std::vector<pid_t> pids = dialogPids(record, 1);
    ASSERT_EQ(pids.size(), 1u);
    kill(pids[0], SIGTERM);
    EXPECT_TRUE(noAlertOpenWithin10s());
}

// A host's UI thread that showed why the editor cannot open ends (a host that gives each editor a thread
// of its own and closes it) while the alert is on the screen: the alert ends with it, and is no longer
// counted open although that thread's loop never runs again to report the end. The next failure, on the
// host's next UI thread, is shown again. Nothing pumps the loop in between.
TEST_F(Vst3Editor, AnAlertEndsWithTheThreadThatShowedItAndTheNextFailureIsShown) {
    test::TempDir dir("editor-alert-thread");
    const std::string record = dir.file("zenity-pids");
    writeStayingDialog(dir);
    const DialogOnPath dialog(dir, record);
    CAudioWrapperVST3Editor::setDocumentForTests(dir.file("no such document.bin").c_str());

    std::vector<pid_t> pids;
    IPtr<IPlugView> first = makeView();
    std::thread([&] {
        CConsoleCapture quiet;
        EXPECT_EQ(open(first), kResultFalse);
        EXPECT_EQ(CSystem::openAlertCount(), 1);
        // The thread lives on until the dialog is on the screen (its pid written), as a host's would.
        pids = dialogPids(record, 1);
    }).join();
    ASSERT_EQ(pids.size(), 1u);

    // Two seconds for the dialog's end and its count (a loaded machine); without the end it runs 30 s.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while ((runs(pids[0]) || CSystem::openAlertCount() > 0) && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(runs(pids[0])) << "the alert outlived the thread that showed it";
    EXPECT_EQ(CSystem::openAlertCount(), 0);

    IPtr<IPlugView> second = makeView();
    {
        CConsoleCapture quiet;
        EXPECT_EQ(open(second), kResultFalse);
    }
    EXPECT_EQ(CSystem::openAlertCount(), 1);
    pids = dialogPids(record, 2);
    for (const pid_t pid : pids)
        if (runs(pid)) kill(pid, SIGTERM);
    EXPECT_EQ(pids.size(), 2u) << "the next failure showed no alert";
    EXPECT_TRUE(noAlertOpenWithin10s());
}

// terminate with a view attached removes the view's tree before the instance goes; the host's later
// removed and release find nothing left to do.
TEST_F(Vst3Editor, TerminateRemovesAttachedViewsFirst) {
    IPtr<IPlugView> view = makeView();
    ASSERT_EQ(open(view), kResultOk);
    EXPECT_EQ(effect->terminate(), kResultOk);
    EXPECT_EQ(editorOf(view)->getUIRoot(), nullptr);
    expectNothingRegistered();
    // A terminated instance opens no editor.
    EXPECT_EQ(view->attached(kHostWindow, kPlatformTypeX11EmbedWindowID), kResultFalse);
    close(view);
    view.reset();
    EXPECT_EQ(effect->editorViewCount(), 0);
    effect->release();
    effect = nullptr;
}

// A host that releases an attached view without removed: the view unregisters from the host's run loop
// and takes its tree and window down.
TEST_F(Vst3Editor, AViewReleasedWithoutRemovedCleansUp) {
    IPtr<IPlugView> view = makeView();
    ASSERT_EQ(open(view), kResultOk);
    frame->fireEventHandlers();
    view.reset();
    expectNothingRegistered();
    EXPECT_EQ(effect->editorViewCount(), 0);
    frame->fireTimers(); // nothing registered is called
}

// What the process holds on the heap now: the sanitizer's count of live bytes under ASan (which hands
// the pooled allocator's blocks to the system heap, so every allocation shows), else the C library's
// bytes in use, small blocks and mapped ones.
size_t liveHeapBytes() {
#if defined(QEL_SANITIZE_ADDRESS)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// A hundred times what a host does when the user opens and closes the editor: nothing stays registered
// on the host's run loop or on the audio side after each close, and after the first ten cycles (caches
// of fonts and scaled images and the pool's size classes filled) the heap stays flat. The slack, 96 KiB
// over ninety cycles (about 1 KiB a cycle), covers what the C library's count still moves by in the
// normal build, where the pool keeps freed blocks (20 to 30 KiB measured; under ASan, which sees every
// block, the count comes back to within a few bytes), and is well below what an editor that leaves
// something behind costs: its controls' open undo records alone came to 1.5 KiB a cycle.
TEST_F(Vst3Editor, AHundredCloseReopenCyclesLeaveNothingRegisteredAndTheHeapFlat) {
    constexpr int kCycles = 100, kWarmCycles = 10;
    constexpr size_t kSlackBytes = 96 * 1024;
    // What the audio side keeps for the editor's channel client: its controls' open undo records, its
    // bridges' parameter listeners and its meters' listenings, none of them left once the editor is
    // closed.
    CAudioInterfaceBase* base = effect->getInterfaceBase();
    ASSERT_NE(base, nullptr);
    const int32_t openRecords = base->getOpenUndoRecordCount(), listeners = base->getParamListenerCount(),
                  vizListenings = base->getVizListeningCount();
    size_t warmBytes = 0;
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        SCOPED_TRACE("close-reopen cycle " + std::to_string(cycle));
        IPtr<IPlugView> view = makeView();
        ASSERT_EQ(open(view), kResultOk);
        frame->fireEventHandlers();
        system.advance(0.1);
        ASSERT_NE(rendererOf(view), nullptr);
        EXPECT_GE(rendererOf(view)->paintCount, 1);
        close(view);
        view.reset();
        expectNothingRegistered();
        ASSERT_EQ(effect->editorViewCount(), 0);
        ASSERT_EQ(base->getOpenUndoRecordCount(), openRecords);
        ASSERT_EQ(base->getParamListenerCount(), listeners);
        ASSERT_EQ(base->getVizListeningCount(), vizListenings);
        system.runPending();
        if (cycle == kWarmCycles) warmBytes = liveHeapBytes();
    }
    const size_t endBytes = liveHeapBytes();
    EXPECT_LE(endBytes, warmBytes + kSlackBytes) << "the heap grew by " << (endBytes - warmBytes)
                                                 << " bytes over " << (kCycles - kWarmCycles) << " cycles";
}

// A host's wheel step reaches the view under the pointer: -1 turns the knob there one step down and
// leaves the others alone; the status line meanwhile shows the knob's hint.
TEST_F(Vst3Editor, AWheelStepReachesTheViewUnderThePointer) {
    IPtr<IPlugView> view = makeView();
    ASSERT_EQ(open(view), kResultOk);
    settle();
    const std::string record = "ui.main-window.panels.record.knobs.";
    auto value = [&](const char* knob) {
        auto* param = objectOf<CUIParam>(view, record + knob + "-column." + knob + ".ui-param");
        return param ? param->getNormValue(0, -1).v[0] : -1.0;
    };
    auto* knob = objectOf<CView>(view, record + "recgain-column.recgain");
    ASSERT_NE(knob, nullptr);
    const TAreaRect& box = knob->area->totalBox;
    system.moveTo({box.x + box.width / 2, box.y + box.height * 0.4});
    settle(0.2);
    // The status line shows the hint of the view under the pointer.
    auto* hint = objectOf<CObject>(view, "ui.main-window.status-layer.window-status.hint");
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->getAttrString(kAttrTitle), knob->getAttrString(kAttrHint));
    EXPECT_FALSE(hint->getAttrString(kAttrTitle).isEmpty());
    const double recgain = value("recgain"), emphasis = value("emphasis");
    ASSERT_GE(recgain, 0.0);
    EXPECT_EQ(view->onWheel(-1.0f), kResultOk);
    settle(0.2);
    EXPECT_LT(value("recgain"), recgain);
    EXPECT_EQ(value("emphasis"), emphasis);
    EXPECT_EQ(view->onWheel(1.0f), kResultOk);
    settle(0.2);
    EXPECT_NEAR(value("recgain"), recgain, 1e-9);
    close(view);
}

// ---- The product's document: the main window as sketched -------------------------------------------

// The panels and bars tile the 866 x 192 window, in user-interface units, and every control lies inside
// its panel.
TEST_F(Vst3Editor, TheMainWindowTilesItsPanelsAndHoldsEachControlInItsPanel) {
    IPtr<IPlugView> view = makeView();
    ASSERT_EQ(open(view), kResultOk);
    settle();
    struct Region {
        const char* path;
        double x, y, w, h;
    } regions[] = {{"title-bar", 0, 0, 866, 30},
                   {"panels.record", 0, 30, 184, 144},
                   {"panels.saturation", 192, 30, 184, 144},
                   {"panels.flutter", 384, 30, 96, 144},
                   {"panels.playback", 488, 30, 104, 144},
                   {"panels.output", 600, 30, 176, 144},
                   {"panels.quality", 784, 30, 82, 144},
                   {"status-layer.window-status", 0, 174, 866, 18}};
    double covered = 0;
    for (const Region& r : regions) {
        SCOPED_TRACE(r.path);
        auto* region = objectOf<CView>(view, std::string("ui.main-window.") + r.path);
        ASSERT_NE(region, nullptr);
        const TAreaRect& box = region->area->totalBox;
        EXPECT_EQ(box.x, r.x);
        EXPECT_EQ(box.y, r.y);
        EXPECT_EQ(box.width, r.w);
        EXPECT_EQ(box.height, r.h);
        covered += r.w * r.h;
    }
    // Five gaps of 8 units between the six panels, nothing else.
    EXPECT_EQ(covered + 5 * 8 * 144, double(kEditorWidth * kEditorHeight));

    // Every control lies inside its panel (or the instance name's row): each view of the panel and of
    // the plain views ("ui:view") that arrange them, without the overlays that cover the panel (its
    // texture and light, a knob's labels) and the hidden views (the quality panel's notices, shown by
    // their state switches), which take no place.
    std::vector<std::pair<std::string, CView*>> controls; // the panel's path, the control
    const std::function<void(const std::string&, CObject*)> collect = [&](const std::string& panel,
                                                                          CObject* holder) {
        for (CObject* child : holder->children) {
            auto* v = dynamic_cast<CView*>(child);
            if (!v || v->getAttrString(kAttrPlacement).toStdString() == "overlay" ||
                v->getAttrBool(kAttrIsHidden))
                continue;
            controls.emplace_back(panel, v);
            if (v->tag.toStdString() == kTagView) collect(panel, v);
        }
    };
    std::vector<std::string> holders;
    for (const Region& r : regions) holders.push_back(r.path);
    holders.push_back("instance-name-layer.row");
    for (const std::string& holder : holders) {
        const std::string panelPath = "ui.main-window." + holder;
        auto* panel = objectOf<CView>(view, panelPath);
        ASSERT_NE(panel, nullptr) << panelPath;
        const size_t before = controls.size();
        collect(panelPath, panel);
        EXPECT_GT(controls.size(), before) << panelPath << " holds no control";
    }
    for (const auto& [panelPath, control] : controls) {
        SCOPED_TRACE(control->getFullName().toStdString());
        const TAreaRect& p = objectOf<CView>(view, panelPath)->area->totalBox;
        const TAreaRect& b = control->area->totalBox;
        EXPECT_GT(b.width, 0);
        EXPECT_GT(b.height, 0);
        EXPECT_GE(b.x, p.x);
        EXPECT_GE(b.y, p.y);
        EXPECT_LE(b.x + b.width, p.x + p.width);
        EXPECT_LE(b.y + b.height, p.y + p.height);
    }
    // One light lies over every panel (shown when the style's light is on).
    for (const char* panel : {"record", "saturation", "flutter", "playback", "output", "quality"}) {
        SCOPED_TRACE(panel);
        auto* light =
            objectOf<CView>(view, std::string("ui.main-window.panels.") + panel + ".overlay-global-light");
        ASSERT_NE(light, nullptr);
        EXPECT_EQ(light->getAttrString(kAttrPlacement).toStdString(), "overlay");
    }
    // The window's background takes the alternative texture, the panels the plain one.
    EXPECT_EQ(objectOf<CView>(view, "ui.main-window.texture")->getAttrString(kAttrImageSet).toStdString(),
              "shared::is.texturealt");
    EXPECT_EQ(objectOf<CView>(view, "ui.main-window.panels.record.texture")
                  ->getAttrString(kAttrImageSet)
                  .toStdString(),
              "shared::is.texture");
    close(view);
}

// Every threshold label of both meters fits between the meter's two lamp columns at every scale, so
// no text runs onto a bar.
TEST_F(Vst3Editor, TheMeterLabelsStandBetweenTheColumnsAtEveryScale) {
    for (const char* scale : {"1.0", "1.5", "1.75", "2.0"}) {
        SCOPED_TRACE(std::string("scale ") + scale);
        setUIScale(scale);
        IPtr<IPlugView> view = makeView();
        ASSERT_EQ(open(view), kResultOk);
        settle();
        for (const char* meterPath : {"meter-out-column.meter-out", "meter-diff-column.meter-diff"}) {
            SCOPED_TRACE(meterPath);
            auto* meter = objectOf<CLevelMeterSimple>(
                view, std::string("ui.main-window.panels.output.knobs.") + meterPath);
            ASSERT_NE(meter, nullptr);
            const double s = meter->totalScale();
            const double barWidth =
                meter->columnStep - meter->getAttrReal(CLevelMeterSimple::kAttrLabelWidth) * s;
            const double gapLeft = meter->originX + barWidth, gapRight = meter->originX + meter->columnStep;
            ASSERT_GT(meter->labels.size(), 0);
            for (CView* label : meter->labels) {
                auto* caption = dynamic_cast<CCaption*>(label);
                ASSERT_NE(caption, nullptr);
                double w = 0, h = 0;
                caption->measureText(w, h, false);
                const TAreaRect& box = caption->area->totalBox;
                const double left = box.x + (box.width - w) / 2;
                SCOPED_TRACE(caption->getAttrString(kAttrTitle).toStdString());
                EXPECT_GT(w, 0);
                EXPECT_GE(left, gapLeft);
                EXPECT_LE(left + w, gapRight);
            }
        }
        close(view);
    }
}

// Knobs, toggles and selectors of the panels named N bind "ui.N-bridge" (a selector "N-selector" too);
// a knob's colour index is its panel's place among the panels.
TEST_F(Vst3Editor, EachControlBindsTheBridgeOfItsName) {
    IPtr<IPlugView> view = makeView();
    ASSERT_EQ(open(view), kResultOk);
    auto* panels = objectOf<CView>(view, "ui.main-window.panels");
    ASSERT_NE(panels, nullptr);
    // The user-interface parameter that makes a view a knob, a toggle or a selector.
    const std::string kParamOfKind[] = {"ui-param", "ui-param-activity", "ui-param-values"};
    int32_t found[3] = {};
    int32_t panelIndex = 0;
    for (CObject* panel : panels->children) {
        if (!dynamic_cast<CView*>(panel)) continue;
        const std::function<void(CObject*)> walk = [&](CObject* object) {
            auto* control = dynamic_cast<CView*>(object->parent);
            for (int32_t kind = 0; kind < 3 && control && dynamic_cast<CUIParam*>(object); ++kind) {
                auto* knob = dynamic_cast<CKnob*>(control);
                if (object->getShortName().toStdString() != kParamOfKind[kind] ||
                    (kind == 0) != (knob != nullptr))
                    continue;
                SCOPED_TRACE(object->getFullName().toStdString());
                ++found[kind];
                std::string name = control->getShortName().toStdString();
                const std::string selector = "-selector";
                if (name.size() > selector.size() &&
                    name.compare(name.size() - selector.size(), selector.size(), selector) == 0)
                    name.erase(name.size() - selector.size());
                EXPECT_EQ(object->getAttrString(kAttrBridge).toStdString(), "ui." + name + "-bridge");
                if (knob) {
                    EXPECT_EQ(knob->getAttrInt(CKnob::kAttrColorIndex), panelIndex);
                }
            }
            for (CObject* child : object->children) walk(child);
        };
        walk(panel);
        ++panelIndex;
    }
    for (int32_t kind = 0; kind < 3; ++kind)
        EXPECT_GT(found[kind], 0) << "no control of " << kParamOfKind[kind];
    // The difference meter: its thresholds and caption.
    auto* diff = objectOf<CView>(view, "ui.main-window.panels.output.knobs.meter-diff-column.meter-diff");
    ASSERT_NE(diff, nullptr);
    EXPECT_EQ(diff->getAttrString(CLevelMeterSimple::kAttrThresholds).toStdString(), "12;6;3;0;-3;-6");
    auto* caption = objectOf<CView>(view, "ui.main-window.panels.output.knobs.meter-diff-column.caption");
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->getAttrString(kAttrTitle).toStdString(), "\u2206");
    close(view);
}

// Every parameter bridge of the document serves someone: a user-interface parameter or a control of the
// main window, or of the settings window that its button opens, names it in an attribute ("bridge",
// "bridge-def", a knob's "show-all-channels-bridge", ...).
TEST_F(Vst3Editor, EveryBridgeIsFollowedByAControlOfAWindow) {
    IPtr<IPlugView> view = makeView();
    ASSERT_EQ(open(view), kResultOk);
    settle();
    CObject* root = editorOf(view)->getUIRoot();
    ASSERT_NE(root, nullptr);
    std::set<std::string> declared, followed;
    for (CObject* child : root->findObject(CString("ui"))->children)
        if (dynamic_cast<CParamBridge*>(child)) declared.insert(child->getFullName().toStdString());
    const std::function<void(CObject*)> walk = [&](CObject* object) {
        if (!dynamic_cast<CParamBridge*>(object))
            for (auto* a = object->attrs.first(); a; a = CAttrMap::next(a)) {
                const std::string name = a->key.toStdString();
                if (name.size() >= 6 && name.compare(name.size() - 6, 6, "bridge") == 0)
                    followed.insert(a->value.getString().toStdString());
            }
        for (CObject* child : object->children) walk(child);
    };
    walk(root);
    // The settings window, opened by its button.
    auto* shared = objectOf<CWindowSharedData>(view, "ui.window-shared-data");
    auto* button = objectOf<CView>(view, "ui.main-window.title-bar.settings");
    ASSERT_TRUE(shared && button);
    const TAreaRect& box = button->area->totalBox;
    system.moveTo({box.x + box.width / 2, box.y + box.height / 2});
    settle(0.1);
    system.click();
    settle(0.5);
    ASSERT_EQ(shared->getWindowPaths().size(), 2u);
    walk(root);
    // The tree holds every bridge the document declares.
    std::ifstream file(QEL_USER_INTERFACE_XML, std::ios::binary);
    test::TDocument document;
    ASSERT_EQ(document.parse(std::string(std::istreambuf_iterator<char>(file), {})), "");
    std::set<std::string> documented;
    document.visit([&](const test::TDocNode& n) {
        if (n.tag == kTagParamBridge) documented.insert(n.path);
    });
    EXPECT_FALSE(documented.empty());
    EXPECT_EQ(declared, documented);
    for (const std::string& bridge : declared)
        EXPECT_TRUE(followed.count(bridge)) << bridge << " serves nobody";
    close(view);
}

// The title bar's group drop-down names the shown group, and "Solo" beside it soloes that group on the
// audio side, where the solo switch of the graph follows.
TEST_F(Vst3Editor, TheTitleBarNamesTheShownGroupAndSoloesIt) {
    IPtr<IPlugView> view = makeView();
    ASSERT_EQ(open(view), kResultOk);
    settle();
    auto* group = objectOf<CView>(view, "ui.main-window.title-bar.group.object0.button");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->getAttrString(kAttrTitle).toStdString(), "STEREO");
    CAudioParam* solo =
        effect->getCollector()->findParam(CString("plugin.modMain.io-params.channel-group-solo"));
    CAudioParam* bypass = effect->getCollector()->findParam(CString("plugin.modMain.group-solo-bypass"));
    ASSERT_TRUE(solo && solo->info && bypass && bypass->info);
    auto* button = objectOf<CView>(view, "ui.main-window.title-bar.group-solo");
    ASSERT_NE(button, nullptr);
    const TAreaRect& box = button->area->totalBox;
    system.moveTo({box.x + box.width / 2, box.y + box.height / 2});
    settle(0.1);
    system.click();
    settle(0.5);
    EXPECT_EQ(solo->getValue(0, 0), 1.0);
    EXPECT_EQ(bypass->getValue(0, 0), 0.0) << "a soloed group switches the solo stage in";
    system.click();
    settle(0.5);
    EXPECT_EQ(solo->getValue(0, 0), 0.0);
    EXPECT_EQ(bypass->getValue(0, 0), 1.0);
    close(view);
}

// The status line names the instance: its own name, else the host's track name. Beside it the host's
// channels: inputs, outputs and the output of each channel, as the layout the host settles on.
TEST_F(Vst3Editor, TheStatusLineShowsTheInstancesNameAndTheHostsChannels) {
    IPtr<IPlugView> view = makeView();
    ASSERT_EQ(open(view), kResultOk);
    settle();
    const std::string status = "ui.main-window.status-layer.window-status.";
    const std::string instance = "ui.main-window.instance-name-layer.row.";
    auto* name = objectOf<CView>(view, instance + "instance-name.readout");
    auto* rename = objectOf<CUIParam>(view, instance + "instance-name.readout.ui-param");
    ASSERT_TRUE(name && rename);
    auto title = [&](const std::string& path) {
        auto* shown = objectOf<CView>(view, path);
        return shown ? shown->getAttrString(kAttrTitle).toStdString() : std::string("(missing)");
    };
    EXPECT_EQ(title(instance + "instance-name.readout"), "") << "no name of its own, no track";
    // Before the host arranges the buses or sends a block, the counts are those of the stereo buses
    // the instance announces.
    EXPECT_EQ(title(status + "io.in-count"), "2");
    EXPECT_EQ(title(status + "io.out-count"), "2");

    IPtr<vst3host::HostAttributeList> list(new vst3host::HostAttributeList);
    String128 track{};
    utf8ToField("Bass DI", track, 128);
    list->setString(ChannelContext::kChannelNameKey, track);
    ASSERT_EQ(effect->setChannelContextInfos(list.get()), kResultOk);
    settle(0.5);
    EXPECT_EQ(title(instance + "instance-name.readout"), "Bass DI");

    rename->beginEdit(0, uint32_t(-1), nullptr, false);
    rename->setTextValue(0, CString("Tape room"), 0);
    rename->endEdit(false);
    settle(0.5);
    EXPECT_EQ(title(instance + "instance-name.readout"), "Tape room");

    struct Layout {
        const char* name;
        SpeakerArrangement arrangement;
        const char *ins, *outs, *route1, *route2;
    } layouts[] = {{"stereo", 0x3, "2", "2", "1", "2"}, {"mono", 0x80000, "1", "1", "1", "0"}};
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        SpeakerArrangement in = l.arrangement, out = l.arrangement;
        ASSERT_EQ(effect->setBusArrangements(&in, 1, &out, 1), kResultOk);
        settle(0.5);
        EXPECT_EQ(title(status + "io.in-count"), l.ins);
        EXPECT_EQ(title(status + "io.out-count"), l.outs);
        EXPECT_EQ(title(status + "io.out-routing-1"), l.route1);
        EXPECT_EQ(title(status + "io.out-routing-2"), l.route2);
    }
    close(view);
}

// The status line gets out of the pointer's way without moving anything else: over it, it jumps to the
// top of the panels; while a button is held (a drag pulled down over it) it stays; the instance's name,
// which a click renames, stays where the pointer finds it.
TEST_F(Vst3Editor, TheStatusLineJumpsAloneAndTheInstanceNameStaysWithinReach) {
    IPtr<IPlugView> view = makeView();
    ASSERT_EQ(open(view), kResultOk);
    settle();
    auto boxOf = [&](const std::string& path) {
        auto* v = objectOf<CView>(view, "ui.main-window." + path);
        return v ? std::vector<double>{v->area->totalBox.x, v->area->totalBox.y, v->area->totalBox.width,
                                       v->area->totalBox.height}
                 : std::vector<double>{};
    };
    const std::string status = "status-layer.window-status", name = "instance-name-layer.row.instance-name";
    const std::vector<double> panels = boxOf("panels"), record = boxOf("panels.record"), named = boxOf(name);
    ASSERT_EQ(boxOf(status), (std::vector<double>{0, 174, 866, 18}));
    auto* hint = objectOf<CObject>(view, "ui.main-window." + status + ".hint");
    ASSERT_NE(hint, nullptr);
    auto expectOnlyTheStatusLineMoved = [&](double statusY) {
        EXPECT_EQ(boxOf(status), (std::vector<double>{0, statusY, 866, 18}));
        EXPECT_EQ(boxOf("panels"), panels);
        EXPECT_EQ(boxOf("panels.record"), record);
        EXPECT_EQ(boxOf(name), named);
    };

    // A drag that starts on a panel and is pulled down over the status line: the line stays.
    system.moveTo({100, 160});
    settle(0.1);
    system.press(plat::kButtonLeft);
    for (double y = 164; y <= 186; y += 4) {
        system.moveTo({100, y});
        settle(0.05);
    }
    {
        SCOPED_TRACE("a drag over the status line");
        expectOnlyTheStatusLineMoved(174);
    }
    system.release(plat::kButtonLeft);
    system.moveTo({100, 160});
    settle(0.1);
    // With the button up, the pointer coming over it sends it to the top.
    system.moveTo({101, 186});
    settle(0.1);
    {
        SCOPED_TRACE("the pointer over the status line");
        expectOnlyTheStatusLineMoved(30);
    }
    // Over the top one it goes back to the bottom.
    system.moveTo({101, 100});
    settle(0.1);
    system.moveTo({101, 40});
    settle(0.1);
    {
        SCOPED_TRACE("the pointer over the status line at the top");
        expectOnlyTheStatusLineMoved(174);
    }

    // The instance's name: the pointer finds it where it was and its hint shows.
    system.moveTo({named[0] + named[2] / 2, named[1] + named[3] / 2});
    settle(0.1);
    EXPECT_EQ(boxOf(name), named);
    EXPECT_EQ(boxOf(status)[1], 174);
    EXPECT_EQ(hint->getAttrString(kAttrTitle).toStdString(),
              "This instance's name (without one, the host's track name): click to rename it.");
    close(view);
}

// The quality panel tells what Auto gives by the host's oversampling mode: none in real time, the
// offline oversampling of the settings when the host renders offline.
TEST_F(Vst3Editor, TheQualityPanelShowsWhatAutoGivesNow) {
    IPtr<IPlugView> view = makeView();
    ASSERT_EQ(open(view), kResultOk);
    settle();
    auto* shown = objectOf<CView>(view, "ui.main-window.panels.quality.host-quality");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->getAttrString(kAttrTitle).toStdString(), "Auto: 1X");
    CAudioParam* mode = effect->getCollector()->findParam(CString("plugin.modMain.host-oversampling-mode"));
    ASSERT_TRUE(mode && mode->info);
    const std::pair<double, const char*> cases[] = {{2, "Auto: 4X"}, {-3, "Forced: 8X"}, {0, "Auto: 1X"}};
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(text);
        mode->setValue(0, value, nullptr, nullptr);
        settle(0.5);
        EXPECT_EQ(shown->getAttrString(kAttrTitle).toStdString(), text);
    }
    close(view);
}

// A drop-down list of the main window opens below its button at least as wide as the button, so its
// rows line up with the button they come from.
TEST_F(Vst3Editor, EachDropDownListIsAtLeastAsWideAsItsButton) {
    for (const char* scale : {"1.0", "1.5"}) {
        SCOPED_TRACE(std::string("scale ") + scale);
        setUIScale(scale);
        IPtr<IPlugView> view = makeView();
        ASSERT_EQ(open(view), kResultOk);
        settle();
        auto* shared = objectOf<CWindowSharedData>(view, "ui.window-shared-data");
        ASSERT_NE(shared, nullptr);
        for (const char* button : {"panels.record.row.mode", "panels.playback.row.cab-selector",
                                   "panels.quality.quality-selector"}) {
            SCOPED_TRACE(button);
            auto* at = objectOf<CView>(view, std::string("ui.main-window.") + button);
            ASSERT_NE(at, nullptr);
            const TAreaRect box = at->area->totalBox;
            system.moveTo({box.x + box.width / 2, box.y + box.height / 2});
            settle(0.1);
            system.press(plat::kButtonLeft);
            settle(0.3);
            ASSERT_EQ(shared->getWindowPaths().size(), 2u);
            auto* renderer = objectOf<CWindowRenderer>(view, shared->getWindowPaths().back().toStdString());
            ASSERT_TRUE(renderer && renderer->rootView && renderer->nativeWindow);
            const double listWidth = renderer->rootView->area->totalBox.width;
            EXPECT_GE(listWidth, box.width);
            EXPECT_GE(renderer->nativeWindow->frame().w, box.width);
            system.release(plat::kButtonLeft);
            ASSERT_EQ(test::errorText(renderer->rootView->runEvent(CString(kEventCloseWindow))), "");
            settle(0.5);
            ASSERT_EQ(shared->getWindowPaths().size(), 1u);
        }
        close(view);
    }
}

// The quick preset list and a bank's presets keep their texts clear of the list's right edge and of
// the arrow that marks a bank: no text runs into the arrow or under the popup's frame.
TEST_F(Vst3Editor, TheQuickPresetListsKeepTheirTextsClearOfTheArrowAndTheEdge) {
    IPtr<IPlugView> view = makeView();
    ASSERT_EQ(open(view), kResultOk);
    settle();
    auto* shared = objectOf<CWindowSharedData>(view, "ui.window-shared-data");
    auto* button = objectOf<CView>(view, "ui.main-window.title-bar.button-popup-presets-quick");
    ASSERT_TRUE(shared && button);
    const TAreaRect box = button->area->totalBox;
    system.moveTo({box.x + box.width / 2, box.y + box.height / 2});
    settle(0.1);
    system.click();
    settle(0.5);
    auto checkRows = [&](CWindowRenderer* renderer, bool arrows) {
        auto* list = dynamic_cast<CTextView*>(renderer->rootView->findObject(CString(".list")));
        ASSERT_NE(list, nullptr);
        const double s = list->getTotalScale();
        const TAreaRect& window = renderer->rootView->area->totalBox;
        ASSERT_GT(list->drawRowCount, 0);
        bool sawArrow = false;
        for (int32_t i = 0; i < list->drawRowCount; ++i) {
            const TTextDrawRow& row = list->drawList[size_t(i)];
            if (row.runCount == 0 || row.hasSeparator) continue;
            const double textRight = row.runs[size_t(row.runCount - 1)].right;
            EXPECT_LE(textRight, window.x + window.width - 8 * s) << "row " << i;
            if (row.showArrow) {
                sawArrow = true;
                EXPECT_LE(textRight + 4 * s, row.arrowX) << "row " << i;
            }
        }
        EXPECT_EQ(sawArrow, arrows);
    };
    ASSERT_EQ(shared->getWindowPaths().size(), 2u);
    auto* banks = objectOf<CWindowRenderer>(view, shared->getWindowPaths().back().toStdString());
    ASSERT_TRUE(banks && banks->rootView);
    checkRows(banks, true);
    // The first bank's presets open beside it.
    auto* bankList = dynamic_cast<CTextView*>(banks->rootView->findObject(CString(".list")));
    ASSERT_NE(bankList, nullptr);
    bool opened = false;
    ASSERT_EQ(test::errorText(bankList->openSubListPopup(0, opened)), "");
    ASSERT_TRUE(opened);
    settle(0.5);
    ASSERT_EQ(shared->getWindowPaths().size(), 3u);
    auto* presets = objectOf<CWindowRenderer>(view, shared->getWindowPaths().back().toStdString());
    ASSERT_TRUE(presets && presets->rootView);
    checkRows(presets, false);
    close(view);
}

// The title bar's window buttons: a click opens the window of the button's template as a window of its
// own, no larger than 1000 x 700 units; closing it leaves the main window alone.
TEST_F(Vst3Editor, EachWindowOpensFromItsButtonFitsAndCloses) {
    IPtr<IPlugView> view = makeView();
    ASSERT_EQ(open(view), kResultOk);
    settle();
    auto* shared = objectOf<CWindowSharedData>(view, "ui.window-shared-data");
    ASSERT_NE(shared, nullptr);
    ASSERT_EQ(shared->getWindowPaths().size(), 1u);
    for (const char* button : {"settings", "button-popup-presets-main"}) {
        SCOPED_TRACE(std::string("button ") + button);
        auto* at = objectOf<CView>(view, std::string("ui.main-window.title-bar.") + button);
        ASSERT_NE(at, nullptr);
        const TAreaRect& box = at->area->totalBox;
        system.moveTo({box.x + box.width / 2, box.y + box.height / 2});
        settle(0.1);
        system.click();
        settle(0.5);
        ASSERT_EQ(shared->getWindowPaths().size(), 2u);
        const std::string path = shared->getWindowPaths().back().toStdString();
        auto* renderer = objectOf<CWindowRenderer>(view, path);
        ASSERT_NE(renderer, nullptr) << path;
        ASSERT_NE(renderer->rootView, nullptr);
        const TAreaRect& window = renderer->rootView->area->totalBox;
        EXPECT_GT(window.width, 0);
        EXPECT_LE(window.width, 1000);
        EXPECT_GT(window.height, 0);
        EXPECT_LE(window.height, 700);
        ASSERT_EQ(test::errorText(renderer->rootView->runEvent(CString(kEventCloseWindow))), "");
        settle(0.5);
        EXPECT_EQ(shared->getWindowPaths().size(), 1u);
        EXPECT_TRUE(rendererOf(view)->isOpen);
    }
    close(view);
    expectNothingRegistered();
}

// The state switches beside their targets: the impulse selector is disabled while the impulse is off
// (a click on the "Cab" toggle), the offline notice hidden while the host plays in real time.
TEST_F(Vst3Editor, TheStateSwitchesFollowTheirBridges) {
    IPtr<IPlugView> view = makeView();
    ASSERT_EQ(open(view), kResultOk);
    settle();
    const std::string panels = "ui.main-window.panels.";
    auto* selector = objectOf<CView>(view, panels + "playback.row.cab-selector");
    auto* toggle = objectOf<CView>(view, panels + "playback.row.cab-enable");
    auto* offline = objectOf<CView>(view, panels + "quality.offline-frame");
    ASSERT_NE(selector, nullptr);
    ASSERT_NE(toggle, nullptr);
    ASSERT_NE(offline, nullptr);
    EXPECT_FALSE(selector->getAttrBool(kAttrIsDisabled)) << "impulses are on by default";
    EXPECT_TRUE(offline->getAttrBool(kAttrIsHidden));
    const TAreaRect& box = toggle->area->totalBox;
    system.moveTo({box.x + box.width / 2, box.y + box.height / 2});
    settle(0.1);
    system.click();
    settle(0.5);
    EXPECT_TRUE(selector->getAttrBool(kAttrIsDisabled));
    system.click();
    settle(0.5);
    EXPECT_FALSE(selector->getAttrBool(kAttrIsDisabled));
    close(view);
}

// Loading the document and 100 frames write nothing to the console but the timing lines.
TEST_F(Vst3Editor, LoadAndAHundredFramesWriteNoConsoleLine) {
    CConsoleCapture console;
    IPtr<IPlugView> view = makeView();
    ASSERT_EQ(open(view), kResultOk);
    settle(100.0 / 40.0); // the default frame rate, 40 frames a second
    EXPECT_GE(rendererOf(view)->paintCount, 1);
    close(view);
    const char* timing[] = {"Dynamic palette init time", "Open window on:", "loadXMLData",
                            "First render time:"};
    for (const std::string& line : console.lines()) {
        const bool isTiming = std::any_of(std::begin(timing), std::end(timing),
                                          [&](const char* t) { return line.find(t) != std::string::npos; });
        EXPECT_TRUE(isTiming) << line;
    }
}

} // namespace
} // namespace qel
