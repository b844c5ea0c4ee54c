// vst3host info: what a host learns about a module and its classes.
#include "commands.h"
#include "plugin.h"
#include <vst3/helpers/strings.h>

#include <cstdarg>
#include <ostream>

namespace vst3host {

// Text longer than 1023 characters is cut to fit the buffer, with the terminator kept. The
// arguments must match the format string as for printf, so a std::string has to be passed through
// c_str().
std::string format(const char* fmt, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

namespace {

// For String128 fields only: the 128 is their length in characters.
std::string text16(const TChar* s) {
    return fieldToUtf8(s, 128);
}

// Joins the names of the set bits with commas, in table order, so automatable and bypass together
// give "automatable, bypass". Bits without a name here are left out, and if no named bit is set
// the result is "none"; the caller prints the raw value in hex beside it.
std::string parameterFlags(int32 flags) {
    static const std::pair<int32, const char*> names[] = {
        {ParameterInfo::kCanAutomate, "automatable"},  {ParameterInfo::kIsReadOnly, "read-only"},
        {ParameterInfo::kIsWrapAround, "wrap-around"}, {ParameterInfo::kIsList, "list"},
        {ParameterInfo::kIsHidden, "hidden"},          {ParameterInfo::kIsProgramChange, "program-change"},
        {ParameterInfo::kIsBypass, "bypass"}};
    std::string out;
    for (auto& [bit, name] : names)
        if (flags & bit) out += (out.empty() ? "" : ", ") + std::string(name);
    return out.empty() ? "none" : out;
}

// Walks the four pairs of media type and direction, inputs before outputs. Bus indices start again
// at 0 for each pair, so a bus is identified by type, direction and index together.
void printBuses(PluginInstance& plugin, std::ostream& out) {
    IComponent* c = plugin.component();
    for (MediaType type : {kAudio, kEvent}) {
        for (BusDirection dir : {kInput, kOutput}) {
            for (int32 i = 0, n = c->getBusCount(type, dir); i < n; ++i) {
                BusInfo info{};
                const char* kind = type == kAudio ? "audio" : "event";
                const char* way = dir == kInput ? "in " : "out";
                if (c->getBusInfo(type, dir, i, &info) != kResultOk) {
                    out << format("  %s %s %d: getBusInfo failed\n", kind, way, i);
                    continue;
                }
                // The line is left open here because an audio bus may still add its arrangement;
                // the newline follows after that.
                out << format("  %s %s %d \"%s\": %d channel%s, %s%s", kind, way, i,
                              text16(info.name).c_str(), info.channelCount, info.channelCount == 1 ? "" : "s",
                              info.busType == kMain ? "main" : "aux",
                              (info.flags & BusInfo::kDefaultActive) ? ", default active" : "");
                SpeakerArrangement arr = 0;
                // Arrangements belong to the processor and apply to audio buses only. The value is
                // a mask with one bit per speaker, so plain stereo shows as 0x3. If the call
                // fails, the arrangement is left out and the rest of the line stands.
                if (type == kAudio && plugin.processor()->getBusArrangement(dir, i, &arr) == kResultOk)
                    out << format(", arrangement 0x%llx", static_cast<unsigned long long>(arr));
                out << "\n";
            }
        }
    }
}

void printParameters(IEditController* controller, std::ostream& out) {
    int32 count = controller->getParameterCount();
    out << format("Parameters: %d\n", count);
    // Indices run from 0 to the count, but the values below are asked for by p.id, which need not
    // equal the index. A parameter whose info cannot be read gets a line of its own and the
    // listing goes on.
    for (int32 i = 0; i < count; ++i) {
        ParameterInfo p{};
        if (controller->getParameterInfo(i, &p) != kResultOk) {
            out << format("  [%d] getParameterInfo failed\n", i);
            continue;
        }
        // A value with the plug-in's text for it, when it gives one.
        auto shown = [&](ParamValue v) {
            String128 text{};
            std::string s = format("%.6g", v);
            // The text is added only when the call succeeds and the text is not empty. A value of
            // 0.5 with the text "-6 dB" prints as 0.5 ("-6 dB"), and without a text as 0.5 alone.
            if (controller->getParamStringByValue(p.id, v, text) == kResultOk && text[0])
                s += format(" (\"%s\")", text16(text).c_str());
            return s;
        };
        out << format("  id %u \"%s\"", p.id, text16(p.title).c_str());
        if (p.shortTitle[0]) out << format(" (short \"%s\")", text16(p.shortTitle).c_str());
        // "now": the value read right after initialize, which a host's reset to default should give.
        out << format(", units \"%s\", default %s, now %s", text16(p.units).c_str(),
                      shown(p.defaultNormalizedValue).c_str(),
                      shown(controller->getParamNormalized(p.id)).c_str());
        out << format(", steps %d, unit %d, flags 0x%x (%s)\n", p.stepCount, p.unitId,
                      static_cast<unsigned>(p.flags), parameterFlags(p.flags).c_str());
    }
}

void printUnits(PluginInstance& plugin, std::ostream& out) {
    // The component is asked first, then the controller if there is one, so the unit data is found
    // whichever of the two objects offers it.
    auto units = queryInterfaceOf<IUnitInfo>(plugin.component());
    if (!units && plugin.controller()) units = queryInterfaceOf<IUnitInfo>(plugin.controller());
    if (!units) {
        out << "Units: none (no IUnitInfo)\nProgram lists: none\n";
        return;
    }
    int32 unitCount = units->getUnitCount();
    out << format("Units: %d\n", unitCount);
    for (int32 i = 0; i < unitCount; ++i) {
        UnitInfo u{};
        if (units->getUnitInfo(i, &u) != kResultOk) {
            out << format("  [%d] getUnitInfo failed\n", i);
            continue;
        }
        out << format("  unit %d \"%s\", parent %d, program list %d\n", u.id, text16(u.name).c_str(),
                      u.parentUnitId, u.programListId);
    }
    int32 listCount = units->getProgramListCount();
    out << format("Program lists: %d\n", listCount);
    for (int32 i = 0; i < listCount; ++i) {
        ProgramListInfo list{};
        if (units->getProgramListInfo(i, &list) != kResultOk) {
            out << format("  [%d] getProgramListInfo failed\n", i);
            continue;
        }
        out << format("  list %d \"%s\": %d program%s\n", list.id, text16(list.name).c_str(),
                      list.programCount, list.programCount == 1 ? "" : "s");
        // At most 1024 names are printed per list, which bounds the output when a plug-in reports
        // a huge count. The line above still shows the full count.
        for (int32 k = 0; k < list.programCount && k < 1024; ++k) {
            String128 name{};
            if (units->getProgramName(list.id, k, name) == kResultOk)
                out << format("    %d \"%s\"\n", k, text16(name).c_str());
            else
                out << format("    %d: getProgramName failed\n", k);
        }
    }
}

} // namespace

// Returns 2 when the module cannot be loaded, 1 when at least one audio effect class cannot be
// created, and 0 otherwise. A query that fails on a created instance is noted in the output and
// does not change the status.
int runInfo(const std::string& bundle, std::ostream& out, std::ostream& err) {
    std::string error;
    auto module = Module::load(bundle, error);
    if (!module) {
        err << "vst3host: " << error << "\n";
        return 2;
    }
    IPluginFactory* factory = module->factory();
    out << "Module: " << module->binaryPath() << "\n";
    PFactoryInfo fi{};
    if (factory->getFactoryInfo(&fi) == kResultOk)
        out << format("Factory: vendor \"%s\", url \"%s\", email \"%s\", flags 0x%x\n",
                      field8ToString(fi.vendor, sizeof fi.vendor).c_str(),
                      field8ToString(fi.url, sizeof fi.url).c_str(),
                      field8ToString(fi.email, sizeof fi.email).c_str(), static_cast<unsigned>(fi.flags));
    else
        out << "Factory: getFactoryInfo failed\n";
    auto classes = listClasses(factory);
    // The number comes from the factory itself, while the entries printed below come from
    // listClasses.
    out << format("Classes: %d\n", factory->countClasses());
    for (const ClassDescription& d : classes) {
        out << format("  [%d] \"%s\", category \"%s\", cid %s\n", d.index, d.name.c_str(), d.category.c_str(),
                      uidToString(d.cid).c_str());
        if (d.hasInfo2)
            out << format(
                "      subcategories \"%s\", vendor \"%s\", version \"%s\", sdk \"%s\", flags 0x%x\n",
                d.subCategories.c_str(), d.vendor.c_str(), d.version.c_str(), d.sdkVersion.c_str(),
                d.classFlags);
    }
    int status = 0;
    for (const ClassDescription& d : classes) {
        // Other classes, such as separate edit controllers, appear in the list above but are not
        // created on their own.
        if (d.category != kVstAudioEffectClass) continue;
        out << format("\nInstance of \"%s\"\n", d.name.c_str());
        auto plugin = PluginInstance::create(factory, d.cid, error);
        if (!plugin) {
            out << "  cannot create: " << error << "\n";
            // One class that fails does not end the run: the status is remembered and the
            // remaining classes are still shown.
            status = 1;
            continue;
        }
        // The single-component case is tested first, because such a plug-in may have a controller
        // too and would otherwise be reported as separate.
        out << (plugin->isSingleComponent()
                    ? "Structure: single component (processor and controller in one object)\n"
                : plugin->controller() ? "Structure: separate edit controller\n"
                                       : "Structure: no edit controller\n");
        out << "Buses:\n";
        printBuses(*plugin, out);
        if (plugin->controller())
            printParameters(plugin->controller(), out);
        else
            out << "Parameters: none (no edit controller)\n";
        printUnits(*plugin, out);
        out << format("Latency: %u samples\n", plugin->processor()->getLatencySamples());
        uint32 tail = plugin->processor()->getTailSamples();
        // An infinite tail is signalled by a reserved value, which would otherwise be printed as a
        // very large sample count.
        out << (tail == kInfiniteTail ? std::string("Tail: infinite\n") : format("Tail: %u samples\n", tail));
        // Any result other than kResultOk counts as "no", including an error from the call.
        out << format("64-bit processing: %s\n",
                      plugin->processor()->canProcessSampleSize(kSample64) == kResultOk ? "yes" : "no");
    }
    return status;
}

} // namespace vst3host
