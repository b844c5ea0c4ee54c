// qel::CQuickPresetSelector ("ui:quick-preset-selector"): a button that offers the presets of two bank
// lists of an application-data store, a factory list ("store-name") and a user list ("store-name-user"),
// as one popup list, and activates the chosen one in the parameter registry "param-registry" through the
// interface client ("interface-client"). The product's one instance chooses the colour schemes.
//
// It is its own dynamic list: list 0 holds the display names of the first factory bank's presets, then,
// when the first user bank has presets, the separator row and theirs; a chosen row goes out with
// "selected-list" ("preset-list" or "preset-list-user") and "selected-index". Only the first bank of each
// list is shown; a list entry that reads as no banks at all shows no rows, an entry with no data keeps
// the rows it had. Every write of either entry, by any instance, posts "shared-banks-update" here and
// both lists are read again.
//
// The list marks the row whose name is the current scheme's.
//
// Title: the value text of the child parameter ".ui-param-title" (the registry's preset name), or
// "forced-title" when that is not empty and the text matches the wildcard "forced-title-filter", or when
// there is no usable title parameter. A missing title parameter never disables the button.
//
// Steps (the wheel, the extra buttons) move through the factory rows and then the user rows (no
// separator), wrapping, from the row of the current name.
//
// Files: "load-preset" and "save-preset" open the file dialogs for "preset-file-ext" files (described by
// "preset-file-descr", the folder kept under "preset-file-defpath"); the answers "perform-load-preset"
// and "perform-save-preset" read a preset file (all or nothing) and activate it, or ask the registry for
// its current state and replace the file with it. A file that cannot be read, a preset the audio side
// refuses and a file that cannot be written each open the view's error popup.
//
// Threads: the user-interface thread, except the store listeners' onUpdate, which runs on the writing
// thread and only posts "shared-banks-update".
// Library: qel_controls.
#pragma once

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioPresetBank.h"
#include "Core/CAppData.h"
#include "Core/CTarget.h"
#include "UI/CDynList.h"
#include "UI/CDynListPresets.h"
#include "UI/Controls/CButton.h"

#include <cstdint>
#include <map>

namespace qel {

class CQuickPresetSelector;

inline constexpr const char* kTagQuickPresetSelector = "ui:quick-preset-selector";
// The source path the selector's bindings and operations report.
inline constexpr char kQuickPresetSelectorSourcePath[] = "Sources/UI/Controls/CQuickPresetSelector";
inline constexpr char kErrQuickPresetNoTitle[] =
    "@qelstr_CQuickPresetSelector_onPopupResult_NoTitleParam No 'title' parameter.";

// Follows one bank-list entry of the store: a write only posts "shared-banks-update" to the selector.
using CQuickPresetSelectorListListener = CSharedBanksListener<CQuickPresetSelector>;

class CQuickPresetSelector : public CButton, public CDynList, public CParamInterfaceRegistryListener {
public:
    // --- Names ------------------------------------------------------------------------------------
    static constexpr const char* kAttrForcedTitle = "forced-title";
    static constexpr const char* kAttrForcedTitleFilter = "forced-title-filter";
    static constexpr const char* kAttrPresetFileExt = "preset-file-ext";
    static constexpr const char* kAttrPresetFileDescr = "preset-file-descr";
    static constexpr const char* kAttrPresetFileDefpath = "preset-file-defpath";
    static constexpr const char* kEventLoadPreset = "load-preset";
    static constexpr const char* kEventPerformLoadPreset = "perform-load-preset";
    static constexpr const char* kEventPerformSavePreset = "perform-save-preset";
    static constexpr const char* kEventSavePreset = "save-preset";
    static constexpr const char* kEventOnLoadPreset = "on-load-preset";
    static constexpr const char* kEventOnSavePreset = "on-save-preset";
    static constexpr const char* kParamSelectedList = "selected-list";
    static constexpr const char* kParamSelectedIndex = "selected-index";
    static constexpr const char* kListFactory = "preset-list";
    static constexpr const char* kListUser = "preset-list-user";
    static constexpr const char* kPathParamTitle = ".ui-param-title";
    static constexpr const char* kMsgLoadRefused = "Error loading preset";
    static constexpr const char* kTitleFileLoad = "Preset file load";
    static constexpr const char* kTitleFileSave = "Preset file save";
    static constexpr const char* kErrFileRead = "Unsupported file or file read error.";
    static constexpr const char* kErrFileWrite = "File write error.";
    static constexpr const char* kErrPresetType = "Unsupported preset type.";

    // One save waiting for the registry's answer.
    struct TSaveRequest {
        CString path;
        bool pending = true;
    };

    CQuickPresetSelector();
    ~CQuickPresetSelector() override;

    // --- Object and view ----------------------------------------------------------------------------
    // The button's init, the client reference, the title parameter (absent allowed), the store choice
    // and the routes of the dialogs' answers.
    [[nodiscard]] CError* init() override;
    // The children, then listening to the registry and both store entries, and the first read of both
    // bank lists (read errors go to the console log).
    [[nodiscard]] CError* initChilds() override;
    // Detaches the store listeners and stops listening to the registry.
    void releaseLinks() override;
    // The view's handling, then the chosen preset's activation.
    [[nodiscard]] CError* onPopupResult(CEventParams* params) override;
    // The button's handling; a change of the title parameter renews the title.
    [[nodiscard]] CError* onUIParamEntryChange(const TEntryChange& change) override;
    // Steps through the factory rows and then the user rows (see the note at the top).
    [[nodiscard]] CError* selectNextItem(int32_t step, bool combine) override;

    // --- Dynamic list ---------------------------------------------------------------------------------
    [[nodiscard]] CError* getItemEventParams(int32_t listId, int32_t item,
                                             CTreeMap<CString, CString>& params) override;
    void fillList(int32_t listId, CArray<CString*>& items) override;
    // The row of the scheme the title shows (its name as the registry writes it), so that the list
    // marks it; -1 when no row carries that name.
    int32_t getSelectedItem(int32_t listId) override;

    // --- Registry listener ----------------------------------------------------------------------------
    void onRegistryReady() override {}
    // Writes the answer of a save request to its file.
    [[nodiscard]] CError* onPresetData(uint32_t tag, const CAudioPreset& preset) override;

    // --- Attributes and events ------------------------------------------------------------------------
    [[nodiscard]] virtual CError* attrForcedTitle(CAttrValue* value);
    [[nodiscard]] virtual CError* attrForcedTitleFilter(CAttrValue* value);
    [[nodiscard]] virtual CError* onLoadPreset();
    [[nodiscard]] virtual CError* onPerformLoadPreset(CEventParams* params);
    [[nodiscard]] virtual CError* onPerformSavePreset(CEventParams* params);
    [[nodiscard]] virtual CError* onSavePreset();
    [[nodiscard]] virtual CError* onSharedBanksUpdate();
    QEL_VIEW_ATTR_BINDING_AT(CQuickPresetSelector, attrForcedTitle, kQuickPresetSelectorSourcePath)
    QEL_VIEW_ATTR_BINDING_AT(CQuickPresetSelector, attrForcedTitleFilter, kQuickPresetSelectorSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CQuickPresetSelector, onLoadPreset, kQuickPresetSelectorSourcePath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CQuickPresetSelector, onPerformLoadPreset,
                                     kQuickPresetSelectorSourcePath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CQuickPresetSelector, onPerformSavePreset,
                                     kQuickPresetSelectorSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CQuickPresetSelector, onSavePreset, kQuickPresetSelectorSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CQuickPresetSelector, onSharedBanksUpdate, kQuickPresetSelectorSourcePath)

    // --- Operations -----------------------------------------------------------------------------------
    // The title from the title parameter and the forced title (see the note at the top).
    [[nodiscard]] CError* updateTitle();
    // Reads the bank list of a store entry into banks and renews rows; no data changes nothing.
    [[nodiscard]] CError* loadBankList(const CString& entryName, COwnedArray<CAudioPresetBank>& banks,
                                       CArray<CString*>& rows, bool forceReload);

    const CArray<CString*>& getFactoryRows() const { return factoryRows; }
    const CArray<CString*>& getUserRows() const { return userRows; }
    const std::map<int32_t, TSaveRequest>& getSaveRequests() const { return saveRequests; }
    uint32_t getRegistryListenerId() const { return registryListenerId; }

    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CQuickPresetSelector(); }

private:
    CAppData* store() const;
    // The title parameter while it can be used, else null.
    CUIParam* usableTitleParam() const;
    // The display names of the first bank's presets into rows (no bank: no rows), then the viewers are
    // told.
    [[nodiscard]] CError* rebuildRows(const COwnedArray<CAudioPresetBank>& banks, CArray<CString*>& rows);
    [[nodiscard]] CError* openFileDialog(int32_t mode, const char* answerEvent, const CString& fileName);

    std::map<int32_t, TSaveRequest> saveRequests;
    uint32_t registryListenerId = kNoChannelId;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    bool globalData = false;
    int32_t nextRequestTag = 1;
    CArray<CString*> factoryRows;
    CArray<CString*> userRows;
    COwnedArray<CAudioPresetBank> factoryBanks;
    COwnedArray<CAudioPresetBank> userBanks;
    CQuickPresetSelectorListListener factoryListener;
    CQuickPresetSelectorListListener userListener;
    int32_t titleSlot = -1;
    int32_t stepPosition = -1;
};

} // namespace qel
