// The instance preset selector: the product's template on a started product instance, listening to the
// master registry through the parameter channel. Its steps are read where they land, in the audio side's
// registry (parked on a program none of the cases asks for, so every step shows); the program lists the
// cases start from are handed to the selector as the channel hands them.
#include "Audio/CAudioParamRegistry.h"
#include "ControlsProductSupport.h"
#include "Core/CConsole.h"
#include "Support/ClassInfoCheck.h"
#include "UI/CWindowContent.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CInstancePresetSelector.h"
#include "UI/Controls/CReadOut.h"
#include "UI/ControlsCreators.h"

#include <gmock/gmock.h>

namespace qel::test {
namespace {

using ::testing::HasSubstr;

constexpr const char* kRegistryId = "dove";
// Programs of the host's list that the cases never step to.
constexpr int32_t kParkedProgram = 5;
constexpr int32_t kProductPrograms = 10;

inline constexpr char kErrTestRefused[] = "@qelstr_Test_Refused Refused.";

// A selector whose event operations fail, to see where their bindings say the failure passed.
class CRefusingInstanceSelector : public CInstancePresetSelector {
public:
    CError* onNextPreset() override { return QEL_RAISE(kErrTestRefused); }
    CError* onPrevPreset() override { return QEL_RAISE(kErrTestRefused); }
    CError* onTextChanged() override { return QEL_RAISE(kErrTestRefused); }
};

const CCreatorEntry instanceSuiteTable[] = {{"", nullptr, nullptr}};

class InstancePresetSelector : public ControlsProductTest<instanceSuiteTable> {
protected:
    void SetUp() override {
        ControlsProductTest<instanceSuiteTable>::SetUp();
        registry = core->getRegistry();
        ASSERT_NE(registry, nullptr);
    }
    // The product's template.
    void makeSelector() {
        selector = dynamic_cast<CInstancePresetSelector*>(add("instance-preset-selector", "ips", {}, main));
        ASSERT_NE(selector, nullptr);
        readout = dynamic_cast<CReadOut*>(selector->findObject(S(".preset-name.readout")));
        ASSERT_NE(readout, nullptr);
    }
    // The class alone with a text view beside it as the readout; registryName null: no "param-registry".
    void makeBare(const char* readoutPath, const char* registryName) {
        readout = dynamic_cast<CReadOut*>(add(kTagReadOut, "name-view", {}, main));
        ASSERT_NE(readout, nullptr);
        std::vector<std::pair<const char*, const char*>> attrs = {
            {kAttrInterfaceClient, "ui.interface-client"},
            {CInstancePresetSelector::kAttrPresetNameReadout, readoutPath}};
        if (registryName) attrs.push_back({kAttrParamRegistry, registryName});
        selector =
            dynamic_cast<CInstancePresetSelector*>(add(kTagInstancePresetSelector, "bare", attrs, main));
        ASSERT_NE(selector, nullptr);
    }
    std::string setShown(const char* text) {
        return errorText(readout->setAttribute(S(kAttrTitle), S(text), true));
    }
    std::string shown() const { return readout->getAttrString(kAttrTitle).toStdString(); }
    // A Session Bank update as the channel delivers it: names "dove:<name>", the current index.
    void deliver(std::vector<const char*> names, int32_t current, bool factory = false) {
        CArray<CString*> list;
        for (const char* name : names) *list.addNew() = S(std::string(kRegistryId) + ":" + name);
        selector->onRegistryUpdate(factory, S(kRegistryId), list, uint32_t(current));
    }
    // The audio side on the parked program, its update heard.
    void park() {
        registry->setCurrentProgram(kParkedProgram, nullptr);
        ASSERT_TRUE(runUntil([&] { return selector->getCurrentProgram() == kParkedProgram; }));
    }
    std::string run(const char* event) { return errorText(selector->runEvent(S(event))); }
    static std::string pressOn(CObject* target, const char* event) {
        CEventParams params;
        params.findOrInsertC(kParamX)->value.setInt(10);
        params.findOrInsertC(kParamY)->value.setInt(5);
        return errorText(target->runEvent(S(event), &params));
    }
    // An event with one integer parameter (none when name is null).
    static std::string key(CObject* target, const char* event, const char* name, int32_t value) {
        CEventParams params;
        if (name) params.findOrInsertC(name)->value.setInt(value);
        return errorText(target->runEvent(S(event), &params));
    }

    CAudioParamRegistry* registry = nullptr;
    CInstancePresetSelector* selector = nullptr;
    CReadOut* readout = nullptr;
};

TEST_F(InstancePresetSelector, RegistersItsEventsOverTheView) {
    EXPECT_EQ(registrationProblems<CInstancePresetSelector>(
                  kTagInstancePresetSelector, CView::initClassInfo,
                  {{CInstancePresetSelector::kEventNextPreset, RowKind::event},
                   {CInstancePresetSelector::kEventPrevPreset, RowKind::event},
                   {kEventTextChanged, RowKind::event}}),
              "");
    // A failing operation comes back through its binding with the selector's source and a line.
    auto* refusing = new CRefusingInstanceSelector();
    struct Row {
        const char* event;
        CError* (CInstancePresetSelector::*operation)();
    };
    for (const Row& row :
         {Row{CInstancePresetSelector::kEventNextPreset, &CInstancePresetSelector::onNextPreset},
          Row{CInstancePresetSelector::kEventPrevPreset, &CInstancePresetSelector::onPrevPreset},
          Row{kEventTextChanged, &CInstancePresetSelector::onTextChanged}}) {
        SCOPED_TRACE(row.event);
        EXPECT_EQ(
            bindingFailureProblem(callEventRow(kTagInstancePresetSelector, row.event, refusing, nullptr),
                                  errorText((refusing->*row.operation)()), kInstancePresetSelectorSourcePath),
            "");
    }
    refusing->destroy();
}

// The registry's first answer brings the host's programs; the readout shows the current one's name
// without the registry's id.
TEST_F(InstancePresetSelector, ShowsTheCurrentProgramOfTheHostsList) {
    makeSelector();
    ASSERT_NE(selector->getRegistryListenerId(), kNoChannelId);
    ASSERT_TRUE(runUntil([&] { return selector->getProgramNames().size() == kProductPrograms; }));
    EXPECT_EQ(selector->getCurrentProgram(), 0);
    EXPECT_EQ(shown(), "Default");
    // A program chosen on the audio side (the host's list) comes back the same way.
    registry->setCurrentProgram(2, nullptr);
    ASSERT_TRUE(runUntil([&] { return selector->getCurrentProgram() == 2; }));
    EXPECT_EQ(shown(), "Smashed Lows");
    // The template's glyph buttons step on their release.
    for (const auto& [button, program] : {std::pair{"button-next", 3}, std::pair{"button-prev", 2}}) {
        SCOPED_TRACE(button);
        CObject* b = selector->findObject(S(std::string(".") + button));
        ASSERT_NE(b, nullptr);
        CEventParams params;
        ASSERT_EQ(errorText(b->runEvent(S(kEventMousePress), &params)), "");
        ASSERT_EQ(errorText(b->runEvent(S(kEventMouseRelease), &params)), "");
        EXPECT_EQ(registry->getCurrentProgram(), program);
        ASSERT_TRUE(runUntil([&, program = program] { return selector->getCurrentProgram() == program; }));
    }
}

// Every press steps once, also when presses come faster than the registry's answers: the two presses of
// a double click step two programs, three quick presses back three (wrapping); a program chosen
// elsewhere meanwhile is where the next step starts.
TEST_F(InstancePresetSelector, EveryPressStepsOnceBeforeTheAnswersCome) {
    makeSelector();
    ASSERT_TRUE(runUntil([&] { return selector->getProgramNames().size() == kProductPrograms; }));
    ASSERT_EQ(selector->getCurrentProgram(), 0);
    auto click = [&](const char* button, bool secondOfDouble) {
        CObject* b = selector->findObject(S(std::string(".") + button));
        ASSERT_NE(b, nullptr);
        CEventParams params;
        params.findOrInsertC(kParamIsDoubleClick)->value.setInt(secondOfDouble ? 1 : 0);
        ASSERT_EQ(errorText(b->runEvent(S(kEventMousePress), &params)), "");
        ASSERT_EQ(errorText(b->runEvent(S(kEventMouseRelease), &params)), "");
    };
    click("button-next", false);
    click("button-next", true);
    EXPECT_EQ(registry->getCurrentProgram(), 2);
    ASSERT_TRUE(runUntil([&] { return selector->getCurrentProgram() == 2; }));
    for (int32_t i = 0; i < 3; ++i) click("button-prev", i == 1);
    EXPECT_EQ(registry->getCurrentProgram(), kProductPrograms - 1);
    ASSERT_TRUE(runUntil([&] { return selector->getCurrentProgram() == kProductPrograms - 1; }));
    // Answered: the next step goes on from the program shown.
    click("button-next", false);
    EXPECT_EQ(registry->getCurrentProgram(), 0);
    registry->setCurrentProgram(kParkedProgram, nullptr);
    ASSERT_TRUE(runUntil([&] { return selector->getCurrentProgram() == kParkedProgram; }));
    click("button-next", false);
    EXPECT_EQ(registry->getCurrentProgram(), kParkedProgram + 1);
}

// Every press steps once however slowly the registry answers: three double clicks back to back with the
// answers held and handed over a few at a time between them, each told three times, as the registry
// tells a program it switched to. A repeat of the program shown leaves the steps still waiting.
TEST_F(InstancePresetSelector, EveryPressStepsOnceWhileTheAnswersComeSlowlyAndRepeated) {
    makeSelector();
    ASSERT_TRUE(runUntil([&] { return selector->getProgramNames().size() == kProductPrograms; }));
    ASSERT_EQ(selector->getCurrentProgram(), 0);
    const std::vector<const char*> names = {"P0", "P1", "P2", "P3", "P4", "P5", "P6", "P7", "P8", "P9"};
    auto press = [&](bool secondOfDouble) {
        CObject* next = selector->findObject(S(".button-next"));
        ASSERT_NE(next, nullptr);
        CEventParams params;
        params.findOrInsertC(kParamIsDoubleClick)->value.setInt(secondOfDouble ? 1 : 0);
        ASSERT_EQ(errorText(next->runEvent(S(kEventMousePress), &params)), "");
        ASSERT_EQ(errorText(next->runEvent(S(kEventMouseRelease), &params)), "");
    };
    // The answers handed over before each double click: the programs, each told three times.
    const std::vector<std::vector<int32_t>> answersBefore = {{}, {1}, {2, 3}};
    for (size_t click = 0; click < answersBefore.size(); ++click) {
        SCOPED_TRACE("double click " + std::to_string(click + 1));
        for (int32_t program : answersBefore[click])
            for (int told = 0; told < 3; ++told) deliver(names, program);
        press(false);
        press(true);
        EXPECT_EQ(registry->getCurrentProgram(), int32_t(2 * click + 2));
    }
    ASSERT_TRUE(runUntil([&] { return selector->getCurrentProgram() == 6; }));
}

// Steps from three programs A, B, C: each sends the program it lands on, wrapping at both ends; with no
// current program next goes to the first and previous to the last.
TEST_F(InstancePresetSelector, StepsWrapAroundTheProgramList) {
    makeSelector();
    struct Case {
        int32_t current;
        const char* event;
        int32_t sent;
        const char* shows;
    };
    const char* next = CInstancePresetSelector::kEventNextPreset;
    const char* prev = CInstancePresetSelector::kEventPrevPreset;
    for (const Case& c : {Case{1, next, 2, "B"}, Case{1, prev, 0, "B"}, Case{2, next, 0, "C"},
                          Case{0, prev, 2, "A"}, Case{-1, next, 0, ""}, Case{-1, prev, 2, ""}}) {
        SCOPED_TRACE(testing::Message() << c.event << " from program " << c.current);
        park();
        deliver({"A", "B", "C"}, c.current);
        EXPECT_EQ(selector->getCurrentProgram(), c.current);
        EXPECT_EQ(shown(), c.shows);
        ASSERT_EQ(run(c.event), "");
        EXPECT_EQ(registry->getCurrentProgram(), c.sent);
    }
    // The step formulas beyond what the audio side sends: an index above the list goes to the first.
    EXPECT_EQ(CInstancePresetSelector::prevProgram(7, 3), 0);
    EXPECT_EQ(CInstancePresetSelector::nextProgram(7, 3), 0);
    EXPECT_EQ(CInstancePresetSelector::nextProgram(-5, 3), 2);
}

// Factory-list updates change nothing; an empty list or no registry leaves the steps without effect.
TEST_F(InstancePresetSelector, FactoryListsAndEmptyListsChangeNothing) {
    makeSelector();
    park();
    deliver({"A", "B", "C"}, 1);
    deliver({"X", "Y"}, 0, true);
    EXPECT_EQ(selector->getProgramNames().size(), 3);
    EXPECT_EQ(selector->getCurrentProgram(), 1);
    EXPECT_EQ(shown(), "B");

    deliver({}, 0);
    EXPECT_EQ(shown(), "");
    ASSERT_EQ(run(CInstancePresetSelector::kEventNextPreset), "");
    ASSERT_EQ(run(CInstancePresetSelector::kEventPrevPreset), "");
    EXPECT_EQ(registry->getCurrentProgram(), kParkedProgram);
}

TEST_F(InstancePresetSelector, WithoutARegistryNothingIsSent) {
    makeBare("^name-view", nullptr);
    EXPECT_EQ(selector->getRegistryListenerId(), kNoChannelId);
    registry->setCurrentProgram(kParkedProgram, nullptr);
    deliver({"A", "B", "C"}, 1);
    EXPECT_EQ(shown(), "B");
    ASSERT_EQ(run(CInstancePresetSelector::kEventNextPreset), "");
    ASSERT_EQ(run(kEventTextChanged), "");
    EXPECT_EQ(registry->getCurrentProgram(), kParkedProgram);
    EXPECT_EQ(registry->getProgramName(1).toStdString(), "dove:Drum Saturator");
}

// A click on the readout opens the product's edit box; the typed name and Return rename the current
// program on the audio side (at most 18 characters, braces refused), and the registry's answer brings the
// new name back. Without a current program the text goes nowhere.
TEST_F(InstancePresetSelector, AnEditRenamesTheCurrentProgram) {
    makeSelector();
    ASSERT_TRUE(runUntil([&] { return selector->getProgramNames().size() == kProductPrograms; }));
    registry->setCurrentProgram(3, nullptr);
    ASSERT_TRUE(runUntil([&] { return selector->getCurrentProgram() == 3; }));
    EXPECT_FALSE(readout->isDisabled);

    struct Case {
        const char* typed;
        const char* stored;
    };
    for (const Case& c :
         {Case{"Bright Tape", "Bright Tape"}, Case{"{Warm} Tape 2, slow!", "Warm Tape 2, slow!"},
          Case{"A name far too long to keep", "A name far too lon"}}) {
        SCOPED_TRACE(c.typed);
        ASSERT_EQ(pressOn(readout, kEventMousePress), "");
        ASSERT_EQ(pressOn(readout, kEventMouseRelease), "");
        ASSERT_EQ(errorText(main->updateLayout()), "");
        CObject* box = readout->findObject(S(std::string(".") + CTextView::kEditBoxName));
        ASSERT_NE(box, nullptr) << "a single click opens the edit box";
        auto* field = dynamic_cast<CReadOut*>(box->findObject(S(".readout")));
        ASSERT_NE(field, nullptr);
        // Focused as the window does it (a tab focus selects the whole text), then typed over.
        ASSERT_EQ(key(field, kEventFocus, kParamIsTab, 1), "");
        for (const char* ch = c.typed; *ch; ++ch)
            ASSERT_EQ(key(field, kEventKeyPress, kParamKeyCode, int32_t(uint8_t(*ch))), "");
        ASSERT_EQ(key(field, kEventKeyPress, kParamKeyCode, int32_t(kKeyReturn)), "");
        ASSERT_EQ(key(field, kEventBlur, nullptr, 0), "");
        const std::string stored = std::string(kRegistryId) + ":" + c.stored;
        ASSERT_TRUE(runUntil([&] { return registry->getProgramName(3).toStdString() == stored; }))
            << registry->getProgramName(3).toStdString();
        ASSERT_TRUE(runUntil([&] { return selector->getProgramNames()[3]->toStdString() == stored; }));
        EXPECT_EQ(shown(), c.stored);
    }

    // With no current program the text goes nowhere.
    deliver({"A", "B", "C"}, -1);
    ASSERT_EQ(setShown("Lost"), "");
    ASSERT_EQ(run(kEventTextChanged), "");
    settle(50);
    for (int32_t i = 0; i < kProductPrograms; ++i) {
        SCOPED_TRACE(testing::Message() << "program " << i);
        EXPECT_THAT(registry->getProgramName(i).toStdString(), ::testing::Not(HasSubstr("Lost")));
    }
}

// A readout path that names nothing: the reference says so and the refresh and the rename are skipped;
// the steps still go out.
TEST_F(InstancePresetSelector, AMissingReadoutIsLoggedAndSkipped) {
    CConsoleCapture console;
    makeBare("^nothing-here", "plugin.param-registry");
    park();
    deliver({"A", "B", "C"}, 1);
    ASSERT_EQ(run(kEventTextChanged), "");
    ASSERT_EQ(run(CInstancePresetSelector::kEventNextPreset), "");
    EXPECT_EQ(registry->getCurrentProgram(), 2);
    bool logged = false;
    for (const std::string& line : console.lines())
        logged |= line.find("NULL pointer usage detected!") != std::string::npos;
    EXPECT_TRUE(logged);
}

} // namespace
} // namespace qel::test
