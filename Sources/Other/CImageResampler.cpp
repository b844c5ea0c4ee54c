/*
 * Resamples interleaved 8-bit images of 1 to 4 channels with a Lanczos-windowed sinc, first
 * vertically into blocks of float rows, then horizontally into bytes. A filter bank makes
 * normalised kernels on demand, one per rounded sub-pixel fraction, and a position table ties each
 * output index to its kernel and its first sample. The order matters: a bank is updated before the
 * tables that point into it, and the vertical table is built before the line buffer its pads help
 * to size. Banks, tables and buffers stay in the workspace, so a later resize with the same
 * geometry reuses them. Idle workspaces wait on a linked free list guarded by the copy lock.
 */
#include "Other/CImageResampler.h"

#include "Core/CStartup.h"
#include "Core/Numeric.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace qel {

namespace {

// Guards freeHead and, through copyLock(), the layers' lists of scaled copies, so that
// getScaledCopy can look for a copy and pop a workspace in one hold.
plat::SpinLock gCopyLock;
CImageResampler* freeHead = nullptr;

// Forgets the chain without deleting it or taking the lock, so it fits only a moment when no
// workspace is listed and no other thread uses the list.
void clearFreeList() {
    freeHead = nullptr;
}

// Deleting the head frees the whole chain, because the destructor deletes next.
void freeChain() {
    plat::SpinLockGuard guard(gCopyLock);
    delete freeHead;
    freeHead = nullptr;
}

// The kernel's centre tap counts as lying on its sample below this distance.
constexpr double kCentreEpsilon = 2.3e-13;
// Sizes the vertical blocks (bytes of work per block); it does not change the result.
constexpr double kBlockBudget = 5500000.0;
// Lower bound of a block, except that the output height wins when it is smaller: 5 output rows
// make one block of 5.
constexpr int32_t kMinBlockRows = 8;
constexpr int32_t kAlignFloats = 4; // 16 bytes

// Rounds up to the next multiple of 16 bytes, moving the pointer by at most 15. Buffers passed
// here are allocated 16 floats larger than needed to leave room for that.
float* alignUp(float* p) {
    return reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(p) + 15) & ~uintptr_t(15));
}

const CImageResamplerParams& defaultParams() {
    static const CImageResamplerParams params;
    return params;
}

} // namespace

QEL_LOAD_ACTION(scaledImagesAction, kStepScaledImages, clearFreeList, freeChain);

// --- Filter bank --------------------------------------------------------------------------------

CResampleFilterBank::~CResampleFilterBank() {
    // Frees the pointers malloc returned; alignedBlocks only point inside these blocks.
    for (float* block : blocks) std::free(block);
}

// Returns false when the bank already fits. Otherwise it drops the kernels and returns true, even
// if the first block could not be allocated, which is why resize tests ready() afterwards.
bool CResampleFilterBank::update(int32_t newElements, double newLobes, double newStep) {
    if (newLobes == lobes && newStep == step && newElements == setupElements && ready()) return false;
    // Shrinking lowers the cutoff and widens the kernel by the step, so that source detail too
    // fine for the output is averaged away. With 3 lobes, step 2 gives cutoff 0.5, support 6 and
    // 12 taps; step 1 or less keeps support 3 and 6 taps.
    const double cutoff = newStep > 1.0 ? 1.0 / newStep : 1.0;
    support = newLobes / cutoff;
    half = int32_t(std::ceil(support));
    taps = 2 * half;
    piCutoff = kPi * cutoff;
    piCutoffOverLobes = kPi * cutoff / newLobes;
    elements = newElements;
    // Rounded up to whole groups of four floats so that each kernel in a block starts on a 16-byte
    // boundary: 6 taps of 3 elements are 18 floats and take 20.
    kernelStride = (taps * newElements + kAlignFloats - 1) / kAlignFloats * kAlignFloats;
    fractionCount = kFractionCount;
    std::fill(std::begin(kernels), std::end(kernels), nullptr);
    std::fill(std::begin(alignedBlocks), std::end(alignedBlocks), nullptr);
    currentBlock = 0;
    nextSlot = 0;
    lobes = newLobes;
    step = newStep;
    setupElements = newElements;
    // Position tables keep raw kernel pointers; the new number tells them that those pointers are
    // stale.
    ++generation;
    // Block 0 now; the others on first use. Blocks only grow.
    const int32_t floats = kKernelsPerBlock * kernelStride + 16;
    if (blockCapacities[0] < floats) {
        std::free(blocks[0]);
        blocks[0] = static_cast<float*>(std::malloc(size_t(floats) * sizeof(float)));
        blockCapacities[0] = blocks[0] ? floats : 0;
    }
    if (blocks[0]) alignedBlocks[0] = alignUp(blocks[0]);
    return true;
}

// Returns the kernel for a fraction from 0 to 1, made on first use and valid until the next
// rebuilding update. The result is null when the blocks are used up or memory runs out.
const float* CResampleFilterBank::getKernel(double fraction) {
    // Rounds to the nearest stored fraction. A fraction just below 1 may round up to
    // kFractionCount itself, so that index needs its own slot; its kernel is centred on the
    // following sample, and the caller's sample index needs no carry.
    int32_t i = int32_t(fraction * kFractionCount + 0.5);
    i = std::clamp(i, 0, int32_t(kFractionCount));
    if (kernels[i]) return kernels[i];
    if (nextSlot == kKernelsPerBlock) {
        if (currentBlock + 1 >= kBlocks) return nullptr;
        ++currentBlock;
        nextSlot = 0;
    }
    if (!alignedBlocks[currentBlock]) {
        const int32_t floats = kKernelsPerBlock * kernelStride + 16;
        if (blockCapacities[currentBlock] < floats) {
            std::free(blocks[currentBlock]);
            blocks[currentBlock] = static_cast<float*>(std::malloc(size_t(floats) * sizeof(float)));
            blockCapacities[currentBlock] = blocks[currentBlock] ? floats : 0;
        }
        if (!blocks[currentBlock]) return nullptr;
        alignedBlocks[currentBlock] = alignUp(blocks[currentBlock]);
    }
    float* kernel = alignedBlocks[currentBlock] + int64_t(nextSlot) * kernelStride;
    ++nextSlot;
    // The first tap lies half - 1 samples before the whole part of the position, so tap t is at
    // distance t - half + 1 - fraction from the centre. That is -half + position + t with position
    // = 1 - fraction.
    makeKernel(kernel, 1.0 - double(i) / kFractionCount);
    if (elements >= 2) {
        // Repeats each coefficient once per channel, in place. Going from the last tap down keeps
        // coefficients not yet read from being overwritten: {a, b, c} for two channels becomes {a,
        // a, b, b, c, c}.
        for (int32_t t = taps - 1; t >= 0; --t)
            for (int32_t e = elements - 1; e >= 0; --e) kernel[t * elements + e] = kernel[t];
    }
    for (int32_t k = taps * elements; k < kernelStride; ++k) kernel[k] = 0.0f;
    kernels[i] = kernel;
    return kernel;
}

void CResampleFilterBank::makeKernel(float* destination, double position) const {
    // sin(v + d) = 2 cos(d) sin(v) - sin(v - d), stepped from tap to tap for both terms.
    const double x0 = -half + position;
    const double d1 = piCutoff, d2 = piCutoffOverLobes;
    const double c1 = 2.0 * std::cos(d1), c2 = 2.0 * std::cos(d2);
    double s1 = std::sin(d1 * x0), s1prev = std::sin(d1 * x0 - d1);
    double s2 = std::sin(d2 * x0), s2prev = std::sin(d2 * x0 - d2);
    int32_t centre = -1;
    // The two ends of the range put a tap exactly on the centre, where the formula would be 0 / 0.
    // Position 0 puts it at tap half, position 1 at tap half - 1.
    if (std::fabs(position) < kCentreEpsilon)
        centre = half;
    else if (std::fabs(position - 1.0) < kCentreEpsilon)
        centre = half - 1;
    for (int32_t t = 0; t < taps; ++t) {
        const double x = x0 + t;
        double value;
        // Limit of sin(d1 x) sin(d2 x) / x² as x goes to 0.
        if (t == centre)
            value = d1 * d2;
        else
            value = s1 * s2 / (x * x);
        // As half is the support rounded up, only the outermost taps can fall outside the window.
        // With support 4.5, half is 5 and position 0.25 puts the first tap at -4.75, so it is
        // zeroed.
        if ((t == 0 && x < -support) || (t == taps - 1 && x > support)) value = 0.0;
        destination[t] = float(value);
        const double n1 = c1 * s1 - s1prev, n2 = c2 * s2 - s2prev;
        s1prev = s1;
        s1 = n1;
        s2prev = s2;
        s2 = n2;
    }
    // Scales the coefficients to a sum of 1, so that a flat area keeps its value; this also makes
    // constant factors left out of the sinc formula irrelevant.
    double sum = 0.0;
    for (int32_t t = 0; t < taps; ++t) sum += destination[t];
    const double scale = 1.0 / sum;
    for (int32_t t = 0; t < taps; ++t) destination[t] = float(destination[t] * scale);
}

// --- Positions ----------------------------------------------------------------------------------

CResamplePositions::~CResamplePositions() {
    std::free(entries);
}

bool CResamplePositions::update(int32_t newSourceLength, int32_t newOutputLength,
                                CResampleFilterBank& newBank, uintptr_t base, double newStart) {
    // The generation is counted per bank, and the horizontal table may switch between the two
    // banks, so both the bank's address and its generation must match. On a match only the base
    // may have moved.
    if (entries && newSourceLength == sourceLength && newOutputLength == outputLength && newStart == start &&
        bank == &newBank && bankGeneration == newBank.generation) {
        rebase(base, newBank.elements);
        return true;
    }
    sourceLength = -1; // invalid until rebuilt
    const int32_t h = newBank.half;
    const double k = newBank.step;
    // Counts the samples that the first and last outputs reach beyond the source. Shrinking 8
    // samples to 4 with 3 lobes has step 2, start 0.5 and half 6: the first output reaches down to
    // sample -5 and the last, at 6.5, up to sample 12, so both pads are 5.
    padBefore = std::max(0, h - int32_t(std::floor(newStart)) - 1);
    padAfter =
        std::max(0, h - newSourceLength + int32_t(std::floor(newStart + (newOutputLength - 1) * k)) + 1);
    if (capacity < newOutputLength) {
        auto* grown = static_cast<TResampleEntry*>(
            std::realloc(entries, size_t(newOutputLength) * sizeof(TResampleEntry)));
        if (!grown) return false;
        entries = grown;
        capacity = newOutputLength;
    }
    for (int32_t j = 0; j < newOutputLength; ++j) {
        const double p = k * j + newStart;
        const double i = std::floor(p);
        const float* kernel = newBank.getKernel(p - i);
        if (!kernel) return false;
        entries[j].kernel = kernel;
        // Index of the first tap within the padded line; adding padBefore makes it 0 or more.
        entries[j].index = int64_t(i) - (h - 1) + padBefore;
    }
    sourceLength = newSourceLength;
    outputLength = newOutputLength;
    start = newStart;
    bank = &newBank;
    bankGeneration = newBank.generation;
    rebase(base, newBank.elements);
    return true;
}

// Turns sample indices into byte addresses. The vertical table uses the line buffer as base; the
// horizontal one uses 0, so its entries are offsets to which the row's address is added during
// convolution.
void CResamplePositions::rebase(uintptr_t base, int32_t elements) {
    for (int32_t j = 0; j < outputLength; ++j)
        entries[j].source = base + uintptr_t(entries[j].index * elements) * sizeof(float);
}

// --- Convolution loops --------------------------------------------------------------------------

namespace {

// One sum per channel; kernel and samples have the same interleaved layout, so element t * N + e
// of one meets the same element of the other.
template <int N>
inline void convolveOne(float* out, const float* kernel, const float* samples, int32_t taps) {
    float sum[N] = {};
    for (int32_t t = 0; t < taps; ++t)
        for (int e = 0; e < N; ++e) sum[e] += kernel[t * N + e] * samples[t * N + e];
    for (int e = 0; e < N; ++e) out[e] = sum[e];
}

template <int N>
void convolveEntries(float* out, int32_t outStride, const TResampleEntry* entries, int32_t taps,
                     int32_t count, uintptr_t byteOffset) {
    for (int32_t j = 0; j < count; ++j, out += outStride)
        convolveOne<N>(out, entries[j].kernel, reinterpret_cast<const float*>(entries[j].source + byteOffset),
                       taps);
}

} // namespace

void convolvePairs(float* out, int32_t outStride, const TResampleEntry* entries, int32_t taps,
                   int32_t count) {
    convolvePairsAt(out, outStride, entries, taps, count, 0);
}

void convolvePairsAt(float* out, int32_t outStride, const TResampleEntry* entries, int32_t taps,
                     int32_t count, uintptr_t byteOffset) {
    // Two lanes: the kernel holds each tap twice, so both elements multiply-add in step.
    for (int32_t j = 0; j < count; ++j, out += outStride) {
        const float* kernel = entries[j].kernel;
        const float* samples = reinterpret_cast<const float*>(entries[j].source + byteOffset);
        float a = 0.0f, b = 0.0f;
        for (int32_t t = 0; t < 2 * taps; t += 2) {
            a += kernel[t] * samples[t];
            b += kernel[t + 1] * samples[t + 1];
        }
        out[0] = a;
        out[1] = b;
    }
}

namespace {

// Filters count outputs, writing them outStride floats apart. The vertical pass uses the stride to
// step down the block's rows, the horizontal pass to step along pixels. The default case serves 4
// channels, since resize rejects counts outside 1 to 4.
void convolve(int32_t n, float* out, int32_t outStride, const TResampleEntry* entries, int32_t taps,
              int32_t count, uintptr_t byteOffset) {
    switch (n) {
    case 1:
        convolveEntries<1>(out, outStride, entries, taps, count, byteOffset);
        break;
    case 2:
        convolvePairsAt(out, outStride, entries, taps, count, byteOffset);
        break;
    case 3:
        convolveEntries<3>(out, outStride, entries, taps, count, byteOffset);
        break;
    default:
        convolveEntries<4>(out, outStride, entries, taps, count, byteOffset);
        break;
    }
}

inline uint8_t toByte(float v) {
    // The negated test also catches NaN. Values below 0 or above 255 are normal here, because the
    // kernel's negative lobes overshoot at sharp edges.
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return uint8_t(std::lrintf(v)); // ties to even
}

} // namespace

// --- Resampler ----------------------------------------------------------------------------------

CImageResampler::~CImageResampler() {
    std::free(blockBuffer);
    std::free(lineBuffer);
    delete next;
}

// Contents are not carried over. Each new buffer is allocated before the old one is freed, so a
// failure leaves the old buffer and its capacity usable.
bool CImageResampler::growBuffers(uint64_t blockFloats, int32_t lineFloats) {
    if (blockCapacity < blockFloats) {
        float* grown = static_cast<float*>(std::malloc(blockFloats * sizeof(float)));
        if (!grown) return false;
        std::free(blockBuffer);
        blockBuffer = grown;
        blockCapacity = blockFloats;
        blockAligned = alignUp(blockBuffer);
    }
    if (lineCapacity < lineFloats) {
        float* grown = static_cast<float*>(std::malloc(size_t(lineFloats) * sizeof(float)));
        if (!grown) return false;
        std::free(lineBuffer);
        lineBuffer = grown;
        lineCapacity = lineFloats;
        lineAligned = alignUp(lineBuffer);
    }
    return true;
}

// Returns the number of rows written, H2, or 0 on bad arguments or lack of memory. An empty source
// counts as success and clears the destination.
int32_t CImageResampler::resize(const uint8_t* source, int32_t W, int32_t H, uint8_t* destination, int32_t W2,
                                int32_t H2, int32_t n, const CImageResamplerParams* paramsIn) {
    if (!source || !destination || source == destination || W < 0 || H < 0 || W2 <= 0 || H2 <= 0) return 0;
    if (n < 1 || n > 4) return 0;
    const CImageResamplerParams& params = paramsIn ? *paramsIn : defaultParams();
    if (!(params.lobes >= 2.0)) return 0;
    const int64_t dstStride = params.destinationStride > 0 ? params.destinationStride : int64_t(W2) * n;
    if (W == 0 || H == 0) {
        for (int32_t y = 0; y < H2; ++y) std::memset(destination + y * dstStride, 0, size_t(W2) * size_t(n));
        return H2;
    }
    const int64_t srcStride = params.sourceStride > 0 ? params.sourceStride : int64_t(W) * n;
    double kx, startX, ky, startY;
    // A negative step means that its size is used and the offset is already the source position of
    // the first output pixel, as makeScaledCopy passes it. Otherwise pixel centres are aligned
    // here, and a step of 0 stands for the size ratio: 8 to 4 pixels gives step 2 and start 0.5,
    // midway between samples 0 and 1.
    if (params.kx < 0.0) {
        kx = -params.kx;
        startX = params.ox;
    } else {
        kx = params.kx == 0.0 ? double(W) / W2 : params.kx;
        startX = params.ox - 0.5 + kx * 0.5;
    }
    if (params.ky < 0.0) {
        ky = -params.ky;
        startY = params.oy;
    } else {
        ky = params.ky == 0.0 ? double(H) / H2 : params.ky;
        startY = params.oy - 0.5 + ky * 0.5;
    }

    verticalFilters.update(n, params.lobes, ky);
    if (!verticalFilters.ready()) return 0;
    CResampleFilterBank* hBank = &verticalFilters;
    // With equal steps both directions share one bank and its kernels.
    if (kx != ky) {
        horizontalFilters.update(n, params.lobes, kx);
        if (!horizontalFilters.ready()) return 0;
        hBank = &horizontalFilters;
    }
    if (!horizontalPositions.update(W, W2, *hBank, 0, startX)) return 0;
    // The vertical table is built before the line buffer is sized (its pads size the buffer).
    if (!verticalPositions.update(H, H2, verticalFilters, reinterpret_cast<uintptr_t>(lineAligned), startY))
        return 0;

    const CResamplePositions& vp = verticalPositions;
    const CResamplePositions& hp = horizontalPositions;
    const int64_t Lx = int64_t(hp.padBefore + W + hp.padAfter) * n;
    const double blockRows =
        double(H2) * kBlockBudget / (double(srcStride) * H + 1.0 + 4.0 * H2 * double(Lx));
    // Shrinking 1000 x 1000 pixels of 4 channels to 500 x 500 with 3 lobes and centred pixels
    // gives Lx = 4040 and about 227.6 rows, so the blocks hold 227, 227 and 46 rows.
    const int32_t B =
        std::min<int32_t>(H2, std::max<int32_t>(kMinBlockRows, int32_t(std::min(blockRows, 1e9))));
    // The line buffer serves twice, as a padded source column in the vertical pass and as a
    // finished output row in the horizontal pass, so it takes the larger size.
    const int64_t lineFloats =
        std::max<int64_t>(int64_t(vp.padBefore + H + vp.padAfter) * n, int64_t(W2) * n) + 16;
    if (lineFloats > INT32_MAX) return 0;
    const float* oldLine = lineAligned;
    if (!growBuffers(uint64_t(B) * uint64_t(Lx) + 16, int32_t(lineFloats))) return 0;
    // The vertical entries hold absolute addresses in the line buffer and would point into freed
    // memory after it is replaced.
    if (lineAligned != oldLine) verticalPositions.rebase(reinterpret_cast<uintptr_t>(lineAligned), n);

    const int32_t vTaps = verticalFilters.taps, hTaps = hBank->taps;
    const int64_t paddedRows = vp.padBefore + H + vp.padAfter;
    for (int32_t r0 = 0; r0 < H2; r0 += B) {
        const int32_t rows = std::min(B, H2 - r0);
        // Vertical pass, column by column, into padded block rows.
        const int64_t firstTap = vp.entries[r0].index;
        // Positions rise with the row, so the first and last entries bound the samples this block
        // needs; other column rows are not loaded.
        const int64_t lastTap = std::min<int64_t>(vp.entries[r0 + rows - 1].index + vTaps, paddedRows);
        for (int32_t x = 0; x < W; ++x) {
            const uint8_t* column = source + int64_t(x) * n;
            for (int64_t pi = firstTap; pi < lastTap; ++pi) {
                // Pad rows repeat the nearest edge row. Each sample goes to its padded index,
                // where the entries expect it, even if the block starts far down the column.
                const int64_t sy = std::clamp<int64_t>(pi - vp.padBefore, 0, H - 1);
                const uint8_t* s = column + sy * srcStride;
                float* d = lineAligned + pi * n;
                for (int32_t e = 0; e < n; ++e) d[e] = float(s[e]);
            }
            convolve(n, blockAligned + int64_t(hp.padBefore + x) * n, int32_t(Lx), vp.entries + r0, vTaps,
                     rows, 0);
        }
        // Horizontal pass, row by row, into bytes.
        for (int32_t r = 0; r < rows; ++r) {
            float* row = blockAligned + int64_t(r) * Lx;
            // Repeats the edge pixels sideways. This has to follow the vertical pass, which fills
            // only the W real columns.
            for (int32_t p = 0; p < hp.padBefore; ++p)
                for (int32_t e = 0; e < n; ++e) row[p * n + e] = row[hp.padBefore * n + e];
            const int64_t lastReal = int64_t(hp.padBefore + W - 1) * n;
            for (int32_t p = 0; p < hp.padAfter; ++p)
                for (int32_t e = 0; e < n; ++e) row[lastReal + int64_t(p + 1) * n + e] = row[lastReal + e];
            // Overwrites the column left in the line buffer, which is no longer needed: the next
            // block loads its own.
            convolve(n, lineAligned, n, hp.entries, hTaps, W2, reinterpret_cast<uintptr_t>(row));
            uint8_t* out = destination + int64_t(r0 + r) * dstStride;
            for (int64_t i = 0; i < int64_t(W2) * n; ++i) out[i] = toByte(lineAligned[i]);
        }
    }
    return H2;
}

// --- Free list ----------------------------------------------------------------------------------

plat::SpinLock& CImageResampler::copyLock() {
    return gCopyLock;
}

// The caller must hold the copy lock. Clearing next detaches the workspace, so that deleting it
// later does not delete the rest of the list. Null means the list is empty.
CImageResampler* CImageResampler::popLocked() {
    CImageResampler* workspace = freeHead;
    if (workspace) {
        freeHead = workspace->next;
        workspace->next = nullptr;
    }
    return workspace;
}

// The caller must hold the copy lock and pass a workspace that is not null and not already listed;
// listing one twice would make the chain circular.
void CImageResampler::pushLocked(CImageResampler* workspace) {
    workspace->next = freeHead;
    freeHead = workspace;
}

CImageResampler* CImageResampler::take() {
    {
        plat::SpinLockGuard guard(gCopyLock);
        if (CImageResampler* workspace = popLocked()) return workspace;
    }
    // Allocates after the guard's scope has ended, so other threads do not spin during it. The
    // result is null when memory runs out.
    return new (std::nothrow) CImageResampler();
}

void CImageResampler::giveBack(CImageResampler* workspace) {
    plat::SpinLockGuard guard(gCopyLock);
    pushLocked(workspace);
}

int CImageResampler::freeCount() {
    plat::SpinLockGuard guard(gCopyLock);
    int n = 0;
    for (const CImageResampler* w = freeHead; w; w = w->next) ++n;
    return n;
}

} // namespace qel
