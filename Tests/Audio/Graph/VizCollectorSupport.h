// An instance root with its audio environment, parameter collector and visualisation collector, over
// a shared document that holds the switch parameter definition.
#pragma once

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/Params/ParamsTestSupport.h"
#include "Core/CNotifyServer.h"

namespace qel::test {

class VizCollectorTest : public SharedDocTest {
protected:
    void SetUp() override {
        SharedDocTest::SetUp();
        ASSERT_EQ(registerCreatorTablesOnce({audioVizCreatorTable}), "");
        ASSERT_EQ(load(R"(<shared><core:object name="audio">
            <core:object name="paramcvt"><audio:cvt-enum name="enum-enable" is-discrete="true"
                is-boolean="true" state-names="Off;On"/></core:object>
            <audio:param name="param-enable-viz" element-size="1" is-global="true" is-single-group="true"
                is-single-element="true" converter="shared::audio.paramcvt.enum-enable" min-values="0" max-values="1" def-values="0"/>
            </core:object></shared>)"),
                  "");
        root = new CObject();
        root->initRoot(new CNotifyServer());
        plugin = addChild(root, "plugin", "core:object", {});
        env = dynamic_cast<CAudioEnv*>(addChild(plugin, "audio-env", kTagAudioEnv, {}));
        params = dynamic_cast<CAudioParamCollector*>(
            addChild(plugin, "param-collector", kTagParamCollector, {{"env", "^audio-env"}}));
        viz = dynamic_cast<CAudioVizCollector*>(
            addChild(plugin, "viz-collector", kTagVizCollector,
                     {{"env", "^audio-env"}, {"param-collector", "^param-collector"}}));
        ASSERT_NE(viz, nullptr);
    }
    void TearDown() override {
        root->destroy();
        SharedDocTest::TearDown();
    }
    // The plug-in core's hand-over before a host block.
    void block() {
        CArray<TVizListenerRef>* changes = viz->takeListenerChanges();
        viz->processBlock(changes, false);
        delete changes;
    }
    double enableValue(const char* name) {
        CString full(name);
        full += "-enable";
        return params->findParam(full)->getValue(0, 0);
    }
    static CAudioVizDataMeter* meter(double level) {
        auto* m = new CAudioVizDataMeter();
        m->level = level;
        return m;
    }

    CObject* root = nullptr;
    CObject* plugin = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* params = nullptr;
    CAudioVizCollector* viz = nullptr;
};

} // namespace qel::test
