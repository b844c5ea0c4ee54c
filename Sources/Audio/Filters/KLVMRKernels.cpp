/*
 * Runs recursive half-band low-pass filters over blocks of samples, passing each kernel its
 * buffers through a recycled call record. The workspace pairs the init and process kernels for a
 * coefficient count with the state size they need. The init kernel has to fill a state before the
 * first process call; after that the state carries the coefficients, the signal history and the
 * ring position from block to block. A runner takes a record, holds the buffers, calls the kernel
 * and gives the record back.
 */
#include "Audio/Filters/KLVMRKernels.h"

#include "Audio/CAudioBufferPool.h"

#include <cstring>

namespace qel {

namespace {

// Position of the ring position word, in doubles from the start of the state.
template <int K> constexpr int kPositionSlot = 5 * (2 * K) + 9;

// The uint32_t word is copied bytewise: the buffer's other slots are doubles.
template <int K> uint32_t loadPosition(const double* state) {
    uint32_t p;
    std::memcpy(&p, state + kPositionSlot<K>, sizeof p);
    return p;
}
template <int K> void storePosition(double* state, uint32_t p) {
    std::memcpy(state + kPositionSlot<K>, &p, sizeof p);
}

template <int K> void initKernel(TKLVMRCall* call) {
    constexpr int N = 2 * K;
    double* state = call->args[0];
    const double* coeffs = call->args[1];
    for (int i = 0; i < N; ++i) state[i] = coeffs[i];
    // prevB and every ring entry.
    std::memset(static_cast<void*>(state + N), 0, sizeof(double) * size_t(1 + 8 * (K + 1)));
    // The position sits right behind the cleared area: for K = 1 that is doubles 2 to 18, and the
    // position is in double 19, the last of the 160 state bytes. Starting at 3, the samples go to
    // slots 1, 0, 3, 2 and round again.
    storePosition<K>(state, 3);
}

// One chain of K all-pass sections in z^-2 on ring base r (ring j at r + 4j; ring 0 already holds the
// input at slot w). Returns the last section's output.
template <int K> inline double allpassChain(double* r, const double* c, uint32_t w, uint32_t p) {
#pragma GCC unroll 8
    // Ring j is both the output history of section j and the input history of section j + 1, so
    // each signal is stored once. The sections must run in ascending order, since each reads the
    // value at slot w that the one before has just written.
    for (int j = 1; j <= K; ++j)
        r[4 * j + w] = (r[4 * (j - 1) + w] - r[4 * j + p]) * c[j - 1] + r[4 * (j - 1) + p];
    return r[4 * K + w];
}

template <int K> void processKernel(TKLVMRCall* call) {
    constexpr int N = 2 * K;
    const int32_t n = call->count;
    if (n <= 0) return;
    double* out = call->args[0];
    double* state = call->args[1];
    const double* in = call->args[2];

    double c[N];
    for (int i = 0; i < N; ++i) c[i] = state[i];
    double prevB = state[N];
    double* ringA = state + N + 1;
    double* ringB = ringA + 4 * (K + 1);
    uint32_t p = loadPosition<K>(state) & 3; // masked: a stray word never indexes past the rings

    for (int32_t i = 0; i < n; ++i) {
        const uint32_t w = (p + 2) & 3;
        const double x = in[i];
        ringA[w] = x;
        const double a = allpassChain<K>(ringA, c, w, p);
        // prevB still holds branch B's output for the previous sample here, which provides the
        // z^-1. Updating it before this line would remove that delay. With K = 1 and zero
        // coefficients, an impulse at sample 0 comes out as 0.5 at samples 2 and 3.
        out[i] = (a + prevB) * 0.5;
        ringB[w] = x;
        prevB = allpassChain<K>(ringB, c + K, w, p);
        // Adding 3 steps back by one modulo 4. Two steps later p equals the slot written now, so
        // the sections read values exactly two samples old.
        p = (p + 3) & 3;
    }
    // Saving both values lets the next block continue without a break, so how a signal is cut into
    // blocks does not affect the output.
    state[N] = prevB;
    storePosition<K>(state, p);
}

} // namespace

// getSpec finds entries by position, so the init and process pairs must stay adjacent and in
// ascending order. For k = 3 it takes entry 4, KLVMR_flthbf6i, and entry 5, KLVMR_flthbf6.
const TKLVMRKernel klvmrKernelTable[kKLVMRKernelCount] = {
    {initKernel<1>, 2, 1, "KLVMR_flthbf2i"},  {processKernel<1>, 3, 3, "KLVMR_flthbf2"},
    {initKernel<2>, 2, 1, "KLVMR_flthbf4i"},  {processKernel<2>, 3, 3, "KLVMR_flthbf4"},
    {initKernel<3>, 2, 1, "KLVMR_flthbf6i"},  {processKernel<3>, 3, 3, "KLVMR_flthbf6"},
    {initKernel<4>, 2, 1, "KLVMR_flthbf8i"},  {processKernel<4>, 3, 3, "KLVMR_flthbf8"},
    {initKernel<5>, 2, 1, "KLVMR_flthbf10i"}, {processKernel<5>, 3, 3, "KLVMR_flthbf10"},
    {initKernel<6>, 2, 1, "KLVMR_flthbf12i"}, {processKernel<6>, 3, 3, "KLVMR_flthbf12"},
    {initKernel<7>, 2, 1, "KLVMR_flthbf14i"}, {processKernel<7>, 3, 3, "KLVMR_flthbf14"},
    {initKernel<8>, 2, 1, "KLVMR_flthbf16i"}, {processKernel<8>, 3, 3, "KLVMR_flthbf16"},
};

CKLVMRFilterWorkspace::~CKLVMRFilterWorkspace() {
    specs.clear();
    // The link is read before the record is freed. Only records that were returned are on this
    // list.
    while (TKLVMRCall* call = freeCalls) {
        freeCalls = call->next;
        poolFree(call);
    }
}

CKLVMRFilterWorkspace* CKLVMRFilterWorkspace::get(CTreeMap<int32_t, CCheckedObject*>& ownedObjects) {
    auto* node = ownedObjects.findOrInsert(kKLVMRFilterWorkspaceKey);
    if (!node->value) node->value = new CKLVMRFilterWorkspace();
    return dynamic_cast<CKLVMRFilterWorkspace*>(node->value);
}

const TKLVMRFilterSpec* CKLVMRFilterWorkspace::getSpec(int32_t k) {
    if (k < 1 || k > kKLVMRMaxCoeffCount) return nullptr;
    auto* node = specs.find(k);
    if (!node) {
        node = specs.findOrInsert(k);
        const TKLVMRKernel* init = &klvmrKernelTable[2 * (k - 1)];
        node->value = {init, init, init + 1, klvmrStateBytes(2 * k)};
    }
    // Callers keep this pointer in their records, so entries must stay in the map as long as the
    // workspace lives.
    return &node->value;
}

TKLVMRCall* CKLVMRFilterWorkspace::takeCall() {
    // A recycled record is not zeroed and keeps its old field values, so a runner must set each
    // field its kernel reads.
    if (TKLVMRCall* call = freeCalls) {
        freeCalls = call->next;
        return call;
    }
    auto* call = static_cast<TKLVMRCall*>(poolAlloc(sizeof(TKLVMRCall)));
    std::memset(static_cast<void*>(call), 0, sizeof(TKLVMRCall));
    return call;
}

void CKLVMRFilterWorkspace::returnCall(TKLVMRCall* call) {
    call->next = freeCalls;
    freeCalls = call;
}

namespace {

void runCall(CKLVMRFilterWorkspace* workspace, TKLVMRCall* call, int32_t argCount) {
    call->kernel->function(call);
    if (uint8_t** pair = call->flagPair) {
        if (pair[0]) *pair[0] = 1;
        if (pair[1]) *pair[1] = 1;
        // Cleared because the record is reused as it is; a leftover pointer would make the next
        // call set these bytes again.
        call->flagPair = nullptr;
    }
    // Releases go through held, not args, so they match the references taken even if a kernel
    // changes its args.
    for (int32_t i = 0; i < argCount; ++i) releasePooledBlock(call->held[i]);
    workspace->returnCall(call);
}

void holdArg(TKLVMRCall* call, int32_t i, double* buffer) {
    // Each argument takes its own reference, so a buffer passed twice is counted twice and
    // released twice.
    pooledBlockRefCount(buffer) += 1;
    call->held[i] = buffer;
    call->args[i] = buffer;
}

} // namespace

void runKLVMRKernel2(CKLVMRFilterWorkspace* workspace, const TKLVMRKernel* kernel, int32_t count,
                     double* buffer0, double* buffer1, double scalar) {
    TKLVMRCall* call = workspace->takeCall();
    call->kernel = kernel;
    call->count = count;
    call->scalar = scalar;
    holdArg(call, 0, buffer0);
    holdArg(call, 1, buffer1);
    runCall(workspace, call, 2);
}

void runKLVMRKernel3(CKLVMRFilterWorkspace* workspace, const TKLVMRKernel* kernel, int32_t count,
                     double* buffer0, double* buffer1, double* buffer2) {
    TKLVMRCall* call = workspace->takeCall();
    call->kernel = kernel;
    call->count = count;
    holdArg(call, 0, buffer0);
    holdArg(call, 1, buffer1);
    holdArg(call, 2, buffer2);
    runCall(workspace, call, 3);
}

} // namespace qel
