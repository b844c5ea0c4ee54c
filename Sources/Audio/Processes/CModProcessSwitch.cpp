#include "Audio/Processes/CModProcessSwitch.h"

#include "Audio/Processes/CAudioModule.h"
#include "Core/Numeric.h"

#include <cmath>
#include <memory>

namespace qel {

// --- Definition ---------------------------------------------------------------------------------------

CError* CModProcessSwitchDef::initChilds() {
    QEL_TRY_IN(getFullName(), CAudioProcessDefBase::initChilds());
    const CString& defChildName = getAttrString(kAttrDefChildName);
    defIndex = getAttrInt(kAttrDefIndex);
    isAllpassBank = getAttrBool(kAttrIsAllpassBank);
    CArray<CString*> pieces;
    getAttrString(kAttrProcessList).split(pieces, ';', true, true);
    for (int32_t k = 0; k < pieces.size(); ++k) {
        const CString& piece = *pieces[k];
        const int32_t colon = piece.find(CString(":"));
        if (colon < 0) return QEL_RAISE_IN(getFullName(), kErrSwitchNoIndex, k);
        const CString indexText = piece.mid(0, colon);
        bool ok = false;
        int32_t index = indexText.toInt(-1, &ok);
        if (!ok) index = -1;
        if (index < 0) return QEL_RAISE_IN(getFullName(), kErrSwitchIndex, indexText, k);
        if (entries.find(index)) return QEL_RAISE_IN(getFullName(), kErrSwitchIndexDupe, indexText, k);
        TSwitchProcessEntry& entry = entries.findOrInsert(index)->value;
        CString rest = piece.mid(colon + 1);
        const int32_t equals = rest.find(CString("="));
        CString path = rest;
        if (equals >= 0) {
            entry.name = rest.mid(equals + 1);
            path = rest.mid(0, equals);
        }
        if (entry.name.isEmpty()) entry.name = defChildName;
        CAudioProcessDefBase* def = nullptr;
        QEL_TRY_IN(getFullName(), findObjectChecked(def, path));
        entry.definition = def;
    }
    return nullptr;
}

CAudioProcessBase* CModProcessSwitchDef::createProcess() const {
    return new CModProcessSwitch();
}

// --- Process ------------------------------------------------------------------------------------------

CModProcessSwitch::~CModProcessSwitch() {
    for (int32_t i = instances.size() - 1; i >= 0; --i) delete instances[i];
}

void CModProcessSwitch::bindParams() {
    bindParamByIndex(0, &indexParam, &indexMask);
    bindParamByIndex(1, &countParam, &countMask);
}

double CModProcessSwitch::readParam(const CAudioParamStorage* storage) const {
    return CAudioModule::paramValue(storage, int32_t(groupIndex), elementIndex, 0.0);
}

void CModProcessSwitch::forwardPorts() {
    CAudioProcessBase* first = instances[0];
    for (int32_t i = forwardedPorts.size() - 1; i >= 0; --i) {
        const uint32_t id = forwardedPorts[i];
        if (findPort(id)) continue;
        disconnectInput(id, first, id);
        forwardedPorts.removeAt(i);
    }
    for (TAudioPort* port : ports) {
        if (port->id < 1 || forwardedPorts.indexOf(port->id) >= 0) continue;
        connectInput(port->id, first, port->id);
        forwardedPorts.add(port->id);
    }
}

void CModProcessSwitch::tearDown() {
    if (instances.isEmpty()) return;
    CAudioProcessBase* first = instances[0];
    disconnectInput(0, first, 0);
    for (uint32_t id : forwardedPorts) disconnectInput(id, first, id);
    forwardedPorts.clearCount();
    for (int32_t k = 0; k + 1 < instances.size(); ++k) instances[k]->removeInputLink(instances[k + 1], 0, 0);
    removeSubProcess(instances.last());
    for (CAudioProcessBase* p : instances) p->disconnect();
    for (int32_t i = instances.size() - 1; i >= 0; --i) delete instances[i];
    instances.clearCount();
}

void CModProcessSwitch::prepare() {
    if (formatChanged && !instances.isEmpty()) forwardPorts();
    if (!indexMask && !countMask) return;
    const int32_t index = roundToInt32(readParam(indexParam));
    const int32_t count = roundToInt32(readParam(countParam));
    if (index == currentIndex && count == currentCount) return;
    currentIndex = index;
    currentCount = count;
    tearDown();

    const auto* def = dynamic_cast<const CModProcessSwitchDef*>(definition);
    if (!def) return;
    const auto* node = def->entries.find(index);
    if (!node) node = def->entries.find(def->defIndex);
    if (!node) return;
    const int32_t n = def->isAllpassBank ? count - int32_t(elementIndex) - 1 : 1;
    if (n < 1) return;
    instanceName = *fullName;
    if (!node->value.name.isEmpty()) {
        instanceName += ".";
        instanceName += node->value.name;
    }
    for (int32_t k = 0; k < n; ++k) {
        std::unique_ptr<CAudioProcessBase> slot;
        const uint32_t element = elementIndex + uint32_t(k) + (def->isAllpassBank ? 1u : 0u);
        if (CError* error = node->value.definition->instantiate(slot, instanceName, environment, groupIndex,
                                                                element, pool, false, false)) {
            // What a failed instantiation left stays out: the chain is made of the instances that work.
            CError::printAndDelete(error);
            continue;
        }
        if (slot) instances.add(slot.release());
    }
    if (instances.isEmpty()) return;
    connectInput(0, instances[0], 0);
    for (TAudioPort* port : ports) {
        if (port->id < 1) continue;
        connectInput(port->id, instances[0], port->id);
        forwardedPorts.add(port->id);
    }
    for (int32_t k = 0; k + 1 < instances.size(); ++k) instances[k]->addInputLink(instances[k + 1], 0, 0);
    addSubProcess(instances.last());
}

void CModProcessSwitch::process() {
    processBlock();
    releaseOutputBuffers();
    for (CAudioProcessBase* p : instances) p->process();
}

void CModProcessSwitch::reset() {
    CAudioProcessBase::reset();
    for (CAudioProcessBase* p : instances) p->reset();
}

void CModProcessSwitch::disconnect() {
    for (CAudioProcessBase* p : instances) p->disconnect();
    CAudioProcessBase::disconnect();
}

} // namespace qel
