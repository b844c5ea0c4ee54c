// The impulse selector on a started product instance through the parameter channel: the internal rows
// of the product's impulse set, the title and selection that follow the index, stepping with
// wrap-around, the rows of the sound files beside an external file, file loads as one undo entry, and
// the status the audio side writes (status view, the drop-down's error state, the popup of a failed
// load). The selector of these tests shows a file button and a status view, and counts its popups.
#include "Audio/CAudioBlockProcessor.h"
#include "ControlsProductSupport.h"
#include "Core/CClassInfo.h"
#include "Core/CSystem.h"
#include "Core/CUserMessages.h"
#include "Support/TempDir.h"
#include "UI/CDynList.h"
#include "UI/CFileDialog.h"
#include "UI/CValueListAudio.h"
#include "UI/CVizExchange.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CCabSelector.h"
#include "UI/ControlsCreators.h"
#include "UI/Resources/CFileSetObject.h"
#include "UI/Resources/CFontObject.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace qel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

constexpr const char* kCabIndex = "plugin.modMain.modDarAruva.cab-index";
constexpr const char* kCabStatus = "plugin.modMain.modDarAruva.cab-status";
constexpr const char* kCabFilename = "plugin.modMain.modDarAruva.cab-filename";
constexpr const char* kTagCountingSelector = "test:cab-selector";

// The product's impulse set: id and name.
const std::vector<std::pair<int32_t, std::string>> kImpulses = {
    {1, "Tape 1"},   {2, "Tape 1 B"}, {3, "Tape 1 C"}, {4, "Tape 2"},
    {5, "Tape 2 B"}, {6, "Tape 2 C"}, {7, "Tape 3"},   {8, "Tape 4"},
};

using CCountingCabSelector = CPopupCounting<CCabSelector>;

const CCreatorEntry countingTable[] = {
    {kTagCountingSelector, CCountingCabSelector::create, CCabSelector::initClassInfo},
    {"", nullptr, nullptr},
};

class CabSelector : public ControlsProductTest<countingTable> {
protected:
    void makeSelector(bool fileButton) {
        CTemplateNode node(S(kTagCountingSelector), S(fileButton ? "cab-file" : "cab"));
        node.addAttribute(S(kAttrFileSet), S("shared::fs.impulses"));
        node.addAttribute(S(kAttrDropdownButtonPath), S(".dropdown-button"));
        node.addAttribute(S(CCabSelector::kAttrImpulseListPath), S(".impulse-list"));
        node.addAttribute(S(kAttrInterfaceClient), S("ui.interface-client"));
        node.addAttribute(S(CCabSelector::kAttrStatusPath), S(".status"));
        node.addAttribute(S(CCabSelector::kAttrButtonResetFilePath), S(".button-reset-file"));
        node.addAttribute(S(CCabSelector::kAttrIsShowFileButton), S(fileButton ? "true" : "false"));
        node.addChild(S(kTagValueListAudio), S("impulse-list"))->addAttribute(S(kAttrMode), S("manual"));
        for (auto [name, bridge] : {std::pair{"ui-param-cab-index", "ui.cab-index-bridge"},
                                    std::pair{"ui-param-cab-filename", "ui.cab-filename-bridge"},
                                    std::pair{"ui-param-cab-status", "ui.cab-status-bridge"}}) {
            CTemplateNode* param = node.addChild(S(kTagUIParam), S(name));
            param->addAttribute(S(kAttrBridge), S(bridge));
            param->addAttribute(S("element"), S("0"));
        }
        CTemplateNode* dropdown = node.addChild(S(kTagButtonBase), S("dropdown-button"));
        dropdown->addAttribute(S(kAttrHasViewStates), S("true"));
        node.addChild(S(kTagView), S("status"));
        node.addChild(S(kTagButtonBase), S("button-reset-file"));
        CObject* made = nullptr;
        ASSERT_EQ(errorText(main->addChild(&made, node.tag, node.name, true)), "");
        ASSERT_EQ(errorText(made->loadTemplateNode(node, true, false, false)), "");
        cab = dynamic_cast<CCountingCabSelector*>(made);
        ASSERT_NE(cab, nullptr);
        ASSERT_TRUE(runUntil([&] { return cab->isUIParamActive() && cab->getCurrentIndex() >= 0; }));
    }

    CObject* dropdown() const { return cab->findObject(S(".dropdown-button")); }
    std::string title() const { return dropdown()->getAttrString(kAttrTitle).toStdString(); }
    int32_t selected() const { return dropdown()->getAttrInt(CButton::kAttrSelectedItem); }
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        auto* list = dynamic_cast<CValueList*>(cab->findObject(S(".impulse-list")));
        for (const CString* t : list->getTitles()) out.push_back(t->toStdString());
        return out;
    }
    std::string event(const char* name, std::vector<std::pair<const char*, std::string>> params = {}) {
        CEventParams p;
        for (const auto& [k, v] : params) p.findOrInsertC(k)->value.setString(S(v));
        return errorText(cab->runEvent(S(name), &p));
    }
    bool indexIs(int32_t index) {
        return runUntil([&] { return cab->getCurrentIndex() == index && audioValue(kCabIndex, 0) == index; });
    }
    void setIndex(int32_t index) {
        hostWrite(kCabIndex, 0, double(index));
        ASSERT_TRUE(indexIs(index));
    }
    std::string filePath() { return cab->getImpulseFilePath().toStdString(); }
    // The status as the convolver writes it.
    void writeStatus(const char* text) {
        core->getCollector()
            ->findParam(S(kCabStatus))
            ->setText(0, 0, S(text), nullptr, nullptr, TValueCapture{});
    }
    std::string statusText() const {
        return cab->findObject(S(".status"))->getAttrString(kAttrTitle).toStdString();
    }
    bool dropdownInError() const { return dynamic_cast<CView*>(dropdown())->isStateActive(S(kStateError)); }
    static void writeFile(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Loads a file the way the file dialog's answer does: posted to the selector's listeners.
    std::string answerDialog(const std::string& folder, const std::string& name) {
        CEventParams p;
        p.findOrInsertC(kParamFilename)->value.setString(S(name));
        p.findOrInsertC(kParamPath)->value.setString(S(folder));
        const std::string error = errorText(cab->postEvent(S(CCabSelector::kEventOnLoadImpulse), &p, false));
        settle(20);
        return error;
    }

    // Mono 24-bit PCM WAVE bytes at 44100 Hz: half full scale at frame 0, then silence.
    static std::string wave24(int32_t frames) {
        auto le32 = [](uint32_t v) {
            return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        };
        auto le16 = [](uint32_t v) { return std::string{char(v), char(v >> 8)}; };
        const uint32_t dataBytes = uint32_t(frames) * 3;
        std::string out = "RIFF" + le32(36 + dataBytes) + "WAVEfmt " + le32(16) + le16(1) + le16(1) +
                          le32(44100) + le32(44100 * 3) + le16(3) + le16(24) + "data" + le32(dataBytes);
        std::string data(dataBytes, '\0');
        data[0] = 0x00, data[1] = 0x00, data[2] = 0x40; // 0.5 full scale
        return out + data;
    }
    // Host blocks of silence through the instance, with the run loop in between, until done() or ten
    // seconds passed.
    bool processUntil(const std::function<bool()>& done) { return processWhile(done, -1); }
    void processBlocks(int count) {
        processWhile([] { return false; }, count);
    }
    bool processWhile(const std::function<bool()>& done, int maxBlocks) {
        std::vector<float> in(64, 0.0f), out0(64), out1(64);
        void* ins[] = {in.data(), in.data()};
        void* outs[] = {out0.data(), out1.data()};
        THostBlock block;
        block.inputs = ins;
        block.outputs = outs;
        block.inputCount = 2;
        block.outputCount = 2;
        block.frames = 64;
        int blocks = 0;
        return runUntil([&] {
                   core->processBlock(block);
                   return done() || ++blocks == maxBlocks;
               }) &&
               done();
    }

    CCountingCabSelector* cab = nullptr;
};

TEST_F(CabSelector, InternalRowsTitlesAndSteps) {
    std::vector<std::string> expectedRows;
    for (const auto& [id, name] : kImpulses) expectedRows.push_back(name + ";" + std::to_string(id));
    for (bool fileButton : {false, true}) {
        SCOPED_TRACE(fileButton ? "with the file button" : "without the file button");
        makeSelector(fileButton);
        setIndex(5);
        EXPECT_THAT(rows(), ElementsAreArray(expectedRows));
        EXPECT_EQ(selected(), 4);
        EXPECT_EQ(title(), fileButton ? "Internal: Tape 2 B" : "Tape 2 B");
        EXPECT_EQ(cab->findObject(S(".button-reset-file"))->getAttrInt(kAttrIsDisabled), fileButton ? 1 : 0);
        cab->destroy();
    }
    makeSelector(false);
    struct Step {
        int32_t from;
        const char* event;
        int32_t to;
    };
    for (const Step& s :
         {Step{8, CCabSelector::kEventNextImpulse, 1}, Step{1, CCabSelector::kEventPrevImpulse, 8},
          Step{3, CCabSelector::kEventNextImpulse, 4}}) {
        SCOPED_TRACE(testing::Message() << s.event << " from " << s.from);
        setIndex(s.from);
        ASSERT_EQ(event(s.event), "");
        EXPECT_TRUE(indexIs(s.to));
    }
    // An index without an entry, for which the convolver loads nothing: "None", no row, no steps.
    setIndex(20);
    EXPECT_EQ(title(), "None");
    EXPECT_EQ(selected(), -1);
    ASSERT_EQ(event(CCabSelector::kEventNextImpulse), "");
    settle(50);
    EXPECT_EQ(cab->getCurrentIndex(), 20);
    // The row of "Tape 3" sets 7 in one undo entry.
    const size_t entries = history().size();
    ASSERT_EQ(event(CCabSelector::kEventSelectImpulse, {{kParamText, "Tape 3;7"}}), "");
    EXPECT_TRUE(indexIs(7));
    EXPECT_EQ(title(), "Tape 3");
    EXPECT_EQ(selected(), 6);
    ASSERT_TRUE(runUntil([&] { return history().size() == entries + 1; }));
    settle(50);
    EXPECT_EQ(history().size(), entries + 1);
    // Texts that are not rows change nothing.
    for (const char* text : {"", "x;y;z", "Tape 3"}) {
        SCOPED_TRACE(text);
        ASSERT_EQ(event(CCabSelector::kEventSelectImpulse, {{kParamText, text}}), "");
        settle(20);
        EXPECT_EQ(cab->getCurrentIndex(), 7);
    }
}

TEST_F(CabSelector, FileRowsAreTheSoundFilesBesideTheFile) {
    TempDir temp("cab-files");
    const std::string folder = temp.path() + "/";
    for (const char* name : {"a.WAV", "B.wav", "c.aiff", ".x.wav", "notes.txt"})
        writeFile(folder + name, "x");
    makeSelector(false);
    setIndex(3);
    const size_t entries = history().size();
    ASSERT_EQ(answerDialog(folder, "B.wav"), "");
    ASSERT_TRUE(indexIs(0));
    ASSERT_TRUE(runUntil([&] { return title() == "B.wav"; }));
    EXPECT_THAT(rows(), ElementsAre("B.wav;0", "a.WAV;0", "c.aiff;0"));
    EXPECT_EQ(selected(), 0);
    ASSERT_TRUE(runUntil([&] { return history().size() == entries + 1; }));
    EXPECT_THAT(history().back(), StartsWith(CCabSelector::kTitleFileLoad)); // the edit group adds the groups

    // Undo of the file load returns to the earlier index; redo comes back to the file.
    const uint32_t loaded = client->getUndoPosition();
    client->setUndoHistoryPos(loaded - 1);
    ASSERT_TRUE(indexIs(3));
    EXPECT_EQ(title(), "Tape 1 C");
    client->setUndoHistoryPos(loaded);
    ASSERT_TRUE(indexIs(0));
    ASSERT_TRUE(runUntil([&] { return title() == "B.wav"; }));

    ASSERT_EQ(event(CCabSelector::kEventNextImpulse), "");
    ASSERT_TRUE(runUntil([&] { return filePath() == folder + "a.WAV"; }));
    EXPECT_TRUE(runUntil([&] { return title() == "a.WAV" && selected() == 1; }));
    ASSERT_EQ(answerDialog(folder, "B.wav"), "");
    ASSERT_TRUE(runUntil([&] { return filePath() == folder + "B.wav"; }));
    ASSERT_EQ(event(CCabSelector::kEventPrevImpulse), "");
    EXPECT_TRUE(runUntil([&] { return filePath() == folder + "c.aiff"; }));

    // A file row: the index 0 in its own gesture, then one file load.
    ASSERT_EQ(event(CCabSelector::kEventSelectImpulse, {{kParamText, "a.WAV;0"}}), "");
    EXPECT_TRUE(runUntil([&] { return filePath() == folder + "a.WAV"; }));

    // An empty answer changes nothing.
    ASSERT_EQ(answerDialog(folder, ""), "");
    settle(30);
    EXPECT_EQ(filePath(), folder + "a.WAV");

    // A single file: no steps.
    TempDir single("cab-single");
    writeFile(single.path() + "/only.wav", "x");
    ASSERT_EQ(answerDialog(single.path() + "/", "only.wav"), "");
    ASSERT_TRUE(runUntil([&] { return title() == "only.wav"; }));
    EXPECT_THAT(rows(), ElementsAre("only.wav;0"));
    for (const char* step : {CCabSelector::kEventNextImpulse, CCabSelector::kEventPrevImpulse}) {
        ASSERT_EQ(event(step), "");
        settle(20);
        EXPECT_EQ(filePath(), single.path() + "/only.wav");
    }

    // A path without a folder ("Default"): no title, nothing listed.
    cab->loadImpulseFile(S("Default"));
    ASSERT_TRUE(runUntil([&] { return filePath() == "Default"; }));
    EXPECT_EQ(title(), "");
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(selected(), -1);
}

// The status view shows the status as given; the drop-down is in its error state while the status is
// the load error; a load this selector started that ends in it opens one popup, other failures none.
TEST_F(CabSelector, TheStatusAndAFailedLoad) {
    TempDir temp("cab-status");
    writeFile(temp.path() + "/bad.wav", "RIFF");
    makeSelector(false);
    setIndex(7);
    writeStatus("Loaded (44100, 24-bit, 2.500 s)");
    ASSERT_TRUE(runUntil([&] { return statusText() == "Loaded (44100, 24-bit, 2.500 s)"; }));
    EXPECT_FALSE(dropdownInError());

    ASSERT_EQ(answerDialog(temp.path() + "/", "bad.wav"), "");
    ASSERT_TRUE(indexIs(0));
    writeStatus(CCabSelector::kStatusLoadError);
    ASSERT_TRUE(runUntil([&] { return statusText() == CCabSelector::kStatusLoadError; }));
    EXPECT_TRUE(dropdownInError());
    EXPECT_EQ(cab->popups, 1);
    EXPECT_EQ(cab->title, CCabSelector::kTitleFileLoad);
    EXPECT_EQ(cab->message, CCabSelector::kErrFileLoad);
    EXPECT_EQ(title(), "bad.wav") << "the title keeps the file's name";

    // The same status again, and a failure nobody here asked for: no further popup.
    writeStatus("Loaded (48000, 16-bit, 1.000 s)");
    ASSERT_TRUE(runUntil([&] { return !dropdownInError(); }));
    writeStatus(CCabSelector::kStatusLoadError);
    ASSERT_TRUE(runUntil([&] { return dropdownInError(); }));
    settle(30);
    EXPECT_EQ(cab->popups, 1);
}

// The product's template: the rows and title follow the index, and the drop-down's popup result reaches
// the selector with its text.
TEST_F(CabSelector, TheProductsTemplate) {
    auto* product = dynamic_cast<CCabSelector*>(add("cab-selector", "cab-selector", {}, main));
    ASSERT_NE(product, nullptr);
    ASSERT_TRUE(runUntil([&] { return product->isUIParamActive() && product->getCurrentIndex() >= 0; }));
    CObject* button = product->findObject(S(".dropdown-button"));
    ASSERT_NE(button, nullptr);
    hostWrite(kCabIndex, 0, 4.0);
    ASSERT_TRUE(runUntil([&] { return product->getCurrentIndex() == 4; }));
    EXPECT_EQ(button->getAttrString(kAttrTitle), S("Tape 2"));
    EXPECT_EQ(button->getAttrInt(CButton::kAttrSelectedItem), 3);
    EXPECT_EQ(dynamic_cast<CValueList*>(product->findObject(S(".impulse-list")))->getItemCount(),
              int32_t(kImpulses.size()));
    CEventParams params;
    params.findOrInsertC(kParamIndex)->value.setInt(6);
    params.findOrInsertC(kParamText)->value.setString(S("Tape 3;7"));
    ASSERT_EQ(errorText(button->runEvent(S(kEventPopupResult), &params)), "");
    EXPECT_TRUE(runUntil([&] { return product->getCurrentIndex() == 7 && audioValue(kCabIndex, 0) == 7.0; }));
}

// Bad files end to end, through the convolver's loader: a cut sound file and a text file each give the
// load error in the status view, the drop-down's error state and one popup, and keep the file's name as
// the title; a good 2.5 s 24-bit file gives its status and clears the state; undo returns to Tape 3.
TEST_F(CabSelector, BadFilesEndToEnd) {
    TempDir temp("cab-e2e");
    const std::string folder = temp.path() + "/";
    const std::string good = wave24(110250);
    writeFile(folder + "cut.wav", good.substr(0, 30));
    writeFile(folder + "text.wav", "not a sound file");
    writeFile(folder + "good.wav", good);
    makeSelector(false);
    setIndex(7);
    ASSERT_TRUE(processUntil([&] { return statusText().rfind("Loaded (", 0) == 0; }));
    const uint32_t onTape3 = client->getUndoPosition();
    int popups = 0;
    for (const char* bad : {"cut.wav", "text.wav"}) {
        SCOPED_TRACE(bad);
        ASSERT_EQ(answerDialog(folder, bad), "");
        ASSERT_TRUE(processUntil([&] { return cab->popups == popups + 1; }));
        ++popups;
        EXPECT_EQ(statusText(), std::string(CCabSelector::kStatusLoadError) +
                                    ": it is damaged, cut short or not a sound file that can be used");
        EXPECT_TRUE(dropdownInError());
        EXPECT_EQ(cab->message, std::string("Load error: the impulse file '") + bad + "' in '" + folder +
                                    "' cannot be used: it is damaged, cut short or "
                                    "not a sound file that can be used.");
        EXPECT_EQ(title(), bad);
        processBlocks(200); // the loader has nothing more to say
    }
    EXPECT_EQ(cab->popups, popups);
    ASSERT_EQ(answerDialog(folder, "good.wav"), "");
    ASSERT_TRUE(processUntil([&] { return statusText() == "Loaded (44100, 24-bit, 2.500 s)"; }));
    EXPECT_FALSE(dropdownInError());
    EXPECT_EQ(cab->popups, popups);
    // Undo back past the three file loads: Tape 3 again.
    client->setUndoHistoryPos(onTape3);
    EXPECT_TRUE(indexIs(7));
}

// A file named by a state (or a preset, or the host), not loaded through this view, that cannot be used:
// the convolver's status says why, the drop-down is in its error state and keeps the file's name, and
// the error-message window says the name, folder and reason once (no popup of the view); the same
// failure again says nothing more.
TEST_F(CabSelector, AFileAStateNamesThatCannotBeUsedIsSaid) {
    TempDir temp("cab-state");
    const std::string folder = temp.path() + "/";
    writeFile(folder + "cut.wav", wave24(1000).substr(0, 60));
    std::filesystem::create_directories(folder + "folder.wav");
    struct Case {
        const char* name;
        const char* reason;
    };
    const Case cases[] = {
        {"cut.wav", "it is damaged, cut short or not a sound file that can be used"},
        {"folder.wav", "it is a folder"},
        {"missing.wav", "it does not exist"},
    };
    makeSelector(false);
    std::vector<CString> said;
    takeUserMessages(said);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setIndex(7);
        ASSERT_TRUE(processUntil([&] { return statusText().rfind("Loaded (", 0) == 0; }));
        // As a state load sets them: the file's path, then index 0, on the audio side.
        core->getCollector()
            ->findParam(S(kCabFilename))
            ->setText(0, 0, S(folder + c.name), nullptr, nullptr, TValueCapture{});
        hostWrite(kCabIndex, 0, 0.0);
        const std::string status = std::string(CCabSelector::kStatusLoadError) + ": " + c.reason;
        ASSERT_TRUE(processUntil([&] { return statusText() == status; })) << statusText();
        settle(20);
        EXPECT_TRUE(dropdownInError());
        EXPECT_EQ(title(), c.name) << "the title keeps the file's name";
        EXPECT_EQ(cab->popups, 0);
        takeUserMessages(said);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0].toStdString(), std::string("Load error: the impulse file '") + c.name + "' in '" +
                                             folder + "' cannot be used: " + c.reason + ".");
        processBlocks(200);
        settle(20);
        EXPECT_FALSE(takeUserMessages(said)) << "said once";
    }
}

} // namespace
} // namespace qel::test
