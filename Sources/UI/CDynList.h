// Dynamic lists: item sources that make their items on request.
//
// qel::CDynList serves numbered lists (list ids; -1 stands for "no parent list", and getSubListId(-1,
// any item) gives the root list, 0 by default); an item may open a sub-list. Filling a list records a
// state per item (an integer value, -1 when none, and a disabled flag); viewers drop a list's states
// (clearListStates) before they fill it. qel::CDynListObject puts a dynamic list into the object tree
// and posts "dynamic-list-updated" (notifyListUpdated) when its items may have changed.
//
// Implementations here: qel::CDynListWhatsNew ("ui:dynlist-whats-new"), the version history read from
// the shared document's "whatsnew*" children, and qel::CDynListColorSwatch, the group colours (list 0:
// one colour text per colour index; no tag). qel::CDynListValueList shows a value list as a dynamic
// list (CDynListValueList.h).
//
// Threads: the user-interface thread only.
// Library: qel_ui.
#pragma once

#include "Core/CObject.h"
#include "Core/CTreeMap.h"

namespace qel {

inline constexpr const char* kTagDynListWhatsNew = "ui:dynlist-whats-new";
inline constexpr const char* kEventDynamicListUpdated = "dynamic-list-updated";
// The what's-new entries of the shared document and their texts.
inline constexpr const char* kWhatsNewPattern = "whatsnew*";
inline constexpr const char* kAttrVersion = "version";
inline constexpr const char* kAttrDate = "date";
inline constexpr const char* kTextVersionHeadingStart = "[B]Version ";
inline constexpr const char* kTextVersionHeadingEnd = "[/B]";
inline constexpr const char* kTextListItemMarker = "[IMG=is.button#DynListCircle:ListItemMarker] ";

struct CDynListItemInfo {
    int32_t value = -1;
    bool disabled = false;
};

struct CDynListInfo {
    CTreeMap<int32_t, CDynListItemInfo> items;
};

class CDynList : public CCheckedObject {
public:
    ~CDynList() override = default;

    // --- Virtual operations -------------------------------------------------------------------------
    // The selected item of a list, -1 for none.
    virtual int32_t getSelectedItem(int32_t listId);
    // Extra parameters of the event a viewer sends when the user chooses the item; the map is emptied.
    [[nodiscard]] virtual CError* getItemEventParams(int32_t listId, int32_t item,
                                                     CTreeMap<CString, CString>& params);
    // The list an item opens, -1 for none: the root list 0 for the parent -1.
    virtual int32_t getSubListId(int32_t listId, int32_t item);
    // Appends the item texts of a list and records their states.
    virtual void fillList(int32_t listId, CArray<CString*>& items) = 0;
    // Renews the item states of a list (fills and drops the texts).
    virtual void refreshList(int32_t listId);

    // --- Reading ------------------------------------------------------------------------------------
    // The text at index (the list is filled for it), empty outside the list.
    CString getItemText(int32_t listId, int32_t index);
    // The state of an item; a list without states is refreshed first. False and -1 without a record.
    bool isItemDisabled(int32_t listId, int32_t index);
    int32_t getItemValue(int32_t listId, int32_t index);
    // The lowest item index whose value is value, -1 when none.
    int32_t findItemByValue(int32_t listId, int32_t value);
    // The item whose value is value, else the one of the nearest value (the lower of two as near);
    // -1 for a list without items.
    int32_t findNearestItemByValue(int32_t listId, int32_t value);

    // --- States -------------------------------------------------------------------------------------
    // Empties a list's item states (its record is made when missing): what viewers do before a fill.
    void clearListStates(int32_t listId);
    // The state record of an item, made when missing.
    CDynListItemInfo& itemState(int32_t listId, int32_t index);
    // Whether a list has a state record.
    bool hasListStates(int32_t listId) const { return itemStates.contains(listId); }

    CTreeMap<int32_t, CDynListInfo> itemStates;

private:
    // The record of an item after the refresh rule, or null.
    const CDynListItemInfo* findItemState(int32_t listId, int32_t index);
};

class CDynListObject : public CObject, public CDynList {
public:
    // Drops every item state, then posts "dynamic-list-updated".
    [[nodiscard]] CError* notifyListUpdated();
};

// The version history: per "whatsnew*" child of the shared object a heading "[B]Version <version>,
// <date>[/B]" and one marked row per text piece of its paragraphs; separator rows between entries.
class CDynListWhatsNew : public CDynListObject {
public:
    void fillList(int32_t listId, CArray<CString*>& items) override;
    static CObject* create() { return new CDynListWhatsNew(); }
};

// Group colours for the routing lists: list 0 holds one colour text (markup) per colour index. No tag
// makes one; the owner sets the texts.
class CDynListColorSwatch : public CDynListObject {
public:
    void fillList(int32_t listId, CArray<CString*>& items) override;
    // Replaces the colour texts and tells the viewers.
    [[nodiscard]] CError* setColors(const CArray<CString*>& texts);

private:
    CArray<CString*> colors;
};

// Creator table of the dynamic lists.
extern const CCreatorEntry dynListCreatorTable[];

} // namespace qel
