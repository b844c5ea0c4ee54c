// The product's allocation, remap, shared-storage and filter definitions load from the shared
// document with their checks passing.
#include <gtest/gtest.h>

#include <algorithm>

#include "Audio/CAudioParamCreators.h"
#include "Audio/CAudioParamFilter.h"
#include "Audio/CAudioParamGraphDefs.h"
#include "ParamsTestSupport.h"

namespace qel::test {
namespace {

class ProductGraphDefs : public SharedDocTest {
protected:
    void SetUp() override {
        static bool registered = false;
        if (!registered) {
            registered = true;
            registerParamCreators();
            ASSERT_EQ(errorText(registerCreatorTable(audioLiveParamCreatorTable)), "");
        }
        SharedDocTest::SetUp();
    }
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
    EXPECT_EQ(all<CAudioParamRemapDef>().size(), 7u);
}

} // namespace
} // namespace qel::test
