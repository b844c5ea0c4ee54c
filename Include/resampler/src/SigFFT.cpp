#include "resampler/SigFFT.h"

#include "resampler/SigCaches.h"

#include <cstdlib>
#include <new>

namespace zef {

namespace {
constexpr int32_t kMaxOrder = 30;
CSigFFTObject* gFreeLists[kMaxOrder + 1];
bool gExitHandlerRegistered = false;

// The prepared transforms belong to the framework's FFT operations, whose own state is torn down with the
// static objects at exit. The free objects are therefore given back by an exit handler registered when the
// first object is created, after that state exists, so that it runs before the state goes. Objects still
// held by their owners at exit are not touched.
void freeFFTPoolAtExit() {
    freeFFTPool();
}
} // namespace

void initFFTPool() {
    for (auto& head : gFreeLists) head = nullptr;
}

void freeFFTPool() {
    CSigCacheLock lock(fftPoolMutex());
    for (int32_t order = kMaxOrder; order >= 0; --order) {
        while (CSigFFTObject* object = gFreeLists[order]) {
            gFreeLists[order] = object->next;
            qel::clearFFTObject(&object->fft);
            delete object;
        }
    }
}

CSigFFTObject* CSigFFTObject::acquire(int32_t order) {
    if (order < 0 || order > kMaxOrder) return nullptr;
    CSigCacheLock lock(fftPoolMutex());
    if (CSigFFTObject* head = gFreeLists[order]) {
        gFreeLists[order] = head->next;
        head->next = nullptr;
        return head;
    }
    if (!gExitHandlerRegistered) {
        gExitHandlerRegistered = true;
        std::atexit(freeFFTPoolAtExit);
    }
    auto* object = new (std::nothrow) CSigFFTObject;
    if (!object) return nullptr;
    object->order = order;
    object->size = int32_t(1) << order;
    object->norm = 1.0 / object->size;
    if (!qel::initFFTObject(&object->fft, order)) {
        delete object;
        return nullptr;
    }
    return object;
}

void CSigFFTObject::release(CSigFFTObject* object) {
    if (!object) return;
    CSigCacheLock lock(fftPoolMutex());
    object->next = gFreeLists[object->order];
    gFreeLists[object->order] = object;
}

} // namespace zef
