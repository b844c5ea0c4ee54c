// Remap uses given and taken back on a simulated audio thread (children made and destroyed in a
// container's prepare) while another thread resolves names through the same table.
#include "BindingTestSupport.h"

#include <atomic>
#include <thread>

namespace qel::test {
namespace {

TEST_F(BindingTest, RemapUsesChangeWhileAnotherThreadResolvesNames) {
    const CString oldName("plugin.mod.level"), target("plugin.level");
    collector->setRemap(oldName, target); // held throughout by the instance
    std::atomic<bool> done{false};
    std::atomic<int> resolved{0};
    std::thread reader([&] {
        while (!done.load()) {
            const std::string name = collector->resolveRemappedName(oldName).toStdString();
            EXPECT_EQ(name, "plugin.level");
            EXPECT_TRUE(collector->isNameRemapped(oldName));
            EXPECT_EQ(collector->findParamRemapped(CString("plugin.mod.child")),
                      collector->findParam(CString("plugin.mod.child")));
            resolved.fetch_add(1);
        }
    });
    std::thread audio([&] {
        // Start once the reader runs, so the two overlap even on a loaded machine.
        while (resolved.load() == 0) std::this_thread::yield();
        for (int i = 0; i < 300; ++i) {
            const CString childName("plugin.mod.child");
            collector->setRemap(childName, childName); // a remap of a name to itself changes nothing
            collector->setRemap(oldName, target);
            auto* child = new CBoundProcess();
            CString full("plugin.mod.child");
            child->fullName = &full;
            child->environment = &processEnv;
            child->registeredNames.add(childName);
            child->registeredNames.add(oldName);
            const CAudioParamStorage* value = nullptr;
            uint32_t mask = 0;
            child->bindParam(oldName, &value, &mask, true, true);
            delete child;
        }
        done.store(true);
    });
    audio.join();
    reader.join();
    EXPECT_GT(resolved.load(), 0);
    EXPECT_EQ(collector->remapUses(oldName), 1u);
    EXPECT_EQ(collector->remapUses(CString("plugin.mod.child")), 0u);
    EXPECT_EQ(collector->findParam(target)->listenerHead, nullptr);
}

} // namespace
} // namespace qel::test
