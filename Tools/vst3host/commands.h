// The commands of vst3host. Each returns the process exit code: 0 on success, 1 when the plug-in
// fails or a check does not pass, 2 for a usage or file error.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace vst3host {

int runInfo(const std::string& bundle, std::ostream& out, std::ostream& err);

struct RenderOptions {
    std::string bundle, input, output, stateFile;
    std::string saveStateFile; // --save-state FILE: the component state after rendering
    int32_t block = 512;
    std::vector<std::pair<uint32_t, double>> params;                   // --param ID=VALUE
    std::vector<std::pair<uint32_t, std::pair<double, double>>> ramps; // --automate ID=FROM:TO
    bool progress = false;                                             // draw a progress line (on a terminal)
};
int runRender(const RenderOptions& options, std::ostream& out, std::ostream& err);

struct CheckOptions {
    std::string bundle;
    uint32_t seed = 1;
    bool verbose = false;
};
int runCheck(const CheckOptions& options, std::ostream& out, std::ostream& err);

struct EditorOptions {
    std::string bundle, stateFile, screenshot, script;
    std::string audio;     // --audio FILE: streamed, looped, through every instance on the audio thread
    int32_t frames = 0;    // run this many 16 ms frames after opening (and the script)
    int32_t instances = 1; // editors of as many instances, one window each
    bool headless = false; // no display: the plug-in draws into memory windows
};
// Opens the editor in an X11 window of our own (needs DISPLAY unless headless); see editor.cpp.
int runEditor(const EditorOptions& options, std::ostream& out, std::ostream& err);

// Parses the command line (argv without the program name's use) and runs a command.
int runCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err);

// printf into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace vst3host
