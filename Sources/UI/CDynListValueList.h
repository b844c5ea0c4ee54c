// qel::CDynListValueList ("ui:dynlist-value-list"): a value list ("value-list") shown as a dynamic
// list. Every list id gives the value list's items: the entry before the last separator as text and,
// as item value, the integer after that whole separator (the item's position when there is no
// separator or the rest is not an integer). A "values-changed" of the value list drops the item
// states and posts "dynamic-list-updated".
//
// bindTarget lets an owner name either kind of list in one attribute: a value list gets a child
// "dynlist-value-list" of this class (made from the owner's "dynlist-value-list-tag") to which the
// reference is bound; a dynamic list is bound as it stands.
//
// Threads: the user-interface thread only.
// Library: qel_ui.
#pragma once

#include "Core/CTarget.h"
#include "UI/CDynList.h"

namespace qel {

class CValueList;

inline constexpr const char* kTagDynListValueList = "ui:dynlist-value-list";
inline constexpr const char* kAttrValueList = "value-list";
inline constexpr const char* kAttrDynListValueListTag = "dynlist-value-list-tag";
inline constexpr const char* kNameDynListValueList = "dynlist-value-list";
inline constexpr const char* kErrDynListBindInvalid =
    "@qelstr_CControlArray_init_NoTag Name attribute '%1' refers to invalid dynamic/value list '%2' "
    "(in '%3').";

class CDynListValueList : public CDynListObject {
public:
    [[nodiscard]] CError* init() override;
    [[nodiscard]] virtual CError* onValuesChanged();
    void fillList(int32_t listId, CArray<CString*>& items) override;
    QEL_EVENT_BINDING(CDynListValueList, onValuesChanged)
    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CDynListValueList(); }

    // Binds target to the list that owner's attribute attrName names (a value list through a new
    // child of this class); ownerEvent, when not empty, runs on the owner at every
    // "dynamic-list-updated" of the list and when the reference changes. A required list that does
    // not resolve fails.
    [[nodiscard]] static CError* bindTarget(CObject* owner, CTarget<CDynListObject*>& target,
                                            const CString& attrName, const CString& ownerEvent,
                                            bool required);

private:
    CTarget<CValueList*> valueList;
};

} // namespace qel
