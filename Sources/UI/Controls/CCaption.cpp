/*
 * Lays out and paints one line of text with inline images, an optional shadow and an ellipsis when
 * room is short. CCaptionText turns its text, font, scale and box into positioned runs; CCaption
 * is the view that fills those fields from attributes and area updates. A new title or font is
 * measured at once so that compact sizes follow, while positions wait for prepareDraw, which
 * rebuilds the runs from the latest box. draw only paints finished runs. Measuring, cutting and
 * placing share one parser and one advance rule, which keeps widths and positions in step.
 */
#include "UI/Controls/CCaption.h"

#include "Core/CConsole.h"
#include "Core/Numeric.h"
#include "Other/CFont.h"
#include "UI/CDrawLayerPool.h"
#include "UI/CDynamicPalette.h"
#include "UI/CLinearBitmap.h"
#include "UI/CViewArea.h"
#include "UI/CViewAreaSolver.h"
#include "UI/CViewColorTable.h"
#include "UI/CWindowTileCache.h"
#include "UI/Controls/ControlCreation.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace qel {

namespace {

constexpr char kImageItemPrefix[] = "[IMG=";
constexpr int32_t kImageItemPrefixLength = 5;
// Positions of the text are snapped to 1/128 pixel before they are rounded to a pixel.
constexpr double kSubPixelSteps = 128.0;
// Offsets of the shadow's one-pixel outline, then the length of its diagonal smear per unit of scale.
constexpr int32_t kOutline[4][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
constexpr double kSmearPerScale = 0.75;
// The finest step of a measured last advance.
constexpr double kFineSteps = 1000.0;

// The first rounding absorbs small arithmetic errors near a half pixel: 10.498 becomes 1344/128 =
// 10.5 and then 11, where rounding it directly would give 10.
double snapToPixel(double v) {
    return roundHalfAway(roundHalfAway(v * kSubPixelSteps) / kSubPixelSteps);
}

// The first position at or after from holding code, or -1.
int32_t findFrom(const CString& text, int32_t from, int32_t code) {
    for (int32_t i = std::max(from, 0); i < text.length(); ++i)
        if (text[i] == code) return i;
    return -1;
}

// The length check comes first, so a prefix running past the end of the text is a mismatch and no
// position outside it is read.
bool startsAt(const CString& text, int32_t position, const char* prefix, int32_t length) {
    if (position + length > text.length()) return false;
    for (int32_t i = 0; i < length; ++i)
        if (text[position + i] != int32_t(uint8_t(prefix[i]))) return false;
    return true;
}

// A long caption is cut to fit the buffer, since snprintf never writes past the given size and
// still ends the line with a zero.
void reportCaptionErrors(const CString& text) {
    char line[1024];
    std::snprintf(line, sizeof line, kMsgCaptionErrors, text.toStdString().c_str());
    writeConsole(line, true);
}

} // namespace

// --- Caption text ------------------------------------------------------------------------------------

const CFont* CCaptionText::glyphTable() const {
    return font ? font->getFont(CFontObject::styleRegular) : nullptr;
}

// Reads the item at position and leaves position on the item's last character, so the caller's
// ++position lands on the next item. "[IMG=icons/main#gear:accent]" gives set path "icons/main",
// image "gear" and colour name "accent"; without ":accent" the image takes the caption's text
// colour. An item may come back without a layer, which callers must check.
void CCaptionText::parseItem(const CFont* glyphs, uint32_t& position, TItem& item, bool report) const {
    item = TItem();
    const int32_t at = int32_t(position);
    const int32_t c = text[at];
    if (c != '[') {
        item.layer = glyphs->getGlyph(c);
        return;
    }
    if (startsAt(text, at, kImageItemPrefix, kImageItemPrefixLength)) {
        const int32_t hash = findFrom(text, at + kImageItemPrefixLength, '#');
        const int32_t colon = hash >= 0 ? findFrom(text, hash + 1, ':') : -1;
        const int32_t close = hash >= 0 ? findFrom(text, (colon >= 0 ? colon : hash) + 1, ']') : -1;
        if (hash >= 0 && close >= 0) {
            const CString setPath = text.mid(at + kImageItemPrefixLength, hash - at - kImageItemPrefixLength);
            const int32_t nameEnd = colon >= 0 ? colon : close;
            const CString imageName = text.mid(hash + 1, nameEnd - hash - 1);
            item.colorName = colon >= 0 ? text.mid(colon + 1, close - colon - 1) : CString(kCaptionColorText);
            item.isImage = true;
            // An image that is not found still counts as a parsed item: its brackets are skipped,
            // it takes no width and no error is reported here.
            if (const CImage* image =
                    CImageSetObject::findImage(setPath.toStdString().c_str(), imageName, false))
                item.layer = image->firstLayer();
            position = uint32_t(close);
            return;
        }
    }
    // A bracket that opens no complete image item is skipped up to the next "]", or to the end of
    // the text when there is none, and draws nothing.
    if (report) reportCaptionErrors(text);
    const int32_t close = findFrom(text, at + 1, ']');
    position = uint32_t(close >= 0 ? close : text.length() - 1);
}

// Advances before the last glyph are whole pixels, so the spacing of letters does not depend on
// the fraction at which the text starts. A scaled advance of 7.6 counts as 7 inside the text, as 8
// at its end, and as 7.6 at its end when fine is set. Images count with their padding, rounded to
// a pixel.
double CCaptionText::itemAdvance(const TItem& item, bool last, bool fine) const {
    const CImageLayer* layer = item.layer;
    if (!layer) return 0.0;
    if (item.isImage)
        return roundHalfAway(scale * layer->inverseScale * double(layer->width + layer->padWidth));
    const double advance = scale * layer->advance * layer->inverseScale;
    if (!last) return std::floor(advance);
    return fine ? roundHalfAway(advance * kFineSteps) / kFineSteps : roundHalfAway(advance);
}

// Sums the item advances and takes the font's line height, raised by any taller image. Without a
// font or text both results are 0. Of the passes over the text this is the one that reports
// malformed items, so that the cutting and drawing passes do not repeat the message.
void CCaptionText::measure(double& width, double& height, bool fine) const {
    width = 0.0;
    height = 0.0;
    const CFont* glyphs = glyphTable();
    if (!glyphs || text.isEmpty()) return;
    height = scale * (glyphs->ascent + glyphs->descent);
    const uint32_t length = uint32_t(text.length());
    TItem item;
    for (uint32_t position = 0; position < length; ++position) {
        const uint32_t start = position;
        parseItem(glyphs, position, item, true);
        if (!item.layer) continue;
        // Only a glyph on the final character is last; a glyph followed by a closing image keeps
        // the floored advance.
        const bool last = !item.isImage && start == length - 1;
        width += itemAdvance(item, last, fine);
        if (item.isImage)
            height = std::max(height, scale * item.layer->inverseScale *
                                          double(item.layer->height + item.layer->padHeight));
    }
}

// Finds where the text must end for three full stops to fit the room. With glyphs of 7, stops of 3
// and a room of 50, five glyphs need 35 + 9 = 44 and a sixth would need 51, so cutAt is 5 and
// textWidth becomes 44.
void CCaptionText::placeCut(const CFont* glyphs) {
    cutAt = kNoCut;
    // Half a pixel of overflow is tolerated, and a negative room width leaves the text whole.
    if (!ellipsis || roomWidth < 0.0 || textWidth <= roomWidth + 0.5) return;
    TItem dot;
    dot.layer = glyphs->getGlyph('.');
    const double dots = 3.0 * itemAdvance(dot, false, false);
    const uint32_t length = uint32_t(text.length());
    double width = 0.0;
    uint32_t cut = 0;
    TItem item;
    for (uint32_t position = 0; position < length; ++position) {
        const uint32_t start = position;
        parseItem(glyphs, position, item, false);
        const double advance = itemAdvance(item, false, false);
        if (width + advance + dots > roomWidth) break;
        width += advance;
        // A cut after a blank leaves the blank out.
        if (item.isImage || text[int32_t(start)] != ' ') cut = position + 1;
    }
    // The cut always falls after a whole item, so an image's brackets are never split. It is 0
    // when not even the first item fits, and then only the stops are drawn.
    cutAt = cut;
    // The width of what stays, measured again without the blanks left out.
    width = 0.0;
    for (uint32_t position = 0; position < cut; ++position) {
        parseItem(glyphs, position, item, false);
        width += itemAdvance(item, false, false);
    }
    textWidth = width + dots;
}

// Runs are painted in the order they are added, so the shadow passes must come before the text
// pass. Returns false without a font or an owner; an empty text is a success with no runs.
bool CCaptionText::buildRuns() {
    runs.clearCount();
    const CFont* glyphs = glyphTable();
    if (!glyphs || !owner) return false;
    if (text.isEmpty()) return true;
    // The full width has to be measured afresh before each cut, because placeCut overwrites
    // textWidth with the shortened width.
    measure(textWidth, textHeight, false);
    placeCut(glyphs);
    if (shadowColorIndex >= 0 && owner->colorTable) {
        const CColor* shadow = lookupSlotColor(owner->colorTable, shadowColorIndex);
        for (const auto& offset : kOutline) addRuns(glyphs, shadow, offset[0], offset[1]);
        // The smear follows the scale: at scale 2 there are two copies, offset by 0.75 and 1.5
        // pixels. A scale that rounds to 0 skips the loop and with it the division by steps.
        const int32_t steps = roundToInt32(scale);
        for (int32_t k = 1; k <= steps; ++k) {
            const double d = scale * kSmearPerScale * k / steps;
            addRuns(glyphs, shadow, d, d);
        }
    }
    addRuns(glyphs, nullptr, 0.0, 0.0);
    return true;
}

// Adds one pass of runs shifted by dx and dy. A null colour marks the text pass, where each item
// finds its own colour; otherwise glyphs and images alike take the given one. Right alignment
// subtracts the gap and the inset: a box of 100, text of 60, gap of 2 at scale 1 and inset of 3
// start the text 35 from the box's left. Centred text wider than its box starts at the left edge.
void CCaptionText::addRuns(const CFont* glyphs, const CColor* colour, double dx, double dy) {
    double x = boxX;
    if (cutAt != kNoCut)
        x = roomX; // the cut text fills its room
    else if (alignH == 1)
        x += boxWidth - textWidth - rightSideGap * scale - rightInset;
    else if (alignH == 0)
        x += std::max(0.0, (boxWidth - textWidth) / 2.0);
    double y = boxY;
    if (alignV == 1)
        y += boxHeight - textHeight;
    else if (alignV == 0)
        y += (boxHeight - textHeight) / 2.0;
    x += dx;
    y += dy;
    const double lineHeight = scale * (glyphs->ascent + glyphs->descent);
    // When an image makes the caption taller than the font's line, the line is centred in that
    // height: 30 against 20 moves the baseline down by 5.
    const double baseline = snapToPixel(y + scale * glyphs->ascent + (textHeight - lineHeight) / 2.0);

    const CColor* textColour = nullptr;
    CDynamicPalette* palette = nullptr;
    if (!colour && owner->colorTable) {
        textColour = textColorIndex >= 0 ? lookupSlotColor(owner->colorTable, textColorIndex) : nullptr;
        palette = owner->colorTable->palette;
    }
    const uint32_t length = uint32_t(text.length());
    // The three positions after the cut stand for the full stops and are not read from the text.
    // With cutAt 5, positions 0 to 4 are parsed and 5 to 7 give stops.
    const uint32_t end = cutAt != kNoCut ? cutAt + 3 : length;
    TItem item;
    for (uint32_t position = 0; position < end; ++position) {
        const uint32_t start = position;
        if (position < length && position < cutAt) {
            parseItem(glyphs, position, item, false);
        } else {
            // The ellipsis after the cut: three full stops.
            item = TItem();
            item.layer = glyphs->getGlyph(kCaptionEllipsis[0]);
        }
        if (!item.layer) continue;
        const CColor* runColour = colour;
        if (!colour) {
            if (!item.isImage || item.colorName == CString(kCaptionColorText))
                runColour = textColour;
            else
                runColour = palette ? palette->getColor(item.colorName, owner->colorTable->gradientPosition)
                                    : nullptr;
        }
        TCaptionRun run;
        run.x = int32_t(snapToPixel(x));
        if (item.isImage) {
            const double imageHeight =
                scale * item.layer->inverseScale * double(item.layer->height + item.layer->padHeight);
            // Images are centred on the box itself, whatever the vertical alignment of the text.
            run.y = int32_t(snapToPixel(boxY + boxHeight / 2.0 - imageHeight / 2.0));
        } else {
            run.y = int32_t(baseline);
        }
        owner->addLayer(run.layer, const_cast<CImageLayer*>(item.layer), runColour, !item.isImage, false,
                        1.0);
        runs.add(run);
        x += itemAdvance(item, cutAt == kNoCut && !item.isImage && start == length - 1, false);
    }
}

// Runs hold window positions, so the tile's origin is subtracted: a run at x 300 in a tile
// starting at 256 is drawn at 44. Runs without a layer or with zero alpha are skipped.
void CCaptionText::drawRuns(CWindowTile& tile) const {
    if (!tile.target) return;
    for (const TCaptionRun& run : runs)
        if (run.layer && run.layer->alpha > 0)
            CLinearBitmap::drawImage(*tile.target, *run.layer, run.x - tile.window.x, run.y - tile.window.y,
                                     tile.drawClip);
}

// --- The caption view --------------------------------------------------------------------------------

CObject* CCaption::create() {
    return createZeroFilled<CCaption>();
}

void CCaption::initClassInfo(CClassInfo* info) {
    CView::initClassInfo(info);
    info->bindAttribute(kAttrFontName, &attrFontName_binding);
    info->bindAttribute(kAttrTextAlignment, &attrTextAlignment_binding);
    info->bindAttribute(kAttrTextAlignmentV, &attrTextAlignmentV_binding);
    info->bindAttribute(kAttrTextColor, &attrTextColor_binding);
    info->bindAttribute(kAttrTitle, &attrTitle_binding);
}

// The owner must be set before the first prepareDraw, since buildRuns gives up without it.
CError* CCaption::init() {
    QEL_TRY_IN(getFullName(), CView::init());
    caption.owner = this;
    caption.rightSideGap = getAttrReal(kAttrRightSideGap);
    caption.ellipsis = getAttrBool(kAttrIsEllipsis);
    return nullptr;
}

// A size given outright is copied to its compact attribute here; a size left compact is written by
// onViewAreaAttach once the text is measured.
CError* CCaption::initChilds() {
    QEL_TRY_IN(getFullName(), CView::initChilds());
    for (const auto& [size, compact] :
         {std::pair{kAttrWidth, kAttrCompactWidth}, {kAttrHeight, kAttrCompactHeight}}) {
        const CString& text = getAttrString(size);
        if (!text.isEmpty() && text != CString(kCaptionSizeCompact))
            QEL_TRY_IN(getFullName(), setAttribute(CString(compact), text, true));
    }
    // Slot 0 holds the text colour and slot 1 the shadow colour. Without a shadow colour the index
    // is left alone, and buildRuns draws a shadow only for an index of 0 or more.
    if (colorTable) {
        colorTable->setSlotName(0, getAttrString(kAttrTextColor));
        caption.textColorIndex = 0;
        const CString& shadow = getAttrString(kAttrShadowColor);
        if (!shadow.isEmpty()) {
            colorTable->setSlotName(1, shadow);
            caption.shadowColorIndex = 1;
        }
    }
    return nullptr;
}

// Measures the text and writes the compact sizes, divided by the total scale because the
// attributes hold unscaled units. At scale 1.5 a text height of 20.4 is raised to 21 and stored as
// 14. A font or title change calls this too.
CError* CCaption::onViewAreaAttach() {
    caption.measure(caption.textWidth, caption.textHeight, false);
    const double s = totalScale();
    if (getAttrString(kAttrWidth) == CString(kCaptionSizeCompact))
        QEL_TRY_IN(getFullName(), setAttributeDouble(CString(kAttrCompactWidth),
                                                     s > 0.0 ? caption.textWidth / s : 0.0, true));
    if (getAttrString(kAttrHeight) == CString(kCaptionSizeCompact))
        QEL_TRY_IN(getFullName(),
                   setAttributeDouble(CString(kAttrCompactHeight),
                                      s > 0.0 ? std::ceil(caption.textHeight) / s : 0.0, true));
    return nullptr;
}

// Stores the geometry that the next buildRuns works from; nothing is placed here.
CError* CCaption::handleViewAreaUpdate(const TAreaRect& total, const TAreaRect& clip) {
    QEL_TRY_IN(getFullName(), CView::handleViewAreaUpdate(total, clip));
    caption.rightInset = area ? area->value(kSlotInnerBorderRight) : 0.0;
    caption.boxX = total.x;
    caption.boxY = total.y;
    caption.boxWidth = total.width;
    caption.boxHeight = total.height;
    if (caption.ellipsis) {
        // The room: the box inside the parent's inner borders, as far as the window shows it.
        double left = std::max(total.x, clip.x), right = std::min(total.x + total.width, clip.x + clip.width);
        // The tightest edge wins: a box ending at 210, a clip ending at 180 and a parent's inner
        // edge at 175 give a right end of 175.
        if (const CViewArea* outer = area ? area->parent : nullptr) {
            left = std::max(left, outer->totalBox.x + outer->value(kSlotInnerBorderLeft));
            right = std::min(right,
                             outer->totalBox.x + outer->totalBox.width - outer->value(kSlotInnerBorderRight));
        }
        caption.roomX = left;
        caption.roomWidth = std::max(0.0, right - left);
    }
    const double s = totalScale();
    // Only a changed scale queues the area, so an update at the same scale does not ask for
    // another pass.
    if (s != caption.scale) {
        caption.scale = s;
        // The solver's next pass measures again at the new scale before laying the area out.
        if (area && area->solver) area->solver->addPendingArea(area);
    }
    return nullptr;
}

// Must run after a change of text, box or colour and before draw, which paints whatever runs the
// last call left.
bool CCaption::prepareDraw() {
    return caption.buildRuns();
}

void CCaption::draw(CWindowTile& tile) {
    caption.drawRuns(tile);
}

// --- Attributes ----------------------------------------------------------------------------------------

CError* CCaption::attrFontName(CAttrValue* value) {
    const CString path = value ? value->getString() : CString();
    if (path.isEmpty()) return QEL_RAISE_IN(getFullName(), kErrFontNameEmpty);
    auto* found = dynamic_cast<CFontObject*>(findObject(path));
    if (!found) return QEL_RAISE_IN(getFullName(), kErrFontNotFound, path);
    if (found == caption.font) return nullptr;
    caption.font = found;
    QEL_TRY_IN(getFullName(), onViewAreaAttach());
    invalidate();
    return nullptr;
}

namespace {
// An unknown or empty word is no error: it gives -1, which addRuns treats as left or top.
int32_t alignmentOf(const CString& text, const char* end) {
    if (text == CString(end)) return 1;
    if (text == CString(kCaptionAlignCenter)) return 0;
    return -1;
}
} // namespace

// Alignment moves the text without changing its size, so a redraw is enough and nothing is
// measured again.
CError* CCaption::attrTextAlignment(CAttrValue* value) {
    const int32_t align = alignmentOf(value ? value->getString() : CString(), kCaptionAlignRight);
    if (align == caption.alignH) return nullptr;
    caption.alignH = align;
    invalidate();
    return nullptr;
}

CError* CCaption::attrTextAlignmentV(CAttrValue* value) {
    const int32_t align = alignmentOf(value ? value->getString() : CString(), kCaptionAlignBottom);
    if (align == caption.alignV) return nullptr;
    caption.alignV = align;
    invalidate();
    return nullptr;
}

// Replaces the name in the slot initChilds filled; the colour itself is looked up when the runs
// are next built.
CError* CCaption::attrTextColor(CAttrValue* value) {
    if (colorTable) colorTable->setSlotName(0, value ? value->getString() : CString());
    invalidate();
    return nullptr;
}

// The text is stored before it is measured, and the event is posted last, so listeners find the
// new title and compact sizes in place. Setting the same title again posts nothing.
CError* CCaption::attrTitle(CAttrValue* value) {
    const CString text = value ? value->getString() : CString();
    if (text == caption.text) return nullptr;
    caption.text = text;
    QEL_TRY_IN(getFullName(), onViewAreaAttach());
    invalidate();
    QEL_TRY_IN(getFullName(), postEvent(CString(kEventCaptionTitleChanged), false));
    return nullptr;
}

} // namespace qel
