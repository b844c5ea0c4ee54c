#include "Audio/Processes/ConvolutionEngine.h"

#include "ConvolutionReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using qel::CArray;
using qel::TConvolutionEngine;
using qel::TConvolverBlock;
using namespace qel::test;

class ConvolutionEngine : public ::testing::Test {
protected:
    void TearDown() override {
        for (TConvolutionEngine* e : engines) e->destroy();
        for (TConvolverBlock* b : blocks) b->destroy();
        pool.freeBuffers();
    }
    TConvolutionEngine* newEngine() {
        engines.push_back(TConvolutionEngine::create(&pool));
        return engines.back();
    }
    void destroyEngine(TConvolutionEngine* e) {
        std::erase(engines, e);
        e->destroy();
    }
    std::vector<double> run(TConvolutionEngine* e, const std::vector<double>& x, uint32_t seed,
                            int32_t maxCall = 700) {
        return runInRandomCalls(x, seed, maxCall,
                                [e](const double* in, double* out, int32_t n) { e->process(in, out, n); });
    }

    qel::CAudioBufferPool pool;
    std::vector<TConvolutionEngine*> engines;
    std::vector<TConvolverBlock*> blocks;
};

// Random impulses of every size class and block count, random gains, random call splits, and engines in
// different stagger slots, against the direct convolution.
TEST_F(ConvolutionEngine, MatchesDirectConvolution) {
    const int32_t lengths[] = {1,    2,    39,   40,    41,    80,    168,   169,   700,   1024,   2727,
                               2729, 4096, 4097, 10920, 10921, 30001, 65536, 65537, 77777, 100000, 0};
    std::mt19937 rng(5);
    for (size_t c = 0; c < std::size(lengths); ++c) {
        const int32_t length = lengths[c];
        SCOPED_TRACE(testing::Message() << "impulse length " << length);
        TConvolutionEngine* engine = newEngine(); // engines stay alive, so each case takes the next slot
        const std::vector<double> h = randomImpulse(size_t(length), 100 + uint32_t(c));
        const double gain = std::uniform_real_distribution<double>(0.25, 2.0)(rng);
        engine->load(h.data(), length, gain);
        const std::vector<double> x = randomSignal(size_t(length) + 6000, 200 + uint32_t(c));
        const std::vector<double> y = run(engine, x, 300 + uint32_t(c));
        if (length == 0) {
            for (double v : y) ASSERT_EQ(v, 0.0);
            continue;
        }
        expectMatches(
            y, checkPositions(x.size(), size_t(length), 400 + uint32_t(c)),
            [&](size_t t) { return directConvolution(h, gain, x, int64_t(t)); }, 1e-11);
    }
}

// The output does not depend on how the input is split into calls (every bin goes through the same
// operations), and a reset starts the engine over exactly.
TEST_F(ConvolutionEngine, AnySplitGivesTheSameOutput) {
    const std::vector<double> h = randomImpulse(20000, 1);
    const std::vector<double> x = randomSignal(50000, 2);
    TConvolutionEngine* e = newEngine();
    e->load(h.data(), int32_t(h.size()), 0.7);
    const std::vector<double> y1 = run(e, x, 10, 1); // single samples
    e->reset();
    const std::vector<double> y2 = run(e, x, 11, 2048); // long calls
    ASSERT_EQ(y1, y2);
}

// A null input is silence: the engine plays out what it holds, the convolution of the input that came before,
// as with zeros given, down to the transforms' rounding once the impulse's length has passed (for every size
// class and random call splits); the same when told it plays out (the products of the input's last blocks
// made as they fall due), and after a reset it starts over as a fresh engine.
TEST_F(ConvolutionEngine, ANullInputPlaysOutWhatItHolds) {
    for (const auto& [length, playOut] : {std::pair{60, false},
                                          {3000, false},
                                          {20000, false},
                                          {100000, false},
                                          {60, true},
                                          {3000, true},
                                          {20000, true},
                                          {100000, true}}) {
        SCOPED_TRACE(testing::Message() << "impulse length " << length << (playOut ? ", played out" : ""));
        const std::vector<double> h = randomImpulse(size_t(length), 20 + uint32_t(length));
        std::vector<double> x = randomSignal(size_t(length) + 9000, 30 + uint32_t(length));
        const size_t heard = x.size() / 2; // from here on silence
        TConvolutionEngine* zeros = newEngine();
        TConvolutionEngine* nulls = newEngine();
        zeros->load(h.data(), length, 0.8);
        nulls->load(h.data(), length, 0.8);
        std::fill(x.begin() + std::ptrdiff_t(heard), x.end(), 0.0);
        const std::vector<double> expected = run(zeros, x, 40);
        std::vector<double> y(x.size() + size_t(length));
        std::mt19937 rng(50);
        for (size_t t = 0; t < y.size();) {
            // Played out in calls of a few samples, so that calls end all along the head's line of past
            // inputs.
            const size_t longest = playOut && t >= heard ? 8 : 700;
            const auto n =
                std::min<size_t>(std::uniform_int_distribution<size_t>(1, longest)(rng), y.size() - t);
            if (playOut && t >= heard) nulls->playOut();
            nulls->process(t < heard ? x.data() + t : nullptr, y.data() + t,
                           int32_t(std::min(n, t < heard ? heard - t : n)));
            t += std::min(n, t < heard ? heard - t : n);
        }
        for (size_t t = 0; t < expected.size(); ++t) ASSERT_NEAR(y[t], expected[t], 1e-11) << t;
        // Past the impulse's length only the transforms' rounding is left.
        for (size_t t = heard + size_t(length); t < y.size(); ++t) ASSERT_LT(std::fabs(y[t]), 1e-12) << t;
        nulls->reset();
        zeros->reset();
        const std::vector<double> again = run(nulls, x, 60), fresh = run(zeros, x, 60);
        for (size_t t = 0; t < fresh.size(); ++t) ASSERT_NEAR(again[t], fresh[t], 1e-11) << t;
    }
}

// An engine handed over with a fade (its input ends `fade` samples after the handover, then null): told so at
// the handover, its long block keeps the spectra still to come, the one whose products are under way
// included, so that no stretch of its block's length multiplies more than those few spectra's partitions;
// the output is the same to the bit as an engine that plays out only once its input has ended. Fades of 1
// sample to the long block's length (8,192) at handovers anywhere in its cycle; a fade longer than the block
// leaves the block as it was (its products made at once).
TEST_F(ConvolutionEngine, AFadeOutKeepsTheOutputAndSparesTheLongBlock) {
    const int32_t length = 100000;
    const std::vector<double> h = randomImpulse(size_t(length), 70);
    const std::vector<double> x = randomSignal(60000, 71);
    TConvolutionEngine* e = newEngine();
    e->load(h.data(), length, 0.8);
    ASSERT_EQ(e->blocks.size(), TConvolutionEngine::kMaxBlocks);
    TConvolverBlock* tail = e->blocks[TConvolutionEngine::kMaxBlocks - 1];
    const int32_t b = tail->blockSize;
    for (const auto& [handover, fade] :
         {std::pair{30000, 1}, {30000, 700}, {33333, 4000}, {36000, 8191}, {30001, 8192}, {31000, 20000}}) {
        SCOPED_TRACE(testing::Message() << "handover at " << handover << ", fade " << fade);
        const size_t inputEnd = size_t(handover + fade);
        const size_t total = inputEnd + size_t(length) + 20000;
        // Twice from a reset (the same engine, so the same block grid): told at the handover, and not.
        std::vector<double> y[2];
        // The tail block's products made by the end of each call from the handover on, and where it ended.
        std::vector<std::pair<size_t, uint64_t>> products;
        for (int told : {1, 0}) {
            e->reset();
            y[told].assign(total, 0.0);
            std::mt19937 rng(72 + uint32_t(handover) + uint32_t(told));
            for (size_t t = 0; t < total;) {
                size_t n = size_t(std::uniform_int_distribution<int32_t>(1, 700)(rng));
                if (t < size_t(handover)) n = std::min(n, size_t(handover) - t);
                if (t < inputEnd) n = std::min(n, inputEnd - t);
                n = std::min(n, total - t);
                if (told && t == size_t(handover)) {
                    e->fadeOut(fade);
                    products.push_back({t, tail->productBins});
                }
                if (t == inputEnd) e->playOut();
                e->process(t < inputEnd ? x.data() + t : nullptr, y[told].data() + t, int32_t(n));
                t += n;
                if (told && t > size_t(handover)) products.push_back({t, tail->productBins});
            }
        }
        ASSERT_EQ(y[1], y[0]);
        // The most bins of partition products in any stretch of the block's length (from call ends).
        uint64_t most = 0;
        for (size_t i = 0, j = 0; i < products.size(); ++i) {
            while (j + 1 < products.size() && products[j + 1].first <= products[i].first + size_t(b)) ++j;
            most = std::max(most, products[j].second - products[i].second);
        }
        const uint64_t kept = uint64_t(TConvolverBlock::kKeptSpectraFading) * uint64_t(tail->binCount + 1);
        if (fade <= b)
            EXPECT_LE(most, kept) << tail->activeParts << " partitions";
        else
            EXPECT_GT(most, kept) << "products made at once";
    }
}

// Engines handed over: new engines that have heard only zeros since they were loaded (as the loader hands
// them over) move their long blocks' grids between the transforms of the engines they replace, which play
// out beside them, so that no stretch of 1,024 samples (a host block of 128 at 8X) holds two long
// transforms; handovers at points all over the old engines' cycle. The new engines' output is still the
// convolution of their input, to rounding. A new engine that has heard input keeps its grid.
TEST_F(ConvolutionEngine, HandedOverEnginesTransformBetweenTheOldOnes) {
    const int32_t length = 100000;
    const std::vector<double> h = randomImpulse(size_t(length), 80);
    const std::vector<double> next = randomImpulse(size_t(length), 81);
    const std::vector<double> x = randomSignal(400000, 82);
    constexpr int32_t kCall = 1024;
    CArray<TConvolutionEngine*> old, fresh;
    for (int c = 0; c < 2; ++c) old.add(newEngine());
    for (TConvolutionEngine* e : old) e->load(h.data(), length, 0.8);
    const auto longBlock = [](TConvolutionEngine* e) { return e->blocks[e->blocks.size() - 1]; };
    for (const int32_t handover : {30000, 31234, 33333, 36352, 40000, 41111}) {
        SCOPED_TRACE(testing::Message() << "handover at " << handover);
        std::vector<double> y(static_cast<size_t>(kCall));
        for (TConvolutionEngine* e : old) {
            e->reset();
            for (int32_t t = 0; t < handover; t += kCall)
                e->process(x.data() + t, y.data(), std::min(kCall, handover - t));
            e->playOut();
        }
        // New engines as the loader leaves them: loaded, reset, a run of zeros that reaches every block's
        // kernel.
        for (TConvolutionEngine* e : fresh) destroyEngine(e);
        fresh.clearCount();
        for (int c = 0; c < 2; ++c) fresh.add(newEngine());
        for (TConvolutionEngine* e : fresh) {
            e->load(next.data(), length, 1.1);
            e->settle();
            const std::vector<double> zeros(512, 0.0);
            for (int32_t done = 0; done < 2 * (longBlock(e)->blockSize + longBlock(e)->delayLength);
                 done += 512)
                e->process(zeros.data(), y.data(), 512);
            e->markZeros();
        }
        TConvolutionEngine::staggerLongBlocks(fresh, old);
        // Their last spectrum is zero: the long blocks make no products before their next input-block end,
        // which comes after the first call.
        uint64_t productsBefore = 0;
        for (TConvolutionEngine* e : fresh) productsBefore += longBlock(e)->productBins;
        const int32_t total = 300 * kCall;
        std::vector<double> out(static_cast<size_t>(total));
        for (int32_t t = 0; t < total; t += kCall) {
            uint64_t before = 0, after = 0;
            for (TConvolutionEngine* e : old) before += longBlock(e)->transforms;
            for (TConvolutionEngine* e : fresh) before += longBlock(e)->transforms;
            for (TConvolutionEngine* e : old) e->process(nullptr, y.data(), kCall);
            fresh[0]->process(x.data() + handover + t, out.data() + t, kCall);
            fresh[1]->process(x.data() + handover + t, y.data(), kCall);
            for (TConvolutionEngine* e : old) after += longBlock(e)->transforms;
            for (TConvolutionEngine* e : fresh) after += longBlock(e)->transforms;
            ASSERT_LE(after - before, 1u) << "long transforms in the call at " << t;
            if (t == 0) {
                uint64_t products = 0;
                for (TConvolutionEngine* e : fresh) products += longBlock(e)->productBins;
                EXPECT_EQ(products, productsBefore) << "products of zeros in the first call";
            }
        }
        const std::vector<double> input(x.begin() + handover, x.begin() + handover + total);
        expectMatches(
            out, checkPositions(size_t(total), size_t(length), 83),
            [&](size_t t) { return directConvolution(next, 1.1, input, int64_t(t)); }, 1e-11);
        // Heard input: nothing moves.
        const int32_t at = longBlock(fresh[0])->nextTransformIn();
        EXPECT_FALSE(longBlock(fresh[0])->moveGrid(at % (longBlock(fresh[0])->blockSize / 2) + 1));
        EXPECT_EQ(longBlock(fresh[0])->nextTransformIn(), at);
    }
}

TEST_F(ConvolutionEngine, ZeroLatency) {
    const std::vector<double> x = randomSignal(12000, 3);
    TConvolutionEngine* unit = newEngine();
    const double one = 1.0;
    unit->load(&one, 1, 0.5);
    const std::vector<double> y = run(unit, x, 4);
    for (size_t t = 0; t < x.size(); ++t) ASSERT_EQ(y[t], 0.5 * x[t]) << t;

    std::vector<double> delayed(5001, 0.0);
    delayed[5000] = 1.0;
    TConvolutionEngine* late = newEngine();
    late->load(delayed.data(), int32_t(delayed.size()), 1.5);
    const std::vector<double> z = run(late, x, 5);
    for (size_t t = 0; t < x.size(); ++t) ASSERT_NEAR(z[t], t < 5000 ? 0.0 : 1.5 * x[t - 5000], 1e-13) << t;
}

TEST_F(ConvolutionEngine, BlockPlanBySizeClass) {
    struct TCase {
        int32_t length;
        int32_t headTaps;
        std::vector<int32_t> orders;
        std::vector<int32_t> delays;
    };
    const TCase cases[] = {
        {40, 40, {}, {}},
        {41, 40, {4}, {0}},
        {4096, 40, {4, 6, 8, 10}, {0, 8, 40, 168}},
        {4097, 80, {5, 7, 9}, {0, 16, 80}},
        {17833, 80, {5, 7, 9, 11}, {0, 16, 80, 336}},
        {65537, 80, {5, 7, 9, 11, 13}, {0, 16, 80, 336, 1360}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "impulse length " << c.length);
        TConvolutionEngine* e = newEngine();
        const std::vector<double> h(size_t(c.length), 0.25);
        e->load(h.data(), c.length, 1.0);
        EXPECT_EQ(e->head->count, c.headTaps);
        ASSERT_EQ(e->blocks.size(), int32_t(c.orders.size()));
        for (int32_t i = 0; i < e->blocks.size(); ++i) {
            EXPECT_EQ(e->blocks[i]->order, c.orders[size_t(i)]);
            EXPECT_EQ(e->blocks[i]->delayLength, c.delays[size_t(i)]);
            EXPECT_LT(e->blocks[i]->phase, e->blocks[i]->blockSize / 2);
            EXPECT_GE(e->blocks[i]->pendingParts.length(), 1);
        }
        if (c.length == 41) {
            EXPECT_EQ(e->blocks[0]->pendingParts.length(), 1);
        }
        if (c.length == 4096) {
            EXPECT_EQ(e->blocks[0]->pendingParts.length(), 8);
        }
    }
}

TEST_F(ConvolutionEngine, ResetThenSilenceGivesExactZeros) {
    TConvolutionEngine* e = newEngine();
    const std::vector<double> h = randomImpulse(30000, 6);
    e->load(h.data(), int32_t(h.size()), 1.0);
    run(e, randomSignal(40000, 7), 8);
    e->reset();
    const std::vector<double> y = run(e, std::vector<double>(70000, 0.0), 9);
    for (size_t t = 0; t < y.size(); ++t) ASSERT_EQ(y[t], 0.0) << t;
}

TEST_F(ConvolutionEngine, StaggerSlotsGoToTheLeastUsed) {
    int32_t before[TConvolutionEngine::kSlotCount];
    for (int32_t s = 0; s < TConvolutionEngine::kSlotCount; ++s) before[s] = TConvolutionEngine::slotUse(s);
    ASSERT_EQ(std::count(before, before + 8, 0), 8) << "no other engine lives in this process";
    TConvolutionEngine* first = newEngine();
    TConvolutionEngine* second = newEngine();
    EXPECT_EQ(first->slot, 0);
    EXPECT_EQ(second->slot, 1);
    destroyEngine(first);
    EXPECT_EQ(newEngine()->slot, 0);
    for (int32_t s = 2; s < 8; ++s) EXPECT_EQ(newEngine()->slot, s);
    EXPECT_EQ(newEngine()->slot, 0); // a ninth among eight live engines
    EXPECT_EQ(TConvolutionEngine::slotUse(0), 2);
}

// A new impulse of the same size class and block count keeps every block and FFT object; after every block
// has run as many input blocks as it has partitions past its swap, the output is the pure new convolution.
TEST_F(ConvolutionEngine, ReloadKeepsBlocksAndSwitchesWithoutAGap) {
    TConvolutionEngine* e = newEngine();
    const std::vector<double> h1 = randomImpulse(9000, 10), h2 = randomImpulse(9500, 11);
    e->load(h1.data(), int32_t(h1.size()), 1.0);
    const std::vector<double> x = randomSignal(60000, 12);
    std::vector<double> y(x.size());
    const size_t switchAt = 20000;
    e->process(x.data(), y.data(), int32_t(switchAt));
    std::vector<TConvolverBlock*> kept;
    std::vector<qel::TFFTObject*> ffts;
    for (int32_t i = 0; i < e->blocks.size(); ++i) {
        kept.push_back(e->blocks[i]);
        ffts.push_back(e->blocks[i]->fft);
    }
    e->load(h2.data(), int32_t(h2.size()), 1.0);
    ASSERT_EQ(e->blocks.size(), int32_t(kept.size()));
    for (int32_t i = 0; i < e->blocks.size(); ++i) {
        EXPECT_EQ(e->blocks[i], kept[size_t(i)]);
        EXPECT_EQ(e->blocks[i]->fft, ffts[size_t(i)]);
    }
    e->process(x.data() + switchAt, y.data() + switchAt, int32_t(x.size() - switchAt));
    // The head switches at once, so the first new samples hold the new head and the old tail.
    EXPECT_NEAR(y[switchAt], directConvolution(h2, 1.0, x, int64_t(switchAt)), 1e-9 + std::abs(y[switchAt]));
    // The longest block here (2048, 2.5 blocks and 336 samples late) has surely flushed after 20000 samples.
    std::vector<size_t> late;
    for (size_t t = switchAt + 20000; t < x.size(); t += 7) late.push_back(t);
    expectMatches(
        y, late, [&](size_t t) { return directConvolution(h2, 1.0, x, int64_t(t)); }, 1e-11);
    // No new block when the count stays, a rebuild when the size class changes.
    const std::vector<double> small = randomImpulse(3000, 13);
    e->load(small.data(), int32_t(small.size()), 1.0);
    EXPECT_EQ(e->blocks[0]->order, 4);
    EXPECT_EQ(e->head->count, 40);
}

// One FFT block of 16 samples, phase 0, no delay, one partition holding a unit impulse: 40 samples late.
TEST_F(ConvolutionEngine, BlockDeliversTwoAndAHalfBlocksLate) {
    for (int32_t phase : {0, 3, 7}) {
        SCOPED_TRACE(testing::Message() << "phase " << phase);
        TConvolverBlock* block = TConvolverBlock::create();
        blocks.push_back(block);
        block->setup(&pool, 4, phase, phase == 7 ? 5 : 0);
        const double one = 1.0;
        const double* hp = &one;
        int32_t remaining = 1;
        block->loadKernel(1, &hp, &remaining, 1.0);
        EXPECT_EQ(remaining, 0);
        const std::vector<double> x = randomSignal(500, 14);
        const std::vector<double> y = runInRandomCalls(
            x, 15, 37, [block](const double* in, double* out, int32_t n) { block->process(in, out, n); });
        const size_t delay = 40 + (phase == 7 ? 5 : 0);
        for (size_t t = 0; t < x.size(); ++t) ASSERT_NEAR(y[t], t < delay ? 0.0 : x[t - delay], 1e-14) << t;
    }
}

} // namespace
