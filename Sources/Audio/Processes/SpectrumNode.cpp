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

} // namespace qel
