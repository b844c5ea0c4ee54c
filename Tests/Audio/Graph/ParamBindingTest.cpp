// Process parameter bindings: bound and unbound allocations, group masks, remap uses, parameter filters
// and the name resolution they use.
#include "Audio/CAudioParamFilter.h"
#include "BindingTestSupport.h"

namespace qel::test {
namespace {

constexpr const char* kDocument = R"(<document><core:object name="audio">
  <core:object name="paramcvt"><audio:cvt-real name="real" decimals="2"/></core:object>
  <test:process-def name="mod" input-combo-mode="max" is-comp-input="true">
    <audio:param name="local" element-size="1" converter="shared::audio.paramcvt.real" min-values="0" max-values="1" def-values="0.25"/>
    <audio:param name="shared" element-size="1" is-global="true" converter="shared::audio.paramcvt.real" min-values="0" max-values="1" def-values="0.5"/>
    <audio:param-alloc name="a0" param-name="local" index="0"/>
    <audio:param-alloc name="a1" param-name="shared" index="1" use-all-groups="true"/>
    <audio:param-alloc name="a2" param-name="missing" index="2"/>
    <audio:param-alloc name="a3" param-name="local" index="3"/>
    <audio:param-filter-bypass-os name="filter" src="^os,/plugin.host-os" dst="mode"/>
    <audio:param-filter-bypass-os name="short" src="^os" dst="mode"/>
  </test:process-def>
</core:object></document>)";

class ParamBinding : public BindingTest {
protected:
    void SetUp() override {
        BindingTest::SetUp();
        ASSERT_EQ(load(kDocument), "");
        def = find<CAudioProcessDefBase>("audio.mod");
        ASSERT_NE(def, nullptr);
    }
    const CAudioParamAllocDef* alloc(const char* name) {
        return dynamic_cast<const CAudioParamAllocDef*>(def->findDescendant(CString(name)));
    }
    // Writes value into group g of the parameter and lets the audio side apply it.
    void write(const char* name, int32_t group, double value) {
        CAudioParam* p = collector->findParam(CString(name));
        p->setValue(group, value, nullptr, nullptr);
        collector->processUpdates();
    }
    CAudioProcessDefBase* def = nullptr;
};

TEST_F(ParamBinding, DefinitionReadsTheDriverAttributes) {
    EXPECT_EQ(def->inputComboMode, comboMax);
    EXPECT_TRUE(def->isCompInput);
}

TEST_F(ParamBinding, LocalDefinitionsReadDefaultsAndNeverDirty) {
    CBoundProcess* p = process(def, "plugin.mod");
    const CAudioParamStorage* local = nullptr;
    const CAudioParamStorage* missing = nullptr;
    uint32_t localMask = 7, missingMask = 7;
    p->bindParamAlloc(alloc("a0"), &local, &localMask);
    p->bindParamAlloc(alloc("a2"), &missing, &missingMask);
    const auto* localDef = dynamic_cast<const CAudioParamDef*>(def->findDescendant(CString("local")));
    EXPECT_EQ(local, &localDef->info.defaults);
    ASSERT_EQ(local->getGroupCount(), 1);
    EXPECT_EQ(local->getValues(0)[0], 0.25);
    EXPECT_EQ(missing, &emptyParamStorage());
    EXPECT_FALSE(missing->hasFormat);
    EXPECT_EQ(p->unboundMasks.size(), 2);
    EXPECT_EQ(p->paramListeners, nullptr);

    CAudioParam* live = collector->findParam(CString("plugin.mod.local"));
    live->setInfo(&localDef->info, nullptr, TValueCapture{});
    write("plugin.mod.local", 0, 0.75);
    EXPECT_EQ(p->paramsDirty, 0);
    // Unbound masks read as changed exactly around a full prepare.
    uint32_t seen = 0;
    p->onPrepare = [&] { seen = localMask & missingMask; };
    p->prepareAll = 1;
    p->runPrepare();
    EXPECT_EQ(seen, 0xFFFFFFFFu);
    EXPECT_EQ(localMask, 0u);
    p->runPrepare();
    EXPECT_EQ(seen, 0u);
}

TEST_F(ParamBinding, BindingByIndexFindsTheAllocation) {
    CBoundProcess* p = process(def, "plugin.mod");
    const CAudioParamStorage* value = nullptr;
    uint32_t mask = 5;
    p->bindParamByIndex(9, &value, &mask);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(mask, 5u);
    EXPECT_TRUE(p->unboundMasks.isEmpty());
    p->bindParamByIndex(2, &value, &mask);
    EXPECT_EQ(value, &emptyParamStorage());
}

TEST_F(ParamBinding, GlobalDefinitionsBindAndMarkTheirGroups) {
    const auto* sharedDef = dynamic_cast<const CAudioParamDef*>(def->findDescendant(CString("shared")));
    CAudioParam* live = collector->findParam(CString("plugin.mod.shared"));
    live->setInfo(&sharedDef->info, nullptr, TValueCapture{});
    for (int32_t g = 0; g < 3; ++g) live->setValue(g, 0.5, nullptr, nullptr);
    collector->processUpdates();

    CBoundProcess* all = process(def, "plugin.mod", 1);
    CBoundProcess* one = process(def, "plugin.mod", 1);
    const CAudioParamStorage* value = nullptr;
    uint32_t allMask = 0, oneMask = 0;
    all->bindParamAlloc(alloc("a1"), &value, &allMask); // "use-all-groups"
    EXPECT_EQ(allMask, 0b111u);
    EXPECT_EQ(value, &live->audioStorage);
    one->bindParam(CString("plugin.mod.shared"), &value, &oneMask, false, false);
    EXPECT_EQ(oneMask, 0b010u);
    allMask = oneMask = 0;
    write("plugin.mod.shared", 2, 0.125);
    EXPECT_EQ(all->paramsDirty, 1);
    EXPECT_EQ(allMask, 0b100u);
    EXPECT_EQ(one->paramsDirty, 0);
    EXPECT_EQ(value->getValues(2)[0], 0.125);
    all->runPrepare();
    EXPECT_EQ(all->paramsDirty, 0);
    EXPECT_EQ(allMask, 0u);
    // The destructor takes the nodes off the parameter.
    processes.clear();
    EXPECT_EQ(live->listenerHead, nullptr);
}

TEST_F(ParamBinding, RemappedNamesBindTheTargetAndUsesCountDown) {
    collector->setRemap(CString("plugin.mod.local"), CString("plugin.other"));
    collector->setRemap(CString("plugin.mod.local"), CString("plugin.other"));
    CBoundProcess* first = process(def, "plugin.mod");
    CBoundProcess* second = process(def, "plugin.mod");
    first->registeredNames.add(CString("plugin.mod.local"));
    second->registeredNames.add(CString("plugin.mod.local"));
    const CAudioParamStorage* value = nullptr;
    uint32_t mask = 0;
    first->bindParamAlloc(alloc("a3"), &value, &mask);
    EXPECT_EQ(value, &collector->findParam(CString("plugin.other"))->audioStorage);
    EXPECT_TRUE(first->unboundMasks.isEmpty());
    EXPECT_EQ(collector->remapUses(CString("plugin.mod.local")), 2u);
    processes.erase(processes.begin());
    EXPECT_EQ(collector->remapUses(CString("plugin.mod.local")), 1u);
    EXPECT_TRUE(collector->isNameRemapped(CString("plugin.mod.local")));
    processes.clear();
    EXPECT_EQ(collector->remapUses(CString("plugin.mod.local")), 0u);
    EXPECT_FALSE(collector->isNameRemapped(CString("plugin.mod.local")));
}

TEST_F(ParamBinding, FiltersResolveTheirNamesAgainstTheProcess) {
    CBoundProcess* p = process(def, "plugin.mod.sub");
    const auto* filterDef = dynamic_cast<const CAudioParamFilterDef*>(def->findDescendant(CString("filter")));
    ASSERT_NE(filterDef, nullptr);
    ASSERT_EQ(errorText(p->addParamFilter(filterDef, CString(), def)), "");
    ASSERT_EQ(p->paramFilters.size(), 1);
    auto* filter = dynamic_cast<CAudioParamFilter*>(p->paramFilters[0]);
    ASSERT_NE(filter, nullptr);
    EXPECT_TRUE(filter->isAttached);
    EXPECT_NE(collector->findParam(CString("plugin.mod.os"))->filters.indexOf(filter), -1);
    EXPECT_NE(collector->findParam(CString("plugin.host-os"))->filters.indexOf(filter), -1);

    // A filter that cannot start is deleted and its error carries the process.
    const auto* shortDef = dynamic_cast<const CAudioParamFilterDef*>(def->findDescendant(CString("short")));
    const std::string error = errorText(p->addParamFilter(shortDef, CString(".group"), def));
    EXPECT_NE(error.find("Not enough source parameters"), std::string::npos) << error;
    EXPECT_NE(error.find("plugin.mod.sub"), std::string::npos) << error;
    EXPECT_EQ(p->paramFilters.size(), 1);
}

TEST(ResolveName, RelativeParentAndAbsoluteNames) {
    struct TCase {
        const char* name;
        const char* base;
        const char* expected;
    };
    const TCase cases[] = {
        {"^oversampling", "plugin.modMain.modUpsampler", "plugin.modMain.oversampling"},
        {"mode", "plugin.modMain.modUpsampler", "plugin.modMain.modUpsampler.mode"},
        {"^io-params.channel-group-solo", "plugin.modMain.modUpsampler",
         "plugin.modMain.io-params.channel-group-solo"},
        {"/plugin.modMain.lp-oversampling-enable", "plugin.x", "plugin.modMain.lp-oversampling-enable"},
        {"^^", "a.b.c", "a"},
        {"^.x", "a.b", "a.x"},
        {"^^^y", "a.b", ".y"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(CAudioProcessDefBase::resolveName(CString(c.name), CString(c.base)).toStdString(),
                  c.expected)
            << c.name << " from " << c.base;
}

} // namespace
} // namespace qel::test
