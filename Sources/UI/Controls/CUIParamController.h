// qel::CUIParamController ("ui:ui-param-controller"): the gesture engine that knobs, readouts and sliders
// hold as an invisible child view. It turns drags, wheel steps, resets and scale gestures into edits of
// one user-interface parameter (normalised values; the second value of two-valued elements).
//
// A gesture: beginGesture at a press (records the start values and the pivot, starts the drag tracker
// on the parent view), applyDrag (relative or scale modes) or setAbsoluteValue (radial mode) at each
// move, endGesture at the release or a cancel. The first value sent opens one edit of the parameter;
// endGesture closes it and the edit group submits one undo entry for everything the gesture changed.
// applyWheel, resetToDefault and scaleAboutAxisZero are complete edits of their own and are refused
// while a gesture's edit is open.
//
// Multi-change (set by the multi-change display): each change also moves the channel groups listed by
// the value list "active-audio-groups" ("label;group-number" items, numbers from 1) by the same amount.
// Discrete parameters move in whole real units. With "update-fps" of 1 or more, drag values wait for
// the next tick of a child update timer (the last one is flushed at the end of the gesture).
//
// Targets ("control-surface", "ui-param", "ui-param-count", "scale-readout") are looked up at each
// operation until found, then kept. A controller without "sensitivity" has sensitivity 1.0.
//
// Threads: the user-interface thread only; nothing is locked.
// Library: qel_controls.
#pragma once

#include "Core/CArray.h"
#include "Core/CTarget.h"
#include "Core/CTreeMap.h"
#include "UI/CDragInfo.h"
#include "UI/CUIParam.h"
#include "UI/CView.h"
#include "UI/SharedNames.h"

namespace qel {

class CAudioInterfaceClient;
class CGlobalSettings;

inline constexpr const char* kTagUIParamController = "ui:ui-param-controller";
inline constexpr const char* kNameUIParamController = "ui-param-controller";

// Gesture modes.
enum TGestureMode : int32_t { kGestureScale = 0, kGestureRelative = 1, kGestureAbsolute = 2 };

// An external control surface: the controller reads its "update-fps" and asks it which elements a scale
// drag reaches. The product makes none.
class CControlSurfaceExtern : public CView {
public:
    virtual bool acceptsElement(CUIParam* param, int32_t element);
    static CObject* create() { return new CControlSurfaceExtern(); }
};

class CUIParamController : public CView {
public:
    static constexpr const char* kAttrIsAxisZero = "is-axis-zero";
    static constexpr const char* kAttrIsParamMinMaxEnabled = "is-param-min-max-enabled";
    static constexpr const char* kAttrUseFirstElementReset = "use-first-element-reset";
    static constexpr const char* kAttrSensitivity = "sensitivity";
    static constexpr const char* kAttrForcedMasterController = "forced-master-controller";
    static constexpr const char* kAttrControllerInterfaceClient = "interface-client";
    static constexpr const char* kAttrControlSurface = "control-surface";
    static constexpr const char* kAttrUIParamPath = "ui-param";
    static constexpr const char* kAttrUIParamCount = "ui-param-count";
    static constexpr const char* kAttrScaleReadout = "scale-readout";
    static constexpr const char* kAttrControllerTimerTag = "timer-tag";
    static constexpr const char* kNameControllerUpdateTimer = "update-timer";

    static constexpr const char* kEventAdvanceScale = "advance-scale";
    static constexpr const char* kEventAdvanceShift = "advance-shift";
    static constexpr const char* kEventFinishScale = "finish-scale";
    static constexpr const char* kEventFinishShift = "finish-shift";
    static constexpr const char* kEventScale = "scale";
    static constexpr const char* kEventStartScale = "start-scale";
    static constexpr const char* kEventStartShift = "start-shift";
    static constexpr const char* kEventControllerTick = "tick";

    static constexpr const char* kParamScale = "scale";
    static constexpr const char* kParamControllerElement = "element";
    static constexpr const char* kParamControllerElementCount = "element-count";

    // The scale readout's text at the start of a scale gesture; later texts are the percent and this sign.
    static constexpr const char* kTextScaleStart = "100%";
    static constexpr char kPercentSign = '%';
    // Separator of the fields of an "active-audio-groups" item.
    static constexpr char kActiveGroupSeparator = ';';

    CUIParamController() = default;
    ~CUIParamController() override;

    [[nodiscard]] CError* init() override;

    [[nodiscard]] virtual CError* attrUpdateFps(CAttrValue* value);
    [[nodiscard]] virtual CError* onAdvanceScale(CEventParams* params);
    [[nodiscard]] virtual CError* onAdvanceShift(CEventParams* params);
    [[nodiscard]] virtual CError* onFinishScale();
    [[nodiscard]] virtual CError* onFinishShift();
    [[nodiscard]] virtual CError* onScale(CEventParams* params);
    [[nodiscard]] virtual CError* onStartScale(CEventParams* params);
    [[nodiscard]] virtual CError* onStartShift(CEventParams* params);
    [[nodiscard]] virtual CError* onUpdateTimer();
    QEL_ATTR_BINDING(CUIParamController, attrUpdateFps)
    QEL_EVENT_BINDING_PARAMS(CUIParamController, onAdvanceScale)
    QEL_EVENT_BINDING_PARAMS(CUIParamController, onAdvanceShift)
    QEL_EVENT_BINDING(CUIParamController, onFinishScale)
    QEL_EVENT_BINDING(CUIParamController, onFinishShift)
    QEL_EVENT_BINDING_PARAMS(CUIParamController, onScale)
    QEL_EVENT_BINDING_PARAMS(CUIParamController, onStartScale)
    QEL_EVENT_BINDING_PARAMS(CUIParamController, onStartShift)
    QEL_EVENT_BINDING(CUIParamController, onUpdateTimer)

    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CUIParamController(); }

    // --- What the owning control calls -------------------------------------------------------------
    // first, count: -1 for the whole parameter. useAxis: the drag axis is axisVertical, else the
    // controller's "is-vertical".
    void beginGesture(int32_t gestureMode, int32_t first, int32_t count, CUIParamController* masterController,
                      bool useAxis, bool axisVertical);
    void applyDrag(bool fine, bool invert, bool limitAtBounds);
    void setAbsoluteValue(double value);
    void endGesture();
    void applyWheel(int32_t first, int32_t count, bool fine, double delta);
    void resetToDefault(int32_t first, int32_t count);
    void scaleAboutAxisZero(int32_t first, int32_t count, double factor);
    void addToEditGroup(CUIParam* param);
    int32_t getElementCount();
    double getNormValue(int32_t element);
    double getRealValue(int32_t element);

    // --- Internal steps ----------------------------------------------------------------------------
    // False when no UI parameter is bound afterwards.
    bool findTargets();
    void openEdit();
    void setElementValue(int32_t element, double value);
    void collectActiveGroups();
    double getAxisZero();
    [[nodiscard]] CError* setUpdateFps(int32_t fps);
    // The element range of (first, count): the whole parameter when either is -1.
    void elementRange(int32_t first, int32_t count, int32_t& outFirst, int32_t& outCount);
    // A drag value sent at once: discrete rounding, the parameter's min-max pair, then set.
    void sendNow(int32_t element, double value);
    bool isDiscrete();
    // "is-hidden" of the scale readout's parent.
    [[nodiscard]] CError* setReadoutHidden(bool hidden);
    int32_t valueIndex() const { return secondValue ? 1 : 0; }

    double axisValue = 0.0;
    int32_t mode = kGestureScale;
    CControlSurfaceExtern* controlSurface = nullptr;
    CTreeMap<int32_t, double> pendingValues;
    CDragInfo drag;
    CArray<double> startValues;
    int32_t firstElement = 0;
    CTarget<CUIParamController*> forcedMaster;
    CTarget<CGlobalSettings*> globalSettings;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    bool isAxisZero = false;
    bool editOpen = false;
    bool gestureRunning = false;
    bool relativeDrag = false;
    bool multiChange = false;
    bool isParamMinMaxEnabled = false;
    bool secondValue = false;
    bool useFirstElementReset = false;
    bool isVertical = false;
    bool clientHanded = false;
    CUIParamController* master = nullptr;
    CArray<int32_t> activeGroups;
    CUIParamEditGroup editGroup;
    CObject* scaleReadout = nullptr;
    double sensitivity = 1.0;
    CUIParam* uiParam = nullptr;
    CUIParam* countParam = nullptr;
    CObject* updateTimer = nullptr;
};

} // namespace qel
