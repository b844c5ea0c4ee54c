// qelstate: writes a host state of the product (the bytes its VST3 getState writes) with parameters
// set through the plug-in core, for settings that are no host parameter (the benchmark's oversampling).
//
//     qelstate OUT.state [NAME=VALUE | NAME:=TEXT]...
//
// NAME is a parameter's full name ("plugin.modMain.oversampling"), VALUE its real value for group 0;
// NAME:=TEXT gives a string parameter (an impulse file's path) its text.
// The product's framework is linked in whole: the application and the shared document start when the
// program loads, as they do when a host loads the bundle.
#include "Audio/CAudioParam.h"
#include "Audio/CAudioWrapper.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qelstate OUT.state [NAME=VALUE | NAME:=TEXT]...\n");
        return 2;
    }
    qel::CAudioWrapper core;
    if (qel::CError* error = core.init()) {
        std::fprintf(stderr, "qelstate: the plug-in core does not start:\n%s",
                     qel::CSystem::errorToText(error).toStdString().c_str());
        return 1;
    }
    core.start();
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (const size_t text = arg.find(":="); text != std::string::npos && text > 0) {
            qel::CAudioParam* param =
                core.getCollector()->findParam(qel::CString(arg.substr(0, text).c_str()));
            if (!param->info) {
                std::fprintf(stderr, "qelstate: no parameter %s\n", arg.substr(0, text).c_str());
                return 2;
            }
            qel::CAudioParamLock lock(param);
            param->setText(0, 0, qel::CString(arg.substr(text + 2).c_str()), nullptr, &lock,
                           qel::TValueCapture{});
            continue;
        }
        const size_t eq = arg.find('=');
        char* end = nullptr;
        const double value = eq == std::string::npos ? 0.0 : std::strtod(arg.c_str() + eq + 1, &end);
        if (eq == std::string::npos || eq == 0 || !end || *end != '\0' || end == arg.c_str() + eq + 1) {
            std::fprintf(stderr, "qelstate: '%s' is not NAME=VALUE\n", arg.c_str());
            return 2;
        }
        qel::CAudioParam* param = core.getCollector()->findParam(qel::CString(arg.substr(0, eq).c_str()));
        if (!param->info) {
            std::fprintf(stderr, "qelstate: no parameter %s\n", arg.substr(0, eq).c_str());
            return 2;
        }
        param->setValue(0, value, nullptr, nullptr);
    }
    qel::CWriteSeqBuffer state;
    if (qel::CError* error = core.savePresetState(state)) {
        std::fprintf(stderr, "qelstate: %s", qel::CSystem::errorToText(error).toStdString().c_str());
        return 1;
    }
    qel::CArray<uint8_t> bytes;
    state.getData(bytes);
    FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(bytes.begin(), 1, size_t(bytes.size()), out) != size_t(bytes.size()) ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "qelstate: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
