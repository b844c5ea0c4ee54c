/*
 * Turns descendant state data into groups of conditions, then sets the attributes and swaps the
 * target objects of the states that hold. Setup runs in initChilds: registerState walks the tree
 * and hands each condition text to buildExpression, which asks getConditionUIParam for the
 * parameter to watch. Parameters land in uiParams through onRegisterUIParam, and evaluation looks
 * them up there. Later changes enter at onUIParamChange and pass through updateStates to
 * evaluateExpression, applyState and setCurrentState. Calls that can fail return a CError pointer,
 * null meaning success.
 */
#include "UI/CStateSwitch.h"

#include "Core/CConsole.h"
#include "Core/Numeric.h"
#include "UI/CParamBridge.h"

#include <cstdio>

namespace qel {

namespace {

// Attributes that state data uses to describe itself. registerState refuses them in the
// state-attrs list, since they would otherwise be copied onto the objects of the state.
constexpr const char* kReservedStateNames[] = {kAttrFullName, kAttrIf, kAttrStateAttrs, kAttrStateTag,
                                               kAttrStateTarget};
constexpr const char* kLineNoUIParam = "No UIParam for %s";
constexpr const char* kLineNoUIParamIn = "No UIParam for %s // %s";

bool isReservedStateName(const CString& name) {
    for (const char* reserved : kReservedStateNames)
        if (name == reserved) return true;
    return false;
}

bool startsWith(const CString& text, int32_t c) {
    return !text.isEmpty() && text[0] == c;
}

} // namespace

// The order matters: the targets and the default bridge name must be set before registerState
// parses conditions, and the states must be known before the first update.
CError* CStateSwitch::initChilds() {
    QEL_TRY_IN(getFullName(), CObject::initChilds());
    CArray<CString*> paths;
    getAttrString(kAttrTarget).split(paths, ' ', true, true);
    for (const CString* path : paths) {
        auto* target = new CTarget<CObject*>();
        target->init(this, *path, CString(), nullptr, CString());
        target->required = true;
        targets.add(target);
    }
    defaultBridgeName = getAttrString(kAttrBridge);
    // An explicit bridge attribute wins; is-simple-value only fills in when there is none.
    if (defaultBridgeName.isEmpty() && getAttrBool(kAttrIsSimpleValue)) defaultBridgeName = kNameSimpleValue;
    QEL_TRY_IN(getFullName(), registerState(this));
    // Forced, because the switch may not have reached stateLoaded yet and an unforced update would
    // then do nothing.
    QEL_TRY_IN(getFullName(), updateStates(true));
    return nullptr;
}

// --- Registration and parsing --------------------------------------------------------------------------

CError* CStateSwitch::registerState(CObject* object) {
    if (object->tag == kTagStateData) {
        const CString ifText = object->getAttrString(kAttrIf);
        const CString stateTag = object->getAttrString(kAttrStateTag);
        const CString stateTarget = object->getAttrString(kAttrStateTarget);
        CArray<CString*> names;
        object->getAttrString(kAttrStateAttrs).split(names, ' ', true, true);
        if (names.isEmpty() && stateTag.isEmpty())
            return QEL_RAISE_IN(getFullName(), kErrStateNoStateAttrs, object->getFullName());
        // The values are collected before a record is chosen, so a reserved name returns an error
        // without leaving a half-filled state behind.
        CAttrMap values;
        for (const CString* name : names) {
            if (isReservedStateName(*name))
                return QEL_RAISE_IN(getFullName(), kErrStateReservedName, object->getFullName());
            const CAttrValue* own = object->findAttr(*name);
            // A name listed in state-attrs that the object does not carry is stored as empty text,
            // so applying the state still sets it.
            values.findOrInsert(*name)->value.setFromString(own ? own->getString() : CString());
        }
        // State data without a condition all merge into the one default state. For the same target
        // text a later value replaces an earlier one, and the tag changes only when a new one is
        // given.
        TState* record = &defaultState;
        if (!ifText.isEmpty()) {
            record = new TState();
            states.add(record);
            QEL_TRY_IN(getFullName(), buildExpression(ifText, *record));
        }
        if (!stateTag.isEmpty()) record->stateTag = stateTag;
        CAttrMap& set = record->attributeSets.findOrInsert(stateTarget)->value;
        for (const auto& value : values) set.findOrInsert(value.key)->value = value.value;
    }
    // By index: the parameters made while parsing are appended to the children.
    for (int32_t i = 0; i < object->children.size(); ++i)
        QEL_TRY_IN(getFullName(), registerState(object->children[i]));
    return nullptr;
}

// Splits first by '|', then by '&': "a=1&b=2|c=3" gives one group of two conditions and one group
// of a single condition. Groups and conditions join their arrays before they are filled, so an
// early error return leaves them with an owner.
CError* CStateSwitch::buildExpression(const CString& text, TState& state) {
    CArray<CString*> groupTexts;
    text.split(groupTexts, '|', true, true);
    if (groupTexts.isEmpty()) return QEL_RAISE_IN(getFullName(), kErrStateCondGroupsEmpty, text);
    for (const CString* groupText : groupTexts) {
        auto* group = new TConditionGroup();
        state.groups.add(group);
        CArray<CString*> conditionTexts;
        groupText->split(conditionTexts, '&', true, true);
        if (conditionTexts.isEmpty()) return QEL_RAISE_IN(getFullName(), kErrStateCondsEmpty, *groupText);
        for (const CString* conditionText : conditionTexts) {
            auto* condition = new TCondition();
            group->conditions.add(condition);
            CArray<CString*> parts;
            conditionText->split(parts, '=', true, true);
            CString name, values;
            // "mode=1 2" gives two parts, a name and its values. "1 2" gives one part, and the
            // name comes from the default bridge. "a=b=c" gives three and is refused.
            if (parts.size() == 2) {
                name = parts[0]->trimmed();
                values = parts[1]->trimmed();
            } else if (parts.size() == 1) {
                if (defaultBridgeName.isEmpty()) return QEL_RAISE_IN(getFullName(), kErrStateNoDefBridge);
                name = defaultBridgeName;
                values = parts[0]->trimmed();
            } else {
                return QEL_RAISE_IN(getFullName(), kErrStateBadSyntax);
            }
            // The '!' has to go before the brackets are read: cutting the name at '[' drops the
            // rest, and with it the negation of "vol[3]!".
            if (!name.isEmpty() && name[name.length() - 1] == '!') {
                condition->negated = true;
                name = name.mid(0, name.length() - 1).trimmed();
            }
            const int32_t open = name.find(CString("["));
            const int32_t close = open >= 0 ? name.find(CString("]"), open + 1) : -1;
            if (close >= 0) {
                // For "vol[3]" open is 3 and close is 5, so mid(4, 1) yields "3" and the name
                // becomes "vol".
                condition->element = name.mid(open + 1, close - open - 1).toInt(0);
                name = name.mid(0, open).trimmed();
            }
            // A '!' here sets the same flag as one after the name, so "a!=!1" is negated once and
            // does not cancel out.
            if (startsWith(values, '!')) {
                condition->negated = true;
                values = values.mid(1).trimmed();
            }
            condition->name = name;
            CArray<CString*> valueTexts;
            values.split(valueTexts, ' ', true, true);
            if (valueTexts.isEmpty())
                return QEL_RAISE_IN(getFullName(), kErrStateValuesEmpty, *conditionText);
            for (const CString* valueText : valueTexts) {
                // One '!' has already been removed from the front, so both "1 !2" and "!!1" end
                // here.
                if (startsWith(*valueText, '!'))
                    return QEL_RAISE_IN(getFullName(), kErrStateNotNotAllowed, values);
                bool ok = false;
                const int32_t value = valueText->toInt(0, &ok);
                if (!ok) return QEL_RAISE_IN(getFullName(), kErrStateInvalidValue, *valueText);
                condition->values.add(value);
            }
            QEL_TRY_IN(getFullName(), getConditionUIParam(name));
        }
    }
    return nullptr;
}

CError* CStateSwitch::getConditionUIParam(const CString& name) {
    // Conditions with the same registered name share one parameter. A parameter without a bridge
    // is registered as kNameSimpleValue, so once it exists that name needs no bridge lookup.
    if (uiParams.contains(name)) return nullptr;
    CParamBridge* bridge = nullptr;
    QEL_TRY_IN(getFullName(), findObjectChecked(bridge, name));
    CAttrMap attrs;
    attrs.findOrInsertC(kAttrBridge)->value.setFromString(bridge->getFullName());
    attrs.findOrInsertC(kAttrElement)->value.setFromString(CString(kTextElementOfSwitch));
    attrs.findOrInsertC(kAttrGroupSelector)->value.setFromString(getAttrString(kAttrGroupSelector));
    // The new parameter registers under its bridge's full name (onRegisterUIParam), so only a condition
    // that writes that full name finds it; one written by another path is skipped when evaluated.
    CUIParam* param = nullptr;
    QEL_TRY_IN(getFullName(),
               createChild(param, CString(kTagUIParam), CString(kNameUIParamDynamic), false, &attrs));
    return nullptr;
}

// A later parameter with the same key replaces the earlier one in the map, and conditions then
// read the later one.
void CStateSwitch::onRegisterUIParam(CUIParam* param) {
    CParamBridge* bridge = param->getBridge();
    const CString key = bridge ? bridge->getFullName() : CString(kNameSimpleValue);
    uiParams.findOrInsert(key)->value = param;
}

CUIParam* CStateSwitch::findConditionParam(const CString& name) const {
    const auto* node = uiParams.find(name);
    return node ? node->value : nullptr;
}

// --- Evaluation and application ------------------------------------------------------------------------

int32_t CStateSwitch::evaluateCondition(const TCondition& condition) {
    CUIParam* param = findConditionParam(condition.name);
    if (!param) {
        char line[1024];
        const std::string name = condition.name.toStdString();
        const std::string context = getFullName().toStdString();
        if (context.empty()) {
            std::snprintf(line, sizeof line, kLineNoUIParam, name.c_str());
        } else {
            std::snprintf(line, sizeof line, kLineNoUIParamIn, name.c_str(), context.c_str());
        }
        writeConsole(line);
        return -1;
    }
    // Rounding comes before the lookup because the listed values are integers: 1.6 matches a
    // listed 2.
    const int32_t value = roundToInt32(param->getValue(condition.element, -1).v[0]);
    const bool listed = condition.values.indexOf(value) >= 0;
    // With values "1 2" and a current value of 2, listed is true: the plain condition gives 1, the
    // negated one 0.
    return listed != condition.negated ? 1 : 0;
}

// True as soon as one group holds; later groups are then not evaluated. A state without groups
// gives false, and defaultState is never tested here.
bool CStateSwitch::evaluateExpression(const TState& state) {
    for (const TConditionGroup* group : state.groups) {
        // A skipped condition (no parameter of its name) neither holds nor fails, so a group whose
        // conditions are all skipped holds. The document compiler refuses a condition naming no bridge.
        bool failed = false;
        for (const TCondition* condition : group->conditions) {
            if (evaluateCondition(*condition) == 0) {
                failed = true;
                break;
            }
        }
        if (!failed) return true;
    }
    return false;
}

CError* CStateSwitch::updateStates(bool force) {
    if (!force && state < stateLoaded) return nullptr;
    // All states are judged before the first is applied, so the changes one state makes cannot
    // alter which others this pass applies.
    CArray<TState*> holding;
    for (TState* s : states)
        if (evaluateExpression(*s)) holding.add(s);
    if (holding.isEmpty()) {
        QEL_TRY_IN(getFullName(), applyState(defaultState));
        return nullptr;
    }
    // Where two holding states set the same attribute of the same object, the later one wins. An
    // error stops the loop and leaves the earlier states applied.
    for (TState* s : holding) QEL_TRY_IN(getFullName(), applyState(*s));
    return nullptr;
}

CError* CStateSwitch::applyState(const TState& record) {
    // Replacement comes first, so that the paths below find the new objects; attributes set on the
    // old ones would be lost with them.
    if (!record.stateTag.isEmpty()) QEL_TRY_IN(getFullName(), setCurrentState(record.stateTag));
    for (const auto& set : record.attributeSets) {
        CArray<CString*> paths;
        set.key.split(paths, ' ', true, true);
        for (const CString* path : paths) {
            CObject* object = nullptr;
            QEL_TRY_IN(getFullName(), findObjectChecked(object, *path));
            QEL_TRY_IN(getFullName(), object->applyAttributes(set.value, true));
        }
    }
    return nullptr;
}

CError* CStateSwitch::setCurrentState(const CString& stateTag) {
    // Without this check each parameter change would destroy and rebuild the targets even though
    // the state stayed the same.
    if (stateTag == currentStateTag) return nullptr;
    // Every replacement must be possible before any target goes: otherwise targets and tag stay, and
    // the next update tries again.
    for (CTarget<CObject*>* target : targets) {
        CObject* object = target->resolve();
        if (!object || !object->parent) continue;
        if (!object->parent->hasTemplate(stateTag) && !findCreator(stateTag))
            return QEL_RAISE_IN(getFullName(), kErrStateNoTemplate, stateTag);
    }
    for (CTarget<CObject*>* target : targets) {
        // A target naming nothing is skipped; its reference has logged it.
        CObject* object = target->resolve();
        if (!object || !object->parent) continue;
        CObject* parentObject = object->parent;
        // Parent and short name are taken before destroy, while the object can still be read. The
        // replacement gets the same name under the same parent.
        const CString shortName = object->getShortName();
        object->destroy();
        CObject* made = nullptr;
        CError* error = parentObject->createChild(made, stateTag, shortName, false, nullptr);
        // Checked before the error, so the target follows a new object even when createChild
        // returns both.
        if (made) {
            target->init(this, made->getFullName(), CString(), nullptr, CString());
            target->required = true;
        }
        if (error) return QEL_WRAP_IN(error, getFullName());
    }
    // Set only after the whole loop succeeds. If the second of two replacements fails, the old tag
    // remains and the next update does not return early.
    currentStateTag = stateTag;
    return nullptr;
}

// The arguments are ignored: any change evaluates all states again. Changes before stateLoaded
// have no effect, as the update is not forced.
CError* CStateSwitch::onUIParamChange(CUIParam*, int32_t, int32_t) {
    QEL_TRY_IN(getFullName(), updateStates(false));
    return nullptr;
}

} // namespace qel
