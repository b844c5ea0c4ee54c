// External (host-facing) parameters: the product's list from the "plugin" template, host values with
// clamping and gap filling, host texts, and reports to the host bridge (never of the host's own
// edits, only once the outermost update bracket has closed); the host parameters with "Program".
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioHostParams.h"
#include "Audio/CAudioParamCreators.h"
#include "Audio/CAudioParamRegistry.h"
#include "Core/CAppData.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "ParamsTestSupport.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <utility>

extern const qel::CEmbeddedResource productFactoryBank[];

namespace qel::test {
namespace {

// The host side as the format adapter implements it: records every reported value.
class CRecordingHostBridge : public CAudioExtParamHostBridge {
public:
    void onExtParamValue(uint32_t hostIndex, double normValue) override {
        calls.emplace_back(hostIndex, normValue);
    }
    std::vector<std::pair<uint32_t, double>> calls;
};

// The product's ext-param-list, in host order: external name, parameter, unit label.
struct TProductEntry {
    const char* extName;
    const char* paramName;
    const char* label;
};
const TProductEntry kProductList[] = {
    {"Bypass", "plugin.modMain.bypass-enable", ""},
    {"RecGain", "plugin.modMain.modDarAruva.recgain", "dB"},
    {"HiEmphs", "plugin.modMain.modDarAruva.emphasis", ""},
    {"Hardnes", "plugin.modMain.modDarAruva.hardness", "%"},
    {"Saturat", "plugin.modMain.modDarAruva.saturation", "%"},
    {"Flutter", "plugin.modMain.modDarAruva.flutter", "%"},
    {"CabEnab", "plugin.modMain.modDarAruva.cab-enable", ""},
    {"CabIndx", "plugin.modMain.modDarAruva.cab-index", ""},
    {"HiGain", "plugin.modMain.modDarAruva.highgain", ""},
    {"OutGain", "plugin.modMain.modOutGain.gain", "dB"},
    {"RecMode", "plugin.modMain.modDarAruva.mode", ""},
    {"FlMode", "plugin.modMain.modDarAruva.fluttermode", ""},
};

// An instance tree built from the product's "plugin" template: "plugin" with its audio environment
// and collector, the product's parameters bound to their definitions, then the external parameters.
class ExtParamTest : public SharedDocTest {
protected:
    void SetUp() override {
        SharedDocTest::SetUp();
        ASSERT_EQ(loadProduct(), "");
        root = new CObject();
        root->initRoot(new CNotifyServer());
        ASSERT_EQ(phases(root), "");
        ASSERT_EQ(errorText(root->addChild(&plugin, CString(kTagCoreObject), CString("plugin"), false)), "");
        ASSERT_EQ(phases(plugin), "");
        ASSERT_EQ(instantiate("audio-env"), "");
        ASSERT_EQ(instantiate("param-collector"), "");
        collector = dynamic_cast<CAudioParamCollector*>(plugin->findChild(CString("param-collector")));
        ASSERT_NE(collector, nullptr);
        for (const TProductEntry& e : kProductList) bindDefinition(e.paramName);
        bindDefinition("plugin.modMain.io-params.in-routing");
    }
    void TearDown() override {
        root->destroy();
        SharedDocTest::TearDown();
    }

    static std::string phases(CObject* o) {
        CError* error = o->init();
        if (!error) error = o->postInit();
        if (!error) error = o->initChilds();
        return errorText(error);
    }
    // Makes the child of that name of the product's "plugin" template inside the test's "plugin".
    std::string instantiate(const char* name) {
        CObject* tpl = shared->findTemplate(CString("plugin"));
        if (!tpl || !tpl->templateRecord) return "no plugin template";
        for (const CTemplateNode* node : tpl->templateRecord->root.children) {
            if (!(node->name == CString(name))) continue;
            CObject* child = nullptr;
            if (CError* error = plugin->addChild(&child, node->tag, node->name, false))
                return errorText(error);
            return errorText(child->loadTemplateNode(*node, true, false, false));
        }
        return std::string("no template child ") + name;
    }
    // The live parameter bound to its definition ("plugin." names read "audio." in the document).
    CAudioParam* bindDefinition(const char* paramName) {
        const std::string defPath = "audio" + std::string(paramName).substr(6);
        auto* def = find<CAudioParamDef>(defPath.c_str());
        EXPECT_NE(def, nullptr) << defPath;
        CAudioParam* p = collector->findParam(CString(paramName));
        if (def) p->setInfo(&def->info, nullptr, TValueCapture{nullptr, nullptr, 1});
        return p;
    }
    CAudioExtParamList* productList() {
        if (!list) {
            EXPECT_EQ(instantiate("ext-param-list"), "");
            list = dynamic_cast<CAudioExtParamList*>(plugin->findChild(CString("ext-param-list")));
        }
        return list;
    }
    // An external parameter made from code under the list (attributes as in the document).
    std::string addExtParam(CAudioExtParam*& out,
                            const std::vector<std::pair<const char*, const char*>>& attrs) {
        CObject* child = nullptr;
        if (CError* error = productList()->addChild(&child, CString(kTagExtParam), CString("probe"), false))
            return errorText(error);
        out = dynamic_cast<CAudioExtParam*>(child);
        for (const auto& [name, value] : attrs)
            if (CError* error = child->setAttribute(CString(name), CString(value), false))
                return errorText(error);
        return messages(child->init());
    }
    CAudioExtParam* entry(const char* extName) {
        for (int32_t i = 0; i < productList()->getCount(); ++i)
            if (productList()->getEntry(i)->extName == CString(extName)) return productList()->getEntry(i);
        return nullptr;
    }
    // Binds every entry to the bridge with its position as host index, as the plug-in core does.
    void bindHost(CAudioExtParamHostBridge* bridge) {
        for (int32_t i = 0; i < productList()->getCount(); ++i) {
            productList()->getEntry(i)->hostIndex = uint32_t(i);
            productList()->getEntry(i)->hostBridge = bridge;
        }
    }
    // A foreign write (as the user interface or a preset makes it) of group 0 of a float parameter.
    static void write(CAudioParam* p, int32_t group, int32_t first, std::vector<double> values,
                      bool replace = false, int32_t groupCode = -1) {
        CAudioParamUpdate u;
        u.group = groupCode >= 0 ? groupCode : group;
        u.firstElement = first;
        u.elementCount = int32_t(values.size());
        u.replaceWholeGroup = replace ? 1 : 0;
        u.format = p->liveStorage.format;
        u.values = values.empty() ? nullptr : values.data();
        u.dataItems = &p->liveStorage.dataItems;
        p->setValues(u, nullptr, TValueCapture{});
    }

    CObject* root = nullptr;
    CObject* plugin = nullptr;
    CAudioParamCollector* collector = nullptr;
    CAudioExtParamList* list = nullptr;
};

TEST_F(ExtParamTest, ProductListHoldsTheTwelveHostParametersInOrder) {
    CAudioExtParamList* l = productList();
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->getCount(), 12);
    for (int32_t i = 0; i < 12; ++i) {
        const TProductEntry& e = kProductList[i];
        CAudioExtParam* x = l->getEntry(i);
        SCOPED_TRACE(e.extName);
        EXPECT_EQ(x->extName.toStdString(), e.extName);
        EXPECT_EQ(x->param, collector->findParam(CString(e.paramName)));
        EXPECT_EQ(x->collector, collector);
        EXPECT_EQ(x->group, 0);
        EXPECT_EQ(x->element, 0);
        EXPECT_EQ(x->hostBridge, nullptr);
        EXPECT_EQ(x->getLabel().toStdString(), e.label);
        // Before any change the current value is the default.
        EXPECT_DOUBLE_EQ(x->normValue, x->getNormValue());
    }
}

TEST_F(ExtParamTest, ProductDefaultsAndHostTexts) {
    // External name, default normalised value, texts of the range ends and the middle.
    struct TCase {
        const char* extName;
        double defaultNorm;
        const char* text0;
        const char* textHalf;
        const char* text1;
    };
    const TCase cases[] = {
        {"Bypass", 0.0, "Off", "On", "On"},
        {"RecGain", 0.5, "-30.0", "0.0", "30.0"},
        {"HiEmphs", 28.0 / 36.0, "-18.00", "0.00", "18.00"},
        {"Saturat", 1.0, "50.0", "75.0", "100.0"},
        {"CabEnab", 1.0, "Off", "On", "On"},
        {"CabIndx", 1.0 / 32.0, "0", "16", "32"},
        {"OutGain", 0.5, "-12.0", "0.0", "12.0"},
        {"RecMode", 0.0, "F0", "F50", "F150"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.extName);
        CAudioExtParam* x = entry(c.extName);
        ASSERT_NE(x, nullptr);
        EXPECT_NEAR(x->getNormValue(), c.defaultNorm, 1e-9);
        EXPECT_EQ(x->formatNormValue(0.0).toStdString(), c.text0);
        EXPECT_EQ(x->formatNormValue(0.5).toStdString(), c.textHalf);
        EXPECT_EQ(x->formatNormValue(1.0).toStdString(), c.text1);
        // A value's own text reads back as the same value.
        EXPECT_NEAR(x->textToNorm(x->formatNormValue(1.0)), 1.0, 1e-6);
    }
}

TEST_F(ExtParamTest, HostValuesAreClampedBeforeTheParameterIsWritten) {
    CAudioExtParam* x = entry("HiEmphs"); // real converter, -18 to 18
    ASSERT_NE(x, nullptr);
    struct TCase {
        double host;
        double stored;
        double real;
    };
    const TCase cases[] = {
        {0.25, 0.25, -9.0}, {1.7, 1.0, 18.0}, {-0.2, 0.0, -18.0}, {NAN, 0.0, -18.0}, {1.0, 1.0, 18.0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "host value " << c.host);
        x->setNormValue(c.host);
        EXPECT_EQ(x->normValue, c.stored);
        EXPECT_NEAR(x->param->getValue(0, 0), c.real, 1e-9);
        EXPECT_EQ(x->param->liveStorage.getElementCount(0), 1);
    }
    // Texts clamp the same way.
    EXPECT_EQ(x->formatNormValue(1.7).toStdString(), x->formatNormValue(1.0).toStdString());
    EXPECT_EQ(x->formatNormValue(-3.0).toStdString(), "-18.00");
    EXPECT_EQ(collector->openBrackets(), 0);
}

TEST_F(ExtParamTest, TextsTheConverterRejectsGiveTheDefault) {
    CAudioExtParam* x = entry("HiEmphs");
    ASSERT_NE(x, nullptr);
    EXPECT_NEAR(x->textToNorm(CString("-9")), 0.25, 1e-9);
    EXPECT_NEAR(x->textToNorm(CString("loud")), 28.0 / 36.0, 1e-9);
    EXPECT_NEAR(entry("RecMode")->textToNorm(CString("F100")), 0.75, 1e-9);
}

TEST_F(ExtParamTest, HostIsToldOfForeignChangesButNotOfItsOwnEdits) {
    CRecordingHostBridge host;
    bindHost(&host);
    CAudioExtParam* x = entry("HiEmphs");
    ASSERT_NE(x, nullptr);

    x->setNormValue(0.25);
    EXPECT_TRUE(host.calls.empty());

    // Foreign updates of the bound parameter: group, first element, values, replace flag, group code
    // (9999: the whole parameter), and whether the host hears of it (with the value it then reads).
    struct TCase {
        int32_t group, first;
        std::vector<double> values;
        bool replace;
        int32_t groupCode;
        bool reported;
        double norm;
    };
    const TCase cases[] = {
        {0, 0, {0.0}, false, -1, true, 0.5},        {1, 0, {18.0}, false, -1, false, 0.5}, // another group
        {0, 1, {18.0}, false, -1, false, 0.5},                                             // another element
        {0, 0, {}, true, -1, true, 28.0 / 36.0},    // group emptied: back to the default
        {0, 0, {-18.0}, true, 9999, true, 0.0},     // the whole parameter replaced
        {0, 0, {9.0, 18.0}, false, -1, true, 0.75}, // a run that covers the element
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "group " << c.group << " first " << c.first << " code " << c.groupCode);
        host.calls.clear();
        write(x->param, c.group, c.first, c.values, c.replace, c.groupCode);
        if (c.reported) {
            ASSERT_EQ(host.calls.size(), 1u);
            EXPECT_EQ(host.calls[0].first, 2u);
            EXPECT_NEAR(host.calls[0].second, c.norm, 1e-9);
        } else {
            EXPECT_TRUE(host.calls.empty());
        }
        EXPECT_NEAR(x->normValue, c.norm, 1e-9);
    }
}

TEST_F(ExtParamTest, ReportsWaitForTheOutermostBracket) {
    CRecordingHostBridge host;
    bindHost(&host);
    CAudioExtParam* x = entry("OutGain");
    ASSERT_NE(x, nullptr);

    // A registry operation around nested writes: nothing reaches the host until it closes.
    collector->beginUpdate(CAudioParamCollector::updateRegistry);
    collector->beginUpdate(CAudioParamCollector::updateWrite);
    {
        CAudioParamLock lock(x->param);
        write(x->param, 0, 0, {1.0});
    }
    EXPECT_TRUE(host.calls.empty());
    collector->endUpdate(CAudioParamCollector::updateWrite);
    EXPECT_TRUE(host.calls.empty());
    collector->endUpdate(CAudioParamCollector::updateRegistry);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].first, 9u);
    EXPECT_NEAR(host.calls[0].second, 0.5, 1e-9);
    EXPECT_EQ(collector->openBrackets(), 0);

    // A host edit of one parameter that a listener answers by writing another: only the foreign
    // write is reported, once, after the host's own bracket closed.
    class CFollower : public CUpdateListener {
    public:
        void onUpdate(const void* message) override {
            const auto* n = static_cast<const TParamChangeNotice*>(message);
            ExtParamTest::write(target, 0, 0, {n->update->values[0]});
            sawOpenBracket = collector->openBrackets() > 0;
        }
        CAudioParam* target = nullptr;
        CAudioParamCollector* collector = nullptr;
        bool sawOpenBracket = false;
    } follower;
    CAudioExtParam* hardness = entry("Hardnes");
    CAudioExtParam* flutter = entry("Flutter");
    follower.target = flutter->param;
    follower.collector = collector;
    follower.setNotifier(collector, uint64_t(reinterpret_cast<uintptr_t>(hardness->param)));
    host.calls.clear();
    hardness->setNormValue(0.25);
    follower.detach();
    EXPECT_TRUE(follower.sawOpenBracket);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].first, 5u);
    EXPECT_NEAR(host.calls[0].second, 0.25, 1e-9);
    EXPECT_NEAR(flutter->normValue, 0.25, 1e-9);
}

TEST_F(ExtParamTest, AnElementBeyondTheGroupIsWrittenWithTheMissingDefaultsInOneUpdate) {
    // in-routing defaults: 1, 2, 0, 0, ... (enumeration 0 to 16).
    CAudioParam* routing = collector->findParam(CString("plugin.modMain.io-params.in-routing"));
    write(routing, 0, 0, {5.0}, true);
    TPendingUpdateList earlier = collector->takeUpdates();
    collector->freeUpdateList(&earlier);
    CAudioExtParam* x = nullptr;
    ASSERT_EQ(addExtParam(x, {{"ext-name", "Route3"},
                              {"param-name", "plugin.modMain.io-params.in-routing"},
                              {"element-index", "3"},
                              {"param-collector", "plugin.param-collector"}}),
              "");
    EXPECT_NEAR(x->normValue, 0.0, 1e-9); // element 3 reads its default
    x->setNormValue(0.5);
    TPendingUpdateList pending = collector->takeUpdates();
    ASSERT_EQ(pending.count(), 1);
    const CAudioParamUpdate& u = pending.head->update;
    EXPECT_EQ(u.firstElement, 1);
    ASSERT_EQ(u.elementCount, 3);
    EXPECT_EQ(std::vector<double>(u.values, u.values + 3), (std::vector<double>{2.0, 0.0, 8.0}));
    EXPECT_EQ(u.source, x);
    collector->freeUpdateList(&pending);
    EXPECT_EQ(routing->liveStorage.getElementCount(0), 4);
    EXPECT_EQ(routing->getValue(0, 0), 5.0);
}

TEST_F(ExtParamTest, InitChecksItsAttributes) {
    struct TCase {
        const char* extName;
        const char* group;
        const char* collectorPath;
        const char* error; // message lines; empty for success
    };
    const TCase cases[] = {
        {"RecGain", "0", "plugin.param-collector", ""},
        {"RecGains", "0", "plugin.param-collector", "Externalized parameter name 'RecGains' is too long\n"},
        {"", "0", "plugin.param-collector", "Externalized parameter name '' is too long\n"},
        {"Neg", "-1", "plugin.param-collector",
         "Externalized parameter 'Neg' has a negative group (-1) or element index (0)\n"},
        {"NoColl", "0", "plugin.audio-env", "*"},
        {"NoColl", "0", "", "*"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.extName);
        CAudioExtParam* x = nullptr;
        const std::string got = addExtParam(x, {{"ext-name", c.extName},
                                                {"param-name", "plugin.modMain.modDarAruva.recgain"},
                                                {"group", c.group},
                                                {"param-collector", c.collectorPath}});
        if (std::string(c.error) == "*")
            EXPECT_NE(got, "");
        else
            EXPECT_EQ(got, c.error);
        x->destroy();
    }
    EXPECT_EQ(productList()->getCount(), 12);
}

TEST_F(ExtParamTest, AParameterWithoutDefinitionWorksWithoutInfo) {
    CRecordingHostBridge host;
    CAudioExtParam* x = nullptr;
    ASSERT_EQ(addExtParam(x, {{"ext-name", "Ghost"},
                              {"param-name", "plugin.modMain.no-such-param"},
                              {"param-collector", "plugin.param-collector"}}),
              "");
    x->hostBridge = &host;
    EXPECT_EQ(x->getNormValue(), 0.5);
    EXPECT_EQ(x->textToNorm(CString("3")), 0.5);
    EXPECT_EQ(x->getLabel().toStdString(), "");
    EXPECT_EQ(x->formatNormValue(0.3).toStdString(), "");
    x->setNormValue(1.4);
    EXPECT_EQ(x->normValue, 1.0);
    EXPECT_EQ(x->param->liveStorage.hasFormat, 0);
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(ExtParamTest, ListKeepsOnlyExternalParametersAndTheirOrder) {
    CAudioExtParamList* l = productList();
    CObject* plain = nullptr;
    ASSERT_EQ(errorText(l->addChild(&plain, CString(kTagCoreObject), CString("note"), false)), "");
    EXPECT_EQ(l->getCount(), 12);

    // A removed entry leaves the list and stops following its parameter.
    CAudioExtParam* removed = entry("HiEmphs");
    CAudioParam* emphasis = removed->param;
    const int64_t id = int64_t(reinterpret_cast<uintptr_t>(emphasis));
    EXPECT_EQ(collector->listenerCount(id), 1);
    removed->destroy();
    EXPECT_EQ(collector->listenerCount(id), 0);
    ASSERT_EQ(l->getCount(), 11);
    EXPECT_EQ(l->getEntry(1)->extName.toStdString(), "RecGain");
    EXPECT_EQ(l->getEntry(2)->extName.toStdString(), "Hardnes");
    EXPECT_EQ(l->getEntry(10)->extName.toStdString(), "FlMode");
    write(emphasis, 0, 0, {3.0});
    plain->destroy();
    EXPECT_EQ(l->getCount(), 11);
}

// The same instance with the product's master registry (its factory bank embedded, the
// application data in a folder of its own).
class HostParamTest : public ExtParamTest {
protected:
    void SetUp() override {
        registerEmbeddedResourcesOnce(productFactoryBank);
        ASSERT_TRUE(folder.valid());
        setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
        CSystem::resetBundlePath();
        createAppDataStores();
        ExtParamTest::SetUp();
        ASSERT_NE(productList(), nullptr);
        ASSERT_EQ(instantiate("param-registry"), "");
        master = dynamic_cast<CAudioParamRegistry*>(plugin->findChild(CString("param-registry")));
        ASSERT_NE(master, nullptr);
        watcher.setNotifier(master, 0);
    }
    void TearDown() override {
        watcher.detach();
        ExtParamTest::TearDown();
        destroyAppDataStores();
        unsetenv("XDG_CONFIG_HOME");
    }

    // Keeps the sources of the registry's notifications.
    class CWatcher : public CUpdateListener {
    public:
        void onUpdate(const void* message) override {
            sources.push_back(static_cast<const TRegistryNotice*>(message)->source);
        }
        std::vector<const void*> sources;
    } watcher;
    qel::test::TempDir folder{"hostparams"};
    CAudioParamRegistry* master = nullptr;
};

TEST_F(HostParamTest, TheHostSeesTheTwelveParametersAndProgram) {
    productList()->getEntry(2)->setNormValue(0.25);
    COwnedArray<THostParamDesc> host;
    describeHostParams(*productList(), master, host);
    ASSERT_EQ(host.size(), 13);
    for (int32_t i = 0; i < 12; ++i) {
        const THostParamDesc& d = *host[i];
        CAudioExtParam* x = productList()->getEntry(i);
        SCOPED_TRACE(kProductList[i].extName);
        EXPECT_EQ(d.id, uint32_t(i));
        EXPECT_EQ(d.title.toStdString(), kProductList[i].extName);
        EXPECT_EQ(d.units.toStdString(), kProductList[i].label);
        // Both are the value at the time of the description.
        EXPECT_EQ(d.currentNorm, i == 2 ? 0.25 : x->getNormValue());
        EXPECT_EQ(d.defaultNorm, d.currentNorm);
        EXPECT_TRUE(d.canAutomate);
        EXPECT_EQ(d.isBypass, i == 0);
        EXPECT_EQ(d.stepCount, i == 0 ? 1 : 0);
        EXPECT_FALSE(d.isProgramChange);
    }
    const THostParamDesc& program = *host[12];
    EXPECT_EQ(program.id, kHostProgramParamId);
    EXPECT_EQ(program.title.toStdString(), "Program");
    EXPECT_EQ(program.stepCount, 9); // the ten factory presets
    EXPECT_EQ(program.defaultNorm, 0.0);
    EXPECT_EQ(program.currentNorm, 0.0);
    EXPECT_TRUE(program.isProgramChange);
    EXPECT_FALSE(program.canAutomate);
    EXPECT_FALSE(program.isBypass);

    // Without a master registry there is no program parameter.
    describeHostParams(*productList(), nullptr, host);
    EXPECT_EQ(host.size(), 12);
}

TEST_F(HostParamTest, ProgramValuesSelectAndNameThePrograms) {
    int core = 0; // stands for the plug-in core, the source of host program changes
    CAudioHostProgramParam program(master, &core);
    ASSERT_EQ(program.getProgramCount(), 10);
    // Normalised value, program it selects, its shown name.
    struct TCase {
        double norm;
        int32_t program;
        const char* name;
    };
    const TCase cases[] = {
        {0.0, 0, "Default"},           {1.0 / 9.0, 1, "Drum Saturator"},
        {0.5, 5, "Medium Saturation"}, {0.44, 4, "Guitar Drive"},
        {1.0, 9, "Replica"},           {1.7, 9, "Replica"},
        {-0.3, 0, "Default"},          {NAN, 0, "Default"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "normalised value " << c.norm);
        EXPECT_EQ(program.toProgram(c.norm), c.program);
        EXPECT_EQ(program.formatNormValue(c.norm).toStdString(), c.name);
    }
    EXPECT_DOUBLE_EQ(program.toNorm(3), 3.0 / 9.0);

    program.setNormValue(program.toNorm(3));
    EXPECT_EQ(master->getCurrentProgram(), 3);
    EXPECT_DOUBLE_EQ(program.getNormValue(), 3.0 / 9.0);
    ASSERT_EQ(watcher.sources.size(), 1u);
    EXPECT_EQ(watcher.sources[0], &core);
    // The same program again changes nothing and tells nobody.
    program.setNormValue(0.34);
    EXPECT_EQ(watcher.sources.size(), 1u);
}

TEST(HostProgramParam, ASingleProgramAnswersProgramZeroForEveryValue) {
    CAudioHostProgramParam program(nullptr, nullptr);
    EXPECT_EQ(program.getProgramCount(), 1);
    EXPECT_EQ(program.toProgram(0.7), 0);
    EXPECT_EQ(program.toNorm(4), 0.0);
    EXPECT_EQ(program.describe().stepCount, 0);
    EXPECT_EQ(program.formatNormValue(1.0).toStdString(), "");
}

} // namespace
} // namespace qel::test
