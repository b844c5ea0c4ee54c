// Parameter registries of the product: claims, the factory bank and its programs, preset loading as
// one undo entry and one audio batch, program switching, the default preset, the A/B exchange and the
// host state; remap parsing and the failure paths.
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamCreators.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"
#include "Core/CAppData.h"
#include "Core/CConsole.h"
#include "Core/CMemoryReader.h"
#include "Core/CNotifyServer.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "ParamsTestSupport.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// Defined in another translation unit. SetUp registers it before loadProduct and makePlugin run,
// so the embedded resources are in place before a registry is created and asks for its bank.
extern const qel::CEmbeddedResource productFactoryBank[];

namespace qel::test {
namespace {

CString S(const char* text) {
    return CString(text);
}

// The undo object of the instance (the channel's interface base in the product): its restores go
// to the collector, its history changes are counted.
class CTestUndo : public CAudioParamUndo {
public:
    // The base class initialises first. Then the object named by the param-collector attribute
    // becomes the target of the restores. makePlugin loads this node straight after the
    // collector's, so the lookup finds an object that already exists.
    CError* init() override {
        QEL_TRY(CAudioParamUndo::init());
        CAudioParamCollector* collector = nullptr;
        QEL_TRY(findObjectByAttr<CAudioParamCollector>(collector, CString("param-collector"), true));
        target = collector;
        return nullptr;
    }
    void onUndoHistoryChanged() override { ++changes; }
    int changes = 0;
    static CObject* create() { return new CTestUndo(); }
};

// Counts the registry notifications and keeps their sources.
class CRegistryWatcher : public CUpdateListener {
public:
    // The cast is unchecked, so this listener may only be attached to a notifier whose messages
    // are TRegistryNotice records; the tests attach it to the master registry. Sources are kept as
    // bare pointers and are only compared for identity, never dereferenced.
    void onUpdate(const void* message) override {
        sources.push_back(static_cast<const TRegistryNotice*>(message)->source);
    }
    std::vector<const void*> sources;
};

// Copies the bytes out, so the result does not depend on the writer's lifetime. Readers are given
// the vector's pointer and length, which is why callers keep the vector in a named variable while
// a CMemoryReader works on it.
std::vector<uint8_t> toBytes(CWriteSeqBuffer& out) {
    CArray<uint8_t> data;
    out.getData(data);
    return std::vector<uint8_t>(data.data, data.data + data.size());
}

class Registry : public SharedDocTest {
protected:
    // The order matters: the creator table must be known before a test:undo node is made, and
    // XDG_CONFIG_HOME must point to the temporary folder before the application data stores are
    // created, or they could resolve to the user's own configuration folder. The product document
    // is loaded into the shared object; the plug-in instance is built under the separate root.
    void SetUp() override {
        SharedDocTest::SetUp();
        // Static, so every test hands the same table to a registration that takes effect once, and
        // the entries stay valid after the first test has ended. The last entry, with its null
        // functions, closes the table.
        static const CCreatorEntry table[] = {{"test:undo", CTestUndo::create, CObject::initClassInfo},
                                              {"", nullptr, nullptr}};
        ASSERT_EQ(registerCreatorTablesOnce({table}), "");
        registerEmbeddedResourcesOnce(productFactoryBank);
        ASSERT_TRUE(folder.valid());
        setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
        CSystem::resetBundlePath();
        createAppDataStores();
        ASSERT_EQ(loadProduct(), "");
        root = new CObject();
        root->initRoot(new CNotifyServer());
        ASSERT_EQ(errorText(root->init()), "");
        ASSERT_EQ(errorText(root->postInit()), "");
        ASSERT_EQ(errorText(root->initChilds()), "");
    }
    // Takes things down in the reverse order of SetUp. The root goes first, so the registries and
    // the collector below it are destroyed while the data stores and the shared document still
    // exist.
    void TearDown() override {
        root->destroy();
        destroyAppDataStores();
        unsetenv("XDG_CONFIG_HOME");
        SharedDocTest::TearDown();
    }

    // The product's "plugin" objects with an undo object beside the collector; change edits the
    // registry nodes' attributes before they are made. Returns the first error.
    std::string
    makePlugin(const std::vector<std::pair<std::string, std::pair<std::string, std::string>>>& change = {}) {
        // The template's nodes are re-created one at a time under a new object instead of being
        // loaded as a whole. That lets a node be left out, have an attribute edited, or be
        // followed by an extra one.
        CObject* tmpl = shared->findTemplate(CString("plugin"));
        if (!tmpl) return "no template";
        CObject* pluginObject = nullptr;
        if (CError* e = root->addChild(&pluginObject, S("core:object"), S("plugin"), true))
            return errorText(e);
        plugin = pluginObject;
        // The parent runs its phases before it gets children, and the plugin member is set before
        // that because loadNode adds its nodes to it.
        runPhasesOf(plugin);
        for (const CTemplateNode* node : tmpl->templateRecord->root.children) {
            // The channel's objects stand above the parameter system: the test's undo object takes
            // the interface base's place.
            if (node->name == "interface-base-connector" || node->name == "interface-base") continue;
            // The node belongs to the shared document and must stay unchanged for the next
            // instance, so the edits go to a copy. Only tag, name and attributes are carried over,
            // not child nodes.
            CTemplateNode copy(node->tag, node->name);
            for (int32_t i = 0; i < node->attrNames.size(); ++i) {
                CString value = *node->attrValues[i];
                // A change replaces the value of an attribute the node already has; a pair that
                // matches no node or attribute has no effect. For example, {"param-registry",
                // {"file", "Missing.cbf"}} swaps the bank file of the master registry and leaves
                // the other nodes as they are. If two changes match, the later one wins.
                for (const auto& [name, attr] : change)
                    if (node->name == name.c_str() && *node->attrNames[i] == attr.first.c_str())
                        value = attr.second.c_str();
                copy.addAttribute(*node->attrNames[i], value);
            }
            std::string error = loadNode(copy);
            if (!error.empty()) return error;
            if (node->name == "param-collector") {
                CTemplateNode undoNode(S("test:undo"), S("interface-base"));
                undoNode.addAttribute(S("undo-count-max"), S("32"));
                undoNode.addAttribute(S("param-collector"), S("^param-collector"));
                if (std::string e = loadNode(undoNode); !e.empty()) return e;
            }
        }
        // Each cast gives null if the child is missing or has another type. After an early error
        // return above, these pointers keep their former values, so callers check the returned
        // text before using them.
        collector = dynamic_cast<CAudioParamCollector*>(plugin->findChild(S("param-collector")));
        undo = dynamic_cast<CTestUndo*>(plugin->findChild(S("interface-base")));
        master = dynamic_cast<CAudioParamRegistry*>(plugin->findChild(S("param-registry")));
        io = dynamic_cast<CAudioParamRegistry*>(plugin->findChild(S("param-registry-io")));
        uicolor = dynamic_cast<CAudioParamRegistry*>(plugin->findChild(S("param-registry-uicolor")));
        return "";
    }
    // The three phases run in the same order as for the root in SetUp.
    void runPhasesOf(CObject* object) {
        EXPECT_EQ(errorText(object->init()), "");
        EXPECT_EQ(errorText(object->postInit()), "");
        EXPECT_EQ(errorText(object->initChilds()), "");
    }
    // Creates the child under the current plugin object, then lets loadTemplateNode apply the
    // attributes. The text is empty on success, which is what callers test for.
    std::string loadNode(const CTemplateNode& node) {
        CObject* child = nullptr;
        if (CError* e = plugin->addChild(&child, node.tag, node.name, true)) return errorText(e);
        return errorText(child->loadTemplateNode(node, true, false, false));
    }
    // The plug-in as the core starts it: objects made, collector activated.
    void start() {
        // Tests that edit attributes, or that look at the state between creation and activation,
        // call makePlugin and activate themselves instead of using this helper.
        ASSERT_EQ(makePlugin(), "");
        ASSERT_NE(master, nullptr);
        collector->activate();
    }

    // Names are given relative to the main module: "modDarAruva.flutter" looks up
    // "plugin.modMain.modDarAruva.flutter". The helpers below dereference the result unchecked, so
    // the name must exist.
    CAudioParam* param(const std::string& name) {
        return collector->findParam(CString(("plugin.modMain." + name).c_str()));
    }
    double value(const std::string& name, int32_t group = 0) { return param(name)->getValue(group, 0); }
    // A user edit of element 0 of group 0, recorded as one undo entry (none without label).
    void edit(const std::string& name, double v, const char* label = nullptr) {
        // With a label, the record first travels through setValues as the capture target and is
        // added to the undo list only afterwards, so the entry is complete when it appears there.
        // Without a label the live value changes but the record count does not, which tests use to
        // prepare values. The update points at the local v, which lives until the call returns.
        CAudioParam* p = param(name);
        CAudioParamUpdate update;
        update.elementCount = 1;
        update.replaceWholeGroup = 1;
        update.format = p->liveStorage.format;
        update.values = &v;
        auto* record = label ? new CAudioParamUndoData(CString(label), false, -1) : nullptr;
        p->setValues(update, nullptr, TValueCapture{record, nullptr, 0});
        if (record) undo->addEntry(record);
    }
    // Returns the labels in order, followed by the position as "@n". Index 0 is the "Undo history
    // start" label, which getRecordCount does not count. So with before = 0, the first new entry
    // is at history()[1] and the last element is "@1"; end()[-2] is the newest label.
    std::vector<std::string> history() {
        CArray<CString*> labels;
        uint32_t position = 0;
        undo->getHistory(labels, position);
        std::vector<std::string> out;
        for (const CString* label : labels) out.push_back(label->toStdString());
        out.push_back("@" + std::to_string(position));
        return out;
    }
    std::vector<std::string> programNames(bool factory = false) {
        CArray<CString*> names;
        int32_t current = 0;
        master->getPresetNames(factory, names, current);
        std::vector<std::string> out;
        for (const CString* n : names) out.push_back(n->toStdString());
        return out;
    }
    // A preset record of the live state with one float entry changed.
    std::vector<uint8_t> presetWith(CAudioParamRegistry* registry, const char* name, const std::string& entry,
                                    double v) {
        // Changes the live value, captures the registry, then puts the old value back, all without
        // undo entries. Both edits still queue updates for the audio side, so a test that counts
        // pending updates must process the queue after this call. The name is set after the
        // capture, so it replaces whatever the capture put there.
        const double old = value(entry);
        edit(entry, v);
        CAudioPreset preset;
        registry->capturePreset(preset, -1);
        preset.name = name;
        edit(entry, old);
        CWriteSeqBuffer out;
        EXPECT_EQ(errorText(preset.save(out)), "");
        return toBytes(out);
    }

    // Constructed with the fixture and destroyed after TearDown, so the folder outlasts the data
    // stores that use it.
    qel::test::TempDir folder{"registry"};
    CObject* root = nullptr;
    // This pointer and those below refer to objects in the tree under root and are not released
    // here. They are valid only until the plug-in object is destroyed; makePlugin sets them again
    // for a new instance.
    CObject* plugin = nullptr;
    CAudioParamCollector* collector = nullptr;
    CTestUndo* undo = nullptr;
    CAudioParamRegistry* master = nullptr;
    CAudioParamRegistry* io = nullptr;
    CAudioParamRegistry* uicolor = nullptr;
};

TEST_F(Registry, ProductRegistriesClaimTheirParametersAndLoadTheFactoryPrograms) {
    start();
    EXPECT_EQ(master->hierarchy.toStdString(), "plugin.modMain.");
    // The three ids are joined so that one comparison covers them: "dove", "QLIO" and "QLUS". They
    // are the prefixes that preset names carry before the colon.
    EXPECT_EQ(master->getId().toStdString() + io->getId().toStdString() + uicolor->getId().toStdString(),
              "doveQLIOQLUS");
    EXPECT_TRUE(master->isMasterRegistry());
    EXPECT_FALSE(io->isMasterRegistry());
    EXPECT_TRUE(uicolor->isGlobalParamStorable);
    ASSERT_EQ(master->getRemaps().size(), 1);
    EXPECT_EQ(master->getRemaps()[0]->oldName.toStdString() + "=" +
                  master->getRemaps()[0]->newName.toStdString(),
              "plugin=audio");
    EXPECT_EQ(master->presetNameParam, param("preset-name"));
    EXPECT_EQ(uicolor->presetNameParam, param("uicolor-params.mode-name"));
    EXPECT_EQ(io->presetNameParam, nullptr);

    // Ten programs, copies of the factory presets, each with an undo slot.
    EXPECT_EQ(master->getProgramCount(), 10);
    EXPECT_EQ(master->getProgramUndoSlotCount(), 10);
    EXPECT_EQ(master->getFactoryBank()->name.toStdString(), "Factory ROM");
    EXPECT_EQ(master->getSessionBank()->name.toStdString(), "Session Bank");
    const auto names = programNames();
    ASSERT_EQ(names.size(), 10u);
    EXPECT_EQ(names[0], "dove:Default");
    EXPECT_EQ(names[1], "dove:Drum Saturator");
    EXPECT_EQ(programNames(true), names);
    EXPECT_EQ(master->getCurrentProgram(), 0);
    // Only the master is given programs here; the routing registry can load presets but has no
    // program list.
    EXPECT_EQ(io->getProgramCount(), 0);

    // Program 0 is in effect, as values and as reset values.
    EXPECT_EQ(value("modDarAruva.flutter"), 0.5);
    EXPECT_EQ(param("preset-name")->getText(0, 0).toStdString(), "Default");
    EXPECT_EQ(param("modDarAruva.hardness")->resetStorage.getValues(0)[0], 0.2);

    // Claims: the longest hierarchy and every registry whose prefix matches.
    CAudioParam* grouping = param("io-params.grouping");
    // The claims are merged before the parameter tables are read. Keys are relative to a
    // registry's hierarchy, so the same parameter object is "io-params.grouping" in the master and
    // "grouping" in the routing registry.
    master->mergeClaimedParams();
    io->mergeClaimedParams();
    uicolor->mergeClaimedParams();
    EXPECT_NE(master->getParams().find(CString("io-params.grouping")), nullptr);
    EXPECT_EQ(io->getParams().find(CString("grouping"))->value, grouping);
    EXPECT_EQ(uicolor->getParams().find(CString("grouping")), nullptr);
    EXPECT_NE(uicolor->getParams().find(CString("mode-name")), nullptr);
    CAudioParam other;
    // Three near misses of the hierarchy "plugin.modMain.": a name without the final dot, the bare
    // prefix with nothing left to serve as a key, and a name that differs at the fifteenth
    // character, where X stands in place of the dot.
    EXPECT_FALSE(master->claimParam(CString("plugin.modMain"), &other));
    EXPECT_FALSE(master->claimParam(CString("plugin.modMain."), &other));
    EXPECT_FALSE(master->claimParam(CString("plugin.modMainX.y"), &other));
}

TEST_F(Registry, PresetNamesSplitAtTheFirstColon) {
    start();
    struct Case {
        const char* name;
        const char* prefix;
        const char* shown;
        bool dove;
    };
    // Text after the first colon is kept whole, so "dove:A:B" shows as "A:B"; without a colon the
    // prefix is empty and the whole text is shown. Compatibility needs the complete id: "dovex" is
    // refused although it begins with "dove", and so is a name without a prefix.
    for (const Case& c : {Case{"dove:A:B", "dove", "A:B", true}, Case{"Default", "", "Default", false},
                          Case{"QLIO:x", "QLIO", "x", false}, Case{":x", "", "x", false},
                          Case{"dovex:y", "dovex", "y", false}}) {
        CString prefix, shown;
        CAudioParamRegistry::splitPresetName(CString(c.name), prefix, shown);
        EXPECT_EQ(prefix.toStdString() + "|" + shown.toStdString(), std::string(c.prefix) + "|" + c.shown);
        CAudioPreset preset;
        preset.name = c.name;
        EXPECT_EQ(master->isPresetCompatible(preset), c.dove) << c.name;
    }
}

TEST_F(Registry, RemapTextsAndTheirErrors) {
    struct Case {
        const char* text;
        std::vector<std::string> remaps;
        std::string error;
    };
    // Repeated spaces and repeated equal signs act as one separator. In the last case "a=b=c" is
    // not a pair: the error quotes the full attribute text, yet the pair read before it stays in
    // the list.
    const std::vector<Case> cases = {
        {"plugin=audio  a=b", {"plugin=audio", "a=b"}, ""},
        {"plugin==audio", {"plugin=audio"}, ""},
        {"plugin=audio a=b=c", {"plugin=audio"}, "Invalid remapping string 'plugin=audio a=b=c' defined.\n"},
    };
    for (const Case& c : cases) {
        CObject* p = nullptr;
        ASSERT_EQ(errorText(root->addChild(&p, S("core:object"), S("p"), true)), "");
        runPhasesOf(p);
        // loadNode adds to the plugin member, so it is pointed at this round's object. The
        // environment, the collector and the registry are then made in that order, because each
        // refers to the one before it by attribute.
        plugin = p;
        CTemplateNode env(S(kTagAudioEnv), S("audio-env"));
        ASSERT_EQ(loadNode(env), "");
        CTemplateNode coll(S(kTagParamCollector), S("param-collector"));
        coll.addAttribute(S("env"), S("^audio-env"));
        ASSERT_EQ(loadNode(coll), "");
        CObject* child = nullptr;
        // Built by hand instead of through loadNode, because messages() needs the CError that init
        // returns, and the registry must remain reachable after a failed init so that its remaps
        // can be read.
        ASSERT_EQ(errorText(p->addChild(&child, S(kTagParamRegistry), S("r"), true)), "");
        ASSERT_EQ(errorText(child->setAttribute(S("def-name-remap"), S(c.text), false)), "");
        ASSERT_EQ(errorText(child->setAttribute(S("param-collector"), S("^param-collector"), false)), "");
        EXPECT_EQ(messages(child->init()), c.error) << c.text;
        auto* registry = dynamic_cast<CAudioParamRegistry*>(child);
        std::vector<std::string> got;
        for (const TAudioParamRemap* r : registry->getRemaps())
            got.push_back(r->oldName.toStdString() + "=" + r->newName.toStdString());
        EXPECT_EQ(got, c.remaps) << c.text;
        // Removes the object so that the next round can use the name "p" again.
        p->destroy();
    }
}

// A factory bank that cannot be read is reported; the instance keeps one default program.
TEST_F(Registry, MissingFactoryBankIsReportedAndLeavesOneDefaultProgram) {
    // The capture starts before the instance is made, because the message is written while the
    // registry loads. makePlugin itself still returns no error: an unreadable bank is reported on
    // the console and does not stop the plug-in from loading.
    CConsoleCapture console;
    ASSERT_EQ(makePlugin({{"param-registry", {"file", "Missing.cbf"}}}), "");
    bool reported = false;
    for (const std::string& line : console.lines())
        reported |= line.find("The factory bank 'Missing.cbf' could not be loaded") != std::string::npos;
    EXPECT_TRUE(reported);
    EXPECT_EQ(master->getProgramCount(), 1);
    EXPECT_EQ(master->getProgramUndoSlotCount(), 1);
    EXPECT_EQ(programNames(), std::vector<std::string>{"dove:Default"});
    EXPECT_TRUE(master->getFactoryBank()->presets.isEmpty());
    EXPECT_EQ(master->getFactoryBank()->name.toStdString(), "Factory ROM");
    // Activation loads the current program, so it has to work with the single default program as
    // well, and must leave its name alone.
    collector->activate();
    EXPECT_EQ(master->getProgramName(0).toStdString(), "dove:Default");
}

TEST_F(Registry, IncompatiblePresetChangesNothingAndGroupLoadsAreLabelledByGroupName) {
    start();
    // The preset's name carries the routing registry's id, so the master, whose id is "dove", must
    // refuse it before anything is recorded or renamed.
    const std::vector<uint8_t> wide = presetWith(io, "QLIO:Wide", "io-params.grouping", 1);
    const int before = undo->getRecordCount();
    CMemoryReader r1(wide.data(), int32_t(wide.size()));
    EXPECT_EQ(messages(master->activatePreset(r1, 0, -1)), "Incompatible preset.\n");
    EXPECT_EQ(undo->getRecordCount(), before);
    EXPECT_EQ(master->getProgramName(0).toStdString(), "dove:Default");

    // A new reader over the same bytes, since the refused load has already read from the first
    // one.
    CMemoryReader r2(wide.data(), int32_t(wide.size()));
    EXPECT_EQ(errorText(io->activatePreset(r2, 0, 2)), "");
    EXPECT_EQ(history().back(), "@" + std::to_string(before + 1));
    // The group argument counts from zero, so group 2 is the third group and its label is "G-3".
    EXPECT_EQ(history()[size_t(before + 1)], "Routing preset activate (G-3)");
    EXPECT_EQ(value("io-params.grouping", 2), 1.0);
}

// Without a group-names parameter the group's number names it.
TEST_F(Registry, GroupLoadsWithoutGroupNamesAreLabelledByNumber) {
    ASSERT_EQ(makePlugin({{"param-registry-io", {"group-names-param", ""}}}), "");
    collector->activate();
    const std::vector<uint8_t> wide = presetWith(io, "QLIO:Wide", "io-params.grouping", 1);
    CMemoryReader reader(wide.data(), int32_t(wide.size()));
    EXPECT_EQ(errorText(io->activatePreset(reader, 0, 2)), "");
    // The number in the label counts from one: group index 2 gives 3. The second element from the
    // end is the newest label, since the last one holds the position.
    EXPECT_EQ(history().end()[-2], "Routing preset activate (3)");
}

// Loading a preset is one undo entry, and its values reach the audio side in one batch: nothing is
// pending while the load runs.
TEST_F(Registry, PresetLoadIsOneUndoEntryAndOneAudioBatch) {
    start();
    // Empties the queue left by the start. The second call below does the same for the two edits
    // inside presetWith, so whatever is pending afterwards comes from the preset load alone.
    collector->processUpdates();
    const std::vector<uint8_t> bytes = presetWith(master, "dove:Bright", "modDarAruva.hardness", 0.9);
    collector->processUpdates();

    // Called in the middle of the load, when a parameter notifies its listeners. It takes whatever
    // the audio side could fetch at that moment; any update counted here would mean that the batch
    // was handed over in pieces. The taken list belongs to the caller and has to be freed.
    struct CProbe : CUpdateListener {
        void onUpdate(const void*) override {
            TPendingUpdateList list = collector->takeUpdates();
            pendingSeen += list.count();
            CAudioParamCollector::freeUpdateList(&list);
        }
        CAudioParamCollector* collector = nullptr;
        int pendingSeen = 0;
    } probe;
    probe.collector = collector;
    // The notification key is the address of the parameter, so the probe hears the changes of
    // oversampling only.
    probe.setNotifier(collector, uint64_t(reinterpret_cast<uintptr_t>(param("oversampling"))));

    const int before = undo->getRecordCount();
    CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    EXPECT_EQ(errorText(master->activatePreset(reader, 0, -1)), "");
    probe.detach();
    EXPECT_EQ(probe.pendingSeen, 0);
    EXPECT_EQ(undo->getRecordCount(), before + 1);
    EXPECT_EQ(history()[size_t(before + 1)], "Master preset activate");
    EXPECT_EQ(master->getCurrentProgramName().toStdString(), "dove:Bright");
    EXPECT_EQ(param("preset-name")->getText(0, 0).toStdString(), "Bright");
    EXPECT_EQ(value("modDarAruva.hardness"), 0.9);

    // Plays the audio side by hand: take the list, apply it, free it. The audio storage receives
    // the new hardness through applyUpdates, while the live value was already 0.9 after the load.
    TPendingUpdateList list = collector->takeUpdates();
    EXPECT_GT(list.count(), 1);
    collector->applyUpdates(&list);
    CAudioParamCollector::freeUpdateList(&list);
    EXPECT_EQ(param("modDarAruva.hardness")->audioStorage.getValues(0)[0], 0.9);

    // Undo restores the values before the load.
    undo->gotoEntry(before, true);
    EXPECT_EQ(value("modDarAruva.hardness"), 0.2);
}

// A load that fails part-way still hands what it loaded to the audio side.
TEST_F(Registry, FailedLoadKeepsAudioValuesInStepWithLiveValues) {
    start();
    collector->processUpdates();
    CAudioPreset preset;
    master->capturePreset(preset, -1);
    preset.clear();
    CAudioParam* flutter = param("modDarAruva.flutter");
    CArray<uint8_t> good, bad;
    {
        // The lock is held from the edit to the restore and is passed to saveValues, so the saved
        // bytes hold 0.8 and no other thread can change the value in between. Afterwards the live
        // value is 0.5 again.
        CAudioParamLock lock(flutter);
        edit("modDarAruva.flutter", 0.8);
        ASSERT_EQ(errorText(flutter->saveValues(good, &lock, -1)), "");
        edit("modDarAruva.flutter", 0.5);
    }
    preset.setEntry(CString("modDarAruva.flutter"), good.data, good.size());
    // A record opens with a four-byte string length, so a single byte cannot even hold its first
    // field. The readable entry was set before this one, so that the load has applied a value by
    // the time it fails.
    bad.add(1); // a cut record
    preset.setEntry(CString("modDarAruva.hardness"), bad.data, bad.size());
    // Brings the audio side back to 0.5 first. The 0.8 found there later can then only come from
    // the failed load.
    collector->processUpdates();

    EXPECT_NE(
        errorText(master->loadPresetEntries(preset.entries, false, false, TValueCapture{}, -1, -1, false)),
        "");
    EXPECT_EQ(value("modDarAruva.flutter"), 0.8);
    collector->processUpdates();
    EXPECT_EQ(flutter->audioStorage.getValues(0)[0], 0.8);
    EXPECT_EQ(param("modDarAruva.hardness")->audioStorage.getValues(0)[0], 0.2);
}

TEST_F(Registry, ProgramSwitchKeepsEachProgramsEditsAndUndoHistory) {
    start();
    CRegistryWatcher watcher;
    watcher.setNotifier(master, 0);
    edit("modDarAruva.flutter", 0.9, "Flutter change");
    const auto history0 = history();

    // Out of range and the current program change nothing and notify nobody.
    for (int32_t p : {0, -1, 10}) master->setCurrentProgram(p, this);
    EXPECT_TRUE(watcher.sources.empty());

    master->setCurrentProgram(3, this);
    EXPECT_EQ(master->getCurrentProgram(), 3);
    // Must stop the test on failure, since back() on an empty vector is undefined. The last notice
    // has to carry the source given to setCurrentProgram, which lets a listener recognise its own
    // changes.
    ASSERT_FALSE(watcher.sources.empty());
    EXPECT_EQ(watcher.sources.back(), this);
    EXPECT_EQ(history(), (std::vector<std::string>{"Undo history start", "@0"}));
    CString prefix, shown;
    // The parameter holds only the shown part of the name, without the "dove:" prefix, so the
    // program name is split before the comparison.
    CAudioParamRegistry::splitPresetName(master->getProgramName(3), prefix, shown);
    EXPECT_EQ(param("preset-name")->getText(0, 0), shown);
    const double program3Flutter = value("modDarAruva.flutter");

    // Switching back must bring up program 0 as it was left, with 0.9 and its history of one edit,
    // and not as the factory preset defines it. The second visit to program 3 shows that this edit
    // did not leak into the other program.
    master->setCurrentProgram(0, this);
    EXPECT_EQ(value("modDarAruva.flutter"), 0.9);
    EXPECT_EQ(history(), history0);
    master->setCurrentProgram(3, this);
    EXPECT_EQ(value("modDarAruva.flutter"), program3Flutter);
    watcher.detach();
}

TEST_F(Registry, RenamesAndFactoryPresetsOfPrograms) {
    start();
    const int before = undo->getRecordCount();
    // The new name is given without a prefix and the registry puts its own id in front. Program 0
    // is current, so the preset-name parameter follows and an undo entry is made. Program 4,
    // renamed below, is not current and adds no entry.
    master->renamePreset(0, CString("Mine"), this);
    EXPECT_EQ(master->getProgramName(0).toStdString(), "dove:Mine");
    EXPECT_EQ(param("preset-name")->getText(0, 0).toStdString(), "Mine");
    EXPECT_EQ(undo->getRecordCount(), before + 1);
    EXPECT_EQ(history()[size_t(before + 1)], "Program name change");
    master->renamePreset(4, CString("Other"), this);
    EXPECT_EQ(master->getProgramName(4).toStdString(), "dove:Other");
    EXPECT_EQ(undo->getRecordCount(), before + 1);

    // The preset-name parameter written by someone else renames the current program.
    param("preset-name")->setText(0, 0, CString("Typed"), this, nullptr, TValueCapture{});
    EXPECT_EQ(master->getProgramName(0).toStdString(), "dove:Typed");

    master->activateFactoryPreset(1);
    EXPECT_EQ(master->getProgramName(0).toStdString(), "dove:Drum Saturator");
    EXPECT_EQ(history().end()[-2], "ROM preset activate");

    CWriteSeqBuffer out;
    // With ten programs the valid indices are 0 to 9, so 10 is the first one refused.
    EXPECT_EQ(messages(master->acquirePreset(true, 10, -1, out)), "Invalid preset index 10 specified.\n");
    EXPECT_EQ(errorText(master->acquireBank(false, out)), "");
    EXPECT_EQ(messages(io->acquireBank(false, out)),
              "Acquiring bank in a non-master registry is an error.\n");
}

// A user typing a program name on one thread while the host switches programs on another: the
// rename runs under the writer's parameter lock and the switch loads parameters under presetMutex,
// so neither may wait for the other, and the last name written must end up on the current program.
TEST_F(Registry, RenamesWhileProgramsSwitchNeitherDeadlockNorGetLost) {
    start();
    CAudioParam* presetName = param("preset-name");
    // Atomic because the main thread writes it while the typing thread reads it in its loop
    // condition.
    std::atomic<bool> switching{true};
    std::thread typist([&] {
        for (int i = 0; switching.load(); ++i) {
            const std::string text = "Typed " + std::to_string(i % 7);
            presetName->setText(0, 0, CString(text.c_str()), this, nullptr, TValueCapture{});
        }
    });
    // The index runs through 0, 1 and 2, and the rename goes to the program just selected, so both
    // threads keep writing the name of the current program. A deadlock would show as a test that
    // never ends, here or in the join.
    for (int i = 0; i < 60; ++i) {
        master->setCurrentProgram(i % 3, this);
        master->renamePreset(i % 3, CString("Switched"), this);
    }
    // The typing thread must have finished before the comparison, otherwise the name could change
    // between the reading of the program and of the parameter.
    switching = false;
    typist.join();

    CString prefix, shown;
    CAudioParamRegistry::splitPresetName(master->getCurrentProgramName(), prefix, shown);
    EXPECT_EQ(shown, presetName->getText(0, 0));
}

TEST_F(Registry, DefaultPresetAppliesAsOneMasterResetThatUndoReverts) {
    start();
    const std::vector<uint8_t> bytes = presetWith(master, "dove:My Init", "modDarAruva.saturation", 0.75);
    CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    // Only stores the preset: saturation is still 1.0 afterwards and becomes 0.75 when the default
    // preset is activated. The program also keeps its name "Default" and does not take on "My
    // Init".
    master->setDefaultPreset(reader);
    EXPECT_EQ(value("modDarAruva.saturation"), 1.0);

    edit("groupsel", 2);
    const int before = undo->getRecordCount();
    master->activateDefaultPreset();
    EXPECT_EQ(value("modDarAruva.saturation"), 0.75);
    EXPECT_EQ(value("groupsel"), 2.0); // persistent: kept
    EXPECT_EQ(undo->getRecordCount(), before + 1);
    EXPECT_EQ(history()[size_t(before + 1)], "Master reset");
    EXPECT_EQ(master->getProgramName(0).toStdString(), "dove:Default");
    undo->gotoEntry(before, true);
    EXPECT_EQ(value("modDarAruva.saturation"), 1.0);
}

TEST_F(Registry, StoredDefaultPresetBecomesTheFirstProgram) {
    start();
    master->renamePreset(0, CString("My Init"), this);
    edit("modDarAruva.saturation", 0.75);
    CWriteSeqBuffer out;
    // Saves program 0 with its new name and edited value. Writing the bytes under "default-preset"
    // in the local store is what a later instance picks up; the store outlives the plug-in object
    // destroyed below.
    ASSERT_EQ(errorText(master->acquirePreset(false, 0, -1, out)), "");
    CArray<uint8_t> data;
    out.getData(data);
    appDataLocal()->writeData(CString("default-preset"), data, nullptr, kAppDataTypePreset);
    plugin->destroy();

    ASSERT_EQ(makePlugin(), "");
    // The stored preset is already program 0 before activation. The name is checked again after
    // it, because activation must not bring the factory preset back; programs from 1 on still come
    // from the factory bank.
    EXPECT_EQ(master->getProgramName(0).toStdString(), "dove:My Init");
    collector->activate();
    EXPECT_EQ(master->getProgramName(0).toStdString(), "dove:My Init");
    EXPECT_EQ(master->getProgramName(1).toStdString(), "dove:Drum Saturator");
    EXPECT_EQ(value("modDarAruva.saturation"), 0.75);
    EXPECT_EQ(param("modDarAruva.saturation")->resetStorage.getValues(0)[0], 0.75);
}

TEST_F(Registry, ABExchangeSwapsValuesAndHistories) {
    start();
    // The first exchange without a shadow leaves the values as they are.
    master->exchangeShadowPreset();
    EXPECT_EQ(value("modDarAruva.flutter"), 0.5);

    edit("modDarAruva.flutter", 0.7, "A edit");
    const auto historyA = history();
    // Copies state A, with 0.7 and its history, into the shadow, so the next edit changes the live
    // side only. Each exchange then swaps the two: the first brings back 0.7, the second returns
    // 0.9 together with the longer history.
    master->updateShadowPreset();
    edit("modDarAruva.flutter", 0.9, "B edit");
    const auto historyB = history();

    master->exchangeShadowPreset();
    EXPECT_EQ(value("modDarAruva.flutter"), 0.7);
    EXPECT_EQ(history(), historyA);
    master->exchangeShadowPreset();
    EXPECT_EQ(value("modDarAruva.flutter"), 0.9);
    EXPECT_EQ(history(), historyB);
}

// The host state: the current program with the live values of all groups; restoring it loads the
// persistent parameters, renames the current program and keeps the program index.
TEST_F(Registry, HostStateRestoresPersistentParametersWithoutChangingTheProgram) {
    start();
    master->setCurrentProgram(3, this);
    param("instance-name")->setText(0, 0, CString("Vocals"), this, nullptr, TValueCapture{});
    edit("groupsel", 4);
    edit("modOutGain.gain", 0.5);
    master->renamePreset(3, CString("Session"), this);
    CWriteSeqBuffer out;
    ASSERT_EQ(errorText(master->acquirePreset(false, -1, -1, out)), "");
    const std::vector<uint8_t> state = toBytes(out);

    // Every value that was saved is changed first, so each check after the restore can only pass
    // if the state really put the value back.
    param("instance-name")->setText(0, 0, CString("Other"), this, nullptr, TValueCapture{});
    edit("groupsel", 1);
    edit("modOutGain.gain", 1.5);
    master->renamePreset(3, CString("Changed"), this);
    const int before = undo->getRecordCount();

    CMemoryReader reader(state.data(), int32_t(state.size()));
    // The flag 1 asks for the persistent parameters too, which is how a host state differs from a
    // plain preset load with 0. The whole restore is still one undo entry.
    ASSERT_EQ(errorText(master->activatePreset(reader, 1, -1)), "");
    EXPECT_EQ(param("instance-name")->getText(0, 0).toStdString(), "Vocals");
    EXPECT_EQ(value("groupsel"), 4.0);
    EXPECT_EQ(value("modOutGain.gain"), 0.5);
    EXPECT_EQ(master->getCurrentProgram(), 3);
    EXPECT_EQ(master->getProgramName(3).toStdString(), "dove:Session");
    EXPECT_EQ(undo->getRecordCount(), before + 1);
    EXPECT_EQ(history()[size_t(before + 1)], "Master preset activate");

    // Without the persistent flag the instance name stays.
    param("instance-name")->setText(0, 0, CString("Other"), this, nullptr, TValueCapture{});
    CMemoryReader again(state.data(), int32_t(state.size()));
    ASSERT_EQ(errorText(master->activatePreset(again, 0, -1)), "");
    EXPECT_EQ(param("instance-name")->getText(0, 0).toStdString(), "Other");
}

// A stored value that is not finite (damaged or hostile preset or state) takes the parameter's
// default, in the live values and on the audio side, whether it arrives as a preset or as the state.
TEST_F(Registry, NonFiniteStoredValuesTakeTheDefaults) {
    start();
    const struct {
        const char* param;
        bool routing;
    } cases[] = {{"modDarAruva.recgain", false}, {"oversampling", false}, {"io-params.grouping", true}};
    // 0 loads the bytes as a preset and 1 as a state, the same flag values as in the host state
    // test.
    for (uint32_t flags : {0u, 1u}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.param) + (flags ? " (state)" : " (preset)"));
            CAudioParamRegistry* registry = c.routing ? io : master;
            CAudioParam* p = param(c.param);
            ASSERT_NE(p, nullptr);
            ASSERT_NE(p->info, nullptr);
            const double def = p->info->defaults.defaultValues[0];
            // The state or preset as written, with the entry's stored values made NaN.
            CWriteSeqBuffer out;
            ASSERT_EQ(errorText(registry->acquirePreset(false, -1, -1, out)), "");
            const std::vector<uint8_t> written = toBytes(out);
            CMemoryReader in(written.data(), int32_t(written.size()));
            CAudioPreset preset;
            ASSERT_EQ(errorText(preset.load(in)), "");
            const std::string name = c.param;
            CString key(name.c_str());
            // The routing registry stores keys relative to its longer hierarchy, so
            // "io-params.grouping" is found as "grouping", the text after the first dot. For a
            // name without a dot, find returns npos and npos + 1 wraps to 0, which leaves the name
            // whole.
            if (!preset.findEntry(key)) key = name.substr(name.find('.') + 1).c_str();
            ASSERT_NE(preset.findEntry(key), nullptr);
            const int32_t esize = p->liveStorage.format.elementSize;
            // Builds the parameter's record by hand: the definition name, five 32-bit numbers,
            // then the values as doubles. The second number is the element size and has to agree
            // with the doubles that follow; for a size of 1 that is 20 bytes of numbers and 8
            // bytes of value after the name.
            Bytes entry;
            entry.str(p->info->name.toStdString())
                .putU32(1)
                .putU32(uint32_t(esize))
                .putU32(0)
                .putU32(1)
                .putU32(1);
            for (int32_t k = 0; k < esize; ++k) entry.f64(std::nan(""));
            preset.setEntry(key, entry.v.data(), int32_t(entry.v.size()));
            CWriteSeqBuffer damaged;
            ASSERT_EQ(errorText(preset.save(damaged)), "");
            const std::vector<uint8_t> bytes = toBytes(damaged);

            // Moves the value away from its default, to 0 if the default is 1 and to 1 otherwise,
            // and passes it on to the audio side. A load that merely skipped the bad entry would
            // then leave this value behind and fail both checks.
            edit(c.param, def == 1.0 ? 0.0 : 1.0);
            collector->processUpdates();
            CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
            ASSERT_EQ(errorText(registry->activatePreset(reader, flags, -1)), "");
            EXPECT_EQ(value(c.param), def);
            collector->processUpdates();
            EXPECT_EQ(p->audioStorage.getValues(0)[0], def);
        }
    }
}

TEST_F(Registry, BanksReplaceProgramsAndCarryPersistentValues) {
    start();
    param("instance-name")->setText(0, 0, CString("Vocals"), this, nullptr, TValueCapture{});
    CWriteSeqBuffer out;
    ASSERT_EQ(errorText(master->acquireBank(false, out)), "");
    const std::vector<uint8_t> saved = toBytes(out);
    CAudioPresetBank bank;
    CMemoryReader reader(saved.data(), int32_t(saved.size()));
    ASSERT_EQ(errorText(bank.load(reader)), "");
    ASSERT_EQ(bank.presets.size(), 10);
    // Every program carries the live instance name.
    for (const CAudioPreset* preset : bank.presets) {
        const CArray<uint8_t>* entry = preset->findEntry(CString("instance-name"));
        ASSERT_NE(entry, nullptr);
        CArray<uint8_t> live;
        ASSERT_EQ(errorText(param("instance-name")->saveValues(live, nullptr, -1)), "");
        EXPECT_EQ(std::vector<uint8_t>(entry->begin(), entry->end()),
                  std::vector<uint8_t>(live.begin(), live.end()));
    }

    // Builds a bank of any size by cycling through the ten saved presets: number 11 is a copy of
    // preset 1 and is named "dove:B11". A second name replaces that of preset 1, so the count must
    // then be at least 2.
    auto bankBytes = [&](int32_t count, const char* secondName) {
        CAudioPresetBank b;
        for (int32_t i = 0; i < count; ++i) {
            CAudioPreset* preset = b.addPreset();
            preset->copyFrom(*bank.presets[i % 10]);
            preset->name = ("dove:B" + std::to_string(i)).c_str();
        }
        if (secondName) b.presets[1]->name = secondName;
        CWriteSeqBuffer o;
        EXPECT_EQ(errorText(b.save(o)), "");
        return toBytes(o);
    };
    CRegistryWatcher watcher;
    watcher.setNotifier(master, 0);

    // An incompatible preset among the first ten changes nothing.
    const std::vector<uint8_t> bad = bankBytes(12, "QLUS:x");
    CMemoryReader r1(bad.data(), int32_t(bad.size()));
    EXPECT_EQ(messages(master->activateBank(r1, 0)), "Incompatible bank.\n");
    EXPECT_EQ(programNames()[0], "dove:Default");
    EXPECT_TRUE(watcher.sources.empty());

    // Twelve presets replace the ten programs; the current one is loaded, its history cleared.
    edit("modDarAruva.flutter", 0.9, "Flutter change");
    const std::vector<uint8_t> twelve = bankBytes(12, nullptr);
    CMemoryReader r2(twelve.data(), int32_t(twelve.size()));
    EXPECT_EQ(errorText(master->activateBank(r2, 0)), "");
    // The program count stays at ten, so B10 and B11 are dropped. Flutter returns to 0.5 because
    // the bank was saved before the edit to 0.9 and program 0 is loaded again from it.
    EXPECT_EQ(programNames().size(), 10u);
    EXPECT_EQ(programNames()[9], "dove:B9");
    EXPECT_EQ(value("modDarAruva.flutter"), 0.5);
    EXPECT_EQ(history(), (std::vector<std::string>{"Undo history start", "@0"}));

    // Three presets while program 5 is current: programs 0 to 2 change, nothing is loaded.
    master->setCurrentProgram(5, this);
    edit("modDarAruva.flutter", 0.3);
    // The program switch above has sent its own notice, so the list is emptied to count only what
    // the bank load sends: exactly one, with the registry itself as the source.
    watcher.sources.clear();
    const std::vector<uint8_t> three = bankBytes(3, "dove:Three");
    CMemoryReader r3(three.data(), int32_t(three.size()));
    EXPECT_EQ(errorText(master->activateBank(r3, 0)), "");
    EXPECT_EQ(programNames()[1], "dove:Three");
    EXPECT_EQ(value("modDarAruva.flutter"), 0.3);
    EXPECT_EQ(watcher.sources, std::vector<const void*>{master});
    watcher.detach();
}

// State names "@/key" come from the first bank of a bank list in the global store, "@key" from one
// in the local store: each preset's shown name, split into long and short name at ";".
TEST_F(Registry, StateNamesReadFromEachApplicationDataStore) {
    // A bank list is a 32-bit count followed by the banks, so the leading 1 announces the single
    // bank written after it.
    auto writeList = [](CAppData* store, std::initializer_list<const char*> names) {
        CAudioPresetBank bank;
        for (const char* name : names) bank.addPreset()->name = name;
        CWriteSeqBuffer out;
        ASSERT_EQ(out.writeUInt32(1), nullptr);
        ASSERT_EQ(errorText(bank.save(out)), "");
        CArray<uint8_t> list;
        out.getData(list);
        store->writeData(CString("machines"), list, nullptr, kAppDataTypeList);
    };
    writeList(appDataGlobal(), {"TAPE:Studio Deck;Studio", "TAPE:Portable"});
    writeList(appDataLocal(), {"Cassette"});
    auto names = [](const char* text) {
        CAudioParamInfo info;
        std::vector<std::string> out;
        // An error becomes the only element of the result, so a failed parse shows its text in the
        // comparison below.
        if (CError* error = info.parseStateNames(nullptr, CString(text)))
            return std::vector{errorText(error)};
        for (int32_t i = 0; i < info.stateNames.size(); ++i)
            out.push_back(info.stateNames[i]->toStdString() + "|" + info.stateShortNames[i]->toStdString());
        return out;
    };
    // The prefix is removed before the split at the semicolon. A name without one gets its first
    // seven characters as the short name: "Portable" becomes "Portabl" and "Cassette" becomes
    // "Cassett".
    EXPECT_EQ(names("@/machines"), (std::vector<std::string>{"Studio Deck|Studio", "Portable|Portabl"}));
    EXPECT_EQ(names("@machines"), (std::vector<std::string>{"Cassette|Cassett"}));
}

// An enumerated registry reads its bank from the bank list of the application data and loads the
// preset a selector value picks; an index outside the bank resets the storable parameters.
TEST_F(Registry, EnumeratedRegistryLoadsThePresetASelectorPicks) {
    // Uses the same record layout as the non-finite test, with one double as the value. The
    // definition name begins with "audio", and the registries made below are given the matching
    // plugin=audio remap.
    auto entry = [](const char* def, double v) {
        Bytes b;
        b.str(def).putU32(1).putU32(1).putU32(0).putU32(1).putU32(1).f64(v);
        return b.v;
    };
    CAudioPresetBank bank;
    // Both presets have the same name, so only the index can tell them apart: 0 stands for 0.1 and
    // 1 for 0.25.
    for (double v : {0.1, 0.25}) {
        CAudioPreset* preset = bank.addPreset();
        preset->name = "TAPE:x";
        const auto bytes = entry("audio.modMain.modDarAruva.flutter", v);
        preset->setEntry(CString("flutter"), bytes.data(), int32_t(bytes.size()));
    }
    CWriteSeqBuffer out;
    ASSERT_EQ(out.writeUInt32(1), nullptr);
    ASSERT_EQ(errorText(bank.save(out)), "");
    CArray<uint8_t> list;
    out.getData(list);
    appDataGlobal()->writeData(CString("tapes"), list, nullptr, kAppDataTypeList);
    CWriteSeqBuffer none;
    // The local list announces no banks, so the registry reading "tapes" ends up with a null
    // enumeration bank, while "/tapes" reads the global list. Both lists are written before the
    // registries are made, as the banks are checked right after that.
    ASSERT_EQ(none.writeUInt32(0), nullptr);
    CArray<uint8_t> empty;
    none.getData(empty);
    appDataLocal()->writeData(CString("tapes"), empty, nullptr, kAppDataTypeList);

    ASSERT_EQ(makePlugin(), "");
    auto makeEnumerated = [&](const char* name, const char* store, const char* hierarchy) {
        CTemplateNode node(S(kTagParamRegistry), S(name));
        for (auto [a, v] :
             std::vector<std::pair<const char*, const char*>>{{"hierarchy", hierarchy},
                                                              {"id", "TAPE"},
                                                              {"is-enumerated", "true"},
                                                              {"store-name", store},
                                                              {"def-name-remap", "plugin=audio"},
                                                              {"param-collector", "^param-collector"}})
            node.addAttribute(S(a), S(v));
        EXPECT_EQ(loadNode(node), "");
        return dynamic_cast<CAudioParamRegistry*>(plugin->findChild(S(name)));
    };
    CAudioParamRegistry* local = makeEnumerated("tapes-local", "tapes", "plugin.modMain.modOutGain");
    CAudioParamRegistry* tapes = makeEnumerated("tapes", "/tapes", "plugin.modMain.modDarAruva");
    EXPECT_EQ(local->getEnumerationBank(), nullptr);
    ASSERT_NE(tapes->getEnumerationBank(), nullptr);
    EXPECT_EQ(tapes->getEnumerationBank()->presets.size(), 2);
    collector->activate();

    // The update keeps a pointer to this variable, so assigning a new index changes what the next
    // call sends. Index 1 picks the second preset, and 7 lies outside the bank of two.
    double index = 1;
    CAudioParamUpdate update;
    update.elementCount = 1;
    update.values = &index;
    tapes->onSelectorUpdate(update, TValueCapture{});
    EXPECT_EQ(value("modDarAruva.flutter"), 0.25);
    index = 7;
    tapes->onSelectorUpdate(update, TValueCapture{});
    EXPECT_EQ(value("modDarAruva.flutter"), 0.5); // the definition's default
    // Updates that do not start at element 0 are ignored.
    index = 0;
    update.firstElement = 1;
    tapes->onSelectorUpdate(update, TValueCapture{});
    EXPECT_EQ(value("modDarAruva.flutter"), 0.5);
}

} // namespace
} // namespace qel::test
