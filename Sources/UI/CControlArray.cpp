/*
 * Keeps a row of template-made child views in step with a parameter's elements. Values flow from
 * the parameter through getObjectValue to an item position, then through valueTitle to the text
 * written on each child. User input runs the other way: a popup result or a default toggle writes
 * an element inside an edit bracket. The count can come from a title list, a parameter or an
 * attribute, and all three end in setObjectCount. The dynamic list has to be bound and its titles
 * filled before a value can be turned into text, so the methods that show values begin with
 * bindValueList.
 */
#include "UI/CControlArray.h"

#include "Core/Numeric.h"
#include "UI/CDynListValueList.h"
#include "UI/CViewArea.h"
#include "UI/CViewAreaSolver.h"
#include "UI/CVizExchange.h" // kAttrInterfaceClient
#include "UI/RelativeEqual.h"

#include <cmath>

namespace qel {

namespace {

// Accepts null params and absent names alike, both giving null. The result points into params, so
// it must not outlive them.
const CAttrValue* findParam(CEventParams* params, const char* name) {
    const auto* node = params ? params->findC(name) : nullptr;
    return node ? &node->value : nullptr;
}

} // namespace

void CControlArray::initClassInfo(CClassInfo* info) {
    CView::initClassInfo(info);
    info->bindAttribute(kAttrElement, &attrElement_binding);
    info->bindAttribute(kAttrSelectedObject, &attrSelectedObject_binding);
    info->bindEvent(kEventObjectTitleListUpdate, &onObjectTitleListUpdate_binding);
    info->bindEvent(kEventObjectValueListUpdate, &onObjectValueListUpdate_binding);
    info->bindEvent(kEventSetObjectValueByString, &onSetObjectValueByString_binding);
    info->bindEvent(kEventToggleDefaultValue, &onToggleDefaultValue_binding);
}

// --- Phases ------------------------------------------------------------------------------------------

CError* CControlArray::init() {
    QEL_TRY_IN(getFullName(), CView::init());
    interfaceClient.init(this, CString(), CString(), nullptr, CString(kAttrInterfaceClient));
    if (CAudioInterfaceClient* client = interfaceClient.resolve()) editGroup.setInterfaceClient(client);
    isAttrMode = getAttrBool(kAttrIsAttrMode);
    isCallPopupResult = getAttrBool(kAttrIsCallPopupResult);
    isDisableValuesUpdate = getAttrBool(kAttrIsDisableValuesUpdate);
    isIgnoreInactiveValues = getAttrBool(kAttrIsIgnoreInactiveValues);
    isUniqueValuesOnly = getAttrBool(kAttrIsUniqueValuesOnly);
    placeholderTitle = getAttrString(kAttrUnknownValueChar);
    valueSeparator = getAttrString(kAttrValueSeparatorChar);
    objectTag = getAttrString(kAttrObjectTag);
    element = getAttrInt(kAttrElement);
    // A registered parameter outranks the attribute. An absent attribute is not read, which keeps
    // the member's initial -1 instead of replacing it with a default integer.
    if (!selectedObjectParam && findAttr(CString(kAttrSelectedObject)))
        selectedObject = getAttrInt(kAttrSelectedObject);
    // Every child is created from this tag, so an empty one is refused here, before initChilds can
    // ask for children.
    if (objectTag.isEmpty()) return QEL_RAISE_IN(getFullName(), kErrControlArrayNoTag);
    return nullptr;
}

CError* CControlArray::initChilds() {
    QEL_TRY_IN(getFullName(), CView::initChilds());
    titleList.init(this, CString(), CString(), nullptr, CString(kAttrObjectTitleList));
    titleList.listen(CString(kEventValuesChanged), CString(kEventObjectTitleListUpdate));
    // The title list wins over the other sources. The attribute is consulted when there is neither
    // a list nor a count parameter, and -1 there leaves the array empty; a count parameter
    // delivers its number through onUIParamChange.
    if (CValueList* list = titleList.resolve()) {
        QEL_TRY_IN(getFullName(), setObjectCount(list->getItemCount()));
    } else if (!countParam && getAttrInt(kAttrObjectCount) != -1) {
        QEL_TRY_IN(getFullName(), setObjectCount(getAttrInt(kAttrObjectCount)));
    }
    QEL_TRY_IN(getFullName(), postEvent(CString(kEventControlArrayReady), false));
    return nullptr;
}

// --- Children ----------------------------------------------------------------------------------------

CView* CControlArray::findStateView(CView* child) {
    // The path is looked up from the child itself. A path that finds nothing, or finds an object
    // that is not a view, falls back to the child, so a non-null child always gives a non-null
    // result.
    const CString& path = child->getAttrString(kAttrObjectStatePath);
    if (path.isEmpty()) return child;
    auto* view = dynamic_cast<CView*>(child->findObject(path));
    return view ? view : child;
}

void CControlArray::fillValueTitles(CArray<CString*>& out) {
    CDynListObject* list = dynList.resolve();
    if (!list) return;
    list->clearListStates(0);
    list->fillList(0, out);
}

// Valid positions are 0 to size - 1: with 3 titles, both 3 and -1 give the placeholder. The marker
// is removed before the separator cut, and the cut is made at the last separator: with "|" as
// separator, "Kick|C1|36" is cut at position 7 and becomes "Kick|C1".
CString CControlArray::valueTitle(const CArray<CString*>& valueTitles, int32_t value) const {
    if (value < 0 || value >= valueTitles.size()) return placeholderTitle;
    CString title = *valueTitles[value];
    if (!isSelectableItemText(title)) title = title.mid(listTextNotAvailable().length());
    if (!valueSeparator.isEmpty()) {
        const int32_t at = title.findLast(valueSeparator);
        if (at >= 0) title = title.mid(0, at);
    }
    return title;
}

CError* CControlArray::setObjectCount(int32_t count) {
    count = count < 0 ? 0 : count;
    // An unchanged count returns at once, without refreshing titles or values; callers that need
    // those refreshed do it themselves.
    if (count == items.size()) return nullptr;
    if (count < items.size()) {
        // All surplus children are hidden before the first is released, so an error while hiding
        // leaves the items list whole. Going from 5 to 3 hides 3 and 4, then releases 4 and 3;
        // removing from the end keeps each remaining child's position equal to its object index.
        for (int32_t i = count; i < items.size(); ++i)
            QEL_TRY_IN(getFullName(), items[i]->setAttributeInt(CString(kAttrIsHidden), 1, true));
        while (items.size() > count) {
            items[items.size() - 1]->releaseChildBridged();
            items.removeAt(items.size() - 1);
        }
    } else {
        // Has to precede the title fill and the list lookup below, which would otherwise find no
        // list and give the new children placeholder titles.
        QEL_TRY_IN(getFullName(), bindValueList());
        CArray<CString*> valueTitles;
        fillValueTitles(valueTitles);
        CValueList* titles = titleList.resolve();
        CDynListObject* list = dynList.resolve();
        const bool disabled = isDisabledUp(this);
        for (int32_t i = items.size(); i < count; ++i) {
            // The attributes are handed to createChild rather than set afterwards, so the child is
            // created with its index, titles and value. The first child gets index 0, incremented
            // index 1 and the name "object0".
            CAttrMap attrs;
            attrs.findOrInsertC(kAttrObjectIndex)->value.setInt(i);
            attrs.findOrInsertC(kAttrObjectIndexIncr)->value.setInt(i + 1);
            attrs.findOrInsertC(kAttrObjectTitle)
                ->value.setString(titles && i < titles->getItemCount() ? titles->getTitle(i)
                                                                       : placeholderTitle);
            const int32_t value = getObjectValue(i);
            attrs.findOrInsertC(kAttrObjectValue)->value.setInt(value);
            // Judged by range, not by text, because the title may be blank for a disabled array
            // while the value still has no item.
            const bool untitled = value < 0 || value >= valueTitles.size();
            attrs.findOrInsertC(kAttrObjectValueTitle)
                ->value.setString(disabled ? CString() : valueTitle(valueTitles, value));
            if (list) attrs.findOrInsertC(kAttrObjectValueList)->value.setString(list->getFullName());
            CView* child = nullptr;
            const CString name = CString(kNameObjectPrefix) + CString::fromInt(i);
            CError* error = createChild(child, objectTag, name, false, &attrs);
            // The child is recorded before the error is examined, so one that was made but
            // reported a failure is still tracked and can be released by a later shrink.
            if (child) items.add(child);
            if (error) return QEL_WRAP_IN(error, getFullName());
            if (untitled || disabled)
                QEL_TRY_IN(getFullName(), findStateView(child)->setState(CString(kStateError), true));
        }
    }
    // Reached after growing and after shrinking, since both change what has to be laid out; the
    // early returns above skip it.
    if (area && area->solver) area->solver->addChangedArea(area);
    return nullptr;
}

// In attribute mode every child shows the array's one value. Otherwise value and minimum are
// rounded separately and subtracted: a value of 40 with a minimum of 36 gives offset 4, which a
// bound list then turns into the position of its nearest item. Without a list the offset itself is
// the result.
int32_t CControlArray::getObjectValue(int32_t index) {
    if (isAttrMode) return getAttrInt(kAttrObjectValue);
    if (!valuesParam) return -1;
    const int32_t offset =
        roundToInt32(valuesParam->getValue(index, -1).v[0]) - roundToInt32(valuesParam->getMinValue(0));
    // A host may set any value between the list's (its step count is 0): the audio side rounds it to a
    // value it plays, which the nearest item names.
    if (CDynListObject* list = dynList.resolve()) return list->findNearestItemByValue(0, offset);
    return offset;
}

CError* CControlArray::updateChildValues() {
    // Changes arriving before the array is loaded are dropped here, so handlers may call this at
    // any phase.
    if (state < stateLoaded) return nullptr;
    QEL_TRY_IN(getFullName(), bindValueList());
    // With this option the children keep what they last showed while the values parameter is
    // missing or inactive.
    if (isIgnoreInactiveValues && (!valuesParam || !valuesParam->updateActive())) return nullptr;
    // The list is filled once for all children: its item states then hold for every lookup.
    CArray<CString*> valueTitles;
    fillValueTitles(valueTitles);
    const bool disabled = isDisabledUp(this);
    for (int32_t i = 0; i < items.size(); ++i) {
        CView* child = items[i];
        const int32_t value = getObjectValue(i);
        QEL_TRY_IN(getFullName(), child->setAttributeInt(CString(kAttrObjectValue), value, true));
        CString title = valueTitle(valueTitles, value);
        CView* stateView = findStateView(child);
        // A disabled array blanks the text but leaves the error state as it was; the next enabled
        // refresh decides it anew. The state follows the text, so an item whose title equals the
        // placeholder also counts as an error.
        if (disabled) {
            title = CString();
        } else if (title == placeholderTitle) {
            QEL_TRY_IN(getFullName(), stateView->setState(CString(kStateError), false));
        } else {
            QEL_TRY_IN(getFullName(), stateView->unsetState(CString(kStateError), false));
        }
        QEL_TRY_IN(getFullName(), child->setAttribute(CString(kAttrObjectValueTitle), title, true));
    }
    return nullptr;
}

CError* CControlArray::bindValueList() {
    // Binding runs the update event, which refreshes the children and so binds again: once is enough.
    if (isBindingValueList || dynList.resolve()) return nullptr;
    // Stops the nested call that the update event makes. It is cleared before the error is looked
    // at, so a failed binding can be tried again by the next caller.
    isBindingValueList = true;
    CError* error = CDynListValueList::bindTarget(this, dynList, CString(kAttrObjectValueList),
                                                  CString(kEventObjectValueListUpdate), false);
    isBindingValueList = false;
    return error ? QEL_WRAP_IN(error, getFullName()) : nullptr;
}

// --- Enablement --------------------------------------------------------------------------------------

CError* CControlArray::updateDisabledState(bool disabled) {
    // The loop does not stop at the first inactive parameter, so updateActive runs on each
    // registered one. Unregistered parameters do not count against the array.
    for (CUIParam* param : {countParam, selectedObjectParam, valuesParam})
        if (param && !param->updateActive()) disabled = true;
    QEL_TRY_IN(getFullName(), setDisabled(disabled));
    return nullptr;
}

// Value titles depend on the disabled state, so they are rewritten after the base class has
// applied it: blank when disabled, restored when enabled.
CError* CControlArray::setDisabled(bool disabled) {
    QEL_TRY_IN(getFullName(), CView::setDisabled(disabled));
    QEL_TRY_IN(getFullName(), updateChildValues());
    return nullptr;
}

// Covers a change of enablement that does not come through setDisabled, since the titles also
// depend on the views above.
CError* CControlArray::updateEnabledState() {
    QEL_TRY_IN(getFullName(), CView::updateEnabledState());
    QEL_TRY_IN(getFullName(), updateChildValues());
    return nullptr;
}

// Goes through updateDisabledState rather than straight to setDisabled, so clearing the attribute
// cannot enable the array while one of its parameters is inactive.
CError* CControlArray::attrIsDisabled(CAttrValue* value) {
    QEL_TRY_IN(getFullName(), updateDisabledState(value->getBool()));
    return nullptr;
}

// --- User-interface parameters -----------------------------------------------------------------------

void CControlArray::onRegisterUIParam(CUIParam* param) {
    const CString name = param->getShortName();
    if (name == kNameUIParamCount) {
        countParam = param;
    } else if (name == kNameUIParamSelectedObject) {
        selectedObjectParam = param;
    } else if (name == kNameUIParamValues) {
        valuesParam = param;
    }
}

// Starts again from the attribute, so an explicit disable survives a parameter becoming active.
// The callback returns nothing, so an error is printed and deleted here.
void CControlArray::onUIParamActive(CUIParam*) {
    CError::printAndDelete(updateDisabledState(getAttrBool(kAttrIsDisabled)));
}

void CControlArray::onUIParamInactive(CUIParam*) {
    CError::printAndDelete(updateDisabledState(getAttrBool(kAttrIsDisabled)));
}

// The element range is ignored: any change of the values parameter refreshes all children. A count
// change refreshes no existing child, as new ones receive their values on creation.
CError* CControlArray::onUIParamChange(CUIParam* param, int32_t, int32_t) {
    if (!param) return nullptr;
    if (param == countParam) {
        QEL_TRY_IN(getFullName(), setObjectCount(roundToInt32(param->getValue(0, -1).v[0])));
    } else if (param == selectedObjectParam) {
        selectedObject = roundToInt32(param->getValue(0, -1).v[0]);
    } else if (param == valuesParam) {
        QEL_TRY_IN(getFullName(), updateChildValues());
    }
    return nullptr;
}

// Callers must have checked valuesParam and opened an edit, as both callers here do.
void CControlArray::setElement(int32_t index, double value) {
    TValueRecord record;
    record.v[0] = value;
    valuesParam->setRealValue(index, -1, record);
}

// --- Attributes and events ---------------------------------------------------------------------------

CError* CControlArray::attrElement(CAttrValue* value) {
    // Children are not refreshed. The number selects which table of saved values
    // onToggleDefaultValue works with.
    element = value->getInt();
    return nullptr;
}

CError* CControlArray::attrSelectedObject(CAttrValue* value) {
    if (!selectedObjectParam) selectedObject = value->getInt();
    return nullptr;
}

CError* CControlArray::onObjectTitleListUpdate() {
    CValueList* list = titleList.resolve();
    if (!list) return nullptr;
    // The count is adjusted first, then every child is titled again, because setObjectCount leaves
    // existing children's titles alone.
    QEL_TRY_IN(getFullName(), setObjectCount(list->getItemCount()));
    for (int32_t i = 0; i < items.size(); ++i) {
        const CString& title = i < list->getItemCount() ? list->getTitle(i) : placeholderTitle;
        QEL_TRY_IN(getFullName(), items[i]->setAttribute(CString(kAttrObjectTitle), title, true));
    }
    return nullptr;
}

CError* CControlArray::onObjectValueListUpdate() {
    if (isAttrMode) {
        QEL_TRY_IN(getFullName(), updateChildValues());
    } else if (valuesParam) {
        // Sent through the virtual change handler, so an override sees a list update as a change
        // of the values parameter.
        QEL_TRY_IN(getFullName(), onUIParamChange(valuesParam, 0, 0));
    }
    return nullptr;
}

CError* CControlArray::onPopupResult(CEventParams* params) {
    const CAttrValue* source = findParam(params, kParamSource);
    const CAttrValue* indexValue = findParam(params, kParamIndex);
    const CAttrValue* combineValue = findParam(params, kParamCombineChanges);
    const int32_t itemIndex = indexValue ? indexValue->getInt() : 0;
    const bool combine = combineValue && combineValue->getBool();
    // The source parameter names the child that opened the popup. A missing or unresolved source
    // means index 0.
    CObject* sourceObject =
        source && !source->getString().isEmpty() ? findObject(source->getString()) : nullptr;
    const int32_t index = sourceObject ? sourceObject->getAttrInt(kAttrObjectIndex) : 0;
    if (index < 0) return nullptr;
    CDynListObject* list = dynList.resolve();
    // The popup reports an item position, while the parameter needs that item's value. A result of
    // -1 is taken as no value, and the position is used instead.
    int32_t value = list ? list->getItemValue(0, itemIndex) : -1;
    if (value == -1) value = itemIndex;

    if (isAttrMode) {
        QEL_TRY_IN(getFullName(), setAttributeInt(CString(kAttrObjectValue), value, true));
        QEL_TRY_IN(getFullName(), updateChildValues());
        // The two extra entries go into a local set, which also covers null params: the command
        // then carries just the value and its text.
        CEventParams withValue;
        if (params) withValue = *params;
        withValue.findOrInsertC(kAttrObjectValue)->value.setInt(value);
        withValue.findOrInsertC(kAttrObjectValueString)
            ->value.setString(list ? list->getItemText(0, value) : CString());
        QEL_TRY_IN(getFullName(), runCommand(CString(kEventPopupResult), &withValue));
        return nullptr;
    }
    // Only the array's own children have elements to set: another source would grow the parameter.
    if (valuesParam && !isDisableValuesUpdate && index < items.size()) {
        // Reverses the subtraction in getObjectValue: item value 4 with a minimum of 36 writes 40.
        const double target = double(value + roundToInt32(valuesParam->getMinValue(0)));
        // Each opening call has its matching end below, chosen by the same flag. An early return
        // between them would leave the edit open.
        if (combine) {
            editGroup.beginEdit();
            editGroup.addParam(valuesParam);
        } else {
            valuesParam->beginEdit(0, 0xFFFFFFFFu, nullptr, false);
        }
        setElement(index, target);
        // Runs inside the same edit, so clearing the duplicates belongs to the same change. If
        // child 2 is set to 40 while child 5 holds 40, child 5 becomes 0.
        if (isUniqueValuesOnly) {
            for (int32_t j = 0; j < items.size(); ++j) {
                if (j == index) continue;
                if (isRelativelyEqual(valuesParam->getValue(j, -1).v[0], target)) setElement(j, 0.0);
            }
        }
        if (combine) {
            editGroup.endEdit(CString());
        } else {
            valuesParam->endEdit(false);
        }
    }
    // Runs after the edit is closed, and also when no element was written because updates are
    // disabled or the index is past the children.
    if (isCallPopupResult) QEL_TRY_IN(getFullName(), runCommand(CString(kEventPopupResult), params));
    return nullptr;
}

CError* CControlArray::onToggleDefaultValue(CEventParams* params) {
    if (!valuesParam) return nullptr;
    const CAttrValue* indexValue = findParam(params, kAttrObjectIndex);
    const int32_t index = indexValue ? indexValue->getInt() : 0;
    // An index outside the children has no element to toggle (and must not grow the saved values).
    if (index < 0 || index >= items.size()) return nullptr;
    // One table per element number, so switching the element does not mix up the remembered
    // values.
    CTreeMap<int32_t, double>& saved = savedValues.findOrInsert(element)->value;
    // Seeds missing entries up to the index with their defaults, so the lookup in the restoring
    // branch below always finds a node. A first toggle of index 2 seeds 0, 1 and 2.
    for (int32_t k = 0; k <= index; ++k)
        if (!saved.contains(k)) saved.findOrInsert(k)->value = valuesParam->getDefaultValue(k, 0);
    const double current = valuesParam->getValue(index, -1).v[0];
    const double defaultValue = valuesParam->getDefaultValue(index, 0);
    // A user's gesture: one edit, so the host sees it bracketed and the history holds one step.
    valuesParam->beginEdit(0, 0xFFFFFFFFu, nullptr, false);
    // With default 0 and current 5, the first toggle saves 5 and writes 0, and the next writes 5
    // back. An element at its default with nothing saved gets the default again.
    if (!isRelativelyEqual(current, defaultValue)) {
        saved.findOrInsert(index)->value = current;
        setElement(index, defaultValue);
    } else {
        setElement(index, saved.find(index)->value);
    }
    valuesParam->endEdit(false);
    return nullptr;
}

CError* CControlArray::onSetObjectValueByString(CEventParams* params) {
    QEL_TRY_IN(getFullName(), bindValueList());
    if (!dynList.resolve()) return nullptr;
    const CAttrValue* text = findParam(params, kParamString);
    CArray<CString*> valueTitles;
    fillValueTitles(valueTitles);
    for (int32_t i = 0; i < valueTitles.size(); ++i) {
        // Compares the full item text, including any marker or separator tail that valueTitle
        // would remove. The first match wins, and its position is stored as the array's value,
        // which getObjectValue reads in attribute mode.
        if (text && *valueTitles[i] == text->getString()) {
            QEL_TRY_IN(getFullName(), setAttributeInt(CString(kAttrObjectValue), i, true));
            break;
        }
    }
    // Reached without a match too, so the children are rewritten from the current values either
    // way.
    QEL_TRY_IN(getFullName(), updateChildValues());
    return nullptr;
}

} // namespace qel
