// A small module over the framework library: the load/unload test opens it with dlopen (which loads
// the framework library with it) and reads the framework's start-up results through these functions.
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioVizSlotManager.h"
#include "Audio/Processes/CModBankedConvolver.h"
#include "Audio/Processes/FFTOperations.h"
#include "Audio/Processes/ImpulseLoader.h"
#include "Core/CAppData.h"
#include "Core/CApplication.h"
#include "Core/CClassInfo.h"
#include "Core/CConsole.h"
#include "Core/CNotifyServer.h"
#include "Core/CRandomState.h"
#include "Core/CResourceReader.h"
#include "Core/CStartup.h"
#include "Core/CThread.h"
#include "Other/CImageResampler.h"
#include "UI/CParamBridge.h"
#include "UI/CValueList.h"

#include <cstring>

using namespace qel;

namespace {

int copyOut(const CString& text, char* out, int outSize) {
    std::strncpy(out, text.toStdString().c_str(), size_t(outSize - 1));
    out[outSize - 1] = 0;
    return 1;
}

// The first banked-convolver definition of the tree under `object`, or null.
CModBankedConvolverDef* findConvolverDefinition(CObject* object) {
    if (auto* def = dynamic_cast<CModBankedConvolverDef*>(object)) return def;
    for (CObject* child : object->children)
        if (CModBankedConvolverDef* def = findConvolverDefinition(child)) return def;
    return nullptr;
}

} // namespace

extern "C" {

// The steps the initialiser ran, in the order it ran them; returns their number.
int probeLoadedSteps(int* steps, int capacity) {
    const int count = loadedStepCount();
    for (int i = 0; i < count && i < capacity; ++i) steps[i] = loadedStep(i);
    return count;
}

int probeApplicationExists() {
    return CApplication::get() != nullptr;
}

int probeCreatorRegistered(const char* tag) {
    return findCreator(CString(tag)) != nullptr;
}

// Byte count of an embedded resource, -1 when it is not embedded.
long probeResourceSize(const char* name) {
    CResourceReader reader;
    if (CError* error = reader.open(CString(name))) {
        delete error;
        return -1;
    }
    uint64_t size = 0;
    if (CError* error = reader.getSize(&size)) {
        delete error;
        return -1;
    }
    return reader.isEmbedded() ? long(size) : -1;
}

// The shared object's id and init state; -2 without a shared object.
int probeSharedObjectId() {
    const CObject* shared = CObject::getSharedObject();
    return shared ? shared->id : -2;
}
int probeSharedObjectState() {
    const CObject* shared = CObject::getSharedObject();
    return shared ? int(shared->state) : -2;
}

// Copies the attribute of the object at path in the shared tree into out; 0 when the object is
// missing or lacks the attribute.
int probeSharedAttribute(const char* path, const char* name, char* out, int outSize) {
    CObject* shared = CObject::getSharedObject();
    CObject* object = shared ? shared->findObject(CString(path)) : nullptr;
    if (!object) return 0;
    const auto* node = object->attrs.find(CString(name));
    return node ? copyOut(node->value.getString(), out, outSize) : 0;
}

// A second shared object is refused.
int probeSecondSharedObjectRefused() {
    CError* error = CApplication::initSharedObject(emptyString);
    const bool refused = error != nullptr;
    delete error;
    return refused;
}

// Creates n empty roots, writes each root's id and its server's id, then destroys them.
int probeRootObjects(int n, int* ids, int* serverIds) {
    CObject* roots[8] = {};
    int made = 0;
    for (; made < n && made < 8; ++made) {
        if (CError* error = CApplication::initRootObject(&roots[made], emptyString)) {
            delete error;
            break;
        }
        ids[made] = roots[made]->id;
        serverIds[made] = roots[made]->notifyServer ? int(roots[made]->notifyServer->getId()) : -1;
    }
    for (int i = made - 1; i >= 0; --i) roots[i]->destroy();
    return made;
}

// A root from a document that cannot be loaded: fails and leaves the out pointer alone.
int probeRootObjectFailureKeepsPointer() {
    CObject* marker = reinterpret_cast<CObject*>(uintptr_t(0x1234));
    CObject* root = marker;
    CError* error = CApplication::initRootObject(&root, CString("NoSuchDocument.xml"));
    const bool failed = error != nullptr;
    delete error;
    return failed && root == marker;
}

// Copies the build-information value of key into out; 0 when the key is absent.
int probeBuildInfo(const char* key, char* out, int outSize) {
    const CBuildInfo* info = buildInfo();
    const auto* node = info ? info->find(CString(key)) : nullptr;
    return node ? copyOut(node->value, out, outSize) : 0;
}

// Parses text and looks key up like probeBuildInfo; also reports the number of entries.
int probeParseBuildInfo(const char* text, const char* key, char* out, int outSize, int* entries) {
    CBuildInfo map;
    parseBuildInfo(map, text);
    *entries = map.size();
    const auto* node = map.find(CString(key));
    return node ? copyOut(node->value, out, outSize) : 0;
}

unsigned long long probeRandomTake() {
    return randomState().take();
}

int probeProcessorCount() {
    return processorCount();
}

// The process-wide objects that the initialiser makes for later subsystems, and state left behind
// in their caches for the unload to free: an idle worker thread, a pooled FFT object, a free
// resampler workspace, the visualisation slot manager.
int probeProcessWideObjects() {
    if (emptyParamStorage().getGroupCount() != 0) return 0;
    if (paramBridgeEmptyBytes().size() != 0) return 0;
    if (!appDataGlobal() || !appDataGroup() || !appDataLocal()) return 0;
    if (CAudioVizSlotManager::exists()) return 0; // made on first use only
    CAudioVizSlotManager* manager = CAudioVizSlotManager::get();
    if (!manager || manager != CAudioVizSlotManager::get()) return 0;
    if (manager->slots[CAudioVizSlotManager::kSlotCount - 1].owner != CAudioVizSlot::kFree) return 0;

    CImageResampler::giveBack(CImageResampler::take());
    if (CImageResampler::freeCount() != 1) return 0;

    TFFTObject* fft = acquireFFTObject(6);
    if (!fft) return 0;
    releaseFFTObject(fft);

    struct Job : CWorkerThread {
        CError* run() override { return nullptr; }
    };
    CWorkerThreadPool pool;
    if (CError* error = pool.addJob(new Job())) {
        delete error;
        return 0;
    }
    pool.startJobs();
    if (CError* error = pool.wait(true)) {
        delete error;
        return 0;
    }
    return 1;
}

// What a first built-in load at 48 kHz leaves in the shared tree: the convolver definition keeps a
// resampler, which holds a kernel and FFT objects of the resampler library's caches. The unload must
// destroy the tree before it frees those caches, the FFT objects and the allocator.
int probeDefinitionKeepsResampler() {
    CModBankedConvolverDef* def = findConvolverDefinition(CObject::getSharedObject());
    if (!def) return 0;
    TBuiltInLoadStore* store = def->getBuiltInStore();
    return store->scratch.resamplerFor(CModBankedConvolver::kBuiltInRate, 48000.0) != nullptr;
}

// Sends the console log to a file from here on and gives two benchmark counters calls, for the
// unload to report.
void probeLogUnloadTo(const char* path) {
    setConsoleLogPath(path);
    benchCounter(2) = CBenchCounter{1, 3500000000u, 3500000000u};
    benchCounter(7) = CBenchCounter{2, 7000000000u, 4000000000u};
}

int probeSelectableItemText(const char* text) {
    return isSelectableItemText(CString(text));
}

} // extern "C"
