// The registration check of Support/ClassInfoCheck.h on the window-level controls: it passes their
// registrations as they are and names what a faulty registration gets wrong.
#include "Support/ClassInfoCheck.h"

#include "UI/Controls/CFrame.h"
#include "UI/Controls/CWinErrorMessage.h"
#include "UI/ControlsCreators.h"
#include "UI/Views/ViewTestSupport.h"

#include <gmock/gmock.h>

namespace qel::test {
namespace {

using ::testing::HasSubstr;

// The text the overriding operation raises, so that one refusal can be got both by a direct call
// and through the event row.
inline constexpr char kErrCheckRefused[] = "@qelstr_Test_CheckRefused Refused.";

// Overrides the operation but is registered with the initialiser of CWinErrorMessage, so its event
// row holds the base class's binding, which must reach this override by virtual call.
class CCheckRefusingMessage : public CWinErrorMessage {
public:
    CError* onCopyToClipboard() override { return QEL_RAISE(kErrCheckRefused); }
    static CObject* create() { return new CCheckRefusingMessage(); }
};

// A class whose initialiser forgets its base's rows, and one that binds a row as the wrong kind.
void initWithoutBase(CClassInfo* info) {
    // Binds its own row without running CFrame::initClassInfo first, so the rows that initialiser
    // adds, such as caption-changed, are absent.
    info->bindEvent(CWinErrorMessage::kEventCopyToClipboard, &CWinErrorMessage::onCopyToClipboard_binding);
}
// Only the signature matters here: the CEventParams argument makes bindEvent record an event with
// parameters instead of a plain event.
CError* refuseWithParams(CObject*, CEventParams*) {
    return nullptr;
}
void initWithWrongKind(CClassInfo* info) {
    // The base rows go in first, so the kind of the copy-to-clipboard row is the one thing wrong
    // with this registration.
    CFrame::initClassInfo(info);
    info->bindEvent(CWinErrorMessage::kEventCopyToClipboard, &refuseWithParams);
}

inline constexpr const char* kTagCheckRefusing = "test:check-refusing-message";
inline constexpr const char* kTagNoBase = "test:check-no-base";
inline constexpr const char* kTagWrongKind = "test:check-wrong-kind";

class ClassInfoCheck : public ViewChainTest {
protected:
    void SetUp() override {
        // Each row gives a tag, the function that makes the object and the class initialiser. The
        // two faulty tags make a plain CWinErrorMessage, so only their initialisers differ from
        // the real registration.
        static const CCreatorEntry table[] = {
            {kTagCheckRefusing, CCheckRefusingMessage::create, CWinErrorMessage::initClassInfo},
            {kTagNoBase, CWinErrorMessage::create, initWithoutBase},
            {kTagWrongKind, CWinErrorMessage::create, initWithWrongKind},
            {"", nullptr, nullptr}};
        // Comes before the base set-up, and a failure here leaves SetUp at once, so neither the
        // base set-up nor the test body runs.
        ASSERT_EQ(registerCreatorTablesOnce({controlsCreatorTable, table}), "");
        ViewChainTest::SetUp();
    }
};

TEST_F(ClassInfoCheck, PassesTheRegistrationsAsTheyAre) {
    // The list holds the rows the class adds or rebinds over the given base initialiser; an empty
    // answer means nothing was found wrong.
    EXPECT_EQ(
        registrationProblems<CWinErrorMessage>(kTagWinErrorMessage, CFrame::initClassInfo,
                                               {{CWinErrorMessage::kEventCopyToClipboard, RowKind::event}}),
        "");
    EXPECT_EQ(registrationProblems<CFrame>(kTagFrameBase, CView::initClassInfo,
                                           {{CFrame::kEventCaptionChanged, RowKind::event}}),
              "");
}

TEST_F(ClassInfoCheck, NamesWhatARegistrationGetsWrong) {
    struct Case {
        const char* what;
        std::string problems;
        const char* expected;
    };
    // The checks run while this array is filled, before the loop. Each case spoils one thing: with
    // CFrame as base and an empty list, for instance, copy-to-clipboard is neither a base row nor
    // a declared one, while color declared as CFrame's own row still has the handler CView gave
    // it.
    const Case cases[] = {
        {"unknown tag", registrationProblems<CFrame>("test:nothing", nullptr, {}), "is not registered"},
        {"other class", registrationProblems<CFrame>(kTagWinErrorMessage, CFrame::initClassInfo, {}),
         "makes another class"},
        {"own row missing",
         registrationProblems<CFrame>(kTagFrameBase, CView::initClassInfo,
                                      {{"no-such-row", RowKind::attribute}}),
         "row no-such-row is missing"},
        {"own row of another kind",
         registrationProblems<CWinErrorMessage>(kTagWrongKind, CFrame::initClassInfo,
                                                {{CWinErrorMessage::kEventCopyToClipboard, RowKind::event}}),
         "is an event with parameters, not an event"},
        {"base rows left out",
         registrationProblems<CWinErrorMessage>(kTagNoBase, CFrame::initClassInfo,
                                                {{CWinErrorMessage::kEventCopyToClipboard, RowKind::event}}),
         "base row caption-changed is missing"},
        {"row not declared",
         registrationProblems<CWinErrorMessage>(kTagWinErrorMessage, CFrame::initClassInfo, {}),
         "row copy-to-clipboard is neither"},
        {"own row that keeps the base handler",
         registrationProblems<CFrame>(
             kTagFrameBase, CView::initClassInfo,
             {{CFrame::kEventCaptionChanged, RowKind::event}, {kAttrColor, RowKind::attribute}}),
         "keeps the base handler"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Looks for a part of the text, so a case may report further problems without failing.
        EXPECT_THAT(c.problems, HasSubstr(c.expected));
    }
}

TEST_F(ClassInfoCheck, AFailingOperationGainsTheBindingsLine) {
    CObject* made = CCheckRefusingMessage::create();
    auto* refusing = static_cast<CCheckRefusingMessage*>(made);
    // Calls the operation without the row, so its text lacks the line a binding adds; each check
    // raises the refusal afresh.
    auto direct = [&] { return errorText(refusing->onCopyToClipboard()); };
    EXPECT_EQ(bindingFailureProblem(
                  callEventRow(kTagCheckRefusing, CWinErrorMessage::kEventCopyToClipboard, refusing, nullptr),
                  direct(), kWinErrorMessageSourcePath),
              "");
    // The same failure held against the frame's source path: the binding belongs to
    // CWinErrorMessage, so its added line doesn't match.
    EXPECT_THAT(bindingFailureProblem(callEventRow(kTagCheckRefusing, CWinErrorMessage::kEventCopyToClipboard,
                                                   refusing, nullptr),
                                      direct(), kFrameSourcePath),
                HasSubstr("not one line"));
    EXPECT_THAT(bindingFailureProblem(callEventRow(kTagCheckRefusing, CWinErrorMessage::kEventCopyToClipboard,
                                                   refusing, nullptr),
                                      direct(), kWinErrorMessageSourcePath, 1),
                HasSubstr("not 1"));
    // A binding that answers success where the operation fails.
    EXPECT_THAT(bindingFailureProblem(nullptr, direct(), kWinErrorMessageSourcePath),
                HasSubstr("answered success"));
    // The object was made by hand, outside any tree, so the test ends it itself; the checks above
    // are EXPECTs, so a failed one still gets here.
    made->destroy();
}

} // namespace
} // namespace qel::test
