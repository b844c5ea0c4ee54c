#include "Audio/Processes/SpectrumNode.h"

#include "Core/CPool.h"

namespace qel {

TSpectrumNode* newSpectrumNode(CAudioBufferPool* pool, int32_t doubles) {
    auto* node = static_cast<TSpectrumNode*>(poolAlloc(sizeof(TSpectrumNode)));
    node->next = nullptr;
    node->mark = 0;
    node->data = pool->acquire(doubles * int32_t(sizeof(double)));
    return node;
}

void freeSpectrumNode(TSpectrumNode* node) {
    if (!node) return;
    releasePooledBlock(node->data);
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
