/*
 * Fills the mouse and keyboard record from the window system or from event parameters. A full
 * event update takes position, buttons and, through updateModifiers(), the modifier keys, then
 * moves the reference point to the new position. None of these methods calls the listeners.
 */
#include "UI/CHIDInfo.h"

#include "Platform/Window.h"
#include "UI/FiniteNumbers.h"

namespace qel {

namespace {
bool flag(const CEventParams* params, const char* name) {
    const auto* node = params ? params->findC(name) : nullptr;
    return node && node->value.getBool();
}
double coordinate(const CEventParams* params, const char* name) {
    const auto* node = params ? params->findC(name) : nullptr;
    return node ? finiteReal(&node->value) : 0.0;
}
} // namespace

void CHIDInfo::updateFromSystem(bool readPosition, bool resetReference) {
    const plat::PointerState state = plat::windowSystem().pointer();
    if (readPosition) {
        x = state.position.x;
        y = state.position.y;
    }
    alt = (state.modifiers & plat::kModAlt) != 0;
    ctrl = (state.modifiers & plat::kModCtrl) != 0;
    shift = (state.modifiers & plat::kModShift) != 0;
    left = state.left;
    right = state.right;
    // Without a fresh position x and y are old values, so the reference stays put even when
    // resetReference is set.
    if (readPosition && resetReference) {
        refX = x;
        refY = y;
    }
}

void CHIDInfo::updateFromEvent(const CEventParams* params, bool positionOnly) {
    x = coordinate(params, kParamX);
    y = coordinate(params, kParamY);
    // A position-only update keeps the earlier buttons and modifiers instead of reading absent
    // switches as false.
    if (!positionOnly) {
        left = flag(params, kParamIsButtonL);
        right = flag(params, kParamIsButtonR);
        updateModifiers(params);
    }
    refX = x;
    refY = y;
}

void CHIDInfo::updateModifiers(const CEventParams* params) {
    alt = flag(params, kParamIsAlt);
    ctrl = flag(params, kParamIsCtrl);
    shift = flag(params, kParamIsShift);
}

} // namespace qel
