// A product knob's readout on a started product instance: a click opens the product's edit box over it,
// a typed value and Return make one edit and one undo entry of the audio side, and the digital
// on-screen keyboard's keys type into the edit box. These trees have no window, so what the window
// would do (give the edit box the key focus, take it away after Return) is done by hand.
#include "ControlsProductSupport.h"
#include "UI/CWindowContent.h"
#include "UI/Controls/CReadOut.h"

#include <cmath>

namespace qel::test {
namespace {

constexpr const char* kReadOutRecGain = "plugin.modMain.modDarAruva.recgain";
constexpr const char* kKey7 = ".main.digits.row-1.key-7";

const CCreatorEntry kNoSuiteClasses[] = {{"", nullptr, nullptr}};

class ReadOutProduct : public ControlsProductTest<kNoSuiteClasses> {
protected:
    // A knob of the product's template on the recording gain, its readout showing the gain.
    CReadOut* productKnobReadout() {
        CObject* knob = add("ui:knob", "knob-base", {{kAttrBridge, "ui.recgain-bridge"}}, main);
        EXPECT_NE(knob, nullptr);
        auto* readout = knob ? dynamic_cast<CReadOut*>(knob->findObject(S(".readout"))) : nullptr;
        EXPECT_NE(readout, nullptr);
        if (!readout) return nullptr;
        EXPECT_TRUE(runUntil([&] { return readout->uiParam && readout->uiParam->isUsable(); }));
        return readout;
    }
    static std::string run(CObject* target, const char* event,
                           std::initializer_list<std::pair<const char*, int32_t>> values = {}) {
        CEventParams params;
        for (auto [name, v] : values) params.findOrInsertC(name)->value.setInt(v);
        return errorText(target->runEvent(S(event), &params));
    }
    // Clicks the readout and lays the tree out: the edit box opens; its field, focused as the window
    // does (a tab focus selects the whole text).
    CReadOut* openEditBox(CReadOut* readout) {
        EXPECT_EQ(run(readout, kEventMousePress, {{kParamX, 10}, {kParamY, 5}}), "");
        EXPECT_EQ(run(readout, kEventMouseRelease, {{kParamX, 10}, {kParamY, 5}}), "");
        EXPECT_EQ(errorText(main->updateLayout()), "");
        CObject* box = readout->findObject(S(std::string(".") + CTextView::kEditBoxName));
        EXPECT_NE(box, nullptr) << "the click opened the edit box";
        auto* field = box ? dynamic_cast<CReadOut*>(box->findObject(S(".readout"))) : nullptr;
        EXPECT_NE(field, nullptr);
        if (field) {
            EXPECT_EQ(run(field, kEventFocus, {{CWindowSharedData::kParamIsTab, 1}}), "");
        }
        return field;
    }
    static std::string fieldText(CReadOut* field) {
        return field->wrapper->getParagraph(0).text.toStdString();
    }
};

TEST_F(ReadOutProduct, AClickOpensTheEditBoxAndReturnMakesOneEdit) {
    CReadOut* readout = productKnobReadout();
    ASSERT_NE(readout, nullptr);
    settle(50);
    const size_t start = history().size();
    CReadOut* field = openEditBox(readout);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(fieldText(field), readout->getAttrString(CTextView::kAttrTitle).toStdString())
        << "the box starts from the shown value";
    for (int32_t key : {int32_t('-'), int32_t('6'), int32_t(kKeyReturn)})
        ASSERT_EQ(run(field, kEventKeyPress, {{kParamKeyCode, key}}), "");
    ASSERT_EQ(run(field, kEventBlur), "") << "Return hands the focus back to the window";
    // -6 dB as the linear factor the parameter holds.
    const double expected = std::pow(10.0, -6.0 / 20.0);
    ASSERT_TRUE(runUntil([&] { return std::fabs(audioValue(kReadOutRecGain, 0) - expected) < 1e-6; }));
    settle(100);
    EXPECT_EQ(history().size(), start + 1) << "one undo entry";
    EXPECT_EQ(readout->findObject(S(std::string(".") + CTextView::kEditBoxName)), nullptr)
        << "the edit box closed";
}

TEST_F(ReadOutProduct, TheDigitalKeyboardsKeysTypeIntoTheEditBox) {
    CReadOut* readout = productKnobReadout();
    ASSERT_NE(readout, nullptr);
    ASSERT_EQ(readout->getAttrString(CTextView::kAttrVirtualKeyboardTag), S("ui:virtual-keyboard-digital"));
    CReadOut* field = openEditBox(readout);
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->keyboardRequested)
        << "\"show-virtual-keyboard\" is on: the field asks for its keyboard";
    // The keyboard as the field's popup: a child of the field made from the field's keyboard template.
    CObject* keyboard = nullptr;
    ASSERT_EQ(errorText(field->createChild(keyboard, field->getAttrString(CTextView::kAttrVirtualKeyboardTag),
                                           S("keyboard"), true, nullptr)),
              "");
    CObject* key7 = keyboard->findObject(S(kKey7));
    ASSERT_NE(key7, nullptr);
    EXPECT_EQ(keyboard->findObject(S(".main.alpha")), nullptr) << "the digital keyboard has no letters";
    ASSERT_EQ(run(key7, kEventMousePress, {{kParamX, 5}, {kParamY, 5}}), "");
    ASSERT_EQ(run(key7, kEventMouseRelease, {{kParamX, 5}, {kParamY, 5}}), "");
    EXPECT_EQ(fieldText(field), "7") << "the key replaced the selected text";
}

} // namespace
} // namespace qel::test
