// bench_ui, meter and caption rows.
//
// BM_MeterFrames: 400 frames of 40 fps through the editor's two level meters (input and output, two
// channels each; with show-all, sixteen: eight channel groups of two). Per frame one packet with every
// channel's item goes into the visualisation exchange (a real audio interface client whose requests
// go nowhere), which hands the items to the meters' listeners; the meter views (a view on the meter
// base drawing one bar per channel) publish their sum texts and output lists; then every dirty tile of
// the window's tile cache is cleared and its views drawn, as the renderer's paint does. Beside it, in
// the same loop, a plain loop does the same work by hand: the same items, dB, rms and max, the same
// texts through snprintf and the bars filled into one bitmap. Counters: "frame_us" and "loop_us" per
// frame, "ratio" = frame / loop (the target is at most 3), "share_25ms" = the frame's part of a 25 ms
// frame at 40 fps, a breakdown: "exchange_us" (packet to listeners and views, texts included) and
// "paint_us" (dirty marks to tiles, preparation and drawing of the dirty tiles), and "tiles" painted per
// frame.
//
// BM_CaptionDrag: seven shadowed knob-label captions of the product's body font at total scale 2 whose
// texts change in every frame of a drag (the title set, measured and published, the runs built and
// their layers prepared, then drawn into their tiles) beside the same glyph blits in a plain loop
// (blit records prepared once, positions from the same advances). Counter "ratio" = captions / loop
// (the target is at most 1.5); "tiles" painted per frame, and "painted_px" and "loop_px", the pixels
// either path left painted after the last frame (a check that both drew the labels).
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioVizData.h"
#include "Core/CFileReader.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/Numeric.h"
#include "DocCompiler.h"
#include "Other/CFont.h"
#include "Other/CParamInterface.h"
#include "Support/BenchClock.h"
#include "UI/CDynamicPalette.h"
#include "UI/CLevelMeterBase.h"
#include "UI/CLinearBitmap.h"
#include "UI/CValueList.h"
#include "UI/CViewAreaSolver.h"
#include "UI/CVizExchange.h"
#include "UI/CWindowSharedData.h"
#include "UI/CWindowTileCache.h"
#include "UI/Controls/CCaption.h"
#include "UI/ControlsCreators.h"
#include "UI/Resources/CFontObject.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace qel;

constexpr int32_t kFrames = 400;
constexpr double kFps = 40.0;
constexpr double kFrameBudgetUs = 25000.0;
constexpr int32_t kWindowWidth = 866, kWindowHeight = 192;
constexpr uint32_t kBackground = 0xFF262626u;
constexpr const char* kMeterNames[2] = {"meter-in", "meter-out"};
// Bars show -60 dB to 0 dB.
constexpr double kBarFloorDb = -60.0;

// Requests of the audio client go nowhere: the bench feeds the exchange's packets itself.
class CSilentConnector : public CParamInterfaceClientConnector {
public:
    bool sendToBase(const CArray<uint8_t>&) override { return true; }
    static CObject* create() { return new CSilentConnector(); }
};

// A meter view on the base: one bar per channel of its first listener, redrawn when a channel changes.
class CBarMeter : public CLevelMeterBase {
public:
    CBarMeter() { barColour.buildRamp(90, 200, 120, 0.5, 1.0, 0.0); }
    void onChannelValuesChanged(int32_t, int32_t, double) override { invalidate(); }
    bool prepareDraw() override {
        CLevelMeterListener* first = firstListener();
        if (!first) return false;
        const int32_t n = first->getChannelCount();
        while (int32_t(bars.size()) < n) bars.push_back(addDrawArea());
        const double w = lastTotalBox.w / std::max(n, 1), h = lastTotalBox.h;
        for (int32_t c = 0; c < n; ++c) {
            double db = kNoLevelDb;
            first->getChannelLevel(c, false, db);
            const double f = std::clamp((db - kBarFloorDb) / -kBarFloorDb, 0.0, 1.0);
            setDrawArea(bars[size_t(c)], {c * w, h * (1.0 - f), std::max(w - 1.0, 1.0), h * f});
        }
        for (size_t c = size_t(n); c < bars.size(); ++c) clearDrawArea(bars[c]);
        return true;
    }
    void draw(CWindowTile& tile) override {
        for (int32_t area : bars) fillDrawArea(tile, area, &barColour, CColor::kEntries - 1);
    }
    static CObject* create() { return new CBarMeter(); }

    CColor barColour;
    std::vector<int32_t> bars;
};

void registerOnce() {
    static const bool registered = [] {
        static const CCreatorEntry benchTable[] = {
            {"bench:connector", CSilentConnector::create, CObject::initClassInfo},
            {"bench:meter", CBarMeter::create, CLevelMeterBase::initClassInfo},
            {"", nullptr, nullptr}};
        for (const CCreatorEntry* table :
             {coreCreatorTable, windowSharedDataCreatorTable, viewCreatorTable, valueListCreatorTable,
              paletteCreatorTable, resourceObjectCreatorTable, audioInterfaceClientCreatorTable,
              vizExchangeCreatorTable, controlsCreatorTable, benchTable})
            CError::printAndDelete(registerCreatorTable(table));
        // Objects are writable only while a shared object exists.
        auto* shared = new CObject();
        CObject::setSharedObject(shared);
        shared->initRoot(nullptr);
        CError::printAndDelete(shared->init());
        CError::printAndDelete(shared->postInit());
        CError::printAndDelete(shared->initChilds());
        return true;
    }();
    (void)registered;
}

// A loaded tree: "ui" (window shared data, palette, exchange) and the root view "root" with the body.
struct TTree {
    TTree(const std::string& uiBody, const std::string& viewBody) {
        registerOnce();
        const std::string xml =
            "<doc><core:object name=\"ui\"><ui:window-shared-data name=\"window-shared-data\"/>"
            "<ui:value-list-manual name=\"colors\"/>"
            "<ui:dynamic-palette name=\"palette\" color-list=\"ui.colors\">"
            "<ui:dynamic-color name=\"Panel\" palette=\"ui.palette\" gradient-size=\"1\" tone=\"303030\"/>"
            "<ui:dynamic-color name=\"PanelText\" palette=\"ui.palette\" gradient-size=\"1\" "
            "tone=\"f0f0f0\"/>"
            "<ui:dynamic-color name=\"PanelShadow\" palette=\"ui.palette\" gradient-size=\"1\" "
            "tone=\"000000\"/>"
            "</ui:dynamic-palette>" +
            uiBody + "</core:object><ui:view name=\"root\" is-root-view=\"true\" width=\"" +
            std::to_string(kWindowWidth) + "\" height=\"" + std::to_string(kWindowHeight) + "\">" + viewBody +
            "</ui:view></doc>";
        const qeldoc::Result result = qeldoc::compileDocument(xml, "bench.xml", bytes);
        if (!result.ok) {
            error = "the document does not compile: " + result.message;
            return;
        }
        top = new CObject();
        top->initRoot(new CNotifyServer());
        CMemoryReaderStatic in(bytes.data(), int32_t(bytes.size()));
        if (CError* e = top->loadXMLStream(&in, CString("bench"), false)) {
            CString text;
            CError::toString(e, text, true);
            error = text.toStdString();
            return;
        }
        root = dynamic_cast<CView*>(top->findObject(CString("root")));
        if (!root || !root->tileCache()) {
            error = "no root view";
            return;
        }
        root->tileCache()->rebuild(root, kWindowWidth, kWindowHeight, 1.0);
    }
    ~TTree() {
        if (top) top->destroy();
    }
    TTree(const TTree&) = delete;
    TTree& operator=(const TTree&) = delete;

    template <class T> T* at(const char* path) { return dynamic_cast<T*>(top->findObject(CString(path))); }

    // The renderer's frame, on this thread: the views' dirty marks become dirty tiles, then every dirty
    // tile is cleared and its views drawn in z order. Answers the number of tiles painted.
    int32_t paintDirtyTiles() {
        CWindowTileCache* cache = root->tileCache();
        if (CAreaList* list = root->area->solver->takeDirtyList()) {
            for (CViewArea* area : *list) {
                auto* view = dynamic_cast<CView*>(area->owner);
                if (!view) continue;
                if (view->isWhollyDirty)
                    cache->addViewDirtyRect(view->box, view);
                else
                    for (const TRectD& rect : view->dirtyRects) cache->addViewDirtyRect(rect, view);
                view->isWhollyDirty = false;
                view->dirtyRects.clearCount();
            }
            delete list;
        }
        cache->queueDirtyTiles();
        int32_t painted = 0;
        while (CWindowTile* tile = cache->takeTile()) {
            ++painted;
            if (!tile->target) tile->target = tile->dc;
            if (!tile->target) continue;
            for (int32_t r = 0; r < tile->local.h; ++r)
                std::fill_n(tile->target->row(r), tile->local.w, kBackground);
            for (auto& node : tile->viewsByZ)
                for (CView* view : *node.value) {
                    const CViewDrawArea* a = view->drawArea(0);
                    if (!a || !view->hasDrawing) continue;
                    TRectI clip;
                    if (!clipRectToTile(a->clippedRect, tile->window, tile->local, clip)) continue;
                    tile->drawClip = clip;
                    view->drawInTile(*tile);
                }
        }
        cache->dirtyTiles.clear();
        cache->dirty = TRectD{};
        return painted;
    }

    std::vector<uint8_t> bytes;
    CObject* top = nullptr;
    CView* root = nullptr;
    std::string error;
};

// The linear level of channel c of meter m in frame f: a slow wave per channel.
double levelOf(int32_t frame, int32_t meter, int32_t channel) {
    return 0.3 + 0.25 * std::sin(0.05 * frame + 0.7 * channel + 1.3 * meter);
}

// One packet of a frame: per meter, one item per channel (group = channel / 2 with show-all).
void writePacket(CWriteSeqBuffer& out, CWriteSeqBuffer& scratch, int32_t frame, int32_t channels) {
    const double time = frame / kFps;
    (void)out.writeDouble(time);
    for (int32_t m = 0; m < 2; ++m) {
        (void)out.writeUInt32(uint32_t(channels));
        (void)out.writeString(CString(kMeterNames[m]));
        for (int32_t c = 0; c < channels; ++c) {
            CAudioVizDataMeter item;
            item.time = time;
            item.channel = uint32_t(c);
            item.group = uint32_t(channels > 2 ? c / 2 : 0);
            item.level = levelOf(frame, m, c);
            item.peakLevel = std::min(1.0, item.level * 1.4);
            (void)item.writeItem(out, scratch);
        }
    }
    (void)out.writeUInt32(0);
}

// Args: show all channels (0: two channels per meter, 1: sixteen).
void BM_MeterFrames(benchmark::State& state) {
    const bool showAll = state.range(0) == 1;
    const int32_t channels = showAll ? 16 : 2;
    std::string meters;
    for (int32_t m = 0; m < 2; ++m)
        meters += std::string("<bench:meter name=\"m") + std::to_string(m) +
                  "\" placement=\"left\" width=\"40\" " +
                  "height=\"100%\" combo-mode=\"rms\" combo-mode-peak=\"max\" out-format=\"%1.1f\" " +
                  "out-value-list=\"ui.out" + std::to_string(m) + "\" is-always-show-all-channels=\"" +
                  (showAll ? "true" : "false") + "\"><ui:level-meter-listener name=\"l\" viz-name=\"" +
                  kMeterNames[m] + "\"/></bench:meter>";
    TTree tree("<bench:connector name=\"connector\"/>"
               "<audio:interface-client name=\"client\" client-connector=\"ui.connector\"/>"
               "<ui:viz-exchange name=\"viz-exchange\" interface-client=\"ui.client\"/>"
               "<ui:value-list-manual name=\"out0\"/><ui:value-list-manual name=\"out1\"/>",
               meters);
    if (!tree.error.empty()) {
        state.SkipWithError(tree.error.c_str());
        return;
    }
    auto* exchange = tree.at<CVizExchange>("ui.viz-exchange");
    CBarMeter* views[2] = {tree.at<CBarMeter>("root.m0"), tree.at<CBarMeter>("root.m1")};
    if (!exchange || !views[0] || !views[1]) {
        state.SkipWithError("the exchange or a meter is missing");
        return;
    }
    exchange->startViz();
    tree.root->prepareFrame(false);

    // The plain loop's bitmap and colour.
    CLinearBitmap plainBitmap;
    (void)plainBitmap.setSize(kWindowWidth, kWindowHeight, false);
    CColor plainColour;
    plainColour.buildRamp(90, 200, 120, 0.5, 1.0, 0.0);
    std::vector<double> plainPeak(static_cast<size_t>(channels)), plainLevel(static_cast<size_t>(channels));
    char texts[2][16][32];
    char sumTexts[2][2][32];

    double exchangeTime = 0, paintTime = 0, loopTime = 0;
    int64_t tilesPainted = 0;
    int64_t failures = 0;
    std::vector<uint8_t> packetBytes;
    for (auto _ : state) {
        for (int32_t frame = 0; frame < kFrames; ++frame) {
            CWriteSeqBuffer out, scratch;
            writePacket(out, scratch, frame, channels);
            CArray<uint8_t> data;
            out.getData(data);

            double t = test::threadCpuSeconds();
            CMemoryReaderStatic in(data.data, data.size());
            if (CError* error = exchange->processVizData(in)) {
                ++failures;
                CError::printAndDelete(error);
            }
            const double delivered = test::threadCpuSeconds();
            for (CBarMeter* v : views) v->prepareFrame(false);
            tilesPainted += tree.paintDirtyTiles();
            const double painted = test::threadCpuSeconds();
            exchangeTime += delivered - t;
            paintTime += painted - delivered;

            // The plain loop: the same items decoded, in dB, combined, as texts and bars.
            t = test::threadCpuSeconds();
            CMemoryReaderStatic plain(data.data, data.size());
            double time = 0;
            (void)plain.readDouble(&time);
            for (int32_t m = 0; m < 2; ++m) {
                uint32_t count = 0;
                (void)plain.readUInt32(&count);
                CString name;
                (void)plain.readString(name);
                double sum = 0.0, peak = -1e15;
                for (uint32_t i = 0; i < count; ++i) {
                    CAudioVizData* item = nullptr;
                    CError::printAndDelete(CAudioVizData::createFromStream(plain, item));
                    if (!item) continue;
                    const auto* meter = static_cast<const CAudioVizDataMeter*>(item);
                    const size_t c = size_t(meter->channel);
                    plainPeak[c] = meter->peakLevel;
                    plainLevel[c] = meter->level;
                    item->release();
                    std::snprintf(texts[m][c], sizeof texts[m][c], "%1.1f", levelToDb(plainLevel[c]));
                    sum += plainLevel[c] * plainLevel[c];
                    peak = std::max(peak, plainPeak[c]);
                    const double f =
                        std::clamp((levelToDb(plainLevel[c]) - kBarFloorDb) / -kBarFloorDb, 0.0, 1.0);
                    const int32_t w = 40 / channels, h = kWindowHeight;
                    const int32_t top = int32_t(roundHalfAway(h * (1.0 - f)));
                    for (int32_t r = 0; r < h; ++r)
                        std::fill_n(plainBitmap.row(r) + m * 40 + int32_t(c) * w, w, kBackground);
                    plainBitmap.fillRect({m * 40 + int32_t(c) * w, top, std::max(w - 1, 1), h - top},
                                         plainColour, CColor::kEntries - 1, 1.0);
                }
                std::snprintf(sumTexts[m][0], sizeof sumTexts[m][0], "%1.1f", levelToDb(peak));
                std::snprintf(sumTexts[m][1], sizeof sumTexts[m][1], "%1.1f",
                              levelToDb(std::sqrt(sum / std::max<uint32_t>(count, 1))));
            }
            loopTime += test::threadCpuSeconds() - t;
            benchmark::DoNotOptimize(texts);
            benchmark::DoNotOptimize(sumTexts);
            benchmark::ClobberMemory();
        }
    }
    const double frames = double(state.iterations()) * kFrames;
    const double frameUs = 1e6 * (exchangeTime + paintTime) / frames;
    state.counters["frame_us"] = frameUs;
    state.counters["exchange_us"] = 1e6 * exchangeTime / frames;
    state.counters["paint_us"] = 1e6 * paintTime / frames;
    state.counters["loop_us"] = 1e6 * loopTime / frames;
    state.counters["ratio"] = loopTime > 0 ? (exchangeTime + paintTime) / loopTime : 0;
    state.counters["share_25ms"] = frameUs / kFrameBudgetUs;
    state.counters["failures"] = double(failures);
    state.counters["tiles"] = double(tilesPainted) / frames;
}

BENCHMARK(BM_MeterFrames)->Arg(0)->Arg(1)->ArgNames({"show_all"})->Unit(benchmark::kMillisecond);

// The product's body font (build product_art), read into a font object's regular slot.
constexpr char kBodyFontFile[] = QEL_GFX_DIR "/Fonts/base.fnt";
constexpr int32_t kCaptions = 7;
constexpr double kCaptionScale = 2.0;
// Pass offsets of a shadowed caption at scale 2 (the outline, then the smear at 0.75 and 1.5 pixels,
// rounded as the caption rounds them), the text pass last.
constexpr int32_t kPasses[7][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}, {1, 1}, {2, 2}, {0, 0}};

bool loadBodyFont(CFontObject* object) {
    while (object->fonts.count < CFontObject::styleCount) object->fonts.add(nullptr);
    auto* font = new CFont();
    CFileReader reader;
    CError* error = reader.open(CString(kBodyFontFile), false);
    if (!error) error = font->read(reader);
    if (error) {
        CError::printAndDelete(error);
        delete font;
        return false;
    }
    delete object->fonts[CFontObject::styleRegular];
    object->fonts[CFontObject::styleRegular] = font;
    return true;
}

// The label of knob k in frame f of a drag.
void labelText(char* text, size_t size, int32_t frame, int32_t k) {
    std::snprintf(text, size, "%.1f dB", -24.0 + 0.1 * ((frame * 7 + k * 13) % 480));
}

void BM_CaptionDrag(benchmark::State& state) {
    std::string captions;
    for (int32_t k = 0; k < kCaptions; ++k)
        captions += "<ui:caption name=\"c" + std::to_string(k) +
                    "\" placement=\"left\" width=\"100\" height=\"20\" font-name=\"ui.fnt\" "
                    "text-color=\"Text\" shadow-color=\"Shadow\" text-alignment=\"center\" "
                    "text-alignment-v=\"center\"/>";
    TTree tree("<font name=\"fnt\"/>", captions);
    if (!tree.error.empty()) {
        state.SkipWithError(tree.error.c_str());
        return;
    }
    auto* fontObject = tree.at<CFontObject>("ui.fnt");
    if (!fontObject || !loadBodyFont(fontObject)) {
        state.SkipWithError("the body font was not found (build product_art)");
        return;
    }
    // The window at total scale 2: the boxes laid out again, the tiles rebuilt.
    tree.root->area->windowScale->totalScale = kCaptionScale;
    tree.root->area->setScaleVariables(kCaptionScale, 1.0);
    CError::printAndDelete(tree.root->updateLayout());
    tree.root->tileCache()->rebuild(tree.root, kWindowWidth * kCaptionScale, kWindowHeight * kCaptionScale,
                                    kCaptionScale);
    tree.root->prepareFrame(false);
    CCaption* views[kCaptions];
    for (int32_t k = 0; k < kCaptions; ++k) {
        views[k] = tree.at<CCaption>(("root.c" + std::to_string(k)).c_str());
        if (!views[k]) {
            state.SkipWithError("a caption is missing");
            return;
        }
    }
    CWindowSharedData* shared = tree.at<CWindowSharedData>("ui.window-shared-data");

    // The plain loop: blit records per code for the shadow and the text colour, made once.
    const CFont* font = fontObject->getFont(CFontObject::styleRegular);
    auto* palette = tree.at<CDynamicPalette>("ui.palette");
    const CColor* shadowColour = palette->getColor(CString("PanelShadow"), 0.0);
    const CColor* textColour = palette->getColor(CString("PanelText"), 0.0);
    std::vector<TImageBlit> shadowBlits(128), textBlits(128);
    std::vector<double> advances(128, 0.0), lastAdvances(128, 0.0);
    for (int32_t code = 32; code < 128; ++code) {
        const CImageLayer* glyph = font->getGlyph(code);
        if (!glyph) continue;
        CImageLayer* copy = const_cast<CImageLayer*>(glyph)->getScaledCopy(kCaptionScale);
        CLinearBitmap::prepareImage(shadowBlits[size_t(code)], copy, shadowColour, false, 1.0);
        CLinearBitmap::prepareImage(textBlits[size_t(code)], copy, textColour, false, 1.0);
        advances[size_t(code)] = std::floor(kCaptionScale * glyph->advance * glyph->inverseScale);
        lastAdvances[size_t(code)] = roundHalfAway(kCaptionScale * glyph->advance * glyph->inverseScale);
    }
    CLinearBitmap plainBitmap;
    (void)plainBitmap.setSize(uint32_t(kWindowWidth * kCaptionScale), uint32_t(kWindowHeight * kCaptionScale),
                              false);
    const TRectI plainClip{0, 0, int32_t(plainBitmap.width), int32_t(plainBitmap.height)};
    for (int32_t r = 0; r < plainClip.h; ++r) std::fill_n(plainBitmap.row(r), plainClip.w, kBackground);

    double captionTime = 0, loopTime = 0;
    int64_t tilesPainted = 0;
    int32_t frame = 0;
    char text[32];
    for (auto _ : state) {
        for (int32_t f = 0; f < kFrames; ++f, ++frame) {
            double t = test::threadCpuSeconds();
            for (int32_t k = 0; k < kCaptions; ++k) {
                labelText(text, sizeof text, frame, k);
                CError::printAndDelete(views[k]->setAttribute(CString(kAttrTitle), CString(text), true));
                views[k]->prepareFrame(false);
            }
            shared->prepareScaledImages(0);
            tilesPainted += tree.paintDirtyTiles();
            captionTime += test::threadCpuSeconds() - t;

            t = test::threadCpuSeconds();
            for (int32_t k = 0; k < kCaptions; ++k) {
                labelText(text, sizeof text, frame, k);
                const CCaptionText& c = views[k]->caption;
                const int32_t length = int32_t(std::strlen(text));
                double width = 0.0;
                for (int32_t i = 0; i < length; ++i)
                    width += i + 1 < length ? advances[size_t(text[i])] : lastAdvances[size_t(text[i])];
                const int32_t bx = int32_t(c.boxX), by = int32_t(c.boxY);
                for (int32_t r = by; r < by + int32_t(c.boxHeight); ++r)
                    std::fill_n(plainBitmap.row(r) + bx, int32_t(c.boxWidth), kBackground);
                const int32_t x0 = bx + int32_t(std::max(0.0, (c.boxWidth - width) / 2.0));
                const int32_t baseline =
                    by +
                    int32_t(roundHalfAway((c.boxHeight - c.textHeight) / 2.0 + kCaptionScale * font->ascent));
                for (const auto& pass : kPasses) {
                    const std::vector<TImageBlit>& blits =
                        pass[0] == 0 && pass[1] == 0 ? textBlits : shadowBlits;
                    double x = x0;
                    for (int32_t i = 0; i < length; ++i) {
                        const size_t code = size_t(text[i]);
                        CLinearBitmap::drawImage(plainBitmap, blits[code], int32_t(x) + pass[0],
                                                 baseline + pass[1], plainClip);
                        x += i + 1 < length ? advances[code] : lastAdvances[code];
                    }
                }
            }
            loopTime += test::threadCpuSeconds() - t;
            benchmark::ClobberMemory();
        }
    }
    // Both paths painted the same amount of glyph pixels in the last frame.
    int64_t paintedTiles = 0, paintedLoop = 0;
    for (CWindowTile* tile : tree.root->tileCache()->tiles)
        if (tile->target)
            for (int32_t r = 0; r < tile->local.h; ++r)
                for (int32_t x = 0; x < tile->local.w; ++x)
                    paintedTiles += tile->target->row(r)[x] != kBackground;
    for (uint32_t r = 0; r < plainBitmap.height; ++r)
        for (uint32_t x = 0; x < plainBitmap.width; ++x)
            paintedLoop += plainBitmap.row(int32_t(r))[x] != kBackground;
    state.counters["painted_px"] = double(paintedTiles);
    state.counters["loop_px"] = double(paintedLoop);
    const double frames = double(state.iterations()) * kFrames;
    state.counters["captions_us"] = 1e6 * captionTime / frames;
    state.counters["tiles"] = double(tilesPainted) / frames;
    state.counters["loop_us"] = 1e6 * loopTime / frames;
    state.counters["ratio"] = loopTime > 0 ? captionTime / loopTime : 0;
}

BENCHMARK(BM_CaptionDrag)->Unit(benchmark::kMillisecond);

} // namespace
