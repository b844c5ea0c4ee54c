// qel::CDynListPresets ("ui:dynlist-presets"): the plug-in's banks and presets as a dynamic list, for
// text views and popup lists that take their items from it.
//
// With "is-show-banks" the lists form a tree: list 0 holds "Session Bank", "Factory ROM" and the user
// banks' names, item i opening list i + 1; list 1 holds the host's programs (the current one
// selected), list 2 the factory presets, list k + 3 the presets of user bank k. Without it there is
// one flat list 0: the presets of the first bank of "store-name", then, when "store-name-user" names
// a bank list with a non-empty first bank, a separator row and that bank's presets.
//
// Presets show their display names (the stored name after the registry id and ":"). With
// "is-check-routing-compatibility" a user preset whose stored routing does not fit this instance
// shows "(n/a) " before its name and is disabled.
//
// Sources: the registry named by "param-registry" through the interface client (Session Bank and
// Factory ROM names, "update-registry"), and the bank lists ("alst") of the application-data store
// (local, or global with "is-global-data"); every write of such an entry, by any instance, posts
// "shared-banks-update" here and the banks are read again. "activate-preset" ("list-id", "index")
// activates the chosen preset on the audio side.
//
// Threads: the user-interface thread, except the store listeners' onUpdate, which runs on the
// writing thread under the store's notifier mutex and only posts "shared-banks-update".
// Library: qel_controls.
#pragma once

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioPresetBank.h"
#include "Core/CAppData.h"
#include "Core/CTarget.h"
#include "UI/CDynList.h"

namespace qel {

class CDynListPresets;

inline constexpr const char* kTagDynListPresets = "ui:dynlist-presets";
inline constexpr const char* kAttrIsCheckRoutingCompatibility = "is-check-routing-compatibility";
inline constexpr const char* kAttrIsGlobalData = "is-global-data";
inline constexpr const char* kAttrIsMidSide = "is-mid-side";
inline constexpr const char* kAttrIsSidechain = "is-sidechain";
inline constexpr const char* kAttrIsShowBanks = "is-show-banks";
inline constexpr const char* kAttrStoreNameUser = "store-name-user";
inline constexpr const char* kEventActivatePreset = "activate-preset";
inline constexpr const char* kEventSharedBanksUpdate = "shared-banks-update";
inline constexpr const char* kParamListId = "list-id";
inline constexpr const char* kParamItemIndex = "index";
inline constexpr const char* kTextSessionBank = "Session Bank";
inline constexpr const char* kTextFactoryRom = "Factory ROM";
inline constexpr const char* kTextRoutingMismatch = "(n/a) ";
inline constexpr const char* kTextInvalidListId = "Invalid list identifier ";
inline constexpr const char* kTextPresetSeparator = "[IMG=is.button#HR:Action]";

// Follows one bank-list entry of a store for a view or list (TOwner): every write, on the writing
// thread, only asks the owner's bridge to run "shared-banks-update" on the owner.
template <class TOwner> class CSharedBanksListener : public CAppDataListener<TOwner> {
public:
    explicit CSharedBanksListener(TOwner* owner) : CAppDataListener<TOwner>(owner) {}
    void onUpdate(const void*) override {
        if (!this->owner) return;
        CEventParams params;
        this->owner->notifyBridgeHandler(this->owner->getFullName(), CString(kEventSharedBanksUpdate),
                                         &params);
    }
};

using CDynListPresetsListListener = CSharedBanksListener<CDynListPresets>;

class CDynListPresets : public CDynListObject, public CParamInterfaceRegistryListener {
public:
    CDynListPresets();
    ~CDynListPresets() override;

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;
    // Detaches the store listeners and stops listening to the registry.
    void releaseLinks() override;

    // --- Registry listener ---------------------------------------------------------------------------
    void onRegistryReady() override {}
    void onRegistryUpdate(bool factoryList, const CString& registryId, const CArray<CString*>& names,
                          uint32_t currentIndex) override;

    // --- Dynamic list ---------------------------------------------------------------------------------
    int32_t getSelectedItem(int32_t listId) override;
    int32_t getSubListId(int32_t listId, int32_t item) override;
    void fillList(int32_t listId, CArray<CString*>& items) override;

    // --- Events ---------------------------------------------------------------------------------------
    // "activate-preset": activates the preset at "index" of the list "list-id".
    [[nodiscard]] virtual CError* onActivatePreset(CEventParams* params);
    // "shared-banks-update": reads both bank lists again; errors go to the console log.
    [[nodiscard]] virtual CError* onSharedBanksUpdate();
    QEL_EVENT_BINDING_PARAMS(CDynListPresets, onActivatePreset)
    QEL_EVENT_BINDING(CDynListPresets, onSharedBanksUpdate)
    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CDynListPresets(); }

    const COwnedArray<CAudioPresetBank>& getBanks() const { return banks; }

private:
    CAppData* store() const;
    // Reads the bank list of the entry name into target; no data leaves target as it was.
    [[nodiscard]] CError* loadBanks(const CString& name, COwnedArray<CAudioPresetBank>& target);
    // Appends the presets of bank as items of listId from item index first on, with the routing mark.
    void addUserPresets(int32_t listId, const CAudioPresetBank& bank, CArray<CString*>& items);

    uint32_t registryListenerId = kNoChannelId;
    int32_t currentProgram = -1;
    CArray<CString*> factoryNames;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    bool checkRouting = false;
    bool globalData = false;
    bool midSide = false;
    bool sidechain = false;
    bool showBanks = false;
    CArray<CString*> sessionNames;
    COwnedArray<CAudioPresetBank> banks;
    COwnedArray<CAudioPresetBank> secondBanks;
    CDynListPresetsListListener storeListener;
    CDynListPresetsListListener secondStoreListener;
    CString storeName;
    CString secondStoreName;
};

} // namespace qel
