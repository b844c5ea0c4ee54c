// The product's host parameters as its editor shows them, for the tests that hold the editor to the
// audio side, read from the loaded trees: each external parameter with the user interface's bridge of
// its audio parameter (the bridge whose "param" is the external parameter's "param-name") and the
// main window's controls on that bridge (their user-interface parameters), and the check that every
// bridge holds the audio side's value and every control its bridge's.
#pragma once

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParam.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CView.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vst3test {

constexpr const char* kAttrExtParamName = "param-name";
constexpr const char* kPathMainWindow = "ui.main-window";

struct TEditorBinding {
    qel::CAudioExtParam* ext;
    qel::CParamBridge* bridge;            // null when no bridge follows the parameter
    std::vector<qel::CUIParam*> controls; // of the main window's views, on the bridge
};

// Every host parameter of the list, in its order, with its bridge and controls in the editor's tree.
inline std::vector<TEditorBinding> editorBindings(qel::CObject* uiRoot, qel::CAudioExtParamList* list) {
    std::vector<TEditorBinding> out;
    std::vector<qel::CParamBridge*> bridges;
    std::vector<qel::CUIParam*> params;
    const std::function<void(qel::CObject*)> walk = [&](qel::CObject* object) {
        if (auto* bridge = dynamic_cast<qel::CParamBridge*>(object)) bridges.push_back(bridge);
        for (qel::CObject* child : object->children) walk(child);
    };
    const std::function<void(qel::CObject*)> walkMain = [&](qel::CObject* object) {
        if (auto* param = dynamic_cast<qel::CUIParam*>(object))
            if (dynamic_cast<qel::CView*>(object->parent)) params.push_back(param);
        for (qel::CObject* child : object->children) walkMain(child);
    };
    if (uiRoot) {
        walk(uiRoot);
        if (qel::CObject* main = uiRoot->findObject(qel::CString(kPathMainWindow))) walkMain(main);
    }
    for (int32_t i = 0; list && i < list->getCount(); ++i) {
        TEditorBinding b{list->getEntry(i), nullptr, {}};
        const std::string param = b.ext->getAttrString(kAttrExtParamName).toStdString();
        for (qel::CParamBridge* bridge : bridges)
            if (bridge->getAttrString(qel::kAttrParam).toStdString() == param) b.bridge = bridge;
        for (qel::CUIParam* control : params)
            if (b.bridge && control->getBridge() == b.bridge) b.controls.push_back(control);
        out.push_back(b);
    }
    return out;
}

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

// Every host parameter has a bridge in the editor's tree and a control of the main window; every
// bridge holds the audio side's value of its parameter (as sent, exactly), and every control shows its
// bridge's normalised value.
inline void expectEditorAgreesWithAudio(qel::CObject* uiRoot, qel::CAudioExtParamList* list) {
    ASSERT_NE(uiRoot, nullptr);
    ASSERT_NE(list, nullptr);
    ASSERT_GT(list->getCount(), 0);
    for (const TEditorBinding& b : editorBindings(uiRoot, list)) {
        SCOPED_TRACE("parameter " + b.ext->extName.toStdString());
        ASSERT_NE(b.bridge, nullptr);
        double real[qel::kRecordValues] = {}, norm[qel::kRecordValues] = {};
        ASSERT_GE(b.bridge->getRealValues(b.ext->group, b.ext->element, real), 1);
        b.bridge->getNormValues(b.ext->group, b.ext->element, norm);
        EXPECT_EQ(real[0], audioValue(b.ext));
        EXPECT_FALSE(b.controls.empty()) << "no control of the main window shows it";
        for (qel::CUIParam* control : b.controls)
            EXPECT_EQ(control->getNormValue(0, -1).v[0], norm[0]) << control->getFullName().toStdString();
    }
}

} // namespace vst3test
