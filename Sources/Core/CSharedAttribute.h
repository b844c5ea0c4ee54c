// qel::CSharedAttribute ("core:shared-attribute"): mirrors one item of an application-data store in
// one of its own attributes, so that a document declares a persistent setting without code (for
// example "frames-per-second" in the global store, default "40").
//
// Attributes: "storage-type" ("local", "group" or "global", exactly), "attribute" (the attribute that
// mirrors the item), "data-name" (the item's name; empty: the object's own short name) and
// "def-value" (the text while the store holds nothing). init attaches to the item and loads the
// attribute; every successful write of the item, by any writer, asks for the event "update" through
// the object's event bridge, which reloads the attribute on the thread that serves the tree.
// setValue writes the item.
//
// Threads: the object lives on its tree's thread; its listener runs on the writing thread and only
// hands "update" to the bridge.
// Library: qel_core.
#pragma once

#include "Core/CAppData.h"
#include "Core/CObject.h"

namespace qel {

constexpr char kErrSharedAttributeStorageType[] =
    "@qelstr_CSharedAttribute_init_InvalidStorageType Invalid storage type \"%1\" specified.";
constexpr char kErrSharedAttributeNoAttribute[] =
    "@qelstr_CSharedAttribute_init_NoAttribute No attached attribute name specified.";

// Attributes of CSharedAttribute.
inline constexpr const char* kAttrSharedStorageType = "storage-type";
inline constexpr const char* kAttrSharedAttributeName = "attribute";
inline constexpr const char* kAttrSharedDataName = "data-name";
inline constexpr const char* kAttrSharedDefValue = "def-value";

class CSharedAttribute;

class CSharedAttributeListener : public CAppDataListener<CSharedAttribute> {
public:
    explicit CSharedAttributeListener(CSharedAttribute* owner) : CAppDataListener<CSharedAttribute>(owner) {}
    // Writing thread: asks the owner's bridge to run "update" on the owner.
    void onUpdate(const void* message) override;
};

class CSharedAttribute : public CObject {
public:
    CSharedAttribute() : listener(this) {}
    // Detaches the listener before the object's parts go.
    ~CSharedAttribute() override;

    [[nodiscard]] CError* init() override;
    // Detaches from the store, then drops the object's links.
    void releaseLinks() override;
    // Handler of "update": reloads the attribute from the store.
    [[nodiscard]] virtual CError* onUpdate();
    QEL_EVENT_BINDING(CSharedAttribute, onUpdate)
    // Writes text to the item with this object as the sender; the attribute follows once "update" ran.
    [[nodiscard]] CError* setValue(const CString& text);

    static void initClassInfo(CClassInfo* info);

    CSharedAttributeListener listener;
    CAppData* store = nullptr;
    CString attributeName;
    CString dataName;
    CString defaultValue;
};

CObject* createSharedAttribute();

} // namespace qel
