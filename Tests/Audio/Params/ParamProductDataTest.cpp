// The product's documents checked for consistency, definition by definition: the shared document
// loads through the object model, a remapped module parameter agrees with the parameter it is
// remapped to, every process's allocation slots fit its module, every external parameter and every
// "shared::" reference names something that exists; the user-interface document names only objects
// and parameters the shared document holds, and its controls bind as the editor's rules say (each
// control a declared bridge of its name, each bridge serving a control, each host parameter shown in the
// main window). The allocation, remap and filter definitions read from a
// small document.
#include "Audio/CAudioParamCreators.h"
#include "Audio/CAudioParamFilter.h"
#include "Audio/CAudioParamGraphDefs.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/Processes/CModBankedConvolver.h"
#include "Audio/Processes/CModDarAruva.h"
#include "Audio/Processes/CModMeter.h"
#include "ParamsTestSupport.h"
#include "Support/DocumentTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qel::test {
namespace {

constexpr char kTagParam[] = "audio:param";
constexpr char kTagParamAlloc[] = "audio:param-alloc";
constexpr char kTagExtParam[] = "audio:ext-param";
constexpr char kAttrIndex[] = "index";
constexpr char kAttrParamName[] = "param-name";
constexpr char kAttrMinValues[] = "min-values";
constexpr char kAttrMaxValues[] = "max-values";
constexpr char kAttrDefValues[] = "def-values";
constexpr char kAttrPluginTag[] = "plugin-tag";
constexpr char kAudioSection[] = "audio";

// What a remapped module parameter and the parameter it reads must agree on.
constexpr const char* kAgreedAttrs[] = {"data-type",    "element-size", "converter",  kAttrMinValues,
                                        kAttrMaxValues, kAttrDefValues, "state-names"};

// Differences the product means: the module's own definition is never bound (its name is remapped),
// and the two values are each what the product gives its side.
struct TAllowedDifference {
    const char* moduleParam;
    const char* attr;
    const char* why;
};
constexpr char kWhySwitch[] =
    "the filter switch has three positions; the linear-phase switch it follows has two";
constexpr char kWhyMeterRange[] = "the meter's own range; the output meter follows the user's meter times";
constexpr char kWhyMeterDefault[] = "the meter's own default; the user's meter times start elsewhere";
constexpr TAllowedDifference kAllowedDifferences[] = {
    {"audio.modMain.modDarAruva.modBankedConvolver.index", kAttrMaxValues,
     "the convolver takes any of 256 impulse numbers; the product offers 32 (\"cab-index\")"},
    {"audio.modUpsamplerFilterSteep.index", kAttrMaxValues, kWhySwitch},
    {"audio.modDownsamplerFilterSteep.index", kAttrMaxValues, kWhySwitch},
    {"audio.modResamplerFilterSoft.index", kAttrMaxValues, kWhySwitch},
    {"audio.modMain.modMeterOut.rms-time", kAttrMinValues, kWhyMeterRange},
    {"audio.modMain.modMeterOut.rms-time", kAttrMaxValues, kWhyMeterRange},
    {"audio.modMain.modMeterOut.peak-time", kAttrMinValues, kWhyMeterRange},
    {"audio.modMain.modMeterOut.rms-time", kAttrDefValues, kWhyMeterDefault},
    {"audio.modMain.modMeterOut.release", kAttrDefValues, kWhyMeterDefault},
};

// Modules whose parameter count is fixed by their class: an allocation slot at or above it is never read.
const std::map<std::string, int32_t> kModuleParamCounts = {
    {"audio:modDarAruva", CModDarAruvaModule::kParamCount},
    {"audio:modDarAruvaPost", CModDarAruvaPostModule::kParamCount},
    {"audio:modBankedConvolver", CModBankedConvolver::kParamCount},
    {"audio:modMeter", CModMeterModule::kParamCount},
};

// The shared document twice: as the object model loads it and as a plain tree.
struct TSharedDocs {
    CObject* shared;
    const TDocument& doc;
};

// A value list as numbers ("0.0" and "0" agree), or the text when it is no number list.
std::vector<std::string> valueItems(const std::string& text) {
    std::vector<std::string> items;
    size_t i = 0;
    while (i <= text.size()) {
        const size_t end = std::min(text.find_first_of(", ", i), text.size());
        std::string item = text.substr(i, end - i);
        if (!item.empty()) {
            char* stop = nullptr;
            const double v = std::strtod(item.c_str(), &stop);
            if (stop && *stop == '\0') {
                char number[32];
                std::snprintf(number, sizeof number, "%.17g", v);
                item = number;
            }
            items.push_back(item);
        }
        i = end + 1;
    }
    return items;
}

template <class T> std::vector<const T*> allOf(CObject* root) {
    std::vector<const T*> found;
    std::vector<CObject*> todo{root};
    while (!todo.empty()) {
        CObject* o = todo.back();
        todo.pop_back();
        for (CObject* c : o->children) todo.push_back(c);
        if (auto* t = dynamic_cast<const T*>(o)) found.push_back(t);
    }
    return found;
}

const TDocNode* paramAt(const TDocument& doc, const std::string& path) {
    const TDocNode* n = doc.find(path);
    return n && n->tag == kTagParam ? n : nullptr;
}

// Each remap pair, resolved against its process as the process graph does: the target is a parameter,
// and a module parameter of the old name agrees with it (or differs as kAllowedDifferences says).
void checkRemaps(const TSharedDocs& docs, TProblems& problems) {
    std::set<std::pair<std::string, std::string>> allowedSeen;
    for (const CAudioParamRemapDef* remap : allOf<CAudioParamRemapDef>(docs.shared)) {
        const CString& base = remap->parent->getFullName();
        for (const TAudioParamRemap* pair : remap->remaps) {
            const std::string from =
                docs.doc.definitionOf(CAudioProcessDefBase::resolveName(pair->oldName, base).toStdString());
            const std::string to =
                docs.doc.definitionOf(CAudioProcessDefBase::resolveName(pair->newName, base).toStdString());
            const TDocNode* target = paramAt(docs.doc, to);
            if (!target) {
                problems.push_back(from + ": remapped to " + to + ", which is no parameter");
                continue;
            }
            const TDocNode* own = paramAt(docs.doc, from);
            if (!own) continue; // the module reads the name without a definition of its own
            for (const char* attr : kAgreedAttrs) {
                if (valueItems(own->get(attr)) == valueItems(target->get(attr))) continue;
                const bool allowed =
                    std::any_of(std::begin(kAllowedDifferences), std::end(kAllowedDifferences),
                                [&](const TAllowedDifference& d) {
                                    return from == d.moduleParam && std::string(attr) == d.attr;
                                });
                if (allowed) {
                    allowedSeen.emplace(from, attr);
                    continue;
                }
                problems.push_back(from + ": \"" + attr + "\" is \"" + own->get(attr) + "\", but " + to +
                                   " it is remapped to has \"" + target->get(attr) + "\"");
            }
        }
    }
    for (const TAllowedDifference& d : kAllowedDifferences)
        if (!allowedSeen.count({d.moduleParam, d.attr}))
            problems.push_back(std::string(d.moduleParam) + ": the allowed difference in \"" + d.attr +
                               "\" is no longer there: drop it from kAllowedDifferences");
}

// Every process numbers its allocation slots below its count of allocations without using one twice
// (so 0, 1, 2, ... as terminal processes read them), and below the parameter count of its module.
void checkAllocations(const TSharedDocs& docs, TProblems& problems) {
    std::map<const TDocNode*, std::vector<const TDocNode*>> byProcess;
    docs.doc.visit([&](const TDocNode& n) {
        if (n.tag == kTagParamAlloc) byProcess[n.owner()].push_back(&n);
    });
    for (const auto& [process, allocs] : byProcess) {
        const auto fixed = kModuleParamCounts.find(process->tag);
        std::set<int32_t> seen;
        for (const TDocNode* alloc : allocs) {
            const int32_t index = std::atoi(alloc->get(kAttrIndex).c_str());
            const std::string where =
                alloc->path + " (\"" + alloc->get(kAttrParamName) + "\", slot " + std::to_string(index) + ")";
            if (index < 0 || index >= int32_t(allocs.size()))
                problems.push_back(where + ": not below the process's " + std::to_string(allocs.size()) +
                                   " allocations");
            if (fixed != kModuleParamCounts.end() && index >= fixed->second)
                problems.push_back(where + ": not below the " + std::to_string(fixed->second) +
                                   " parameters of " + process->tag);
            if (!seen.insert(index).second) problems.push_back(where + ": slot used twice");
        }
    }
}

// Every host-facing parameter names a parameter definition.
void checkExtParams(const TSharedDocs& docs, TProblems& problems) {
    int32_t count = 0;
    docs.doc.visit([&](const TDocNode& n) {
        if (n.tag != kTagExtParam) return;
        ++count;
        const std::string name = n.get(kAttrParamName);
        if (!paramAt(docs.doc, docs.doc.definitionOf(name)))
            problems.push_back(n.path + ": \"" + name + "\" names no parameter");
    });
    if (count == 0) problems.push_back("no external parameter found");
}

// Every "shared::" reference (converters, filter generators and arrays, file sets) names an element.
void checkSharedReferences(const TSharedDocs& docs, TProblems& problems) {
    docs.doc.visit([&](const TDocNode& n) {
        for (const auto& [key, value] : n.attrs)
            if (value.rfind(kSharedPrefix, 0) == 0 && !docs.doc.findShared(value))
                problems.push_back(n.path + ": \"" + key + "\" names " + value + ", which does not exist");
    });
}

const TDocumentCheck<TSharedDocs> kSharedDataChecks[] = {
    {"a remapped module parameter agrees with the parameter it reads", checkRemaps},
    {"allocation slots fit their process and module", checkAllocations},
    {"external parameters name parameters", checkExtParams},
    {"shared references resolve", checkSharedReferences},
};

// "UserInterface.xml" with the shared document whose objects it names.
struct TInterfaceDocs {
    const TDocument& ui;
    const TDocument& shared;
};

// Every instance path ("plugin.x": an object of the instance template, or an object or a parameter
// made from a definition) and every "shared::" reference of the user-interface document names what exists.
void checkInterfaceReferences(const TInterfaceDocs& docs, TProblems& problems) {
    const TDocNode* audio = docs.shared.find(kAudioSection);
    const std::string instance = (audio ? audio->get(kAttrPluginTag) : std::string()) + ".";
    if (instance.size() < 2) problems.push_back("the shared document names no instance template");
    docs.ui.visit([&](const TDocNode& n) {
        for (const auto& [key, value] : n.attrs) {
            const bool instancePath = value.rfind(instance, 0) == 0;
            const bool sharedPath = value.rfind(kSharedPrefix, 0) == 0;
            // An object of the instance is in the template or made from a definition (a module of the
            // graph); a parameter is made from its definition.
            const std::string definition = docs.shared.definitionOf(value);
            if (instancePath && !docs.shared.find(value) && !docs.shared.find(definition) &&
                !paramAt(docs.shared, definition))
                problems.push_back(n.path + ": \"" + key + "\" names " + value +
                                   ", which the instance does not hold");
            if (sharedPath && !docs.shared.findShared(value))
                problems.push_back(n.path + ": \"" + key + "\" names " + value + ", which does not exist");
        }
    });
}

// ---- The editor's binding rules ------------------------------------------------------------------------

constexpr char kTagParamBridge[] = "ui:param-bridge";
constexpr char kTagUIParam[] = "ui:ui-param";
constexpr char kTagReadout[] = "ui:readout";
constexpr char kTagButton[] = "ui:button-base";
constexpr char kTagValueList[] = "ui:value-list";
constexpr char kTagStateData[] = "ui:state-data";
constexpr char kTagTemplate[] = "template";
constexpr char kTagParamRegistry[] = "audio:param-registry";
constexpr char kAttrBridge[] = "bridge";
constexpr char kAttrBridgeDef[] = "bridge-def";
constexpr char kAttrParam[] = "param";
constexpr char kAttrIf[] = "if";
constexpr char kAttrMode[] = "mode";
constexpr char kAttrExtName[] = "ext-name";
constexpr char kAttrIsRootView[] = "is-root-view";
constexpr char kAttrIsMaster[] = "is-master";
constexpr char kAttrParamRegistry[] = "param-registry";
constexpr char kAttrTempEditboxOwner[] = "temp-editbox-owner";

// The controls the rules hold for: knobs, readouts, the selectors of a parameter's value (a row of value
// buttons, the impulse selector, the channel-group selector) and the toggles (a button with a
// user-interface parameter). The settings' selectors ("ui:selector-...") store user-interface settings
// and the preset selectors choose presets: neither shows a parameter.
constexpr const char* kControlTags[] = {"ui:knob", kTagReadout, "ui:control-array", "ui:cab-selector",
                                        "ui:param-group-selector"};
// The views that choose the presets of a registry, the host's "Program".
constexpr const char* kPresetSelectorTags[] = {"ui:instance-preset-selector", "ui:dynlist-presets"};

// Bridges a value list reads by their fixed names, by its mode, besides its own "bridge" (as the audio
// value lists name them; the last three only when declared).
const std::map<std::string, std::vector<std::string>> kValueListModeBridges = {
    {"audio-groups", {"ui.group-names-bridge"}},
    {"audio-curgroup", {"ui.group-names-bridge"}},
    {"audio-ins", {"ui.in-channel-names-bridge"}},
    {"audio-routing-labels",
     {"ui.in-channel-names-bridge", "ui.group-names-bridge", "ui.grouping-bridge", "ui.in-routing-bridge",
      "ui.ms-pairs-bridge", "ui.sidechain-bridge", "ui.sidechain-mute-bridge"}},
};

// Controls whose bridge is not the one of their name, and why.
struct TBridgeNameExemption {
    const char* control; // the name the control goes by
    const char* bridge;
    const char* why;
};
constexpr char kWhyImpulse[] = "the impulse selector sets the impulse's number, its file and its load status";
constexpr char kWhyMeterTime[] =
    "the settings' meter-time knobs set the times of every meter (\"globmeter-\")";
constexpr char kWhyElement[] = "a status-line readout shows one element of a list parameter, named after it";
constexpr TBridgeNameExemption kBridgeNameExemptions[] = {
    {"group", "ui.groupsel-bridge", "the title bar's group row chooses the group selector's \"groupsel\""},
    {"cab", "ui.cab-index-bridge", kWhyImpulse},
    {"cab", "ui.cab-filename-bridge", kWhyImpulse},
    {"cab", "ui.cab-status-bridge", kWhyImpulse},
    {"rmstime", "ui.globmeter-rmstime-bridge", kWhyMeterTime},
    {"releasetime", "ui.globmeter-releasetime-bridge", kWhyMeterTime},
    {"peaktime", "ui.globmeter-peaktime-bridge", kWhyMeterTime},
    {"in-count", "ui.channel-counts-bridge", kWhyElement},
    {"out-count", "ui.channel-counts-bridge", kWhyElement},
    {"out-routing-1", "ui.out-routing-bridge", kWhyElement},
    {"out-routing-2", "ui.out-routing-bridge", kWhyElement},
};

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

template <size_t N> bool isOneOf(const std::string& tag, const char* const (&tags)[N]) {
    return std::find(std::begin(tags), std::end(tags), tag) != std::end(tags);
}

// Inside the defaults of a tag (a template named as its element): the element that uses them gives the
// bridge ("{/^ bridge}").
bool inTagDefaults(const TDocNode& n) {
    for (const TDocNode* c = &n; c->parent; c = c->parent)
        if (c->parent->tag == kTagTemplate && c->parent->name == c->tag) return true;
    return false;
}

// Inside a run-time template (a window made when it opens, the defaults of a tag).
bool inTemplate(const TDocNode& n) {
    for (const TDocNode* a = n.parent; a; a = a->parent)
        if (a->tag == kTagTemplate) return true;
    return false;
}

bool isControl(const TDocNode& n) {
    if (isOneOf(n.tag, kControlTags)) return true;
    return n.tag == kTagButton && std::any_of(n.children.begin(), n.children.end(),
                                              [](const auto& c) { return c->tag == kTagUIParam; });
}

// A control's bridges: its own "bridge" (and "bridge-def", the default source, when asked) and the
// "bridge" of each user-interface parameter below it; each with where it is written.
std::vector<std::pair<std::string, std::string>> bridgesOf(const TDocNode& n, bool withDefault) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!n.get(kAttrBridge).empty()) out.emplace_back("\"bridge\"", n.get(kAttrBridge));
    if (withDefault && !n.get(kAttrBridgeDef).empty())
        out.emplace_back("\"bridge-def\"", n.get(kAttrBridgeDef));
    for (const auto& c : n.children)
        if (c->tag == kTagUIParam && !c->get(kAttrBridge).empty())
            out.emplace_back(c->name + " \"bridge\"", c->get(kAttrBridge));
    return out;
}

std::map<std::string, const TDocNode*> declaredBridges(const TDocument& ui) {
    std::map<std::string, const TDocNode*> declared;
    ui.visit([&](const TDocNode& n) {
        if (n.tag == kTagParamBridge) declared.emplace(n.path, &n);
    });
    return declared;
}

// A readout another view writes into: one an enclosing view names in a "...-readout" attribute (the
// preset selector's preset name, the colour editor's value), or the edit box a control opens over itself.
bool isWrittenByAnother(const TDocNode& n) {
    if (n.tag != kTagReadout) return false;
    if (n.has(kAttrTempEditboxOwner)) return true;
    for (const TDocNode* a = n.parent; a; a = a->parent)
        for (const auto& [key, value] : a->attrs)
            if (key.size() > 8 && key.compare(key.size() - 8, 8, "-readout") == 0 &&
                a->path + value == n.path)
                return true;
    return false;
}

// Every knob, readout and selector names a declared bridge (a readout another view writes into excepted).
void checkControlsNameBridges(const TInterfaceDocs& docs, TProblems& problems) {
    const auto declared = declaredBridges(docs.ui);
    docs.ui.visit([&](const TDocNode& n) {
        if (!isControl(n) || inTagDefaults(n)) return;
        const auto bridges = bridgesOf(n, true);
        if (bridges.empty() && !isWrittenByAnother(n)) problems.push_back(n.path + ": names no bridge");
        for (const auto& [where, bridge] : bridges)
            if (!declared.count(bridge))
                problems.push_back(n.path + ": " + where + " names " + bridge +
                                   ", which is no declared bridge");
    });
}

// Every "bridge" attribute names a declared bridge, wherever it stands: on a control or its user-interface
// parameters, on a knob's range list ("ui:value-list"), on an item of a control's group ("core:object").
// A reference to the element that uses a template ("{/^ bridge}") and an empty name (no bridge) are left
// to the element that gives them.
void checkBridgeAttributes(const TInterfaceDocs& docs, TProblems& problems) {
    const auto declared = declaredBridges(docs.ui);
    docs.ui.visit([&](const TDocNode& n) {
        const std::string& bridge = n.get(kAttrBridge);
        if (bridge.empty() || bridge.front() == '{' || declared.count(bridge)) return;
        problems.push_back(n.path + " (" + n.tag + "): \"bridge\" names " + bridge +
                           ", which is no declared bridge");
    });
}

// The bridge names of a state condition: "a=1 2 & b[3]!=0 | c=!4".
std::vector<std::string> conditionNames(const std::string& text) {
    std::vector<std::string> names;
    size_t i = 0;
    while (i < text.size()) {
        const size_t end = std::min(text.find_first_of("|&", i), text.size());
        std::string name = text.substr(i, std::min(text.find_first_of("!=", i), end) - i);
        name = name.substr(0, name.find('['));
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        if (!name.empty()) names.push_back(name);
        i = end + 1;
    }
    return names;
}

// Every declared bridge serves someone: an element names it in an attribute ("bridge", "bridge-def", a
// knob's "show-all-channels-bridge", ...), a state condition tests it, or a value list reads it by mode.
void checkBridgesServe(const TInterfaceDocs& docs, TProblems& problems) {
    std::set<std::string> served;
    docs.ui.visit([&](const TDocNode& n) {
        if (n.tag == kTagParamBridge) return;
        for (const auto& [key, value] : n.attrs)
            if (endsWith(key, kAttrBridge) || key == kAttrBridgeDef) served.insert(value);
        if (n.tag == kTagStateData)
            for (const std::string& name : conditionNames(n.get(kAttrIf))) served.insert(name);
        const auto byMode = kValueListModeBridges.find(n.get(kAttrMode));
        if (n.tag == kTagValueList && byMode != kValueListModeBridges.end())
            served.insert(byMode->second.begin(), byMode->second.end());
    });
    for (const auto& [path, bridge] : declaredBridges(docs.ui))
        if (!served.count(path)) problems.push_back(path + ": serves no control");
}

// The name a control goes by: its own, a readout named "readout" its holder's ("recgain-column",
// "instance-name"), without a "-column" or "-selector" ending.
std::string nameOfControl(const TDocNode& n) {
    // The last part of the path: an unnamed element stands for its template ("cab-selector").
    const std::string& path =
        n.tag == kTagReadout && n.name == "readout" && n.owner() ? n.owner()->path : n.path;
    std::string name = path.substr(path.rfind('.') + 1);
    for (const std::string end : {"-column", "-selector"})
        if (name.size() > end.size() && endsWith(name, end)) name.erase(name.size() - end.size());
    return name;
}

// A control named N binds "ui.N-bridge" (its own "bridge" and those of its user-interface parameters;
// "bridge-def" is the default source), or differs as kBridgeNameExemptions says.
void checkBridgeNames(const TInterfaceDocs& docs, TProblems& problems) {
    std::set<std::pair<std::string, std::string>> exemptionsSeen;
    docs.ui.visit([&](const TDocNode& n) {
        if (!isControl(n) || inTagDefaults(n)) return;
        const std::string name = nameOfControl(n);
        const std::string expected = "ui." + name + "-bridge";
        for (const auto& [where, named] : bridgesOf(n, false)) {
            const std::string& bridge = named; // a lambda below takes it, which a binding cannot be
            if (bridge == expected) continue;
            const bool exempt = std::any_of(
                std::begin(kBridgeNameExemptions), std::end(kBridgeNameExemptions),
                [&](const TBridgeNameExemption& e) { return name == e.control && bridge == e.bridge; });
            if (exempt) {
                exemptionsSeen.emplace(name, bridge);
                continue;
            }
            problems.push_back(n.path + ": named \"" + name + "\", its " + where + " is " + bridge +
                               ", not " + expected);
        }
    });
    for (const TBridgeNameExemption& e : kBridgeNameExemptions)
        if (!exemptionsSeen.count({e.control, e.bridge}))
            problems.push_back(std::string(e.control) + ": the exemption for " + e.bridge +
                               " is no longer needed: drop it from kBridgeNameExemptions");
}

// Every host parameter is shown by a control of the main window (the root view): each external
// parameter's audio parameter by a control bound to a bridge of it, the "Program" the adapter makes over
// the master registry by a preset selector of that registry.
void checkHostParamsShown(const TInterfaceDocs& docs, TProblems& problems) {
    const TDocNode* main = nullptr;
    docs.ui.visit([&](const TDocNode& n) {
        if (!main && n.get(kAttrIsRootView) == "true" && !inTemplate(n)) main = &n;
    });
    if (!main) {
        problems.push_back("the user-interface document has no main window (\"is-root-view\")");
        return;
    }
    const auto declared = declaredBridges(docs.ui);
    std::set<std::string> shownParams, shownRegistries;
    docs.ui.visit([&](const TDocNode& n) {
        if (n.path.rfind(main->path + ".", 0) != 0) return;
        if (isOneOf(n.tag, kPresetSelectorTags)) shownRegistries.insert(n.get(kAttrParamRegistry));
        if (!isControl(n)) return;
        for (const auto& [where, bridge] : bridgesOf(n, false)) {
            auto it = declared.find(bridge);
            if (it != declared.end()) shownParams.insert(it->second->get(kAttrParam));
        }
    });
    docs.shared.visit([&](const TDocNode& n) {
        if (n.tag == kTagExtParam && !shownParams.count(n.get(kAttrParamName)))
            problems.push_back(n.path + ": the host parameter \"" + n.get(kAttrExtName) + "\" (" +
                               n.get(kAttrParamName) + ") is shown by no control of " + main->path);
        if (n.tag == kTagParamRegistry && n.get(kAttrIsMaster) == "true" && !shownRegistries.count(n.path))
            problems.push_back(n.path +
                               ": the host parameter \"Program\" (its presets) is chosen by no preset "
                               "selector of " +
                               main->path);
    });
}

const TDocumentCheck<TInterfaceDocs> kUserInterfaceChecks[] = {
    {"instance paths and shared references resolve", checkInterfaceReferences},
    {"every knob, readout and selector names a declared bridge", checkControlsNameBridges},
    {"every \"bridge\" attribute names a declared bridge", checkBridgeAttributes},
    {"every declared bridge serves a control", checkBridgesServe},
    {"a control named N binds \"ui.N-bridge\"", checkBridgeNames},
    {"every host parameter is shown by a control of the main window", checkHostParamsShown},
};

class ProductGraphDefs : public SharedDocTest {};

TEST_F(ProductGraphDefs, SharedDocumentIsConsistent) {
    ASSERT_EQ(loadProduct(), "");
    TDocument doc;
    ASSERT_EQ(doc.parse(readFile(QEL_PRODUCT_DIR "/SharedData.xml")), "");
    runDocumentChecks(TSharedDocs{shared, doc}, kSharedDataChecks);
}

TEST(ProductDocuments, UserInterfaceNamesWhatTheSharedDocumentHolds) {
    TDocument shared, ui;
    ASSERT_EQ(shared.parse(readFile(QEL_PRODUCT_DIR "/SharedData.xml")), "");
    ASSERT_EQ(ui.parse(readFile(QEL_USER_INTERFACE_XML)), "");
    runDocumentChecks(TInterfaceDocs{ui, shared}, kUserInterfaceChecks);

    TDocument broken;
    ASSERT_EQ(broken.parse(R"(<document><core:object name="ui">
        <ui:bridge name="b" param="plugin.modMain.no-such-param" font="shared::font.none"/>
        <ui:bridge name="c" param="plugin.modMain.modDarAruva.cab-index" connector="plugin.interface-base-connector"/>
      </core:object></document>)"),
              "");
    TProblems problems;
    checkInterfaceReferences(TInterfaceDocs{broken, shared}, problems);
    EXPECT_EQ(problems, (TProblems{"ui.b: \"font\" names shared::font.none, which does not exist",
                                   "ui.b: \"param\" names plugin.modMain.no-such-param, which the instance "
                                   "does not hold"}));
}

// The binding rules, each on a small pair of documents that breaks it: a bridge served only by a state
// condition or by a value list's mode, a readout the preset selector writes and the defaults of a tag
// pass; a preset selector outside the main window shows no "Program".
TEST(ProductDocuments, TheBindingRulesFindWhatBreaksThem) {
    TDocument shared, ui;
    ASSERT_EQ(shared.parse(R"(<document><template name="plugin"><core:object>
        <audio:param-registry name="param-registry" is-master="true"/>
        <audio:ext-param-list name="ext-param-list">
          <audio:ext-param name="Gain" ext-name="Gain" param-name="plugin.main.gain"/>
          <audio:ext-param name="Spare" ext-name="Spare" param-name="plugin.main.spare"/>
        </audio:ext-param-list>
      </core:object></template></document>)"),
              "");
    ASSERT_EQ(ui.parse(R"(<document><ui:ui-event-bridge name="ui">
        <ui:param-bridge name="gain-bridge" param="plugin.main.gain"/>
        <ui:param-bridge name="mode-bridge" param="plugin.main.mode"/>
        <ui:param-bridge name="spare-bridge" param="plugin.main.spare"/>
        <ui:param-bridge name="flag-bridge" param="plugin.main.flag"/>
        <ui:param-bridge name="group-names-bridge" param="plugin.main.group-names"/>
        <template name="ui:knob"><ui:knob><ui:ui-param name="ui-param" bridge="{/^ bridge}"/></ui:knob></template>
        <template name="presets"><ui:instance-preset-selector param-registry="plugin.param-registry"/></template>
        <ui:view name="main-window" is-root-view="true">
          <ui:knob name="gain" bridge="ui.gain-bridge"><ui:ui-param name="ui-param" bridge="ui.mode-bridge"/></ui:knob>
          <ui:view name="drive-column"><ui:readout name="readout" bridge="ui.gain-bridge"/></ui:view>
          <ui:control-array name="mode-selector">
            <ui:value-list name="values" mode="audio-groups"/>
            <ui:ui-param name="ui-param-values" bridge="ui.no-bridge"/>
          </ui:control-array>
          <ui:readout name="level"/>
          <ui:instance-preset-selector name="presets" param-registry="plugin.other-registry"
              preset-name-readout=".name.readout">
            <ui:view name="name"><ui:readout name="readout"/></ui:view>
          </ui:instance-preset-selector>
          <ui:state-switch name="switch"><ui:state-data name="on" if="ui.flag-bridge[0] != 0 &amp; x=1"/></ui:state-switch>
        </ui:view>
      </ui:ui-event-bridge></document>)"),
              "");
    const TInterfaceDocs docs{ui, shared};
    auto run = [&](void (*check)(const TInterfaceDocs&, TProblems&)) {
        TProblems problems;
        check(docs, problems);
        return problems;
    };
    EXPECT_EQ(
        run(checkControlsNameBridges),
        (TProblems{"ui.main-window.mode-selector: ui-param-values \"bridge\" names ui.no-bridge, which is "
                   "no declared bridge",
                   "ui.main-window.level: names no bridge"}));
    EXPECT_EQ(run(checkBridgesServe), (TProblems{"ui.spare-bridge: serves no control"}));
    EXPECT_EQ(
        run(checkHostParamsShown),
        (TProblems{"plugin.param-registry: the host parameter \"Program\" (its presets) is chosen by no "
                   "preset selector of ui.main-window",
                   "plugin.ext-param-list.Spare: the host parameter \"Spare\" (plugin.main.spare) is shown "
                   "by no control of ui.main-window"}));
    const TProblems names = run(checkBridgeNames);
    for (const std::string expected : {
             "ui.main-window.gain: named \"gain\", its ui-param \"bridge\" is ui.mode-bridge, not "
             "ui.gain-bridge",
             "ui.main-window.drive-column.readout: named \"drive\", its \"bridge\" is ui.gain-bridge, not "
             "ui.drive-bridge",
             "ui.main-window.mode-selector: named \"mode\", its ui-param-values \"bridge\" is ui.no-bridge, "
             "not "
             "ui.mode-bridge",
             "group: the exemption for ui.groupsel-bridge is no longer needed: drop it from "
             "kBridgeNameExemptions",
         }) {
        SCOPED_TRACE(expected);
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end());
    }
    // The knob's own "bridge" follows its name; only its parameter's is reported.
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string& p) { return p.rfind("ui.main-window.gain:", 0) == 0; }),
              1);

    TDocument noMain;
    ASSERT_EQ(noMain.parse(R"(<document><ui:ui-event-bridge name="ui"/></document>)"), "");
    TProblems problems;
    checkHostParamsShown(TInterfaceDocs{noMain, shared}, problems);
    EXPECT_EQ(problems, (TProblems{"the user-interface document has no main window (\"is-root-view\")"}));
}

// A mistyped bridge in a knob's range list or in an item of its group is found, as on the knob itself;
// template references and empty names pass.
TEST(ProductDocuments, EveryBridgeAttributeNamesADeclaredBridge) {
    TDocument shared, ui;
    ASSERT_EQ(shared.parse("<document/>"), "");
    ASSERT_EQ(ui.parse(R"(<document><ui:ui-event-bridge name="ui">
        <ui:param-bridge name="gain-bridge" param="plugin.main.gain"/>
        <template name="ui:knob"><ui:knob><ui:ui-param name="ui-param" bridge="{/^ bridge}"/></ui:knob></template>
        <ui:view name="main-window" is-root-view="true">
          <ui:knob name="gain" bridge="ui.gain-bridge">
            <ui:value-list name="scale" mode="audio-min-max" bridge="ui.gian-bridge"/>
            <core:object name="group"><core:object name="item" bridge="ui.gain-brige"/></core:object>
            <ui:ui-param name="ui-param" bridge="ui.gain-bridge"/>
          </ui:knob>
          <ui:knob name="drive" bridge="ui.drive-bridge"/>
          <ui:readout name="free" bridge=""/>
        </ui:view>
      </ui:ui-event-bridge></document>)"),
              "");
    TProblems problems;
    checkBridgeAttributes(TInterfaceDocs{ui, shared}, problems);
    EXPECT_EQ(problems,
              (TProblems{
                  "ui.main-window.gain.scale (ui:value-list): \"bridge\" names ui.gian-bridge, which is no "
                  "declared bridge",
                  "ui.main-window.gain.group.item (core:object): \"bridge\" names ui.gain-brige, which is no "
                  "declared bridge",
                  "ui.main-window.drive (ui:knob): \"bridge\" names ui.drive-bridge, which is no declared "
                  "bridge"}));
}

// The checks find what they are for, in a small document that breaks each rule once.
TEST_F(ProductGraphDefs, ChecksReportBrokenDefinitions) {
    const std::string xml = R"(<document><core:object name="audio">
        <core:object name="cvt"><audio:cvt-real name="real" decimals="2"/></core:object>
        <core:object name="main">
          <audio:param name="level" element-size="1" converter="shared::audio.cvt.real" min-values="0" max-values="10" def-values="1"/>
          <core:object name="mod">
            <audio:param-remap name="r" orig="level" new="^level"/>
            <audio:param-remap name="r2" orig="gone" new="^missing"/>
            <audio:param name="level" element-size="1" converter="shared::audio.cvt.real" min-values="0" max-values="20" def-values="1.0"/>
            <audio:param-alloc name="a0" param-name="level" index="0"/>
            <audio:param-alloc name="a1" param-name="other" index="3"/>
            <audio:param-alloc name="a2" param-name="third" index="0"/>
          </core:object>
        </core:object></core:object>
        <template name="plugin"><core:object>
          <audio:ext-param name="e" param-name="plugin.main.nothing" converter="shared::audio.none"/>
        </core:object></template></document>)";
    ASSERT_EQ(load(xml), "");
    TDocument doc;
    ASSERT_EQ(doc.parse(xml), "");
    const TSharedDocs docs{shared, doc};
    TProblems problems;
    for (const TDocumentCheck<TSharedDocs>& check : kSharedDataChecks) check.run(docs, problems);
    std::string all;
    for (const std::string& p : problems) all += p + "\n";
    for (const char* expected : {
             "audio.main.mod.level: \"max-values\" is \"20\", but audio.main.level it is remapped to has "
             "\"10\"\n",
             "audio.main.mod.gone: remapped to audio.main.missing, which is no parameter\n",
             "audio.main.mod.a1 (\"other\", slot 3): not below the process's 3 allocations\n",
             "audio.main.mod.a2 (\"third\", slot 0): slot used twice\n",
             "plugin.e: \"plugin.main.nothing\" names no parameter\n",
             "plugin.e: \"converter\" names shared::audio.none, which does not exist\n",
         }) {
        SCOPED_TRACE(expected);
        EXPECT_NE(all.find(expected), std::string::npos) << all;
    }
    EXPECT_EQ(all.find("audio.main.mod.level: \"def-values\""), std::string::npos) << all; // 1 and 1.0 agree
}

// A small document: the definitions read their attributes and "content" children while the tree is
// loaded, and a bad definition fails the load with its message and path.
TEST_F(ProductGraphDefs, DefinitionsReadFromASmallDocument) {
    ASSERT_EQ(load(R"(<document><core:object name="audio"><core:object name="mod">
        <audio:param-alloc name="a0" param-name="gain" index="1" is-smooth-update="true"/>
        <audio:param-alloc name="a1" param-name="mute"/>
        <audio:param-remap name="r" orig="x" new="^y">
          <content name="c1" value="a.b = c ; d.e=f;"/>
          <content name="c2" value="g=h i=j"/>
        </audio:param-remap>
      </core:object></core:object></document>)"),
              "");
    auto* gain = find<CAudioParamAllocDef>("audio.mod.a0");
    auto* mute = find<CAudioParamAllocDef>("audio.mod.a1");
    ASSERT_TRUE(gain && mute);
    EXPECT_EQ(gain->index, 1);
    EXPECT_TRUE(gain->smoothUpdate);
    EXPECT_EQ(mute->paramName->toStdString(), "mute");
    EXPECT_EQ(mute->index, 0);
    auto* remap = find<CAudioParamRemapDef>("audio.mod.r");
    ASSERT_NE(remap, nullptr);
    std::vector<std::string> pairs;
    for (const TAudioParamRemap* r : remap->remaps)
        pairs.push_back(r->oldName.toStdString() + ">" + r->newName.toStdString());
    EXPECT_EQ(pairs, (std::vector<std::string>{"x>^y", "a.b>c", "d.e>f", "g>h", "i>j"}));

    const std::string bad = load(R"(<document><core:object name="audio">
        <audio:param-remap name="r"><content name="c" value="a = b c"/></audio:param-remap>
      </core:object></document>)");
    EXPECT_NE(bad.find("Invalid remapping string 'a = b c' defined."), std::string::npos) << bad;
    EXPECT_NE(bad.find(".r\n"), std::string::npos) << bad; // the definition's path
}

} // namespace
} // namespace qel::test
