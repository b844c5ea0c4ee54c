// qel::CView: the base class of controls, reduced to what the window tile cache reads.
//
// A view has its own visibility and opacity (effective values multiply or combine with every
// ancestor's), the flags "is-decorative" (drawn but not hit), "is-click-through" (hit tests may
// pass through it), "is-dynamic" (redrawn every time, never kept in a tile's background copy) and
// "is-disabled", a "hint" text, a z-index (drawing order, higher on top), its box in window pixels
// and its parent and child views. A view without a parent view is a root: it creates the window
// tile cache of its window in init and destroys it with itself.
//
// Threads: views are made, changed and hit-tested on the main thread; renderer threads read the
// fields of the views of the tiles they draw while the main thread waits.
#pragma once

#include "Core/CObject.h"

namespace qel {

class CWindowTileCache;

inline constexpr const char* kAttrIsDecorative = "is-decorative";
inline constexpr const char* kAttrIsClickThrough = "is-click-through";
inline constexpr const char* kAttrIsDynamic = "is-dynamic";
inline constexpr const char* kAttrIsDisabled = "is-disabled";
inline constexpr const char* kAttrHint = "hint";
inline constexpr const char* kAttrZIndex = "z-index";

// A rectangle in window pixels.
struct TRectD {
    double x = 0, y = 0, w = 0, h = 0;
};

class CView : public CObject {
public:
    CView() = default;
    // A root view destroys its tile cache.
    ~CView() override;

    // A root view (no parent view) creates its tile cache.
    [[nodiscard]] CError* init() override;

    static void initClassInfo(CClassInfo* info);

    // Sets the disabled state that the view is drawn and handled with. The attribute "is-disabled"
    // (the configured state, where every check starts) stays as it is.
    [[nodiscard]] virtual CError* setDisabled(bool value);

    // Appends child to this view's children and makes this its parent view (not owned).
    void addChildView(CView* child);

    // Shown only when it and all its ancestors are shown.
    bool isShownEffective() const;
    // Own opacity times every ancestor's.
    double effectiveOpacity() const;
    // The root view's tile cache (none before init of the root).
    CWindowTileCache* tileCache() const;

    bool shown = true;
    double opacity = 1.0;
    bool decorative = false;
    bool clickThrough = false;
    bool dynamic = false;
    bool disabled = false;
    CString hint;
    int32_t zIndex = 0;
    TRectD box;                           // window pixels, as laid out
    CView* parentView = nullptr;          // none for a root view
    CArray<CView*> childViews;            // in tree order
    CWindowTileCache* ownCache = nullptr; // owned by a root view

    [[nodiscard]] virtual CError* attrIsDecorative(CAttrValue* value);
    [[nodiscard]] virtual CError* attrIsClickThrough(CAttrValue* value);
    [[nodiscard]] virtual CError* attrIsDynamic(CAttrValue* value);
    [[nodiscard]] virtual CError* attrIsDisabled(CAttrValue* value);
    [[nodiscard]] virtual CError* attrHint(CAttrValue* value);
    [[nodiscard]] virtual CError* attrZIndex(CAttrValue* value);
    QEL_ATTR_BINDING(CView, attrIsDecorative)
    QEL_ATTR_BINDING(CView, attrIsClickThrough)
    QEL_ATTR_BINDING(CView, attrIsDynamic)
    QEL_ATTR_BINDING(CView, attrIsDisabled)
    QEL_ATTR_BINDING(CView, attrHint)
    QEL_ATTR_BINDING(CView, attrZIndex)
};

} // namespace qel
