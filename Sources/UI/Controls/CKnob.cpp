/*
 * Draws a parameter's value as layered image frames and turns pointer, wheel and key input into
 * changes of that parameter through a child controller. A new value arrives in onUIParamChange,
 * which asks for a redraw; prepareDraw then builds a layer list from the image ranges picked by
 * handleViewAreaUpdate, and draw paints that list. A press starts in beginPress, moves run through
 * onMouseMove, and releaseGesture closes the edit. The values stored at the press are the base
 * from which further groups and linked knobs are moved. Hover, tab focus and the readout's hover
 * share one fade, advanced by window render events.
 */
#include "UI/Controls/CKnob.h"

#include "Core/Numeric.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "UI/CColorSwatch.h"
#include "UI/CDynamicPalette.h"
#include "UI/CGlobalSettings.h"
#include "UI/CHIDInfo.h"
#include "UI/CLinearBitmap.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorTable.h"
#include "UI/CWindowContent.h"
#include "UI/CWindowSharedData.h"
#include "UI/CWindowTileCache.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/EventParams.h"
#include "UI/RelativeEqual.h"
#include "UI/UIParamElement.h"

#include <algorithm>
#include <cmath>

namespace qel {

namespace {

int32_t roundIndex(double v) {
    return roundToInt32(v);
}

// Round half away from zero of u x 128, over 128, then to a whole pixel.
double roundPlacement(double u) {
    // The first rounding can lift a value that lies just under a half: 10.498 x 128 = 1343.744
    // becomes 1344, which is 10.5, so the result is 11 and not 10.
    return roundHalfAway(roundHalfAway(u * 128.0) / 128.0);
}

} // namespace

CKnob::~CKnob() = default;

void CKnob::initClassInfo(CClassInfo* info) {
    CView::initClassInfo(info);
    info->bindAttribute(kAttrElement, &attrElement_binding);
    info->bindEvent(kEventAdjustValue, &onAdjustValue_binding);
    info->bindEvent(kEventKnobLabelValuesChange, &onKnobLabelValuesChange_binding);
    info->bindEvent(kEventReadoutEnter, &onReadoutEnter_binding);
    info->bindEvent(kEventReadoutExit, &onReadoutExit_binding);
    info->bindEvent(kEventWindowRender, &onWindowRender_binding);
}

// --- Init ------------------------------------------------------------------------------------------

CError* CKnob::init() {
    QEL_TRY_IN(getFullName(), CView::init());
    // Keys drive a knob: it takes the key focus, unless its document says otherwise.
    isKeyboardControl = true;
    if (!findAttr(CString(kAttrIsFocusable)))
        QEL_TRY_IN(getFullName(), setAttributeInt(CString(kAttrIsFocusable), 1, false));
    colorSwatch.init(this, CString(), CString(), nullptr, CString(kAttrColorSwatch));
    globalSettings.init(this, CString(kGlobalSettingsPath), CString(), nullptr, CString());
    readoutHovered = false;
    linkedActive = false;
    isLinkInversed = getAttrBool(kAttrIsLinkInversed);
    isKnobLabels = getAttrBool(kAttrIsKnobLabels);
    centerX = getAttrReal(kAttrCenterX);
    centerY = getAttrReal(kAttrCenterY);
    zoneStart = getAttrReal(kAttrZoneStart);
    zoneEnd = getAttrReal(kAttrZoneEnd);
    innerRadius = getAttrReal(kAttrInnerRadius);
    outerRadius = getAttrReal(kAttrOuterRadius);
    colorIndex = getAttrInt(kAttrColorIndex);
    element = getAttrInt(kAttrElement);
    labelMinView.init(this, CString(), CString(), nullptr, CString(kAttrKnobPathLabelMin));
    labelMaxView.init(this, CString(), CString(), nullptr, CString(kAttrKnobPathLabelMax));
    labelValues.init(this, CString(), CString(), nullptr, CString(kAttrKnobPathLabelValues));
    labelValues.listen(CString(kEventValuesChanged), CString(kEventKnobLabelValuesChange));
    // Fills the end labels from what the list holds now; later changes come in as events.
    QEL_TRY_IN(getFullName(), onKnobLabelValuesChange());
    usePointerColor = getAttrBool(kAttrIsUseKnobPointerColor);
    if (colorTable) {
        if (colorTable->slotCount() < 1 || !colorTable->slotNames[0]->isEmpty())
            colorTable->setSlotName(0, CString());
        colorTable->setSlotName(1, CString(kSlotIndicator));
        if (!usePointerColor) {
            CString name;
            // The slot name is the prefix character followed by the swatch's name for colorIndex.
            // Without a swatch or a matching colour the prefix stands alone.
            name.appendChar(uint8_t(kColorAbsolutePrefix));
            if (CColorSwatch* swatch = colorSwatch.resolve())
                if (const CString* found = swatch->findColorName(colorIndex)) name += *found;
            colorTable->setSlotName(kSlotPointer, name);
        } else {
            // Marks the ramp as not yet built, so that the next prepareDraw that finds a colour
            // builds it. The slot's name stays empty because prepareDraw puts pointerColor in its
            // place.
            pointerColorId = -1;
            colorTable->setSlotName(kSlotPointer, CString());
        }
        colorTable->setSlotName(3, CString(kSlotRulerLabelText));
        colorTable->setSlotName(kSlotHoverGlow, CString(kSlotKnobHoverGlow));
    }
    return nullptr;
}

CError* CKnob::initChilds() {
    QEL_TRY_IN(getFullName(), CView::initChilds());
    QEL_TRY_IN(getFullName(), findObjectChecked(controller, CString(kPathController)));
    multiChangeDisplay.init(this, CString(), CString(), nullptr, CString(kAttrMultichangeDisplay));
    QEL_TRY_IN(getFullName(), updateDisabled());
    return nullptr;
}

// An element below 0 disables the knob outright. Otherwise it follows the parameter's activity,
// and it counts as enabled while no parameter has registered.
CError* CKnob::updateDisabled() {
    bool disabled = element < 0;
    if (!disabled && uiParam) disabled = !uiParam->updateActive();
    QEL_TRY_IN(getFullName(), setDisabled(disabled));
    return nullptr;
}

// --- Parameter updates -----------------------------------------------------------------------------

void CKnob::onRegisterUIParam(CUIParam* param) {
    keepUIParamNamed(uiParam, param, kNameUIParam);
}

void CKnob::onUIParamActive(CUIParam* param) {
    refreshOnUIParamActivity(*this, param);
}

void CKnob::onUIParamInactive(CUIParam* param) {
    refreshOnUIParamActivity(*this, param);
}

// Takes the value over only from the knob's own parameter and only when its element lies in the
// changed range. Differences within the relative tolerance are dropped, so they cause no redraw.
CError* CKnob::onUIParamChange(CUIParam* param, int32_t first, int32_t count) {
    if (element < 0 || !param || param != uiParam || !isElementInChange(element, first, count))
        return nullptr;
    const double v = elementNormValue(*uiParam, element);
    if (!isRelativelyEqual(value, v)) {
        value = v;
        invalidate();
    }
    return nullptr;
}

CError* CKnob::attrElement(CAttrValue* attr) {
    // A missing attribute value selects element 0, not the disabled state below 0.
    QEL_TRY_IN(getFullName(), changeElement(*this, attr ? attr->getInt() : 0, false));
    return nullptr;
}

// Copies row 0 of the list to the minimum label and row 1 to the maximum label. A missing view or
// any row count other than 2 leaves both labels as they were.
CError* CKnob::onKnobLabelValuesChange() {
    CValueList* list = labelValues.resolve();
    CView* minView = labelMinView.resolve();
    CView* maxView = labelMaxView.resolve();
    if (!list || !minView || !maxView || list->getItemCount() != 2) return nullptr;
    QEL_TRY_IN(getFullName(), minView->setAttributeLiteral(CString(kAttrTitle), list->getTitle(0), true));
    QEL_TRY_IN(getFullName(), maxView->setAttributeLiteral(CString(kAttrTitle), list->getTitle(1), true));
    return nullptr;
}

// --- Layout ----------------------------------------------------------------------------------------

CError* CKnob::handleViewAreaUpdate(const TAreaRect& total, const TAreaRect& clip) {
    QEL_TRY_IN(getFullName(), CView::handleViewAreaUpdate(total, clip));
    getAlignedImageCoords(0, true, 0, 0, 1, &imageX, &imageY);
    const double w = total.width;
    const double h = total.height;
    centreX = centerX * w;
    centreY = centerY * h;
    // Both radii scale with the width alone, so the press zones stay circles in a box that is not
    // square. The centre scales with each side on its own.
    innerRadiusPx = innerRadius * w;
    outerRadiusPx = outerRadius * w;
    // The pair 0, 0 means that there is no zero mark; prepareDraw tests for exactly that.
    hairlineX = hairlineY = 0;
    if (uiParam) {
        const double d0 = uiParam->normToDisplay(0, 0.0);
        const double d1 = uiParam->normToDisplay(0, 1.0);
        // Ends that display the same value have no zero position (and no hairline).
        if (d1 != d0) {
            // The normalised position at which the display value is zero, taking the scale as
            // linear: ends of -12 and 36 give 12 / 48 = 0.25.
            const double z = -d0 / (d1 - d0);
            // Zero positions close to an end or to the middle get no mark. The range test is
            // written negated so that a z that is not a number is turned away as well.
            const bool none = !(z >= 0.05 && z <= 0.95) || (z > 0.45 && z < 0.55);
            if (!none) {
                // The sweep starts at 225 degrees and runs 270 degrees clockwise: z = 0.25 gives
                // 157.5 degrees, to the left and a little up. The sine is subtracted below because
                // y grows downwards.
                const double theta = (225.0 - 270.0 * z) * kPi / 180.0;
                hairlineX = imageX + roundToInt32(std::cos(theta) * outerRadiusPx);
                hairlineY = imageY - roundToInt32(std::sin(theta) * outerRadiusPx);
            }
        }
    }
    const bool hasTeeth = imageSet && imageSet->ranges.find(CString(kRangeKnobTeeth));
    const bool hasBG = imageSet && imageSet->ranges.find(CString(kRangeBG));
    // Teeth win when the set has both range names. The kind decides which ranges are filled here
    // and which branch of prepareDraw reads them, so the two must stay in step; entries of another
    // kind may be left over from before.
    artKind = hasTeeth ? 4 : hasBG ? 2 : 1;
    if (artKind == 1) {
        ranges[kBase] = findImageRange(CString());
    } else if (artKind == 2) {
        ranges[kBase] = findImageRange(CString("Base"));
        // The loop needs kRangeNames to be in the order of the range constants, since r indexes
        // both arrays.
        for (int32_t r = kIndicator; r <= kHairlineZero; ++r)
            ranges[r] = findImageRange(CString(kRangeNames[r]));
    } else {
        for (int32_t r = kKnobPointer; r <= kKnobStaticColor; ++r)
            ranges[r] = findImageRange(CString(kRangeNames[r]));
    }
    return nullptr;
}

// --- Drawing ---------------------------------------------------------------------------------------

void CKnob::buildPointerColorRamp(CColor& record, double red, double green, double blue) {
    // Allocates the table when needed, counts the change and sets opacity 1.0; entries follow.
    record.buildLinearRamp(0, 0, 0);
    // Entry i starts as the given colour scaled by i / 255, so entry 0 is black. The colour goes
    // through hue, saturation and value so that the last two can be raised without shifting the
    // hue.
    for (int32_t i = 0; i < CColor::kEntries; ++i) {
        const double f = i * 0.00392156862745098; // i / 255
        double hue = 0.0, sat = 0.0, val = 0.0;
        convertRGBToHSV(red * f, green * f, blue * f, &hue, &sat, &val);
        // Dark entries gain up to 65 % saturation, the top 49 entries up to 35 % brightness.
        const double k = std::clamp((i - 193) * 0.0204081632653, 0.0, 1.0);
        // k is 0 up to entry 193, grows by 1/49 per entry and reaches 1 at entry 242. Entry 193
        // therefore has its saturation multiplied by 1.65 and its brightness unchanged, while
        // entry 242 keeps its saturation and has its brightness multiplied by 1.35.
        sat *= (1.0 - k) * 0.65 + 1.0;
        val *= k * 0.35 + 1.0;
        const double h6 = 6.0 * hue;
        const double fl = std::floor(h6);
        // The double remainder keeps the sector within 0 ... 5: a hue of exactly 1 gives 6 and
        // wraps to 0, and a sector of -1 would become 5.
        const int32_t sector = ((int32_t(fl) % 6) + 6) % 6;
        const double fr = h6 - fl;
        const double p = val * (1.0 - sat), q = val * (1.0 - fr * sat), t = val * (1.0 - (1.0 - fr) * sat);
        double r = 0, g = 0, b = 0;
        switch (sector) {
        case 0:
            r = val, g = t, b = p;
            break;
        case 1:
            r = q, g = val, b = p;
            break;
        case 2:
            r = p, g = val, b = t;
            break;
        case 3:
            r = p, g = q, b = val;
            break;
        case 4:
            r = t, g = p, b = val;
            break;
        default:
            r = val, g = p, b = q;
            break;
        }
        uint8_t* entry = record.table + 4 * i;
        // The boosts can take saturation and brightness above 1, so the channels need clamping
        // before they become bytes. A saturation of 0.8 x 1.65 = 1.32 at brightness 0.5 makes p =
        // -0.16, which is stored as 0.
        entry[0] = uint8_t(roundToInt32(255.0 * std::clamp(r, 0.0, 1.0)));
        entry[1] = uint8_t(roundToInt32(255.0 * std::clamp(g, 0.0, 1.0)));
        entry[2] = uint8_t(roundToInt32(255.0 * std::clamp(b, 0.0, 1.0)));
        entry[3] = 255;
    }
}

// Prepares one frame: it renews the pointer ramp if its source colour has changed, then lists the
// layers of the current art kind. The order of the add calls is the stacking order, lowest layer
// first. Without an image set the list is left empty and the result is still true.
bool CKnob::prepareDraw() {
    if (usePointerColor && colorTable) {
        colorTable->resolve();
        if (CDynamicPalette* palette = colorTable->palette) {
            CString name;
            if (CColorSwatch* swatch = colorSwatch.resolve())
                if (const CString* found = swatch->findColorName(colorIndex)) name = *found;
            CColor* colour = palette->getColor(name, 0.0);
            // The colour's change count is the key of the ramp: while it equals pointerColorId the
            // finished ramp is kept, so the conversion does not run on every frame.
            if (colour && int32_t(colour->changeCount) != pointerColorId) {
                double r = 1.0, g = 1.0, b = 1.0;
                // The ramp is built from the colour's last entry, 255. A colour without a table
                // counts as white.
                if (colour->hasTable()) {
                    const uint8_t* top = colour->table + 4 * 255;
                    r = top[0] / 255.0;
                    g = top[1] / 255.0;
                    b = top[2] / 255.0;
                }
                buildPointerColorRamp(pointerColor, r, g, b);
                pointerColorId = int32_t(colour->changeCount);
            }
        }
    }
    layerList.clearCount();
    if (!imageSet) return true;
    const int32_t imageCount = imageSet->getImageCount();
    // The raw value drives the repeating parts, the teeth and the base pattern, which wrap. The
    // clamped copy drives ranges whose frame must lie between first and last.
    const double v = value;
    const double vc = std::clamp(v, 0.0, 1.0);
    // Appends one layer of one image and quietly skips an index outside the set or a layer the
    // image does not have. Callers can thus ask for layers 1 and 2 without knowing how many there
    // are.
    auto add = [&](int32_t index, int32_t x, int32_t y, double opacity, int32_t layerIndex) {
        if (index < 0 || index >= imageCount) return;
        CImage* image = imageSet->getImage(index);
        if (!image || layerIndex >= image->layers.size()) return;
        CImageLayer* layer = image->layers[layerIndex];
        if (!layer) return;
        const CColor* colour = nullptr;
        // The pointer slot takes the knob's own ramp once it has been built; the other slots, and
        // the pointer slot until then, take their colour from the table if there is one.
        if (usePointerColor && layer->colorSlot == kSlotPointer && pointerColor.hasTable())
            colour = &pointerColor;
        else if (colorTable)
            colour = lookupSlotColor(colorTable, layer->colorSlot);
        TKnobLayerItem item;
        item.x = x;
        item.y = y;
        item.image = index;
        item.layerIndex = layerIndex;
        item.opacity = opacity;
        addLayer(item.record, layer, colour, false, false, opacity);
        layerList.add(item);
    };
    // A range whose last frame lies before its first counts as absent.
    auto has = [](const TImageFrames& r) { return r.last >= r.first; };
    // Maps 0 ... 1 onto the range, both ends included: for frames 10 to 40, f = 0.5 gives 25.
    auto frameOf = [](const TImageFrames& r, double f) {
        return roundIndex(r.first + (r.last - r.first) * f);
    };
    if (artKind == 4) {
        const TImageFrames& pointer = ranges[kKnobPointer];
        const TImageFrames& teeth = ranges[kKnobTeeth];
        if (has(ranges[kKnobStatic])) add(ranges[kKnobStatic].first, imageX, imageY, 1.0, 0);
        if (has(teeth)) {
            // The teeth frames repeat while the pointer makes its one sweep. With a pointer range
            // spanning 100 steps and 8 teeth frames, v = 0.5 gives n = 50 and teeth frame 50 % 8 =
            // 2.
            const int32_t n = roundIndex(v * (pointer.last - pointer.first));
            const int32_t count = teeth.last - teeth.first + 1;
            // Non-negative remainder: a value not yet known (-1) still names a frame of the teeth.
            const int32_t rem = ((n % count) + count) % count;
            add(teeth.first + rem, imageX, imageY, 1.0, 0);
        }
        if (has(pointer)) add(frameOf(pointer, vc), imageX, imageY, 1.0, 0);
        if (has(ranges[kKnobStaticColor])) add(ranges[kKnobStaticColor].first, imageX, imageY, 1.0, 0);
        if (has(ranges[kKnobLight])) add(frameOf(ranges[kKnobLight], vc), imageX, imageY, 1.0, 0);
    } else if (artKind == 2) {
        // In this kind the range numbers are offsets, added to the start of the block that the
        // current range name selects.
        const int32_t block = imageSet->findRange(currentRangeName());
        if (has(ranges[kHairlines])) add(block + ranges[kHairlines].first, imageX, imageY, 1.0, 0);
        if (has(ranges[kHairlineZero]) && (hairlineX != 0 || hairlineY != 0))
            add(block + ranges[kHairlineZero].first, hairlineX, hairlineY, 1.0, 0);
        add(block, imageX, imageY, 1.0, 0);
        // The hover layer is blended in by the fade level and left out altogether at 0.
        if (has(ranges[kColorHover]) && hoverLevel != 0.0)
            add(block + ranges[kColorHover].first, imageX, imageY, hoverLevel, 0);
        // The sweep in whole degrees. All the moving layers below are derived from this rounded
        // angle, so they step together.
        const int32_t a = roundIndex(270.0 * v);
        if (has(ranges[kBase])) {
            // The base pattern repeats every 10 degrees, shifted by 45. At v = 0 the remainder is
            // 5 and f = 5/9; at v = 0.5 the angle is 135, the remainder of 180 is 0 and the first
            // frame shows. The second remainder keeps negative angles within 0 ... 9.
            const double f = std::clamp(double(((a + 45) % 10 + 10) % 10) / 9.0, 0.0, 1.0);
            add(block + frameOf(ranges[kBase], f), imageX, imageY, 1.0, 0);
        }
        const double q = std::clamp(a / 270.0, 0.0, 1.0);
        if (has(ranges[kLED])) add(block + frameOf(ranges[kLED], q), imageX, imageY, 1.0, 0);
        if (has(ranges[kColor])) add(block + ranges[kColor].first, imageX, imageY, 1.0, 0);
        if (has(ranges[kIndicator])) add(block + frameOf(ranges[kIndicator], q), imageX, imageY, 1.0, 0);
    } else {
        const TImageFrames& r = ranges[kBase];
        if (imageCount > 200) add(200, imageX, imageY, 1.0, 0);
        if (has(r)) {
            // Layers 0 and 1 of the same image follow the value together.
            const int32_t index = r.first + roundIndex((r.last - r.first) * vc);
            add(index, imageX, imageY, 1.0, 0);
            add(index, imageX, imageY, 1.0, 1);
        }
        // Layer 2 comes from the first image of the range at any value, so it stays still above
        // the layers that move.
        add(r.first, imageX, imageY, 1.0, 2);
    }
    return true;
}

void CKnob::draw(CWindowTile& tile) {
    if (!tile.target) return;
    // The list is read and not changed here, so the one built by prepareDraw serves all tiles of a
    // frame. Subtracting the tile's window origin turns window positions into tile positions.
    for (const TKnobLayerItem& item : layerList)
        if (item.record && item.record->alpha > 0)
            CLinearBitmap::drawImage(*tile.target, *item.record, item.x - tile.window.x,
                                     item.y - tile.window.y, tile.drawClip);
}

// --- Hover -----------------------------------------------------------------------------------------

void CKnob::updateHoverFade() {
    const double now = getCurrentTime();
    // Hover or tab focus asks for the glow, but the pointer over the readout takes it away again.
    const bool target = (hovered || tabFocused) && !readoutHovered;
    const double t1 = target ? 1.0 : 0.0;
    if (target != fadeTarget || fadeStart < 0.0) {
        fadeTarget = target;
        // The start is set back in time so that a reversed fade goes on from the present level
        // without a jump. Turning towards 1 at level 0.25 places the start a quarter of
        // kFadeSeconds ago, which makes t 0.25 at once.
        fadeStart = now - kFadeSeconds * (1.0 - std::fabs(t1 - hoverLevel));
    }
    const double t = std::clamp((now - fadeStart) / kFadeSeconds, 0.0, 1.0);
    // This comes to t while fading in and to 1 - t while fading out.
    hoverLevel = t1 * t + (1.0 - t1) * (1.0 - t);
    invalidate();
    // Render events are wanted until t reaches 1; after that the knob stops listening and a
    // settled glow costs no more redraws.
    fading = !isRelativelyEqual(t, 1.0);
    updateRenderListening();
}

// Brings the render subscription in line with fading. renderListening keeps it from being made or
// dropped twice. Without a window nothing is recorded, so the next fade update tries again.
void CKnob::updateRenderListening() {
    if (fading && !renderListening) {
        CObject* window = findWindow();
        if (!window) return;
        // The name is kept so that the later unlisten uses the same path as the listen.
        renderSource = window->getFullName();
        listenObject(renderSource, CString(kEventRender), CString(kEventWindowRender));
        renderListening = true;
    } else if (!fading && renderListening) {
        unlistenObject(renderSource, CString(kEventRender));
        renderListening = false;
    }
}

CError* CKnob::onWindowRender() {
    if (fading) updateHoverFade();
    return nullptr;
}

CError* CKnob::onReadoutEnter() {
    // Set before the two calls, since both read it. The glow fades out over the readout, while the
    // labels stay wanted.
    readoutHovered = true;
    updateHoverFade();
    QEL_TRY_IN(getFullName(), updateKnobLabels());
    return nullptr;
}

CError* CKnob::onReadoutExit() {
    readoutHovered = false;
    updateHoverFade();
    QEL_TRY_IN(getFullName(), updateKnobLabels());
    return nullptr;
}

// Walks up through the parents: one hidden area on the way hides the knob. A view without an area
// does not count as hidden.
bool CKnob::isVisibleInTree() const {
    for (const CViewBasePlacement* v = this; v; v = v->parentView)
        if (v->area && !v->area->isVisible) return false;
    return true;
}

// Creates the label view on demand while the knob or its readout is hovered, and releases it once
// neither is or the knob is hidden. labelsShown limits placing and showing to once per hover, so
// callers may repeat the call freely.
CError* CKnob::updateKnobLabels() {
    const bool wanted = (hovered || readoutHovered) && isVisibleInTree();
    if (!wanted) {
        if (knobLabels) {
            knobLabels->releaseChildBridged();
            knobLabels = nullptr;
        }
        labelsShown = false;
        return nullptr;
    }
    CGlobalSettings* settings = globalSettings.resolve();
    if (!isKnobLabels || labelsShown || !settings || !settings->showKnobLabels) return nullptr;
    if (!knobLabels) {
        // The child is given the knob's bridge, group selector and label count at creation, so
        // that it refers to the same parameter groups as the knob.
        CAttrMap initial;
        initial.findOrInsert(CString(kAttrBridge))->value.setString(getAttrString(kAttrBridge));
        initial.findOrInsert(CString(kAttrGroupSelector))->value.setString(getAttrString(kAttrGroupSelector));
        initial.findOrInsert(CString(kAttrKnobLabelCount))->value.setInt(getAttrInt(kAttrKnobLabelCount));
        CView* made = nullptr;
        CError* error =
            createChild(made, getAttrString(kAttrKnobLabelsTag), CString(kNameKnobLabels), false, &initial);
        // Stored before the error is tested, so that a child that was made but reported an error
        // is still held and gets released when the hover ends.
        knobLabels = made;
        if (error) return QEL_WRAP_IN(error, getFullName());
        // The centring below needs the new child's size, which the layout has to work out first.
        QEL_TRY_IN(getFullName(), updateLayout());
    }
    if (area && knobLabels->area) {
        const TAreaRect& k = area->totalBox;
        const TAreaRect& l = knobLabels->area->totalBox;
        // Centres the labels on the knob, as an offset from the knob's own box. A knob at x = 100
        // with width 40 and labels of width 60 give 100 + 20 - 30 = 90, so the border is -10.
        knobLabels->area->setOuterBorderLeft(roundPlacement(k.x + 0.5 * k.width - 0.5 * l.width) - k.x);
        knobLabels->area->setOuterBorderTop(roundPlacement(k.y + 0.5 * k.height - 0.5 * l.height) - k.y);
    }
    QEL_TRY_IN(getFullName(), knobLabels->setState(CString(kStateShow), false));
    labelsShown = true;
    if (auto* labels = dynamic_cast<CKnobLabels*>(knobLabels))
        QEL_TRY_IN(getFullName(), labels->onScaleValuesChange());
    return nullptr;
}

CError* CKnob::onMouseEnter() {
    QEL_TRY_IN(getFullName(), CView::onMouseEnter());
    // A visible knob looks up its links as soon as the pointer arrives. A hidden one must not stay
    // hovered, so the flag is taken back and the fade and the labels follow it.
    if (isVisibleInTree()) {
        resolveLinkedKnobs();
    } else if (hovered) {
        hovered = false;
        invalidate();
        updateHoverFade();
        QEL_TRY_IN(getFullName(), updateKnobLabels());
    }
    return nullptr;
}

CError* CKnob::onMouseExit() {
    QEL_TRY_IN(getFullName(), CView::onMouseExit());
    if (hovered) {
        hovered = false;
        invalidate();
        updateHoverFade();
    }
    QEL_TRY_IN(getFullName(), updateKnobLabels());
    if (isVisibleInTree()) resolveLinkedKnobs();
    return nullptr;
}

// --- Linked knobs and values -----------------------------------------------------------------------

void CKnob::resolveLinkedKnobs() {
    // The list is built once, which lets the enter, exit, press and wheel handlers all call this.
    // While it is still empty, the attribute is read again at each call.
    if (linkedKnobs.size() > 0) return;
    const CString& names = getAttrString(kAttrLinkedKnob);
    CObject* parentObject = parent;
    if (!parentObject) return;
    const CString self = getFullName();
    int32_t start = 0;
    const int32_t n = names.length();
    // Runs one step past the end so that the last name is closed without a trailing space. "a b"
    // gives the names a and b, and an empty attribute gives one empty name.
    for (int32_t i = 0; i <= n; ++i) {
        if (i < n && names.charAt(i) != ' ') continue;
        const CString name = names.mid(start, i - start);
        start = i + 1;
        // Relative to the parent: an empty name gives the parent's own "knob-base".
        CString path;
        if (!name.isEmpty()) {
            path.appendChar('.');
            path += name;
        }
        path += kSuffixKnobBase;
        const CString absolute = parentObject->getAbsolutePath(path);
        // A name that leads back to this knob is dropped; otherwise the knob would be pressed as
        // its own link and given its own change a second time.
        if (absolute == self) continue;
        auto* target = new CTarget<CKnob*>();
        target->init(this, absolute, CString(), nullptr, CString());
        linkedKnobs.add(target);
    }
}

// Takes a snapshot in display units, with groups and values running in parallel. It covers all the
// selected groups when the show-all bridge reads 0.5 or more and ownGroupOnly is false, else just
// the selected group. The record stays empty without a selector, an element or an active
// parameter.
void CKnob::collectValues(TKnobValueSet& record, bool ownGroupOnly) {
    record.clear();
    CParamGroupSelector* selector = uiParam ? uiParam->getGroupSelector() : nullptr;
    if (!selector || element < 0 || !uiParam->updateActive()) return;
    if (!ownGroupOnly) {
        CParamBridge* showAll = nullptr;
        CError::printAndDelete(findObjectByAttr(showAll, CString(kAttrShowAllChannelsBridge), false));
        double all[4] = {};
        if (showAll) showAll->getRealValues(0, 0, all);
        if (showAll && all[0] >= 0.5) {
            CArray<int32_t> groups;
            selector->collectSelectedGroups(groups);
            for (int32_t g : groups) {
                // A group can come up more than once; distinctGroups holds it once, for beginEdit
                // in applyValues. The single-group case below leaves that list empty, and
                // beginEdit then gets null.
                if (record.distinctGroups.indexOf(g) < 0) record.distinctGroups.add(g);
                record.groups.add(g);
                record.values.add(uiParam->normToDisplay(0, uiParam->getNormValue(element, g).v[0]));
            }
            return;
        }
    }
    record.groups.add(selector->getSelectedGroup());
    record.values.add(uiParam->normToDisplay(0, elementNormValue(*uiParam, element)));
}

// Writes a snapshot back, converting display values to normalised ones. noEdit is for calls made
// during a drag, when the controller's gesture is already under way; otherwise the writes are
// wrapped in one edit of their own.
void CKnob::applyValues(const TKnobValueSet& record, bool noEdit) {
    if (!uiParam || !uiParam->updateActive() || element < 0) return;
    if (!noEdit)
        uiParam->beginEdit(0, kNoChannelId,
                           record.distinctGroups.size() > 0 ? &record.distinctGroups : nullptr, false);
    for (int32_t i = 0; i < record.groups.size(); ++i) {
        TValueRecord r;
        r.v[0] = uiParam->displayToNorm(0, record.values[i]);
        uiParam->setNormValue(element, record.groups[i], r);
    }
    if (!noEdit) uiParam->endEdit(false);
}

// How far the selected group has moved since the press, in display units: -6 at the press and -2
// now give 4. The result is 0 when the group is missing from either snapshot, for instance because
// another group was selected in between.
double CKnob::getDisplayDelta() {
    CParamGroupSelector* selector = uiParam ? uiParam->getGroupSelector() : nullptr;
    if (!selector || !uiParam->updateActive()) return 0.0;
    TKnobValueSet now;
    collectValues(now, false);
    const int32_t g = selector->getSelectedGroup();
    const int32_t i = now.groups.indexOf(g);
    const int32_t j = pressValues.groups.indexOf(g);
    if (i < 0 || j < 0) return 0.0;
    return now.values[i] - pressValues.values[j];
}

// Adds the whole change since the press to the values of the press, not to the present ones, so
// repeated moves do not pile up. Press values of -10 and 0 with a delta of 3 give -7 and 3 however
// often this runs. The copy leaves pressValues intact for the next move.
void CKnob::applyDisplayDelta(CKnob* knob, double delta) {
    if (!knob) return;
    TKnobValueSet moved;
    moved.copyFrom(knob->pressValues);
    for (double& v : moved.values) v += delta;
    knob->applyValues(moved, true);
}

CError* CKnob::showMultiChange(bool show) {
    CView* display = multiChangeDisplay.resolve();
    // Without a display view the call has no effect at all, so the controller's flag keeps its
    // value too.
    if (!display) return nullptr;
    if (show) {
        CGlobalSettings* settings = globalSettings.resolve();
        const int32_t offset =
            settings && settings->showKnobLabels ? kMultiChangeOffsetLabels : kMultiChangeOffset;
        QEL_TRY_IN(getFullName(), display->setAttributeInt(CString(kAttrOffsetY), offset, true));
    }
    // The display switches the controller's multi-change flag with its showing.
    if (auto* multi = dynamic_cast<CMultiChangeDisplay*>(display)) {
        QEL_TRY_IN(getFullName(), multi->setShown(show));
    } else if (controller) {
        // A display of another class does not switch the flag itself, so it is set here.
        controller->multiChange = show;
    }
    return nullptr;
}

CError* CKnob::updateMultiChangeDisplay() {
    if (auto* multi = dynamic_cast<CMultiChangeDisplay*>(multiChangeDisplay.resolve()))
        QEL_TRY_IN(getFullName(), multi->updateItems());
    return nullptr;
}

// --- Pointer input ---------------------------------------------------------------------------------

double CKnob::radialValue(double a) const {
    const double s = zoneStart, e = zoneEnd;
    // The gap between the end and the start of the zone snaps to the nearer end. With a start of
    // 0.875 and an end of 0.625 the middle is 0.75: 0.8 gives 0 and 0.7 gives 1.
    if (a > e && a < s) return a > (s + e) / 2.0 ? 0.0 : 1.0;
    // The zone runs from its start past the full turn to its end, so angles on the far side of the
    // wrap get a turn added. With the same zone, 0.25 gives (0.25 + 1 - 0.875) / 0.75 = 0.5.
    if (a <= e) return (a + 1.0 - s) / (e + 1.0 - s);
    return (a - s) / (e + 1.0 - s);
}

void CKnob::setRadialValue(double x, double y) {
    if (!controller) return;
    // The angle in turns, clockwise on the screen: up is 0.25, right 0.5, down 0.75, and left is
    // where it wraps between 1 and 0.
    const double a = std::atan2(y - centreY, x - centreX) / (2.0 * kPi) + 0.5;
    controller->setAbsoluteValue(radialValue(a));
}

// Starts a gesture on this knob, either for its own press or as a follower of masterKnob, in which
// case it may be hidden. A double click resets the value to its default and starts no gesture.
void CKnob::beginPress(bool relativeForced, bool doubleClick, bool multi, CKnob* masterKnob, bool useAxis,
                       bool axis, double x, double y) {
    if ((!isVisibleInTree() && !masterKnob) || element < 0 || !controller) return;
    if (doubleClick) {
        controller->resetToDefault(element, 1);
        return;
    }
    // Taken before the gesture can change anything, since later changes are measured from these
    // values. Without multi, just the selected group is recorded.
    collectValues(pressValues, !multi);
    CGlobalSettings* settings = globalSettings.resolve();
    if (!relativeForced && settings && settings->radialKnobMode) {
        gestureMode = kGestureAbsolute;
        controller->beginGesture(kGestureAbsolute, element, 1, nullptr, useAxis, axis);
        setRadialValue(x, y);
    } else {
        gestureMode = kGestureRelative;
        // The place of the box at the press, which releaseGesture compares with its place at the
        // end.
        pressX = area ? area->totalBox.x : 0.0;
        pressY = area ? area->totalBox.y : 0.0;
        controller->beginGesture(kGestureRelative, element, 1, masterKnob ? masterKnob->controller : nullptr,
                                 useAxis, axis);
    }
    // Cleared so that pressLinkedKnobs brings the followers in anew for this press.
    linkedActive = false;
    levelMeterInversion = false;
    resolveLinkedKnobs();
}

// Acts only when the wanted state differs from linkedActive, so onMouseMove can call it at each
// move with the present state of ctrl.
void CKnob::pressLinkedKnobs(bool pressing, bool doubleClick, bool multi, double x, double y) {
    if (pressing && !linkedActive) {
        linkedActive = true;
        // Recorded afresh because ctrl may go down in the middle of a drag. Knob and followers
        // then both measure from this moment, and the followers do not jump by the distance
        // already covered.
        collectValues(pressValues, !multi);
        for (CTarget<CKnob*>* t : linkedKnobs)
            if (CKnob* k = t->resolve())
                k->beginPress(gestureMode == kGestureRelative, doubleClick, multi, this, false, false, x, y);
    } else if (!pressing && linkedActive) {
        for (CTarget<CKnob*>* t : linkedKnobs)
            if (CKnob* k = t->resolve()) k->releaseGesture();
        linkedActive = false;
    }
}

// Ends the gesture here and then on the followers. beginPress clears linkedActive in a follower,
// so the links of that follower are not released in turn.
void CKnob::releaseGesture() {
    gestureMode = 0;
    if (controller) {
        if (area) {
            // If the box moved during the drag, the drag's starting point moves with it before the
            // gesture ends: a shift from x = 100 to 130 adds 30.
            controller->drag.startX += area->totalBox.x - pressX;
            controller->drag.startY += area->totalBox.y - pressY;
        }
        controller->endGesture();
    }
    CError::printAndDelete(onUIParamChange(uiParam, 0, 0));
    if (linkedActive)
        for (CTarget<CKnob*>* t : linkedKnobs)
            if (CKnob* k = t->resolve()) k->releaseGesture();
    linkedActive = false;
    levelMeterInversion = false;
}

CError* CKnob::press(CEventParams* params, bool rightButton) {
    if (!isVisibleInTree()) return nullptr;
    const double x = eventReal(params, kParamX), y = eventReal(params, kParamY);
    const bool doubleClick = eventBool(params, kParamIsDoubleClick);
    const bool fromMeter = eventBool(params, kParamIsFromLevelMeter);
    const bool meterVertical = eventBool(params, kParamIsLevelMeterVertical);
    const bool ctrl = eventBool(params, kParamIsCtrl);
    // Kept for the whole drag, because onMouseMove uses ctrl as it was at the press to choose the
    // direction of linked knobs.
    ctrlAtPress = ctrl;
    bool multi = eventBool(params, kParamIsAlt);
    // On a bridge with a single group there is nothing to change together, so alt has no effect.
    if (multi && uiParam && uiParam->getBridge() && uiParam->updateActive() &&
        uiParam->getBridge()->isSingleGroup())
        multi = false;
    const double d2 = (x - centreX) * (x - centreX) + (y - centreY) * (y - centreY);
    bool began = false;
    // Inside the inner radius, or from a level meter, the drag is relative whatever the settings
    // say. Between the two radii the radial setting decides, and further out no gesture begins.
    // Squared distances save the root.
    if (d2 < innerRadiusPx * innerRadiusPx || fromMeter) {
        beginPress(true, doubleClick, multi, nullptr, fromMeter, meterVertical, x, y);
        began = true;
    } else if (d2 < outerRadiusPx * outerRadiusPx) {
        beginPress(false, doubleClick, multi, nullptr, false, false, x, y);
        began = true;
    }
    // The right button engages the linked knobs at once, the left one only with ctrl held.
    if (began) pressLinkedKnobs(rightButton ? true : ctrl, doubleClick, multi, x, y);
    // Also called with false, which hides a display still showing from before.
    QEL_TRY_IN(getFullName(), showMultiChange(multi && began && !doubleClick));
    QEL_TRY_IN(getFullName(), updateMultiChangeDisplay());
    return nullptr;
}

CError* CKnob::onMousePress(CEventParams* params) {
    QEL_TRY_IN(getFullName(), CView::onMousePress(params));
    QEL_TRY_IN(getFullName(), press(params, false));
    return nullptr;
}

CError* CKnob::onMousePressR(CEventParams* params) {
    QEL_TRY_IN(getFullName(), CView::onMousePressR(params));
    QEL_TRY_IN(getFullName(), press(params, true));
    return nullptr;
}

CError* CKnob::onMouseMove(CEventParams* params) {
    QEL_TRY_IN(getFullName(), CView::onMouseMove(params));
    if (!isVisibleInTree()) return nullptr;
    const double x = eventReal(params, kParamX), y = eventReal(params, kParamY);
    const bool fromMeter = eventBool(params, kParamIsFromLevelMeter);
    // During a gesture the knob counts as hovered however far the pointer strays; otherwise the
    // circle of the outer radius decides, not the box.
    const bool nowHovered =
        gestureMode != 0 || fromMeter ||
        (x - centreX) * (x - centreX) + (y - centreY) * (y - centreY) < outerRadiusPx * outerRadiusPx;
    if (nowHovered != hovered) {
        hovered = nowHovered;
        invalidate();
        updateHoverFade();
        QEL_TRY_IN(getFullName(), updateKnobLabels());
    }
    if (gestureMode == 0 || !controller) return nullptr;
    const bool rightDrag = eventInt(params, kParamButton) == kButtonRight;
    const bool buttonL = eventBool(params, kParamIsButtonL), buttonR = eventBool(params, kParamIsButtonR);
    const bool shift = eventBool(params, kParamIsShift);
    const bool ctrl = rightDrag ? true : eventBool(params, kParamIsCtrl);
    const bool multi = controller->multiChange;
    // Inversion needs a right drag. Ctrl at the press flips the document's setting, so the two
    // cancel each other when both are on.
    const bool linkInversion = rightDrag && (ctrlAtPress != isLinkInversed);
    bool meterInversion = false;
    if (fromMeter) {
        const bool inverse = eventBool(params, kParamIsLevelMeterInverse);
        // A vertical meter is reversed when it is marked inverse, a horizontal one when it is not.
        meterInversion = eventBool(params, kParamIsLevelMeterVertical) ? inverse : !inverse;
    }
    // A change of direction starts the links over, so that the change is measured from new press
    // values. If ctrl is not held, the call after this block lets the followers go again.
    if (meterInversion != levelMeterInversion) {
        if (linkedActive) {
            for (CTarget<CKnob*>* t : linkedKnobs)
                if (CKnob* k = t->resolve()) k->releaseGesture();
            linkedActive = false;
        }
        pressLinkedKnobs(true, false, multi, x, y);
        levelMeterInversion = meterInversion;
    }
    pressLinkedKnobs(ctrl, false, multi, x, y);
    if (multiChangeDisplay.resolve())
        for (CTarget<CKnob*>* t : linkedKnobs)
            if (CKnob* k = t->resolve()) QEL_TRY_IN(getFullName(), k->showMultiChange(linkedActive));
    if (gestureMode == kGestureRelative) {
        // Shift makes the drag fine, and so does holding the other button as well during a left or
        // a right drag.
        const bool fine = shift || (!rightDrag && buttonL && buttonR) || (rightDrag && buttonL);
        controller->applyDrag(fine, meterInversion, !linkedActive);
    } else if (gestureMode == kGestureAbsolute) {
        setRadialValue(x, y);
    }
    // Read after the controller has moved the value, so it contains this move. With multi, the
    // remaining recorded groups get the same change in display units, each from its own press
    // value.
    double d = getDisplayDelta();
    if (multi) applyDisplayDelta(this, d);
    if (linkedActive && linkedKnobs.size() > 0) {
        // Reverses the followers alone, as this knob has already moved: a change of 3 here becomes
        // -3 there.
        if (linkInversion) d = -d;
        for (CTarget<CKnob*>* t : linkedKnobs)
            if (CKnob* k = t->resolve()) {
                // The follower's parameter joins the controller's edit before its value is
                // written, because applyDisplayDelta opens no edit.
                if (k->uiParam) controller->addToEditGroup(k->uiParam);
                applyDisplayDelta(k, d);
            }
    }
    QEL_TRY_IN(getFullName(), updateMultiChangeDisplay());
    for (CTarget<CKnob*>* t : linkedKnobs)
        if (CKnob* k = t->resolve()) QEL_TRY_IN(getFullName(), k->updateMultiChangeDisplay());
    return nullptr;
}

CError* CKnob::onMouseRelease(CEventParams* params) {
    QEL_TRY_IN(getFullName(), CView::onMouseRelease(params));
    if (!isVisibleInTree()) return nullptr;
    releaseGesture();
    QEL_TRY_IN(getFullName(), showMultiChange(false));
    for (CTarget<CKnob*>* t : linkedKnobs)
        if (CKnob* k = t->resolve()) QEL_TRY_IN(getFullName(), k->showMultiChange(false));
    return nullptr;
}

CError* CKnob::onMouseReleaseR(CEventParams* params) {
    QEL_TRY_IN(getFullName(), CView::onMouseReleaseR(params));
    // The right button ends its gesture along the same path as the left one.
    return onMouseRelease(nullptr);
}

// A cancelled press ends the gesture like a release: the edit closes and the cursor shows again.
CError* CKnob::onMouseCancel() {
    QEL_TRY_IN(getFullName(), CView::onMouseCancel());
    // Without a gesture or active links there is nothing to close, and endGesture is not called
    // for a gesture that never began.
    if (gestureMode == 0 && !linkedActive) return nullptr;
    releaseGesture();
    QEL_TRY_IN(getFullName(), showMultiChange(false));
    for (CTarget<CKnob*>* t : linkedKnobs)
        if (CKnob* k = t->resolve()) QEL_TRY_IN(getFullName(), k->showMultiChange(false));
    return nullptr;
}

CError* CKnob::onMouseCancelR() {
    QEL_TRY_IN(getFullName(), CView::onMouseCancelR());
    return onMouseCancel();
}

CError* CKnob::onMouseWheel(CEventParams* params) {
    QEL_TRY_IN(getFullName(), CView::onMouseWheel(params));
    if (!isVisibleInTree() || element < 0 || !controller) return nullptr;
    const bool shift = eventBool(params, kParamIsShift);
    const double delta = eventReal(params, kParamDelta);
    controller->applyWheel(element, 1, shift, delta);
    resolveLinkedKnobs();
    // With ctrl the linked knobs take the same wheel step through their own controllers, not a
    // change in display units as in a drag.
    if (eventBool(params, kParamIsCtrl))
        for (CTarget<CKnob*>* t : linkedKnobs)
            if (CKnob* k = t->resolve(); k && k->controller && k->element >= 0)
                k->controller->applyWheel(k->element, 1, shift, delta);
    return nullptr;
}

CError* CKnob::onKeyPress(CEventParams* params) {
    QEL_TRY_IN(getFullName(), CView::onKeyPress(params));
    if (!isVisibleInTree() || element < 0 || !controller) return nullptr;
    // Notches of one key; page keys move ten.
    constexpr double kPageNotches = 10.0;
    double notches = 0.0;
    switch (eventInt(params, kParamKeyCode)) {
    case kKeyCodeUp:
    case kKeyCodeRight:
        notches = 1.0;
        break;
    case kKeyCodeDown:
    case kKeyCodeLeft:
        notches = -1.0;
        break;
    case kKeyCodePageUp:
        notches = kPageNotches;
        break;
    case kKeyCodePageDown:
        notches = -kPageNotches;
        break;
    case kKeyCodeForwardDelete:
    case kKeyCodeBackspace:
        // Ignored during a pointer gesture, so that a key does not reset the value under a running
        // drag.
        if (gestureMode == 0) controller->resetToDefault(element, 1);
        return nullptr;
    default:
        return nullptr;
    }
    // Arrow and page keys act as wheel steps, with shift handled the same way, and are likewise
    // ignored during a gesture.
    if (gestureMode == 0) controller->applyWheel(element, 1, eventBool(params, kParamIsShift), notches);
    return nullptr;
}

CError* CKnob::onFocus(CEventParams* params) {
    QEL_TRY_IN(getFullName(), CView::onFocus(params));
    // Only focus gained with the tab key lights the knob; for other focus the glow depends on the
    // pointer.
    if (!eventBool(params, kParamIsTab)) return nullptr;
    tabFocused = true;
    QEL_TRY_IN(getFullName(), setState(CString(kStateHover), false));
    updateHoverFade();
    return nullptr;
}

CError* CKnob::onBlur() {
    QEL_TRY_IN(getFullName(), CView::onBlur());
    if (!tabFocused) return nullptr;
    tabFocused = false;
    // The hover state is kept while the pointer is still over the knob. tabFocused is already
    // false here, so the fade below depends on the pointer alone.
    if (!hovered) QEL_TRY_IN(getFullName(), unsetState(CString(kStateHover), false));
    updateHoverFade();
    return nullptr;
}

// Shifts the recorded groups by an amount that the event carries as text, in display units, and
// does so as one edit.
CError* CKnob::onAdjustValue(CEventParams* params) {
    if (!isVisibleInTree() || !uiParam || !uiParam->updateActive()) return nullptr;
    const auto* node = params ? params->findC(kParamDelta) : nullptr;
    if (!node) return nullptr;
    bool ok = false;
    const double delta = node->value.getString().toDouble(&ok);
    // Text that is no number, a zero and a value that is not finite all end here, before an edit
    // is opened.
    if (!ok || delta == 0.0 || !std::isfinite(delta)) return nullptr;
    TKnobValueSet values;
    collectValues(values, false);
    // The amount is subtracted, not added: a delta of 3 takes a value of -6 to -9.
    for (double& v : values.values) v -= delta;
    applyValues(values, false);
    return nullptr;
}

} // namespace qel
