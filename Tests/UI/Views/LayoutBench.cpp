// bench_ui, layout rows: the layout engine on an editor-sized tree (about 300 areas in 866 x 192: a
// title bar, six panels of inline knob groups with labels and readouts, overlays, a window overlay)
// beside the direct recursive layout of the tests recomputing the whole tree, in the same
// benchmark. Rows: the first solve of a freshly built tree (also with the building), a local change (a
// readout's width in a fixed panel), a wide change (the first panel's width, moving everything to
// its right) and a scale change 1 <-> 2. Counters per iteration: "ratio" (engine time / direct
// time, thread CPU), "changed" (areas whose boxes reached their view), "evals" (programs run),
// "boxes" (box computations), "mismatch" (boxes unequal to the direct layout; 0 expected).
//
// The views row loads the same tree as views ("ui:view") from a compiled document: init of every view,
// its placement attributes, and the root's first layout reaching each view and its tile-cache entry;
// beside it, in the same loop, building the bare areas of the tree and their first solve. Then the
// root's tile cache is rebuilt at 866 x 192 (tiles, bitmaps, the views of each tile). Counters: "ratio"
// (views / bare areas, thread CPU), "rebuild_us" and "ratio_rebuild" (with the rebuild), "views".
#include "Core/CMemoryReader.h"
#include "DocCompiler.h"
#include "Support/BenchClock.h"
#include "UI/CView.h"
#include "UI/CWindowSharedData.h"
#include "UI/CWindowTileCache.h"
#include "UI/Views/DirectLayout.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace qel;
using namespace direct_layout;

struct TEditor {
    CDirectLayout tree;
    int32_t firstPanel = -1;
    int32_t readout = -1; // a readout of the third panel
};

TNode fixed(uint32_t placement, double w, double h) {
    TNode n;
    n.placement = placement;
    n.widthValue = w;
    n.heightValue = h;
    return n;
}

TEditor makeEditor() {
    TEditor e;
    CDirectLayout& t = e.tree;
    t.add(-1, fixed(kPlaceFull, 866, 192));
    TNode title = fixed(kPlaceTop, 0, 24);
    title.widthKind = kSizeFull;
    title.inlineAlignH = -1;
    const int32_t bar = t.add(0, title);
    t.add(bar, fixed(kPlaceInline, 120, 16));
    for (int32_t i = 0; i < 4; ++i) {
        TNode button = fixed(kPlaceInline, 20, 16);
        button.outerLeft = 4;
        t.add(bar, button);
    }
    TNode shade = fixed(kPlaceOverlay, 0, 0);
    shade.widthKind = kSizeFull;
    shade.heightKind = kSizePercent;
    shade.heightValue = 1.0;
    t.add(bar, shade);
    for (int32_t p = 0; p < 6; ++p) {
        TNode panel = fixed(kPlaceLeft, 140, 0);
        panel.heightKind = kSizeFull;
        panel.outerRight = 4;
        panel.innerLeft = panel.innerTop = panel.innerRight = panel.innerBottom = 4;
        const int32_t pi = t.add(0, panel);
        if (p == 0) e.firstPanel = pi;
        TNode header = fixed(kPlaceTop, 0, 16);
        header.widthKind = kSizeFull;
        t.add(t.add(pi, header), fixed(kPlaceInline, 80, 12));
        TNode footer = fixed(kPlaceBottom, 0, 16);
        footer.widthKind = kSizeFull;
        const int32_t fi = t.add(pi, footer);
        for (int32_t b = 0; b < 4; ++b) {
            TNode button = fixed(kPlaceInline, 16, 12);
            button.outerLeft = 2;
            t.add(fi, button);
        }
        for (int32_t k = 0; k < 6; ++k) {
            TNode group = fixed(kPlaceInline, 44, 64);
            group.inlineVertical = true;
            group.newRow = k == 3;
            const int32_t gi = t.add(pi, group);
            t.add(gi, fixed(kPlaceInline, 36, 36));
            t.add(gi, fixed(kPlaceInline, 44, 12));
            const int32_t ri = t.add(gi, fixed(kPlaceInline, 44, 14));
            if (p == 2 && k == 0) e.readout = ri;
            if (p == 5 && k == 5) t.add(ri, fixed(kPlaceWindowOverlay, 120, 20));
            t.add(gi, fixed(kPlaceOverlay, 44, 44));
            TNode mod = fixed(kPlaceOverlay, 6, 6);
            mod.outerLeft = 38;
            t.add(gi, mod);
        }
        TNode frame = fixed(kPlaceOverlay, 0, 0);
        frame.widthKind = frame.heightKind = kSizeFull;
        t.add(pi, frame);
        TNode glow = fixed(kPlaceOverlay, 1.0, 1.0);
        glow.widthKind = glow.heightKind = kSizePercent;
        t.add(pi, glow);
    }
    return e;
}

int64_t mismatches(CDirectLayout& tree, CAreaTree& areas) {
    tree.layout();
    int64_t n = 0;
    for (size_t i = 0; i < tree.nodes.size(); ++i) {
        if (!tree.isVisible(int32_t(i))) continue;
        const TNode& d = tree.nodes[i];
        const CViewArea* a = areas.areas[i].get();
        if (a->value(kSlotWidth) != d.w || a->value(kSlotHeight) != d.h) ++n;
        if (i > 0 && (a->value(kSlotX) != d.x || a->value(kSlotY) != d.y)) ++n;
    }
    return n;
}

struct TTotals {
    double ours = 0, direct = 0;
    int64_t changed = 0, evals = 0, boxes = 0, mismatch = 0;
};

void report(benchmark::State& state, const TTotals& t) {
    const double n = double(state.iterations());
    state.counters["ours_us"] = 1e6 * t.ours / n;
    state.counters["direct_us"] = 1e6 * t.direct / n;
    state.counters["ratio"] = t.direct > 0 ? t.ours / t.direct : 0;
    state.counters["changed"] = double(t.changed) / n;
    state.counters["evals"] = double(t.evals) / n;
    state.counters["boxes"] = double(t.boxes) / n;
    state.counters["mismatch"] = double(t.mismatch);
}

double timeDirect(CDirectLayout& tree) {
    const double start = test::threadCpuSeconds();
    tree.layout();
    benchmark::DoNotOptimize(tree.nodes.back().x);
    return test::threadCpuSeconds() - start;
}

// Arg 0: the first solve alone; arg 1: building the areas and the first solve.
void BM_Layout_FirstSolve(benchmark::State& state) {
    TEditor e = makeEditor();
    const bool withBuild = state.range(0) == 1;
    TTotals t;
    int64_t iteration = 0;
    for (auto _ : state) {
        double start = test::threadCpuSeconds();
        auto* areas = new CAreaTree(e.tree);
        if (!withBuild) start = test::threadCpuSeconds();
        const uint64_t evals = areas->areas[0]->solver->evaluationCount;
        CError::printAndDelete(areas->areas[0]->solve());
        t.ours += test::threadCpuSeconds() - start;
        t.evals += int64_t(areas->areas[0]->solver->evaluationCount - (withBuild ? 0 : evals));
        t.boxes += int64_t(areas->areas[0]->solver->boxComputationCount);
        t.changed += areas->updates;
        t.direct += timeDirect(e.tree);
        if (iteration++ < 2) t.mismatch += mismatches(e.tree, *areas);
        delete areas;
    }
    report(state, t);
    state.counters["areas"] = double(e.tree.nodes.size());
}

// Alternates a change and its undoing, solving after each; the direct layout recomputes the tree.
template <class F> void runChange(benchmark::State& state, TEditor& e, F change) {
    CAreaTree areas(e.tree);
    CError::printAndDelete(areas.areas[0]->solve());
    CViewAreaSolver* solver = areas.areas[0]->solver;
    TTotals t;
    bool flip = false;
    int64_t iteration = 0;
    for (auto _ : state) {
        flip = !flip;
        const int64_t updates = areas.updates;
        const uint64_t evals = solver->evaluationCount, boxes = solver->boxComputationCount;
        const double start = test::threadCpuSeconds();
        change(areas, flip);
        CError::printAndDelete(areas.areas[0]->solve());
        t.ours += test::threadCpuSeconds() - start;
        t.changed += areas.updates - updates;
        t.evals += int64_t(solver->evaluationCount - evals);
        t.boxes += int64_t(solver->boxComputationCount - boxes);
        t.direct += timeDirect(e.tree);
        if (iteration++ < 2) t.mismatch += mismatches(e.tree, areas);
    }
    report(state, t);
    state.counters["areas"] = double(e.tree.nodes.size());
}

void BM_Layout_LocalChange(benchmark::State& state) {
    TEditor e = makeEditor();
    runChange(state, e, [&](CAreaTree& areas, bool flip) {
        e.tree.nodes[size_t(e.readout)].widthValue = flip ? 40 : 44;
        areas.areas[size_t(e.readout)]->setWidth(flip ? 40 : 44);
    });
}

void BM_Layout_WideChange(benchmark::State& state) {
    TEditor e = makeEditor();
    runChange(state, e, [&](CAreaTree& areas, bool flip) {
        e.tree.nodes[size_t(e.firstPanel)].widthValue = flip ? 150 : 140;
        areas.areas[size_t(e.firstPanel)]->setWidth(flip ? 150 : 140);
    });
}

void BM_Layout_ScaleChange(benchmark::State& state) {
    TEditor e = makeEditor();
    runChange(state, e, [&](CAreaTree& areas, bool flip) {
        e.tree.totalScale = flip ? 2 : 1;
        areas.areas[0]->setScaleVariables(flip ? 2 : 1, 1);
    });
}

// --- The tree as views --------------------------------------------------------------------------------

const char* placementWord(uint32_t kind) {
    switch (kind) {
    case kPlaceTop:
        return "top";
    case kPlaceBottom:
        return "bottom";
    case kPlaceLeft:
        return "left";
    case kPlaceRight:
        return "right";
    case kPlaceOverlay:
        return "overlay";
    case kPlaceWindowOverlay:
        return "window-overlay";
    case kPlaceFull:
        return "full";
    default:
        return "inline";
    }
}

std::string sizeText(uint32_t kind, double value) {
    if (kind == kSizeFull) return "full-simple";
    if (kind == kSizePercent) return std::to_string(value * 100) + "%";
    return std::to_string(value);
}

std::string alignWord(int32_t a, bool horizontal) {
    if (a < 0) return horizontal ? "left" : "top";
    if (a > 0) return horizontal ? "right" : "bottom";
    return "center";
}

// One view element per node, with the attributes that give its area what CAreaTree sets directly.
void appendView(const CDirectLayout& tree, int32_t i, std::string& xml) {
    const TNode& n = tree.nodes[size_t(i)];
    xml += "<ui:view name=\"n" + std::to_string(i) + "\"";
    if (i == 0)
        xml += " is-root-view=\"true\"";
    else
        xml += std::string(" placement=\"") + placementWord(n.placement) + "\"";
    xml += " width=\"" + sizeText(n.widthKind, n.widthValue) + "\" height=\"" +
           sizeText(n.heightKind, n.heightValue) + "\"";
    auto border = [&](const char* attr, double l, double t, double r, double b) {
        if (l == 0 && t == 0 && r == 0 && b == 0) return;
        xml += std::string(" ") + attr + "=\"L" + std::to_string(l) + " T" + std::to_string(t) + " R" +
               std::to_string(r) + " B" + std::to_string(b) + "\"";
    };
    border("outer-border", n.outerLeft, n.outerTop, n.outerRight, n.outerBottom);
    border("inner-border", n.innerLeft, n.innerTop, n.innerRight, n.innerBottom);
    if (n.alignH) xml += " alignment-h=\"" + alignWord(n.alignH, true) + "\"";
    if (n.alignV) xml += " alignment-v=\"" + alignWord(n.alignV, false) + "\"";
    if (n.inlineAlignH) xml += " inline-alignment-h=\"" + alignWord(n.inlineAlignH, true) + "\"";
    if (n.inlineAlignV) xml += " inline-alignment-v=\"" + alignWord(n.inlineAlignV, false) + "\"";
    if (n.inlineVertical) xml += " is-inline-vertical=\"true\"";
    if (n.newRow) xml += " is-new-inline-row=\"true\"";
    xml += ">";
    for (int32_t c : n.children) appendView(tree, c, xml);
    xml += "</ui:view>";
}

std::vector<uint8_t> compileEditorViews(const CDirectLayout& tree) {
    std::string xml = "<doc><core:object name=\"ui\"><ui:window-shared-data name=\"window-shared-data\"/>"
                      "</core:object>";
    appendView(tree, 0, xml);
    xml += "</doc>";
    std::vector<uint8_t> bytes;
    const qeldoc::Result result = qeldoc::compileDocument(xml, "editor-views.xml", bytes);
    if (!result.ok) bytes.clear();
    return bytes;
}

void registerViewClasses() {
    static const bool registered = [] {
        for (const CCreatorEntry* table : {coreCreatorTable, windowSharedDataCreatorTable, viewCreatorTable})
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

void BM_Layout_ViewsFirstLayout(benchmark::State& state) {
    registerViewClasses();
    TEditor e = makeEditor();
    const std::vector<uint8_t> bytes = compileEditorViews(e.tree);
    if (bytes.empty()) {
        state.SkipWithError("the views document does not compile");
        return;
    }
    double views = 0, bare = 0, cache = 0;
    int64_t failures = 0;
    for (auto _ : state) {
        auto* top = new CObject();
        top->initRoot(new CNotifyServer());
        double start = test::threadCpuSeconds();
        CMemoryReaderStatic in(bytes.data(), int32_t(bytes.size()));
        if (CError* error = top->loadXMLStream(&in, CString("editor-views"), false)) {
            ++failures;
            CError::printAndDelete(error);
        }
        const double loaded = test::threadCpuSeconds();
        if (auto* rootView = dynamic_cast<CView*>(top->findChild(CString("n0"))))
            rootView->tileCache()->rebuild(rootView, 866, 192, 1.0);
        const double end = test::threadCpuSeconds();
        views += loaded - start;
        cache += end - loaded;
        top->destroy();

        start = test::threadCpuSeconds();
        auto* areas = new CAreaTree(e.tree);
        CError::printAndDelete(areas->areas[0]->solve());
        bare += test::threadCpuSeconds() - start;
        delete areas;
    }
    const double n = double(state.iterations());
    state.counters["views_us"] = 1e6 * views / n;
    state.counters["bare_us"] = 1e6 * bare / n;
    state.counters["rebuild_us"] = 1e6 * cache / n;
    state.counters["ratio_rebuild"] = bare > 0 ? (views + cache) / bare : 0;
    state.counters["ratio"] = bare > 0 ? views / bare : 0;
    state.counters["views"] = double(e.tree.nodes.size());
    state.counters["failures"] = double(failures);
}

BENCHMARK(BM_Layout_FirstSolve)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Layout_ViewsFirstLayout)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Layout_LocalChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Layout_WideChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Layout_ScaleChange)->Unit(benchmark::kMicrosecond);

} // namespace
