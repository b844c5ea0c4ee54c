/*
 * Turns a colour's attributes into ramps and answers lookups by gradient position. init checks the
 * attributes, keeps the declared defaults and registers the colour with the palette, which
 * supplies the data record that holds the ramps. Until isReady is set, attribute changes are
 * ignored; from then on the handlers call recompute, which passes all current values to the
 * record. Lookups go through getSourceColor, because a copying colour has no record of its own.
 */
#include "UI/CDynamicColor.h"

#include "Core/Numeric.h"
#include "UI/CDynamicColorData.h"
#include "UI/CDynamicPalette.h"

#include <cstdio>

namespace qel {

int32_t parseHexColor(const CString& text) {
    // Six digits at most: "$" + text through the integer reader, which takes hex after "$" only.
    if (text.isEmpty() || text.length() > 6) return -1;
    return (CString("$") + text).toInt(-1);
}

CString formatHexColor(int32_t color) {
    if (color == -1) return CString();
    const auto u = uint32_t(color);
    char text[16];
    // Two padded digits per channel keep leading zeros: 0x0A1B2C gives "0a1b2c". Bits above the
    // lowest 24 are masked off.
    std::snprintf(text, sizeof text, "%02x%02x%02x", (u >> 16) & 0xFFu, (u >> 8) & 0xFFu, u & 0xFFu);
    return CString(text);
}

void CDynamicColor::initClassInfo(CClassInfo* info) {
    CObject::initClassInfo(info);
    info->bindAttribute(kAttrBrightness, attrAdjustment_binding);
    info->bindAttribute(kAttrContrast, attrAdjustment_binding);
    info->bindAttribute(kAttrHoverBrightness, attrHoverBrightness_binding);
    info->bindAttribute(kAttrOpacity, attrAdjustment_binding);
    info->bindAttribute(kAttrTone, attrAdjustment_binding);
    info->bindAttribute(kAttrTone2, attrAdjustment_binding);
    info->bindAttribute(kAttrTone3, attrAdjustment_binding);
}

// Letters switch flags on until a "-" appears: "bc-t+o" sets b, c and o and clears t. A later
// letter overrides an earlier one. Flags not named are left alone, so the caller must clear the
// array first.
bool CDynamicColor::parseEditableFeatures(const CString& text, bool (&flags)[featureCount]) {
    bool mode = true;
    for (int32_t i = 0; i < text.length(); ++i) {
        switch (text.charAt(i)) {
        case '+':
            mode = true;
            break;
        case '-':
            mode = false;
            break;
        case 'b':
            flags[featureB] = mode;
            break;
        case 'c':
            flags[featureC] = mode;
            break;
        case 'e':
            flags[featureE] = mode;
            break;
        case 'o':
            flags[featureO] = mode;
            break;
        case 't':
            flags[featureT] = mode;
            break;
        default:
            return false;
        }
    }
    return true;
}

// Counts non-empty parts, so stray underscores do not matter: "Text" and "_Text" are one part and
// get "_Hover", while "Button_Text" has two and becomes "Button_TextHover".
CString CDynamicColor::makeHoverName(const CString& colorName) {
    int32_t parts = 0;
    bool inPart = false;
    for (int32_t i = 0; i < colorName.length(); ++i) {
        const bool separator = colorName.charAt(i) == '_';
        if (!separator && !inPart) ++parts;
        inPart = !separator;
    }
    return colorName + (parts == 1 ? kHoverSuffixOnePart : kHoverSuffix);
}

CError* CDynamicColor::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    QEL_TRY_IN(getFullName(), findObjectByAttr(palette, CString(kAttrPalette), true));
    copyDefaultFrom = getAttrString(kAttrCopyDefaultFrom);
    isReady = false;
    isCopyParentColor = getAttrBool(kAttrIsCopyParentColor);
    // This check is what makes the static_cast of parent further down valid.
    if (isCopyParentColor && !dynamic_cast<CDynamicColor*>(parent))
        return QEL_RAISE_IN(getFullName(), kErrNoParentColor);
    // Keeps the declared values before later attribute changes replace them. recompute reads the
    // attributes, not these copies.
    defaultBrightness = getAttrReal(kAttrBrightness);
    defaultContrast = getAttrReal(kAttrContrast);
    defaultOpacity = getAttrReal(kAttrOpacity);
    defaultTone = parseHexColor(getAttrString(kAttrTone));
    defaultTone2 = parseHexColor(getAttrString(kAttrTone2));
    defaultTone3 = parseHexColor(getAttrString(kAttrTone3));
    for (bool& flag : editableFeatures) flag = false;
    isBrightnessPositive = false;
    if (!parseEditableFeatures(getAttrString(kAttrEditableFeatures), editableFeatures))
        return QEL_RAISE_IN(getFullName(), kErrBadEditableFeatures);
    editableBrightnessMin = getAttrReal(kAttrEditableBrightnessMin);
    editableBrightnessMax = getAttrReal(kAttrEditableBrightnessMax);
    name = getShortName();
    hoverName = makeHoverName(name);
    // A copying colour needs no gradient size and keeps colorData null, which recompute and the
    // ramp lookups allow for.
    if (!isCopyParentColor) {
        const int32_t steps = getAttrInt(kAttrGradientSize);
        if (steps < 1) return QEL_RAISE_IN(getFullName(), kErrBadGradientSize);
        colorData = palette->registerColorData(name, steps, getAttrBool(kAttrIsHoverable));
    }
    // A copying colour registers its parent under its own names, so a palette lookup by those
    // names leads to the parent.
    CDynamicColor* owner = isCopyParentColor ? static_cast<CDynamicColor*>(parent) : this;
    palette->registerColorObject(owner, name, hoverName);
    return nullptr;
}

void CDynamicColor::detachFromParent() {
    // The palette is null if init never got as far as finding it. A copying colour registered its
    // parent and not itself, so it has no entry of its own to remove.
    if (palette && !isCopyParentColor) palette->unregisterColorObject(this);
    CObject::detachFromParent();
}

CError* CDynamicColor::attrAdjustment(CAttrValue*) {
    // Changes made before the colour is ready need no work here, since the later recompute reads
    // every attribute afresh.
    if (!isReady) return nullptr;
    QEL_TRY_IN(getFullName(), recompute());
    return nullptr;
}

CError* CDynamicColor::attrHoverBrightness(CAttrValue*) {
    if (!isReady || !getAttrBool(kAttrIsHoverable)) return nullptr;
    QEL_TRY_IN(getFullName(), recompute());
    return nullptr;
}

CError* CDynamicColor::recompute() {
    // Set before the early return, so a copying colour also tracks the sign of its own brightness.
    isBrightnessPositive = getAttrReal(kAttrBrightness) > 0.0;
    if (isCopyParentColor || !colorData) return nullptr;
    const bool rebuilt = colorData->update(
        parseHexColor(getAttrString(kAttrTone)), parseHexColor(getAttrString(kAttrTone2)),
        parseHexColor(getAttrString(kAttrTone3)), getAttrReal(kAttrBrightness), getAttrReal(kAttrContrast),
        getAttrReal(kAttrOpacity), getAttrReal(kAttrHoverBrightness));
    // The palette is told only of a real rebuild, so an update without effect does not reach it.
    if (!rebuilt) return nullptr;
    QEL_TRY_IN(getFullName(), palette->onColorChanged());
    return nullptr;
}

const CDynamicColor* CDynamicColor::getSourceColor() const {
    const CDynamicColor* color = this;
    while (color->isCopyParentColor) {
        const auto* up = dynamic_cast<const CDynamicColor*>(color->parent);
        // If the chain ends at a parent that is no colour, the last copying colour is returned.
        // Its colorData is null, so the ramp lookups give null.
        if (!up) break;
        color = up;
    }
    return color;
}

CColor* CDynamicColor::getRamp(double position) const {
    const CDynamicColorData* data = getSourceColor()->colorData;
    if (!data || data->getStepCount() == 0) return nullptr;
    const int32_t n = data->getStepCount();
    // Maps 0..1 onto the steps: with five steps, position 0.5 gives 2. An index outside the range
    // falls back to the first step and is not clamped to the nearest end, so position 1.25 gives 5
    // and then 0.
    int32_t index = roundToInt32(double(n - 1) * position);
    if (index < 0 || index >= n) index = 0;
    return data->getStep(index);
}

CColor* CDynamicColor::getHoverRamp(double position) const {
    const CDynamicColorData* data = getSourceColor()->colorData;
    // There is one hover ramp for the whole gradient, so position counts only in the fallback. The
    // result can still be null when there is no record.
    if (data && data->hasHoverRamp()) return data->getHoverRamp();
    return getRamp(position);
}

} // namespace qel
