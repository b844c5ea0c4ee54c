// The stock of objects made ahead: room, takes and misses, objects given back, trims.
#include "Core/CStock.h"

#include "Support/AudioThreadProbe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel::test {
namespace {

int freedItems = 0;

struct TItem {
    int value = 0;
};

struct TCountFree {
    void operator()(TItem* item) const {
        ++freedItems;
        delete item;
    }
};

using TItemStock = CStock<TItem, TCountFree>;

// One step of a row: reserve n (R), add room n (A), remove room n (D), set room n (S), trim (X),
// take n (T), give back n of those taken (G), give back n made outside the stock (N).
struct TStep {
    char op;
    int n;
};

struct TStockCase {
    const char* name;
    std::vector<TStep> steps;
    int kept;
    int room;
    uint64_t misses;
    int freed; // by the stock, before its destructor
};

const TStockCase kStockCases[] = {
    {"reserved objects are taken", {{'R', 3}, {'T', 3}}, 0, 3, 0, 0},
    {"a take past the kept ones is a miss", {{'R', 2}, {'T', 3}}, 0, 2, 1, 0},
    {"an empty stock misses", {{'T', 1}}, 0, 0, 1, 0},
    {"taken objects come back", {{'R', 2}, {'T', 2}, {'G', 2}}, 2, 2, 0, 0},
    {"room without objects keeps what is given back", {{'A', 2}, {'N', 2}}, 2, 2, 0, 0},
    {"past the room a given back object is freed", {{'A', 1}, {'N', 3}}, 1, 1, 0, 2},
    {"room removed keeps the objects until a trim", {{'R', 4}, {'D', 3}}, 4, 1, 0, 0},
    {"a trim frees beyond the room", {{'R', 4}, {'D', 3}, {'X', 0}}, 1, 1, 0, 3},
    {"room is never below zero", {{'R', 1}, {'D', 5}, {'X', 0}}, 0, 0, 0, 1},
    {"room set anew, then a trim", {{'R', 4}, {'S', 2}, {'X', 0}}, 2, 2, 0, 2},
    {"room set larger keeps more", {{'S', 3}, {'N', 4}}, 3, 3, 0, 1},
    {"given back after room removed: freed", {{'R', 2}, {'T', 2}, {'D', 2}, {'G', 2}}, 0, 0, 0, 2},
    {"reserves add up", {{'R', 2}, {'R', 3}, {'T', 5}, {'G', 5}}, 5, 5, 0, 0},
};

TEST(Stock, TakeGiveBackRoomAndTrim) {
    for (const TStockCase& c : kStockCases) {
        SCOPED_TRACE(c.name);
        freedItems = 0;
        int freedByStock = 0;
        {
            TItemStock stock;
            std::vector<TItem*> taken;
            for (const TStep& step : c.steps) {
                switch (step.op) {
                case 'R':
                    stock.reserve(step.n);
                    break;
                case 'A':
                    stock.addRoom(step.n);
                    break;
                case 'D':
                    stock.removeRoom(step.n);
                    break;
                case 'S':
                    stock.setRoom(step.n);
                    break;
                case 'X':
                    stock.trim();
                    break;
                case 'T':
                    for (int i = 0; i < step.n; ++i)
                        if (TItem* item = stock.take()) taken.push_back(item);
                    break;
                case 'G':
                    for (int i = 0; i < step.n; ++i) {
                        stock.giveBack(taken.back());
                        taken.pop_back();
                    }
                    break;
                case 'N':
                    for (int i = 0; i < step.n; ++i) stock.giveBack(new TItem());
                    break;
                }
            }
            EXPECT_EQ(stock.keptCount(), c.kept);
            EXPECT_EQ(stock.roomCount(), c.room);
            EXPECT_EQ(stock.misses(), c.misses);
            freedByStock = freedItems;
            for (TItem* item : taken) delete item;
            EXPECT_FALSE(stock.giveBack(nullptr));
        }
        EXPECT_EQ(freedByStock, c.freed);
        EXPECT_EQ(freedItems, c.freed + c.kept) << "the stock frees what it keeps when it goes";
    }
}

// The audio thread's side: takes, misses and objects given back within the room touch no allocator and no
// blocking lock.
TEST(Stock, TakeAndGiveBackWithinTheRoomNeitherAllocateNorBlock) {
    QEL_SKIP_WITHOUT_AUDIO_PROBE();
    TItemStock stock;
    stock.reserve(64);
    std::vector<TItem*> taken;
    taken.reserve(65);
    AudioThreadProbe probe;
    for (int i = 0; i < 65; ++i) taken.push_back(stock.take()); // the last one a miss
    for (int i = 0; i < 64; ++i) stock.giveBack(taken[size_t(i)]);
    const ProbeCounts counts = probe.stop();
    EXPECT_EQ(taken.back(), nullptr);
    EXPECT_EQ(stock.misses(), 1u);
    EXPECT_EQ(stock.keptCount(), 64);
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(counts.blockingLocks, 0u);
}

} // namespace
} // namespace qel::test
