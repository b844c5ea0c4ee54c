// The instance side of the terminal and module tests: a definitions document loaded into the shared
// object, processes instantiated from it under "plugin.<name>", hand-made sources and sinks linked to
// them, and a helper that writes a parameter the way the audio side sees it.
#pragma once

#include "Audio/CAudioProcessTerminal.h"
#include "Audio/Graph/BindingTestSupport.h"
#include "Audio/Graph/GraphTestSupport.h"
#include "Audio/Processes/AudioGraphCreators.h"

#include <memory>
#include <string>
#include <vector>

namespace qel::test {

// A global real parameter of a test definition.
inline std::string globalParam(const char* name, const char* def, const char* min = "-10",
                               const char* max = "10") {
    return std::string("<audio:param name=\"") + name +
           "\" element-size=\"1\" is-global=\"true\" converter=\"shared::audio.paramcvt.real\" "
           "min-values=\"" +
           min + "\" max-values=\"" + max + "\" def-values=\"" + def + "\"/>";
}

class TerminalTest : public BindingTest {
protected:
    void SetUp() override {
        BindingTest::SetUp();
        static bool registered = false;
        if (!registered) {
            registered = true;
            ASSERT_EQ(errorText(registerCreatorTable(audioGraphCreatorTable)), "");
        }
    }
    void TearDown() override {
        graph.clear();
        BindingTest::TearDown();
    }
    // Loads the document wrapped in the "audio" object with the converter the parameters use.
    std::string loadDefs(const std::string& body) {
        return load("<document><core:object name=\"audio\"><core:object name=\"paramcvt\">"
                    "<audio:cvt-real name=\"real\" decimals=\"6\"/></core:object>" +
                    body + "</core:object></document>");
    }
    template <class P = CAudioProcessBase>
    P* instantiate(const char* defName, const char* name, uint32_t group = 0, uint32_t element = 0) {
        auto* def = find<CAudioProcessDefBase>((std::string("audio.") + defName).c_str());
        EXPECT_NE(def, nullptr) << defName;
        if (!def) return nullptr;
        names.push_back(std::make_unique<CString>((std::string("plugin.") + name).c_str()));
        std::unique_ptr<CAudioProcessBase> slot;
        EXPECT_EQ(errorText(def->instantiate(slot, *names.back(), &processEnv, group, element,
                                             processEnv.pool, false, false)),
                  "");
        graph.push_back(std::move(slot));
        return dynamic_cast<P*>(graph.back().get());
    }
    template <class P> P* own(P* p) {
        p->environment = &processEnv;
        p->poolSet = &poolSet;
        p->pool = processEnv.pool;
        graph.emplace_back(p);
        return p;
    }
    CTestSource* source(std::vector<int32_t> keys, double rate, uint32_t latency = 0, uint32_t group = 0) {
        auto* s = own(new CTestSource());
        s->configure(std::move(keys), rate, latency, group);
        return s;
    }
    CTestSink* sink() { return own(new CTestSink()); }
    // Writes a value of group g of "plugin.<name>" and lets the audio side apply it.
    void write(const char* name, int32_t group, double value) {
        collector->findParam(CString((std::string("plugin.") + name).c_str()))
            ->setValue(group, value, nullptr, nullptr);
        collector->processUpdates();
    }
    // One block: every source emits, then the processes run in the given order.
    void run(const std::vector<CTestSource*>& sources, const std::vector<CAudioProcessBase*>& order,
             uint32_t length) {
        for (CTestSource* s : sources) s->emit(length);
        for (CAudioProcessBase* p : order) p->process();
    }

    std::vector<std::unique_ptr<CAudioProcessBase>> graph; // destroyed before the fixture's pools
};

} // namespace qel::test
