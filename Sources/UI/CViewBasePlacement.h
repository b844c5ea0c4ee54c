// qel::CViewBasePlacement: the first class of the view base chain (CViewBasePlacement -> CViewBaseState
// -> CViewBaseCtlEvents -> CViewBase -> CView), from which every view and control derives.
//
// Init links the view into the view tree (parent view, root view; the object "ui.window-shared-data"
// must exist), creates its layout area (CViewArea.h), and computes its unclip level, its dynamic flag
// and its stacking key (z-index). The 32 placement attributes ("placement", "width", "outer-border",
// "opacity", "is-hidden", ...) reach the area's setters; their handlers run after init, so the area
// exists. Opacities multiply down the tree (own and total, for "opacity" and "draw-opacity").
//
// Redraws are never drawn at once: invalidate marks the view wholly dirty, invalidateLocalRect adds a
// dirty rectangle, and both queue the area in the layout engine's redraw list, which the window
// renderer takes once per frame. updateLayout runs the layout engine on the view's area.
//
// z-index: "topmost N" gives N x 100000 + 900000000; "n path" gives n plus the z-index of the view the
// path names; otherwise children count + base (parent's "z-index-static-childs" or
// "z-index-dynamic-childs", else the parent's z-index) + 1000 (1500 when dynamic) + n, plus children
// count x 100000 under the root view. The sum is formed in 64 bits and held in the 32-bit range, so a
// large "topmost" number stays on top instead of wrapping negative.
//
// Threads: the user-interface (main) thread only; no locks.
// Library: qel_ui.
#pragma once

#include "Core/CObject.h"
#include "UI/CViewArea.h"
#include "UI/SharedNames.h"

namespace qel {

// A rectangle in window pixels.
struct TRectD {
    double x = 0, y = 0, w = 0, h = 0;
};

// The placement attributes, in the order their handlers are declared.
inline constexpr const char* kAttrAlignmentH = "alignment-h";
inline constexpr const char* kAttrAlignmentV = "alignment-v";
inline constexpr const char* kAttrDrawOpacity = "draw-opacity";
inline constexpr const char* kAttrInlineAlignmentH = "inline-alignment-h";
inline constexpr const char* kAttrInlineAlignmentV = "inline-alignment-v";
inline constexpr const char* kAttrInnerBorder = "inner-border";
inline constexpr const char* kAttrIsDisabled = "is-disabled";
inline constexpr const char* kAttrIsHidden = "is-hidden";
inline constexpr const char* kAttrIsInlineVertical = "is-inline-vertical";
inline constexpr const char* kAttrIsNewInlineRow = "is-new-inline-row";
inline constexpr const char* kAttrIsVisible = "is-visible";
inline constexpr const char* kAttrMaxWidth = "max-width";
inline constexpr const char* kAttrMaxHeight = "max-height";
inline constexpr const char* kAttrMinRatioX = "min-ratio-x";
inline constexpr const char* kAttrMinRatioY = "min-ratio-y";
inline constexpr const char* kAttrMinWidth = "min-width";
inline constexpr const char* kAttrMinHeight = "min-height";
inline constexpr const char* kAttrOpaqueBorder = "opaque-border";
inline constexpr const char* kAttrPlacement = "placement";
inline constexpr const char* kAttrRatioX = "ratio-x";
inline constexpr const char* kAttrRatioY = "ratio-y";
inline constexpr const char* kAttrScrollerWidth = "scroller-width";
inline constexpr const char* kAttrScrollerHeight = "scroller-height";
inline constexpr const char* kAttrSpread = "spread";
inline constexpr const char* kAttrWidth = "width";
inline constexpr const char* kAttrHeight = "height";

// Attributes read at init.
inline constexpr const char* kAttrDebug = "debug";
inline constexpr const char* kAttrIsRootView = "is-root-view";
inline constexpr const char* kAttrIsScrollable = "is-scrollable";
inline constexpr const char* kAttrUnclipLevel = "unclip-level";
inline constexpr const char* kAttrIsDecorative = "is-decorative";
inline constexpr const char* kAttrIsDynamic = "is-dynamic";
inline constexpr const char* kAttrIsForceNonDynamic = "is-force-non-dynamic";
inline constexpr const char* kAttrZIndex = "z-index";
inline constexpr const char* kAttrZIndexDynamicChilds = "z-index-dynamic-childs";
inline constexpr const char* kAttrZIndexStaticChilds = "z-index-static-childs";
inline constexpr const char* kAttrIsWeakHide = "is-weak-hide";
inline constexpr const char* kAttrPlacementMatch = "placement-match";

inline constexpr const char* kEventMouseExit = "mouse-exit";

// The attribute texts of placements and alignments.
inline constexpr const char* kPlacementInline = "inline";
inline constexpr const char* kPlacementTop = "top";
inline constexpr const char* kTopmostPrefix = "topmost ";

inline constexpr char kErrInvalidAlignmentH[] =
    "@qelstr_CViewBasePlacement_attrAlignmentH_InvalidAlignmentH Invalid alignment-h '%1'.";
inline constexpr char kErrInvalidAlignmentV[] =
    "@qelstr_CViewBasePlacement_attrAlignmentV_InvalidAlignmentV Invalid alignment-v '%1'.";
inline constexpr char kErrInvalidInlineAlignmentH[] =
    "@qelstr_CViewBasePlacement_attrInlineAlignmentH_InvalidAlignment Invalid inline-alignment-h '%1'.";
inline constexpr char kErrInvalidInlineAlignmentV[] =
    "@qelstr_CViewBasePlacement_attrInlineAlignmentV_InvalidAlignment Invalid inline-alignment-v '%1'.";
inline constexpr char kErrInvalidPlacement[] =
    "@qelstr_CViewBasePlacement_attrPlacement_InvalidPlacement Invalid placement '%1'.";
inline constexpr char kErrInvalidMatch[] =
    "@qelstr_CViewBasePlacement_attrPlacement_InvalidMatch Invalid match '%1'.";
inline constexpr char kErrEmptyWidth[] =
    "@qelstr_CViewBasePlacement_attrWidth_EmptyWidth Width cannot be empty.";
inline constexpr char kErrBadCompactWidth[] =
    "@qelstr_CViewBasePlacement_attrWidth_BadCompactWidth Invalid compact width syntax '%1'.";
inline constexpr char kErrBadWidth[] =
    "@qelstr_CViewBasePlacement_attrWidth_BadWidth Invalid width syntax '%1'.";
inline constexpr char kErrEmptyHeight[] =
    "@qelstr_CViewBasePlacement_attrHeight_EmptyHeight Height cannot be empty.";
inline constexpr char kErrBadCompactHeight[] =
    "@qelstr_CViewBasePlacement_attrHeight_BadCompactHeight Invalid compact height syntax '%1'.";
inline constexpr char kErrBadHeight[] =
    "@qelstr_CViewBasePlacement_attrHeight_BadHeight Invalid height syntax '%1'.";
inline constexpr char kErrNoParentView[] =
    "@qelstr_CViewBasePlacement_init_NoParentView Unable to locate parent view.";
inline constexpr char kErrNoRootView[] =
    "@qelstr_CViewBasePlacement_init_NoRootView Unable to locate root view.";
inline constexpr char kMsgInvalidBorder[] = "Invalid border syntax: '%s' (2)";
inline constexpr char kMsgZIndexTargetNotFound[] = "Z-index target not found: %s";

class CViewBasePlacement : public CObject, public CViewAreaUpdateHandler {
public:
    CViewBasePlacement() = default;
    // Destroys the area.
    ~CViewBasePlacement() override;

    // Links the view into the tree and creates its area (see the note at the top).
    [[nodiscard]] CError* init() override;

    // How opaquely (0..1) the view paints its opaque box; 0 here.
    virtual double getOpaqueCover();
    // Stores the own disabled flag; a change runs "mouse-exit", invalidates the view and its
    // descendants and calls updateEnabledState.
    [[nodiscard]] virtual CError* setDisabled(bool disabled);

    [[nodiscard]] virtual CError* attrAlignmentH(CAttrValue* value);
    [[nodiscard]] virtual CError* attrAlignmentV(CAttrValue* value);
    [[nodiscard]] virtual CError* attrCompactWidth(CAttrValue* value);
    [[nodiscard]] virtual CError* attrCompactHeight(CAttrValue* value);
    [[nodiscard]] virtual CError* attrDrawOpacity(CAttrValue* value);
    [[nodiscard]] virtual CError* attrInlineAlignmentH(CAttrValue* value);
    [[nodiscard]] virtual CError* attrInlineAlignmentV(CAttrValue* value);
    [[nodiscard]] virtual CError* attrInnerBorder(CAttrValue* value);
    [[nodiscard]] virtual CError* attrIsDisabled(CAttrValue* value);
    [[nodiscard]] virtual CError* attrIsHidden(CAttrValue* value);
    [[nodiscard]] virtual CError* attrIsInlineVertical(CAttrValue* value);
    [[nodiscard]] virtual CError* attrIsNewInlineRow(CAttrValue* value);
    [[nodiscard]] virtual CError* attrIsVisible(CAttrValue* value);
    [[nodiscard]] virtual CError* attrMaxWidth(CAttrValue* value);
    [[nodiscard]] virtual CError* attrMaxHeight(CAttrValue* value);
    [[nodiscard]] virtual CError* attrMinRatioX(CAttrValue* value);
    [[nodiscard]] virtual CError* attrMinRatioY(CAttrValue* value);
    [[nodiscard]] virtual CError* attrMinWidth(CAttrValue* value);
    [[nodiscard]] virtual CError* attrMinHeight(CAttrValue* value);
    [[nodiscard]] virtual CError* attrOffsetX(CAttrValue* value);
    [[nodiscard]] virtual CError* attrOffsetY(CAttrValue* value);
    [[nodiscard]] virtual CError* attrOpacity(CAttrValue* value);
    [[nodiscard]] virtual CError* attrOpaqueBorder(CAttrValue* value);
    [[nodiscard]] virtual CError* attrOuterBorder(CAttrValue* value);
    [[nodiscard]] virtual CError* attrPlacement(CAttrValue* value);
    [[nodiscard]] virtual CError* attrRatioX(CAttrValue* value);
    [[nodiscard]] virtual CError* attrRatioY(CAttrValue* value);
    [[nodiscard]] virtual CError* attrScrollerWidth(CAttrValue* value);
    [[nodiscard]] virtual CError* attrScrollerHeight(CAttrValue* value);
    [[nodiscard]] virtual CError* attrSpread(CAttrValue* value);
    [[nodiscard]] virtual CError* attrWidth(CAttrValue* value);
    [[nodiscard]] virtual CError* attrHeight(CAttrValue* value);
    QEL_ATTR_BINDING(CViewBasePlacement, attrAlignmentH)
    QEL_ATTR_BINDING(CViewBasePlacement, attrAlignmentV)
    QEL_ATTR_BINDING(CViewBasePlacement, attrCompactWidth)
    QEL_ATTR_BINDING(CViewBasePlacement, attrCompactHeight)
    QEL_ATTR_BINDING(CViewBasePlacement, attrDrawOpacity)
    QEL_ATTR_BINDING(CViewBasePlacement, attrInlineAlignmentH)
    QEL_ATTR_BINDING(CViewBasePlacement, attrInlineAlignmentV)
    QEL_ATTR_BINDING(CViewBasePlacement, attrInnerBorder)
    QEL_ATTR_BINDING(CViewBasePlacement, attrIsDisabled)
    QEL_ATTR_BINDING(CViewBasePlacement, attrIsHidden)
    QEL_ATTR_BINDING(CViewBasePlacement, attrIsInlineVertical)
    QEL_ATTR_BINDING(CViewBasePlacement, attrIsNewInlineRow)
    QEL_ATTR_BINDING(CViewBasePlacement, attrIsVisible)
    QEL_ATTR_BINDING(CViewBasePlacement, attrMaxWidth)
    QEL_ATTR_BINDING(CViewBasePlacement, attrMaxHeight)
    QEL_ATTR_BINDING(CViewBasePlacement, attrMinRatioX)
    QEL_ATTR_BINDING(CViewBasePlacement, attrMinRatioY)
    QEL_ATTR_BINDING(CViewBasePlacement, attrMinWidth)
    QEL_ATTR_BINDING(CViewBasePlacement, attrMinHeight)
    QEL_ATTR_BINDING(CViewBasePlacement, attrOffsetX)
    QEL_ATTR_BINDING(CViewBasePlacement, attrOffsetY)
    QEL_ATTR_BINDING(CViewBasePlacement, attrOpacity)
    QEL_ATTR_BINDING(CViewBasePlacement, attrOpaqueBorder)
    QEL_ATTR_BINDING(CViewBasePlacement, attrOuterBorder)
    QEL_ATTR_BINDING(CViewBasePlacement, attrPlacement)
    QEL_ATTR_BINDING(CViewBasePlacement, attrRatioX)
    QEL_ATTR_BINDING(CViewBasePlacement, attrRatioY)
    QEL_ATTR_BINDING(CViewBasePlacement, attrScrollerWidth)
    QEL_ATTR_BINDING(CViewBasePlacement, attrScrollerHeight)
    QEL_ATTR_BINDING(CViewBasePlacement, attrSpread)
    QEL_ATTR_BINDING(CViewBasePlacement, attrWidth)
    QEL_ATTR_BINDING(CViewBasePlacement, attrHeight)

    // Called on the root view: the rectangle (window pixels) must be redrawn, at the request of view.
    virtual void invalidateRect(const TRectD& rect, CViewBasePlacement* view) = 0;
    // Asks the view's window to lay the tree out again and redraw.
    [[nodiscard]] virtual CError* requestRelayout() = 0;
    // Calls the same on every child placement view; subclasses react to a change of enablement.
    [[nodiscard]] virtual CError* updateEnabledState();

    // Whole-view redraw: nothing while the renderer prepares the view or while it is not visible.
    void invalidate();
    // A rectangle in view coordinates (from the total box's top-left corner).
    void invalidateLocalRect(const TRectD& rect);
    // Marks every descendant view wholly dirty.
    void invalidateDescendants();
    // Own opacity and draw opacity: stored when changed, totals updated, view invalidated.
    void setOpacity(double value);
    void setDrawOpacity(double value);
    void updateTotalOpacity();
    void updateTotalDrawOpacity();
    // Runs the layout engine on the view's area.
    [[nodiscard]] CError* updateLayout();

    // Reads a border list into left, top, right, bottom (scaled by the total scale, then rounded half
    // away from zero, when asked); a bad token logs kMsgInvalidBorder and ends the reading.
    void parseBorder(const CString& text, double& left, double& top, double& right, double& bottom,
                     bool rounding, bool scaling) const;
    // The text without its last character as a number times 0.01 (0 when not a number).
    static double parsePercent(const CString& text);
    // The tree's total scale (1 without an area).
    double getTotalScale() const;
    bool isRootView() const { return rootView == this; }
    // Writes a console line, followed by " // " and the full name when the view has one.
    void logLine(const char* line) const;

    static void initClassInfo(CClassInfo* info);

    // --- Fields --------------------------------------------------------------------------------------
    int32_t drawGeneration = 0;
    CArray<TRectD> dirtyRects;
    double drawOpacity = 1.0;
    double totalDrawOpacity = 1.0;
    bool isDecorative = false;
    bool isDisabled = false;
    bool isDynamic = false;
    bool isWhollyDirty = false;
    bool isScrollable = false;
    double opacity = 1.0;
    double totalOpacity = 1.0;
    CViewBasePlacement* parentView = nullptr;
    CViewBasePlacement* rootView = nullptr;
    CViewArea* area = nullptr; // owned
    int32_t zIndex = 0;

private:
    // The z-index of a non-root view from its "z-index" text.
    int32_t computeZIndex();
    // The width or height handler (isWidth picks the setters and the errors).
    [[nodiscard]] CError* setSizeFromValue(const CAttrValue& value, bool isWidth);
    // Runs a plain invalidation of the view, used by the enablement change.
    void markWhollyDirty();
};

// Whether the view (null: none) or a view above it is disabled: then it takes no input.
inline bool isDisabledUp(const CViewBasePlacement* view) {
    for (; view; view = view->parentView)
        if (view->isDisabled) return true;
    return false;
}

} // namespace qel
