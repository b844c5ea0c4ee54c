// What the bench programs share about the product's host parameters.
#pragma once

#include <vst3/ivsteditcontroller.h>

#include <string>

namespace benchplugin {

// The id of the host parameter whose title is `title`, or kNoParamId when the controller has none.
inline Steinberg::Vst::ParamID paramTitled(Steinberg::Vst::IEditController* c, const char* title) {
    for (Steinberg::int32 i = 0; i < c->getParameterCount(); ++i) {
        Steinberg::Vst::ParameterInfo info{};
        c->getParameterInfo(i, &info);
        std::string t;
        for (int k = 0; k < 128 && info.title[k]; ++k) t.push_back(char(info.title[k]));
        if (t == title) return info.id;
    }
    return Steinberg::Vst::kNoParamId;
}

} // namespace benchplugin
