// The instance side of the binding tests: definitions loaded from a small document into the shared
// object, and an instance root with its audio environment and parameter collector.
#pragma once

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/Params/ParamsTestSupport.h"
#include "Core/CNotifyServer.h"

#include <functional>
#include <memory>
#include <vector>

namespace qel::test {

inline constexpr const char* kTagTestProcessDef = "test:process-def";

class CTestProcessDef : public CAudioProcessDefBase {
public:
    static CObject* create() { return new CTestProcessDef(); }
};

// A process that only binds; its prepare runs a hook.
class CBoundProcess : public CAudioProcessBase {
public:
    void prepare() override {
        if (onPrepare) onPrepare();
    }
    std::function<void()> onPrepare;
};

class BindingTest : public SharedDocTest {
protected:
    void SetUp() override {
        SharedDocTest::SetUp();
        static bool registered = false;
        if (!registered) {
            registered = true;
            static const CCreatorEntry table[] = {
                {kTagTestProcessDef, CTestProcessDef::create, CObject::initClassInfo},
                {"", nullptr, nullptr},
            };
            ASSERT_EQ(errorText(registerCreatorTable(table)), "");
        }
        root = new CObject();
        root->initRoot(new CNotifyServer());
        CObject* plugin = addChild(root, "plugin", "core:object");
        env = dynamic_cast<CAudioEnv*>(addChild(plugin, "audio-env", kTagAudioEnv));
        collector = dynamic_cast<CAudioParamCollector*>(
            addChild(plugin, "param-collector", kTagParamCollector, {{"env", "^audio-env"}}));
        ASSERT_NE(collector, nullptr);
        poolSet.init();
        processEnv = TAudioProcessEnv{env, &poolSet, collector, nullptr, poolSet.getPool(0)};
    }
    void TearDown() override {
        processes.clear();
        poolSet.release();
        root->destroy();
        SharedDocTest::TearDown();
    }
    // A process of the definition under the full name (kept alive by the fixture).
    CBoundProcess* process(const CAudioProcessDefBase* def, const char* name, uint32_t group = 0) {
        names.push_back(std::make_unique<CString>(name));
        auto* p = new CBoundProcess();
        p->fullName = names.back().get();
        p->definition = def;
        p->environment = &processEnv;
        p->poolSet = &poolSet;
        p->pool = processEnv.pool;
        p->groupIndex = group;
        processes.emplace_back(p);
        return p;
    }

    CObject* root = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* collector = nullptr;
    CAudioBufferPoolSet poolSet;
    TAudioProcessEnv processEnv;
    std::vector<std::unique_ptr<CString>> names;
    std::vector<std::unique_ptr<CAudioProcessBase>> processes;
};

} // namespace qel::test
