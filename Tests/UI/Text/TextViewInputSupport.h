// Helpers of the text view's input and scrolling tests: an object that records the events run on it
// ("test:recorder"; the window "ui.window" is one, so focus requests, "focus-lost", "reset-auto-click"
// and "close-window" are seen), a scroller bar that records its wheel events ("test:wheel-bar"), a text view
// that records its "popup-toggle" requests before handling them ("test:textview"), and pointer and key events
// sent as the window's routing sends them.
//
// Threads: the test's main thread.
#pragma once

#include "Platform/Clock.h"
#include "TextViewTestSupport.h"
#include "UI/CDynListPresets.h"
#include "UI/CGlobalSettings.h"
#include "UI/CHIDInfo.h"
#include "UI/CIntervalTimer.h"
#include "UI/CWindowContent.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/ControlCreation.h"

#include <map>
#include <string>
#include <vector>

namespace qel::test {

inline constexpr const char* kTagRecorder = "test:recorder";
inline constexpr const char* kTagRecordingTextView = "test:textview";
// The rename check event the tests configure.
inline constexpr const char* kEventCanRename = "can-rename";

// One event an object received: the object's short name, the event and its parameters as text.
struct TReceived {
    std::string object;
    std::string event;
    std::map<std::string, std::string> params;
    std::string operator[](const std::string& key) const {
        const auto found = params.find(key);
        return found == params.end() ? "<absent>" : found->second;
    }
};

inline std::vector<TReceived>& received() {
    static std::vector<TReceived> list;
    return list;
}

inline TReceived describe(const CObject* object, const char* event, const CEventParams* params) {
    TReceived r{object->getShortName().toStdString(), event, {}};
    if (params)
        for (const auto& node : *params)
            r.params[node.key.toStdString()] = node.value.getString().toStdString();
    return r;
}

// The events of the names received so far, as "object:event".
inline std::vector<std::string> receivedNames() {
    std::vector<std::string> out;
    for (const TReceived& r : received()) out.push_back(r.object + ":" + r.event);
    return out;
}

inline constexpr const char* kRecordedEvents[] = {kEventChangeKeyFocus, kEventFocusLost,
                                                  kEventResetAutoClick, kEventCloseWindow,
                                                  kEventPopupResult,    kEventCanRename};

// Records every event of kRecordedEvents run on it.
class CEventRecorder : public CObject {
public:
    template <size_t I> static CError* handler(CObject* object, CEventParams* params) {
        received().push_back(describe(object, kRecordedEvents[I], params));
        return nullptr;
    }
    template <size_t... I> static void bindAll(CClassInfo* info, std::index_sequence<I...>) {
        (info->bindEvent(kRecordedEvents[I], &handler<I>), ...);
    }
    static void initClassInfo(CClassInfo* info) {
        CObject::initClassInfo(info);
        bindAll(info, std::make_index_sequence<std::size(kRecordedEvents)>());
    }
    static CObject* create() { return new CEventRecorder(); }
};

// A text view that records its "popup-toggle" requests, then handles them as a text view does.
class CRecordingTextView : public CTextView {
public:
    CError* onPopupToggle(CEventParams* params) override {
        received().push_back(describe(this, kEventPopupToggle, params));
        return CTextView::onPopupToggle(params);
    }
    static CObject* create() { return createZeroFilled<CRecordingTextView>(); }
};

// A scroller bar stand-in that records the wheel events handed to it.
class CWheelBar : public CView {
public:
    CError* onMouseWheel(CEventParams* params) override {
        received().push_back(describe(this, kEventMouseWheel, params));
        return nullptr;
    }
    static CObject* create() { return new CWheelBar(); }
};

inline constexpr const char* kTagWheelBar = "test:wheel-bar";

inline const CCreatorEntry textViewInputCreatorTable[] = {
    {kTagWheelBar, CWheelBar::create, CView::initClassInfo},
    {kTagRecorder, CEventRecorder::create, CEventRecorder::initClassInfo},
    {kTagRecordingTextView, CRecordingTextView::create, CTextView::initClassInfo},
    {"", nullptr, nullptr}};

// A fake user-interface clock installed for the life of the object.
struct TFakeUiClock {
    TFakeUiClock() : previous(plat::setUiClock(&clock)) {}
    ~TFakeUiClock() { plat::setUiClock(previous); }
    TFakeUiClock(const TFakeUiClock&) = delete;
    TFakeUiClock& operator=(const TFakeUiClock&) = delete;
    plat::FakeClock clock{1'000'000'000};
    plat::Clock* previous;
};

class TextViewInputTest : public TextViewTest {
protected:
    void SetUp() override {
        ASSERT_EQ(registerCreatorTablesOnce({textViewInputCreatorTable, intervalTimerCreatorTable}), "");
        TextViewTest::SetUp();
        received().clear();
    }

    // Loads the recording text view "root.tv" as loadTextView does; the window "ui.window" then records.
    CTextView* loadView(const std::string& attrs, const std::string& children = "",
                        const std::string& before = "",
                        const std::string& rootAttrs = "width=\"200\" height=\"100\"") {
        const std::string error =
            loadViews(rootAttrs,
                      before + "<" + kTagRecordingTextView + " name=\"tv\" placement=\"top\" font-name=\"" +
                          kTestFontPath + "\" text-alignment=\"left\" text-alignment-v=\"top\" " + attrs +
                          ">" + children + "</" + kTagRecordingTextView + ">",
                      toneDecl("Panel", "6688aa") + toneDecl("PanelText", "eeeeee"));
        EXPECT_EQ(error, "");
        useRecordingWindow();
        return at<CTextView>("root.tv");
    }

    // Replaces the plain window object "ui.window" by a recorder of the same name.
    void useRecordingWindow() {
        CObject* ui = root->findObject(S("ui"));
        if (!ui) return;
        if (CObject* old = ui->findChild(S("window"))) old->destroy();
        CObject* window = nullptr;
        ASSERT_EQ(errorText(ui->addChild(&window, S(kTagRecorder), S("window"), true)), "");
        runPhasesOf(window);
        window_ = window;
    }

    // Runs a pointer event on the view at (x, y), view coordinates, with further parameters.
    static std::string pointer(CTextView* tv, const char* event, double x, double y,
                               const std::map<const char*, int32_t>& more = {}) {
        CEventParams params;
        params.findOrInsertC(kParamX)->value.setReal(x);
        params.findOrInsertC(kParamY)->value.setReal(y);
        for (const auto& [name, value] : more) params.findOrInsertC(name)->value.setInt(value);
        return errorText(tv->runEvent(S(event), &params));
    }
    // The middle of a row, view coordinates.
    static double rowY(CTextView* tv, int32_t row) {
        tv->wrapper->layout();
        const TParagraph& p = tv->wrapper->getParagraph(row);
        return p.startY + p.height * 0.5;
    }
    static constexpr double kRowX = 1.0;
    // The pointer moves onto a row, presses and releases there.
    static void click(CTextView* tv, int32_t row) {
        const double y = rowY(tv, row);
        EXPECT_EQ(pointer(tv, kEventMouseMove, kRowX, y), "");
        EXPECT_EQ(pointer(tv, kEventMousePress, kRowX, y, {{kParamIsButtonL, 1}}), "");
        EXPECT_EQ(pointer(tv, kEventMouseRelease, kRowX, y), "");
    }
    // A key press with its modifiers.
    static std::string key(CTextView* tv, int32_t keycode, bool ctrl = false, bool shift = false) {
        CEventParams params;
        params.findOrInsertC(kParamKeyCode)->value.setInt(keycode);
        params.findOrInsertC(kParamIsCtrl)->value.setInt(ctrl ? 1 : 0);
        params.findOrInsertC(kParamIsShift)->value.setInt(shift ? 1 : 0);
        return errorText(tv->runEvent(S(kEventKeyPress), &params));
    }
    // The events received by one object.
    static std::vector<TReceived> receivedBy(const std::string& object) {
        std::vector<TReceived> out;
        for (const TReceived& r : received())
            if (r.object == object) out.push_back(r);
        return out;
    }
    // The hook "ui.target" hears the view's event as "ping".
    void hear(CTextView* tv, const char* event) {
        at<CObject>("ui.target")->listenObject(tv->getFullName(), S(event), S(kEventPing));
    }
    // Sets a value list's values, then lays the window out as its next frame does.
    void setValues(const char* path, const std::vector<std::string>& texts) {
        CArray<CString*> list;
        for (const std::string& text : texts) list.add(S(text.c_str()));
        ASSERT_EQ(errorText(at<CValueList>(path)->setValues(list)), "");
        layOut();
    }
    void layOut() { EXPECT_EQ(errorText(view("root")->updateLayout()), ""); }
};

} // namespace qel::test
