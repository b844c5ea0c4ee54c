/*
 * Holds plug-in parameters as normalized values from 0 to 1, converts them to and from plain
 * numbers and text, and keeps them in a container that finds them by index or id. Edits go through
 * setNormalized, which filters the value before storing it and calling changed(). The container
 * takes over the reference of each parameter handed to it and gives it up in removeAll.
 */
#include "vst3/helpers/parameters.h"

#include "vst3/helpers/strings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Steinberg::Vst {

Parameter::Parameter() = default;

Parameter::Parameter(const ParameterInfo& info) : info_(info) {
    storeNormalized(info.defaultNormalizedValue);
}

Parameter::Parameter(const std::string& title, ParamID id, const std::string& units,
                     ParamValue defaultNormalized, int32 stepCount, int32 flags, UnitID unitId,
                     const std::string& shortTitle) {
    info_.id = id;
    utf8ToField(title, info_.title, 128);
    utf8ToField(shortTitle, info_.shortTitle, 128);
    utf8ToField(units, info_.units, 128);
    info_.stepCount = stepCount;
    info_.defaultNormalizedValue = defaultNormalized;
    info_.unitId = unitId;
    info_.flags = flags;
    storeNormalized(defaultNormalized);
}

// Returns true only when the stored value really changed, so repeating the same value does not
// call changed() again. NaN is refused first because clamp cannot bring it into range; 1.5 is
// stored as 1.0.
bool Parameter::setNormalized(ParamValue v) {
    if (std::isnan(v)) return false;
    v = std::clamp(v, 0.0, 1.0);
    if (v == getNormalized()) return false;
    storeNormalized(v);
    changed();
    return true;
}

void Parameter::toString(ParamValue valueNormalized, String128 string) const {
    char text[64];
    ParamValue plain = toPlain(valueNormalized);
    if (info_.stepCount > 0)
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(std::llround(plain)));
    else
        std::snprintf(text, sizeof text, "%.*f", precision_, plain);
    utf8ToField(text, string, 128);
}

bool Parameter::fromString(const TChar* string, ParamValue& valueNormalized) const {
    std::string text = fieldToUtf8(string, 128);
    char* end = nullptr;
    double plain = std::strtod(text.c_str(), &end);
    // No leading number, infinity or NaN is a failure and leaves valueNormalized untouched. Text
    // after the number is ignored, so "12 dB" reads as 12.
    if (end == text.c_str() || !std::isfinite(plain)) return false;
    valueNormalized = std::clamp(toNormalized(plain), 0.0, 1.0);
    return true;
}

ParamValue Parameter::toPlain(ParamValue valueNormalized) const {
    // A stepped parameter splits 0..1 into stepCount + 1 equal bands. With stepCount 3, 0.5 gives
    // floor(2.0) = 2, while 1.0 gives 4 and is capped to 3.
    if (info_.stepCount > 0)
        return std::floor(std::min(valueNormalized * (info_.stepCount + 1), 1.0 * info_.stepCount));
    return valueNormalized;
}

ParamValue Parameter::toNormalized(ParamValue plainValue) const {
    if (info_.stepCount > 0) return plainValue / info_.stepCount;
    return plainValue;
}

Parameter* ParameterContainer::addParameter(Parameter* p) {
    if (!p) return nullptr;
    // The reference is consumed even on failure: a duplicate id releases p, so the caller must not
    // use p after a null return.
    if (indexById_.count(p->getInfo().id)) {
        p->release();
        return nullptr;
    }
    // The map stores positions in params_, which stay right because entries are only appended or
    // all removed together.
    indexById_[p->getInfo().id] = params_.size();
    params_.push_back(p);
    return p;
}

Parameter* ParameterContainer::addParameter(const ParameterInfo& info) {
    return addParameter(new Parameter(info));
}

Parameter* ParameterContainer::getParameterByIndex(int32 index) const {
    if (index < 0 || index >= getParameterCount()) return nullptr;
    return params_[static_cast<size_t>(index)];
}

Parameter* ParameterContainer::getParameter(ParamID id) const {
    auto it = indexById_.find(id);
    return it == indexById_.end() ? nullptr : params_[it->second];
}

void ParameterContainer::removeAll() {
    for (Parameter* p : params_) p->release();
    params_.clear();
    indexById_.clear();
}

} // namespace Steinberg::Vst
