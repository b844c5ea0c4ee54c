/*
 * Exercises an ordered red-black map through its public calls and, where structure matters,
 * through node links and colours directly. Tests fill a map with findOrInsert, write to the
 * returned node's value, then check lookups, removals and walks against expected results. The
 * thread running through them is node identity: callers may hold a node pointer while other keys
 * come and go, so many checks compare addresses and not just keys. After structural changes
 * isValid() checks the tree as a whole. Keys cover signed, unsigned, pointer and string types,
 * since each brings its own ordering pitfalls.
 */
#include "Core/CTreeMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace qel {
namespace {

// Gathers addresses in iteration order, lowest key first, so that a caller can compare node
// identity and colour as well as contents. The pointers go stale once their nodes are removed.
template <class Map> std::vector<typename Map::Node*> nodesInOrder(const Map& map) {
    std::vector<typename Map::Node*> nodes;
    for (auto& node : map) nodes.push_back(&node);
    return nodes;
}

TEST(CTreeMap, FindOrInsertReturnsTheSameNodeAndKeepsTheValue) {
    CTreeMap<int32_t, int32_t> map;
    auto* node = map.findOrInsert(5);
    EXPECT_EQ(node->value, 0); // values start empty
    node->value = 42;
    EXPECT_EQ(map.findOrInsert(5), node);
    EXPECT_EQ(node->value, 42);
    EXPECT_EQ(map.size(), 1);
    EXPECT_EQ(map.find(5), node);
    EXPECT_EQ(map.find(6), nullptr);
}

// Ascending keys force the rebalancing: 1 is the root, 2 hangs to its right in red, and 3 under 2
// would give a red node a red child. A left rotation lifts 2 to the root.
TEST(CTreeMap, ThreeInsertsRotateToABlackRootWithRedChildren) {
    CTreeMap<int32_t> set;
    auto* one = set.findOrInsert(1);
    auto* two = set.findOrInsert(2);
    auto* three = set.findOrInsert(3);
    EXPECT_EQ(set.root, two);
    EXPECT_EQ(two->colour, kTreeBlack);
    EXPECT_EQ(two->left, one);
    EXPECT_EQ(two->right, three);
    EXPECT_EQ(one->colour, kTreeRed);
    EXPECT_EQ(three->colour, kTreeRed);

    // Removing the root puts the successor's node (not a copy) in its place.
    EXPECT_TRUE(set.remove(2));
    EXPECT_EQ(set.root, three);
    EXPECT_EQ(three->key, 3);
    EXPECT_EQ(three->colour, kTreeBlack);
    EXPECT_EQ(three->left, one);
    EXPECT_EQ(one->colour, kTreeRed);
    EXPECT_EQ(three->right, nullptr);
    EXPECT_TRUE(set.isValid());
    EXPECT_FALSE(set.remove(2));
}

TEST(CTreeMap, KeyOrders) {
    CTreeMap<int32_t> ints;
    // The extremes catch a comparison done by subtraction: INT32_MIN - 1 does not fit in 32 bits
    // and could order the keys wrongly.
    for (int32_t k : {1, -1, 0, INT32_MIN, INT32_MAX}) ints.findOrInsert(k);
    std::vector<int32_t> intOrder;
    for (auto& node : ints) intOrder.push_back(node.key);
    EXPECT_EQ(intOrder, (std::vector<int32_t>{INT32_MIN, -1, 0, 1, INT32_MAX}));

    CTreeMap<uint64_t> wide;
    // Two of these keys have the top bit set. Compared as signed they would be negative, and 1
    // would come out last instead of first.
    for (uint64_t k : {~uint64_t(0), uint64_t(1), uint64_t(1) << 63}) wide.findOrInsert(k);
    EXPECT_EQ(wide.first()->key, 1u);
    EXPECT_EQ(wide.last()->key, ~uint64_t(0));

    // Pointers compare unsigned.
    CTreeMap<void*, int32_t> pointers;
    // Read as a signed number this address is -16 and would sort before 16. Both pointers serve as
    // keys only and are never dereferenced.
    auto* high = reinterpret_cast<void*>(~uintptr_t(0) - 15);
    auto* low = reinterpret_cast<void*>(uintptr_t(16));
    pointers.findOrInsert(high);
    pointers.findOrInsert(low);
    EXPECT_EQ(pointers.first()->key, low);

    // Strings in code-point order: capitals before small letters.
    CTreeMap<CString, int32_t> names;
    names.findOrInsert(CString("a"));
    names.findOrInsert(CString("B"));
    names.findOrInsert(CString("ab"));
    names.findOrInsert(CString(""));
    std::vector<std::string> nameOrder;
    for (auto& node : names) nameOrder.push_back(node.key.toStdString());
    // The empty string precedes everything, "B" (66) precedes "a" (97), and a prefix precedes its
    // longer form.
    EXPECT_EQ(nameOrder, (std::vector<std::string>{"", "B", "a", "ab"}));
}

TEST(CTreeMap, StringFormsAndCStringsFindTheSameNode) {
    CTreeMap<CString, CString> map;
    auto* node = map.findOrInsert(CString("caf\xE9"));
    node->value = CString("value");
    CString wide;
    wide.assignWide(L"caf\u00E9");
    ASSERT_TRUE(wide.isWide());
    EXPECT_EQ(map.find(wide), node);
    EXPECT_EQ(map.findC("caf\xE9"), node);
    EXPECT_EQ(map.findOrInsertC("caf\xE9"), node);
    // Three near misses: a different last character, a proper prefix of the key, and the key with
    // one more character. A comparison that stopped at the shorter length would wrongly accept the
    // last two.
    EXPECT_EQ(map.findC("cafe"), nullptr);
    EXPECT_EQ(map.findC("caf"), nullptr);
    EXPECT_EQ(map.findC("caf\xE9s"), nullptr);
    auto* added = map.findOrInsertC("b");
    EXPECT_EQ(added->key.toStdString(), "b");
    EXPECT_TRUE(added->value.isEmpty());
    EXPECT_EQ(map.size(), 2);
    EXPECT_TRUE(map.isValid());
}

// Randomised inserts and removals against std::map: the red-black rules hold after every step and
// every node keeps its address (and its value) until it is removed.
TEST(CTreeMap, RandomInsertRemoveKeepsInvariantsAndAddresses) {
    // The fixed seed repeats the same sequence of operations on each run, so a failing step number
    // can be reproduced.
    std::mt19937 random(1234);
    CTreeMap<int32_t, int64_t> map;
    std::map<int32_t, CTreeMap<int32_t, int64_t>::Node*> addresses;
    for (int step = 0; step < 6000; ++step) {
        // Keys run from -350 to 349. With 6000 steps over 700 keys, repeated inserts and removals
        // of absent keys both occur often.
        const int32_t key = int32_t(random() % 700) - 350;
        if (random() % 3 != 0) {
            auto* node = map.findOrInsert(key);
            auto known = addresses.find(key);
            if (known == addresses.end()) {
                EXPECT_EQ(node->value, 0);
                node->value = int64_t(key) * 1000;
                addresses[key] = node;
            } else {
                ASSERT_EQ(node, known->second);
            }
        } else {
            // erase returns 0 or 1 here, so remove must report true exactly when the reference map
            // held the key.
            EXPECT_EQ(map.remove(key), addresses.erase(key) == 1);
        }
        ASSERT_TRUE(map.isValid()) << "step " << step;
        ASSERT_EQ(map.size(), int32_t(addresses.size()));
    }
    for (auto& [key, node] : addresses) {
        ASSERT_EQ(map.find(key), node);
        ASSERT_EQ(node->key, key);
        ASSERT_EQ(node->value, int64_t(key) * 1000);
    }
    // Remove everything in a random order.
    std::vector<int32_t> keys;
    // Only the keys are taken, because the stored node addresses become invalid as the removals
    // proceed.
    for (auto& entry : addresses) keys.push_back(entry.first);
    std::shuffle(keys.begin(), keys.end(), random);
    for (int32_t key : keys) {
        ASSERT_TRUE(map.remove(key));
        ASSERT_TRUE(map.isValid());
    }
    EXPECT_EQ(map.root, nullptr);
    EXPECT_EQ(map.size(), 0);
}

TEST(CTreeMap, NodePointerSurvivesAThousandInsertsAndRemovals) {
    CTreeMap<CString, int32_t> map;
    auto* kept = map.findOrInsert(CString("kept"));
    kept->value = 7;
    for (int i = 0; i < 1000; ++i) map.findOrInsert(CString::fromInt(i, 4, 10))->value = i;
    // Drops the 500 even numbers, which leaves 500 odd ones plus "kept", hence the 501 below.
    for (int i = 0; i < 1000; i += 2) map.remove(CString::fromInt(i, 4, 10));
    EXPECT_EQ(map.find(CString("kept")), kept);
    EXPECT_EQ(kept->key.toStdString(), "kept");
    EXPECT_EQ(kept->value, 7);
    EXPECT_EQ(map.size(), 501);
    EXPECT_TRUE(map.isValid());
}

TEST(CTreeMap, IterationWalksBothWays) {
    CTreeMap<int32_t, int32_t> map;
    for (int32_t k : {5, 3, 8, 1, 4}) map.findOrInsert(k);
    std::vector<int32_t> backwards;
    // prev yields null before the lowest key, which ends the loop.
    for (auto* node = map.last(); node; node = map.prev(node)) backwards.push_back(node->key);
    EXPECT_EQ(backwards, (std::vector<int32_t>{8, 5, 4, 3, 1}));
    EXPECT_EQ(nodesInOrder(map).size(), 5u);
    EXPECT_EQ(CTreeMap<int32_t>().first(), nullptr);
}

// Values that own memory are released with their node; copies are deep and keep the shape.
TEST(CTreeMap, OwnedValuesCopiesAndNesting) {
    CTreeMap<CString, CString> map;
    for (int i = 0; i < 50; ++i)
        map.findOrInsert(CString("a long key that leaves the inline buffer ") + CString::fromInt(i))->value =
            CString("a long value that leaves the inline buffer too ") + CString::fromInt(i);
    CTreeMap<CString, CString> copy(map);
    EXPECT_TRUE(copy.isValid());
    ASSERT_EQ(copy.size(), map.size());
    // Both walks follow key order, so equal indexes pair a node with its copy. The size check
    // above keeps b[i] in range.
    auto a = nodesInOrder(map), b = nodesInOrder(copy);
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_NE(a[i], b[i]);
        EXPECT_EQ(a[i]->key, b[i]->key);
        EXPECT_EQ(a[i]->value, b[i]->value);
        EXPECT_EQ(a[i]->colour, b[i]->colour);
    }
    map.clear();
    EXPECT_EQ(map.size(), 0);
    EXPECT_EQ(copy.size(), 50);

    CTreeMap<int32_t, CTreeMap<CString, CArray<CString*>>> nested;
    nested.findOrInsert(1)->value.findOrInsert(CString("list"))->value.addCString("item");
    // The right-hand side is a full temporary copy, built before the assignment replaces the old
    // contents, so the inner map and its list must survive both steps.
    nested = CTreeMap<int32_t, CTreeMap<CString, CArray<CString*>>>(nested);
    EXPECT_EQ(nested.find(1)->value.findC("list")->value.size(), 1);
}

} // namespace
} // namespace qel
