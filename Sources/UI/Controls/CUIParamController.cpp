/*
 * Turns drags, wheel steps, resets and scalings into normalised values for a range of elements of
 * one user-interface parameter. beginGesture records the start values and starts the drag tracker,
 * applyDrag or setAbsoluteValue derives new values, and endGesture closes what was opened. The
 * parameter's edit opens only with the first value written, through openEdit. While an update
 * timer exists, gesture values wait in pendingValues until onUpdateTimer writes them; otherwise
 * they go out at once. Apart from resets, writes pass through setElementValue, which also moves
 * the other active groups, so the group list must be collected beforehand.
 */
#include "UI/Controls/CUIParamController.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/Numeric.h"
#include "UI/CGlobalSettings.h"
#include "UI/CParamBridge.h"
#include "UI/CUpdateTimer.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "UI/EventParams.h"

#include <algorithm>

namespace qel {

namespace {

// A drag value beyond the range by more than this stops the tracker in that direction.
constexpr double kBoundsTolerance = 0.0001;

// An element index under a name; -1 (none) when absent.
int32_t eventIndex(const CEventParams* params, const char* name) {
    // An index that stays -1 makes elementRange choose the whole range.
    int32_t value = -1;
    return readEventInt(params, name, value) ? value : -1;
}

} // namespace

bool CControlSurfaceExtern::acceptsElement(CUIParam*, int32_t) {
    // By default every element takes part. applyDrag asks this only in scale mode; relative drags
    // do not consult it.
    return true;
}

CUIParamController::~CUIParamController() {
    // The tracker must not outlive the controller in the middle of a drag.
    drag.endDrag();
}

void CUIParamController::initClassInfo(CClassInfo* info) {
    CView::initClassInfo(info);
    info->bindAttribute(kAttrUpdateFps, &attrUpdateFps_binding);
    info->bindEvent(kEventAdvanceScale, &onAdvanceScale_binding);
    info->bindEvent(kEventAdvanceShift, &onAdvanceShift_binding);
    info->bindEvent(kEventFinishScale, &onFinishScale_binding);
    info->bindEvent(kEventFinishShift, &onFinishShift_binding);
    info->bindEvent(kEventScale, &onScale_binding);
    info->bindEvent(kEventStartScale, &onStartScale_binding);
    info->bindEvent(kEventStartShift, &onStartShift_binding);
    info->bindEvent(kEventUpdateTimer, &onUpdateTimer_binding);
}

CError* CUIParamController::init() {
    QEL_TRY_IN(getFullName(), CView::init());
    isAxisZero = getAttrBool(kAttrIsAxisZero);
    isParamMinMaxEnabled = getAttrBool(kAttrIsParamMinMaxEnabled);
    useFirstElementReset = getAttrBool(kAttrUseFirstElementReset);
    isVertical = getAttrBool(kAttrIsVertical);
    // Without the attribute the controller keeps full sensitivity: a drag must change something.
    sensitivity = findAttr(CString(kAttrSensitivity)) ? getAttrReal(kAttrSensitivity) : 1.0;
    forcedMaster.init(this, CString(), CString(), nullptr, CString(kAttrForcedMasterController));
    globalSettings.init(this, CString(kGlobalSettingsPath), CString(), nullptr, CString());
    interfaceClient.init(this, CString(), CString(), nullptr, CString(kAttrControllerInterfaceClient));
    if (CAudioInterfaceClient* client = interfaceClient.resolve()) {
        editGroup.setInterfaceClient(client);
        clientHanded = true;
    }
    return nullptr;
}

// --- Targets ---------------------------------------------------------------------------------------

bool CUIParamController::findTargets() {
    // Each target is looked up until it is found and then kept, so a parameter that appears later
    // is still picked up. The public operations call this first, which is why helpers such as
    // setElementValue use uiParam without a check.
    if (!controlSurface) {
        CError::printAndDelete(findObjectByAttr(controlSurface, CString(kAttrControlSurface), false));
        // Once a control surface is found, its rate decides whether values are deferred;
        // attrUpdateFps then ignores the controller's own attribute.
        if (controlSurface) CError::printAndDelete(setUpdateFps(controlSurface->getAttrInt(kAttrUpdateFps)));
    }
    if (!uiParam) {
        CError::printAndDelete(findObjectByAttr(uiParam, CString(kAttrUIParamPath), false));
        if (uiParam) secondValue = uiParam->getElementSize() == 2;
    }
    if (!countParam) CError::printAndDelete(findObjectByAttr(countParam, CString(kAttrUIParamCount), false));
    if (!clientHanded) {
        // A client that was not there at init (loaded later) is handed over once it is.
        if (CAudioInterfaceClient* client = interfaceClient.resolve()) {
            editGroup.setInterfaceClient(client);
            clientHanded = true;
        }
    }
    return uiParam != nullptr;
}

bool CUIParamController::isDiscrete() {
    // The first converter alone decides, even for an element with two values. A parameter that
    // cannot be made active counts as continuous.
    if (!uiParam || !uiParam->updateActive()) return false;
    CParamBridge* bridge = uiParam->getBridge();
    const CAudioParamInfo* info = bridge ? bridge->getInfo() : nullptr;
    return info && info->converters.size() > 0 && info->converters[0] && info->converters[0]->isDiscrete;
}

// --- Element values --------------------------------------------------------------------------------

void CUIParamController::elementRange(int32_t first, int32_t count, int32_t& outFirst, int32_t& outCount) {
    // One missing index is enough to select everything: first 3 with count -1 gives the range from
    // 0, not from 3. The count parameter, where present, replaces the parameter's own element
    // count.
    if (first == -1 || count == -1) {
        outFirst = 0;
        outCount = countParam ? roundToInt32(countParam->getValue(0, -1).v[0]) : uiParam->getElementCount(-1);
        return;
    }
    outFirst = first;
    outCount = count;
}

int32_t CUIParamController::getElementCount() {
    if (!findTargets()) return 0;
    int32_t first = 0, count = 0;
    elementRange(-1, -1, first, count);
    return count;
}

double CUIParamController::getNormValue(int32_t element) {
    if (!findTargets()) return 0.0;
    return uiParam->getNormValue(element, -1).v[valueIndex()];
}

double CUIParamController::getRealValue(int32_t element) {
    if (!findTargets()) return 0.0;
    return uiParam->getValue(element, -1).v[valueIndex()];
}

void CUIParamController::setElementValue(int32_t element, double value) {
    const int32_t vi = valueIndex();
    // The whole record is read and written back so that an element's other value is kept.
    TValueRecord own = uiParam->getNormValue(element, -1);
    // This has to be read before the write, because the difference drives the other groups: moving
    // this element from 0.4 to 0.6 takes a group at 0.1 to 0.3.
    const double old = own.v[vi];
    own.v[vi] = value;
    uiParam->setNormValue(element, -1, own);
    // The other groups move by the same amount, not to the same value.
    const int32_t ownGroup = uiParam->getCurrentGroup();
    for (int32_t g : activeGroups) {
        // The own group already holds the new value; adding the difference would move it twice.
        if (g == ownGroup) continue;
        TValueRecord other = uiParam->getNormValue(element, g);
        other.v[vi] += value - old;
        uiParam->setNormValue(element, g, other);
    }
}

void CUIParamController::collectActiveGroups() {
    // Clearing first means that a controller without multi-change, or without a value list, works
    // with an empty list and edits only the current group.
    activeGroups.clearCount();
    if (!multiChange) return;
    CObject* object = nullptr;
    CError::printAndDelete(findObjectByAttr(object, CString(kAttrActiveAudioGroups), false));
    auto* list = dynamic_cast<CValueList*>(object);
    if (!list) return;
    for (const CString* item : list->getEntries()) {
        CArray<CString*> fields;
        int32_t start = 0;
        const int32_t n = item->length();
        // Running to i == n closes the last field, which has no separator after it. Empty fields
        // are dropped.
        for (int32_t i = 0; i <= n; ++i) {
            if (i < n && item->charAt(i) != uint8_t(kActiveGroupSeparator)) continue;
            if (i > start) fields.add(item->mid(start, i - start));
            start = i + 1;
        }
        // Entries count groups from 1, the code from 0: a second field of 3 adds group 2. Entries
        // without exactly two fields are ignored.
        if (fields.size() == 2) activeGroups.add(fields[1]->toInt(0) - 1);
    }
}

double CUIParamController::getAxisZero() {
    if (!uiParam) return 0.5;
    // The parameter's own attribute, when present, overrides the controller's setting.
    const bool axisZeroMode =
        uiParam->findAttr(CString(kAttrIsAxisZero)) ? uiParam->getAttrBool(kAttrIsAxisZero) : isAxisZero;
    if (axisZeroMode) {
        CParamBridge* bridge = uiParam->getBridge();
        if (!bridge) return 0.5;
        return bridge->displayToNorm(bridge->getElementSize() >= 2 ? 1 : 0, 0.0);
    }
    const int32_t n =
        countParam ? roundToInt32(countParam->getValue(0, -1).v[0]) : uiParam->getElementCount(-1);
    if (n < 1) return 0.5;
    // The seeds are reversed so that the first value within 0 to 1 sets both ends. The axis is the
    // midpoint of the extremes, not the mean: 0.2, 0.3 and 0.8 give 0.5.
    double lo = 1.0, hi = 0.0;
    for (int32_t e = 0; e < n; ++e) {
        const double v = uiParam->getNormValue(e, -1).v[valueIndex()];
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    return (lo + hi) * 0.5;
}

// --- Edits -----------------------------------------------------------------------------------------

void CUIParamController::openEdit() {
    // Called before every gesture write, but only the first call opens the edit. For a follower
    // that returns below, editOpen stays false, so endGesture closes no edit that this controller
    // did not open.
    if (editOpen) return;
    collectActiveGroups();
    // Following a master on the same bridge: the master's edit carries the change.
    if (activeGroups.size() == 0 && master && master->uiParam &&
        master->uiParam->getBridge() == uiParam->getBridge())
        return;
    editGroup.addParam(uiParam);
    uiParam->beginEdit(0, kNoChannelId, &activeGroups, true);
    editOpen = true;
}

void CUIParamController::addToEditGroup(CUIParam* param) {
    // Extra parameters can join only while an edit is open; endGesture then closes them together
    // with the group.
    if (editOpen && param) editGroup.addParam(param);
}

void CUIParamController::sendNow(int32_t element, double value) {
    // This comes first because it also collects the active groups that setElementValue walks
    // through.
    openEdit();
    double v = value;
    const int32_t vi = valueIndex();
    CParamBridge* bridge = uiParam->getBridge();
    // Discrete values are rounded in real units. If 0 to 1 maps linearly to 0 to 4, then 0.6
    // becomes 2.4, rounds to 2 and is sent as 0.5.
    if (bridge && isDiscrete()) v = bridge->realToNorm(vi, roundHalfAway(bridge->normToReal(vi, v)));
    if (isParamMinMaxEnabled) {
        // Only a vertical controller on an element with at least two values uses the second
        // value's limits.
        const int32_t j = uiParam->getElementSize() >= 2 && isVertical ? 1 : 0;
        double lo = uiParam->getMinValue(j), hi = uiParam->getMaxValue(j);
        if (bridge) {
            lo = bridge->realToNorm(j, lo);
            hi = bridge->realToNorm(j, hi);
        }
        // Clamping follows the rounding, so a limit wins over the nearest whole step. Should the
        // limits cross, the upper one wins.
        v = std::min(hi, std::max(lo, v));
    }
    setElementValue(element, v);
}

// --- Gestures --------------------------------------------------------------------------------------

void CUIParamController::beginGesture(int32_t gestureMode, int32_t first, int32_t count,
                                      CUIParamController* masterController, bool useAxis, bool axisVertical) {
    if (!findTargets()) return;
    mode = gestureMode;
    int32_t rangeFirst = 0, rangeCount = 0;
    elementRange(first, count, rangeFirst, rangeCount);
    firstElement = rangeFirst;
    startValues.clearCount();
    // applyDrag computes from these start values on each update, so rounding does not add up and
    // dragging back restores the starting position.
    for (int32_t i = 0; i < rangeCount; ++i)
        startValues.add(uiParam->getNormValue(rangeFirst + i, -1).v[valueIndex()]);
    // The axis is fixed for the whole gesture; a midpoint taken anew would shift as the elements
    // move.
    axisValue = getAxisZero();
    relativeDrag = mode != kGestureAbsolute;
    // A master passed by the caller takes precedence over the one named by the attribute.
    master = masterController ? masterController : forcedMaster.resolve();
    const bool vertical = useAxis ? axisVertical : isVertical;
    CError::printAndDelete(
        drag.beginDrag(parentCView, master ? &master->drag : nullptr, vertical, relativeDrag, relativeDrag));
    gestureRunning = true;
    // A press without movement opens no edit; the first value written does.
    editOpen = false;
    const CWindowScale* scale = area ? area->windowScale : nullptr;
    const double pixelScaleInv = scale ? scale->pixelScaleInv : 1.0;
    CGlobalSettings* settings = globalSettings.resolve();
    const double precision = settings ? settings->dragPrecision : 0.0;
    // A follower uses its master's sensitivity, so both move at the same rate. Precision 0.005,
    // inverse pixel scale 0.5 and sensitivity 1 give 0.0025 per unit of tracker travel. Without
    // global settings the scale is 0 and the drag changes nothing.
    drag.scale = precision * pixelScaleInv * (master ? master->sensitivity : sensitivity);
}

void CUIParamController::applyDrag(bool fine, bool invert, bool limitAtBounds) {
    if (!findTargets() || !gestureRunning || (mode != kGestureScale && mode != kGestureRelative)) return;
    drag.updateDrag(fine, true);
    // Only a controller without a master wraps the cursor, so a follower does not move it a second
    // time.
    if (relativeDrag && !master) drag.wrapCursor();
    const CDragAnchor& a = drag.anchor(0);
    double m = drag.scale * (drag.vertical ? a.posY : a.posX);
    // The axis read comes from the tracker, the sign from isVertical. Horizontally, scale 0.0025
    // and posX 40 give m = -0.1, so a relative drag from 0.5 reaches 0.6; vertically, a growing
    // posY lowers the value.
    if (!isVertical) m = -m;
    if (invert) m = -m;
    const int32_t n = startValues.size();
    if (n == 0) return;
    // With m = -0.1 the factor is 1.1 and the readout shows 110. An m above 1 makes it negative
    // and mirrors the elements about the axis.
    const double k = 1.0 - m;
    const int32_t percent = roundToInt32(100.0 * k);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t e = firstElement + i;
        double v = 0.0;
        if (mode == kGestureScale) {
            if (controlSurface && !controlSurface->acceptsElement(uiParam, e)) continue;
            // A start of 0.8 about an axis of 0.5 with factor 1.1 gives 0.83; an element on the
            // axis stays put.
            v = (startValues[i] - axisValue) * k + axisValue;
            if (scaleReadout) {
                CString title = CString::fromInt(percent);
                title.appendChar(uint8_t(kPercentSign));
                CError::printAndDelete(scaleReadout->setAttribute(CString(kAttrTitle), title, true));
            }
        } else {
            v = startValues[i] - m;
        }
        // The limit acts on the tracker only; v itself goes on as computed. The tolerance lets
        // 1.00005 pass without stopping the drag, while 1.001 stops it.
        if (limitAtBounds && (v < -kBoundsTolerance || v > 1.0 + kBoundsTolerance)) drag.limitAtCurrent();
        if (updateTimer)
            pendingValues.findOrInsert(e)->value = v;
        else
            sendNow(e, v);
    }
}

void CUIParamController::setAbsoluteValue(double value) {
    if (!findTargets() || !gestureRunning || mode != kGestureAbsolute || startValues.size() == 0) return;
    // Every element of the gesture's range receives the same value, whatever it held at the start.
    for (int32_t i = 0; i < startValues.size(); ++i) {
        const int32_t e = firstElement + i;
        if (updateTimer) {
            pendingValues.findOrInsert(e)->value = value;
        } else {
            openEdit();
            setElementValue(e, value);
        }
    }
}

void CUIParamController::endGesture() {
    // Waiting values go out before the edit is closed. This flush may itself open the edit, so it
    // must also precede the test of editOpen.
    if (updateTimer) CError::printAndDelete(onUpdateTimer());
    if (editOpen && uiParam) {
        uiParam->endEdit(true);
        editGroup.endEdit(CString());
        editOpen = false;
    }
    if (gestureRunning) drag.endDrag();
    startValues.clearCount();
    gestureRunning = false;
    master = nullptr;
}

void CUIParamController::applyWheel(int32_t first, int32_t count, bool fine, double delta) {
    // The wheel is ignored while this controller has an edit open. Here first and count are used
    // as given: unlike in the gestures, -1 is not widened to the whole range.
    if (!findTargets() || editOpen) return;
    const int32_t vi = valueIndex();
    CParamBridge* bridge = uiParam->getBridge();
    double step = 0.0;
    if (bridge && isDiscrete()) {
        // One real unit per notch; a notch too small to have a direction steps nothing.
        if (std::fabs(delta) <= 0.01) return;
        // The step is the normalised width of one real unit, whatever the size of delta; a linear
        // real range of 0 to 4 gives 0.25.
        step = bridge->realToNorm(vi, delta > 0.01 ? 1.0 : -1.0) - bridge->realToNorm(vi, 0.0);
    } else {
        CGlobalSettings* settings = globalSettings.resolve();
        const double wheelPrecision = settings ? settings->mouseWheelPrecision : 0.0;
        const double shift = settings ? settings->shiftKeyPrecision : kDragDefaultShiftPrecision;
        // A delta of 2 at wheel precision 0.01 steps by 0.02, and by 0.002 when fine with a shift
        // precision of 0.1.
        step = delta * wheelPrecision * (fine ? shift : 1.0);
    }
    collectActiveGroups();
    uiParam->beginEdit(1, count == 1 ? uint32_t(first) : kNoChannelId, &activeGroups, false);
    for (int32_t e = first; e < first + count; ++e) {
        // Clamping here also limits the other groups: 0.98 plus 0.05 stops at 1, so they move by
        // 0.02.
        const double v = std::clamp(uiParam->getNormValue(e, -1).v[vi] + step, 0.0, 1.0);
        setElementValue(e, v);
    }
    uiParam->endEdit(false);
    // A gesture may be running without an open edit. Shifting its start values keeps the next drag
    // update from undoing the wheel step.
    for (int32_t i = 0; i < startValues.size(); ++i) {
        const int32_t e = firstElement + i;
        if (e >= first && e < first + count) startValues[i] += step;
    }
}

void CUIParamController::resetToDefault(int32_t first, int32_t count) {
    if (!findTargets()) return;
    int32_t rangeFirst = 0, rangeCount = 0;
    elementRange(first, count, rangeFirst, rangeCount);
    collectActiveGroups();
    for (int32_t e = rangeFirst; e < rangeFirst + rangeCount; ++e) {
        // With active groups, exactly the listed ones are reset; otherwise -1 selects the current
        // group.
        if (activeGroups.size() > 0) {
            for (int32_t g : activeGroups)
                uiParam->resetToDefault(e, true, useFirstElementReset, g, kNoChannelId);
        } else {
            uiParam->resetToDefault(e, true, useFirstElementReset, -1, kNoChannelId);
        }
    }
}

void CUIParamController::scaleAboutAxisZero(int32_t first, int32_t count, double factor) {
    if (!findTargets()) return;
    // Taken once before the writes, since the midpoint would move with them. About 0.5, factor 0.5
    // brings 0.2 and 0.8 to 0.35 and 0.65.
    const double a = getAxisZero();
    int32_t rangeFirst = 0, rangeCount = 0;
    elementRange(first, count, rangeFirst, rangeCount);
    collectActiveGroups();
    uiParam->beginEdit(0, kNoChannelId, &activeGroups, false);
    for (int32_t e = rangeFirst; e < rangeFirst + rangeCount; ++e) {
        const double v = (uiParam->getNormValue(e, -1).v[valueIndex()] - a) * factor + a;
        setElementValue(e, v);
    }
    uiParam->endEdit(false);
}

// --- Deferred sending ------------------------------------------------------------------------------

CError* CUIParamController::setUpdateFps(int32_t fps) {
    if (fps < 1) {
        if (updateTimer) {
            // The timer's name is needed to stop listening, so this precedes its destruction.
            unlistenObject(updateTimer->getFullName(), CString(kEventControllerTick));
            updateTimer->destroy();
            updateTimer = nullptr;
        }
        return nullptr;
    }
    if (updateTimer) {
        QEL_TRY_IN(getFullName(), updateTimer->setAttributeInt(CString(kAttrFps), fps, true));
        return nullptr;
    }
    CAttrMap initial;
    // The rate is passed at creation, so the timer starts with it.
    initial.findOrInsert(CString(kAttrFps))->value.setInt(fps);
    CObject* made = nullptr;
    CError* error = createChild(made, getAttrString(kAttrControllerTimerTag),
                                CString(kNameControllerUpdateTimer), false, &initial);
    if (error) {
        // A child may exist even though its creation failed; it is destroyed here and updateTimer
        // stays null.
        if (made) made->destroy();
        return QEL_WRAP_IN(error, getFullName());
    }
    updateTimer = made;
    listenObject(updateTimer->getFullName(), CString(kEventControllerTick), CString(kEventUpdateTimer));
    return nullptr;
}

CError* CUIParamController::attrUpdateFps(CAttrValue* value) {
    if (controlSurface) return nullptr;
    // A missing value counts as 0, which removes the timer and makes values go out at once.
    QEL_TRY_IN(getFullName(), setUpdateFps(value ? value->getInt() : 0));
    return nullptr;
}

CError* CUIParamController::onUpdateTimer() {
    if (!uiParam || pendingValues.size() == 0) return nullptr;
    for (auto& node : pendingValues) {
        // Only the first waiting value can open the edit; further calls return at once while it is
        // open.
        openEdit();
        setElementValue(node.key, node.value);
    }
    pendingValues.clear();
    return nullptr;
}

// --- Events ----------------------------------------------------------------------------------------

CError* CUIParamController::setReadoutHidden(bool hidden) {
    // The readout's parent is what gets hidden, so anything else inside it disappears too.
    CObject* parent = scaleReadout ? scaleReadout->parent : nullptr;
    if (!parent) return nullptr;
    CAttrValue value;
    value.setBool(hidden);
    QEL_TRY_IN(getFullName(), parent->setTypedAttribute(CString(kAttrIsHidden), value, true));
    return nullptr;
}

CError* CUIParamController::onStartShift(CEventParams* params) {
    beginGesture(kGestureRelative, eventIndex(params, kParamControllerElement),
                 eventIndex(params, kParamControllerElementCount), nullptr, false, false);
    return nullptr;
}

CError* CUIParamController::onStartScale(CEventParams* params) {
    if (!scaleReadout)
        CError::printAndDelete(findObjectByAttr(scaleReadout, CString(kAttrScaleReadout), false));
    if (scaleReadout) {
        // The title is reset before the readout appears, so the percentage of the previous gesture
        // is not shown.
        QEL_TRY_IN(getFullName(),
                   scaleReadout->setAttribute(CString(kAttrTitle), CString(kTextScaleStart), true));
        QEL_TRY_IN(getFullName(), setReadoutHidden(false));
    }
    beginGesture(kGestureScale, eventIndex(params, kParamControllerElement),
                 eventIndex(params, kParamControllerElementCount), nullptr, false, false);
    return nullptr;
}

CError* CUIParamController::onAdvanceShift(CEventParams* params) {
    // Shift and scale share this call; the mode set at the start of the gesture decides which one
    // is applied.
    applyDrag(eventBool(params, kParamIsShift), false, false);
    return nullptr;
}

CError* CUIParamController::onAdvanceScale(CEventParams* params) {
    applyDrag(eventBool(params, kParamIsShift), false, false);
    return nullptr;
}

CError* CUIParamController::onScale(CEventParams* params) {
    scaleAboutAxisZero(eventIndex(params, kParamControllerElement),
                       eventIndex(params, kParamControllerElementCount), eventReal(params, kParamScale));
    return nullptr;
}

CError* CUIParamController::onFinishShift() {
    endGesture();
    return nullptr;
}

CError* CUIParamController::onFinishScale() {
    // The gesture ends before the readout is hidden, so an error from hiding cannot leave the edit
    // or the drag open.
    endGesture();
    if (scaleReadout) {
        QEL_TRY_IN(getFullName(), setReadoutHidden(true));
    }
    return nullptr;
}

} // namespace qel
