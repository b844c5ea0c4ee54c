// Zero-latency convolution of one audio channel with a long impulse response: a direct-form head of 2.5·B0
// taps followed by up to five uniform-partitioned FFT blocks whose sizes grow by 4 (B0 = 16 for impulses up
// to 4,096 samples, else 32). Block i delivers 2.5·B_i + delay_i samples late and receives the part of the
// impulse that starts exactly there, so head plus blocks give the exact convolution with no delay.
//
// Every engine takes one of eight stagger slots (the least used, under a process-wide lock) that shifts the
// block grids, so that the engines of several channels and instances do not hit block boundaries together.
//
// Lifecycle and threads: create, load (again for every new impulse: it keeps the blocks that fit), reset,
// process, destroy; all on the thread that runs the audio graph. create and destroy take the slot lock; load
// allocates (head buffers, block nodes, kernel spectra, FFT objects); process allocates nothing and takes no
// lock.
// Library: qel_audio_dsp.
#pragma once
#include "Audio/CAudioBufferPool.h"
#include "Audio/Processes/ConvolverBlock.h"
#include "Core/CArray.h"

#include <cstdint>

namespace qel {

// Direct part: y[t] = sum over j < count of taps[j]·x[t - j], computed a run of samples at a time by a block
// FIR (ConvolutionKernels.h) over a linear line of inputs.
struct TConvolverHead {
    // Inputs taken per run of the block FIR (the plug-in core's largest chunk); longer calls take several.
    static constexpr int32_t kRun = 512;

    CAudioBufferPool* pool;
    double* taps; // count doubles: the first impulse samples times the gain
    int32_t count;
    // count - 1 + kRun doubles: the last count - 1 inputs, oldest first, then room for a run of new ones
    double* history;
    // Null inputs in a row (counted up to count): from count - 1 on the line holds only zeros, and so does
    // the output.
    int32_t silentRun;
};

// Buffers taken from a pool only to be put back together: each one held links to the one taken before
// through its first 8 bytes, so that holding them allocates nothing else. The destructor releases them
// all; the pool's free lists then hold them for later requests of the same sizes. Blocks of the framework
// allocator (the records that hold such buffers) are held and given back the same way.
struct TPoolReservation {
    explicit TPoolReservation(CAudioBufferPool* p) : pool(p) {}
    ~TPoolReservation();
    TPoolReservation(const TPoolReservation&) = delete;
    TPoolReservation& operator=(const TPoolReservation&) = delete;
    // A buffer of `doubles`; `written`: its pages written now, where reserving runs, so that the audio thread
    // that takes it later maps no new page.
    void take(int32_t doubles, bool written = false);
    // A framework block of `bytes` bytes.
    void takeBlock(uint64_t bytes);

    CAudioBufferPool* pool;
    double* chain = nullptr;
    void* blockChain = nullptr;
};

struct TConvolutionEngine {
    static constexpr int kSlotCount = 8;
    static constexpr int kMaxBlocks = 5;

    CAudioBufferPool* pool;
    TConvolverHead* head;
    CArray<TConvolverBlock*> blocks;
    int32_t slot; // stagger slot 0..7

    // A new empty engine (silent) on `pool`, with the least used stagger slot.
    static TConvolutionEngine* create(CAudioBufferPool* pool);
    // Frees the engine with its head and blocks and gives its slot back.
    void destroy();

    // Loads `length` samples of `impulse` times `gain`. The head changes at once; each block takes its new
    // kernel at its next input-block end. An impulse of the other size class (4,096 samples or fewer / more)
    // rebuilds every block.
    void load(const double* impulse, int32_t length, double gain);
    // y[0..n) = the convolution of the input with the loaded impulse, at zero latency. x and y may not
    // overlap. x null: n samples of silence (the engine plays out what it holds, cheaply once its longest
    // block has heard two blocks of silence).
    void process(const double* x, double* y, int32_t n);
    // Fills `pool`'s free lists with the buffers that `engineCount` engines need to load impulses of up to
    // `maxLength` samples and to switch from one such impulse to another (old and new kernels side by side),
    // so that loading them later takes no new buffer from the framework allocator. Run where allocating is
    // allowed (the silent passes of activation), on the thread that uses the pool.
    static void reserve(CAudioBufferPool* pool, int32_t maxLength, int32_t engineCount);
    // Starts from silence: head history cleared, every block resets at its next process.
    void reset();
    // The input is silence from here on (process gets null until the next reset or load): the engine plays
    // out what it holds at a fraction of a steady block's cost, the products of the input's last blocks
    // made as they fall due (TConvolverBlock::playOut).
    void playOut();
    // The input ends `inputLeft` samples from now (process gets null from then on, until the next reset or
    // load), as for an engine handed over with a fade: the blocks that can keep the spectra still to come
    // play out from here (TConvolverBlock::fadeOut), the others when playOut follows. The output is the
    // same to the bit; the long blocks' products for the input's last blocks come as they fall due.
    void fadeOut(int32_t inputLeft);
    // Maps every page the engine's process writes (the head's line, every block's buffers; contents kept),
    // off the thread that will process: the first write of a page makes the system map it, a few
    // microseconds each, and an 8X impulse's spectra are thousands of pages. Loading writes the kernels only.
    void mapPages();
    // Makes the blocks' pending resets now, off the thread that will process: their buffers are cleared
    // and touched before the first block needs them.
    void settle();
    // Tells the blocks that they hold only zeros (after settle and a run of zeros through process that
    // reaches every block's kernel): TConvolverBlock::markZeros.
    void markZeros();
    // Engines handed over: the new engines' longest blocks, while they hold only zeros, move their grids so
    // that their transforms fall in the widest gaps between those of the old engines' longest blocks (and of
    // the new ones placed before them), instead of wherever the handover's timing puts them; a block's
    // 16,384-point transforms then no longer come in the same host block as another engine's. The output
    // differs from the unmoved grid only in rounding. Blocks of another size are left as they are.
    static void staggerLongBlocks(const CArray<TConvolutionEngine*>& fresh,
                                  const CArray<TConvolutionEngine*>& playing);

    void setHead(const double* samples, int32_t n, double gain);
    void resizeBlocks(int32_t n);

    // Engines per stagger slot (process-wide), for tests and diagnostics.
    static int32_t slotUse(int32_t slot);
};

} // namespace qel
