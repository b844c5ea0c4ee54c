// qel::CWindowRenderer: where a window goes. Placement by "window-alignment", the popup flip above its
// opener, pulling a window back onto its screen, and the stored position records ("winpos-...", "x y").
// Everything here is in global points, top-down.
#include "Core/CAppData.h"
#include "Core/CConsole.h"
#include "Core/Numeric.h"
#include "Other/CParamInterface.h"
#include "UI/CUpdateTimer.h"
#include "UI/CViewArea.h"
#include "UI/CViewPopups.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/CWindowTileCache.h"
#include "UI/RelativeEqual.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <string>

namespace qel {

namespace {

// A popup keeps this far (points) from the top and bottom edges of its screen.
constexpr double kPopupScreenMargin = 50.0;
// "cursor": the window's top left from the mouse, points.
constexpr double kCursorOffsetX = 5.0;
constexpr double kCursorOffsetY = 3.0;

// Accepts a string only if the whole of it is one base-10 number; on failure *out is left
// untouched, so callers must check the result before using it.
bool parseInt64(const std::string& text, int64_t* out) {
    if (text.empty()) return false;
    // strtoll does not clear errno on success, so a value left by an earlier call would otherwise
    // look like an overflow here.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // errno catches numbers beyond the 64-bit range, the end pointer catches trailing text: "12px"
    // stops at the p and is refused.
    if (errno != 0 || end != text.c_str() + text.size()) return false;
    *out = int64_t(v);
    return true;
}

} // namespace

// The result is the document's point plus an offset built in two parts: dx and dy are measured in
// the opener's scale and converted by k, wx and wy are already in this window's own pixels. Their
// sum is divided by the pixel scale to give points.
CError* CWindowRenderer::computeAlignedPosition(const PlacementInput& in, plat::Point* wanted) {
    const CString& a = in.alignment;
    const bool known = a == kAlignBottom || a == kAlignBottomCenter || a == kAlignBottomLocalCenter ||
                       a == kAlignCenter || a == kAlignCenterOverlay || a == kAlignLeft || a == kAlignRight ||
                       a == kAlignCursor;
    // The alignment is checked before anything else, so an unknown one is an error even without an
    // opener, and *wanted is not written.
    if (!known) return QEL_RAISE(kErrWindowInvalidAlignment, a);
    *wanted = in.document;
    if (a == kAlignCursor) {
        *wanted = {in.mouse.x + kCursorOffsetX, in.mouse.y + kCursorOffsetY};
        return nullptr;
    }
    // Bottom takes the document's point as it stands. The other alignments need the opener's box,
    // and without one they fall back to the same point instead of failing.
    if (a == kAlignBottom || !in.hasOpener) return nullptr;
    const double ox = in.openerBox.x, oy = in.openerBox.y, ow = in.openerBox.w, oh = in.openerBox.h;
    const double rw = in.openerWindowW, rh = in.openerWindowH, ww = in.windowW, wh = in.windowH;
    double dx = 0, wx = 0, dy = 0, wy = 0;
    if (a == kAlignBottomCenter) {
        // Taking ox off goes from the opener's left edge to its window's left edge, and rw / 2
        // goes on to the window's middle. With rw 800, ox 100, ww 200, k 1 and p 2 the offset is
        // 300 - 100 = 200 pixels, so the window moves 100 points to the right.
        dx = rw / 2 - ox, wx = -ww / 2;
    } else if (a == kAlignCenter) {
        // Subtracting oy + oh first climbs from the opener's bottom edge to the top of its window,
        // so this case counts from a document point at the opener's bottom left corner.
        dx = rw / 2 - ox, wx = -ww / 2, dy = rh / 2 - (oy + oh), wy = -wh / 2;
    } else if (a == kAlignBottomLocalCenter) {
        // Centred on the opener itself, not on its window, so ox and rw play no part; y stays the
        // document's.
        dx = ow / 2, wx = -ww / 2;
    } else if (a == kAlignCenterOverlay) {
        // Adding half the opener's height makes the two centres meet when the document point is
        // the opener's top left corner, unlike the cases that subtract oy + oh.
        dx = ow / 2, wx = -ww / 2, dy = oh / 2, wy = -wh / 2;
    } else if (a == kAlignLeft) {
        // The window's right edge lands on the left edge of the opener's window, and the tops line
        // up.
        dx = -ox, wx = -ww, dy = -(oy + oh);
    } else { // right
        // No width of its own is needed here: the window's left edge lands on the right edge of
        // the opener's window.
        dx = rw - ox, dy = -(oy + oh);
    }
    // The opener may be drawn at another scale. With an opener at 2 and this window at 1, k is 0.5
    // and 800 of the opener's pixels count as 400 here. A scale of zero or less falls back to 1
    // and so never becomes a divisor.
    const double k = in.openerTotalScale > 0 ? in.totalScale / in.openerTotalScale : 1.0;
    const double p = in.pixelScale > 0 ? in.pixelScale : 1.0;
    const double offsetX = dx * k + wx, offsetY = dy * k + wy;
    if (offsetX != 0) wanted->x = in.document.x + offsetX / p;
    if (offsetY != 0) wanted->y = in.document.y + offsetY / p;
    return nullptr;
}

// Returns the new top edge in points, or nothing when the popup should stay where it was placed.
// The caller changes y only, so a flip never shifts the popup sideways.
std::optional<double> CWindowRenderer::flipPopupY(const FlipInput& in) {
    if (in.heightPt < 1) return std::nullopt;
    const double bottomLimit = in.screen.y + in.screen.h - kPopupScreenMargin;
    double newY = 0;
    if (in.isManualCoords) {
        // With manual coordinates the document's y is the anchor and the opener is not consulted.
        // On a screen from 0 to 1000 the limit is 950: a popup 200 high at 900 would end at 1100,
        // so it goes to 700 and its bottom edge sits on the anchor.
        if (in.documentY + in.heightPt <= bottomLimit) return std::nullopt;
        newY = in.documentY - in.heightPt;
    } else {
        // Turns the opener's pixels into points at the popup's own UI scale. With uiScale 1 and an
        // opener scale of 2, u is 0.5 and an opener 100 pixels down lies 50 points down.
        const double u = in.openerTotalScale > 0 ? in.uiScale / in.openerTotalScale : 1.0;
        const double oy = in.openerY * u; // the opener's top below its window's top, points
        const bool fitsBelow = in.wantedY + in.heightPt <= bottomLimit;
        // Compares the opener's middle with its window's middle. Both conditions must hold to stay
        // below, so an opener in the lower half sends its popup up even when there is room
        // beneath: at u 1, an opener at 400 with height 40 in a window 600 high has its middle at
        // 420, past 300.
        const bool upperHalf = in.openerH * u / 2 + oy <= in.openerWindowH * u / 2;
        if (fitsBelow && upperHalf) return std::nullopt;
        // Puts the popup's bottom edge on the opener's top edge, measured from the real frame of
        // the opener's window.
        newY = in.openerWindow.y + oy - in.heightPt;
    }
    // This also holds back a popup that does fit below but was sent up because its opener is in
    // the lower half.
    if (newY < in.screen.y + kPopupScreenMargin) return std::nullopt; // fits neither way: stays below
    return newY;
}

// The first rectangle is the screen, the second the window. No result means no move is needed,
// which also covers a window less than a point wide or high.
std::optional<plat::Point> CWindowRenderer::constrainToScreen(const plat::Rect& a, const plat::Rect& b) {
    if (b.w < 1 || b.h < 1) return std::nullopt;
    // Any part past an edge comes back, however large the window, as long as it fits: a key or a list
    // item off the screen cannot be reached, and without a window manager nothing else moves it. Along
    // a side longer than the screen's the window starts at the screen's edge, so that its header and
    // as much of it as the screen holds are in sight.
    const double x = b.w <= a.w ? std::max(std::min(b.x, a.x + a.w - b.w), a.x) : a.x;
    // The upper bound is applied first and the screen's top last. On a screen from 0 to 1000, a
    // window 300 high at 900 goes to 700, while one 1200 high goes to 0.
    const double y = b.h <= a.h ? std::max(std::min(b.y, a.y + a.h - b.h), a.y) : a.y;
    // The comparison has a tolerance, so a tiny difference in the fractions does not cause a move.
    if (isRelativelyEqual(x, b.x) && isRelativelyEqual(y, b.y)) return std::nullopt;
    return plat::Point{x, y};
}

// Looks for a spot touching the opener without covering it. No result means either that the two do
// not overlap now or that none of the four places fits, and then the window stays where it is.
std::optional<plat::Point> CWindowRenderer::besideOpener(const plat::Rect& screen, const plat::Rect& window,
                                                         const plat::Rect& opener) {
    // The comparisons are strict, so rectangles that only share an edge do not overlap. The
    // candidates below all touch the opener's edge and would be refused otherwise.
    auto overlaps = [](const plat::Rect& a, const plat::Rect& b) {
        return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
    };
    if (!overlaps(window, opener)) return std::nullopt;
    // For the places above and below, x stays as near to the present one as the screen allows; y
    // does the same for the places at the sides.
    const double x = std::max(std::min(window.x, screen.x + screen.w - window.w), screen.x);
    const double y = std::max(std::min(window.y, screen.y + screen.h - window.h), screen.y);
    // The order is the preference: below, above, right, left. The first place that passes the test
    // is taken.
    const plat::Point places[] = {{x, opener.y + opener.h},
                                  {x, opener.y - window.h},
                                  {opener.x + opener.w, y},
                                  {opener.x - window.w, y}};
    for (const plat::Point& p : places) {
        const plat::Rect r{p.x, p.y, window.w, window.h};
        // The clamping above cannot make an oversized window fit, and the opener's side of each
        // place is not clamped at all, so the whole rectangle is tested against the screen.
        if (r.x >= screen.x && r.y >= screen.y && r.x + r.w <= screen.x + screen.w &&
            r.y + r.h <= screen.y + screen.h && !overlaps(r, opener))
            return p;
    }
    return std::nullopt;
}

// The point is looked up in the full frame but the visible part is returned, so a point in the
// frame outside the visible part still finds its screen. Where frames overlap, the first in the
// list wins.
std::optional<plat::Rect> CWindowRenderer::monitorRectAt(const std::vector<plat::Screen>& screens,
                                                         plat::Point at) {
    for (const plat::Screen& screen : screens)
        if (screen.frame.contains(at)) return screen.visible;
    return std::nullopt;
}

// Gives a result for any point as long as there is at least one screen; only an empty list yields
// nothing.
std::optional<plat::Rect> CWindowRenderer::nearestMonitorRect(const std::vector<plat::Screen>& screens,
                                                              plat::Point p) {
    std::optional<plat::Rect> found;
    double nearest = 0.0;
    for (const plat::Screen& s : screens) {
        // The horizontal gap between the point and the frame, zero when the point is within its
        // width. For a frame from 0 to 1000 and a point at 1200 the candidates are -1200, 0 and
        // 200, so the gap is 200.
        const double dx = std::max({s.frame.x - p.x, 0.0, p.x - (s.frame.x + s.frame.w)});
        const double dy = std::max({s.frame.y - p.y, 0.0, p.y - (s.frame.y + s.frame.h)});
        // Squared distances are enough for ordering, so no root is taken. The first screen is
        // accepted at any distance, and a later one must be strictly nearer to replace it.
        if (!found || dx * dx + dy * dy < nearest) {
            nearest = dx * dx + dy * dy;
            found = s.visible;
        }
    }
    return found;
}

// Storing and restoring both build their key here, so a change of its form makes existing records
// unreachable. Owner "main" and window "keys" give the prefix followed by "main-keys"; without an
// owner it is the prefix and "keys".
CString CWindowRenderer::windowPositionKey(const CString* ownerId, const CString& ownId) {
    CString key(kAppDataWindowPositionPrefix);
    if (ownerId) {
        key += *ownerId;
        key += "-";
    }
    key += ownId;
    return key;
}

// With an owner the record is an offset from the owner's corner divided by its UI scale, so it
// follows the owner when that moves or is rescaled. A window at (500, 300) with an owner at (100,
// 100) and scale 2 is stored as "200 100". parseWindowPosition must mirror this.
CString CWindowRenderer::formatWindowPosition(plat::Point actual, const plat::Point* ownerActual,
                                              double ownerUiScale) {
    plat::Point v = actual;
    if (ownerActual) {
        const double scale = ownerUiScale > 0 ? ownerUiScale : 1.0;
        v = {(actual.x - ownerActual->x) / scale, (actual.y - ownerActual->y) / scale};
    }
    // Only whole numbers are stored, so with an owner a restored position can differ by up to half
    // a unit times its scale.
    CString text = CString::fromInt64(roundToInt64(v.x));
    text += " ";
    text += CString::fromInt64(roundToInt64(v.y));
    return text;
}

// Reverses formatWindowPosition, then keeps the window on one monitor. Malformed text or a point
// on no screen gives no result, and the caller then leaves the window where it was placed.
std::optional<plat::Point>
CWindowRenderer::parseWindowPosition(const CString& text, const plat::Point* ownerActual, double ownerUiScale,
                                     const std::vector<plat::Screen>& screens, plat::Point sizePt) {
    std::optional<plat::Rect> monitor;
    if (ownerActual) {
        // With an owner, the owner's top left corner picks the monitor, so a child saved far away
        // is brought back to the screen its owner is on now.
        monitor = monitorRectAt(screens, *ownerActual);
        if (!monitor) return std::nullopt;
    }
    std::vector<std::string> parts;
    std::string part;
    // Splits on spaces and drops empty pieces, so repeated, leading or trailing spaces do no harm.
    for (const char* c = text.cStr(); *c; ++c) {
        if (*c == ' ') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += *c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    int64_t ix = 0, iy = 0;
    if (parts.size() != 2 || !parseInt64(parts[0], &ix) || !parseInt64(parts[1], &iy)) return std::nullopt;
    plat::Point p{double(ix), double(iy)};
    if (ownerActual) {
        const double scale = ownerUiScale > 0 ? ownerUiScale : 1.0;
        // The stored offset is scaled by the owner's present UI scale, which may differ from the
        // one at storing: "200 100" with an owner at (100, 100) gives (500, 300) at scale 2 and
        // (300, 200) at scale 1.
        p = {p.x * scale + ownerActual->x, p.y * scale + ownerActual->y};
    } else {
        // Without an owner the saved point itself must lie on a current screen; a record from a
        // monitor that is gone is ignored, not moved elsewhere.
        monitor = monitorRectAt(screens, p);
        if (!monitor) return std::nullopt;
    }
    const plat::Rect& m = *monitor;
    // The left and top limits are applied last, so a window larger than the monitor starts at its
    // corner.
    return plat::Point{std::max(std::min(p.x, m.x + m.w - sizePt.x), m.x),
                       std::max(std::min(p.y, m.y + m.h - sizePt.y), m.y)};
}

// --- Stored positions of this window -------------------------------------------------------------

CWindowRenderer* CWindowRenderer::getOwnerWindowRenderer() const {
    if (!rootView) return nullptr;
    auto* holder = dynamic_cast<CView*>(rootView->parent);
    if (!holder) return nullptr;
    auto* owner = dynamic_cast<CWindowRenderer*>(holder->findWindow());
    // Finding this same window counts as having no owner; otherwise its position would be stored
    // relative to itself and come out as "0 0".
    return owner == this ? nullptr : owner;
}

// The total scale without the display's pixel density: a total of 3 on a pixel scale of 2 is a UI
// scale of 1.5.
double CWindowRenderer::getWindowUIScale() const {
    const CWindowScale* record = getWindowScale();
    return record && record->pixelScale > 0 ? record->totalScale / record->pixelScale : 1.0;
}

// The laid-out size is in pixels; multiplying by the inverse pixel scale gives points, the unit
// used for placing.
plat::Point CWindowRenderer::getWindowSizePt() const {
    const CWindowScale* record = getWindowScale();
    if (!rootView || !rootView->area || !record) return {};
    return {rootView->area->totalBox.width * record->pixelScaleInv,
            rootView->area->totalBox.height * record->pixelScaleInv};
}

namespace {

// The store the window's position goes to.
CAppData* positionStore(bool globally) {
    return globally ? appDataGlobal() : appDataLocal();
}

} // namespace

// Having nothing to restore is not an error: a missing store, record or monitor leaves the window
// where createWindow put it. A restored position replaces that placement in the fields and the
// attributes alike.
CError* CWindowRenderer::restoreWindowPosition() {
    if (!isPositionStored || !rootView || !rootView->getAttrBool(kAttrIsWindowPositionStoringEnabled))
        return nullptr;
    CWindowRenderer* owner = getOwnerWindowRenderer();
    const CString* ownerId = nullptr;
    if (owner && owner->rootView) {
        ownerId = &owner->rootView->getAttrString(kAttrWindowPositionId);
        // An empty owner id would give the same key to the children of all owners without an id,
        // so such a record is neither read here nor written in storeWindowPosition.
        if (ownerId->isEmpty()) {
            if (getFullName().isEmpty()) {
                writeConsole(kMsgNoParentPositionId);
            } else {
                CString text;
                text.copyNarrow(getFullName() + CString(kLogNameSeparator) + CString(kMsgNoParentPositionId));
                writeConsole(text.cStr());
            }
            return nullptr;
        }
    }
    // Without an id of its own the window cannot be restored; it still opens, where it was placed.
    const CString& ownId = rootView->getAttrString(kAttrWindowPositionId);
    if (ownId.isEmpty()) {
        CError::printAndDelete(QEL_RAISE_IN(getFullName(), kErrWindowNoPositionId));
        return nullptr;
    }
    CAppData* store = positionStore(isPositionStoredGlobally);
    if (!store) return nullptr;
    const CString text = store->readString(windowPositionKey(ownerId, ownId), CString());
    if (text.isEmpty()) return nullptr;
    plat::Point ownerActual;
    if (owner) ownerActual = owner->getActualPosition();
    const std::optional<plat::Point> restored =
        parseWindowPosition(text, owner ? &ownerActual : nullptr, owner ? owner->getWindowUIScale() : 1.0,
                            plat::windowSystem().screens(), getWindowSizePt());
    if (!restored) return nullptr;
    windowX = restored->x;
    windowY = restored->y;
    QEL_TRY_IN(getFullName(), setAttributeDouble(CString(kParamX), restored->x, false));
    QEL_TRY_IN(getFullName(), setAttributeDouble(CString(kParamY), restored->y, true));
    return nullptr;
}

// Writes only once hasMouseMoved is set, so a position that came from placement alone does not
// become a record. The key and the owner's position and scale must be taken as in
// restoreWindowPosition, or the record would be read back wrongly.
CError* CWindowRenderer::storeWindowPosition() {
    if (!isPositionStored || !hasMouseMoved || !rootView) return nullptr;
    CWindowRenderer* owner = getOwnerWindowRenderer();
    const CString* ownerId = nullptr;
    if (owner && owner->rootView) {
        ownerId = &owner->rootView->getAttrString(kAttrWindowPositionId);
        if (ownerId->isEmpty()) return nullptr; // never restored: see restoreWindowPosition
    }
    const CString& ownId = rootView->getAttrString(kAttrWindowPositionId);
    CAppData* store = positionStore(isPositionStoredGlobally);
    if (ownId.isEmpty() || !store) return nullptr;
    const plat::Point actual = getActualPosition();
    plat::Point ownerActual;
    if (owner) ownerActual = owner->getActualPosition();
    store->writeString(
        windowPositionKey(ownerId, ownId),
        formatWindowPosition(actual, owner ? &ownerActual : nullptr, owner ? owner->getWindowUIScale() : 1.0),
        this);
    return nullptr;
}

// --- The native window ----------------------------------------------------------------------------

plat::Rect CWindowRenderer::computeWindowRect() const {
    // Position and size are rounded to whole points, so rectangles can be compared exactly with
    // appliedRect: a move from 10.2 to 10.4 gives 10 both times and causes no native call.
    const plat::Point size = getWindowSizePt();
    if (isEmbedded) return {0, 0, double(roundToInt64(size.x)), double(roundToInt64(size.y))};
    return {double(roundToInt64(windowX)), double(roundToInt64(windowY)), double(roundToInt64(size.x)),
            double(roundToInt64(size.y))};
}

// Computes windowX and windowY only; the native window itself is made by createNativeWindow. It
// runs before the first opening and again from resizeWindow for windows with automatic alignment.
CError* CWindowRenderer::createWindow() {
    if (!rootView || !rootView->area) return nullptr;
    const TAreaRect& box = rootView->area->totalBox;
    if (box.width < 1 || box.height < 1) return nullptr;
    const CWindowScale* record = getWindowScale();
    PlacementInput in;
    in.alignment = rootView->getAttrString(kAttrWindowAlignment);
    in.document = {double(rootView->getAttrInt(kAttrWindowX)), double(rootView->getAttrInt(kAttrWindowY))};
    if (sharedDataObject) in.mouse = plat::windowSystem().pointer().position;
    in.windowW = box.width;
    in.windowH = box.height;
    in.totalScale = record ? record->totalScale : 1.0;
    in.pixelScale = record ? record->pixelScale : 1.0;
    CWindowRenderer* openerWindow = nullptr;
    CView* opener = findOpener(openerWindow);
    // The opener counts only when both it and its window's root view have been laid out; failing
    // that, computeAlignedPosition uses the document's point.
    if (opener && opener->area && openerWindow && openerWindow->rootView && openerWindow->rootView->area) {
        const TAreaRect& o = opener->area->totalBox;
        const TAreaRect& r = openerWindow->rootView->area->totalBox;
        in.hasOpener = true;
        in.openerBox = {o.x, o.y, o.width, o.height};
        in.openerWindowW = r.width;
        in.openerWindowH = r.height;
        const CWindowScale* openerRecord = openerWindow->getWindowScale();
        in.openerTotalScale = openerRecord ? openerRecord->totalScale : 1.0;
    }
    plat::Point wanted;
    QEL_TRY_IN(getFullName(), computeAlignedPosition(in, &wanted));
    if (wanted.x != windowX || wanted.y != windowY) {
        windowX = wanted.x;
        windowY = wanted.y;
        QEL_TRY_IN(getFullName(), setAttributeDouble(CString(kParamX), windowX, false));
        QEL_TRY_IN(getFullName(), setAttributeDouble(CString(kParamY), windowY, false));
    }
    // A window placed at the mouse stays there: neither the popup flip nor the centring of a main
    // window may move it.
    if (in.alignment == kAlignCursor) return nullptr;
    // Must follow the assignment of windowY above, since the flip starts from that value.
    QEL_TRY_IN(getFullName(), placePopup());
    // A stand-alone application's main window: in the middle of the main screen.
    if (isMainWindow && !isEmbedded) {
        const std::vector<plat::Screen> screens = plat::windowSystem().screens();
        if (!screens.empty()) {
            const plat::Rect& m = screens.front().visible;
            const plat::Point size = getWindowSizePt();
            // Replaces whatever the alignment gave. On a visible area 1920 wide starting at 0, a
            // window 800 wide gets x = 560.
            windowX = m.x + (m.w - size.x) * 0.5;
            windowY = m.y + (m.h - size.y) * 0.5;
            QEL_TRY_IN(getFullName(), setAttributeDouble(CString(kParamX), windowX, false));
            QEL_TRY_IN(getFullName(), setAttributeDouble(CString(kParamY), windowY, false));
        }
    }
    return nullptr;
}

// Gathers the input for flipPopupY and applies its answer. Only popups aligned to the bottom or to
// the opener's own centre are flipped; the other alignments keep their y.
CError* CWindowRenderer::placePopup() {
    if (!isPopupWindow || !rootView || !rootView->area) return nullptr;
    const CString& alignment = rootView->getAttrString(kAttrWindowAlignment);
    if (alignment != kAlignBottom && alignment != kAlignBottomLocalCenter) return nullptr;
    CWindowRenderer* openerWindow = nullptr;
    CView* opener = findOpener(openerWindow);
    // The opener's native window is required because its real frame, not its stored position,
    // locates the opener and the screen.
    if (!opener || !opener->area || !openerWindow || !openerWindow->rootView ||
        !openerWindow->rootView->area || !openerWindow->nativeWindow)
        return nullptr;
    const CWindowScale* openerRecord = openerWindow->getWindowScale();
    FlipInput flip;
    flip.isManualCoords = rootView->getAttrBool(kParamIsManualCoords);
    flip.documentY = double(rootView->getAttrInt(kAttrWindowY));
    flip.wantedY = windowY;
    flip.heightPt = getWindowSizePt().y;
    flip.openerY = opener->area->totalBox.y;
    flip.openerH = opener->area->totalBox.height;
    flip.openerWindowH = openerWindow->rootView->area->totalBox.height;
    flip.uiScale = getWindowUIScale();
    flip.openerTotalScale = openerRecord ? openerRecord->totalScale : 1.0;
    const plat::Rect frame = openerWindow->nativeWindow->frame();
    flip.openerWindow = frame;
    // The screen is the one holding the top left corner of the opener's window, not the popup's.
    flip.screen = monitorRectAt(plat::windowSystem().screens(), {frame.x, frame.y}).value_or(plat::Rect{});
    if (const std::optional<double> y = flipPopupY(flip)) {
        windowY = *y;
        QEL_TRY_IN(getFullName(), setAttributeDouble(CString(kParamY), windowY, false));
    }
    return nullptr;
}

bool CWindowRenderer::isHostedMainWindow() const {
    const auto* parentWindow = isMainWindow && root ? root->attrs.findC(kAttrParentWindow) : nullptr;
    return parentWindow && parentWindow->value.getPointer();
}

// The first call with a laid-out view opens the window; later calls find the native window and
// only resize it. Before there is a size it returns without an error, so it can simply be called
// again.
CError* CWindowRenderer::connectTimers() {
    if (!childsInitialised || !rootView || !rootView->area) return nullptr;
    const TAreaRect& box = rootView->area->totalBox;
    if (box.width < 1 || box.height < 1) return nullptr;
    if (nativeWindow) {
        QEL_TRY_IN(getFullName(), resizeWindow());
        return nullptr;
    }
    // Known before the placement: an embedded window sits at (0, 0) in the host's window, wherever
    // its alignment would put it.
    isEmbedded = isHostedMainWindow();
    if (isPopupWindow && sharedDataObject)
        QEL_TRY_IN(getFullName(), sharedDataObject->setKeyFocus(nullptr, false));
    if (!isEmbedded) QEL_TRY_IN(getFullName(), createWindow());
    // Comes after createWindow so that a stored position wins over the alignment, and before
    // createNativeWindow, which takes its frame from windowX and windowY.
    QEL_TRY_IN(getFullName(), restoreWindowPosition());
    const CWindowScale* record = getWindowScale();
    if (CWindowTileCache* cache = rootView->tileCache())
        cache->rebuild(rootView, box.width, box.height, record ? record->pixelScale : 1.0);
    QEL_TRY_IN(getFullName(), createNativeWindow());
    listenTimers();
    isOpen = true;
    return nullptr;
}

// Rebuilds the tiles for the new size, works out the position again and then either applies the
// rectangle or leaves it for later. An embedded window skips the positioning, as its place is the
// host's.
CError* CWindowRenderer::resizeWindow() {
    if (!childsInitialised || !rootView || !rootView->area) return nullptr;
    const TAreaRect& box = rootView->area->totalBox;
    if (box.width < 1 || box.height < 1) return nullptr;
    const CWindowScale* record = getWindowScale();
    if (CWindowTileCache* cache = rootView->tileCache())
        cache->rebuild(rootView, box.width, box.height, record ? record->pixelScale : 1.0);
    if (!isEmbedded) {
        CWindowRenderer* owner = getOwnerWindowRenderer();
        if (owner && rootView->getAttrBool(kAttrIsWindowCenteredAtParent)) {
            const plat::Point ownerAt = owner->getActualPosition();
            const plat::Point ownerSize = owner->getWindowSizePt();
            const plat::Point size = getWindowSizePt();
            // Half the difference in size goes on each side: an owner at 100 with width 600 and a
            // window 200 wide give 300. A window larger than its owner sticks out equally on both
            // sides.
            windowX = ownerAt.x + (ownerSize.x - size.x) * 0.5;
            windowY = ownerAt.y + (ownerSize.y - size.y) * 0.5;
            QEL_TRY_IN(getFullName(), setAttributeDouble(CString(kParamX), windowX, false));
            QEL_TRY_IN(getFullName(), setAttributeDouble(CString(kParamY), windowY, false));
        } else if (!rootView->getAttrBool(kAttrIsWindowAlignmentAuto)) {
            // Without automatic alignment only the popup flip is considered again, so a position
            // the window has been given since is otherwise kept.
            QEL_TRY_IN(getFullName(), placePopup());
        } else {
            QEL_TRY_IN(getFullName(), createWindow());
        }
    }
    if (!nativeWindow) return nullptr;
    if (paintCount > 0) {
        // Once painted, a new size waits for the next render tick; a move alone is applied now.
        const plat::Rect rect = computeWindowRect();
        if (rect == appliedRect) return nullptr;
        if (rect.w != appliedRect.w || rect.h != appliedRect.h) {
            // A new position that comes with the new size waits too, as both belong to one
            // rectangle. applyWindowRect clears the flag.
            sizeChangePending = true;
            return nullptr;
        }
    }
    applyWindowRect();
    return nullptr;
}

std::optional<plat::Rect> CWindowRenderer::screenOfFrame(const plat::Rect& frame) {
    // The one holding its middle, else the one nearest to it (a window past the outer edge of the
    // outermost screen comes back onto that screen).
    const std::vector<plat::Screen> screens = plat::windowSystem().screens();
    // The middle decides, so a window across two screens belongs to the one holding its centre.
    // With a single screen 1920 wide, a frame at 1900 with width 400 has its middle at 2100, on no
    // screen, and the nearest is taken.
    const plat::Point middle{frame.x + frame.w / 2, frame.y + frame.h / 2};
    std::optional<plat::Rect> screen = monitorRectAt(screens, middle);
    return screen ? screen : nearestMonitorRect(screens, middle);
}

// The fields must be set first, because applyWindowRect builds the rectangle from them. It also
// applies a size that was still pending.
CError* CWindowRenderer::moveWindowTo(plat::Point to) {
    windowX = to.x;
    windowY = to.y;
    QEL_TRY_IN(getFullName(), setAttributeDouble(CString(kParamX), windowX, false));
    QEL_TRY_IN(getFullName(), setAttributeDouble(CString(kParamY), windowY, true));
    applyWindowRect();
    return nullptr;
}

// Callers must have checked rootView. The window is written in every case and can be null even
// when an opener is returned, so both need a check.
CView* CWindowRenderer::findOpener(CWindowRenderer*& openerWindow) {
    const CString& openerPath = rootView->getAttrString(kAttrOpener);
    auto* opener = openerPath.isEmpty() ? nullptr : dynamic_cast<CView*>(findObject(openerPath));
    openerWindow = opener ? dynamic_cast<CWindowRenderer*>(opener->findWindow()) : nullptr;
    return opener;
}

// Works from the native frame, so it judges where the window really is, not where it was asked to
// be.
CError* CWindowRenderer::constrainWindow() {
    if (isEmbedded || !nativeWindow) return nullptr;
    const plat::Rect frame = nativeWindow->frame();
    const std::optional<plat::Rect> screen = screenOfFrame(frame);
    const std::optional<plat::Point> to = screen ? constrainToScreen(*screen, frame) : std::nullopt;
    return to ? moveWindowTo(*to) : nullptr;
}

CError* CWindowRenderer::uncoverOpener() {
    if (isEmbedded || !nativeWindow || !rootView || !(isPopupWindow || isHelperWindow)) return nullptr;
    const CString& alignment = rootView->getAttrString(kAttrWindowAlignment);
    // Only alignments that put the window below its opener are corrected; one such as the centre
    // overlay covers the opener on purpose.
    if (alignment != kAlignBottom && alignment != kAlignBottomCenter && alignment != kAlignBottomLocalCenter)
        return nullptr;
    CWindowRenderer* openerWindow = nullptr;
    CView* opener = findOpener(openerWindow);
    // An opener inside this very window is left out, since a window cannot be moved off its own
    // contents.
    if (!opener || !opener->area || !openerWindow || openerWindow == this || !openerWindow->nativeWindow)
        return nullptr;
    // The opener's box, from its window's pixels to points on the screen.
    const CWindowScale* record = openerWindow->getWindowScale();
    const double inv = record ? record->pixelScaleInv : 1.0;
    const plat::Rect at = openerWindow->nativeWindow->frame();
    const TAreaRect& box = opener->area->totalBox;
    // With the opener's window at x 100, a box at 60 pixels and an inverse scale of 0.5, the
    // opener starts at 130 points.
    const plat::Rect openerRect{at.x + box.x * inv, at.y + box.y * inv, box.width * inv, box.height * inv};
    const plat::Rect frame = nativeWindow->frame();
    const std::optional<plat::Rect> screen = screenOfFrame(frame);
    const std::optional<plat::Point> to = screen ? besideOpener(*screen, frame, openerRect) : std::nullopt;
    return to ? moveWindowTo(*to) : nullptr;
}

// Makes the content, then the window that draws it, and for popups and helpers the position timer.
// ownedWindow holds the window, while nativeWindow is a plain pointer to the same object.
CError* CWindowRenderer::createNativeWindow() {
    appliedRect = computeWindowRect();
    plat::WindowOptions options;
    options.frame = appliedRect;
    const auto* parentWindow = isMainWindow && root ? root->attrs.findC(kAttrParentWindow) : nullptr;
    void* host = parentWindow ? parentWindow->value.getPointer() : nullptr;
    if (host) {
        // Must be set before the rectangle is computed again, because computeWindowRect chooses
        // the (0, 0) origin by this flag.
        isEmbedded = true;
        options.kind = plat::WindowKind::Embedded;
        options.hostWindow = uint64_t(reinterpret_cast<uintptr_t>(host));
        options.frame = computeWindowRect(); // at (0, 0) in the host's window
        appliedRect = options.frame;
    } else {
        isEmbedded = false;
        // The order of the tests matters: a popup that is also modal becomes Modal, and a main
        // window is Main whatever else is set.
        if (isMainWindow) {
            options.kind = plat::WindowKind::Main;
        } else if (rootView && rootView->getAttrBool(kAttrIsModalWindow)) {
            options.kind = plat::WindowKind::Modal;
        } else if (isPopupWindow || isHelperWindow) {
            options.kind = plat::WindowKind::PopupOrHelper;
        } else {
            options.kind = plat::WindowKind::Floating;
        }
        // Each window belongs to its owner's: an embedded editor's windows stay above the host's window
        // of their own instance only (the window system walks up from the embedded window), so another
        // instance's window, brought forward, is not covered by them.
        CWindowRenderer* owner = isMainWindow ? nullptr : getOwnerWindowRenderer();
        if (owner) options.owner = owner->nativeWindow;
    }
    content = makeWindowContent(this);
    std::string error;
    std::unique_ptr<plat::NativeWindow> window =
        plat::windowSystem().createWindow(options, content.get(), &error);
    if (!window) {
        // nativeWindow is still null at this point, so a later connectTimers will try the creation
        // again.
        content.reset();
        return QEL_RAISE_IN(getFullName(), kErrWindowNativeCreate, CString(error.c_str()));
    }
    ownedWindow = std::move(window);
    nativeWindow = ownedWindow.get();
    attachWindowContent(content.get(), nativeWindow);
    if (!isPopupWindow && !isHelperWindow) return nullptr;

    // The popup position timer: a frame-rate timer that closes the window once its owner moves.
    CAttrMap initial;
    // The rate is handed over as an initial attribute, so the timer has it from its creation.
    initial.findOrInsert(CString(kAttrFps))->value.setFromString(CString(kFpsOfRenderer));
    const CString& tagText = getAttrString(kAttrTimerTag);
    CUpdateTimer* timer = nullptr;
    if (CError* failed = createChild(timer, tagText.isEmpty() ? CString(kTagUpdateTimer) : tagText,
                                     CString(kPopupPositionTimerName), false, &initial)) {
        // A failed creation may still have handed back a timer, which must not be left behind as a
        // child.
        if (timer) timer->destroy();
        return QEL_WRAP_IN(failed, getFullName());
    }
    popupPositionTimer = timer;
    listenObject(timer->getFullName(), CString(kEventUpdateTick), CString(kEventPopupPositionTimer));
    // Run once directly, without waiting for the first tick.
    QEL_TRY_IN(getFullName(), onPopupPositionTimer());
    return nullptr;
}

// The one place where a changed rectangle reaches an existing native window. The pending flag is
// cleared even when nothing differs, so a size that changed and changed back leaves no work
// behind.
void CWindowRenderer::applyWindowRect() {
    sizeChangePending = false;
    const plat::Rect rect = computeWindowRect();
    if (rect == appliedRect) return;
    appliedRect = rect;
    if (!nativeWindow) return;
    if (isEmbedded) {
        const plat::Rect frame = nativeWindow->frame();
        // Keeps the position the window has in the host and passes on only the size.
        nativeWindow->setFrame({frame.x, frame.y, rect.w, rect.h});
    } else {
        nativeWindow->setFrame(rect);
        // A window that does not take the width is asked once more, one point narrower.
        if (!isRelativelyEqual(nativeWindow->frame().w, rect.w))
            nativeWindow->setFrame({rect.x, rect.y, rect.w - 1, rect.h});
    }
    nativeWindow->invalidate({0, 0, rect.w, rect.h});
}

// Takes down what createNativeWindow made and resets the state, so that the window can be opened
// again. It may be called when there is no native window; the timer and the flags are still
// cleaned up.
void CWindowRenderer::destroyNativeWindow(bool disconnecting) {
    if (disconnecting) unlistenTimers();
    if (popupPositionTimer) {
        // Made with the native side, it goes with it; found by name, since at teardown the children
        // are gone already.
        popupPositionTimer = nullptr;
        if (CObject* timer = findObject(CString(".") + CString(kPopupPositionTimerName))) {
            // Comes before destroy, as the timer's full name is needed to remove the listener.
            unlistenObject(timer->getFullName(), CString(kEventUpdateTick));
            timer->destroy();
        }
    }
    hasOwnerTopLeft = false;
    sizeChangePending = false;
    paintCount = 0;
    isOpen = false;
    if (!ownedWindow) {
        nativeWindow = nullptr;
        return;
    }
    // The content is detached while the window still exists.
    if (content) detachWindowContent(content.get(), !isHelperWindow);
    // Cleared before the release, so nothing that runs during the destruction can reach the dying
    // window through this pointer.
    if (nativeWindow == ownedWindow.get()) nativeWindow = nullptr;
    ownedWindow.reset(); // releasing the window destroys it
    // Released after the window, which was created with a raw pointer to this content.
    content.reset();
    isOpen = false;
    appliedRect = {};
}

} // namespace qel
