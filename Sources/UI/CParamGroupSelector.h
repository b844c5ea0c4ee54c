// qel::CParamGroupSelector ("ui:param-group-selector"): decides which channel group the user
// interface shows and edits ("ui.groupsel" in the product).
//
// The selection comes from its child user-interface parameter ".ui-param-group" (the value rounded
// half away from zero) or, without one, from "group-index"; the value list named by
// "active-groups-list" may narrow it to the groups its entries name ("label;n" selects group n - 1;
// an entry without ";" group 0; "n" not a number counts as 0, so group -1, which selects nothing).
// Every actual change posts "group-change" with the integer "index"; user-interface parameters,
// meters and lists follow it. The audio side's group count ("update-group-count" of the client named
// by "interface-client") and "values-changed" of the list re-evaluate the selection.
//
// Threads: the user-interface thread only.
// Library: qel_ui.
#pragma once

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CTarget.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CValueList.h"

namespace qel {

inline constexpr const char* kTagParamGroupSelector = "ui:param-group-selector";
inline constexpr const char* kAttrActiveGroupsList = "active-groups-list";
inline constexpr const char* kAttrGroupIndex = "group-index";
inline constexpr const char* kEventGroupSelectorReady = "group-selector-ready";
inline constexpr const char* kPathUIParamGroup = ".ui-param-group";
inline constexpr const char* kGroupNumberSeparator = ";";

class CParamGroupSelector : public CObject, public CUIParamUpdateHandler {
public:
    ~CParamGroupSelector() override = default;

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;
    [[nodiscard]] virtual CError* attrGroupIndex(CAttrValue* value);
    [[nodiscard]] virtual CError* onUpdateGroupCount();
    [[nodiscard]] CError* onUIParamEntryChange(const TEntryChange& change) override;
    QEL_ATTR_BINDING(CParamGroupSelector, attrGroupIndex)
    QEL_EVENT_BINDING(CParamGroupSelector, onUpdateGroupCount)
    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CParamGroupSelector(); }

    int32_t getSelectedGroup();
    // The non-negative group indexes of the list's entries, each once, in list order.
    void collectSelectedGroups(CArray<int32_t>& groups);
    [[nodiscard]] CError* setGroupIndex(int32_t index);
    [[nodiscard]] CError* updateSelectedGroup();

    static int32_t parseGroupNumber(const CString& text);
    static CString parseGroupLabel(const CString& text);

    int32_t getSelectedField() const { return selectedGroup; }

private:
    // The registered group parameter, or null.
    CUIParam* groupParam() const;

    CTarget<CValueList*> activeGroupsList;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    int32_t selectedGroup = -1;
    int32_t groupIndex = 0;
    int32_t paramSlot = -1;
};

} // namespace qel
