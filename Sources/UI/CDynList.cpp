/*
 * Answers questions about list items by running the subclass's fillList, which appends the texts
 * and may record a state per item in itemStates. Texts are made anew for each request, while
 * states are kept and filled in only when a list has no record yet. notifyListUpdated drops them
 * all, so the next state query fills again. The what's-new and colour lists below record no
 * states, so their items read as enabled with value -1.
 */
#include "UI/CDynList.h"

#include "Core/CSystem.h"
#include "UI/CDynListValueList.h"
#include "UI/CValueList.h"

#include <cstdlib>

namespace qel {

// The array is declared without a size, so the row of null functions marks its end; new rows go
// before it.
const CCreatorEntry dynListCreatorTable[] = {
    {kTagDynListValueList, CDynListValueList::create, CDynListValueList::initClassInfo},
    {kTagDynListWhatsNew, CDynListWhatsNew::create, CObject::initClassInfo},
    {"", nullptr, nullptr}};

// --- CDynList --------------------------------------------------------------------------------------

int32_t CDynList::getSelectedItem(int32_t) {
    return -1;
}

CError* CDynList::getItemEventParams(int32_t, int32_t, CTreeMap<CString, CString>& params) {
    // Keeps parameters of an earlier item from staying in the caller's map.
    params.clear();
    return nullptr;
}

int32_t CDynList::getSubListId(int32_t listId, int32_t) {
    // Lists are flat by default: only the parent -1 leads anywhere, so a source with sub-lists
    // overrides this.
    return listId == -1 ? 0 : -1;
}

// Recorded states are not emptied first; call clearListStates before it when old items must go.
void CDynList::refreshList(int32_t listId) {
    CArray<CString*> items;
    fillList(listId, items);
}

// Each call fills the whole list, so reading n rows this way costs n fills.
CString CDynList::getItemText(int32_t listId, int32_t index) {
    CArray<CString*> items;
    fillList(listId, items);
    if (index < 0 || index >= items.size()) return CString();
    return *items[index];
}

// A missing record triggers the refresh, an empty one does not: after clearListStates the defaults
// are returned until somebody fills the list.
const CDynListItemInfo* CDynList::findItemState(int32_t listId, int32_t index) {
    if (!itemStates.contains(listId)) refreshList(listId);
    const auto* list = itemStates.find(listId);
    if (!list) return nullptr;
    const auto* item = list->value.items.find(index);
    return item ? &item->value : nullptr;
}

bool CDynList::isItemDisabled(int32_t listId, int32_t index) {
    const CDynListItemInfo* info = findItemState(listId, index);
    return info && info->disabled;
}

int32_t CDynList::getItemValue(int32_t listId, int32_t index) {
    const CDynListItemInfo* info = findItemState(listId, index);
    return info ? info->value : -1;
}

// Searching for -1 finds the first recorded item that has no value.
int32_t CDynList::findItemByValue(int32_t listId, int32_t value) {
    if (!itemStates.contains(listId)) refreshList(listId);
    const auto* list = itemStates.find(listId);
    if (!list) return -1;
    for (const auto& item : list->value.items)
        if (item.value.value == value) return item.key;
    return -1;
}

// The exact search comes first because it also refreshes a list without a record. With values 10
// and 20, a search for 15 finds both at distance 5 and takes 10.
int32_t CDynList::findNearestItemByValue(int32_t listId, int32_t value) {
    const int32_t exact = findItemByValue(listId, value);
    const auto* list = itemStates.find(listId);
    if (exact >= 0 || !list) return exact;
    int32_t nearest = -1;
    int64_t nearestValue = 0, nearestDistance = 0;
    for (const auto& item : list->value.items) {
        // Widened to 64 bits, as the difference of two 32-bit values can need 33.
        const int64_t distance = std::abs(int64_t(item.value.value) - int64_t(value));
        if (nearest < 0 || distance < nearestDistance ||
            (distance == nearestDistance && item.value.value < nearestValue)) {
            nearest = item.key;
            nearestValue = item.value.value;
            nearestDistance = distance;
        }
    }
    return nearest;
}

void CDynList::clearListStates(int32_t listId) {
    itemStates.findOrInsert(listId)->value.items.clear();
}

CDynListItemInfo& CDynList::itemState(int32_t listId, int32_t index) {
    return itemStates.findOrInsert(listId)->value.items.findOrInsert(index)->value;
}

// --- CDynListObject --------------------------------------------------------------------------------

CError* CDynListObject::notifyListUpdated() {
    // Dropped before posting, so that handlers asking for states get renewed ones.
    itemStates.clear();
    QEL_TRY_IN(getFullName(), postEvent(CString(kEventDynamicListUpdated), false));
    return nullptr;
}

// --- CDynListWhatsNew ------------------------------------------------------------------------------

void CDynListWhatsNew::fillList(int32_t, CArray<CString*>& items) {
    // The list id is ignored: every id gives the same rows.
    items.clear();
    CObject* shared = CObject::getSharedObject();
    if (!shared) return;
    const CString pattern(kWhatsNewPattern);
    // Two entries with two and one pieces give six rows: heading, two pieces, separator, heading,
    // one piece.
    bool first = true;
    for (CObject* entry : shared->children) {
        if (!matchWildcard(entry->getShortName(), pattern)) continue;
        // Separator rows stand between entries only.
        if (!first) items.add(listTextSeparator());
        first = false;
        CString heading(kTextVersionHeadingStart);
        heading += entry->getAttrString(kAttrVersion);
        heading += ", ";
        heading += entry->getAttrString(kAttrDate);
        heading += kTextVersionHeadingEnd;
        items.add(heading);
        for (CObject* paragraph : entry->children) {
            for (CObject* piece : paragraph->children)
                items.add(kTextListItemMarker + piece->getAttrString(kAttrValue));
        }
    }
}

// --- CDynListColorSwatch ---------------------------------------------------------------------------

void CDynListColorSwatch::fillList(int32_t listId, CArray<CString*>& items) {
    // Appends without clearing, so the row equals the colour index only if the array comes in
    // empty. Other lists stay as passed.
    if (listId != 0) return;
    for (const CString* color : colors) items.add(*color);
}

CError* CDynListColorSwatch::setColors(const CArray<CString*>& texts) {
    // Replaced before the event, so viewers that refill during it read the new texts; they stay
    // replaced even if posting fails.
    colors = texts;
    QEL_TRY_IN(getFullName(), notifyListUpdated());
    return nullptr;
}

} // namespace qel
