// qel::CAudioParamRegistryBase: what the live parameters and the collector need of a parameter
// registry. The registry ("audio:param-registry") derives from it and fills the fields in its init;
// the collector offers it parameters, activates it once, and lists it by hierarchy length; a
// parameter tells its selector registry of every write and marks the presets of the registries that
// hold it as user-changed.
//
// Threads: claimParam and activate run under the collector's recursive mutex (main thread);
// onSelectorUpdate runs on the writer's thread inside the selector parameter's lock.
// Library: qel_audio_params.
#pragma once

#include "Audio/CAudioParam.h"
#include "Core/CObject.h"

namespace qel {

class CAudioParamRegistryBase : public CObject {
public:
    // Claims the parameter when its name begins with the hierarchy; true when claimed.
    virtual bool claimParam(const CString& fullName, CAudioParam* parameter) = 0;
    // Called once by the collector's activation (the master loads its first program).
    virtual void activate() = 0;
    // A write of a parameter whose "param-registry" names this registry.
    virtual void onSelectorUpdate(const CAudioParamUpdate& update, const TValueCapture& capture) = 0;

    CString hierarchy;                      // "hierarchy" followed by "."
    bool isEnumerated = false;              // "is-enumerated": asked first, its claim ends the offering
    bool isGlobalParamStorable = false;     // "is-global-param-storable"
    CAudioParam* presetNameParam = nullptr; // "preset-name-param", or none
};

} // namespace qel
