// A product knob's readout on a started product instance: a click opens the product's edit box over it,
// a typed value and Return make one edit and one undo entry of the audio side, the digital on-screen
// keyboard's keys type into the edit box (the full keyboard's caps key switches the letters' case), and
// the readout's notifier tells the knob when the pointer is over it. These trees have no window, so what the
// window would do (give the edit box the key focus, take it away after Return) is done by hand. A readout of
// a stored setting shows it and stores a typed value.
#include "ControlsProductSupport.h"
#include "UI/CWindowContent.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CReadOut.h"

#include <cmath>

namespace qel::test {
namespace {

constexpr const char* kReadOutRecGain = "plugin.modMain.modDarAruva.recgain";
constexpr const char* kKey7 = ".main.digits.row-1.key-7";
// The stored wheel precision: its object and the attribute that holds the value.
constexpr const char* kWheelPrecision = "ui.global-data.mouse-wheel-precision";
constexpr const char* kAttrWheelPrecision = "mouse-wheel-precision";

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
            EXPECT_EQ(run(field, kEventFocus, {{kParamIsTab, 1}}), "");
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
    EXPECT_EQ(fieldText(field), readout->getAttrString(kAttrTitle).toStdString())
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

TEST_F(ReadOutProduct, ThePointerOverTheReadoutIsToldToTheKnob) {
    CReadOut* readout = productKnobReadout();
    ASSERT_NE(readout, nullptr);
    auto* knob = dynamic_cast<CKnob*>(readout->parent);
    ASSERT_NE(knob, nullptr);
    CObject* notifier = readout->findObject(S(".readout-notifier"));
    ASSERT_NE(notifier, nullptr);
    ASSERT_EQ(errorText(notifier->runEvent(S(kEventMouseEnter))), "");
    EXPECT_TRUE(knob->readoutHovered);
    ASSERT_EQ(errorText(notifier->runEvent(S(kEventMouseExit))), "");
    EXPECT_FALSE(knob->readoutHovered);
}

TEST_F(ReadOutProduct, TheDigitalKeyboardsKeysTypeIntoTheEditBox) {
    CReadOut* readout = productKnobReadout();
    ASSERT_NE(readout, nullptr);
    ASSERT_EQ(readout->getAttrString(kAttrVirtualKeyboardTag), S("ui:virtual-keyboard-digital"));
    CReadOut* field = openEditBox(readout);
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->keyboardRequested)
        << "\"show-virtual-keyboard\" is on: the field asks for its keyboard";
    // The keyboard as the field's popup: a child of the field made from the field's keyboard template.
    CObject* keyboard = nullptr;
    ASSERT_EQ(errorText(field->createChild(keyboard, field->getAttrString(kAttrVirtualKeyboardTag),
                                           S("keyboard"), true, nullptr)),
              "");
    CObject* key7 = keyboard->findObject(S(kKey7));
    ASSERT_NE(key7, nullptr);
    EXPECT_EQ(keyboard->findObject(S(".main.alpha")), nullptr) << "the digital keyboard has no letters";
    ASSERT_EQ(run(key7, kEventMousePress, {{kParamX, 5}, {kParamY, 5}}), "");
    ASSERT_EQ(run(key7, kEventMouseRelease, {{kParamX, 5}, {kParamY, 5}}), "");
    EXPECT_EQ(fieldText(field), "7") << "the key replaced the selected text";
}

TEST_F(ReadOutProduct, TheFullKeyboardsCapsKeySwitchesBetweenUpperAndLowerCase) {
    auto* field = dynamic_cast<CReadOut*>(
        add(kTagReadOut, "field", {{CTextView::kAttrIsReadOnly, "false"}, {kAttrTitle, "x"}}, main));
    ASSERT_NE(field, nullptr);
    ASSERT_EQ(run(field, kEventFocus, {{kParamIsTab, 1}}), "");
    CObject* keyboard = nullptr;
    ASSERT_EQ(errorText(field->createChild(keyboard, S("ui:virtual-keyboard"), S("keyboard"), true, nullptr)),
              "");
    for (const char* frame : {".main.alpha", ".main.digits", ".main.special"})
        EXPECT_NE(keyboard->findObject(S(frame)), nullptr) << frame;
    struct TRow {
        const char* path;
        int32_t keys;
    };
    for (const TRow& row : {TRow{".main.alpha.row-1", 10}, TRow{".main.alpha.row-2", 9},
                            TRow{".main.alpha.row-3", 7}, TRow{".main.digits.row-4", 3}})
        EXPECT_EQ(keyboard->findObject(S(row.path))->children.size(), row.keys) << row.path;
    CObject* caps = keyboard->findObject(S(".main.alpha.caps"));
    ASSERT_NE(caps, nullptr);
    EXPECT_TRUE(caps->getAttrBool(kAttrIsActive)) << "letters start upper case";
    auto click = [&](const char* path) {
        CObject* key = keyboard->findObject(S(path));
        EXPECT_NE(key, nullptr) << path;
        if (!key) return std::string("no key");
        std::string error = run(key, kEventMousePress, {{kParamX, 5}, {kParamY, 5}});
        return error + run(key, kEventMouseRelease, {{kParamX, 5}, {kParamY, 5}});
    };
    ASSERT_EQ(click(".main.alpha.caps"), "");
    EXPECT_FALSE(caps->getAttrBool(kAttrIsActive));
    ASSERT_EQ(click(".main.alpha.row-1.key-q"), "");
    ASSERT_EQ(click(".main.alpha.caps"), "");
    ASSERT_EQ(click(".main.alpha.row-1.key-w"), "");
    ASSERT_EQ(click(".main.alpha.row-4.key-space"), "");
    EXPECT_EQ(fieldText(field), "qW ");
}

TEST_F(ReadOutProduct, ASharedAttributeReadoutShowsAndStoresTheSetting) {
    auto* readout = dynamic_cast<CReadOut*>(add(kTagReadOut, "precision",
                                                {{kAttrSharedAttribute, kWheelPrecision},
                                                 {kAttrSharedAttrName, kAttrWheelPrecision},
                                                 {kAttrUIParamTag, "ui:ui-param"},
                                                 {kAttrElement, "0"}},
                                                main));
    ASSERT_NE(readout, nullptr);
    ASSERT_NE(readout->uiParam, nullptr);
    CObject* setting = editor->findObject(S(kWheelPrecision));
    ASSERT_NE(setting, nullptr);
    EXPECT_EQ(readout->uiParam->getAttrString(kAttrSharedAttributeValue),
              setting->getAttrString(kAttrWheelPrecision))
        << "the child's value is bound to the named attribute of the setting";
    EXPECT_DOUBLE_EQ(readout->getAttrString(kAttrTitle).toDouble(), 0.5) << "the product's default";
    CEventParams answer;
    answer.findOrInsertC(kParamText)->value.setString(S("0.25"));
    ASSERT_EQ(errorText(readout->runEvent(S(kEventEditboxTextChanged), &answer)), "");
    settle(50);
    EXPECT_DOUBLE_EQ(setting->getAttrString(kAttrWheelPrecision).toDouble(), 0.25)
        << "the typed value is stored";
    EXPECT_DOUBLE_EQ(readout->getAttrString(kAttrTitle).toDouble(), 0.25);
}

} // namespace
} // namespace qel::test
