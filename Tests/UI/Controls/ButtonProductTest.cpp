// The buttons on a started product instance, through the parameter channel: the A/B switch of the
// product's templates ("ab" and "ab-copy") swaps and copies whole states and follows the audio side's
// "ab-state"; a button's activity parameter toggled by a document command is one edit and one undo
// entry of the audio side.
#include "ControlsProductSupport.h"
#include "Core/CClassInfo.h"
#include "UI/CDynList.h"
#include "UI/CPluginControl.h"
#include "UI/CViewCommand.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CButtonAB.h"
#include "UI/ControlsCreators.h"
#include "UI/Resources/CFontObject.h"

#include <gmock/gmock.h>

namespace qel::test {
namespace {

using ::testing::HasSubstr;

constexpr const char* kRecGain = "plugin.modMain.modDarAruva.recgain";
constexpr const char* kAbState = "plugin.modMain.ab-state";
constexpr const char* kBypass = "plugin.modMain.bypass-enable";
// Recording gains as the parameter holds them (linear factors, inside its -30 to +30 dB).
constexpr double kGainA = 0.3;
constexpr double kGainB = 0.7;
// The captions' texts as the product's copy button writes them.
constexpr const char* kTitleAToB = "A [IMG=is.button#ArrowRight] B";
constexpr const char* kTitleBToA = "B [IMG=is.button#ArrowRight] A";
constexpr const char* kAttrTitleA = "title-a";
constexpr const char* kCaptionTag = "ui:caption";

// Fixture for the tests below. SetUp builds a root view "main" under the editor's "ui" object, and
// the helpers hang the switch and its copy button below it. The pointers stay null until the
// matching helper has run, so a test calls makeAB before it uses ab, and copy is set only by
// makeCopy.
class ButtonProduct : public ControlsProductSuite {
protected:
    void SetUp() override {
        ASSERT_EQ(registerCreatorTablesOnce({controlsCreatorTable, viewCreatorTable, dynListCreatorTable}),
                  "");
        // The captions are plain views where no caption class is registered.
        static const CCreatorEntry captions[] = {{kCaptionTag, CView::create, CView::initClassInfo},
                                                 {"", nullptr, nullptr}};
        // Runs after the first registration, so a caption class from those tables wins and the
        // plain view stands in only when the tag still has no creator.
        if (!findCreator(S(kCaptionTag))) {
            ASSERT_EQ(registerCreatorTablesOnce({captions}), "");
        }
        UIProductTest::SetUp();
        ui = editor->findObject(S("ui"));
        ASSERT_NE(ui, nullptr);
        main = dynamic_cast<CView*>(add(kTagView, "main", {{kAttrIsRootView, "true"}}, ui));
        ASSERT_NE(main, nullptr);
    }

    // The A/B switch and, when asked, its copy button, from the product's templates.
    void makeAB(bool withCopy) {
        ab = dynamic_cast<CButtonAB*>(add("ab", "ab", {}, main));
        ASSERT_NE(ab, nullptr);
        if (withCopy) makeCopy();
        // The switch's parameter gets ready while the loop runs, not inside add. The pointer is
        // tested before isUsable because the slot can still be empty on early passes.
        ASSERT_TRUE(runUntil(
            [&] { return ab->getSlotParam(ab->abIndex) && ab->getSlotParam(ab->abIndex)->isUsable(); }));
    }
    void makeCopy() {
        copy = dynamic_cast<CButton*>(add("ab-copy", "ab-copy", {}, main));
        ASSERT_NE(copy, nullptr);
    }
    // Sends press and release with one shared parameter map. The release is sent even if the press
    // fails, and both error texts are joined, so an empty result means that both handlers
    // succeeded.
    static std::string click(CButton* button) {
        CEventParams params;
        std::string error = errorText(button->runEvent(S(kEventMousePress), &params));
        error += errorText(button->runEvent(S(kEventMouseRelease), &params));
        return error;
    }
    bool bState(CButton* button) { return button->isStateActive(S(CButtonAB::kStateB)); }
    // The label is used without a null check, so the path must name an existing child of the
    // switch.
    std::string labelColor(const char* label) {
        return ab->findObject(S(label))->getAttrString(kAttrColor).toStdString();
    }

    CObject* ui = nullptr;
    CView* main = nullptr;
    CButtonAB* ab = nullptr;
    CButton* copy = nullptr;
};

// Follows the gain through two swaps. The copy button stores 0.3 for the other state, then the
// live value becomes 0.7. The first click brings 0.3 back and puts 0.7 aside with ab-state 1, and
// the second restores 0.7 with ab-state 0.
TEST_F(ButtonProduct, TwoClicksSwapTwiceAndLeaveStateA) {
    makeAB(true);
    EXPECT_TRUE(ab->isStateA());
    EXPECT_EQ(copy->getAttrString(kAttrTitle), S(kTitleAToB));
    hostWrite(kRecGain, 0, kGainA);
    ASSERT_EQ(click(copy), "") << "the copy button captures A";
    hostWrite(kRecGain, 0, kGainB);
    // Gives the write of 0.7 time to arrive before the swap, since the second swap is expected to
    // bring back exactly this value.
    settle(50);

    ASSERT_EQ(click(ab), "");
    EXPECT_FALSE(ab->isStateA());
    EXPECT_TRUE(bState(ab));
    EXPECT_TRUE(bState(copy));
    EXPECT_EQ(copy->getAttrString(kAttrTitle), S(kTitleBToA));
    EXPECT_EQ(labelColor(CButtonAB::kPathLabelA), CButtonAB::kColorOther);
    EXPECT_EQ(labelColor(CButtonAB::kPathLabelB), CButtonAB::kColorCurrent);
    ASSERT_TRUE(runUntil([&] { return audioValue(kRecGain, 0) == kGainA; })) << "the swap brings A back";
    EXPECT_EQ(audioValue(kAbState, 0), 1.0);

    ASSERT_EQ(click(ab), "");
    ASSERT_TRUE(runUntil([&] { return audioValue(kRecGain, 0) == kGainB; })) << "the second swap brings B";
    settle(50);
    EXPECT_EQ(audioValue(kAbState, 0), 0.0);
    EXPECT_TRUE(ab->isStateA());
    EXPECT_FALSE(bState(ab));
    EXPECT_FALSE(bState(copy));
    EXPECT_EQ(copy->getAttrString(kAttrTitle), S(kTitleAToB));
    EXPECT_EQ(labelColor(CButtonAB::kPathLabelA), CButtonAB::kColorCurrent);
    EXPECT_EQ(labelColor(CButtonAB::kPathLabelB), CButtonAB::kColorOther);
}

TEST_F(ButtonProduct, TheAudioSidesStateMovesTheSwitchWithoutASwap) {
    makeAB(true);
    hostWrite(kRecGain, 0, kGainA);
    settle(50);
    struct Case {
        double value;
        bool stateA;
    };
    // Each value flips the state left by the one before, starting from A, so the wait cannot pass
    // on an old state. The inner values 0.4 and 0.6 show that the state is chosen by a threshold
    // between them, not by equality with 0 or 1.
    for (const Case& c : {Case{1.0, false}, Case{0.4, true}, Case{0.6, false}, Case{0.0, true}}) {
        SCOPED_TRACE(testing::Message() << "ab-state " << c.value);
        hostWrite(kAbState, 0, c.value);
        ASSERT_TRUE(runUntil([&] { return ab->isStateA() == c.stateA; }));
        // Checked without a wait of its own: the copy button must have followed by the time the
        // switch reports the new state.
        EXPECT_EQ(bState(copy), !c.stateA);
    }
    // Leaves time for an unwanted swap to reach the audio side before the gain is compared.
    settle(50);
    EXPECT_EQ(audioValue(kRecGain, 0), kGainA) << "no swap was asked for";
}

TEST_F(ButtonProduct, TheCaptionsMoveOnlyWhileTheSwitchIsHeld) {
    makeAB(false);
    CObject* a = ab->findObject(S(CButtonAB::kPathLabelA));
    CObject* b = ab->findObject(S(CButtonAB::kPathLabelB));
    CEventParams params;
    auto border = [](CObject* label) { return label->getAttrString(kAttrOuterBorder).toStdString(); };
    ASSERT_EQ(errorText(ab->runEvent(S(kEventMousePress), &params)), "");
    EXPECT_EQ(border(a), CButtonAB::kBorderPushed);
    EXPECT_EQ(border(b), CButtonAB::kBorderPushed);
    ASSERT_EQ(errorText(ab->runEvent(S(kEventMouseExitTop))), "");
    EXPECT_EQ(border(a), "");
    // Coming back while the button is still held pushes the captions again without a second press.
    ASSERT_EQ(errorText(ab->runEvent(S(kEventMouseEnterTop))), "");
    EXPECT_EQ(border(b), CButtonAB::kBorderPushed);
    ASSERT_EQ(errorText(ab->runEvent(S(kEventMouseCancel))), "");
    EXPECT_EQ(border(a), "");
    EXPECT_EQ(border(b), "");
}

TEST_F(ButtonProduct, ACopyButtonMadeLaterTakesTheStateWhenItIsReady) {
    makeAB(false);
    ASSERT_EQ(click(ab), "");
    ASSERT_FALSE(ab->isStateA());
    makeCopy();
    // The switch went to B before the copy button existed, so the button cannot have seen that
    // change and must pick up the state by itself.
    ASSERT_TRUE(runUntil([&] { return bState(copy); }));
    EXPECT_EQ(copy->getAttrString(kAttrTitleA), S(kTitleAToB));
}

TEST_F(ButtonProduct, MissingPartsOfTheSwitchEndItsInitialisation) {
    CObject* made = nullptr;
    {
        CTemplateNode node(S(kTagButtonAB), S("no-b"));
        CTemplateNode* labels = node.addChild(S(kTagView), S("labels"));
        labels->addChild(S(kTagView), S("a"));
        // Creating the bare object succeeds. The missing label "b" is reported only when the
        // template node is loaded into it below.
        ASSERT_EQ(errorText(main->addChild(&made, node.tag, node.name, true)), "");
        ASSERT_NE(made, nullptr);
        const std::string error = errorText(made->loadTemplateNode(node, true, false, false));
        EXPECT_THAT(error, HasSubstr("Unable to find object '.labels.b'"));
    }
}

// A document command that toggles "is-active" writes the activity parameter once: one value on the
// audio side and one undo entry.
TEST_F(ButtonProduct, AToggleOfTheActivityParameterIsOneEditAndOneUndoEntry) {
    CButton* toggle =
        dynamic_cast<CButton*>(add(kTagButtonBase, "toggle", {{kAttrHasViewStates, "true"}}, main));
    ASSERT_NE(toggle, nullptr);
    add(kTagUIParam, "ui-param-activity", {{kAttrBridge, "ui.bypass-bridge"}}, toggle);
    // The command runs on mouse release and flips is-active, so the click below toggles once, on
    // its second event.
    CObject* command = add(kTagViewCommand, "toggle",
                           {{kAttrOnEvent, kEventMouseRelease}, {kAttrToggleAttr, kAttrIsActive}}, toggle);
    ASSERT_NE(command, nullptr);
    ASSERT_TRUE(runUntil([&] { return toggle->activityParam() && toggle->activityParam()->isUsable(); }));
    // Lets start-up changes finish, so that the history snapshot below is a stable base for
    // counting.
    settle(50);
    ASSERT_EQ(audioValue(kBypass, 0), 0.0);
    const std::vector<std::string> before = history();
    ASSERT_EQ(click(toggle), "");
    EXPECT_TRUE(toggle->isActive());
    ASSERT_TRUE(runUntil([&] { return audioValue(kBypass, 0) == 1.0; }));
    // The value and the undo entry are awaited separately, as one may show up before the other.
    ASSERT_TRUE(runUntil([&] { return history().size() == before.size() + 1; }));
    // The wait above ends as soon as one entry has been added. Settling and reading the history
    // again would expose a second entry that arrives late.
    settle(50);
    const std::vector<std::string> after = history();
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_THAT(after.back(), HasSubstr(" change"));
}

} // namespace
} // namespace qel::test
