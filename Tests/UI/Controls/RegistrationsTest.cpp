// Registrations of the window-level controls: each tag makes its class with its table (the frame view's,
// the error-message window's "copy-to-clipboard" besides), and new objects start with their own fields
// zero, empty and unbound.
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CMouseMoveNotifier.h"
#include "UI/Controls/CStatusLineController.h"
#include "UI/Controls/CWinDrag.h"
#include "UI/Controls/CWinErrorMessage.h"
#include "UI/ControlsCreators.h"
#include "UI/Views/ViewTestSupport.h"

#include <gmock/gmock.h>

namespace qel::test {
namespace {

using ::testing::HasSubstr;

// The binding test looks for the closing "Refused." in the error text.
inline constexpr char kErrTestRefused[] = "@qelstr_Test_Refused Refused.";

// An error-message window whose handlers fail, to see where their bindings say the failure passed.
class CRefusingErrorMessage : public CWinErrorMessage {
public:
    // Both errors are raised in this test file, so a path under Sources/UI/Controls in the error
    // text can only have been added by the binding that called the handler.
    CError* onCopyToClipboard() override { return QEL_RAISE(kErrTestRefused); }
    CError* onCaptionChanged() override { return QEL_RAISE(kErrTestRefused); }
    static CObject* create() { return new CRefusingErrorMessage(); }
};

// Has to match the element name written in BindingsNameTheirClassesSources.
inline constexpr const char* kTagRefusing = "test:refusing-error-message";

class Registrations : public ViewChainTest {
protected:
    void SetUp() override {
        // The table is static because it is registered once while fixtures come and go, so it must
        // outlive the first of them. The refusing class is entered with CWinErrorMessage's own
        // class info, which puts the real bindings under test.
        static const CCreatorEntry table[] = {
            {kTagRefusing, CRefusingErrorMessage::create, CWinErrorMessage::initClassInfo},
            {"", nullptr, nullptr}};
        // Registered ahead of the base set-up, so the tags are known before a test loads its
        // views.
        ASSERT_EQ(registerCreatorTablesOnce({controlsCreatorTable, table}), "");
        ViewChainTest::SetUp();
    }
};

TEST_F(Registrations, TagsMakeTheirClassesWithTheirEvents) {
    ASSERT_EQ(loadViews("width=\"200\" height=\"100\"",
                        "<ui:win-error-message name=\"error\" has-borders=\"true\"/>"
                        "<ui:window-drag name=\"drag\" has-borders=\"true\"/>"
                        "<ui:status-line-controller name=\"status\"/>"
                        "<ui:mouse-move-notifier name=\"mouse\"/>"
                        "<ui:frame-base name=\"frame\"/><ui:shadow name=\"shadow\"/>"),
              "");
    auto* error = at<CWinErrorMessage>("root.error");
    auto* drag = at<CWinDrag>("root.drag");
    ASSERT_NE(error, nullptr);
    ASSERT_NE(drag, nullptr);
    // An error window also passes as a CWinDrag, which the last test relies on, but not the other
    // way round: the drag tag must not make an error window.
    EXPECT_EQ(dynamic_cast<CWinErrorMessage*>(drag), nullptr);
    EXPECT_NE(at<CStatusLineController>("root.status"), nullptr);
    EXPECT_NE(at<CMouseMoveNotifier>("root.mouse"), nullptr);
    for (const char* path : {"root.frame", "root.shadow"}) {
        SCOPED_TRACE(path);
        CObject* object = root->findObject(S(path));
        ASSERT_NE(object, nullptr);
        // typeid asks for exactly CFrame, where a dynamic_cast would also accept an object of a
        // derived class.
        EXPECT_EQ(typeid(*object), typeid(CFrame));
    }
    // Frame views init as frames: their piece areas follow the view's two.
    EXPECT_EQ(error->drawAreas.size(), 2 + CFrame::kColumns * CFrame::kRows);

    // An empty text means the event is in the class's table and its handler succeeded. Both
    // windows know caption-changed, but only the error window knows copy-to-clipboard.
    EXPECT_EQ(errorText(error->runEvent(S(CFrame::kEventCaptionChanged))), "");
    EXPECT_EQ(errorText(error->runEvent(S(CWinErrorMessage::kEventCopyToClipboard))), "");
    EXPECT_EQ(errorText(drag->runEvent(S(CFrame::kEventCaptionChanged))), "");
    // message() gives the bare text, which can be compared whole; errorText() also holds source
    // paths, as the next test shows.
    EXPECT_EQ(message(drag->runEvent(S(CWinErrorMessage::kEventCopyToClipboard))),
              "Unknown event 'copy-to-clipboard'.");
    EXPECT_EQ(
        message(
            at<CStatusLineController>("root.status")->runEvent(S(CWinErrorMessage::kEventCopyToClipboard))),
        "Unknown event 'copy-to-clipboard'.");
    // The notifier has the view's table: no frame event.
    EXPECT_EQ(message(at<CMouseMoveNotifier>("root.mouse")->runEvent(S(CFrame::kEventCaptionChanged))),
              "Unknown event 'caption-changed'.");
}

TEST_F(Registrations, BindingsNameTheirClassesSources) {
    ASSERT_EQ(loadViews("width=\"200\" height=\"100\"", "<test:refusing-error-message name=\"r\"/>"), "");
    auto* refusing = at<CRefusingErrorMessage>("root.r");
    ASSERT_NE(refusing, nullptr);
    struct Case {
        const char* event;
        const char* source;
    };
    // The source named is that of the class that binds the event, not of the one that overrides
    // the handler. So caption-changed names CFrame, although the failing override belongs to a
    // class derived from CWinErrorMessage.
    for (const Case& c :
         {Case{CWinErrorMessage::kEventCopyToClipboard, "Sources/UI/Controls/CWinErrorMessage"},
          Case{CFrame::kEventCaptionChanged, "Sources/UI/Controls/CFrame"}}) {
        SCOPED_TRACE(c.event);
        const std::string text = errorText(refusing->runEvent(S(c.event)));
        EXPECT_THAT(text, HasSubstr("Refused."));
        EXPECT_THAT(text, HasSubstr(c.source));
    }
}

TEST_F(Registrations, NewObjectsStartEmptyAndUnbound) {
    // Made directly, without a tag or a tree, so no attribute has been applied and the fields show
    // what the constructor left.
    CObject* made = CMouseMoveNotifier::create();
    auto* notifier = dynamic_cast<CMouseMoveNotifier*>(made);
    ASSERT_NE(notifier, nullptr);
    // eventNames and kAttrEventNames share their index, so the trace names the attribute whose
    // field is not empty.
    for (int32_t k = 0; k < CMouseMoveNotifier::kEventNameCount; ++k) {
        SCOPED_TRACE(CMouseMoveNotifier::kAttrEventNames[k]);
        EXPECT_TRUE(notifier->eventNames[k].isEmpty());
    }
    EXPECT_EQ(notifier->targetView.owner, nullptr);
    EXPECT_TRUE(notifier->targetView.getLookupName().isEmpty());
    // The object has no parent that would remove it, so the test destroys it itself.
    made->destroy();

    // Both classes go through the same checks as a CWinDrag, because the error window inherits the
    // drag state and the frame fields.
    for (CObject* (*create)() : {CWinDrag::create, CWinErrorMessage::create}) {
        CObject* object = create();
        auto* drag = dynamic_cast<CWinDrag*>(object);
        ASSERT_NE(drag, nullptr);
        // No drag may seem to be running on a new object, and the start position and the target
        // must hold nothing left over.
        EXPECT_FALSE(drag->dragState.isDragging);
        EXPECT_EQ(drag->dragState.startX, 0.0);
        EXPECT_EQ(drag->dragState.windowY, 0.0);
        EXPECT_EQ(drag->dragTarget.owner, nullptr);
        EXPECT_EQ(drag->dragTarget.target, nullptr);
        // A frame view before init: areas dirty, not ready, no centre colour.
        EXPECT_TRUE(drag->areasDirty);
        EXPECT_FALSE(drag->frameReady);
        EXPECT_EQ(drag->centerColor, nullptr);
        object->destroy();
    }
    // For this class only creation and destruction outside a tree are checked.
    CObject* status = CStatusLineController::create();
    ASSERT_NE(dynamic_cast<CStatusLineController*>(status), nullptr);
    status->destroy();
}

} // namespace
} // namespace qel::test
