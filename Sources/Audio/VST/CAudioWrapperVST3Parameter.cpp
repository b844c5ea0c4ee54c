#include "Audio/VST/CAudioWrapperVST3Parameter.h"

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParam.h"
#include <vst3/helpers/strings.h>

#include <algorithm>

namespace qel {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

ParameterInfo hostInfo(const THostParamDesc& d) {
    ParameterInfo info{};
    info.id = d.id;
    utf8ToField(d.title.toStdString(), info.title, 128);
    utf8ToField(d.units.toStdString(), info.units, 128);
    info.stepCount = d.stepCount;
    info.defaultNormalizedValue = d.defaultNorm;
    info.unitId = kRootUnitId;
    int32 flags = 0;
    if (d.canAutomate) flags |= ParameterInfo::kCanAutomate;
    if (d.isBypass) flags |= ParameterInfo::kIsBypass;
    if (d.isProgramChange) flags |= ParameterInfo::kIsProgramChange | ParameterInfo::kIsList;
    info.flags = flags;
    return info;
}

} // namespace

CString fromHostText(const TChar* text) {
    CString s;
    if (!text) return s;
    std::u32string wide;
    for (int32_t i = 0; i < 128 && text[i]; ++i) wide.push_back(char32_t(uint16_t(text[i])));
    std::string utf8;
    for (char32_t c : wide) {
        // Each unit becomes one character; units above 0x7F are written as two-byte UTF-8.
        if (c < 0x80) {
            utf8.push_back(char(c));
        } else if (c < 0x800) {
            utf8.push_back(char(0xC0 | (c >> 6)));
            utf8.push_back(char(0x80 | (c & 0x3F)));
        } else {
            utf8.push_back(char(0xE0 | (c >> 12)));
            utf8.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            utf8.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    s.fromUTF8(utf8.data(), int32_t(utf8.size()));
    return s;
}

void toHostText(const CString& text, String128 out) {
    utf8ToField(text.toStdString(), out, 128);
}

// --- External parameter ----------------------------------------------------------------------------------

CAudioWrapperVST3Parameter::CAudioWrapperVST3Parameter(const THostParamDesc& desc, CAudioExtParam* ext)
    : Parameter(hostInfo(desc)), ext(ext) {
    storeNormalized(desc.currentNorm);
}

void CAudioWrapperVST3Parameter::changed() {
    // The host's value stays as written (plain = normalised); the external parameter plays the
    // converter's value of it, an enumerated element its nearest step, which toString names.
    if (ext && ext->param) {
        // A host that keeps values in single precision writes back what it was told, rounded: that is
        // no change, and writing it would move the value by the rounding (and make an undo step out
        // of nothing at the next state load).
        double current = 0.0;
        {
            CAudioParamLock lock(ext->param);
            current = ext->normValue;
        }
        if (float(getNormalized()) == float(current))
            storeNormalized(current);
        else
            ext->setNormValue(getNormalized());
    }
    Parameter::changed();
}

void CAudioWrapperVST3Parameter::toString(ParamValue valueNormalized, String128 string) const {
    if (!ext) {
        Parameter::toString(valueNormalized, string);
        return;
    }
    toHostText(ext->formatNormValue(valueNormalized), string);
}

bool CAudioWrapperVST3Parameter::fromString(const TChar* string, ParamValue& valueNormalized) const {
    if (!ext || !string) return false;
    bool ok = false;
    const double v = ext->textToNorm(fromHostText(string), &ok);
    if (!ok) return false;
    valueNormalized = v;
    return true;
}

// --- Program parameter -----------------------------------------------------------------------------------

CAudioWrapperVST3ProgramParameter::CAudioWrapperVST3ProgramParameter(CAudioParamRegistry* master,
                                                                     const void* source)
    : Parameter(hostInfo(CAudioHostProgramParam(master, source).describe())), program(master, source) {
    storeNormalized(program.getNormValue());
}

void CAudioWrapperVST3ProgramParameter::changed() {
    program.setNormValue(getNormalized());
    Parameter::changed();
}

void CAudioWrapperVST3ProgramParameter::toString(ParamValue valueNormalized, String128 string) const {
    toHostText(program.formatNormValue(valueNormalized), string);
}

ParamValue CAudioWrapperVST3ProgramParameter::toPlain(ParamValue valueNormalized) const {
    // A single program has no steps: every value is program 0.
    const int32_t count = program.getProgramCount();
    return count < 2 ? 0.0 : std::clamp(valueNormalized, 0.0, 1.0) * double(count - 1);
}

ParamValue CAudioWrapperVST3ProgramParameter::toNormalized(ParamValue plainValue) const {
    const int32_t count = program.getProgramCount();
    if (count < 2 || !(plainValue > 0.0)) return 0.0;
    return plainValue >= double(count - 1) ? 1.0 : plainValue / double(count - 1);
}

} // namespace qel
