// Visualisation payloads and packets: item framing, the factory's skipping of types without a
// class, v-scope layout, copies by type, and damaged input that must fail without harm.
#include "Audio/CAudioVizData.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Support/ErrorText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace qel::test {
namespace {

std::vector<uint8_t> bytesOf(const CWriteSeqBuffer& out) {
    std::vector<uint8_t> v(size_t(out.getSize()));
    out.copyTo(v.data());
    return v;
}

void putU32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

CAudioVizDataMeter* meter(double level, double peak) {
    auto* m = new CAudioVizDataMeter();
    m->channel = 1;
    m->group = 3;
    m->stackIndex = 2;
    m->time = 1.25;
    m->level = level;
    m->peakLevel = peak;
    return m;
}

TEST(VizData, MeterItemIsFramedAndReadsBack) {
    CAudioVizDataMeter* m = meter(0.5, 0.75);
    CWriteSeqBuffer out, scratch;
    ASSERT_EQ(errorText(m->writeItem(out, scratch)), "");
    const std::vector<uint8_t> b = bytesOf(out);
    ASSERT_EQ(b.size(), 48u);
    uint32_t type, length;
    std::memcpy(&type, b.data(), 4);
    std::memcpy(&length, b.data() + 4, 4);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(length, 40u);

    CMemoryReader in(b.data(), int32_t(b.size()));
    CAudioVizData* read = nullptr;
    ASSERT_EQ(errorText(CAudioVizData::createFromStream(in, read)), "");
    auto* r = dynamic_cast<CAudioVizDataMeter*>(read);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->channel, 1u);
    EXPECT_EQ(r->group, 3u);
    EXPECT_EQ(r->stackIndex, 2u);
    EXPECT_EQ(r->time, 1.25);
    EXPECT_EQ(r->slot, CAudioVizData::kOwnSlot);
    EXPECT_EQ(r->level, 0.5);
    EXPECT_EQ(r->peakLevel, 0.75);
    EXPECT_EQ(r->refCount, 1u);
    delete read;
    delete m;
}

TEST(VizData, EveryClassRoundTripsAndClonesByType) {
    auto* info = new CAudioVizDataInfo();
    info->text = "Ünïcode";
    info->value = 77;
    auto* spec = new CAudioVizDataSpectrum();
    for (int i = 0; i < 20; ++i) spec->bins.add(i * 0.5);
    spec->scalar0 = 2.5, spec->scalar1 = 3, spec->scalar2 = 4, spec->scalar3 = 5.5, spec->scalar4 = 6;
    auto* scope = new CAudioVizDataVScope();
    scope->gridSizes.add(2);
    scope->gridSizes.add(3);
    scope->updateLayout(true);
    for (int i = 0; i < scope->values.size(); ++i) scope->values[i] = float(i);
    std::vector<CAudioVizData*> items{meter(0.1, 0.2), info, spec, scope};
    for (CAudioVizData* item : items) {
        item->time = 9.0;
        SCOPED_TRACE(testing::Message() << "item type " << item->type);
        CWriteSeqBuffer out, scratch;
        ASSERT_EQ(errorText(item->writeItem(out, scratch)), "");
        CAudioVizData* copy = item->clone();
        CWriteSeqBuffer out2;
        ASSERT_EQ(errorText(copy->writeItem(out2, scratch)), "");
        EXPECT_EQ(bytesOf(out), bytesOf(out2));
        const std::vector<uint8_t> b = bytesOf(out);
        CMemoryReader in(b.data(), int32_t(b.size()));
        CAudioVizData* read = nullptr;
        ASSERT_EQ(errorText(CAudioVizData::createFromStream(in, read)), "");
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->type, item->type);
        CWriteSeqBuffer out3;
        ASSERT_EQ(errorText(read->writeItem(out3, scratch)), "");
        EXPECT_EQ(bytesOf(out3), b);
        delete read;
        delete copy;
        delete item;
    }
}

TEST(VizData, ScopeLayoutAndPlainCopies) {
    CAudioVizDataVScope scope;
    scope.gridSizes.add(2);
    scope.gridSizes.add(3);
    scope.updateLayout(true);
    ASSERT_EQ(scope.values.size(), 13);
    for (float v : scope.values) EXPECT_EQ(v, 0.0f);
    ASSERT_EQ(scope.grids.size(), 2);
    EXPECT_EQ(scope.grids[0], scope.values.begin());
    EXPECT_EQ(scope.grids[1], scope.values.begin() + 4);
    CAudioVizDataVScope* copy = static_cast<CAudioVizDataVScope*>(scope.clone());
    EXPECT_EQ(copy->grids[1], copy->values.begin() + 4);
    delete copy;

    for (uint32_t type : {2u, 9u}) {
        CAudioVizData plain(type);
        plain.channel = 5;
        plain.time = 2.0;
        plain.refCount = 3;
        CAudioVizData* c = plain.clone();
        EXPECT_EQ(c->type, 2u);
        EXPECT_EQ(c->channel, 5u);
        EXPECT_EQ(c->time, 2.0);
        EXPECT_EQ(c->refCount, 1u);
        EXPECT_EQ(c->next, nullptr);
        delete c;
    }
}

TEST(VizData, FactorySkipsTypesWithoutClassAndReadsTheNextItem) {
    // Type 2 with 24 bytes, type 9 with 5 bytes, then a meter.
    std::vector<uint8_t> b;
    putU32(b, 2);
    putU32(b, 24);
    b.insert(b.end(), 24, 0xAB);
    putU32(b, 9);
    putU32(b, 5);
    b.insert(b.end(), 5, 0xCD);
    CAudioVizDataMeter* m = meter(0.3, 0.4);
    CWriteSeqBuffer out, scratch;
    ASSERT_EQ(errorText(m->writeItem(out, scratch)), "");
    const std::vector<uint8_t> item = bytesOf(out);
    b.insert(b.end(), item.begin(), item.end());
    delete m;

    CMemoryReader in(b.data(), int32_t(b.size()));
    CAudioVizData* read = new CAudioVizDataMeter(); // held before: deleted by each success
    ASSERT_EQ(errorText(CAudioVizData::createFromStream(in, read)), "");
    EXPECT_EQ(read, nullptr);
    ASSERT_EQ(errorText(CAudioVizData::createFromStream(in, read)), "");
    EXPECT_EQ(read, nullptr);
    ASSERT_EQ(errorText(CAudioVizData::createFromStream(in, read)), "");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(static_cast<CAudioVizDataMeter*>(read)->level, 0.3);
    delete read;
}

TEST(VizData, DamagedItemsFailAndKeepWhatWasHeld) {
    auto base = [](std::vector<uint8_t>& b, uint32_t type) {
        putU32(b, type);
        putU32(b, 0); // length: not used by classes that read themselves
        b.insert(b.end(), 24, 0);
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> b; // cut inside the header
        putU32(b, 0);
        cases.push_back({"cut header", b});
    }
    {
        std::vector<uint8_t> b;
        base(b, 0);
        b.insert(b.end(), 10, 0); // meter cut inside its levels
        cases.push_back({"cut meter", b});
    }
    {
        std::vector<uint8_t> b;
        base(b, 3);
        putU32(b, 0xFFFFFFF0u); // a spectrum that claims four billion bins
        b.insert(b.end(), 64, 0);
        cases.push_back({"huge spectrum", b});
    }
    {
        std::vector<uint8_t> b;
        base(b, 4);
        putU32(b, 0x40000000u); // values
        cases.push_back({"huge scope", b});
    }
    {
        std::vector<uint8_t> b;
        base(b, 4);
        putU32(b, 4); // 4 values where grids {2, 3} need 13
        b.insert(b.end(), 16, 0);
        putU32(b, 2);
        putU32(b, 2);
        putU32(b, 3);
        cases.push_back({"short scope", b});
    }
    {
        std::vector<uint8_t> b;
        putU32(b, 7);
        putU32(b, 0x7FFFFFFF); // an unknown item longer than the data
        b.insert(b.end(), 8, 0);
        cases.push_back({"cut unknown", b});
    }
    {
        std::vector<uint8_t> b;
        base(b, 1);
        putU32(b, 0xFFFFFFFFu); // info text length
        cases.push_back({"huge text", b});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMemoryReader in(c.bytes.data(), int32_t(c.bytes.size()));
        CAudioVizData* held = meter(0.9, 0.9);
        CAudioVizData* before = held;
        EXPECT_NE(errorText(CAudioVizData::createFromStream(in, held)), "");
        EXPECT_EQ(held, before);
        delete held;
    }
}

TEST(VizData, ReleaseDeletesOnTheLastReference) {
    CAudioVizData* m = meter(0, 0);
    m->refCount = 2;
    m->release();
    EXPECT_EQ(m->refCount, 1u);
    m->release(); // deleted; a leak checker would see it otherwise
}

} // namespace
} // namespace qel::test
