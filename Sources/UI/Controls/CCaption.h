// qel::CCaption ("ui:caption"): one line of text in a bitmap font, aligned in its box, with an optional
// shadow and inline images, laid out and drawn by its own text class qel::CCaptionText (not the text
// engine of the text views).
//
// Markup: only "[IMG=" set "#" image [":" colour] "]" is understood: the image of the named range of
// the image-set object at that path, tinted by the palette colour named (by the text colour for
// "Text", the default). Any other bracketed item is logged ("Errors in caption: <text>") each time the
// text is measured and skipped. A character without a glyph shows the font's glyph of code 164, or
// nothing.
//
// Measuring at the window's total scale s: the line is s x (ascent + descent) high, or as high as its
// tallest image; a glyph advances floor(s x advance / stored scale), the text's last character its
// advance rounded to a pixel (to 1/1000 pixel when fine), an image its width rounded. "width" or
// "height" "compact" publish the measured size in user-interface units as "compact-width" and
// "compact-height" (the height rounded up to a pixel first). Before its first layout update the
// caption's scale is 0 and it measures 0 x 0.
//
// Ellipsis: with "is-ellipsis" a text wider than the room it has (its box inside its parent's inner
// borders, as far as the window shows it) is cut after the last whole character that leaves room for
// "...", which ends it; a text that fits is drawn whole.
//
// Drawing: with "shadow-color" the text is first drawn in the shadow colour at (-1, 0), (0, -1),
// (1, 0), (0, 1) and along the diagonal at s x 0.75 x k / N for k = 1 .. N = round(s), then once in its
// own colours. Colours: slot 0 of the view's colour table is "text-color", slot 1 "shadow-color".
//
// Threads: the main thread; tile workers only read the prepared runs while drawing.
// Library: qel_controls.
#pragma once

#include "Core/CArray.h"
#include "UI/CView.h"
#include "UI/SharedNames.h"

namespace qel {

class CCaption;
class CColor;
class CFont;
class CFontObject;
class CImageLayer;
struct TDrawLayer;

inline constexpr const char* kTagCaption = "ui:caption";
inline constexpr const char* kAttrShadowColor = "shadow-color";
inline constexpr const char* kAttrRightSideGap = "right-side-gap";
inline constexpr const char* kAttrIsEllipsis = "is-ellipsis";
inline constexpr const char* kCaptionEllipsis = "...";
inline constexpr const char* kCaptionSizeCompact = "compact";
inline constexpr const char* kCaptionAlignRight = "right";
inline constexpr const char* kCaptionAlignBottom = "bottom";
inline constexpr const char* kCaptionAlignCenter = "center";
inline constexpr const char* kCaptionColorText = "Text";
inline constexpr const char* kEventCaptionTitleChanged = "title-changed";
inline constexpr const char* kMsgCaptionErrors = "Errors in caption: %s";
inline constexpr char kErrFontNameEmpty[] =
    "@qelstr_CCaption_attrFontName_FontNameEmpty Attribute 'font-name' is empty";
inline constexpr char kErrFontNotFound[] = "@qelstr_CCaption_attrFontName_NoFont Font '%1' not found.";

// One prepared glyph or image: its origin in window pixels and the prepared layer blitted there.
struct TCaptionRun {
    int32_t x = 0;
    int32_t y = 0;
    TDrawLayer* layer = nullptr; // the window shared data's pool record; null draws nothing
};

class CCaptionText {
public:
    // One item of the text: a glyph, an image (with its colour name) or nothing.
    struct TItem {
        const CImageLayer* layer = nullptr;
        bool isImage = false;
        CString colorName;
    };

    // Measures the text at the current scale (see the header note); 0 x 0 without font or text.
    void measure(double& width, double& height, bool fine) const;
    // The item at position (advanced to the item's last character); report logs a bad item.
    void parseItem(const CFont* glyphs, uint32_t& position, TItem& item, bool report) const;
    // The runs of every pass; false without a font (nothing to draw).
    bool buildRuns();
    // One pass over the text at (dx, dy): colour for every run, or null for the text's own colours.
    void addRuns(const CFont* glyphs, const CColor* colour, double dx, double dy);
    // Blits every run into the tile, shadow passes first.
    void drawRuns(CWindowTile& tile) const;

    // The font of the font object the caption uses, or null.
    const CFont* glyphTable() const;
    // The pixel step of one item (last: the text's last character; fine: to 1/1000 pixel).
    double itemAdvance(const TItem& item, bool last, bool fine) const;
    // With the ellipsis on and a text wider than the room: where the text is cut and its new width.
    void placeCut(const CFont* glyphs);
    // The text as the last runs show it: whole, or cut and ended by the ellipsis.
    CString shownText() const {
        return cutAt == kNoCut ? text : text.mid(0, int32_t(cutAt)) + kCaptionEllipsis;
    }

    int32_t textColorIndex = -1;
    int32_t shadowColorIndex = -1;
    CFontObject* font = nullptr; // not owned
    double rightSideGap = 0.0;   // user-interface units
    CString text;
    int32_t alignH = -1; // 1 right, 0 centre, -1 left
    int32_t alignV = -1; // 1 bottom, 0 centre, -1 top
    double textWidth = 0.0;
    double textHeight = 0.0;
    double boxX = 0.0, boxY = 0.0, boxWidth = 0.0, boxHeight = 0.0;
    double rightInset = 0.0;
    double scale = 0.0;
    // The ellipsis: on or off, the room's left edge and width in window pixels (width below 0: no
    // limit), and the text position where the cut text ends (kNoCut: whole).
    static constexpr uint32_t kNoCut = 0xFFFFFFFFu;
    bool ellipsis = false;
    double roomX = 0.0, roomWidth = -1.0;
    uint32_t cutAt = kNoCut;
    CArray<TCaptionRun> runs;
    CCaption* owner = nullptr;
};

class CCaption : public CView {
public:
    CCaption() = default;

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;
    [[nodiscard]] CError* handleViewAreaUpdate(const TAreaRect& total, const TAreaRect& clip) override;
    bool prepareDraw() override;
    void draw(CWindowTile& tile) override;

    [[nodiscard]] virtual CError* attrFontName(CAttrValue* value);
    QEL_ATTR_BINDING(CCaption, attrFontName)
    [[nodiscard]] virtual CError* attrTextAlignment(CAttrValue* value);
    QEL_ATTR_BINDING(CCaption, attrTextAlignment)
    [[nodiscard]] virtual CError* attrTextAlignmentV(CAttrValue* value);
    QEL_ATTR_BINDING(CCaption, attrTextAlignmentV)
    [[nodiscard]] virtual CError* attrTextColor(CAttrValue* value);
    QEL_ATTR_BINDING(CCaption, attrTextColor)
    [[nodiscard]] virtual CError* attrTitle(CAttrValue* value);
    QEL_ATTR_BINDING(CCaption, attrTitle)
    // Measures the text and publishes the compact size.
    [[nodiscard]] CError* onViewAreaAttach() override;

    // The text's size in window pixels at the current scale.
    void measureText(double& width, double& height, bool fine) const { caption.measure(width, height, fine); }

    static void initClassInfo(CClassInfo* info);
    static CObject* create();

    CCaptionText caption;
};

} // namespace qel
