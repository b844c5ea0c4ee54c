// List node of the fast convolvers: one pooled buffer of 2·B doubles that holds a packed spectrum or 2·B time
// samples, rotated between roles (input, spectrum, accumulator, output) without reallocation.
// Library: qel_audio_dsp.
#pragma once
#include "Audio/CAudioBufferPool.h"

#include <cstdint>

namespace qel {

struct TSpectrumNode {
    TSpectrumNode* next;
    int32_t mark; // meaning set by the owner (bins written, or written-this-cycle flag)
    double* data; // pooled buffer of 2·B doubles
};

// Singly linked list with head and tail; nodes are appended at the tail and taken from the head.
struct TSpectrumList {
    TSpectrumNode* head = nullptr;
    TSpectrumNode* tail = nullptr;

    void append(TSpectrumNode* node) {
        node->next = nullptr;
        if (tail)
            tail->next = node;
        else
            head = node;
        tail = node;
    }
    TSpectrumNode* takeHead() {
        TSpectrumNode* node = head;
        if (node) {
            head = node->next;
            if (!head) tail = nullptr;
            node->next = nullptr;
        }
        return node;
    }
    int32_t length() const {
        int32_t n = 0;
        for (const TSpectrumNode* node = head; node; node = node->next) ++n;
        return n;
    }
};

// A node from the framework allocator with `mark` 0 and a pooled buffer of `doubles` values (not cleared).
TSpectrumNode* newSpectrumNode(CAudioBufferPool* pool, int32_t doubles);
// Releases the node's buffer and frees the node; nothing for null.
void freeSpectrumNode(TSpectrumNode* node);
// Frees every node of the list and empties it.
void freeSpectrumList(TSpectrumList& list);

// Makes `buffer` a pooled buffer of at least `doubles` values, keeping the one held when it is large enough.
void ensurePooledBuffer(CAudioBufferPool* pool, double*& buffer, int32_t doubles);

} // namespace qel
