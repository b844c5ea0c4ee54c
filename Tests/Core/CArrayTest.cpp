/*
 * Pins how CArray grows, when its elements leave the buffer inside the object for a separate
 * block, and what becomes of content on moves, inserts, removals and destruction. The growth tests
 * share a helper that appends and records capacities; the others drive an array directly. Taken
 * together, the numbers put the inline buffer at 64 bytes: four 16-byte records still fit, while
 * 65 bytes do not.
 */
#include "Core/CArray.h"

#include <gtest/gtest.h>

#include <vector>

using namespace qel;

namespace {

// Appends n default elements one by one, notes a capacity when it differs from the last one noted,
// and stores in firstBlockAt the element count at which the array first left inline storage, or -1
// if it stayed inline.
template <class T> std::vector<int32_t> capacitiesWhileAppending(int n, int* firstBlockAt) {
    CArray<T> a;
    std::vector<int32_t> caps;
    *firstBlockAt = -1;
    for (int i = 0; i < n; ++i) {
        a.add(T{});
        if (caps.empty() || caps.back() != a.capacity) caps.push_back(a.capacity);
        if (*firstBlockAt < 0 && !a.isInline()) *firstBlockAt = i + 1;
    }
    return caps;
}

struct Rec16 {
    uint64_t a, b;
};
struct Rec24 {
    uint64_t a, b, c;
};
struct Rec48 {
    uint64_t v[6];
};

} // namespace

TEST(Array, GrowthSequenceFromEmpty) {
    int firstBlockAt = 0;
    // Each step is the previous capacity times 13/8, rounded down, plus 1: 12 gives 19 + 1 = 20.
    // The 622nd append goes from 621 to 1010, enough for the rest.
    const std::vector<int32_t> expected = {1, 2, 4, 7, 12, 20, 33, 54, 88, 144, 235, 382, 621, 1010};
    EXPECT_EQ(capacitiesWhileAppending<void*>(1000, &firstBlockAt), expected);
}

TEST(Array, AppendLeavesInlineStorageAtTheGrowthStepPastItsInlineCount) {
    struct Case {
        const char* what;
        int firstBlockAt;
        int measured;
    };
    int p, b, w, r16, r24, r48;
    capacitiesWhileAppending<void*>(100, &p);
    capacitiesWhileAppending<uint8_t>(100, &b);
    capacitiesWhileAppending<uint32_t>(100, &w);
    capacitiesWhileAppending<Rec16>(100, &r16);
    capacitiesWhileAppending<Rec24>(100, &r24);
    capacitiesWhileAppending<Rec48>(100, &r48);
    // The move can come before the inline bytes are full, because growth takes whole steps: 7
    // pointers use 56 bytes, and the 8th asks for 12, or 96 bytes.
    const Case cases[] = {{"pointer", 8, p},   {"byte", 55, b},     {"u32", 13, w},
                          {"16-byte", 5, r16}, {"24-byte", 3, r24}, {"48-byte", 2, r48}};
    for (const auto& c : cases) EXPECT_EQ(c.measured, c.firstBlockAt) << c.what;
}

TEST(Array, ContentSurvivesMovesIntoPoolBlocks) {
    CArray<void*> a;
    for (intptr_t i = 0; i < 7; ++i) a.add(reinterpret_cast<void*>(i + 1));
    EXPECT_TRUE(a.isInline());
    a.add(reinterpret_cast<void*>(8));
    EXPECT_FALSE(a.isInline());
    EXPECT_EQ(a.capacity, 12);
#if !QEL_POOL_SYSTEM_HEAP
    EXPECT_EQ(poolBlockSize(a.data), 96u); // 12 pointers from class 5
#endif
    for (intptr_t i = 0; i < 8; ++i) EXPECT_EQ(a[i], reinterpret_cast<void*>(i + 1));

    CArray<uint8_t> bytes;
    bytes.setCapacity(3);
    EXPECT_TRUE(bytes.isInline());
    bytes.add(7);
    bytes.add(8);
    bytes.add(9);
    bytes.setCapacity(65);
    EXPECT_FALSE(bytes.isInline());
    EXPECT_EQ(bytes[0], 7);
    EXPECT_EQ(bytes[2], 9);
    bytes.allocate(10); // drops the content and goes back inline
    EXPECT_TRUE(bytes.isInline());
    EXPECT_EQ(bytes.capacity, 10);

    CArray<Rec48> recs;
    recs.add(Rec48{{1}});
    EXPECT_TRUE(recs.isInline());
    // Two records take 96 bytes, so this append leaves inline storage and the next one moves from
    // block to block.
    recs.add(Rec48{{2}});
    EXPECT_EQ(recs.capacity, 2);
    recs.add(Rec48{{3}});
    EXPECT_EQ(recs.capacity, 4);
    EXPECT_EQ(recs[0].v[0], 1u);
    EXPECT_EQ(recs[2].v[0], 3u);
}

TEST(Array, InsertAndRemoveMoveTheLaterElements) {
    CArray<int32_t> a;
    for (int i = 0; i < 20; ++i) a.add(i);
    a.removeAt(0);
    // Index 5 now holds 6, because the first removal shifted the values down by one.
    a.removeAt(5);
    a.insertAt(0, 100);
    a.insertAt(a.size(), 200);
    const std::vector<int32_t> got(a.begin(), a.end());
    const std::vector<int32_t> expected = {100, 1,  2,  3,  4,  5,  7,  8,  9,  10,
                                           11,  12, 13, 14, 15, 16, 17, 18, 19, 200};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(a.indexOf(7), 6);
    EXPECT_EQ(a.indexOf(6), -1);
    a.setCountZeroed(25);
    EXPECT_EQ(a[24], 0);
}

TEST(Array, AppendingAnElementOfItselfWhileGrowing) {
    CArray<uint64_t> a;
    for (uint64_t i = 0; i < 8; ++i) a.add(i * 3);
    // Capacity goes 12, 20, 33, 54 here, so three of these appends read an element whose storage
    // is being replaced.
    for (int i = 0; i < 40; ++i) a.add(a[0]); // the source moves while the array grows
    for (int i = 8; i < 48; ++i) EXPECT_EQ(a[i], 0u);
}

namespace {
std::vector<int> deletionOrder;
struct Owned : CCheckedObject {
    explicit Owned(int i) : id(i) {}
    ~Owned() override { deletionOrder.push_back(id); }
    int id;
};
} // namespace

TEST(Array, OwnedObjectsAreDeletedLastToFirst) {
    deletionOrder.clear();
    {
        COwnedArray<Owned> a;
        for (int i = 0; i < 10; ++i) a.add(new Owned(i));
        // A null entry is allowed; it adds no id to the order.
        a.add(nullptr);
        a.deleteAt(3);
        EXPECT_EQ(deletionOrder, std::vector<int>{3});
    }
    EXPECT_EQ(deletionOrder, (std::vector<int>{3, 9, 8, 7, 6, 5, 4, 2, 1, 0}));

    COwnedArray<CArray<uint8_t>> byteArrays; // owned byte arrays release storage, then themselves
    auto* bytes = new CArray<uint8_t>;
    bytes->setCapacity(500);
    byteArrays.add(bytes);
}
