// The product's host parameters as its editor shows them, for the tests that hold the editor to the
// audio side: each external parameter with the user interface's bridge of its audio parameter and the
// main window's control that shows it (its user-interface parameter), and the check that every bridge
// holds the audio side's value and every control its bridge's.
#pragma once

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParam.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"

#include <gtest/gtest.h>

#include <string>

namespace vst3test {

struct TEditorBinding {
    const char* extName;
    const char* bridge;  // path below the user-interface root
    const char* control; // path below ui.main-window.panels, or null (no control of its own)
};

inline constexpr TEditorBinding kEditorBindings[] = {
    {"Bypass", "ui.bypass-bridge", nullptr},
    {"RecGain", "ui.recgain-bridge", "record.knobs.recgain-column.recgain.ui-param"},
    {"HiEmphs", "ui.emphasis-bridge", "record.knobs.emphasis-column.emphasis.ui-param"},
    {"Hardnes", "ui.hardness-bridge", "saturation.knobs.hardness-column.hardness.ui-param"},
    {"Saturat", "ui.saturation-bridge", "saturation.knobs.saturation-column.saturation.ui-param"},
    {"Flutter", "ui.flutter-bridge", "flutter.knobs.flutter-column.flutter.ui-param"},
    {"CabEnab", "ui.cab-enable-bridge", "playback.row.cab-enable.ui-param-activity"},
    {"CabIndx", "ui.cab-index-bridge", nullptr},
    {"HiGain", "ui.highgain-bridge", "playback.knobs.highgain-column.highgain.ui-param"},
    {"OutGain", "ui.outgain-bridge", "output.knobs.outgain-column.outgain.ui-param"},
    {"RecMode", "ui.mode-bridge", "record.row.mode.ui-param-values"},
    {"FlMode", "ui.fluttermode-bridge", "flutter.row.fluttermode.ui-param-values"},
};

// The external parameter of that name in the list, or null.
inline qel::CAudioExtParam* findExtParam(qel::CAudioExtParamList* list, const std::string& name) {
    for (int32_t i = 0; list && i < list->getCount(); ++i)
        if (list->getEntry(i)->extName.toStdString() == name) return list->getEntry(i);
    return nullptr;
}

// The audio side's value of an external parameter's element (component 0, by its value model).
inline double audioValue(qel::CAudioExtParam* ext) {
    qel::CAudioParamLock lock(ext->param);
    return ext->param->getValue(ext->group, ext->element);
}

// Every bridge of the editor's tree holds the audio side's value of its parameter (as sent, exactly),
// and every control shows its bridge's normalised value.
inline void expectEditorAgreesWithAudio(qel::CObject* uiRoot, qel::CAudioExtParamList* list) {
    ASSERT_NE(uiRoot, nullptr);
    for (const TEditorBinding& b : kEditorBindings) {
        SCOPED_TRACE(std::string("parameter ") + b.extName);
        qel::CAudioExtParam* ext = findExtParam(list, b.extName);
        auto* bridge = dynamic_cast<qel::CParamBridge*>(uiRoot->findObject(qel::CString(b.bridge)));
        ASSERT_NE(ext, nullptr);
        ASSERT_NE(bridge, nullptr);
        double real[qel::kRecordValues] = {}, norm[qel::kRecordValues] = {};
        ASSERT_GE(bridge->getRealValues(ext->group, ext->element, real), 1);
        bridge->getNormValues(ext->group, ext->element, norm);
        EXPECT_EQ(real[0], audioValue(ext));
        if (!b.control) continue;
        const std::string path = std::string("ui.main-window.panels.") + b.control;
        auto* control = dynamic_cast<qel::CUIParam*>(uiRoot->findObject(qel::CString(path.c_str())));
        ASSERT_NE(control, nullptr) << path;
        EXPECT_EQ(control->getNormValue(0, -1).v[0], norm[0]) << path;
    }
}

} // namespace vst3test
