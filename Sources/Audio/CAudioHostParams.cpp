#include "Audio/CAudioHostParams.h"

#include "Audio/CAudioParamRegistry.h"
#include "Core/Numeric.h"

#include <algorithm>

namespace qel {

CAudioHostProgramParam::CAudioHostProgramParam(CAudioParamRegistry* master, const void* source)
    : registry(master), source(source), programCount(std::max(master ? master->getProgramCount() : 1, 1)) {}

int32_t CAudioHostProgramParam::toProgram(double norm) const {
    if (programCount < 2 || !(norm > 0.0)) return 0;
    return roundToInt32(std::min(norm, 1.0) * double(programCount - 1));
}

double CAudioHostProgramParam::toNorm(int32_t program) const {
    if (programCount < 2) return 0.0;
    return double(std::clamp(program, 0, programCount - 1)) / double(programCount - 1);
}

double CAudioHostProgramParam::getNormValue() const {
    return registry ? toNorm(registry->getCurrentProgram()) : 0.0;
}

void CAudioHostProgramParam::setNormValue(double norm) {
    if (registry) registry->setCurrentProgram(toProgram(norm), source);
}

CString CAudioHostProgramParam::formatNormValue(double norm) const {
    if (!registry) return CString();
    CString prefix, shown;
    CAudioParamRegistry::splitPresetName(registry->getProgramName(toProgram(norm)), prefix, shown);
    return shown;
}

THostParamDesc CAudioHostProgramParam::describe() const {
    THostParamDesc d;
    d.id = kHostProgramParamId;
    d.title = kHostProgramParamTitle;
    d.stepCount = programCount - 1;
    d.defaultNorm = 0.0;
    d.currentNorm = getNormValue();
    d.isProgramChange = true;
    return d;
}

void describeHostParams(CAudioExtParamList& list, CAudioParamRegistry* master,
                        COwnedArray<THostParamDesc>& out) {
    out.deleteAll();
    const CString bypass(kHostBypassTitle);
    for (int32_t i = 0; i < list.getCount(); ++i) {
        CAudioExtParam* x = list.getEntry(i);
        auto* d = new THostParamDesc();
        d->id = uint32_t(i);
        d->title = x->extName;
        d->units = x->getLabel();
        // The default is the value at creation: the core has started and activated its first program
        // by now, so a host's reset to default gives the sound a new instance starts with (the
        // parameter's own default, getNormValue, is the document's and may differ from the program's).
        {
            CAudioParamLock lock(x->param);
            d->currentNorm = x->normValue;
        }
        d->defaultNorm = d->currentNorm;
        d->canAutomate = true;
        d->isBypass = x->extName == bypass;
        d->stepCount = d->isBypass ? 1 : 0;
        out.add(d);
    }
    if (master && master->isMasterRegistry())
        out.add(new THostParamDesc(CAudioHostProgramParam(master, nullptr).describe()));
}

} // namespace qel
