// qel::CStateSwitch ("ui:state-switch"): applies states to other objects by conditions on
// user-interface parameters.
//
// Each descendant "ui:state-data" declares a state: its "if" condition, the attributes named by
// "state-attrs" (its own values of them) to set on the objects of "state-target", and a run-time
// template "state-tag" that replaces every object of the switch's "target". State data without "if"
// make the default state, applied when no other state holds. After every change of a watched
// parameter (once the switch is loaded) all holding states are applied in their order.
//
// Conditions ("if"): groups joined by "|", each group conditions joined by "&"; a condition is
// "name=values" or, with the switch's "bridge" (or "is-simple-value": "*simple-value*"), just
// "values"; "name!=values" or "name=!values" negates; "name[3]" tests element 3; values are integers
// separated by blanks (decimal or "0x", "#", "$" hexadecimal). The name is a path to a parameter
// bridge; the switch makes a user-interface parameter for it, registered under the bridge's full name,
// so a condition finds its parameter only when it names the bridge by its full name. A condition that
// finds none is logged and skipped: a group holds unless one of its conditions fails (a group whose
// conditions are all skipped holds). The document compiler refuses a condition that names no declared
// bridge by its full name. A parameter's value is rounded half away from zero.
//
// A replacement is made only when its template or class exists; otherwise the target and the
// current state stay, and the next update tries again.
//
// Threads: the user-interface thread only.
// Library: qel_controls.
#pragma once

#include "Core/CTarget.h"
#include "UI/CUIParam.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CViewBaseState.h" // kAttrStateTarget, kAttrStateAttrs (the view states use the same names)

namespace qel {

inline constexpr const char* kTagStateSwitch = "ui:state-switch";
inline constexpr const char* kTagStateData = "ui:state-data";
inline constexpr const char* kAttrTarget = "target";
inline constexpr const char* kAttrIsSimpleValue = "is-simple-value";
inline constexpr const char* kAttrIf = "if";
inline constexpr const char* kAttrStateTag = "state-tag";
inline constexpr const char* kNameSimpleValue = "*simple-value*";
inline constexpr const char* kNameUIParamDynamic = "ui-param-dynamic";
// The element a made parameter follows: the switch's own "element".
inline constexpr const char* kTextElementOfSwitch = "{*/^ element}";

inline constexpr const char* kErrStateNoStateAttrs =
    "@qelstr_CStateSwitch_registerState_NoStateAttrs Both state-attrs and state-tag are empty in %1";
inline constexpr const char* kErrStateReservedName = "@qelstr_CStateSwitch_registerState_ReservedStateName "
                                                     "Reserved attribute name specified in state-attrs in %1";
inline constexpr const char* kErrStateCondGroupsEmpty =
    "@qelstr_CStateSwitch_buildExpression_CondGroupsEmpty Condition group list cannot be empty: '%1'";
inline constexpr const char* kErrStateCondsEmpty =
    "@qelstr_CStateSwitch_buildExpression_CondsEmpty Condition list cannot be empty: '%1'";
inline constexpr const char* kErrStateNoDefBridge =
    "@qelstr_CStateSwitch_buildExpression_NoDefBridge Default bridge name is not set.";
inline constexpr const char* kErrStateBadSyntax =
    "@qelstr_CStateSwitch_buildExpression_BadSyntax Invalid 'if' attribute syntax.";
inline constexpr const char* kErrStateValuesEmpty =
    "@qelstr_CStateSwitch_buildExpression_ValuesEmpty Value list cannot be empty: '%1'";
inline constexpr const char* kErrStateNotNotAllowed =
    "@qelstr_CStateSwitch_buildExpression_NotNotAllowed The '!' sign is only allowed before the list of "
    "values: '%1'";
inline constexpr const char* kErrStateInvalidValue =
    "@qelstr_CStateSwitch_buildExpression_InvalidValue Invalid integer value '%1'";
inline constexpr const char* kErrStateNoTemplate = "@qelstr_CStateSwitch_setCurrentState_NoTemplate No "
                                                   "run-time template or class '%1' for the state targets.";

class CStateSwitch : public CObject, public CUIParamUpdateHandler {
public:
    struct TCondition : CPoolAllocated {
        CString name;
        int32_t element = 0;
        bool negated = false;
        CArray<int32_t> values;
    };
    struct TConditionGroup : CPoolAllocated {
        COwnedArray<TCondition> conditions;
    };
    struct TState : CPoolAllocated {
        COwnedArray<TConditionGroup> groups;
        // "state-target" text -> attributes to set.
        CTreeMap<CString, CAttrMap> attributeSets;
        CString stateTag;
    };

    ~CStateSwitch() override = default;

    [[nodiscard]] CError* initChilds() override;

    [[nodiscard]] CError* registerState(CObject* object);
    [[nodiscard]] CError* buildExpression(const CString& text, TState& state);
    [[nodiscard]] CError* getConditionUIParam(const CString& name);
    bool evaluateExpression(const TState& state);
    [[nodiscard]] CError* updateStates(bool force);
    [[nodiscard]] CError* applyState(const TState& state);
    [[nodiscard]] CError* setCurrentState(const CString& stateTag);

    void onRegisterUIParam(CUIParam* param) override;
    [[nodiscard]] CError* onUIParamChange(CUIParam* param, int32_t firstElement,
                                          int32_t elementCount) override;

    static CObject* create() { return new CStateSwitch(); }

    const CString& getCurrentStateTag() const { return currentStateTag; }
    const CString& getDefaultBridgeName() const { return defaultBridgeName; }
    int32_t getStateCount() const { return states.size(); }
    const TState& getState(int32_t i) const { return *states[i]; }
    const TState& getDefaultState() const { return defaultState; }
    // The parameter a condition name finds, or null.
    CUIParam* findConditionParam(const CString& name) const;

private:
    // Whether a condition holds (1), fails (0) or names no parameter (-1, logged).
    int32_t evaluateCondition(const TCondition& condition);

    CString defaultBridgeName;
    TState defaultState;
    CString currentStateTag;
    COwnedArray<TState> states;
    COwnedArray<CTarget<CObject*>> targets;
    CTreeMap<CString, CUIParam*> uiParams;
};

} // namespace qel
