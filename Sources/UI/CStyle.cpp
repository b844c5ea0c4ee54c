/*
 * Derives a set of appearance attributes from a few switches and then marks the application's
 * windows for redrawing. The inputs are boolean attributes of the style and the brightness flags
 * of three colours. Attribute handlers and the palette event all lead to update, which recomputes
 * the whole set instead of tracking what changed. init must have set up the targets before update
 * can resolve the colours and the shared window data.
 */
#include "UI/CStyle.h"

#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CView.h"
#include "UI/CWindowSharedData.h"

namespace qel {

const CCreatorEntry styleCreatorTable[] = {{CStyle::kTag, CStyle::create, CStyle::initClassInfo},
                                           {"", nullptr, nullptr}};

namespace {

// The brightness switch of a colour, or fallback when the colour is not there.
bool switchOf(CTarget<CDynamicColor*>& color, bool fallback) {
    // Resolved on each call, so an update sees the colour as it is now, and a colour that cannot
    // be found yields the fallback rather than an error.
    const CDynamicColor* found = color.resolve();
    return found ? found->isBrightnessPositive : fallback;
}

} // namespace

void CStyle::initClassInfo(CClassInfo* info) {
    CObject::initClassInfo(info);
    info->bindAttribute(kAttrUiFlatPanels, attrUiFlatPanels_binding);
    info->bindAttribute(kAttrUiShadows, attrUiShadows_binding);
    info->bindAttribute(kAttrUiSpotlight, attrUiSpotlight_binding);
    info->bindAttribute(kAttrUiTextures, attrUiTextures_binding);
    // This is the name under which init subscribes to the palette's own event; the two must stay
    // the same for onPaletteUpdated to run.
    info->bindEvent(kEventPaletteUpdated, &onPaletteUpdated_binding);
}

CError* CStyle::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    palette.init(this, CString(kPathPalette), CString(), nullptr, CString());
    palette.required = true;
    palette.listen(CString(CDynamicPalette::kEventDynamicPaletteUpdated), CString(kEventPaletteUpdated));
    // The three colours are not marked as required, unlike the palette and the shared data,
    // because update has a fallback for each of them.
    flatPanelsColor.init(this, CString(kPathFlatPanels), CString(), nullptr, CString());
    largerBorderColor.init(this, CString(kPathLargerPanelBorder), CString(), nullptr, CString());
    meterInnerBorderColor.init(this, CString(kPathMeterInnerBorder), CString(), nullptr, CString());
    windowSharedData.init(this, CString(kWindowSharedDataPath), CString(), nullptr, CString());
    windowSharedData.required = true;
    return nullptr;
}

// This handler and the three after it ignore their argument, since update reads its inputs itself.
CError* CStyle::attrUiFlatPanels(CAttrValue*) {
    QEL_TRY_IN(getFullName(), update());
    return nullptr;
}

CError* CStyle::attrUiShadows(CAttrValue*) {
    QEL_TRY_IN(getFullName(), update());
    return nullptr;
}

CError* CStyle::attrUiSpotlight(CAttrValue*) {
    QEL_TRY_IN(getFullName(), update());
    return nullptr;
}

CError* CStyle::attrUiTextures(CAttrValue*) {
    QEL_TRY_IN(getFullName(), update());
    return nullptr;
}

CError* CStyle::onPaletteUpdated() {
    QEL_TRY_IN(getFullName(), update());
    return nullptr;
}

// Attributes are written one after another, and the first error returns at once: those already
// written keep their new values and the windows are not redrawn.
CError* CStyle::update() {
    // Flatness is taken from the colour's brightness flag, not from kAttrUiFlatPanels, whose
    // change only runs update again. Without the colour the panels count as flat.
    const bool flat = switchOf(flatPanelsColor, true);
    const bool largerBorder = switchOf(largerBorderColor, false);
    const bool meterInnerBorder = switchOf(meterInnerBorderColor, false);
    const bool shadows = getAttrBool(kAttrUiShadows);
    const bool spotlight = getAttrBool(kAttrUiSpotlight);
    const bool textures = getAttrBool(kAttrUiTextures);

    auto text = [this](const char* name, const char* value) {
        return setAttributeLiteral(CString(name), CString(value), true);
    };
    const CString& path = getFullName();
    // The three title frame values depend on the same switch and have to change together, so that
    // spread, caption border and overlays match.
    QEL_TRY_IN(path, text(kAttrTitleFrameSpread, largerBorder ? kTitleFrameSpreadLarger : kTitleFrameSpread));
    QEL_TRY_IN(path, text(kAttrTitleFrameCaptionBorder,
                          largerBorder ? kTitleFrameCaptionBorderLarger : kTitleFrameCaptionBorder));
    QEL_TRY_IN(path, text(kAttrTitleFrameSpreadOverlays,
                          largerBorder ? kTitleFrameSpreadOverlaysLarger : kTitleFrameSpreadOverlays));
    QEL_TRY_IN(path,
               text(kAttrMeterInnerBorder, meterInnerBorder ? kMeterInnerBorderOn : kMeterInnerBorderOff));
    QEL_TRY_IN(path, text(kAttrMeterInnerBorderSpread,
                          meterInnerBorder ? kMeterInnerBorderSpreadOn : kMeterInnerBorderSpreadOff));
    QEL_TRY_IN(path, text(kAttrMeterInnerBorderSpread2,
                          meterInnerBorder ? kMeterInnerBorderSpread2On : kMeterInnerBorderSpread2Off));
    // The attribute says hidden, so the switch is inverted: spotlight on writes 0, off writes 1.
    // Shadows work the same way below.
    QEL_TRY_IN(path, setAttributeInt(CString(kAttrIsGlobalLightHidden), spotlight ? 0 : 1, true));
    QEL_TRY_IN(path, setAttributeInt(CString(kAttrIsShadowHidden), shadows ? 0 : 1, true));
    // Flat outranks spotlight: with both on, the flat opacity is used, and spotlight matters only
    // for panels that are not flat.
    const double gradientOpacity =
        flat ? kOverlayGradientOpacityFlat
             : (spotlight ? kOverlayGradientOpacitySpotlight : kOverlayGradientOpacity);
    QEL_TRY_IN(path, setAttributeDouble(CString(kAttrOverlayGradientOpacity), gradientOpacity, true));
    QEL_TRY_IN(path,
               setAttributeDouble(CString(kAttrScrollerShadowOpacity),
                                  shadows ? kScrollerShadowOpacityOn : kScrollerShadowOpacityOff, true));
    // The texture-dependent ones last.
    const double textureOpacity =
        textures ? (flat ? kOverlayTextureOpacityTexturedFlat : kOverlayTextureOpacityTextured)
                 : (flat ? kOverlayTextureOpacityFlat : kOverlayTextureOpacity);
    QEL_TRY_IN(path, setAttributeDouble(CString(kAttrOverlayTextureOpacity), textureOpacity, true));
    QEL_TRY_IN(path,
               setAttributeDouble(CString(kAttrOverlayTextureOpacityBg),
                                  textures ? kOverlayTextureOpacityBgOn : kOverlayTextureOpacityBgOff, true));
    // The condition reads as (textures || flat), so the realistic colour is used only when both
    // are off. The gradient colour below looks at textures alone, so flat without textures pairs
    // kColorPanel with the realistic gradient.
    QEL_TRY_IN(path, text(kAttrPanelColor, textures || flat ? kColorPanel : kColorRealisticPanel));
    QEL_TRY_IN(path,
               text(kAttrPanelGradientColor, textures ? kColorPanelGradient : kColorRealisticPanelGradient));
    // Comes last, so that the views are marked only once the full set of attributes is in place.
    redrawWindows();
    return nullptr;
}

void CStyle::redrawWindows() {
    CWindowSharedData* shared = windowSharedData.resolve();
    if (!shared) return;
    // Invalidating a view only marks it dirty: the list stays as it is while it is walked.
    for (const CString& windowPath : shared->getWindowPaths()) {
        // An empty path or one that finds no object is skipped, and the remaining windows are
        // still handled.
        CObject* window = windowPath.isEmpty() ? nullptr : findObject(windowPath);
        if (!window) continue;
        // The view to invalidate is the window's parent. The cast gives null for a missing parent
        // or one that is not a CView, and that window is passed over.
        if (auto* rootView = dynamic_cast<CView*>(window->parent)) rootView->invalidate();
    }
}

} // namespace qel
