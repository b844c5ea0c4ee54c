// bench_graph, shipped chain: "plugin.modMain" -> "plugin.modOutput" built from the product's shared
// document as the plug-in core builds it, stereo at 48 kHz in 512-sample chunks with the shipped
// defaults (1X). Measured twice in the same run: nobody listening to the meters (they are not in the
// graph), and both meters listened to. Reported in ns per sample (per channel frame) and as a real-time
// factor; the meters' cost is given relative to the chain without them. Times are the best of several
// rounds of thread CPU time; queued payloads are taken between rounds, as the interface would. The
// graph's shared settings are kept in a temporary application-data folder.
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamCreators.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Audio/Filters/CAudioFilterCreators.h"
#include "Audio/Processes/AudioGraphCreators.h"
#include "Core/CConsole.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "Support/BenchClock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

extern const qel::CEmbeddedResource productResources[];

namespace {

using namespace qel;

constexpr uint32_t kChunk = 512;
constexpr double kRate = 48000.0;
constexpr int kRounds = 7;
constexpr int kBlocksPerRound = 200; // fewer payloads than a queue holds

// The host input: two channels of a quiet signal, handed on by reference.
class CStereoSource : public CAudioProcessBase {
public:
    CStereoSource() {
        for (int32_t k = 0; k < 2; ++k)
            for (uint32_t i = 0; i < kChunk; ++i) signal[k][i] = 0.1 * std::sin(0.05 * double(i) * (k + 1));
    }
    void run() {
        for (int32_t k = 0; k < 2; ++k) {
            double* b = pool->acquire(int32_t(kChunk * sizeof(double)));
            std::memcpy(b, signal[k], sizeof(signal[k])); // the host's input, copied as the core does
            if (outLinks.isEmpty()) {
                releasePooledBlock(b);
                continue;
            }
            pooledBlockRefCount(b) += uint32_t(outLinks.size() - 1);
            for (CAudioPortLink* link : outLinks) {
                TLinkChannel* entry = link->byKey[k];
                if (!entry) {
                    releasePooledBlock(b);
                    continue;
                }
                releasePooledBlockRef(&entry->buffer);
                entry->buffer = b;
            }
        }
        for (CAudioPortLink* link : outLinks) link->blockLength = kChunk;
        position += kChunk;
    }
    uint64_t position = 0;
    double signal[2][kChunk];
};

CObject* addChild(CObject* parent, const char* name, const char* tag,
                  std::initializer_list<std::pair<const char*, const char*>> attrs = {}) {
    CObject* child = nullptr;
    delete parent->addChild(&child, CString(tag), CString(name), true);
    if (!child) return nullptr;
    for (auto [key, value] : attrs) delete child->setAttribute(CString(key), CString(value), false);
    delete child->init();
    return child;
}

// Seconds per chunk of the shipped chain; null meters: nobody listens.
double chainSeconds(bool meters) {
    auto* root = new CObject();
    root->initRoot(new CNotifyServer());
    CObject* plugin = addChild(root, "plugin", "core:object");
    auto* env = dynamic_cast<CAudioEnv*>(addChild(plugin, "audio-env", kTagAudioEnv));
    auto* params = dynamic_cast<CAudioParamCollector*>(
        addChild(plugin, "param-collector", kTagParamCollector, {{"env", "^audio-env"}}));
    auto* viz = dynamic_cast<CAudioVizCollector*>(
        addChild(plugin, "viz-collector", kTagVizCollector,
                 {{"env", "^audio-env"}, {"param-collector", "^param-collector"}}));
    if (!env || !params || !viz) {
        std::puts("bench_graph: the instance objects could not be made");
        root->destroy();
        return 0.0;
    }
    env->sampleRate = kRate;
    CAudioBufferPoolSet set;
    set.init();
    TAudioProcessEnv penv{env, &set, params, viz, set.getPool(0)};
    CString mainName("plugin.modMain"), outputName("plugin.modOutput");
    std::unique_ptr<CAudioProcessBase> main, output;
    auto* mainDef =
        dynamic_cast<CAudioProcessDefBase*>(CObject::getSharedObject()->findObject(CString("audio.modMain")));
    auto* outputDef = dynamic_cast<CAudioProcessDefBase*>(
        CObject::getSharedObject()->findObject(CString("audio.modOutput")));
    if (mainDef) delete mainDef->instantiate(main, mainName, &penv, 0, 0, penv.pool, false, false);
    if (outputDef) delete outputDef->instantiate(output, outputName, &penv, 0, 0, penv.pool, false, false);
    double best = 0.0;
    if (main && output) {
        auto source = std::make_unique<CStereoSource>();
        source->environment = &penv;
        source->poolSet = &set;
        source->pool = penv.pool;
        TChannelFormatEntry f[2];
        f[0].key = 0;
        f[1].key = 1;
        source->setFormat(f, 2, kRate);
        source->addInputLink(main.get(), 0, 0);
        main->addInputLink(output.get(), 0, 0);
        // The plug-in core's write of the host's oversampling mode: the parameter filter then leaves the
        // resamplers out at the shipped 1X.
        params->findParam(CString("plugin.modMain.host-oversampling-mode"))
            ->setValue(0, 0.0, nullptr, nullptr);
        if (meters)
            for (const char* name : {"plugin.modMain.modMeterOut", "plugin.modMain.modMeterIODiff"})
                viz->retainListener(viz->getVizEntry(CString(name)));
        auto block = [&] {
            CArray<TVizListenerRef>* changes = viz->takeListenerChanges();
            viz->processBlock(changes, false);
            delete changes;
            params->processUpdates();
            source->run();
            main->process();
            output->process();
            output->releaseOutputBuffers();
        };
        auto drain = [&] {
            CWriteSeqBuffer packet;
            delete viz->writeVizData(packet, 30.0);
        };
        for (int i = 0; i < 100; ++i) block(); // plans, prepares, warm pools
        drain();
        best = 1e9;
        for (int r = 0; r < kRounds; ++r) {
            const double start = qel::test::threadCpuSeconds();
            for (int i = 0; i < kBlocksPerRound; ++i) block();
            best = std::min(best, (qel::test::threadCpuSeconds() - start) / kBlocksPerRound);
            drain();
        }
        source.reset();
    } else {
        std::puts("bench_graph: the shipped graph could not be instantiated");
    }
    main.reset();
    output.reset();
    set.release();
    root->destroy();
    return best;
}

} // namespace

void benchMainGraph() {
    // The graph's shared settings live in the user's application data: a temporary folder stands in.
    char folder[] = "/tmp/bench_graph-XXXXXX";
    const bool isolated = mkdtemp(folder) != nullptr;
    if (isolated) {
        setenv("XDG_CONFIG_HOME", folder, 1);
        CSystem::resetBundlePath();
    }
    static const CCreatorEntry* const tables[] = {coreCreatorTable,           audioParamCreatorTable,
                                                  audioLiveParamCreatorTable, audioVizCreatorTable,
                                                  audioFilterCreatorTable,    audioGraphCreatorTable};
    for (const CCreatorEntry* table : tables) delete registerCreatorTable(table);
    registerEmbeddedResources(productResources);
    auto* shared = new CObject();
    CObject::setSharedObject(shared);
    shared->initRoot(nullptr);
    {
        CConsoleCapture quiet; // classes of other layers are not registered here: plain objects
        if (CError* error = shared->loadXMLData(CString("SharedData.xml"), true)) {
            delete error;
            std::puts("bench_graph: the shared document did not load");
        }
    }
    // The two take turns, so that both see the same load on a shared machine.
    double off = 1e9, on = 1e9;
    for (int turn = 0; turn < 3; ++turn) {
        off = std::min(off, chainSeconds(false));
        on = std::min(on, chainSeconds(true));
    }
    std::printf("bench_graph: shipped chain plugin.modMain -> plugin.modOutput, stereo, %u-sample chunks at "
                "%.0f Hz, 1X\n",
                kChunk, kRate);
    std::printf("%-28s %14s %14s\n", "", "ns/sample", "real-time x");
    const double chunkSeconds = kChunk / kRate;
    std::printf("%-28s %14.2f %14.1f\n", "meters off", off / kChunk * 1e9, chunkSeconds / off);
    std::printf("%-28s %14.2f %14.1f\n", "both meters listened to", on / kChunk * 1e9, chunkSeconds / on);
    std::printf("meters' cost: %.2f %% of the chain without them (target below 5 %%)\n",
                (on - off) / off * 100.0);
    shared->destroy();
    CObject::setSharedObject(nullptr);
    if (isolated) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}
