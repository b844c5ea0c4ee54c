/*
 * Builds and runs a tree of filters and per-band copies of the definition, all owned by the band
 * list. prepare does the structural work: it counts the bands the parameters allow, syncs existing
 * bands with the current ports, adds or drops bands at the end, then rebuilds the run list.
 * process, reset and disconnect reach the instances through that list. It holds plain pointers
 * into the bands, so a change to the bands must be followed by rebuildRunList before it is walked
 * again. init must come first, since the wiring depends on the definitions it looks up.
 */
#include "Audio/CAudioProcessMB.h"

#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcessBypassStateDef.h"
#include "Core/Numeric.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace qel {

TMultibandBranch::~TMultibandBranch() {
    delete module;
    for (CArray<CAudioProcessBase*>* list : {&hp, &lp, &pre})
        for (int32_t i = list->size() - 1; i >= 0; --i) delete (*list)[i];
}

CAudioProcessMB::~CAudioProcessMB() {
    runList.clearCount();
    // Bands go with their instances, without being disconnected (the whole section goes).
    bands.deleteAll();
}

CError* CAudioProcessMB::init() {
    // A named parameter that has no format is no error: acceptedBands then stays at one band.
    if (definition->multibandFreqParam.isEmpty()) return QEL_RAISE_IN(*fullName, kErrNoMBFreqParam);
    if (definition->multibandCountParam.isEmpty()) return QEL_RAISE_IN(*fullName, kErrNoMBCountParam);
    bindParam(CAudioProcessDefBase::resolveName(definition->multibandFreqParam, *fullName), &freqParam,
              &freqMask, false, true);
    bindParam(CAudioProcessDefBase::resolveName(definition->multibandCountParam, *fullName), &countParam,
              &countMask, false, false);
    runList.clearCount();
    // Definitions are read-only; the lookup only walks the document.
    auto* def = const_cast<CAudioProcessDefBase*>(definition);
    const auto optionalDef = [def](const char* attr) -> const CAudioProcessDefBase* {
        const CString& path = def->getAttrString(attr);
        return path.isEmpty() ? nullptr : dynamic_cast<CAudioProcessDefBase*>(def->findObject(path));
    };
    preDef = optionalDef(kAttrMultibandPre);
    // wirePort and setBandCount both choose the layout by whether hpDef is null, so it must not
    // change while bands exist.
    hpDef = optionalDef(kAttrMultibandHp);
    CAudioProcessDefBase* lp = nullptr;
    QEL_TRY_IN(*fullName, def->findObjectByAttr(lp, CString(kAttrMultibandLp), true));
    lpDef = lp;
    lpName = *fullName + ".lp";
    hpName = *fullName + ".hp";
    preName = *fullName + ".pre";
    modName = *fullName + ".mod";
    CArray<CString*> pieces;
    def->getAttrString(kAttrMultibandPtPorts).split(pieces, ',', true, true);
    for (const CString* piece : pieces) {
        bool ok = false;
        const int32_t port = piece->toInt(-1, &ok);
        if (ok && port >= 0) passPorts.add(uint32_t(port));
    }
    return nullptr;
}

// --- Structure ----------------------------------------------------------------------------------------

uint32_t CAudioProcessMB::acceptedBands() const {
    double wanted = 1.0;
    if (countParam && countParam->hasFormat) {
        const double v = boundParamValue(countParam, groupIndex, 0);
        wanted = roundHalfAway(v);
    }
    const double* crossovers = nullptr;
    int32_t count = 0, stride = 1;
    if (freqParam && freqParam->hasFormat) {
        // Values lie element after element, so the first value of crossover k sits at k * stride;
        // with an element size of 2, crossover 3 is read at index 6.
        stride = std::max(1, int32_t(freqParam->format.elementSize));
        const int32_t g = freqParam->format.isSingleGroup ? 0 : int32_t(groupIndex);
        if (g < freqParam->getGroupCount() && freqParam->getElementCount(g) > 0) {
            crossovers = freqParam->getValues(g);
            count = freqParam->getElementCount(g);
        } else {
            crossovers = freqParam->defaultValues.begin();
            count = freqParam->defaultValues.size() / stride;
        }
    }
    uint32_t bandCount = 1;
    double previous = 0.0;
    // With a count of 3, a rate of 48000 and crossovers 200, 2000 and 8000, the first two pass and
    // the third fails 3 < 3, giving 3 bands. A rejected crossover ends the loop, so later ones are
    // not looked at. The loop bound caps the result at kMaxBands.
    for (int32_t k = 0; k < count && k + 1 < kMaxBands; ++k) {
        const double f = crossovers[k * stride];
        // Each test is written so that a value that is not a number fails it.
        if (!(double(k + 1) < wanted) || !(f < portRate * 0.5) || !(f >= previous)) break;
        previous = f;
        ++bandCount;
    }
    return bandCount;
}

bool CAudioProcessMB::isPassPort(uint32_t port) const {
    for (uint32_t p : passPorts)
        if (p == port) return true;
    return false;
}

void CAudioProcessMB::prepare() {
    if (!formatChanged && !freqMask && !countMask) return;
    const uint32_t bandCount = acceptedBands();
    uint32_t highest = 0;
    for (const TAudioPort* port : ports) highest = std::max(highest, port->id);
    portFlags.clearCount();
    // Indexed by port id with 0 in the gaps: ports 0 and 2 give 1, 0, 1.
    for (uint32_t p = 0; p <= highest; ++p) portFlags.add(findPort(p) ? 1 : 0);
    for (int32_t b = bands.size() - 1; b >= 0; --b) syncBand(bands[b], b == bands.size() - 1);
    setBandCount(bandCount);
    // The old list may still point at instances deleted above, so it is rebuilt before process can
    // walk it.
    rebuildRunList();
}

// The caller owns the result and keeps it in one of the band's arrays. Null is an ordinary result,
// tested before linking.
CAudioProcessBase* CAudioProcessMB::makeFilter(const CAudioProcessDefBase* def, const CString& name,
                                               uint32_t band) {
    std::unique_ptr<CAudioProcessBase> slot;
    if (CError* error = def->instantiate(slot, name, environment, groupIndex, band, pool, true, true)) {
        // What a failed instantiation left stays out of the band.
        CError::printAndDelete(error);
        return nullptr;
    }
    return slot.release();
}

// Compares the band's wired ports with portFlags and touches only the differences, so filters of
// unchanged ports stay as they are.
void CAudioProcessMB::syncBand(TMultibandBranch* band, bool isLast) {
    const int32_t n = std::max(band->ports.size(), portFlags.size());
    for (int32_t p = 0; p < n; ++p) {
        const bool had = p < band->ports.size() && band->ports[p];
        const bool want = p < portFlags.size() && portFlags[p];
        if (had && !want)
            unwirePort(band, uint32_t(p));
        else if (!had && want)
            wirePort(band, uint32_t(p), isLast);
    }
    // Slots after the highest wired port go (their instances went when the ports were unwired).
    while (!band->ports.isEmpty() && !band->ports.last()) {
        // The four arrays are parallel and shrink together. With slots 1, 0, 1, unwiring port 2
        // leaves 1, 0, 0 and both trailing slots go.
        const int32_t last = band->ports.size() - 1;
        band->ports.removeAt(last);
        band->pre.removeAt(last);
        band->lp.removeAt(last);
        band->hp.removeAt(last);
    }
}

// Each filtered port has its own filter instances, which take their input at port 0, while the
// module receives the result at the original port id.
void CAudioProcessMB::wirePort(TMultibandBranch* band, uint32_t port, bool isLast) {
    while (band->ports.size() <= int32_t(port)) {
        band->ports.add(0);
        band->pre.add(nullptr);
        band->lp.add(nullptr);
        band->hp.add(nullptr);
    }
    band->ports[int32_t(port)] = 1;
    const uint32_t b = band->index;
    CAudioProcessBase* module = band->module;
    CAudioProcessBase* previousHp = nullptr;
    if (b > 0 && bands[int32_t(b) - 1]->hp.size() > int32_t(port))
        previousHp = bands[int32_t(b) - 1]->hp[int32_t(port)];
    if (isPassPort(port) || (b == 0 && isLast)) {
        if (module) connectInput(port, module, port);
        return;
    }
    if (isLast && b > 0 && hpDef) {
        if (previousHp && module) previousHp->addInputLink(module, port, 0);
        return;
    }
    CAudioProcessBase* lp = band->lp[int32_t(port)] = makeFilter(lpDef, lpName, b);
    if (!hpDef) {
        if (lp) {
            connectInput(port, lp, 0);
            if (module) lp->addInputLink(module, port, 0);
        }
        return;
    }
    CAudioProcessBase* hp = band->hp[int32_t(port)] = makeFilter(hpDef, hpName, b);
    if (b > 0) {
        if (previousHp && lp) previousHp->addInputLink(lp, 0, 0);
        if (previousHp && hp) previousHp->addInputLink(hp, 0, 0);
    } else {
        if (lp) connectInput(port, lp, 0);
        if (hp) connectInput(port, hp, 0);
    }
    // The module listens to the end of the chain: the low-pass, or the pre stage when one is
    // defined. A pre stage that could not be made leaves the module without this input.
    CAudioProcessBase* source = lp;
    if (preDef) {
        CAudioProcessBase* pre = band->pre[int32_t(port)] = makeFilter(preDef, preName, b);
        if (pre && lp) lp->addInputLink(pre, 0, 0);
        source = pre;
    }
    if (source && module) source->addInputLink(module, port, 0);
}

// Does not ask how the band was wired but undoes whatever links wirePort can make. The band before
// must still hold its high-pass, or the links from it could not be taken out.
void CAudioProcessMB::unwirePort(TMultibandBranch* band, uint32_t port) {
    const int32_t p = int32_t(port);
    const uint32_t b = band->index;
    CAudioProcessBase* module = band->module;
    CAudioProcessBase* instances[3] = {band->lp[p], band->hp[p], band->pre[p]};
    CAudioProcessBase* previousHp = nullptr;
    if (b > 0 && bands[int32_t(b) - 1]->hp.size() > p) previousHp = bands[int32_t(b) - 1]->hp[p];
    // Undo every link the wiring may have made; links that were not made are skipped.
    if (module) disconnectInput(port, module, port);
    if (previousHp) {
        if (module) previousHp->removeInputLink(module, port, 0);
        for (CAudioProcessBase* x : instances)
            if (x) previousHp->removeInputLink(x, 0, 0);
    }
    for (CAudioProcessBase* x : instances)
        if (x) disconnectInput(port, x, 0);
    // All are disconnected before any goes: a disconnect reaches into the next instance's port.
    for (CAudioProcessBase* x : instances)
        if (x) x->disconnect();
    for (CAudioProcessBase* x : instances) delete x;
    band->lp[p] = band->hp[p] = band->pre[p] = nullptr;
    band->ports[p] = 0;
}

void CAudioProcessMB::appendBand(bool isLast) {
    auto* band = new TMultibandBranch();
    band->index = uint32_t(bands.size());
    bands.add(band);
    std::unique_ptr<CAudioProcessBase> slot;
    if (CError* error =
            definition->instantiate(slot, modName, environment, groupIndex, band->index, pool, true, true)) {
        CError::printAndDelete(error);
        slot.reset();
    }
    // The module must be in place before syncBand, which links the filters to it. If it could not
    // be made, the band stays with a null module, so index and position still match.
    band->module = slot.release();
    syncBand(band, isLast);
    if (band->module) addSubProcess(band->module);
}

void CAudioProcessMB::removeLastBand() {
    // Unwiring comes first because it needs the module alive to take links out; deleteAt then
    // frees the module with the band.
    TMultibandBranch* band = bands.last();
    for (int32_t p = band->ports.size() - 1; p >= 0; --p)
        if (band->ports[p]) unwirePort(band, uint32_t(p));
    if (band->module) {
        removeSubProcess(band->module);
        band->module->disconnect();
    }
    bands.deleteAt(bands.size() - 1);
}

// Without a high-pass, going from 2 to 4 keeps both bands and appends two; with one, band 1 is
// first rebuilt as a middle band.
void CAudioProcessMB::setBandCount(uint32_t count) {
    const uint32_t current = uint32_t(bands.size());
    if (current < count) {
        // The last band is wired differently from the others (one band, or the high-pass cascade's end).
        if (current == 1 || (current >= 1 && hpDef)) removeLastBand();
        while (uint32_t(bands.size()) < count) appendBand(uint32_t(bands.size()) + 1 == count);
    } else if (current > count) {
        // With a high-pass, going from 4 to 2 keeps one band and appends a new last one; without,
        // two are simply kept. A count of 1 keeps none, as a sole band is wired without filters.
        // acceptedBands returns at least 1, so the subtraction cannot wrap.
        const uint32_t keep = (count < 2 || hpDef) ? count - 1 : count;
        while (uint32_t(bands.size()) > keep) removeLastBand();
        if (keep + 1 == count) appendBand(true);
    }
}

void CAudioProcessMB::rebuildRunList() {
    runList.clearCount();
    for (const TMultibandBranch* band : bands) {
        // Suppliers come before consumers: the low-pass before its pre stage, and a band's
        // high-pass before the next band's instances, so one pass over the list carries a block
        // down the whole cascade.
        for (const CArray<CAudioProcessBase*>* list : {&band->lp, &band->pre, &band->hp})
            for (CAudioProcessBase* x : *list)
                if (x) runList.add(x);
        if (band->module) runList.add(band->module);
    }
}

// --- Running ------------------------------------------------------------------------------------------

void CAudioProcessMB::process() {
    processBlock();
    releaseOutputBuffers();
    for (CAudioProcessBase* x : runList) x->process();
}

void CAudioProcessMB::reset() {
    CAudioProcessBase::reset();
    for (CAudioProcessBase* x : runList) x->reset();
}

void CAudioProcessMB::disconnect() {
    for (CAudioProcessBase* x : runList) x->disconnect();
    CAudioProcessBase::disconnect();
}

} // namespace qel
