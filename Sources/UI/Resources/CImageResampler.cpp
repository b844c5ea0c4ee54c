/*
 * Recycles workspaces last in, first out at the head of one locked chain; when the chain is empty,
 * the new workspace is allocated after the lock is released.
 */
#include "UI/Resources/CImageResampler.h"

#include "Core/CStartup.h"
#include "Platform/Atomics.h"

namespace qel {

namespace {

plat::SpinLock freeLock;
CImageResampler* freeHead = nullptr;

void clearFreeList() {
    freeHead = nullptr;
}

void freeChain() {
    plat::SpinLockGuard guard(freeLock);
    // Deleting the head frees the whole chain, since each destructor deletes its successor.
    delete freeHead;
    freeHead = nullptr;
}

} // namespace

QEL_LOAD_ACTION(scaledImagesAction, kStepScaledImages, clearFreeList, freeChain);

CImageResampler::~CImageResampler() {
    delete next;
}

CImageResampler* CImageResampler::take() {
    {
        plat::SpinLockGuard guard(freeLock);
        if (CImageResampler* workspace = freeHead) {
            freeHead = workspace->next;
            // The link must be cut: the destructor deletes next, so a taken workspace that kept it
            // would free workspaces still listed.
            workspace->next = nullptr;
            return workspace;
        }
    }
    return new CImageResampler();
}

void CImageResampler::giveBack(CImageResampler* workspace) {
    plat::SpinLockGuard guard(freeLock);
    workspace->next = freeHead;
    freeHead = workspace;
}

int CImageResampler::freeCount() {
    plat::SpinLockGuard guard(freeLock);
    int n = 0;
    for (const CImageResampler* w = freeHead; w; w = w->next) ++n;
    return n;
}

} // namespace qel
