/*
 * Connects a plug-in host to the product's object tree, audio graph and parameters. init() finds
 * the tree's objects, builds the main and output processes and reads the project's attributes;
 * start() then binds parameter definitions and warms the graph, and until it ends no edit,
 * external value or program change is passed on. activate() and deactivate() bracket processing
 * and run silent samples through the graph. Host settings become writes to host parameters, mostly
 * checked against the last value written so that repeats cost nothing. State is saved and loaded
 * as compressed registry records, and default routing is written under routingMutex, taken before
 * the parameter locks.
 */
#include "Audio/CAudioWrapper.h"

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioRoutingDefaults.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/Processes/CModNode.h"
#include "Audio/Processes/CModResampler.h"
#include "Audio/Processes/ImpulseLoader.h"
#include "Core/CAppData.h"
#include "Core/CApplication.h"
#include "Core/CConsole.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/COutputStream.h"
#include "Core/CStartup.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/Numeric.h"
#include "Platform/Clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qel {

namespace {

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
constexpr char kParamChannelCounts[] = "plugin.modMain.channel-counts";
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
    // The info pointer is null until the collector has bound the definition, so writers that test
    // this do nothing before then.
    return p && p->info && p->info->dataType == dataType && p->liveStorage.hasFormat;
}

} // namespace

CAudioWrapper::CAudioWrapper() = default;

CAudioWrapper::~CAudioWrapper() {
    // Tested because init() can fail before the graph has an environment, and markActive uses it
    // unchecked.
    if (getEnv()) markActive(false); // a host that let go of an active instance
    // Listeners and the data provider are cut first, so the tree cannot call back into a wrapper
    // that is being taken apart.
    programListener.detach();
    winSizeListener.reset();
    if (interfaceBase) interfaceBase->setDataProvider(nullptr);
    // The processes go before the tree whose collector and parameters they use; the pools go last,
    // after every buffer came back.
    detachGraph();
    outputAdapter.reset();
    mainOwned.reset();
    outputOwned.reset();
    if (root) root->destroy();
    root = nullptr;
    poolSet.reset();
}

// --- Instance -------------------------------------------------------------------------------------------

CError* CAudioWrapper::init() {
    // The first error returns at once and leaves later members unset, which is why the destructor
    // tests root, interfaceBase and the environment.
    const int64_t startNs = plat::monotonicNs();
    if (!CApplication::get()) return QEL_RAISE(kErrAudioWrapperNoApp);
    QEL_TRY(CApplication::initRootObject(&root, CString()));

    CObject* audio = nullptr;
    QEL_TRY(root->findObjectChecked(audio, CString(kSharedAudio)));
    CObject* pluginObject = nullptr;
    // The child is made from the tag that the shared audio object names. The "plugin." lookups
    // further down search inside it, so it has to exist first.
    QEL_TRY(root->createChild(pluginObject, audio->getAttrString(kAttrPluginTag), CString(kPluginChild), true,
                              nullptr));
    CObject* plugin = nullptr;
    QEL_TRY(root->findObjectChecked(plugin, CString(kPluginChild)));
    QEL_TRY(root->findObjectChecked(project, CString(kSharedProject)));

    if (project->getAttrString(kAttrAppName).isEmpty()) return QEL_RAISE(kErrAudioWrapperNameEmpty);
    if (project->getAttrString(kAttrAppVendor).isEmpty()) return QEL_RAISE(kErrAudioWrapperVendorEmpty);
    // Accepted are 1 to 16 internal channels and 1 to 8 groups; anything else fails the whole
    // init.
    const int32_t channels = project->getAttrInt(kAttrIntChannelCount);
    if (channels < 1 || channels > 16) return QEL_RAISE(kErrAudioWrapperIntChannels);
    intChannelCount = uint32_t(channels);
    const int32_t groups = project->getAttrInt(kAttrGroupCount);
    if (groups < 1 || groups > 8) return QEL_RAISE(kErrAudioWrapperGroups);
    groupCount = uint32_t(groups);
    QEL_TRY(acquirePluginCode());
    QEL_TRY(parseVersion());
    const CString& tail = project->getAttrString(kAttrPluginTail);
    // Empty text means an unknown tail with 0.0 s. A number is taken as seconds, and text that is
    // no number gives 0.4 s while the tail still counts as known.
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
    CAudioVizCollector* vizCollector = nullptr;
    QEL_TRY(root->findObjectChecked(vizCollector, CString("plugin.viz-collector")));
    QEL_TRY(root->findObjectChecked(interfaceBase, CString("plugin.interface-base")));
    QEL_TRY(root->findObjectChecked(extList, CString("plugin.ext-param-list")));
    QEL_TRY(root->findObjectChecked(registry, CString("plugin.param-registry")));

    poolSet = std::make_unique<CAudioBufferPoolSet>();
    poolSet->init();
    CAudioBufferPool* pool0 = poolSet->getPool(0);
    pool0->takesLarger = 1;

    // Filled before buildGraph, which hands the address of processEnv to both processes. The
    // struct has to stay in place as long as they live.
    processEnv.audioEnv = audioEnv;
    processEnv.poolSet = poolSet.get();
    processEnv.paramCollector = collector;
    processEnv.vizCollector = vizCollector;
    processEnv.pool = pool0;
    processEnv.pathGate = getPathGate();
    QEL_TRY(buildGraph());
    attachGraph(audioEnv, pool0, mainOwned.get(), outputAdapter.get(), collector, extList, vizCollector);
    mainOwned->addInputLink(outputOwned.get(), 0, 0);

    bindHostWrite(EHostWrite::oversampling, findHostParam(kParamOversampling));
    bindHostWrite(EHostWrite::offline, findHostParam(kParamOffline));
    paramLatencyChange = findHostParam(kParamLatencyChange);
    bindHostWrite(EHostWrite::latencyChange, paramLatencyChange);
    paramTrackName = findHostParam(kParamTrackName);
    paramChannelCounts = findHostParam(kParamChannelCounts);

    rtOversampling = project->getAttrInt(kAttrRtOversampling);
    vizAlwaysActive = project->getAttrBool(kAttrVizAlwaysActive);
    symmetricIo = project->getAttrBool(kAttrSymmetricIo);
    useHostBpm = project->getAttrBool(kAttrUseHostBpm);
    useHostRecording = project->getAttrBool(kAttrUseHostRecording);
    if (useHostBpm) {
        // No real tempo equals -1, so the first one the host reports gets written.
        lastTempo = -1.0;
        bindHostWrite(EHostWrite::bpm, findHostParam(kParamBpm));
    }
    if (useHostRecording) {
        // Starts as not recording, so the first write happens when recording begins.
        lastRecording = false;
        bindHostWrite(EHostWrite::recording, findHostParam(kParamRec));
    }

    paramWindowSize = findHostParam(kParamWindowSize);
    // Has to precede anything that scales, because it fetches uiScale and sets the starting editor
    // size.
    updateWindowSize();
    useWindowResizing = project->getAttrBool(kAttrUseWindowResizing);
    if (useWindowResizing && paramWindowSize) {
        (void)applyWindowSizeParam();
        winSizeListener = std::make_unique<CWinSizeParamListener>(this);
        winSizeListener->setNotifier(collector, uint64_t(reinterpret_cast<uintptr_t>(paramWindowSize)));
    }

    useSidechain = project->getAttrBool(kAttrUseSidechain);
    useRouting = project->getAttrBool(kAttrUseRouting);
    // Mid-side depends on routing: without routing the attribute is ignored and no pair parameter
    // is looked up.
    useMidSide = useRouting && project->getAttrBool(kAttrUseMidSide);
    // Without routing these pointers are not looked up here; importChannelLabels finds the input
    // names by itself in that case.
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

    setUseDenorm(project->getAttrBool(kAttrUseDenorm));
    registry->routingObserver = this;

    // The position in the list becomes the host's index. paramMap leads back from a parameter and
    // a packed element and group to that index: element 2, group 1 gives (2 << 8) | 1 = 513.
    // beginParamChange and endParamChange build the same key, and it stays unique while groups are
    // below 256.
    for (int32_t i = 0; i < extList->getCount(); ++i) {
        CAudioExtParam* ext = extList->getEntry(i);
        ext->hostBridge = this;
        ext->hostIndex = uint32_t(i);
        if (ext->param)
            paramMap.findOrInsert(ext->param)->value.findOrInsert((ext->element << 8) | ext->group)->value =
                i;
    }

    // One channel in, one out and no side-chain, until the host sets its own layout.
    setHostChannelCounts(1, 1, 0);
    markChannelConfigChanged();
    // Read before updateOversampling, which uses the level and the force flag; rtOversampling was
    // set further up.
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
    // The first character lands in the highest byte: "abcd" gives 0x61626364. Going through
    // uint8_t keeps a character above 127 from being sign-extended into the higher bytes.
    pluginCode = (uint32_t(uint8_t(c[0])) << 24) + (uint32_t(uint8_t(c[1])) << 16) +
                 (uint32_t(uint8_t(c[2])) << 8) + uint32_t(uint8_t(c[3]));
    return nullptr;
}

// Takes two or three numbers, the third being 0 when left out: "2.5" becomes 2, 5, 0. One part,
// four parts or a negative part is refused with the text in the error.
CError* CAudioWrapper::parseVersion() {
    const CString& text = project->getAttrString(kAttrAppVersion);
    CArray<CString*> parts;
    text.split(parts, '.', false, true);
    int32_t numbers[3] = {0, 0, 0};
    bool valid = parts.size() == 2 || parts.size() == 3;
    // Testing `valid` first keeps the index inside the three places, since more than three parts
    // make it false beforehand.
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
    // The cast is just a type check on what the definition made. The adapter built next borrows
    // the raw pointer, so it has to be reset before outputOwned, as the destructor does.
    if (!dynamic_cast<CModOutput*>(outputOwned.get())) return QEL_RAISE(kErrAudioWrapperOutputType);
    outputAdapter = std::make_unique<CModOutputStage>(outputOwned.get());
    return nullptr;
}

// Uses the collector unchecked; a caller that may come before the graph is attached tests
// getCollector() first, as importChannelLabels does.
CAudioParam* CAudioWrapper::findHostParam(const char* name) {
    // The parameter's definition binds when the collector activates (start); until then it has none.
    return getCollector()->findParam(CString(name));
}

// Runs once. The collector is activated before the graph runs, because the host parameters have no
// definition until then and writes guarded by holdsValues would be dropped.
void CAudioWrapper::start() {
    if (started || !getEnv()) return;
    interfaceBase->setDataProvider(this);
    if (registry) programListener.setNotifier(registry, 0);
    if (getCollector()) getCollector()->activate();
    readOversamplingSettings();
    oversamplingWarmPending = true;
    // One full cycle makes the chains of all oversampling factors here, ahead of the host's own
    // activation, and ends inactive again.
    activate();
    deactivate();
    // Set last, so the work above sends the host no edits, values or resize requests.
    started = true;
}

void CAudioWrapper::CProgramChangeListener::onUpdate(const void* message) {
    const auto* notice = static_cast<const TRegistryNotice*>(message);
    // A notice carrying the wrapper's own source came from its own change and is not reported back
    // as a program change.
    if (notice && notice->source != owner->getChangeSource() && owner->started) owner->onProgramChange();
}

void CAudioWrapper::onExtParamValue(uint32_t hostIndex, double normValue) {
    if (!started) return;
    // Delivered once the last open update bracket closes, which may be long after the change (another
    // thread held a bracket): a value the external parameter no longer holds is stale, replaced by a newer
    // write that tells its own (or is the host's), and is not handed on.
    CAudioExtParamList* list = getExtParamList();
    CAudioExtParam* ext =
        list && int32_t(hostIndex) < list->getCount() ? list->getEntry(int32_t(hostIndex)) : nullptr;
    if (ext && ext->latestNormValue() != normValue) return;
    // Reached when the value is still current, so the host is told what the parameter holds now.
    hostValueUpdate(hostIndex, normValue);
}

double CAudioWrapper::getUIScale() {
    return qel::getUIScale();
}

void CAudioWrapper::updateWindowSize() {
    uiScale = getUIScale();
    computeWindowSize(editorWidth, editorHeight);
}

// The parameter holds unscaled sizes and the results are scaled: 400 x 300 at a scale of 1.5 gives
// 600 x 450. Without values the default size is used.
void CAudioWrapper::computeWindowSize(uint32_t& width, uint32_t& height) {
    double w = kDefaultEditorWidth, h = kDefaultEditorHeight;
    if (paramWindowSize) {
        CAudioParamLock lock(paramWindowSize);
        if (paramWindowSize->liveStorage.hasFormat) {
            w = paramWindowSize->getValue(0, 0);
            h = paramWindowSize->getValue(0, 1);
        }
    }
    width = roundToUInt32(w * uiScale);
    height = roundToUInt32(h * uiScale);
    uint32_t minWidth = 0, minHeight = 0;
    // The minimum comes last and is scaled as well, so a small stored size cannot get below it: a
    // minimum of 300 at 1.5 raises a width of 400 to 450.
    if (getMinWindowSize(minWidth, minHeight)) {
        if (width < minWidth) width = minWidth;
        if (height < minHeight) height = minHeight;
    }
}

// The reverse of computeWindowSize: 600 x 450 at a scale of 1.5 is stored as 400 x 300. Fractions
// are rounded, so 500 / 1.5 = 333.33 becomes 333. The cached editor size is not touched here;
// applyWindowSizeParam derives it from the parameter.
void CAudioWrapper::setWindowSize(uint32_t width, uint32_t height) {
    if (!useWindowResizing || !paramWindowSize) return;
    CAudioParamLock lock(paramWindowSize);
    // Tested under the lock, so the format cannot change between the test and the write.
    if (!holdsValues(paramWindowSize, kDataTypeNumber)) return;
    const int32_t size[2] = {int32_t(roundToUInt32(width / uiScale)),
                             int32_t(roundToUInt32(height / uiScale))};
    CArray<double> values;
    values.add(size[0]);
    values.add(size[1]);
    CAudioParamUpdate update;
    update.group = 0;
    update.firstElement = 0;
    update.elementCount = 2;
    update.replaceWholeGroup = 1;
    // The source marks the write as the wrapper's own, so that listeners can tell it from a user's
    // change.
    update.source = getChangeSource();
    update.format = paramWindowSize->info->getFormat();
    update.values = values.begin();
    paramWindowSize->setValues(update, &lock, TValueCapture{});
}

// True means there was nothing to do or the request was granted. Before start() the new size is
// merely stored.
bool CAudioWrapper::applyWindowSizeParam() {
    if (!useWindowResizing) return true;
    uint32_t width = 0, height = 0;
    computeWindowSize(width, height);
    if (width == editorWidth && height == editorHeight) return true;
    // Stored before the request, so a nested call for the same size finds no difference and ends
    // there.
    editorWidth = width;
    editorHeight = height;
    return started ? requestWindowResize(width, height) : true;
}

bool CAudioWrapper::getMinWindowSize(uint32_t& width, uint32_t& height) {
    if (!project) return false;
    const int32_t w = project->getAttrInt(kAttrMinWindowWidth);
    const int32_t h = project->getAttrInt(kAttrMinWindowHeight);
    // Both attributes have to be at least 1, or there is no minimum at all. The outputs then stay
    // untouched, so callers must not read them after false.
    if (w < 1 || h < 1) return false;
    width = roundToUInt32(w * uiScale);
    height = roundToUInt32(h * uiScale);
    return true;
}

// --- Answers to the audio interface base ----------------------------------------------------------------

uint32_t CAudioWrapper::getInChannelCount() {
    return getHostInChannels();
}

uint32_t CAudioWrapper::getOutChannelCount() {
    return getHostOutChannels();
}

uint32_t CAudioWrapper::getSidechainChannelCount() {
    return getSidechainChannels();
}

// Locks env->lock itself, so call it without holding that lock.
double CAudioWrapper::getSampleRate() {
    CAudioEnv* env = getEnv();
    plat::SpinLockGuard guard(env->lock);
    return env->sampleRate;
}

void CAudioWrapper::beginParamChange(CAudioParam* parameter, uint32_t group, uint32_t element) {
    // A parameter, or a group and element of it, that the host does not see has no entry and is
    // passed over, as is any edit before start().
    const auto* entry = paramMap.find(parameter);
    const auto* index = entry ? entry->value.find(int32_t((element << 8) | group)) : nullptr;
    if (index && started) beginEdit(uint32_t(index->value));
}

void CAudioWrapper::endParamChange(CAudioParam* parameter, uint32_t group, uint32_t element) {
    const auto* entry = paramMap.find(parameter);
    const auto* index = entry ? entry->value.find(int32_t((element << 8) | group)) : nullptr;
    if (index && started) endEdit(uint32_t(index->value));
}

void CAudioWrapper::notifyClients(EClientNotice notice) {
    if (!interfaceBase) return;
    switch (notice) {
    case EClientNotice::startViz:
        interfaceBase->sendStartViz();
        break;
    case EClientNotice::stopViz:
        interfaceBase->sendStopViz();
        break;
    case EClientNotice::clearClient:
        interfaceBase->sendClearClient();
        break;
    case EClientNotice::updateSampleRate:
        interfaceBase->sendSampleRate(kAllClients);
        break;
    case EClientNotice::updateChannelCounts:
        interfaceBase->sendIOChannelCounts(kAllClients);
        break;
    }
}

// --- Set-up ---------------------------------------------------------------------------------------------

void CAudioWrapper::onChannelCountsApplied() {
    notifyClients(EClientNotice::updateChannelCounts);
    writeChannelCounts();
}

void CAudioWrapper::writeChannelCounts() {
    // Until the definition is bound there is no format to write with.
    if (!holdsValues(paramChannelCounts, kDataTypeNumber)) return;
    // Runs on the audio thread too: a busy parameter is written when the counts are applied next.
    CAudioParamTryWrite write(paramChannelCounts);
    if (!write.held()) {
        markChannelConfigChanged();
        return;
    }
    // Lives on the stack: setValues is called while the array is still in scope.
    double counts[2] = {double(getHostInChannels()), double(getHostOutChannels())};
    CAudioParamUpdate update;
    update.group = 0;
    update.firstElement = 0;
    update.elementCount = 2;
    update.replaceWholeGroup = 1;
    update.source = getChangeSource();
    update.format = paramChannelCounts->info->getFormat();
    update.values = counts;
    paramChannelCounts->setValues(update, &write.lock, TValueCapture{});
}

// Rebuilds nothing itself: it stores the rate and leaves flags for the next activation and the
// next application of the channel layout.
void CAudioWrapper::setSampleRate(double rate) {
    // Read on every call: a host that sets the same rate again still gets the level stored since.
    readOversamplingSettings();
    {
        CAudioEnv* env = getEnv();
        plat::SpinLockGuard guard(env->lock);
        // An unchanged rate ends here, so no warm-up is asked for and clients hear nothing.
        if (env->sampleRate == rate) return;
        env->sampleRate = rate;
    }
    // Before start() this stays false, because start() asks for the warm-up itself.
    oversamplingWarmPending = started;
    markChannelConfigChanged();
    // Sent after the guard's scope has ended, since getSampleRate() takes the same lock.
    notifyClients(EClientNotice::updateSampleRate);
}

void CAudioWrapper::setHostBlockFrames(int32_t frames) {
    CAudioEnv* env = getEnv();
    plat::SpinLockGuard guard(env->lock);
    // A negative count from the host is stored as 0.
    env->hostBlockFrames = std::max(frames, 0);
}

// --- Activation -----------------------------------------------------------------------------------------

bool CAudioWrapper::markActive(bool active) {
    // Test and change happen under one hold, so of two competing calls one gets true and does the
    // work. The impulse loader thus hears of each real change once, which keeps its starts and
    // stops paired.
    CAudioEnv* env = getEnv();
    {
        plat::SpinLockGuard guard(env->lock);
        if (env->active == active) return false;
        env->active = active;
    }
    // The impulse loader keeps what the next loads need while any instance is active.
    if (CImpulseLoader* loader = CImpulseLoader::shared()) loader->instanceActive(active);
    return true;
}

// A second call without deactivate() between returns at markActive. The flush-to-zero scope covers
// the graph passes below, where decaying filter values could otherwise become slow denormal
// numbers.
void CAudioWrapper::activate() {
    CFlushToZeroScope ftz;
    if (!markActive(true)) return;
    notifyClients(EClientNotice::startViz);
    // With visualisation always active the displays are cleared in deactivate() instead.
    if (!vizAlwaysActive) notifyClients(EClientNotice::clearClient);
    processSilentSample();
    // The chains kept for the other factors carry the channel layout they were made with: new host
    // channels (the start's one to a host's two, at the start's rate) make them again here, not at
    // their first switch on the audio thread.
    if (started && (getHostInChannels() != warmInChannels || getHostOutChannels() != warmOutChannels))
        oversamplingWarmPending = true;
    if (oversamplingWarmPending) {
        // Cleared before the work, so a new request raised during it is kept for the next
        // activation.
        oversamplingWarmPending = false;
        prepareEveryOversampling();
    }
}

void CAudioWrapper::prepareEveryOversampling() {
    // A negative host mode gives its number of x2 stages whatever the user's mode is. Each filter kind
    // in turn (the switches' entries 1 and 0) runs in every stage, so both are made and prepared at
    // their rates; then the switches choose by their parameter again. The host's time stays as it was.
    CAudioEnv* env = getEnv();
    double playTime;
    {
        plat::SpinLockGuard guard(env->lock);
        playTime = env->playTime;
    }
    // A process made in a pass binds its parameters there, and their values (queued when bound) reach it
    // in the next pass. Each pass runs twice so that they reach it while it is still in the graph: taken
    // out at once, it would lose them to the reset that links it in again and run without them (a
    // linear-phase filter without its kernel, a plain wire).
    for (int32_t stages = 1; stages <= CModResampler::kMaxStages; ++stages) {
        // Written as -1, -2 and so on, so the pass for three stages uses -3.
        writeHostParam(EHostWrite::oversampling, -double(stages));
        for (int32_t entry : {1, 0}) {
            processEnv.switchOverride = entry;
            // The epoch moves after each change of the override, here and when it is taken back
            // below; keep the two together.
            ++processEnv.switchEpoch;
            processSilentSample();
            processSilentSample();
        }
    }
    // -1 ends the override, since the entries forced above are 1 and 0.
    processEnv.switchOverride = -1;
    ++processEnv.switchEpoch;
    // Remembered so that activate() can tell whether the host's layout still matches the one these
    // chains were made for.
    warmInChannels = getHostInChannels();
    warmOutChannels = getHostOutChannels();
    // INT32_MIN stands for no mode chosen yet and is written as 0. Otherwise the mode in force
    // before the warm-up comes back, and the pass after it applies it.
    writeHostParam(EHostWrite::oversampling, hostOsMode == INT32_MIN ? 0.0 : double(hostOsMode));
    processSilentSample();
    resetGraph();
    // Put back after the last pass and the reset, so none of the work above can leave a time of
    // its own.
    plat::SpinLockGuard guard(env->lock);
    env->playTime = playTime;
}

// Marked inactive first, then one more silent pass and a reset, so the next activation does not
// begin with old signal in the graph.
void CAudioWrapper::deactivate() {
    CFlushToZeroScope ftz;
    if (!markActive(false)) return;
    processSilentSample();
    resetGraph();
    if (!vizAlwaysActive) notifyClients(EClientNotice::stopViz);
    // Done after the last pass, so what that pass left pending goes too.
    if (getVizCollector()) getVizCollector()->clearPending();
    if (vizAlwaysActive) notifyClients(EClientNotice::clearClient);
}

// --- State and host settings ---------------------------------------------------------------------------

CError* CAudioWrapper::savePresetState(COutputStream& stream) {
    if (!registry) return QEL_RAISE(kErrAudioWrapperNoRegistry);
    // The preset is gathered in memory first because it is compressed as one block. It carries the
    // id that loadPresetState asks for.
    CWriteSeqBuffer record;
    QEL_TRY(registry->acquirePreset(false, -1, -1, record));
    CArray<uint8_t> bytes;
    record.getData(bytes);
    QEL_TRY(stream.writeCompressedData(bytes, kStateIdPreset));
    return nullptr;
}

CError* CAudioWrapper::loadPresetState(CInputStream& stream) {
    CArray<uint8_t> bytes;
    // The block is read before the registry is tested, so the stream has moved on even when the
    // call then fails.
    QEL_TRY(stream.readCompressedData(bytes, kStateIdPreset));
    if (!registry) return QEL_RAISE(kErrAudioWrapperNoRegistry);
    // The reader works on `bytes`, which therefore has to outlive the activation below.
    CMemoryReader reader(bytes.begin(), bytes.size());
    QEL_TRY(registry->activatePresetWhole(reader, 1, -1));
    return nullptr;
}

// `preset` picks both the record and the id written with it, and `header` puts kStateHeaderBytes
// zero bytes in front. loadState has to be given the same two flags, as it takes them from its
// caller and not from the data.
CError* CAudioWrapper::saveState(CArray<uint8_t>& block, bool preset, bool header) {
    if (!registry) return QEL_RAISE(kErrAudioWrapperNoRegistry);
    CWriteSeqBuffer record;
    if (preset)
        QEL_TRY(registry->acquirePreset(false, -1, -1, record));
    else
        QEL_TRY(registry->acquireBank(false, record));
    CArray<uint8_t> bytes;
    record.getData(bytes);
    // A second buffer, so the header can stand uncompressed before the compressed record.
    CWriteSeqBuffer out;
    if (header) {
        const uint8_t zeros[kStateHeaderBytes] = {};
        QEL_TRY(out.write(zeros, kStateHeaderBytes));
    }
    QEL_TRY(out.writeCompressedData(bytes, preset ? kStateIdPreset : kStateIdBank));
    out.getData(block);
    return nullptr;
}

CError* CAudioWrapper::loadState(const uint8_t* data, int32_t size, bool preset, bool header) {
    if (header) {
        // A block with nothing after its header is taken as an empty state: the call succeeds and
        // the current state stays.
        if (size <= kStateHeaderBytes) return nullptr;
        data += kStateHeaderBytes;
        size -= kStateHeaderBytes;
    }
    CMemoryReader reader(data, size);
    // Presets share the path of loadPresetState; just the bank is unpacked here.
    if (preset) {
        QEL_TRY(loadPresetState(reader));
        return nullptr;
    }
    CArray<uint8_t> bytes;
    QEL_TRY(reader.readCompressedData(bytes, kStateIdBank));
    if (!registry) return QEL_RAISE(kErrAudioWrapperNoRegistry);
    CMemoryReader bankReader(bytes.begin(), bytes.size());
    QEL_TRY(registry->activateBank(bankReader, 1));
    return nullptr;
}

void CAudioWrapper::readOversamplingSettings() {
    const CString level = appDataGroup()->readString(CString(kAppDataOversamplingLevel), CString("1"));
    // The settings' list stores -1 to 2 for 1X to 8X; the rate moves the level and clamps it to 0..3
    // (hostOversamplingMode), so any whole number can be used. Only text that is none is refused.
    bool ok = false;
    const int32_t value = level.toInt(1, &ok);
    // Text that is no number falls back to level 1. Empty text does so silently, other text is
    // also reported below.
    osLevel = ok ? value : 1;
    if (!ok && !level.isEmpty())
        appDataGroup()->refuseValue(CString(kAppDataOversamplingLevel), level, CString("a whole number"));
    osForced = appDataLocal()->readString(CString(kAppDataForceAutoOversampling), CString("0")).toBool(false);
}

// Keeps two states apart: whether blocks are offline, and whether oversampling follows that.
// setOffline(true, false) from real time shows 2 and leaves oversampling alone; setOffline(true,
// true) then switches oversampling and shows 1.
void CAudioWrapper::setOffline(bool on, bool oversamplingFollows) {
    if (oversamplingFollows && on != oversamplingOffline) {
        oversamplingOffline = on;
        updateOversampling(on);
    }
    // 2: offline blocks the processing set-up did not announce, which keep the real-time oversampling.
    const int32_t shown = !on ? 0 : oversamplingOffline ? 1 : 2;
    // This can be called again with the same state; the parameter is written just when the shown
    // number changes.
    if (shown != offlineShown) {
        offlineShown = shown;
        writeHostParam(EHostWrite::offline, double(shown));
    }
}

// For settings changed while running: reads them again and applies them in the offline state
// already in force.
void CAudioWrapper::refreshOversampling() {
    readOversamplingSettings();
    updateOversampling(oversamplingOffline);
}

void CAudioWrapper::updateOversampling(bool off) {
    const double rate = getSampleRate();
    const int32_t mode = hostOversamplingMode(off, rate, rtOversampling, osLevel, osForced);
    // hostOsMode is the last mode written, so calls that lead to the same mode write nothing.
    if (mode == hostOsMode) return;
    hostOsMode = mode;
    writeHostParam(EHostWrite::oversampling, double(mode));
}

void CAudioWrapper::setHostTempo(double bpm) {
    // The exact comparison is intended: any different tempo is written, a repeated one is not.
    if (!useHostBpm || bpm == lastTempo) return;
    lastTempo = bpm;
    writeHostParam(EHostWrite::bpm, bpm);
}

void CAudioWrapper::setHostRecording(bool recording) {
    if (!useHostRecording || recording == lastRecording) return;
    lastRecording = recording;
    writeHostParam(EHostWrite::recording, recording ? 1.0 : 0.0);
}

void CAudioWrapper::setHostTrackName(const CString& name) {
    // The definition is tested because a host may name the track before start() has bound it.
    if (!paramTrackName || !paramTrackName->info) return;
    CAudioParamLock lock(paramTrackName);
    // Compared under the same lock as the write, so an unchanged name causes no parameter update.
    if (paramTrackName->getText(0, 0) == name) return;
    paramTrackName->setText(0, 0, name, getChangeSource(), &lock, TValueCapture{});
}

// Compares the graph's latency with the one the host last took and raises or clears the
// latency-change parameter. With 64 taken, a change to 96 writes 1 and a return to 64 writes 0.
void CAudioWrapper::onLatencyChange() {
    const int64_t taken = hostTakenLatency.load();
    CAudioEnv* audioEnv = getEnv();
    // A negative value means that the host has not taken any latency yet, so there is nothing to
    // compare with.
    if (taken < 0 || !audioEnv) return;
    uint32_t latency;
    {
        plat::SpinLockGuard guard(audioEnv->lock);
        latency = audioEnv->latency;
    }
    if (int64_t(latency) == taken) {
        // exchange returns the former flag, so the 0 is written once and not on each call with an
        // equal latency.
        if (latencyAcknowledged.exchange(true)) return;
        writeHostParam(EHostWrite::latencyChange, 0.0);
        return;
    }
    // Lowered before the 1 is written, so a following ackLatencyChange knows that it has to write
    // the 0.
    latencyAcknowledged = false;
    writeHostParam(EHostWrite::latencyChange, 1.0);
}

// The host has now taken the present latency: it is recorded for later comparisons, then a raised
// flag is cleared. The record comes first, so onLatencyChange compares with the new value.
void CAudioWrapper::ackLatencyChange() {
    if (CAudioEnv* audioEnv = getEnv()) {
        plat::SpinLockGuard guard(audioEnv->lock);
        hostTakenLatency = int64_t(audioEnv->latency);
    }
    if (latencyAcknowledged.exchange(true)) return;
    if (!paramLatencyChange || !paramLatencyChange->info) return;
    // Waits for the parameter, unlike the try-write that writeChannelCounts uses because it also
    // runs on the audio thread.
    CAudioParamLock lock(paramLatencyChange);
    writeHostValue(paramLatencyChange, lock, 0.0);
}

int32_t CAudioWrapper::hostOversamplingMode(bool offline, double sampleRate, int32_t rtSetting, int32_t level,
                                            bool force) {
    // Real time uses the product's setting alone and ignores level, rate and force: a setting of 1
    // gives 0, and 3 gives 2.
    if (!offline) return rtSetting - 1;
    // Level 1 becomes 2 at 44100 Hz, stays 1 at 96000 Hz and becomes 0 at 192000 Hz. The 64-bit
    // type keeps the step from overflowing at either end of the 32-bit range.
    int64_t moved = level; // a stored level may be any 32-bit number
    if (sampleRate < 72000.0)
        ++moved;
    else if (sampleRate >= 144000.0)
        --moved;
    // A level of -1 at 48000 Hz moves to 0, and one of 3 would move to 4 and is cut to 3. Forcing
    // negates the result, which sets that number of stages whatever the user's mode is; 0 stays 0.
    const auto clamped = int32_t(std::clamp<int64_t>(moved, 0, 3));
    return force ? -clamped : clamped;
}

// --- Events ---------------------------------------------------------------------------------------------

// --- Block process --------------------------------------------------------------------------------------

// --- Channel labels and routing defaults ---------------------------------------------------------------

namespace {

// Writes count values (strings as new items) into group 0 as the whole group, with the core as source.
void writeGroup(CAudioParam* p, CAudioParamLock& lock, const void* source, const double* values,
                const CAudioParamData* items, int32_t count, CAudioParamUndoData* undo,
                TPendingUpdateList* batch) {
    // The caller holds the lock and passes it on. As the whole group is replaced, values beyond
    // `count` from an earlier, longer write do not remain.
    CAudioParamUpdate update;
    update.group = 0;
    update.firstElement = 0;
    update.elementCount = count;
    update.replaceWholeGroup = 1;
    update.source = source;
    update.format = p->info->getFormat();
    // An empty write passes null instead of a pointer into an empty array.
    update.values = count > 0 ? values : nullptr;
    update.dataItems = items;
    p->setValues(update, &lock, TValueCapture{undo, batch, 0});
}

void writeStrings(CAudioParam* p, CAudioParamLock& lock, const void* source, const CString* texts,
                  int32_t count, CAudioParamUndoData* undo, TPendingUpdateList* batch) {
    // The strings live in `items`, and the values written are the numbers addString returned for
    // them. Both are locals that have to last until writeGroup returns.
    CAudioParamData items;
    CArray<double> values;
    for (int32_t i = 0; i < count; ++i) values.add(double(items.addString(texts[i])));
    writeGroup(p, lock, source, values.begin(), &items, count, undo, batch);
}

void writeNumbers(CAudioParam* p, CAudioParamLock& lock, const void* source, const int32_t* numbers,
                  int32_t count, CAudioParamUndoData* undo, TPendingUpdateList* batch) {
    // The layout's integers are widened to double, the type in which parameter values are written.
    CArray<double> values;
    for (int32_t i = 0; i < count; ++i) values.add(double(numbers[i]));
    writeGroup(p, lock, source, values.begin(), nullptr, count, undo, batch);
}

} // namespace

// Just stores what the host reports. The parameters change when importChannelLabels or a routing
// refresh reads these labels under the same mutex.
void CAudioWrapper::setHostChannelLabels(const std::vector<CString>& inputs,
                                         const std::vector<CString>& sidechain, bool sidechainPresent) {
    std::lock_guard hold(routingMutex);
    inputLabels = inputs;
    sidechainLabels = sidechain;
    sidechainLabelsPresent = sidechainPresent;
}

void CAudioWrapper::importChannelLabels() {
    CAudioParam* p = paramInNames;
    // With routing off, init() did not look this parameter up, so it is looked up here.
    if (!p && getCollector()) p = findHostParam(kParamInNames);
    if (!p) return;
    // The routing mutex before the parameter's lock, as the routing refresh takes them.
    std::lock_guard hold(routingMutex);
    CAudioParamLock lock(p);
    if (!holdsValues(p, kDataTypeString)) return;
    if (inputLabels.empty() && sidechainLabels.empty()) return;
    // Main inputs first, then the side-chain: the same order buildRoutingNames writes.
    std::vector<CString> labels;
    for (const CString& label : inputLabels) labels.push_back(label);
    for (const CString& label : sidechainLabels) labels.push_back(label);
    bool same = true;
    // Compares as many names as there are labels. If the host offers two labels that equal the
    // first two names, nothing is written, whatever names follow.
    for (size_t i = 0; same && i < labels.size(); ++i) same = p->getText(0, int32_t(i)) == labels[i];
    if (same) return;
    // Starts as this function's own. The undo list takes it over when there is one, otherwise it
    // is deleted below.
    auto* record = new CAudioParamUndoData(CString(kUndoChannelLabelImport), false, -1);
    writeStrings(p, lock, getChangeSource(), labels.data(), int32_t(labels.size()), record, nullptr);
    if (registry && registry->getUndo())
        registry->getUndo()->addEntry(record);
    else
        delete record;
}

void CAudioWrapper::getRoutingLabels(CAudioParamUndoData* undo, TPendingUpdateList* batch) {
    refreshRouting(undo, batch);
}

// buildRoutingNames locks routingMutex again on the same thread, so the mutex has to stay a
// recursive one. Passing false means that work is done only if it was marked pending before.
void CAudioWrapper::refreshRouting(CAudioParamUndoData* undo, TPendingUpdateList* batch) {
    std::lock_guard hold(routingMutex);
    buildRoutingNames(false, undo, batch);
}

void CAudioWrapper::buildRoutingNames(bool pending, CAudioParamUndoData* undo, TPendingUpdateList* batch) {
    std::lock_guard hold(routingMutex);
    // The flag is not cleared in this method, so when a return further down finds parameters
    // without values, a later refresh tries again.
    if (pending)
        routingPending = true;
    else if (!routingPending)
        return;
    if (!useRouting) return;
    // Locks in the documented order: names, group names, in-routing, grouping, out-routing, then the
    // mid-side pairs and the side-chain assignment where the product uses them.
    CAudioParamLock inNamesLock(paramInNames), groupNamesLock(paramGroupNames), inRoutingLock(paramInRouting),
        groupingLock(paramGrouping), outRoutingLock(paramOutRouting);
    // Features the product does not use pass null, so no parameter is locked for them.
    CAudioParamLock msPairsLock(useMidSide ? paramMsPairs : nullptr);
    CAudioParamLock sidechainLock(useSidechain ? paramSidechain : nullptr);
    CAudioParamLock sidechainMuteLock(useSidechain ? paramSidechainMute : nullptr);
    // All parameters are tested before the first write, so a missing one cannot leave the layout
    // half replaced.
    if (!holdsValues(paramInNames, kDataTypeString) || !holdsValues(paramGroupNames, kDataTypeString) ||
        !holdsValues(paramInRouting, kDataTypeNumber) || !holdsValues(paramGrouping, kDataTypeNumber) ||
        !holdsValues(paramOutRouting, kDataTypeNumber))
        return;
    if (useMidSide && !holdsValues(paramMsPairs, kDataTypeNumber)) return;
    if (useSidechain &&
        (!holdsValues(paramSidechain, kDataTypeNumber) || !holdsValues(paramSidechainMute, kDataTypeNumber)))
        return;

    TRoutingHost host;
    // The label lists stand for the host's layout here: their lengths are the input counts.
    host.mainInputs = uint32_t(inputLabels.size());
    host.sidechainInputs = uint32_t(sidechainLabels.size());
    host.sidechainPresent = sidechainLabelsPresent;
    host.useMidSide = useMidSide;
    host.useSidechain = useSidechain;
    // A layout the user changed is left alone.
    if (!readRoutingLayout().isDefaultShape(host)) return;
    // Without main input labels there is nothing to build a default from, so the present values
    // stay.
    if (host.mainInputs == 0) return;

    std::vector<CString> names;
    for (const CString& label : inputLabels) names.push_back(label);
    for (const CString& label : sidechainLabels) names.push_back(label);
    const TRoutingLayout layout = TRoutingLayout::makeDefault(host, routingChannelCount());
    // The count of values written to each numeric parameter below; the names go by the number of
    // labels, the group names by kGroupNames.
    const int32_t n = int32_t(layout.channelCount);
    // These writes share `undo` and `batch`, so the caller gets the new layout as one set of
    // changes.
    writeStrings(paramInNames, inNamesLock, getChangeSource(), names.data(), int32_t(names.size()), undo,
                 batch);
    writeStrings(paramGroupNames, groupNamesLock, getChangeSource(), layout.groupNames,
                 int32_t(TRoutingLayout::kGroupNames), undo, batch);
    writeNumbers(paramInRouting, inRoutingLock, getChangeSource(), layout.inRouting, n, undo, batch);
    if (useSidechain) {
        writeNumbers(paramSidechain, sidechainLock, getChangeSource(), layout.sidechain, n, undo, batch);
        writeNumbers(paramSidechainMute, sidechainMuteLock, getChangeSource(), layout.sidechainMute, n, undo,
                     batch);
    }
    writeNumbers(paramOutRouting, outRoutingLock, getChangeSource(), layout.outRouting, n, undo, batch);
    writeNumbers(paramGrouping, groupingLock, getChangeSource(), layout.grouping, n, undo, batch);
}

uint32_t CAudioWrapper::routingChannelCount() const {
    // The smaller of the two, so a layout is not asked for more than kMaxChannels channels.
    return intChannelCount < TRoutingLayout::kMaxChannels ? intChannelCount : TRoutingLayout::kMaxChannels;
}

// Collects the present values into the form isDefaultShape compares. The caller holds the
// parameters' locks and has checked the names and routing parameters, which are used here without
// a null test.
TRoutingLayout CAudioWrapper::readRoutingLayout() const {
    TRoutingLayout current;
    current.channelCount = routingChannelCount();
    for (uint32_t g = 0; g < TRoutingLayout::kGroupNames; ++g)
        current.groupNames[g] = paramGroupNames->getText(0, int32_t(g));
    // A null parameter reads as 0 for each channel.
    auto read = [](const CAudioParam* p, uint32_t i) {
        return p ? routingValue(p->getValue(0, int32_t(i))) : 0;
    };
    for (uint32_t i = 0; i < current.channelCount; ++i) {
        current.inRouting[i] = read(paramInRouting, i);
        current.outRouting[i] = read(paramOutRouting, i);
        current.grouping[i] = read(paramGrouping, i);
        // Where mid-side or side-chain is not used, these fields keep the values TRoutingLayout
        // starts with.
        if (useMidSide) current.msPairs[i] = read(paramMsPairs, i);
        if (useSidechain) {
            current.sidechain[i] = read(paramSidechain, i);
            current.sidechainMute[i] = read(paramSidechainMute, i);
        }
    }
    return current;
}

} // namespace qel
