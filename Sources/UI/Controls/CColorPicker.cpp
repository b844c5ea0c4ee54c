/*
 * Edits one palette colour through a saturation/value square, a hue strip, a tone text, sliders
 * and a checkbox. Choosing a list row or a palette event runs loadSelectedColor, which binds the
 * colour and fills the controls from it. In the other direction, control events and pointer drags
 * only raise change flags, and the update timer's tick writes the flagged values to the colour; a
 * typed tone is the exception and is written at once. Hue, saturation and value are the state
 * shared by the pointer handlers, the markers and the tone text. initChilds must bind the
 * references before anything can load.
 */
#include "UI/Controls/CColorPicker.h"

#include "Core/CClassInfo.h"
#include "Core/CConsole.h"
#include "Core/Numeric.h"
#include "Other/CColor.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CUIParam.h"
#include "UI/CUpdateTimer.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CColorFill.h"
#include "UI/Controls/CPicture.h"
#include "UI/Controls/CReadOut.h"
#include "UI/Controls/ControlCreation.h"
#include "UI/SharedNames.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace qel {

namespace {

// 0 below 0 (and for NaN), 1 above 1.
double clamp01(double v) {
    // The test is negated because NaN fails every comparison: 0 / 0 from a zero scale lands here
    // and gives 0 instead of passing through.
    if (!(v > 0.0)) return 0.0;
    return v > 1.0 ? 1.0 : v;
}

// A 0..1 channel as a byte, rounded half away from zero.
int32_t channelByte(double channel) {
    // For example 0.5 gives 127.5 and so 128, while 0.4 gives 102.
    return roundToInt32(255.0 * channel);
}

CString boolText(bool on) {
    return CString(on ? kTextTrue : kTextFalse);
}

} // namespace

// Unlinks each reference that initChilds binds, and color, which loadSelectedColor binds. A
// reference member added to the class needs its line here too.
CColorPicker::~CColorPicker() {
    updateTimer.unlink();
    color.unlink();
    specSelector.unlink();
    spec.unlink();
    opacityParam.unlink();
    gradSelector.unlink();
    grad.unlink();
    enabledCheckbox.unlink();
    editGroupTone.unlink();
    editGroupOpacity.unlink();
    editGroupEnabled.unlink();
    editGroupContrast.unlink();
    editGroupBrightness.unlink();
    contrastParam.unlink();
    colorReadout.unlink();
    colorListObject.unlink();
    colorList.unlink();
    colorFill.unlink();
    brightnessParam.unlink();
}

CObject* CColorPicker::create() {
    return createZeroFilled<CColorPicker>();
}

// The view's own rows come first, then one row per handler. The event names are those initChilds
// passes as targets when it listens to the controls, the timer and the palette, so a name changed
// in one place must change in the other.
void CColorPicker::initClassInfo(CClassInfo* info) {
    CView::initClassInfo(info);
    info->bindEvent(kEventBrightnessUpdate, &onBrightnessUpdate_binding);
    info->bindEvent(kEventColorIndexUpdate, &onColorIndexUpdate_binding);
    info->bindEvent(kEventColorReadoutChanged, &onColorReadoutChanged_binding);
    info->bindEvent(kEventContrastUpdate, &onContrastUpdate_binding);
    info->bindEvent(kEventEnabledUpdate, &onEnabledUpdate_binding);
    info->bindEvent(kEventOpacityUpdate, &onOpacityUpdate_binding);
    info->bindEvent(kEventPaletteUpdatedFromParam, &onPaletteUpdatedFromParam_binding);
    info->bindEvent(kEventUpdateTimer, &onUpdateTimer_binding);
}

CError* CColorPicker::init() {
    QEL_TRY_IN(getFullName(), CView::init());
    toneWriteGuard = false;
    squareDrag = false;
    stripDrag = false;
    // All five flags start raised, but a load that gets through in initChilds lowers contrast,
    // opacity and tone again. Without such a load they stay up until a tick finds a colour to
    // write to.
    brightnessChanged = true;
    contrastChanged = true;
    enabledChanged = true;
    opacityChanged = true;
    toneChanged = true;
    return nullptr;
}

CError* CColorPicker::initChilds() {
    QEL_TRY_IN(getFullName(), CView::initChilds());
    // Each reference is resolved through the attribute of this view that names its target, so the
    // bindings must precede the position calls, the listen calls and the first load below, which
    // all use them.
    auto bind = [this](auto& reference, const char* attrName) {
        reference.init(this, CString(), CString(), nullptr, CString(attrName));
        reference.required = true;
    };
    bind(colorFill, kAttrColorFill);
    bind(colorList, kAttrColorList);
    bind(colorListObject, kAttrColorListObject);
    bind(colorReadout, kAttrColorReadout);
    bind(grad, kAttrGrad);
    bind(gradSelector, kAttrGradSelector);
    bind(spec, kAttrSpec);
    bind(specSelector, kAttrSpecSelector);
    bind(updateTimer, kAttrUpdateTimer);
    bind(brightnessParam, kAttrBrightnessParam);
    bind(contrastParam, kAttrContrastParam);
    bind(enabledCheckbox, kAttrEnabledCheckbox);
    bind(opacityParam, kAttrOpacityParam);
    bind(editGroupBrightness, kAttrEditGroupBrightness);
    bind(editGroupContrast, kAttrEditGroupContrast);
    bind(editGroupEnabled, kAttrEditGroupEnabled);
    bind(editGroupOpacity, kAttrEditGroupOpacity);
    bind(editGroupTone, kAttrEditGroupTone);

    // Gives hue, saturation and value a defined start even if no colour loads: position (0, 0)
    // means saturation 0, value 1 and hue 1, which toneOf turns into white, 0xFFFFFF.
    setGradientPosition(0.0, 0.0);
    setSpectrumPosition(0.0, 0.0);

    colorListObject.listen(CString(CTextView::kEventSelectedParagraphChanged),
                           CString(kEventColorIndexUpdate));
    brightnessParam.listen(CString(kEventValueChanged), CString(kEventBrightnessUpdate));
    colorReadout.listen(CString(kEventTextChanged), CString(kEventColorReadoutChanged));
    contrastParam.listen(CString(kEventValueChanged), CString(kEventContrastUpdate));
    enabledCheckbox.listen(CString(CButton::kEventStateChanged), CString(kEventEnabledUpdate));
    opacityParam.listen(CString(kEventValueChanged), CString(kEventOpacityUpdate));
    updateTimer.listen(CString(kEventUpdateTick), CString(kEventUpdateTimer));

    // The palette is listened to before the first load, so that a load that fails still leaves the
    // editor following the palette's later changes.
    listenObject(CString(kPalettePath), CString(kEventPaletteUpdatedFromParam),
                 CString(kEventPaletteUpdatedFromParam));
    QEL_TRY_IN(getFullName(), onColorIndexUpdate());
    return nullptr;
}

// --- Geometry ---------------------------------------------------------------------------------------------

void CColorPicker::setGradientPosition(double x, double y) {
    const double s = totalScale();
    saturation = clamp01(x / s / kSquareUnits);
    value = 1.0 - clamp01(y / s / kSquareUnits);
    CPicture* marker = gradSelector.get();
    // Saturation and value are already stored here, so a missing marker, or one without an area,
    // costs only its placement.
    if (!marker || !marker->area) return;
    // The marker is placed from the clamped values and not from x and y, so it stops at the edge
    // when a drag leaves the square. Borders are in window pixels, hence the factor s.
    marker->area->setOuterBorderLeft((saturation * kSquareUnits - kMarkerOffsetUnits) * s);
    marker->area->setOuterBorderTop(((1.0 - value) * kSquareUnits - kMarkerOffsetUnits) * s);
}

// Only the height counts on the strip: the top is hue 1, the bottom hue 0. The pure hue is kept in
// hueColor for toneOf and also recolours the fill, so that both follow the same point.
void CColorPicker::setSpectrumPosition(double, double y) {
    const double s = totalScale();
    const double hue = 1.0 - clamp01(y / s / kSquareUnits);
    convertHueToRGB(&hueColor[0], &hueColor[1], &hueColor[2], hue);
    if (CColorFill* fill = colorFill.get()) {
        fill->fillColor.buildRamp(channelByte(hueColor[0]), channelByte(hueColor[1]),
                                  channelByte(hueColor[2]), kFillContrast, kFillOpacity, kFillBrightness);
        fill->invalidate();
    }
    CPicture* marker = specSelector.get();
    if (!marker || !marker->area) return;
    // The offset runs from minus the full side at hue 1 to 0 at hue 0, so it is counted upward
    // from the strip's lower end.
    marker->area->setOuterBorderTop(-kSquareUnits * hue * s);
}

// Mixes the pure hue with white by 1 - sat, then darkens it by val, and packs the bytes as
// 0xRRGGBB. Pure red (1, 0, 0) at saturation 0.5 and value 0.8 gives channels 0.8, 0.4, 0.4, bytes
// 204, 102, 102, and so 0xCC6666.
int32_t CColorPicker::toneOf(const double (&hue)[3], double sat, double val) {
    int32_t tone = 0;
    for (double channel : hue) {
        const double c = clamp01(channel + (1.0 - channel) * (1.0 - sat)) * val;
        tone = tone << 8 | (channelByte(c) & 0xFF);
    }
    return tone;
}

// The inverse of the mapping in writeBrightness: brightness 35 in the range -40 to 60 is position
// 75 / 100 = 0.75. An empty or non-finite range gives 0 instead of a division that yields no
// usable position.
double CColorPicker::brightnessPosition(double brightness, double min, double max) {
    const double range = max - min;
    if (!(range != 0.0) || !std::isfinite(range)) return 0.0;
    return clamp01((brightness - min) / range);
}

// --- Loading -----------------------------------------------------------------------------------------------

CDynamicColor* CColorPicker::currentColor() {
    // The reference has no owner until loadSelectedColor first binds it, so before that there is
    // no colour to resolve.
    return color.owner ? color.resolve() : nullptr;
}

// False for null, so callers can pass currentColor() without testing it first.
bool CColorPicker::hasFeature(const CDynamicColor* c, int32_t feature) {
    return c && c->isEditableIn(CDynamicColor::Feature(feature));
}

// A missing view is accepted and skipped, as in setViewHidden, so loadControls can pass references
// without checking them.
CError* CColorPicker::setViewOpacity(CView* view, bool shown) {
    if (!view) return nullptr;
    QEL_TRY_IN(view->getFullName(), view->setAttributeDouble(CString(kAttrOpacity), shown ? 1.0 : 0.0, true));
    return nullptr;
}

CError* CColorPicker::setViewHidden(CView* view, bool hidden) {
    if (!view) return nullptr;
    QEL_TRY_IN(view->getFullName(), view->setAttribute(CString(kAttrIsHidden), boolText(hidden), true));
    return nullptr;
}

// Binds color to the selected row's colour and refreshes the controls. An early return before the
// binding leaves the previous colour in the editor. Once bound, a path that does not resolve
// leaves no current colour, and the timer then reports a null target.
CError* CColorPicker::loadSelectedColor() {
    CTextView* listView = colorListObject.get();
    CValueList* list = colorList.get();
    if (!listView || !list) return nullptr;
    // The row the list shows selected: a click changes the list's selection, not its attribute, which
    // names the row while the list has no selection of its own (before its rows, or not selectable).
    const int32_t shown = listView->wrapper ? listView->wrapper->selectedParagraph : -1;
    const int32_t row = shown >= 0 ? shown : listView->getAttrInt(CTextView::kAttrSelectedParagraph);
    if (row < 0 || row >= list->getItemCount()) return nullptr;
    CArray<CString*> parts;
    list->getEntry(row).split(parts, kRowSeparator, false, true);
    // Group titles hold no separator: the editor keeps its colour.
    if (parts.size() != kColorRowParts) return nullptr;
    // The second part of the row completes the colour's path. The reference is bound again on each
    // load, also when a palette event reloads the same row.
    color.init(this, CString(kColorPathPrefix) + *parts.data[1], CString(), nullptr, CString());
    color.required = true;
    CDynamicColor* c = color.resolve();
    if (!c) return nullptr;
    QEL_TRY_IN(getFullName(), loadControls(c));
    loadHSVFromReadout();
    // The controls now show the colour's own values. Lowering these flags after loadControls, not
    // before, also drops any that the control changes raised meanwhile, and keeps a pending edit
    // of the previous colour from being written to the new one.
    contrastChanged = false;
    opacityChanged = false;
    toneChanged = false;
    return nullptr;
}

// Copies the colour's attributes into the controls that exist, converting to slider positions
// where needed, then shows or hides the parts by the features the colour lets the user edit.
CError* CColorPicker::loadControls(CDynamicColor* c) {
    if (CReadOut* readout = colorReadout.get())
        QEL_TRY_IN(getFullName(), readout->setAttribute(CString(kAttrTitle),
                                                        c->getAttrString(CDynamicColor::kAttrTone), true));
    if (CUIParam* param = brightnessParam.get()) {
        const double position = brightnessPosition(c->getAttrReal(kAttrBrightness), c->editableBrightnessMin,
                                                   c->editableBrightnessMax);
        QEL_TRY_IN(getFullName(),
                   param->setAttributeDouble(CString(kAttrSharedAttributeValue), position, true));
    }
    if (CButton* button = enabledCheckbox.get()) {
        const bool enabled = c->isBrightnessPositive;
        QEL_TRY_IN(getFullName(), button->setAttribute(CString(kAttrIsActive), boolText(enabled), true));
        // The state is kept in two places, the button's active attribute and the checked attribute
        // of its parent, and both must be set to agree.
        if (CObject* holder = button->parent)
            QEL_TRY_IN(getFullName(), holder->setAttribute(CString(kAttrChecked), boolText(enabled), true));
    }
    // The contrast slider runs the other way round: contrast 0.3 is shown as 0.7, and
    // writeContrast turns 0.7 back into 0.3.
    if (CUIParam* param = contrastParam.get())
        QEL_TRY_IN(getFullName(),
                   param->setAttributeDouble(CString(kAttrSharedAttributeValue),
                                             1.0 - c->getAttrReal(CDynamicColor::kAttrContrast), true));
    if (CUIParam* param = opacityParam.get())
        QEL_TRY_IN(getFullName(), param->setAttributeDouble(CString(kAttrSharedAttributeValue),
                                                            c->getAttrReal(kAttrOpacity), true));

    const bool b = hasFeature(c, CDynamicColor::featureB);
    const bool e = hasFeature(c, CDynamicColor::featureE);
    const bool t = hasFeature(c, CDynamicColor::featureT);
    QEL_TRY_IN(getFullName(), setViewOpacity(grad.get(), t));
    QEL_TRY_IN(getFullName(), setViewOpacity(spec.get(), t));
    QEL_TRY_IN(getFullName(), setViewHidden(gradSelector.get(), !t));
    QEL_TRY_IN(getFullName(), setViewHidden(specSelector.get(), !t));
    // Both brightness groups take their opacity from the same feature; which of the two is in use
    // is settled by the hidden flags at the end.
    QEL_TRY_IN(getFullName(), setViewOpacity(editGroupBrightness.get(), b));
    QEL_TRY_IN(getFullName(),
               setViewOpacity(editGroupContrast.get(), hasFeature(c, CDynamicColor::featureC)));
    QEL_TRY_IN(getFullName(), setViewOpacity(editGroupEnabled.get(), b));
    QEL_TRY_IN(getFullName(), setViewOpacity(editGroupOpacity.get(), hasFeature(c, CDynamicColor::featureO)));
    QEL_TRY_IN(getFullName(), setViewOpacity(editGroupTone.get(), t));
    // The checkbox takes the brightness slider's place for a colour that is switched on and off.
    QEL_TRY_IN(getFullName(), setViewHidden(editGroupBrightness.get(), e));
    QEL_TRY_IN(getFullName(), setViewHidden(editGroupEnabled.get(), !e));
    return nullptr;
}

// Derives hue, saturation and value from the tone text and sends them through the position
// setters, so that state, fill and markers change together. For 0xCC6666 saturation is 0.5 and
// value 0.8, which puts the square's point at half the side across and a fifth down. A text that
// is no tone changes nothing.
void CColorPicker::loadHSVFromReadout() {
    // While writeTone is storing a tone, a reload must not recompute the position from its rounded
    // bytes. A grey, for instance, carries no hue, so the hue the user picked would be lost.
    if (toneWriteGuard) return;
    CReadOut* readout = colorReadout.get();
    if (!readout) return;
    const int32_t tone = parseHexColor(readout->getAttrString(kAttrTitle));
    if (tone == -1) return;
    double h = 0.0, s = 0.0, v = 0.0;
    convertRGBToHSV(double((tone >> 16) & 0xFF) / 255.0, double((tone >> 8) & 0xFF) / 255.0,
                    double(tone & 0xFF) / 255.0, &h, &s, &v);
    const double scale = totalScale();
    // The setters divide by the scale and the side again, so both factors are applied here and
    // cancel out.
    setSpectrumPosition(0.0, (1.0 - h) * kSquareUnits * scale);
    setGradientPosition(s * kSquareUnits * scale, (1.0 - v) * kSquareUnits * scale);
}

// Formats the current position as a tone text for the readout. toneChanged is lowered only after
// the text is set, so if that fails the flag stays up and the next tick tries again.
CError* CColorPicker::updateReadoutFromHSV() {
    if (!hasFeature(currentColor(), CDynamicColor::featureT)) return nullptr;
    const CString text = formatHexColor(toneOf(hueColor, saturation, value));
    if (CReadOut* readout = colorReadout.get())
        QEL_TRY_IN(getFullName(), readout->setAttribute(CString(kAttrTitle), text, true));
    toneChanged = false;
    return nullptr;
}

// --- Handlers
// ------------------------------------------------------------------------------------------------

CError* CColorPicker::onBrightnessUpdate() {
    brightnessChanged = true;
    return nullptr;
}

CError* CColorPicker::onContrastUpdate() {
    contrastChanged = true;
    return nullptr;
}

CError* CColorPicker::onEnabledUpdate() {
    enabledChanged = true;
    return nullptr;
}

CError* CColorPicker::onOpacityUpdate() {
    opacityChanged = true;
    return nullptr;
}

CError* CColorPicker::onColorIndexUpdate() {
    QEL_TRY_IN(getFullName(), loadSelectedColor());
    return nullptr;
}

CError* CColorPicker::onPaletteUpdatedFromParam() {
    QEL_TRY_IN(getFullName(), loadSelectedColor());
    return nullptr;
}

// A changed tone text goes straight to the colour without waiting for the timer. The markers are
// not moved here; they follow when a palette event reloads the colour.
CError* CColorPicker::onColorReadoutChanged() {
    CDynamicColor* c = currentColor();
    if (!hasFeature(c, CDynamicColor::featureT)) return nullptr;
    CReadOut* readout = colorReadout.get();
    if (!readout) return nullptr;
    const CString& text = readout->getAttrString(kAttrTitle);
    // A text that is no tone would leave the colour without one: the colour keeps its tone.
    if (parseHexColor(text) == -1) return nullptr;
    QEL_TRY_IN(getFullName(), c->setAttribute(CString(CDynamicColor::kAttrTone), text, true));
    return nullptr;
}

CError* CColorPicker::onUpdateTimer() {
    CDynamicColor* c = currentColor();
    // Without a colour the flags stay raised, so the changes wait for a tick that finds one. The
    // console line repeats on each tick until then.
    if (!c) {
        const CString& name = getFullName();
        const std::string line = name.isEmpty()
                                     ? std::string(kTextTargetNull)
                                     : std::string(kTextTargetNull) + kTextNameSeparator + name.toStdString();
        writeConsole(line.c_str());
        return nullptr;
    }
    // This flag is not lowered here as the others are: updateReadoutFromHSV does it once the text
    // is in the readout.
    if (toneChanged) QEL_TRY_IN(getFullName(), writeTone(c));
    if (brightnessChanged) {
        // Lowered before the write, here and in the blocks below, so that a change event raised by
        // the write itself is kept for the next tick. A write that fails is therefore not repeated
        // on its own.
        brightnessChanged = false;
        QEL_TRY_IN(getFullName(), writeBrightness(c));
    }
    if (contrastChanged) {
        contrastChanged = false;
        QEL_TRY_IN(getFullName(), writeContrast(c));
    }
    if (enabledChanged) {
        enabledChanged = false;
        QEL_TRY_IN(getFullName(), writeEnabled(c));
    }
    if (opacityChanged) {
        opacityChanged = false;
        QEL_TRY_IN(getFullName(), writeOpacity(c));
    }
    return nullptr;
}

// The readout is brought up to date first, because the tone is then taken from its text; the
// colour and the text shown thus get the same rounded value.
CError* CColorPicker::writeTone(CDynamicColor* c) {
    QEL_TRY_IN(getFullName(), updateReadoutFromHSV());
    if (!hasFeature(c, CDynamicColor::featureT)) return nullptr;
    CReadOut* readout = colorReadout.get();
    if (!readout) return nullptr;
    toneWriteGuard = true;
    // The error is held until the guard is lowered. Returning straight from a failed write would
    // leave the guard up, and loadHSVFromReadout would then ignore later loads.
    CError* error =
        c->setAttribute(CString(CDynamicColor::kAttrTone), CString(readout->getAttrString(kAttrTitle)), true);
    toneWriteGuard = false;
    if (error) return QEL_WRAP_IN(error, getFullName());
    return nullptr;
}

CError* CColorPicker::writeBrightness(CDynamicColor* c) {
    // A colour with featureE is left to writeEnabled, so only one of the two methods writes the
    // brightness of a given colour.
    if (!hasFeature(c, CDynamicColor::featureB) || hasFeature(c, CDynamicColor::featureE)) return nullptr;
    CUIParam* param = brightnessParam.get();
    if (!param) return nullptr;
    const double x = param->getAttrReal(kAttrSharedAttributeValue);
    const double min = c->editableBrightnessMin, max = c->editableBrightnessMax;
    QEL_TRY_IN(getFullName(),
               c->setAttributeInt(CString(kAttrBrightness), roundToInt32(min + x * (max - min)), true));
    return nullptr;
}

CError* CColorPicker::writeContrast(CDynamicColor* c) {
    if (!hasFeature(c, CDynamicColor::featureC)) return nullptr;
    CUIParam* param = contrastParam.get();
    if (!param) return nullptr;
    QEL_TRY_IN(getFullName(),
               c->setAttributeDouble(CString(CDynamicColor::kAttrContrast),
                                     1.0 - param->getAttrReal(kAttrSharedAttributeValue), true));
    return nullptr;
}

CError* CColorPicker::writeEnabled(CDynamicColor* c) {
    if (!hasFeature(c, CDynamicColor::featureB) || !hasFeature(c, CDynamicColor::featureE)) return nullptr;
    CButton* button = enabledCheckbox.get();
    if (!button) return nullptr;
    // An on/off colour takes one end of its editable range, the maximum when the checkbox is
    // active and the minimum when not, with nothing in between.
    const double brightness = c->getAttrReal(button->isActive() ? CDynamicColor::kAttrEditableBrightnessMax
                                                                : CDynamicColor::kAttrEditableBrightnessMin);
    QEL_TRY_IN(getFullName(), c->setAttributeDouble(CString(kAttrBrightness), brightness, true));
    return nullptr;
}

CError* CColorPicker::writeOpacity(CDynamicColor* c) {
    if (!hasFeature(c, CDynamicColor::featureO)) return nullptr;
    CUIParam* param = opacityParam.get();
    if (!param) return nullptr;
    QEL_TRY_IN(getFullName(), c->setAttributeDouble(CString(kAttrOpacity),
                                                    param->getAttrReal(kAttrSharedAttributeValue), true));
    return nullptr;
}

// --- Pointer -----------------------------------------------------------------------------------------------

bool CColorPicker::pointerIn(CPicture* picture, double& x, double& y) {
    x = y = 0.0;
    return picture && picture->getMousePos(x, y, false, true);
}

CError* CColorPicker::onMousePress(CEventParams* params) {
    const bool t = hasFeature(currentColor(), CDynamicColor::featureT);
    double x = 0.0, y = 0.0;
    // The square is tested before the strip. A press on either is used up here even if the tone
    // cannot be edited, and does not reach the view's own handler.
    if (pointerIn(grad.resolve(), x, y)) {
        if (!t) return nullptr;
        squareDrag = true;
        setGradientPosition(x, y);
        toneChanged = true;
        return nullptr;
    }
    if (pointerIn(spec.resolve(), x, y)) {
        if (!t) return nullptr;
        stripDrag = true;
        setSpectrumPosition(x, y);
        toneChanged = true;
        return nullptr;
    }
    QEL_TRY_IN(getFullName(), CView::onMousePress(params));
    return nullptr;
}

CError* CColorPicker::onMouseMove(CEventParams* params) {
    double x = 0.0, y = 0.0;
    if (squareDrag) {
        // The hit result is ignored on purpose: a drag goes on outside the picture, and the
        // position setters clamp it to the edge.
        pointerIn(grad.resolve(), x, y);
        setGradientPosition(x, y);
        toneChanged = true;
        return nullptr;
    }
    if (stripDrag) {
        // Asked again during the drag, since the current colour can change after the press, for
        // example through a palette event.
        if (!hasFeature(currentColor(), CDynamicColor::featureT)) return nullptr;
        pointerIn(spec.resolve(), x, y);
        setSpectrumPosition(x, y);
        toneChanged = true;
        return nullptr;
    }
    QEL_TRY_IN(getFullName(), CView::onMouseMove(params));
    return nullptr;
}

// Ends either drag wherever the button is released. toneChanged is left alone, so the last
// position is still written on the next tick.
CError* CColorPicker::onMouseRelease(CEventParams* params) {
    squareDrag = false;
    stripDrag = false;
    QEL_TRY_IN(getFullName(), CView::onMouseRelease(params));
    return nullptr;
}

} // namespace qel
