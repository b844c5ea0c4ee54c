// The visualisation exchange against a client whose requests are kept: the announced rate from the
// measured tick period (clock replaced), items held until their packet time, the listener filters,
// the idle resets, "stop-viz" and "clear-client", listen ids per listener, damaged packets, and an
// exchange without a client.
#include "ChannelClientSupport.h"
#include "Core/CMemoryReader.h"
#include "Platform/Clock.h"
#include "Support/Registration.h"
#include "UI/CVizExchange.h"

#include <cmath>
#include <functional>

namespace qel::test {
namespace {

uint64_t fakeNowNs = 0;
uint64_t fakeClock() {
    return fakeNowNs;
}

struct TVizSeen {
    std::string name;
    uint32_t channel, group, slot;
    double time;
    bool operator==(const TVizSeen&) const = default;
};

struct TVizListenerSpy : CVizListener {
    void onVizReset() override { ++resets; }
    void onVizData(const CString& name, const CAudioVizData& item) override {
        seen.push_back({name.toStdString(), item.channel, item.group, item.slot, item.time});
    }
    std::vector<TVizSeen> seen;
    int resets = 0;
};

// An item as the collector's writer frames it.
struct TItem {
    double time;
    uint32_t channel = 0, group = 0, slot = CAudioVizData::kOwnSlot;
    double level = 0.0; // level and peak
};

class PacketWriter {
public:
    explicit PacketWriter(double time) { EXPECT_EQ(errorText(out.writeDouble(time)), ""); }
    PacketWriter& group(const char* name, const std::vector<TItem>& items) {
        EXPECT_EQ(errorText(out.writeUInt32(uint32_t(items.size()))), "");
        EXPECT_EQ(errorText(out.writeString(S(name))), "");
        for (const TItem& i : items) {
            CAudioVizDataMeter item;
            item.time = i.time;
            item.channel = i.channel;
            item.group = i.group;
            item.slot = i.slot;
            item.level = item.peakLevel = i.level;
            EXPECT_EQ(errorText(item.writeItem(out, scratch)), "");
        }
        return *this;
    }
    TMessage bytes(bool end = true) {
        if (end) {
            EXPECT_EQ(errorText(out.writeUInt32(0)), "");
        }
        CArray<uint8_t> data;
        out.getData(data);
        return TMessage(data.data, data.data + data.size());
    }

private:
    CWriteSeqBuffer out, scratch;
};

class ChannelVizExchange : public ChannelClientTest {
protected:
    void SetUp() override {
        ChannelClientTest::SetUp();
        ASSERT_EQ(registerCreatorTablesOnce({vizExchangeCreatorTable, updateTimerCreatorTable}), "");
        CVizExchange::clockNs = fakeClock;
        fakeNowNs = 1'000'000'000;
    }
    void TearDown() override {
        ChannelClientTest::TearDown();
        CVizExchange::clockNs = plat::monotonicRawNs;
    }

    // A capture tree with an audio client and an exchange ("client" may name nothing).
    CVizExchange* open(const char* fps, const char* timeout, const char* client = "^client") {
        tree = openCaptureTree(kTagAudioInterfaceClient, "^capture");
        EXPECT_EQ(tree.error, "");
        CTemplateNode node(S(kTagVizExchange), S("viz"));
        node.addAttribute(S(kAttrTimerTag), S("test:timer"));
        if (fps) node.addAttribute(S(kAttrFps), S(fps));
        if (timeout) node.addAttribute(S(kAttrInactiveTimeout), S(timeout));
        node.addAttribute(S(kAttrInterfaceClient), S(client));
        loadError = loadNode(tree.root, node);
        return dynamic_cast<CVizExchange*>(tree.root->findChild(S("viz")));
    }
    CAudioInterfaceClient* client() { return dynamic_cast<CAudioInterfaceClient*>(tree.client); }
    void tick(CVizExchange* viz, double seconds, int count = 1) {
        for (int i = 0; i < count; ++i) {
            fakeNowNs += uint64_t(std::llround(seconds * 1e9));
            dynamic_cast<CTestTimer*>(viz->getTimer())->tick();
        }
    }
    static std::string command(CMemoryReader& reader) {
        CString name;
        EXPECT_EQ(errorText(reader.readString(name)), "");
        return name.toStdString();
    }
    // The rates announced since the last call.
    std::vector<double> takeRates() {
        std::vector<double> rates;
        for (const TMessage& m : tree.capture->sent) {
            CMemoryReader reader(m.data(), int32_t(m.size()));
            if (command(reader) != kCmdRequestVizData) continue;
            uint32_t id = 0;
            double rate = 0;
            EXPECT_EQ(errorText(reader.readUInt32(&id)), "");
            EXPECT_EQ(errorText(reader.readDouble(&rate)), "");
            rates.push_back(rate);
        }
        tree.capture->sent.clear();
        return rates;
    }
    // Commands sent since the last call, with their last uint32_t field (the id of the listen commands).
    std::vector<std::pair<std::string, uint32_t>> takeListens() {
        std::vector<std::pair<std::string, uint32_t>> out;
        for (const TMessage& m : tree.capture->sent) {
            CMemoryReader reader(m.data(), int32_t(m.size()));
            const std::string name = command(reader);
            if (name != kCmdListenViz && name != kCmdUnlistenViz) continue;
            uint32_t id = 0;
            std::memcpy(&id, m.data() + m.size() - 4, 4);
            out.emplace_back(name, id);
        }
        tree.capture->sent.clear();
        return out;
    }
    std::string feed(const TMessage& packet) {
        Bytes message = cmd(kMsgVizData);
        return deliver(client(), append(message, packet).v);
    }

    TCaptureTree tree;
    std::string loadError;
};

TEST_F(ChannelVizExchange, RateAndInactiveLimitComeFromTheAttributes) {
    struct Case {
        const char* fps;
        const char* timeout;
        double rate;
        uint32_t limit;
    };
    for (const Case& c : {Case{"0", "1.0", 1.0, 1}, Case{"-5", "1.0", 1.0, 1}, Case{"30", "0", 30.0, 15},
                          Case{"40", "1.0", 40.0, 40}, Case{"25", "0.1", 25.0, 3}}) {
        SCOPED_TRACE(c.fps ? c.fps : "absent");
        CVizExchange* viz = open(c.fps, c.timeout);
        ASSERT_NE(viz, nullptr);
        EXPECT_EQ(loadError, "");
        EXPECT_EQ(viz->getConfiguredRate(), c.rate);
        EXPECT_EQ(viz->getInactiveLimit(), c.limit);
        // The timer runs at the configured rate and fires before the other timers of its interval.
        auto* timer = dynamic_cast<CTestTimer*>(viz->getTimer());
        ASSERT_NE(timer, nullptr);
        EXPECT_EQ(timer->fps, c.rate);
        EXPECT_EQ(timer->getAttrInt(kAttrOrderAsc), kVizTimerOrder);
        // init attached the exchange and asked for the slot names.
        EXPECT_EQ(client()->getVizProcessor(), viz);
        EXPECT_EQ(tree.capture->sent.back(), cmd(kCmdRequestExportSlotNames).putU32(0).v);
        // A new rate moves the running timer.
        ASSERT_EQ(errorText(viz->setAttributeDouble(S(kAttrFps), 60.0, true)), "");
        EXPECT_EQ(timer->fps, 60.0);
        EXPECT_EQ(viz->getTimer(), timer);
        tree.root->destroy();
        captureRoots.clear();
    }
}

TEST_F(ChannelVizExchange, AnnouncedRateFollowsTheTickPeriodAndNeverPassesIt) {
    CVizExchange* viz = open("30", "1.0");
    ASSERT_NE(viz, nullptr);
    takeRates();
    tick(viz, 1.0 / 30, 100);
    EXPECT_EQ(takeRates(), std::vector<double>(100, 30.0));

    // A user interface far faster than asked: the announced rate climbs to 144 and stays there.
    tick(viz, 1.0 / 200, 400);
    const std::vector<double> rates = takeRates();
    ASSERT_EQ(rates.size(), 400u);
    for (size_t i = 1; i < rates.size(); ++i) {
        EXPECT_GE(rates[i], rates[i - 1]) << i;
        EXPECT_LE(rates[i], 144.0) << i;
    }
    EXPECT_GE(rates.back(), 140.0);
    EXPECT_LE(viz->getRateEstimate(), 144.0);

    // A very slow one: the estimate falls towards 1 and the request says 1, never 0.
    tick(viz, 5.0, 200);
    EXPECT_EQ(takeRates().back(), 1.0);
}

TEST_F(ChannelVizExchange, FutureItemsWaitAndComeBeforeTheNextPacketsOwn) {
    CVizExchange* viz = open("30", "1.0");
    ASSERT_NE(viz, nullptr);
    TVizListenerSpy spy;
    viz->addListener(&spy, S("meter"), kVizAny, kVizAny, kVizAny);

    EXPECT_EQ(feed(PacketWriter(1.0).group("meter", {{2.0, 1}, {1.5, 2}, {2.0, 3}}).bytes()), "");
    EXPECT_TRUE(spy.seen.empty());
    // Items of 1.5 and 2.0 (in their queued order), then the packet's own.
    EXPECT_EQ(feed(PacketWriter(2.0).group("meter", {{0.5, 4}, {2.0, 5}, {2.5, 6}}).bytes()), "");
    std::vector<uint32_t> channels;
    for (const TVizSeen& s : spy.seen) channels.push_back(s.channel);
    EXPECT_EQ(channels, (std::vector<uint32_t>{2, 1, 3, 4, 5}));
    // Names nobody listens to are dropped; "clear-client" drops the queue (6) and resets everybody.
    EXPECT_EQ(feed(PacketWriter(2.0).group("other", {{1.0, 7}}).bytes()), "");
    EXPECT_EQ(deliver(client(), cmd(kMsgClearClient).v), "");
    EXPECT_EQ(spy.resets, 1);
    EXPECT_EQ(feed(PacketWriter(9.0).bytes()), "");
    EXPECT_EQ(spy.seen.size(), 5u);
}

TEST_F(ChannelVizExchange, ListenerFiltersPickTheirItems) {
    CVizExchange* viz = open("30", "1.0");
    ASSERT_NE(viz, nullptr);
    const uint32_t own = CAudioVizData::kOwnSlot;
    struct Case {
        uint32_t slot, group, channel; // the listener's filters
        TItem item;
        bool passes;
    };
    const Case cases[] = {
        // item: time, channel, group, slot
        {kVizAny, kVizAny, kVizAny, {0, 3, 1, own}, true}, // no slot filter takes own-slot items
        {kVizAny, kVizAny, kVizAny, {0, 3, 1, 0}, false},  // ... and no export slot's
        {0, kVizAny, kVizAny, {0, 3, 1, own}, false},      // slot 0 takes only its own
        {0, 5, kVizAny, {0, 3, 1, 0}, true},               // slot items pass every group filter
        {0, 5, 7, {0, 3, 1, 0}, false},                    // but not a channel filter
        {kVizAny, 1, kVizAny, {0, 3, 1, own}, true},       // group 1 matches
        {kVizAny, 2, kVizAny, {0, 3, 1, own}, false},      // group 2 does not
        {kVizAny, kVizAny, 3, {0, 3, 1, own}, true},       // channel 3 matches
        {kVizAny, kVizAny, 4, {0, 3, 1, own}, false},      // channel 4 does not
        {kVizAny, kVizAny, 4, {0, kVizAny, 1, own}, true}, // an all-channel item passes it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.slot << "/" << c.group << "/" << c.channel << " item "
                                        << c.item.slot << "/" << c.item.group << "/" << c.item.channel);
        TVizListenerSpy spy;
        viz->addListener(&spy, S("meter"), c.slot, c.group, c.channel);
        EXPECT_EQ(feed(PacketWriter(1.0).group("meter", {c.item}).bytes()), "");
        EXPECT_EQ(spy.seen.size(), c.passes ? 1u : 0u);
        viz->removeListener(&spy, S("meter"));
    }
}

TEST_F(ChannelVizExchange, IdleListenersAreResetOnceAndStopVizFreezesTheCount) {
    CVizExchange* viz = open("30", "1.0");
    ASSERT_NE(viz, nullptr);
    ASSERT_EQ(viz->getInactiveLimit(), 30u);
    TVizListenerSpy fed, never;
    viz->addListener(&fed, S("meter"), kVizAny, kVizAny, kVizAny);
    viz->addListener(&never, S("meter"), kVizAny, 9, kVizAny);
    EXPECT_EQ(feed(PacketWriter(1.0).group("meter", {{1.0}}).bytes()), "");
    ASSERT_EQ(fed.seen.size(), 1u);
    ASSERT_TRUE(never.seen.empty());

    tick(viz, 1.0 / 30, 30);
    EXPECT_EQ(fed.resets, 0);
    tick(viz, 1.0 / 30);
    EXPECT_EQ(fed.resets, 1);
    tick(viz, 1.0 / 30, 50);
    EXPECT_EQ(fed.resets, 1);
    EXPECT_EQ(never.resets, 0);

    // Data again, then "stop-viz": the count stands still while requests go on.
    EXPECT_EQ(feed(PacketWriter(2.0).group("meter", {{2.0}}).bytes()), "");
    tick(viz, 1.0 / 30, 10);
    takeRates();
    EXPECT_EQ(deliver(client(), cmd(kMsgStopViz).v), "");
    EXPECT_FALSE(viz->isActive());
    tick(viz, 1.0 / 30, 100);
    EXPECT_EQ(takeRates().size(), 100u);
    EXPECT_EQ(viz->findEntry(&fed, S("meter"))->idleTicks, 10u);
    EXPECT_EQ(fed.resets, 1);
    EXPECT_EQ(deliver(client(), cmd(kMsgStartViz).v), "");
    tick(viz, 1.0 / 30, 21);
    EXPECT_EQ(fed.resets, 2);
}

// The audio side answers every request with one meter item of the level the phase gives; the requests
// of the phase's last second are counted.
TEST_F(ChannelVizExchange, MetersAtRestSlowTheRequestsUntilALevelMoves) {
    CVizExchange* viz = open("40", "1.0");
    ASSERT_NE(viz, nullptr);
    TVizListenerSpy spy;
    viz->addListener(&spy, S("meter"), kVizAny, kVizAny, kVizAny);
    takeRates();
    double stamp = 0.0;
    auto run = [&](double seconds, const std::function<double(int)>& level) {
        std::vector<double> rates;
        const int ticks = int(std::lround(seconds * 40));
        for (int i = 0; i < ticks; ++i) {
            tick(viz, 1.0 / 40);
            const std::vector<double> asked = takeRates();
            if (asked.empty()) continue;
            stamp += 0.025;
            EXPECT_EQ(feed(PacketWriter(stamp)
                               .group("meter", {{stamp, 0, 0, CAudioVizData::kOwnSlot, level(i)}})
                               .bytes()),
                      "");
            if (i >= ticks - 40) rates.insert(rates.end(), asked.begin(), asked.end());
        }
        return rates;
    };
    struct Phase {
        const char* what;
        std::function<double(int)> level;
        size_t requests; // in the last second
        double rate;     // the last one announced
    };
    const Phase phases[] = {
        {"a tone", [](int i) { return 0.2 + 0.1 * (i % 2); }, 40, 40.0},
        {"silence", [](int) { return 0.0; }, 10, 10.0},
        {"noise far under the meters", [](int i) { return 1e-8 * (i % 3); }, 10, 10.0},
        {"a steady level", [](int) { return 0.25; }, 10, 10.0},
        {"a level moving by 0.1 dB", [](int i) { return 0.25 * std::pow(1.0116, i); }, 40, 40.0},
        // A slow fade, a fifth of the 0.01 dB that counts as the same level at each request: it moves
        // every fifth request, so the meters never come to rest (a step ten times coarser would let
        // them rest for 50 requests at a time).
        {"a level moving by 0.002 dB", [](int i) { return 0.25 * std::pow(1.00023, i); }, 40, 40.0},
    };
    for (const Phase& p : phases) {
        SCOPED_TRACE(p.what);
        const std::vector<double> rates = run(2.0, p.level);
        EXPECT_EQ(rates.size(), p.requests);
        ASSERT_FALSE(rates.empty());
        EXPECT_EQ(rates.back(), p.rate);
    }
    // Resting, a level that moves is asked for at the full rate from the next tick on.
    run(2.0, [](int) { return 0.0; });
    ASSERT_TRUE(viz->isResting());
    while (takeRates().empty()) tick(viz, 1.0 / 40);
    EXPECT_EQ(feed(PacketWriter(stamp += 0.025)
                       .group("meter", {{stamp, 0, 0, CAudioVizData::kOwnSlot, 0.5}})
                       .bytes()),
              "");
    tick(viz, 1.0 / 40);
    EXPECT_EQ(takeRates(), std::vector<double>{40.0});
    EXPECT_FALSE(viz->isResting());
    EXPECT_EQ(spy.resets, 0);
}

TEST_F(ChannelVizExchange, EveryListenerListensWithItsOwnId) {
    CVizExchange* viz = open("30", "1.0");
    ASSERT_NE(viz, nullptr);
    takeListens();
    TVizListenerSpy a, b;
    viz->addListener(&a, S("meter"), kVizAny, kVizAny, kVizAny);
    viz->addListener(&b, S("meter"), kVizAny, kVizAny, kVizAny);
    viz->addListener(&a, S("meter"), 0, 1, 2); // already there: unchanged
    using L = std::vector<std::pair<std::string, uint32_t>>;
    EXPECT_EQ(takeListens(), (L{{kCmdListenViz, 1}, {kCmdListenViz, 2}}));
    EXPECT_EQ(viz->findEntry(&a, S("meter"))->exportSlot, kVizAny);
    EXPECT_EQ(feed(PacketWriter(1.0).group("meter", {{1.0}}).bytes()), "");
    EXPECT_EQ(a.seen.size(), 1u);
    EXPECT_EQ(b.seen.size(), 1u);

    viz->removeListener(&a, S("meter"));
    viz->removeListener(&a, S("meter"));
    EXPECT_EQ(takeListens(), (L{{kCmdUnlistenViz, 1}}));
    // Release ends the remaining listening and detaches from the client.
    viz->releaseLinks();
    EXPECT_EQ(takeListens(), (L{{kCmdUnlistenViz, 2}}));
    EXPECT_EQ(client()->getVizProcessor(), nullptr);
}

TEST_F(ChannelVizExchange, DamagedMessagesKeepWhatCameBefore) {
    CVizExchange* viz = open("30", "1.0");
    ASSERT_NE(viz, nullptr);
    TVizListenerSpy spy;
    viz->addListener(&spy, S("meter"), kVizAny, kVizAny, kVizAny);
    // A packet cut inside its second group: the error comes back, the first group's items stay
    // delivered and queued.
    TMessage cut = PacketWriter(1.0).group("meter", {{1.0, 1}, {3.0, 2}}).group("meter", {{1.0, 3}}).bytes();
    cut.resize(cut.size() - 10);
    EXPECT_NE(feed(cut), "");
    ASSERT_EQ(spy.seen.size(), 1u);
    EXPECT_EQ(feed(PacketWriter(3.0).bytes()), "");
    ASSERT_EQ(spy.seen.size(), 2u);
    EXPECT_EQ(spy.seen[1].channel, 2u);

    // Export slot names: a whole message replaces them, a cut one changes nothing.
    Bytes names = cmd(kMsgExportSlotNames);
    append(names, Bytes().putU32(2).putU32(0).str("Drums").putU32(3).str("Bus").v);
    EXPECT_EQ(deliver(client(), names.v), "");
    ASSERT_EQ(viz->getExportSlotNames().size(), 2u);
    EXPECT_EQ(viz->getExportSlotNames().at(3).toStdString(), "Bus");
    Bytes cutNames = cmd(kMsgExportSlotNames);
    append(cutNames, Bytes().putU32(3).putU32(1).str("Keys").v);
    EXPECT_NE(deliver(client(), cutNames.v), "");
    EXPECT_EQ(viz->getExportSlotNames().size(), 2u);
    EXPECT_EQ(viz->getExportSlotNames().at(0).toStdString(), "Drums");
}

TEST_F(ChannelVizExchange, WithoutAClientNothingIsSent) {
    CVizExchange* viz = open("30", "1.0", "^missing");
    EXPECT_NE(loadError.find("non-existent"), std::string::npos) << loadError;
    ASSERT_NE(viz, nullptr);
    tree.capture->sent.clear();
    TVizListenerSpy spy;
    viz->addListener(&spy, S("meter"), kVizAny, kVizAny, kVizAny);
    EXPECT_EQ(errorText(viz->onOnTimer()), "");
    viz->releaseLinks();
    EXPECT_TRUE(tree.capture->sent.empty());
    EXPECT_EQ(viz->findEntry(&spy, S("meter")), nullptr);
}

} // namespace
} // namespace qel::test
