// The view object on trees from inline documents: its events and attributes, the three init errors, the
// window events (skipped without a window), the automatic scroll ratios and "update-scroller",
// "view-area-update" only on change, the gradient animation (its curve, the spread to descendants, the
// reset at the next frame) sharing the window's "render" with the state morphs, and the dirty clip box
// of a view that leaves.
#include "Core/Numeric.h"
#include "UI/CViewColorTable.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "ViewTestSupport.h"

#include <gmock/gmock.h>

#include <cmath>
#include <string>
#include <vector>

namespace qel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char* kTagWindowProbe = "test:window";
constexpr const char* kTagBareView = "test:bare-view";
constexpr const char* kTagMeasuringView = "test:measuring-view";
constexpr char kErrMeasureFailed[] = "Measuring failed.";

// A window that records the events views run on it.
class CWindowProbe : public CObject {
public:
    // One list for every probe, kept in a function static, so what was heard stays readable after
    // the window or its tree is gone. It also carries over from test to test unless cleared, which
    // is why SetUp empties it and the tests clear it between steps.
    static std::vector<std::string>& heard() {
        static std::vector<std::string> list;
        return list;
    }
    [[nodiscard]] CError* onCloseWindow() { return note(kEventCloseWindow); }
    [[nodiscard]] CError* onMinimizeWindow() { return note(kEventMinimizeWindow); }
    [[nodiscard]] CError* onContentReady() { return note(kEventContentReady); }
    [[nodiscard]] CError* onUpdateWindowBounds() { return note(kEventUpdateWindowBounds); }
    QEL_EVENT_BINDING(CWindowProbe, onCloseWindow)
    QEL_EVENT_BINDING(CWindowProbe, onMinimizeWindow)
    QEL_EVENT_BINDING(CWindowProbe, onContentReady)
    QEL_EVENT_BINDING(CWindowProbe, onUpdateWindowBounds)
    static void initClassInfo(CClassInfo* info) {
        // The base class fills the class info first, and the four window events are then bound on
        // top of what it registered.
        CObject::initClassInfo(info);
        info->bindEvent(kEventCloseWindow, &onCloseWindow_binding);
        info->bindEvent(kEventMinimizeWindow, &onMinimizeWindow_binding);
        info->bindEvent(kEventContentReady, &onContentReady_binding);
        info->bindEvent(kEventUpdateWindowBounds, &onUpdateWindowBounds_binding);
    }
    static CObject* create() { return new CWindowProbe(); }

private:
    // Records the event name in order of arrival and returns null, which means success, so a view
    // that runs an event on the window sees no error from it.
    static CError* note(const char* name) {
        heard().push_back(name);
        return nullptr;
    }
};

// A placement view of the chain that is not a qel::CView.
class CBareView : public CViewBase {
public:
    // Does nothing, as the view only has to stand in the tree as a root or parent. Being a
    // CViewBase but no CView is what makes the two lookup errors of the init test appear.
    void invalidateRect(const TRectD&, CViewBasePlacement*) override {}
    [[nodiscard]] CError* requestRelayout() override { return nullptr; }
    static CObject* create() { return new CBareView(); }
};

// A view that counts its content measurements and fails them on request.
class CMeasuringView : public CView {
public:
    [[nodiscard]] CError* onViewAreaAttach() override {
        // Counted before the failure check, so a measurement that fails is counted too.
        ++measured;
        if (failMeasuring) return QEL_RAISE_IN(getFullName(), kErrMeasureFailed);
        return nullptr;
    }
    static CObject* create() { return new CMeasuringView(); }
    int32_t measured = 0;
    bool failMeasuring = false;
};

// Fixture for the view object. It adds the three test tags to the view chain's loader and offers
// two more ways to load: loadTree for a document whose root view and window the test writes
// itself, and loadInto for a fragment placed under an object that already exists.
class ViewObject : public ViewChainTest {
protected:
    void SetUp() override {
        static const CCreatorEntry table[] = {
            {kTagWindowProbe, CWindowProbe::create, CWindowProbe::initClassInfo},
            {kTagBareView, CBareView::create, CViewBaseCtlEvents::initClassInfo},
            {kTagMeasuringView, CMeasuringView::create, CView::initClassInfo},
            {"", nullptr, nullptr}};
        // The tags must be known before a document uses them. The table is static, so the same
        // entries stay in place for every test of the run; the last one, without functions, closes
        // it.
        ASSERT_EQ(registerCreatorTablesOnce({resourceObjectCreatorTable, table}), "");
        ViewChainTest::SetUp();
        CWindowProbe::heard().clear();
    }

    // "ui" as loadViews makes it, without a window, then rootXml (whose window, if any, it names).
    std::string loadTree(const std::string& rootXml) {
        // The "ui" object stands before rootXml in the document, so paths such as "ui.target" and
        // "ui.colors" name objects that are made ahead of the views.
        const std::string error =
            load("<doc><core:object name=\"ui\"><ui:window-shared-data name=\"window-shared-data\"/>"
                 "<ui:value-list-manual name=\"colors\"/>"
                 "<ui:dynamic-palette name=\"palette\" color-list=\"ui.colors\"/>"
                 "<test:hook name=\"target\"/></core:object>" +
                 rootXml + "</doc>");
        // Taken from the new tree on each load and before the error is returned, so a test that
        // sets the frame time through it works on the tree loaded last.
        shared_ = at<CWindowSharedData>("ui.window-shared-data");
        return error;
    }
    // Loads a document fragment into parent (its objects run their init phases there).
    std::string loadInto(CObject* parent, const std::string& xml) {
        // The fragment gets its own "doc" element, so it may hold several objects. No bytes means
        // that the fragment did not compile, and this is reported as text rather than handed to
        // the reader.
        const std::vector<uint8_t> bytes = compileInline("<doc>" + xml + "</doc>");
        if (bytes.empty()) return "document does not compile";
        CMemoryReader in(bytes.data(), int32_t(bytes.size()));
        return errorText(parent->loadXMLStream(&in, S("inline"), false));
    }
    // The hook "ui.target" pings on every event of the view.
    void listenWith(CView* v, const char* event) {
        // Each event heard becomes one more entry in CHook::pings(), whichever view sent it. Tests
        // that listen to several events or views can therefore tell them apart only by the change
        // in the count.
        at<CHook>("ui.target")->listenObject(v->getFullName(), S(event), S(kEventPing));
    }
    // Looks in the view's own listening table, first for the window's path and then for "render"
    // under it. A path without an entry gives false. The path is a parameter because trees from
    // loadTree choose their window themselves.
    bool hearsWindowRender(CView* v, const char* windowPath) const {
        const auto* node = v->listens.find(S(windowPath));
        return node && node->value.find(S(kEventRender)) != nullptr;
    }
    // Reads the position from the colour table, not from the view, so views that share a table
    // report the same value by construction.
    static double gradient(CView* v) { return v->colorTable->gradientPosition; }
};

// Checks the class info behind both tags: each event must be present with the right parameter
// flag, and each attribute must be registered. A view is then made from the second tag to show
// that it is a working CView with the base colour "Panel".
TEST_F(ViewObject, BothTagsMakeAViewWithElevenEventsAndFiveAttributes) {
    for (const char* tag : {kTagView, kTagMultichangeDisplayItem}) {
        SCOPED_TRACE(tag);
        const TCreatorRecord* record = findCreator(S(tag));
        ASSERT_NE(record, nullptr);
        const struct {
            const char* name;
            bool takesParams;
        } events[] = {{kEventCloseWindow, false},
                      {kEventDropFiles, true},
                      {CDynamicPalette::kEventDynamicPaletteUpdated, false},
                      {kEventGradientTimer, false},
                      {kEventMinimizeWindow, false},
                      {kEventPreCloseWindow, true},
                      {kEventPopupClosed, false},
                      {kEventPopupCreated, true},
                      {kEventPopupResult, true},
                      {kEventPopupToggle, true},
                      {kEventRequestViewAreaUpdates, false}};
        for (const auto& e : events) {
            SCOPED_TRACE(e.name);
            const TEventEntry* entry = record->classInfo->findEvent(S(e.name));
            ASSERT_NE(entry, nullptr);
            // The flag decides whether a handler is given event parameters, so a wrong one matters
            // even when the event itself is found.
            EXPECT_EQ(entry->takesParams != 0, e.takesParams);
        }
        for (const char* attr :
             {kAttrColor, kAttrDebugArea, kAttrImageSet, kAttrImageSetRange, kAttrIsGradientAnimated}) {
            SCOPED_TRACE(attr);
            EXPECT_NE(record->classInfo->findAttribute(S(attr)), nullptr);
        }
    }
    ASSERT_EQ(loadViews("width=\"100\" height=\"100\"",
                        "<ui:multichange-display-item name=\"m\" width=\"20\" height=\"10\"/>"),
              "");
    CView* m = view("root.m");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->colorTable->baseColor.toStdString(), "Panel");
    CEventParams files;
    files.findOrInsertC("files")->value.setString(S("/tmp/a.wav"));
    // Nothing in this tree handles the dropped file; the event must still succeed and not be
    // reported as an error.
    EXPECT_EQ(errorText(m->runEvent(S(kEventDropFiles), &files)), "");
}

// Each case puts a view "v" where exactly one lookup of its init fails: the shared colour path
// names a hook, the root is a CBareView, or the direct parent is one under a proper root.
TEST_F(ViewObject, InitFailsWithoutSharedColourRootViewOrViewParent) {
    struct Case {
        const char* trace;
        const char* rootXml;
        const char* message;
    };
    for (const Case& c :
         {Case{"shared-color names no view",
               "<ui:view name=\"root\" is-root-view=\"true\"><ui:view name=\"v\" shared-color=\"ui.target\"/>"
               "</ui:view>",
               "Unable to find shared color."},
          Case{"root view is not a view object",
               "<test:bare-view name=\"root\" is-root-view=\"true\"><ui:view name=\"v\"/></test:bare-view>",
               "Unable to find root view."},
          Case{"parent is not a view object",
               "<ui:view name=\"root\" is-root-view=\"true\"><test:bare-view name=\"bare\">"
               "<ui:view name=\"v\"/></test:bare-view></ui:view>",
               "Unable to find sector map."}}) {
        SCOPED_TRACE(c.trace);
        const std::string error = loadTree(c.rootXml);
        EXPECT_THAT(error, HasSubstr(c.message));
        EXPECT_THAT(error, HasSubstr("Sources/UI/CView"));
        // The error must name the view whose init failed, not only the cause, so that a broken
        // document can be traced to its element.
        EXPECT_THAT(error, HasSubstr(".v"));
        // The cases reuse the names "root" and "v", so the failed tree has to go before the next
        // one is loaded.
        dropViews();
    }
}

TEST_F(ViewObject, WindowEventsReachTheWindowAndAreSkippedWithoutOne) {
    ASSERT_EQ(
        loadTree("<ui:view name=\"root\" is-root-view=\"true\" window=\"root.window\" width=\"100\" "
                 "height=\"50\" is-window-draggable=\"true\"><ui:view name=\"v\" width=\"10\" "
                 "height=\"10\" is-window-draggable=\"true\"/><test:window name=\"window\"/></ui:view>"),
        "");
    // Only the root view reads "is-window-draggable".
    EXPECT_TRUE(view("root")->isWindowDraggable);
    EXPECT_FALSE(view("root.v")->isWindowDraggable);
    // The first layout told the window its bounds, then the content was ready.
    EXPECT_THAT(CWindowProbe::heard(), ElementsAre(kEventUpdateWindowBounds, kEventContentReady));
    // Drops what the load itself caused, so the next check sees only the two events run on "v".
    // They are run on the child, which shows that it reaches the window named by the root view.
    CWindowProbe::heard().clear();
    CView* v = view("root.v");
    EXPECT_EQ(errorText(v->runEvent(S(kEventCloseWindow))), "");
    EXPECT_EQ(errorText(v->runEvent(S(kEventMinimizeWindow))), "");
    EXPECT_THAT(CWindowProbe::heard(), ElementsAre(kEventCloseWindow, kEventMinimizeWindow));
    CWindowProbe::heard().clear();
    ASSERT_EQ(set(view("root"), kAttrWidth, "120"), "");
    ASSERT_EQ(errorText(view("root")->updateLayout()), "");
    // Going from width 100 to 120 reports the bounds once more, but content-ready is not repeated:
    // it belongs to the first layout only.
    EXPECT_THAT(CWindowProbe::heard(), ElementsAre(kEventUpdateWindowBounds));

    // No window: the same events succeed and nothing is run.
    dropViews();
    CWindowProbe::heard().clear();
    // "root.none" is a path that no object has, so the window attribute is set but leads nowhere.
    // The list must stay empty through the load as well as through the two events.
    ASSERT_EQ(loadTree("<ui:view name=\"root\" is-root-view=\"true\" window=\"root.none\" width=\"100\" "
                       "height=\"50\"><ui:view name=\"v\" width=\"10\" height=\"10\"/></ui:view>"),
              "");
    v = view("root.v");
    EXPECT_EQ(errorText(v->runEvent(S(kEventCloseWindow))), "");
    EXPECT_EQ(errorText(v->runEvent(S(kEventMinimizeWindow))), "");
    EXPECT_THAT(CWindowProbe::heard(), IsEmpty());
}

// Worked through for the first case: 100 / 400 gives the ratio 0.25, and an offset of 0.9 would
// show content past the end, so it becomes 1 - 0.25 = 0.75. With 199 of 200 the ratio 0.995 is
// rounded to 1, yet the offset is limited by the unrounded value to 0.005. With 99 of 100 the
// ratio is 0.99, which is not above the limit and stays.
TEST_F(ViewObject, AutoRatioIsTheVisiblePartOfTheContent) {
    struct Case {
        const char* trace;
        const char* attrs;
        double ratioX, offsetX, ratioY;
    };
    // ratio = visible / compact, clamped to [0, 1]; 1 above 0.99 and for a compact size below 1; the
    // offset is pulled back to 1 - ratio (the ratio before that rounding).
    for (const Case& c : {
             Case{"100 of 400, offset 0.9", "width=\"100\" compact-width=\"400\" offset-x=\"0.9\"", 0.25,
                  0.75, 1},
             Case{"100 of 400, offset 0.5", "width=\"100\" compact-width=\"400\" offset-x=\"0.5\"", 0.25, 0.5,
                  1},
             Case{"compact 0.5", "width=\"100\" compact-width=\"0.5\" offset-x=\"0.3\"", 1, 0, 1},
             Case{"199 of 200", "width=\"199\" compact-width=\"200\" offset-x=\"0.9\"", 1, 1 - 0.995, 1},
             Case{"99 of 100", "width=\"99\" compact-width=\"100\"", 0.99, 0, 1},
             Case{"height 50 of 200", "width=\"100\" compact-width=\"100\" compact-height=\"200\"", 1, 0,
                  0.25},
         }) {
        SCOPED_TRACE(c.trace);
        ASSERT_EQ(loadViews("width=\"300\" height=\"100\"",
                            std::string("<ui:view name=\"s\" is-scrollable=\"true\" is-auto-ratio-x=\"true\" "
                                        "is-auto-ratio-y=\"true\" height=\"50\" ") +
                                c.attrs + "/>"),
                  "");
        CView* s = view("root.s");
        EXPECT_DOUBLE_EQ(s->getAttrReal(kAttrRatioX), c.ratioX);
        EXPECT_DOUBLE_EQ(s->getAttrReal(kAttrOffsetX), c.offsetX);
        EXPECT_DOUBLE_EQ(s->getAttrReal(kAttrRatioY), c.ratioY);
        // The clip box must follow the final ratio: at 0.25 it is a quarter of the total width,
        // and at 1 the two widths are equal.
        EXPECT_DOUBLE_EQ(s->area->clipBox.width, s->area->totalBox.width * c.ratioX);
        dropViews();
    }
}

TEST_F(ViewObject, LayoutUpdatesPostViewAreaUpdateOnlyOnChangeAndAlwaysUpdateScroller) {
    ASSERT_EQ(loadViews("width=\"300\" height=\"100\"",
                        "<ui:view name=\"s\" is-scrollable=\"true\" width=\"100\" height=\"50\"/>"
                        "<ui:view name=\"p\" width=\"100\" height=\"50\"/>"),
              "");
    CView* s = view("root.s");
    CView* p = view("root.p");
    // Run before the hook listens, so that events it may cause are not part of the counts below.
    ASSERT_EQ(errorText(s->runEvent(S(kEventRequestViewAreaUpdates))), "");
    listenWith(s, kEventViewAreaUpdate);
    listenWith(s, kEventUpdateScroller);
    listenWith(p, kEventUpdateScroller);
    auto count = [] { return CHook::pings().size(); };
    const TAreaRect total = s->area->totalBox;
    const TAreaRect clip = s->area->clipBox;
    // The same boxes again: the scroller is told, the view's own listeners are not.
    ASSERT_EQ(errorText(s->handleViewAreaUpdate(total, clip)), "");
    EXPECT_EQ(count(), 1u);
    // One number moved by more than the relative tolerance: both.
    TAreaRect wider = total;
    // On a width of 100 this adds only 1e-10, which is still a change. The count then rises by
    // two, from 1 to 3: one view-area-update and one update-scroller.
    wider.width = total.width * (1 + 1e-12);
    ASSERT_EQ(errorText(s->handleViewAreaUpdate(wider, clip)), "");
    EXPECT_EQ(count(), 3u);
    // The box just handed in is remembered exactly; the next update is compared with it.
    EXPECT_EQ(s->lastTotalBox.w, wider.width);
    // Through the layout: a new width posts once; a plain view posts no scroller update.
    CHook::pings().clear();
    ASSERT_EQ(set(s, kAttrWidth, "120"), "");
    ASSERT_EQ(errorText(s->updateLayout()), "");
    // Two pings are one of each event. A higher count would mean that a single layout pass posted
    // the same change twice.
    EXPECT_EQ(count(), 2u);
    EXPECT_EQ(s->box.w, 120);
    ASSERT_EQ(set(p, kAttrWidth, "120"), "");
    ASSERT_EQ(errorText(p->updateLayout()), "");
    // The hook listens to "p" for update-scroller only, so the unchanged count shows that a view
    // that is not scrollable never sent it.
    EXPECT_EQ(count(), 2u);
}

TEST_F(ViewObject, AttributesDebugAreaImageSetAndRange) {
    ASSERT_EQ(loadViews("width=\"100\" height=\"100\"",
                        "<test:measuring-view name=\"v\" width=\"10\" height=\"10\"/>"
                        "<imageset name=\"set\"/>"),
              "");
    auto* v = dynamic_cast<CMeasuringView*>(view("root.v"));
    ASSERT_NE(v, nullptr);
    EXPECT_FALSE(v->isDebugArea);
    ASSERT_EQ(set(v, kAttrDebugArea, "true"), "");
    EXPECT_TRUE(v->isDebugArea);
    // Text that is no boolean is accepted without an error and reads as false; it does not keep
    // the earlier true.
    ASSERT_EQ(set(v, kAttrDebugArea, "nonsense"), "");
    EXPECT_FALSE(v->isDebugArea);

    auto* setObject = at<CImageSetObject>("root.set");
    ASSERT_NE(setObject, nullptr);
    setObject->imageSet = new CImageSet();
    ASSERT_EQ(set(v, kAttrImageSet, "root.set"), "");
    EXPECT_EQ(v->imageSet, setObject->imageSet);
    // A path naming nothing, or no image set, fails and keeps the set.
    for (const char* path : {"root.none", "ui.target"}) {
        SCOPED_TRACE(path);
        // "root.none" finds no object, while "ui.target" finds one of the wrong kind. Both must
        // return an error before the stored pointer is touched.
        EXPECT_THAT(set(v, kAttrImageSet, path), HasSubstr("Sources/UI/CView"));
        EXPECT_EQ(v->imageSet, setObject->imageSet);
    }

    // A new range measures the content again; a failed measurement is the handler's error.
    const int32_t before = v->measured;
    // The count is compared with the value taken just before, since the layout at load may have
    // measured any number of times.
    ASSERT_EQ(set(v, kAttrImageSetRange, "Pressed"), "");
    EXPECT_EQ(v->measured, before + 1);
    v->failMeasuring = true;
    const std::string error = set(v, kAttrImageSetRange, "Idle");
    EXPECT_THAT(error, HasSubstr(kErrMeasureFailed));
    EXPECT_THAT(error, HasSubstr("Sources/UI/CView"));
}

// "g" shares the colour table of "p", its grandparent, while "c" has its own. The flag therefore
// has to spread through the tree, not through the tables, and "other", a sibling of "p", must stay
// out of it.
TEST_F(ViewObject, GradientRunsItsCurveOnEveryDescendantAndResetsAtTheNextFrameOff) {
    ASSERT_EQ(
        loadViews("width=\"100\" height=\"100\"",
                  "<ui:view name=\"p\"><ui:view name=\"c\"><ui:view name=\"g\" shared-color=\"root.p\"/>"
                  "</ui:view></ui:view><ui:view name=\"other\"/>"),
        "");
    CView* p = view("root.p");
    CView* c = view("root.p.c");
    CView* g = view("root.p.c.g");
    CView* other = view("root.other");
    const double start = 2.0;
    // Set before the animation is turned on, because the curve counts from the frame time at that
    // moment.
    setTime(start);
    ASSERT_EQ(set(p, kAttrIsGradientAnimated, "true"), "");
    for (CView* v : {p, c, g}) {
        SCOPED_TRACE(v->getFullName().toStdString());
        EXPECT_TRUE(v->isGradientAnimated);
        EXPECT_TRUE(v->getAttrBool(kAttrIsGradientAnimated));
        EXPECT_TRUE(hearsRender(v));
    }
    EXPECT_FALSE(other->isGradientAnimated);
    // p = sin(t x 20 / pi - pi / 2) / 2 + 1 / 2: 0 at the start, 1/2 at pi^2/40, 1 at pi^2/20, back
    // to 0 at pi^2/10.
    const struct {
        double t, p;
    } steps[] = {
        {0.0, 0.0}, {kPi * kPi / 40, 0.5}, {kPi * kPi / 20, 1.0}, {0.1, 0.5 - 0.5 * std::cos(2.0 / kPi)}};
    // The last step goes back to +0.1 s after +0.49 s. This works because the position is computed
    // from the time since the start and not added up frame by frame: at 0.1 the curve gives 0.5 -
    // 0.5 x cos(0.637), about 0.098.
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << "frame at +" << s.t << " s");
        // Cleared before each frame, so a dirty table afterwards is the work of this frame. The
        // first frame is left out of the check because its position is 0, the same as at rest.
        p->colorTable->isDirty = false;
        frame(start + s.t);
        EXPECT_NEAR(gradient(p), s.p, 1e-12);
        EXPECT_NEAR(gradient(c), s.p, 1e-12);
        if (s.t > 0) {
            EXPECT_TRUE(p->colorTable->isDirty);
        }
    }
    // An unchanged position leaves the table clean.
    p->colorTable->isDirty = false;
    // The same frame time as the last step, so the computed position is equal and no colours need
    // to be resolved again.
    frame(start + 0.1);
    EXPECT_FALSE(p->colorTable->isDirty);

    // Off: the flags at once, the positions at the next frame, which also ends the listening.
    ASSERT_EQ(set(p, kAttrIsGradientAnimated, "false"), "");
    for (CView* v : {p, c, g}) EXPECT_FALSE(v->isGradientAnimated);
    // Still at about 0.098 from the last frame. Turning the animation off must not reset it here,
    // and the view has to keep listening, or the frame that does the reset would not reach it.
    EXPECT_GT(gradient(c), 0.0);
    EXPECT_TRUE(hearsRender(c));
    frame(start + 0.2);
    for (CView* v : {p, c, g}) {
        SCOPED_TRACE(v->getFullName().toStdString());
        EXPECT_EQ(gradient(v), 0.0);
        EXPECT_FALSE(hearsRender(v));
    }

    // A view made under an animated parent joins; the same value again changes nothing.
    ASSERT_EQ(set(p, kAttrIsGradientAnimated, "true"), "");
    // The parent is "c", which is animated only through "p", so joining has to work from an
    // inherited flag too.
    ASSERT_EQ(loadInto(c, "<ui:view name=\"late\"/>"), "");
    CView* late = view("root.p.c.late");
    ASSERT_NE(late, nullptr);
    EXPECT_TRUE(late->isGradientAnimated);
    EXPECT_TRUE(hearsRender(late));
    const double startedAt = p->gradientStartTime;
    setTime(start + 5);
    // "1" reads as true, which is already the value. The clock has moved on by then, so a restart
    // would show up as a new start time and a visible jump of the gradient.
    ASSERT_EQ(set(p, kAttrIsGradientAnimated, "1"), "");
    EXPECT_EQ(p->gradientStartTime, startedAt);
}

// A view has a single "render" listener, and renderReasons holds one bit for each user of it.
// Ending one user may clear only its own bit; the listener goes when none is left.
TEST_F(ViewObject, MorphsAndGradientShareTheRenderListenerWithoutStoppingEachOther) {
    ASSERT_EQ(
        loadViews("width=\"100\" height=\"100\"",
                  "<ui:view name=\"f\" opacity=\"0.2\">"
                  "  <ui:view-state name=\"on\" state-name=\"on\" state-attrs=\"opacity\" opacity=\"1\" "
                  "duration=\"0.5\"/>"
                  "  <ui:view-command name=\"ready\" on-event=\"state-ready\" run-event=\"ping\" "
                  "run-event-target=\"ui.target\"/></ui:view>"),
        "");
    CView* f = view("root.f");
    setTime(0.0);
    ASSERT_EQ(set(f, kAttrIsGradientAnimated, "true"), "");
    ASSERT_EQ(errorText(f->setState(S("on"), false)), "");
    EXPECT_EQ(f->renderReasons, kRenderForMorphs | kRenderForGradient);
    // The morph ends (state-ready once): the gradient still steps.
    frame(0.6);
    // The morph lasts 0.5 s from time 0, so the frame at 0.6 is its last one and runs state-ready.
    EXPECT_EQ(CHook::pings().size(), 1u);
    EXPECT_EQ(f->opacity, 1.0);
    EXPECT_TRUE(hearsRender(f));
    frame(kPi * kPi / 20);
    EXPECT_NEAR(gradient(f), 1.0, 1e-12);
    // "state-ready" ran once only: the gradient's frames are not the morph's.
    EXPECT_EQ(CHook::pings().size(), 1u);

    // The gradient ends while a morph runs: the morph goes on to its end.
    setTime(1.0);
    ASSERT_EQ(errorText(f->unsetState(S("on"), false)), "");
    // Back to 0.2, so that the second morph again has the whole way to 1 to go and its half-way
    // value can be checked.
    ASSERT_EQ(set(f, kAttrOpacity, "0.2"), "");
    setTime(2.0);
    ASSERT_EQ(errorText(f->setState(S("on"), false)), "");
    ASSERT_EQ(set(f, kAttrIsGradientAnimated, "false"), "");
    CHook::pings().clear();
    // The first frame after turning off resets the position and drops the gradient's bit, while
    // the morph that began at 2.0 keeps the listener.
    frame(2.1);
    EXPECT_EQ(gradient(f), 0.0);
    EXPECT_EQ(f->renderReasons, kRenderForMorphs);
    EXPECT_TRUE(hearsRender(f));
    frame(2.25);
    // Half of the 0.5 s has passed, and the eased weight is 1/2: 0.2 + (1 - 0.2) / 2 = 0.6.
    EXPECT_NEAR(f->opacity, 0.6, 1e-9);
    frame(2.6);
    EXPECT_EQ(f->opacity, 1.0);
    EXPECT_EQ(CHook::pings().size(), 1u);
    EXPECT_FALSE(hearsRender(f));
}

TEST_F(ViewObject, AViewsOwnFrameEventSharesTheRenderListenerWithAMorph) {
    ASSERT_EQ(loadViews("width=\"100\" height=\"100\"",
                        "<ui:view name=\"f\" opacity=\"0.2\">"
                        "  <ui:view-state name=\"on\" state-name=\"on\" state-attrs=\"opacity\" "
                        "opacity=\"1\" duration=\"0.5\"/></ui:view>"),
              "");
    CView* f = view("root.f");
    setTime(0.0);
    // The view asks for an event of its own on every window frame, next to what morphs and
    // gradient need. The flag requestsViewAreaUpdates shows whether it ran, so it is cleared
    // before each frame.
    f->listenWindowRender(S(kEventRequestViewAreaUpdates));
    ASSERT_EQ(errorText(f->setState(S("on"), false)), "");
    // The morph ends on this frame; the view's own event runs on it and on the frames after.
    f->requestsViewAreaUpdates = false;
    frame(0.6);
    EXPECT_EQ(f->opacity, 1.0);
    EXPECT_TRUE(f->requestsViewAreaUpdates);
    f->requestsViewAreaUpdates = false;
    frame(0.7);
    EXPECT_TRUE(f->requestsViewAreaUpdates);
    // Called without an event name, this ends the view's own use of the listener. With the morph
    // over as well, nothing else keeps it.
    f->listenWindowRender(CString());
    EXPECT_FALSE(hearsRender(f));
}

TEST_F(ViewObject, StateReadyCommandsMayStartTheNextMorph) {
    ASSERT_EQ(
        loadViews("width=\"100\" height=\"100\"",
                  "<ui:view name=\"f\" opacity=\"0.2\" width=\"10\" height=\"10\">"
                  "  <ui:view-state name=\"on\" state-name=\"on\" state-attrs=\"opacity\" opacity=\"1\" "
                  "duration=\"0.5\"/>"
                  "  <ui:view-state name=\"wide\" state-name=\"wide\" state-attrs=\"width\" width=\"50\" "
                  "duration=\"0.5\"/>"
                  "  <ui:view-command name=\"ready\" on-event=\"state-ready\" run-event=\"ping\" "
                  "run-event-target=\"ui.target\"/></ui:view>"),
        "");
    CView* f = view("root.f");
    // The first "state-ready" widens the view: a new morph from inside the last frame of the old one.
    CHook::action() = [f](CEventParams*) -> CError* {
        // Only the first ping starts the second morph. Without this condition the state-ready of
        // "wide" would set the state again from its own last frame.
        return CHook::pings().size() == 1 ? f->setState(S("wide"), false) : nullptr;
    };
    setTime(0.0);
    ASSERT_EQ(errorText(f->setState(S("on"), false)), "");
    frame(0.6);
    ASSERT_EQ(CHook::pings().size(), 1u);
    // The ending morph must not remove the listener after the command has started a new one;
    // otherwise the width would never move.
    EXPECT_TRUE(hearsRender(f));
    // Half-way the eased weight is 1/2: 10 + (50 - 10) / 2.
    frame(0.85);
    // The new morph starts at the frame time 0.6 at which the command ran, not at 0.5 where the
    // old one was due to end. So 0.85 is its middle, and 1.2 lies past its end at 1.1.
    EXPECT_NEAR(f->getAttrReal(kAttrWidth), 30.0, 1e-9);
    frame(1.2);
    EXPECT_EQ(f->getAttrReal(kAttrWidth), 50.0);
    EXPECT_EQ(CHook::pings().size(), 2u);
    EXPECT_FALSE(hearsRender(f));
}

// The window stands after "v" in the document, so the animation is turned on while "root.window"
// does not exist yet. Listening by path lets the connection work once the object is there.
TEST_F(ViewObject, WindowMadeAfterTheViewsStillDrivesTheirGradient) {
    ASSERT_EQ(loadTree("<ui:view name=\"root\" is-root-view=\"true\" window=\"root.window\" width=\"100\" "
                       "height=\"50\"><ui:view name=\"v\" is-gradient-animated=\"true\"/>"
                       "<core:object name=\"window\"/></ui:view>"),
              "");
    CView* v = view("root.v");
    EXPECT_TRUE(v->isGradientAnimated);
    EXPECT_TRUE(hearsWindowRender(v, "root.window"));
    // Measured from the start time the view stored, since the test did not set the clock before
    // loading. Half a period later the curve is at its top.
    shared_->setFrameTime(v->gradientStartTime + kPi * kPi / 20);
    ASSERT_EQ(errorText(root->findObject(S("root.window"))->postEvent(S(kEventRender), false)), "");
    EXPECT_NEAR(gradient(v), 1.0, 1e-12);
}

// "a" made the table, with "b" and "c" as further users. It has to live until the last of them has
// gone, in whatever order they leave.
TEST_F(ViewObject, SharedColourTableOutlivesItsOwnerWhileAViewSharesIt) {
    ASSERT_EQ(loadViews("width=\"100\" height=\"100\"",
                        "<ui:view name=\"a\" color=\"Knob\" color-slots=\"Glow\"/>"
                        "<ui:view name=\"b\" shared-color=\"root.a\"/>"
                        "<ui:view name=\"c\" shared-color=\"root.a\"/>"),
              "");
    CView* b = view("root.b");
    CView* c = view("root.c");
    // The owner leaves first: the views that share its table keep drawing with it.
    view("root.a")->destroy();
    ASSERT_NE(b->colorTable, nullptr);
    EXPECT_EQ(b->colorTable->baseColor.toStdString(), "Knob");
    EXPECT_EQ(b->colorTable->slotNames.data[0]->toStdString(), "Glow");
    // The palette event makes "b" work on the shared table, which shows that this needs nothing
    // from the destroyed owner.
    ASSERT_EQ(errorText(b->runEvent(S(CDynamicPalette::kEventDynamicPaletteUpdated))), "");
    b->destroy();
    // A sharer leaving must give up only its own hold on the table; "c" still reads it.
    EXPECT_EQ(c->colorTable->baseColor.toStdString(), "Knob");
    c->destroy();
}

TEST_F(ViewObject, LeavingTheTreeDirtiesTheClipBox) {
    ASSERT_EQ(loadViews("width=\"600\" height=\"300\" inline-alignment-h=\"left\" inline-alignment-v=\"top\"",
                        "<ui:view name=\"a\" width=\"300\" height=\"200\"/>"),
              "");
    CView* rootView = view("root");
    CView* a = view("root.a");
    CWindowTileCache* cache = rootView->tileCache();
    cache->rebuild(rootView, 600, 300, 1.0);
    // The list of dirty tiles and the dirty box are both emptied after the rebuild, so that
    // everything found in them later comes from the view leaving.
    cache->dirtyTiles.clear();
    cache->dirty = {};
    // A copy, because the view is gone when the box is compared.
    const TRectD clip = a->box;
    ASSERT_EQ(clip.w, 300);
    a->destroy();
    EXPECT_EQ(cache->dirty.x, clip.x);
    EXPECT_EQ(cache->dirty.y, clip.y);
    EXPECT_EQ(cache->dirty.w, clip.w);
    EXPECT_EQ(cache->dirty.h, clip.h);
    int32_t c0, c1, r0, r1;
    cache->getTileRange(clip, &c0, &c1, &r0, &r1);
    // The range includes its last column and row, hence the <= in both loops. Every tile that the
    // box touches must be dirty, including those it covers only in part.
    for (int32_t r = r0; r <= r1; ++r)
        for (int32_t c = c0; c <= c1; ++c) {
            SCOPED_TRACE(testing::Message() << "tile " << c << ", " << r);
            EXPECT_TRUE(cache->isTileDirty(c, r));
        }
    // The point (10, 10) lay inside "a". The root is found there now, so the lookup no longer
    // returns the destroyed view.
    EXPECT_EQ(cache->findViewAt(0, true, 10, 10), rootView);
}

} // namespace
} // namespace qel::test
