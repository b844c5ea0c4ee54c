// Ports, links and the block driver: connection operations, planning, mixing, pass-through, latency
// alignment, timers and the prepare protocol.
#include "GraphTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace qel::test {
namespace {

// Runs small graphs by hand: a test sets up sources, links and sinks, then has the source emit a
// block and calls process() on the consumers in graph order. What a block did is read back from
// the samples a sink recorded, from its change and prepare counters, and from the reference counts
// of pooled blocks. The fixture owns the processes; tests keep raw pointers that stay valid until
// the test ends. Links are counted by both ends, so an emitted block normally has to be consumed
// before its count is checked again.
class ProcessGraph : public ::testing::Test {
protected:
    // The vector takes ownership and the caller gets a plain pointer, so a test must not delete
    // what it gets here.
    template <class P> P* add() {
        auto* p = graph.make(new P());
        processes.emplace_back(p);
        return p;
    }
    // Declared before the processes and therefore destroyed after them, so the graph instance
    // still exists while they are torn down.
    TGraphInstance graph;
    std::vector<std::unique_ptr<CAudioProcessBase>> processes;
};

TEST_F(ProcessGraph, LinkFormatBumpsTheConsumerOnceOnlyOnADifference) {
    auto* q = add<CTestSink>();
    CAudioPortLink* link = q->createPortLink(0, 0);
    EXPECT_EQ(q->changeCount, 1u); // the constructor's
    TChannelFormatEntry f[2];
    f[0].key = 0;
    f[1].key = 1;
    f[1].latency = 10;
    // The new link has no such format yet, so the first call counts as a difference; the identical
    // call after it must not.
    link->setFormat(f, 2, 48000.0);
    EXPECT_EQ(q->changeCount, 2u);
    link->setFormat(f, 2, 48000.0);
    EXPECT_EQ(q->changeCount, 2u);
    // Each case changes a single property of the format, so a comparison that skips this property
    // fails under its own name.
    struct TCase {
        const char* what;
        std::function<void(TChannelFormatEntry*, uint32_t&, double&)> change;
    };
    const TCase cases[] = {
        {"rate", [](TChannelFormatEntry*, uint32_t&, double& r) { r = 44100.0; }},
        {"count", [](TChannelFormatEntry*, uint32_t& n, double&) { n = 1; }},
        {"group", [](TChannelFormatEntry* e, uint32_t&, double&) { e[1].group = 3; }},
        {"latency", [](TChannelFormatEntry* e, uint32_t&, double&) { e[1].latency = 11; }},
        {"port", [](TChannelFormatEntry* e, uint32_t&, double&) { e[1].key = 17; }},
    };
    // The baseline is set again before each case, since the previous case left its altered format
    // on the link. That reset may bump the counter itself, which is why the count is read only
    // after it.
    for (const TCase& c : cases) {
        TChannelFormatEntry g[2] = {f[0], f[1]};
        uint32_t n = 2;
        double rate = 48000.0;
        link->setFormat(g, n, rate);
        const uint32_t before = q->changeCount;
        c.change(g, n, rate);
        link->setFormat(g, n, rate);
        EXPECT_EQ(q->changeCount, before + 1) << c.what;
    }
}

TEST_F(ProcessGraph, EmptyContainerPassesPortZeroAndChildrenTakeItsConnections) {
    auto* source = add<CTestSource>();
    auto* container = add<CTestContainer>();
    auto* q1 = add<CTestSink>();
    auto* q2 = add<CTestSink>();
    source->configure({0, 1}, 48000.0);
    source->addInputLink(container, 0, 0);
    container->addInputLink(q1, 3, 1); // the own port number is not used without children
    container->addInputLink(q2, 0, 0);
    ASSERT_NE(q1->findPort(3), nullptr);
    ASSERT_EQ(q1->findPort(3)->inLinks.size(), 1);
    // The connection asked for source port 1, but an empty container hands on its input port 0, so
    // the link carries 0.
    EXPECT_EQ(q1->findPort(3)->inLinks[0]->sourcePort, 0u);

    // Producers run before consumers; a sink called ahead of the container would find no block for
    // this round.
    auto block = [&] {
        source->emit(64);
        container->process();
        q1->process();
        q2->process();
    };
    block();
    // The sink files its samples under 100 * port + channel, so channel 1 of port 3 is found at
    // 301.
    EXPECT_EQ(q1->samples[300 + 1].size(), 64u);
    EXPECT_EQ(q1->samples[300 + 1][5], source->value(1, 5));
    EXPECT_EQ(q2->samples[0][7], source->value(0, 7));

    // A first child takes both connections over; the pass-through links go.
    auto* child = add<CTestGain>();
    child->gain = 2.0;
    container->addSubProcess(child);
    EXPECT_TRUE(container->port0->passConnections.isEmpty());
    EXPECT_EQ(child->outConnections.size(), 2);
    ASSERT_EQ(q1->findPort(3)->inLinks.size(), 1);
    // The child's links follow the order in which the container was connected, so the first one is
    // q1's.
    EXPECT_EQ(q1->findPort(3)->inLinks[0], child->outLinks[0]);
    // With a child present the port number given to addInputLink counts again: 1 instead of the
    // pass-through's 0.
    EXPECT_EQ(q1->findPort(3)->inLinks[0]->sourcePort, 1u);
    // The last child gone: the pass-through links are back.
    container->removeSubProcess(child);
    // The container remembers its own connections, so both return without being added a second
    // time.
    EXPECT_EQ(container->port0->passConnections.size(), 2);
    EXPECT_TRUE(child->outConnections.isEmpty());
    EXPECT_EQ(q1->findPort(3)->inLinks.size(), 1);
    EXPECT_EQ(q2->port0->inLinks.size(), 1);
    block();
    // Samples accumulate over blocks: the first block filled 0 to 63, so index 7 of the second one
    // is 71.
    EXPECT_EQ(q2->samples[0][64 + 7], source->value(0, 64 + 7));

    // Removing a connection never made changes nothing.
    const uint32_t changes = q2->changeCount;
    // The connection to q2 uses port 0, so naming port 1 matches nothing; the source in the next
    // call was linked only to the container.
    container->removeInputLink(q2, 1, 0);
    source->removeInputLink(q2, 0, 0);
    EXPECT_EQ(container->outConnections.size(), 2);
    EXPECT_EQ(q2->changeCount, changes);
}

TEST_F(ProcessGraph, LeafFeedsMoreThanSixteenConsumers) {
    auto* source = add<CTestSource>();
    source->configure({0}, 48000.0);
    std::vector<CTestSink*> sinks;
    for (int i = 0; i < 20; ++i) {
        sinks.push_back(add<CTestSink>());
        source->addInputLink(sinks.back(), 0, 0);
    }
    // This is the index of the last connection, so twenty connections give 19.
    EXPECT_EQ(source->lastOutConnection, 19);
    const std::vector<double*> sent = source->emit(32);
    // One block serves all twenty links, with one reference for each link and none kept by the
    // source.
    EXPECT_EQ(pooledBlockRefCount(sent[0]), 20u);
    for (CTestSink* s : sinks) s->process();
    for (CTestSink* s : sinks) EXPECT_EQ(s->samples[0][31], source->value(0, 31));
    source->removeInputLink(sinks[4], 0, 0);
    EXPECT_EQ(source->outLinks.size(), 19);
    // Removal closes the gap and keeps the order: the sink that was sixth moves to index 4.
    EXPECT_EQ(source->outLinks[4], sinks[5]->port0->inLinks[0]);

    // A block handed to a consumer that goes before it runs comes back with the link.
    double* again = source->emit(32)[0];
    // Nineteen links are left, and the test's own reference makes 20. It keeps the block alive so
    // that the count can still be read after the last sink has run.
    ++pooledBlockRefCount(again);
    EXPECT_EQ(pooledBlockRefCount(again), 20u);
    source->removeInputLink(sinks[0], 0, 0);
    EXPECT_EQ(pooledBlockRefCount(again), 19u);
    // Sinks 0 and 4 have lost their links, so the other eighteen take the count from 19 down to
    // the test's own 1.
    for (size_t i = 1; i < sinks.size(); ++i)
        if (i != 4) sinks[i]->process();
    EXPECT_EQ(pooledBlockRefCount(again), 1u);
    releasePooledBlock(again);
}

TEST_F(ProcessGraph, FindPortChannelsFallsBackToTheLastChannelOfTheGroup) {
    auto* source = add<CTestSource>();
    auto* q = add<CTestSink>();
    TChannelFormatEntry f[3];
    f[0].key = 0;
    f[0].group = 1;
    f[1].key = 1;
    f[1].group = 1;
    f[2].key = 2;
    f[2].group = 2;
    source->setFormat(f, 3, 48000.0);
    source->addInputLink(q, 0, 0);
    source->emit(16);
    q->process();
    // Each request is a pair of channel key and group: key 5 does not exist in group 1, {2, 2} is
    // an exact match, and key 0 exists but not in group 7.
    const uint32_t missingKey[2] = {5, 1}, exact[2] = {2, 2}, noGroup[2] = {0, 7};
    const uint32_t* one[1] = {missingKey};
    TChannelSource** out[2];
    q->findPortChannels(out, one, 1, 0);
    // Group 1 holds the channels at index 0 and 1, so the unmatched key 5 lands on index 1.
    EXPECT_EQ(out[0], &q->port0->channelInputs[1]);
    const uint32_t* two[2] = {exact, missingKey};
    q->findPortChannels(out, two, 2, 0);
    EXPECT_EQ(out[0], &q->port0->channelInputs[2]);
    // The same request that fell back when asked alone gets nothing as the second of two.
    EXPECT_EQ(out[1], nullptr);
    const uint32_t* none[1] = {noGroup};
    q->findPortChannels(out, none, 1, 0);
    EXPECT_EQ(out[0], nullptr);
    // A port that does not exist gives null rather than an error.
    q->findPortChannels(out, one, 1, 4);
    EXPECT_EQ(out[0], nullptr);
    TChannelSource** single = nullptr;
    q->findPortChannel(&single, 0, 0, 1);
    EXPECT_EQ(single, &q->port0->channelInputs[0]);
}

// Several links into one channel combine by the definition's mode; the inputs keep their references
// until the block is released.
TEST_F(ProcessGraph, ChannelsWithSeveralInputsMix) {
    // The expected value takes one sample per input in link order and combines them.
    struct TCase {
        EInputComboMode mode;
        int inputs;
        std::function<double(const std::vector<double>&)> expected;
    };
    const TCase cases[] = {
        {comboSum, 2, [](const std::vector<double>& v) { return v[1] + v[0]; }},
        {comboAvg, 5,
         [](const std::vector<double>& v) { return ((v[4] + v[3] + v[2] + v[1]) + v[0]) * (1.0 / 5); }},
        {comboMax, 3, [](const std::vector<double>& v) { return std::max(std::max(v[2], v[1]), v[0]); }},
        {comboSum, 9,
         [](const std::vector<double>& v) {
             // Floating-point sums depend on the order of addition, so the expected value spells
             // it out: the last four inputs first, then three more onto the partial sum, then the
             // remaining two.
             const double first = v[8] + v[7] + v[6] + v[5];
             const double second = first + v[4] + v[3] + v[2];
             return second + v[1] + v[0];
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inputs << " inputs");
        CAudioProcessDefBase def;
        def.inputComboMode = c.mode;
        auto* q = add<CTestSink>();
        q->definition = &def;
        std::vector<CTestSource*> sources;
        for (int i = 0; i < c.inputs; ++i) {
            sources.push_back(add<CTestSource>());
            sources.back()->configure({0}, 48000.0);
            // Each source has its own frequency and amplitude, so an input that is dropped or
            // taken twice changes the result. The index is captured by value because the function
            // outlives the loop step.
            sources.back()->value = [i](int32_t, int64_t n) {
                return std::sin(0.1 * double(n) * (i + 1)) * (i + 1);
            };
            sources.back()->addInputLink(q, 0, 0);
        }
        std::vector<double*> inputs;
        for (CTestSource* s : sources) inputs.push_back(s->emit(48)[0]);
        // The hook runs inside process(), while the mixed block is in use and the inputs are not
        // yet released. It refers to locals of this round, which holds because each round makes
        // its own sink and runs it once.
        q->hook = [&](CTestSink* sink) {
            for (double* b : inputs) EXPECT_EQ(pooledBlockRefCount(b), 2u); // the link's and ours
            // The mix goes into a block of its own; writing into an input would spoil it for other
            // holders.
            EXPECT_NE(sink->port0->channelInputs[0]->buffer, inputs[0]);
        };
        for (double* b : inputs) ++pooledBlockRefCount(b); // watch them past the release
        q->process();
        for (double* b : inputs) EXPECT_EQ(pooledBlockRefCount(b), 1u);
        for (int n = 0; n < 48; ++n) {
            std::vector<double> v;
            for (int i = 0; i < c.inputs; ++i) v.push_back(inputs[size_t(i)][n]);
            ASSERT_DOUBLE_EQ(q->samples[0][size_t(n)], c.expected(v)) << n;
        }
        for (double* b : inputs) releasePooledBlock(b);
        // The sink lives until the fixture goes but the definition ends with this round, so the
        // pointer must be cleared here.
        q->definition = nullptr;
    }
}

TEST_F(ProcessGraph, EntriesOfAnotherSourcePortAreIgnored) {
    auto* source = add<CTestSource>();
    auto* q = add<CTestSink>();
    source->configure({16, 17}, 48000.0); // the producer's port 1
    source->addInputLink(q, 0, 0);        // but the link carries port 0
    auto* other = add<CTestSource>();
    other->configure({0}, 48000.0);
    other->addInputLink(q, 0, 1);
    source->emit(16);
    other->emit(16);
    q->process();
    // Neither link finds an entry for its source port: the first wants port 0 and sees keys 16 and
    // 17, the second wants port 1 and sees key 0.
    EXPECT_EQ(q->port0->channelCount, 0u);
    EXPECT_TRUE(q->samples.empty());
}

TEST_F(ProcessGraph, APortAboveZeroGoesAfterItsLastLink) {
    auto* main = add<CTestSource>();
    auto* side = add<CTestSource>();
    auto* q = add<CTestSink>();
    main->configure({0}, 48000.0);
    side->configure({0}, 48000.0);
    main->addInputLink(q, 0, 0);
    side->addInputLink(q, 2, 0);
    main->emit(16);
    side->emit(16);
    q->process();
    EXPECT_EQ(q->samples[200][3], side->value(0, 3));
    side->removeInputLink(q, 2, 0);
    // Removing the link leaves the empty port standing; it goes when the consumer next processes a
    // block.
    ASSERT_NE(q->findPort(2), nullptr);
    main->emit(16);
    q->process();
    EXPECT_EQ(q->findPort(2), nullptr);
    EXPECT_EQ(q->ports.size(), 1);
}

TEST_F(ProcessGraph, TimerFiresAtTheThirdBlockAndKeepsPreparing) {
    auto* source = add<CTestSource>();
    auto* q = add<CTestSink>();
    // At 1024 Hz a block of 256 samples lasts exactly 0.25 s, so the countdown has no rounding
    // error.
    source->configure({0}, 1024.0);
    source->addInputLink(q, 0, 0);
    source->emit(256);
    q->process(); // plans: portRate 1024
    uint8_t fired = 0;
    // Half a second is two blocks: 0.25 s is left after the first, 0 after the second, and the
    // third finds the time used up. The flag is written through the pointer, so it must outlive
    // the timer.
    q->addTimer(0.5, &fired);
    const int before = q->prepares;
    std::vector<int> firedAt;
    for (int block = 1; block <= 4; ++block) {
        source->emit(256);
        q->process();
        if (fired && firedAt.empty()) firedAt.push_back(block);
    }
    EXPECT_EQ(firedAt, std::vector<int>{3});
    // Blocks 1, 2 and 3 each prepare, the firing block included; block 4 does not.
    EXPECT_EQ(q->prepares - before, 3) << "prepares while the timer runs, not after";
}

TEST_F(ProcessGraph, QuietProcessNeitherPlansNorPrepares) {
    auto* source = add<CTestSource>();
    auto* q = add<CTestSink>();
    source->configure({0, 1}, 48000.0);
    source->addInputLink(q, 0, 0);
    source->emit(64);
    q->process();
    EXPECT_EQ(q->prepares, 1);
    // Processing a block uses up the pending changes, those of the constructor and of the new link
    // included.
    EXPECT_EQ(q->changeCount, 0u);
    EXPECT_EQ(q->formatChanged, 0);
    for (int i = 0; i < 5; ++i) {
        source->emit(64);
        q->process();
    }
    EXPECT_EQ(q->prepares, 1);
    // A rate change: planned again, every delay made anew, one prepare of everything.
    source->configure({0, 1}, 44100.0);
    // The change is counted as soon as the source is configured, before a block is sent, and once
    // although two channels are affected.
    EXPECT_EQ(q->changeCount, 1u);
    source->emit(64);
    q->process();
    EXPECT_EQ(q->prepares, 2);
    EXPECT_EQ(q->portRate, 44100.0);
}

// Inputs at latencies 0 and 720 at 48 kHz: the early one is delayed by 720 (fade and ring minimum 720)
// and the sum is exact; a buffer shared with another consumer is copied, not written.
TEST_F(ProcessGraph, EarlyInputsAreAlignedToTheLatestInput) {
    auto* early = add<CTestSource>();
    auto* late = add<CTestSource>();
    auto* q = add<CTestSink>();
    auto* witness = add<CTestSink>();
    early->configure({0}, 48000.0, 0);
    late->configure({0}, 48000.0, 720);
    early->addInputLink(q, 0, 0);
    early->addInputLink(witness, 0, 0);
    late->addInputLink(q, 0, 0);
    for (int block = 0; block < 6; ++block) {
        const std::vector<double*> sent = early->emit(512);
        std::vector<double> copy(sent[0], sent[0] + 512);
        // The extra reference keeps the block from returning to the pool after both sinks have
        // run, so its content can still be compared.
        ++pooledBlockRefCount(sent[0]);
        late->emit(512);
        q->process();
        EXPECT_EQ(std::vector<double>(sent[0], sent[0] + 512), copy) << "shared input written";
        // The witness runs after q, so it would record altered samples if q had delayed the shared
        // block in place.
        witness->process();
        releasePooledBlock(sent[0]);
    }
    // Only the early input needs a delay; the late one already has the target latency.
    ASSERT_EQ(q->alignDelays.size(), 1);
    EXPECT_EQ(q->alignDelays[0]->delay.fadeLength, 720);
    EXPECT_EQ(q->alignDelays[0]->delay.minCapacity, 720);
    EXPECT_EQ(q->inputLatency, 720);
    EXPECT_EQ(q->port0->channels[0].latency, 720u);
    const std::vector<double>& y = q->samples[0];
    ASSERT_EQ(y.size(), 6u * 512);
    for (int64_t i = 0; i < int64_t(y.size()); ++i) {
        // For the first 720 samples the delayed input is silent and only the late one is heard.
        // Equality is exact because a fresh delay starts at its full length without a fade.
        const double delayed = i >= 720 ? early->value(0, i - 720) : 0.0;
        ASSERT_EQ(y[size_t(i)], delayed + late->value(0, i)) << i;
    }
    EXPECT_EQ(witness->samples[0][100], early->value(0, 100));

    // A new rate makes every delay anew (fresh: the new difference is taken at once), with the fade
    // of round(0.015 fs) samples.
    const TAlignDelay* before = q->alignDelays[0];
    early->configure({0}, 44100.0, 0);
    late->configure({0}, 44100.0, 100);
    early->emit(512);
    late->emit(512);
    q->process();
    witness->process();
    ASSERT_EQ(q->alignDelays.size(), 1);
    EXPECT_NE(q->alignDelays[0], before);
    // 0.015 * 44100 is 661.5, which rounds up to 662.
    EXPECT_EQ(q->alignDelays[0]->delay.fadeLength, 662);
    EXPECT_EQ(q->alignDelays[0]->delay.tap.delay, 100);
    EXPECT_FALSE(q->alignDelays[0]->delay.tap.fading);
}

} // namespace
} // namespace qel::test
