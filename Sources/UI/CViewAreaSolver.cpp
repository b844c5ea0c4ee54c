// The layout expression engine: variable table, evaluation and propagation, queues of areas.
#include "UI/CViewAreaSolver.h"

#include "Core/CConsole.h"
#include "Core/Numeric.h"
#include "UI/CViewArea.h"
#include "UI/RelativeEqual.h"

#include <cmath>
#include <cstdio>

namespace qel {

namespace {

// DivOr's divisor test: b counts as usable when |b| > |b| * 0.0001 (non-zero and finite).
constexpr double kDivOrTolerance = 0.0001;
// Constants closer than this (relative) share one table entry.
constexpr double kConstantTolerance = 0.0001;
// MaxN starts from this value.
constexpr double kMaxNStart = -1e20;

// Runs a program on a stack of its own. True with *result when exactly one value is left; false when
// the program leaves none or several, reads past its words or would leave the stack. Kept out of line
// so that its stack is gone before the result propagates.
[[gnu::noinline]] bool runProgram(const CViewAreaSolver& solver, const uint32_t* words, int32_t count,
                                  double* result) {
    double stack[kLayoutStackSize];
    int32_t sp = 0; // values on the stack
    const int32_t constantCount = solver.constants.size();
    for (int32_t pc = 0; pc < count; ++pc) {
        const uint32_t word = words[pc];
        switch (word) {
        case kOpPushConst:
        case kOpPushVar: {
            if (pc + 1 >= count || sp >= kLayoutStackSize) return false;
            const uint32_t operand = words[++pc];
            if (word == kOpPushConst) {
                if (operand >= uint32_t(constantCount)) return false;
                stack[sp++] = solver.constants[int32_t(operand)];
            } else {
                if (!solver.isValidIndex(int32_t(operand))) return false;
                stack[sp++] = solver.value(int32_t(operand));
            }
            break;
        }
        case kOpHalf:
        case kOpFloor:
        case kOpRound: {
            if (sp < 1) return false;
            double& a = stack[sp - 1];
            a = word == kOpHalf ? a * 0.5 : word == kOpFloor ? std::floor(a) : roundHalfAway(a);
            break;
        }
        case kOpDiv:
        case kOpMax:
        case kOpMin:
        case kOpSub:
        case kOpMul:
        case kOpAdd: {
            if (sp < 2) return false;
            const double b = stack[--sp];
            double& a = stack[sp - 1];
            switch (word) {
            case kOpDiv:
                a = a / b;
                break;
            case kOpMax:
                a = a > b ? a : b;
                break;
            case kOpMin:
                a = a < b ? a : b;
                break;
            case kOpSub:
                a = a - b;
                break;
            case kOpMul:
                a = a * b;
                break;
            default:
                a = a + b;
                break;
            }
            break;
        }
        case kOpDivOr:
        case kOpClamp: {
            if (sp < 3) return false;
            const double c = stack[--sp];
            const double b = stack[--sp];
            double& a = stack[sp - 1];
            if (word == kOpDivOr) {
                a = std::fabs(b) > std::fabs(b) * kDivOrTolerance ? a / b : c;
            } else {
                const double lifted = b > a ? b : a; // Max(lo, x)
                a = lifted < c ? lifted : c;         // Min(.., hi)
            }
            break;
        }
        case kOpMaxN: {
            if (sp < 1) return false;
            const double rounded = roundHalfAway(stack[sp - 1]);
            if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) return false;
            int32_t n = int32_t(rounded);
            if (n <= 0) {
                stack[sp - 1] = 0; // a negative count counts as 0
                break;
            }
            if (n > sp - 1) return false;
            double best = kMaxNStart;
            for (int32_t i = sp - 1 - n; i < sp - 1; ++i)
                if (stack[i] > best) best = stack[i];
            sp -= n;
            stack[sp - 1] = best;
            break;
        }
        default:
            break; // unknown words do nothing
        }
    }
    if (sp != 1) return false;
    *result = stack[0];
    return true;
}

// Whether a program without MaxN always leaves exactly one value within the stack, with every operand
// present and in range (constants and variables are never removed, so this stays true).
bool verifyProgram(const CViewAreaSolver& solver, const uint32_t* words, int32_t count) {
    int32_t depth = 0;
    for (int32_t pc = 0; pc < count; ++pc) {
        switch (words[pc]) {
        case kOpPushConst:
        case kOpPushVar:
            if (pc + 1 >= count || depth >= kLayoutStackSize) return false;
            if (words[pc] == kOpPushConst ? words[pc + 1] >= uint32_t(solver.constants.size())
                                          : !solver.isValidIndex(int32_t(words[pc + 1])))
                return false;
            ++pc;
            ++depth;
            break;
        case kOpHalf:
        case kOpFloor:
        case kOpRound:
            if (depth < 1) return false;
            break;
        case kOpDiv:
        case kOpMax:
        case kOpMin:
        case kOpSub:
        case kOpMul:
        case kOpAdd:
            if (depth < 2) return false;
            --depth;
            break;
        case kOpDivOr:
        case kOpClamp:
            if (depth < 3) return false;
            depth -= 2;
            break;
        case kOpMaxN:
            return false; // its count is known only when it runs
        default:
            break;
        }
    }
    return depth == 1;
}

// runProgram for a verified program: the same operations without the checks.
[[gnu::noinline]] double runVerifiedProgram(const CViewAreaSolver& solver, const uint32_t* words,
                                            int32_t count) {
    double stack[kLayoutStackSize];
    // The index of the top value (-1: empty); an index, since a pointer before the array is undefined.
    int32_t top = -1;
    for (int32_t pc = 0; pc < count; ++pc) {
        switch (words[pc]) {
        case kOpPushConst:
            stack[++top] = solver.constants[int32_t(words[++pc])];
            break;
        case kOpPushVar:
            stack[++top] = solver.value(int32_t(words[++pc]));
            break;
        case kOpHalf:
            stack[top] *= 0.5;
            break;
        case kOpFloor:
            stack[top] = std::floor(stack[top]);
            break;
        case kOpRound:
            stack[top] = roundHalfAway(stack[top]);
            break;
        case kOpDiv:
            --top, stack[top] = stack[top] / stack[top + 1];
            break;
        case kOpMax:
            --top, stack[top] = stack[top] > stack[top + 1] ? stack[top] : stack[top + 1];
            break;
        case kOpMin:
            --top, stack[top] = stack[top] < stack[top + 1] ? stack[top] : stack[top + 1];
            break;
        case kOpSub:
            --top, stack[top] = stack[top] - stack[top + 1];
            break;
        case kOpMul:
            --top, stack[top] = stack[top] * stack[top + 1];
            break;
        case kOpAdd:
            --top, stack[top] = stack[top] + stack[top + 1];
            break;
        case kOpDivOr:
            top -= 2;
            stack[top] = std::fabs(stack[top + 1]) > std::fabs(stack[top + 1]) * kDivOrTolerance
                             ? stack[top] / stack[top + 1]
                             : stack[top + 2];
            break;
        case kOpClamp: {
            top -= 2;
            const double lifted = stack[top + 1] > stack[top] ? stack[top + 1] : stack[top];
            stack[top] = lifted < stack[top + 2] ? lifted : stack[top + 2];
            break;
        }
        default:
            break;
        }
    }
    return stack[0];
}

// Calls f(operand) for every PushVar operand of a program.
template <class F> void forEachVarOperand(const uint32_t* words, int32_t count, F f) {
    for (int32_t pc = 0; pc < count; ++pc) {
        if (words[pc] == kOpPushConst) {
            ++pc;
        } else if (words[pc] == kOpPushVar) {
            if (pc + 1 < count) f(int32_t(words[pc + 1]));
            ++pc;
        }
    }
}

// True when both programs have the same PushVar operands in the same order.
bool sameVarOperands(const uint32_t* a, int32_t countA, const uint32_t* b, int32_t countB) {
    int32_t i = 0, j = 0;
    for (;;) {
        while (i < countA && a[i] != kOpPushVar) i += a[i] == kOpPushConst ? 2 : 1;
        while (j < countB && b[j] != kOpPushVar) j += b[j] == kOpPushConst ? 2 : 1;
        const bool endA = i + 1 >= countA, endB = j + 1 >= countB;
        if (endA || endB) return endA && endB;
        if (a[i + 1] != b[j + 1]) return false;
        i += 2;
        j += 2;
    }
}

} // namespace

void CMaxNBuilder::beginValue() {
    if (pending == kLayoutMaxNGroup) {
        // Fold the group so far into one value, which stays the first of the next group.
        pushConst(solver, *program, pending);
        program->op(kOpMaxN);
        pending = 1;
    }
    ++pending;
}

void CMaxNBuilder::finish() {
    pushConst(solver, *program, pending);
    program->op(kOpMaxN);
    pending = 0;
}

CViewAreaSolver::~CViewAreaSolver() {
    for (int32_t c = 0; c < chunks.size(); ++c) {
        CLayoutVariable* chunk = chunks[c];
        for (int32_t i = 0; i < kLayoutChunkRecords; ++i) {
            chunk[i].program.release();
            chunk[i].dependants.release();
        }
        poolFree(chunk);
    }
    delete relayoutList;
    delete pendingList;
    delete dirtyList;
    delete changedList;
}

void CViewAreaSolver::resizeVariableTable(int32_t count) {
    const int32_t needed = (count + kLayoutChunkRecords - 1) >> kLayoutChunkShift;
    while (chunkCount > needed) {
        CLayoutVariable* chunk = chunks[--chunkCount];
        for (int32_t i = 0; i < kLayoutChunkRecords; ++i) {
            chunk[i].program.release();
            chunk[i].dependants.release();
        }
        poolFree(chunk);
        chunks.removeAt(chunkCount);
    }
    if (chunkCount >= needed) {
        variableCount = chunkCount << kLayoutChunkShift;
        return;
    }
    // New records join the front of the free list in increasing index order.
    const int32_t firstNew = chunkCount << kLayoutChunkShift;
    const int32_t lastNew = (needed << kLayoutChunkShift) - 1;
    while (chunkCount < needed) {
        auto* chunk = static_cast<CLayoutVariable*>(poolAlloc(sizeof(CLayoutVariable) * kLayoutChunkRecords));
        const int32_t base = chunkCount << kLayoutChunkShift;
        for (int32_t i = 0; i < kLayoutChunkRecords; ++i) {
            CLayoutVariable& r = chunk[i];
            r.value = 0;
            r.owner = nullptr;
            r.program.reset();
            r.dependants.reset();
            r.isVerified = 0;
            r.nextFree = base + i == lastNew ? freeHead : base + i + 1;
        }
        chunks.add(chunk);
        ++chunkCount;
    }
    freeHead = firstNew;
    variableCount = chunkCount << kLayoutChunkShift;
}

int32_t CViewAreaSolver::allocVariable(CViewArea* owner, CLayoutVariable** out) {
    if (freeHead == -1) resizeVariableTable(variableCount + 1);
    const int32_t index = freeHead;
    CLayoutVariable* r = record(index);
    freeHead = r->nextFree;
    r->value = 0;
    r->owner = owner;
    r->program.reset();
    r->dependants.reset();
    r->isVerified = 0;
    r->nextFree = -1;
    if (out) *out = r;
    return index;
}

void CViewAreaSolver::unlinkProgram(int32_t index) {
    CLayoutVariable* r = record(index);
    forEachVarOperand(r->program.data, r->program.count, [&](int32_t operand) {
        if (isValidIndex(operand)) record(operand)->dependants.removeOnce(index);
    });
}

void CViewAreaSolver::linkDependencies(int32_t index) {
    CLayoutVariable* r = record(index);
    const uint32_t* words = r->program.data;
    const int32_t count = r->program.count;
    for (int32_t pc = 0; pc < count; ++pc) {
        if (words[pc] == kOpPushConst) {
            ++pc;
            continue;
        }
        if (words[pc] != kOpPushVar || pc + 1 >= count) continue;
        const uint32_t operand = words[++pc];
        if (!isValidIndex(int32_t(operand))) continue;
        // An operand read twice is linked once: only this pass appends to the input's list, and the
        // variable was not on it before, so a link made by this program is its last entry.
        CInlineList<int32_t, 3>& list = record(int32_t(operand))->dependants;
        const bool repeated = list.count > 0 && list.data[list.count - 1] == index;
        if (!repeated) list.add(index);
    }
}

void CViewAreaSolver::freeVariable(int32_t index) {
    if (!isValidIndex(index)) return;
    CLayoutVariable* r = record(index);
    // Every reader keeps its value as a constant and leaves every list it was on (this one too).
    while (r->dependants.count > 0) {
        const int32_t dependant = r->dependants[r->dependants.count - 1];
        const int32_t before = r->dependants.count;
        if (isValidIndex(dependant)) {
            unlinkProgram(dependant);
            record(dependant)->program.count = 0;
        }
        if (r->dependants.count == before) --r->dependants.count;
    }
    unlinkProgram(index);
    r->program.release();
    r->dependants.release();
    r->value = 0;
    r->owner = nullptr;
    r->nextFree = freeHead;
    freeHead = index;
}

void CViewAreaSolver::setValue(int32_t index, double value) {
    CLayoutVariable* r = record(index);
    unlinkProgram(index);
    r->program.count = 0;
    if (isRelativelyEqual(r->value, value)) return;
    r->value = value;
    ++assignmentCount;
    for (int32_t i = 0; i < r->dependants.count; ++i) evaluate(r->dependants[i], 0);
    if (r->owner) addChangedArea(r->owner);
}

void CViewAreaSolver::setProgram(int32_t index, const CLayoutProgram& program) {
    CLayoutVariable* r = record(index);
    if (r->program.count > 0 && r->program.count == program.count) {
        bool same = true;
        for (int32_t i = 0; i < program.count && same; ++i) same = r->program.data[i] == program.data[i];
        if (same) return;
    }
    // A program that reads the same variables in the same order (a new constant, say) keeps its links:
    // unlinking and linking again would scan long lists such as the scale variable's for nothing.
    const bool sameInputs = r->program.count > 0 &&
                            sameVarOperands(r->program.data, r->program.count, program.data, program.count);
    if (!sameInputs) unlinkProgram(index);
    r->program.count = 0;
    r->program.reserve(program.count);
    for (int32_t i = 0; i < program.count; ++i) r->program.data[i] = program.data[i];
    r->program.count = program.count;
    r->isVerified = verifyProgram(*this, r->program.data, r->program.count) ? 1 : 0;
    if (!sameInputs) linkDependencies(index);
    evaluate(index, 0);
}

void CViewAreaSolver::clearProgram(int32_t index) {
    unlinkProgram(index);
    record(index)->program.count = 0;
}

int32_t CViewAreaSolver::addConstant(double value) {
    const bool finite = std::isfinite(value);
    for (int32_t i = 0; i < constants.size(); ++i) {
        const double c = constants[i];
        if (finite ? std::fabs(c - value) <= (std::fabs(c) + std::fabs(value)) * kConstantTolerance
                   : (c == value || (std::isnan(c) && std::isnan(value))))
            return i; // an infinite value would otherwise match every constant
    }
    constants.add(value);
    return constants.size() - 1;
}

void CViewAreaSolver::evaluate(int32_t index, int32_t level) {
    const CLayoutVariable* r = record(index);
    if (r->program.count == 0) return;
    ++evaluationCount;
    if (r->isVerified) {
        assignValue(index, level + 1, runVerifiedProgram(*this, r->program.data, r->program.count));
        return;
    }
    double result;
    if (runProgram(*this, r->program.data, r->program.count, &result)) assignValue(index, level + 1, result);
}

void CViewAreaSolver::assignValue(int32_t index, int32_t level, double value) {
    CLayoutVariable* r = record(index);
    if (isRelativelyEqual(r->value, value)) return;
    if (level > kLayoutMaxLevel) {
        char line[64];
        std::snprintf(line, sizeof line, kMsgTooManyRecursions, int(level));
        writeConsole(line);
        return;
    }
    r->value = value;
    ++assignmentCount;
    for (int32_t i = 0; i < r->dependants.count; ++i) evaluate(r->dependants.data[i], level);
    if (r->owner) addChangedArea(r->owner);
}

void CViewAreaSolver::addToList(CAreaList*& list, CViewArea* area, uint8_t bit) {
    if (area->queuedLists & bit) return;
    if (!list) list = new CAreaList;
    area->queuedLists |= bit;
    list->add(area);
}

CAreaList* CViewAreaSolver::take(CAreaList*& list, uint8_t bit) {
    CAreaList* taken = list;
    list = nullptr;
    if (taken)
        for (CViewArea* area : *taken) area->queuedLists &= uint8_t(~bit);
    return taken;
}

void CViewAreaSolver::removeArea(CViewArea* area) {
    CAreaList* lists[] = {relayoutList, pendingList, dirtyList, changedList};
    const uint8_t bits[] = {kInRelayoutList, kInPendingList, kInDirtyList, kInChangedList};
    for (int32_t k = 0; k < 4; ++k) {
        if (!lists[k] || !(area->queuedLists & bits[k])) continue;
        const int32_t i = lists[k]->indexOf(area);
        if (i >= 0) lists[k]->removeAt(i);
        area->queuedLists &= uint8_t(~bits[k]);
    }
}

} // namespace qel
