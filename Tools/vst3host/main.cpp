// vst3host: a command-line VST3 host for inspecting, rendering through and validating plug-ins.
#include "commands.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>

namespace vst3host {

namespace {

// The text is printed in full after every usage error as well as for help. Nothing checks it
// against the parser in runCommandLine, so an option added there has to be added here by hand.
const char* const kUsage =
    "usage:\n"
    "  vst3host info BUNDLE\n"
    "  vst3host render BUNDLE IN.wav OUT.wav [--block N] [--param ID=VALUE]... [--automate ID=FROM:TO]...\n"
    "                  [--state FILE] [--save-state FILE] [--progress | --no-progress]\n"
    "  vst3host check BUNDLE [--seed N] [--verbose]\n"
    "  vst3host editor BUNDLE [--state FILE] [--frames N] [--screenshot FILE.png] [--script FILE]\n"
    "                  [--audio FILE] [--instances N] [--headless]\n"
    "BUNDLE is a .vst3 folder or the module binary. Parameter values are normalised (0 to 1).\n"
    "editor --script FILE: one command a line, coordinates in the window's pixels, \"instance I\" choosing\n"
    "the instance (1 to N) that later lines address:\n"
    "  instance I | window top|editor | move X Y | click X Y [right|middle] [double]\n"
    "  drag X1 Y1 X2 Y2 [STEPS] [relative] | wheel X Y STEPS | key KEYS | param ID|NAME VALUE | program "
    "INDEX\n"
    "  wait MS | screenshot FILE.png [screen] | place X Y | close | open\n"
    "  expect-edit none|NAME begin|perform|perform+|end... | expect-param ID|NAME [not] VALUE\n"
    "  expect-windows N | expect-on-screen | expect-uncovered X Y W H | expect-clipboard TEXT\n"
    "A negative X or Y counts from the window's right or bottom edge.\n";

// Takes a decimal number up to 4294967295 and leaves value untouched on failure. The sign test
// comes first because strtoul accepts "-1" and wraps it round to a huge number instead of failing.
bool parseUnsigned(const std::string& text, uint32_t& value) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    // strtoul reports overflow through errno and does not reset it on success, so an old error
    // would otherwise look like a new one.
    errno = 0;
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, 10);
    // A character left at end means trailing text, as in "12x". The comparison matters where
    // unsigned long has 64 bits: 4294967296 then parses without an error but would be cut to 0 by
    // the cast.
    if (errno || *end || v > 0xFFFFFFFFul) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

// Both ends of the range are allowed. value is written even when the result is false, so callers
// have to test the result before using it. Text that is not a number leaves end at its first
// character and is refused by the *end test.
bool parseNormalized(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !*end && std::isfinite(value) && value >= 0.0 && value <= 1.0;
}

// "ID=VALUE" or "ID=FROM:TO".
bool parseAssignment(const std::string& text, uint32_t& id, std::string& rest) {
    // Splits at the first '=': "7=0.2:0.8" gives id 7 and rest "0.2:0.8", which the caller parses
    // further. rest is already set when a bad ID makes this return false.
    auto eq = text.find('=');
    if (eq == std::string::npos) return false;
    rest = text.substr(eq + 1);
    return parseUnsigned(text.substr(0, eq), id);
}

// Returns the exit status, so that a caller can report and leave in one statement; main passes the
// 2 on to the shell.
int usageError(std::ostream& err, const std::string& what) {
    err << "vst3host: " << what << "\n" << kUsage;
    return 2;
}

} // namespace

// One loop sorts the arguments into option structs and positional arguments, then the command
// picks the function to run. Options are matched together with the command, so "info --block 64"
// is an unknown option. The command name itself is judged last.
int runCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Help that was asked for goes to out with status 0; a call without arguments is a mistake and
    // gets the same text on err with status 2.
    if (args.empty() || args[0] == "-h" || args[0] == "--help") {
        (args.empty() ? err : out) << kUsage;
        return args.empty() ? 2 : 0;
    }
    const std::string command = args[0];
    std::vector<std::string> positional;
    RenderOptions render;
    // This is just the default: --progress and --no-progress override it, and the last of them on
    // the command line wins.
    render.progress = isatty(STDERR_FILENO) != 0;
    CheckOptions check;
    EditorOptions editor;
    for (size_t i = 1; i < args.size(); ++i) {
        // The reference stays on the option's name even after value() has moved i on, which lets
        // the --frames and --instances branch compare a again after reading its number.
        const std::string& a = args[i];
        // Takes the next argument whatever it looks like, even with a leading dash, and moves i so
        // that the loop does not read it a second time. False when the option is the last
        // argument.
        auto value = [&](std::string& v) {
            if (i + 1 >= args.size()) return false;
            v = args[++i];
            return true;
        };
        std::string v, rest;
        uint32_t id = 0;
        if (command == "render" && a == "--block") {
            uint32_t block = 0;
            if (!value(v) || !parseUnsigned(v, block) || block < 1 || block > 65536)
                return usageError(err, "--block needs a block size from 1 to 65536");
            render.block = static_cast<int32_t>(block);
        } else if (command == "render" && a == "--param") {
            double x = 0;
            if (!value(v) || !parseAssignment(v, id, rest) || !parseNormalized(rest, x))
                return usageError(err, "--param needs ID=VALUE with VALUE from 0 to 1");
            // Repeated options add up in command-line order, unlike the file options, where a
            // later one replaces the earlier.
            render.params.push_back({id, x});
        } else if (command == "render" && a == "--automate") {
            double from = 0, to = 0;
            // colon is assigned inside the condition, and the order of the tests matters: rest is
            // cut only once a colon has been found. "5=0.25:0.75" ends as id 5, from 0.25, to
            // 0.75.
            auto colon = std::string::npos;
            if (!value(v) || !parseAssignment(v, id, rest) || (colon = rest.find(':')) == std::string::npos ||
                !parseNormalized(rest.substr(0, colon), from) || !parseNormalized(rest.substr(colon + 1), to))
                return usageError(err, "--automate needs ID=FROM:TO with values from 0 to 1");
            render.ramps.push_back({id, {from, to}});
        } else if (command == "render" && a == "--state") {
            if (!value(render.stateFile)) return usageError(err, "--state needs a file");
        } else if (command == "render" && a == "--save-state") {
            if (!value(render.saveStateFile)) return usageError(err, "--save-state needs a file");
        } else if (command == "render" && (a == "--progress" || a == "--no-progress")) {
            render.progress = a == "--progress";
        } else if (command == "check" && a == "--seed") {
            if (!value(v) || !parseUnsigned(v, check.seed)) return usageError(err, "--seed needs a number");
        } else if (command == "check" && a == "--verbose") {
            check.verbose = true;
        } else if (command == "editor" && a == "--state") {
            if (!value(editor.stateFile)) return usageError(err, "--state needs a file");
        } else if (command == "editor" && a == "--screenshot") {
            if (!value(editor.screenshot)) return usageError(err, "--screenshot needs a file");
        } else if (command == "editor" && a == "--audio") {
            if (!value(editor.audio)) return usageError(err, "--audio needs a sound file");
        } else if (command == "editor" && a == "--headless") {
            editor.headless = true;
        } else if (command == "editor" && a == "--script") {
            if (!value(editor.script)) return usageError(err, "--script needs a file");
        } else if (command == "editor" && (a == "--frames" || a == "--instances")) {
            uint32_t n = 0;
            // The first limit holds for both options, the second narrows --instances to 1 to 16. A
            // frame count of 0 passes.
            if (!value(v) || !parseUnsigned(v, n) || n > 100000 || (a == "--instances" && (n < 1 || n > 16)))
                return usageError(err, a == "--frames" ? "--frames needs a count up to 100000"
                                                       : "--instances needs a count from 1 to 16");
            (a == "--frames" ? editor.frames : editor.instances) = static_cast<int32_t>(n);
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" does not get here, because the size test lets it through as a positional
            // argument.
            return usageError(err, "unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    if (command == "info") {
        if (positional.size() != 1) return usageError(err, "info needs one BUNDLE");
        return runInfo(positional[0], out, err);
    }
    if (command == "render") {
        if (positional.size() != 3) return usageError(err, "render needs BUNDLE IN.wav OUT.wav");
        render.bundle = positional[0];
        render.input = positional[1];
        render.output = positional[2];
        return runRender(render, out, err);
    }
    if (command == "check") {
        if (positional.size() != 1) return usageError(err, "check needs one BUNDLE");
        check.bundle = positional[0];
        return runCheck(check, out, err);
    }
    if (command == "editor") {
        if (positional.size() != 1) return usageError(err, "editor needs one BUNDLE");
        editor.bundle = positional[0];
        return runEditor(editor, out, err);
    }
    // Reached when no command matched. An argument with a leading dash would already have been
    // reported as an unknown option.
    return usageError(err, "unknown command " + command);
}

} // namespace vst3host

int main(int argc, char** argv) {
    return vst3host::runCommandLine(argc, argv, std::cout, std::cerr);
}
