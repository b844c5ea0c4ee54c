// qel::CColorPicker ("ui:color-picker"): the colour-scheme editor. It edits one colour of the palette
// "ui.palette" at a time: the colour chosen in a list (a text view over the palette's colour list),
// whose tone is picked in a hue strip and a saturation/value square (or typed in hexadecimal in a
// readout), and whose brightness, contrast and opacity come from sliders (or, for a colour with the
// enable feature, an on/off checkbox). Each edit is written into the colour's own attributes "tone",
// "brightness", "contrast" and "opacity"; the colour and the palette do the rest (ramps, palette data,
// undo). The editor keeps no copy of the colour and draws nothing of its own.
//
// The controls are views of its own subtree, found through path attributes ("grad", "spec", their
// markers "grad-selector" and "spec-selector", the hue fill "color-fill", the list "color-list-object"
// and its value list "color-list", the readout "color-readout", the three slider parameters, the
// checkbox "enabled-checkbox", five rows "edit-group-*" and the timer "update-timer"), bound in
// initChilds. Sliders, checkbox and marker moves only set changed flags; the timer's "tick" writes each
// changed field at most once, so a storm of slider events costs one write per field per tick.
//
// Geometry: the square and the strip are 256 units; S is the window's total scale. A square point (x, y)
// in window pixels gives saturation clamp01(x / S / 256) and value 1 - clamp01(y / S / 256), the marker's
// top-left corner 15 units left of and above it. A strip point gives hue 1 - clamp01(y / S / 256) (red at
// both ends, magenta near the top), the fill the pure hue, the strip marker (a view 512 units tall whose
// picture is centred) the top outer border -256 x hue x S.
//
// Loading a colour sets the controls and clears the contrast, opacity and tone flags; the brightness and
// switch flags stay, so the next tick writes the brightness back from the controls (a no-op for a
// brightness that is whole and inside its editable range, as the product's are).
//
// Guards: a colour whose editable brightness range is empty puts the slider at 0 (nothing is divided by
// the empty range); a missing fill or marker only skips its own step, with the reference's console
// line; a typed text that is no tone leaves the colour's tone; the palette's "palette-updated-from-param"
// is listened to before the first load, so a first load that fails still follows later palette changes.
//
// Threads: the user-interface thread only; nothing is locked.
// Library: qel_controls.
#pragma once

#include "Core/CTarget.h"
#include "UI/CView.h"
#include "UI/SharedNames.h"

#include <cstdint>

namespace qel {

class CButton;
class CColorFill;
class CDynamicColor;
class CPicture;
class CReadOut;
class CTextView;
class CUIParam;
class CValueList;

inline constexpr const char* kTagColorPicker = "ui:color-picker";
// The source path its bindings and errors report.
inline constexpr char kColorPickerSourcePath[] = "Sources/UI/Controls/CColorPicker";

class CColorPicker : public CView {
public:
    // Reference attributes.
    static constexpr const char* kAttrBrightnessParam = "brightness-param";
    static constexpr const char* kAttrColorFill = "color-fill";
    static constexpr const char* kAttrColorListObject = "color-list-object";
    static constexpr const char* kAttrColorReadout = "color-readout";
    static constexpr const char* kAttrContrastParam = "contrast-param";
    static constexpr const char* kAttrEditGroupBrightness = "edit-group-brightness";
    static constexpr const char* kAttrEditGroupContrast = "edit-group-contrast";
    static constexpr const char* kAttrEditGroupEnabled = "edit-group-enabled";
    static constexpr const char* kAttrEditGroupOpacity = "edit-group-opacity";
    static constexpr const char* kAttrEditGroupTone = "edit-group-tone";
    static constexpr const char* kAttrEnabledCheckbox = "enabled-checkbox";
    static constexpr const char* kAttrGrad = "grad";
    static constexpr const char* kAttrGradSelector = "grad-selector";
    static constexpr const char* kAttrOpacityParam = "opacity-param";
    static constexpr const char* kAttrSpec = "spec";
    static constexpr const char* kAttrSpecSelector = "spec-selector";
    static constexpr const char* kAttrUpdateTimer = "update-timer";
    // Attributes written on the controls.
    static constexpr const char* kAttrChecked = "checked";
    // Events of its own (none takes parameters).
    static constexpr const char* kEventBrightnessUpdate = "brightness-update";
    static constexpr const char* kEventColorReadoutChanged = "color-readout-changed";
    static constexpr const char* kEventColorIndexUpdate = "color-index-update";
    static constexpr const char* kEventContrastUpdate = "contrast-update";
    static constexpr const char* kEventEnabledUpdate = "enabled-update";
    static constexpr const char* kEventOpacityUpdate = "opacity-update";
    // Events of the controls it listens to.
    // The edited colour is "ui.palette." + its name; a colour row reads "<shown>;<name>".
    static constexpr const char* kColorPathPrefix = "ui.palette.";
    static constexpr char kRowSeparator = ';';
    static constexpr int32_t kColorRowParts = 2;
    // The console line of a tick without a colour: "target null", then " // " and the full name.
    static constexpr const char* kTextTargetNull = "target null";
    // The tone as six lower-case hexadecimal digits, red first.
    static constexpr const char* kToneFormat = "%02x%02x%02x";
    // The square and the strip measure 256 units; a marker's corner lies 15 units before its point.
    static constexpr double kSquareUnits = 256.0;
    static constexpr double kMarkerOffsetUnits = 15.0;
    // The hue fill's ramp: contrast 0.5, opacity 1, brightness offset 0.
    static constexpr double kFillContrast = 0.5;
    static constexpr double kFillOpacity = 1.0;
    static constexpr double kFillBrightness = 0.0;

    CColorPicker() = default;
    // Releases the references in reverse order.
    ~CColorPicker() override;

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;
    [[nodiscard]] CError* onMouseMove(CEventParams* params) override;
    [[nodiscard]] CError* onMousePress(CEventParams* params) override;
    [[nodiscard]] CError* onMouseRelease(CEventParams* params) override;

    // Flag handlers: only set their changed flag.
    [[nodiscard]] virtual CError* onBrightnessUpdate();
    // A typed tone: the readout's text becomes the colour's "tone" (feature t).
    [[nodiscard]] virtual CError* onColorReadoutChanged();
    // Another list row: loads its colour.
    [[nodiscard]] virtual CError* onColorIndexUpdate();
    [[nodiscard]] virtual CError* onContrastUpdate();
    [[nodiscard]] virtual CError* onEnabledUpdate();
    [[nodiscard]] virtual CError* onOpacityUpdate();
    // The palette applied its parameter again: reloads the colour.
    [[nodiscard]] virtual CError* onPaletteUpdatedFromParam();
    // The update step: writes the changed fields into the colour.
    [[nodiscard]] virtual CError* onUpdateTimer();
    QEL_VIEW_EVENT_BINDING_AT(CColorPicker, onBrightnessUpdate, kColorPickerSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CColorPicker, onColorReadoutChanged, kColorPickerSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CColorPicker, onColorIndexUpdate, kColorPickerSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CColorPicker, onContrastUpdate, kColorPickerSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CColorPicker, onEnabledUpdate, kColorPickerSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CColorPicker, onOpacityUpdate, kColorPickerSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CColorPicker, onPaletteUpdatedFromParam, kColorPickerSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CColorPicker, onUpdateTimer, kColorPickerSourcePath)

    static void initClassInfo(CClassInfo* info);
    // A zero-filled pool block made into an editor; null when the pool has none.
    static CObject* create();

    // A point of the square (window pixels from its top-left corner): saturation, value, square marker.
    void setGradientPosition(double x, double y);
    // A point of the strip (only y counts): hue colour, hue fill, strip marker.
    void setSpectrumPosition(double x, double y);
    // Loads the colour of the selected list row into the controls; a row that is no colour keeps the
    // previous colour.
    [[nodiscard]] CError* loadSelectedColor();
    // Writes the tone of the current hue, saturation and value into the readout (feature t).
    [[nodiscard]] CError* updateReadoutFromHSV();
    // Moves both markers to the tone in the readout (nothing while the tone is being written, nor for
    // a text that is no tone).
    void loadHSVFromReadout();

    // The tone of a pure hue colour (0..1 channels) at saturation s and value v, as 0xRRGGBB.
    static int32_t toneOf(const double (&hue)[3], double sat, double val);
    // The slider position of a brightness in an editable range; 0 for an empty (or not finite) range.
    static double brightnessPosition(double brightness, double min, double max);

    CTarget<CUIParam*> brightnessParam;
    CTarget<CColorFill*> colorFill;
    CTarget<CValueList*> colorList;
    CTarget<CTextView*> colorListObject;
    // Its "title" holds the tone.
    CTarget<CReadOut*> colorReadout;
    CTarget<CUIParam*> contrastParam;
    CTarget<CView*> editGroupBrightness;
    CTarget<CView*> editGroupContrast;
    CTarget<CView*> editGroupEnabled;
    CTarget<CView*> editGroupOpacity;
    CTarget<CView*> editGroupTone;
    CTarget<CButton*> enabledCheckbox;
    CTarget<CPicture*> grad;
    CTarget<CPicture*> gradSelector;
    double saturation = 0.0;
    double value = 0.0;
    bool toneWriteGuard = false;
    bool squareDrag = false;
    bool stripDrag = false;
    CTarget<CUIParam*> opacityParam;
    bool brightnessChanged = true;
    bool contrastChanged = true;
    bool enabledChanged = true;
    bool opacityChanged = true;
    bool toneChanged = true;
    CTarget<CPicture*> spec;
    double hueColor[3] = {0.0, 0.0, 0.0};
    CTarget<CPicture*> specSelector;
    CTarget<CDynamicColor*> color;
    // Only listened to ("tick"), never fetched: any object that raises "tick" serves.
    CTarget<CObject*> updateTimer;

private:
    // The edited colour, resolved quietly (null before a colour row was loaded).
    CDynamicColor* currentColor();
    // Whether the colour has a feature (false without a colour).
    static bool hasFeature(const CDynamicColor* c, int32_t feature);
    // The update step's parts.
    [[nodiscard]] CError* writeTone(CDynamicColor* c);
    [[nodiscard]] CError* writeBrightness(CDynamicColor* c);
    [[nodiscard]] CError* writeContrast(CDynamicColor* c);
    [[nodiscard]] CError* writeEnabled(CDynamicColor* c);
    [[nodiscard]] CError* writeOpacity(CDynamicColor* c);
    // The load's writes on the controls.
    [[nodiscard]] CError* loadControls(CDynamicColor* c);
    // "is-hidden" and "opacity" of a view (a missing one is skipped).
    [[nodiscard]] static CError* setViewOpacity(CView* view, bool shown);
    [[nodiscard]] static CError* setViewHidden(CView* view, bool hidden);
    // The pointer relative to a picture's total box (window pixels); whether it lies inside.
    static bool pointerIn(CPicture* picture, double& x, double& y);
};

} // namespace qel
