// Edit-controller parameters and the container that owns them.
//
// Threads: parameters are read and written from the host's main (UI) thread. A parameter's value is
// stored atomically so the audio thread may read it, but notifications run on the writing thread.
#pragma once

#include "../ivsteditcontroller.h"
#include "fobject.h"

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace Steinberg::Vst {

class Parameter : public FObject {
public:
    Parameter();
    explicit Parameter(const ParameterInfo& info);
    // title and units are UTF-8.
    Parameter(const std::string& title, ParamID id, const std::string& units = {},
              ParamValue defaultNormalized = 0, int32 stepCount = 0,
              int32 flags = ParameterInfo::kCanAutomate, UnitID unitId = kRootUnitId,
              const std::string& shortTitle = {});

    const ParameterInfo& getInfo() const { return info_; }
    ParameterInfo& getInfo() { return info_; }

    // Stores v clamped to 0..1; when it differs from the current value, runs changed() and answers true.
    virtual bool setNormalized(ParamValue v);
    virtual ParamValue getNormalized() const { return value_.load(std::memory_order_relaxed); }

    // Text of a normalised value (128 units): continuous values with the precision, stepped values as
    // integers.
    virtual void toString(ParamValue valueNormalized, String128 string) const;
    // Reads a number in plain units; false when the text is not a number.
    virtual bool fromString(const TChar* string, ParamValue& valueNormalized) const;
    // Plain value = normalised x stepCount for stepped parameters, the normalised value otherwise.
    virtual ParamValue toPlain(ParamValue valueNormalized) const;
    virtual ParamValue toNormalized(ParamValue plainValue) const;

    void setPrecision(int32 digits) { precision_ = digits; }

    // Writes the value without a change notification: for values that come from the plug-in's own side
    // (its processing or user interface) and must not be written back.
    void storeNormalized(ParamValue v) { value_.store(v, std::memory_order_relaxed); }

    FIDString isA() const override { return "Parameter"; }
    bool isTypeOf(FIDString name, bool askBaseClass = true) const override {
        return std::strcmp(name, "Parameter") == 0 || (askBaseClass && FObject::isTypeOf(name, true));
    }

protected:
    ParameterInfo info_{};

private:
    std::atomic<ParamValue> value_{0};
    int32 precision_ = 4;
};

// Owns parameters by reference count and finds them by id or index.
class ParameterContainer {
public:
    ParameterContainer() = default;
    ParameterContainer(const ParameterContainer&) = delete;
    ParameterContainer& operator=(const ParameterContainer&) = delete;
    ~ParameterContainer() { removeAll(); }

    // Takes over the caller's reference. A parameter whose id is taken is released and null returned.
    Parameter* addParameter(Parameter* p);
    Parameter* addParameter(const ParameterInfo& info);

    int32 getParameterCount() const { return static_cast<int32>(params_.size()); }
    Parameter* getParameterByIndex(int32 index) const;
    Parameter* getParameter(ParamID id) const;
    void removeAll();

private:
    std::vector<Parameter*> params_;
    std::map<ParamID, size_t> indexById_;
};

} // namespace Steinberg::Vst
