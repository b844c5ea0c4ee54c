// qel::CParamGroupController ("ui:param-group-controller"): an invisible object that copies all values
// of one channel group into the selected group ("copy-group-from", "text" ending in the group's number
// counted from 1) or resets the selected group ("reset-group"), for every parameter bridge its children
// name, as one undo step titled with the groups' names (and "title", when set).
//
// Children: a plain object with "bridge" (a bridge path) adds one entry; one with only "object" imports
// the entries another controller had built by then. Bridges are looked up at each command; missing ones
// are skipped. Without a selected group both commands do nothing.
//
// Threads: the user-interface thread.
// Library: qel_controls.
#pragma once

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CTarget.h"
#include "UI/SharedNames.h"

namespace qel {

class CAudioInterfaceClient;
class CParamBridge;
class CParamGroupSelector;

inline constexpr const char* kTagParamGroupController = "ui:param-group-controller";

class CParamGroupController : public CObject {
public:
    static constexpr const char* kEventCopyGroupFrom = "copy-group-from";
    static constexpr const char* kEventResetGroup = "reset-group";
    static constexpr const char* kAttrObject = "object";
    static constexpr const char* kTextGroup = "Group ";
    static constexpr const char* kTextTo = " to ";
    static constexpr const char* kTextCopy = " copy";
    static constexpr const char* kTextReset = " reset";
    static constexpr const char* kTextOpen = " (";
    static constexpr const char* kTextClose = ")";
    static constexpr const char* kGroupSeparator = ";";
    // The undo id of no entry.
    static constexpr uint32_t kNoUndo = 0xFFFFFFFFu;

    CParamGroupController() = default;
    ~CParamGroupController() override;

    [[nodiscard]] CError* initChilds() override;
    void releaseLinks() override;
    [[nodiscard]] virtual CError* onCopyGroupFrom(CEventParams* params);
    [[nodiscard]] virtual CError* onGroupChange(CEventParams* params);
    [[nodiscard]] virtual CError* onResetGroup();
    QEL_EVENT_BINDING_PARAMS(CParamGroupController, onCopyGroupFrom)
    QEL_EVENT_BINDING_PARAMS(CParamGroupController, onGroupChange)
    QEL_EVENT_BINDING(CParamGroupController, onResetGroup)

    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CParamGroupController(); }

    void deleteCommands();

    COwnedArray<CTarget<CParamBridge*>> commands;
    CTarget<CParamGroupSelector*> groupSelector;
    CTarget<CAudioInterfaceClient*> interfaceClient;
};

} // namespace qel
