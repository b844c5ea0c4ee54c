/*
 * Lets a button choose, step through, load and save presets. Two stored bank lists, factory and
 * user, are read into banks and mirrored as text rows for the popup; a choice or a step ends in
 * onPopupResult, which activates the preset through the audio client. The button's title follows a
 * title parameter. Files go through a dialog whose answer comes back as an event, and saving takes
 * one step more: the preset is requested from the client and written when onPresetData receives
 * it.
 */
#include "UI/Controls/CQuickPresetSelector.h"

#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamRegistry.h"
#include "Core/CMemoryReader.h"
#include "Core/CSystem.h"
#include "UI/CFileDialog.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CViewPopups.h"
#include "UI/CVizExchange.h"
#include "UI/EventParams.h"

namespace qel {

namespace {

// A string parameter of an event; missing or of another form: empty.
CString eventText(const CEventParams* params, const char* name) {
    const auto* node = params ? params->findC(name) : nullptr;
    // ok starts false, so a missing node and a failed conversion both end in the empty result.
    bool ok = false;
    CString value = node ? node->value.getString(&ok) : CString();
    return ok ? value : CString();
}

} // namespace

void CQuickPresetSelector::initClassInfo(CClassInfo* info) {
    CButton::initClassInfo(info);
    info->bindAttribute(kAttrForcedTitle, &attrForcedTitle_binding);
    info->bindAttribute(kAttrForcedTitleFilter, &attrForcedTitleFilter_binding);
    info->bindEvent(kEventLoadPreset, &onLoadPreset_binding);
    info->bindEvent(kEventPerformLoadPreset, &onPerformLoadPreset_binding);
    info->bindEvent(kEventPerformSavePreset, &onPerformSavePreset_binding);
    info->bindEvent(kEventSavePreset, &onSavePreset_binding);
    info->bindEvent(kEventSharedBanksUpdate, &onSharedBanksUpdate_binding);
}

// Both listeners are built around this object, so they must be detached before it goes away; the
// destructor and releaseLinks both do so.
CQuickPresetSelector::CQuickPresetSelector() : factoryListener(this), userListener(this) {}

CQuickPresetSelector::~CQuickPresetSelector() {
    userListener.detach();
    factoryListener.detach();
    interfaceClient.unlink();
}

CAppData* CQuickPresetSelector::store() const {
    // Depends on globalData, which init reads; calling it earlier would use the local store
    // whatever the attribute says.
    return globalData ? appDataGlobal() : appDataLocal();
}

CError* CQuickPresetSelector::init() {
    QEL_TRY_IN(getFullName(), CButton::init());
    interfaceClient.init(this, CString(), CString(), nullptr, CString(kAttrInterfaceClient));
    // A missing title parameter leaves the button usable: the forced title stands in.
    absentAllowed = true;
    // Registers once: a repeated init keeps the slot it already has.
    if (titleSlot < 0) titleSlot = registerUIParam(CString(kPathParamTitle), true);
    globalData = getAttrBool(kAttrIsGlobalData);
    // Connects the dialog's answer events to the handlers that do the work. openFileDialog names
    // kEventOnLoadPreset or kEventOnSavePreset as the result event, and these lines lead them to
    // onPerformLoadPreset and onPerformSavePreset.
    listenObject(getFullName(), CString(kEventOnLoadPreset), CString(kEventPerformLoadPreset));
    listenObject(getFullName(), CString(kEventOnSavePreset), CString(kEventPerformSavePreset));
    return nullptr;
}

CError* CQuickPresetSelector::initChilds() {
    QEL_TRY_IN(getFullName(), CButton::initChilds());
    const CString& registry = getAttrString(kAttrParamRegistry);
    // The id doubles as the "already listening" mark, so running initChilds again does not
    // register twice.
    if (!registry.isEmpty() && registryListenerId == kNoChannelId) {
        // The reference logs a client that does not resolve; the selector then stays without registry.
        if (CAudioInterfaceClient* client = interfaceClient.get())
            client->listenRegistry(registry, this, registryListenerId);
    }
    const CString& factoryName = getAttrString(kAttrRegistryStoreName);
    if (!factoryName.isEmpty()) factoryListener.setStore(store(), factoryName);
    const CString& userName = getAttrString(kAttrStoreNameUser);
    if (!userName.isEmpty()) userListener.setStore(store(), userName);
    // A list that cannot be read is logged and dropped: it must not keep the button from being
    // initialised. The forced reload applies to this first read; onSharedBanksUpdate reads without
    // it.
    CError::printAndDelete(loadBankList(factoryName, factoryBanks, factoryRows, true));
    CError::printAndDelete(loadBankList(userName, userBanks, userRows, true));
    // Comes last and, unlike the list errors, its failure is passed on.
    QEL_TRY_IN(getFullName(), updateTitle());
    return nullptr;
}

void CQuickPresetSelector::releaseLinks() {
    factoryListener.detach();
    userListener.detach();
    // The id is cleared even if the client no longer resolves, so a later initChilds can register
    // afresh.
    if (registryListenerId != kNoChannelId) {
        if (CAudioInterfaceClient* client = interfaceClient.resolve())
            client->unlistenRegistry(registryListenerId);
        registryListenerId = kNoChannelId;
    }
    CButton::releaseLinks();
}

// --- Bank lists --------------------------------------------------------------------------------------

CError* CQuickPresetSelector::loadBankList(const CString& entryName, COwnedArray<CAudioPresetBank>& banks,
                                           CArray<CString*>& rows, bool forceReload) {
    // An entry name that is not configured is a valid setup and leaves banks and rows as they are.
    if (entryName.isEmpty()) return nullptr;
    CArray<uint8_t> bytes;
    store()->readData(entryName, bytes, kAppDataTypeList, forceReload);
    // No data (a deleted or never written entry) keeps what is shown.
    if (bytes.isEmpty()) return nullptr;
    CMemoryReader reader(bytes.data, bytes.size());
    // The banks read before a failure stay; the rows are renewed only after a whole read.
    QEL_TRY_IN(getFullName(), CAudioPresetBank::loadList(reader, banks));
    QEL_TRY_IN(getFullName(), rebuildRows(banks, rows));
    return nullptr;
}

CError* CQuickPresetSelector::rebuildRows(const COwnedArray<CAudioPresetBank>& banks,
                                          CArray<CString*>& rows) {
    // A list read whole with no bank offers nothing: its old rows would name presets that are gone.
    rows.clear();
    if (!banks.isEmpty()) {
        // Rows come from the first bank alone, and row i stands for preset i of that bank.
        // onPopupResult relies on this when it uses the index to pick a preset.
        for (const CAudioPreset* preset : banks[0]->presets) {
            CString prefix, shown;
            // The rows hold the name without its prefix; getSelectedItem and selectNextItem
            // compare this shortened form with the title parameter's text.
            CAudioParamRegistry::splitPresetName(preset->name, prefix, shown);
            *rows.addNew() = shown;
        }
    }
    // The old item states belong to the old rows, so they go before the event announces the new
    // list.
    itemStates.clear();
    QEL_TRY_IN(getFullName(), postEvent(CString(kEventDynamicListUpdated), false));
    return nullptr;
}

CError* CQuickPresetSelector::onSharedBanksUpdate() {
    CError::printAndDelete(
        loadBankList(getAttrString(kAttrRegistryStoreName), factoryBanks, factoryRows, false));
    // Each list is loaded and its error logged on its own, so a broken factory list does not hold
    // back the user list.
    CError::printAndDelete(loadBankList(getAttrString(kAttrStoreNameUser), userBanks, userRows, false));
    return nullptr;
}

// --- Dynamic list ------------------------------------------------------------------------------------

void CQuickPresetSelector::fillList(int32_t listId, CArray<CString*>& items) {
    // List 0 is the one this selector fills; other ids get nothing.
    if (listId != 0) return;
    for (const CString* row : factoryRows) items.add(*row);
    if (userRows.isEmpty()) return;
    // The separator is a real row and counts in the numbering. With 3 factory and 2 user rows it
    // is item 3, and the user rows are items 4 and 5. Without user rows it is left out.
    items.add(CString(kTextPresetSeparator));
    for (const CString* row : userRows) items.add(*row);
}

int32_t CQuickPresetSelector::getSelectedItem(int32_t listId) {
    // Another list or an unusable title parameter gives -1, meaning no selection.
    CUIParam* param = listId == 0 ? usableTitleParam() : nullptr;
    if (!param) return -1;
    CString name;
    param->getValueText(0, name, 0, -1, 0);
    // Factory rows are searched first, so a name found in both lists selects the factory one.
    for (int32_t i = 0; i < factoryRows.size(); ++i)
        if (*factoryRows[i] == name) return i;
    // The separator row takes one place.
    for (int32_t i = 0; i < userRows.size(); ++i)
        if (*userRows[i] == name) return factoryRows.size() + 1 + i;
    return -1;
}

CError* CQuickPresetSelector::getItemEventParams(int32_t listId, int32_t item,
                                                 CTreeMap<CString, CString>& params) {
    // Cleared first, so another list or a negative item yields an empty map and not leftovers of
    // an earlier call.
    params.clear();
    if (listId != 0 || item < 0) return nullptr;
    const int32_t factoryCount = factoryRows.size();
    if (item < factoryCount) {
        params.findOrInsertC(kParamSelectedList)->value = CString(kListFactory);
        params.findOrInsertC(kParamSelectedIndex)->value = CString::fromInt(item);
    } else {
        // The separator row takes one place.
        params.findOrInsertC(kParamSelectedList)->value = CString(kListUser);
        // With 3 factory rows, item 5 becomes user index 5 - 3 - 1 = 1. The separator, item 3,
        // becomes -1, which onPopupResult drops in its range test.
        params.findOrInsertC(kParamSelectedIndex)->value = CString::fromInt(item - factoryCount - 1);
    }
    return nullptr;
}

// --- Title -------------------------------------------------------------------------------------------

CUIParam* CQuickPresetSelector::usableTitleParam() const {
    // Every reader of the title parameter comes through here, so the unregistered, inactive and
    // unusable cases all look like a null parameter to them.
    if (titleSlot < 0 || !isUIParamActive()) return nullptr;
    CUIParam* param = getSlotParam(titleSlot);
    return param && param->isUsable() ? param : nullptr;
}

CError* CQuickPresetSelector::updateTitle() {
    const CString forced = getAttrString(kAttrForcedTitle);
    const CString filter = getAttrString(kAttrForcedTitleFilter);
    CUIParam* param = usableTitleParam();
    // With no parameter to show, the forced title is used without asking the filter.
    if (!param) {
        QEL_TRY_IN(getFullName(), setAttributeLiteral(CString(kAttrTitle), forced, true));
        return nullptr;
    }
    CString text;
    param->getValueText(0, text, 0, -1, 0);
    // The forced title replaces the parameter's text when it is set and the text matches the
    // wildcard filter; otherwise the text itself is shown.
    const bool replaced = !forced.isEmpty() && matchWildcard(text, filter);
    QEL_TRY_IN(getFullName(), setAttributeLiteral(CString(kAttrTitle), replaced ? forced : text, true));
    return nullptr;
}

// The value passed in is not used: updateTitle reads both title attributes itself, as the result
// depends on the two together.
CError* CQuickPresetSelector::attrForcedTitle(CAttrValue*) {
    QEL_TRY_IN(getFullName(), updateTitle());
    return nullptr;
}

CError* CQuickPresetSelector::attrForcedTitleFilter(CAttrValue*) {
    QEL_TRY_IN(getFullName(), updateTitle());
    return nullptr;
}

CError* CQuickPresetSelector::onUIParamEntryChange(const TEntryChange& change) {
    QEL_TRY_IN(getFullName(), CButton::onUIParamEntryChange(change));
    // Changes in other slots are left to the base class; just the title's own slot renews the
    // text.
    if (change.slot == titleSlot) QEL_TRY_IN(getFullName(), updateTitle());
    return nullptr;
}

// --- Choosing and stepping ---------------------------------------------------------------------------

CError* CQuickPresetSelector::onPopupResult(CEventParams* params) {
    QEL_TRY_IN(getFullName(), CView::onPopupResult(params));
    CUIParam* title = usableTitleParam();
    // A missing title parameter is an error here, unlike in updateTitle, because the group to load
    // into is taken from it.
    if (!title) return QEL_RAISE_IN(getFullName(), kErrQuickPresetNoTitle);
    // Any list name other than the user one, a missing one included, counts as the factory list.
    const bool user = eventText(params, kParamSelectedList) == CString(kListUser);
    const COwnedArray<CAudioPresetBank>& banks = user ? userBanks : factoryBanks;
    if (registryListenerId == kNoChannelId || banks.isEmpty()) return nullptr;
    int32_t index = -1;
    if (!readEventInt(params, kParamSelectedIndex, index)) index = -1;
    // The index comes from an event and the banks may have been reloaded since the list was shown,
    // so it is checked against the presets held now.
    if (index < 0 || index >= banks[0]->presets.size()) return nullptr;
    CParamBridge* bridge = title->getBridge();
    // For a bridge with a single group kNoChannelId is passed in place of a group number;
    // otherwise the preset goes to the title parameter's current group.
    const bool allGroups = bridge && title->isUsable() && bridge->isSingleGroup();
    const uint32_t group = allGroups ? kNoChannelId : uint32_t(title->getCurrentGroup());
    // The reference logs a client that does not resolve; the choice is then dropped.
    if (CAudioInterfaceClient* client = interfaceClient.get())
        client->activatePreset(registryListenerId, *banks[0]->presets[index], group);
    return nullptr;
}

CError* CQuickPresetSelector::selectNextItem(int32_t step, bool combine) {
    // Factory and user rows are joined without the separator, so stepping does not stop on it and
    // positions differ from the popup's item numbers.
    CArray<CString*> combined;
    for (const CString* row : factoryRows) combined.add(*row);
    for (const CString* row : userRows) combined.add(*row);
    const int32_t count = combined.size();
    CUIParam* title = usableTitleParam();
    if (!title) return QEL_RAISE_IN(getFullName(), kErrQuickPresetNoTitle);
    if (count == 0) return nullptr;
    CString text;
    title->getValueText(0, text, 0, -1, 0);
    int32_t current = -1;
    // The remembered position is preferred while its row still matches the title. With rows A, B,
    // B, C and position 2, a plain search would find row 1 and a step of 1 would lead back to 2
    // for ever.
    if (stepPosition >= 0 && stepPosition < count && *combined[stepPosition] == text) current = stepPosition;
    for (int32_t i = 0; i < count && current < 0; ++i)
        if (*combined[i] == text) current = i;
    // A title that matches no row counts as the first one, so a step of 1 goes to the second row.
    if (current < 0) current = 0;
    int32_t position = current + step;
    // Overshooting lands on the far end and the excess is not carried over: with 5 rows, position
    // 1 and step -3 the result is 4, not 3.
    if (position < 0) position = count - 1;
    if (position >= count) position = 0;
    // Stored before the event runs; should the choice be dropped, the comparison with the title
    // text at the next step rejects it unless the names are equal.
    stepPosition = position;
    const int32_t factoryCount = factoryRows.size();
    CEventParams result;
    result.findOrInsertC(kParamIndex)->value.setInt(position);
    result.findOrInsertC(kParamCombineChanges)->value.setInt(combine ? 1 : 0);
    result.findOrInsertC(kParamSelectedList)
        ->value.setString(CString(position < factoryCount ? kListFactory : kListUser));
    // No separator is subtracted here: with 4 factory rows, position 5 is user index 1. These are
    // the keys onPopupResult reads.
    result.findOrInsertC(kParamSelectedIndex)
        ->value.setInt(position < factoryCount ? position : position - factoryCount);
    QEL_TRY_IN(getFullName(), runEvent(CString(kEventPopupResult), &result));
    return nullptr;
}

// --- Preset files ------------------------------------------------------------------------------------

CError* CQuickPresetSelector::openFileDialog(int32_t mode, const char* answerEvent, const CString& fileName) {
    CFileDialog request;
    request.mode = mode;
    const CString& extension = getAttrString(kAttrPresetFileExt);
    // The extension serves both as the key of the filter, with the description as its value, and
    // as the default extension.
    request.filters.findOrInsert(extension)->value = getAttrString(kAttrPresetFileDescr);
    request.defaultExtension = extension;
    // The choice is not returned by this call: it arrives later as this event.
    request.resultEvent = CString(answerEvent);
    request.folderKey = getAttrString(kAttrPresetFileDefpath);
    request.fileName = fileName;
    QEL_TRY_IN(getFullName(), CFileDialog::open(this, request));
    return nullptr;
}

CError* CQuickPresetSelector::onLoadPreset() {
    QEL_TRY_IN(getFullName(), openFileDialog(CFileDialog::kModeOpen, kEventOnLoadPreset, CString()));
    return nullptr;
}

CError* CQuickPresetSelector::onSavePreset() {
    CString name;
    // The current title is offered as the file name; without a usable parameter the suggestion
    // stays empty.
    if (CUIParam* title = usableTitleParam()) title->getValueText(0, name, 0, -1, 0);
    QEL_TRY_IN(getFullName(), openFileDialog(CFileDialog::kModeSave, kEventOnSavePreset, name));
    return nullptr;
}

CError* CQuickPresetSelector::onPerformLoadPreset(CEventParams* params) {
    const CString fileName = eventText(params, kParamFilename);
    // An answer without a file name counts as no choice and is no error.
    if (fileName.isEmpty()) return nullptr;
    CAudioPreset loaded;
    // Path and name are joined as they are, so the path has to end with its separator. The load
    // happens before the registry check, so an unreadable file is reported even when there is
    // nothing to apply it to.
    if (CError* error = loaded.loadFile(eventText(params, kParamPath) + fileName)) {
        // The console log is not seen in a host: the user hears of it here.
        showErrorPopup(CString(kErrFileRead), CString(kTitleFileLoad), false);
        return QEL_WRAP_IN(error, getFullName());
    }
    if (registryListenerId == kNoChannelId) return nullptr;
    // The reference logs a client that does not resolve; the file is then not applied.
    CAudioInterfaceClient* client = interfaceClient.get();
    if (!client) return nullptr;
    // No group is named here, unlike in onPopupResult. A refusal by the client is logged and
    // shown, but the handler still returns success.
    if (!client->activatePreset(registryListenerId, loaded, kNoChannelId)) {
        logLine(kMsgLoadRefused);
        showErrorPopup(CString(kErrPresetType), CString(kTitleFileLoad), false);
    }
    return nullptr;
}

CError* CQuickPresetSelector::onPerformSavePreset(CEventParams* params) {
    const CString fileName = eventText(params, kParamFilename);
    if (fileName.isEmpty()) return nullptr;
    if (registryListenerId == kNoChannelId) return nullptr;
    // The reference logs a client that does not resolve; nothing is asked then.
    CAudioInterfaceClient* client = interfaceClient.get();
    if (!client) return nullptr;
    // Each save takes a new tag, so several can be open at once and each answer finds its own
    // path.
    const int32_t tag = nextRequestTag++;
    TSaveRequest& request = saveRequests[tag];
    // The path is kept because the answer carries just the tag and the preset. The entry is
    // complete before requestPreset is called, so even an answer given during that call would find
    // it.
    request.path = eventText(params, kParamPath) + fileName;
    request.pending = true;
    client->requestPreset(registryListenerId, uint32_t(tag), 0, kNoChannelId, kNoChannelId);
    return nullptr;
}

CError* CQuickPresetSelector::onPresetData(uint32_t tag, const CAudioPreset& preset) {
    const auto found = saveRequests.find(int32_t(tag));
    // A tag that was not asked for, or was already answered, is ignored.
    if (found == saveRequests.end()) return nullptr;
    // A copy, not a reference: the erase below destroys the map entry while the path is still
    // needed for writing.
    const TSaveRequest request = found->second;
    // Answered once: a failed write is not retried by a later answer.
    saveRequests.erase(found);
    if (!request.pending) return nullptr;
    // The file is replaced whole; a failed write leaves the old one as it was.
    if (CError* error = preset.writeFile(request.path)) {
        showErrorPopup(CString(kErrFileWrite), CString(kTitleFileSave), false);
        return QEL_WRAP_IN(error, getFullName());
    }
    return nullptr;
}

} // namespace qel
