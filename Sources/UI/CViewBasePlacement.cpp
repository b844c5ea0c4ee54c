/*
 * Turns a view's placement attributes into settings on its CViewArea and keeps the values a view
 * takes over from its parents. init builds the area, links the view to its parent and root view
 * and works out its z-index and total opacities. Many attribute handlers then parse a value and
 * call a setter on that area, so they need init to have made it. updateLayout has the area solve
 * the layout, while the invalidate methods queue dirty areas on the area's solver. Changes of
 * opacity or of the disabled flag pass down through the child views.
 */
#include "UI/CViewBasePlacement.h"

#include "Core/CConsole.h"
#include "Core/CSystem.h"
#include "Core/Numeric.h"
#include "UI/CWindowSharedData.h"
#include "UI/RelativeEqual.h"
#include "UI/SharedNames.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace qel {

namespace {

constexpr char kCompactPercentPattern[] = "compact *%";
constexpr char kWordFullSimple[] = "full-simple";
constexpr char kWordCompact[] = "compact";
constexpr char kWordBalanced[] = "balanced";
constexpr char kWordAuto[] = "auto";
constexpr char kWordCenter[] = "center";
constexpr char kWordRight[] = "right";
constexpr char kWordBottom[] = "bottom";

// The placement words in the order of their kinds (1 "inline" .. 12 "scroller-p").
constexpr const char* kPlacementWords[] = {"inline", "full",       "top",        "bottom",
                                           "left",   "right",      "overlay",    "window-overlay",
                                           "match",  "scroller-h", "scroller-v", "scroller-p"};

// z-index rules (see the header note).
constexpr int64_t kTopmostStep = 100000;
// Topmost values start far above ordinary ones: level 2 gives 2 * 100000 + 900000000 = 900200000.
constexpr int64_t kTopmostBase = 900000000;
// Children of the root view lie this far apart, which leaves room for the values of their own
// descendants between two neighbours.
constexpr int64_t kRootChildStep = 100000;
constexpr int64_t kStaticOffset = 1000;
// Dynamic children start 500 above static ones that have the same base and count.
constexpr int64_t kDynamicOffset = 1500;

// z-index sums are made in 64 bits and cut to the int32 range here, so a huge value stops at the
// limit and does not wrap round to the other sign.
int32_t clampToInt32(int64_t value) {
    return int32_t(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

bool isPercent(const CString& text) {
    return matchWildcard(text, CString(kPercentPattern));
}

// -1, 0, 1 for the three words of an axis; false for other text.
bool alignmentOf(const CString& text, const char* startWord, const char* endWord, int32_t& out) {
    if (text == startWord) {
        out = -1;
    } else if (text == kWordCenter) {
        out = 0;
    } else if (text == endWord) {
        out = 1;
    } else {
        return false;
    }
    return true;
}

// Adds the letter's bit to mask: 1 left, 2 top, 4 right, 8 bottom. The bits must match the order
// of the sides array in parseBorder. A repeated letter changes nothing.
bool isSideLetter(int32_t c, uint32_t& mask) {
    switch (c) {
    case 'L':
    case 'l':
        mask |= 1;
        return true;
    case 'T':
    case 't':
        mask |= 2;
        return true;
    case 'R':
    case 'r':
        mask |= 4;
        return true;
    case 'B':
    case 'b':
        mask |= 8;
        return true;
    default:
        return false;
    }
}

} // namespace

// The view owns its area. init leaves the pointer null when it fails before making one, and delete
// accepts that.
CViewBasePlacement::~CViewBasePlacement() {
    delete area;
    area = nullptr;
}

// Ties attribute names to handlers. Attributes that init reads itself, such as kAttrZIndex and
// kAttrIsDynamic, are not in this table, so changing them later calls nothing bound here.
void CViewBasePlacement::initClassInfo(CClassInfo* info) {
    CObject::initClassInfo(info);
    info->bindAttribute(kAttrAlignmentH, &attrAlignmentH_binding);
    info->bindAttribute(kAttrAlignmentV, &attrAlignmentV_binding);
    info->bindAttribute(kAttrCompactWidth, &attrCompactWidth_binding);
    info->bindAttribute(kAttrCompactHeight, &attrCompactHeight_binding);
    info->bindAttribute(kAttrDrawOpacity, &attrDrawOpacity_binding);
    info->bindAttribute(kAttrInlineAlignmentH, &attrInlineAlignmentH_binding);
    info->bindAttribute(kAttrInlineAlignmentV, &attrInlineAlignmentV_binding);
    info->bindAttribute(kAttrInnerBorder, &attrInnerBorder_binding);
    info->bindAttribute(kAttrIsDisabled, &attrIsDisabled_binding);
    info->bindAttribute(kAttrIsHidden, &attrIsHidden_binding);
    info->bindAttribute(kAttrIsInlineVertical, &attrIsInlineVertical_binding);
    info->bindAttribute(kAttrIsNewInlineRow, &attrIsNewInlineRow_binding);
    info->bindAttribute(kAttrIsVisible, &attrIsVisible_binding);
    info->bindAttribute(kAttrMaxWidth, &attrMaxWidth_binding);
    info->bindAttribute(kAttrMaxHeight, &attrMaxHeight_binding);
    info->bindAttribute(kAttrMinRatioX, &attrMinRatioX_binding);
    info->bindAttribute(kAttrMinRatioY, &attrMinRatioY_binding);
    info->bindAttribute(kAttrMinWidth, &attrMinWidth_binding);
    info->bindAttribute(kAttrMinHeight, &attrMinHeight_binding);
    info->bindAttribute(kAttrOffsetX, &attrOffsetX_binding);
    info->bindAttribute(kAttrOffsetY, &attrOffsetY_binding);
    info->bindAttribute(kAttrOpacity, &attrOpacity_binding);
    info->bindAttribute(kAttrOpaqueBorder, &attrOpaqueBorder_binding);
    info->bindAttribute(kAttrOuterBorder, &attrOuterBorder_binding);
    info->bindAttribute(kAttrPlacement, &attrPlacement_binding);
    info->bindAttribute(kAttrRatioX, &attrRatioX_binding);
    info->bindAttribute(kAttrRatioY, &attrRatioY_binding);
    info->bindAttribute(kAttrScrollerWidth, &attrScrollerWidth_binding);
    info->bindAttribute(kAttrScrollerHeight, &attrScrollerHeight_binding);
    info->bindAttribute(kAttrSpread, &attrSpread_binding);
    info->bindAttribute(kAttrWidth, &attrWidth_binding);
    info->bindAttribute(kAttrHeight, &attrHeight_binding);
}

// --- Life cycle ------------------------------------------------------------------------------------

CError* CViewBasePlacement::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    isDebugView = getAttrBool(kAttrDebug) ? 1 : 0;
    fullName = getFullName();
    const bool isRoot = getAttrBool(kAttrIsRootView);
    CWindowSharedData* shared = nullptr;
    QEL_TRY_IN(getFullName(), findObjectChecked(shared, CString(kWindowSharedDataPath)));
    // A second init starts afresh. Clearing the pointer means that an error below leaves the view
    // without an area, a case updateLayout and invalidate test for.
    delete area;
    area = nullptr;
    if (isRoot) {
        area = new CViewArea(this, nullptr, false);
        rootView = this;
        parentView = nullptr;
        isDecorative = getAttrBool(kAttrIsDecorative);
        isDynamic = false;
        zIndex = 0;
    } else {
        parentView = dynamic_cast<CViewBasePlacement*>(parent);
        // The parent must be a view that has already made its area, because the new area is
        // attached to it.
        if (!parentView || !parentView->area) return QEL_RAISE_IN(getFullName(), kErrNoParentView);
        rootView = parentView->rootView;
        if (!rootView) return QEL_RAISE_IN(getFullName(), kErrNoRootView);
        isScrollable = getAttrBool(kAttrIsScrollable);
        area = new CViewArea(this, parentView->area, isScrollable);
        // An own level other than 0 wins. Otherwise a positive parent level grows by one per
        // generation (2 gives 3), a negative one is copied (-1 stays -1), and 0 leaves the new
        // area's level alone.
        const int32_t own = getAttrInt(kAttrUnclipLevel);
        if (own != 0) {
            area->setUnclipLevel(own);
        } else {
            const int32_t p = parentView->area->unclipLevel;
            if (p > 0)
                area->setUnclipLevel(p + 1);
            else if (p < 0)
                area->setUnclipLevel(p);
        }
        isDecorative = getAttrBool(kAttrIsDecorative);
        // A view inside a dynamic parent is dynamic too, unless it is forced not to be. This must
        // be settled before computeZIndex, which picks its base and offset by it.
        isDynamic = parentView->isDynamic || getAttrBool(kAttrIsDynamic);
        if (getAttrBool(kAttrIsForceNonDynamic)) isDynamic = false;
        zIndex = computeZIndex();
    }
    updateTotalOpacity();
    updateTotalDrawOpacity();
    return nullptr;
}

// Understands three forms of the attribute: the topmost prefix with a level, a number and a path
// parted by a blank, and a plain number added to a base from the parent. The last form needs
// parentView and isDynamic to be set.
int32_t CViewBasePlacement::computeZIndex() {
    const CString& text = getAttrString(kAttrZIndex);
    const CString topmost(kTopmostPrefix);
    if (text.mid(0, topmost.length()) == topmost) {
        const int64_t n = text.mid(topmost.length()).toInt(0);
        return clampToInt32(n * kTopmostStep + kTopmostBase);
    }
    // The second form is relative to another view: "5 path" with that view at 2000 gives 2005. The
    // target's value is read as it is now, so a target that has not yet run init does not give its
    // final one.
    const int32_t blank = text.find(CString(" "));
    if (blank >= 0) {
        const CString path = text.mid(blank + 1);
        if (auto* target = dynamic_cast<CViewBasePlacement*>(findObject(path)))
            return clampToInt32(int64_t(text.mid(0, blank).toInt(0)) + target->zIndex);
        // An unknown target is logged, not raised, and the plain rule below then applies.
        char line[1100];
        std::snprintf(line, sizeof line, kMsgZIndexTargetNotFound,
                      path.toStdString().substr(0, 1023).c_str());
        logLine(line);
    }
    int64_t base = parentView->getAttrInt(isDynamic ? kAttrZIndexDynamicChilds : kAttrZIndexStaticChilds);
    // A base of 0 counts as not set, so the parent's own z-index is used.
    if (base == 0) base = parentView->zIndex;
    const int64_t count = parent ? parent->children.size() : 0;
    // With no base set, a static view with text "0" under a non-root parent at 2000 with 3
    // children gets 3 + 2000 + 1000 + 0 = 3003. Under the root at 0 it gets 3 + 0 + 1000 + 300000
    // = 301003. The child count puts views added later above earlier ones.
    int64_t z = count + base + (isDynamic ? kDynamicOffset : kStaticOffset) + text.toInt(0);
    if (parentView->isRootView()) z += count * kRootChildStep;
    return clampToInt32(z);
}

double CViewBasePlacement::getOpaqueCover() {
    return 0.0;
}

CError* CViewBasePlacement::setDisabled(bool disabled) {
    if (disabled == isDisabled) return nullptr;
    isDisabled = disabled;
    // Runs on enabling as well as on disabling. The default mouse-exit handler takes the view out
    // of its hover state.
    QEL_TRY_IN(getFullName(), runEvent(CString(kEventMouseExit)));
    invalidate();
    invalidateDescendants();
    QEL_TRY_IN(getFullName(), updateEnabledState());
    return nullptr;
}

// Only passes the call down to the direct child views, which do the same in turn; the first error
// ends the walk.
CError* CViewBasePlacement::updateEnabledState() {
    for (CObject* child : children)
        if (auto* view = dynamic_cast<CViewBasePlacement*>(child))
            QEL_TRY_IN(getFullName(), view->updateEnabledState());
    return nullptr;
}

CError* CViewBasePlacement::updateLayout() {
    if (!area) return nullptr;
    QEL_TRY_IN(getFullName(), area->solve());
    return nullptr;
}

// --- Redraw ----------------------------------------------------------------------------------------

void CViewBasePlacement::markWhollyDirty() {
    drawGeneration = 0;
    isWhollyDirty = true;
    area->solver->addDirtyArea(area);
}

void CViewBasePlacement::invalidate() {
    if (drawGeneration < 0 || !area || !area->isEffectivelyVisible) return;
    markWhollyDirty();
}

void CViewBasePlacement::invalidateLocalRect(const TRectD& rect) {
    if (drawGeneration < 0 || isWhollyDirty || !area) return;
    // The negated form also turns away NaN sizes, for which a plain "w < 1e-5" would be false.
    if (!(rect.w >= 1e-5) || !(rect.h >= 1e-5)) return;
    drawGeneration = 0;
    // Moves the rectangle by the origin of totalBox: (5, 3) in a view whose box starts at (100,
    // 40) is stored as (105, 43).
    dirtyRects.add({rect.x + area->totalBox.x, rect.y + area->totalBox.y, rect.w, rect.h});
    area->solver->addDirtyArea(area);
}

void CViewBasePlacement::invalidateDescendants() {
    for (CObject* child : children) {
        auto* view = dynamic_cast<CViewBasePlacement*>(child);
        if (!view || !view->area) continue;
        // A view skipped here still has its children visited; only a child without an area, or one
        // that is not a view, ends its branch.
        if (view->drawGeneration >= 0 && view->area->isEffectivelyVisible) view->markWhollyDirty();
        view->invalidateDescendants();
    }
}

// --- Opacity ---------------------------------------------------------------------------------------

void CViewBasePlacement::setOpacity(double value) {
    if (isRelativelyEqual(value, opacity)) return;
    opacity = value;
    updateTotalOpacity();
    invalidate();
}

void CViewBasePlacement::setDrawOpacity(double value) {
    if (isRelativelyEqual(value, drawOpacity)) return;
    drawOpacity = value;
    updateTotalDrawOpacity();
    invalidate();
}

void CViewBasePlacement::updateTotalOpacity() {
    const double old = totalOpacity;
    double total = 1.0;
    // The product is taken afresh from this view up to the root, so rounding errors do not build
    // up over many changes: 0.5 on the parent and 0.8 here give 0.4.
    for (const CViewBasePlacement* v = this; v; v = v->parentView) total *= v->opacity;
    totalOpacity = total;
    if (isRelativelyEqual(old, total)) return;
    // The parentView test leaves out a child that is not linked to this view; its own init works
    // out its total.
    for (CObject* child : children)
        if (auto* view = dynamic_cast<CViewBasePlacement*>(child); view && view->parentView == this)
            view->updateTotalOpacity();
}

void CViewBasePlacement::updateTotalDrawOpacity() {
    const double old = totalDrawOpacity;
    double total = 1.0;
    for (const CViewBasePlacement* v = this; v; v = v->parentView) total *= v->drawOpacity;
    totalDrawOpacity = total;
    if (isRelativelyEqual(old, total)) return;
    for (CObject* child : children)
        if (auto* view = dynamic_cast<CViewBasePlacement*>(child); view && view->parentView == this)
            view->updateTotalDrawOpacity();
}

// --- Readers ---------------------------------------------------------------------------------------

double CViewBasePlacement::getTotalScale() const {
    return area && area->windowScale ? area->windowScale->totalScale : 1.0;
}

// Drops the last character without looking at it, so callers test for the percent form first.
// "50%" gives 0.5, and unreadable digits give 0.
double CViewBasePlacement::parsePercent(const CString& text) {
    return text.mid(0, text.length() - 1).toDoubleOr(0.0) * 0.01;
}

void CViewBasePlacement::logLine(const char* line) const {
    // The message is cut at 1023 characters, which with " // " leaves 252 of the 1279 usable ones
    // for the view's name; snprintf cuts a longer name.
    char text[1280];
    const CString& name = getFullName();
    if (name.isEmpty())
        std::snprintf(text, sizeof text, "%.1023s", line);
    else
        std::snprintf(text, sizeof text, "%.1023s // %s", line, name.toStdString().c_str());
    writeConsole(text);
}

// Reads a list of border tokens, each made of side letters, an optional '*', an optional '+' and a
// number. "5 *LR+2" first sets the four sides to 5, then adds 2 to left and right, giving 7, 5, 7,
// 5 for left, top, right, bottom. Tokens work in order, so a later one without '*' replaces what
// earlier ones set. Problems are logged, not returned.
void CViewBasePlacement::parseBorder(const CString& text, double& left, double& top, double& right,
                                     double& bottom, bool rounding, bool scaling) const {
    left = top = right = bottom = 0.0;
    CArray<CString*> tokens;
    text.split(tokens, ' ', true, true);
    bool failed = false;
    for (CString* token : tokens) {
        if (!failed) {
            uint32_t mask = 0;
            bool adds = false;
            int32_t i = 0;
            for (; i < token->length(); ++i) {
                const int32_t c = token->charAt(i);
                if (c == '*')
                    adds = true;
                else if (!isSideLetter(c, mask))
                    break;
            }
            // The '+' only parts the letters from the number; adding is asked for by '*'.
            if (i < token->length() && token->charAt(i) == '+') ++i;
            // A minus sign belongs to the number, so "L-3" sets left to -3. Letters with no number
            // after them change no side.
            const CString number = token->mid(i);
            for (int32_t k = 0; k < number.length(); ++k) {
                const int32_t c = number.charAt(k);
                if (!((c >= '0' && c <= '9') || c == '-' || c == '.')) failed = true;
            }
            // One bad token stops the parsing of those after it, while the sides set by earlier
            // tokens stay. The message is therefore logged once.
            if (failed) {
                char line[1100];
                std::snprintf(line, sizeof line, kMsgInvalidBorder,
                              text.toStdString().substr(0, 1023).c_str());
                logLine(line);
            } else if (!number.isEmpty()) {
                double v = number.toDoubleOr(0.0);
                // Each number is scaled and rounded by itself before it is added, so a sum of
                // tokens can differ from the rounded total.
                if (scaling) v *= getTotalScale();
                if (rounding) v = roundHalfAway(v);
                if (mask == 0) mask = 15;
                double* sides[4] = {&left, &top, &right, &bottom};
                for (int32_t s = 0; s < 4; ++s)
                    if (mask & (1u << s)) *sides[s] = adds ? *sides[s] + v : v;
            }
        }
    }
}

// --- Attribute handlers ----------------------------------------------------------------------------

CError* CViewBasePlacement::attrAlignmentH(CAttrValue* value) {
    const CString& text = value->getString();
    int32_t a = 0;
    // An unknown word raises before the area is touched, so the old alignment stays. The other
    // three alignment handlers work the same way.
    if (!alignmentOf(text, kPlacementLeft, kWordRight, a))
        return QEL_RAISE_IN(getFullName(), kErrInvalidAlignmentH, text);
    area->setAlignmentH(a);
    return nullptr;
}

CError* CViewBasePlacement::attrAlignmentV(CAttrValue* value) {
    const CString& text = value->getString();
    int32_t a = 0;
    if (!alignmentOf(text, kPlacementTop, kWordBottom, a))
        return QEL_RAISE_IN(getFullName(), kErrInvalidAlignmentV, text);
    area->setAlignmentV(a);
    return nullptr;
}

CError* CViewBasePlacement::attrInlineAlignmentH(CAttrValue* value) {
    const CString& text = value->getString();
    int32_t a = 0;
    if (!alignmentOf(text, kPlacementLeft, kWordRight, a))
        return QEL_RAISE_IN(getFullName(), kErrInvalidInlineAlignmentH, text);
    area->setInlineAlignmentH(a);
    return nullptr;
}

CError* CViewBasePlacement::attrInlineAlignmentV(CAttrValue* value) {
    const CString& text = value->getString();
    int32_t a = 0;
    if (!alignmentOf(text, kPlacementTop, kWordBottom, a))
        return QEL_RAISE_IN(getFullName(), kErrInvalidInlineAlignmentV, text);
    area->setInlineAlignmentV(a);
    return nullptr;
}

CError* CViewBasePlacement::attrCompactWidth(CAttrValue* value) {
    const CString& text = value->getString();
    if (text == kWordAuto) return nullptr;
    area->setCompactWidth(text.toDoubleOr(0.0) * getTotalScale());
    return nullptr;
}

CError* CViewBasePlacement::attrCompactHeight(CAttrValue* value) {
    const CString& text = value->getString();
    if (text == kWordAuto) return nullptr;
    area->setCompactHeight(text.toDoubleOr(0.0) * getTotalScale());
    return nullptr;
}

CError* CViewBasePlacement::attrDrawOpacity(CAttrValue* value) {
    bool ok = false;
    double v = value->getReal(&ok);
    // An unreadable value counts as fully opaque here, while attrOpacity reads unreadable text as
    // 0.
    if (!ok) v = 1.0;
    setDrawOpacity(std::clamp(v, 0.0, 1.0));
    return nullptr;
}

CError* CViewBasePlacement::attrOpacity(CAttrValue* value) {
    // A number set as a number (a morph step) is taken whole, not through its shortened text.
    double v = 0.0;
    if (value->kind() == CAttrValue::kindReal) {
        v = value->getReal();
    } else {
        const CString& text = value->getString();
        v = isPercent(text) ? parsePercent(text) : text.toDoubleOr(0.0);
    }
    // Input out of range is pulled in: "150%" becomes 1.5 and then 1.
    setOpacity(std::clamp(v, 0.0, 1.0));
    return nullptr;
}

CError* CViewBasePlacement::attrInnerBorder(CAttrValue* value) {
    double l, t, r, b;
    // Inner borders go to the area as written; outer borders are scaled and rounded, and the
    // spread is scaled only.
    parseBorder(value->getString(), l, t, r, b, false, false);
    area->setInnerBorderRight(r);
    area->setInnerBorderLeft(l);
    area->setInnerBorderBottom(b);
    area->setInnerBorderTop(t);
    return nullptr;
}

CError* CViewBasePlacement::attrOpaqueBorder(CAttrValue* value) {
    const CString& text = value->getString();
    // Empty text switches the opaque border off. "0" is different: it switches it on with four
    // zero widths.
    if (text.isEmpty()) {
        area->setOpaqueBorder(false, 0, 0, 0, 0);
        return nullptr;
    }
    double l, t, r, b;
    parseBorder(text, l, t, r, b, false, false);
    area->setOpaqueBorder(true, l, t, r, b);
    return nullptr;
}

CError* CViewBasePlacement::attrOuterBorder(CAttrValue* value) {
    double l, t, r, b;
    parseBorder(value->getString(), l, t, r, b, true, true);
    area->setOuterBorderRight(r);
    area->setOuterBorderBottom(b);
    area->setOuterBorderLeft(l);
    area->setOuterBorderTop(t);
    return nullptr;
}

CError* CViewBasePlacement::attrSpread(CAttrValue* value) {
    double l, t, r, b;
    parseBorder(value->getString(), l, t, r, b, false, true);
    area->setSpreadLeft(l);
    area->setSpreadRight(r);
    area->setSpreadTop(t);
    area->setSpreadBottom(b);
    return nullptr;
}

CError* CViewBasePlacement::attrIsDisabled(CAttrValue* value) {
    QEL_TRY_IN(getFullName(), setDisabled(value->getBool()));
    return nullptr;
}

CError* CViewBasePlacement::attrIsHidden(CAttrValue* value) {
    const bool hide = value->getBool();
    if (bool(area->isVisible) == !hide) return nullptr;
    // Marks the place on the root view before the view is hidden, while totalBox still tells where
    // it stood.
    if (hide && !isDynamic && rootView) {
        const TAreaRect& b = area->totalBox;
        rootView->invalidateRect({b.x, b.y, b.width, b.height}, this);
    }
    area->setVisible(!hide);
    // A weak hide asks for no relayout, so this call does not move the other views.
    if (getAttrBool(kAttrIsWeakHide)) return nullptr;
    QEL_TRY_IN(getFullName(), requestRelayout());
    return nullptr;
}

CError* CViewBasePlacement::attrIsVisible(CAttrValue* value) {
    bool ok = false;
    const bool visible = value->getBool(&ok);
    // Goes through the hidden attribute, so that attrIsHidden does the redraw and relayout work. A
    // value that cannot be read as a bool hides the view.
    QEL_TRY_IN(getFullName(), setAttributeInt(CString(kAttrIsHidden), ok && visible ? 0 : 1, true));
    return nullptr;
}

CError* CViewBasePlacement::attrIsInlineVertical(CAttrValue* value) {
    area->setInlineVertical(value->getBool());
    return nullptr;
}

CError* CViewBasePlacement::attrIsNewInlineRow(CAttrValue* value) {
    area->setNewInlineRow(value->getBool());
    return nullptr;
}

CError* CViewBasePlacement::attrMaxWidth(CAttrValue* value) {
    const CString& text = value->getString();
    // A percentage is passed as a fraction without scaling (25% gives 0.25), while a length is
    // multiplied by the total scale (120 at scale 1.5 gives 180).
    if (isPercent(text))
        area->setMaxWidthPercent(parsePercent(text));
    else
        area->setMaxWidth(text.toDoubleOr(0.0) * getTotalScale());
    return nullptr;
}

CError* CViewBasePlacement::attrMaxHeight(CAttrValue* value) {
    const CString& text = value->getString();
    if (isPercent(text))
        area->setMaxHeightPercent(parsePercent(text));
    else
        area->setMaxHeight(text.toDoubleOr(0.0) * getTotalScale());
    return nullptr;
}

CError* CViewBasePlacement::attrMinWidth(CAttrValue* value) {
    const CString& text = value->getString();
    // The words are tested before the number, since number parsing would turn them into 0.
    if (text == kWordBalanced)
        area->setMinWidthBalanced();
    else if (text == kWordCompact)
        area->setMinWidthCompact();
    else if (isPercent(text))
        area->setMinWidthPercent(parsePercent(text));
    else
        area->setMinWidth(text.toDoubleOr(0.0) * getTotalScale());
    return nullptr;
}

CError* CViewBasePlacement::attrMinHeight(CAttrValue* value) {
    const CString& text = value->getString();
    if (text == kWordBalanced)
        area->setMinHeightBalanced();
    else if (text == kWordCompact)
        area->setMinHeightCompact();
    else if (isPercent(text))
        area->setMinHeightPercent(parsePercent(text));
    else
        area->setMinHeight(text.toDoubleOr(0.0) * getTotalScale());
    return nullptr;
}

namespace {
// Gives the fallback only when the value cannot be read as a number; a readable 0 is kept.
double realOr(CAttrValue* value, double fallback) {
    bool ok = false;
    const double v = value->getReal(&ok);
    return ok ? v : fallback;
}
} // namespace

CError* CViewBasePlacement::attrMinRatioX(CAttrValue* value) {
    area->setMinRatioX(realOr(value, 0.0001));
    return nullptr;
}
CError* CViewBasePlacement::attrMinRatioY(CAttrValue* value) {
    area->setMinRatioY(realOr(value, 0.0001));
    return nullptr;
}
CError* CViewBasePlacement::attrOffsetX(CAttrValue* value) {
    // Offsets go to the area unscaled, while the scroller sizes below are multiplied by the total
    // scale.
    area->setOffsetX(realOr(value, 0.0));
    return nullptr;
}
CError* CViewBasePlacement::attrOffsetY(CAttrValue* value) {
    area->setOffsetY(realOr(value, 0.0));
    return nullptr;
}
CError* CViewBasePlacement::attrRatioX(CAttrValue* value) {
    area->setRatioX(realOr(value, 1.0));
    return nullptr;
}
CError* CViewBasePlacement::attrRatioY(CAttrValue* value) {
    area->setRatioY(realOr(value, 1.0));
    return nullptr;
}
CError* CViewBasePlacement::attrScrollerWidth(CAttrValue* value) {
    area->setScrollerWidth(realOr(value, 0.0) * getTotalScale());
    return nullptr;
}
CError* CViewBasePlacement::attrScrollerHeight(CAttrValue* value) {
    area->setScrollerHeight(realOr(value, 0.0) * getTotalScale());
    return nullptr;
}

CError* CViewBasePlacement::attrPlacement(CAttrValue* value) {
    // The root view has no parent to be placed in, so the attribute has no effect on it.
    if (!parentView) return nullptr;
    const CString& text = value->getString();
    uint32_t kind = 0;
    // The kind is the position in the table plus one ("top" at index 2 gives 3), which leaves 0
    // free to mean an unknown word. The table must therefore keep the order of the kPlace
    // constants.
    for (uint32_t k = 0; k < std::size(kPlacementWords); ++k)
        if (text == kPlacementWords[k]) kind = k + 1;
    if (kind == 0) return QEL_RAISE_IN(getFullName(), kErrInvalidPlacement, text);
    if (kind == kPlaceMatch) {
        const CString& path = getAttrString(kAttrPlacementMatch);
        auto* target = dynamic_cast<CViewBasePlacement*>(findObject(path));
        // The target must be a view that already has an area. The error comes before setPlacement,
        // so the old placement stays.
        if (!target || !target->area) return QEL_RAISE_IN(getFullName(), kErrInvalidMatch, path);
        area->setMatchArea(target->area);
    }
    area->setPlacement(kind);
    return nullptr;
}

CError* CViewBasePlacement::attrWidth(CAttrValue* value) {
    QEL_TRY_IN(getFullName(), setSizeFromValue(*value, true));
    return nullptr;
}

CError* CViewBasePlacement::attrHeight(CAttrValue* value) {
    QEL_TRY_IN(getFullName(), setSizeFromValue(*value, false));
    return nullptr;
}

CError* CViewBasePlacement::setSizeFromValue(const CAttrValue& value, bool isWidth) {
    if (area->placement == kPlaceMatch) return nullptr;
    // A number set as a number (a morph step) is a length taken whole, not through its shortened text.
    if (value.kind() == CAttrValue::kindReal) {
        const double pixels = value.getReal() * getTotalScale();
        isWidth ? area->setWidth(pixels) : area->setHeight(pixels);
        return nullptr;
    }
    const CString& text = value.getString();
    const char* bad = isWidth ? kErrBadWidth : kErrBadHeight;
    if (text.isEmpty()) return QEL_RAISE_IN(getFullName(), isWidth ? kErrEmptyWidth : kErrEmptyHeight);
    // "full-simple" and "compact ..%" take a view out of an inline row first.
    auto leaveInline = [&]() -> CError* {
        if (getAttrString(kAttrPlacement) == kPlacementInline)
            QEL_TRY_IN(getFullName(), setAttribute(CString(kAttrPlacement),
                                                   CString(isWidth ? kPlacementTop : kPlacementLeft), true));
        return nullptr;
    };
    // Empty text was raised above, so there is a first character. It picks the word to test for; a
    // text with another start is read as a percentage or a length, and becomes 0 if unreadable.
    switch (text.charAt(0)) {
    case 'f':
        if (text != kWordFullSimple) return QEL_RAISE_IN(getFullName(), bad, text);
        // The placement is changed before the size is set; if that fails, the size stays as it
        // was.
        QEL_TRY(leaveInline());
        isWidth ? area->setWidthFull() : area->setHeightFull();
        return nullptr;
    case 'c': {
        // Plain "compact" leaves an inline view inline; the form with a percentage moves it out of
        // the row.
        if (text == kWordCompact) {
            isWidth ? area->setWidthCompact() : area->setHeightCompact();
            return nullptr;
        }
        if (!matchWildcard(text, CString(kCompactPercentPattern)))
            return QEL_RAISE_IN(getFullName(), bad, text);
        QEL_TRY(leaveInline());
        CArray<CString*> pieces;
        text.split(pieces, ' ', false, true);
        const bool twoPieces = pieces.size() == 2;
        // The second piece is read only when there are exactly two: "compact 50%" gives "50%" and
        // then 0.5. A text that fits the pattern but splits differently gets its own error below.
        const double fraction = twoPieces ? parsePercent(*pieces[1]) : 0.0;
        if (!twoPieces)
            return QEL_RAISE_IN(getFullName(), isWidth ? kErrBadCompactWidth : kErrBadCompactHeight, text);
        isWidth ? area->setWidthCompactPercent(fraction) : area->setHeightCompactPercent(fraction);
        return nullptr;
    }
    case 'b':
        if (text != kWordBalanced) return QEL_RAISE_IN(getFullName(), bad, text);
        isWidth ? area->setWidthBalanced() : area->setHeightBalanced();
        return nullptr;
    default:
        if (isPercent(text))
            isWidth ? area->setWidthPercent(parsePercent(text)) : area->setHeightPercent(parsePercent(text));
        else
            isWidth ? area->setWidth(text.toDoubleOr(0.0) * getTotalScale())
                    : area->setHeight(text.toDoubleOr(0.0) * getTotalScale());
        return nullptr;
    }
}

} // namespace qel
