#include "Audio/VST/CAudioWrapperVST3.h"

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/VST/CAudioWrapperVST3Editor.h"
#include "Audio/VST/CStreamVST.h"
#include "Core/CConsole.h"
#include "Core/CSystem.h"
#include "Core/CUserMessages.h"
#include "Core/Numeric.h"
#include <vst3/helpers/strings.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace qel {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr const char* kBusAudioIn = "Audio In";
constexpr const char* kBusAudioOut = "Audio Out";
constexpr const char* kBusSidechain = "Sidechain";
constexpr const char* kBusMidiIn = "MIDI In";

// Fallback arrangements, searched from the top for the first with at most the wanted channels.
struct TFallback {
    uint32_t channels;
    SpeakerArrangement arrangement;
};
constexpr TFallback kFallbacks[] = {{8, 0x63f}, {7, 0x63b}, {6, 0x3f}, {5, 0x3b},
                                    {4, 0x10b}, {3, 0x103}, {2, 0x3},  {1, 0x80000}};

SpeakerArrangement fallbackFor(uint32_t channels) {
    for (const TFallback& f : kFallbacks)
        if (f.channels <= channels) return f.arrangement;
    return kFallbacks[std::size(kFallbacks) - 1].arrangement;
}

uint32_t bits(SpeakerArrangement a) {
    return uint32_t(std::popcount(uint64_t(a)));
}

constexpr const char* kSpeakerLabels[] = {
    "L",   "R",   "C",   "Lfe", "Ls",   "Rs", "Lc",  "Rc",  "S",   "Sl",  "Sr",  "Tm",  "Tfl", "Tfc",
    "Tfr", "Trl", "Trc", "Trr", "Lfe2", "M",  "B-W", "B-X", "B-Y", "B-Z", "Tsl", "Tsr", "Lcs", "Rcs"};

// Zeros for the channels of one host bus.
void writeSilence(AudioBusBuffers& bus, int32 frames, bool is64) {
    if (frames <= 0) return;
    for (int32 c = 0; c < bus.numChannels; ++c) {
        void* channel = is64 ? static_cast<void*>(bus.channelBuffers64 ? bus.channelBuffers64[c] : nullptr)
                             : static_cast<void*>(bus.channelBuffers32 ? bus.channelBuffers32[c] : nullptr);
        if (channel) std::memset(channel, 0, size_t(frames) * (is64 ? 8u : 4u));
    }
    bus.silenceFlags = bus.numChannels >= 64 ? ~uint64(0) : (uint64(1) << uint32_t(bus.numChannels)) - 1;
}

} // namespace

bool isSupportedSampleRate(double rateHz) {
    return rateHz >= kMinSampleRateHz && rateHz <= kMaxSampleRateHz; // false for NaN as well
}

bool hostNormValue(double value, double& normalized) {
    if (!std::isfinite(value)) return false;
    normalized = std::clamp(value, 0.0, 1.0);
    return true;
}

bool hostTempoOf(const ProcessContext* context, double* bpm) {
    if (!context || !(context->state & ProcessContext::kTempoValid)) return false;
    *bpm = context->tempo;
    return true;
}

const char* speakerLabel(uint32_t bit) {
    return bit < std::size(kSpeakerLabels) ? kSpeakerLabels[bit] : "";
}

bool negotiateBusLayout(TBusLayout& layout, int32_t numIns, uint32_t n, bool symmetric, bool sidechain) {
    bool kept = true;
    uint32_t in = bits(layout.in), out = bits(layout.out);
    const uint32_t side = numIns >= 2 && sidechain ? bits(layout.side) : 0;
    if (in < 1 || in > n) {
        layout.in = fallbackFor(n);
        in = n;
        kept = false;
    }
    layout.side = side >= 1 ? layout.side : 0;
    if (out > n || out < 1) {
        layout.out = fallbackFor(n);
        out = n;
        kept = false;
    }
    if (side >= 3) {
        layout.side = 0x3;
        kept = false;
    }
    if (in != out) {
        if (symmetric && in == 1 && out == 2) {
            // A mono track's plug-in (1 in / 2 out): kept, the one channel is processed as mono and
            // played on both outputs (see monoToStereo).
        } else if (symmetric) {
            layout.in = layout.out = fallbackFor(std::max(in, out));
            kept = false;
        } else if (!(in == 1 || out == 2)) {
            layout.in = 0x80000;
            layout.out = 0x3;
            kept = false;
        }
    }
    return kept;
}

CAudioWrapperVST3::CAudioWrapperVST3(FUnknown* factoryContext)
    : factoryContext(IPtr<FUnknown>::shared(factoryContext)) {
    unitInfo.id = kRootUnitId;
    unitInfo.parentUnitId = kNoParentUnitId;
    utf8ToField(kRootUnitName, unitInfo.name, 128);
    unitInfo.programListId = kProgramListId;
}

CAudioWrapperVST3::~CAudioWrapperVST3() {
    if (notices) notices->close();
    parameters.removeAll();
}

tresult CAudioWrapperVST3::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (answerInterface<IUnitInfo>(this, iid, obj) ||
        answerInterface<ChannelContext::IInfoListener>(this, iid, obj))
        return kResultOk;
    return SingleComponentEffect::queryInterface(iid, obj);
}

bool CAudioWrapperVST3::isTypeOf(FIDString name, bool askBaseClass) const {
    return std::strcmp(name, "CAudioWrapperVST3") == 0 ||
           (askBaseClass && SingleComponentEffect::isTypeOf(name, true));
}

// --- Set-up ---------------------------------------------------------------------------------------------

void CAudioWrapperVST3::addBusesAndParameters() {
    // Stereo until the host says otherwise; the core learns the counts now, so that an editor opened
    // before the first block shows what the buses announce.
    applyBusLayout({SpeakerArr::kStereo, SpeakerArr::kStereo, usesSidechain() ? SpeakerArr::kStereo : 0});
    addEventInput(kBusMidiIn, 1);
    CAudioExtParamList* extParamList = getExtParamList();
    if (!extParamList) return;
    COwnedArray<THostParamDesc> descs;
    describeHostParams(*extParamList, nullptr, descs);
    for (int32_t i = 0; i < descs.size(); ++i)
        parameters.addParameter(new CAudioWrapperVST3Parameter(*descs[i], extParamList->getEntry(i)));
    // A host's choice names the core's source, so the core's program listener does not echo it back.
    programParameter = new CAudioWrapperVST3ProgramParameter(getRegistry(), getChangeSource());
    parameters.addParameter(programParameter);
}

tresult CAudioWrapperVST3::initialize(FUnknown* context) {
    const CHostNotices::CHostCall call(notices.get());
    const tresult result = SingleComponentEffect::initialize(context);
    if (result != kResultOk) return result;
    if (initializeDepth() == 1) mainThread.store(std::this_thread::get_id());
    if (!initialisedOnce) {
        if (CError* error = init()) {
            CSystem::showErrorMessage(QEL_WRAP(error));
            SingleComponentEffect::terminate();
            return kResultFalse;
        }
        start();
        initialisedOnce = true;
    }
    // Nested calls on one object (Ardour) find the buses and parameters in place.
    if (initializeDepth() == 1) {
        addBusesAndParameters();
        CAudioExtParamList* list = getExtParamList();
        notices = IPtr<CHostNotices>(
            new CHostNotices(this, list ? uint32_t(list->getCount()) : 0u, kHostProgramParamId));
        notices->setMainThread(mainThread.load());
        notices->setHandler(getComponentHandler());
        chooseRunLoop();
    }
    return kResultOk;
}

tresult CAudioWrapperVST3::terminate() {
    const CHostNotices::CHostCall call(notices.get());
    if (initializeDepth() == 1) {
        // Views first: their trees talk to the instance through its connector.
        for (CAudioWrapperVST3Editor* view : std::vector<CAudioWrapperVST3Editor*>(editorViews))
            view->detachFromInstance();
        // The courier is not waited for: it may be inside a call of the host.
        if (notices) notices->close();
        notices.reset();
        programParameter = nullptr;
    }
    return SingleComponentEffect::terminate();
}

tresult CAudioWrapperVST3::setComponentHandler(IComponentHandler* handler) {
    const CHostNotices::CHostCall call(notices.get());
    const tresult result = SingleComponentEffect::setComponentHandler(handler);
    if (notices) {
        notices->setHandler(handler);
        chooseRunLoop();
    }
    return result;
}

ParamValue CAudioWrapperVST3::getParamNormalized(ParamID id) {
    const CHostNotices::CHostCall call(notices.get());
    applyPendingProgram();
    return SingleComponentEffect::getParamNormalized(id);
}

std::vector<double> CAudioWrapperVST3::heldValues() {
    // Entry i: host parameter i; the last entry: the program. NaN where an edit waits: the host holds an
    // older value than the parameter's.
    std::vector<double> held;
    CAudioExtParamList* list = getExtParamList();
    const int32_t count = list ? list->getCount() : 0;
    for (int32_t i = 0; i <= count; ++i) {
        const ParamID id = i < count ? ParamID(i) : kHostProgramParamId;
        Parameter* p = parameters.getParameter(id);
        held.push_back(!p || (notices && notices->editWaits(id)) ? std::nan("") : p->getNormalized());
    }
    return held;
}

void CAudioWrapperVST3::tellMovedValues(const std::vector<double>& held, ParamID wrote, double wroteValue) {
    const int32_t count = int32_t(held.size()) - 1;
    for (int32_t i = 0; i <= count; ++i) {
        const ParamID id = i < count ? ParamID(i) : kHostProgramParamId;
        Parameter* p = parameters.getParameter(id);
        if (!p) continue;
        // What the host holds of the parameter it wrote in this call is what it wrote.
        const double before = id == wrote ? wroteValue : held[size_t(i)];
        if (p->getNormalized() != before) notices->markValueMoved(id);
    }
    notices->sendNowOrLater();
}

template <class F>
auto CAudioWrapperVST3::hostOwnChange(F&& change, bool aState, ParamID wrote, double wroteValue) {
    // Only the main thread follows the core's values into the host parameters (followExtParams) and so
    // knows which of them moved; a change on another thread asks the host to read them all.
    const bool outermost = hostChangeDepth++ == 0;
    const bool compared = outermost && notices && std::this_thread::get_id() == mainThread.load();
    const std::vector<double> held = compared ? heldValues() : std::vector<double>();
    const auto result = change();
    followExtParams();
    // What the change moved from the values the host holds is no edit (the host made the change), but the
    // host reads those values again, once (kParamValuesChanged); nothing moved, nothing is told. A host
    // with no run loop is not told after a state: it reads the values of a state it loaded itself, as
    // headless Ardour does, and each call from the courier's thread is one more that runs beside its own
    // (told at a session's load, it raised Ardour's own heap aborts in the exports that followed).
    if (--hostChangeDepth == 0 && notices && !(aState && !notices->hasRunLoop())) {
        if (compared)
            tellMovedValues(held, wrote, wroteValue);
        else
            notices->queueRestart(kParamValuesChanged);
    }
    return result;
}

void CAudioWrapperVST3::noteHostWrite(ParamID id, double normalized, uint64_t callCount) {
    // A write that follows the previous one directly (no other call of the host and no block in between,
    // within kHostBatchGapMs) belongs to its batch; any other starts a new one. A tick of the host's loop
    // between two does not part them: a host may hand one round of its writes over in two passes.
    const int64_t nowNs = hostClock->nowNs();
    const uint64_t blocks = blocksCalled.load(std::memory_order_acquire);
    if (callCount != hostBatchCall + 2 || blocks != hostBatchBlocks ||
        nowNs - hostBatchAtNs > int64_t(kHostBatchGapMs) * 1000000)
        hostBatch.clear();
    hostBatchCall = callCount;
    hostBatchBlocks = blocks;
    hostBatchAtNs = nowNs;
    if (id == kHostProgramParamId) return;
    const auto same =
        std::find_if(hostBatch.begin(), hostBatch.end(), [id](const THostWrite& w) { return w.id == id; });
    if (same != hostBatch.end())
        same->value = normalized;
    else
        hostBatch.push_back({id, normalized});
}

void CAudioWrapperVST3::restoreHostWrites(const std::vector<THostWrite>& writes) {
    CAudioExtParamList* list = getExtParamList();
    for (const THostWrite& w : writes) {
        CAudioExtParam* ext =
            list && int32_t(w.id) < list->getCount() ? list->getEntry(int32_t(w.id)) : nullptr;
        Parameter* p = parameters.getParameter(w.id);
        if (!ext || !p) continue;
        bool holds = false;
        {
            CAudioParamLock lock(ext->param);
            holds = ext->holdsNormValue(w.value);
        }
        if (!holds) ext->setNormValue(w.value);
        p->storeNormalized(w.value);
    }
}

tresult CAudioWrapperVST3::setParamNormalized(ParamID id, ParamValue value) {
    const CHostNotices::CHostCall call(notices.get());
    const uint64_t callCount = CHostNotices::hostCallCount();
    applyPendingProgram();
    double normalized = 0.0;
    if (!hostNormValue(value, normalized)) return kResultFalse;
    const bool onMain = std::this_thread::get_id() == mainThread.load();
    if (onMain) noteHostWrite(id, normalized, callCount);
    if (id == kHostProgramParamId) {
        // A Program write ends its batch: the writes before it stand, and a program chosen after it with
        // no write in between loads whole (a host stepping through programs carries no knob along).
        std::vector<THostWrite> standing;
        if (onMain) standing.swap(hostBatch);
        return applyHostProgram(normalized, standing);
    }
    // The host's own newest value: nothing of it to tell.
    if (notices) notices->dropValueMoved(id);
    return SingleComponentEffect::setParamNormalized(id, normalized);
}

tresult CAudioWrapperVST3::applyHostProgram(double normalized, const std::vector<THostWrite>& standing) {
    // The program the parameter holds already (a block's copy of a choice the controller applied) changes
    // nothing, and the host is told nothing: one notice per change.
    if (programParameter && normalized == programParameter->getNormalized()) return kResultOk;
    // The program's values load, but not over what the host wrote in the same batch of writes (a host
    // that hands its automation of every parameter, "Program" among them, in one go): on a processing
    // host those writes come again in its next block, after the choice, and stand; the controller ends
    // the same, and the host holds what it wrote.
    const std::vector<THostWrite> kept = standing;
    return hostOwnChange(
        [&] {
            const tresult result = SingleComponentEffect::setParamNormalized(kHostProgramParamId, normalized);
            restoreHostWrites(kept);
            return result;
        },
        false, kHostProgramParamId, normalized);
}

IPlugView* CAudioWrapperVST3::createView(FIDString name) {
    const CHostNotices::CHostCall call(notices.get());
    if (!name || std::strcmp(name, kEditorViewName) != 0 || initializeDepth() == 0 || !getRoot())
        return nullptr;
    updateWindowSize();
    const ViewRect rect{0, 0, int32(getEditorWidth()), int32(getEditorHeight())};
    auto* view = new CAudioWrapperVST3Editor(this, rect, getEditorUIScale(), getRoot());
    editorViews.push_back(view);
    return view;
}

void CAudioWrapperVST3::forgetEditorView(CAudioWrapperVST3Editor* view) {
    editorViews.erase(std::remove(editorViews.begin(), editorViews.end(), view), editorViews.end());
}

// --- Buses ----------------------------------------------------------------------------------------------

tresult CAudioWrapperVST3::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                              SpeakerArrangement* outputs, int32 numOuts) {
    const CHostNotices::CHostCall call(notices.get());
    applyPendingProgram();
    if (numIns < 1 || numOuts < 1 || !inputs || !outputs) return kResultFalse;
    TBusLayout layout{inputs[0], outputs[0], numIns >= 2 ? inputs[1] : 0};
    const bool kept =
        negotiateBusLayout(layout, numIns, getIntChannelCount(), isSymmetricIo(), usesSidechain());
    applyBusLayout(layout);
    return kept ? kResultOk : kResultFalse;
}

void CAudioWrapperVST3::applyBusLayout(const TBusLayout& layout) {
    removeAudioBusses();
    addAudioInput(kBusAudioIn, layout.in);
    addAudioOutput(kBusAudioOut, layout.out);
    if (layout.side) addAudioInput(kBusSidechain, layout.side, kAux, 0);
    // Mono in, stereo out with symmetric channels: the core runs mono and process copies its channel.
    const bool mono = isSymmetricIo() && bits(layout.in) == 1 && bits(layout.out) == 2;
    monoToStereo.store(mono, std::memory_order_release);
    if (!getEnv()) return;
    setHostChannelCounts(bits(layout.in) + bits(layout.side), mono ? 1 : bits(layout.out), bits(layout.side));
    applyChannelCounts();
    rebuildChannelLabels(layout.in, layout.side);
}

tresult CAudioWrapperVST3::canProcessSampleSize(int32 size) {
    return size == kSample32 || size == kSample64 ? kResultTrue : kResultFalse;
}

// --- Latency and tail -----------------------------------------------------------------------------------

uint32_t CAudioWrapperVST3::currentLatency() {
    CAudioEnv* env = getEnv();
    if (!env) return 0;
    plat::SpinLockGuard guard(env->lock);
    return env->latency;
}

uint32 CAudioWrapperVST3::getLatencySamples() {
    const CHostNotices::CHostCall call(notices.get());
    applyPendingProgram();
    if (getEnv()) ackLatencyChange();
    const uint32_t latency = currentLatency();
    if (notices) notices->latencyRead(latency);
    return latency;
}

void CAudioWrapperVST3::onLatencyChange() {
    CAudioWrapper::onLatencyChange();
    if (notices) notices->latencyMoved(currentLatency());
}

uint32 CAudioWrapperVST3::getTailSamples() {
    if (!getEnv() || !hasTail()) return kNoTail;
    return roundToUInt32(getTailSeconds() * getSampleRate());
}

void CAudioWrapperVST3::settleLatency(std::chrono::steady_clock::time_point calledAt) {
    if (!getEnv()) return;
    // While the host's blocks come (blocksFlowing), the call returns at once: the blocks make the change
    // with their fade, the old path playing on until the new one is ready, and the latency they move is
    // told to the host once they have moved it (onLatencyChange). A silent pass here would put a sample
    // of silence into the sound the host plays, and a wait for the blocks would hold the host's thread
    // for as long as the new path takes (or for ever, where the host keeps its blocks out while its call
    // runs). The same on the thread that runs the blocks (a host that serialises its calls, between two
    // blocks). Otherwise passes apply the setting at once; while the host processes they wait for the
    // block in progress and keep the next ones out (process then writes silence).
    const bool onBlockThread =
        isProcessing() && std::this_thread::get_id() == blockThread.load(std::memory_order_acquire);
    if (onBlockThread || (isProcessing() && blocksFlowing(calledAt))) return;
    runSettlingPasses();
}

void CAudioWrapperVST3::runSettlingPasses() {
    // Held until the passes end, whatever the host changes meanwhile on another thread (a host that stops
    // processing there must not leave the graph held, and every later block silent).
    const TGraphClaim claim(*this);
    if (!claim.held()) return;
    if (isProcessing()) quietGraph(); // no block comes: the passes change the path at once
    // A new setting may take two passes to show its latency: the first makes the modules it needs (the
    // oversampling filters), and these report their delay from their next block on. Passes go on while
    // they move the latency.
    uint32_t passes = 0, before = 0;
    do {
        before = currentLatency();
        processSilentSample();
    } while (++passes < kMaxSilentPasses && (passes < 2 || currentLatency() != before));
    // The passes told the notices of every latency they reached (onLatencyChange).
}

bool CAudioWrapperVST3::blocksFlowing(std::chrono::steady_clock::time_point calledAt) const {
    using Clock = std::chrono::steady_clock;
    const int64_t began = lastBlockBegan.load(std::memory_order_acquire);
    const int64_t ended = lastBlockEnded.load(std::memory_order_acquire);
    if (began == 0) return false;
    if (began > ended) return true; // a block runs now
    // Two block periods of the host's largest block, at least kGraphFirstBlockMs.
    const double period = processSetup.sampleRate > 0.0
                              ? double(processSetup.maxSamplesPerBlock) / processSetup.sampleRate
                              : 0.0;
    const auto limit = std::max<Clock::duration>(
        std::chrono::milliseconds(kGraphFirstBlockMs),
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(2.0 * period)));
    return calledAt - Clock::time_point(Clock::duration(ended)) <= limit;
}

CAudioWrapperVST3::TGraphClaim::TGraphClaim(CAudioWrapperVST3& owner, int32_t waitMs) : owner_(owner) {
    const std::thread::id self = std::this_thread::get_id();
    if (owner.graphHolder.load(std::memory_order_acquire) == self) {
        held_ = true; // an outer call of this thread holds it
        return;
    }
    if (!take(waitMs)) return;
    owner.graphHolder.store(self, std::memory_order_release);
    held_ = taken_ = true;
}

CAudioWrapperVST3::TGraphClaim::TGraphClaim(CAudioWrapperVST3& owner, TForBlock)
    : owner_(owner), block_(true) {
    if (!take(0)) return;
    const std::thread::id self = std::this_thread::get_id();
    owner.graphHolder.store(self, std::memory_order_release);
    owner.blockThread.store(self, std::memory_order_release);
    owner.lastBlockBegan.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                               std::memory_order_release);
    held_ = taken_ = true;
}

bool CAudioWrapperVST3::TGraphClaim::take(int32_t waitMs) {
    if (!owner_.graphBusy.exchange(true, std::memory_order_acquire)) return true;
    if (waitMs <= 0) return false;
    // A block or another call takes well under the bound; a host stuck inside process does not hold it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    do {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    } while (owner_.graphBusy.exchange(true, std::memory_order_acquire));
    return true;
}

CAudioWrapperVST3::TGraphClaim::~TGraphClaim() {
    if (!taken_) return;
    if (block_)
        owner_.lastBlockEnded.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                                    std::memory_order_release);
    owner_.graphHolder.store(std::thread::id(), std::memory_order_release);
    owner_.graphBusy.store(false, std::memory_order_release);
}

void CAudioWrapperVST3::applyPendingProgram() {
    if (std::this_thread::get_id() != mainThread.load()) return;
    const double program = pendingProgram.exchange(kNoPendingProgram, std::memory_order_acquire);
    const uint64_t pointed = pointsSincePendingProgram.exchange(0, std::memory_order_acq_rel);
    if (program == kNoPendingProgram || isCopyOfToldProgram(program)) return;
    // The host's points of the program's block and of the blocks since are its newer word on those
    // parameters: they stand, with the values they left.
    std::vector<THostWrite> standing;
    CAudioExtParamList* list = getExtParamList();
    for (int32_t i = 0; list && i < list->getCount() && i < 64; ++i) {
        if (!(pointed & (uint64_t(1) << i))) continue;
        CAudioExtParam* ext = list->getEntry(i);
        if (!ext->param) continue;
        CAudioParamLock lock(ext->param);
        standing.push_back({ParamID(i), ext->normValue});
    }
    applyHostProgram(program, standing);
}

bool CAudioWrapperVST3::isCopyOfToldProgram(double normalized) {
    const std::lock_guard<std::mutex> lock(toldProgramsMutex);
    const auto told = std::find(toldPrograms.begin(), toldPrograms.end(), normalized);
    if (told == toldPrograms.end()) return false;
    toldPrograms.erase(toldPrograms.begin(), told + 1);
    return true;
}

void CAudioWrapperVST3::beginEdit(uint32_t index) {
    if (notices) notices->beginGesture(index);
}

void CAudioWrapperVST3::endEdit(uint32_t index) {
    if (notices) notices->endGesture(index);
}

void CAudioWrapperVST3::followExtParams() {
    if (std::this_thread::get_id() != mainThread.load()) return;
    CAudioExtParamList* list = getExtParamList();
    if (!list) return;
    for (int32_t i = 0; i < list->getCount(); ++i) {
        CAudioExtParam* ext = list->getEntry(i);
        Parameter* p = parameters.getParameter(ParamID(i));
        if (!p || !ext->param) continue;
        double value = 0.0;
        {
            CAudioParamLock lock(ext->param);
            value = ext->normValue;
        }
        if (value == p->getNormalized()) continue;
        p->storeNormalized(value);
        if (notices) notices->dropEdit(ParamID(i));
    }
}

void CAudioWrapperVST3::onHostLoopTick() {
    applyPendingProgram();
    // A setting changed while the host processes but sends no block (its transport stopped: the editor's
    // QUALITY, a program), or a change its blocks left waiting: the passes make it now, so that the host
    // reads the new latency before its next block (an export started at once lines up). While blocks come,
    // the change is left to them.
    if (isProcessing() && ((getCollector() && getCollector()->hasUpdates()) || pathChangePending()) &&
        !blocksFlowing(std::chrono::steady_clock::now()))
        runSettlingPasses();
}

void CAudioWrapperVST3::chooseRunLoop() {
    if (!notices) return;
    IPtr<Linux::IRunLoop> loop;
    for (FUnknown* offer :
         {factoryContext.get(), getHostContext(), static_cast<FUnknown*>(getComponentHandler())})
        if (!loop && offer) loop = queryInterfaceOf<Linux::IRunLoop>(offer);
    if (!loop && !lentRunLoops.empty()) loop = lentRunLoops.front();
    notices->useRunLoop(loop.get());
}

void CAudioWrapperVST3::lendRunLoop(Linux::IRunLoop* loop) {
    if (!loop) return;
    lentRunLoops.push_back(IPtr<Linux::IRunLoop>::shared(loop));
    chooseRunLoop();
}

void CAudioWrapperVST3::takeBackRunLoop(Linux::IRunLoop* loop) {
    const auto found = std::find_if(lentRunLoops.begin(), lentRunLoops.end(),
                                    [loop](const IPtr<Linux::IRunLoop>& l) { return l.get() == loop; });
    if (found == lentRunLoops.end()) return;
    lentRunLoops.erase(found);
    chooseRunLoop();
}

// --- Processing -----------------------------------------------------------------------------------------

tresult CAudioWrapperVST3::setupProcessing(ProcessSetup* setup) {
    const CHostNotices::CHostCall call(notices.get());
    if (!setup) return kInvalidArgument;
    applyPendingProgram();
    if (canProcessSampleSize(setup->symbolicSampleSize) != kResultTrue) return kResultFalse;
    if (!getEnv()) return kResultFalse;
    if (!isSupportedSampleRate(setup->sampleRate)) {
        char line[200];
        std::snprintf(line, sizeof line, kErrSampleRate, setup->sampleRate, kMinSampleRateHz,
                      kMaxSampleRateHz);
        postUserMessage(CString(line)); // a host seldom says why a setting failed
        return kResultFalse;
    }
    // (De)activation and the passes run the graph: no block or other call runs it meanwhile. Without it
    // the call changes nothing.
    const TGraphClaim claim(*this, graphSwitchWaitMs);
    if (!claim.held()) return kResultFalse;
    deactivate();
    setSampleRate(setup->sampleRate);
    setHostBlockFrames(setup->maxSamplesPerBlock);
    // Only here does offline rendering switch the oversampling (automatic oversampling renders at the
    // offline level): the host reads the new latency before the render starts.
    setOffline(setup->processMode == kOffline);
    refreshOversampling(); // the offline level the user stored since, at the same rate and mode too
    processSetup = *setup;
    activate();
    settleLatency();
    return kResultOk;
}

tresult CAudioWrapperVST3::setActive(TBool state) {
    const CHostNotices::CHostCall call(notices.get());
    applyPendingProgram();
    const tresult result = SingleComponentEffect::setActive(state);
    if (state) settleLatency();
    // A host that offers no run loop may move the latency from its audio thread from now on, which
    // cannot start the courier; the courier tells it only while the instance is active.
    if (notices) {
        if (state) notices->startCourier();
        notices->setActive(state);
    }
    return result;
}

tresult CAudioWrapperVST3::setProcessing(TBool state) {
    const CHostNotices::CHostCall call(notices.get());
    if (!getEnv()) return SingleComponentEffect::setProcessing(state);
    // The flag follows the graph's (de)activation, and neither changes when the graph cannot be had.
    const TGraphClaim claim(*this, graphSwitchWaitMs);
    if (!claim.held()) return kResultFalse;
    SingleComponentEffect::setProcessing(state);
    if (state)
        activate();
    else
        deactivate();
    return kResultOk;
}

tresult CAudioWrapperVST3::process(ProcessData* data) {
    const CHostNotices::CAudioCall call;
    // One writer (the host's blocks never overlap): a plain store, no locked add in every block.
    blocksCalled.store(blocksCalled.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    if (!data || !getEnv()) return kResultOk;
    const bool is64 = data->symbolicSampleSize == kSample64;
    // A call of the host's holds the graph (silent passes that settle a new setting where no block came,
    // or a (de)activation): this block is silence.
    const TGraphClaim claim(*this, TGraphClaim::TForBlock{});
    if (!claim.held()) {
        if (data->outputs)
            for (int32 b = 0; b < data->numOutputs; ++b)
                writeSilence(data->outputs[b], data->numSamples, is64);
        return kResultOk;
    }
    // An offline flag that only the block carries (Ardour's export) keeps the oversampling: a switch
    // here would move the latency after the host has lined up the render.
    setOffline(data->processMode == kOffline, false);
    // The host's tempo reaches the core (which keeps it only with "use-host-bpm").
    if (double bpm = 0.0; hostTempoOf(data->processContext, &bpm)) setHostTempo(bpm);
    if (IParameterChanges* changes = data->inputParameterChanges) {
        const int32_t extCount = getExtParamList() ? getExtParamList()->getCount() : 0;
        uint64_t pointed = 0; // the parameters this block has points of
        const int32 queues = changes->getParameterCount();
        for (int32 q = 0; q < queues; ++q) {
            IParamValueQueue* queue = changes->getParameterData(q);
            if (!queue) continue;
            const ParamID id = queue->getParameterId();
            if (id == kHostProgramParamId) {
                // A program change loads a preset: the main thread applies the last point, as
                // setParamNormalized would (from the timer or the host's next main-thread call).
                int32 offset = 0;
                ParamValue value = 0;
                if (const int32 n = queue->getPointCount();
                    n >= 1 && queue->getPoint(n - 1, &offset, &value) == kResultOk &&
                    hostNormValue(value, value))
                    pendingProgram.store(value, std::memory_order_release);
                continue;
            }
            if (id >= uint32_t(extCount)) continue; // unknown ids
            const int32 n = queue->getPointCount();
            const int32 m = std::min(n, kMaxQueuePoints);
            auto take = [&](int32 index) {
                int32 offset = 0;
                ParamValue value = 0;
                if (queue->getPoint(index, &offset, &value) != kResultOk) return;
                if (!hostNormValue(value, value)) return; // a non-finite point is dropped
                CHostEvent event;
                event.offset = uint32_t(std::max(offset, 0));
                event.type = CHostEvent::typeExtParam;
                event.index = int32_t(id);
                event.value = value;
                addHostEvent(event);
            };
            for (int32 k = 0; m >= 2 && k <= m - 2; ++k) take(int32(int64_t(k) * n / m));
            if (n >= 1) take(n - 1);
            if (n >= 1 && id < 64) pointed |= uint64_t(1) << id;
        }
        // Points that come with a program the main thread has yet to apply, or after it, are newer than
        // the program's values: they stand (applyPendingProgram).
        if (pointed && pendingProgram.load(std::memory_order_acquire) != kNoPendingProgram)
            pointsSincePendingProgram.fetch_or(pointed, std::memory_order_acq_rel);
    }
    if (data->numInputs == 0 || data->numOutputs == 0 || !data->inputs || !data->outputs) {
        // Nothing to process: what the host gave as output buffers becomes silence, not left as it was.
        if (data->outputs)
            for (int32 b = 0; b < data->numOutputs; ++b)
                writeSilence(data->outputs[b], data->numSamples, is64);
        return kResultOk;
    }
    auto channels = [is64](const AudioBusBuffers& bus) {
        return is64 ? reinterpret_cast<void* const*>(bus.channelBuffers64)
                    : reinterpret_cast<void* const*>(bus.channelBuffers32);
    };
    AudioBusBuffers& mainIn = data->inputs[0];
    AudioBusBuffers& mainOut = data->outputs[0];
    THostBlock block;
    block.inputs = channels(mainIn);
    block.outputs = channels(mainOut);
    block.inputCount = uint32_t(std::max(mainIn.numChannels, 0));
    block.outputCount = uint32_t(std::max(mainOut.numChannels, 0));
    // A mono track: the core runs the first input channel alone (Ardour passes a second, silent one
    // after negotiating 1 in / 2 out).
    const bool mono = monoToStereo.load(std::memory_order_acquire) && block.inputCount >= 1 &&
                      block.outputCount == 2 && block.outputs;
    if (mono) block.inputCount = block.outputCount = 1;
    block.sample64 = is64;
    block.frames = std::max(data->numSamples, 0);
    if (data->numInputs >= 2 && data->inputs[1].numChannels > 0) {
        AudioBusBuffers& sc = data->inputs[1];
        const uint64_t allSilent =
            sc.numChannels >= 64 ? ~uint64_t(0) : (uint64_t(1) << uint32_t(sc.numChannels)) - 1;
        if (channels(sc) && (sc.silenceFlags & allSilent) != allSilent) {
            block.sidechain = channels(sc);
            block.sidechainCount = uint32_t(sc.numChannels);
        }
    }
    mainOut.silenceFlags = 0;
    // The core follows counts the host passes that differ from the negotiated ones; the routing labels
    // stay as negotiated on the main thread. A block of 0 frames applies its parameter points at once.
    processBlock(block);
    if (mono && block.outputs[0] && block.outputs[1] && block.frames > 0)
        std::memcpy(block.outputs[1], block.outputs[0], size_t(block.frames) * (is64 ? 8u : 4u));
    return kResultOk;
}

// --- Parameter slots ------------------------------------------------------------------------------------

void CAudioWrapperVST3::hostValueUpdate(uint32_t index, double value) {
    auto* p = dynamic_cast<CAudioWrapperVST3Parameter*>(parameters.getParameter(index));
    if (!p) return;
    // A value the host holds already (its own write, or a rewrite of the same value) is no news.
    const bool moved = p->getNormalized() != value;
    p->storeNormalized(value);
    if (!isStarted() || !moved || !notices) return;
    // The host's own value (its program, its state) is no edit; off the main thread, or inside a call of
    // the host, the edit waits in the notices.
    if (hostChangeDepth > 0)
        notices->dropEdit(index);
    else
        notices->queueEdit(index, value);
}

void CAudioWrapperVST3::onProgramChange() {
    if (!programParameter || !getRegistry()) return;
    const CAudioHostProgramParam& programs = programParameter->getProgram();
    const double program = programs.getNormValue();
    // A value that names the current program already stays as it is: the host's own choice as it wrote it
    // (the registry renames the program it loads), or a rename of the current program.
    const bool moved =
        programs.toProgram(programParameter->getNormalized()) != getRegistry()->getCurrentProgram();
    if (moved) programParameter->storeNormalized(program);
    if (!notices) return;
    // The host's own change (its program, its state) and a rename of the same program are no edit.
    if (moved && hostChangeDepth == 0) {
        notices->queueProgramEdit(program);
        // The host copies the edit into a later block, when the editor may have stepped on already.
        const std::lock_guard<std::mutex> lock(toldProgramsMutex);
        if (toldPrograms.size() >= kToldProgramsKept) toldPrograms.erase(toldPrograms.begin());
        toldPrograms.push_back(program);
    }
    notices->queueProgramListChange();
}

void CAudioWrapperVST3::rebuildChannelLabels(SpeakerArrangement in, SpeakerArrangement side) {
    std::vector<CString> inputs, sidechain;
    for (uint32_t bit = 0; bit < 64; ++bit) {
        if (in & (SpeakerArrangement(1) << bit)) inputs.emplace_back(speakerLabel(bit));
        if (side & (SpeakerArrangement(1) << bit)) sidechain.emplace_back(speakerLabel(bit));
    }
    setHostChannelLabels(inputs, sidechain, true);
    buildRoutingNames(true, nullptr, nullptr);
}

void CAudioWrapperVST3::onExtParamChange(const CHostEvent& event) {
    // The host parameter follows the point; the core writes the ext parameter. The host's own newest
    // value: nothing of it to tell.
    if (Parameter* p = parameters.getParameter(ParamID(event.index))) p->storeNormalized(event.value);
    if (notices) notices->dropValueMoved(ParamID(event.index));
    CAudioWrapper::onExtParamChange(event);
}

// --- State ----------------------------------------------------------------------------------------------

tresult CAudioWrapperVST3::setState(IBStream* state) {
    // The blocks are asked about as they were when the host called (reading the state takes a while).
    const auto calledAt = std::chrono::steady_clock::now();
    const CHostNotices::CHostCall call(notices.get());
    applyPendingProgram();
    if (!state) return kInvalidArgument;
    CInputStreamVST stream(state);
    const bool loaded = hostOwnChange(
        [&] {
            if (CError* error = loadPresetState(stream)) {
                delete error; // the host learns of it only as kResultFalse
                return false;
            }
            if (programParameter)
                programParameter->storeNormalized(programParameter->getProgram().getNormValue());
            return true;
        },
        true);
    if (!loaded) return kResultFalse;
    settleLatency(calledAt);
    return kResultOk;
}

tresult CAudioWrapperVST3::getState(IBStream* state) {
    const CHostNotices::CHostCall call(notices.get());
    applyPendingProgram();
    if (!state) return kInvalidArgument;
    COutputStreamVST stream(state);
    if (CError* error = savePresetState(stream)) {
        delete error; // the host learns of it only as kResultFalse
        return kResultFalse;
    }
    return kResultOk;
}

// --- Units and channel context --------------------------------------------------------------------------

tresult CAudioWrapperVST3::getUnitInfo(int32 unitIndex, UnitInfo* info) {
    if (unitIndex != 0 || !info) return kResultFalse;
    *info = unitInfo;
    return kResultOk;
}

tresult CAudioWrapperVST3::getProgramListInfo(int32 listIndex, ProgramListInfo* info) {
    if (listIndex != 0 || !info) return kResultFalse;
    *info = ProgramListInfo{};
    info->id = kProgramListId;
    utf8ToField(kProgramListName, info->name, 128);
    info->programCount = programParameter ? programParameter->getProgramCount() : 1;
    return kResultOk;
}

tresult CAudioWrapperVST3::getProgramName(ProgramListID listId, int32 programIndex, TChar* name) {
    if (listId != kProgramListId || !name || !programParameter) return kResultFalse;
    const CAudioHostProgramParam& program = programParameter->getProgram();
    if (programIndex < 0 || programIndex >= program.getProgramCount()) {
        name[0] = 0;
        return kResultFalse;
    }
    programParameter->toString(program.toNorm(programIndex), name);
    return kResultOk;
}

tresult CAudioWrapperVST3::selectUnit(UnitID unitId) {
    if (unitId != kRootUnitId) return kResultFalse;
    selectedUnit = unitId;
    return kResultOk;
}

tresult CAudioWrapperVST3::setChannelContextInfos(IAttributeList* list) {
    const CHostNotices::CHostCall call(notices.get());
    if (!list) return kResultOk;
    TChar name[128] = {};
    if (list->getString(ChannelContext::kChannelNameKey, name, sizeof(name)) == kResultOk) {
        name[127] = 0; // a host may leave a cut name unterminated
        hostTrackName = fromHostText(name);
        if (getEnv()) setHostTrackName(hostTrackName);
    }
    return kResultOk;
}

} // namespace qel
