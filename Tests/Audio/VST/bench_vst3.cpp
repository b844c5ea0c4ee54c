// bench_vst3: the product's editor view of one adapter instance, in process, headless (memory windows
// of the scripted window system) and in X11 windows on a private Xvfb (those rows skip without Xvfb).
//
// Open rows (BM_EditorOpen, BM_EditorReopen; args: X11 or not, UI scale 1 or 2): wall time from the
// host's `attached` to the first paint shown (for X11 the server has the pixels: XSync), the loop's
// timers fired without waiting for their deadlines, so the figure is the work, not the frame tick. An
// open is the first one of a fresh process: each iteration runs this program again (--cold-open) and
// reads its figures; a reopen is `removed` and `attached` again on the view of an editor opened before.
// Counters, seconds: "load" (`attached`: the document read into a new tree), "images" and "paint" (the
// scaled images and tiles of the paints up to the first that drew tiles, drawn and shown), "layout"
// (the rest: the window opened, the layout and the loop's passes), "ref" (the reference: a bare window
// of the same system and size, embedded in the same host window, whose first paint shows one ready
// bitmap; measured in the same process, after the editor closed for an open, before each reopen while
// no editor is open), and "ratio" = time / ref. Aims: open <= 0.25 s, reopen <= 0.1 s.
//
// CPU rows (BM_EditorCpu; args: X11 or not, signal): processor time over 10 s of real time, as a
// share of one core, of the whole process (getrusage) and, in X11, of the private X server (its
// /proc/<pid>/stat times), with the host's loop (poll on what is registered, its 16 ms timers) running
// the editor opened a second before and an audio thread streaming blocks of 512 at 48 kHz in real time.
// Signals: 0 silence ("idle", as a host plays an empty track), 1 a steady 440 Hz tone at -12 dBFS
// ("tone": the meters light and then hold still), 2 the demo piece (qeldemo, looped; "music": drums,
// bass and chords, so the meters' levels move all the time). "ref" is the same loop and audio thread run
// for 10 s just before without the editor, the server counted too. Counters in percent of a core: "cpu"
// (process) and "xserver" with the editor, "ref", and "extra" = cpu + xserver - ref; "paints", the
// paints of the 10 s. Aims: idle <= 1 %, music <= 5 %.
//
// Preset manager rows (BM_PresetManagerOpen; arg: 0 the usual folder, one user bank of ten presets; 1
// the banks at their caps, a thousand banks holding ten thousand presets, all in the first bank, which
// is the one shown): wall time from the manager's "popup-toggle" in an editor open headless to the
// manager window's first paint, the stored banks read again from disk each time; "ref" = the usual
// folder's time measured in the same iteration, "ratio" = time / ref. Aim: at the caps <= 1 s.
#include "Audio/CAudioPresetBank.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Audio/VST/CAudioWrapperVST3Editor.h"
#include "Core/CAppData.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/Numeric.h"
#include "Platform/Window.h"
#include "Platform/X11Window.h"
#include "StereoBlock.h"
#include "Support/VirtualDisplay.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "host_objects.h"
#include "subprocess.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would change the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace qel;
using namespace Steinberg;
using namespace Steinberg::Vst;
using Clock = std::chrono::steady_clock;

constexpr int32_t kEditorWidth = 866, kEditorHeight = 192;
constexpr const char* kColdOpenOption = "--cold-open";
constexpr const char* kScreen = "2000x1000x24";
constexpr double kCpuSeconds = 10.0;
constexpr double kSampleRate = 48000.0;
constexpr int32 kBlock = 512;
constexpr double kToneHz = 440.0;
constexpr double kToneGain = 0.25; // -12 dBFS
constexpr int kMaxPasses = 5000;
constexpr double kMusicSeconds = 30.0; // the demo piece's length, looped

std::string selfPath; // this program, for the open rows' fresh processes

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The host's frame: it offers its run loop, which either the bench pumps by hand (open rows) or which
// runs in real time like a host's main loop (CPU rows): poll on the registered descriptors until the
// next timer, then the due timers.
class HostFrame : public FObject, public IPlugFrame, public Linux::IRunLoop {
public:
    tresult queryInterface(const TUID iid, void** obj) override {
        if (answerInterface<FUnknown, IPlugFrame>(this, iid, obj) ||
            answerInterface<IPlugFrame>(this, iid, obj) || answerInterface<Linux::IRunLoop>(this, iid, obj))
            return kResultOk;
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }
    tresult resizeView(IPlugView*, ViewRect*) override { return kResultFalse; }

    tresult registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override {
        if (!handler) return kInvalidArgument;
        handlers.push_back({handler, fd});
        return kResultOk;
    }
    tresult unregisterEventHandler(Linux::IEventHandler* handler) override {
        std::erase_if(handlers, [&](const Handler& h) { return h.handler == handler; });
        return kResultOk;
    }
    tresult registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval intervalMs) override {
        if (!handler) return kInvalidArgument;
        timers.push_back({handler, intervalMs, Clock::now() + std::chrono::milliseconds(intervalMs)});
        return kResultOk;
    }
    tresult unregisterTimer(Linux::ITimerHandler* handler) override {
        std::erase_if(timers, [&](const Timer& t) { return t.handler == handler; });
        return kResultOk;
    }

    // One pass by hand: every descriptor handler, then every timer.
    void pumpOnce() {
        for (const Handler& h : std::vector<Handler>(handlers)) h.handler->onFDIsSet(h.fd);
        for (const Timer& t : std::vector<Timer>(timers)) t.handler->onTimer();
    }
    // Runs as a host's main loop for the seconds given; the host's own 16 ms frame tick wakes it even
    // with nothing registered.
    void runFor(double seconds) {
        const auto end = Clock::now() +
                         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        auto hostTick = Clock::now();
        while (Clock::now() < end) {
            auto next = std::min(end, hostTick + std::chrono::milliseconds(kHostTickMs));
            for (const Timer& t : timers) next = std::min(next, t.due);
            std::vector<pollfd> fds;
            for (const Handler& h : handlers) fds.push_back({h.fd, POLLIN, 0});
            // Rounded up: a timeout cut to whole milliseconds would spin through the last one.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
            poll(fds.data(), nfds_t(fds.size()), int(std::max<int64_t>(0, wait.count())));
            const std::vector<Handler> now = handlers;
            for (size_t i = 0; i < fds.size() && i < now.size(); ++i)
                if (fds[i].revents & POLLIN) now[i].handler->onFDIsSet(now[i].fd);
            const auto at = Clock::now();
            for (Timer& t : timers)
                if (t.due <= at) {
                    t.due = at + std::chrono::milliseconds(t.intervalMs);
                    t.handler->onTimer();
                }
            if (hostTick + std::chrono::milliseconds(kHostTickMs) <= at) hostTick = at;
        }
    }

private:
    static constexpr int kHostTickMs = 16;
    struct Handler {
        Linux::IEventHandler* handler;
        Linux::FileDescriptor fd;
    };
    struct Timer {
        Linux::ITimerHandler* handler;
        Linux::TimerInterval intervalMs;
        Clock::time_point due;
    };
    std::vector<Handler> handlers;
    std::vector<Timer> timers;
};

// Where the windows go: the scripted headless system (fake clock; open rows), a live headless system
// on the process's loop (CPU rows), or an X11 system on the display given, on either loop, with a host
// window of another client at the root's top left.
class Backend {
public:
    Backend(bool x11, bool scripted, const std::string& displayName) : wantsX11(x11) {
        if (scripted) {
            system = std::make_unique<plat::HeadlessWindowSystem>();
        } else if (!x11) {
            live = std::make_unique<plat::HeadlessWindowSystem>(plat::HeadlessWindowSystem::Mode::Live);
            previous = plat::setWindowSystem(live.get());
        }
        if (!x11) return;
        other = XOpenDisplay(displayName.c_str());
        if (!other) return;
        hostWindow = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, kEditorWidth * 2,
                                         kEditorHeight * 2, 0, 0, 0);
        XMapWindow(other, hostWindow);
        XSync(other, False);
        std::string error;
        x11System =
            plat::X11WindowSystem::open(displayName.c_str(), system ? &system->loop() : nullptr, &error);
        if (x11System) previous = plat::setWindowSystem(x11System.get());
    }
    ~Backend() {
        if (x11System || live) plat::setWindowSystem(previous);
        x11System.reset();
        live.reset();
        if (other) XCloseDisplay(other);
        system.reset();
    }
    bool ready() const { return !wantsX11 || x11System != nullptr; }
    void* parent() const {
        return reinterpret_cast<void*>(uintptr_t(other ? uint64_t(hostWindow) : uint64_t(0x2a00007)));
    }
    // One pass of the scripted loop; when nothing was left to do, its clock moves to the next frame.
    void pass(bool advance) {
        if (x11System) {
            XSync(static_cast<Display*>(x11System->display()), False);
            x11System->pump();
        }
        if (system) {
            system->runPending();
            if (advance) system->advance(0.016);
        }
    }
    // Waits until the server has shown what was sent.
    void finish() {
        if (x11System) XSync(static_cast<Display*>(x11System->display()), False);
    }
    plat::WindowSystem& windows() { return plat::windowSystem(); }

private:
    std::unique_ptr<plat::HeadlessWindowSystem> system, live;
    std::unique_ptr<plat::X11WindowSystem> x11System;
    plat::WindowSystem* previous = nullptr;
    bool wantsX11;
    Display* other = nullptr;
    Window hostWindow = 0;
};

// The reference: a bare window of the same size whose first paint shows one ready bitmap.
class BareClient : public plat::NativeWindowClient {
public:
    BareClient(int32_t widthPx, int32_t heightPx) : width(widthPx), height(heightPx) {
        pixels.resize(size_t(width) * size_t(height) * 4);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + (i >> 12));
    }
    void onInput(const plat::InputEvent&) override {}
    void onPaint(const plat::Rect&) override {
        plat::DrawSurface* surface = window ? window->surface() : nullptr;
        if (!surface) return;
        const double scale = surface->deviceScale();
        const plat::DrawImage image{pixels.data(), width, height, width * 4};
        surface->drawImage(image, {0, 0, double(width), double(height)},
                           {0, 0, width / scale, height / scale});
        ++paints;
    }
    plat::NativeWindow* window = nullptr;
    int32_t width, height;
    std::vector<uint8_t> pixels;
    int paints = 0;
};

double bareWindowFirstPaint(Backend& backend, double uiScale) {
    const double w = kEditorWidth * uiScale, h = kEditorHeight * uiScale;
    const double pixelScale =
        backend.windows().screens().empty() ? 1.0 : backend.windows().screens()[0].backingScale;
    BareClient client(int32_t(std::lround(w * pixelScale)), int32_t(std::lround(h * pixelScale)));
    plat::WindowOptions options;
    options.kind = plat::WindowKind::Embedded;
    options.hostWindow = uint64_t(reinterpret_cast<uintptr_t>(backend.parent()));
    options.frame = {0, 0, w, h};
    std::string error;
    const auto start = Clock::now();
    std::unique_ptr<plat::NativeWindow> window = backend.windows().createWindow(options, &client, &error);
    if (!window) return -1.0;
    client.window = window.get();
    window->show();
    for (int i = 0; i < kMaxPasses && client.paints == 0; ++i) backend.pass(i > 0);
    backend.finish();
    const double seconds = secondsSince(start);
    window.reset();
    backend.pass(false);
    return client.paints > 0 ? seconds : -1.0;
}

struct TOpenTimes {
    double load = 0, layout = 0, images = 0, paint = 0, total = -1, ref = -1;
};

CWindowRenderer* rendererOf(IPlugView* view) {
    auto* content = dynamic_cast<CAudioWrapperVST3EditorRenderer*>(
        static_cast<CAudioWrapperVST3Editor*>(view)->getContent());
    return content ? content->renderer() : nullptr;
}

// attached, then the host's loop pumped until the main window's first paint is shown.
TOpenTimes attachToFirstPaint(IPlugView* view, HostFrame& frame, Backend& backend) {
    TOpenTimes times;
    const auto start = Clock::now();
    if (view->attached(backend.parent(), kPlatformTypeX11EmbedWindowID) != kResultOk) return times;
    times.load = secondsSince(start);
    CWindowRenderer* renderer = rendererOf(view);
    if (!renderer) return times;
    // The paints until the first that drew tiles (a window system may ask for one before the layout
    // has made any tile dirty).
    int32_t seen = renderer->paintPass;
    bool drawn = false;
    for (int i = 0; i < kMaxPasses && !drawn; ++i) {
        frame.pumpOnce();
        if (renderer->paintPass == seen) backend.pass(i > 0);
        if (renderer->paintPass != seen) {
            seen = renderer->paintPass;
            times.images += double(renderer->lastPaintPhases.imagesNs) * 1e-9;
            times.paint += double(renderer->lastPaintPhases.tilesNs) * 1e-9;
            drawn = renderer->lastPaintPhases.tilesDrawn > 0;
        }
    }
    backend.finish();
    if (!drawn) return times;
    times.total = secondsSince(start);
    times.layout = times.total - times.load - times.images - times.paint;
    return times;
}

void setUIScale(double scale) {
    appDataLocal()->writeString(qel::CString(kAppDataUIScale), qel::CString(std::to_string(scale).c_str()),
                                nullptr);
}

// One instance with its host objects.
struct TInstance {
    TInstance() {
        host = IPtr<vst3host::HostApplication>(new vst3host::HostApplication);
        effect = new CAudioWrapperVST3();
        ok = effect->initialize(static_cast<IHostApplication*>(host.get())) == kResultOk;
        frame = IPtr<HostFrame>(new HostFrame);
    }
    ~TInstance() {
        view.reset();
        effect->terminate();
        effect->release();
    }
    IPtr<IPlugView> makeView() {
        view = IPtr<IPlugView>(effect->createView(ViewType::kEditor));
        if (view) view->setFrame(frame.get());
        return view;
    }
    void closeView() {
        if (!view) return;
        view->removed();
        view->setFrame(nullptr);
        view.reset();
    }
    IPtr<vst3host::HostApplication> host;
    CAudioWrapperVST3* effect = nullptr;
    IPtr<HostFrame> frame;
    IPtr<IPlugView> view;
    bool ok = false;
};

// The fresh process of an open row: one cold open, its figures on standard output.
int coldOpen(bool x11, double uiScale, const std::string& displayName) {
    setUIScale(uiScale);
    TInstance instance;
    Backend backend(x11, true, displayName);
    if (!instance.ok || !backend.ready()) return 2;
    IPtr<IPlugView> view = instance.makeView();
    if (!view) return 2;
    TOpenTimes times = attachToFirstPaint(view.get(), *instance.frame.get(), backend);
    instance.closeView();
    times.ref = bareWindowFirstPaint(backend, uiScale);
    if (times.total < 0 || times.ref < 0) return 1;
    std::printf("%s %.9f %.9f %.9f %.9f %.9f %.9f\n", kColdOpenOption, times.load, times.layout, times.images,
                times.paint, times.total, times.ref);
    return 0;
}

void report(benchmark::State& state, const TOpenTimes& sum, int64_t n) {
    const double count = double(std::max<int64_t>(n, 1));
    state.counters["load"] = sum.load / count;
    state.counters["layout"] = sum.layout / count;
    state.counters["images"] = sum.images / count;
    state.counters["paint"] = sum.paint / count;
    state.counters["ref"] = sum.ref / count;
    state.counters["ratio"] = sum.ref > 0 ? sum.total / sum.ref : 0.0;
}

void addTimes(TOpenTimes& sum, const TOpenTimes& t) {
    sum.load += t.load;
    sum.layout += t.layout;
    sum.images += t.images;
    sum.paint += t.paint;
    sum.total += t.total;
    sum.ref += t.ref;
}

std::unique_ptr<test::VirtualDisplay> displayFor(bool x11, benchmark::State& state) {
    if (!x11) return nullptr;
    auto display = std::make_unique<test::VirtualDisplay>(kScreen);
    if (display->name().empty()) state.SkipWithError("Xvfb is not available");
    return display;
}

// Arguments: 1 for X11, the UI scale.
void BM_EditorOpen(benchmark::State& state) {
    const bool x11 = state.range(0) != 0;
    const double uiScale = double(state.range(1));
    auto display = displayFor(x11, state);
    if (x11 && display->name().empty()) return;
    TOpenTimes sum{0, 0, 0, 0, 0, 0};
    int64_t n = 0;
    for (auto _ : state) {
        std::vector<std::string> args = {selfPath, kColdOpenOption, x11 ? "x11" : "headless",
                                         std::to_string(uiScale)};
        if (display) args.push_back(display->name());
        const vst3test::RunResult r = vst3test::runProgram(args, {"DISPLAY="});
        TOpenTimes t;
        std::istringstream in(r.out);
        std::string tag;
        if (r.exitCode != 0 ||
            !(in >> tag >> t.load >> t.layout >> t.images >> t.paint >> t.total >> t.ref) ||
            tag != kColdOpenOption) {
            state.SkipWithError(("the fresh process failed: " + r.err).c_str());
            return;
        }
        state.SetIterationTime(t.total);
        addTimes(sum, t);
        ++n;
    }
    report(state, sum, n);
}

// The instance's editor attached to the backend's window and painted once; none (the benchmark skipped,
// with the reason) when the instance, the window system or the editor does not start.
IPtr<IPlugView> openEditor(benchmark::State& state, TInstance& instance, Backend& backend) {
    if (!instance.ok || !backend.ready()) {
        state.SkipWithError("the instance or its window system did not start");
        return {};
    }
    IPtr<IPlugView> view = instance.makeView();
    if (attachToFirstPaint(view.get(), *instance.frame.get(), backend).total < 0) {
        state.SkipWithError("the editor did not open");
        return {};
    }
    return view;
}
void BM_EditorReopen(benchmark::State& state) {
    const bool x11 = state.range(0) != 0;
    const double uiScale = double(state.range(1));
    auto display = displayFor(x11, state);
    if (x11 && display->name().empty()) return;
    setUIScale(uiScale);
    {
        TInstance instance;
        Backend backend(x11, true, display ? display->name() : "");
        IPtr<IPlugView> view = openEditor(state, instance, backend);
        if (!view) return;
        TOpenTimes sum{0, 0, 0, 0, 0, 0};
        int64_t n = 0;
        for (auto _ : state) {
            view->removed();
            backend.pass(false);
            const double ref = bareWindowFirstPaint(backend, uiScale); // while no editor is open
            TOpenTimes t = attachToFirstPaint(view.get(), *instance.frame.get(), backend);
            t.ref = ref;
            if (t.total < 0 || t.ref < 0) {
                state.SkipWithError("the editor did not open again");
                break;
            }
            state.SetIterationTime(t.total);
            addTimes(sum, t);
            ++n;
        }
        instance.closeView();
        report(state, sum, n);
    }
    setUIScale(1.0);
}

enum class ESignal { Idle = 0, Tone = 1, Music = 2 };

constexpr const char* signalName(ESignal signal) {
    return signal == ESignal::Idle ? "idle" : signal == ESignal::Tone ? "tone" : "music";
}

// Stereo frames at kSampleRate, interleaved, that the audio thread loops: empty for silence; for the tone
// one second (a whole number of periods, so the loop is seamless); for music the demo piece as qeldemo
// writes it. False when the demo piece cannot be written or read.
bool signalFrames(ESignal signal, std::vector<float>& frames) {
    frames.clear();
    if (signal == ESignal::Tone) {
        const auto count = size_t(kSampleRate);
        frames.resize(count * 2);
        for (size_t i = 0; i < count; ++i)
            frames[2 * i] = frames[2 * i + 1] =
                float(kToneGain * std::sin(2.0 * kPi * kToneHz * double(i) / kSampleRate));
        return true;
    }
    if (signal != ESignal::Music) return true;
    vst3test::TempDir dir;
    const std::string path = dir.file("demo.wav");
    if (vst3test::runProgram({QELDEMO_EXE, path, "--seconds", std::to_string(kMusicSeconds), "--rate",
                              std::to_string(int(kSampleRate))})
            .exitCode != 0)
        return false;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return false;
    if (info.channels == 2 && info.samplerate == int(kSampleRate) && info.frames > 0) {
        frames.resize(size_t(info.frames) * 2);
        frames.resize(size_t(sf_readf_float(file, frames.data(), info.frames)) * 2);
    }
    sf_close(file);
    return !frames.empty();
}

// The audio thread: blocks of the looped frames (silence when there are none) at the pace of real time.
class SignalThread {
public:
    SignalThread(CAudioWrapperVST3* effect, const std::vector<float>& frames)
        : effect_(effect), frames_(frames) {
        ProcessSetup setup{kRealtime, kSample32, kBlock, kSampleRate};
        effect_->setupProcessing(&setup);
        effect_->setActive(true);
        effect_->setProcessing(true);
        thread_ = std::thread([this] { run(); });
    }
    ~SignalThread() {
        stop_ = true;
        thread_.join();
        effect_->setProcessing(false);
        effect_->setActive(false);
    }

private:
    void run() {
        std::vector<float> in[2], out[2];
        for (int c = 0; c < 2; ++c) {
            in[c].assign(kBlock, 0.0f);
            out[c].assign(kBlock, 0.0f);
        }
        float* inPointers[2] = {in[0].data(), in[1].data()};
        float* outPointers[2] = {out[0].data(), out[1].data()};
        const auto blockTime = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(double(kBlock) / kSampleRate));
        const size_t length = frames_.size() / 2;
        auto due = Clock::now();
        size_t position = 0;
        while (!stop_) {
            for (size_t i = 0; i < size_t(kBlock) && length > 0; ++i, position = (position + 1) % length) {
                in[0][i] = frames_[2 * position];
                in[1][i] = frames_[2 * position + 1];
            }
            vst3test::processStereoBlock(effect_, inPointers, outPointers, kBlock);
            due += blockTime;
            std::this_thread::sleep_until(due);
        }
    }
    CAudioWrapperVST3* effect_;
    const std::vector<float>& frames_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Processor seconds (user and system) of another process so far; 0 when it cannot be read.
double otherProcessCpuSeconds(pid_t pid) {
    if (pid <= 0) return 0.0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The fields after the command (which is in parentheses and may hold spaces): state is field 3,
    // utime field 14, stime field 15.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return 0.0;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    double ticks = 0.0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::atof(field.c_str());
    return ticks / double(sysconf(_SC_CLK_TCK));
}

struct TLoopCpu {
    double process = 0.0; // percent of a core
    double server = 0.0;
};

// Percent of one core that the process and the X server (server: -1 for none) used while the frame's
// loop ran for kCpuSeconds.
TLoopCpu cpuPercentOfLoop(HostFrame& frame, pid_t server) {
    const double cpu0 = processCpuSeconds();
    const double server0 = otherProcessCpuSeconds(server);
    const auto start = Clock::now();
    frame.runFor(kCpuSeconds);
    const double seconds = secondsSince(start);
    return {100.0 * (processCpuSeconds() - cpu0) / seconds,
            100.0 * (otherProcessCpuSeconds(server) - server0) / seconds};
}

// Arguments: 1 for X11, the signal (ESignal).
void BM_EditorCpu(benchmark::State& state) {
    const bool x11 = state.range(0) != 0;
    const auto signal = ESignal(state.range(1));
    state.SetLabel(signalName(signal));
    auto display = displayFor(x11, state);
    if (x11 && display->name().empty()) return;
    std::vector<float> frames;
    if (!signalFrames(signal, frames)) {
        state.SkipWithError("the demo piece could not be written or read");
        return;
    }
    for (auto _ : state) {
        TInstance instance;
        Backend backend(x11, false, display ? display->name() : "");
        if (!instance.ok || !backend.ready()) {
            state.SkipWithError("the instance or its window system did not start");
            return;
        }
        const pid_t server = display ? display->serverPid() : -1;
        auto audio = std::make_unique<SignalThread>(instance.effect, frames);
        const TLoopCpu ref = cpuPercentOfLoop(*instance.frame.get(), server);
        IPtr<IPlugView> view = instance.makeView();
        if (!view || view->attached(backend.parent(), kPlatformTypeX11EmbedWindowID) != kResultOk) {
            state.SkipWithError("the editor did not open");
            return;
        }
        instance.frame->runFor(1.0); // the first paint and the morphs, not counted
        const TLoopCpu cpu = cpuPercentOfLoop(*instance.frame.get(), server);
        const int paints = rendererOf(view.get()) ? rendererOf(view.get())->paintCount : 0;
        instance.closeView();
        audio.reset();
        state.SetIterationTime(kCpuSeconds);
        state.counters["cpu%"] = cpu.process;
        state.counters["xserver%"] = cpu.server;
        state.counters["ref%"] = ref.process + ref.server;
        state.counters["extra%"] = cpu.process + cpu.server - ref.process - ref.server;
        state.counters["paints"] = paints;
    }
}

} // namespace

// The stored banks: `banks` banks, the first holding `presets` presets, the others none; the first
// bank selected in the manager.
void storeBanks(int32_t banks, int32_t presets) {
    COwnedArray<CAudioPresetBank> list;
    for (int32_t b = 0; b < banks; ++b) {
        auto* bank = new CAudioPresetBank();
        bank->name = qel::CString(("Bank " + std::to_string(b)).c_str());
        for (int32_t p = 0; b == 0 && p < presets; ++p)
            bank->addPreset()->name = qel::CString(("ZORVA:Preset " + std::to_string(p)).c_str());
        list.add(bank);
    }
    CWriteSeqBuffer record;
    CError::printAndDelete(CAudioPresetBank::saveList(record, list));
    CArray<uint8_t> bytes;
    record.getData(bytes);
    appDataLocal()->writeData(qel::CString("shared-banks"), bytes, nullptr, kAppDataTypeList);
    appDataLocal()->writeString(qel::CString("preset-manager-selection"), qel::CString("2 0"), nullptr);
}

// The manager opened on an open editor until its window's first paint with tiles; -1 when it did not.
double openPresetManager(IPlugView* view, HostFrame& frame, Backend& backend) {
    CObject* root = static_cast<CAudioWrapperVST3Editor*>(view)->getUIRoot();
    auto* shared =
        root ? dynamic_cast<CWindowSharedData*>(root->findObject(qel::CString("ui.window-shared-data")))
             : nullptr;
    auto* opener = root ? dynamic_cast<CView*>(root->findObject(
                              qel::CString("ui.main-window.title-bar.button-popup-presets-main")))
                        : nullptr;
    if (!shared || !opener) return -1.0;
    const size_t windows = shared->getWindowPaths().size();
    CEventParams params;
    params.findOrInsertC("popup-tag")->value.setString(qel::CString("ui:win-preset-manager"));
    const auto start = Clock::now();
    CError::printAndDelete(opener->runEvent(qel::CString("popup-toggle"), &params));
    double took = -1.0;
    for (int i = 0; i < kMaxPasses && took < 0; ++i) {
        frame.pumpOnce();
        backend.pass(i > 0);
        if (shared->getWindowPaths().size() <= windows) continue;
        auto* renderer = dynamic_cast<CWindowRenderer*>(root->findObject(shared->getWindowPaths().back()));
        if (renderer && renderer->lastPaintPhases.tilesDrawn > 0) took = secondsSince(start);
    }
    // Closed again by the same toggle; told to close, since a toggle this soon after the opening would
    // count as the second click of a double click, which keeps the window.
    params.findOrInsertC("is-popup-toggle-always-close")->value.setInt(1);
    CError::printAndDelete(opener->runEvent(qel::CString("popup-toggle"), &params));
    for (int i = 0; i < 20; ++i) {
        frame.pumpOnce();
        backend.pass(true);
    }
    return took;
}

// Argument: 1 with the banks at their caps.
void BM_PresetManagerOpen(benchmark::State& state) {
    const bool atCaps = state.range(0) != 0;
    TInstance instance;
    Backend backend(false, true, "");
    IPtr<IPlugView> view = openEditor(state, instance, backend);
    if (!view) return;
    double sum = 0.0, ref = 0.0;
    for (auto _ : state) {
        storeBanks(1, 10);
        const double usual = openPresetManager(view.get(), *instance.frame.get(), backend);
        if (atCaps) storeBanks(kMaxBanksInList, kMaxPresetsInList);
        const double t = atCaps ? openPresetManager(view.get(), *instance.frame.get(), backend) : usual;
        if (t < 0 || usual < 0) {
            state.SkipWithError("the preset manager did not open");
            break;
        }
        state.SetIterationTime(t);
        sum += t;
        ref += usual;
    }
    instance.closeView();
    state.counters["ref"] = ref / double(std::max<int64_t>(state.iterations(), 1));
    state.counters["ratio"] = ref > 0 ? sum / ref : 0.0;
}

BENCHMARK(BM_EditorOpen)
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditorReopen)
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresetManagerOpen)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditorCpu)
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    selfPath = std::filesystem::canonical("/proc/self/exe").string();
    if (argc >= 4 && std::strcmp(argv[1], kColdOpenOption) == 0)
        return coldOpen(std::strcmp(argv[2], "x11") == 0, std::atof(argv[3]), argc >= 5 ? argv[4] : "");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
