// The preset windows of the product's user-interface document on a started instance, with windows on a
// headless window system: the "Presets" button opens "ui:win-preset-manager", whose real buttons run the
// commands ("+" adds a bank, a delete asks in "ui:win-confirmation" first, every question names its
// command), whose button states and "Sort" follow the selection, and whose file errors are told in
// "ui:win-message"; the colour presets' "ui:presets", and the quick preset button's popup lists.
#include "Audio/CAudioParamRegistry.h"
#include "Core/CWriteSeqBuffer.h"
#include "Platform/Window.h"
#include "Support/FolderLockHolder.h"
#include "UI/CPresetManager.h"
#include "UI/CTextView.h"
#include "UI/CViewBaseCtlEvents.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/ControlsProductSupport.h"

#include <filesystem>
#include <fstream>
#include <memory>

namespace qel::test {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using Manager = CPresetManager;

constexpr const char* kBanksEntry = "shared-banks";
constexpr const char* kColorBanksEntry = "uicolor-presets-user";
constexpr const char* kEmphasisParam = "plugin.modMain.modDarAruva.emphasis";
constexpr const char* kMainButton = "button-popup-presets-main";
constexpr const char* kQuickButton = "button-popup-presets-quick";
constexpr const char* kColorPresetsTag = "ui:presets";
constexpr const char* kConfirmationTag = "ui:win-confirmation";
// Paths inside the windows, as the document names them.
constexpr const char* kBankButtonsPath = ".c.banks.buttons.";
constexpr const char* kPresetButtonsPath = ".c.presets.buttons.";
constexpr const char* kSortButtonPath = ".c.presets.caption-row.sort";
constexpr const char* kDialogConfirmPath = ".buttons.confirm";
constexpr const char* kDialogClosePath = ".buttons.close";
constexpr const char* kDialogMessagePath = ".message";
constexpr const char* kQuickListPath = ".dynlist-presets";
constexpr const char* kPopupListTag = "ui:window-app-popup-list";
constexpr const char* kPopupListRowsPath = ".list";
// Window attributes a request gives.
constexpr const char* kAttrTitleMessage = "title-message";
constexpr const char* kAttrTitleConfirm = "title-confirm";
constexpr const char* kAttrTitleClose = "title-close";
constexpr const char* kAttrConfirmEvent = "confirm-event";
constexpr const char* kAttrOwnerWindow = "owner-window";
constexpr const char* kAttrStoreNameUser = "store-name-user";
// The start of the renderer's line about its first frame (CWindowRendererPaint.cpp).
constexpr const char* kMsgFirstRender = "First render time: ";

class PresetWindows : public ControlsProductSuite {
protected:
    void SetUp() override {
        ASSERT_EQ(registerCreatorTablesOnce({controlsCreatorTable, viewCreatorTable, valueListCreatorTable,
                                             dynListCreatorTable, windowRendererCreatorTable,
                                             windowOpenerCreatorTable, windowCloserCreatorTable}),
                  "");
        // Every case starts from empty stores (cases may share a process).
        destroyAppDataStores();
        {
            CAppDataLocal local{CString(kAppDataMaker), CString(kAppDataGroup), CString(kAppDataProduct)};
            CAppDataGlobal global{CString(kAppDataMaker), CString(kAppDataGroup)};
            for (CAppData* store : {static_cast<CAppData*>(&local), static_cast<CAppData*>(&global)}) {
                store->initFolders();
                std::error_code ignored;
                // remove_all: an earlier case may leave a folder in an item's place.
                fs::remove_all(store->getPrimaryFolder().toStdString() + kBanksEntry, ignored);
                fs::remove_all(store->getPrimaryFolder().toStdString() + kColorBanksEntry, ignored);
            }
        }
        // Windows open on a headless system that shares the fixture's loop.
        previousLoop = plat::setUiRunLoop(&loop);
        windows = std::make_unique<plat::HeadlessWindowSystem>(plat::HeadlessWindowSystem::Mode::Live);
        previousSystem = plat::setWindowSystem(windows.get());
        UIProductTest::SetUp();
        // Nor a selection that an earlier case of the process stored.
        appDataLocal()->writeString(S(Manager::kSelectionItem), S(""), nullptr);
        console = std::make_unique<CConsoleCapture>();
        registry = core->getRegistry();
        ASSERT_NE(registry, nullptr);
        files = fs::temp_directory_path().string() + "/preset-windows-" + std::to_string(getpid()) + "/";
        fs::create_directories(files);

        // The document's main window with the two preset buttons in its title bar.
        mainWindow = dynamic_cast<CView*>(editor->findObject(S("ui.main-window")));
        ASSERT_NE(mainWindow, nullptr);
        mainButton =
            dynamic_cast<CButton*>(mainWindow->findObject(S(std::string(".title-bar.") + kMainButton)));
        ASSERT_NE(mainButton, nullptr);
        settle(50);
    }

    void TearDown() override {
        console.reset();
        UIProductTest::TearDown();
        editor = nullptr;
        plat::setWindowSystem(previousSystem);
        windows.reset();
        plat::setUiRunLoop(previousLoop);
        std::error_code ignored;
        fs::remove_all(files, ignored);
    }

    static std::string press(CObject* view, const char* down = kEventMousePress,
                             const char* up = kEventMouseRelease) {
        CEventParams params;
        std::string error = errorText(view->runEvent(S(down), &params));
        error += errorText(view->runEvent(S(up), &params));
        return error;
    }
    static std::string rightClick(CObject* view) {
        return press(view, kEventMousePressR, kEventMouseReleaseR);
    }

    // The first child of parent that is a T, or null.
    template <class T> static T* childOf(CObject* parent) {
        for (CObject* child : parent->children)
            if (auto* typed = dynamic_cast<T*>(child)) return typed;
        return nullptr;
    }
    // The window of a tag that a view opened (its child), or null.
    static CView* windowOf(CObject* opener, const char* tag) {
        for (CObject* child : opener->children)
            if (child->tag == S(tag) || child->templateSource) {
                if (auto* view = dynamic_cast<CView*>(child); view && view->getAttrBool(kAttrIsRootView))
                    return view;
            }
        return nullptr;
    }

    // Clicks "Presets" and waits for the manager's registry updates.
    Manager* openManager() {
        EXPECT_EQ(press(mainButton), "");
        auto* manager = childOf<Manager>(mainButton);
        EXPECT_NE(manager, nullptr) << "the button opens the preset manager";
        if (!manager) return nullptr;
        EXPECT_TRUE(runUntil([&] { return !manager->getRegistryId().isEmpty(); }));
        settle(30);
        return manager;
    }
    static CButton* button(Manager* manager, const char* row, const char* name) {
        return dynamic_cast<CButton*>(manager->findObject(S(std::string(row) + name)));
    }
    void choose(Manager* manager, int32_t bank, int32_t preset = -1) {
        manager->getBankList()->wrapper->setSelectedParagraph(bank);
        ASSERT_EQ(errorText(manager->runEvent(S(Manager::kEventPresetUpdate))), "");
        if (preset < 0) return;
        manager->getPresetList()->wrapper->setSelectedParagraph(preset);
        ASSERT_EQ(errorText(manager->runEvent(S(Manager::kEventPresetUpdate))), "");
    }
    static Names paragraphs(const CTextView* view) {
        Names out;
        for (int32_t i = 0; view && view->wrapper && i < view->wrapper->getParagraphCount(); ++i)
            out.push_back(view->wrapper->getParagraph(i).sourceText.toStdString());
        return out;
    }
    static Names userBanks(const Manager* manager) {
        Names out;
        for (const CAudioPresetBank* b : manager->getUserBanks()) out.push_back(b->name.toStdString());
        return out;
    }
    static void storeBanks(const char* entry,
                           std::vector<std::pair<const char*, std::vector<const char*>>> banks,
                           bool global = false) {
        COwnedArray<CAudioPresetBank> list;
        for (const auto& [name, presets] : banks) {
            auto* bank = new CAudioPresetBank();
            bank->name = name;
            for (const char* p : presets) bank->addPreset()->name = p;
            list.add(bank);
        }
        CWriteSeqBuffer record;
        EXPECT_EQ(errorText(CAudioPresetBank::saveList(record, list)), "");
        CArray<uint8_t> bytes;
        record.getData(bytes);
        CAppData* store = global ? static_cast<CAppData*>(appDataGlobal()) : appDataLocal();
        store->writeData(S(entry), bytes, nullptr, kAppDataTypeList);
    }
    // A click on the middle of a row of a list, in the view's coordinates.
    static std::string clickRow(CTextView* rows, int32_t row) {
        rows->wrapper->layout();
        const TParagraph& p = rows->wrapper->getParagraph(row);
        CEventParams at;
        at.findOrInsertC(kParamX)->value.setReal(1.0);
        at.findOrInsertC(kParamY)->value.setReal(p.startY + p.height * 0.5);
        std::string error = errorText(rows->runEvent(S(kEventMouseMove), &at));
        error += errorText(rows->runEvent(S(kEventMousePress), &at));
        error += errorText(rows->runEvent(S(kEventMouseRelease), &at));
        return error;
    }
    // The console lines so far other than the renderers' timing lines: what the windows' documents and
    // commands reported.
    std::vector<std::string> reports() const {
        std::vector<std::string> out;
        const std::string open = std::string(kMsgOpenWindow).substr(0, std::string(kMsgOpenWindow).find('%'));
        for (const std::string& line : console->lines())
            if (line.find(open) == std::string::npos && line.find(kMsgFirstRender) == std::string::npos)
                out.push_back(line);
        return out;
    }
    // Waits until the object at path is gone (a window's close handshake ends with its destruction).
    bool gone(const std::string& path) {
        return runUntil([&] { return editor->findObject(S(path)) == nullptr; });
    }

    std::unique_ptr<CConsoleCapture> console; // from the document's load on
    std::unique_ptr<plat::HeadlessWindowSystem> windows;
    plat::RunLoop* previousLoop = nullptr;
    plat::WindowSystem* previousSystem = nullptr;
    CAudioParamRegistry* registry = nullptr;
    CView* mainWindow = nullptr;
    CButton* mainButton = nullptr;
    std::string files;
};

TEST_F(PresetWindows, ThePresetsButtonOpensAndClosesTheManager) {
    Manager* manager = openManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->getAttrString(kAttrTitle), S("Preset Manager"));
    EXPECT_EQ(manager->getAttrString(kAttrWindowAlignment), S("bottom-center"));
    EXPECT_EQ(manager->getAttrString(Manager::kAttrFilenamePrefix), S("ZORVAMagStage_"));
    EXPECT_EQ(paragraphs(manager->getBankList()), (Names{"Session Bank", "Factory ROM"}));
    EXPECT_EQ(manager->getPresetList()->wrapper->getParagraphCount(),
              registry->getSessionBank()->presets.size());
    // The current program's row is marked once the list has heard it (later under a slow sanitizer).
    EXPECT_TRUE(runUntil(
        [&] { return manager->getPresetList()->wrapper->activeParagraph == registry->getCurrentProgram(); }));
    auto* renderer = dynamic_cast<CWindowRenderer*>(manager->findObject(S(".window-renderer")));
    ASSERT_NE(renderer, nullptr);
    ASSERT_TRUE(runUntil([&] { return renderer->nativeWindow != nullptr; })) << "its window opens";
    // Below the button, centred on the main window ("bottom-center").
    auto* mainRenderer = dynamic_cast<CWindowRenderer*>(mainWindow->findObject(S(".window-renderer")));
    ASSERT_TRUE(mainRenderer && mainRenderer->nativeWindow);
    const plat::Rect main = mainRenderer->nativeWindow->frame();
    const plat::Rect own = renderer->nativeWindow->frame();
    const TAreaRect& opener = mainButton->area->totalBox;
    EXPECT_EQ(own.x, main.x + (main.w - own.w) / 2);
    EXPECT_EQ(own.y, main.y + opener.y + opener.height);

    // A second click later than the double-click time closes it.
    const std::string path = manager->getFullName().toStdString();
    settle(450);
    ASSERT_EQ(press(mainButton), "");
    EXPECT_TRUE(gone(path)) << "a second click closes it";
    EXPECT_EQ(childOf<Manager>(mainButton), nullptr);
    EXPECT_EQ(reports(), std::vector<std::string>{}) << "the windows load without a report";
}

// Both lists of the manager scroll by a bar along their right edge, which opens once a bank's rows
// overflow the list (the factory bank's presets).
TEST_F(PresetWindows, TheManagersListsScrollByTheirBars) {
    Manager* manager = openManager();
    ASSERT_NE(manager, nullptr);
    for (CTextView* rows : {manager->getBankList(), manager->getPresetList()}) {
        ASSERT_NE(rows, nullptr);
        SCOPED_TRACE(rows->getFullName().toStdString());
        EXPECT_NE(dynamic_cast<CView*>(rows->findObject(S(".scroller-v.bar"))), nullptr);
    }
    ASSERT_EQ(clickRow(manager->getBankList(), 1), "");
    CTextView* presets = manager->getPresetList();
    ASSERT_TRUE(runUntil([&] { return presets->wrapper->getParagraphCount() > 1; }));
    auto* track = dynamic_cast<CView*>(presets->findObject(S(".scroller-v")));
    ASSERT_NE(track, nullptr);
    if (presets->getAttrReal(kAttrRatioY) < 1.0) {
        EXPECT_TRUE(runUntil([&] { return track->area->totalBox.width >= 22.0; }));
    }
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

TEST_F(PresetWindows, PlusAddsABankAndADeleteAsksFirst) {
    Manager* manager = openManager();
    ASSERT_NE(manager, nullptr);
    ASSERT_EQ(press(button(manager, kBankButtonsPath, Manager::kButtonAdd)), "");
    ASSERT_EQ(rightClick(button(manager, kBankButtonsPath, Manager::kButtonAdd)), "");
    ASSERT_TRUE(runUntil([&] { return paragraphs(manager->getBankList()).size() == 4; }));
    EXPECT_EQ(userBanks(manager), (Names{"Bank", "Bank"}));
    settle(30);
    EXPECT_EQ(manager->getBankList()->wrapper->selectedParagraph, Manager::kFirstUserBank)
        << "the right button inserts before the selected bank";
    CTextView* bankList = manager->getBankList();
    ASSERT_TRUE(runUntil([&] { return !bankList->editBoxName.isEmpty(); }))
        << "the new bank's name editor opens";
    EXPECT_EQ(bankList->editedParagraph, Manager::kFirstUserBank);
    EXPECT_NE(manager->findObject(bankList->editBoxName), nullptr);

    // Cancel keeps the bank; confirm deletes it. Either closes the question.
    CButton* remove = button(manager, kBankButtonsPath, Manager::kButtonDelete);
    for (const bool confirmed : {false, true}) {
        SCOPED_TRACE(confirmed ? "confirmed" : "cancelled");
        ASSERT_EQ(press(remove), "");
        CView* question = windowOf(remove, kConfirmationTag);
        ASSERT_NE(question, nullptr) << "the delete button asks first";
        EXPECT_EQ(userBanks(manager).size(), 2u);
        EXPECT_EQ(question->getAttrBool(kAttrIsModalWindow), true);
        EXPECT_EQ(paragraphs(dynamic_cast<CTextView*>(question->findObject(S(kDialogMessagePath)))),
                  Names{"Are you sure you want to delete selected bank?"});
        auto* yes = dynamic_cast<CButton*>(question->findObject(S(kDialogConfirmPath)));
        auto* no = dynamic_cast<CButton*>(question->findObject(S(kDialogClosePath)));
        ASSERT_TRUE(yes && no);
        EXPECT_EQ(yes->getAttrString(kAttrTitle), S("Delete"));
        EXPECT_EQ(no->getAttrString(kAttrTitle), S("Cancel"));
        const std::string path = question->getFullName().toStdString();
        ASSERT_EQ(press(confirmed ? yes : no), "");
        EXPECT_TRUE(gone(path)) << "the question closes";
        settle(30);
        EXPECT_EQ(userBanks(manager).size(), confirmed ? 1u : 2u);
    }
    EXPECT_EQ(paragraphs(manager->getBankList()), (Names{"Session Bank", "Factory ROM", "Bank"}));
}

// The eleven disabled flags and the hidden "Sort", read from the document's own buttons.
TEST_F(PresetWindows, ButtonStatesOfTheRealButtons) {
    storeBanks(kBanksEntry, {{"Empty", {}}, {"One", {"dove:A"}}, {"Two", {"dove:A", "dove:B"}}});
    Manager* manager = openManager();
    ASSERT_NE(manager, nullptr);
    const int32_t current = registry->getCurrentProgram();
    struct TCase {
        const char* what;
        int32_t bank, preset;
        std::vector<bool> disabled; // bank add, delete, load, save; preset add, delete, replace, load,
                                    // save, activate, set-default
        bool sortHidden;
    } cases[] = {
        {"Session Bank, current program", 0, current, {0, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0}, true},
        {"Session Bank, another program", 0, current + 1, {0, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0}, true},
        {"Factory ROM", 1, 0, {0, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0}, true},
        {"user bank without presets", 2, -1, {0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 1}, true},
        {"user bank of one preset", 3, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"user bank of two presets", 4, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
    };
    const std::vector<std::pair<const char*, const char*>> buttons = {
        {kBankButtonsPath, Manager::kButtonAdd},         {kBankButtonsPath, Manager::kButtonDelete},
        {kBankButtonsPath, Manager::kButtonLoad},        {kBankButtonsPath, Manager::kButtonSave},
        {kPresetButtonsPath, Manager::kButtonAdd},       {kPresetButtonsPath, Manager::kButtonDelete},
        {kPresetButtonsPath, Manager::kButtonReplace},   {kPresetButtonsPath, Manager::kButtonLoad},
        {kPresetButtonsPath, Manager::kButtonSave},      {kPresetButtonsPath, Manager::kButtonActivate},
        {kPresetButtonsPath, Manager::kButtonSetDefault}};
    auto* sort = dynamic_cast<CView*>(manager->findObject(S(kSortButtonPath)));
    ASSERT_NE(sort, nullptr);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        choose(manager, c.bank, c.preset);
        std::vector<bool> disabled;
        for (const auto& [row, name] : buttons) {
            CButton* b = button(manager, row, name);
            ASSERT_NE(b, nullptr) << row << name;
            disabled.push_back(b->isDisabledHere());
        }
        EXPECT_EQ(disabled, c.disabled);
        EXPECT_EQ(manager->getAttrBool(Manager::kAttrIsSortButtonHidden), c.sortHidden);
        EXPECT_EQ(sort->getAttrBool(kAttrIsHidden), c.sortHidden) << "the Sort button follows the manager";
    }
}

// Another program holds the banks' lock: a confirmed delete waits for it, and meanwhile every command of
// the document's window that edits the banks is off (Sort too, still shown) while Save, Activate and
// Set as Default stay on; the bottom line says why, whatever lies under the pointer. Once the delete is
// made the commands and the hints come back.
TEST_F(PresetWindows, WhileAnEditWaitsItsWindowsEditCommandsAreOffAndItsBottomLineSaysWhy) {
    storeBanks(kBanksEntry, {{"Two", {"dove:A", "dove:B"}}});
    Manager* manager = openManager();
    ASSERT_NE(manager, nullptr);
    choose(manager, Manager::kFirstUserBank, 0);
    auto holder = std::make_unique<FolderLockHolder>(appDataLocal()->getPrimaryFolder().toStdString());
    ASSERT_TRUE(holder->held());
    CButton* remove = button(manager, kPresetButtonsPath, Manager::kButtonDelete);
    ASSERT_EQ(press(remove), "");
    CView* question = windowOf(remove, kConfirmationTag);
    ASSERT_NE(question, nullptr);
    ASSERT_EQ(press(question->findObject(S(kDialogConfirmPath))), "");
    ASSERT_EQ(manager->getWaitingChangeCount(), 1u);
    const std::vector<std::pair<const char*, const char*>> offWhileWaiting = {
        {kBankButtonsPath, Manager::kButtonAdd},      {kBankButtonsPath, Manager::kButtonDelete},
        {kBankButtonsPath, Manager::kButtonLoad},     {kPresetButtonsPath, Manager::kButtonAdd},
        {kPresetButtonsPath, Manager::kButtonDelete}, {kPresetButtonsPath, Manager::kButtonReplace},
        {kPresetButtonsPath, Manager::kButtonLoad}};
    const std::vector<std::pair<const char*, const char*>> onWhileWaiting = {
        {kBankButtonsPath, Manager::kButtonSave},
        {kPresetButtonsPath, Manager::kButtonSave},
        {kPresetButtonsPath, Manager::kButtonActivate},
        {kPresetButtonsPath, Manager::kButtonSetDefault}};
    auto* sort = dynamic_cast<CButton*>(manager->findObject(S(kSortButtonPath)));
    auto* status = manager->findObject(S(".window-status.hint"));
    ASSERT_TRUE(sort && status);
    for (const auto& [row, name] : offWhileWaiting)
        EXPECT_TRUE(button(manager, row, name)->isDisabledHere()) << row << name;
    for (const auto& [row, name] : onWhileWaiting)
        EXPECT_FALSE(button(manager, row, name)->isDisabledHere()) << row << name;
    EXPECT_FALSE(sort->getAttrBool(kAttrIsHidden)) << "two presets: Sort is shown";
    EXPECT_TRUE(sort->isDisabledHere());
    // The pointer comes over a button with a hint of its own: the line still says why.
    CButton* save = button(manager, kPresetButtonsPath, Manager::kButtonSave);
    ASSERT_EQ(errorText(manager->windowSharedData->setHintSource(save, nullptr)), "");
    EXPECT_EQ(status->getAttrString(kAttrTitle), S(Manager::kMsgBanksInUse));
    EXPECT_EQ(paragraphs(manager->getPresetList()), (Names{"A", "B"})) << "nothing is made yet";
    ASSERT_TRUE(holder->release());
    holder.reset();
    ASSERT_TRUE(runUntil([&] { return manager->getWaitingChangeCount() == 0; })) << "the frames make it";
    settle(30);
    EXPECT_EQ(paragraphs(manager->getPresetList()), Names{"B"});
    EXPECT_EQ(status->getAttrString(kAttrTitle), save->getAttrString(kAttrHint)) << "the hints come back";
    for (const auto& [row, name] : offWhileWaiting)
        EXPECT_FALSE(button(manager, row, name)->isDisabledHere()) << row << name;
    EXPECT_FALSE(sort->isDisabledHere());
}

// A click on the bank already selected opens its name box after a short wait; a command pressed within
// that wait (the preset "+") ends it, so that the name typed next goes to the new preset's box, not to
// the bank.
TEST_F(PresetWindows, ACommandPressedAfterAClickOnTheSelectedBankTakesTheNameTypedNext) {
    storeBanks(kBanksEntry, {{"bank", {"dove:A"}}});
    Manager* manager = openManager();
    ASSERT_NE(manager, nullptr);
    choose(manager, Manager::kFirstUserBank, 0);
    CTextView* banks = manager->getBankList();
    const double delay = banks->getAttrReal(CTextView::kAttrParagraphClickEditDelay);
    ASSERT_GT(delay, 0.3);
    // Alone, the click opens the bank's name box once its wait is over.
    ASSERT_EQ(clickRow(banks, Manager::kFirstUserBank), "");
    ASSERT_TRUE(runUntil([&] { return banks->paragraphBeingEdited() == Manager::kFirstUserBank; }));
    banks->closeEditBox();
    settle(int(delay * 1000));
    // The click, then the "+" half-way through the wait.
    ASSERT_EQ(clickRow(banks, Manager::kFirstUserBank), "");
    settle(int(delay * 500));
    ASSERT_EQ(press(button(manager, kPresetButtonsPath, Manager::kButtonAdd)), "");
    CTextView* presets = manager->getPresetList();
    ASSERT_TRUE(runUntil([&] { return presets->paragraphBeingEdited() == 1; })) << "the new preset's box";
    settle(int(delay * 1500));
    EXPECT_EQ(banks->paragraphBeingEdited(), -1) << "the bank's box opens no more";
    EXPECT_EQ(presets->paragraphBeingEdited(), 1);
}

// A preset's name typed in its box and the preset "+" pressed, through the window system as a user does:
// the press takes the keyboard from the box, whose name is given first. With the banks' lock held by
// another program the name waits and the "+" goes off under the pointer: it is not made (not once the
// lock is free either) and the user is told at once. With the lock free both are made.
TEST_F(PresetWindows, APlusPressedWhileANameBoxIsOpenIsMadeAfterTheNameOrTold) {
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "the lock held" : "the lock free");
        storeBanks(kBanksEntry, {{"bank", {"dove:p0", "dove:p1"}}});
        Manager* manager = openManager();
        ASSERT_NE(manager, nullptr);
        choose(manager, Manager::kFirstUserBank, 1);
        CTextView* presets = manager->getPresetList();
        ASSERT_EQ(errorText(manager->runEvent(S(Manager::kEventPresetCanRename))), ""); // the click and wait
        ASSERT_TRUE(runUntil([&] { return !presets->editBoxName.isEmpty(); })) << "the name box opens";
        for (const char32_t c : std::u32string(U"ren"))
            windows->key(plat::Key::Character, std::u32string(1, c));
        settle(30);
        std::unique_ptr<FolderLockHolder> holder;
        if (held)
            holder = std::make_unique<FolderLockHolder>(appDataLocal()->getPrimaryFolder().toStdString());
        CButton* add = button(manager, kPresetButtonsPath, Manager::kButtonAdd);
        CWindowRenderer* window = manager->getWindowRenderer();
        ASSERT_TRUE(add && window && window->nativeWindow);
        const plat::Rect frame = window->nativeWindow->frame();
        const TAreaRect& box = add->area->totalBox;
        windows->moveTo({frame.x + box.x + box.width / 2, frame.y + box.y + box.height / 2});
        settle(30);
        const size_t before = reports().size();
        windows->press(plat::kButtonLeft);
        settle(30);
        EXPECT_EQ(add->isDisabledHere(), held) << "off under the pointer while the name waits";
        if (holder) {
            // Free again, the name given and the "+" on, before the button comes up: still nothing is made.
            ASSERT_TRUE(holder->release());
            ASSERT_TRUE(runUntil([&] { return !add->isDisabledHere(); }));
        }
        windows->release(plat::kButtonLeft);
        ASSERT_TRUE(runUntil(
            [&] { return manager->getWaitingChangeCount() == 0 && manager->getRequests().empty(); }));
        settle(100);
        const Names expected = held ? Names{"p0", "ren"} : Names{"p0", "ren", "Default"};
        EXPECT_EQ(paragraphs(presets), expected);
        int told = 0;
        const std::vector<std::string> lines = reports();
        for (size_t i = before; i < lines.size(); ++i)
            told += lines[i].find(Manager::kMsgPressedWhileWaiting) != std::string::npos ? 1 : 0;
        EXPECT_EQ(told, held ? 1 : 0);
        ASSERT_EQ(errorText(manager->runEvent(S(kEventCloseWindow))), "");
        settle(100);
    }
}

// Each question of the manager's buttons, with its texts and the command it confirms; closed unanswered.
TEST_F(PresetWindows, EveryQuestionNamesItsCommand) {
    storeBanks(kBanksEntry, {{"Two", {"dove:A", "dove:B"}}});
    Manager* manager = openManager();
    ASSERT_NE(manager, nullptr);
    choose(manager, Manager::kFirstUserBank, 0);
    struct TCase {
        const char* button;
        const char* title;
        const char* message;
        const char* confirm;
        const char* event;
    } cases[] = {
        {"c.banks.buttons.delete", "Delete bank?", "Are you sure you want to delete selected bank?", "Delete",
         Manager::kEventBankDelete},
        {"c.presets.buttons.delete", "Delete preset?", "Are you sure you want to delete selected preset?",
         "Delete", Manager::kEventPresetDelete},
        {"c.presets.buttons.replace", "Update preset?", "Are you sure you want to update selected preset?",
         "Update", Manager::kEventPresetReplace},
        {"c.presets.buttons.set-default", "Set as Default?", "Use this preset as default preset?",
         "Set as Default", Manager::kEventPresetSetDefault},
        {"c.presets.caption-row.sort", "Sort presets?",
         "This function sorts presets in alphabetical order.[BR]This operation cannot be undone.",
         "Sort Presets", Manager::kEventBankSort},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.button);
        auto* opener = dynamic_cast<CButton*>(manager->findObject(S(std::string(".") + c.button)));
        ASSERT_NE(opener, nullptr);
        ASSERT_EQ(press(opener), "");
        CView* question = windowOf(opener, kConfirmationTag);
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question->getAttrString(kAttrTitle), S(c.title));
        EXPECT_EQ(question->getAttrString(kAttrTitleMessage), S(c.message));
        EXPECT_EQ(question->getAttrString(kAttrTitleConfirm), S(c.confirm));
        EXPECT_EQ(question->getAttrString(kAttrTitleClose), S("Cancel"));
        EXPECT_EQ(question->getAttrString(kAttrConfirmEvent), S(c.event));
        EXPECT_EQ(question->getAttrString(kAttrOwnerWindow), manager->getFullName());
        const std::string path = question->getFullName().toStdString();
        ASSERT_EQ(press(question->findObject(S(kDialogClosePath))), "");
        EXPECT_TRUE(gone(path));
    }
    EXPECT_EQ(userBanks(manager), Names{"Two"});
    EXPECT_EQ(manager->getUserBanks()[0]->presets.size(), 2) << "nothing was confirmed";
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

// A file that does not load is told in the message window; every error command of the manager names its
// title and text.
TEST_F(PresetWindows, FileErrorsAreToldInTheMessageWindow) {
    Manager* manager = openManager();
    ASSERT_NE(manager, nullptr);
    std::ofstream(files + "text.cbf") << "not a bank";
    CEventParams load;
    load.findOrInsertC(kParamFilename)->value.setString(S("text.cbf"));
    load.findOrInsertC(kParamPath)->value.setString(S(files));
    ASSERT_EQ(errorText(manager->runEvent(S(Manager::kEventPerformBankLoad), &load)), "");
    EXPECT_TRUE(userBanks(manager).empty()) << "nothing was loaded";
    struct TCase {
        const char* event;
        const char* title;
        const char* message;
    } cases[] = {
        {nullptr, "Bank file load", "Unsupported file or file read error."}, // the load above
        {Manager::kEventErrorBankLoad, "Bank file load", "Unsupported file or file read error."},
        {Manager::kEventErrorBankSave, "Bank file save", "File write error."},
        {Manager::kEventErrorPresetLoad, "Preset file load", "Unsupported file or file read error."},
        {Manager::kEventErrorPresetSave, "Preset file save", "File write error."},
        {Manager::kEventErrorPresetType, "Preset file load", "Unsupported preset type."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.event ? c.event : "a bank file of text");
        if (c.event) {
            ASSERT_EQ(errorText(manager->runCommand(S(c.event), nullptr)), "");
        }
        CView* message = windowOf(manager, "ui:win-message");
        ASSERT_NE(message, nullptr) << "the message window opens";
        EXPECT_EQ(message->getAttrString(kAttrTitle), S(c.title));
        EXPECT_EQ(paragraphs(dynamic_cast<CTextView*>(message->findObject(S(kDialogMessagePath)))),
                  Names{c.message});
        EXPECT_EQ(message->findObject(S(kDialogConfirmPath)), nullptr) << "a message has one button";
        auto* close = dynamic_cast<CButton*>(message->findObject(S(kDialogClosePath)));
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(close->getAttrString(kAttrTitle), S("Close"));
        const std::string path = message->getFullName().toStdString();
        ASSERT_EQ(press(close), "");
        EXPECT_TRUE(gone(path));
    }
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

// Every message the manager shows in its message window (each error command, and a refusal that names a
// cap, the longest it says) is read whole: its text fits the message view, at scales 1.0 and 1.75.
TEST_F(PresetWindows, EveryMessageOfTheManagerFitsItsWindowAtEachScale) {
    struct TCase {
        const char* event;
        const char* said; // the refusal the command forwards, or none
    } cases[] = {
        {Manager::kEventErrorBankLoad, nullptr},
        {Manager::kEventErrorBankLoad,
         "The bank file is refused: it holds 10001 presets; a bank may hold 10000."},
        {Manager::kEventErrorBankSave, nullptr},
        {Manager::kEventErrorPresetLoad, nullptr},
        {Manager::kEventErrorPresetSave, nullptr},
        {Manager::kEventErrorPresetType, nullptr},
    };
    Manager* manager = openManager();
    ASSERT_NE(manager, nullptr);
    for (const double scale : {1.0, 1.75}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        // Each message window takes the editor's scale when it opens.
        ASSERT_EQ(errorText(editor->setAttributeDouble(S(kAttrVisualScale), scale, true)), "");
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.event) + (c.said ? " (a refusal)" : ""));
            CEventParams said;
            if (c.said) said.findOrInsertC(kAttrTitleMessage)->value.setString(S(c.said));
            ASSERT_EQ(errorText(manager->runCommand(S(c.event), c.said ? &said : nullptr)), "");
            CView* message = windowOf(manager, "ui:win-message");
            ASSERT_NE(message, nullptr);
            settle(50);
            EXPECT_DOUBLE_EQ(message->getTotalScale(), scale);
            auto* text = dynamic_cast<CTextView*>(message->findObject(S(kDialogMessagePath)));
            ASSERT_NE(text, nullptr);
            double width = 0.0, height = 0.0;
            text->wrapper->getTextSize(&width, &height);
            EXPECT_GT(width, 0.0);
            EXPECT_LE(width, text->wrapper->wrapWidth) << "the text is cut at the window's edge";
            EXPECT_LE(height, text->wrapper->availableHeight) << "the text is cut at the window's bottom";
            const std::string path = message->getFullName().toStdString();
            ASSERT_EQ(press(message->findObject(S(kDialogClosePath))), "");
            EXPECT_TRUE(gone(path));
        }
    }
}

// The colour presets' window: one bank of the global store, four preset buttons and no bank list, so
// its buttons follow the preset selection alone.
TEST_F(PresetWindows, TheColourPresetsWindowShowsOneBank) {
    CView* opener = dynamic_cast<CView*>(add(kTagView, "colour-presets",
                                             {{kAttrParamRegistry, "plugin.param-registry-uicolor"},
                                              {kAttrStoreNameUser, kColorBanksEntry},
                                              {"placement", "left"}},
                                             mainWindow));
    ASSERT_NE(opener, nullptr);
    struct TCase {
        const char* what;
        std::vector<const char*> presets;
        Names shown;
        std::vector<bool> disabled; // activate, add, delete, replace
        bool sortHidden;
    } cases[] = {
        {"no presets", {}, {"<no items>"}, {true, false, true, true}, true},
        {"two presets", {"QLUS:Warm", "QLUS:Cold"}, {"Warm", "Cold"}, {false, false, false, false}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        storeBanks(kColorBanksEntry, {{"Colours", c.presets}}, true);
        CEventParams params;
        params.findOrInsertC(kParamPopupTag)->value.setString(S(kColorPresetsTag));
        ASSERT_EQ(errorText(opener->runEvent(S(kEventPopupToggle), &params)), "");
        auto* manager = childOf<Manager>(opener);
        ASSERT_NE(manager, nullptr);
        ASSERT_TRUE(runUntil([&] { return !manager->getRegistryId().isEmpty(); }));
        settle(30);
        EXPECT_EQ(manager->getAttrString(kAttrTitle), S("UI Color Presets"));
        EXPECT_EQ(manager->getBankList(), nullptr);
        EXPECT_EQ(paragraphs(manager->getPresetList()), c.shown);
        std::vector<bool> disabled;
        for (const char* name : {Manager::kButtonActivate, Manager::kButtonAdd, Manager::kButtonDelete,
                                 Manager::kButtonReplace}) {
            CButton* b = button(manager, kPresetButtonsPath, name);
            ASSERT_NE(b, nullptr) << name;
            disabled.push_back(b->isDisabledHere());
        }
        EXPECT_EQ(disabled, c.disabled);
        EXPECT_EQ(manager->getAttrBool(Manager::kAttrIsSortButtonHidden), c.sortHidden);
        for (const char* name : {Manager::kButtonLoad, Manager::kButtonSave, Manager::kButtonSetDefault})
            EXPECT_EQ(button(manager, kPresetButtonsPath, name), nullptr) << name;
        EXPECT_EQ(manager->findObject(S(kSortButtonPath)), nullptr);
        // The same request again, later than the double-click time, closes the window.
        const std::string path = manager->getFullName().toStdString();
        settle(450);
        ASSERT_EQ(errorText(opener->runEvent(S(kEventPopupToggle), &params)), "");
        ASSERT_TRUE(gone(path));
    }
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

// The quick button drops the banks as a popup list; a bank opens its presets beside it, and the
// preset clicked there reaches the button's list as "activate-preset".
TEST_F(PresetWindows, TheQuickButtonsListActivatesTheChosenPreset) {
    auto* quick =
        dynamic_cast<CButton*>(add(kQuickButton, kQuickButton, {{"placement", "left"}}, mainWindow));
    ASSERT_NE(quick, nullptr);
    auto* presets = dynamic_cast<CDynListPresets*>(quick->findObject(S(kQuickListPath)));
    ASSERT_NE(presets, nullptr);
    ASSERT_TRUE(runUntil([&] { return presets->getSelectedItem(1) >= 0; }))
        << "the registry's programs arrive";
    hostWrite(kEmphasisParam, 0, 10.0);
    settle(30);

    ASSERT_EQ(press(quick), "");
    CView* banks = windowOf(quick, kPopupListTag);
    ASSERT_NE(banks, nullptr) << "a press opens the popup list";
    auto* bankRows = dynamic_cast<CTextView*>(banks->findObject(S(kPopupListRowsPath)));
    ASSERT_NE(bankRows, nullptr);
    EXPECT_EQ(paragraphs(bankRows), (Names{"Session Bank", "Factory ROM"}));
    EXPECT_EQ(bankRows->wrapper->selectedParagraph, -1);

    ASSERT_EQ(clickRow(bankRows, 1), "");
    CView* factory = windowOf(bankRows, kPopupListTag);
    ASSERT_NE(factory, nullptr) << "the bank opens its presets";
    auto* presetRows = dynamic_cast<CTextView*>(factory->findObject(S(kPopupListRowsPath)));
    ASSERT_NE(presetRows, nullptr);
    EXPECT_EQ(int32_t(paragraphs(presetRows).size()), registry->getFactoryBank()->presets.size());
    ASSERT_EQ(clickRow(presetRows, 3), "");
    ASSERT_TRUE(runUntil([&] { return audioValue(kEmphasisParam, 0) == 18.0; }))
        << "factory preset 3 sets the emphasis";
}

} // namespace
} // namespace qel::test
