// The undo history view: the product's "history" template on a started product instance, moved through
// the audio side's real undo history by its buttons and by a popup result; and a client that holds
// a history set by the test, for the states the product's history never shows (no rows, no position)
// and the select button of "is-log-enabled".
#include "ControlsProductSupport.h"
#include "Core/CClassInfo.h"
#include "UI/CDynList.h"
#include "UI/CValueListAudio.h"
#include "UI/CVizExchange.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CHistory.h"
#include "UI/ControlsCreators.h"
#include "UI/Resources/CFontObject.h"

#include <gmock/gmock.h>

#include <functional>

namespace qel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kHistoryStart = "Undo history start";
constexpr const char* kRecGainTitle = "Recording gain change (STEREO)";
constexpr const char* kTagSetClient = "test:history-client";
constexpr const char* kSetClientPath = "set-client";

// An interface client without a connector whose history the test sets; it announces a new one as the
// real client does, by posting "undo-history-changed".
class CSetHistoryClient : public CAudioInterfaceClient {
public:
    CError* init() override { return CObject::init(); }
    void releaseLinks() override {}
    std::string announce(const std::vector<std::string>& rows, uint32_t position) {
        CArray<CString*> titles;
        for (const std::string& row : rows) *titles.addNew() = S(row);
        undoTitles = titles;
        undoPosition = position;
        return errorText(postEvent(S(kEventUndoHistoryChanged), false));
    }
    static CObject* create() { return new CSetHistoryClient(); }
};

const CCreatorEntry setClientTable[] = {
    {kTagSetClient, CSetHistoryClient::create, CAudioInterfaceClient::initClassInfo},
    {"", nullptr, nullptr},
};

class History : public ControlsProductTest<setClientTable> {
protected:
    // The product's template, or the view's class with the children the template gives it (and a select
    // button) when the attributes name another client or the log.
    void makeProductHistory() {
        history = dynamic_cast<CHistory*>(add("history", "history", {}, main));
        ASSERT_NE(history, nullptr);
    }
    void makeSetHistory(bool logEnabled) {
        setClient = dynamic_cast<CSetHistoryClient*>(add(kTagSetClient, kSetClientPath));
        ASSERT_NE(setClient, nullptr);
        CTemplateNode node(S(kTagHistory), S("set-history"));
        node.addAttribute(S(kAttrInterfaceClient), S(kSetClientPath));
        node.addAttribute(S(CHistory::kAttrIsLogEnabled), S(logEnabled ? "true" : "false"));
        node.addChild(S(kTagValueListAudio), S("history-list"))->addAttribute(S(kAttrMode), S("manual"));
        for (const char* button : {"button-undo", "button-redo", "button-select"})
            node.addChild(S(kTagButtonBase), S(button));
        CObject* made = nullptr;
        ASSERT_EQ(errorText(main->addChild(&made, node.tag, node.name, true)), "");
        ASSERT_EQ(errorText(made->loadTemplateNode(node, true, false, false)), "");
        history = dynamic_cast<CHistory*>(made);
        ASSERT_NE(history, nullptr);
    }

    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (const CString* t : history->getHistoryList()->getTitles()) out.push_back(t->toStdString());
        return out;
    }
    static bool disabled(CObject* button) { return button->getAttrInt(kAttrIsDisabled) != 0; }
    bool undoDisabled() const { return disabled(history->getUndoButton()); }
    bool redoDisabled() const { return disabled(history->getRedoButton()); }
    static std::string click(CObject* button) {
        CEventParams params;
        std::string error = errorText(button->runEvent(S(kEventMousePress), &params));
        error += errorText(button->runEvent(S(kEventMouseRelease), &params));
        return error;
    }
    std::string popupResult(const char* index) {
        CEventParams params;
        params.findOrInsertC(kParamIndex)->value.setFromString(S(index));
        return errorText(history->runEvent(S(kEventPopupResult), &params));
    }
    // Two separate edits of the recording gain: two undo entries.
    void twoDrags() {
        for (double norm : {0.6, 0.7}) drag(norm);
    }
    void drag(double norm) {
        CUIParam* p = followingParam("recgain", "ui.recgain-bridge");
        ASSERT_NE(p, nullptr);
        p->beginEdit(0, kNoChannelId, nullptr, false);
        TValueRecord r;
        r.v[0] = norm;
        p->setNormValue(0, -1, r);
        p->endEdit(false);
    }
    bool atPosition(uint32_t p, int32_t rows = 3) {
        return runUntil([&] {
            return client->getUndoPosition() == p && history->getHistoryList()->getItemCount() == rows;
        });
    }

    CHistory* history = nullptr;
    CSetHistoryClient* setClient = nullptr;
};

// After two drags the list shows the start row and both titles at p = 2; the undo button goes back one
// entry, then both buttons are enabled; a second undo reaches p = 0, where undo is disabled and its
// all-ones position leaves the audio side where it is; redo goes forward again.
TEST_F(History, TheButtonsMoveThroughTwoEdits) {
    makeProductHistory();
    client->requestUndoHistory();
    settle();
    ASSERT_EQ(rows(), std::vector<std::string>{kHistoryStart});
    EXPECT_TRUE(undoDisabled());
    EXPECT_TRUE(redoDisabled());

    twoDrags();
    ASSERT_TRUE(atPosition(2));
    EXPECT_THAT(rows(), ElementsAre(kHistoryStart, kRecGainTitle, kRecGainTitle));
    EXPECT_FALSE(undoDisabled());
    EXPECT_TRUE(redoDisabled());

    ASSERT_EQ(click(history->getUndoButton()), "");
    ASSERT_TRUE(atPosition(1));
    EXPECT_FALSE(undoDisabled());
    EXPECT_FALSE(redoDisabled());

    ASSERT_EQ(click(history->getUndoButton()), "");
    ASSERT_TRUE(atPosition(0));
    EXPECT_TRUE(undoDisabled());
    EXPECT_FALSE(redoDisabled());
    EXPECT_EQ(rows().size(), 3u) << "undo keeps the entries";

    // The buttons are the only guard: the event still sends, and the audio side ignores it.
    ASSERT_EQ(errorText(history->runEvent(S(CHistory::kEventUndoClicked))), "");
    client->requestUndoHistory();
    settle();
    EXPECT_EQ(client->getUndoPosition(), 0u);
    EXPECT_EQ(rows().size(), 3u);

    ASSERT_EQ(click(history->getRedoButton()), "");
    ASSERT_TRUE(atPosition(1));
}

// The client's copy of the history lags until "update-undo-history" arrives; each press still moves
// exactly one entry: after an edit the copy does not know yet, and for presses that follow each other
// before the first is announced.
TEST_F(History, OnePressMovesOneEntryWhileTheClientsCopyLags) {
    makeProductHistory();
    twoDrags();
    ASSERT_TRUE(atPosition(2));
    struct Case {
        const char* what;
        std::function<void()> before;
        const char* event;
        int presses;
        uint32_t position;
    };
    const std::vector<Case> cases = {
        {"undo right after an edit", [&] { drag(0.8); }, CHistory::kEventUndoClicked, 1, 2},
        {"two undos at once", [] {}, CHistory::kEventUndoClicked, 2, 0},
        {"two redos at once", [] {}, CHistory::kEventRedoClicked, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        for (int i = 0; i < c.presses; ++i) ASSERT_EQ(errorText(history->runEvent(S(c.event))), "");
        client->requestUndoHistory();
        ASSERT_TRUE(atPosition(c.position, 4)) << "at " << client->getUndoPosition();
        settle(30);
        EXPECT_EQ(client->getUndoPosition(), c.position);
    }
}

// A popup result jumps to its row; an index that is no number goes back to the history start.
TEST_F(History, APopupResultJumpsToItsRow) {
    makeProductHistory();
    twoDrags();
    ASSERT_TRUE(atPosition(2));
    struct Case {
        const char* index;
        uint32_t position;
    };
    for (const Case& c : {Case{"1", 1}, Case{"abc", 0}, Case{"2", 2}, Case{"7", 2}}) {
        SCOPED_TRACE(testing::Message() << "popup index " << c.index);
        ASSERT_EQ(popupResult(c.index), "");
        client->requestUndoHistory();
        ASSERT_TRUE(atPosition(c.position));
        settle(30);
        EXPECT_EQ(client->getUndoPosition(), c.position);
    }
}

// What the buttons and the select button show for a history as the client holds it.
TEST_F(History, TheButtonsAndTheSelectButtonFollowTheClientsHistory) {
    makeSetHistory(true);
    ASSERT_NE(history->getSelectButton(), nullptr);
    const std::vector<std::string> three = {kHistoryStart, "One", "Two"};
    struct Case {
        const char* what;
        std::vector<std::string> rows;
        uint32_t position;
        bool undoOff;
        bool redoOff;
    };
    const std::vector<Case> cases = {
        {"at the end", three, 2, false, true},   {"in the middle", three, 1, false, false},
        {"at the start", three, 0, true, false}, {"only the start row", {kHistoryStart}, 0, true, true},
        {"no rows", {}, 0, true, true},          {"no position", three, CHistory::kNoPosition, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(setClient->announce(c.rows, c.position), "");
        ASSERT_TRUE(runUntil([&] { return rows() == c.rows; }));
        ASSERT_TRUE(runUntil([&] {
            return history->getSelectButton()->getAttrInt(CButton::kAttrSelectedItem) == int32_t(c.position);
        }));
        EXPECT_EQ(undoDisabled(), c.undoOff);
        EXPECT_EQ(redoDisabled(), c.redoOff);
    }
}

// The view needs its buttons and its list (and the select button with the log); a missing one ends its
// initialisation with the lookup's error and the view's name.
TEST_F(History, AMissingChildEndsTheInitialisation) {
    struct Case {
        const char* missing;
        bool logEnabled;
    };
    for (const Case& c : {Case{"button-undo", false}, Case{"button-redo", false}, Case{"history-list", false},
                          Case{"button-select", true}}) {
        SCOPED_TRACE(c.missing);
        CTemplateNode node(S(kTagHistory), S(std::string("without-") + c.missing));
        node.addAttribute(S(kAttrInterfaceClient), S("ui.interface-client"));
        node.addAttribute(S(CHistory::kAttrIsLogEnabled), S(c.logEnabled ? "true" : "false"));
        if (std::string(c.missing) != "history-list")
            node.addChild(S(kTagValueListAudio), S("history-list"))->addAttribute(S(kAttrMode), S("manual"));
        for (const char* button : {"button-undo", "button-redo"})
            if (std::string(c.missing) != button) node.addChild(S(kTagButtonBase), S(button));
        CObject* made = nullptr;
        ASSERT_EQ(errorText(main->addChild(&made, node.tag, node.name, true)), "");
        const std::string error = errorText(made->loadTemplateNode(node, true, false, false));
        EXPECT_THAT(error, HasSubstr(std::string("Unable to find object '.") + c.missing + "'"));
        EXPECT_THAT(error, HasSubstr("CHistory"));
        EXPECT_THAT(error, HasSubstr(made->getFullName().toStdString()));
    }
    // A list that is not a value list.
    CTemplateNode node(S(kTagHistory), S("plain-list"));
    node.addChild(S(kTagView), S("history-list"));
    for (const char* button : {"button-undo", "button-redo"}) node.addChild(S(kTagButtonBase), S(button));
    CObject* made = nullptr;
    ASSERT_EQ(errorText(main->addChild(&made, node.tag, node.name, true)), "");
    EXPECT_THAT(errorText(made->loadTemplateNode(node, true, false, false)),
                HasSubstr("Incompatible type of object '.history-list'"));
}

} // namespace
} // namespace qel::test
