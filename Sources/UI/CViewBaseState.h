// qel::CViewBaseState: the second class of the view base chain. Named states, timed morphs and the
// view's command lists.
//
// A state is declared by a qel::CViewState child ("ui:view-state"): a named set of attribute values
// with "duration" and "morph-duration". Any number of states may be active; the view shows its own
// values (the base values, captured when a state is registered) overlaid with the values of its active
// states in name order. "color-state" and "image-set-range" form the look, which cross-fades over
// "morph-duration" seconds (a "color-state" starting with "/" replaces, any other is appended);
// "opacity", "width" and "height" move with an eased curve over "duration" seconds (a falling value
// takes its target at once; a change between a length and a percentage jumps); every other attribute
// changes at once. Morphs step on the window's "render" event, which the view hears as "timer" while
// something moves; when all has settled the view runs its "state-ready" commands.
//
// The window's "render": an object holds one registration per sender and event, so everything of a
// view that follows the frames shares one. listenToRender keeps a set of reasons (the morphs here; the
// gradient animation of CView) and the view listens while any is set. The one "timer" handler steps
// the morphs when they are a reason, then calls onRenderTick, the hook by which subclasses step their
// own animations; a reason ending never stops the others.
//
// Commands: qel::CViewCommand children list themselves under an event name; runCommand walks a copy of
// the list and runs each command only while it is still listed, so a command may add, remove or destroy
// commands of its event. A command may also destroy the view: the walk holds a liveness token of the
// view and stops quietly once the view is gone.
//
// The clock is getCurrentTime (0.0 here; CView reads its window's frame time).
//
// Threads: the user-interface (main) thread only; no locks.
// Library: qel_ui.
#pragma once

#include "UI/CLinearBitmap.h"
#include "UI/CViewBasePlacement.h"

namespace qel {

class CViewCommand;
class CViewState;

inline constexpr const char* kEventSetState = "set-state";
inline constexpr const char* kEventUnsetState = "unset-state";
inline constexpr const char* kEventStateTimer = "timer";
inline constexpr const char* kEventRender = "render";
inline constexpr const char* kEventStateReady = "state-ready";
inline constexpr const char* kParamState = "state";
inline constexpr const char* kAttrColorState = "color-state";
inline constexpr const char* kAttrImageSetRange = "image-set-range";
inline constexpr const char* kAttrHasViewStates = "has-view-states";
inline constexpr const char* kAttrDuration = "duration";
inline constexpr const char* kAttrMorphDuration = "morph-duration";
inline constexpr const char* kAttrStateAttrs = "state-attrs";
inline constexpr const char* kAttrStateName = "state-name";
inline constexpr const char* kAttrWindow = "window";

// Why a view follows its window's "render" (bits of CViewBaseState::renderReasons).
enum ERenderReason : uint8_t {
    kRenderForMorphs = 1,   // a cross-fade or a numeric morph runs
    kRenderForGradient = 2, // CView's gradient animation
    kRenderForView = 4,     // a view's own frame event (CView::listenWindowRender)
};

// Command attributes, read when a command runs.
inline constexpr const char* kAttrOnEvent = "on-event";
inline constexpr const char* kAttrConditionStateSet = "condition-state-set";
inline constexpr const char* kAttrConditionStateUnset = "condition-state-unset";
inline constexpr const char* kAttrRunEvent = "run-event";
inline constexpr const char* kAttrRunEventTarget = "run-event-target";
inline constexpr const char* kAttrRunEventParams = "run-event-params";
inline constexpr const char* kAttrRunEventForwardParams = "run-event-forward-params";
inline constexpr const char* kAttrIsRunEventBridged = "is-run-event-bridged";
inline constexpr const char* kAttrCmdSetState = "set-state";
inline constexpr const char* kAttrCmdUnsetState = "unset-state";
inline constexpr const char* kAttrCmdToggleState = "toggle-state";
inline constexpr const char* kAttrStateTarget = "state-target";
inline constexpr const char* kAttrSetAttr = "set-attr";
inline constexpr const char* kAttrSetAttrTarget = "set-attr-target";
inline constexpr const char* kAttrSetAttrValue = "set-attr-value";
inline constexpr const char* kAttrToggleAttr = "toggle-attr";
inline constexpr const char* kAttrToggleAttrTarget = "toggle-attr-target";
inline constexpr const char* kAttrResetSharedAttr = "reset-shared-attr";
inline constexpr const char* kAttrParamAttr = "attr";
inline constexpr const char* kAttrParamValue = "value";
inline constexpr const char* kAttrPopupTag = "popup-tag";
inline constexpr const char* kTagParamData = "ui:param-data";

inline constexpr char kErrNoStateAttrs[] =
    "@qelstr_CViewBaseState_addViewState_NoStateAttrs The state-attrs attribute is empty in %1";
inline constexpr char kErrReservedStateName[] = "@qelstr_CViewBaseState_addViewState_ReservedStateName "
                                                "Reserved attribute name specified in state-attrs in %1";
inline constexpr char kErrNoParamData[] =
    "@qelstr_CViewBaseState_runCommand_NoParamData Unexpected tag '%1', expected <param>.";
inline constexpr char kMsgTargetNotFound[] = "Target not found: '%s' (command %s)";

// The source path the event bindings of the state layer report.
inline constexpr char kViewBaseStateBindingPath[] = "Sources/UI/Controls/../CViewBaseState";
inline constexpr char kViewBaseStateSourcePath[] = "Sources/UI/CViewBaseState";

// One look: the active state names (one blank between), the colour state and the image-set range.
// Looks are equal when their state names are.
struct CViewLook {
    CString stateNames;
    CString colorState;
    CString imageSetRange;
    bool operator==(const CViewLook& other) const { return stateNames == other.stateNames; }
};

// One animated attribute ("opacity", "width" or "height").
struct CViewNumericMorph {
    CString attrName;
    double currentValue = 0.0;
    uint8_t finished = 1;
    uint8_t fromIsPercent = 0;
    uint8_t toIsPercent = 0;
    double fromValue = 0.0;
    double toValue = 0.0;
    double startTime = 0.0;
    double endTime = 0.0;
};

using TViewCommandList = CArray<CViewCommand*>;

// The per-view record of states, morphs and command lists (made on first need).
struct CViewStateData : CPoolAllocated {
    CViewStateData();
    ~CViewStateData();
    CViewStateData(const CViewStateData&) = delete;
    CViewStateData& operator=(const CViewStateData&) = delete;

    CTreeMap<CString, TViewCommandList*> commands; // lists owned, commands not
    CTreeMap<CString, uint8_t> activeStates;
    CViewLook baseLook;
    CAttrMap baseValues;
    uint8_t visualMorphRunning = 0;
    uint8_t numericMorphRunning = 0;
    CViewLook currentLook;
    double progress = 0.0;
    CViewLook targetLook;
    CViewLook queuedLook;
    double visualMorphDuration = 0.0;
    double visualMorphStartTime = 0.0;
    double visualMorphEndTime = 0.0;
    CViewNumericMorph numericMorphs[3]; // "opacity", "width", "height"
    CTreeMap<CString, CViewState*> registeredStates;
};

// Shared between a view and the command walks running on it: alive until the view's destructor.
struct CViewLifeToken : CPoolAllocated {
    int32_t refs = 1;
    bool alive = true;
    void release() {
        if (--refs == 0) delete this;
    }
};

// An event binding of a class of the view base chain that reports the given source path.
#define QEL_VIEW_EVENT_BINDING_AT(Class, Method, path)                                                       \
    static ::qel::CError* Method##_binding(::qel::CObject* object) {                                         \
        if (::qel::CError* error = static_cast<Class*>(object)->Method())                                    \
            return ::qel::wrapAt(error, QEL_HERE_AS(path));                                                  \
        return nullptr;                                                                                      \
    }
#define QEL_VIEW_EVENT_BINDING_PARAMS_AT(Class, Method, path)                                                \
    static ::qel::CError* Method##_binding(::qel::CObject* object, ::qel::CEventParams* params) {            \
        if (::qel::CError* error = static_cast<Class*>(object)->Method(params))                              \
            return ::qel::wrapAt(error, QEL_HERE_AS(path));                                                  \
        return nullptr;                                                                                      \
    }
#define QEL_VIEW_ATTR_BINDING_AT(Class, Method, path)                                                        \
    static ::qel::CError* Method##_binding(::qel::CObject* object, ::qel::CAttrValue* value) {               \
        if (::qel::CError* error = static_cast<Class*>(object)->Method(value))                               \
            return ::qel::wrapAt(error, QEL_HERE_AS(path));                                                  \
        return nullptr;                                                                                      \
    }

class CViewBaseState : public CViewBasePlacement {
public:
    CViewBaseState();
    // Frees the state record and tells running command walks that the view is gone.
    ~CViewBaseState() override;

    // Makes the state record when "color-state" or "image-set-range" is set or "has-view-states" is.
    [[nodiscard]] CError* init() override;
    // Children register first, then the states apply.
    [[nodiscard]] CError* initChilds() override;

    // The view's clock in seconds.
    virtual double getCurrentTime();
    [[nodiscard]] virtual CError* onSetState(CEventParams* params);
    [[nodiscard]] virtual CError* onTimer();
    [[nodiscard]] virtual CError* onUnsetState(CEventParams* params);
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CViewBaseState, onSetState, kViewBaseStateBindingPath)
    QEL_VIEW_EVENT_BINDING_AT(CViewBaseState, onTimer, kViewBaseStateBindingPath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CViewBaseState, onUnsetState, kViewBaseStateBindingPath)

    // Blank-separated names become active (inactive); then the states apply.
    [[nodiscard]] CError* setState(const CString& names, bool immediate);
    [[nodiscard]] CError* unsetState(const CString& names, bool immediate);
    // The whole text as one name: unset when active, else set.
    [[nodiscard]] CError* toggleState(const CString& name, bool immediate);
    bool isStateActive(const CString& name) const;
    // Recomputes the attributes from the base values and the active states; immediate: no motion.
    [[nodiscard]] CError* applyStates(bool immediate);
    // Reads one state declaration into values.
    [[nodiscard]] CError* addViewState(CObject* stateObject, CAttrMap& values);
    [[nodiscard]] CError* registerViewState(const CString& name, CViewState* stateObject);
    // Removes the registration only when it names stateObject (a later state of the same name that
    // replaced it stays registered).
    void removeViewState(const CString& name, CViewState* stateObject);
    void addCommand(const CString& eventName, CViewCommand* command);
    void removeCommand(const CString& eventName, CViewCommand* command);
    // Runs the commands listed under the event (params may be null).
    [[nodiscard]] CError* runCommand(const CString& eventName, CEventParams* params);
    // Whether a cross-fade or a numeric morph runs.
    bool isMorphing() const;

    // Sets or clears one reason (ERenderReason) to follow the window's "render": the view hears it as
    // "timer" while any reason is set, and stops once none is. Without a window the reasons are kept
    // and nothing is registered (refreshRenderListening registers them later).
    void listenToRender(uint8_t reason, bool listen);
    // Registers the view with its window's "render" when a reason is set and the window exists now.
    void refreshRenderListening();
    // Called by the "timer" handler after the morphs stepped, while the view still lives; the base
    // does nothing.
    [[nodiscard]] virtual CError* onRenderTick();

    void createStateData();
    CViewStateData* getStateData() const { return stateData; }

    static void initClassInfo(CClassInfo* info);

    CViewStateData* stateData = nullptr; // owned
    uint8_t renderReasons = 0;           // ERenderReason bits

private:
    [[nodiscard]] CError* startVisualMorph(double duration, const CViewLook& look);
    void stepVisualMorph();
    [[nodiscard]] CError* startNumericMorph(double duration, CViewNumericMorph& morph, const CString& text);
    [[nodiscard]] CError* stepNumericMorphs();
    [[nodiscard]] CError* stepNumericMorph(CViewNumericMorph& morph);
    // Runs one command; *stop is set (and its remaining actions skipped) when the view or the command
    // went away during the run.
    [[nodiscard]] CError* runOneCommand(CViewCommand* command, const CString& eventName, CEventParams* params,
                                        CViewLifeToken* token, bool* stop);
    bool isCommandListed(const CString& eventName, CViewCommand* command) const;

    CViewLifeToken* lifeToken;
};

// The part of rect (window pixels) inside the tile at tileOrigin, in tile coordinates, clipped by the
// tile's clip; false (out unchanged) when nothing with positive width and height remains.
bool clipRectToTile(const TRectI& rect, const TRectI& tileOrigin, const TRectI& tileClip, TRectI& out);
// The opaque rectangle moved into tile coordinates; false (out unchanged) when there is none.
bool offsetRectToTile(const TRectI& opaqueRect, bool hasOpaque, const TRectI& tileOrigin, TRectI& out);

} // namespace qel
