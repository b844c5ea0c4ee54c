// Half-band kernels: the arithmetic of the recursive half-band low-pass of the oversampling chain.
//
// A filter of order N = 2k is two branches of k first-order all-pass sections in z^-2, the second branch
// delayed by one sample, averaged:
//     H(z) = 1/2 (A(z^2) + z^-1 B(z^2)),  A(z^2) = prod_{j<k} (c_j + z^-2) / (1 + c_j z^-2),
// B(z^2) the same product over c_k .. c_{2k-1}. For |c_j| < 1 it is stable, passes DC with gain 1, has gain
// 1/sqrt(2) at a quarter of the rate and a zero at half the rate. Each section computes
// y[n] = c (x[n] - y[n-2]) + x[n-2] in that order of operations.
//
// Kernels are plain functions of one call record; the table holds an init and a process kernel for each
// even order 2..16 (one function per order, sections unrolled). Every buffer a kernel gets is a pooled
// audio buffer (Audio/CAudioBufferPool.h): the runners hold a reference on each for the call.
//
// Kernel state of order N (a pooled buffer of at least 40 (N + 2) bytes), in order: c[0..N-1] (branch A
// first), prevB (branch B's output of the previous sample), 2 (k + 1) rings of four doubles (A_0 .. A_k,
// B_0 .. B_k; ring 0 holds the branch input) and the uint32_t ring position p, 8 (5N + 9) bytes in. The rings
// are addressed by the shared position, so no data moves per sample: slot p holds the values of two samples
// before, the current sample goes to (p + 2) mod 4, then p = (p + 3) mod 4.
//
// The filter workspace keeps one kernel set per coefficient count and the free list of call
// records. One workspace serves every filter module of a plug-in instance: it is owned by the instance's
// pool set under the key kKLVMRFilterWorkspaceKey and deleted with it.
//
// Threads: kernels, runners and the workspace run on the thread that runs the audio graph; nothing here
// locks, and a workspace belongs to one plug-in instance.
// Library: qel_audio_modules.
#pragma once
#include "Core/CPool.h"
#include "Core/CTreeMap.h"

#include <cstdint>

namespace qel {

struct TKLVMRCall;

// One record of the kernel table.
struct TKLVMRKernel {
    void (*function)(TKLVMRCall* call);
    uint32_t argCount;    // buffers the kernel takes
    uint32_t writtenMask; // bit i: the kernel writes buffer argument i (1 for init, 3 for process kernels)
    const char* name;
};

constexpr int32_t kKLVMRMaxArgs = 5;

// The call record a kernel receives. Records are recycled through the workspace's free list.
struct TKLVMRCall {
    const TKLVMRKernel* kernel;
    // Null unless a kernel sets it: after the kernel returns, the runner sets each byte named by a non-null
    // pointer of the pair to 1 and clears it (no half-band kernel sets it).
    uint8_t** flagPair;
    int32_t count;               // samples (process kernels) or coefficients (init kernels)
    double scalar;               // the two-buffer runner's scalar; the half-band kernels ignore it
    double* held[kKLVMRMaxArgs]; // references the runner holds for the duration of the call
    double* args[kKLVMRMaxArgs]; // the arguments as the kernel reads them
    TKLVMRCall* next;            // free-list link
};

// The kernel set of one order.
struct TKLVMRFilterSpec {
    const TKLVMRKernel* initKernel;
    const TKLVMRKernel*
        reinitKernel; // the init kernel of the same order: a re-initialised state starts afresh
    const TKLVMRKernel* processKernel;
    uint32_t stateBytes; // 40 (N + 2)
};

// The sixteen kernels: for order 2, 4, ..., 16 the init kernel "KLVMR_flthbf<N>i", then the process kernel
// "KLVMR_flthbf<N>".
//   init:    args[0] = state (written), args[1] = at least N coefficients; count and scalar unused.
//   process: args[0] = output (count doubles), args[1] = state, args[2] = input (count doubles); nothing
//            happens for count <= 0. Output and input must be different buffers.
constexpr int32_t kKLVMRKernelCount = 16;
extern const TKLVMRKernel klvmrKernelTable[kKLVMRKernelCount];

// Largest coefficient count per branch: the table ends at order 16.
constexpr int32_t kKLVMRMaxCoeffCount = 8;

// State bytes of order N.
constexpr uint32_t klvmrStateBytes(int32_t order) {
    return uint32_t(40 * (order + 2));
}

// Key of the filter workspace in a pool set's owned objects.
constexpr int32_t kKLVMRFilterWorkspaceKey = 65535;

// Base of objects a pool set keeps by integer key and deletes through the virtual destructor.
class CKLVMRContextWorkspace : public CCheckedObject {
public:
    ~CKLVMRContextWorkspace() override = default;
};

class CKLVMRFilterWorkspace : public CKLVMRContextWorkspace {
public:
    // Frees the kernel sets and every call record.
    ~CKLVMRFilterWorkspace() override;

    // The filter workspace among a pool set's owned objects (key kKLVMRFilterWorkspaceKey), created there on
    // first use; the map owns it from then on. A foreign object under the key is not replaced: null.
    static CKLVMRFilterWorkspace* get(CTreeMap<int32_t, CCheckedObject*>& ownedObjects);

    // The kernel set for k coefficients per branch (order 2k), created on first use; it keeps its address
    // for the life of the workspace. Null for k outside 1..kKLVMRMaxCoeffCount.
    const TKLVMRFilterSpec* getSpec(int32_t k);

    // A call record from the free list, or a fresh one with flagPair cleared.
    TKLVMRCall* takeCall();
    void returnCall(TKLVMRCall* call);

    CTreeMap<int32_t, TKLVMRFilterSpec> specs;
    TKLVMRCall* freeCalls = nullptr;
};

// Runs a two-buffer kernel (init kernels: buffer0 = state, buffer1 = coefficients). Each buffer is a pooled
// buffer, held by one more reference during the call.
void runKLVMRKernel2(CKLVMRFilterWorkspace* workspace, const TKLVMRKernel* kernel, int32_t count,
                     double* buffer0, double* buffer1, double scalar);
// Runs a three-buffer kernel (process kernels: output, state, input); the record's scalar is left as it was.
void runKLVMRKernel3(CKLVMRFilterWorkspace* workspace, const TKLVMRKernel* kernel, int32_t count,
                     double* buffer0, double* buffer1, double* buffer2);

} // namespace qel
