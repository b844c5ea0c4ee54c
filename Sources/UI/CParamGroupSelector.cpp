/*
 * Works out which group is selected from a child parameter, a plain index and an optional list of
 * allowed groups. Parameter callbacks and the listened events lead to updateSelectedGroup, which
 * asks getSelectedGroup for a fresh answer and posts a change event only when it differs from the
 * cached selectedGroup. getSelectedGroup itself leaves that cache alone, so it can be called at
 * any time after init without causing an event.
 */
#include "UI/CParamGroupSelector.h"

#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CVizExchange.h"

namespace qel {

void CParamGroupSelector::initClassInfo(CClassInfo* info) {
    CObject::initClassInfo(info);
    info->bindAttribute(kAttrGroupIndex, attrGroupIndex_binding);
    info->bindEvent(kMsgUpdateGroupCount, onUpdateGroupCount_binding);
}

CError* CParamGroupSelector::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    disableWhenAbsent = false;
    paramSlot = registerUIParam(CString(kPathUIParamGroup), true);
    // No group from 0 up equals -1, so the first evaluation that yields one, even group 0, is
    // posted as a change.
    selectedGroup = -1;
    interfaceClient.init(this, CString(), CString(), nullptr, CString(kAttrInterfaceClient));
    interfaceClient.required = true;
    interfaceClient.listen(CString(kMsgUpdateGroupCount), CString(kMsgUpdateGroupCount));
    activeGroupsList.init(this, CString(), CString(), nullptr, CString(kAttrActiveGroupsList));
    activeGroupsList.listen(CString(kEventValuesChanged), CString(kMsgUpdateGroupCount));
    return nullptr;
}

CError* CParamGroupSelector::initChilds() {
    QEL_TRY_IN(getFullName(), CObject::initChilds());
    activeGroupsList.resolve();
    QEL_TRY_IN(getFullName(), postEvent(CString(kEventGroupSelectorReady), false));
    return nullptr;
}

CUIParam* CParamGroupSelector::groupParam() const {
    if (!active || !registered || paramSlot < 0) return nullptr;
    return getSlotParam(paramSlot);
}

int32_t CParamGroupSelector::parseGroupNumber(const CString& text) {
    const int32_t at = text.findLast(CString(kGroupNumberSeparator));
    if (at < 0) return 0;
    // The last separator counts, so a label may contain the separator itself: "A;B;2" gives group
    // 1 here and label "A;B" in parseGroupLabel.
    return text.mid(at + 1).toInt(0) - 1;
}

CString CParamGroupSelector::parseGroupLabel(const CString& text) {
    const int32_t at = text.findLast(CString(kGroupNumberSeparator));
    return at < 0 ? text : text.mid(0, at);
}

int32_t CParamGroupSelector::getSelectedGroup() {
    int32_t candidate = 0;
    if (CUIParam* param = groupParam()) {
        candidate = int32_t(roundHalfAway(param->getValue(0, -1).v[0]));
    } else {
        candidate = groupIndex;
        // A negative index returns before the list is consulted, while a negative parameter value
        // still goes through it.
        if (candidate < 0) return candidate;
    }
    CValueList* list = activeGroupsList.resolve();
    if (!list || list->getItemCount() == 0) return candidate;
    int32_t firstFound = -1;
    for (int32_t i = 0; i < list->getItemCount(); ++i) {
        const int32_t g = parseGroupNumber(list->getEntry(i));
        if (g < 0) continue;
        if (firstFound < 0) firstFound = g;
        if (g == candidate) return candidate;
    }
    // The fallback is the first usable entry in list order, not the nearest group. With "A;5" and
    // "B;3", candidate 2 is kept, but candidate 0 becomes 4.
    return firstFound >= 0 ? firstFound : 0;
}

void CParamGroupSelector::collectSelectedGroups(CArray<int32_t>& groups) {
    groups.clearCount();
    CValueList* list = activeGroupsList.resolve();
    if (!list) return;
    for (int32_t i = 0; i < list->getItemCount(); ++i) {
        const int32_t g = parseGroupNumber(list->getEntry(i));
        if (g < 0) continue;
        bool seen = false;
        for (int32_t s : groups) seen = seen || s == g;
        if (!seen) groups.add(g);
    }
}

CError* CParamGroupSelector::updateSelectedGroup() {
    const int32_t g = getSelectedGroup();
    if (g == selectedGroup) return nullptr;
    // Stored before posting, so a handler that reads getSelectedField sees the new group.
    selectedGroup = g;
    CEventParams params;
    params.findOrInsertC(kParamIndex)->value.setInt(g);
    QEL_TRY_IN(getFullName(), postEvent(CString(kEventGroupChange), &params, false));
    return nullptr;
}

CError* CParamGroupSelector::setGroupIndex(int32_t index) {
    if (CUIParam* param = groupParam()) {
        TValueRecord record;
        record.v[0] = index;
        // groupIndex stays as it was and nothing is re-evaluated here; that happens in
        // onUIParamEntryChange.
        param->setRealValue(0, -1, record);
        return nullptr;
    }
    // Kept as given even if the list overrules it, so it applies again once the list names that
    // group.
    groupIndex = index;
    QEL_TRY_IN(getFullName(), updateSelectedGroup());
    return nullptr;
}

CError* CParamGroupSelector::attrGroupIndex(CAttrValue* value) {
    QEL_TRY_IN(getFullName(), setGroupIndex(value ? value->getInt() : 0));
    return nullptr;
}

CError* CParamGroupSelector::onUpdateGroupCount() {
    QEL_TRY_IN(getFullName(), updateSelectedGroup());
    return nullptr;
}

CError* CParamGroupSelector::onUIParamEntryChange(const TEntryChange&) {
    QEL_TRY_IN(getFullName(), updateSelectedGroup());
    return nullptr;
}

} // namespace qel
