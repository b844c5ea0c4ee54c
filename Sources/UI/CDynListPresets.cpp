/*
 * Keeps local copies of preset names and banks from two sources and turns them into list rows,
 * then turns a chosen row back into a preset to activate. Registry names arrive through
 * onRegistryUpdate. Bank lists are read by loadBanks, first from initChilds and later whenever a
 * store listener posts its event. Each path ends in notifyListUpdated, after which fillList builds
 * rows from the stored members. The row order made by fillList and the index arithmetic in
 * onActivatePreset must stay in step, or a click activates the wrong preset.
 */
#include "UI/CDynListPresets.h"

#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamRegistry.h"
#include "Core/CMemoryReader.h"
#include "UI/CVizExchange.h"
#include "UI/EventParams.h"

namespace qel {

void CDynListPresets::initClassInfo(CClassInfo* info) {
    CObject::initClassInfo(info);
    info->bindEvent(kEventActivatePreset, onActivatePreset_binding);
    info->bindEvent(kEventSharedBanksUpdate, onSharedBanksUpdate_binding);
}

CDynListPresets::CDynListPresets() : storeListener(this), secondStoreListener(this) {}

// Detaches here as well as in releaseLinks, because the listeners hold a pointer to this object
// and are called on the writing thread.
CDynListPresets::~CDynListPresets() {
    storeListener.detach();
    secondStoreListener.detach();
}

// Depends on globalData, so it gives the right store only after init has read that flag.
CAppData* CDynListPresets::store() const {
    return globalData ? appDataGlobal() : appDataLocal();
}

CError* CDynListPresets::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    interfaceClient.init(this, CString(), CString(), nullptr, CString(kAttrInterfaceClient));
    interfaceClient.required = true;
    // These flags are copied once; the other methods use the members and do not read the
    // attributes again.
    checkRouting = getAttrBool(kAttrIsCheckRoutingCompatibility);
    globalData = getAttrBool(kAttrIsGlobalData);
    midSide = getAttrBool(kAttrIsMidSide);
    sidechain = getAttrBool(kAttrIsSidechain);
    showBanks = getAttrBool(kAttrIsShowBanks);
    return nullptr;
}

CError* CDynListPresets::initChilds() {
    QEL_TRY_IN(getFullName(), CObject::initChilds());
    const CString& registry = getAttrString(kAttrParamRegistry);
    // With no registry name the listener id stays kNoChannelId. Lists 1 and 2 are then empty and
    // onActivatePreset ignores every event, including those for user presets.
    if (!registry.isEmpty()) {
        if (CAudioInterfaceClient* client = interfaceClient.resolve())
            client->listenRegistry(registry, this, registryListenerId);
    }
    storeName = getAttrString(kAttrRegistryStoreName);
    if (!storeName.isEmpty()) storeListener.setStore(store(), storeName);
    // In the bank tree secondStoreName stays empty, so loadBanks returns at once for it and
    // secondBanks is never filled.
    if (!showBanks) {
        secondStoreName = getAttrString(kAttrStoreNameUser);
        if (!secondStoreName.isEmpty()) secondStoreListener.setStore(store(), secondStoreName);
    }
    // The first read comes after the listeners are attached, so a write landing in between still
    // posts an event. Unreadable bank data is logged there and does not make initChilds fail.
    QEL_TRY_IN(getFullName(), onSharedBanksUpdate());
    return nullptr;
}

void CDynListPresets::releaseLinks() {
    storeListener.detach();
    if (!secondStoreName.isEmpty()) secondStoreListener.detach();
    if (registryListenerId != kNoChannelId) {
        if (CAudioInterfaceClient* client = interfaceClient.resolve())
            client->unlistenRegistry(registryListenerId);
        // Resetting the id keeps a second call from unlistening again and makes a late
        // onActivatePreset return early.
        registryListenerId = kNoChannelId;
    }
    CObject::releaseLinks();
}

CError* CDynListPresets::loadBanks(const CString& name, COwnedArray<CAudioPresetBank>& target) {
    if (name.isEmpty()) return nullptr;
    CArray<uint8_t> bytes;
    store()->readData(name, bytes, kAppDataTypeList, false);
    if (bytes.isEmpty()) return nullptr;
    CMemoryReader reader(bytes.data, bytes.size());
    // The banks read before a failure stay shown.
    CError* error = CAudioPresetBank::loadList(reader, target);
    // The list is announced even after a failed read, since target may have gained banks. Only one
    // error can be returned, so the read error wins and the notification error is deleted to avoid
    // a leak.
    if (CError* notifyError = notifyListUpdated()) {
        if (!error) return notifyError;
        delete notifyError;
    }
    return error;
}

// Each load is handled on its own, so a damaged first list does not stop the second from being
// read. One event can announce the list twice, once per entry that holds data.
CError* CDynListPresets::onSharedBanksUpdate() {
    CError::printAndDelete(loadBanks(storeName, banks));
    CError::printAndDelete(loadBanks(secondStoreName, secondBanks));
    return nullptr;
}

// The current index is taken only from a session update; a factory update leaves the selection
// alone.
void CDynListPresets::onRegistryUpdate(bool factoryList, const CString&, const CArray<CString*>& names,
                                       uint32_t currentIndex) {
    if (factoryList) {
        factoryNames = names;
    } else {
        sessionNames = names;
        currentProgram = int32_t(currentIndex);
    }
    CError::printAndDelete(notifyListUpdated());
}

int32_t CDynListPresets::getSelectedItem(int32_t listId) {
    return showBanks && listId == 1 ? currentProgram : -1;
}

// List -1 stands for the root and opens list 0. Item 2 of list 0, the first user bank, opens list
// 3, which fillList maps back to bank 3 - 3 = 0. A result of -1 means the item opens nothing.
int32_t CDynListPresets::getSubListId(int32_t listId, int32_t item) {
    if (listId == -1) return 0;
    return showBanks && listId == 0 && item >= 0 ? item + 1 : -1;
}

void CDynListPresets::addUserPresets(int32_t listId, const CAudioPresetBank& bank, CArray<CString*>& items) {
    for (const CAudioPreset* preset : bank.presets) {
        // The index is taken before the row is added, so the state lands on that row even when
        // items already holds rows from another bank.
        const int32_t index = items.size();
        if (checkRouting && !CAudioPreset::checkRoutingParams(preset->entries, midSide, sidechain)) {
            items.add(kTextRoutingMismatch + CAudioParamRegistry::shownPresetName(preset->name));
            itemState(listId, index).disabled = true;
        } else {
            items.add(CAudioParamRegistry::shownPresetName(preset->name));
        }
    }
}

void CDynListPresets::fillList(int32_t listId, CArray<CString*>& items) {
    if (!showBanks) {
        // Without a first bank the flat list stays empty, even if the second store has presets;
        // onActivatePreset applies the same condition.
        if (listId != 0 || banks.isEmpty()) return;
        addUserPresets(listId, *banks[0], items);
        // The separator appears only when presets follow it. It takes up a row index, which
        // onActivatePreset subtracts again.
        if (!secondStoreName.isEmpty() && !secondBanks.isEmpty() && !secondBanks[0]->presets.isEmpty()) {
            items.add(CString(kTextPresetSeparator));
            addUserPresets(listId, *secondBanks[0], items);
        }
        return;
    }
    if (listId == 0) {
        items.add(CString(kTextSessionBank));
        items.add(CString(kTextFactoryRom));
        for (const CAudioPresetBank* bank : banks) items.add(bank->name);
        return;
    }
    // Every id up to 2 returns inside this branch, so listId - 3 below cannot be negative.
    if (listId <= 2) {
        if (registryListenerId == kNoChannelId) return;
        for (const CString* name : listId == 2 ? factoryNames : sessionNames)
            items.add(CAudioParamRegistry::shownPresetName(*name));
        return;
    }
    const int32_t bank = listId - 3;
    if (bank < banks.size()) {
        addUserPresets(listId, *banks[bank], items);
        return;
    }
    // An id past the last bank gives one disabled row naming the id. With two banks, list 5 maps
    // to bank 2 and ends here.
    items.add(kTextInvalidListId + CString::fromInt(listId));
    itemState(listId, items.size() - 1).disabled = true;
}

CError* CDynListPresets::onActivatePreset(CEventParams* params) {
    if (registryListenerId == kNoChannelId) return nullptr;
    int32_t listId = 0;
    // Position is the row of list 0 that opened the list: 0 for session, 1 for factory, 2 and up
    // for user banks. It is -1 in flat mode or when the event has no list id.
    const int32_t position = showBanks && readEventInt(params, kParamListId, listId) ? listId - 1 : -1;
    int32_t index = 0;
    readEventInt(params, kParamItemIndex, index);
    CAudioInterfaceClient* client = interfaceClient.resolve();
    if (!client) return nullptr;
    if (position == 0) {
        // Negative indexes are dropped before the cast, which would turn -1 into 4294967295.
        if (index >= 0) client->setCurrentProgram(registryListenerId, uint32_t(index));
        return nullptr;
    }
    if (position == 1) {
        if (index >= 0) client->activateFactoryPreset(registryListenerId, uint32_t(index));
        return nullptr;
    }
    if (banks.isEmpty() || index < 0) return nullptr;
    const CAudioPreset* preset = nullptr;
    if (showBanks) {
        const int32_t bank = position - 2;
        // The order of the tests matters: position >= 2 keeps bank from being negative, and the
        // bank check must precede the access to its presets. The upper bounds also catch an index
        // from a list that has since become shorter.
        if (position >= 2 && bank < banks.size() && index < banks[bank]->presets.size())
            preset = banks[bank]->presets[index];
    } else {
        const COwnedArray<CAudioPreset>& first = banks[0]->presets;
        // Past the first bank's presets come the separator row, then the second bank's presets.
        const int32_t second = index - first.size() - 1;
        if (index < first.size())
            preset = first[index];
        else if (second >= 0 && !secondBanks.isEmpty() && second < secondBanks[0]->presets.size())
            preset = secondBanks[0]->presets[second];
    }
    if (preset) client->activatePreset(registryListenerId, *preset, kNoChannelId);
    return nullptr;
}

} // namespace qel
