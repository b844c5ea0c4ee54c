// qel::CFrame ("ui:frame-base", "ui:shadow"): a view that draws a framed panel from its image set.
//
// A framed frame ("has-borders" or "has-corners-only") is cut into pieces: four corners, four edges and a
// centre texture, each one image item of the set (offset by the start of the current look's image-set
// range, so a state can switch all pieces at once):
//
//     column:       0             1 (top: left of the caption)   2              3 (top right of the caption)
//     row 0         6 top-left    3 top edge                     7 top-right    3 top edge
//     row 1         1 left edge   8 centre texture               2 right edge   -
//     row 2         4 bottom-left 0 bottom edge                  5 bottom-right -
//
// Corners are drawn once; edges repeat along their length and the centre texture both ways. The centre
// is filled with the flat colour that item 5 (the bottom-right corner) stands for: the art makes that
// item's base value the panel's inside shade. Corner sizes decide the layout: left L = max(width of 6,
// 4), right R = max(width of 5, 7), top T = max(height of 6, 7), bottom B = max(height of 5, 4); when
// corners do not fit, both sides shrink by half the excess. A caption view ("path-caption") with a
// non-empty "title" cuts a gap of its width plus 5 pixels (x window scale) on each side out of the middle
// of the top edge; its "title-changed" reaches the frame as "caption-changed" and lays the pieces out
// again. "is-fixed-frame" frames the clip box (the visible part of a scrolled view) instead of the total
// box. A frame with neither flag fills its box with item 5's colour.
//
// Each piece has its own draw area (twelve, added by init when the frame has borders or corners), its
// layer list and the position where its image starts. Layout updates and caption changes mark the
// areas dirty; the next frame preparation lays the pieces out again before it prepares the layers.
//
// "second-layer-color" names an absolute palette colour for the second layer of the images: the colour
// table's slot 0 becomes the empty name and slot 1 "/" followed by the value.
//
// Threads: init, events, layout and preparation on the main thread; draw on tile workers, reading only
// what the preparation left.
// Library: qel_controls.
#pragma once

#include "Core/CTarget.h"
#include "UI/CView.h"
#include "UI/CViewLayerList.h"
#include "UI/SharedNames.h"

#include <cstdint>

namespace qel {

class CColor;
class CWindowTile;

inline constexpr const char* kTagFrameBase = "ui:frame-base";
inline constexpr const char* kTagShadow = "ui:shadow";
// The source path the frame's bindings and init report.
inline constexpr char kFrameSourcePath[] = "Sources/UI/Controls/CFrame";

class CFrame : public CView {
public:
    static constexpr const char* kAttrPathCaption = "path-caption";
    static constexpr const char* kAttrHasBorders = "has-borders";
    static constexpr const char* kAttrHasCenter = "has-center";
    static constexpr const char* kAttrHasCornersOnly = "has-corners-only";
    static constexpr const char* kAttrIsFixedFrame = "is-fixed-frame";
    static constexpr const char* kAttrIsIgnoreColorOpacity = "is-ignore-color-opacity";
    static constexpr const char* kAttrIsTexturedBackground = "is-textured-background";
    static constexpr const char* kAttrTexturedBackgroundOffsetX = "textured-background-offset-x";
    static constexpr const char* kAttrSecondLayerColor = "second-layer-color";
    // The caption view's text, read to tell whether there is a caption.
    static constexpr const char* kAttrCaptionTitle = "title";
    static constexpr const char* kEventCaptionChanged = "caption-changed";

    // Pieces: columns 0 to 3, rows 0 to 2; column 3 only in row 0.
    static constexpr int32_t kColumns = 4;
    static constexpr int32_t kRows = 3;
    // The image item of each piece, by column and row (-1: no such piece).
    static constexpr int32_t kPieceItems[kColumns][kRows] = {{6, 1, 4}, {3, 8, 0}, {7, 2, 5}, {3, -1, -1}};
    // The item whose flat colour fills the centre and whose width counts for the right side.
    static constexpr int32_t kItemCenterColor = 5;
    static constexpr int32_t kItemTopLeft = 6;
    static constexpr int32_t kItemTopRight = 7;
    static constexpr int32_t kItemBottomLeft = 4;
    static constexpr int32_t kItemBottomRight = 5;
    // Gap on each side of the caption, in user-interface units.
    static constexpr double kCaptionGap = 5.0;
    // Pieces narrower or lower than this are empty; a box smaller than this is not laid out.
    static constexpr double kMinPieceSize = 0.1;
    // A centre colour more opaque than this covers what lies below the frame.
    static constexpr double kOpaqueColorOpacity = 0.99;

    struct TPosition {
        int32_t x = 0;
        int32_t y = 0;
    };

    CFrame() = default;

    // The view's init, then the caption reference, the flags, the twelve piece areas and the second
    // layer's colour slot.
    [[nodiscard]] CError* init() override;
    // 1.0 when the centre fill is opaque, else 0.0.
    double getOpaqueCover() override;
    // The view's layout update; the pieces are laid out again at the next preparation.
    [[nodiscard]] CError* handleViewAreaUpdate(const TAreaRect& total, const TAreaRect& clip) override;
    // Lays the pieces out when needed, takes the centre colour and prepares the pieces' layers; whether
    // there is anything to draw.
    bool prepareDraw() override;
    // The centre fill, then the pieces (or the plain fill of a frame without borders).
    void draw(CWindowTile& tile) override;

    // "caption-changed": lays the pieces out again at the next preparation; invalidates.
    [[nodiscard]] virtual CError* onCaptionChanged();
    QEL_VIEW_EVENT_BINDING_AT(CFrame, onCaptionChanged, kFrameSourcePath)
    // The pieces' draw areas from the box, the corner sizes and the caption; frameReady tells whether
    // the top-left corner got a non-empty area.
    virtual void updateFrameAreas();
    // Where each used piece's image starts in its area.
    virtual void updateFrameMetrics();

    // Whether the piece at (column, row) is drawn: a corner, or any piece unless corners only; column 3
    // only in row 0; the centre texture only on a textured background.
    bool isPieceUsed(int32_t column, int32_t row) const;
    // Has borders or corners: the pieces are laid out and drawn.
    bool isFramed() const { return hasBorders || hasCornersOnly; }

    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CFrame(); }

    CTarget<CView*> caption;                      // "path-caption"
    CViewLayerList pieceLayers[kColumns * kRows]; // column + 4 x row
    const CColor* centerColor = nullptr;
    uint32_t centerRampIndex = 0;
    int32_t pieceAreas[kColumns][kRows] = {};
    TPosition piecePositions[kColumns][kRows] = {};
    bool hasBorders = false;
    bool hasCenter = false;
    bool hasCornersOnly = false;
    bool isFixedFrame = false;
    bool frameReady = false;
    bool isIgnoreColorOpacity = false;
    bool isTexturedBackground = false;
    bool areasDirty = true;
    int32_t texturedBackgroundOffsetX = 0; // user-interface units
    bool centerOpaque = false;
};

} // namespace qel
