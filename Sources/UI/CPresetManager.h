// qel::CPresetManager ("ui:preset-manager"): the preset manager window, a bank list and a preset list
// with rows of command buttons.
//
// Banks: "Session Bank" (bank paragraph 0, the host's programs in the audio-side registry), "Factory
// ROM" (paragraph 1, the registry's read-only factory bank) and the user banks (paragraph i + 2), which
// the manager keeps as the bank list "alst" under "store-name" in the local application-data store
// (the global one with "is-global-data"), shared by every instance and session. Every change of the
// user banks is written to the store, whose notification makes every manager and preset list on that
// entry read it again ("shared-banks-update"). Other processes (hosts that run plug-ins apart, two hosts)
// share the entry too: every edit of the user banks is one CBankEdit, which holds the store's edit lock
// (CAppDataEditLock, waited for at most a few frames on this thread), and first reads the banks again
// when another process or manager changed them since this manager read them; the edit then applies to
// the banks read again, to the bank it was made for (found by its content), or is not made when that
// bank is gone, which the user is told. At most one edit is in flight: an edit that finds the lock held
// by another window or program waits, and so does an add until the registry answers; meanwhile every
// edit command is off (buttons, rename boxes, Sort) and the window's bottom line says why, so the
// waiting edit acts on the banks and the rows as the user saw them when asking. The window's frames
// try the lock again (once each, never waiting on this thread) and make the edit on the banks as they
// are then; only when the lock stays held for kChangeWaitNs is it not made, and the user told. While
// the window is open it follows the stored entry: a change by another process is read and shown within
// a second.
//
// Commands ("bank-*", "preset-*") add, rename, delete and sort user banks and presets, activate
// presets, and move presets and banks between the registry, the user banks and bank (".cbf") and
// preset (".cpf") files. Commands needing the registry's data send a tagged request whose answer
// (onPresetData, onBankData) completes them; the request keeps the bank and preset it was made for.
//
// Outside input: files are read only by CAudioPresetBank::loadFile and CAudioPreset::loadFile (all or
// nothing), then their presets must carry this registry's id (or "preset-id-compat"); any failure runs
// the view commands "error-bank-load"/"error-preset-load" and changes nothing. Files are replaced
// whole (CSystem::replaceFile); a failed write runs "error-bank-save"/"error-preset-save".
//
// Threads: the user-interface thread, except the store listener's onUpdate, which runs on the writing
// thread and only posts "shared-banks-update".
// Library: qel_controls.
#pragma once

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioPresetBank.h"
#include "Core/CAppData.h"
#include "Core/CTarget.h"
#include "UI/CDynListPresets.h"
#include "UI/Controls/CWinDrag.h"
#include "UI/SharedNames.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qel {

class CParamGroupSelector;
class CPresetManager;
class CTextView;

inline constexpr const char* kTagPresetManager = "ui:preset-manager";
inline constexpr char kPresetManagerSourcePath[] = "Sources/UI/CPresetManager";
inline constexpr char kErrPresetManagerNoPresetList[] =
    "@qelstr_CPresetManager_initChilds_NoPresetList No preset list view found.";

// One registry request waiting for its answer.
struct CPresetRequestInfo {
    int32_t tag = 0;
    bool savePresetFile = false;
    bool saveBankFile = false;
    bool storePreset = false;
    bool insert = false;
    bool replace = false;
    bool setDefault = false;
    CString filePath;
    int32_t userBank = 0;
    // The preset paragraph selected when the request was made: the answer goes there, whatever the
    // selection is by then.
    int32_t presetIndex = -1;
    int64_t askedNs = 0; // the user interface's clock when it was sent
};

class CPresetManager;
// Follows the user banks' store entry.
using CPresetManagerListListener = CSharedBanksListener<CPresetManager>;

class CPresetManager : public CWinDrag, public CParamInterfaceRegistryListener {
public:
    // --- Names ------------------------------------------------------------------------------------
    static constexpr const char* kAttrBankListPath = "bank-list-path";
    static constexpr const char* kAttrPresetListPath = "preset-list-path";
    static constexpr const char* kAttrBankButtonsPath = "bank-buttons-path";
    static constexpr const char* kAttrPresetButtonsPath = "preset-buttons-path";
    static constexpr const char* kAttrDefBankName = "defbankname";
    static constexpr const char* kAttrDefPresetName = "defpresetname";
    static constexpr const char* kAttrFilenamePrefix = "filename-prefix";
    static constexpr const char* kAttrPresetIdCompat = "preset-id-compat";
    static constexpr const char* kAttrIsSortButtonHidden = "is-sort-button-hidden";
    // The template's "Sort" takes it as its "is-disabled": off while an edit is in flight.
    static constexpr const char* kAttrIsSortButtonDisabled = "is-sort-button-disabled";
    static constexpr const char* kEventBankAdd = "bank-add";
    static constexpr const char* kEventBankCanRename = "bank-can-rename";
    static constexpr const char* kEventBankDelete = "bank-delete";
    static constexpr const char* kEventBankLoad = "bank-load";
    static constexpr const char* kEventBankRename = "bank-rename";
    static constexpr const char* kEventBankSave = "bank-save";
    static constexpr const char* kEventBankSort = "bank-sort";
    static constexpr const char* kEventPerformBankLoad = "perform-bank-load";
    static constexpr const char* kEventPerformBankSave = "perform-bank-save";
    static constexpr const char* kEventPerformPresetLoad = "perform-preset-load";
    static constexpr const char* kEventPerformPresetSave = "perform-preset-save";
    static constexpr const char* kEventPresetActivate = "preset-activate";
    static constexpr const char* kEventPresetAdd = "preset-add";
    static constexpr const char* kEventPresetCanRename = "preset-can-rename";
    static constexpr const char* kEventPresetDelete = "preset-delete";
    static constexpr const char* kEventPresetLoad = "preset-load";
    static constexpr const char* kEventPresetRename = "preset-rename";
    static constexpr const char* kEventPresetReplace = "preset-replace";
    static constexpr const char* kEventPresetSave = "preset-save";
    static constexpr const char* kEventPresetSetDefault = "preset-set-default";
    static constexpr const char* kEventPresetUpdate = "preset-update";
    static constexpr const char* kEventOnBankLoad = "on-bank-load";
    static constexpr const char* kEventOnBankSave = "on-bank-save";
    static constexpr const char* kEventOnPresetLoad = "on-preset-load";
    static constexpr const char* kEventOnPresetSave = "on-preset-save";
    static constexpr const char* kEventErrorBankLoad = "error-bank-load";
    static constexpr const char* kEventErrorBankSave = "error-bank-save";
    static constexpr const char* kEventErrorPresetLoad = "error-preset-load";
    static constexpr const char* kEventErrorPresetSave = "error-preset-save";
    static constexpr const char* kEventErrorPresetType = "error-preset-type";
    // Heard from the window's "render": looks at the stored banks at most once per kFollowIntervalNs.
    static constexpr const char* kEventFollowBanks = "follow-banks";
    // The bank list's selection changed (the user's choice): refreshes and notes the chosen bank.
    static constexpr const char* kEventBankSelected = "bank-selected";
    // The preset list's selection changed: refreshes; a bank's name box not open yet opens no more.
    static constexpr const char* kEventPresetSelected = "preset-selected";
    static constexpr int64_t kFollowIntervalNs = 1000000000;
    // How long an edit of the user banks waits for the banks' lock held by another window or program
    // before it is not made (a program stopped in the middle of its save), and how often the window's
    // frames try the lock meanwhile.
    static constexpr int64_t kChangeWaitNs = int64_t(CAppDataEditLock::kEditLockWaitMs) * 1000000;
    static constexpr int64_t kChangeRetryNs = 50000000;
    static constexpr const char* kParamIsInsert = "is-insert";
    static constexpr const char* kButtonAdd = "add";
    static constexpr const char* kButtonDelete = "delete";
    static constexpr const char* kButtonReplace = "replace";
    static constexpr const char* kButtonLoad = "load";
    static constexpr const char* kButtonSave = "save";
    static constexpr const char* kButtonActivate = "activate";
    static constexpr const char* kButtonSetDefault = "set-default";
    static constexpr const char* kSelectionItem = "preset-manager-selection";
    static constexpr const char* kDefaultPresetItem = "default-preset";
    static constexpr const char* kBankExtension = "cbf";
    static constexpr const char* kBankFilterTitle = "Compressed bank files";
    static constexpr const char* kBankFolderKey = "defpath-bank";
    static constexpr const char* kPresetExtension = "cpf";
    static constexpr const char* kPresetFilterTitle = "Compressed preset files";
    static constexpr const char* kPresetFolderKey = "defpath-preset";
    static constexpr const char* kMsgStoreSetAside = "The user banks of '";
    static constexpr const char* kMsgBankGone =
        "The bank was changed or removed by another window or program in the meantime, so this change "
        "was not made. The banks are now shown as they are stored.";
    static constexpr const char* kMsgRenamedBankGone =
        "The bank whose name was being typed was changed or removed by another window or program in the "
        "meantime, so the name was not given to it. The banks are now shown as they are stored.";
    static constexpr const char* kMsgRenamedPresetGone =
        "The preset whose name was being typed was removed by another window or program in the meantime, "
        "or can no longer be told apart from another, so the name was not given to it. The banks are now "
        "shown as they are stored.";
    static constexpr const char* kMsgBanksBusy = "The banks are being saved by another window or program";
    static constexpr const char* kMsgBanksBusyEnd = "; try again in a moment. This change was not made.";
    // The bottom line while an edit waits for the banks' lock.
    static constexpr const char* kMsgBanksInUse =
        "The banks are in use by another window or program: the change will be made when they are free.";
    // An edit that reaches the manager while another is in flight (a name box answered, a question
    // confirmed, a command pressed just before the other began).
    static constexpr const char* kMsgEditInFlight =
        "Another change of the banks is still being made, so this change was not made. Try again in a "
        "moment.";

    // A command held down while it was on when another change began waiting for the banks' lock (the
    // press closed a name box, whose name is that change): the command is not made.
    static constexpr const char* kMsgPressedWhileWaiting =
        "The banks are in use by another window or program: the change before this command waits for them, "
        "and the command was not made. Press it again once the banks are free.";

    // The bank list's fixed paragraphs; user bank i is paragraph i + kFirstUserBank.
    static constexpr int32_t kSessionBank = 0;
    static constexpr int32_t kFactoryRom = 1;
    static constexpr int32_t kFirstUserBank = 2;

    enum EBankButton : int32_t { kBankAdd, kBankDelete, kBankLoad, kBankSave, kBankButtonCount };
    enum EPresetButton : int32_t {
        kPresetAddButton,
        kPresetDeleteButton,
        kPresetReplaceButton,
        kPresetLoadButton,
        kPresetSaveButton,
        kPresetActivateButton,
        kPresetSetDefaultButton,
        kPresetButtonCount
    };

    CPresetManager();
    ~CPresetManager() override;

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;
    // Stores the selection, detaches the store listener and stops listening to the registry.
    void releaseLinks() override;

    // --- Registry listener ------------------------------------------------------------------------
    void onRegistryReady() override {}
    void onRegistryUpdate(bool factoryList, const CString& registryId, const CArray<CString*>& names,
                          uint32_t currentIndex) override;
    [[nodiscard]] CError* onPresetData(uint32_t tag, const CAudioPreset& preset) override;
    [[nodiscard]] CError* onBankData(uint32_t tag, const CAudioPresetBank& bank) override;

    // --- Events -----------------------------------------------------------------------------------
    [[nodiscard]] virtual CError* onBankAdd(CEventParams* params);
    [[nodiscard]] virtual CError* onBankCanRename();
    [[nodiscard]] virtual CError* onBankDelete();
    [[nodiscard]] virtual CError* onBankLoad();
    [[nodiscard]] virtual CError* onBankRename(CEventParams* params);
    [[nodiscard]] virtual CError* onBankSave();
    [[nodiscard]] virtual CError* onBankSort();
    [[nodiscard]] virtual CError* onPerformBankLoad(CEventParams* params);
    [[nodiscard]] virtual CError* onPerformBankSave(CEventParams* params);
    [[nodiscard]] virtual CError* onPerformPresetLoad(CEventParams* params);
    [[nodiscard]] virtual CError* onPerformPresetSave(CEventParams* params);
    [[nodiscard]] virtual CError* onPresetActivate();
    [[nodiscard]] virtual CError* onPresetAdd(CEventParams* params);
    [[nodiscard]] virtual CError* onPresetCanRename();
    [[nodiscard]] virtual CError* onPresetDelete();
    [[nodiscard]] virtual CError* onPresetLoad();
    [[nodiscard]] virtual CError* onPresetRename(CEventParams* params);
    [[nodiscard]] virtual CError* onPresetReplace();
    [[nodiscard]] virtual CError* onPresetSave();
    [[nodiscard]] virtual CError* onPresetSetDefault();
    // "preset-update": refills both lists, the selection and the button states.
    [[nodiscard]] virtual CError* onPresetUpdate();
    // "shared-banks-update": reads the user banks again from the store (errors to the console log).
    [[nodiscard]] virtual CError* onSharedBanksUpdate();
    // "follow-banks": makes the edits waiting for the banks' lock once it is free; when the stored banks
    // changed on disk (another process), reads and shows them, the selection following its bank.
    [[nodiscard]] virtual CError* onFollowBanks();
    [[nodiscard]] virtual CError* onBankSelected();
    [[nodiscard]] virtual CError* onPresetSelected();
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CPresetManager, onBankAdd, kPresetManagerSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CPresetManager, onBankCanRename, kPresetManagerSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CPresetManager, onBankDelete, kPresetManagerSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CPresetManager, onBankLoad, kPresetManagerSourcePath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CPresetManager, onBankRename, kPresetManagerSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CPresetManager, onBankSave, kPresetManagerSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CPresetManager, onBankSort, kPresetManagerSourcePath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CPresetManager, onPerformBankLoad, kPresetManagerSourcePath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CPresetManager, onPerformBankSave, kPresetManagerSourcePath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CPresetManager, onPerformPresetLoad, kPresetManagerSourcePath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CPresetManager, onPerformPresetSave, kPresetManagerSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CPresetManager, onPresetActivate, kPresetManagerSourcePath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CPresetManager, onPresetAdd, kPresetManagerSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CPresetManager, onPresetCanRename, kPresetManagerSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CPresetManager, onPresetDelete, kPresetManagerSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CPresetManager, onPresetLoad, kPresetManagerSourcePath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CPresetManager, onPresetRename, kPresetManagerSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CPresetManager, onPresetReplace, kPresetManagerSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CPresetManager, onPresetSave, kPresetManagerSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CPresetManager, onPresetSetDefault, kPresetManagerSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CPresetManager, onPresetUpdate, kPresetManagerSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CPresetManager, onSharedBanksUpdate, kPresetManagerSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CPresetManager, onFollowBanks, kPresetManagerSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CPresetManager, onBankSelected, kPresetManagerSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CPresetManager, onPresetSelected, kPresetManagerSourcePath)

    static void initClassInfo(CClassInfo* info);
    static CObject* create();

    // Writes the user banks to the store; a failed write is told by the store, the banks stay. Whether
    // the file was written.
    bool storeUserBanks();

    const COwnedArray<CAudioPresetBank>& getUserBanks() const { return userBanks; }
    const std::map<int32_t, CPresetRequestInfo>& getRequests() const { return requests; }
    CTextView* getBankList() const { return bankList; }
    CTextView* getPresetList() const { return presetList; }
    const CString& getRegistryId() const { return registryId; }
    // The edit of the user banks waiting for the banks' lock: 0 or 1.
    size_t getWaitingChangeCount() const { return waitingChange ? 1 : 0; }
    // Whether an edit of the user banks is in flight (waiting for the banks' lock, or an add or update
    // for the registry's answer, for kChangeWaitNs at most): every edit command is off meanwhile.
    bool isEditInFlight() const;

private:
    struct CBankShape;
    // One edit of the user banks, from its start to its write (storeUserBanks): holds the store's edit
    // lock, waiting at most waitMs; reads the banks again when they changed since this manager read
    // them, and finds the user bank the edit is for (its index before, -1 for none; known: that bank as
    // it was when the edit was asked for, else the bank now at the index) among them. ok() is false when
    // the lock could not be had, or when a required bank is gone (the user was told); nothing may be
    // changed or written then. A lock held by another window or program is told only with tellBusy,
    // else busy() is true and nothing was changed or shown. With grown, the edit also applies to its
    // bank when another window or program added presets to it or renamed some meanwhile. Scoped.
    class CBankEdit {
    public:
        CBankEdit(CPresetManager* manager, int32_t bank, bool required, bool grown = false,
                  const CBankShape* known = nullptr, int32_t waitMs = CAppDataEditLock::kEditLockUIWaitMs,
                  bool tellBusy = true);
        bool ok() const { return allowed; }
        bool busy() const { return waiting; }
        // The bank's index among the banks now held, or -1.
        int32_t bank() const { return followed; }
        // Where the bank's preset of index (as it was) now lies; -1 for an index outside it.
        int32_t preset(int32_t index) const {
            if (presetMap.empty()) return index < presetCount ? index : -1;
            return index >= 0 && index < int32_t(presetMap.size()) ? presetMap[size_t(index)] : -1;
        }

    private:
        CAppDataEditLock lock;
        int32_t followed;
        bool allowed = false;
        bool waiting = false;
        int32_t presetCount = 0;
        std::vector<int32_t> presetMap; // filled when the banks were read again
    };
    // A bank as it is known again among banks read anew: its name, each preset's record and what each
    // holds apart from its name (a preset renamed meanwhile is known by that).
    struct CBankShape {
        CString name;
        std::vector<std::string> presets;
        std::vector<std::string> contents;
    };
    static CBankShape shapeOf(const CAudioPresetBank& bank);
    // What an edit does with the banks once its CBankEdit is had (ok()).
    using BankChange = std::function<CError*(CBankEdit& edit)>;
    // An edit asked for while the banks' lock was held by another window or program: its bank as the
    // user saw it when asking, and what it does.
    struct CWaitingChange {
        int32_t bank = -1;
        std::optional<CBankShape> shape; // none: no bank at that index then
        bool required = false;
        bool grown = false;
        BankChange change;
        int64_t untilNs = 0; // the user interface's clock when it is given up
    };
    // Makes change under a CBankEdit (bank, required, grown) now or, while the lock is held by another
    // window or program, once it is free (retryWaitingChange). Refused, and told, while another edit
    // waits (its command was off).
    [[nodiscard]] CError* changeBanks(int32_t bank, bool required, bool grown, BankChange change);
    // From the window's frames: the waiting edit tries the lock once without waiting; once its time is
    // up it is not made, and the user is told.
    void retryWaitingChange();
    // The edit still waiting when the window closes is not made; the user is told.
    void dropWaitingChange();
    // A command was pressed: a name box of either list that has not opened yet (a click on the
    // selected row waits before it opens) opens no more, so the keys typed next go to the command.
    void cancelLateNameBoxes();
    // The binding of a command the user presses: every command arrives through it, so none opens a late
    // name box.
    template <TEventHandler binding> static CError* command(CObject* object) {
        static_cast<CPresetManager*>(object)->cancelLateNameBoxes();
        return binding(object);
    }
    template <TEventHandlerParams binding> static CError* command(CObject* object, CEventParams* params) {
        static_cast<CPresetManager*>(object)->cancelLateNameBoxes();
        return binding(object, params);
    }
    // The commands' states and the bottom line after an edit started or stopped being in flight.
    void showEditInFlight();
    // The edits of "perform-bank-load" (the bank file at file) and of a registry's answer that stores a
    // preset, once their CBankEdit is had.
    [[nodiscard]] CError* loadBankFile(CBankEdit& edit, const CString& file);
    [[nodiscard]] CError* storePreset(CBankEdit& edit, const CPresetRequestInfo& info,
                                      const CAudioPreset& preset);
    // The selected bank as the user chose it (or this manager last changed it, or followed it): a
    // destructive command on the selection is refused, and said, when the bank at that row is no
    // longer that one (another window or program changed it, and the selection could not follow). Once
    // refused, the bank the row now shows is the one chosen.
    void noteSelectedBank();
    bool selectionStillChosen();
    CAppData* store() const;
    // The bank list's selected paragraph (S), or kFirstUserBank without a bank list.
    int32_t selectedBank() const;
    int32_t selectedPreset() const;
    // The user bank of index, or null.
    CAudioPresetBank* userBank(int32_t index) const;
    [[nodiscard]] CError* loadUserBanks(bool reread);
    // Under the store's edit lock, before an edit: reads and shows the user banks again when they
    // changed since this manager read them. followed is the user bank the edit is for (-1: none); it
    // becomes that bank's index among the banks read again (the same content, the nearest to where
    // it was), or -1 when it is gone, which the user is told when required, and false is returned.
    // With grown, a bank of the same name that holds its presets in order, others between them (added
    // by another window or program), each by its record or, renamed meanwhile, by what it holds, is the
    // same bank; presetMap then tells where each of its presets now lies (-1: it cannot be told apart).
    // A preset whose name is being typed follows its preset likewise.
    // known: the bank as it was when a waiting edit was asked for (sought among the banks even when they
    // were not read again since).
    bool syncUserBanks(int32_t& followed, bool required, bool grown = false,
                       std::vector<int32_t>* presetMap = nullptr, const CBankShape* known = nullptr);
    // The index of the user bank of that shape, the nearest to near when several are; with grown, a bank
    // of that name holding its presets in order among others, by record or by content, when none is the
    // same (presetMap: where each lies); -1.
    int32_t findBank(const CBankShape& shape, int32_t near, bool grown,
                     std::vector<int32_t>* presetMap) const;
    // Whether the user banks stay within their caps with banks and presets more; tells the user when not.
    bool roomFor(int32_t banks, int32_t presets) const;
    [[nodiscard]] CError* updateButtons();
    [[nodiscard]] CError* restoreSelection();
    void storeSelection();
    // "preset-add" (insert: before the selected preset) and "preset-replace": asks the registry for the
    // current state, which its answer stores in the selected user bank (onPresetData).
    void storeCurrentState(bool insert, bool replace);
    // Sends a preset request for the record (the tag is taken here).
    void requestPreset(CPresetRequestInfo& info, bool factory, int32_t index, int32_t group);
    int32_t selectedGroup();
    // Gives the preset's name this registry's id; false when its prefix is another registry's.
    bool adoptPrefix(CAudioPreset& preset) const;
    [[nodiscard]] CError* writeBankFile(const CString& path, const CAudioPresetBank& bank);
    [[nodiscard]] CError* writePresetFile(const CString& path, const CAudioPreset& preset);
    void storeDefaultPreset(const CAudioPreset& preset);
    [[nodiscard]] CError* openFileDialog(int32_t mode, const CString& fileName, bool bank,
                                         const char* answer);

    std::map<int32_t, CPresetRequestInfo> requests;
    CTextView* bankList = nullptr;
    CView* bankButtons[kBankButtonCount] = {};
    CView* presetButtons[kPresetButtonCount] = {};
    uint32_t registryListenerId = kNoChannelId;
    int32_t currentProgram = -1;
    CArray<CString*> factoryNames;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    bool checkRouting = false;
    bool globalData = false;
    bool midSide = false;
    bool sidechain = false;
    int32_t requestCounter = -1;
    bool bankRenamePending = false;
    bool presetRenamePending = false;
    int32_t pendingPresetSelection = -1;
    CParamGroupSelector* groupSelector = nullptr;
    CString registryId;
    CTextView* presetList = nullptr;
    COwnedArray<CAudioPresetBank> userBanks;
    CPresetManagerListListener storeListener;
    CArray<CString*> sessionNames;
    CString storeName;
    uint64_t banksVersion = 0; // the store's version of the entry that userBanks holds
    int64_t lastFollowNs = 0;  // the user interface's clock when the stored banks were last looked at
    CBankShape selectedShape;
    int32_t selectedShapeRow = -1; // the bank paragraph selectedShape was noted at
    std::optional<CWaitingChange> waitingChange;
    int64_t lastRetryNs = 0;    // the user interface's clock when the waiting edit last tried the lock
    bool inFlightShown = false; // what the commands and the bottom line last showed
};

} // namespace qel
