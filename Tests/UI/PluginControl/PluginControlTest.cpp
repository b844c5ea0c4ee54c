// The plug-in control on a started product instance: the stored default preset written on another
// thread reaches the audio side on the loop and "on-reset" activates it; blocks that cannot be read
// or have another type keep the previous preset; without a registry nothing is sent.
#include "Audio/CAudioParamRegistry.h"
#include "Core/CMemoryReader.h"
#include "Core/CSystem.h"
#include "Core/CUserMessages.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CPluginControl.h"
#include "UI/ControlsCreators.h"
#include "UIProductSupport.h"

#include <thread>

namespace qel::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kRecGain = "plugin.modMain.modDarAruva.recgain";
// Recording gains as the parameter holds them, linear factors: the shipped default is 0 dB
// (SharedData.xml), the others lie inside its range of -30 to +30 dB.
constexpr double kShippedRecGain = 1.0;
constexpr double kStoredRecGain = 2.0;
constexpr double kOtherRecGain = 0.5;
constexpr double kLiveRecGain = 1.5;
constexpr double kSwappedRecGain = 0.25;

class PluginControlTest : public UIProductTest {
protected:
    void SetUp() override {
        ASSERT_EQ(registerCreatorTablesOnce({controlsCreatorTable}), "");
        // No stored default preset: the instance starts from the shipped defaults.
        store(Bytes(), kAppDataTypePreset);
        UIProductTest::SetUp();
        registry = core->getRegistry();
        ASSERT_NE(registry, nullptr);
    }

    CPluginControl* makeControl(const char* name, bool withRegistry) {
        std::vector<std::pair<const char*, const char*>> attrs = {
            {kAttrInterfaceClient, "ui.interface-client"}};
        if (withRegistry) attrs.push_back({kAttrParamRegistry, "plugin.param-registry"});
        return dynamic_cast<CPluginControl*>(add(kTagPluginControl, name, attrs));
    }

    // The record of the instance's state with the recording gain at gain (the live value is put back).
    Bytes presetWithRecGain(double gain) {
        const double live = audioValue(kRecGain, 0);
        hostWrite(kRecGain, 0, gain);
        CAudioPreset preset;
        registry->capturePreset(preset, -1);
        hostWrite(kRecGain, 0, live);
        CWriteSeqBuffer record;
        EXPECT_EQ(errorText(preset.save(record)), "");
        CArray<uint8_t> bytes;
        record.getData(bytes);
        return Bytes(bytes.data, bytes.data + bytes.size());
    }

    // Writes the local store's default-preset item (its listeners hear it on this thread).
    static void store(const Bytes& bytes, uint32_t type) {
        CArray<uint8_t> block;
        for (uint8_t b : bytes) block.add(b);
        appDataLocal()->writeData(S(kAppDataDefaultPreset), block, nullptr, type);
    }

    // The audio side's default preset as another editor would set it.
    void setAudioDefault(const Bytes& bytes) {
        CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
        registry->setDefaultPreset(reader);
    }

    // "on-reset" from a live gain: the recording gain the audio side resets to.
    double resetRecGain(CPluginControl* control) {
        hostWrite(kRecGain, 0, kLiveRecGain);
        EXPECT_EQ(errorText(control->runEvent(S(kEventOnReset))), "");
        return audioValue(kRecGain, 0);
    }

    CAudioParamRegistry* registry = nullptr;
};

// The store calls its listeners on the writing thread; the control reads and uploads on its own.
TEST_F(PluginControlTest, ADefaultPresetWrittenOnAWorkerIsUploadedOnTheLoop) {
    CPluginControl* control = makeControl("plugin-control", true);
    ASSERT_NE(control, nullptr);
    EXPECT_NE(control->getRegistryListenerId(), kNoChannelId);
    EXPECT_FALSE(control->isDefaultPresetLoaded());
    EXPECT_EQ(resetRecGain(control), kShippedRecGain);

    const Bytes stored = presetWithRecGain(kStoredRecGain);
    std::thread writer([&] { store(stored, kAppDataTypePreset); });
    writer.join();
    EXPECT_FALSE(control->isDefaultPresetLoaded()) << "read on the loop, not on the writing thread";
    EXPECT_EQ(resetRecGain(control), kShippedRecGain) << "nothing uploaded before the loop runs";

    ASSERT_TRUE(runUntil([&] { return control->isDefaultPresetLoaded(); }));
    EXPECT_EQ(resetRecGain(control), kStoredRecGain);

    // A control made later reads the stored preset at init and uploads it when the registry is ready.
    setAudioDefault(presetWithRecGain(kOtherRecGain));
    ASSERT_EQ(resetRecGain(control), kOtherRecGain);
    CPluginControl* later = makeControl("later-control", true);
    ASSERT_NE(later, nullptr);
    EXPECT_TRUE(later->isDefaultPresetLoaded());
    EXPECT_EQ(resetRecGain(later), kStoredRecGain);
}

TEST_F(PluginControlTest, BlocksThatCannotBeReadOrHaveAnotherTypeKeepThePreviousPreset) {
    const Bytes good = presetWithRecGain(kStoredRecGain);
    store(good, kAppDataTypePreset);
    CPluginControl* control = makeControl("plugin-control", true);
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(control->isDefaultPresetLoaded());
    ASSERT_EQ(resetRecGain(control), kStoredRecGain);

    const Bytes cut(good.begin(), good.end() - 3);
    const Bytes garbage = {0xFF, 0xFF, 0xFF, 0x7F, 0x01};
    struct TCase {
        const char* what;
        Bytes bytes;
        uint32_t type;
        size_t consoleLines;
    };
    const TCase cases[] = {
        {"a cut preset record", cut, kAppDataTypePreset, 1},
        {"bytes that are no preset record", garbage, kAppDataTypePreset, 1},
        {"a readable preset stored with the type \"adat\"", presetWithRecGain(kOtherRecGain),
         kAppDataTypeData, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The audio side's default drifts, so that only a new upload can bring the kept one back.
        setAudioDefault(presetWithRecGain(kOtherRecGain));
        CConsoleCapture console;
        store(c.bytes, c.type);
        settle(50);
        // The editor's own plug-in control ("ui.plugin-control") reads the same item: whichever reads
        // it first sets it aside, so the process says it once.
        size_t said = 0;
        for (const std::string& line : console.lines())
            said += line.find(kErrDefaultPresetUnreadable) != std::string::npos;
        EXPECT_EQ(said, c.consoleLines);
        EXPECT_TRUE(control->isDefaultPresetLoaded());
        control->onRegistryReady();
        EXPECT_EQ(resetRecGain(control), kStoredRecGain) << "the kept preset is uploaded again";
    }
}

// A stored block that decodes but holds no preset record is moved aside and told once, saying where it
// went; an editor opened again in the same session (a new control) neither meets it nor tells it again.
TEST_F(PluginControlTest, AnUnreadablePresetIsMovedAsideAndToldOnce) {
    std::vector<CString> messages;
    takeUserMessages(messages);
    const CString path = appDataLocal()->getPrimaryFolder() + kAppDataDefaultPreset;
    const CString aside = path + ".damaged";
    CSystem::deleteFile(aside);
    CConsoleCapture quiet;
    // The editor's own plug-in control reads it as the store tells it of the write.
    store(Bytes{0xFF, 0xFF, 0xFF, 0x7F, 0x01}, kAppDataTypePreset);
    settle(50);
    ASSERT_TRUE(takeUserMessages(messages));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(CString("it was moved to '") + aside + "'"), -1) << messages[0].toStdString();
    EXPECT_TRUE(CSystem::fileExists(aside));
    EXPECT_FALSE(CSystem::fileExists(path));

    CPluginControl* reopened = makeControl("reopened-control", true);
    ASSERT_NE(reopened, nullptr);
    settle(50);
    EXPECT_FALSE(takeUserMessages(messages)) << (messages.empty() ? "" : messages[0].toStdString());
    EXPECT_FALSE(reopened->isDefaultPresetLoaded());
    CSystem::deleteFile(aside);
}

// The same commands with and without "param-registry": a copy, a gain change and a swap, a reset,
// and a new stored preset. Without a registry the audio side sees none of them.
TEST_F(PluginControlTest, WithoutARegistryNothingIsSent) {
    struct TCase {
        const char* what;
        bool withRegistry;
        double afterSwap, afterReset;
        bool historyChanges;
    };
    const TCase cases[] = {
        {"with a registry", true, kLiveRecGain, kStoredRecGain, true},
        {"without a registry", false, kSwappedRecGain, kLiveRecGain, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        store(Bytes(), kAppDataTypePreset);
        setAudioDefault(presetWithRecGain(kShippedRecGain));
        CPluginControl* control = makeControl("plugin-control", c.withRegistry);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->getRegistryListenerId() != kNoChannelId, c.withRegistry);
        settle(50);
        const std::vector<std::string> before = history();

        hostWrite(kRecGain, 0, kLiveRecGain);
        EXPECT_EQ(errorText(control->runEvent(S(kEventOnCopy))), "");
        hostWrite(kRecGain, 0, kSwappedRecGain);
        EXPECT_EQ(errorText(control->runEvent(S(kEventOnAb))), "");
        EXPECT_EQ(audioValue(kRecGain, 0), c.afterSwap);

        store(presetWithRecGain(kStoredRecGain), kAppDataTypePreset);
        ASSERT_TRUE(runUntil([&] { return control->isDefaultPresetLoaded(); }))
            << "read with or without a registry";
        hostWrite(kRecGain, 0, kLiveRecGain);
        EXPECT_EQ(errorText(control->runEvent(S(kEventOnReset))), "");
        EXPECT_EQ(audioValue(kRecGain, 0), c.afterReset);
        settle(50);
        EXPECT_EQ(history() != before, c.historyChanges);
        control->destroy();
    }
}

} // namespace
} // namespace qel::test
