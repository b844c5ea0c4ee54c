// The product's user-interface document over the channel: loaded from the embedded
// "UserInterface.xml" into an editor's root whose "BaseConnectorRootPtr" names the instance's root,
// its update timers on this thread's run loop. After a few rounds the client mirrors the audio
// side's configuration, and the exchange asks before the connector polls.
#include "ChannelClientSupport.h"
#include "Core/CRuntimeObjects.h"
#include "Core/CTimerQueued.h"
#include "Platform/RunLoop.h"
#include "Support/Registration.h"
#include "UI/CGlobalSettings.h"
#include "UI/CIntervalTimer.h"
#include "UI/CUIEventBridge.h"
#include "UI/CUpdateTimer.h"
#include "UI/CVizExchange.h"
#include "UI/CWindowSharedData.h"

#include <chrono>
#include <cmath>

extern const qel::CEmbeddedResource productResources[];

namespace qel::test {
namespace {

class ChannelUserInterfaceDoc : public ChannelClientTest {
protected:
    void SetUp() override {
        ChannelClientTest::SetUp();
        ASSERT_EQ(
            registerCreatorTablesOnce({runtimeCreatorTable, updateTimerCreatorTable, vizExchangeCreatorTable,
                                       uiEventBridgeCreatorTable, windowSharedDataCreatorTable,
                                       globalSettingsCreatorTable, intervalTimerCreatorTable}),
            "");
        registerEmbeddedResourcesOnce(productResources);
    }
};

TEST_F(ChannelUserInterfaceDoc, LoadedDocumentMirrorsTheAudioSide) {
    plat::RunLoop loop;
    loop.bindToCurrentThread();
    CObject* ui = new CStdEventBridge();
    ui->initRoot(new CNotifyServer());
    ASSERT_EQ(errorText(ui->init()), "");
    ASSERT_EQ(errorText(ui->postInit()), "");
    ASSERT_EQ(errorText(ui->initChilds()), "");
    ASSERT_EQ(errorText(ui->setAttributePtr(S(kAttrBaseConnectorRootPtr), root, true)), "");
    ASSERT_EQ(errorText(ui->loadXMLData(S("UserInterface.xml"), false)), "");

    auto* client = dynamic_cast<CAudioInterfaceClient*>(ui->findObject(S("ui.interface-client")));
    auto* viz = dynamic_cast<CVizExchange*>(ui->findObject(S("ui.viz-exchange")));
    ASSERT_NE(client, nullptr);
    ASSERT_NE(viz, nullptr);
    EXPECT_EQ(client->getVizProcessor(), viz);
    // Both tick at the shared 40 frames per second, in one group, the exchange first.
    EXPECT_EQ(viz->getConfiguredRate(), 40.0);
    EXPECT_EQ(viz->getInactiveLimit(), 40u);
    // The groups live under the window shared data.
    auto* group =
        dynamic_cast<CUpdateTimerGroup*>(ui->findObject(S("ui.window-shared-data.update-timer-group-25")));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->timerCount(), 2);
    auto* vizTimer = dynamic_cast<CUpdateTimer*>(viz->getTimer());
    ASSERT_NE(vizTimer, nullptr);
    EXPECT_EQ(vizTimer->getOrder(), kVizTimerOrder);
    // The group's system timer comes from the document's template, high-precision by the global setting.
    ASSERT_NE(group->getSystemTimer(), nullptr);
    EXPECT_TRUE(group->getSystemTimer()->getAttrBool(kAttrIsHighPrecision));
    EXPECT_EQ(group->getSystemTimer()->getAttrReal(kAttrUpdateInterval), 0.025);
    // "ui" is the editor's bridge; the global settings work from the shared defaults ("0.5").
    EXPECT_EQ(ui->findObject(S("ui"))->findBridgeHandler(nullptr, nullptr), ui->findObject(S("ui")));
    auto* settings = dynamic_cast<CGlobalSettings*>(ui->findObject(S("ui.global-settings")));
    ASSERT_NE(settings, nullptr);
    EXPECT_NEAR(settings->dragPrecision, 0.05 * std::sqrt(0.02), 1e-15);
    EXPECT_NEAR(settings->mouseWheelPrecision, 0.2 * std::sqrt(0.025), 1e-15);
    EXPECT_NEAR(settings->shiftKeyPrecision, 1.0 / (1.5 * std::sqrt(20.0 / 3.0)), 1e-15);
    EXPECT_EQ(settings->framesPerSecond, 40);
    EXPECT_TRUE(settings->showVirtualKeyboard);

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (client->getSampleRate() != provider.sampleRate && std::chrono::steady_clock::now() < end) {
        loop.runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(client->getInternalChannelCount(), provider.internalChannels);
    EXPECT_EQ(client->getGroupCount(), provider.groups);
    EXPECT_EQ(client->getInChannelCount(), provider.inChannels);
    EXPECT_EQ(client->getOutChannelCount(), provider.outChannels);
    EXPECT_EQ(client->getSidechainChannelCount(), provider.sidechainChannels);
    EXPECT_EQ(client->getSampleRate(), provider.sampleRate);
    ui->destroy();
}

} // namespace
} // namespace qel::test
