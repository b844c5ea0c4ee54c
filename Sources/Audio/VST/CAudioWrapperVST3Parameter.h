// The host parameters of the VST3 adapter: CAudioWrapperVST3Parameter stands for one external
// parameter (id = its position in "plugin.ext-param-list"), CAudioWrapperVST3ProgramParameter is the
// "Program" parameter (id 999, a list over the master registry's programs).
//
// Values travel both ways. A host change (setParamNormalized, or a point of a processing queue that the
// core applies) stores the value and runs changed(), which writes the external parameter. A change on
// the audio side (user interface, preset) reaches the adapter through the core's host bridge, which
// stores the value without changed(), so it is not written back, and reports it to the host.
//
// A host's value is kept as written, also between the steps of an enumerated element (plain values are
// the normalised ones, and only "Bypass" and "Program" have steps): the external parameter plays the
// converter's step of it, and the host's text of the value names that step. A change on the audio side
// (a state, a preset) gives the host the step's own normalised value. A host write that equals the
// current value in single precision (a host that keeps floats, writing back what it was told) keeps the
// current value and writes nothing.
//
// Texts come from the external parameter's converter. A text the converter cannot read answers false
// and leaves the value as it was (a typo does not reset the parameter).
//
// Threads: the host's main thread; changed() of an external parameter also on the audio thread when a
// processing queue carries its points.
// Library: qel_vst3.
#pragma once

#include "Audio/CAudioHostParams.h"
#include <vst3/helpers/parameters.h>

namespace qel {

class CAudioWrapperVST3Parameter : public Steinberg::Vst::Parameter {
public:
    // desc: the host record of ext (see describeHostParams).
    CAudioWrapperVST3Parameter(const THostParamDesc& desc, CAudioExtParam* ext);

    void changed() override;
    void toString(Steinberg::Vst::ParamValue valueNormalized,
                  Steinberg::Vst::String128 string) const override;
    bool fromString(const Steinberg::TChar* string,
                    Steinberg::Vst::ParamValue& valueNormalized) const override;

    CAudioExtParam* getExtParam() const { return ext; }

private:
    CAudioExtParam* ext; // borrowed: the instance tree owns it
};

class CAudioWrapperVST3ProgramParameter : public Steinberg::Vst::Parameter {
public:
    // source: the object the registry names as the changer of the host's program changes.
    CAudioWrapperVST3ProgramParameter(CAudioParamRegistry* master, const void* source);

    void changed() override;
    void toString(Steinberg::Vst::ParamValue valueNormalized,
                  Steinberg::Vst::String128 string) const override;
    Steinberg::Vst::ParamValue toPlain(Steinberg::Vst::ParamValue valueNormalized) const override;
    Steinberg::Vst::ParamValue toNormalized(Steinberg::Vst::ParamValue plainValue) const override;

    int32_t getProgramCount() const { return program.getProgramCount(); }
    const CAudioHostProgramParam& getProgram() const { return program; }

private:
    CAudioHostProgramParam program;
};

// Widens (0..255) UTF-16 text unit by unit into a framework string, up to its terminator or 128 units.
CString fromHostText(const Steinberg::TChar* text);
// The framework string as UTF-16, at most 128 units, always terminated.
void toHostText(const CString& text, Steinberg::Vst::String128 out);

} // namespace qel
