// The half-band kernels, their table and the filter workspace: the kernels against the analytic response of
// the all-pass structure, block splits, the runners' call records and buffer references.
#include "Audio/Filters/KLVMRKernels.h"
#include "FilterTestSupport.h"
#include "Support/AudioThreadProbe.h"

#include <random>
#include <string>

namespace qel::test {
namespace {

std::vector<double> randomCoeffs(std::mt19937& rng, int32_t k) {
    std::uniform_real_distribution<double> dist(-0.9, 0.9);
    std::vector<double> c(static_cast<size_t>(k));
    for (double& v : c) v = dist(rng);
    return c;
}

TEST(HalfBandKernels, TableAndSpecificationsFollowTheOrder) {
    CKLVMRFilterWorkspace ws;
    for (int32_t k = 1; k <= kKLVMRMaxCoeffCount; ++k) {
        SCOPED_TRACE(testing::Message() << "coefficient count " << k);
        const int32_t order = 2 * k;
        const TKLVMRKernel& init = klvmrKernelTable[2 * (k - 1)];
        const TKLVMRKernel& process = klvmrKernelTable[2 * (k - 1) + 1];
        EXPECT_EQ(std::string(init.name), "KLVMR_flthbf" + std::to_string(order) + "i");
        EXPECT_EQ(std::string(process.name), "KLVMR_flthbf" + std::to_string(order));
        EXPECT_EQ(init.argCount, 2u);
        EXPECT_EQ(init.writtenMask, 1u);
        EXPECT_EQ(process.argCount, 3u);
        EXPECT_EQ(process.writtenMask, 3u);

        const TKLVMRFilterSpec* spec = ws.getSpec(k);
        ASSERT_NE(spec, nullptr);
        EXPECT_EQ(spec->initKernel, &init);
        EXPECT_EQ(spec->reinitKernel, &init);
        EXPECT_EQ(spec->processKernel, &process);
        // The state (5N + 9 doubles and the uint32_t position) fits in 40 (N + 2) bytes.
        EXPECT_EQ(spec->stateBytes, uint32_t(40 * (order + 2)));
        EXPECT_GE(spec->stateBytes, uint32_t(8 * (5 * order + 9) + 4));
        EXPECT_EQ(ws.getSpec(k), spec) << "one kernel set per count, at a fixed address";
    }
    EXPECT_EQ(ws.getSpec(0), nullptr);
    EXPECT_EQ(ws.getSpec(kKLVMRMaxCoeffCount + 1), nullptr);
    EXPECT_EQ(ws.specs.size(), kKLVMRMaxCoeffCount);
}

TEST(HalfBandKernels, OrderTwoImpulseResponse) {
    CKLVMRFilterWorkspace ws;
    const double c0 = 0.3, c1 = 0.7;
    HalfBandRunner f(ws, {c0}, {c1});
    const std::vector<double> h = f.impulseResponse(4);
    EXPECT_DOUBLE_EQ(h[0], 0.5 * c0);
    EXPECT_DOUBLE_EQ(h[1], 0.5 * c1);
    EXPECT_DOUBLE_EQ(h[2], 0.5 * (1.0 - c0 * c0));
    EXPECT_DOUBLE_EQ(h[3], 0.5 * (1.0 - c1 * c1));
}

// For any coefficients with |c| < 1, every order: the measured response is the structure's analytic response
// (magnitude and the phase of the all-pass sections), DC passes with gain 1, a quarter of the rate with
// 1/sqrt(2), half the rate not at all.
TEST(HalfBandKernels, ResponseOfEveryOrderIsTheAnalyticOne) {
    std::mt19937 rng(27);
    CKLVMRFilterWorkspace ws;
    for (int32_t k = 1; k <= kKLVMRMaxCoeffCount; ++k) {
        SCOPED_TRACE(testing::Message() << "coefficient count " << k);
        const std::vector<double> a = randomCoeffs(rng, k), b = randomCoeffs(rng, k);
        HalfBandRunner f(ws, a, b);
        const std::vector<double> h = f.impulseResponse(4096);
        double worst = 0.0;
        for (int i = 0; i <= 256; ++i) {
            const double omega = kPi * i / 256.0;
            worst = std::max(worst, std::abs(dtft(h, omega) - halfBandResponse(a, b, omega)));
        }
        EXPECT_LT(worst, 1e-12);
        EXPECT_NEAR(std::abs(dtft(h, 0.0)), 1.0, 1e-12);
        EXPECT_NEAR(std::abs(dtft(h, kPi / 2)), std::sqrt(0.5), 1e-12);
        EXPECT_NEAR(std::abs(dtft(h, kPi)), 0.0, 1e-12);
    }
}

// The state carries over between calls: any block split gives the output of one block; a count of 0 touches
// nothing.
TEST(HalfBandKernels, BlockSplitsGiveIdenticalOutput) {
    std::mt19937 rng(5);
    const std::vector<double> x = randomSignal(1000, 5);
    CKLVMRFilterWorkspace ws;
    for (int32_t k : {1, 5, 8}) {
        const std::vector<double> a = randomCoeffs(rng, k), b = randomCoeffs(rng, k);
        HalfBandRunner whole(ws, a, b);
        const std::vector<double> expected = whole.run(x, int32_t(x.size()));
        for (int32_t split : {1, 37, 63}) {
            SCOPED_TRACE(testing::Message() << "k " << k << ", blocks of " << split);
            HalfBandRunner f(ws, a, b);
            EXPECT_EQ(f.run(x, split), expected);
        }

        HalfBandRunner f(ws, a, b);
        f.run(std::vector<double>(x.begin(), x.begin() + 10), 10);
        const std::vector<double> before(f.state, f.state + f.spec->stateBytes / 8);
        double* out = f.pool.acquire(64);
        double* in = f.pool.acquire(64);
        out[0] = 42.0;
        runKLVMRKernel3(&ws, f.spec->processKernel, 0, out, f.state, in);
        EXPECT_EQ(std::vector<double>(f.state, f.state + f.spec->stateBytes / 8), before);
        EXPECT_EQ(out[0], 42.0);
        releasePooledBlock(out);
        releasePooledBlock(in);
    }
}

// An init kernel clears the history: the output afterwards depends only on the input from then on.
TEST(HalfBandKernels, InitKernelForgetsTheHistory) {
    std::mt19937 rng(9);
    const std::vector<double> a = randomCoeffs(rng, 4), b = randomCoeffs(rng, 4);
    const std::vector<double> x = randomSignal(300, 9);
    CKLVMRFilterWorkspace ws;
    HalfBandRunner fresh(ws, a, b);
    const std::vector<double> expected = fresh.run(x, 64);

    HalfBandRunner used(ws, a, b);
    used.run(std::vector<double>(200, 0.8), 64);
    double* coeffs = used.pool.acquire(64);
    std::copy(a.begin(), a.end(), coeffs);
    std::copy(b.begin(), b.end(), coeffs + a.size());
    runKLVMRKernel2(&ws, used.spec->reinitKernel, 8, used.state, coeffs, 0.0);
    releasePooledBlock(coeffs);
    EXPECT_EQ(used.run(x, 64), expected);
}

// Runners hold one reference per buffer for the call only and recycle one call record.
TEST(HalfBandKernels, RunnersRecycleCallRecordsAndKeepReferences) {
    CKLVMRFilterWorkspace ws;
    const TKLVMRFilterSpec* spec = ws.getSpec(1);
    CAudioBufferPool pool;
    double* state = pool.acquire(int32_t(spec->stateBytes));
    double* coeffs = pool.acquire(16);
    coeffs[0] = 0.25;
    coeffs[1] = 0.5;
    runKLVMRKernel2(&ws, spec->initKernel, 2, state, coeffs, 48000.0);
    TKLVMRCall* record = ws.freeCalls;
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->next, nullptr);
    EXPECT_EQ(record->scalar, 48000.0);

    double* in = pool.acquire(8 * 16);
    double* out = pool.acquire(8 * 16);
    for (int i = 0; i < 16; ++i) in[i] = 1.0;
    pooledBlockRefCount(in) += 1; // a second holder
    runKLVMRKernel3(&ws, spec->processKernel, 16, out, state, in);
    EXPECT_EQ(ws.freeCalls, record);
    EXPECT_EQ(record->next, nullptr);
    EXPECT_EQ(record->scalar, 48000.0) << "the three-buffer runner leaves the scalar";
    EXPECT_EQ(pooledBlockRefCount(in), 2u);
    EXPECT_EQ(pooledBlockRefCount(out), 1u);
    EXPECT_EQ(pooledBlockRefCount(state), 1u);
    EXPECT_EQ(pooledBlockRefCount(coeffs), 1u);
    EXPECT_DOUBLE_EQ(out[0], 0.125);

    // A kernel that names flag bytes has them set after it returns, and the pair is cleared.
    static uint8_t flags[2];
    static uint8_t* pair[2] = {&flags[0], nullptr};
    const TKLVMRKernel flagging = {[](TKLVMRCall* call) { call->flagPair = pair; }, 2, 0, "flagging"};
    flags[0] = flags[1] = 0;
    runKLVMRKernel2(&ws, &flagging, 0, in, out, 0.0);
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(flags[1], 0);
    EXPECT_EQ(record->flagPair, nullptr);
    EXPECT_EQ(ws.freeCalls, record);

    // The coefficient buffer given up by its holder while the state lives on returns to its pool's list.
    releasePooledBlock(coeffs);
    EXPECT_EQ(pool.lists[0], coeffs);
    for (double* d : {in, in, out, state}) releasePooledBlock(d);
    pool.freeBuffers();
}

// Once the pool and the workspace hold what a block needs, blocks (and a re-initialisation) neither allocate
// from the system heap nor take a blocking lock.
TEST(HalfBandKernels, SteadyBlocksAllocateNothing) {
    QEL_SKIP_WITHOUT_AUDIO_PROBE();
    CKLVMRFilterWorkspace ws;
    HalfBandRunner f(ws, {0.1, 0.4, 0.7, 0.9}, {0.2, 0.5, 0.8, 0.95});
    double* coeffs = f.pool.acquire(64);
    for (int i = 0; i < 8; ++i) coeffs[i] = 0.1 * i;
    auto block = [&] {
        double* in = f.pool.acquire(8 * 512);
        double* out = f.pool.acquire(8 * 512);
        for (int i = 0; i < 512; ++i) in[i] = 0.25;
        runKLVMRKernel3(&ws, f.spec->processKernel, 512, out, f.state, in);
        releasePooledBlock(in);
        releasePooledBlock(out);
    };
    block();
    ProbeCounts counts;
    {
        AudioThreadProbe probe;
        for (int n = 0; n < 100; ++n) block();
        runKLVMRKernel2(&ws, f.spec->reinitKernel, 8, f.state, coeffs, 44100.0);
        block();
        counts = probe.stop();
    }
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(counts.blockingLocks, 0u);
    releasePooledBlock(coeffs);
}

TEST(HalfBandKernels, WorkspaceLivesInTheOwnedObjects) {
    CTreeMap<int32_t, CCheckedObject*> owned;
    CKLVMRFilterWorkspace* ws = CKLVMRFilterWorkspace::get(owned);
    ASSERT_NE(ws, nullptr);
    EXPECT_EQ(CKLVMRFilterWorkspace::get(owned), ws);
    EXPECT_EQ(owned.size(), 1);
    EXPECT_EQ(owned.find(kKLVMRFilterWorkspaceKey)->value, ws);
    ws->getSpec(5);
    ws->returnCall(ws->takeCall());
    // The owner deletes it through the base's virtual destructor, with its kernel sets and records.
    for (auto& node : owned) delete node.value;
    owned.clear();

    owned.findOrInsert(kKLVMRFilterWorkspaceKey)->value = new CKLVMRContextWorkspace();
    EXPECT_EQ(CKLVMRFilterWorkspace::get(owned), nullptr) << "a foreign object under the key is kept";
    for (auto& node : owned) delete node.value;
}

} // namespace
} // namespace qel::test
