#include "UI/CPluginControl.h"

#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamRegistry.h"
#include "Core/CConsole.h"
#include "Core/CMemoryReader.h"
#include "Core/CUserMessages.h"
#include "UI/CView.h"
#include "UI/CVizExchange.h"
#include "UI/CWindowContent.h"
#include "UI/CWindowRenderer.h"

namespace qel {

namespace {

// The store's key for the item: its listener attaches under the address of a name.
const CString& defaultPresetItem() {
    static const CString name(kAppDataDefaultPreset);
    return name;
}

} // namespace

void CPluginControlDefPresetListener::onUpdate(const void*) {
    if (!owner) return;
    CEventParams params;
    owner->notifyBridgeHandler(CString(), CString(kEventDefaultPresetUpdate), &params);
}

void CPluginControlMessageListener::onUpdate(const void*) {
    if (!owner) return;
    CEventParams params;
    owner->notifyBridgeHandler(CString(), CString(kEventShowUserMessages), &params);
}

void CPluginControl::initClassInfo(CClassInfo* info) {
    CObject::initClassInfo(info);
    info->bindEvent(kEventOnAb, onOnAb_binding);
    info->bindEvent(kEventOnCopy, onOnCopy_binding);
    info->bindEvent(kEventOnReset, onOnReset_binding);
    info->bindEvent(kEventDefaultPresetUpdate, onDefaultPresetUpdate_binding);
    info->bindEvent(kEventShowUserMessages, onShowUserMessages_binding);
}

CPluginControl::CPluginControl() : presetListener(this), messageListener(this) {}

CPluginControl::~CPluginControl() {
    presetListener.detach();
    messageListener.detach();
    forgetKeyboardWait(this);
    delete defaultPreset;
}

CError* CPluginControl::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    interfaceClient.init(this, CString(), CString(), nullptr, CString(kAttrInterfaceClient));
    interfaceClient.required = true;
    delete defaultPreset;
    defaultPreset = new CAudioPreset();
    defaultPresetLoaded = false;
    loadDefaultPreset();
    const CString& registry = getAttrString(kAttrParamRegistry);
    if (!registry.isEmpty()) {
        if (CAudioInterfaceClient* client = interfaceClient.resolve())
            client->listenRegistry(registry, this, registryListenerId);
    }
    return nullptr;
}

CError* CPluginControl::initChilds() {
    QEL_TRY_IN(getFullName(), CObject::initChilds());
    presetListener.owner = this;
    presetListener.setStore(appDataLocal(), defaultPresetItem());
    if (!getAttrString(kAttrMessageView).isEmpty()) {
        messageListener.owner = this;
        messageListener.setNotifier(&userMessageNotifier(), 0);
        // What was said while no editor was open, in this process or kept by an earlier one, shows once
        // this one is up.
        messageListener.onUpdate(nullptr);
    }
    return nullptr;
}

void CPluginControl::releaseLinks() {
    presetListener.detach();
    messageListener.detach();
    forgetKeyboardWait(this);
    if (registryListenerId != kNoChannelId) {
        if (CAudioInterfaceClient* client = interfaceClient.resolve())
            client->unlistenRegistry(registryListenerId);
        registryListenerId = kNoChannelId;
    }
    CObject::releaseLinks();
}

void CPluginControl::loadDefaultPreset() {
    CArray<uint8_t> bytes;
    appDataLocal()->readData(defaultPresetItem(), bytes, kAppDataTypePreset, false);
    if (bytes.isEmpty()) return;
    auto* loaded = new CAudioPreset();
    CMemoryReader reader(bytes.data, bytes.size());
    if (CError* error = loaded->load(reader)) {
        // The user's stored file is damaged: say so once, keep what was uploaded before.
        CString message;
        CError::toString(error, message, false); // consumes the error
        delete loaded;
        CString line = getFullName();
        line += ": ";
        line += kErrDefaultPresetUnreadable;
        line += message.trimmed();
        writeConsole(line.toStdString().c_str());
        // The decoder's words stay in the console log. The file is set aside like any damaged item, so
        // that it is told once, and no later opening meets it again.
        // Told once the message is kept (else the file stays, and the next opening meets it again).
        const CString path = appDataLocal()->getPrimaryFolder() + defaultPresetItem();
        appDataLocal()->setItemAside(defaultPresetItem(), [&](const CString& aside) {
            CString userLine("The stored default preset '");
            userLine += path;
            userLine += aside.isEmpty() ? CString("' is damaged and cannot be read; it is left as it is")
                                        : CString("' is damaged and cannot be read; it was moved to '") +
                                              aside + "' to keep it";
            userLine += ", and the previous default preset stays.";
            return userLine;
        });
        return;
    }
    delete defaultPreset;
    defaultPreset = loaded;
    defaultPresetLoaded = true;
}

CAudioInterfaceClient* CPluginControl::registryClient() {
    if (registryListenerId == kNoChannelId) return nullptr;
    return interfaceClient.resolve();
}

void CPluginControl::uploadDefaultPreset() {
    if (!defaultPresetLoaded || !defaultPreset) return;
    if (CAudioInterfaceClient* client = registryClient())
        client->setDefaultPreset(registryListenerId, *defaultPreset);
}

void CPluginControl::onRegistryReady() {
    uploadDefaultPreset();
}

CError* CPluginControl::onOnAb() {
    if (CAudioInterfaceClient* client = registryClient()) client->exchangeShadowPreset(registryListenerId);
    return nullptr;
}

CError* CPluginControl::onOnCopy() {
    if (CAudioInterfaceClient* client = registryClient()) client->updateShadowPreset(registryListenerId);
    return nullptr;
}

CError* CPluginControl::onOnReset() {
    if (CAudioInterfaceClient* client = registryClient()) client->activateDefaultPreset(registryListenerId);
    return nullptr;
}

CError* CPluginControl::onDefaultPresetUpdate() {
    loadDefaultPreset();
    uploadDefaultPreset();
    return nullptr;
}

CError* CPluginControl::onShowUserMessages() {
    auto* view = dynamic_cast<CView*>(findObject(getAttrString(kAttrMessageView)));
    if (!view || !view->getWindowRenderer() || !view->getWindowRenderer()->nativeWindow) return nullptr;
    // What was queued before the message runs first (the refresh that opens a new bank's name box), once.
    if (!messagesRequeued) {
        messagesRequeued = true;
        CEventParams params;
        notifyBridgeHandler(CString(), CString(kEventShowUserMessages), &params);
        return nullptr;
    }
    messagesRequeued = false;
    // A message window opened while the user types (a name box, open or about to open) would take the
    // keys: the messages wait until the text field lets the keyboard go.
    if (keyboardHeld()) {
        whenKeyboardFree(this, kEventShowUserMessages);
        return nullptr;
    }
    std::vector<CString> messages;
    if (!takeUserMessages(messages)) return nullptr;
    CString text;
    for (const CString& message : messages) {
        if (!text.isEmpty()) text += "\n\n";
        text += message;
    }
    view->showErrorPopup(text, CString(), true);
    return nullptr;
}

} // namespace qel
