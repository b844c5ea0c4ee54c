// The product's user-interface document over the channel: loaded from the embedded
// "UserInterface.xml" into an editor's root whose "BaseConnectorRootPtr" names the instance's root,
// its update timers on this thread's run loop. After a few rounds the client mirrors the audio
// side's configuration, and the exchange asks before the connector polls.
#include "ChannelClientSupport.h"
#include "Core/CRuntimeObjects.h"
#include "Platform/RunLoop.h"
#include "Support/Registration.h"
#include "UI/CGlobalSettings.h"
#include "UI/CIntervalTimer.h"
#include "UI/CUIEventBridge.h"
#include "UI/CUpdateTimer.h"
#include "UI/CVizExchange.h"
#include "UI/CWindowSharedData.h"

#include <chrono>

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
