// The quick preset selector on a started product instance, with the product's colour-scheme registry and
// preset lists in the global store of a temporary configuration folder: the rows of the factory and
// user lists, a chosen row's result and activation, steps through both lists, the forced title, the
// product's row template, and ".ccf" preset files written and read through the registry (damaged,
// refused and unwritable files open the error popup and change nothing). The selector of most tests
// counts its popups. Then the product's popup list end to end on a headless window system, opened by the
// quick selector, the impulse drop-down and the scale drop-down.
#include "Audio/CAudioPresetBank.h"
#include "ControlsProductSupport.h"
#include "Core/CAppData.h"
#include "Core/CMemoryReader.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "Platform/Window.h"
#include "Support/ClassInfoCheck.h"
#include "Support/TempDir.h"
#include "UI/CFileDialog.h"
#include "UI/CHIDInfo.h"
#include "UI/CTextView.h"
#include "UI/CViewPopups.h"
#include "UI/CVizExchange.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CCabSelector.h"
#include "UI/Controls/CQuickPresetSelector.h"

#include <gmock/gmock.h>

#include <fstream>

namespace qel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

constexpr const char* kModeName = "plugin.modMain.uicolor-params.mode-name";
constexpr const char* kTagCountingQuickSelector = "test:quick-preset-selector";
constexpr const char* kFactoryEntry = "uicolor-presets";
constexpr const char* kUserEntry = "uicolor-presets-user";
constexpr const char* kRegistryPrefix = "QLUS:";

const std::vector<std::string> kSchemes = {"Gray",  "Gray Blue", "Blue",      "Beige",      "Red",
                                           "Green", "Orange",    "Brown",     "White",      "Cyan",
                                           "Black", "Navy",      "Gray Soft", "Beige Soft", "Femme Pink"};

using CCountingQuickSelector = CPopupCounting<CQuickPresetSelector>;

// The editor window of the popup tests: a window renderer without timers whose native window never
// opens; popups opened from its views are real product windows.
class CQuietWindow : public CWindowRenderer {
public:
    [[nodiscard]] CError* initChilds() override {
        QEL_TRY_IN(getFullName(), CObject::initChilds());
        childsInitialised = true;
        return nullptr;
    }
    [[nodiscard]] CError* onContentReady() override { return nullptr; }
    static CObject* create() { return new CQuietWindow(); }
};
constexpr const char* kTagQuietWindow = "test:quiet-window";

const CCreatorEntry quickCountingTable[] = {
    {kTagCountingQuickSelector, CCountingQuickSelector::create, CQuickPresetSelector::initClassInfo},
    {kTagQuietWindow, CQuietWindow::create, CWindowRenderer::initClassInfo},
    {"", nullptr, nullptr},
};

class QuickPresetSelector : public ControlsProductTest<quickCountingTable> {
protected:
    void SetUp() override {
        ControlsProductTest<quickCountingTable>::SetUp();
        // No user list from an earlier case of the same process.
        CArray<uint8_t> nothing;
        ASSERT_TRUE(appDataGlobal()->writeData(S(kUserEntry), nothing, nullptr, kAppDataTypeList));
    }
    // The product's attributes; withTitle false leaves the title parameter out.
    void makeSelector(bool withTitle = true, const char* client = "ui.interface-client") {
        CTemplateNode node(S(kTagCountingQuickSelector), S("quick"));
        for (auto [k, v] : {std::pair{kAttrInterfaceClient, client},
                            std::pair{"param-registry", "plugin.param-registry-uicolor"},
                            std::pair{"store-name", kFactoryEntry}, std::pair{"store-name-user", kUserEntry},
                            std::pair{"is-global-data", "true"},
                            std::pair{CQuickPresetSelector::kAttrForcedTitleFilter, "Off*"},
                            std::pair{CQuickPresetSelector::kAttrPresetFileExt, "ccf"},
                            std::pair{CQuickPresetSelector::kAttrPresetFileDefpath, "/defpath-colors"},
                            std::pair{CButton::kAttrIsXButtonAllowed, "true"}})
            node.addAttribute(S(k), S(v));
        if (withTitle) {
            CTemplateNode* param = node.addChild(S(kTagUIParam), S("ui-param-title"));
            param->addAttribute(S(kAttrBridge), S("ui.uicolor-modename-bridge"));
            param->addAttribute(S("element"), S("0"));
        }
        CObject* made = nullptr;
        ASSERT_EQ(errorText(main->addChild(&made, node.tag, node.name, true)), "");
        ASSERT_EQ(errorText(made->loadTemplateNode(node, true, false, false)), "");
        quick = dynamic_cast<CCountingQuickSelector*>(made);
        ASSERT_NE(quick, nullptr);
        if (withTitle) {
            ASSERT_TRUE(runUntil([&] { return quick->isUIParamActive() && !title().empty(); }));
        }
    }

    std::string title() const { return quick->getAttrString(kAttrTitle).toStdString(); }
    std::vector<std::string> rows() const {
        CArray<CString*> items;
        quick->fillList(0, items);
        std::vector<std::string> out;
        for (const CString* t : items) out.push_back(t->toStdString());
        return out;
    }
    // The scheme name as the registry would write it.
    void writeName(const std::string& name) {
        core->getCollector()
            ->findParam(S(kModeName))
            ->setText(0, 0, S(name), nullptr, nullptr, TValueCapture{});
        ASSERT_TRUE(runUntil([&] { return title() == name; })) << name;
    }
    // The presets of the store's factory bank.
    static void readFactoryBank(CAudioPresetBank& bank) {
        CArray<uint8_t> bytes;
        appDataGlobal()->readData(S(kFactoryEntry), bytes, kAppDataTypeList, false);
        CMemoryReader reader(bytes.data, bytes.size());
        COwnedArray<CAudioPresetBank> banks;
        ASSERT_EQ(errorText(CAudioPresetBank::loadList(reader, banks)), "");
        ASSERT_FALSE(banks.isEmpty());
        bank.copyPresets(banks[0]->presets);
    }
    // A user list of one bank with copies of factory presets under new names ({factory index, name});
    // an empty list writes a list of no banks.
    static void writeUserList(const std::vector<std::pair<int32_t, std::string>>& presets,
                              bool noBanks = false) {
        CAudioPresetBank factory;
        readFactoryBank(factory);
        COwnedArray<CAudioPresetBank> banks;
        if (!noBanks) {
            auto* bank = new CAudioPresetBank();
            bank->name = S("Mine");
            for (const auto& [index, name] : presets) {
                bank->addPresetCopy(*factory.presets[index]);
                bank->presets[bank->presets.size() - 1]->name = S(kRegistryPrefix + name);
            }
            banks.add(bank);
        }
        CWriteSeqBuffer out;
        ASSERT_EQ(errorText(CAudioPresetBank::saveList(out, banks)), "");
        CArray<uint8_t> bytes;
        out.getData(bytes);
        ASSERT_TRUE(appDataGlobal()->writeData(S(kUserEntry), bytes, nullptr, kAppDataTypeList));
    }
    std::string popupResult(const char* list, int32_t index) {
        CEventParams p;
        p.findOrInsertC(CQuickPresetSelector::kParamSelectedList)->value.setString(S(list));
        p.findOrInsertC(CQuickPresetSelector::kParamSelectedIndex)->value.setString(S(std::to_string(index)));
        return errorText(quick->runEvent(S(kEventPopupResult), &p));
    }
    std::string fileEvent(const char* event, const std::string& folder, const std::string& name) {
        CEventParams p;
        p.findOrInsertC(kParamFilename)->value.setString(S(name));
        p.findOrInsertC(kParamPath)->value.setString(S(folder));
        return errorText(quick->runEvent(S(event), &p));
    }
    static std::string fileBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    CCountingQuickSelector* quick = nullptr;
};

TEST_F(QuickPresetSelector, RowsOfBothListsAndTheChosenRow) {
    makeSelector();
    EXPECT_THAT(rows(), ElementsAreArray(kSchemes)) << "the factory schemes, no separator";

    // One user preset: the separator, then its row; the store's notification brings it.
    writeUserList({{2, "Mine"}});
    std::vector<std::string> expected = kSchemes;
    expected.push_back(kTextPresetSeparator);
    expected.push_back("Mine");
    ASSERT_TRUE(runUntil([&] { return rows() == expected; }));

    struct Row {
        int32_t row;
        const char* list;
        const char* index;
    };
    for (const Row& r :
         {Row{0, "preset-list", "0"}, Row{14, "preset-list", "14"}, Row{16, "preset-list-user", "0"}}) {
        SCOPED_TRACE(testing::Message() << "row " << r.row);
        CTreeMap<CString, CString> params;
        ASSERT_EQ(errorText(quick->getItemEventParams(0, r.row, params)), "");
        ASSERT_NE(params.findC(CQuickPresetSelector::kParamSelectedList), nullptr);
        EXPECT_EQ(params.findC(CQuickPresetSelector::kParamSelectedList)->value.toStdString(), r.list);
        EXPECT_EQ(params.findC(CQuickPresetSelector::kParamSelectedIndex)->value.toStdString(), r.index);
    }
    CTreeMap<CString, CString> none;
    ASSERT_EQ(errorText(quick->getItemEventParams(1, 0, none)), "");
    EXPECT_EQ(none.size(), 0);

    // Choosing the user row applies its scheme: the registry writes its name, which the title shows.
    ASSERT_EQ(popupResult(CQuickPresetSelector::kListUser, 0), "");
    EXPECT_TRUE(runUntil([&] { return title() == "Mine"; }));
    EXPECT_EQ(appDataLocal()->readString(S("uicolor-name"), S("")), S("Mine"));
    // The list marks the current scheme's row, after the separator for a user scheme.
    EXPECT_EQ(quick->getSelectedItem(0), 16);
    EXPECT_EQ(quick->getSelectedItem(1), -1);
    writeName(kSchemes[3]);
    EXPECT_EQ(quick->getSelectedItem(0), 3);
    writeName("Mine");
    // Indexes outside the list change nothing.
    for (int32_t index : {-1, 1}) {
        ASSERT_EQ(popupResult(CQuickPresetSelector::kListUser, index), "");
        settle(30);
        EXPECT_EQ(title(), "Mine");
    }

    // An entry with no data keeps the rows; a list read whole with no banks shows none of its rows.
    CArray<uint8_t> nothing;
    ASSERT_TRUE(appDataGlobal()->writeData(S(kUserEntry), nothing, nullptr, kAppDataTypeList));
    settle(50);
    EXPECT_EQ(rows(), expected);
    writeUserList({}, true);
    EXPECT_TRUE(runUntil([&] { return rows() == kSchemes; }));
}

TEST_F(QuickPresetSelector, StepsRunThroughTheFactoryRowsThenTheUserRows) {
    writeUserList({{2, "Mine"}, {4, "Blue"}}); // "Blue" is in both lists
    makeSelector();
    ASSERT_EQ(rows().size(), kSchemes.size() + 3);
    auto step = [&](int32_t delta, const std::string& expected) {
        ASSERT_EQ(errorText(quick->selectNextItem(delta, true)), "");
        EXPECT_TRUE(runUntil([&] { return title() == expected; }))
            << "expected " << expected << ", shows " << title();
    };
    struct Case {
        const char* from;
        int32_t delta;
        const char* to;
    };
    for (const Case& c : {Case{"Unknown", 1, "Gray Blue"}, Case{"Unknown", -1, "Blue"},
                          Case{"Femme Pink", 1, "Mine"}, Case{"Navy", 1, "Gray Soft"}}) {
        SCOPED_TRACE(testing::Message() << c.from << " " << c.delta);
        writeName(c.from);
        step(c.delta, c.to);
    }
    // The name in both lists: the first unless the last step stopped on the second.
    writeName("Blue");
    step(1, "Beige");
    writeName("Mine");
    step(1, "Blue"); // the user's "Blue", the last row
    step(1, "Gray"); // wraps from the last user row to the first factory row
}

TEST_F(QuickPresetSelector, TheForcedTitleStandsInForMatchingNames) {
    makeSelector();
    ASSERT_EQ(errorText(quick->setAttribute(S(CQuickPresetSelector::kAttrForcedTitle), S("Custom"), true)),
              "");
    for (auto [name, shown] : {std::pair{"Off 2", "Custom"}, std::pair{"Gray", "Gray"},
                               std::pair{"Off", "Custom"}, std::pair{"off 2", "off 2"}}) {
        SCOPED_TRACE(name);
        core->getCollector()
            ->findParam(S(kModeName))
            ->setText(0, 0, S(name), nullptr, nullptr, TValueCapture{});
        EXPECT_TRUE(runUntil([&, shown = shown] { return title() == shown; })) << title();
    }
    // Without a forced title the filter does nothing.
    ASSERT_EQ(errorText(quick->setAttribute(S(CQuickPresetSelector::kAttrForcedTitle), S(""), true)), "");
    writeName("Off 3");
}

TEST_F(QuickPresetSelector, WithoutATitleParameterChoicesAndStepsFail) {
    makeSelector(false);
    ASSERT_TRUE(runUntil([&] { return quick->getRegistryListenerId() != kNoChannelId; }));
    EXPECT_FALSE(quick->isDisabledHere()) << "a missing title parameter leaves the button usable";
    ASSERT_EQ(errorText(quick->setAttribute(S(CQuickPresetSelector::kAttrForcedTitle), S("Custom"), true)),
              "");
    EXPECT_EQ(title(), "Custom");
    EXPECT_THAT(popupResult(CQuickPresetSelector::kListFactory, 1), HasSubstr("No 'title' parameter."));
    EXPECT_THAT(errorText(quick->selectNextItem(1, true)), HasSubstr("No 'title' parameter."));
}

// A client path that names nothing: the reference says so on the console log, and the registry is never
// listened to, so choices, steps and files ask nothing of anybody.
TEST_F(QuickPresetSelector, AClientThatDoesNotResolveIsLoggedAndSkipped) {
    CConsoleCapture console;
    makeSelector(true, "ui.no-client");
    EXPECT_EQ(quick->getRegistryListenerId(), kNoChannelId);
    bool logged = false;
    for (const std::string& line : console.lines())
        logged = logged || line.find("NULL pointer usage") != std::string::npos;
    EXPECT_TRUE(logged);
    writeName("Gray");
    TempDir temp("quick-no-client");
    ASSERT_EQ(popupResult(CQuickPresetSelector::kListFactory, 4), "");
    ASSERT_EQ(errorText(quick->selectNextItem(1, true)), "");
    ASSERT_EQ(fileEvent(CQuickPresetSelector::kEventPerformSavePreset, temp.path() + "/", "x.ccf"), "");
    settle(50);
    EXPECT_EQ(title(), "Gray");
    EXPECT_TRUE(quick->getSaveRequests().empty());
    EXPECT_EQ(quick->popups, 0);
}

TEST_F(QuickPresetSelector, PresetFilesGoThroughTheRegistry) {
    TempDir temp("quick-files");
    const std::string folder = temp.path() + "/";
    makeSelector();
    ASSERT_EQ(popupResult(CQuickPresetSelector::kListFactory, 4), "");
    ASSERT_TRUE(runUntil([&] { return title() == "Red"; }));

    // Save: the registry's current state, written once its answer arrives.
    ASSERT_EQ(fileEvent(CQuickPresetSelector::kEventPerformSavePreset, folder, "red.ccf"), "");
    ASSERT_TRUE(
        runUntil([&] { return quick->getSaveRequests().empty() && !fileBytes(folder + "red.ccf").empty(); }));
    CAudioPreset saved;
    ASSERT_EQ(errorText(saved.loadFile(S(folder + "red.ccf"))), "");
    EXPECT_EQ(saved.name.toStdString(), std::string(kRegistryPrefix) + "Red");

    // Load: back to the saved scheme.
    ASSERT_EQ(popupResult(CQuickPresetSelector::kListFactory, 0), "");
    ASSERT_TRUE(runUntil([&] { return title() == "Gray"; }));
    ASSERT_EQ(fileEvent(CQuickPresetSelector::kEventPerformLoadPreset, folder, "red.ccf"), "");
    EXPECT_TRUE(runUntil([&] { return title() == "Red"; }));
    EXPECT_EQ(quick->popups, 0);

    // A damaged file and a preset of another registry: one popup each, nothing activated.
    std::ofstream(folder + "bad.ccf", std::ios::binary) << "not a preset";
    CAudioPreset other;
    other.copyFrom(saved);
    other.name = S("ZZZZ:Other");
    ASSERT_EQ(errorText(other.writeFile(S(folder + "other.ccf"))), "");
    struct Case {
        const char* file;
        bool returnsError;
        const char* message;
    };
    int popups = 0;
    for (const Case& c : {Case{"bad.ccf", true, CQuickPresetSelector::kErrFileRead},
                          Case{"other.ccf", false, CQuickPresetSelector::kErrPresetType}}) {
        SCOPED_TRACE(c.file);
        const std::string error = fileEvent(CQuickPresetSelector::kEventPerformLoadPreset, folder, c.file);
        EXPECT_EQ(error.empty(), !c.returnsError) << error;
        EXPECT_EQ(quick->popups, ++popups);
        EXPECT_EQ(quick->title, CQuickPresetSelector::kTitleFileLoad);
        EXPECT_EQ(quick->message, c.message);
        settle(30);
        EXPECT_EQ(title(), "Red");
    }

    // A failed write keeps the old file and opens the popup; an empty answer does nothing.
    const std::string before = fileBytes(folder + "red.ccf");
    ASSERT_EQ(popupResult(CQuickPresetSelector::kListFactory, 2), "");
    ASSERT_TRUE(runUntil([&] { return title() == "Blue"; }));
    CSystem::setReplaceFileFailAfter(10);
    ASSERT_EQ(fileEvent(CQuickPresetSelector::kEventPerformSavePreset, folder, "red.ccf"), "");
    EXPECT_TRUE(runUntil([&] { return quick->getSaveRequests().empty(); }));
    CSystem::setReplaceFileFailAfter(-1);
    EXPECT_EQ(quick->popups, popups + 1);
    EXPECT_EQ(quick->title, CQuickPresetSelector::kTitleFileSave);
    EXPECT_EQ(quick->message, CQuickPresetSelector::kErrFileWrite);
    EXPECT_EQ(fileBytes(folder + "red.ccf"), before);
    ASSERT_EQ(fileEvent(CQuickPresetSelector::kEventPerformSavePreset, folder, ""), "");
    ASSERT_EQ(fileEvent(CQuickPresetSelector::kEventPerformLoadPreset, folder, ""), "");
    EXPECT_TRUE(quick->getSaveRequests().empty());
}

// The product's row: the selector with the factory rows and the current scheme, its buttons' commands
// reach it, and the tag's class-info record holds the selector's own rows over the button's.
TEST_F(QuickPresetSelector, TheProductsRowAndTheRegistration) {
    CObject* row = add("uicolor-preset-selector", "colors", {}, main);
    ASSERT_NE(row, nullptr);
    auto* product = dynamic_cast<CQuickPresetSelector*>(row->findObject(S(".selector")));
    ASSERT_NE(product, nullptr);
    ASSERT_TRUE(runUntil(
        [&] { return product->isUIParamActive() && product->getRegistryListenerId() != kNoChannelId; }));
    CArray<CString*> items;
    product->fillList(0, items);
    EXPECT_EQ(items.size(), int32_t(kSchemes.size()));
    EXPECT_EQ(row->findObject(S(".button-save"))->getAttrString(kAttrTitle), S("Save"));
    EXPECT_EQ(row->findObject(S(".button-load"))->getAttrString(kAttrTitle), S("Load"));

    EXPECT_EQ((registrationProblems<CQuickPresetSelector>(
                  kTagQuickPresetSelector, CButton::initClassInfo,
                  {{CQuickPresetSelector::kAttrForcedTitle, RowKind::attribute},
                   {CQuickPresetSelector::kAttrForcedTitleFilter, RowKind::attribute},
                   {CQuickPresetSelector::kEventLoadPreset, RowKind::event},
                   {CQuickPresetSelector::kEventPerformLoadPreset, RowKind::eventParams},
                   {CQuickPresetSelector::kEventPerformSavePreset, RowKind::eventParams},
                   {CQuickPresetSelector::kEventSavePreset, RowKind::event},
                   {kEventSharedBanksUpdate, RowKind::event}})),
              "");
}

// The popup list end to end, with the product's popup-list template on a headless window system: a press
// on a drop-down opens the list of its rows; a click on a row delivers "popup-result" to the opener,
// whose commands act on it, and the list closes; a click on the row already selected only closes it.
class PopupList : public QuickPresetSelector {
protected:
    void SetUp() override {
        previousSystem = plat::setWindowSystem(&headless);
        // The windows' classes, before the document makes its opener and closer.
        ASSERT_EQ(registerCreatorTablesOnce(
                      {windowOpenerCreatorTable, windowCloserCreatorTable, windowRendererCreatorTable}),
                  "");
        QuickPresetSelector::SetUp();
        ASSERT_NE(add(kTagQuietWindow, "window-renderer", {}, main), nullptr);
    }
    void TearDown() override {
        QuickPresetSelector::TearDown();
        plat::setWindowSystem(previousSystem);
    }
    // The popup window an opener holds, or null.
    static CView* popupOf(CObject* opener) {
        for (CObject* child : opener->children)
            if (child->getShortName().toStdString().rfind(kPopupNamePrefix, 0) == 0)
                return dynamic_cast<CView*>(child);
        return nullptr;
    }
    static std::vector<std::string> shownRows(CTextView* list) {
        std::vector<std::string> out;
        for (int32_t i = 0; i < list->wrapper->getParagraphCount(); ++i)
            out.push_back(list->wrapper->getParagraph(i).text.toStdString());
        return out;
    }
    static std::string pointer(CTextView* list, const char* event, double y) {
        CEventParams params;
        params.findOrInsertC(kParamX)->value.setReal(1.0);
        params.findOrInsertC(kParamY)->value.setReal(y);
        params.findOrInsertC(kParamIsButtonL)->value.setInt(1);
        return errorText(list->runEvent(S(event), &params));
    }
    // Moves onto a row of the list, presses and releases there.
    static void click(CTextView* list, int32_t row) {
        list->wrapper->layout();
        const TParagraph& p = list->wrapper->getParagraph(row);
        const double y = p.startY + p.height * 0.5;
        EXPECT_EQ(pointer(list, kEventMouseMove, y), "");
        EXPECT_EQ(pointer(list, kEventMousePress, y), "");
        EXPECT_EQ(pointer(list, kEventMouseRelease, y), "");
    }
    // Presses the opener; the list that opens.
    CTextView* openList(CView* opener) {
        CEventParams press;
        press.findOrInsertC(kParamIsButtonL)->value.setInt(1);
        EXPECT_EQ(errorText(opener->runEvent(S(kEventMousePress), &press)), "");
        EXPECT_EQ(errorText(opener->runEvent(S(kEventMouseRelease), &press)), "");
        EXPECT_TRUE(runUntil([&] { return popupOf(opener) != nullptr; }));
        CView* popup = popupOf(opener);
        return popup ? dynamic_cast<CTextView*>(popup->findObject(S(".list"))) : nullptr;
    }

    plat::HeadlessWindowSystem headless{plat::HeadlessWindowSystem::Mode::Live};
    plat::WindowSystem* previousSystem = nullptr;
};

TEST_F(PopupList, TheQuickSelectorsListChoosesAPresetAndCloses) {
    CObject* row = add("uicolor-preset-selector", "colors", {}, main);
    ASSERT_NE(row, nullptr);
    auto* selector = dynamic_cast<CQuickPresetSelector*>(row->findObject(S(".selector")));
    ASSERT_NE(selector, nullptr);
    ASSERT_TRUE(runUntil(
        [&] { return selector->isUIParamActive() && !selector->getAttrString(kAttrTitle).isEmpty(); }));
    CTextView* list = openList(selector);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(shownRows(list), kSchemes);
    click(list, 4);
    EXPECT_TRUE(runUntil([&] { return selector->getAttrString(kAttrTitle) == S("Red"); }));
    EXPECT_TRUE(runUntil([&] { return popupOf(selector) == nullptr; })) << "the list closes";
    // Opened again, the list marks the scheme now shown with the arrow of the current row.
    list = openList(selector);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->wrapper->activeParagraph, 4);
    EXPECT_FALSE(list->getAttrString(CTextView::kAttrActiveParagraphPrefix).isEmpty());
}

TEST_F(PopupList, TheImpulseDropDownsListSelectsARowAndTheSelectedRowCloses) {
    auto* cab = dynamic_cast<CCabSelector*>(add("cab-selector", "cab-selector", {}, main));
    ASSERT_NE(cab, nullptr);
    ASSERT_TRUE(runUntil([&] { return cab->isUIParamActive() && cab->getCurrentIndex() >= 0; }));
    auto* button = dynamic_cast<CView*>(cab->findObject(S(".dropdown-button")));
    ASSERT_NE(button, nullptr);
    CTextView* list = openList(button);
    ASSERT_NE(list, nullptr);
    EXPECT_THAT(shownRows(list), ElementsAre("Tape 1", "Tape 1 B", "Tape 1 C", "Tape 2", "Tape 2 B",
                                             "Tape 2 C", "Tape 3", "Tape 4"))
        << "the rows without their ids";
    click(list, 6);
    EXPECT_TRUE(runUntil([&] { return cab->getCurrentIndex() == 7; }));
    EXPECT_TRUE(runUntil([&] { return popupOf(button) == nullptr; }));

    // Open again: the selected row is Tape 3's; clicking it closes the list and chooses nothing.
    list = openList(button);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->wrapper->selectedParagraph, 6);
    click(list, 6);
    EXPECT_TRUE(runUntil([&] { return popupOf(button) == nullptr; }));
    EXPECT_EQ(cab->getCurrentIndex(), 7);
}

// The scale selector's rows "shown text;scale" appear cut at ";"; the fifth row reaches the selector.
TEST_F(PopupList, TheScaleDropDownsListShowsTheCutRows) {
    CObject* scale = add("selector-scale", "scale", {}, main);
    ASSERT_NE(scale, nullptr);
    auto* button = dynamic_cast<CView*>(scale->findObject(S(".button")));
    ASSERT_NE(button, nullptr);
    CTextView* list = openList(button);
    ASSERT_NE(list, nullptr);
    EXPECT_THAT(shownRows(list), ElementsAre("80%", "90%", "100%", "110%", "125%", "150%", "175%"));
    click(list, 4);
    EXPECT_TRUE(runUntil([&] { return button->getAttrString(kAttrTitle) == S("125%"); }));
    EXPECT_TRUE(runUntil([&] { return popupOf(button) == nullptr; }));
}

} // namespace
} // namespace qel::test
