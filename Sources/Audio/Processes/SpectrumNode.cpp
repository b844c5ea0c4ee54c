#include "Audio/Processes/SpectrumNode.h"

#include "Core/CPool.h"
#include "Core/CStartup.h"
#include "Platform/Atomics.h"

#include <atomic>

namespace qel {

namespace {

// Freed nodes wait here for the next newSpectrumNode, whichever thread frees or takes them. The audio
// thread takes nodes for built-in impulse loads while the loader thread frees the old banks' nodes;
// through the pool's per-thread caches those frees would never reach the audio thread, whose size
// class would run dry and refill from the system heap in the middle of the stream.
// With the pool on the system heap (sanitizer builds) nodes go straight back, so that the sanitizers see
// each node's life; the list's pops also read links that a racing taker writes, which the list's tag
// makes safe but a race detector reports.
#if QEL_POOL_SYSTEM_HEAP
constexpr bool kRecycleNodes = false;
#else
constexpr bool kRecycleNodes = true;
#endif
plat::LifoHead freeNodes;
std::atomic<bool> freeNodesOpen{false};

void openFreeNodes() {
    freeNodesOpen.store(true);
}

// At unload, after the loader's exit freed the last banks: the nodes go back to the pool.
void drainFreeNodes() {
    freeNodesOpen.store(false);
    while (void* node = plat::lifoPop(&freeNodes)) poolFree(node);
}

QEL_LOAD_ACTION(spectrumNodesAction, kStepSpectrumNodes, openFreeNodes, drainFreeNodes);

} // namespace

TSpectrumNode* newSpectrumNode(CAudioBufferPool* pool, int32_t doubles) {
    auto* node = kRecycleNodes ? static_cast<TSpectrumNode*>(plat::lifoPop(&freeNodes)) : nullptr;
    if (!node) node = static_cast<TSpectrumNode*>(poolAlloc(sizeof(TSpectrumNode)));
    node->next = nullptr;
    node->mark = 0;
    node->data = pool->acquire(doubles * int32_t(sizeof(double)));
    return node;
}

void freeSpectrumNode(TSpectrumNode* node) {
    if (!node) return;
    releasePooledBlock(node->data);
    if (kRecycleNodes && freeNodesOpen.load())
        plat::lifoPush(&freeNodes, node);
    else
        poolFree(node);
}

void freeSpectrumList(TSpectrumList& list) {
    while (TSpectrumNode* node = list.takeHead()) freeSpectrumNode(node);
}

void ensurePooledBuffer(CAudioBufferPool* pool, double*& buffer, int32_t doubles) {
    const int32_t bytes = doubles * int32_t(sizeof(double));
    if (buffer && pooledBlockCapacity(buffer) >= bytes) return;
    releasePooledBlockRef(&buffer);
    buffer = pool->acquire(bytes);
}

} // namespace qel
