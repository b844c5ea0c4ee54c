/*
 * Filters one channel through a chain of second-stage kernels whose coefficients come from a
 * filter generator. update, called from each prepare, compares the generator index and parameter
 * values with the last ones, and has rebuild refresh the chain only after a change. results and
 * sections belong together by position, which lets reset start a section again from its stored
 * record without a new design. With no sections in place, process hands the input on by reference.
 * The free functions at the top also serve the FIR module.
 */
#include "Audio/Processes/CModFilterIIR.h"

#include "Audio/CAudioParamGraphDefs.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CConsole.h"
#include "Core/Numeric.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace qel {

bool isInitialised(const CAudioParamStorage* s) {
    return s && s->hasFormat;
}

void writeFilterLog(const char* text, const CString& fullName) {
    if (fullName.isEmpty()) {
        writeConsole(text);
        return;
    }
    char line[1280];
    // snprintf cuts a long text to fit, at most 1279 characters and the terminator, so a long name
    // cannot overrun the line.
    std::snprintf(line, sizeof(line), "%s // %s", text, fullName.cStr());
    writeConsole(line);
}

CAudioFilterGenArray* findFilterGenArray(const CAudioProcessTerminalBase* owner) {
    auto* def = const_cast<CAudioProcessDefBase*>(owner->definition);
    CAudioFilterGenArray* array = nullptr;
    if (def) {
        // A failed lookup is printed and its error object deleted here; the caller only sees null,
        // which it has to take as no generator.
        if (CError* error = def->findObjectByAttr(array, CString(kAttrGenArray), false)) {
            CError::printAndDelete(error);
            array = nullptr;
        }
    }
    if (!array) {
        char text[1024];
        std::snprintf(text, sizeof(text), kLogGenArrayNotFound,
                      def ? def->getAttrString(kAttrGenArray).cStr() : "");
        writeFilterLog(text, *owner->fullName);
    }
    return array;
}

CModFilterIIRModule::~CModFilterIIRModule() {
    dropFilters();
}

void CModFilterIIRModule::bindParams() {
    CAudioModule::bindParams();
    bindModuleParam(kParamIndex, &indexParam, &indexChanged);
}

CKLVMRFilterWorkspace* CModFilterIIRModule::workspace() {
    // The pool set keeps the workspace for its life: looked up once.
    if (!filterWorkspace && poolSet) filterWorkspace = CKLVMRFilterWorkspace::get(poolSet->ownedObjects);
    return filterWorkspace;
}

void CModFilterIIRModule::init() {
    // Names and bindings are collected once, as a second pass would add every parameter again. The
    // filters are dropped on each init.
    if (needsInit) {
        needsInit = 0;
        genArray = findFilterGenArray(owner);
        if (const CAudioProcessDefBase* def = owner->definition) {
            for (auto* node = def->allocations.first(); node; node = def->allocations.next(node)) {
                const CAudioParamAllocDef* allocation = node->value;
                const CString& name = *allocation->paramName;
                if (name == kParamNameCount || name == kParamNameIndex || name == kParamNamePoints) continue;
                // The stored number is the parameter's position in extraParams and equally in
                // extraValues, which is how the generator finds a value by name.
                extraParamNames.findOrInsert(name)->value = extraParams.size();
                extraParams.add(nullptr);
                bindModuleParam(allocation->index, &extraParams.last(), &extraChanged);
            }
        }
    }
    dropFilters();
    rebuildPending = 1;
}

void CModFilterIIRModule::prepare() {
    if (fullPrepare) {
        dropFilters();
        rebuildPending = 1;
    }
    update();
}

void CModFilterIIRModule::update() {
    // Until all parameters have a format nothing is touched, and rebuildPending stays set for a
    // later call.
    for (const CAudioParamStorage* s : extraParams)
        if (!isInitialised(s)) return;
    if (!genArray) return;
    const int32_t index = roundToInt32(paramValue(indexParam, 0.0));
    bool changed = false;
    // The first pass has no old values to compare with, so it records all of them and always
    // counts as a change.
    if (rebuildPending) {
        rebuildPending = 0;
        genIndex = index;
        gen = genArray->getGen(genIndex);
        extraValues.clearCount();
        for (const CAudioParamStorage* s : extraParams) extraValues.add(paramValue(s, 0.0));
        changed = true;
    } else {
        if (index != genIndex) {
            genIndex = index;
            gen = genArray->getGen(genIndex);
            // Sections made for the old generator hold its kernels and state, so they must go
            // before rebuild, which would otherwise reuse them by position.
            dropFilters();
            changed = true;
        }
        for (int32_t i = 0; i < extraParams.size(); ++i) {
            const double v = paramValue(extraParams[i], 0.0);
            // A changed value alone keeps the sections, so rebuild updates their existing state
            // instead of starting from new blocks.
            if (v != extraValues[i]) {
                extraValues[i] = v;
                changed = true;
            }
        }
    }
    if (!gen)
        dropFilters();
    else if (changed)
        rebuild();
    publishLatency();
}

void CModFilterIIRModule::publishLatency() {
    // The filter's own delay joins the input's; a pass-through adds none. A change outside a full
    // preparation re-announces the output format, so the latency reaches the graph's output.
    const uint32_t added = sections.isEmpty() ? 0 : results.latency;
    const uint32_t before = outputCount > 0 ? outputs[0].latency : 0;
    for (uint32_t c = 0; c < outputCount; ++c) outputs[c].latency = latency + added;
    if (!fullPrepare && outputCount > 0 && outputs[0].latency != before) owner->outputFormatDirty = 1;
}

// Yields a record's coefficients as one array, either the record's own or a pooled copy of both
// lists. With 3 values in listA and 2 in listB the copy holds 5, and listB starts at index 3.
// built tells the caller whether it must release the array.
double* CModFilterIIRModule::recordCoeffs(TFilterGenResult* record, int32_t* count, bool* built) {
    if (record->coeffs) {
        *count = int32_t(record->coeffCount);
        *built = false;
        return record->coeffs;
    }
    const int32_t a = record->listA.size(), b = record->listB.size();
    double* c = pool->acquire(int32_t(sizeof(double)) * (a + b));
    if (a > 0) std::memcpy(c, record->listA.begin(), sizeof(double) * size_t(a));
    if (b > 0) std::memcpy(c + a, record->listB.begin(), sizeof(double) * size_t(b));
    *count = a + b;
    *built = true;
    return c;
}

void CModFilterIIRModule::rebuild() {
    results.clear();
    TFilterGenParams params;
    params.names = &extraParamNames;
    params.values = extraValues.begin();
    params.valueCount = extraValues.size();
    CKLVMRFilterWorkspace* ws = workspace();
    gen->generate(sampleRate, &results, &params, ws);
    // One record without a spec rules out the whole chain. dropFilters also clears the records
    // this loop walks over, so the return must follow at once.
    for (TFilterGenResult* record : results.records)
        if (!record->spec) {
            dropFilters();
            return;
        }
    for (int32_t i = 0; i < results.records.size(); ++i) {
        TFilterGenResult* record = results.records[i];
        int32_t count = 0;
        bool built = false;
        double* coeffs = recordCoeffs(record, &count, &built);
        if (i < sections.size()) {
            TIIRSection& s = sections[i];
            // An existing section goes through its reinit kernel on the state block it already
            // has; only a new one gets a block and the init kernel.
            runKLVMRKernel2(ws, s.reinitKernel, count, s.state, coeffs, sampleRate);
        } else {
            TIIRSection s;
            s.initKernel = record->spec->initKernel;
            s.reinitKernel = record->spec->reinitKernel;
            s.processKernel = record->spec->processKernel;
            s.stateBytes = record->spec->stateBytes;
            s.state = pool->acquire(int32_t(s.stateBytes));
            runKLVMRKernel2(ws, s.initKernel, count, s.state, coeffs, sampleRate);
            sections.add(s);
        }
        // The copy is needed only while the kernel runs, and a record's own coefficients must not
        // be released here.
        if (built) releasePooledBlock(coeffs);
    }
}

void CModFilterIIRModule::dropFilters() {
    // Records and sections are cleared together because reset pairs them by index.
    results.clear();
    for (int32_t i = sections.size() - 1; i >= 0; --i) releasePooledBlockRef(&sections[i].state);
    sections.clearCount();
}

void CModFilterIIRModule::reset() {
    CKLVMRFilterWorkspace* ws = workspace();
    for (int32_t i = 0; i < results.records.size() && i < sections.size(); ++i) {
        TIIRSection& s = sections[i];
        int32_t count = 0;
        bool built = false;
        double* coeffs = recordCoeffs(results.records[i], &count, &built);
        // A missing or too small state block is replaced before the init kernel writes to it.
        if (!s.state || pooledBlockCapacity(s.state) < int32_t(s.stateBytes)) {
            releasePooledBlockRef(&s.state);
            s.state = pool->acquire(int32_t(s.stateBytes));
        }
        runKLVMRKernel2(ws, s.initKernel, count, s.state, coeffs, sampleRate);
        if (built) releasePooledBlock(coeffs);
    }
}

void CModFilterIIRModule::process() {
    double* input = inputBuffer(0);
    // Without an input buffer the output is left unset.
    if (!input) return;
    if (sections.isEmpty()) {
        ++pooledBlockRefCount(input);
        outputs[0].buffer = input;
        return;
    }
    CKLVMRFilterWorkspace* ws = workspace();
    const auto n = int32_t(blockLength);
    double* x = input;
    for (const TIIRSection& s : sections) {
        double* y = pool->acquire(int32_t(sizeof(double)) * n);
        runKLVMRKernel3(ws, s.processKernel, n, y, s.state, x);
        // Each intermediate block is returned once the next section has read it, but the input is
        // not this module's to release. Three sections take three blocks and return two; the last
        // becomes the output.
        if (x != input) releasePooledBlock(x);
        x = y;
    }
    outputs[0].buffer = x;
}

} // namespace qel
