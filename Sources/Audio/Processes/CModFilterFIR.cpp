/*
 * Designs an FIR kernel from the bound parameters and runs it on each channel as a direct head, an
 * FFT convolver or both. init maps parameter names to argument positions, and rebuild, called from
 * each prepare, compares the current inputs with those of the last design and makes new filters
 * only when they differ. process uses whatever rebuild left in the channel slots, where two null
 * entries mean that the input is passed on. destroyFilters is the common way to empty the slots,
 * used before a new design, on a change of channel count and at destruction.
 */
#include "Audio/Processes/CModFilterFIR.h"

#include "Audio/CAudioParamGraphDefs.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/Processes/CModFilterIIR.h"
#include "Audio/Processes/FFTConvolver.h"
#include "Core/Numeric.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace qel {

namespace {
constexpr const char* kPointsNames[3] = {"points", "points2", "points3"};
constexpr const char* kElementArgNames[4] = {"element-size", "element-count", "element-count2",
                                             "element-count3"};
} // namespace

// --- Head ---------------------------------------------------------------------------------------------

void TFIRHead::run(const double* x, double* y, int32_t n, bool add) {
    if (count <= 0) {
        if (!add)
            for (int32_t i = 0; i < n; ++i) y[i] = 0.0;
        return;
    }
    // The fill waits for the first run after a reset because it needs the value of x[0], which
    // reset does not have.
    if (resetPending) {
        const double first = n > 0 ? x[0] : 0.0;
        for (int32_t i = 0; i < 2 * count; ++i) history[i] = first;
        pos = count - 1;
        resetPending = 0;
    }
    for (int32_t i = 0; i < n; ++i) {
        // Each sample is stored twice, count apart, so that the count values from pos onwards are
        // contiguous and the sum needs no wrap. With count 4 and pos 3 the sample goes to slots 3
        // and 7 and the sum reads slots 3 to 6.
        history[pos] = history[pos + count] = x[i];
        const double* h = history + pos;
        double sum = 0.0;
        for (int32_t j = 0; j < count; ++j) sum += taps[j] * h[j];
        y[i] = add ? y[i] + sum : sum;
        // Walking backwards puts the newest sample at h[0] and the one before it at h[1], which
        // pairs taps[j] with the input j samples ago.
        pos = pos == 0 ? count - 1 : pos - 1;
    }
}

void TFIRHead::release() {
    releasePooledBlockRef(&taps);
    releasePooledBlockRef(&history);
    taps = history = nullptr;
}

// --- Module -------------------------------------------------------------------------------------------

CModFilterFIRModule::~CModFilterFIRModule() {
    destroyFilters();
}

void CModFilterFIRModule::bindParams() {
    CAudioModule::bindParams();
    bindModuleParam(kParamCount, &countParam, &countChanged);
    bindModuleParam(kParamIndex, &indexParam, &indexChanged);
    bindModuleParam(kParamLatency, &latencyParam, &latencyChanged);
    bindModuleParam(kParamFixSr, &fixsrParam, &fixsrChanged);
}

void CModFilterFIRModule::init() {
    if (!needsInit) return;
    needsInit = 0;
    const CAudioProcessDefBase* def = owner->definition;
    isZeroLatency = def && def->getAttrBool(kAttrIsZeroLatency) ? 1 : 0;
    genArray = findFilterGenArray(owner);
    if (!def) return;
    for (auto* node = def->allocations.first(); node; node = def->allocations.next(node)) {
        const CAudioParamAllocDef* allocation = node->value;
        const CString& name = *allocation->paramName;
        if (name == kParamNameCount || name == kParamNameIndex || name == kParamNameLatency ||
            name == kParamNameFixSr)
            continue;
        // Remembers which argument position holds a points parameter; -1 stays where the
        // definition allocates none.
        for (int32_t q = 0; q < 3; ++q)
            if (name == kPointsNames[q]) pointsArg[q] = extraParams.size();
        extraParamNames.findOrInsert(name)->value = extraParams.size();
        extraParams.add(nullptr);
        bindModuleParam(allocation->index, &extraParams.last(), &extraChanged);
    }
    extraArgCount = 0;
    // Gives an element argument a position behind the real parameters, so it may only run once the
    // loop above has fixed extraParams.size(). With 5 parameters and only "points" present,
    // "element-size" gets position 5 and "element-count" position 6.
    auto addElementArg = [&](int32_t slot) {
        CString name(kElementArgNames[slot]);
        if (extraParamNames.find(name)) return;
        elementArg[slot] = extraParams.size() + extraArgCount++;
        extraParamNames.findOrInsert(name)->value = elementArg[slot];
    };
    if (pointsArg[0] >= 0) {
        addElementArg(0);
        addElementArg(1);
    }
    if (pointsArg[1] >= 0) addElementArg(2);
    if (pointsArg[2] >= 0) addElementArg(3);
}

void CModFilterFIRModule::destroyFilters() {
    CSharedArrayCache::process().release(std::exchange(sharedTaps, nullptr));
    for (TFFTConvolver*& c : convolvers) {
        if (!c) continue;
        c->destroyBlocks();
        delete c;
        c = nullptr;
    }
    // The slots are set to null but the arrays keep their length, so rebuild can fill the same
    // channels again.
    for (TFIRHead*& h : heads) {
        if (!h) continue;
        // The head has no destructor that returns its blocks, so release must come before the
        // delete.
        h->release();
        delete h;
        h = nullptr;
    }
}

void CModFilterFIRModule::resizeChannels(int32_t channels) {
    destroyFilters();
    convolvers.clearCount();
    heads.clearCount();
    for (int32_t c = 0; c < channels; ++c) {
        convolvers.add(nullptr);
        heads.add(nullptr);
    }
}

void CModFilterFIRModule::reset() {
    for (TFFTConvolver* c : convolvers)
        if (c) c->reset();
    for (TFIRHead* h : heads)
        if (h) h->resetPending = 1;
}

void CModFilterFIRModule::prepare() {
    if (fullPrepare) {
        if (convolvers.size() != int32_t(outputCount)) resizeChannels(int32_t(outputCount));
        // Runs before rebuild because rebuild may keep the present filters, and these must still
        // start afresh after a full prepare.
        reset();
    }
    // Read now because rebuild overwrites the output latencies in its first step.
    const uint32_t before = outputCount > 0 ? outputs[0].latency : 0;
    rebuild();
    if (!fullPrepare && outputCount > 0 && outputs[0].latency != before) owner->outputFormatDirty = 1;
}

// Appends the values of one points parameter to pointData and writes its shape into the element
// positions. A parameter with element size 2 and 3 elements adds 6 doubles, with 3 as its count;
// the element size is taken from the first points parameter only. A group the storage does not
// have gives a count of 0 and no data.
void CModFilterFIRModule::collectPoints(int32_t q, int32_t which, CArray<double>& values,
                                        CArray<double>& pointData, int32_t& totalPoints) {
    if (q < 0) return;
    const CAudioParamStorage* s = extraParams[q];
    int32_t size = 1, count = 0;
    const double* data = nullptr;
    if (isInitialised(s)) {
        size = std::max(s->format.elementSize, 1);
        const int32_t g = s->format.isSingleGroup ? 0 : group;
        if (g >= 0 && g < s->getGroupCount()) {
            count = s->getElementCount(g);
            data = s->getValues(g);
        }
    }
    // A name the definition already allocates as a parameter keeps that parameter's value.
    if (which == 0 && elementArg[0] >= 0) values[elementArg[0]] = double(size);
    if (elementArg[which + 1] >= 0) values[elementArg[which + 1]] = double(count);
    for (int32_t i = 0; i < count * size && data; ++i) pointData.add(data[i]);
    totalPoints += count;
}

void CModFilterFIRModule::rebuild() {
    for (uint32_t c = 0; c < outputCount; ++c) outputs[c].latency = latency;
    bool usable = genArray != nullptr;
    // A single parameter without a format is enough to remove the filters, and the channels then
    // pass their input with its plain latency. Clearing designed forces a new design once all are
    // ready.
    for (const CAudioParamStorage* s : extraParams) usable = usable && isInitialised(s);
    if (!usable) {
        destroyFilters();
        designed = 0;
        return;
    }

    CArray<double>& values = designValues;
    values.clearCount();
    // The parameter positions stay 0 until the design loop fills them for each filter. The
    // comparison below therefore sees the same zeros every time and takes the real values from the
    // loop over the elements.
    for (int32_t i = 0; i < extraParams.size() + extraArgCount; ++i) values.add(0.0);
    CArray<double>& pointData = designPoints;
    pointData.clearCount();
    int32_t totalPoints = 0;
    for (int32_t q = 0; q < 3; ++q) collectPoints(pointsArg[q], q, values, pointData, totalPoints);

    // Everything the design depends on; the filters in place stay when it is what they were made from (a
    // format change that moves the input latency only, as a kept stage linked in again sees).
    const int32_t n = isInitialised(countParam) ? roundToInt32(paramValue(countParam, 1.0)) : 1;
    const int32_t exponent =
        isInitialised(latencyParam) ? roundToInt32(paramValue(latencyParam, 7.0)) : kDefaultLatencyExponent;
    CArray<double>& wanted = designWanted;
    wanted.clearCount();
    for (double v : {sampleRate, double(outputCount), double(n), double(exponent), double(isZeroLatency)})
        wanted.add(v);
    for (double v : values) wanted.add(v);
    for (double v : pointData) wanted.add(v);
    for (int32_t k = 0; k < n; ++k) {
        // The n filters read consecutive elements: with elementIndex 2 and n 3 they use elements
        // 2, 3 and 4.
        const uint32_t e = elementIndex + uint32_t(k);
        wanted.add(isInitialised(indexParam) ? paramValue(indexParam, group, e, 0.0) : 0.0);
        wanted.add(isInitialised(fixsrParam) ? paramValue(fixsrParam, group, e, 0.0) : 0.0);
        for (const CAudioParamStorage* s : extraParams) wanted.add(paramValue(s, group, e, 0.0));
    }
    // The size test comes first, so a changed number of points or filters is noticed and
    // designMade is not read past its end.
    bool same = designed && wanted.size() == designMade.size();
    for (int32_t i = 0; same && i < wanted.size(); ++i) same = wanted[i] == designMade[i];
    if (same) {
        // The outputs were set back to the input latency at the top, so the kept filters' share
        // has to be added again.
        for (uint32_t c = 0; c < outputCount; ++c) outputs[c].latency = latency + designedExtra;
        return;
    }
    destroyFilters();
    // Set before the design is known to yield taps, so that one without any result is remembered
    // too and not repeated until an input changes.
    designed = 1;
    designedExtra = 0;
    designMade.clearCount();
    for (double v : wanted) designMade.add(v);

    TFilterGenResults results;
    TFilterGenParams params;
    params.names = &extraParamNames;
    params.values = values.begin();
    params.valueCount = values.size();
    params.pointData = pointData.isEmpty() ? nullptr : pointData.begin();

    CKLVMRFilterWorkspace* ws = poolSet ? CKLVMRFilterWorkspace::get(poolSet->ownedObjects) : nullptr;
    for (int32_t k = 0; k < n; ++k) {
        const uint32_t e = elementIndex + uint32_t(k);
        const int32_t index =
            isInitialised(indexParam) ? roundToInt32(paramValue(indexParam, group, e, 0.0)) : 0;
        CAudioFilterGen* gen = genArray->getGen(index);
        if (!gen) continue;
        // Overwrites the parameter positions only; the element positions behind them keep what
        // collectPoints wrote.
        for (int32_t p = 0; p < extraParams.size(); ++p)
            values[p] = paramValue(extraParams[p], group, e, 0.0);
        // The choice of design rate is made per filter, so filters of one module can differ in it.
        const bool fixed = isInitialised(fixsrParam) && paramValue(fixsrParam, group, e, 0.0) >= 0.5;
        gen->generate(fixed ? kFixedDesignRate : sampleRate, &results, &params, ws);
    }

    TFilterGenResult* fir = nullptr;
    int32_t firCount = 0;
    for (TFilterGenResult* record : results.records) {
        // Only plain tap lists count as FIR; a record with a kernel spec or a second coefficient
        // list is skipped.
        if (record->spec || !record->listB.isEmpty()) continue;
        if (!record->coeffs && !record->shared) {
            record->coeffCount = uint32_t(record->listA.size());
            // An empty list still asks for room for one double, which avoids a request for zero
            // bytes.
            record->coeffs = pool->acquire(int32_t(sizeof(double)) * std::max(record->listA.size(), 1));
            if (record->listA.size() > 0)
                std::memcpy(record->coeffs, record->listA.begin(),
                            sizeof(double) * size_t(record->listA.size()));
        }
        fir = record;
        ++firCount;
    }
    // Without a kernel the channel slots stay null, and the generator's latency is not added to
    // the pass-through.
    if (firCount == 0) return;
    const double* kernel = nullptr;
    int32_t length = 0;
    if (firCount > 1) {
        writeFilterLog(kLogFirCombining, *owner->fullName);
    } else if (fir->shared) {
        // The design's taps, shared with every instance that designed the same filter, stay held for as
        // long as the filters made from them are in place.
        sharedTaps = std::exchange(fir->shared, nullptr);
        kernel = sharedTaps->data;
        length = int32_t(sharedTaps->count);
    } else {
        kernel = fir->coeffs;
        length = int32_t(fir->coeffCount);
    }
    designedExtra += results.latency;
    for (uint32_t c = 0; c < outputCount; ++c) outputs[c].latency += results.latency;

    int32_t head = 0, minBlock = 0;
    // A kernel of 200 taps is split into 64 for the head and 136 for the convolver. The
    // convolver's delay of one 64-sample block matches the offset of its first tap, so both parts
    // line up without added latency; up to 64 taps need no convolver.
    if (isZeroLatency) {
        head = std::min(length, kMaxHeadTaps);
        minBlock = kZeroLatencyBlock;
    } else {
        // The clamp keeps the block between 16 and 16384 samples. With exponent 7 and a generator
        // delay of 63, the outputs report the input latency plus 63 + 128 = 191.
        minBlock = 1 << std::clamp(exponent, kMinLatencyExponent, kMaxLatencyExponent);
        designedExtra += uint32_t(minBlock);
        for (uint32_t c = 0; c < outputCount; ++c) outputs[c].latency += uint32_t(minBlock);
    }
    // Heads and spectra in a pool of their own: block buffers of other lengths never take them.
    CAudioBufferPool* spectra = poolSet ? poolSet->getPool(kFilterSpectraPool) : pool;
    const int32_t channels = convolvers.size();
    for (int32_t c = 0; c < channels; ++c) {
        if (head > 0) {
            auto* h = new TFIRHead();
            h->count = head;
            h->taps = spectra->acquire(int32_t(sizeof(double)) * head);
            std::memcpy(h->taps, kernel, sizeof(double) * size_t(head));
            // The block needs no clearing here: resetPending starts at 1, so run fills the history
            // before reading it.
            h->history = spectra->acquire(int32_t(sizeof(double)) * 2 * head);
            heads[c] = h;
        }
        if (length > head) {
            auto* conv = new TFFTConvolver();
            conv->build(spectra, minBlock, kernel + head, length - head);
            convolvers[c] = conv;
        }
    }
}

void CModFilterFIRModule::process() {
    const auto n = int32_t(blockLength);
    for (uint32_t c = 0; c < inputCount; ++c) {
        double* x = inputBuffer(c);
        // A channel without input leaves its output buffer untouched.
        if (!x) continue;
        TFFTConvolver* conv = int32_t(c) < convolvers.size() ? convolvers[int32_t(c)] : nullptr;
        TFIRHead* head = int32_t(c) < heads.size() ? heads[int32_t(c)] : nullptr;
        if (!conv && !head) {
            ++pooledBlockRefCount(x);
            outputs[c].buffer = x;
            continue;
        }
        double* y = pool->acquire(int32_t(sizeof(double)) * n);
        if (conv) {
            // The convolver must go first because it writes y, to which the head then adds its
            // part.
            conv->process(x, y, n);
            if (head) head->run(x, y, n, true);
        } else {
            head->run(x, y, n, false);
        }
        outputs[c].buffer = y;
    }
}

} // namespace qel
