/*
 * Keeps a view's set of active named states and turns it into attribute values, numeric morphs and
 * cross-fades. A change of the set goes to applyStates, which rebuilds the values from the
 * recorded base values plus the active states, so leaving a state restores what it had changed.
 * Running morphs are driven by the window's render event, which arrives as the state timer event
 * at onTimer; once nothing runs, the state-ready commands are executed. A command may destroy the
 * view it belongs to, so runCommand and onTimer hold the life token and test it before they use
 * members again.
 */
#include "UI/CViewBaseState.h"

#include "Core/CConsole.h"
#include "Core/CSharedAttribute.h"
#include "Core/CSystem.h"
#include "Core/Numeric.h"
#include "UI/CViewCommand.h"
#include "UI/CViewState.h"
#include "UI/SharedNames.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qel {

namespace {

// The index here is also the index into numericMorphs, and the loops below use the literal 3, so
// the order and the count must change together.
constexpr const char* kNumericAttrs[3] = {kAttrOpacity, kAttrWidth, kAttrHeight};
// Names that "state-attrs" may not list. The two durations are put into the value map by
// addViewState itself, so a listed one would overwrite them.
constexpr const char* kReservedNames[] = {kAttrFullName, kAttrStateAttrs, kAttrStateName, kAttrDuration,
                                          kAttrMorphDuration};
// Above this eased progress a cross-fade counts as complete.
constexpr double kFadeDoneProgress = 0.95;
// Percent texts are written with four decimals.
constexpr int64_t kPercentScale = 10000;
// Must stay the power of ten in kPercentScale: 12.5 becomes the integer 125000 and is written as
// "12.5000%".
constexpr uint32_t kPercentDecimals = 4;

// The eased weight (0 at t = 0, 1 at t = 1, slow at both ends): (sin(t pi - pi/2) + 1) / 2.
double ease(double t) {
    // For example t = 0.25 gives (sin(-pi/4) + 1) / 2 = 0.146 and t = 0.5 gives 0.5.
    return (std::sin(t * kPi - kPi / 2) + 1.0) * 0.5;
}

// A missing entry or a text that is not a number counts as 0, which for a duration means no
// animation time.
double realOf(const CAttrMap& map, const char* name) {
    const auto* node = map.findC(name);
    if (!node) return 0.0;
    bool ok = false;
    const double v = node->value.getReal(&ok);
    return ok ? v : 0.0;
}

} // namespace

CViewStateData::CViewStateData() {
    for (int32_t i = 0; i < 3; ++i) numericMorphs[i].attrName = kNumericAttrs[i];
}

// The command lists are owned here and deleted; the commands in them, and the registered state
// objects, are not.
CViewStateData::~CViewStateData() {
    for (auto& node : commands) delete node.value;
}

CViewBaseState::CViewBaseState() : lifeToken(new CViewLifeToken()) {}

// The token can outlive the view: it is marked dead first, so a runCommand or onTimer still on the
// call stack sees that the members are gone, and the last holder's release ends it.
CViewBaseState::~CViewBaseState() {
    lifeToken->alive = false;
    lifeToken->release();
    delete stateData;
    stateData = nullptr;
}

void CViewBaseState::initClassInfo(CClassInfo* info) {
    CViewBasePlacement::initClassInfo(info);
    info->bindEvent(kEventSetState, &onSetState_binding);
    info->bindEvent(kEventStateTimer, &onTimer_binding);
    info->bindEvent(kEventUnsetState, &onUnsetState_binding);
}

// Created on demand by init, registerViewState or addCommand, and safe to repeat. Many methods
// take a null stateData as "this view has no states" and return without an error.
void CViewBaseState::createStateData() {
    if (!stateData) stateData = new CViewStateData();
}

// The base init must come first, as it links the view to the root view that listenToRender later
// needs.
CError* CViewBaseState::init() {
    QEL_TRY_IN(getFullName(), CViewBasePlacement::init());
    const CString& colorState = getAttrString(kAttrColorState);
    const CString& range = getAttrString(kAttrImageSetRange);
    if (!colorState.isEmpty() || !range.isEmpty() || getAttrBool(kAttrHasViewStates)) {
        createStateData();
        stateData->baseLook.colorState = colorState;
        stateData->baseLook.imageSetRange = range;
        // All looks start out equal. startVisualMorph reads current equal to target as "no fade
        // under way", so the first state change can start its fade at once.
        stateData->currentLook = stateData->baseLook;
        stateData->targetLook = stateData->baseLook;
        stateData->queuedLook = stateData->baseLook;
    }
    return nullptr;
}

// States set before this phase are only remembered, because applyStates returns early until then;
// this call applies them once the children have been initialized.
CError* CViewBaseState::initChilds() {
    QEL_TRY_IN(getFullName(), CObject::initChilds());
    QEL_TRY_IN(getFullName(), applyStates(false));
    return nullptr;
}

// The clock of all morphs. Durations are added to it directly, so they must be in its unit. This
// version stands still at 0, so no time elapses on it.
double CViewBaseState::getCurrentTime() {
    return 0.0;
}

bool CViewBaseState::isMorphing() const {
    return stateData && (stateData->visualMorphRunning || stateData->numericMorphRunning);
}

bool CViewBaseState::isStateActive(const CString& name) const {
    return stateData && stateData->activeStates.contains(name);
}

// --- Setting states --------------------------------------------------------------------------------

CError* CViewBaseState::setState(const CString& names, bool immediate) {
    // Without stateData the request is dropped, not stored for later.
    if (!stateData || names.isEmpty()) return nullptr;
    CArray<CString*> pieces;
    names.split(pieces, ' ', true, true);
    for (CString* name : pieces) {
        // The set is keyed by name, so setting a state that is already active leaves it in the set
        // once; the attributes are applied again all the same.
        stateData->activeStates.findOrInsert(*name)->value = 1;
    }
    QEL_TRY_IN(getFullName(), applyStates(immediate));
    return nullptr;
}

CError* CViewBaseState::unsetState(const CString& names, bool immediate) {
    if (!stateData || names.isEmpty()) return nullptr;
    CArray<CString*> pieces;
    names.split(pieces, ' ', true, true);
    for (CString* name : pieces) {
        stateData->activeStates.remove(*name);
    }
    QEL_TRY_IN(getFullName(), applyStates(immediate));
    return nullptr;
}

// Takes a single name. Keys are stored after splitting at spaces, so a text such as "a b" is not
// found as active and goes to setState.
CError* CViewBaseState::toggleState(const CString& name, bool immediate) {
    if (!stateData || name.isEmpty()) return nullptr;
    if (stateData->activeStates.contains(name)) return unsetState(name, immediate);
    return setState(name, immediate);
}

CError* CViewBaseState::onSetState(CEventParams* params) {
    // Without parameters, or without the state entry, the name is empty and setState returns at
    // once.
    const auto* node = params ? params->findC(kParamState) : nullptr;
    QEL_TRY_IN(getFullName(), setState(node ? node->value.getString() : emptyString, false));
    return nullptr;
}

CError* CViewBaseState::onUnsetState(CEventParams* params) {
    const auto* node = params ? params->findC(kParamState) : nullptr;
    QEL_TRY_IN(getFullName(), unsetState(node ? node->value.getString() : emptyString, false));
    return nullptr;
}

// --- Declarations ----------------------------------------------------------------------------------

CError* CViewBaseState::addViewState(CObject* stateObject, CAttrMap& values) {
    values.clear();
    const CString& list = stateObject->getAttrString(kAttrStateAttrs);
    if (list.isEmpty())
        return raiseAt(nullptr, QEL_HERE_AS(kViewBaseStateSourcePath), getFullName(), kErrNoStateAttrs,
                       stateObject->getFullName());
    values.findOrInsertC(kAttrDuration)->value.setReal(stateObject->getAttrReal(kAttrDuration));
    values.findOrInsertC(kAttrMorphDuration)->value.setReal(stateObject->getAttrReal(kAttrMorphDuration));
    CArray<CString*> names;
    list.split(names, ' ', false, true);
    CError* error = nullptr;
    for (CString* name : names) {
        if (!error) {
            for (const char* reserved : kReservedNames)
                if (*name == reserved)
                    error = raiseAt(nullptr, QEL_HERE_AS(kViewBaseStateSourcePath), getFullName(),
                                    kErrReservedStateName, stateObject->getFullName());
            if (!error) {
                const CAttrValue* own = stateObject->findAttr(*name);
                // A listed attribute that the state object does not have is recorded as an empty
                // text, so the state still sets it, to empty.
                values.findOrInsert(*name)->value.setString(own ? own->getString() : emptyString);
            }
        }
    }
    return error;
}

// Besides the state object, records the view's own text of each attribute the state can change. It
// must run while the view still has its own values, since what it reads here is what applyStates
// restores later.
CError* CViewBaseState::registerViewState(const CString& name, CViewState* stateObject) {
    createStateData();
    stateData->registeredStates.findOrInsert(name)->value = stateObject;
    CAttrMap values;
    QEL_TRY_IN(getFullName(), addViewState(stateObject, values));
    // The map also holds both durations, so the view's own durations are recorded too; applyStates
    // uses them when no registered state is active.
    for (auto& node : values) {
        const CAttrValue* own = findAttr(node.key);
        stateData->baseValues.findOrInsert(node.key)->value.setString(own ? own->getString() : emptyString);
    }
    return nullptr;
}

void CViewBaseState::removeViewState(const CString& name, CViewState* stateObject) {
    if (!stateData) return;
    auto* node = stateData->registeredStates.find(name);
    // The object is compared because another one may since have been registered under the same
    // name; that one stays. The recorded base values remain, and nothing is applied again here.
    if (node && node->value == stateObject) stateData->registeredStates.erase(node);
}

void CViewBaseState::addCommand(const CString& eventName, CViewCommand* command) {
    createStateData();
    auto* node = stateData->commands.findOrInsert(eventName);
    // A list exists only while it holds a command: it is made here and deleted by removeCommand
    // with its last entry. isCommandListed relies on this and does not test the list pointer.
    if (!node->value) node->value = new TViewCommandList();
    // A command is listed once per event, however often it is added.
    if (node->value->indexOf(command) < 0) node->value->add(command);
}

void CViewBaseState::removeCommand(const CString& eventName, CViewCommand* command) {
    if (!stateData) return;
    auto* node = stateData->commands.find(eventName);
    if (!node) return;
    const int32_t at = node->value->indexOf(command);
    if (at >= 0) node->value->removeAt(at);
    if (node->value->isEmpty()) {
        delete node->value;
        stateData->commands.erase(node);
    }
}

// --- Applying --------------------------------------------------------------------------------------

CError* CViewBaseState::applyStates(bool immediate) {
    if (!stateData || state < stateInitChilds) return nullptr;
    CAttrMap result(stateData->baseValues);
    double duration = realOf(result, kAttrDuration);
    double morphDuration = realOf(result, kAttrMorphDuration);
    CString names;
    for (auto& active : stateData->activeStates) {
        if (!names.isEmpty()) names += " ";
        names += active.key;
        const auto* registered = stateData->registeredStates.find(active.key);
        // A state without a registered object changes no attribute, but its name still goes into
        // the look's state names.
        if (!registered) continue;
        CAttrMap values;
        QEL_TRY_IN(getFullName(), addViewState(registered->value, values));
        // The durations are not merged: the last registered state visited supplies both.
        duration = realOf(values, kAttrDuration);
        morphDuration = realOf(values, kAttrMorphDuration);
        for (auto& node : values) {
            if (node.key == kAttrDuration || node.key == kAttrMorphDuration) continue;
            CAttrValue& target = result.findOrInsert(node.key)->value;
            // Colour states add up over the base value: base "a" and a state with "b" give "ab". A
            // leading "/" drops what was gathered so far, so "/c" gives "c". Other attributes are
            // simply replaced by the later state.
            if (node.key == kAttrColorState) {
                const CString& text = node.value.getString();
                if (text.length() > 0 && text.charAt(0) == '/')
                    target.setString(text.mid(1));
                else
                    target.setString(target.getString() + text);
            } else {
                target.assign(node.value);
            }
        }
    }
    if (immediate) duration = morphDuration = 0.0;
    // Starting from the current look keeps the part that no state mentions, for example the image
    // range when only the colour state is recorded.
    CViewLook newLook = stateData->currentLook;
    newLook.stateNames = names;
    bool lookConcerned = false;
    for (auto& node : result) {
        const CString text = node.value.getString();
        if (node.key == kAttrDuration || node.key == kAttrMorphDuration) continue;
        if (node.key == kAttrColorState) {
            newLook.colorState = text;
            lookConcerned = true;
        } else if (node.key == kAttrImageSetRange) {
            newLook.imageSetRange = text;
            lookConcerned = true;
        } else {
            // Opacity, width and height move over "duration"; other plain attributes are set at
            // once. The look fades over "morph-duration" and is started last, when both of its
            // parts are known.
            int32_t numeric = -1;
            for (int32_t i = 0; i < 3; ++i)
                if (node.key == kNumericAttrs[i]) numeric = i;
            if (numeric >= 0)
                QEL_TRY_IN(getFullName(),
                           startNumericMorph(duration, stateData->numericMorphs[numeric], text));
            else
                QEL_TRY_IN(getFullName(), setAttribute(node.key, text, true));
        }
    }
    if (lookConcerned) QEL_TRY_IN(getFullName(), startVisualMorph(morphDuration, newLook));
    return nullptr;
}

void CViewBaseState::listenToRender(uint8_t reason, bool listen) {
    // The reasons are bits of a mask, so ending the morphs does not stop a listener that another
    // reason still needs. The mask changes even when no window is found, which lets
    // refreshRenderListening register later.
    renderReasons = listen ? uint8_t(renderReasons | reason) : uint8_t(renderReasons & ~reason);
    CObject* windowObject = rootView ? findObject(rootView->getAttrString(kAttrWindow)) : nullptr;
    if (!windowObject) return;
    // A registration that exists stays as it is, so this is safe to repeat.
    if (renderReasons)
        listenObject(windowObject->getFullName(), CString(kEventRender), CString(kEventStateTimer));
    else
        unlistenObject(windowObject->getFullName(), CString(kEventRender));
}

void CViewBaseState::refreshRenderListening() {
    // Passing the whole mask leaves it unchanged and only repeats the registration with the window
    // that the root view now names.
    if (renderReasons) listenToRender(renderReasons, true);
}

CError* CViewBaseState::onRenderTick() {
    return nullptr;
}

// Needs stateData. Only one fade runs at a time: a look requested during it waits in queuedLook,
// and a newer request replaces the waiting one. If A fades to B while C and then D are requested,
// D follows B and C is not shown.
CError* CViewBaseState::startVisualMorph(double duration, const CViewLook& look) {
    CViewStateData& d = *stateData;
    const double now = getCurrentTime();
    if (d.currentLook == d.targetLook) {
        d.targetLook = look;
        d.visualMorphStartTime = now;
        d.visualMorphEndTime = now + duration;
    }
    d.queuedLook = look;
    d.visualMorphDuration = duration;
    d.visualMorphRunning = 1;
    stepVisualMorph();
    // Still running is the usual result, even with duration 0: the step then makes the look
    // current, and the next tick finds both looks equal and ends the morph.
    if (!d.visualMorphRunning)
        QEL_TRY_IN(getFullName(), runCommand(CString(kEventStateReady), nullptr));
    else
        listenToRender(kRenderForMorphs, true);
    return nullptr;
}

void CViewBaseState::stepVisualMorph() {
    CViewStateData& d = *stateData;
    // Nothing is left to fade to. One more redraw is queued so that the final look is painted.
    if (d.currentLook == d.targetLook) {
        d.visualMorphRunning = 0;
        invalidate();
        return;
    }
    const double now = getCurrentTime();
    const double span = d.visualMorphEndTime - d.visualMorphStartTime;
    d.progress = span > 0 ? ease(std::clamp((now - d.visualMorphStartTime) / span, 0.0, 1.0)) : 1.0;
    // With the eased curve, 0.95 is reached at about 86 percent of the time. The target becomes
    // the current look and the queued look the next target. If the two are equal, the next step
    // ends the morph; otherwise a new fade starts from now.
    if (d.progress > kFadeDoneProgress) {
        d.currentLook = d.targetLook;
        d.targetLook = d.queuedLook;
        d.visualMorphStartTime = now;
        d.visualMorphEndTime = now + d.visualMorphDuration;
        // The weight now counts from the new current look, so it starts again at 0.
        d.progress = 0.0;
    }
    invalidate();
}

// Animates one attribute from its present text to the given one. A morph started again midway
// therefore goes on from the attribute's present value, not from the earlier start. Needs
// stateData.
CError* CViewBaseState::startNumericMorph(double duration, CViewNumericMorph& morph, const CString& text) {
    const double now = getCurrentTime();
    morph.finished = 0;
    morph.startTime = now;
    morph.endTime = now + duration;
    CString fromText = getAttrString(morph.attrName.cStr());
    CString toText = text;
    const CString percent(kPercentPattern);
    morph.fromIsPercent = matchWildcard(fromText, percent) ? 1 : 0;
    morph.toIsPercent = matchWildcard(toText, percent) ? 1 : 0;
    // The percent sign is cut off before reading: "50%" gives 50, and stepNumericMorph puts the
    // sign back. A text that is not a number counts as 0.
    if (morph.fromIsPercent) fromText = fromText.mid(0, fromText.length() - 1);
    if (morph.toIsPercent) toText = toText.mid(0, toText.length() - 1);
    morph.fromValue = fromText.toDoubleOr(0.0);
    morph.toValue = toText.toDoubleOr(0.0);
    if (morph.fromIsPercent != morph.toIsPercent) {
        // A length and a percentage do not mix: the target applies at once.
        morph.fromIsPercent = morph.toIsPercent;
        // An end before now makes the step below take the target value and finish the morph in the
        // same call.
        morph.startTime = morph.endTime = now - 1.0;
    }
    stateData->numericMorphRunning = 1;
    QEL_TRY_IN(getFullName(), stepNumericMorphs());
    if (!stateData->numericMorphRunning)
        QEL_TRY_IN(getFullName(), runCommand(CString(kEventStateReady), nullptr));
    else
        listenToRender(kRenderForMorphs, true);
    return nullptr;
}

CError* CViewBaseState::stepNumericMorphs() {
    // Cleared first and set again by each morph that still has time left, so after the loop it
    // tells whether any is running.
    stateData->numericMorphRunning = 0;
    for (CViewNumericMorph& morph : stateData->numericMorphs)
        QEL_TRY_IN(getFullName(), stepNumericMorph(morph));
    return nullptr;
}

CError* CViewBaseState::stepNumericMorph(CViewNumericMorph& m) {
    if (m.finished) return nullptr;
    const double now = getCurrentTime();
    const double span = m.endTime - m.startTime;
    // With no time span the target is taken directly, which also avoids a division by zero.
    double value = m.toValue;
    if (span > 0)
        value =
            ease(std::clamp((now - m.startTime) / span, 0.0, 1.0)) * (m.toValue - m.fromValue) + m.fromValue;
    m.currentValue = value > m.toValue ? m.toValue : value;
    // At exactly the end time the morph still counts as running. One with duration 0 thus writes
    // its target at once but finishes only on a step with a later time.
    if (now <= m.endTime) {
        stateData->numericMorphRunning = 1;
    } else {
        // The last step writes the exact target, so no rounding of the eased curve remains in the
        // attribute.
        m.currentValue = m.toValue;
        m.finished = 1;
    }
    // Both percent flags are equal here, since startNumericMorph aligns them, so testing one is
    // enough.
    if (m.fromIsPercent) {
        const CString written =
            CString::fromFixed(roundToInt64(m.currentValue * double(kPercentScale)), kPercentDecimals) + "%";
        QEL_TRY_IN(getFullName(), setAttribute(m.attrName, written, true));
    } else {
        QEL_TRY_IN(getFullName(), setAttributeDouble(m.attrName, m.currentValue, true));
    }
    return nullptr;
}

CError* CViewBaseState::onTimer() {
    // The "state-ready" commands may destroy the view: the hook runs only while it lives.
    CViewLifeToken* token = lifeToken;
    // There must be no early return between this and the release below; errors are therefore
    // gathered in a variable.
    ++token->refs;
    CError* error = nullptr;
    if ((renderReasons & kRenderForMorphs) && stateData) {
        if (stateData->visualMorphRunning) stepVisualMorph();
        if (stateData->numericMorphRunning) error = stepNumericMorphs();
        if (!error && !stateData->visualMorphRunning && !stateData->numericMorphRunning) {
            // Listening stops before the commands run: a command may start a new morph, which
            // listens again, and stopping afterwards would cancel it. It could also touch a view
            // that the command has destroyed.
            listenToRender(kRenderForMorphs, false);
            error = runCommand(CString(kEventStateReady), nullptr);
        }
    }
    if (!error && token->alive) error = onRenderTick();
    const bool alive = token->alive;
    token->release();
    // The full name is a member of the view, so it is added to the error only while the view
    // lives.
    if (error && alive) return wrapAt(error, QEL_HERE_AS(kViewBaseStateSourcePath), getFullName());
    if (error) return wrapAt(error, QEL_HERE_AS(kViewBaseStateSourcePath));
    return nullptr;
}

// --- Commands --------------------------------------------------------------------------------------

bool CViewBaseState::isCommandListed(const CString& eventName, CViewCommand* command) const {
    if (!stateData) return false;
    const auto* node = stateData->commands.find(eventName);
    return node && node->value->indexOf(command) >= 0;
}

CError* CViewBaseState::runCommand(const CString& eventName, CEventParams* params) {
    if (!stateData) return nullptr;
    const auto* node = stateData->commands.find(eventName);
    if (!node || node->value->isEmpty()) return nullptr;
    // A copy: the running commands may change the list (or destroy the view and with it the list).
    TViewCommandList walk;
    // The copy holds plain pointers, so each is checked against the live list before use. Commands
    // removed meanwhile are skipped, and commands added meanwhile wait for the next event.
    for (CViewCommand* command : *node->value) walk.add(command);
    CViewLifeToken* token = lifeToken;
    ++token->refs;
    CError* error = nullptr;
    // The name is copied too, as the caller's text may belong to something that a command
    // destroys.
    const CString event(eventName);
    for (CViewCommand* command : walk) {
        // This test must precede isCommandListed, which reads stateData.
        if (!token->alive) break;
        if (!isCommandListed(event, command)) continue;
        bool stop = false; // the command or the view went: the rest of this command is skipped
        error = runOneCommand(command, event, params, token, &stop);
        if (error) break;
    }
    const bool alive = token->alive;
    token->release();
    if (error && alive) return wrapAt(error, QEL_HERE_AS(kViewBaseStateSourcePath), getFullName());
    if (error) return wrapAt(error, QEL_HERE_AS(kViewBaseStateSourcePath));
    return nullptr;
}

// Runs the actions of one command in a fixed order: event, states, set attribute, toggle
// attribute, shared reset. After each action that can run other code, gone() decides whether the
// rest may still read the command and the view.
CError* CViewBaseState::runOneCommand(CViewCommand* command, const CString& eventName, CEventParams* params,
                                      CViewLifeToken* token, bool* stop) {
    // Still there: the view, and the command in its list (an action may destroy either).
    auto gone = [&]() {
        *stop = !token->alive || !isCommandListed(eventName, command);
        return *stop;
    };
    const CString& setCondition = command->getAttrString(kAttrConditionStateSet);
    // A condition also fails while a morph runs, so such a command acts only on a settled view. It
    // is skipped silently, without an error.
    if (!setCondition.isEmpty() && (!isStateActive(setCondition) || isMorphing())) return nullptr;
    const CString& unsetCondition = command->getAttrString(kAttrConditionStateUnset);
    if (!unsetCondition.isEmpty() && (isStateActive(unsetCondition) || isMorphing())) return nullptr;

    // The texts are copies, not references, because an event may destroy the command while the
    // loop over the targets goes on.
    const CString runEventName = command->getAttrString(kAttrRunEvent);
    if (!runEventName.isEmpty()) {
        CArray<CString*> targets;
        command->getAttrString(kAttrRunEventTarget).split(targets, ' ', true, true);
        const CString paramsPath = command->getAttrString(kAttrRunEventParams);
        const CString forward = command->getAttrString(kAttrRunEventForwardParams);
        const bool bridged = command->getAttrBool(kAttrIsRunEventBridged);
        CError* error = nullptr;
        for (int32_t i = 0; i < targets.size() && !error && !*stop; ++i) {
            const CString path = *targets[i];
            CObject* target = findObject(path);
            // Built anew for each target, so changes one target makes to its parameters do not
            // reach the next. Later entries win: parameter children, then the popup tag, then the
            // forwarded parameters.
            CEventParams eventParams;
            CObject* paramsObject = paramsPath.isEmpty() ? nullptr : command->findObject(paramsPath);
            if (paramsObject) {
                for (CObject* child : paramsObject->children) {
                    // Only parameter children are allowed; another tag ends the whole command with
                    // an error, even if the target does not exist.
                    if (child->tag != kTagParamData) {
                        error = raiseAt(nullptr, QEL_HERE_AS(kViewBaseStateSourcePath), getFullName(),
                                        kErrNoParamData, child->tag);
                        break;
                    }
                    eventParams.findOrInsert(child->getAttrString(kAttrParamAttr))
                        ->value.setFromString(child->getAttrString(kAttrParamValue));
                }
                if (error) break;
                const CString& popupTag = paramsObject->getAttrString(kAttrPopupTag);
                if (!popupTag.isEmpty()) eventParams.findOrInsertC(kAttrPopupTag)->value.setString(popupTag);
            }
            if (params && !forward.isEmpty()) {
                CArray<CString*> names;
                forward.split(names, ' ', true, true);
                for (CString* name : names) {
                    if (const auto* given = params->find(*name))
                        eventParams.findOrInsert(*name)->value.assign(given->value);
                }
            }
            // A target that is not found is logged, and the remaining targets still get the event.
            if (!target) {
                char first[1024];
                std::snprintf(first, sizeof first, kMsgTargetNotFound, path.toStdString().c_str(),
                              eventName.toStdString().c_str());
                logLine(first);
                continue;
            }
            if (bridged) {
                // A bridged event goes to the target's bridge handler under this view's name, and
                // no error comes back from this branch.
                target->notifyBridgeHandler(getFullName(), runEventName, &eventParams);
            } else {
                error = target->runEvent(runEventName, &eventParams);
            }
            // Sets *stop when the view or the command has gone, which ends the loop.
            if (!error) gone();
        }
        if (error) return error;
        if (*stop) return nullptr;
    }

    // State actions act on the view named by "state-target" (from this view); none: skipped.
    struct {
        const char* attr;
        // 0 sets, 1 unsets, 2 toggles; they run in this order if a command has several.
        int32_t kind;
    } stateActions[] = {{kAttrCmdSetState, 0}, {kAttrCmdUnsetState, 1}, {kAttrCmdToggleState, 2}};
    for (const auto& action : stateActions) {
        const CString names = command->getAttrString(action.attr);
        if (names.isEmpty()) continue;
        auto* stateView = dynamic_cast<CViewBaseState*>(findObject(command->getAttrString(kAttrStateTarget)));
        // Also covers a target that exists but is not a view with states, as the cast then gives
        // null.
        if (!stateView) continue;
        CError* error = action.kind == 0   ? stateView->setState(names, false)
                        : action.kind == 1 ? stateView->unsetState(names, false)
                                           : stateView->toggleState(names, false);
        if (error) return error;
        if (gone()) return nullptr;
    }

    const CString setAttr = command->getAttrString(kAttrSetAttr);
    if (!setAttr.isEmpty()) {
        CObject* target = findObject(command->getAttrString(kAttrSetAttrTarget));
        // Unlike the state actions, which are skipped without a target, the attribute actions fall
        // back to this view.
        if (!target) target = this;
        const CString text = command->getAttrString(kAttrSetAttrValue);
        if (CError* error = target->setAttribute(setAttr, text, true)) return error;
        if (gone()) return nullptr;
    }

    const CString toggleAttr = command->getAttrString(kAttrToggleAttr);
    if (!toggleAttr.isEmpty()) {
        CObject* target = findObject(command->getAttrString(kAttrToggleAttrTarget));
        if (!target) target = this;
        const CAttrValue* current = target->findAttr(toggleAttr);
        // An attribute the target does not have counts as off, so the first toggle writes 1.
        const bool on = current && current->getBool();
        if (CError* error = target->setAttributeInt(toggleAttr, on ? 0 : 1, true)) return error;
        if (gone()) return nullptr;
    }

    // The last action, so nothing after it needs the command or the view and no gone() test
    // follows.
    const CString resetPath = command->getAttrString(kAttrResetSharedAttr);
    if (!resetPath.isEmpty()) {
        if (auto* shared = dynamic_cast<CSharedAttribute*>(findObject(resetPath))) {
            const CString def = shared->getAttrString(kAttrSharedDefValue);
            if (CError* error = shared->setValue(def)) return error;
        }
    }
    return nullptr;
}

// --- Tile rectangles -------------------------------------------------------------------------------

bool clipRectToTile(const TRectI& rect, const TRectI& tileOrigin, const TRectI& tileClip, TRectI& out) {
    const int64_t x0 = std::max<int64_t>(int64_t(rect.x) - tileOrigin.x, tileClip.x);
    const int64_t y0 = std::max<int64_t>(int64_t(rect.y) - tileOrigin.y, tileClip.y);
    const int64_t x1 =
        std::min<int64_t>(int64_t(rect.x) - tileOrigin.x + rect.w, int64_t(tileClip.x) + tileClip.w);
    const int64_t y1 =
        std::min<int64_t>(int64_t(rect.y) - tileOrigin.y + rect.h, int64_t(tileClip.y) + tileClip.h);
    // Rectangles that only touch the clip have a size of 0 and count as outside; out is then left
    // unchanged.
    if (x1 - x0 <= 0 || y1 - y0 <= 0) return false;
    out = {int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
    return true;
}

// Only moves the rectangle and does not clip it, so x or y may be negative: 200 with tile origin
// 256 gives -56. Without an opaque rectangle out is left unchanged.
bool offsetRectToTile(const TRectI& opaqueRect, bool hasOpaque, const TRectI& tileOrigin, TRectI& out) {
    if (!hasOpaque) return false;
    out = {opaqueRect.x - tileOrigin.x, opaqueRect.y - tileOrigin.y, opaqueRect.w, opaqueRect.h};
    return true;
}

} // namespace qel
