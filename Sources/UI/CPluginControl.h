// qel::CPluginControl ("ui:plugin-control"): the editor's link to the audio side's parameter registry
// for whole states. It turns "on-ab", "on-copy" and "on-reset" into the registry commands
// "exchange-shadow-preset", "update-shadow-preset" and "activate-default-preset", and uploads the
// user's default preset ("set-default-preset"): the "aprs" item "default-preset" of the local store,
// read at init, again after every write of that item, and sent again whenever the registry is ready.
//
// Attributes: "interface-client" (required) and "param-registry". Without a registry nothing is ever
// sent; "default-preset-update" still reads the stored preset again. An item that cannot be read
// leaves the previous default preset in place (one console line); an item of another type counts as
// none.
//
// Messages for the user (CUserMessages.h): with "message-view" naming a view of an open window, every
// message waiting when the control starts, and each one posted while it lives, is shown in that view's
// error-message window ("show-user-messages", run through the control's event bridge, so a message
// posted while the editor opens shows once its window is up). Without the view, messages wait for an
// editor that has one. While a text field holds the keyboard (the user types a name), they wait for it to
// let the keyboard go, so that the message window takes none of the keys typed.
//
// Threads: the user-interface thread, except the listeners' onUpdate, which runs on the writing or
// posting thread and only hands "default-preset-update" or "show-user-messages" to the control's event
// bridge.
// Library: qel_controls.
#pragma once

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioPreset.h"
#include "Core/CAppData.h"
#include "Core/CTarget.h"

namespace qel {

class CPluginControl;

inline constexpr const char* kTagPluginControl = "ui:plugin-control";
inline constexpr const char* kEventOnAb = "on-ab";
inline constexpr const char* kEventOnCopy = "on-copy";
inline constexpr const char* kEventOnReset = "on-reset";
inline constexpr const char* kEventDefaultPresetUpdate = "default-preset-update";
inline constexpr const char* kEventShowUserMessages = "show-user-messages";
inline constexpr const char* kAttrMessageView = "message-view";
inline constexpr const char* kErrDefaultPresetUnreadable =
    "The stored default preset cannot be read; the previous one stays: ";

// Follows the user-message queue: every message posts "show-user-messages" to the owner.
class CPluginControlMessageListener : public COwnedUpdateListener<CPluginControl> {
public:
    explicit CPluginControlMessageListener(CPluginControl* owner = nullptr)
        : COwnedUpdateListener<CPluginControl>(owner) {}
    void onUpdate(const void* message) override;
};

// Follows the item "default-preset" of the local store: every write posts "default-preset-update" to
// the owner.
class CPluginControlDefPresetListener : public CAppDataListener<CPluginControl> {
public:
    explicit CPluginControlDefPresetListener(CPluginControl* owner = nullptr)
        : CAppDataListener<CPluginControl>(owner) {}
    // Writing thread: asks the owner's bridge to run "default-preset-update" on the owner.
    void onUpdate(const void* message) override;
};

class CPluginControl : public CObject, public CParamInterfaceRegistryListener {
public:
    CPluginControl();
    ~CPluginControl() override;

    // Binds the interface client, reads the stored default preset and listens to the registry.
    [[nodiscard]] CError* init() override;
    // Attaches the store listener.
    [[nodiscard]] CError* initChilds() override;
    // Detaches the store listener and stops listening to the registry.
    void releaseLinks() override;

    // The registry is (again) listened to: uploads the default preset once one was read.
    void onRegistryReady() override;

    // --- Events ---------------------------------------------------------------------------------------
    [[nodiscard]] virtual CError* onOnAb();
    [[nodiscard]] virtual CError* onOnCopy();
    [[nodiscard]] virtual CError* onOnReset();
    // Reads the stored default preset again and uploads it once one was read.
    [[nodiscard]] virtual CError* onDefaultPresetUpdate();
    // Shows the waiting user messages in one error-message window of the "message-view"; they keep
    // waiting when that view is not in an open window.
    [[nodiscard]] virtual CError* onShowUserMessages();
    QEL_EVENT_BINDING(CPluginControl, onShowUserMessages)
    QEL_EVENT_BINDING(CPluginControl, onOnAb)
    QEL_EVENT_BINDING(CPluginControl, onOnCopy)
    QEL_EVENT_BINDING(CPluginControl, onOnReset)
    QEL_EVENT_BINDING(CPluginControl, onDefaultPresetUpdate)
    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CPluginControl(); }

    // Reads the item "default-preset" of the local store; a block that loads replaces the default
    // preset and sets the loaded flag, anything else leaves both as they were.
    void loadDefaultPreset();

    const CAudioPreset* getDefaultPreset() const { return defaultPreset; }
    bool isDefaultPresetLoaded() const { return defaultPresetLoaded; }
    // kNoChannelId while the control listens to no registry.
    uint32_t getRegistryListenerId() const { return registryListenerId; }

private:
    // The client when a registry is listened to, else null.
    CAudioInterfaceClient* registryClient();
    void uploadDefaultPreset();

    uint32_t registryListenerId = kNoChannelId;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    CPluginControlDefPresetListener presetListener;
    CPluginControlMessageListener messageListener;
    bool messagesRequeued = false;         // "show-user-messages" went once to the end of the bridge's queue
    CAudioPreset* defaultPreset = nullptr; // owned
    bool defaultPresetLoaded = false;
};

} // namespace qel
