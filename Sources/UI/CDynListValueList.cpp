/*
 * Adapts a value list to the dynamic-list interface without keeping a copy of its entries:
 * fillList reads them afresh on each call. A change in the value list arrives as an event and is
 * passed on through notifyListUpdated, so users of this list know to ask again. bindTarget puts
 * such an adapter between an owner and a value list, so the owner handles both kinds of list
 * through one target type.
 */
#include "UI/CDynListValueList.h"

#include "UI/CValueList.h"

namespace qel {

void CDynListValueList::initClassInfo(CClassInfo* info) {
    CObject::initClassInfo(info);
    info->bindEvent(kEventValuesChanged, onValuesChanged_binding);
}

CError* CDynListValueList::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    const CString valuesChanged(kEventValuesChanged);
    valueList.init(this, CString(), valuesChanged, nullptr, CString(kAttrValueList));
    valueList.required = true;
    // Both names are the same: the value list's event is received under its own name here, where
    // initClassInfo has bound it to onValuesChanged.
    valueList.listen(valuesChanged, valuesChanged);
    return nullptr;
}

CError* CDynListValueList::onValuesChanged() {
    QEL_TRY_IN(getFullName(), notifyListUpdated());
    return nullptr;
}

void CDynListValueList::fillList(int32_t listId, CArray<CString*>& items) {
    CValueList* list = valueList.resolve();
    if (!list) return;
    const CString& separator = list->getSeparator();
    const CArray<CString*>& entries = list->getEntries();
    for (int32_t i = 0; i < entries.size(); ++i) {
        const CString& entry = *entries[i];
        // Searching from the end lets the text itself contain the separator: with ":" the entry
        // "A:B:3" gives text "A:B" and value 3. An empty separator is never searched for, so the
        // whole entry is the text.
        const int32_t at = separator.isEmpty() ? -1 : entry.findLast(separator);
        int32_t value = i;
        if (at >= 0) {
            // The value starts after the whole separator, whatever its length.
            bool ok = false;
            const int32_t parsed = entry.mid(at + separator.length()).toInt(i, &ok);
            // A remainder that is no integer is still cut from the text; only the value falls back
            // to the row number.
            value = ok ? parsed : i;
            items.add(entry.mid(0, at));
        } else {
            items.add(entry);
        }
        // Uses i as the item index, so items must be empty on entry.
        itemState(listId, i).value = value;
    }
}

CError* CDynListValueList::bindTarget(CObject* owner, CTarget<CDynListObject*>& target,
                                      const CString& attrName, const CString& ownerEvent, bool required) {
    const CString& path = owner->getAttrString(attrName.cStr());
    CObject* found = path.isEmpty() ? nullptr : owner->findObject(path);
    if (auto* values = dynamic_cast<CValueList*>(found)) {
        CString tag = owner->getAttrString(kAttrDynListValueListTag);
        if (tag.isEmpty()) tag = kTagDynListValueList;
        CAttrMap attrs;
        // The child gets the value list's full name, so its reference does not depend on where the
        // owner's path started.
        attrs.findOrInsertC(kAttrValueList)->value.setFromString(values->getFullName());
        CDynListValueList* child = nullptr;
        QEL_TRY_IN(owner->getFullName(),
                   owner->createChild(child, tag, CString(kNameDynListValueList), false, &attrs));
        target.init(owner, child->getFullName(), ownerEvent, nullptr, CString());
    } else {
        // An empty path or any object that is not a value list is left to the target, which looks
        // it up through the attribute.
        target.init(owner, CString(), ownerEvent, nullptr, attrName);
    }
    target.required = required;
    // An optional list that does not resolve yet is still listened to; only a required one raises
    // the error.
    if (target.resolve() || !required) {
        if (!ownerEvent.isEmpty()) target.listen(CString(kEventDynamicListUpdated), ownerEvent);
        return nullptr;
    }
    return QEL_RAISE_IN(owner->getFullName(), kErrDynListBindInvalid, attrName, path, owner->getFullName());
}

} // namespace qel
