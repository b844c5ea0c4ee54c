// qel::CImageResampler: a separable Lanczos resizer of 8-bit images with 1 to 4 elements per pixel,
// and the workspace in which image layers are resampled to the window's scale.
//
// Resampling: each output sample is the sum over taps t of kernel[t] x sample[i - half + 1 + t],
// i = floor(p), p = step x (output index) + start, with sample indexes clamped to the image (edge
// pixels repeat). The kernel is the Lanczos window of `lobes` lobes at cutoff c = 1 / step when
// reducing (1 otherwise), normalised to sum 1 and tabulated for fractions in steps of 1/1000. The
// vertical pass runs first, in blocks of output rows, into padded float rows; the horizontal pass
// then turns each row into bytes (clamped, rounded to nearest). All sums are single precision.
//
// Workspaces: a workspace keeps its filter banks, position tables and buffers between calls, since
// every layer of a window is resampled with the same step; tables and buffers only grow. The
// resampler's buffers come from the system heap (a failed allocation makes resize return 0).
// Workspaces are reused through a process-wide free list linked through `next`; the free list and
// every image layer's list of scaled copies share one spin lock (copyLock), held only for look-ups,
// pops, pushes and appends, never while resampling.
//
// Lifecycle: the free list is empty at load; at unload the chain is freed from its head, each
// workspace releasing its own parts and then the next one.
//
// Threads: take, giveBack and copyLock from any thread. A workspace (and its banks and tables) is
// used by one thread at a time: it is off the free list while in use.
// Library: qel_graphics.
#pragma once

#include "Platform/Atomics.h"

#include <cstdint>

namespace qel {

// One output sample of a pass: its kernel and where its first tap's sample lies.
struct TResampleEntry {
    const float* kernel = nullptr;
    uintptr_t source = 0; // address of the first tap's sample, or its byte offset within a row
    int64_t index = 0;    // the first tap's sample in the padded line
};

// Kernels of one set-up (elements, lobes, step), made on first use.
class CResampleFilterBank {
public:
    static constexpr int32_t kFractionCount = 1000;
    static constexpr int32_t kBlocks = 4;
    static constexpr int32_t kKernelsPerBlock = 256;

    CResampleFilterBank() = default;
    ~CResampleFilterBank();
    CResampleFilterBank(const CResampleFilterBank&) = delete;
    CResampleFilterBank& operator=(const CResampleFilterBank&) = delete;

    // Sets the bank up; true when anything changed (every kernel is then forgotten). False also
    // when the first block cannot be allocated (then ready() is false).
    bool update(int32_t newElements, double newLobes, double newStep);
    bool ready() const { return alignedBlocks[0] != nullptr; }
    // The kernel for the fraction (0 ... 1) rounded to 1/1000: taps values, each repeated `elements`
    // times. Null when its block cannot be allocated.
    const float* getKernel(double fraction);
    // Writes one kernel of taps values, normalised to sum 1, for the position q (distance from the
    // output position to tap t's sample is t - half + q).
    void makeKernel(float* destination, double position) const;

    int32_t taps = 0;
    double piCutoff = 0.0;
    double piCutoffOverLobes = 0.0;
    double support = 0.0;
    int32_t half = 0;
    int32_t fractionCount = kFractionCount;
    int32_t kernelStride = 0; // floats per stored kernel: taps x elements rounded up to 4
    int32_t elements = 0;
    float* blocks[kBlocks] = {};
    int32_t blockCapacities[kBlocks] = {};
    float* alignedBlocks[kBlocks] = {};
    int32_t currentBlock = 0;
    int32_t nextSlot = 0;
    const float* kernels[kFractionCount + 1] = {};
    double lobes = 0.0, step = 0.0;
    int32_t setupElements = 0;
    uint64_t generation = 0; // counts set-ups that changed the kernels
};

// One entry per output sample of one pass.
class CResamplePositions {
public:
    CResamplePositions() = default;
    ~CResamplePositions();
    CResamplePositions(const CResamplePositions&) = delete;
    CResamplePositions& operator=(const CResamplePositions&) = delete;

    // Rebuilds the entries unless the lengths, the start and the bank's set-up are unchanged. Entry
    // sources are base + padded index x elements floats (as addresses; base 0 gives byte offsets
    // within a row). False when memory or a kernel is missing (the table is then invalid).
    bool update(int32_t sourceLength, int32_t outputLength, CResampleFilterBank& bank, uintptr_t base,
                double start);
    // Moves every source to a new base (the line buffer moved).
    void rebase(uintptr_t base, int32_t elements);

    int32_t padBefore = 0;
    int32_t padAfter = 0;
    TResampleEntry* entries = nullptr;
    int32_t capacity = 0;
    int32_t sourceLength = -1, outputLength = -1;
    double start = 0.0;
    const CResampleFilterBank* bank = nullptr;
    uint64_t bankGeneration = 0;
};

struct CImageResamplerParams {
    int32_t sourceStride = 0;      // bytes per source row; <= 0: width x elements
    int32_t destinationStride = 0; // bytes per destination row; <= 0: width x elements
    double kx = 0.0;               // source pixels per output pixel; 0: W / W'; negative: -kx, ox as is
    double ky = 0.0;
    double ox = 0.0; // source position of output column 0
    double oy = 0.0;
    double lobes = 3.0; // below 2.0 nothing is done
};

// Two-element pixels: per entry two sums of kernel x samples, stored at out, which moves by outStride
// floats per entry. convolvePairsAt adds byteOffset to every entry's source (the horizontal pass).
void convolvePairs(float* out, int32_t outStride, const TResampleEntry* entries, int32_t taps, int32_t count);
void convolvePairsAt(float* out, int32_t outStride, const TResampleEntry* entries, int32_t taps,
                     int32_t count, uintptr_t byteOffset);

class CImageResampler {
public:
    CImageResampler() = default;
    // Frees its buffers and the rest of the chain behind it.
    ~CImageResampler();
    CImageResampler(const CImageResampler&) = delete;
    CImageResampler& operator=(const CImageResampler&) = delete;

    // Resizes source (width x height, elements per pixel 1 ... 4) into destination. Returns the
    // destination height when done; 0 when refused (null or identical buffers, negative source size,
    // empty destination, lobes below 2, elements outside 1 ... 4) or out of memory, with nothing
    // written. A source of width or height 0 gives an all-zero destination.
    int32_t resize(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, uint8_t* destination,
                   int32_t destinationWidth, int32_t destinationHeight, int32_t elements,
                   const CImageResamplerParams* params);

    // A workspace from the free list, or a new one (null when none can be made).
    static CImageResampler* take();
    // Puts a workspace back at the head of the free list.
    static void giveBack(CImageResampler* workspace);
    // Workspaces waiting in the free list.
    static int freeCount();
    // The process-wide copy lock: the free list and every layer's scaled copies.
    static plat::SpinLock& copyLock();
    // Pops a workspace; the caller holds copyLock. Null when the list is empty.
    static CImageResampler* popLocked();
    // Pushes a workspace; the caller holds copyLock.
    static void pushLocked(CImageResampler* workspace);

    // Buffers (system heap, 16-byte aligned views).
    float* blockBuffer = nullptr;
    uint64_t blockCapacity = 0;
    float* blockAligned = nullptr;
    float* lineBuffer = nullptr;
    int32_t lineCapacity = 0;
    float* lineAligned = nullptr;
    CResampleFilterBank verticalFilters;
    CResampleFilterBank horizontalFilters;
    CResamplePositions verticalPositions;
    CResamplePositions horizontalPositions;
    CImageResampler* next = nullptr;

private:
    bool growBuffers(uint64_t blockFloats, int32_t lineFloats);
};

} // namespace qel
