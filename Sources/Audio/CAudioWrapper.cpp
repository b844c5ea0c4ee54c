#include "Audio/CAudioWrapper.h"

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioRoutingDefaults.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/Processes/CModNode.h"
#include "Core/CAppData.h"
#include "Core/CApplication.h"
#include "Core/CConsole.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/COutputStream.h"
#include "Core/CStartup.h"
#include "Core/CWriteSeqBuffer.h"
#include "Platform/Clock.h"

#include <xmmintrin.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qel {

namespace {

// Sets flush-to-zero and denormals-are-zero for its scope and restores the caller's mode.
class CFlushToZeroScope {
public:
    CFlushToZeroScope() : saved(_mm_getcsr()) {
        if ((saved & CAudioWrapper::kMxcsrFlushMask) != CAudioWrapper::kMxcsrFlushMask)
            _mm_setcsr(saved | CAudioWrapper::kMxcsrFlushMask);
    }
    ~CFlushToZeroScope() {
        if (_mm_getcsr() != saved) _mm_setcsr(saved);
    }
    CFlushToZeroScope(const CFlushToZeroScope&) = delete;
    CFlushToZeroScope& operator=(const CFlushToZeroScope&) = delete;

private:
    unsigned int saved;
};

// Names the core gives its processes and looks up.
constexpr char kMainProcessDef[] = "shared::audio.modMain";
constexpr char kOutputProcessDef[] = "shared::audio.modOutput";
constexpr char kMainProcessName[] = "plugin.modMain";
constexpr char kOutputProcessName[] = "plugin.modOutput";
constexpr char kPluginChild[] = "plugin";
constexpr char kSharedAudio[] = "shared::audio";
constexpr char kSharedProject[] = "shared::project";
constexpr char kParamOversampling[] = "plugin.modMain.host-oversampling-mode";
constexpr char kParamOffline[] = "plugin.modMain.host-offline";
constexpr char kParamLatencyChange[] = "plugin.modMain.host-latency-change";
constexpr char kParamTrackName[] = "plugin.modMain.host-track-name";
constexpr char kParamBypass[] = "plugin.modMain.bypass-enable";
constexpr char kParamWindowSize[] = "plugin.modMain.main-window-size";
constexpr char kParamBpm[] = "plugin.modMain.host-bpm";
constexpr char kParamRec[] = "plugin.modMain.host-rec";
constexpr char kParamInNames[] = "plugin.modMain.io-params.in-channel-names";
constexpr char kParamGroupNames[] = "plugin.modMain.io-params.group-names";
constexpr char kParamInRouting[] = "plugin.modMain.io-params.in-routing";
constexpr char kParamGrouping[] = "plugin.modMain.io-params.grouping";
constexpr char kParamOutRouting[] = "plugin.modMain.io-params.out-routing";
constexpr char kParamMsPairs[] = "plugin.modMain.io-params.ms-pairs";
constexpr char kParamSidechain[] = "plugin.modMain.io-params.sidechain";
constexpr char kParamSidechainMute[] = "plugin.modMain.io-params.sidechain-mute";
// Editor size when the window-size parameter holds no values.
constexpr uint32_t kDefaultEditorWidth = 400;
constexpr uint32_t kDefaultEditorHeight = 300;
// Data types of parameter values.
constexpr uint32_t kDataTypeNumber = 0;
constexpr uint32_t kDataTypeString = 1;

// A parameter with a definition and values of the given type.
bool holdsValues(const CAudioParam* p, uint32_t dataType) {
    return p && p->info && p->info->dataType == dataType && p->liveStorage.hasFormat;
}

// Half away from zero, as every size the core computes.
uint32_t roundSize(double x) {
    const double r = std::round(x);
    return r <= 0.0 ? 0u : r >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(r);
}

inline double finiteOrZero(double x) {
    return std::isfinite(x) ? x : 0.0;
}

// Adds n noise-floor samples to d in place.
void addNoiseFloor(CDenormNoise* state, double* d, int32_t n) {
    constexpr double kSliceScale = 0x1p-57;
    constexpr double kOffset = 0x1p-42;
    for (int32_t i = 0; i < n; i += 4) {
        const uint64_t word = state->next();
        const int32_t m = n - i < 4 ? n - i : 4;
        for (int32_t k = 0; k < m; ++k)
            d[i + k] += double((word >> (16 * k)) & 0xFFFF) * kSliceScale - kOffset;
    }
}

} // namespace

int compareHostEvents(const void* a, const void* b) {
    const auto* x = static_cast<const CHostEvent*>(a);
    const auto* y = static_cast<const CHostEvent*>(b);
    return int(int32_t(x->offset - y->offset));
}

void copyAddNoiseFloor(CDenormNoise* state, const double* source, double* destination, int32_t n) {
    for (int32_t i = 0; i < n; ++i) destination[i] = finiteOrZero(source[i]);
    addNoiseFloor(state, destination, n);
}

void convertAddNoiseFloor(CDenormNoise* state, const float* source, double* destination, int32_t n) {
    for (int32_t i = 0; i < n; ++i) destination[i] = finiteOrZero(double(source[i]));
    addNoiseFloor(state, destination, n);
}

uint32_t CModOutputStage::getPortHostChannel(uint32_t port) const {
    const int32_t key = output->port0->channels[port].key;
    return key < 0 ? 0xFFFFFFFFu : uint32_t(key);
}

const double* CModOutputStage::getPortBuffer(uint32_t port) const {
    const TChannelSource* source = output->port0->channelInputs[port];
    return source ? source->buffer : nullptr;
}

CAudioWrapper::CAudioWrapper() {
    noise.seed();
}

CAudioWrapper::~CAudioWrapper() {
    programListener.detach();
    winSizeListener.reset();
    if (interfaceBase) interfaceBase->setDataProvider(nullptr);
    // The processes go before the tree whose collector and parameters they use; the pools go last,
    // after every buffer came back.
    outputStage = nullptr;
    mainProcess = nullptr;
    hostInputLink = nullptr;
    outputAdapter.reset();
    mainOwned.reset();
    outputOwned.reset();
    if (root) root->destroy();
    root = nullptr;
    poolSet.reset();
}

// --- Instance -------------------------------------------------------------------------------------------

CError* CAudioWrapper::init() {
    const int64_t startNs = plat::monotonicNs();
    if (!CApplication::get()) return QEL_RAISE(kErrAudioWrapperNoApp);
    QEL_TRY(CApplication::initRootObject(&root, CString()));

    CObject* audio = nullptr;
    QEL_TRY(root->findObjectChecked(audio, CString(kSharedAudio)));
    CObject* pluginObject = nullptr;
    QEL_TRY(root->createChild(pluginObject, audio->getAttrString(kAttrPluginTag), CString(kPluginChild), true,
                              nullptr));
    QEL_TRY(root->findObjectChecked(plugin, CString(kPluginChild)));
    QEL_TRY(root->findObjectChecked(project, CString(kSharedProject)));

    if (project->getAttrString(kAttrAppName).isEmpty()) return QEL_RAISE(kErrAudioWrapperNameEmpty);
    if (project->getAttrString(kAttrAppVendor).isEmpty()) return QEL_RAISE(kErrAudioWrapperVendorEmpty);
    const int32_t channels = project->getAttrInt(kAttrIntChannelCount);
    if (channels < 1 || channels > 16) return QEL_RAISE(kErrAudioWrapperIntChannels);
    intChannelCount = uint32_t(channels);
    const int32_t groups = project->getAttrInt(kAttrGroupCount);
    if (groups < 1 || groups > 8) return QEL_RAISE(kErrAudioWrapperGroups);
    groupCount = uint32_t(groups);
    QEL_TRY(acquirePluginCode());
    QEL_TRY(parseVersion());
    const CString& tail = project->getAttrString(kAttrPluginTail);
    tailKnown = !tail.isEmpty();
    if (tailKnown) {
        bool ok = false;
        tailSeconds = tail.toDouble(&ok);
        if (!ok) tailSeconds = 0.4;
    } else {
        tailSeconds = 0.0;
    }

    CAudioEnv* audioEnv = nullptr;
    CAudioParamCollector* collector = nullptr;
    CAudioExtParamList* extList = nullptr;
    QEL_TRY(root->findObjectChecked(audioEnv, CString("plugin.audio-env")));
    QEL_TRY(root->findObjectChecked(collector, CString("plugin.param-collector")));
    QEL_TRY(root->findObjectChecked(vizCollector, CString("plugin.viz-collector")));
    QEL_TRY(root->findObjectChecked(interfaceBase, CString("plugin.interface-base")));
    QEL_TRY(root->findObjectChecked(extList, CString("plugin.ext-param-list")));
    QEL_TRY(root->findObjectChecked(registry, CString("plugin.param-registry")));
    env = audioEnv;
    paramCollector = collector;

    poolSet = std::make_unique<CAudioBufferPoolSet>();
    poolSet->init();
    CAudioBufferPool* pool0 = poolSet->getPool(0);

    paramOversampling = findHostParam(kParamOversampling);
    paramOffline = findHostParam(kParamOffline);
    paramLatencyChange = findHostParam(kParamLatencyChange);
    paramTrackName = findHostParam(kParamTrackName);
    paramBypass = findHostParam(kParamBypass);

    rtOversampling = project->getAttrInt(kAttrRtOversampling);
    vizAlwaysActive = project->getAttrBool(kAttrVizAlwaysActive);
    symmetricIo = project->getAttrBool(kAttrSymmetricIo);
    useHostBpm = project->getAttrBool(kAttrUseHostBpm);
    useHostRecording = project->getAttrBool(kAttrUseHostRecording);
    if (useHostBpm) {
        lastTempo = -1.0;
        paramBpm = findHostParam(kParamBpm);
    }
    if (useHostRecording) {
        lastRecording = false;
        paramRec = findHostParam(kParamRec);
    }

    processEnv.audioEnv = env;
    processEnv.poolSet = poolSet.get();
    processEnv.paramCollector = paramCollector;
    processEnv.vizCollector = vizCollector;
    processEnv.pool = pool0;
    QEL_TRY(buildGraph());

    paramWindowSize = findHostParam(kParamWindowSize);
    updateWindowSize();
    useWindowResizing = project->getAttrBool(kAttrUseWindowResizing);
    if (useWindowResizing && paramWindowSize) {
        (void)applyWindowSizeParam();
        winSizeListener = std::make_unique<CWinSizeParamListener>(this);
        winSizeListener->setNotifier(paramCollector, uint64_t(reinterpret_cast<uintptr_t>(paramWindowSize)));
    }

    useSidechain = project->getAttrBool(kAttrUseSidechain);
    useRouting = project->getAttrBool(kAttrUseRouting);
    useMidSide = useRouting && project->getAttrBool(kAttrUseMidSide);
    if (useRouting) {
        paramInNames = findHostParam(kParamInNames);
        paramGroupNames = findHostParam(kParamGroupNames);
        paramInRouting = findHostParam(kParamInRouting);
        paramGrouping = findHostParam(kParamGrouping);
        paramOutRouting = findHostParam(kParamOutRouting);
        if (useMidSide) paramMsPairs = findHostParam(kParamMsPairs);
        if (useSidechain) {
            paramSidechain = findHostParam(kParamSidechain);
            paramSidechainMute = findHostParam(kParamSidechainMute);
        }
    }

    useDenorm = project->getAttrBool(kAttrUseDenorm);
    registry->routingObserver = this;

    attachGraph(env, pool0, mainOwned.get(), outputAdapter.get(), paramCollector, extList);
    mainOwned->addInputLink(outputOwned.get(), 0, 0);

    for (int32_t i = 0; i < extList->getCount(); ++i) {
        CAudioExtParam* ext = extList->getEntry(i);
        ext->hostBridge = this;
        ext->hostIndex = uint32_t(i);
        if (ext->param)
            paramMap.findOrInsert(ext->param)->value.findOrInsert((ext->element << 8) | ext->group)->value =
                i;
    }

    setHostChannelCounts(1, 1, 0);
    {
        plat::SpinLockGuard guard(env->lock);
        channelConfigChanged = true;
    }
    readOversamplingSettings();
    updateOversampling(false);

    char line[128];
    std::snprintf(line, sizeof line, "CAudioWrapper init time: %.4f s @ %.4f s",
                  double(plat::monotonicNs() - startNs) * 1e-9,
                  double(uint64_t(plat::monotonicNs()) - processStartTime()) * 1e-9);
    writeConsole(line);
    return nullptr;
}

CError* CAudioWrapper::acquirePluginCode() {
    const CString& code = project->getAttrString(kAttrPluginCode);
    if (code.length() != 4) return QEL_RAISE(kErrAudioWrapperPluginCode, code);
    const char* c = code.cStr();
    pluginCode = (uint32_t(uint8_t(c[0])) << 24) + (uint32_t(uint8_t(c[1])) << 16) +
                 (uint32_t(uint8_t(c[2])) << 8) + uint32_t(uint8_t(c[3]));
    return nullptr;
}

CError* CAudioWrapper::parseVersion() {
    const CString& text = project->getAttrString(kAttrAppVersion);
    CArray<CString*> parts;
    text.split(parts, '.', false, true);
    int32_t numbers[3] = {0, 0, 0};
    bool valid = parts.size() == 2 || parts.size() == 3;
    for (int32_t i = 0; valid && i < parts.size(); ++i) {
        numbers[i] = parts[i]->toInt(-1);
        valid = numbers[i] >= 0;
    }
    if (!valid) return QEL_RAISE(kErrAudioWrapperVersion, text);
    versionMajor = numbers[0];
    versionMinor = numbers[1];
    versionPatch = numbers[2];
    return nullptr;
}

CError* CAudioWrapper::buildGraph() {
    CAudioProcessDefBase* mainDef = nullptr;
    QEL_TRY(root->findObjectChecked(mainDef, CString(kMainProcessDef)));
    mainProcessName = kMainProcessName;
    outputProcessName = kOutputProcessName;
    QEL_TRY(
        mainDef->instantiate(mainOwned, mainProcessName, &processEnv, 0, 0, processEnv.pool, false, false));
    CAudioProcessDefBase* outputDef = nullptr;
    QEL_TRY(root->findObjectChecked(outputDef, CString(kOutputProcessDef)));
    QEL_TRY(outputDef->instantiate(outputOwned, outputProcessName, &processEnv, 0, 0, processEnv.pool, false,
                                   false));
    if (!dynamic_cast<CModOutput*>(outputOwned.get())) return QEL_RAISE(kErrAudioWrapperOutputType);
    outputAdapter = std::make_unique<CModOutputStage>(outputOwned.get());
    return nullptr;
}

CAudioParam* CAudioWrapper::findHostParam(const char* name) {
    // The parameter's definition binds when the collector activates (start); until then it has none.
    return paramCollector->findParam(CString(name));
}

void CAudioWrapper::start() {
    if (started || !env) return;
    interfaceBase->setDataProvider(this);
    if (registry) programListener.setNotifier(registry, 0);
    if (paramCollector) paramCollector->activate();
    readOversamplingSettings();
    activate();
    deactivate();
    started = true;
}

void CAudioWrapper::CProgramChangeListener::onUpdate(const void* message) {
    const auto* notice = static_cast<const TRegistryNotice*>(message);
    if (notice && notice->source != owner && owner->started) owner->onProgramChange();
}

void CAudioWrapper::onExtParamValue(uint32_t hostIndex, double normValue) {
    if (started) hostValueUpdate(hostIndex, normValue);
}

double CAudioWrapper::getUIScale() {
    bool ok = false;
    const double scale = appDataLocal()->readString(CString(kAppDataUIScale), CString("1.0")).toDouble(&ok);
    return ok ? scale : 1.0;
}

void CAudioWrapper::updateWindowSize() {
    uiScale = getUIScale();
    computeWindowSize(editorWidth, editorHeight);
}

void CAudioWrapper::computeWindowSize(uint32_t& width, uint32_t& height) {
    double w = kDefaultEditorWidth, h = kDefaultEditorHeight;
    if (paramWindowSize) {
        CAudioParamLock lock(paramWindowSize);
        if (paramWindowSize->liveStorage.hasFormat) {
            w = paramWindowSize->getValue(0, 0);
            h = paramWindowSize->getValue(0, 1);
        }
    }
    width = roundSize(w * uiScale);
    height = roundSize(h * uiScale);
    uint32_t minWidth = 0, minHeight = 0;
    if (getMinWindowSize(minWidth, minHeight)) {
        if (width < minWidth) width = minWidth;
        if (height < minHeight) height = minHeight;
    }
}

void CAudioWrapper::setWindowSize(uint32_t width, uint32_t height) {
    if (!useWindowResizing || !paramWindowSize) return;
    CAudioParamLock lock(paramWindowSize);
    if (!holdsValues(paramWindowSize, kDataTypeNumber)) return;
    const int32_t size[2] = {int32_t(roundSize(width / uiScale)), int32_t(roundSize(height / uiScale))};
    CArray<double> values;
    values.add(size[0]);
    values.add(size[1]);
    CAudioParamUpdate update;
    update.group = 0;
    update.firstElement = 0;
    update.elementCount = 2;
    update.replaceWholeGroup = 1;
    update.source = this;
    update.format = paramWindowSize->info->getFormat();
    update.values = values.begin();
    paramWindowSize->setValues(update, &lock, TValueCapture{});
}

bool CAudioWrapper::applyWindowSizeParam() {
    if (!useWindowResizing) return true;
    uint32_t width = 0, height = 0;
    computeWindowSize(width, height);
    if (width == editorWidth && height == editorHeight) return true;
    editorWidth = width;
    editorHeight = height;
    return started ? requestWindowResize(width, height) : true;
}

bool CAudioWrapper::getMinWindowSize(uint32_t& width, uint32_t& height) {
    if (!project) return false;
    const int32_t w = project->getAttrInt(kAttrMinWindowWidth);
    const int32_t h = project->getAttrInt(kAttrMinWindowHeight);
    if (w < 1 || h < 1) return false;
    width = roundSize(w * uiScale);
    height = roundSize(h * uiScale);
    return true;
}

// --- Answers to the audio interface base ----------------------------------------------------------------

uint32_t CAudioWrapper::getInChannelCount() {
    plat::SpinLockGuard guard(env->lock);
    return hostInChannels;
}

uint32_t CAudioWrapper::getOutChannelCount() {
    plat::SpinLockGuard guard(env->lock);
    return hostOutChannels;
}

uint32_t CAudioWrapper::getSidechainChannelCount() {
    plat::SpinLockGuard guard(env->lock);
    return sidechainChannels;
}

double CAudioWrapper::getSampleRate() {
    plat::SpinLockGuard guard(env->lock);
    return env->sampleRate;
}

void CAudioWrapper::beginParamChange(CAudioParam* parameter, uint32_t group, uint32_t element) {
    const auto* entry = paramMap.find(parameter);
    const auto* index = entry ? entry->value.find(int32_t((element << 8) | group)) : nullptr;
    if (index && started) beginEdit(uint32_t(index->value));
}

void CAudioWrapper::endParamChange(CAudioParam* parameter, uint32_t group, uint32_t element) {
    const auto* entry = paramMap.find(parameter);
    const auto* index = entry ? entry->value.find(int32_t((element << 8) | group)) : nullptr;
    if (index && started) endEdit(uint32_t(index->value));
}

void CAudioWrapper::notifyClients(const char* command) {
    if (!interfaceBase) return;
    const CString name(command);
    if (name == kClientStartViz)
        interfaceBase->sendStartViz();
    else if (name == kClientStopViz)
        interfaceBase->sendStopViz();
    else if (name == kClientClear)
        interfaceBase->sendClearClient();
    else if (name == kClientUpdateSampleRate)
        interfaceBase->sendSampleRate(kAllClients);
    else if (name == kClientUpdateChannelCounts)
        interfaceBase->sendIOChannelCounts(kAllClients);
}

// --- Set-up ---------------------------------------------------------------------------------------------

void CAudioWrapper::attachGraph(CAudioEnv* audioEnv, CAudioBufferPool* pool0, CAudioProcessBase* main,
                                CAudioHostOutput* output, CAudioParamCollector* collector,
                                CAudioExtParamList* extList) {
    env = audioEnv;
    pool = pool0;
    mainProcess = main;
    outputStage = output;
    paramCollector = collector;
    extParamList = extList;
    hostInputLink = main ? main->createPortLink(0, 0) : nullptr;
    const int32_t params = extList ? extList->getCount() : 0;
    reserveEvents(params > 0 ? params * kEventPointsPerParam : kEventPointsPerParam);
    pendingExtValues.setCountZeroed(params);
    for (int32_t i = 0; i < params; ++i) pendingExtValues[i] = kNoPending;
    pendingExtCount = 0;
}

void CAudioWrapper::reserveEvents(int32_t points) {
    events.reserve(points);
}

void CAudioWrapper::setHostChannelCounts(uint32_t in, uint32_t out, uint32_t sidechain) {
    plat::SpinLockGuard guard(env->lock);
    if (in == hostInChannels && out == hostOutChannels && sidechain == sidechainChannels) return;
    hostInChannels = in;
    hostOutChannels = out;
    sidechainChannels = sidechain;
    channelConfigChanged = true;
}

void CAudioWrapper::applyChannelCounts() {
    uint32_t in;
    double rate;
    {
        plat::SpinLockGuard guard(env->lock);
        if (!channelConfigChanged) return;
        channelConfigChanged = false;
        in = hostInChannels;
        rate = env->sampleRate;
    }
    notifyClients(kClientUpdateChannelCounts);
    if (!hostInputLink) return;
    TChannelFormatEntry format[CAudioPortLink::kMaxKeys];
    if (in > uint32_t(CAudioPortLink::kMaxKeys)) in = CAudioPortLink::kMaxKeys;
    for (uint32_t c = 0; c < in; ++c) format[c].key = int32_t(c);
    hostInputLink->setFormat(format, in, rate);
}

void CAudioWrapper::setSampleRate(double rate) {
    {
        plat::SpinLockGuard guard(env->lock);
        if (env->sampleRate == rate) return;
        env->sampleRate = rate;
        channelConfigChanged = true;
    }
    notifyClients(kClientUpdateSampleRate);
    readOversamplingSettings();
}

// --- Activation -----------------------------------------------------------------------------------------

void CAudioWrapper::activate() {
    CFlushToZeroScope ftz;
    {
        plat::SpinLockGuard guard(env->lock);
        if (env->active) return;
        env->active = true;
    }
    notifyClients(kClientStartViz);
    if (!vizAlwaysActive) notifyClients(kClientClear);
    processSilentSample();
}

void CAudioWrapper::deactivate() {
    CFlushToZeroScope ftz;
    {
        plat::SpinLockGuard guard(env->lock);
        if (!env->active) return;
        env->active = false;
    }
    processSilentSample();
    if (mainProcess) mainProcess->reset();
    if (outputStage) outputStage->reset();
    if (!vizAlwaysActive) notifyClients(kClientStopViz);
    if (vizCollector) vizCollector->clearPending();
    if (vizAlwaysActive) notifyClients(kClientClear);
}

void CAudioWrapper::processSilentSample() {
    applyChannelCounts();
    retryPendingWrites();
    sortEvents();
    (void)dispatchDueEvents(nullptr);
    beginChunk(true, 1);
    uint32_t inCount, latencyBefore;
    {
        plat::SpinLockGuard guard(env->lock);
        inCount = hostInChannels;
        latencyBefore = env->latency;
    }
    if (hostInputLink && pool) {
        for (uint32_t c = 0; c < inCount && c < uint32_t(CAudioPortLink::kMaxKeys); ++c) {
            double* d = pool->acquire(int32_t(sizeof(double)));
            d[0] = 0.0;
            TLinkChannel& entry = hostInputLink->entries[c];
            releasePooledBlockRef(&entry.buffer); // a block the graph never took
            entry.buffer = d;
        }
        hostInputLink->blockLength = 1;
    }
    if (mainProcess) mainProcess->process();
    if (outputStage) {
        outputStage->runOutputBlock();
        outputStage->releaseOutputs();
    }
    uint32_t latencyAfter;
    {
        plat::SpinLockGuard guard(env->lock);
        env->playTime += 1.0 / env->sampleRate;
        latencyAfter = env->latency;
    }
    if (latencyAfter != latencyBefore) onLatencyChange();
    events.clearCount();
    eventIndex = 0;
}

// --- State and host settings ---------------------------------------------------------------------------

CError* CAudioWrapper::savePresetState(COutputStream& stream) {
    if (!registry) return QEL_RAISE(kErrAudioWrapperNoRegistry);
    CWriteSeqBuffer record;
    QEL_TRY(registry->acquirePreset(false, -1, -1, record));
    CArray<u8> bytes;
    record.getData(bytes);
    QEL_TRY(stream.writeCompressedData(bytes, kStateIdPreset));
    return nullptr;
}

CError* CAudioWrapper::loadPresetState(CInputStream& stream) {
    CArray<u8> bytes;
    QEL_TRY(stream.readCompressedData(bytes, kStateIdPreset));
    if (!registry) return QEL_RAISE(kErrAudioWrapperNoRegistry);
    CMemoryReader reader(bytes.begin(), bytes.size());
    QEL_TRY(registry->activatePresetWhole(reader, 1, -1));
    return nullptr;
}

CError* CAudioWrapper::saveState(CArray<u8>& block, bool preset, bool header) {
    if (!registry) return QEL_RAISE(kErrAudioWrapperNoRegistry);
    CWriteSeqBuffer record;
    if (preset)
        QEL_TRY(registry->acquirePreset(false, -1, -1, record));
    else
        QEL_TRY(registry->acquireBank(false, record));
    CArray<u8> bytes;
    record.getData(bytes);
    CWriteSeqBuffer out;
    if (header) {
        const u8 zeros[kStateHeaderBytes] = {};
        QEL_TRY(out.write(zeros, kStateHeaderBytes));
    }
    QEL_TRY(out.writeCompressedData(bytes, preset ? kStateIdPreset : kStateIdBank));
    out.getData(block);
    return nullptr;
}

CError* CAudioWrapper::loadState(const u8* data, int32_t size, bool preset, bool header) {
    if (header) {
        if (size <= kStateHeaderBytes) return nullptr;
        data += kStateHeaderBytes;
        size -= kStateHeaderBytes;
    }
    CMemoryReader reader(data, size);
    if (preset) {
        QEL_TRY(loadPresetState(reader));
        return nullptr;
    }
    CArray<u8> bytes;
    QEL_TRY(reader.readCompressedData(bytes, kStateIdBank));
    if (!registry) return QEL_RAISE(kErrAudioWrapperNoRegistry);
    CMemoryReader bankReader(bytes.begin(), bytes.size());
    QEL_TRY(registry->activateBank(bankReader, 1));
    return nullptr;
}

void CAudioWrapper::readOversamplingSettings() {
    osLevel = appDataGroup()->readString(CString(kAppDataOversamplingLevel), CString("1")).toInt(1);
    osForced = appDataLocal()->readString(CString(kAppDataForceAutoOversampling), CString("0")).toBool(false);
}

void CAudioWrapper::setOffline(bool on) {
    if (on == offline) return;
    offline = on;
    const double value = on ? 1.0 : 0.0;
    pendingOffline = tryWriteHostParam(paramOffline, value) ? kNoPending : value;
    updateOversampling(on);
}

void CAudioWrapper::updateOversampling(bool off) {
    double rate;
    {
        plat::SpinLockGuard guard(env->lock);
        rate = env->sampleRate;
    }
    const int32_t mode = hostOversamplingMode(off, rate, rtOversampling, osLevel, osForced);
    if (mode == hostOsMode) return;
    hostOsMode = mode;
    pendingOversampling = tryWriteHostParam(paramOversampling, double(mode)) ? kNoPending : double(mode);
}

void CAudioWrapper::setHostTempo(double bpm) {
    if (!useHostBpm || bpm == lastTempo) return;
    lastTempo = bpm;
    pendingBpm = tryWriteHostParam(paramBpm, bpm) ? kNoPending : bpm;
}

void CAudioWrapper::setHostRecording(bool recording) {
    if (!useHostRecording || recording == lastRecording) return;
    lastRecording = recording;
    const double value = recording ? 1.0 : 0.0;
    pendingRec = tryWriteHostParam(paramRec, value) ? kNoPending : value;
}

void CAudioWrapper::setHostTrackName(const CString& name) {
    if (!paramTrackName || !paramTrackName->info) return;
    CAudioParamLock lock(paramTrackName);
    if (paramTrackName->getText(0, 0) == name) return;
    paramTrackName->setText(0, 0, name, this, &lock, TValueCapture{});
}

void CAudioWrapper::onLatencyChange() {
    latencyAcknowledged = false;
    pendingLatencyChange = tryWriteHostParam(paramLatencyChange, 1.0) ? kNoPending : 1.0;
}

void CAudioWrapper::ackLatencyChange() {
    if (latencyAcknowledged) return;
    latencyAcknowledged = true;
    if (!paramLatencyChange || !paramLatencyChange->info) return;
    CAudioParamLock lock(paramLatencyChange);
    writeHostValue(paramLatencyChange, lock, 0.0);
}

bool CAudioWrapper::tryWriteHostParam(CAudioParam* parameter, double value) {
    if (!parameter || !parameter->info) return true; // not in the document: nothing to write
    CAudioParamLock lock;
    if (!lock.tryAcquire(parameter)) return false;
    CUpdateNotifier* notifier = parameter->collector;
    if (notifier && !notifier->tryHold()) return false;
    writeHostValue(parameter, lock, value);
    if (notifier) notifier->releaseHold();
    return true;
}

void CAudioWrapper::writeHostValue(CAudioParam* parameter, CAudioParamLock& lock, double value) {
    CAudioParamUpdate update;
    update.group = 0;
    update.firstElement = 0;
    update.elementCount = 1;
    update.replaceWholeGroup = 1;
    update.source = this;
    update.format = parameter->info->getFormat();
    update.values = &value;
    parameter->setValues(update, &lock, TValueCapture{});
}

bool CAudioWrapper::tryWriteExtParam(int32_t index, double value) {
    CAudioExtParam* ext = extParamList->getEntry(index);
    CAudioParamLock lock;
    if (!lock.tryAcquire(ext->param)) return false;
    CUpdateNotifier* notifier = ext->param->collector;
    if (notifier && !notifier->tryHold()) return false;
    ext->setNormValue(value, &lock);
    if (notifier) notifier->releaseHold();
    return true;
}

void CAudioWrapper::retryPendingWrites() {
    if (pendingExtCount > 0) {
        for (int32_t i = 0; i < pendingExtValues.size(); ++i) {
            if (std::isnan(pendingExtValues[i]) || !tryWriteExtParam(i, pendingExtValues[i])) continue;
            pendingExtValues[i] = kNoPending;
            --pendingExtCount;
        }
    }
    if (!std::isnan(pendingLatencyChange) && tryWriteHostParam(paramLatencyChange, pendingLatencyChange))
        pendingLatencyChange = kNoPending;
    if (!std::isnan(pendingOffline) && tryWriteHostParam(paramOffline, pendingOffline))
        pendingOffline = kNoPending;
    if (!std::isnan(pendingOversampling) && tryWriteHostParam(paramOversampling, pendingOversampling))
        pendingOversampling = kNoPending;
    if (!std::isnan(pendingBpm) && tryWriteHostParam(paramBpm, pendingBpm)) pendingBpm = kNoPending;
    if (!std::isnan(pendingRec) && tryWriteHostParam(paramRec, pendingRec)) pendingRec = kNoPending;
}

int32_t CAudioWrapper::hostOversamplingMode(bool offline, double sampleRate, int32_t rtSetting, int32_t level,
                                            bool force) {
    if (!offline) return rtSetting - 1;
    if (sampleRate < 72000.0)
        ++level;
    else if (sampleRate >= 144000.0)
        --level;
    level = level < 0 ? 0 : level > 3 ? 3 : level;
    return force ? -level : level;
}

// --- Events ---------------------------------------------------------------------------------------------

void CAudioWrapper::addHostEvent(const CHostEvent& event) {
    if (events.size() < events.capacity) {
        events.add(event);
        return;
    }
    if (event.type != CHostEvent::typeExtParam) return;
    for (int32_t i = events.size() - 1; i >= 0; --i) {
        CHostEvent& e = events[i];
        if (e.type == CHostEvent::typeExtParam && e.index == event.index) {
            e = event;
            return;
        }
    }
}

void CAudioWrapper::sortEvents() {
    if (events.size() > 1)
        std::qsort(events.begin(), size_t(events.size()), sizeof(CHostEvent), compareHostEvents);
    eventIndex = 0;
    position = 0;
}

int32_t CAudioWrapper::dispatchDueEvents(int32_t* chunk) {
    int32_t dispatched = 0;
    while (eventIndex < events.size()) {
        const CHostEvent& e = events[eventIndex];
        const int32_t until = int32_t(e.offset) - position;
        if (until > 0) {
            if (chunk && until < *chunk) *chunk = until;
            break;
        }
        if (e.type == CHostEvent::typeExtParam)
            onExtParamChange(e);
        else if (e.type == CHostEvent::typeHost)
            onHostParamChange(e);
        ++dispatched;
        ++eventIndex;
    }
    return dispatched;
}

void CAudioWrapper::onExtParamChange(const CHostEvent& event) {
    if (!extParamList || event.index < 0 || event.index >= extParamList->getCount()) return;
    double& pending = pendingExtValues[event.index];
    const bool wasPending = !std::isnan(pending);
    if (tryWriteExtParam(event.index, event.value)) {
        // A later value landed: the older pending one is void.
        if (wasPending) --pendingExtCount;
        pending = kNoPending;
        return;
    }
    if (!wasPending) ++pendingExtCount;
    pending = event.value;
}

// --- Block process --------------------------------------------------------------------------------------

void CAudioWrapper::processBlock(void* const* inputs, void* const* outputs, int32_t n) {
    CFlushToZeroScope ftz;
    uint32_t latencyBefore;
    uint32_t inCount, scCount;
    {
        plat::SpinLockGuard guard(env->lock);
        latencyBefore = env->latency;
        inCount = hostInChannels;
        scCount = sidechainChannels;
    }
    if (outputStage) {
        outputStage->output64 = output64;
        outputStage->outputInterleaved = outputInterleaved;
        outputStage->outputChannelCount = hostOutChannels;
    }
    sortEvents();
    bool first = true;
    int32_t offset = 0;
    int32_t remaining = n;
    while (remaining > 0) {
        int32_t chunk = remaining < kMaxChunk ? remaining : kMaxChunk;
        retryPendingWrites();
        const int32_t dispatched = dispatchDueEvents(&chunk);
        if (first || dispatched > 0) {
            beginChunk(first, chunk);
            first = false;
        }
        const uint32_t mainCount = inCount > scCount ? inCount - scCount : 0;
        routeInputs(inputs, chunk, offset, inputInterleaved, input64, 0, mainCount);
        if (scCount > 0)
            routeInputs(sidechainInputs, chunk, offset, sidechainInterleaved, sidechain64, mainCount,
                        scCount);
        if (mainProcess) mainProcess->process();
        writeOutputs(outputs, chunk, offset);
        position += chunk;
        offset += chunk;
        remaining -= chunk;
        plat::SpinLockGuard guard(env->lock);
        env->playTime += double(chunk) / env->sampleRate;
    }
    // Events at or beyond the block's end still take effect: their values reach the graph with the next
    // chunk's hand-over instead of being lost.
    position = n > 0 ? n : 0;
    while (eventIndex < events.size()) {
        const CHostEvent& e = events[eventIndex++];
        if (e.type == CHostEvent::typeExtParam)
            onExtParamChange(e);
        else if (e.type == CHostEvent::typeHost)
            onHostParamChange(e);
    }
    uint32_t latencyAfter;
    {
        plat::SpinLockGuard guard(env->lock);
        latencyAfter = env->latency;
    }
    if (latencyAfter != latencyBefore) onLatencyChange();
    events.clearCount();
    eventIndex = 0;
}

void CAudioWrapper::beginChunk(bool first, int32_t n) {
    if (first) {
        plat::SpinLockGuard guard(env->lock);
        env->blockEndTime = env->playTime + double(n) / env->sampleRate;
        env->vizRate = env->requestedVizRate;
    }
    // The visualisation step once per block: listening changes taken under the environment's lock and
    // applied after it (the "-enable" writes only try their parameter's lock).
    if (first && vizCollector) {
        CArray<TVizListenerRef>* changes = vizCollector->takeListenerChanges();
        vizCollector->processBlock(changes, vizCollector->takeExportSlotsChanged());
        vizCollector->retireListenerChanges(changes);
    }
    // The collector swaps its pending list out under its own spin lock; the updates are applied after.
    if (paramCollector) paramCollector->processUpdates();
}

void CAudioWrapper::routeInputs(void* const* channels, int32_t n, int32_t offset, bool interleaved, bool is64,
                                uint32_t first, uint32_t count) {
    if (!hostInputLink || !pool) return;
    for (uint32_t c = 0; c < count && first + c < uint32_t(CAudioPortLink::kMaxKeys); ++c) {
        double* d = pool->acquire(int32_t(n * int32_t(sizeof(double))));
        const void* base = nullptr;
        if (channels) base = interleaved && count > 1 ? channels[0] : channels[c];
        if (!base) {
            if (useDenorm)
                fillNoiseFloor(&noise, d, n);
            else
                std::memset(d, 0, size_t(n) * sizeof(double));
        } else if (interleaved && count > 1) {
            if (is64) {
                const double* s = static_cast<const double*>(base);
                for (int32_t k = 0; k < n; ++k) d[k] = finiteOrZero(s[size_t(offset + k) * count + c]);
            } else {
                const float* s = static_cast<const float*>(base);
                for (int32_t k = 0; k < n; ++k)
                    d[k] = finiteOrZero(double(s[size_t(offset + k) * count + c]));
            }
            if (useDenorm) addNoiseFloor(&noise, d, n);
        } else if (is64) {
            const double* s = static_cast<const double*>(base) + offset;
            if (useDenorm)
                copyAddNoiseFloor(&noise, s, d, n);
            else
                for (int32_t k = 0; k < n; ++k) d[k] = finiteOrZero(s[k]);
        } else {
            const float* s = static_cast<const float*>(base) + offset;
            if (useDenorm)
                convertAddNoiseFloor(&noise, s, d, n);
            else
                for (int32_t k = 0; k < n; ++k) d[k] = finiteOrZero(double(s[k]));
        }
        TLinkChannel& entry = hostInputLink->entries[first + c];
        releasePooledBlockRef(&entry.buffer); // a block the graph never took
        entry.buffer = d;
    }
    hostInputLink->blockLength = uint32_t(n);
}

void CAudioWrapper::writeOutputs(void* const* outputs, int32_t n, int32_t offset) {
    uint32_t written[kMaxWrittenChannels] = {};
    const uint32_t outCount = hostOutChannels;
    if (outputStage) {
        outputStage->runOutputBlock();
        const uint32_t produced = outputStage->getProducedSamples();
        const uint32_t ports = outputStage->getPortCount();
        for (uint32_t p = 0; p < ports && outputs; ++p) {
            const uint32_t ch = outputStage->getPortHostChannel(p);
            if (ch >= outCount || ch >= kMaxWrittenChannels) continue;
            const double* data = outputStage->getPortBuffer(p);
            uint32_t count = uint32_t(n) - written[ch];
            if (produced < count) count = produced;
            if (!data) count = 0;
            if (outputInterleaved) {
                if (outputs[0]) {
                    for (uint32_t k = 0; k < count; ++k) {
                        const size_t at = size_t(uint32_t(offset) + written[ch] + k) * outCount + ch;
                        if (output64)
                            static_cast<double*>(outputs[0])[at] = data[k];
                        else
                            static_cast<float*>(outputs[0])[at] = float(data[k]);
                    }
                }
            } else if (outputs[ch]) {
                const size_t at = size_t(uint32_t(offset) + written[ch]);
                if (output64) {
                    std::memcpy(static_cast<double*>(outputs[ch]) + at, data, count * sizeof(double));
                } else {
                    float* o = static_cast<float*>(outputs[ch]) + at;
                    for (uint32_t k = 0; k < count; ++k) o[k] = float(data[k]);
                }
            }
            written[ch] += count;
        }
        outputStage->releaseOutputs();
    }
    if (!outputs) return;
    // Silence after what was written; channels beyond the table were never written.
    for (uint32_t ch = 0; ch < outCount; ++ch) {
        const uint32_t from = ch < kMaxWrittenChannels ? written[ch] : 0;
        if (from >= uint32_t(n)) continue;
        if (outputInterleaved) {
            if (!outputs[0]) break;
            for (uint32_t k = from; k < uint32_t(n); ++k) {
                const size_t at = size_t(uint32_t(offset) + k) * outCount + ch;
                if (output64)
                    static_cast<double*>(outputs[0])[at] = 0.0;
                else
                    static_cast<float*>(outputs[0])[at] = 0.0f;
            }
        } else if (outputs[ch]) {
            const size_t at = size_t(uint32_t(offset) + from);
            const size_t len = size_t(uint32_t(n) - from);
            if (output64)
                std::memset(static_cast<double*>(outputs[ch]) + at, 0, len * sizeof(double));
            else
                std::memset(static_cast<float*>(outputs[ch]) + at, 0, len * sizeof(float));
        }
    }
}

// --- Channel labels and routing defaults ---------------------------------------------------------------

namespace {

// Writes count values (strings as new items) into group 0 as the whole group, with the core as source.
void writeGroup(CAudioParam* p, CAudioParamLock& lock, const void* source, const double* values,
                const CAudioParamData* items, int32_t count, CAudioParamUndoData* undo,
                TPendingUpdateList* batch) {
    CAudioParamUpdate update;
    update.group = 0;
    update.firstElement = 0;
    update.elementCount = count;
    update.replaceWholeGroup = 1;
    update.source = source;
    update.format = p->info->getFormat();
    update.values = count > 0 ? values : nullptr;
    update.dataItems = items;
    p->setValues(update, &lock, TValueCapture{undo, batch, 0});
}

void writeStrings(CAudioParam* p, CAudioParamLock& lock, const void* source, const CString* texts,
                  int32_t count, CAudioParamUndoData* undo, TPendingUpdateList* batch) {
    CAudioParamData items;
    CArray<double> values;
    for (int32_t i = 0; i < count; ++i) values.add(double(items.addString(texts[i])));
    writeGroup(p, lock, source, values.begin(), &items, count, undo, batch);
}

void writeNumbers(CAudioParam* p, CAudioParamLock& lock, const void* source, const int32_t* numbers,
                  int32_t count, CAudioParamUndoData* undo, TPendingUpdateList* batch) {
    CArray<double> values;
    for (int32_t i = 0; i < count; ++i) values.add(double(numbers[i]));
    writeGroup(p, lock, source, values.begin(), nullptr, count, undo, batch);
}

} // namespace

void CAudioWrapper::setHostChannelLabels(const std::vector<CString>& inputs,
                                         const std::vector<CString>& sidechain, bool sidechainPresent) {
    std::lock_guard hold(routingMutex);
    inputLabels = inputs;
    sidechainLabels = sidechain;
    sidechainLabelsPresent = sidechainPresent;
}

void CAudioWrapper::importChannelLabels() {
    CAudioParam* p = paramInNames;
    if (!p && paramCollector) p = findHostParam(kParamInNames);
    if (!p) return;
    // The routing mutex before the parameter's lock, as the routing refresh takes them.
    std::lock_guard hold(routingMutex);
    CAudioParamLock lock(p);
    if (!holdsValues(p, kDataTypeString)) return;
    if (inputLabels.empty() && sidechainLabels.empty()) return;
    std::vector<CString> labels;
    for (const CString& label : inputLabels) labels.push_back(label);
    for (const CString& label : sidechainLabels) labels.push_back(label);
    bool same = true;
    for (size_t i = 0; same && i < labels.size(); ++i) same = p->getText(0, int32_t(i)) == labels[i];
    if (same) return;
    auto* record = new CAudioParamUndoData(CString(kUndoChannelLabelImport), false, -1);
    writeStrings(p, lock, this, labels.data(), int32_t(labels.size()), record, nullptr);
    if (registry && registry->getUndo())
        registry->getUndo()->addEntry(record);
    else
        delete record;
}

void CAudioWrapper::getRoutingLabels(CAudioParamUndoData* undo, TPendingUpdateList* batch) {
    refreshRouting(undo, batch);
}

void CAudioWrapper::refreshRouting(CAudioParamUndoData* undo, TPendingUpdateList* batch) {
    std::lock_guard hold(routingMutex);
    buildRoutingNames(false, undo, batch);
}

void CAudioWrapper::buildRoutingNames(bool pending, CAudioParamUndoData* undo, TPendingUpdateList* batch) {
    std::lock_guard hold(routingMutex);
    if (pending)
        routingPending = true;
    else if (!routingPending)
        return;
    if (!useRouting) return;
    // Locks in the documented order: names, group names, in-routing, grouping, out-routing, then the
    // mid-side pairs and the side-chain assignment where the product uses them.
    CAudioParamLock inNamesLock(paramInNames), groupNamesLock(paramGroupNames), inRoutingLock(paramInRouting),
        groupingLock(paramGrouping), outRoutingLock(paramOutRouting);
    CAudioParamLock msPairsLock(useMidSide ? paramMsPairs : nullptr);
    CAudioParamLock sidechainLock(useSidechain ? paramSidechain : nullptr);
    CAudioParamLock sidechainMuteLock(useSidechain ? paramSidechainMute : nullptr);
    if (!holdsValues(paramInNames, kDataTypeString) || !holdsValues(paramGroupNames, kDataTypeString) ||
        !holdsValues(paramInRouting, kDataTypeNumber) || !holdsValues(paramGrouping, kDataTypeNumber) ||
        !holdsValues(paramOutRouting, kDataTypeNumber))
        return;
    if (useMidSide && !holdsValues(paramMsPairs, kDataTypeNumber)) return;
    if (useSidechain &&
        (!holdsValues(paramSidechain, kDataTypeNumber) || !holdsValues(paramSidechainMute, kDataTypeNumber)))
        return;

    TRoutingHost host;
    host.mainInputs = uint32_t(inputLabels.size());
    host.sidechainInputs = uint32_t(sidechainLabels.size());
    host.sidechainPresent = sidechainLabelsPresent;
    host.useMidSide = useMidSide;
    host.useSidechain = useSidechain;
    // A layout the user changed is left alone.
    if (!readRoutingLayout().isDefaultShape(host)) return;
    if (host.mainInputs == 0) return;

    std::vector<CString> names;
    for (const CString& label : inputLabels) names.push_back(label);
    for (const CString& label : sidechainLabels) names.push_back(label);
    const TRoutingLayout layout = TRoutingLayout::makeDefault(host, routingChannelCount());
    const int32_t n = int32_t(layout.channelCount);
    writeStrings(paramInNames, inNamesLock, this, names.data(), int32_t(names.size()), undo, batch);
    writeStrings(paramGroupNames, groupNamesLock, this, layout.groupNames,
                 int32_t(TRoutingLayout::kGroupNames), undo, batch);
    writeNumbers(paramInRouting, inRoutingLock, this, layout.inRouting, n, undo, batch);
    if (useSidechain) {
        writeNumbers(paramSidechain, sidechainLock, this, layout.sidechain, n, undo, batch);
        writeNumbers(paramSidechainMute, sidechainMuteLock, this, layout.sidechainMute, n, undo, batch);
    }
    writeNumbers(paramOutRouting, outRoutingLock, this, layout.outRouting, n, undo, batch);
    writeNumbers(paramGrouping, groupingLock, this, layout.grouping, n, undo, batch);
}

uint32_t CAudioWrapper::routingChannelCount() const {
    return intChannelCount < TRoutingLayout::kMaxChannels ? intChannelCount : TRoutingLayout::kMaxChannels;
}

TRoutingLayout CAudioWrapper::readRoutingLayout() const {
    TRoutingLayout current;
    current.channelCount = routingChannelCount();
    for (uint32_t g = 0; g < TRoutingLayout::kGroupNames; ++g)
        current.groupNames[g] = paramGroupNames->getText(0, int32_t(g));
    auto read = [](const CAudioParam* p, uint32_t i) {
        return p ? routingValue(p->getValue(0, int32_t(i))) : 0;
    };
    for (uint32_t i = 0; i < current.channelCount; ++i) {
        current.inRouting[i] = read(paramInRouting, i);
        current.outRouting[i] = read(paramOutRouting, i);
        current.grouping[i] = read(paramGrouping, i);
        if (useMidSide) current.msPairs[i] = read(paramMsPairs, i);
        if (useSidechain) {
            current.sidechain[i] = read(paramSidechain, i);
            current.sidechainMute[i] = read(paramSidechainMute, i);
        }
    }
    return current;
}

} // namespace qel
