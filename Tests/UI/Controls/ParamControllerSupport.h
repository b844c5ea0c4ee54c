// The gesture tests' world: the channel tests' audio side with its undo history, parameter bridges made
// per test, and an editor tree loaded beside them: the window shared data (whose HID state is the mouse),
// the global settings, update timers on the channel tests' hand-driven timer, a palette, the value list
// "ui.groups" (the active channel groups of multi-change) and a scale readout "ui.scale-panel.readout", then
// a root view "main" holding the controls of each test. A host view ("test:param-host") owns a user-interface
// parameter and a gesture controller and counts the parameter changes that reach it.
#pragma once

#include "../Params/UIParamTestSupport.h"
#include "Core/CMemoryReader.h"
#include "Core/CRuntimeObjects.h"
#include "DocCompiler.h"
#include "UI/CGlobalSettings.h"
#include "UI/CUpdateTimer.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/ControlsCreators.h"
#include "UI/Resources/CFontObject.h"

#include <string>
#include <vector>

extern const qel::CEmbeddedResource productResources[];

namespace qel::test {

inline constexpr const char* kTagParamHost = "test:param-host";

class CParamHost : public CView, public CUIParamUpdateHandler {
public:
    [[nodiscard]] CError* onUIParamChange(CUIParam*, int32_t, int32_t) override {
        ++changes;
        return nullptr;
    }
    static CObject* create() { return new CParamHost(); }
    int changes = 0;
};

class GestureWorld : public UIParamTest {
protected:
    void SetUp() override {
        // The shared document's image sets load from the product's embedded art.
        static const bool artRegistered = [] {
            registerEmbeddedResources(productResources);
            return true;
        }();
        (void)artRegistered;
        ASSERT_EQ(registerCreatorTablesOnce({resourceObjectCreatorTable}), "");
        UIParamTest::SetUp();
        static const CCreatorEntry table[] = {{kTagParamHost, CParamHost::create, CView::initClassInfo},
                                              {"", nullptr, nullptr}};
        ASSERT_EQ(
            registerCreatorTablesOnce({runtimeCreatorTable, viewCreatorTable, globalSettingsCreatorTable,
                                       updateTimerCreatorTable, controlsCreatorTable, table}),
            "");
    }

    // Loads the editor tree with body inside the root view; the error text, "" on success.
    // uiExtra goes into "ui" after the fixed objects.
    std::string loadEditor(const std::string& body, const std::string& settings = "",
                           const std::string& uiExtra = "") {
        const std::string xml =
            R"(<doc><core:object name="ui">
                 <template name="ui:update-timer-group"><ui:update-timer-group timer-tag="test:timer"/></template>
                 <ui:window-shared-data name="window-shared-data" update-timer-group-tag="ui:update-timer-group"/>
                 <ui:value-list-manual name="colors"/>
                 <ui:dynamic-palette name="palette" color-list="ui.colors"/>
                 <ui:global-settings name="global-settings" )" +
            settings + R"(/>
                 <ui:value-list-manual name="groups"/>
                 <core:object name="scale-panel"><core:object name="readout"/></core:object>
                 <core:object name="window"/>)" +
            uiExtra + R"(
               </core:object>
               <ui:view name="main" is-root-view="true" window="ui.window" width="400" height="300">
                 <template name="ui:update-timer"><ui:update-timer order-asc="0"/></template>
                 )" +
            body + "</ui:view></doc>";
        std::vector<uint8_t>& bytes = documents.emplace_back();
        const auto result = qeldoc::compileDocument(xml, "inline.xml", bytes);
        if (!result.ok) return "document does not compile: " + result.message;
        CMemoryReader in(bytes.data(), int32_t(bytes.size()));
        const std::string error = errorText(ui->root->loadXMLStream(&in, S("inline"), false));
        settingsObject = dynamic_cast<CGlobalSettings*>(ui->root->findObject(S("ui.global-settings")));
        shared = dynamic_cast<CWindowSharedData*>(ui->root->findObject(S("ui.window-shared-data")));
        if (settingsObject) {
            settingsObject->dragPrecision = 0.01;
            settingsObject->mouseWheelPrecision = 0.1;
            settingsObject->shiftKeyPrecision = 0.1;
        }
        pump();
        return error;
    }
    // A host with its parameter on bridgePath (group fixed at group) and a controller with the given
    // extra attributes.
    static std::string host(const char* name, const char* bridgePath, const std::string& controllerAttrs,
                            int group = 0) {
        return std::string("<test:param-host name=\"") + name +
               "\" width=\"88\" height=\"88\" placement=\"left\">"
               "<ui:ui-param name=\"ui-param\" bridge=\"" +
               bridgePath + "\" group-selector=\"" + std::to_string(group) +
               "\"/><ui:ui-param-controller name=\"ui-param-controller\" ui-param=\"^ui-param\" "
               "interface-client=\"client\" timer-tag=\"ui:update-timer\" "
               "active-audio-groups=\"ui.groups\" " +
               controllerAttrs + "/></test:param-host>";
    }
    template <class T> T* find(const std::string& path) {
        return dynamic_cast<T*>(ui->root->findObject(S(path.c_str())));
    }
    // The mouse at (x, y) window pixels (the window sits at the origin with pixel scale 1).
    void mouseTo(double x, double y) {
        CEventParams params;
        params.findOrInsertC(kParamX)->value.setReal(x);
        params.findOrInsertC(kParamY)->value.setReal(y);
        shared->getHIDInfo()->updateFromEvent(&params, false);
    }
    void mouseBy(double dx, double dy) {
        mouseTo(shared->getHIDInfo()->x + dx, shared->getHIDInfo()->y + dy);
    }
    double realValue(CParamBridge* b, int32_t group, int32_t element = 0) {
        pump();
        double v[4] = {};
        b->getRealValues(group, element, v);
        return v[0];
    }
    void setReal(CParamBridge* b, int32_t group, double value, int32_t element = 0) {
        b->setRealValues(group, element, &value);
        pump();
    }
    // A one-element, two-group parameter from lo to hi on a converter ("real" or the discrete "enum").
    CParamBridge* rangedBridge(const char* name, const char* param, double lo, double hi,
                               const char* converter = "shared::audio.paramcvt.real") {
        CAudioParamInfo* info = makeTestInfo(name, 0, false);
        info->converterNames.clear();
        info->converterNames.addCString(converter);
        EXPECT_EQ(errorText(info->parseConverterNames()), "");
        info->minValues[0] = lo;
        info->maxValues[0] = hi;
        addAudioParam(param, info);
        return bridge((std::string(name) + "-bridge").c_str(), param);
    }
    void setGroups(std::initializer_list<const char*> items) {
        CArray<CString*> texts;
        for (const char* item : items) texts.addCString(item);
        ASSERT_EQ(errorText(find<CValueList>("ui.groups")->setValues(texts)), "");
    }

    std::vector<std::vector<uint8_t>> documents;
    CGlobalSettings* settingsObject = nullptr;
    CWindowSharedData* shared = nullptr;
};

} // namespace qel::test
