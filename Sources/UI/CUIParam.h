// qel::CUIParam ("ui:ui-param"): the value one control shows and edits, and qel::CUIParamEditGroup,
// which gathers the changes of several such values into one undo entry.
//
// Bridge mode: bound to one element ("element" is added to every element a caller passes) of the
// parameter bridge named by "bridge", in the channel group that "group-selector" names: a number fixes
// the group, a path follows that group selector's "group-change". Reads and writes go through the
// bridge and so to the audio side; the bridge's "param-change" of the current group (any group with
// "is-update-on-any-group", every one for a single-group parameter, 9999 always) reaches the parent.
// Attribute mode ("shared-attribute", or "is-simple-attr" alone): the value is a number held as text
// ("shared-attribute-value"), with "is-simple-attr" mapped to 0..1 between "simple-min-value" and
// "simple-max-value"; "true" and "false" read as "1" and "0".
//
// The parent must be a CUIParamUpdateHandler; it receives registration, usability and every change.
//
// Edits: beginEdit arms an undo entry, the first write that reaches a usable bridge opens it (titled
// for the current group), and the outermost endEdit submits it unless discarded; nested pairs only
// count. Attribute-mode writes round to four decimals. Value records hold four values: the record
// operations refuse parameters with larger elements (a console line, nothing read or written).
//
// Threads: the user-interface thread only; no lock of its own.
// Library: qel_ui.
#pragma once

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CTreeMap.h"
#include "UI/SharedNames.h"

namespace qel {

class CParamBridge;
class CParamGroupSelector;
class CParamInterfaceClient;
class CSharedAttribute;
class CUIParamUpdateHandler;

inline constexpr const char* kTagUIParam = "ui:ui-param";
inline constexpr const char* kAttrIsUpdateOnAnyGroup = "is-update-on-any-group";
inline constexpr const char* kAttrIsSimpleAttr = "is-simple-attr";
inline constexpr const char* kAttrSimpleDefValue = "simple-def-value";
inline constexpr const char* kAttrSimpleMinValue = "simple-min-value";
inline constexpr const char* kAttrSimpleMaxValue = "simple-max-value";
inline constexpr const char* kAttrDefValue = "def-value";
inline constexpr const char* kEventUIParamReady = "ui-param-ready";
inline constexpr const char* kEventValueChanged = "value-changed";

inline constexpr const char* kErrUIParamInvalidParent =
    "@qelstr_CUIParam_init_InvalidParent Parent object does not support ui-param.";
inline constexpr const char* kErrUIParamNoSharedAttribute =
    "@qelstr_CUIParam_init_NoSharedAttribute Invalid parameter shared attribute '%1'.";

// Four values of one element; reads fill the first element-size values and zero the rest.
struct TValueRecord {
    double v[4] = {0.0, 0.0, 0.0, 0.0};
};

class CUIParam : public CObject {
public:
    ~CUIParam() override = default;

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;

    [[nodiscard]] virtual CError* attrBridge(CAttrValue* value);
    [[nodiscard]] virtual CError* attrElement(CAttrValue* value);
    [[nodiscard]] virtual CError* attrSharedAttributeValue(CAttrValue* value);
    [[nodiscard]] virtual CError* onGroupChange(CEventParams* params);
    [[nodiscard]] virtual CError* onParamChange(CEventParams* params);
    QEL_ATTR_BINDING(CUIParam, attrBridge)
    QEL_ATTR_BINDING(CUIParam, attrElement)
    QEL_ATTR_BINDING(CUIParam, attrSharedAttributeValue)
    QEL_EVENT_BINDING_PARAMS(CUIParam, onGroupChange)
    QEL_EVENT_BINDING_PARAMS(CUIParam, onParamChange)
    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CUIParam(); }

    // --- Values (element relative to the element offset, negative group: the current group) -----
    bool updateActive();
    TValueRecord getValue(int32_t element, int32_t group);
    TValueRecord getNormValue(int32_t element, int32_t group);
    void getValueText(int32_t element, CString& out, int32_t mode, int32_t group, int32_t index);
    // The raw item of one value in the current group, or null.
    const CArray<uint8_t>* getDataItem(int32_t element, int32_t index);
    int32_t getElementCount(int32_t group);
    int32_t getElementSize();
    double getMinValue(int32_t index);
    double getMaxValue(int32_t index);
    double getDefaultValue(int32_t element, int32_t index);
    double getDefaultNormValue(int32_t element, int32_t index);
    void getDefaultValueText(CString& out, int32_t element, int32_t index, int32_t mode);
    double normToDisplay(int32_t index, double norm);
    double displayToNorm(int32_t index, double display);
    [[nodiscard]] CError* flushHeldUpdates();
    // Starts collecting change notifications (delivered by flushHeldUpdates).
    void holdUpdates() { holdFlag = true; }

    // --- Edits ------------------------------------------------------------------------------------
    void beginEdit(uint8_t mergeFlag, uint32_t mergeKey, const CArray<int32_t>* groups, bool skipOwnUndo);
    void endEdit(bool discard);
    void setNormValue(int32_t element, int32_t group, const TValueRecord& value);
    void setRealValue(int32_t element, int32_t group, const TValueRecord& value);
    void setNormValues(int32_t firstElement, int32_t count, const TValueRecord* records, bool isReplacing,
                       int32_t group);
    void setTextValue(int32_t element, const CString& text, int32_t index);
    void setRawValue(int32_t element, int32_t index, const CArray<uint8_t>& bytes);
    void openPendingUndo();
    void resetToDefault(int32_t element, bool createUndo, bool useFirstElement, int32_t group,
                        uint32_t undoId);
    void copyFromGroup(int32_t group);
    void copyToGroup(int32_t group);
    [[nodiscard]] CError* setSimpleAttrValue(double value);
    [[nodiscard]] CError* writeValueText(const CString& text, uint8_t flag);

    CParamBridge* getBridge() const { return bridge; }
    int32_t getCurrentGroup() const { return currentGroup; }
    CParamGroupSelector* getGroupSelector() const { return groupSelector; }
    int32_t getElementOffset() const { return elementOffset; }
    bool isUsable() const { return usable; }
    bool isAttributeMode() const { return sharedAttribute || isSimpleAttr; }
    const CString& getValueTextRaw() const { return valueText; }
    uint32_t getEditDepth() const { return editDepth; }
    bool isUndoArmed() const { return undoArmed; }
    bool isUndoOpened() const { return undoOpened; }

private:
    [[nodiscard]] CError* findBridge(CParamBridge*& out);
    // Delivers a change of every element, or marks it held.
    [[nodiscard]] CError* deliverAll();
    // False (with a console line) when the bridge's element size does not fit a record.
    bool recordFits() const;
    void clearArmed();
    int32_t groupOf(int32_t group) const { return group < 0 ? currentGroup : group; }

    CParamBridge* bridge = nullptr;
    int32_t elementOffset = 0;
    int32_t currentGroup = 0;
    CParamGroupSelector* groupSelector = nullptr;
    CTreeMap<int32_t, uint8_t> heldRanges; // key -1: every element
    bool usable = false;
    bool undoOpened = false;
    bool holdFlag = false;
    bool isSimpleAttr = false;
    bool isUpdateOnAnyGroup = false;
    bool undoArmed = false;
    uint8_t undoMergeFlag = 0;
    bool skipOwnUndo = false;
    uint32_t undoMergeKey = 0xFFFFFFFFu;
    CArray<int32_t> undoGroups;
    CUIParamUpdateHandler* owner = nullptr;
    CSharedAttribute* sharedAttribute = nullptr;
    CString valueText;
    double simpleMin = 0.0;
    double simpleMax = 1.0;
    uint32_t editDepth = 0;
};

// Gathers the changes of several user-interface parameters into one undo entry of the audio side,
// titled from the parameters that changed and their groups. Holds one open entry once its client is
// set; ends it (submitted, or removed when nothing changed) and opens the next at every endEdit.
class CUIParamEditGroup {
public:
    CUIParamEditGroup() = default;
    ~CUIParamEditGroup();
    CUIParamEditGroup(const CUIParamEditGroup&) = delete;
    CUIParamEditGroup& operator=(const CUIParamEditGroup&) = delete;

    void setInterfaceClient(CParamInterfaceClient* client);
    void beginEdit();
    void addParam(CUIParam* param);
    void endEdit(const CString& title);
    void submitUndo(const CString& title);
    CString buildTitle(const CString& title) const;
    uint32_t createUndoEntry(uint8_t mergeFlag);
    void clear();
    uint32_t restart();

    uint32_t getUndoId() const { return undoId; }
    int32_t memberCount() const { return members.size(); }

private:
    void forgetMembers();
    void clearNames();
    // Removes the open entry (if any) and opens a new one.
    uint32_t openEntry(uint8_t mergeFlag);

    CArray<CUIParam*> members;
    CParamInterfaceClient* interfaceClient = nullptr;
    CTreeMap<CString, CArray<CString*>*> changedNames;
    bool allSingleGroup = true;
    uint32_t undoId = 0xFFFFFFFFu;
};

} // namespace qel

namespace qel {

// Creator table of the bridge, the user-interface parameter, the group selector and the
// minimum-maximum pair.
extern const CCreatorEntry uiParamCreatorTable[];

} // namespace qel
