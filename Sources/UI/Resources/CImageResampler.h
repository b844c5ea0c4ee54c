// qel::CImageResampler: the workspace of the image resampler that makes scaled copies of image
// layers. Workspaces are reused through a process-wide free list (a chain linked through `next`):
// a scaled copy takes one, or a new one when the list is empty, and gives it back afterwards.
//
// Lifecycle: the free list is empty at load; at unload the chain is freed from its head, each
// workspace releasing its own parts and then the next one.
//
// Threads: take and give back from any thread; the list is guarded by a spin lock. A workspace is
// used by one thread at a time.
#pragma once

namespace qel {

class CImageResampler {
public:
    CImageResampler() = default;
    // Frees the rest of the chain behind it.
    ~CImageResampler();
    CImageResampler(const CImageResampler&) = delete;
    CImageResampler& operator=(const CImageResampler&) = delete;

    // A workspace from the free list, or a new one.
    static CImageResampler* take();
    // Puts a workspace back at the head of the free list.
    static void giveBack(CImageResampler* workspace);
    // Workspaces waiting in the free list.
    static int freeCount();

    CImageResampler* next = nullptr;
};

} // namespace qel
