// The product's allocation, remap, shared-storage and filter definitions load from the shared
// document with their checks passing.
#include "Audio/CAudioParamCreators.h"
#include "Audio/CAudioParamFilter.h"
#include "Audio/CAudioParamGraphDefs.h"
#include "ParamsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace qel::test {
namespace {

class ProductGraphDefs : public SharedDocTest {
protected:
    template <class T> std::vector<T*> all() {
        std::vector<T*> found;
        std::vector<CObject*> todo{shared};
        while (!todo.empty()) {
            CObject* o = todo.back();
            todo.pop_back();
            for (CObject* c : o->children) todo.push_back(c);
            if (auto* t = dynamic_cast<T*>(o)) found.push_back(t);
        }
        return found;
    }
};

TEST_F(ProductGraphDefs, FiltersRemapsAndSharedStoragesLoad) {
    ASSERT_EQ(loadProduct(), "");
    auto* os = find<CAudioParamFilterBypassOSDef>("audio.modMain.paramFilterBypassOS");
    ASSERT_NE(os, nullptr);
    ASSERT_EQ(os->srcNames.size(), 2);
    EXPECT_EQ(os->srcNames[1]->toStdString(), "host-oversampling-mode");
    EXPECT_EQ(os->dstNames[0]->toStdString(), "oversampling-bypass");
    auto* solo = find<CAudioParamFilterBypassGroupSoloDef>("audio.modMain.paramFilterBypassGroupSolo");
    ASSERT_NE(solo, nullptr);
    EXPECT_EQ(solo->srcNames[0]->toStdString(), "io-params.channel-group-solo");

    auto* stage = find<CAudioParamRemapDef>("audio.modMain.modDarAruva.remapStage");
    ASSERT_NE(stage, nullptr);
    ASSERT_EQ(stage->remaps.size(), 15);
    EXPECT_EQ(stage->remaps[0]->oldName.toStdString(), "modDarAruva.recgain");
    EXPECT_EQ(stage->remaps[0]->newName.toStdString(), "recgain");
    EXPECT_EQ(stage->remaps[14]->newName.toStdString(), "cab-enable");

    std::vector<std::string> storages;
    for (auto* s : all<CAudioParamSharedStorage>()) {
        EXPECT_EQ(s->store, EAppDataStore::local);
        storages.push_back(s->dataName->toStdString());
    }
    std::sort(storages.begin(), storages.end());
    EXPECT_EQ(storages, (std::vector<std::string>{"force-auto-oversampling", "integration-time",
                                                  "lp-oversampling-enable", "peak-level-hold-time",
                                                  "release-time", "uicolor-name", "uicolor-palette"}));
    EXPECT_EQ(all<CAudioParamRemapDef>().size(), 9u);
    auto* soloRemap = find<CAudioParamRemapDef>("audio.modMain.modGroupSolo.remapBypass");
    ASSERT_NE(soloRemap, nullptr);
    ASSERT_EQ(soloRemap->remaps.size(), 1);
    EXPECT_EQ(soloRemap->remaps[0]->newName.toStdString(), "^io-params.channel-group-solo");
}

// Every process definition numbers its parameter slots 0, 1, 2, ... without gaps (terminal
// processes rely on it), and the slots name the parameters the modules read.
TEST_F(ProductGraphDefs, AllocationsNumberSlotsWithoutGaps) {
    ASSERT_EQ(loadProduct(), "");
    std::map<CObject*, std::vector<CAudioParamAllocDef*>> byProcess;
    for (auto* a : all<CAudioParamAllocDef>()) byProcess[a->parent].push_back(a);
    for (auto& [process, list] : byProcess) {
        SCOPED_TRACE(process->getFullName().toStdString());
        std::sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->index < b->index; });
        for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i]->index, int32_t(i));
    }
    auto names = [&](const char* path) {
        std::vector<std::string> list;
        for (auto* a : byProcess[find<CObject>(path)]) list.push_back(a->paramName->toStdString());
        return list;
    };
    EXPECT_EQ(names("audio.modMain.modUpsampler"), (std::vector<std::string>{"mode", "host-mode"}));
    EXPECT_EQ(names("audio.modDownsamplerFilterSteep.flt2"),
              (std::vector<std::string>{"count", "index", "latency", "fixsr", "length", "freq", "beta"}));
    EXPECT_EQ(names("audio.modMain.modDarAruva.modBankedConvolver"),
              (std::vector<std::string>{"index", "filename", "enable"}));
    EXPECT_EQ(names("audio.modMain.modMeterIODiff").size(), 11u);
    const auto solo = byProcess[find<CObject>("audio.modMain.modGroupSolo")];
    ASSERT_EQ(solo.size(), 2u);
    EXPECT_TRUE(solo[1]->useAllGroups);
    EXPECT_FALSE(solo[0]->useAllGroups);

    // Only the IIR filters' kernel switch asks for a smoothed update; the switch and FIR slots
    // of the same oversampling chains do not.
    std::vector<std::string> smooth;
    for (auto* a : all<CAudioParamAllocDef>())
        if (a->smoothUpdate)
            smooth.push_back(a->parent->getFullName().toStdString() + "." + a->paramName->toStdString());
    std::sort(smooth.begin(), smooth.end());
    EXPECT_EQ(smooth, (std::vector<std::string>{"audio.modDownsamplerFilterSteep.flt1.index",
                                                "audio.modResamplerFilterSoft.flt1.index",
                                                "audio.modUpsamplerFilterSteep.flt1.index"}));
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
