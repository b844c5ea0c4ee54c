// The product's documents checked for consistency, definition by definition: the shared document
// loads through the object model, a remapped module parameter agrees with the parameter it is
// remapped to, every process's allocation slots fit its module, every external parameter and every
// "shared::" reference names something that exists; the user-interface document names only objects
// and parameters the shared document holds. The allocation, remap and filter definitions read from a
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
#include <map>
#include <set>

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

const TDocumentCheck<TInterfaceDocs> kUserInterfaceChecks[] = {
    {"instance paths and shared references resolve", checkInterfaceReferences},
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
    ASSERT_EQ(ui.parse(readFile(QEL_PRODUCT_DIR "/UserInterface.xml")), "");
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
