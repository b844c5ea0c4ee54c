// qel::CViewAreaSolver: the layout expression engine of one view tree.
//
// The layout is a network of numeric variables. A variable is a constant or is defined by a short
// postfix program over constants and other variables (op codes below). When a value changes, every
// variable whose program reads it is evaluated again at once, depth first, and the view area that
// owns each changed variable is queued in the changed list. Nothing is solved iteratively: values
// follow by propagation alone, and a value that does not change (isRelativelyEqual) stops it.
//
// Variables are named by index. Records live in chunks of 2,048 that never move, so a record's
// address stays valid for the life of the solver; freed records are reused last freed, first handed
// out. Every list of dependants names only live variables whose programs read the variable: a
// program is unlinked wherever it is dropped (setValue, clearProgram, a freed input, freeVariable).
//
// Evaluation allocates nothing: programs run on a fixed stack of 256 values inside a function that
// returns before the result is assigned, so a long chain of propagation holds one stack at a time.
// A program that would underflow or overflow that stack, or whose MaxN count exceeds the values
// below it, leaves its variable unchanged. Propagation deeper than 200 assignments is cut with the
// log line "Too many recursions (level N)".
//
// The solver also keeps four queues of view areas (relayout, pending, dirty, changed); each holds an
// area at most once. Draining a queue means taking the whole list away (takeRelayoutList ...), so
// areas queued meanwhile start a fresh list.
//
// Threads: the thread that runs the user interface only; nothing is locked.
// Library: qel_layout.
#pragma once

#include "Core/CArray.h"

#include <cstdint>

namespace qel {

class CViewArea;
class CViewAreaSolver;

// Op codes of layout programs. PushConst and PushVar take the next word as operand; any word above
// kOpPushVar is a one-word op that does nothing.
enum ELayoutOp : uint32_t {
    kOpPushConst = 0, // -> constant[operand]
    kOpDiv = 1,       // a b -> a / b, unguarded
    kOpDivOr = 2,     // a b c -> a / b when |b| > |b| * 0.0001, else c
    kOpHalf = 3,      // a -> a * 0.5
    kOpFloor = 4,     // a -> floor(a)
    kOpMax = 5,       // a b -> the larger
    kOpMaxN = 6,      // x1 .. xn n -> the largest (from -1e20); n = 0 leaves 0
    kOpMin = 7,       // a b -> the smaller
    kOpClamp = 8,     // x lo hi -> Min(Max(lo, x), hi)
    kOpSub = 9,       // a b -> a - b
    kOpMul = 10,      // a b -> a * b
    kOpAdd = 11,      // a b -> a + b
    kOpRound = 12,    // a -> rounded half away from zero
    kOpPushVar = 13,  // -> value of variable[operand]
};

// Values of the evaluation stack.
inline constexpr int32_t kLayoutStackSize = 256;
// Longest chain of assignments one change may cause.
inline constexpr int32_t kLayoutMaxLevel = 200;
// Most values one MaxN of a builder takes (its count included, the group fits the stack with room
// for the words that compute the next value).
inline constexpr int32_t kLayoutMaxNGroup = 250;
// Records per chunk of the variable table.
inline constexpr int32_t kLayoutChunkRecords = 2048;
inline constexpr int32_t kLayoutChunkShift = 11;

inline constexpr char kMsgTooManyRecursions[] = "Too many recursions (level %i)";

// Growable storage with room for N elements inside the object; grows n -> n + n*10/16 + 1 into a pool
// block. Elements are plain values.
template <class T, int32_t N> struct CInlineList {
    int32_t count = 0;
    uint32_t capacity = N;
    T* data = inlineRoom;
    T inlineRoom[N];

    CInlineList() = default;
    // Copies hold their own elements (the inline room is addressed from inside).
    CInlineList(const CInlineList& other) { *this = other; }
    CInlineList& operator=(const CInlineList& other) {
        if (this == &other) return *this;
        count = 0;
        reserve(other.count);
        for (int32_t i = 0; i < other.count; ++i) data[i] = other.data[i];
        count = other.count;
        return *this;
    }
    ~CInlineList() { release(); }

    // Makes an object in raw memory usable (records of the variable table are not constructed).
    void reset() {
        count = 0;
        capacity = N;
        data = inlineRoom;
    }
    // Gives a pool block back and returns to the inline room, empty.
    void release() {
        if (data != inlineRoom) poolFree(data);
        reset();
    }
    void reserve(int32_t n) {
        if (int32_t(capacity) >= n) return;
        int32_t c = int32_t(capacity);
        while (c < n) c = arrayGrowOnce(c);
        T* block = static_cast<T*>(poolAlloc(uint64_t(c) * sizeof(T)));
        for (int32_t i = 0; i < count; ++i) block[i] = data[i];
        if (data != inlineRoom) poolFree(data);
        data = block;
        capacity = uint32_t(c);
    }
    void add(T value) {
        if (count == int32_t(capacity)) reserve(count + 1);
        data[count++] = value;
    }
    // Removes an element equal to value, keeping the order of the rest; false when absent. Lists of
    // dependants hold a value at most once, so the search starts from the end, where the most recent
    // links are (areas are mostly destroyed newest first).
    bool removeOnce(T value) {
        for (int32_t i = count - 1; i >= 0; --i) {
            if (data[i] == value) {
                for (int32_t j = i + 1; j < count; ++j) data[j - 1] = data[j];
                --count;
                return true;
            }
        }
        return false;
    }
    bool contains(T value) const {
        for (int32_t i = 0; i < count; ++i)
            if (data[i] == value) return true;
        return false;
    }
    T operator[](int32_t i) const { return data[i]; }
};

// A program being assembled (builders, the four content programs of every area).
struct CLayoutProgram : CInlineList<uint32_t, 12> {
    void clear() { count = 0; }
    void op(ELayoutOp code) { add(code); }
    void pushVar(int32_t index) {
        add(kOpPushVar);
        add(uint32_t(index));
    }
    // Appends the words of another program.
    void append(const CLayoutProgram& other) {
        reserve(count + other.count);
        for (int32_t i = 0; i < other.count; ++i) data[count++] = other.data[i];
    }
    void copyFrom(const CLayoutProgram& other) {
        clear();
        append(other);
    }
};

// One variable of the table.
struct CLayoutVariable {
    double value;
    CViewArea* owner;
    CInlineList<uint32_t, 12> program; // empty: a constant
    int32_t nextFree;                  // while free: next free index, -1 ends
    CInlineList<int32_t, 3> dependants;
    uint8_t isVerified; // the program was checked at installation: it runs without per-word checks
};

// Appends values to a MaxN in groups the stack holds: call beginValue before the words of each value,
// finish after the last (with no value at all MaxN of count 0 gives 0).
class CMaxNBuilder {
public:
    CMaxNBuilder(CViewAreaSolver* solver, CLayoutProgram* program) : solver(solver), program(program) {}
    void beginValue();
    void finish();

private:
    CViewAreaSolver* solver;
    CLayoutProgram* program;
    int32_t pending = 0;
};

using CAreaList = CArray<CViewArea*>;

class CViewAreaSolver {
public:
    CViewAreaSolver() = default;
    // Releases every chunk, the lists and the constants.
    ~CViewAreaSolver();
    CViewAreaSolver(const CViewAreaSolver&) = delete;
    CViewAreaSolver& operator=(const CViewAreaSolver&) = delete;

    static void* operator new(std::size_t n) { return poolAlloc(n); }
    static void operator delete(void* p) {
        if (p) poolFree(p);
    }

    // A fresh variable: value 0, the owner, no program, no dependants; record's address in *record.
    int32_t allocVariable(CViewArea* owner, CLayoutVariable** record);
    // Turns every dependant into a constant at its value (unlinked), drops the own program and
    // puts the record on the free list.
    void freeVariable(int32_t index);
    // Makes the variable a constant; a changed value propagates.
    void setValue(int32_t index, double value);
    // Installs a program and evaluates it; an identical installed program is left alone.
    void setProgram(int32_t index, const CLayoutProgram& program);
    // Drops the program (unlinked), keeps the value, propagates nothing.
    void clearProgram(int32_t index);
    // Index of a constant within 0.0001 (relative) of value, appended when there is none.
    int32_t addConstant(double value);
    // Runs the variable's program and assigns its result with level + 1.
    void evaluate(int32_t index, int32_t level);
    // Stores a changed value and evaluates every dependant (up to level 200).
    void assignValue(int32_t index, int32_t level, double value);
    // Adds the variable once to the dependants of every PushVar operand of its program (whose links
    // were dropped before: only an operand repeated within the program is skipped).
    void linkDependencies(int32_t index);

    void addRelayoutArea(CViewArea* area) { addToList(relayoutList, area, kInRelayoutList); }
    void addPendingArea(CViewArea* area) { addToList(pendingList, area, kInPendingList); }
    void addDirtyArea(CViewArea* area) { addToList(dirtyList, area, kInDirtyList); }
    void addChangedArea(CViewArea* area) { addToList(changedList, area, kInChangedList); }
    // Removes the first occurrence of area from each of the four lists.
    void removeArea(CViewArea* area);

    // Take a list away for draining (none when there is none); the caller deletes it.
    CAreaList* takeRelayoutList() { return take(relayoutList, kInRelayoutList); }
    CAreaList* takePendingList() { return take(pendingList, kInPendingList); }
    CAreaList* takeDirtyList() { return take(dirtyList, kInDirtyList); }
    CAreaList* takeChangedList() { return take(changedList, kInChangedList); }
    static bool hasAreas(const CAreaList* list) { return list && list->size() > 0; }

    // Sets the table to the whole chunks that hold count records (growth links the new records into
    // the free list in increasing order).
    void resizeVariableTable(int32_t count);

    CLayoutVariable* record(int32_t index) const {
        return chunks[index >> kLayoutChunkShift] + (index & (kLayoutChunkRecords - 1));
    }
    double value(int32_t index) const { return record(index)->value; }
    bool isValidIndex(int32_t index) const { return index >= 0 && index < variableCount; }

    CArray<double> constants;
    int32_t freeHead = -1;
    CAreaList* relayoutList = nullptr;
    CAreaList* pendingList = nullptr;
    CAreaList* dirtyList = nullptr;
    CAreaList* changedList = nullptr;
    int32_t variableCount = 0;
    int32_t chunkCount = 0;
    CArray<CLayoutVariable*> chunks;

    // Counters for measurements (programs run, values stored, box computations).
    uint64_t evaluationCount = 0;
    uint64_t assignmentCount = 0;
    uint64_t boxComputationCount = 0;

private:
    // Bits of CViewArea::queuedLists: the area is in that list of the solver (so that appending
    // needs no search).
    static constexpr uint8_t kInRelayoutList = 1, kInPendingList = 2, kInDirtyList = 4, kInChangedList = 8;
    static void addToList(CAreaList*& list, CViewArea* area, uint8_t bit);
    static CAreaList* take(CAreaList*& list, uint8_t bit);
    // Removes index from the dependants of every variable its program reads; the program stays.
    void unlinkProgram(int32_t index);
};

// Appends a PushConst of value to p, the value kept among the solver's constants.
inline void pushConst(CViewAreaSolver* solver, CLayoutProgram& p, double value) {
    p.add(kOpPushConst);
    p.add(uint32_t(solver->addConstant(value)));
}

} // namespace qel
