// qel::CControlArray ("ui:control-array"): a view that repeats one child, made from the run-time
// template "object-tag", once per element of a user-interface parameter group.
//
// The number of children comes from the titles of the value list "object-title-list", else from the
// UI parameter "ui-param-count", else from "object-count" (-1: none; negative counts are 0). Child i is
// named "object<i>" and gets "object-index", "object-index-incr", "object-title", "object-value" and
// "object-value-title" (and "object-value-list", the full name of the dynamic list). Its value is
// element i of the UI parameter "ui-param-values" minus the parameter's minimum (or the array's own
// "object-value" with "is-attr-mode"), turned into an item position of the dynamic list
// "object-value-list" (a value list there is wrapped by a "dynlist-value-list-tag" child). A value
// without an item title shows "unknown-value-char" and sets the state "error" on the child's
// "object-state-path" view; while the array or a view above it is disabled the titles are empty.
//
// A shrinking count hides the extra children and releases them for later destruction; they are never
// reused. "popup-result" from a child sets its element (one undo entry; "combine-changes" gathers it
// in the array's edit group; "is-unique-values-only" zeroes the other elements holding that value);
// "toggle-default-value" swaps an element between its default and the value saved before; an index
// outside the children does nothing. "set-object-value-by-string" picks the item of that text.
//
// Threads: the user-interface thread only.
// Library: qel_controls.
#pragma once

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CTarget.h"
#include "UI/CDynList.h"
#include "UI/CUIParam.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CValueList.h"
#include "UI/CView.h"
#include "UI/SharedNames.h"

namespace qel {

inline constexpr const char* kTagControlArray = "ui:control-array";
inline constexpr const char* kAttrIsAttrMode = "is-attr-mode";
inline constexpr const char* kAttrIsCallPopupResult = "is-call-popup-result";
inline constexpr const char* kAttrIsDisableValuesUpdate = "is-disable-values-update";
inline constexpr const char* kAttrIsIgnoreInactiveValues = "is-ignore-inactive-values";
inline constexpr const char* kAttrIsUniqueValuesOnly = "is-unique-values-only";
inline constexpr const char* kAttrUnknownValueChar = "unknown-value-char";
inline constexpr const char* kAttrValueSeparatorChar = "value-separator-char";
inline constexpr const char* kAttrObjectTag = "object-tag";
inline constexpr const char* kAttrObjectTitleList = "object-title-list";
inline constexpr const char* kAttrObjectCount = "object-count";
inline constexpr const char* kAttrObjectValueList = "object-value-list";
inline constexpr const char* kAttrObjectValue = "object-value";
inline constexpr const char* kAttrObjectValueTitle = "object-value-title";
inline constexpr const char* kAttrObjectValueString = "object-value-string";
inline constexpr const char* kAttrObjectIndex = "object-index";
inline constexpr const char* kAttrObjectIndexIncr = "object-index-incr";
inline constexpr const char* kAttrObjectTitle = "object-title";
inline constexpr const char* kAttrObjectStatePath = "object-state-path";
inline constexpr const char* kAttrSelectedObject = "selected-object";
inline constexpr const char* kEventObjectTitleListUpdate = "object-title-list-update";
inline constexpr const char* kEventObjectValueListUpdate = "object-value-list-update";
inline constexpr const char* kEventSetObjectValueByString = "set-object-value-by-string";
inline constexpr const char* kEventToggleDefaultValue = "toggle-default-value";
inline constexpr const char* kEventControlArrayReady = "control-array-ready";
inline constexpr const char* kParamString = "string";
inline constexpr const char* kNameUIParamCount = "ui-param-count";
inline constexpr const char* kNameUIParamSelectedObject = "ui-param-selected-object";
inline constexpr const char* kNameUIParamValues = "ui-param-values";
inline constexpr const char* kNameObjectPrefix = "object";

inline constexpr const char* kErrControlArrayNoTag =
    "@qelstr_CControlArray_init_NoTag Object tag not defined.";

class CControlArray : public CView, public CUIParamUpdateHandler {
public:
    ~CControlArray() override = default;

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;
    [[nodiscard]] CError* setDisabled(bool disabled) override;
    [[nodiscard]] CError* attrIsDisabled(CAttrValue* value) override;
    [[nodiscard]] CError* updateEnabledState() override;
    [[nodiscard]] CError* onPopupResult(CEventParams* params) override;

    void onRegisterUIParam(CUIParam* param) override;
    void onUIParamActive(CUIParam* param) override;
    void onUIParamInactive(CUIParam* param) override;
    [[nodiscard]] CError* onUIParamChange(CUIParam* param, int32_t firstElement,
                                          int32_t elementCount) override;

    [[nodiscard]] virtual CError* attrElement(CAttrValue* value);
    [[nodiscard]] virtual CError* attrSelectedObject(CAttrValue* value);
    [[nodiscard]] virtual CError* onObjectTitleListUpdate();
    [[nodiscard]] virtual CError* onObjectValueListUpdate();
    [[nodiscard]] virtual CError* onSetObjectValueByString(CEventParams* params);
    [[nodiscard]] virtual CError* onToggleDefaultValue(CEventParams* params);
    QEL_ATTR_BINDING(CControlArray, attrElement)
    QEL_ATTR_BINDING(CControlArray, attrSelectedObject)
    QEL_EVENT_BINDING(CControlArray, onObjectTitleListUpdate)
    QEL_EVENT_BINDING(CControlArray, onObjectValueListUpdate)
    QEL_EVENT_BINDING_PARAMS(CControlArray, onSetObjectValueByString)
    QEL_EVENT_BINDING_PARAMS(CControlArray, onToggleDefaultValue)

    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CControlArray(); }

    // Makes or hides and releases children until there are count (below 0: 0).
    [[nodiscard]] CError* setObjectCount(int32_t count);
    // The value of child index: an item position of the dynamic list when there is one, -1 for none.
    int32_t getObjectValue(int32_t index);
    // Sets every child's value and value title from the values (once the array is loaded).
    [[nodiscard]] CError* updateChildValues();
    // Disabled when asked or while a registered UI parameter is not usable.
    [[nodiscard]] CError* updateDisabledState(bool disabled);
    // Binds the dynamic list of "object-value-list" when it is not bound yet.
    [[nodiscard]] CError* bindValueList();

    int32_t getObjectCount() const { return items.size(); }
    CView* getObject(int32_t index) const { return items[index]; }
    int32_t getElement() const { return element; }
    int32_t getSelectedObject() const { return selectedObject; }
    CUIParam* getValuesParam() const { return valuesParam; }

private:
    // The view named by a child's "object-state-path", else the child.
    static CView* findStateView(CView* child);
    // The text of an item value, with a non-selectable marker dropped and cut at the separator.
    CString valueTitle(const CArray<CString*>& valueTitles, int32_t value) const;
    // The item texts of list 0 of the dynamic list (its item states renewed); none without one.
    void fillValueTitles(CArray<CString*>& out);
    // Sets element index of the values parameter (current group) to value.
    void setElement(int32_t index, double value);

    int32_t element = 0;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    bool isAttrMode = false;
    bool isCallPopupResult = false;
    bool isDisableValuesUpdate = false;
    bool isIgnoreInactiveValues = false;
    bool isUniqueValuesOnly = false;
    CArray<CView*> items; // the children made by the array (owned by the tree)
    CString objectTag;
    CTarget<CValueList*> titleList;
    CTarget<CDynListObject*> dynList;
    CUIParamEditGroup editGroup;
    CTreeMap<int32_t, CTreeMap<int32_t, double>> savedValues;
    int32_t selectedObject = -1;
    CUIParam* countParam = nullptr;
    CUIParam* selectedObjectParam = nullptr;
    CUIParam* valuesParam = nullptr;
    CString placeholderTitle;
    CString valueSeparator;
    bool isBindingValueList = false;
};

} // namespace qel
