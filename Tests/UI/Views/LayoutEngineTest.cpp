// The layout expression engine: op codes, the variable table, constants, propagation and its limits,
// the dependants' lists against a recompute-everything model, and the mended faults (stale
// dependants, stack overrun).
#include "Core/CConsole.h"
#include "UI/CViewArea.h"
#include "UI/CViewAreaSolver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

using namespace qel;
using ::testing::ElementsAre;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// No case in the table below computes 42, so reading this value back means the program's result
// was not stored.
constexpr double kStartValue = 42;

// Builds a program from ops and constant values: a double in the list is pushed as a constant.
struct TWord {
    bool isConst;
    double value;
    uint32_t op;
    // Both constructors stay implicit, so a brace list such as {6.0, 2.0, 7.0, kOpDivOr} turns
    // into words without naming the type.
    TWord(ELayoutOp o) : isConst(false), value(0), op(o) {}
    TWord(double v) : isConst(true), value(v), op(0) {}
    // Gives a program word as it stands, for what the other constructors cannot express: a number
    // outside the op codes, or kOpPushConst without the index that should follow it. The kOpAdd is
    // only there to select the constructor and is overwritten.
    static TWord raw(uint32_t word) {
        TWord w(kOpAdd);
        w.op = word;
        return w;
    }
};

// Pushes constants by appending them to the table directly (NaN and infinity included).
CLayoutProgram makeProgram(CViewAreaSolver& solver, const std::vector<TWord>& words) {
    CLayoutProgram p;
    for (const TWord& w : words) {
        if (w.isConst) {
            // addConstant would not do here: it shares nearly equal entries, so a case could run
            // with a slightly different number than the one written. Each constant gets its own
            // entry, whose index is size() - 1 right after the append.
            solver.constants.add(w.value);
            p.add(kOpPushConst);
            p.add(uint32_t(solver.constants.size() - 1));
        } else {
            p.add(w.op);
        }
    }
    return p;
}

// Value of a variable that starts at kStartValue and gets the program.
double run(const std::vector<TWord>& words) {
    // A new solver for each program keeps cases apart. The start value has to be set before the
    // program, because setProgram evaluates at once: a stored result replaces 42, a failed one
    // leaves it, and value() can be read without a solve.
    CViewAreaSolver solver;
    const int32_t v = solver.allocVariable(nullptr, nullptr);
    solver.setValue(v, kStartValue);
    CLayoutProgram p = makeProgram(solver, words);
    solver.setProgram(v, p);
    return solver.value(v);
}

TEST(LayoutEngine, OpCodesFollowTheirFormulas) {
    struct TCase {
        const char* name;
        std::vector<TWord> words;
        double expected;
    };
    // 257 pushes and 256 additions balance to a single value, 257. Only the depth, one above
    // kLayoutStackSize, can therefore make this program fail, not a wrong number of values at its
    // end.
    std::vector<TWord> deep;
    for (int32_t i = 0; i < kLayoutStackSize + 1; ++i) deep.push_back(1.0);
    for (int32_t i = 0; i < kLayoutStackSize; ++i) deep.push_back(kOpAdd);
    std::vector<TWord> full; // exactly 256 values deep: allowed
    // 256 pushes and 255 additions leave one value, 256 * 1.0 = 256, with the stack completely
    // filled on the way.
    for (int32_t i = 0; i < kLayoutStackSize; ++i) full.push_back(1.0);
    for (int32_t i = 0; i < kLayoutStackSize - 1; ++i) full.push_back(kOpAdd);
    // Operands are written in push order, so the last one is on top: {4, 9, kOpSub} is 4 - 9 = -5,
    // DivOr takes dividend, divisor, fallback, and Clamp takes value, low, high. MaxN finds its
    // count on top of the values. With count 0 it takes none of them and pushes 0, so {4, 0,
    // kOpMaxN} ends with two values and is not stored.
    const TCase cases[] = {
        {"DivOr by 0 gives the fallback", {6.0, 0.0, 7.0, kOpDivOr}, 7},
        {"DivOr by 2 divides", {6.0, 2.0, 7.0, kOpDivOr}, 3},
        {"DivOr by NaN gives the fallback", {6.0, kNaN, 7.0, kOpDivOr}, 7},
        {"DivOr by infinity gives the fallback", {6.0, kInf, 7.0, kOpDivOr}, 7},
        {"Clamp with lo above hi gives hi", {5.0, 10.0, 3.0, kOpClamp}, 3},
        {"Clamp inside", {5.0, 1.0, 9.0, kOpClamp}, 5},
        {"Round 2.5", {2.5, kOpRound}, 3},
        {"Round -2.5", {-2.5, kOpRound}, -3},
        {"Round -2.4", {-2.4, kOpRound}, -2},
        {"Half", {7.0, kOpHalf}, 3.5},
        {"Floor", {-1.5, kOpFloor}, -2},
        {"Max", {4.0, 9.0, kOpMax}, 9},
        {"Min", {4.0, 9.0, kOpMin}, 4},
        {"Sub", {4.0, 9.0, kOpSub}, -5},
        {"Mul", {4.0, 9.0, kOpMul}, 36},
        {"Div", {9.0, 4.0, kOpDiv}, 2.25},
        {"MaxN of 4 9 2, count 3", {4.0, 9.0, 2.0, 3.0, kOpMaxN}, 9},
        {"MaxN count 2.5 rounds to 3", {4.0, 9.0, 2.0, 2.5, kOpMaxN}, 9},
        {"MaxN count 0 gives 0", {0.0, kOpMaxN}, 0},
        {"MaxN negative count counts as 0", {-2.0, kOpMaxN}, 0},
        {"MaxN of negative values", {-5.0, -3.0, 2.0, kOpMaxN}, -3},
        {"word 14 does nothing", {5.0, TWord::raw(14), TWord::raw(1000)}, 5},
        {"256 values deep is fine", full, 256},
        {"Div by 0 leaves the value", {1.0, 0.0, kOpDiv}, kStartValue},
        {"two values left leave the value", {1.0, 2.0}, kStartValue},
        {"no value left leaves the value", {}, kStartValue},
        {"deeper than 256 leaves the value", deep, kStartValue},
        {"underflow leaves the value", {1.0, kOpAdd}, kStartValue},
        {"MaxN count above the values leaves the value", {4.0, 9.0, 3.0, kOpMaxN}, kStartValue},
        {"MaxN count 0 under values leaves two values", {4.0, 0.0, kOpMaxN}, kStartValue},
        {"PushConst without operand leaves the value", {TWord::raw(kOpPushConst)}, kStartValue},
        {"NaN result is not stored", {kNaN}, kStartValue},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.words), c.expected);
    }
}

TEST(LayoutEngine, VariableTableGrowsByChunksAndReusesLastFreedFirst) {
    CViewAreaSolver solver;
    CLayoutVariable* record = nullptr;
    // The second argument receives the address of the new variable's record; callers that need
    // only the index pass null.
    EXPECT_EQ(solver.allocVariable(nullptr, &record), 0);
    EXPECT_EQ(record, solver.record(0));
    EXPECT_EQ(solver.variableCount, 2048);
    for (int32_t i = 1; i < 2048; ++i) EXPECT_EQ(solver.allocVariable(nullptr, nullptr), i);
    EXPECT_EQ(solver.variableCount, 2048);
    // Kept across the growth below to show that a second chunk leaves the first where it is, so
    // record pointers held by callers stay valid.
    CLayoutVariable* first = solver.record(0);
    EXPECT_EQ(solver.allocVariable(nullptr, nullptr), 2048); // the 2049th live variable
    EXPECT_EQ(solver.variableCount, 4096);
    EXPECT_EQ(solver.chunkCount, 2);
    EXPECT_EQ(solver.record(0), first) << "records never move";
    // 7 is freed before 3, so 3 comes back first and then 7. Only when both are used up does the
    // numbering go on at 2049, since 2048 was handed out above.
    solver.freeVariable(7);
    solver.freeVariable(3);
    EXPECT_EQ(solver.allocVariable(nullptr, nullptr), 3);
    EXPECT_EQ(solver.allocVariable(nullptr, nullptr), 7);
    EXPECT_EQ(solver.allocVariable(nullptr, nullptr), 2049);
}

TEST(LayoutEngine, ConstantsShareNearlyEqualEntries) {
    CViewAreaSolver solver;
    const int32_t one = solver.addConstant(1.0);
    // The caller gets the index of 1.0, so a program built with 1.00005 calculates with 1.0. Code
    // that needs the exact number must not rely on addConstant.
    EXPECT_EQ(solver.addConstant(1.00005), one);
    const int32_t zero = solver.addConstant(0.0);
    EXPECT_NE(zero, one);
    EXPECT_EQ(solver.addConstant(0.0), zero);
    EXPECT_EQ(solver.constants.size(), 2);
    const int32_t inf = solver.addConstant(kInf);
    EXPECT_NE(inf, one) << "an infinite constant matches no finite one";
    EXPECT_EQ(solver.constants[inf], kInf);
}

// A tree's root serves as owner, so that the changed list can be watched.
struct SolverWithOwner : ::testing::Test {
    // Must stay declared before the reference below: members are initialised in order, and the
    // reference is bound through root.solver.
    CViewArea root{nullptr, nullptr, false};
    CViewAreaSolver& solver = *root.solver;

    // Taking the list hands it to the caller, who deletes it, and it can be null when nothing was
    // queued. Since taking also empties the queue, each call counts only what was queued after the
    // previous one. The number is of areas, not variables; here every variable has the same owner,
    // the root.
    int32_t changedCount() {
        CAreaList* list = solver.takeChangedList();
        const int32_t n = list ? list->size() : 0;
        delete list;
        return n;
    }
    // addConstant returns the same index for 1.0 each time, so two calls with the same input give
    // word for word the same program.
    CLayoutProgram plusOne(int32_t input) {
        CLayoutProgram p;
        p.pushVar(input);
        p.add(kOpPushConst);
        p.add(uint32_t(solver.addConstant(1.0)));
        p.op(kOpAdd);
        return p;
    }
};

TEST_F(SolverWithOwner, IdenticalProgramEvaluatesAndQueuesOnce) {
    const int32_t a = solver.allocVariable(&root, nullptr);
    const int32_t b = solver.allocVariable(&root, nullptr);
    solver.setValue(a, 5);
    // Discards what the setup queued, so that the counts below belong to setProgram alone.
    changedCount();
    const CLayoutProgram p = plusOne(a);
    const uint64_t before = solver.evaluationCount;
    solver.setProgram(b, p);
    EXPECT_EQ(solver.value(b), 6);
    EXPECT_EQ(changedCount(), 1);
    // The same words again: no evaluation, nothing queued and no second entry on a's dependants,
    // as the three checks below show.
    solver.setProgram(b, p);
    EXPECT_EQ(changedCount(), 0);
    EXPECT_EQ(solver.evaluationCount, before + 1);
    EXPECT_EQ(solver.record(a)->dependants.count, 1) << "linked once";
}

TEST_F(SolverWithOwner, SetValueOfTheSameValueDropsTheProgramSilently) {
    const int32_t a = solver.allocVariable(&root, nullptr);
    const int32_t b = solver.allocVariable(&root, nullptr);
    solver.setValue(a, 5);
    solver.setProgram(b, plusOne(a));
    changedCount();
    // b already holds 5 + 1 = 6, so the value does not change and no area is queued. The program
    // must go all the same, along with b's entry on a's list; otherwise setting a to 10 would turn
    // b into 11.
    solver.setValue(b, 6);
    EXPECT_EQ(changedCount(), 0);
    EXPECT_EQ(solver.record(b)->program.count, 0);
    EXPECT_EQ(solver.record(a)->dependants.count, 0);
    solver.setValue(a, 10);
    EXPECT_EQ(solver.value(b), 6) << "a constant now";
}

TEST_F(SolverWithOwner, MutualPlusOneStopsAtLevel200WithOneLine) {
    const int32_t a = solver.allocVariable(&root, nullptr);
    const int32_t b = solver.allocVariable(&root, nullptr);
    CConsoleCapture capture;
    // b still holds 0, so a becomes 1 here. There is no cycle yet.
    solver.setProgram(a, plusOne(b));
    // Closes the cycle, which is accepted rather than refused: b becomes 2, then a 3, then b 4,
    // each store one level deeper, until the level limit ends it.
    solver.setProgram(b, plusOne(a));
    EXPECT_THAT(capture.lines(), ElementsAre("Too many recursions (level 201)"));
    // Level k stores k + 1, b at odd levels and a at even ones, up to level 200.
    EXPECT_EQ(solver.value(a), 201);
    EXPECT_EQ(solver.value(b), 200);
}

TEST_F(SolverWithOwner, FreeingAnInputTurnsReadersIntoUnlinkedConstants) {
    const int32_t a = solver.allocVariable(&root, nullptr);
    const int32_t b = solver.allocVariable(&root, nullptr);
    const int32_t c = solver.allocVariable(&root, nullptr);
    solver.setValue(a, 2);
    solver.setValue(b, 3);
    CLayoutProgram sum;
    sum.pushVar(a);
    sum.pushVar(b);
    sum.op(kOpAdd);
    solver.setProgram(c, sum);
    EXPECT_EQ(solver.value(c), 5);
    // c reads both a and b. Freeing a makes c a constant with its last value, 5, and must also
    // take c off the list of b, which lives on.
    solver.freeVariable(a);
    EXPECT_EQ(solver.value(c), 5);
    EXPECT_EQ(solver.record(c)->program.count, 0);
    EXPECT_EQ(solver.record(b)->dependants.count, 0) << "no list keeps the reader";
}

// Fault: a reader turned into a constant by freeVariable stayed on the lists of its other inputs. Once
// its record was reused, freeing such an input emptied the unrelated new variable's program.
TEST_F(SolverWithOwner, FreedReaderLeavesNoStaleEntry) {
    const int32_t a = solver.allocVariable(&root, nullptr);
    const int32_t b = solver.allocVariable(&root, nullptr);
    const int32_t c = solver.allocVariable(&root, nullptr);
    const int32_t input = solver.allocVariable(&root, nullptr);
    CLayoutProgram sum;
    sum.pushVar(a);
    sum.pushVar(b);
    sum.op(kOpAdd);
    solver.setProgram(c, sum);
    solver.freeVariable(a); // c becomes a constant
    // Freed after a, so that c's index is the last one freed and the next allocation returns it.
    solver.freeVariable(c);
    const int32_t d = solver.allocVariable(&root, nullptr);
    // Without the reuse, a stale entry on b's list would not point at d and the rest of the test
    // would prove nothing.
    ASSERT_EQ(d, c) << "the record is reused";
    solver.setProgram(d, plusOne(input));
    solver.freeVariable(b); // must not touch d
    solver.setValue(input, 10);
    // d was 0 + 1 = 1 when its program was set. Had freeing b emptied that program, d would still
    // be 1 here.
    EXPECT_EQ(solver.value(d), 11) << "d still follows its input";
}

// Fault: clearProgram left the variable on its inputs' lists, with the same effect.
TEST_F(SolverWithOwner, ClearedProgramLeavesNoStaleEntry) {
    const int32_t a = solver.allocVariable(&root, nullptr);
    const int32_t c = solver.allocVariable(&root, nullptr);
    const int32_t input = solver.allocVariable(&root, nullptr);
    solver.setProgram(c, plusOne(a));
    // Unlike freeVariable, this keeps the variable alive: it only drops the program, and with it
    // the entry on a's list.
    solver.clearProgram(c);
    EXPECT_EQ(solver.record(a)->dependants.count, 0);
    solver.freeVariable(c);
    const int32_t d = solver.allocVariable(&root, nullptr);
    ASSERT_EQ(d, c);
    solver.setProgram(d, plusOne(input));
    solver.freeVariable(a);
    solver.setValue(input, 4);
    EXPECT_EQ(solver.value(d), 5);
}

TEST_F(SolverWithOwner, QueuesHoldAnAreaOnce) {
    CViewArea child(nullptr, &root, false);
    // Throws away whatever building the two areas queued, so the sizes below count only the calls
    // of this test. The list belongs to the caller once taken.
    delete solver.takeRelayoutList();
    solver.addRelayoutArea(&child);
    solver.addRelayoutArea(&child);
    solver.addDirtyArea(&child);
    solver.addPendingArea(&root);
    solver.addPendingArea(&child);
    EXPECT_EQ(solver.relayoutList->size(), 1);
    // Takes out the root only; the child queued after it must remain in the list.
    solver.removeArea(&root);
    ASSERT_EQ(solver.pendingList->size(), 1);
    EXPECT_EQ((*solver.pendingList)[0], &child);
    // One call clears the child from all the lists. The lists themselves stay allocated, so their
    // sizes can still be read.
    solver.removeArea(&child);
    EXPECT_EQ(solver.relayoutList->size(), 0);
    EXPECT_EQ(solver.dirtyList->size(), 0);
}

// Random variables, programs over random acyclic graphs, values and frees, against a model that
// recomputes everything; after every step the values agree and every dependant entry names a live
// variable whose program reads the variable (and every such reader is listed once).
TEST(LayoutEngineModel, PropagationMatchesRecomputeEverything) {
    struct TModelVar {
        // Order of allocation. The index cannot serve for this, because freed indices are handed
        // out again. Programs read only variables with a lower stamp, which keeps the graph free
        // of cycles.
        int64_t stamp;
        bool isProgram = false;
        int32_t form = 0;            // 0 sum + constant, 1 max, 2 half of difference
        std::vector<int32_t> inputs; // indices
        double constant = 0;
        double value = 0;
    };
    // The fixed seed makes every run take the same steps, so the step number in a failure message
    // is enough to find it again.
    std::mt19937 rng(44);
    CViewAreaSolver solver;
    std::map<int32_t, TModelVar> live;
    int64_t stamp = 0;

    // Translates a model variable into a program. The additions follow the same order as in
    // recompute, so both sides do the same arithmetic and can be compared exactly. The constants
    // are whole numbers from 0 to 6, too far apart for addConstant to merge two of them.
    auto words = [&](const TModelVar& m) {
        CLayoutProgram p;
        if (m.form == 0) {
            p.add(kOpPushConst);
            p.add(uint32_t(solver.addConstant(m.constant)));
            for (int32_t in : m.inputs) {
                p.pushVar(in);
                p.op(kOpAdd);
            }
        } else if (m.form == 1) {
            for (int32_t in : m.inputs) p.pushVar(in);
            p.add(kOpPushConst);
            // MaxN expects the number of values on top of them, so the count is pushed last.
            p.add(uint32_t(solver.addConstant(double(m.inputs.size()))));
            p.op(kOpMaxN);
        } else {
            p.pushVar(m.inputs[0]);
            p.pushVar(m.inputs[1]);
            p.op(kOpSub);
            p.op(kOpHalf);
        }
        return p;
    };
    auto recompute = [&]() {
        // Programs read only older variables: evaluating in stamp order recomputes everything.
        std::vector<std::pair<int64_t, int32_t>> order;
        for (auto& [i, m] : live) order.push_back({m.stamp, i});
        std::sort(order.begin(), order.end());
        for (auto& [s, i] : order) {
            TModelVar& m = live[i];
            // Variables without a program keep the value they have: the one last set, or the last
            // computed one if the program was cleared or an input was freed.
            if (!m.isProgram) continue;
            if (m.form == 0) {
                double v = m.constant;
                for (int32_t in : m.inputs) v = v + live[in].value;
                m.value = v;
            } else if (m.form == 1) {
                // The start value never remains as the result, because a program of this form has
                // at least one input.
                double v = -1e20;
                for (int32_t in : m.inputs) v = std::max(v, live[in].value);
                m.value = v;
            } else {
                m.value = (live[m.inputs[0]].value - live[m.inputs[1]].value) * 0.5;
            }
        }
    };
    // Checks the lists in both directions: each listed dependant must be a live reader, and each
    // live reader must be listed. The ASSERT macros leave only this lambda, so the loop below has
    // to ask for a fatal failure itself.
    auto check = [&](int32_t step) {
        SCOPED_TRACE(::testing::Message() << "after step " << step);
        for (auto& [i, m] : live) ASSERT_EQ(solver.value(i), m.value) << "variable " << i;
        for (auto& [i, m] : live) {
            const CLayoutVariable* r = solver.record(i);
            std::set<int32_t> listed;
            for (int32_t k = 0; k < r->dependants.count; ++k) {
                const int32_t d = r->dependants[k];
                ASSERT_TRUE(live.count(d)) << "dependant " << d << " of " << i << " is not live";
                const TModelVar& dm = live[d];
                ASSERT_TRUE(dm.isProgram && std::count(dm.inputs.begin(), dm.inputs.end(), i) > 0)
                    << "dependant " << d << " does not read " << i;
                ASSERT_TRUE(listed.insert(d).second) << "listed twice";
            }
            for (auto& [j, other] : live) {
                if (other.isProgram && std::count(other.inputs.begin(), other.inputs.end(), i) > 0) {
                    ASSERT_TRUE(listed.count(j)) << j << " reads " << i << " but is not listed";
                }
            }
        }
    };

    for (int32_t step = 0; step < 1500; ++step) {
        const int32_t action = int32_t(rng() % 10);
        // Allocating while fewer than four variables live also guarantees that the other branches
        // never pick from an empty map.
        if (action < 3 || live.size() < 4) { // allocate a constant
            const int32_t i = solver.allocVariable(nullptr, nullptr);
            TModelVar m;
            m.stamp = stamp++;
            m.value = 0;
            live[i] = m;
            // The cast comes before the subtraction because the generator's numbers are unsigned,
            // and going below zero would wrap. The range is -20 to 20.
            const double v = double(int32_t(rng() % 41) - 20);
            solver.setValue(i, v);
            live[i].value = v;
        } else if (action < 6) { // a program on a variable over older ones
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            const int32_t target = it->first;
            std::vector<int32_t> older;
            for (auto& [j, m] : live)
                if (m.stamp < it->second.stamp) older.push_back(j);
            // Nothing has been changed yet in this step, so skipping the check loses nothing.
            if (older.size() < 2) continue;
            TModelVar& m = it->second;
            m.isProgram = true;
            m.form = int32_t(rng() % 3);
            m.inputs.clear();
            const size_t n = m.form == 2 ? 2 : 1 + rng() % 4;
            for (size_t k = 0; k < n; ++k) {
                const int32_t in = older[rng() % older.size()];
                // Repeated picks are dropped for the sum and the maximum, which may end up with
                // fewer than n inputs. The difference keeps them, since it needs exactly two.
                if (std::count(m.inputs.begin(), m.inputs.end(), in) == 0 || m.form == 2)
                    m.inputs.push_back(in);
            }
            // x - x becomes the sum constant + x + x. This is the one way a program reads the same
            // variable twice, and the reader must still be listed only once.
            if (m.form == 2 && m.inputs[0] == m.inputs[1]) m.form = 0;
            m.constant = double(int32_t(rng() % 7));
            solver.setProgram(target, words(m));
        } else if (action < 8) { // a constant value
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            it->second.isProgram = false;
            it->second.inputs.clear();
            it->second.value = double(int32_t(rng() % 41) - 20);
            // Replaces a program too, if there was one, so the model has dropped its inputs just
            // above.
            solver.setValue(it->first, it->second.value);
        } else if (action < 9) { // drop a program, keep the value
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            it->second.isProgram = false;
            it->second.inputs.clear();
            solver.clearProgram(it->first);
        } else { // free: readers keep their values as constants
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            const int32_t gone = it->first;
            // Mirrors freeVariable in the model: direct readers become constants with their
            // present values, while variables further down keep their programs and go on reading
            // those.
            for (auto& [j, m] : live) {
                if (m.isProgram && std::count(m.inputs.begin(), m.inputs.end(), gone) > 0) {
                    m.isProgram = false;
                    m.inputs.clear();
                }
            }
            live.erase(gone);
            solver.freeVariable(gone);
        }
        recompute();
        check(step);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

} // namespace
