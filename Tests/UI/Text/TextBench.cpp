// bench_ui, text rows: the text wrapper laying out a 200-row list (bold, "[N/A]" rows, an inline image,
// a separator every 20 rows; not wrapped) and a 20,000-character justified text (40 paragraphs,
// wrapped in 400 pixels), at scales 1 and 2. Cases: cold (a fresh wrapper: texts assigned, then laid
// out), one row changed, scale changed (1 <-> 2). Counters per iteration (thread CPU): "ratio" (ours /
// a plain greedy wrap over the same advances, recomputing everything, in the same iteration), "ofTable"
// (the same with the advances looked up per character, see plainWrap) and, for
// a one-row change, "ofCold" (its time / a cold layout of the same texts, also in the iteration). One-row
// changes are timed in batches and counted each. A cold layout also gives "assign" (the part of it spent
// assigning the texts) and "release" (the time to release the previous wrapper, outside the layout's
// time as in the references and Pango's), both / the plain wrap.
//
// With Pango/Cairo present (QEL_BENCH_PANGO), BM_TextLayoutPango lays out the justified text cold with
// the product's body font (DejaVu Sans, 12 pixels per em at scale 1) beside Pango laying out the same
// paragraphs with the same face, pixel size and wrap width on an ARGB32 surface, in the same
// iteration: "ofPango" = ours / Pango for the layout, "drawOfPango" the same for drawing the laid-out
// text (our items through the image blitter; Pango's layouts shown on an ARGB32 surface), and each
// side's text height in pixels.
#include "Core/CClassInfo.h"
#include "Core/CFileReader.h"
#include "Core/CObject.h"
#include "Core/CSystem.h"
#include "Other/CFont.h"
#include "Support/BenchClock.h"
#include "UI/CLinearBitmap.h"
#include "UI/CTextWrapper.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"

#include <benchmark/benchmark.h>

#ifdef QEL_BENCH_PANGO
#include <pango/pangocairo.h>
#endif

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace qel;
using qel::test::threadCpuSeconds;

// The glyphs' own scale and advances in stored pixels (a 13-pixel face at scale 2).
constexpr double kGlyphScale = 2.0;
constexpr double kLetterAdvance = 15.0, kBlankAdvance = 8.0;

class CBenchView : public ITextWrapperOwner {
public:
    double getTotalScale() const override { return scale; }
    void redrawRect(const TTextRect&) override {}
    void redrawAll() override {}
    void queueLayout() override {}
    double scale = 1.0;
};

CImage* glyph(double advance, int32_t w, int32_t h) {
    auto* layer = new CImageLayer();
    layer->setInfo(0, w, h, 0, 0, 0, 0, 0, 1, 255, nullptr, 0, kGlyphScale, advance);
    layer->pixels.setCountZeroed(w * h);
    auto* image = new CImage();
    image->layers.add(layer);
    return image;
}

CFontObject* makeFonts() {
    auto* object = new CFontObject();
    for (int32_t slot = 0; slot < CFontObject::styleCount; ++slot) {
        auto* font = new CFont();
        for (int32_t code = 32; code < 256; ++code)
            font->setImage(code, glyph(code == 32 ? kBlankAdvance : kLetterAdvance, 14, 26));
        font->ascent = 10.0;
        font->descent = 3.0;
        font->height = 13.0;
        object->fonts.add(font);
    }
    return object;
}

// The shared root with "is.button" holding ArrowSm and the separator HR.
void publishImages() {
    static bool done = false;
    if (done) return;
    done = true;
    (void)registerCreatorTable(coreCreatorTable);
    (void)registerCreatorTable(resourceObjectCreatorTable);
    auto* shared = new CObject();
    CObject::setSharedObject(shared);
    shared->initRoot(nullptr);
    CObject* is = nullptr;
    CObject* button = nullptr;
    (void)shared->addChild(&is, CString("core:object"), CString("is"), true);
    (void)is->addChild(&button, CString(kTagImageSetObject), CString("button"), true);
    auto* set = new CImageSet();
    set->setImage(1, glyph(0.0, 16, 16));
    set->setImage(2, glyph(0.0, 400, 4));
    set->ranges.findOrInsert(CString("ArrowSm"))->value = {1, 1};
    set->ranges.findOrInsert(CString("HR"))->value = {2, 2};
    static_cast<CImageSetObject*>(button)->imageSet = set;
}

std::vector<std::string> listRows() {
    std::vector<std::string> rows;
    for (int32_t r = 0; r < 200; ++r) {
        if (r % 20 == 19) {
            rows.push_back(kTextSeparatorRow);
        } else if (r % 7 == 3) {
            rows.push_back("[N/A]Row " + std::to_string(r) + " unavailable");
        } else {
            rows.push_back("[B]Row " + std::to_string(r) + "[/B] [IMG=is.button#ArrowSm] tape preset");
        }
    }
    return rows;
}

std::vector<std::string> textParagraphs() {
    std::mt19937 rng(7);
    std::vector<std::string> paragraphs;
    for (int32_t p = 0; p < 40; ++p) {
        std::string text;
        while (text.size() < 500) {
            const int32_t letters = 2 + int32_t(rng() % 8);
            for (int32_t k = 0; k < letters; ++k) text += char('a' + rng() % 26);
            text += ' ';
        }
        text.resize(500);
        paragraphs.push_back(text);
    }
    return paragraphs;
}

struct TWorkload {
    std::vector<std::string> texts;
    // The same texts as the wrapper takes them, made before the clock starts.
    std::vector<CString> strings;
    bool wrapped;
    uint32_t alignment;
    double width;
};

TWorkload workload(int64_t which) {
    TWorkload w = which == 0 ? TWorkload{listRows(), {}, false, 1, 300.0}
                             : TWorkload{textParagraphs(), {}, true, 3, 400.0};
    for (const std::string& text : w.texts) w.strings.emplace_back(text.c_str());
    return w;
}

// The references: greedy wrapping of the raw characters, all of it again, with an advance per character
// from advanceOf. Two of them: the letter's or the blank's advance chosen by the character (the bench
// font has no others), and each character's advance looked up in a table made once, as any font needs.
// The first compiles to code without a branch per blank, the second to one that mispredicts at random
// blanks, so it takes about twice as long: both are given.
template <typename F> double plainWrap(const TWorkload& w, double scale, F advanceOf) {
    double height = 0.0;
    for (const std::string& text : w.texts) {
        double x = 0.0, lastBlankX = -1.0;
        height += 13.0 * scale;
        for (char c : text) {
            const double a = advanceOf(c);
            if (w.wrapped && x + a > w.width && lastBlankX > 0.0) {
                height += 13.0 * scale;
                x -= lastBlankX;
                lastBlankX = -1.0;
            }
            if (c == ' ') lastBlankX = x + 1.0;
            x += a;
        }
    }
    return height;
}

double plainWrapTwoAdvances(const TWorkload& w, double scale) {
    const double letter = std::floor(kLetterAdvance * scale / kGlyphScale);
    const double blank = std::floor(kBlankAdvance * scale / kGlyphScale);
    return plainWrap(w, scale, [=](char c) { return c == ' ' ? blank : letter; });
}

double plainWrapTable(const TWorkload& w, double scale, const double* advances) {
    return plainWrap(w, scale, [=](char c) { return advances[uint8_t(c)]; });
}

// The advances of the regular glyphs at a scale, by code.
std::vector<double> advancesAt(const CFontObject* fonts, double scale) {
    std::vector<double> advances(256, 0.0);
    const CFont* regular = fonts->getFont(CFontObject::styleRegular);
    for (int32_t code = 32; code < 256; ++code)
        if (const CImage* image = regular->getImage(code))
            if (const CImageLayer* layer = image->firstLayer())
                advances[size_t(code)] = std::floor(layer->advance * scale * layer->inverseScale);
    return advances;
}

// A fresh wrapper with the texts assigned, not laid out yet.
std::unique_ptr<CTextWrapper> assignedWrapper(CBenchView& view, const CFontObject* fonts,
                                              const TWorkload& w) {
    auto wrapper = std::make_unique<CTextWrapper>(&view);
    (void)wrapper->setFontObject(fonts);
    wrapper->setTextWrapped(w.wrapped);
    wrapper->setTextAlignment(w.alignment);
    wrapper->setTextAlignmentV(1);
    wrapper->setWrapWidth(w.width);
    for (const CString& text : w.strings) wrapper->addParagraph(text);
    return wrapper;
}

std::unique_ptr<CTextWrapper> freshWrapper(CBenchView& view, const CFontObject* fonts, const TWorkload& w) {
    std::unique_ptr<CTextWrapper> wrapper = assignedWrapper(view, fonts, w);
    wrapper->layout();
    return wrapper;
}

enum : int64_t { caseCold = 0, caseOneRow = 1, caseScale = 2 };
// One-row changes timed together.
constexpr int32_t kOneRowBatch = 16;

// Args: workload (0 list, 1 text), scale (1 or 2), case.
void BM_TextLayout(benchmark::State& state) {
    publishImages();
    static const std::unique_ptr<CFontObject> fonts(makeFonts());
    const TWorkload w = workload(state.range(0));
    const double scale = double(state.range(1));
    const int64_t which = state.range(2);
    CBenchView view;
    view.scale = scale;
    std::unique_ptr<CTextWrapper> wrapper = freshWrapper(view, fonts.get(), w);
    const int32_t row = int32_t(w.texts.size() / 2);
    const CString changed[2] = {CString((w.texts[size_t(row)] + "x").c_str()),
                                CString(w.texts[size_t(row)].c_str())};
    const std::vector<double> advances1 = advancesAt(fonts.get(), 1.0),
                              advances2 = advancesAt(fonts.get(), 2.0);
    double ours = 0.0, plain = 0.0, table = 0.0, cold = 0.0, sink = 0.0;
    // A cold layout's parts: assigning the texts to a fresh wrapper, and releasing the last one (not
    // counted in "ours", as no other case and no reference counts a release).
    double assigning = 0.0, releasing = 0.0;
    int64_t n = 0, changes = 0;
    for (auto _ : state) {
        if (which == caseCold) {
            const double t = threadCpuSeconds();
            wrapper.reset();
            releasing += threadCpuSeconds() - t;
        }
        const double t0 = threadCpuSeconds();
        if (which == caseCold) {
            wrapper = assignedWrapper(view, fonts.get(), w);
            assigning += threadCpuSeconds() - t0;
            wrapper->layout();
        } else if (which == caseOneRow) {
            // A batch of changes, so the clock's own cost (near a microsecond for a thread's time) does
            // not weigh on a change of a few.
            for (int32_t k = 0; k < kOneRowBatch; ++k) {
                wrapper->setParagraphText(row, changed[changes++ & 1]);
                wrapper->layout();
            }
        } else {
            view.scale = view.scale == 1.0 ? 2.0 : 1.0;
            wrapper->layout();
        }
        const double t1 = threadCpuSeconds();
        sink += plainWrapTwoAdvances(w, view.scale);
        const double t2 = threadCpuSeconds();
        sink += plainWrapTable(w, view.scale, (view.scale == 1.0 ? advances1 : advances2).data());
        const double t3 = threadCpuSeconds();
        ours += (t1 - t0) / (which == caseOneRow ? kOneRowBatch : 1);
        plain += t2 - t1;
        table += t3 - t2;
        if (which == caseOneRow) {
            const double t4 = threadCpuSeconds();
            std::unique_ptr<CTextWrapper> coldOne = freshWrapper(view, fonts.get(), w);
            cold += threadCpuSeconds() - t4;
            benchmark::DoNotOptimize(coldOne.get());
        }
        benchmark::DoNotOptimize(wrapper->textHeight);
        ++n;
    }
    benchmark::DoNotOptimize(sink);
    state.counters["ratio"] = plain > 0.0 ? ours / plain : 0.0;
    state.counters["ofTable"] = table > 0.0 ? ours / table : 0.0;
    if (which == caseCold && plain > 0.0) {
        state.counters["assign"] = assigning / plain;
        state.counters["release"] = releasing / plain;
    }
    if (which == caseOneRow) state.counters["ofCold"] = cold > 0.0 ? ours / cold : 0.0;
}

void textArgs(benchmark::internal::Benchmark* b) {
    for (int64_t which : {0, 1})
        for (int64_t scale : {1, 2})
            for (int64_t c : {caseCold, caseOneRow, caseScale}) b->Args({which, scale, c});
}

BENCHMARK(BM_TextLayout)->Apply(textArgs)->ArgNames({"text", "scale", "case"});

// The product's body font: rendered from DejaVu Sans at 24 stored pixels per em (scale 2).
constexpr char kBodyFontFile[] = QEL_GFX_DIR "/Fonts/base.fnt";
constexpr char kBodyFace[] = "DejaVu Sans";
constexpr double kBodyEmPixels = 12.0;

// A font object with the body font in every slot, or null when the file cannot be read.
CFontObject* loadBodyFonts() {
    auto* object = new CFontObject();
    for (int32_t slot = 0; slot < CFontObject::styleCount; ++slot) {
        CFileReader reader;
        auto* font = new CFont();
        object->fonts.add(font);
        CError* error = reader.open(CString(kBodyFontFile), false);
        if (!error) error = font->read(reader);
        if (error) {
            CSystem::releaseError(error);
            delete object;
            return nullptr;
        }
    }
    return object;
}

// The body fonts, loaded once per program; null (the row skipped with a message) when they are missing.
const CFontObject* bodyFontsOrSkip(benchmark::State& state) {
    static const std::unique_ptr<CFontObject> fonts(loadBodyFonts());
    if (!fonts) state.SkipWithError("the body font was not found (build product_art)");
    return fonts.get();
}

// Draws every item's layer at its position through the image blitter, as the view's draw list does.
void drawItems(const CTextWrapper& wrapper, CLinearBitmap& bitmap, double scale, const TRectI& clip) {
    TImageBlit blit;
    for (const TTextLine* line = wrapper.firstLine(); line; line = line->next) {
        double x = line->x;
        for (const TGlyphItem& item : line->items) {
            if (CImageLayer* layer = item.image->firstLayer()->getScaledCopy(scale)) {
                CLinearBitmap::prepareImage(blit, layer, nullptr, false, 1.0);
                CLinearBitmap::drawImage(bitmap, blit, int32_t(x),
                                         int32_t(line->y + line->imageBaseShift + item.shiftY), clip);
            }
            x += item.advance + (item.isBlank ? line->justifyGap : 0.0);
        }
    }
}

// Args: scale (1 or 2). The laid-out justified text drawn (every item's layer at its position through
// the image blitter, as the view's draw list does) beside a plain loop blitting the same glyphs along
// the raw characters (a new line where the next glyph would overflow) with its blits prepared in
// advance: "ratio" = ours / plain.
void BM_TextDraw(benchmark::State& state) {
    const CFontObject* fonts = bodyFontsOrSkip(state);
    if (!fonts) return;
    const TWorkload w = workload(1);
    const double scale = double(state.range(0));
    CBenchView view;
    view.scale = scale;
    std::unique_ptr<CTextWrapper> wrapper = freshWrapper(view, fonts, w);
    const CFont* regular = fonts->getFont(CFontObject::styleRegular);
    // The plain loop's glyphs: blit records and advances per code, made once.
    std::vector<TImageBlit> blits(256);
    std::vector<double> advances(256, 0.0);
    for (int32_t code = 32; code < 256; ++code) {
        const CImage* image = regular->getImage(code);
        CImageLayer* layer = image ? image->firstLayer() : nullptr;
        if (!layer) continue;
        CLinearBitmap::prepareImage(blits[size_t(code)], layer->getScaledCopy(scale), nullptr, false, 1.0);
        advances[size_t(code)] = std::floor(layer->advance * scale * layer->inverseScale);
    }
    const double lineHeight = wrapper->firstLine() ? wrapper->firstLine()->height : 13.0 * scale;
    CLinearBitmap bitmap;
    if (CError* error =
            bitmap.setSize(uint32_t(w.width), uint32_t(std::ceil(wrapper->textHeight)) + 64, true)) {
        CSystem::releaseError(error);
        state.SkipWithError("no memory for the bitmap");
        return;
    }
    const TRectI clip{0, 0, int32_t(bitmap.width), int32_t(bitmap.height)};
    double ours = 0.0, plain = 0.0;
    for (auto _ : state) {
        const double t0 = threadCpuSeconds();
        drawItems(*wrapper, bitmap, scale, clip);
        const double t1 = threadCpuSeconds();
        double y = 0.0;
        for (const std::string& text : w.texts) {
            double x = 0.0;
            for (char c : text) {
                const double a = advances[uint8_t(c)];
                if (x + a > w.width) {
                    x = 0.0;
                    y += lineHeight;
                }
                CLinearBitmap::drawImage(bitmap, blits[uint8_t(c)], int32_t(x), int32_t(y + 10.0 * scale),
                                         clip);
                x += a;
            }
            y += lineHeight;
        }
        const double t2 = threadCpuSeconds();
        ours += t1 - t0;
        plain += t2 - t1;
    }
    benchmark::DoNotOptimize(bitmap.width);
    state.counters["ratio"] = plain > 0.0 ? ours / plain : 0.0;
}

BENCHMARK(BM_TextDraw)->Arg(1)->Arg(2)->ArgNames({"scale"});

#ifdef QEL_BENCH_PANGO

// Args: scale (1 or 2).
void BM_TextLayoutPango(benchmark::State& state) {
    const CFontObject* fonts = bodyFontsOrSkip(state);
    if (!fonts) return;
    const TWorkload w = workload(1);
    const double scale = double(state.range(0));
    CBenchView view;
    view.scale = scale;
    // The wrapper's width is window pixels; Pango gets the same.
    const double width = w.width;

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width), 64);
    cairo_t* cr = cairo_create(surface);
    PangoFontDescription* face = pango_font_description_from_string(kBodyFace);
    pango_font_description_set_absolute_size(face, kBodyEmPixels * scale * PANGO_SCALE);
    // Drawing: ours into a bitmap, Pango's into an ARGB32 surface, both as tall as the text.
    std::unique_ptr<CTextWrapper> laidOut = freshWrapper(view, fonts, w);
    CLinearBitmap bitmap;
    const uint32_t tall = uint32_t(std::ceil(laidOut->textHeight)) + 64;
    if (CError* error = bitmap.setSize(uint32_t(width), tall, true)) {
        CSystem::releaseError(error);
        state.SkipWithError("no memory for the bitmap");
        return;
    }
    const TRectI clip{0, 0, int32_t(bitmap.width), int32_t(bitmap.height)};
    cairo_surface_t* page = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width), int(tall));
    cairo_t* pageCr = cairo_create(page);
    double ourDraw = 0.0, pangoDraw = 0.0;
    double ours = 0.0, pango = 0.0, oursHeight = 0.0, pangoHeight = 0.0;
    for (auto _ : state) {
        const double t0 = threadCpuSeconds();
        std::unique_ptr<CTextWrapper> wrapper = freshWrapper(view, fonts, w);
        const double t1 = threadCpuSeconds();
        int32_t height = 0;
        std::vector<PangoLayout*> layouts;
        for (const std::string& text : w.texts) {
            PangoLayout* layout = pango_cairo_create_layout(cr);
            pango_layout_set_font_description(layout, face);
            pango_layout_set_width(layout, int(width * PANGO_SCALE));
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
            pango_layout_set_justify(layout, TRUE);
            pango_layout_set_text(layout, text.c_str(), int(text.size()));
            int pw = 0, ph = 0;
            pango_layout_get_pixel_size(layout, &pw, &ph);
            height += ph;
            layouts.push_back(layout);
        }
        const double t2 = threadCpuSeconds();
        drawItems(*wrapper, bitmap, scale, clip);
        const double t3 = threadCpuSeconds();
        double y = 0.0;
        for (PangoLayout* layout : layouts) {
            cairo_move_to(pageCr, 0.0, y);
            pango_cairo_show_layout(pageCr, layout);
            int pw = 0, ph = 0;
            pango_layout_get_pixel_size(layout, &pw, &ph);
            y += ph;
        }
        cairo_surface_flush(page);
        const double t4 = threadCpuSeconds();
        for (PangoLayout* layout : layouts) g_object_unref(layout);
        layouts.clear();
        ours += t1 - t0;
        pango += t2 - t1;
        ourDraw += t3 - t2;
        pangoDraw += t4 - t3;
        oursHeight = wrapper->textHeight;
        pangoHeight = height;
        benchmark::DoNotOptimize(wrapper.get());
    }
    cairo_destroy(pageCr);
    cairo_surface_destroy(page);
    pango_font_description_free(face);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    state.counters["ofPango"] = pango > 0.0 ? ours / pango : 0.0;
    state.counters["drawOfPango"] = pangoDraw > 0.0 ? ourDraw / pangoDraw : 0.0;
    state.counters["oursHeight"] = oursHeight;
    state.counters["pangoHeight"] = pangoHeight;
}

BENCHMARK(BM_TextLayoutPango)->Arg(1)->Arg(2)->ArgNames({"scale"});

#endif

} // namespace
