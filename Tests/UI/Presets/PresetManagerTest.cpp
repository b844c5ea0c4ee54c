// The preset manager on a started product instance: its lists, the stored selection,
// the bank and preset commands with the registry's answers, bank and preset files, and the faults it
// must survive (failed writes, damaged store entries, a selection moved before an answer).
#include "Audio/CAudioParamRegistry.h"
#include "Core/CMemoryReader.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "Platform/Clock.h"
#include "Platform/FileChooser.h"
#include "Platform/Window.h"
#include "Support/AnotherProcessStore.h"
#include "Support/FolderLockHolder.h"
#include "UI/CDynListPresets.h"
#include "UI/CFileDialog.h"
#include "UI/CPresetManager.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"
#include "UI/CViewCommand.h"
#include "UI/CWindowContent.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CButton.h"
#include "UI/ControlsCreators.h"
#include "UIProductSupport.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qel::test {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;
using PM = CPresetManager;

// The product's factory bank in order (Product/FactoryROM.xml), without the registry id.
const Texts kFactoryNames = {
    "Default",           "Drum Saturator",  "Smashed Lows", "Saturated Highs", "Guitar Drive",
    "Medium Saturation", "Plain Hard Clip", "High Sand",    "Moderate Grit",   "Replica"};
constexpr const char* kSharedBanks = "shared-banks";
constexpr const char* kEmphasis = "plugin.modMain.modDarAruva.emphasis";
const char* const kErrorEvents[] = {PM::kEventErrorBankLoad, PM::kEventErrorBankSave,
                                    PM::kEventErrorPresetLoad, PM::kEventErrorPresetSave,
                                    PM::kEventErrorPresetType};

// A stored routing entry for one group: definition name, group count 1, one group of float values
// (data type 0) holding values.
void setRoutingEntry(CAudioPreset& preset, const char* name, std::vector<double> values) {
    CWriteSeqBuffer b;
    EXPECT_EQ(b.writeString(CString("audio.modMain.io-params.x")), nullptr);
    for (uint32_t v : {1u, 1u, 0u, 1u, uint32_t(values.size())}) EXPECT_EQ(b.writeUInt32(v), nullptr);
    for (double v : values) EXPECT_EQ(b.writeDouble(v), nullptr);
    CArray<uint8_t> bytes;
    b.getData(bytes);
    preset.setEntry(CString(name), bytes.data, bytes.size());
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class PresetManagerTest : public UIProductTest {
protected:
    void SetUp() override {
        ASSERT_EQ(registerCreatorTablesOnce({controlsCreatorTable, viewCreatorTable, valueListCreatorTable}),
                  "");
        // Every case starts from an empty local store (cases may share a process).
        destroyAppDataStores();
        {
            CAppDataLocal probe{CString(kAppDataMaker), CString(kAppDataGroup), CString(kAppDataProduct)};
            probe.initFolders();
            std::error_code ignored;
            fs::remove_all(probe.getPrimaryFolder().toStdString(), ignored);
        }
        UIProductTest::SetUp();
        registry = core->getRegistry();
        ASSERT_NE(registry, nullptr);
        for (const char* event : kErrorEvents)
            errors[event] = dynamic_cast<CEventCounter*>(add(kTagEventCounter, event, {}, parent));
        files = fs::temp_directory_path().string() + "/presets-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        fs::create_directories(files);
    }

    void TearDown() override {
        UIProductTest::TearDown();
        std::error_code ignored;
        fs::remove_all(files, ignored);
    }

    static CTemplateNode* child(CTemplateNode& node, const char* tag, const char* name,
                                std::vector<std::pair<const char*, const char*>> attrs = {}) {
        CTemplateNode* c = node.addChild(S(tag), S(name));
        for (auto [k, v] : attrs) c->addAttribute(S(k), S(v));
        return c;
    }

    // A manager as the product's window builds it: lists of value lists, rows of buttons, and error
    // commands that count on the test's counters (the product's own window: PresetWindowsTest.cpp).
    PM* makeManager(const char* name, std::vector<std::pair<const char*, const char*>> attrs = {},
                    bool withBankList = true) {
        CTemplateNode node(S(kTagPresetManager), S(name));
        attrs.insert(attrs.end(), {{kAttrIsRootView, "true"},
                                   {kAttrInterfaceClient, "ui.interface-client"},
                                   {kAttrParamRegistry, "plugin.param-registry"},
                                   {kAttrRegistryStoreName, kSharedBanks},
                                   {PM::kAttrPresetListPath, "presets.list"},
                                   {PM::kAttrBankButtonsPath, "bankbuttons"},
                                   {PM::kAttrPresetButtonsPath, "presetbuttons"},
                                   {PM::kAttrDefBankName, "Bank"},
                                   {PM::kAttrDefPresetName, "Preset"},
                                   {PM::kAttrFilenamePrefix, "ZORVAMagStage_"}});
        if (withBankList) attrs.push_back({PM::kAttrBankListPath, "banks.list"});
        for (auto [k, v] : attrs) node.addAttribute(S(k), S(v));
        for (const char* list : {"banks", "presets"}) {
            if (!withBankList && std::string(list) == "banks") continue;
            CTemplateNode* frame = child(node, kTagView, list);
            child(*frame, kTagValueListManual, "value-list");
            child(*frame, kTagTextView, "list",
                  {{CTextView::kAttrTextSource, "^value-list"},
                   {CTextView::kAttrTextSourceSingleValue, "-1"},
                   {CTextView::kAttrIsParagraphSelectable, "true"},
                   {CTextView::kAttrNoItemsTitle, "<no items>"}});
        }
        // The buttons run their commands as the product's do, without its questions; "+" inserts on a right
        // click. "Sort" is off while the manager says so.
        const std::string within = editor->getFullName().toStdString();
        const std::string self = within.empty() ? std::string(name) : within + "." + name;
        const auto command = [&](CTemplateNode* button, const char* event, bool insert = false) {
            CTemplateNode* c = button->addChild(S(kTagViewCommand), S(insert ? "insert" : "run"));
            c->addAttribute(S(kAttrOnEvent), S(insert ? kEventMouseReleaseR : kEventMouseRelease));
            c->addAttribute(S(kAttrRunEvent), S(event));
            c->addAttribute(S(kAttrRunEventTarget), S(self));
            if (!insert) return;
            c->addAttribute(S(kAttrRunEventParams), S(".params"));
            child(*child(*c, kTagCoreObject, "params"), kTagParamData, "p0",
                  {{"attr", PM::kParamIsInsert}, {"value", "true"}});
        };
        CTemplateNode* bankRow = child(node, kTagView, "bankbuttons");
        const std::pair<const char*, const char*> bankButtons[] = {{PM::kButtonAdd, PM::kEventBankAdd},
                                                                   {PM::kButtonDelete, PM::kEventBankDelete},
                                                                   {PM::kButtonLoad, PM::kEventBankLoad},
                                                                   {PM::kButtonSave, PM::kEventBankSave}};
        for (auto [b, event] : bankButtons) {
            CTemplateNode* button =
                child(*bankRow, kTagButtonBase, b, {{CButton::kAttrIsRightClickAllowed, "true"}});
            command(button, event);
            if (b == std::string(PM::kButtonAdd)) command(button, event, true);
        }
        CTemplateNode* presetRow = child(node, kTagView, "presetbuttons");
        const std::pair<const char*, const char*> presetButtons[] = {
            {PM::kButtonAdd, PM::kEventPresetAdd},
            {PM::kButtonDelete, PM::kEventPresetDelete},
            {PM::kButtonReplace, PM::kEventPresetReplace},
            {PM::kButtonLoad, PM::kEventPresetLoad},
            {PM::kButtonSave, PM::kEventPresetSave},
            {PM::kButtonActivate, PM::kEventPresetActivate},
            {PM::kButtonSetDefault, PM::kEventPresetSetDefault}};
        for (auto [b, event] : presetButtons) {
            CTemplateNode* button =
                child(*presetRow, kTagButtonBase, b, {{CButton::kAttrIsRightClickAllowed, "true"}});
            command(button, event);
            if (b == std::string(PM::kButtonAdd)) command(button, event, true);
        }
        command(
            child(node, kTagButtonBase, "sort",
                  {{kAttrIsDisabled, ("{*/" + self + " " + PM::kAttrIsSortButtonDisabled + "}").c_str()}}),
            PM::kEventBankSort);
        for (const char* event : kErrorEvents) {
            const std::string target = errors[event]->getFullName().toStdString();
            CTemplateNode* c = node.addChild(S(kTagViewCommand), S(std::string("on-") + event));
            c->addAttribute(S(kAttrOnEvent), S(event));
            c->addAttribute(S(kAttrRunEvent), S(kEventHeard));
            c->addAttribute(S(kAttrRunEventTarget), S(target));
        }
        CObject* made = nullptr;
        EXPECT_EQ(errorText(editor->addChild(&made, node.tag, node.name, true)), "");
        if (made) {
            EXPECT_EQ(errorText(made->loadTemplateNode(node, true, false, false)), "");
        }
        auto* manager = dynamic_cast<PM*>(made);
        EXPECT_NE(manager, nullptr);
        // The registry's first updates (programs, factory bank) arrive through the run loop.
        if (manager) {
            EXPECT_TRUE(runUntil([&] { return !manager->getRegistryId().isEmpty(); }));
            settle(30);
        }
        return manager;
    }

    static Texts texts(const CTextView* view) {
        Texts out;
        if (!view || !view->wrapper) return out;
        for (int32_t i = 0; i < view->wrapper->getParagraphCount(); ++i)
            out.push_back(view->wrapper->getParagraph(i).sourceText.toStdString());
        return out;
    }
    static int32_t selected(const CTextView* view) { return view->wrapper->selectedParagraph; }

    // The user picks a bank and a preset paragraph (as a click does: the lists refresh).
    void select(PM* manager, int32_t bank, int32_t preset = -1) {
        if (manager->getBankList()) {
            manager->getBankList()->wrapper->setSelectedParagraph(bank);
            ASSERT_EQ(errorText(manager->runEvent(S(PM::kEventPresetUpdate))), "");
        }
        if (preset >= 0) {
            manager->getPresetList()->wrapper->setSelectedParagraph(preset);
            ASSERT_EQ(errorText(manager->runEvent(S(PM::kEventPresetUpdate))), "");
        }
    }
    static void run(PM* manager, const char* event,
                    std::vector<std::pair<const char*, const char*>> values = {}) {
        CEventParams params;
        for (auto [k, v] : values) params.findOrInsertC(k)->value.setString(S(v));
        EXPECT_EQ(errorText(manager->runEvent(S(event), &params)), "");
    }
    void runFile(PM* manager, const char* event, const std::string& fileName) {
        run(manager, event, {{kParamFilename, fileName.c_str()}, {kParamPath, files.c_str()}});
    }
    // Waits for the registry's answers and the store's notifications.
    void answers(PM* manager) {
        EXPECT_TRUE(runUntil([&] { return manager->getRequests().empty(); }));
        settle(30);
    }

    static void writeBanks(const COwnedArray<CAudioPresetBank>& banks) {
        CWriteSeqBuffer record;
        EXPECT_EQ(errorText(CAudioPresetBank::saveList(record, banks)), "");
        CArray<uint8_t> bytes;
        record.getData(bytes);
        appDataLocal()->writeData(S(kSharedBanks), bytes, nullptr, kAppDataTypeList);
    }
    // Stores banks as another process would: through a store of its own.
    static bool storeAsAnotherProcess(const COwnedArray<CAudioPresetBank>& banks) {
        CWriteSeqBuffer record;
        EXPECT_EQ(errorText(CAudioPresetBank::saveList(record, banks)), "");
        CArray<uint8_t> bytes;
        record.getData(bytes);
        CAppDataLocal other{CString(kAppDataMaker), CString(kAppDataGroup), CString(kAppDataProduct)};
        return other.writeData(S(kSharedBanks), bytes, nullptr, kAppDataTypeList);
    }
    // Stores banks from a process of its own (Support/AnotherProcessStore.h).
    static bool storeFromAnotherProcess(const COwnedArray<CAudioPresetBank>& banks) {
        CWriteSeqBuffer record, block;
        EXPECT_EQ(errorText(CAudioPresetBank::saveList(record, banks)), "");
        CArray<uint8_t> raw, file;
        record.getData(raw);
        EXPECT_EQ(errorText(block.writeCompressedData(raw, kAppDataTypeList)), "");
        block.getData(file);
        return storeInAnotherProcess(appDataLocal()->getPrimaryFolder().toStdString(), kSharedBanks,
                                     std::vector<uint8_t>(file.begin(), file.end()));
    }
    // Whether a console line says that another window or program changed the banks.
    static bool toldOfAnother(const CConsoleCapture& console) {
        for (const std::string& line : console.lines())
            if (line.find("another window or program") != std::string::npos) return true;
        return false;
    }
    static CAudioPresetBank* addBank(COwnedArray<CAudioPresetBank>& banks, const char* name,
                                     std::vector<const char*> presets) {
        auto* bank = new CAudioPresetBank();
        bank->name = name;
        for (const char* p : presets) bank->addPreset()->name = p;
        banks.add(bank);
        return bank;
    }
    static Texts bankNames(const PM* manager) {
        Texts out;
        for (const CAudioPresetBank* b : manager->getUserBanks()) out.push_back(b->name.toStdString());
        return out;
    }
    static Texts presetNames(const CAudioPresetBank* bank) {
        Texts out;
        for (const CAudioPreset* p : bank->presets) out.push_back(p->name.toStdString());
        return out;
    }
    std::map<std::string, int> errorCounts() {
        std::map<std::string, int> out;
        for (auto& [event, counter] : errors)
            if (counter->heard) out[event] = counter->heard;
        return out;
    }
    std::string dove(const char* shown) const { return registry->getId().toStdString() + ":" + shown; }

    // Banks by name, each with its presets' shown names.
    using Banks = std::vector<std::pair<std::string, Texts>>;
    // The banks "big" [Default] and "bank" [p0, p1, p2] stored, each preset holding a content of its own
    // (its entry "v": "cd", "c0", "c1", "c2"), and a manager showing "bank" with p0 selected.
    PM* managerOnThreePresets(const std::string& name);
    // The window's frames, each trying the lock once, until no edit waits (ten at most).
    void framesUntilMade(PM* manager, plat::FakeClock& clock);
    // The banks as stored; expected: "*" stands for the registry's current program, as "+" adds it.
    Banks storedBanks() const;
    // The same, each preset as "name=content": its entry "v", or "state" for the plug-in's state.
    Banks storedContents() const;
    Banks withCurrent(Banks expected) const;

    CAudioParamRegistry* registry = nullptr;
    std::map<std::string, CEventCounter*> errors;
    std::string files;
};

TEST_F(PresetManagerTest, FreshInstallShowsTheRegistryBanks) {
    PM* manager = makeManager("pm");
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(texts(manager->getBankList()), (Texts{"Session Bank", "Factory ROM"}));
    EXPECT_EQ(selected(manager->getBankList()), 0);
    EXPECT_EQ(texts(manager->getPresetList()), kFactoryNames)
        << "the host's programs start as the factory bank";
    EXPECT_EQ(manager->getPresetList()->wrapper->activeParagraph, registry->getCurrentProgram());
    select(manager, PM::kFactoryRom);
    EXPECT_EQ(texts(manager->getPresetList()), kFactoryNames);
    EXPECT_EQ(manager->getPresetList()->wrapper->activeParagraph, -1);
}

TEST_F(PresetManagerTest, PresetsWhoseRoutingDoesNotFitAreDimmedWhenChecked) {
    COwnedArray<CAudioPresetBank> banks;
    CAudioPresetBank* bank = addBank(banks, "Routing", {"dove:Plain", "dove:Side"});
    setRoutingEntry(*bank->presets[1], "sidechain", {1.0}); // routes the side-chain input
    writeBanks(banks);
    struct TCase {
        const char* check;
        Texts shown;
        std::vector<bool> disabled;
    };
    for (const TCase& c : {TCase{"true", {"Plain", "(n/a) Side"}, {false, true}},
                           TCase{"false", {"Plain", "Side"}, {false, false}}}) {
        SCOPED_TRACE(std::string("check routing ") + c.check);
        PM* manager = makeManager("pm", {{kAttrIsCheckRoutingCompatibility, c.check}});
        ASSERT_NE(manager, nullptr);
        select(manager, 2, 1);
        const CTextView* list = manager->getPresetList();
        Texts shown;
        std::vector<bool> disabled;
        for (int32_t i = 0; i < list->wrapper->getParagraphCount(); ++i) {
            shown.push_back(list->wrapper->getParagraph(i).text.toStdString());
            disabled.push_back(list->wrapper->getParagraph(i).isDisabled);
        }
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(disabled, c.disabled);
        EXPECT_EQ(selected(list), c.disabled[1] ? 0 : 1) << "a dimmed preset cannot be selected";
        manager->destroy();
    }
}

TEST_F(PresetManagerTest, StoredSelectionIsRestoredWhenItFits) {
    COwnedArray<CAudioPresetBank> banks;
    addBank(banks, "One", {"dove:A"});
    addBank(banks, "Many", {"dove:0", "dove:1", "dove:2", "dove:3", "dove:4", "dove:5", "dove:6"});
    writeBanks(banks);
    {
        PM* manager = makeManager("pm");
        ASSERT_NE(manager, nullptr);
        select(manager, 3, 5);
        manager->destroy();
    }
    EXPECT_EQ(appDataLocal()->readString(S(PM::kSelectionItem), CString()), S("3 5"));
    struct TCase {
        const char* stored;
        int32_t bank, preset;
    } cases[] = {{"3 5", 3, 5}, {"3", 0, 0},   {"9 1", 0, 0}, {"-1 2", 0, 0},
                 {"a b", 0, 0}, {"2 4", 2, 0}, {"3  6", 3, 6}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string("stored \"") + c.stored + "\"");
        appDataLocal()->writeString(S(PM::kSelectionItem), S(c.stored), nullptr);
        PM* manager = makeManager("pm");
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(selected(manager->getBankList()), c.bank);
        EXPECT_EQ(selected(manager->getPresetList()), c.preset);
        editor->findObject(S("pm"))->destroy();
    }
}

TEST_F(PresetManagerTest, BankCommandsChangeTheSharedBanks) {
    COwnedArray<CAudioPresetBank> banks;
    addBank(banks, "b", {"dove:x"});
    addBank(banks, "A", {});
    addBank(banks, "c", {"dove:b", "dove:A", "dove:c"});
    writeBanks(banks);
    PM* manager = makeManager("pm");
    PM* other = makeManager("other");
    ASSERT_NE(manager, nullptr);
    ASSERT_NE(other, nullptr);

    run(manager, PM::kEventBankAdd);
    run(manager, PM::kEventBankAdd);
    settle(30);
    EXPECT_EQ(bankNames(manager), (Texts{"b", "A", "c", "Bank", "Bank"}));
    EXPECT_EQ(selected(manager->getBankList()), 6);
    EXPECT_EQ(bankNames(other), bankNames(manager)) << "the other window follows the store";

    select(manager, PM::kFactoryRom);
    run(manager, PM::kEventBankAdd, {{PM::kParamIsInsert, "true"}});
    settle(30);
    EXPECT_EQ(bankNames(manager), (Texts{"Bank", "b", "A", "c", "Bank", "Bank"}));
    EXPECT_EQ(selected(manager->getBankList()), 2);
    EXPECT_EQ(manager->getBankList()->editParagraph, 2) << "the new bank's name editor opens";

    manager->getBankList()->wrapper->setParagraphText(2, S("Renamed"));
    run(manager, PM::kEventBankRename);
    select(manager, 6);
    run(manager, PM::kEventBankDelete);
    select(manager, 5);
    run(manager, PM::kEventBankSort);
    settle(30);
    EXPECT_EQ(bankNames(other), (Texts{"Renamed", "b", "A", "c", "Bank"}));
    EXPECT_EQ(presetNames(other->getUserBanks()[3]), (Texts{"dove:A", "dove:b", "dove:c"}));
    EXPECT_EQ(texts(other->getBankList()),
              (Texts{"Session Bank", "Factory ROM", "Renamed", "b", "A", "c", "Bank"}));

    // The fixed banks cannot be renamed, deleted or sorted.
    select(manager, PM::kSessionBank);
    run(manager, PM::kEventBankDelete);
    manager->getBankList()->editParagraph = -1; // the earlier editor closed
    run(manager, PM::kEventBankCanRename);
    EXPECT_EQ(bankNames(manager).size(), 5u);
    EXPECT_EQ(manager->getBankList()->editParagraph, -1);
}

// The store tells its listeners on the writing thread; both windows and a preset list follow.
TEST_F(PresetManagerTest, AWriteFromAWorkerThreadReachesEveryWindow) {
    PM* first = makeManager("first");
    PM* second = makeManager("second");
    auto* list = dynamic_cast<CDynListPresets*>(add(kTagDynListPresets, "list",
                                                    {{kAttrInterfaceClient, "ui.interface-client"},
                                                     {kAttrIsShowBanks, "true"},
                                                     {kAttrRegistryStoreName, kSharedBanks}}));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(list, nullptr);
    std::thread writer([] {
        COwnedArray<CAudioPresetBank> banks;
        addBank(banks, "From a worker", {"dove:W"});
        writeBanks(banks);
    });
    writer.join();
    const Texts worker = {"From a worker"};
    ASSERT_TRUE(runUntil([&] {
        return bankNames(first) == worker && bankNames(second) == worker && list->getBanks().size() == 1 &&
               list->getBanks()[0]->name == S(worker[0]);
    }));
    EXPECT_EQ(texts(second->getBankList()), (Texts{"Session Bank", "Factory ROM", "From a worker"}));
    run(first, PM::kEventBankAdd);
    ASSERT_TRUE(runUntil([&] { return bankNames(second).size() == 2 && list->getBanks().size() == 2; }));
}

TEST_F(PresetManagerTest, PresetCommandsStoreTheCurrentState) {
    COwnedArray<CAudioPresetBank> banks;
    addBank(banks, "User", {"dove:One", "dove:Two", "dove:Three"});
    writeBanks(banks);
    PM* manager = makeManager("pm");
    ASSERT_NE(manager, nullptr);
    CString prefix, shown;
    CAudioParamRegistry::splitPresetName(registry->getCurrentProgramName(), prefix, shown);
    const std::string current = shown.toStdString();

    select(manager, 2, 1);
    run(manager, PM::kEventPresetAdd);
    answers(manager);
    EXPECT_EQ(presetNames(manager->getUserBanks()[0]),
              (Texts{"dove:One", "dove:Two", "dove:Three", dove(current.c_str())}));
    EXPECT_EQ(selected(manager->getPresetList()), 3);
    EXPECT_EQ(manager->getPresetList()->editParagraph, 3) << "the new preset's name editor opens";

    select(manager, 2, 1);
    run(manager, PM::kEventPresetAdd, {{PM::kParamIsInsert, "true"}});
    answers(manager);
    EXPECT_EQ(presetNames(manager->getUserBanks()[0])[1], dove(current.c_str()));
    EXPECT_EQ(manager->getUserBanks()[0]->presets.size(), 5);

    // "Update" for preset 0, then the selection moves before the answer: preset 0 is replaced.
    hostWrite(kEmphasis, 0, 17.0);
    select(manager, 2, 0);
    manager->getUserBanks()[0]->presets[0]->name = "other:Kept";
    run(manager, PM::kEventPresetReplace);
    select(manager, 2, 2);
    answers(manager);
    const CAudioPresetBank* bank = manager->getUserBanks()[0];
    EXPECT_EQ(bank->presets[0]->name.toStdString(), dove("Kept")) << "the name is kept, re-prefixed";
    EXPECT_GT(bank->presets[0]->getEntryCount(), 0);
    EXPECT_EQ(bank->presets[2]->name.toStdString(), "dove:Two");
    EXPECT_EQ(bank->presets[2]->getEntryCount(), 0) << "the preset selected meanwhile is untouched";

    // Rename in a user bank and in the Session Bank; the Factory ROM opens no editor.
    manager->getPresetList()->wrapper->setParagraphText(2, S("Second"));
    run(manager, PM::kEventPresetRename, {{kParamParagraphIndex, "2"}});
    EXPECT_EQ(manager->getUserBanks()[0]->presets[2]->name.toStdString(), "dove:Second");
    select(manager, PM::kSessionBank, 4);
    manager->getPresetList()->wrapper->setParagraphText(4, S("Renamed"));
    run(manager, PM::kEventPresetRename, {{kParamParagraphIndex, "4"}});
    ASSERT_TRUE(runUntil([&] { return texts(manager->getPresetList())[4] == "Renamed"; }));
    EXPECT_EQ(registry->getSessionBank()->presets[4]->name.toStdString(), dove("Renamed"));
    select(manager, PM::kFactoryRom, 2);
    manager->getPresetList()->editParagraph = -1; // the earlier editor closed
    run(manager, PM::kEventPresetCanRename);
    EXPECT_EQ(manager->getPresetList()->editParagraph, -1);

    // Deleting every preset of a bank leaves the no-items title.
    select(manager, 2, 0);
    while (!manager->getUserBanks()[0]->presets.isEmpty()) {
        select(manager, 2, 0);
        run(manager, PM::kEventPresetDelete);
        settle(20);
    }
    EXPECT_EQ(texts(manager->getPresetList()), Texts{"<no items>"});
}

TEST_F(PresetManagerTest, SetAsDefaultStoresTheDefaultPreset) {
    COwnedArray<CAudioPresetBank> banks;
    CAudioPresetBank* user = addBank(banks, "User", {"dove:Mine"});
    hostWrite(kEmphasis, 0, 13.0);
    settle(30);
    writeBanks(banks);
    (void)user;
    PM* manager = makeManager("pm");
    ASSERT_NE(manager, nullptr);
    const auto stored = [] {
        CArray<uint8_t> bytes;
        appDataLocal()->readData(S(PM::kDefaultPresetItem), bytes, kAppDataTypePreset, false);
        CMemoryReader reader(bytes.data, bytes.size());
        CAudioPreset preset;
        if (bytes.isEmpty() || preset.load(reader)) return std::string();
        return preset.name.toStdString();
    };
    select(manager, 2, 0);
    run(manager, PM::kEventPresetSetDefault);
    EXPECT_EQ(stored(), "dove:Mine") << "a user preset is stored at once";
    select(manager, PM::kSessionBank, 2);
    run(manager, PM::kEventPresetSetDefault);
    EXPECT_EQ(stored(), "dove:Mine") << "a Session preset waits for the registry's answer";
    answers(manager);
    EXPECT_EQ(stored(), dove(kFactoryNames[2].c_str()));
}

TEST_F(PresetManagerTest, BankFilesRoundTripAndForeignFilesChangeNothing) {
    COwnedArray<CAudioPresetBank> banks;
    CAudioPresetBank* user = addBank(banks, "Mine", {"dove:P1", "dove:P2"});
    user->presets[0]->setEntry(S("x"), reinterpret_cast<const uint8_t*>("abc"), 3);
    writeBanks(banks);
    PM* manager = makeManager("pm");
    ASSERT_NE(manager, nullptr);

    select(manager, 2);
    runFile(manager, PM::kEventPerformBankSave, "user.cbf");
    select(manager, PM::kFactoryRom);
    runFile(manager, PM::kEventPerformBankSave, "rom.cbf");
    answers(manager);
    CAudioPresetBank rom;
    ASSERT_EQ(errorText(rom.loadFile(S(files + "rom.cbf"))), "");
    EXPECT_EQ(presetNames(&rom), presetNames(registry->getFactoryBank()));

    select(manager, PM::kSessionBank);
    runFile(manager, PM::kEventPerformBankLoad, "user.cbf");
    settle(30);
    ASSERT_EQ(bankNames(manager), (Texts{"Mine", "Mine"}));
    EXPECT_EQ(selected(manager->getBankList()), 2);
    EXPECT_EQ(presetNames(manager->getUserBanks()[0]), (Texts{"dove:P1", "dove:P2"}));
    ASSERT_NE(manager->getUserBanks()[0]->presets[0]->findEntry(S("x")), nullptr);

    // A bank of the compatible id is re-prefixed; a third prefix, a text file, every cut of a bank
    // file and a missing file load nothing and report once each.
    COwnedArray<CAudioPresetBank> old;
    addBank(old, "Old", {"old:Q"});
    ASSERT_EQ(errorText(old[0]->writeFile(S(files + "old.cbf"))), "");
    COwnedArray<CAudioPresetBank> mixed;
    addBank(mixed, "Mixed", {"dove:Q", "third:R"});
    ASSERT_EQ(errorText(mixed[0]->writeFile(S(files + "mixed.cbf"))), "");
    std::ofstream(files + "text.cbf") << "just some text";
    const std::string good = readFile(files + "user.cbf");
    std::vector<std::string> bad = {"mixed.cbf", "text.cbf", "missing.cbf", "old.cbf"};
    for (size_t n = 0; n < good.size(); ++n) {
        const std::string cut = "cut" + std::to_string(n) + ".cbf";
        std::ofstream(files + cut, std::ios::binary) << good.substr(0, n);
        bad.push_back(cut);
    }
    int expected = 0;
    for (const std::string& name : bad) {
        SCOPED_TRACE("file " + name);
        runFile(manager, PM::kEventPerformBankLoad, name);
        ++expected;
        EXPECT_EQ(errorCounts(), (std::map<std::string, int>{{PM::kEventErrorBankLoad, expected}}));
        EXPECT_EQ(bankNames(manager).size(), 2u);
    }
    ASSERT_EQ(errorText(manager->setAttribute(S(PM::kAttrPresetIdCompat), S("old"), true)), "");
    runFile(manager, PM::kEventPerformBankLoad, "old.cbf");
    settle(30);
    EXPECT_EQ(presetNames(manager->getUserBanks()[1]), Texts{"dove:Q"}) << "inserted below the selected bank";
    runFile(manager, PM::kEventPerformBankLoad, "");
    EXPECT_EQ(bankNames(manager).size(), 3u) << "an empty file name does nothing";
}

// A saved copy of the Factory ROM keeps the bank's name in its file; loaded back as a user bank it keeps
// that name as it is: several banks may share a name.
TEST_F(PresetManagerTest, ALoadedCopyOfTheFactoryRomKeepsItsName) {
    PM* manager = makeManager("pm");
    ASSERT_NE(manager, nullptr);
    select(manager, PM::kFactoryRom);
    runFile(manager, PM::kEventPerformBankSave, "rom.cbf");
    answers(manager);
    CAudioPresetBank saved;
    ASSERT_EQ(errorText(saved.loadFile(S(files + "rom.cbf"))), "");
    EXPECT_EQ(saved.name.toStdString(), "Factory ROM");
    runFile(manager, PM::kEventPerformBankLoad, "rom.cbf");
    settle(30);
    EXPECT_EQ(bankNames(manager), Texts{"Factory ROM"});
    EXPECT_EQ(texts(manager->getBankList()), (Texts{"Session Bank", "Factory ROM", "Factory ROM"}));
}

TEST_F(PresetManagerTest, SessionFilesHoldTheLiveState) {
    PM* manager = makeManager("pm");
    ASSERT_NE(manager, nullptr);
    const int32_t current = registry->getCurrentProgram();
    hostWrite(kEmphasis, 0, 14.0);
    settle(30);
    select(manager, PM::kSessionBank, current);
    runFile(manager, PM::kEventPerformBankSave, "session.cbf");
    runFile(manager, PM::kEventPerformPresetSave, "current.cpf");
    answers(manager);
    CAudioPresetBank session;
    ASSERT_EQ(errorText(session.loadFile(S(files + "session.cbf"))), "");
    ASSERT_EQ(session.presets.size(), int32_t(kFactoryNames.size()));
    CAudioPreset preset;
    ASSERT_EQ(errorText(preset.loadFile(S(files + "current.cpf"))), "");
    // Loading either into a fresh state gives the live value back.
    hostWrite(kEmphasis, 0, 10.0);
    settle(30);
    for (const CAudioPreset* p : std::vector<const CAudioPreset*>{session.presets[current], &preset}) {
        hostWrite(kEmphasis, 0, 10.0);
        COwnedArray<CAudioPresetBank> banks;
        addBank(banks, "Live", {})->addPresetCopy(*p);
        writeBanks(banks);
        settle(30);
        select(manager, 2, 0);
        run(manager, PM::kEventPresetActivate);
        ASSERT_TRUE(runUntil([&] { return audioValue(kEmphasis, 0) == 14.0; }));
    }
}

// The save command goes through the desktop's dialog, whose answer writes the file.
TEST_F(PresetManagerTest, BankSaveAsksTheDialogWithTheProductPrefix) {
    plat::ScriptedFileChooser chooser{loop};
    plat::FileChooser* previous = plat::setFileChooser(&chooser);
    plat::RunLoop* previousLoop = plat::setUiRunLoop(&loop);
    PM* manager = makeManager("pm");
    ASSERT_NE(manager, nullptr);
    run(manager, PM::kEventBankAdd);
    settle(30);
    chooser.queueAnswer({files + "chosen.cbf"});
    run(manager, PM::kEventBankSave);
    const bool written = runUntil([&] { return fs::exists(files + "chosen.cbf"); });
    plat::setFileChooser(previous);
    plat::setUiRunLoop(previousLoop);
    CFileDialog::forgetAll();
    ASSERT_TRUE(written);
    ASSERT_EQ(chooser.requests().size(), 1u);
    EXPECT_EQ(chooser.requests()[0].mode, plat::FileChooserRequest::Mode::Save);
    EXPECT_EQ(chooser.requests()[0].fileName, "ZORVAMagStage_Bank");
    EXPECT_EQ(chooser.requests()[0].filters,
              (std::vector<std::pair<std::string, std::string>>{{"Compressed bank files", "cbf"}}));
    CAudioPresetBank saved;
    ASSERT_EQ(errorText(saved.loadFile(S(files + "chosen.cbf"))), "");
    EXPECT_EQ(saved.name.toStdString(), "Bank");
}

TEST_F(PresetManagerTest, PresetFilesLoadWhereTheSelectionSays) {
    COwnedArray<CAudioPresetBank> banks;
    addBank(banks, "Empty", {});
    writeBanks(banks);
    PM* manager = makeManager("pm");
    ASSERT_NE(manager, nullptr);

    select(manager, PM::kFactoryRom, 3);
    runFile(manager, PM::kEventPerformPresetSave, "rom.cpf");
    answers(manager);
    CAudioPreset saved;
    ASSERT_EQ(errorText(saved.loadFile(S(files + "rom.cpf"))), "");
    EXPECT_EQ(saved.name.toStdString(), dove(kFactoryNames[3].c_str()));

    select(manager, PM::kFactoryRom, 0);
    runFile(manager, PM::kEventPerformPresetLoad, "rom.cpf");
    select(manager, 2);
    runFile(manager, PM::kEventPerformPresetLoad, "rom.cpf");
    settle(30);
    EXPECT_EQ(presetNames(manager->getUserBanks()[0]), Texts{dove(kFactoryNames[3].c_str())});

    const size_t before = history().size();
    select(manager, PM::kSessionBank, registry->getCurrentProgram());
    runFile(manager, PM::kEventPerformPresetLoad, "rom.cpf");
    ASSERT_TRUE(runUntil([&] { return history().size() == before + 1; }));
    EXPECT_DOUBLE_EQ(audioValue(kEmphasis, 0), 18.0) << "factory preset 3 sets the emphasis";

    std::ofstream(files + "text.cpf") << "text";
    CAudioPreset third;
    third.name = "third:Z";
    ASSERT_EQ(errorText(third.writeFile(S(files + "third.cpf"))), "");
    for (const char* name : {"text.cpf", "third.cpf"}) {
        SCOPED_TRACE(name);
        select(manager, 2, 0);
        runFile(manager, PM::kEventPerformPresetLoad, name);
    }
    EXPECT_EQ(errorCounts(), (std::map<std::string, int>{{PM::kEventErrorPresetLoad, 2}}));
    EXPECT_EQ(manager->getUserBanks()[0]->presets.size(), 1);
}

TEST_F(PresetManagerTest, FailedSavesKeepTheOldFileWhole) {
    COwnedArray<CAudioPresetBank> banks;
    addBank(banks, "Mine", {"dove:P1"});
    writeBanks(banks);
    PM* manager = makeManager("pm");
    ASSERT_NE(manager, nullptr);
    select(manager, 2, 0);
    std::ofstream(files + "old.cbf") << "old bank bytes";
    std::ofstream(files + "old.cpf") << "old preset bytes";
    CSystem::setReplaceFileFailAfter(5);
    runFile(manager, PM::kEventPerformBankSave, "old.cbf");
    runFile(manager, PM::kEventPerformPresetSave, "old.cpf");
    CSystem::setReplaceFileFailAfter(-1);
    // A folder that does not exist cannot take the temporary file.
    run(manager, PM::kEventPerformBankSave,
        {{kParamFilename, "old.cbf"}, {kParamPath, (files + "missing/").c_str()}});
    EXPECT_EQ(readFile(files + "old.cbf"), "old bank bytes");
    EXPECT_EQ(readFile(files + "old.cpf"), "old preset bytes");
    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(files)) entries.push_back(e.path().filename().string());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (Texts{"old.cbf", "old.cpf"})) << "no temporary file is left";
    EXPECT_EQ(errorCounts(),
              (std::map<std::string, int>{{PM::kEventErrorBankSave, 2}, {PM::kEventErrorPresetSave, 1}}));

    // A registry answer whose file cannot be written reports and leaves no request behind.
    select(manager, PM::kFactoryRom, 0);
    CSystem::setReplaceFileFailAfter(5);
    runFile(manager, PM::kEventPerformBankSave, "old.cbf");
    answers(manager);
    CSystem::setReplaceFileFailAfter(-1);
    EXPECT_EQ(readFile(files + "old.cbf"), "old bank bytes");
    EXPECT_EQ(errorCounts()[PM::kEventErrorBankSave], 3);
}

TEST_F(PresetManagerTest, DamagedBankEntriesAreSetAsideAndSurviveTheNextWrite) {
    COwnedArray<CAudioPresetBank> banks;
    addBank(banks, "Kept", {"dove:K"});
    addBank(banks, "Cut", {"dove:C"});
    CWriteSeqBuffer record;
    ASSERT_EQ(errorText(CAudioPresetBank::saveList(record, banks)), "");
    CArray<uint8_t> bytes;
    record.getData(bytes);
    bytes.setCountZeroed(bytes.size() - 2);
    {
        CConsoleCapture quiet;
        appDataLocal()->writeData(S(kSharedBanks), bytes, nullptr, kAppDataTypeList);
    }
    const std::string path = appDataLocal()->getPrimaryFolder().toStdString() + kSharedBanks;
    const std::string cutFile = readFile(path);
    CConsoleCapture console;
    PM* manager = makeManager("pm");
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(bankNames(manager), Texts{"Kept"}) << "the banks read stay shown";
    run(manager, PM::kEventBankAdd);
    settle(30);
    EXPECT_EQ(bankNames(manager), (Texts{"Kept", "Bank"}));
    EXPECT_EQ(readFile(path + ".damaged"), cutFile);
}

TEST_F(PresetManagerTest, AStoreThatCannotBeWrittenKeepsTheBanks) {
    PM* manager = makeManager("pm");
    ASSERT_NE(manager, nullptr);
    run(manager, PM::kEventBankAdd);
    settle(30);
    const size_t before = bankNames(manager).size();
    // A folder in the item's place: the store cannot replace the file.
    const std::string item = appDataLocal()->getPrimaryFolder().toStdString() + kSharedBanks;
    fs::remove(item);
    fs::create_directories(item + "/inside");
    CConsoleCapture console;
    run(manager, PM::kEventBankAdd);
    settle(30);
    EXPECT_EQ(bankNames(manager).size(), before + 1);
    ASSERT_EQ(console.lines().size(), 1u);
    EXPECT_NE(console.lines()[0].find(kSharedBanks), std::string::npos);
    CArray<uint8_t> cached;
    appDataLocal()->readData(S(kSharedBanks), cached, kAppDataTypeList, false);
    CMemoryReader reader(cached.data, cached.size());
    COwnedArray<CAudioPresetBank> read;
    ASSERT_EQ(errorText(CAudioPresetBank::loadList(reader, read)), "");
    EXPECT_EQ(size_t(read.size()), before + 1) << "the store's cache holds the new bank";
}

// Another process (a store of its own) changes the stored banks while this manager shows them. An edit
// of the manager first reads them again, then applies to the bank it was made for, found by its
// content where it now lies, or, when that bank was changed or removed meanwhile, is not made and the
// user is told: nothing the other process stored is lost.
TEST_F(PresetManagerTest, AnEditAppliesToTheBanksAnotherProcessStored) {
    struct Case {
        const char* what;
        Texts others;        // what the other process stores, after X and Y were shown
        const char* event;   // this manager's edit, on Y (paragraph 3) selected before
        const char* newName; // for a rename
        Texts stored;        // the banks stored afterwards
        bool told;           // the user is told that the edit was not made
    };
    const Case cases[] = {
        {"a bank inserted above", {"Z", "X", "Y"}, PM::kEventBankDelete, nullptr, {"Z", "X"}, false},
        {"a bank appended", {"X", "Y", "W"}, PM::kEventBankRename, "Yy", {"X", "Yy", "W"}, false},
        {"the bank renamed there", {"X", "Y2"}, PM::kEventBankDelete, nullptr, {"X", "Y2"}, true},
        {"the bank removed there", {"X"}, PM::kEventBankRename, "Yy", {"X"}, true},
        {"nothing changed", {"X", "Y"}, PM::kEventBankDelete, nullptr, {"X"}, false},
    };
    auto stored = [] {
        CAppDataLocal fresh{CString(kAppDataMaker), CString(kAppDataGroup), CString(kAppDataProduct)};
        CArray<uint8_t> bytes;
        fresh.readData(S(kSharedBanks), bytes, kAppDataTypeList, false);
        CMemoryReader reader(bytes.data, bytes.size());
        COwnedArray<CAudioPresetBank> banks;
        EXPECT_EQ(errorText(CAudioPresetBank::loadList(reader, banks)), "");
        Texts names;
        for (const CAudioPresetBank* b : banks) names.push_back(b->name.toStdString());
        return names;
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        COwnedArray<CAudioPresetBank> banks;
        addBank(banks, "X", {"x1"});
        addBank(banks, "Y", {"y1", "y2"});
        writeBanks(banks);
        PM* manager = makeManager(("pm" + std::to_string(n++)).c_str());
        ASSERT_NE(manager, nullptr);
        ASSERT_EQ(bankNames(manager), (Texts{"X", "Y"}));
        select(manager, 3);
        {
            COwnedArray<CAudioPresetBank> theirs;
            for (const std::string& name : c.others)
                addBank(theirs, name.c_str(),
                        name == "X"   ? std::vector<const char*>{"x1"}
                        : name == "Y" ? std::vector<const char*>{"y1", "y2"}
                                      : std::vector<const char*>{});
            ASSERT_TRUE(storeAsAnotherProcess(theirs));
        }
        CConsoleCapture console;
        if (c.newName) manager->getBankList()->wrapper->setParagraphText(3, S(c.newName));
        run(manager, c.event);
        settle(30);
        EXPECT_EQ(stored(), c.stored);
        EXPECT_EQ(bankNames(manager), c.stored) << "the manager shows what is stored";
        bool told = false;
        for (const std::string& line : console.lines())
            told = told || line.find("another window") != std::string::npos;
        EXPECT_EQ(told, c.told);
        manager->destroy();
    }
}

// A new bank's name is being typed ("+" opened the name editor) while another process stores the banks
// changed: the name goes to the new bank wherever it now lies, whether the open window followed the
// stored banks before the name was given or the rename reads them again itself; when the bank itself is
// gone, the user is told and nothing else is renamed.
TEST_F(PresetManagerTest, ANameTypedWhileAnotherProcessChangesTheBanksReachesItsBank) {
    struct Case {
        const char* what;
        Texts others;  // what the other process stores while the name is typed ("Bank" is the new one)
        bool followed; // the window follows the stored banks before the name is given
        Texts stored;  // the banks stored afterwards
        bool told;
    };
    const Case cases[] = {
        {"a bank deleted above, followed", {"Y", "Bank"}, true, {"Y", "a1"}, false},
        {"a bank deleted above", {"Y", "Bank"}, false, {"Y", "a1"}, false},
        {"a bank inserted above, followed", {"N", "X", "Y", "Bank"}, true, {"N", "X", "Y", "a1"}, false},
        {"a bank appended, followed", {"X", "Y", "Bank", "W"}, true, {"X", "Y", "a1", "W"}, false},
        {"the new bank deleted, followed", {"X", "Y"}, true, {"X", "Y"}, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        COwnedArray<CAudioPresetBank> banks;
        addBank(banks, "X", {"dove:x1"});
        addBank(banks, "Y", {"dove:y1"});
        writeBanks(banks);
        PM* manager = makeManager(("typed" + std::to_string(n++)).c_str());
        ASSERT_NE(manager, nullptr);
        select(manager, PM::kFirstUserBank + 1);
        run(manager, PM::kEventBankAdd);
        settle(30);
        CTextView* list = manager->getBankList();
        ASSERT_EQ(bankNames(manager), (Texts{"X", "Y", "Bank"}));
        // The name editor over the new bank's paragraph, as the list opens it.
        list->closeEditBox();
        CObject* box = nullptr;
        ASSERT_EQ(errorText(list->addChild(&box, S("core:object"), S("temp-editbox"), true)), "");
        list->editBoxName = box->getFullName();
        list->editedParagraph = PM::kFirstUserBank + 2;
        {
            COwnedArray<CAudioPresetBank> theirs;
            for (const std::string& name : c.others)
                addBank(theirs, name.c_str(),
                        name == "X"   ? std::vector<const char*>{"dove:x1"}
                        : name == "Y" ? std::vector<const char*>{"dove:y1"}
                                      : std::vector<const char*>{});
            ASSERT_TRUE(storeFromAnotherProcess(theirs));
        }
        CConsoleCapture console;
        if (c.followed) {
            EXPECT_TRUE(runUntil([&] {
                run(manager, PM::kEventFollowBanks);
                return manager->getUserBanks().size() == int32_t(c.others.size());
            }));
        }
        // The user types the name and presses Return: the box answers for the paragraph it was opened on.
        CEventParams answer;
        answer.findOrInsertC(kParamText)->value.setString(S("a1"));
        answer.findOrInsertC(kParamParagraphIndex)->value.setInt(PM::kFirstUserBank + 2);
        answer.findOrInsertC(kParamIsCancelled)->value.setInt(0);
        EXPECT_EQ(errorText(list->runEvent(S(kEventEditboxTextChanged), &answer)), "");
        settle(30);
        CAppDataLocal fresh{CString(kAppDataMaker), CString(kAppDataGroup), CString(kAppDataProduct)};
        CArray<uint8_t> bytes;
        fresh.readData(S(kSharedBanks), bytes, kAppDataTypeList, false);
        CMemoryReader reader(bytes.data, bytes.size());
        COwnedArray<CAudioPresetBank> stored;
        EXPECT_EQ(errorText(CAudioPresetBank::loadList(reader, stored)), "");
        Texts names;
        for (const CAudioPresetBank* b : stored) names.push_back(b->name.toStdString());
        EXPECT_EQ(names, c.stored);
        EXPECT_EQ(bankNames(manager), c.stored) << "the manager shows what is stored";
        EXPECT_EQ(toldOfAnother(console), c.told);
        manager->destroy();
    }
}

// A preset is added to a bank while another process changes that bank: presets it gained meanwhile do
// not stop the add (the new preset, named after the current one, goes at the end); a preset it lost does,
// and the user is told.
TEST_F(PresetManagerTest, APresetAddedToABankAnotherProcessChangedKeepsTheirs) {
    struct Case {
        const char* what;
        std::vector<const char*> theirs; // bank X as the other process stores it
        Texts stored;                    // X's presets afterwards ("Preset" the added one)
        bool told;
    };
    const Case cases[] = {
        {"a preset added before", {"dove:o1", "dove:x1", "dove:x2"}, {"o1", "x1", "x2", "Default"}, false},
        {"a preset added after", {"dove:x1", "dove:x2", "dove:o1"}, {"x1", "x2", "o1", "Default"}, false},
        {"a preset removed", {"dove:x2"}, {"x2"}, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        COwnedArray<CAudioPresetBank> banks;
        addBank(banks, "X", {"dove:x1", "dove:x2"});
        writeBanks(banks);
        PM* manager = makeManager(("grown" + std::to_string(n++)).c_str());
        ASSERT_NE(manager, nullptr);
        select(manager, PM::kFirstUserBank, 0);
        {
            COwnedArray<CAudioPresetBank> theirs;
            addBank(theirs, "X", c.theirs);
            ASSERT_TRUE(storeFromAnotherProcess(theirs));
        }
        CConsoleCapture console;
        run(manager, PM::kEventPresetAdd, {{PM::kParamIsInsert, "false"}});
        answers(manager);
        ASSERT_EQ(manager->getUserBanks().size(), 1);
        Texts shown;
        for (const CAudioPreset* p : manager->getUserBanks()[0]->presets)
            shown.push_back(CAudioParamRegistry::shownPresetName(p->name).toStdString());
        EXPECT_EQ(shown, c.stored);
        EXPECT_EQ(toldOfAnother(console), c.told);
        manager->destroy();
    }
}

// The banks as a fresh store reads them from disk (what another process would see).
COwnedArray<CAudioPresetBank>* readStoredBanks(COwnedArray<CAudioPresetBank>& banks) {
    CAppDataLocal fresh{CString(kAppDataMaker), CString(kAppDataGroup), CString(kAppDataProduct)};
    CArray<uint8_t> bytes;
    fresh.readData(S(kSharedBanks), bytes, kAppDataTypeList, false);
    CMemoryReader reader(bytes.data, bytes.size());
    EXPECT_EQ(errorText(CAudioPresetBank::loadList(reader, banks)), "");
    return &banks;
}

// The presets' names as the list shows them.
Texts shownNames(const CAudioPresetBank& bank) {
    Texts names;
    for (const CAudioPreset* p : bank.presets)
        names.push_back(CAudioParamRegistry::shownPresetName(p->name).toStdString());
    return names;
}

PM* PresetManagerTest::managerOnThreePresets(const std::string& name) {
    COwnedArray<CAudioPresetBank> banks;
    const auto content = [](CAudioPreset* preset, const char* value) {
        preset->setEntry(CString("v"), reinterpret_cast<const uint8_t*>(value), int32_t(std::strlen(value)));
    };
    content(addBank(banks, "big", {"dove:Default"})->presets[0], "cd");
    CAudioPresetBank* bank = addBank(banks, "bank", {"dove:p0", "dove:p1", "dove:p2"});
    for (int32_t i = 0; i < 3; ++i) content(bank->presets[i], ("c" + std::to_string(i)).c_str());
    writeBanks(banks);
    PM* manager = makeManager(name.c_str());
    if (manager) select(manager, PM::kFirstUserBank + 1, 0);
    return manager;
}

void PresetManagerTest::framesUntilMade(PM* manager, plat::FakeClock& clock) {
    for (int i = 0; i < 10 && manager->getWaitingChangeCount() > 0; ++i) {
        clock.advanceNs(PM::kChangeRetryNs);
        run(manager, PM::kEventFollowBanks);
        settle(30);
    }
    settle(30);
}

PresetManagerTest::Banks PresetManagerTest::storedBanks() const {
    COwnedArray<CAudioPresetBank> stored;
    readStoredBanks(stored);
    Banks out;
    for (const CAudioPresetBank* bank : stored) out.push_back({bank->name.toStdString(), shownNames(*bank)});
    return out;
}

PresetManagerTest::Banks PresetManagerTest::storedContents() const {
    COwnedArray<CAudioPresetBank> stored;
    readStoredBanks(stored);
    Banks out;
    for (const CAudioPresetBank* bank : stored) {
        Texts presets;
        for (const CAudioPreset* p : bank->presets) {
            std::string content = "state";
            if (const CArray<uint8_t>* v = p->findEntry(CString("v")))
                content.assign(reinterpret_cast<const char*>(v->begin()), size_t(v->size()));
            presets.push_back(CAudioParamRegistry::shownPresetName(p->name).toStdString() + "=" + content);
        }
        out.push_back({bank->name.toStdString(), presets});
    }
    return out;
}

PresetManagerTest::Banks PresetManagerTest::withCurrent(Banks expected) const {
    const std::string current =
        CAudioParamRegistry::shownPresetName(registry->getCurrentProgramName()).toStdString();
    for (auto& [name, presets] : expected)
        for (std::string& preset : presets)
            if (preset == "*" || preset.rfind("*=", 0) == 0) preset = current + preset.substr(1);
    return expected;
}

// Two windows in two processes each add a preset to one bank and name it, three rounds, one a step behind
// the other, neither window having looked at the stored banks between its own steps: every add and every
// name lands on its own preset, nothing is refused and nothing is lost, whether the other window's presets
// hold the same state as this one's (the same record until named) or another.
TEST_F(PresetManagerTest, TwoWindowsAddingAndNamingPresetsInOneBankRefuseNothing) {
    for (const bool sameState : {true, false}) {
        SCOPED_TRACE(sameState ? "the same state in both windows" : "another state in the other window");
        COwnedArray<CAudioPresetBank> banks;
        addBank(banks, "X", {"dove:x1"});
        writeBanks(banks);
        PM* manager = makeManager(sameState ? "same" : "other");
        ASSERT_NE(manager, nullptr);
        select(manager, PM::kFirstUserBank, 0);
        CConsoleCapture console;
        Texts expected = {"x1"};
        for (int round = 1; round <= 3; ++round) {
            SCOPED_TRACE(testing::Message() << "round " << round);
            const std::string mine = "a" + std::to_string(round);
            const std::string theirs = "b" + std::to_string(round);
            // This window's "+": the current state is added at the end and its name editor opens.
            run(manager, PM::kEventPresetAdd, {{PM::kParamIsInsert, "false"}});
            answers(manager);
            const int32_t added = selected(manager->getPresetList());
            // The other window adds its preset a moment later, from the banks as stored.
            int32_t their = -1;
            {
                COwnedArray<CAudioPresetBank> stored;
                readStoredBanks(stored);
                ASSERT_EQ(stored.size(), 1);
                CAudioPreset* preset = stored[0]->addPreset();
                if (sameState)
                    preset->copyFrom(*stored[0]->presets[stored[0]->presets.size() - 2]); // name too
                else
                    preset->name = S(dove("Default"));
                their = stored[0]->presets.size() - 1;
                ASSERT_TRUE(storeFromAnotherProcess(stored));
            }
            // This window's name, typed into its editor.
            manager->getPresetList()->wrapper->setParagraphText(added, S(mine));
            run(manager, PM::kEventPresetRename, {{kParamParagraphIndex, std::to_string(added).c_str()}});
            settle(10);
            // The other window's name for its own preset.
            {
                COwnedArray<CAudioPresetBank> stored;
                readStoredBanks(stored);
                ASSERT_EQ(stored.size(), 1);
                ASSERT_LT(their, stored[0]->presets.size());
                stored[0]->presets[their]->name = S(dove(theirs.c_str()));
                ASSERT_TRUE(storeFromAnotherProcess(stored));
            }
            expected.push_back(mine);
            expected.push_back(theirs);
        }
        // One more edit here reads the other window's last name; then the banks are as both made them.
        run(manager, PM::kEventPresetAdd, {{PM::kParamIsInsert, "false"}});
        answers(manager);
        expected.push_back(
            CAudioParamRegistry::shownPresetName(registry->getCurrentProgramName()).toStdString());
        COwnedArray<CAudioPresetBank> stored;
        readStoredBanks(stored);
        ASSERT_EQ(stored.size(), 1);
        EXPECT_EQ(shownNames(*stored[0]), expected);
        EXPECT_FALSE(toldOfAnother(console)) << "nothing was refused";
        manager->destroy();
    }
}

// Two windows in two processes add presets of one state to one bank and name them, as seen in a run of
// two editors: this window's new preset sits after one of the other window's (the same record until
// named); the other window then names its preset and adds another of the same state after this one's.
// The name typed here reaches this window's preset, not the other's newest one (which the other window's
// own name would later take back, losing this one without a word).
TEST_F(PresetManagerTest, ANameReachesItsPresetWhenTheOtherWindowRenamedOneBeforeItAndAddedOneAfter) {
    COwnedArray<CAudioPresetBank> banks;
    addBank(banks, "X", {"dove:x0"});
    writeBanks(banks);
    PM* manager = makeManager("interleaved");
    ASSERT_NE(manager, nullptr);
    select(manager, PM::kFirstUserBank, 0);
    // A preset of the current state, as "+" adds it in either window.
    run(manager, PM::kEventPresetAdd, {{PM::kParamIsInsert, "false"}});
    answers(manager);
    CAudioPreset state;
    {
        COwnedArray<CAudioPresetBank> stored;
        readStoredBanks(stored);
        ASSERT_EQ(stored.size(), 1);
        ASSERT_EQ(stored[0]->presets.size(), 2);
        state.copyFrom(*stored[0]->presets[1]);
        state.name = stored[0]->presets[1]->name;
    }
    manager->getPresetList()->wrapper->setParagraphText(1, S("p"));
    run(manager, PM::kEventPresetRename, {{kParamParagraphIndex, "1"}});
    settle(10);
    // The other window adds its preset of that state.
    auto storeOthers = [&](const std::vector<std::string>& names) {
        COwnedArray<CAudioPresetBank> theirs;
        auto* bank = new CAudioPresetBank();
        bank->name = "X";
        for (const std::string& name : names) {
            CAudioPreset* preset = bank->addPreset();
            if (name != "x0") preset->copyFrom(state);
            preset->name = name.empty() ? state.name : S(dove(name.c_str()));
        }
        theirs.add(bank);
        ASSERT_TRUE(storeFromAnotherProcess(theirs));
    };
    storeOthers({"x0", "p", ""});
    // This window's "+": its preset goes after the other's.
    run(manager, PM::kEventPresetAdd, {{PM::kParamIsInsert, "false"}});
    answers(manager);
    ASSERT_EQ(selected(manager->getPresetList()), 3);
    // The other window names its preset "a2" and adds another of the state after this one's.
    storeOthers({"x0", "p", "a2", "", ""});
    CConsoleCapture console;
    manager->getPresetList()->wrapper->setParagraphText(3, S("b1"));
    run(manager, PM::kEventPresetRename, {{kParamParagraphIndex, "3"}});
    settle(10);
    COwnedArray<CAudioPresetBank> stored;
    readStoredBanks(stored);
    ASSERT_EQ(stored.size(), 1);
    const std::string shown = CAudioParamRegistry::shownPresetName(state.name).toStdString();
    EXPECT_EQ(shownNames(*stored[0]), (Texts{"x0", "p", "a2", "b1", shown}));
    EXPECT_FALSE(toldOfAnother(console));
    manager->destroy();
}

// A name is typed for a preset while another process changes its bank: the name goes to that preset,
// found by its record or, renamed there meanwhile, by what it holds, wherever it now lies; when it is gone
// or two presets could be it, nothing is renamed and the user is told.
TEST_F(PresetManagerTest, APresetNameTypedWhileAnotherProcessChangesItsBankReachesItsPreset) {
    struct Case {
        const char* what;
        std::vector<const char*> theirs; // bank X as the other process stores it: name=content
        Texts stored;                    // X's presets afterwards
        bool told;
    };
    // Here bank X holds x1, x2, x3 (each holding its own content), and "n" is typed for x2.
    const Case cases[] = {
        {"presets added around it",
         {"o1=o1", "x1=x1", "x2=x2", "o2=o2", "x3=x3"},
         {"o1", "x1", "n", "o2", "x3"},
         false},
        {"renamed there", {"x1=x1", "r=x2", "x3=x3"}, {"x1", "n", "x3"}, false},
        {"renamed there, presets added", {"x1=x1", "x2=o1", "r=x2", "x3=x3"}, {"x1", "x2", "n", "x3"}, false},
        {"another holding its content added",
         {"x1=x1", "x2=x2", "c=x2", "x3=x3"},
         {"x1", "n", "c", "x3"},
         false},
        {"removed", {"x1=x1", "x3=x3"}, {"x1", "x3"}, true},
        {"renamed, two holding its content",
         {"x1=x1", "r=x2", "s=x2", "x3=x3"},
         {"x1", "r", "s", "x3"},
         true},
    };
    auto bankOf = [](COwnedArray<CAudioPresetBank>& banks, const std::vector<const char*>& presets) {
        auto* bank = new CAudioPresetBank();
        bank->name = "X";
        for (const char* p : presets) {
            const std::string spec = p;
            const size_t eq = spec.find('=');
            CAudioPreset* preset = bank->addPreset();
            preset->name = S("dove:" + spec.substr(0, eq));
            const std::string content = spec.substr(eq + 1);
            preset->setEntry(S("content"), reinterpret_cast<const uint8_t*>(content.data()),
                             int32_t(content.size()));
        }
        banks.add(bank);
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        COwnedArray<CAudioPresetBank> banks;
        bankOf(banks, {"x1=x1", "x2=x2", "x3=x3"});
        writeBanks(banks);
        PM* manager = makeManager(("named" + std::to_string(n++)).c_str());
        ASSERT_NE(manager, nullptr);
        select(manager, PM::kFirstUserBank, 1);
        {
            COwnedArray<CAudioPresetBank> theirs;
            bankOf(theirs, c.theirs);
            ASSERT_TRUE(storeFromAnotherProcess(theirs));
        }
        CConsoleCapture console;
        manager->getPresetList()->wrapper->setParagraphText(1, S("n"));
        run(manager, PM::kEventPresetRename, {{kParamParagraphIndex, "1"}});
        settle(30);
        COwnedArray<CAudioPresetBank> stored;
        readStoredBanks(stored);
        ASSERT_EQ(stored.size(), 1);
        EXPECT_EQ(shownNames(*stored[0]), c.stored);
        EXPECT_EQ(toldOfAnother(console), c.told);
        EXPECT_EQ(texts(manager->getPresetList()), c.stored) << "the list shows what is stored";
        manager->destroy();
    }
}

// The bank chosen here is renamed by another process while a bank is inserted above it: the window cannot
// follow it, and its row now shows another bank. Deleting then deletes nothing and says so, instead of
// deleting the bank that moved under the row (another user's bank, made and named). The user has then
// seen the banks as they are: the next Delete, with the row chosen again or simply pressed again, deletes
// the bank that row shows, whether the window had followed the stored banks before the first Delete or
// that Delete read them itself.
TEST_F(PresetManagerTest, ADeleteNeverHitsABankThatMovedUnderTheSelection) {
    struct Case {
        const char* what;
        bool followed; // the window shows the other process's banks before the first Delete
        bool chosen;   // the user chooses the row again before the second Delete
    };
    const Case cases[] = {
        {"followed, chosen again", true, true},
        {"followed, pressed again", true, false},
        {"read by the Delete, chosen again", false, true},
        {"read by the Delete, pressed again", false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        COwnedArray<CAudioPresetBank> banks;
        addBank(banks, "X", {"dove:x1"});
        writeBanks(banks);
        PM* manager = makeManager(("moved" + std::to_string(n++)).c_str());
        ASSERT_NE(manager, nullptr);
        manager->getBankList()->wrapper->setSelectedParagraph(PM::kFirstUserBank);
        run(manager, PM::kEventBankSelected); // the user's click
        {
            COwnedArray<CAudioPresetBank> theirs;
            addBank(theirs, "N", {"dove:n1"});
            addBank(theirs, "X2", {"dove:x1"});
            ASSERT_TRUE(storeFromAnotherProcess(theirs));
        }
        if (c.followed) {
            EXPECT_TRUE(runUntil([&] {
                run(manager, PM::kEventFollowBanks);
                return bankNames(manager) == Texts{"N", "X2"};
            }));
        }
        CConsoleCapture console;
        run(manager, PM::kEventBankDelete);
        settle(30);
        EXPECT_EQ(bankNames(manager), (Texts{"N", "X2"})) << "nothing is deleted";
        bool told = false;
        for (const std::string& line : console.lines()) told = told || line.find(PM::kMsgBankGone) == 0;
        EXPECT_TRUE(told);
        ASSERT_EQ(selected(manager->getBankList()), PM::kFirstUserBank) << "the row now shows N";
        if (c.chosen) {
            manager->getBankList()->wrapper->setSelectedParagraph(PM::kFirstUserBank);
            run(manager, PM::kEventBankSelected);
        }
        run(manager, PM::kEventBankDelete);
        settle(30);
        EXPECT_EQ(bankNames(manager), Texts{"X2"});
        manager->destroy();
    }
}

// The caps on banks and presets: a stored list over a cap shows the banks that fit, is set aside whole and
// says which cap and what was left out, a list at the caps is shown whole, a bank file over the cap is
// refused with the load error, and an add past a cap is not made and is said.
TEST_F(PresetManagerTest, BanksAndPresetsStayWithinTheirCaps) {
    const std::string folder = appDataLocal()->getPrimaryFolder().toStdString();
    auto list = [](int32_t banks, int32_t presets, int32_t secondPresets = 0) {
        auto* all = new COwnedArray<CAudioPresetBank>();
        for (int32_t b = 0; b < banks; ++b) addBank(*all, "B", {});
        for (int32_t p = 0; p < presets; ++p) (*all)[0]->addPreset()->name = S("ZORVA:P");
        for (int32_t p = 0; p < secondPresets; ++p) (*all)[1]->addPreset()->name = S("ZORVA:P");
        return std::unique_ptr<COwnedArray<CAudioPresetBank>>(all);
    };
    struct Case {
        const char* what;
        int32_t banks, presets, secondPresets;
        size_t shown;     // at the first opening and every later one
        const char* said; // the message's words, or none
    };
    const Case cases[] = {
        {"at the caps", kMaxBanksInList, kMaxPresetsInList, 0, size_t(kMaxBanksInList), nullptr},
        {"a bank too many", kMaxBanksInList + 1, 0, 0, size_t(kMaxBanksInList),
         "cannot all be shown: it holds 1001 banks; the list may hold 1000. The first 1000 banks are shown "
         "and the rest are left out, and they are kept as the user banks; the whole file was moved to"},
        {"a preset too many in the list", 2, kMaxPresetsInList, 1, 1,
         "The first bank is shown and the rest are left out, and it is kept as the user banks; the whole "
         "file was moved to"},
        {"a preset too many", 2, kMaxPresetsInBank + 1, 0, 0,
         "cannot all be shown: it holds 10001 presets; a bank may hold 10000. No bank of it is shown"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        fs::remove(folder + kSharedBanks + ".damaged", ignored);
        writeBanks(*list(c.banks, c.presets, c.secondPresets));
        CConsoleCapture console;
        PM* manager = makeManager(("caps" + std::to_string(n++)).c_str());
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(size_t(manager->getUserBanks().size()), c.shown);
        auto joined = [&] {
            std::string all;
            for (const std::string& line : console.lines()) all += line + "\n";
            return all;
        };
        const std::string lines = joined();
        if (c.said) {
            EXPECT_NE(lines.find(c.said), std::string::npos) << lines;
            EXPECT_TRUE(fs::exists(folder + kSharedBanks + ".damaged")) << "kept beside the item";
        } else {
            EXPECT_EQ(lines, "");
            // At the caps nothing more is added, and the user is told.
            run(manager, PM::kEventBankAdd);
            settle(30);
            EXPECT_EQ(manager->getUserBanks().size(), kMaxBanksInList);
            EXPECT_NE(joined().find("The user banks may hold 1000 banks and 10000 presets in all"),
                      std::string::npos);
        }
        manager->destroy();
        // The next session (a store read afresh) shows the same banks, and says nothing more.
        destroyAppDataStores();
        CConsoleCapture next;
        manager = makeManager(("again" + std::to_string(n)).c_str());
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(size_t(manager->getUserBanks().size()), c.shown);
        EXPECT_EQ(next.lines(), std::vector<std::string>{});
        manager->destroy();
    }
    // A bank file over the cap loads nothing and shows the bank load error.
    CAudioPresetBank big;
    big.name = S("Big");
    for (int32_t p = 0; p <= kMaxPresetsInBank; ++p) big.addPreset()->name = S("ZORVA:P");
    ASSERT_EQ(errorText(big.writeFile(S(files + "big.cbf"))), "");
    writeBanks(*list(1, 0));
    PM* manager = makeManager("caps-file");
    ASSERT_NE(manager, nullptr);
    runFile(manager, PM::kEventPerformBankLoad, "big.cbf");
    settle(30);
    EXPECT_EQ(errorCounts(), (std::map<std::string, int>{{PM::kEventErrorBankLoad, 1}}));
    EXPECT_EQ(manager->getUserBanks().size(), 1);
}

// Another program holds the banks' lock (a process stopped in the middle of its save): every edit of the
// manager comes back at once and waits; the window's frames try the lock again, each without waiting,
// and once the lock has stayed held for the edit's whole wait the edit is not made and the user is told;
// the lists show the banks as they are stored (a rename's typed name goes). Once the lock is free, edits
// are made again.
TEST_F(PresetManagerTest, EditsWhileAnotherProgramHoldsTheLockAreToldAndNotMade) {
    plat::FakeClock clock(int64_t(1) << 40);
    plat::Clock* const systemClock = plat::setUiClock(&clock);
    COwnedArray<CAudioPresetBank> banks;
    addBank(banks, "X", {"dove:x1", "dove:x2"});
    writeBanks(banks);
    PM* manager = makeManager("pm");
    ASSERT_NE(manager, nullptr);
    select(manager, PM::kFirstUserBank, 0);
    const std::string folder = appDataLocal()->getPrimaryFolder().toStdString();
    const std::string stored = readFile(folder + kSharedBanks);
    FolderLockHolder holder(folder);
    ASSERT_TRUE(holder.held());
    struct Edit {
        const char* event;
        const char* newName; // typed into the bank list first
    };
    const Edit edits[] = {{PM::kEventBankAdd, nullptr},
                          {PM::kEventBankRename, "Renamed"},
                          {PM::kEventPresetDelete, nullptr},
                          {PM::kEventBankSort, nullptr},
                          {PM::kEventBankDelete, nullptr}};
    // The waits for the lock asked on this thread (the user interface's): a few frames at most, never
    // long enough to freeze the host's window.
    static std::mutex waitsMutex;
    static std::vector<int32_t> waits;
    static std::thread::id uiThread;
    uiThread = std::this_thread::get_id();
    CAppDataEditLock::setWaitRecorder([](int32_t waitMs) {
        std::lock_guard lock(waitsMutex);
        if (std::this_thread::get_id() == uiThread) waits.push_back(waitMs);
    });
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.event);
        CConsoleCapture console;
        if (e.newName) manager->getBankList()->wrapper->setParagraphText(PM::kFirstUserBank, S(e.newName));
        {
            std::lock_guard lock(waitsMutex);
            waits.clear();
        }
        run(manager, e.event);
        const auto told = [&] {
            for (const std::string& line : console.lines())
                if (line.find(PM::kMsgBanksBusy) == 0) return true;
            return false;
        };
        // Tried again by the frames until the edit's wait is over.
        for (const int64_t step : {PM::kChangeRetryNs, PM::kChangeWaitNs - 2 * PM::kChangeRetryNs}) {
            clock.advanceNs(step);
            run(manager, PM::kEventFollowBanks);
            settle(30);
            EXPECT_EQ(manager->getWaitingChangeCount(), 1u);
            EXPECT_FALSE(told());
            EXPECT_EQ(readFile(folder + kSharedBanks), stored) << "nothing is written";
        }
        clock.advanceNs(2 * PM::kChangeRetryNs);
        run(manager, PM::kEventFollowBanks);
        {
            std::lock_guard lock(waitsMutex);
            EXPECT_GE(waits.size(), 3u) << "the edit asks for the lock at each try";
            for (const int32_t waitMs : waits) EXPECT_LE(waitMs, 100) << "waited for at most 100 ms";
        }
        settle(30);
        EXPECT_EQ(manager->getWaitingChangeCount(), 0u);
        EXPECT_TRUE(told());
        EXPECT_EQ(readFile(folder + kSharedBanks), stored) << "nothing is written";
        EXPECT_EQ(bankNames(manager), Texts{"X"});
        EXPECT_EQ(texts(manager->getBankList())[PM::kFirstUserBank], "X") << "the list shows what is stored";
        EXPECT_EQ(manager->getUserBanks()[0]->presets.size(), 2);
    }
    CAppDataEditLock::setWaitRecorder(nullptr);
    ASSERT_TRUE(holder.release());
    run(manager, PM::kEventBankAdd);
    settle(30);
    EXPECT_EQ(bankNames(manager), (Texts{"X", "Bank"})) << "made once the lock is free";
    // An edit still waiting when the window closes is not made, and the user is told.
    FolderLockHolder again(folder);
    ASSERT_TRUE(again.held());
    const std::string last = readFile(folder + kSharedBanks);
    CConsoleCapture console;
    run(manager, PM::kEventBankAdd);
    EXPECT_EQ(manager->getWaitingChangeCount(), 1u);
    manager->destroy();
    settle(30);
    EXPECT_EQ(readFile(folder + kSharedBanks), last);
    bool told = false;
    for (const std::string& line : console.lines()) told = told || line.find(PM::kMsgBanksBusy) == 0;
    EXPECT_TRUE(told);
    plat::setUiClock(systemClock);
}

// Another program holds the banks' lock for a while (its save under load) and stores a change of its own
// once done: the edit made meanwhile waits, the lists as the user left them and the other edit commands
// off, and once the lock is free the next frame makes it on the banks as the other program stored them.
// Nothing is lost, nothing is made twice, nothing is told.
TEST_F(PresetManagerTest, AnEditWaitingForTheLockIsMadeOnceItIsFreeOnTheOtherProgramsBanks) {
    plat::FakeClock clock(int64_t(1) << 40);
    plat::Clock* const systemClock = plat::setUiClock(&clock);
    COwnedArray<CAudioPresetBank> banks;
    addBank(banks, "X", {"dove:x1", "dove:x2"});
    addBank(banks, "Y", {"dove:y1"});
    writeBanks(banks);
    PM* manager = makeManager("waits");
    ASSERT_NE(manager, nullptr);
    select(manager, PM::kFirstUserBank + 1, 0);
    const std::string folder = appDataLocal()->getPrimaryFolder().toStdString();
    const std::string stored = readFile(folder + kSharedBanks);
    CConsoleCapture console;
    auto holder = std::make_unique<FolderLockHolder>(folder);
    ASSERT_TRUE(holder->held());
    manager->getBankList()->wrapper->setParagraphText(PM::kFirstUserBank + 1, S("Renamed"));
    run(manager, PM::kEventBankRename);
    EXPECT_EQ(manager->getWaitingChangeCount(), 1u);
    EXPECT_EQ(texts(manager->getBankList())[PM::kFirstUserBank + 1], "Renamed") << "the typed name stays";
    auto* add = dynamic_cast<CView*>(manager->findObject(S(".bankbuttons.add")));
    ASSERT_NE(add, nullptr);
    EXPECT_TRUE(add->isDisabled) << "no second edit while one waits";
    clock.advanceNs(PM::kChangeWaitNs / 2);
    run(manager, PM::kEventFollowBanks);
    EXPECT_EQ(manager->getWaitingChangeCount(), 1u);
    EXPECT_EQ(readFile(folder + kSharedBanks), stored) << "nothing is written while the lock is held";
    // The other program's save ends: it added a bank in front and a preset to X.
    ASSERT_TRUE(holder->release());
    holder.reset();
    {
        COwnedArray<CAudioPresetBank> theirs;
        addBank(theirs, "O", {"dove:o1"});
        addBank(theirs, "X", {"dove:x0", "dove:x1", "dove:x2"});
        addBank(theirs, "Y", {"dove:y1"});
        ASSERT_TRUE(storeFromAnotherProcess(theirs));
    }
    clock.advanceNs(PM::kChangeRetryNs);
    run(manager, PM::kEventFollowBanks);
    settle(30);
    EXPECT_EQ(manager->getWaitingChangeCount(), 0u);
    for (int i = 0; i < 3; ++i) { // later frames make nothing again
        clock.advanceNs(PM::kFollowIntervalNs);
        run(manager, PM::kEventFollowBanks);
        settle(30);
    }
    EXPECT_EQ(storedBanks(), (Banks{{"O", {"o1"}}, {"X", {"x0", "x1", "x2"}}, {"Renamed", {"y1"}}}));
    EXPECT_EQ(bankNames(manager), (Texts{"O", "X", "Renamed"}));
    EXPECT_FALSE(add->isDisabled) << "on again once the edit is made";
    EXPECT_FALSE(toldOfAnother(console));
    manager->destroy();
    plat::setUiClock(systemClock);
}

// The user's edits on the banks "big" [Default] and "bank" [p0, p1, p2] (each preset holding a content
// of its own), each row once while another program holds the banks' lock and once with it free. Each
// step is made as a user makes it: a command only through its control (its button, its name box) and
// only while the control is on; Return presses the control holding the keyboard (the last one pressed
// while on; a press on a control that is off takes the keyboard from every control). While an edit
// waits every edit command is off and the bottom line says why, so the one edit in flight acts on the
// rows as they were shown when it was asked for; with the lock free each gesture acts on what is shown.
// Only another program's change of the edit's bank refuses it, and the user is told.
TEST_F(PresetManagerTest, EditsActOnlyOnWhatTheUserChose) {
    enum class Do {
        kSelectBank,   // a click on the bank row showing text
        kSelectPreset, // a click on the preset row showing text
        kPress,        // the control named by text (right click for "+" with insert)
        kRenameBank,   // the selected bank's name box (click and wait) takes text and Return
        kRenamePreset, // the same for the selected preset
        kTypeInBox,    // the selected preset's name box opens and takes text, no Return: a press answers it
        // Text typed and Return: into a name box open or about to open, else the keys reach the control
        // holding the keyboard, whose Return presses it when it is on.
        kType,
        kReturn,
        kOtherRenames, // another program renames stored bank `bank` to text
        kOtherRemoves, // another program removes stored bank `bank`
        kLockHeld,     // (the held variant) another program takes the lock; else it holds it from the start
        kLockFree,     // it lets the lock go, and the frames make what waits
    };
    struct Step {
        Do what;
        const char* text = "";
        bool offHeld = false; // the control is off in the held variant (an edit waits)
        bool insert = false;
        int32_t bank = 1;
    };
    enum class Box { kNone, kBank, kPreset }; // the list whose name box is open at the end
    struct Outcome {
        Banks banks;       // stored at the end; a preset as "name=content" ("state": the current state)
        bool told = false; // that another window or program changed the bank
        Box box = Box::kNone;
        bool pressNotMade = false; // told that the command pressed was not made
    };
    struct Row {
        const char* what;
        std::vector<Step> steps;
        Outcome held, free;
    };
    const Texts all = {"p0=c0", "p1=c1", "p2=c2"};
    const Banks both = {{"big", {"Default=cd"}}, {"bank", all}};
    const Row rows[] = {
        {"delete, then delete the row shown next",
         {{Do::kPress, PM::kButtonDelete}, {Do::kSelectPreset, "p1"}, {Do::kPress, PM::kButtonDelete, true}},
         {{{"big", {"Default=cd"}}, {"bank", {"p1=c1", "p2=c2"}}}},
         {{{"big", {"Default=cd"}}, {"bank", {"p2=c2"}}}}},
        {"delete twice",
         {{Do::kPress, PM::kButtonDelete}, {Do::kPress, PM::kButtonDelete, true}},
         {{{"big", {"Default=cd"}}, {"bank", {"p1=c1", "p2=c2"}}}},
         {{{"big", {"Default=cd"}}, {"bank", {"p2=c2"}}}}},
        {"delete, then rename the row shown next",
         {{Do::kPress, PM::kButtonDelete}, {Do::kSelectPreset, "p1"}, {Do::kRenamePreset, "x", true}},
         {{{"big", {"Default=cd"}}, {"bank", {"p1=c1", "p2=c2"}}}},
         {{{"big", {"Default=cd"}}, {"bank", {"x=c1", "p2=c2"}}}}},
        {"delete, then update the row shown next",
         {{Do::kPress, PM::kButtonDelete}, {Do::kSelectPreset, "p1"}, {Do::kPress, PM::kButtonReplace, true}},
         {{{"big", {"Default=cd"}}, {"bank", {"p1=c1", "p2=c2"}}}},
         {{{"big", {"Default=cd"}}, {"bank", {"p1=state", "p2=c2"}}}}},
        {"sort, then delete the selected",
         {{Do::kRenamePreset, "zz"},
          {Do::kLockHeld},
          {Do::kPress, "sort"},
          {Do::kPress, PM::kButtonDelete, true}},
         {{{"big", {"Default=cd"}}, {"bank", {"p1=c1", "p2=c2", "zz=c0"}}}},
         {{{"big", {"Default=cd"}}, {"bank", {"p2=c2", "zz=c0"}}}}},
        {"insert, then rename by row",
         {{Do::kSelectPreset, "p1"},
          {Do::kPress, PM::kButtonAdd, false, true},
          {Do::kSelectPreset, "p1"},
          {Do::kRenamePreset, "x", true}},
         {{{"big", {"Default=cd"}}, {"bank", {"p0=c0", "*=state", "p1=c1", "p2=c2"}}}, false, Box::kPreset},
         {{{"big", {"Default=cd"}}, {"bank", {"p0=c0", "*=state", "x=c1", "p2=c2"}}}}},
        {"delete a bank, then the preset + with a typed name and a later Return",
         {{Do::kSelectBank, "big"},
          {Do::kPress, "bank-delete"},
          {Do::kPress, PM::kButtonAdd, true},
          {Do::kType, "q"},
          {Do::kLockFree},
          {Do::kReturn}},
         {{{"bank", all}}},
         {{{"bank", {"p0=c0", "p1=c1", "p2=c2", "q=state"}}}}},
        {"rename two banks in turn",
         {{Do::kSelectBank, "big"},
          {Do::kRenameBank, "one"},
          {Do::kSelectBank, "bank"},
          {Do::kRenameBank, "two", true}},
         {{{"one", {"Default=cd"}}, {"bank", all}}},
         {{{"one", {"Default=cd"}}, {"two", all}}}},
        {"delete a bank, then the bank +",
         {{Do::kPress, "bank-delete"}, {Do::kPress, "bank-add", true}},
         {{{"big", {"Default=cd"}}}},
         {{{"big", {"Default=cd"}}, {"Bank", {}}}, false, Box::kBank}},
        {"rename a bank, then the preset +",
         {{Do::kRenameBank, "ren"}, {Do::kPress, PM::kButtonAdd, true}},
         {{{"big", {"Default=cd"}}, {"ren", all}}},
         {{{"big", {"Default=cd"}}, {"ren", {"p0=c0", "p1=c1", "p2=c2", "*=state"}}}, false, Box::kPreset}},
        {"the bank + with a name typed ahead",
         {{Do::kPress, "bank-add"}, {Do::kType, "Mine"}},
         {{{"big", {"Default=cd"}}, {"bank", all}, {"Bank", {}}}, false, Box::kBank},
         {{{"big", {"Default=cd"}}, {"bank", all}, {"Mine", {}}}}},
        {"the preset + with a name typed ahead",
         {{Do::kPress, PM::kButtonAdd}, {Do::kType, "q"}},
         {{{"big", {"Default=cd"}}, {"bank", {"p0=c0", "p1=c1", "p2=c2", "*=state"}}}, false, Box::kPreset},
         {{{"big", {"Default=cd"}}, {"bank", {"p0=c0", "p1=c1", "p2=c2", "q=state"}}}}},
        {"another program renames another bank while a rename waits",
         {{Do::kRenameBank, "ren"}, {Do::kOtherRenames, "large", false, false, 0}},
         {{{"large", {"Default=cd"}}, {"ren", all}}},
         {{{"large", {"Default=cd"}}, {"ren", all}}}},
        {"another program renames the bank while a preset's rename waits",
         {{Do::kRenamePreset, "x"}, {Do::kOtherRenames, "theirs"}},
         {{{"big", {"Default=cd"}}, {"theirs", all}}, true},
         {{{"big", {"Default=cd"}}, {"theirs", {"x=c0", "p1=c1", "p2=c2"}}}}},
        {"another program removes the bank while a preset's rename waits",
         {{Do::kRenamePreset, "x"}, {Do::kOtherRemoves}},
         {{{"big", {"Default=cd"}}}, true},
         {{{"big", {"Default=cd"}}}}},
        // A name typed and a command pressed: the press takes the keyboard from the box, whose name is asked
        // first; with the lock held the command goes off under the pointer and is told, not made.
        {"a name typed, then the preset +",
         {{Do::kSelectPreset, "p1"}, {Do::kTypeInBox, "ren"}, {Do::kPress, PM::kButtonAdd}},
         {{{"big", {"Default=cd"}}, {"bank", {"p0=c0", "ren=c1", "p2=c2"}}}, false, Box::kNone, true},
         {{{"big", {"Default=cd"}}, {"bank", {"p0=c0", "ren=c1", "p2=c2", "*=state"}}}, false, Box::kPreset}},
        {"a name typed, then the bank +",
         {{Do::kSelectPreset, "p1"}, {Do::kTypeInBox, "ren"}, {Do::kPress, "bank-add"}},
         {{{"big", {"Default=cd"}}, {"bank", {"p0=c0", "ren=c1", "p2=c2"}}}, false, Box::kNone, true},
         {{{"big", {"Default=cd"}}, {"bank", {"p0=c0", "ren=c1", "p2=c2"}}, {"Bank", {}}},
          false,
          Box::kBank}},
        {"a name typed, then Delete",
         {{Do::kSelectPreset, "p1"}, {Do::kTypeInBox, "ren"}, {Do::kPress, PM::kButtonDelete}},
         {{{"big", {"Default=cd"}}, {"bank", {"p0=c0", "ren=c1", "p2=c2"}}}, false, Box::kNone, true},
         {{{"big", {"Default=cd"}}, {"bank", {"p0=c0", "p2=c2"}}}}},
        {"a name typed, then Update",
         {{Do::kSelectPreset, "p1"}, {Do::kTypeInBox, "ren"}, {Do::kPress, PM::kButtonReplace}},
         {{{"big", {"Default=cd"}}, {"bank", {"p0=c0", "ren=c1", "p2=c2"}}}, false, Box::kNone, true},
         {{{"big", {"Default=cd"}}, {"bank", {"p0=c0", "ren=state", "p2=c2"}}}}},
        {"a name typed, then Sort",
         {{Do::kSelectPreset, "p1"}, {Do::kTypeInBox, "a"}, {Do::kPress, "sort"}},
         {{{"big", {"Default=cd"}}, {"bank", {"p0=c0", "a=c1", "p2=c2"}}}, false, Box::kNone, true},
         {{{"big", {"Default=cd"}}, {"bank", {"a=c1", "p0=c0", "p2=c2"}}}}},
    };
    plat::FakeClock clock(int64_t(1) << 40);
    plat::Clock* const systemClock = plat::setUiClock(&clock);
    const std::string folder = appDataLocal()->getPrimaryFolder().toStdString();
    int made = 0;
    for (const Row& row : rows) {
        for (const bool held : {true, false}) {
            SCOPED_TRACE(testing::Message() << row.what << (held ? ", the lock held" : ", the lock free"));
            PM* manager = managerOnThreePresets("chose" + std::to_string(++made));
            ASSERT_NE(manager, nullptr);
            CTextView* bankList = manager->getBankList();
            CTextView* presetList = manager->getPresetList();
            const auto control = [&](const std::string& name) {
                const std::string path = name == "sort"                ? ".sort"
                                         : name.rfind("bank-", 0) == 0 ? ".bankbuttons." + name.substr(5)
                                                                       : ".presetbuttons." + name;
                auto* button = dynamic_cast<CButton*>(manager->findObject(S(path)));
                EXPECT_NE(button, nullptr) << path;
                return button;
            };
            // The edit commands, all off while an edit waits; Save stays on.
            const std::vector<std::string> edits = {
                "bank-add",        "bank-delete",      "bank-load",     PM::kButtonAdd,
                PM::kButtonDelete, PM::kButtonReplace, PM::kButtonLoad, "sort"};
            CConsoleCapture console;
            std::unique_ptr<FolderLockHolder> holder;
            const bool holdsLater = std::any_of(row.steps.begin(), row.steps.end(),
                                                [](const Step& s) { return s.what == Do::kLockHeld; });
            if (held && !holdsLater) holder = std::make_unique<FolderLockHolder>(folder);
            CButton* keyboard = nullptr; // the control holding the keyboard
            bool sawWait = false;
            // The name box open on the list's row `at` takes text (none: as it is) and Return.
            const auto answerBox = [&](CTextView* list, int32_t at, const char* text) {
                if (*text) list->wrapper->setParagraphText(at, S(text));
                list->closeEditBox();
                run(manager, list == bankList ? PM::kEventBankRename : PM::kEventPresetRename,
                    {{kParamParagraphIndex, std::to_string(at).c_str()}});
                keyboard = nullptr;
            };
            std::string typedAhead; // what the open name box holds (kTypeInBox)
            CWindowSharedData* const shared = manager->windowSharedData;
            ASSERT_NE(shared, nullptr);
            // As the window routes a press: the control becomes the pressed view and takes the keyboard,
            // which answers an open name box; the press and its release land only while the control is
            // on and still the pressed view.
            const auto press = [&](const Step& step) {
                CButton* button = control(step.text);
                ASSERT_NE(button, nullptr);
                const bool off = button->isDisabledHere();
                EXPECT_EQ(off, held && step.offHeld) << step.text;
                keyboard = off ? nullptr : button; // a press on a control that is off takes focus from all
                if (off) return;
                shared->setPressedView(button);
                shared->heldButton = step.insert ? kButtonCodeRight : kButtonCodeLeft;
                if (const int32_t at = presetList->paragraphBeingEdited(); at >= 0 && !typedAhead.empty()) {
                    answerBox(presetList, at, typedAhead.c_str());
                    typedAhead.clear();
                    keyboard = button;
                }
                const auto lands = [&] {
                    return shared->getPressedView() == button && !button->isDisabledHere();
                };
                CEventParams click;
                const bool right = step.insert;
                if (lands()) {
                    ASSERT_EQ(
                        errorText(button->runEvent(S(right ? kEventMousePressR : kEventMousePress), &click)),
                        "");
                }
                // The window ends the press before it hands the release on.
                const bool released = lands();
                shared->setPressedView(nullptr);
                if (released) {
                    ASSERT_EQ(errorText(button->runEvent(S(right ? kEventMouseReleaseR : kEventMouseRelease),
                                                         &click)),
                              "");
                }
                shared->heldButton = kHeldButtonNone;
                answers(manager);
            };
            const auto rename = [&](CTextView* list, const char* ask, const Step& step) {
                // The click and wait: the list asks the manager, which opens the box unless renaming is off.
                list->closeEditBox();
                run(manager, ask);
                const int32_t at = list->paragraphBeingEdited();
                EXPECT_EQ(at < 0, held && step.offHeld) << "the name box opens only while renaming is on";
                if (at >= 0) answerBox(list, at, step.text);
            };
            const auto pick = [&](CTextView* list, const char* text) {
                const Texts shown = texts(list);
                const auto at = std::find(shown.begin(), shown.end(), std::string(text));
                ASSERT_NE(at, shown.end()) << text;
                list->closeEditBox(); // a click on another row ends a name box open on it
                list->wrapper->setSelectedParagraph(int32_t(at - shown.begin()));
                run(manager, list == bankList ? PM::kEventBankSelected : PM::kEventPresetSelected);
                keyboard = nullptr;
            };
            const auto typeReturn = [&](const char* text) {
                for (CTextView* list : {bankList, presetList}) {
                    if (const int32_t at = list->paragraphBeingEdited(); at >= 0) {
                        answerBox(list, at, text);
                        return;
                    }
                }
                if (keyboard && !keyboard->isDisabledHere()) {
                    CEventParams key;
                    ASSERT_EQ(errorText(keyboard->runEvent(S(kEventMouseRelease), &key)), ""); // its Return
                    answers(manager);
                }
            };
            const auto other = [&](const Step& step) {
                ASSERT_TRUE(!holder || holder->release());
                COwnedArray<CAudioPresetBank> stored;
                readStoredBanks(stored);
                ASSERT_LT(step.bank, stored.size());
                if (step.what == Do::kOtherRenames)
                    stored[step.bank]->name = S(step.text);
                else
                    stored.deleteAt(step.bank);
                ASSERT_TRUE(storeFromAnotherProcess(stored));
                if (holder) holder = std::make_unique<FolderLockHolder>(folder);
            };
            const auto waiting = [&] {
                // While an edit waits: every edit command off, the bottom line saying why.
                if (!manager->getWaitingChangeCount()) return;
                sawWait = true;
                for (const std::string& name : edits) EXPECT_TRUE(control(name)->isDisabledHere()) << name;
                EXPECT_FALSE(control("bank-save")->isDisabledHere());
                EXPECT_EQ(manager->getAttrString(CWindowSharedData::kAttrWindowStatusNote),
                          S(PM::kMsgBanksInUse));
            };
            for (const Step& step : row.steps) {
                switch (step.what) {
                case Do::kSelectBank:
                    pick(bankList, step.text);
                    break;
                case Do::kSelectPreset:
                    pick(presetList, step.text);
                    break;
                case Do::kPress:
                    press(step);
                    break;
                case Do::kRenameBank:
                    rename(bankList, PM::kEventBankCanRename, step);
                    break;
                case Do::kRenamePreset:
                    rename(presetList, PM::kEventPresetCanRename, step);
                    break;
                case Do::kTypeInBox:
                    presetList->closeEditBox();
                    run(manager, PM::kEventPresetCanRename);
                    ASSERT_GE(presetList->paragraphBeingEdited(), 0);
                    typedAhead = step.text;
                    break;
                case Do::kType:
                case Do::kReturn:
                    typeReturn(step.text);
                    break;
                case Do::kOtherRenames:
                case Do::kOtherRemoves:
                    other(step);
                    break;
                case Do::kLockHeld:
                    if (held) holder = std::make_unique<FolderLockHolder>(folder);
                    break;
                case Do::kLockFree:
                    ASSERT_TRUE(!holder || holder->release());
                    holder.reset();
                    framesUntilMade(manager, clock);
                    break;
                }
                ASSERT_TRUE(!holder || holder->held());
                waiting();
            }
            EXPECT_EQ(sawWait, held) << "the first edit waits while the lock is held";
            if (holder) {
                ASSERT_TRUE(holder->release());
            }
            framesUntilMade(manager, clock);
            // The window's once-a-second look at the stored banks.
            clock.advanceNs(PM::kFollowIntervalNs);
            run(manager, PM::kEventFollowBanks);
            settle(30);
            const Outcome& expected = held ? row.held : row.free;
            EXPECT_EQ(manager->getWaitingChangeCount(), 0u);
            EXPECT_EQ(storedContents(), withCurrent(expected.banks));
            EXPECT_EQ(bankNames(manager).size(), expected.banks.size()) << "the banks shown are those stored";
            bool gone = false, busy = false, refused = false;
            int notMade = 0;
            for (const std::string& line : console.lines()) {
                gone = gone || line.find(PM::kMsgBankGone) != std::string::npos;
                busy = busy || line.find(PM::kMsgBanksBusy) != std::string::npos;
                refused = refused || line.find(PM::kMsgEditInFlight) != std::string::npos;
                notMade += line.find(PM::kMsgPressedWhileWaiting) != std::string::npos ? 1 : 0;
            }
            EXPECT_EQ(gone, expected.told);
            EXPECT_EQ(notMade, expected.pressNotMade ? 1 : 0) << "a pressed command not made is told once";
            EXPECT_FALSE(busy);
            EXPECT_FALSE(refused) << "no edit reached the manager through a control that was off";
            EXPECT_EQ(bankList->paragraphBeingEdited(), expected.box == Box::kBank ? selected(bankList) : -1);
            EXPECT_EQ(presetList->paragraphBeingEdited(),
                      expected.box == Box::kPreset ? selected(presetList) : -1);
            // Once made the commands come back as they were, and the bottom line shows hints again.
            for (const char* name : {"bank-add", PM::kButtonAdd})
                EXPECT_FALSE(control(name)->isDisabledHere());
            EXPECT_TRUE(manager->getAttrString(CWindowSharedData::kAttrWindowStatusNote).isEmpty());
            manager->destroy();
            settle(10);
        }
    }
    plat::setUiClock(systemClock);
}

// An edit that reaches the manager while another waits (a name box answered, a question confirmed after
// the other began waiting) is not made, and the user is told; the waiting one is made alone.
TEST_F(PresetManagerTest, AnEditReachingTheManagerWhileAnotherWaitsIsToldAndNotMade) {
    plat::FakeClock clock(int64_t(1) << 40);
    plat::Clock* const systemClock = plat::setUiClock(&clock);
    PM* manager = managerOnThreePresets("second");
    ASSERT_NE(manager, nullptr);
    CConsoleCapture console;
    FolderLockHolder holder(appDataLocal()->getPrimaryFolder().toStdString());
    ASSERT_TRUE(holder.held());
    run(manager, PM::kEventPresetDelete);
    EXPECT_EQ(manager->getWaitingChangeCount(), 1u);
    run(manager, PM::kEventPresetDelete);
    manager->getBankList()->wrapper->setParagraphText(PM::kFirstUserBank, S("one"));
    run(manager, PM::kEventBankRename, {{kParamParagraphIndex, "2"}});
    int refused = 0;
    for (const std::string& line : console.lines()) refused += line.find(PM::kMsgEditInFlight) == 0 ? 1 : 0;
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(texts(manager->getBankList())[PM::kFirstUserBank], "big") << "the list shows the banks again";
    ASSERT_TRUE(holder.release());
    framesUntilMade(manager, clock);
    EXPECT_EQ(storedContents(), (Banks{{"big", {"Default=cd"}}, {"bank", {"p1=c1", "p2=c2"}}}));
    manager->destroy();
    plat::setUiClock(systemClock);
}

// A "+" whose answer from the audio side does not come holds the edit commands off for one wait at most.
TEST_F(PresetManagerTest, AnAddWhoseAnswerDoesNotComeHoldsTheCommandsOffForAWaitAtMost) {
    plat::FakeClock clock(int64_t(1) << 40);
    plat::Clock* const systemClock = plat::setUiClock(&clock);
    PM* manager = managerOnThreePresets("unanswered");
    ASSERT_NE(manager, nullptr);
    auto* add = dynamic_cast<CView*>(manager->findObject(S(".presetbuttons.add")));
    ASSERT_NE(add, nullptr);
    // Sent, and not yet answered: the answer comes through the run loop, which does not run here.
    run(manager, PM::kEventPresetAdd);
    ASSERT_EQ(manager->getRequests().size(), 1u);
    EXPECT_TRUE(add->isDisabled);
    clock.advanceNs(PM::kChangeWaitNs - PM::kChangeRetryNs);
    run(manager, PM::kEventFollowBanks);
    EXPECT_TRUE(add->isDisabled);
    clock.advanceNs(2 * PM::kChangeRetryNs);
    run(manager, PM::kEventFollowBanks);
    EXPECT_FALSE(add->isDisabled) << "on again once a wait is over";
    manager->destroy();
    settle(10);
    plat::setUiClock(systemClock);
}

// A name is being typed for a preset when the window's once-a-second follow shows the bank grown by
// another window (a preset added above it): the name box moves with its preset, so the name reaches
// that preset, not the one that now lies on the box's old row.
TEST_F(PresetManagerTest, ANameBoxMovesWithItsPresetWhenTheFollowShowsItsBankGrown) {
    COwnedArray<CAudioPresetBank> banks;
    addBank(banks, "X", {"dove:x1", "dove:x2", "dove:x3"});
    writeBanks(banks);
    PM* manager = makeManager("box");
    ASSERT_NE(manager, nullptr);
    select(manager, PM::kFirstUserBank, 1);
    // The name editor over x2's paragraph, as a click and wait opens it.
    CTextView* list = manager->getPresetList();
    list->closeEditBox();
    CObject* box = nullptr;
    ASSERT_EQ(errorText(list->addChild(&box, S("core:object"), S("temp-editbox"), true)), "");
    list->editBoxName = box->getFullName();
    list->editedParagraph = 1;
    {
        COwnedArray<CAudioPresetBank> theirs;
        addBank(theirs, "X", {"dove:o1", "dove:x1", "dove:x2", "dove:x3"});
        ASSERT_TRUE(storeFromAnotherProcess(theirs));
    }
    EXPECT_TRUE(runUntil([&] {
        run(manager, PM::kEventFollowBanks); // as the window's frames run it
        return texts(list) == Texts{"o1", "x1", "x2", "x3"};
    }));
    EXPECT_EQ(list->paragraphBeingEdited(), 2) << "the box is on x2's row";
    // The user types the name and presses Return: the box answers for the paragraph it was opened on.
    CEventParams answer;
    answer.findOrInsertC(kParamText)->value.setString(S("n"));
    answer.findOrInsertC(kParamParagraphIndex)->value.setInt(1);
    answer.findOrInsertC(kParamIsCancelled)->value.setInt(0);
    EXPECT_EQ(errorText(list->runEvent(S(kEventEditboxTextChanged), &answer)), "");
    settle(30);
    COwnedArray<CAudioPresetBank> stored;
    readStoredBanks(stored);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(shownNames(*stored[0]), (Texts{"o1", "x1", "n", "x3"}));
    manager->destroy();
}

// The banks' folder cannot be locked. Where its file system has no locks at all, "+" adds and saves the
// bank, and the user is told once, in true words, that two programs may lose a change; a lock that fails
// otherwise (a call interrupted again and again too) refuses each change with the system's words (never
// as a lock another program holds).
TEST_F(PresetManagerTest, EditsWhereTheFolderCannotBeLockedSayWhy) {
    struct Row {
        const char* what;
        int error;
        bool made;
        std::string said; // after the folder, for the first "+"
    };
    const Row rows[] = {
        {"no locks (ENOLCK)", ENOLCK, true,
         "' cannot be locked (no locks available), so the user banks and settings are saved there without a "
         "lock: when two programs change the user banks at the same moment, one of the changes may be lost."},
        {"no locks (EOPNOTSUPP)", EOPNOTSUPP, true,
         "' cannot be locked (operation not supported), so the user banks and settings are saved there "
         "without a lock: when two programs change the user banks at the same moment, one of the changes "
         "may be lost."},
        {"another failure (EIO)", EIO, false,
         "' cannot be locked (the disk failed to read or write), so this change was not made."},
        {"a lock interrupted every time (EINTR)", EINTR, false,
         "' cannot be locked (interrupted system call), so this change was not made."},
    };
    static std::atomic<int> failWith{0};
    CAppDataEditLock::setLockFunction([](int, int) {
        errno = failWith.load();
        return -1;
    });
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        failWith = row.error;
        destroyAppDataStores();
        CAppDataLocal probe{CString(kAppDataMaker), CString(kAppDataGroup), CString(kAppDataProduct)};
        probe.initFolders();
        const std::string folder = probe.getPrimaryFolder().toStdString();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        PM* manager = makeManager(("nolock" + std::to_string(n++)).c_str());
        ASSERT_NE(manager, nullptr);
        for (int add = 1; add <= 2; ++add) {
            SCOPED_TRACE(testing::Message() << "add " << add);
            CConsoleCapture console;
            run(manager, PM::kEventBankAdd);
            settle(30);
            Texts said;
            for (const std::string& line : console.lines())
                if (line.find("cannot be locked") != std::string::npos &&
                    line.find("), so ") != std::string::npos)
                    said.push_back(line);
            if (add == 1 || !row.made) {
                EXPECT_EQ(said, Texts{"The folder '" + folder + row.said});
            } else {
                EXPECT_EQ(said, Texts{}) << "told once";
            }
            EXPECT_EQ(manager->getUserBanks().size(), row.made ? add : 0);
        }
        COwnedArray<CAudioPresetBank> stored;
        if (row.made) {
            readStoredBanks(stored);
        }
        EXPECT_EQ(stored.size(), row.made ? 2 : 0) << "saved";
        if (!row.made) {
            EXPECT_FALSE(fs::exists(folder + kSharedBanks)) << "nothing is written";
        }
        manager->destroy();
    }
    CAppDataEditLock::setLockFunction(nullptr);
}

// An open manager follows the stored banks: another process's new bank and deletion show without an edit
// of this manager, the selection staying on its bank.
TEST_F(PresetManagerTest, AnOpenManagerFollowsTheBanksAnotherProcessStores) {
    COwnedArray<CAudioPresetBank> banks;
    addBank(banks, "X", {"dove:x1"});
    addBank(banks, "Y", {"dove:y1"});
    writeBanks(banks);
    PM* manager = makeManager("pm");
    ASSERT_NE(manager, nullptr);
    select(manager, PM::kFirstUserBank + 1);
    auto storeAsAnother = [](const std::vector<const char*>& names) {
        COwnedArray<CAudioPresetBank> theirs;
        for (const char* name : names)
            addBank(theirs, name,
                    {std::string(name) == "X"   ? "dove:x1"
                     : std::string(name) == "Y" ? "dove:y1"
                                                : "dove:n"});
        EXPECT_TRUE(storeAsAnotherProcess(theirs));
    };
    storeAsAnother({"N", "X", "Y"});
    EXPECT_TRUE(runUntil([&] {
        run(manager, PM::kEventFollowBanks); // as the window's frames run it
        return bankNames(manager) == Texts{"N", "X", "Y"};
    }));
    EXPECT_EQ(selected(manager->getBankList()), PM::kFirstUserBank + 2) << "the selection stays on Y";
    storeAsAnother({"N", "Y"});
    EXPECT_TRUE(runUntil([&] {
        run(manager, PM::kEventFollowBanks);
        return bankNames(manager) == Texts{"N", "Y"};
    }));
    EXPECT_EQ(selected(manager->getBankList()), PM::kFirstUserBank + 1);
}

} // namespace
} // namespace qel::test
