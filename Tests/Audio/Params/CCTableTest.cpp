// MIDI controller table: "ccmap" of the local store read once into 128 slots; absent, empty, cut and
// out-of-range items.
#include "Audio/CAudioCCTable.h"
#include "Core/CConsole.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace qel;

// Stands for the collector: a few names with made-up parameter addresses.
class CNameResolver : public CAudioParamResolver {
public:
    // Looks up with find rather than operator[], so an unknown name yields null and leaves no null
    // entry behind in the map.
    CAudioParam* findExistingParam(const CString& name) override {
        auto it = params.find(name.toStdString());
        return it == params.end() ? nullptr : it->second;
    }
    std::map<std::string, CAudioParam*> params;
};

// Distinct non-null tokens: 1 becomes address 16 and 2 becomes 32. No object lives there, so they
// may only be compared, never dereferenced.
CAudioParam* fakeParam(uintptr_t n) {
    return reinterpret_cast<CAudioParam*>(n * 16);
}

// SetUp leaves the table unmade because a test must first store its map: the order is writeMap,
// then setUpTable. A test that loads twice destroys the table in between.
class CCTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.valid());
        // Set before the stores are created, so that a configuration path taken from the variable
        // lies in the temporary folder and not in the user's own.
        setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
        CSystem::resetBundlePath();
        createAppDataStores();
        resolver.params = {{"plugin.modMain.gain", fakeParam(1)}, {"plugin.modMain.mix", fakeParam(2)}};
    }
    void TearDown() override {
        // Null when a test stopped before making a table. A test that destroys its table midway
        // resets the pointer, or this would destroy it twice.
        if (table) table->destroy();
        destroyAppDataStores();
        unsetenv("XDG_CONFIG_HOME");
    }
    // Writes "ccmap": the count, then (controller, name) pairs; cut drops that many trailing bytes.
    void writeMap(uint32_t count, const std::vector<std::pair<uint32_t, std::string>>& entries, int cut = 0) {
        // The count is written as given, independent of the number of entries, so a test can
        // promise more than it stores. A failed ASSERT leaves only this helper; the calling test
        // goes on.
        CWriteSeqBuffer out;
        ASSERT_EQ(out.writeUInt32(count), nullptr);
        for (const auto& [controller, name] : entries) {
            ASSERT_EQ(out.writeUInt32(controller), nullptr);
            ASSERT_EQ(out.writeString(CString(name.c_str())), nullptr);
        }
        CArray<uint8_t> bytes;
        // Sized to the shortened length, while the whole stream goes to a second buffer from which
        // only that many leading bytes are taken. The cut must not exceed the stream's size.
        bytes.setCountZeroed(int32_t(out.getSize()) - cut);
        std::vector<uint8_t> all(out.getSize());
        out.copyTo(all.data());
        for (int32_t i = 0; i < bytes.size(); ++i) bytes[i] = all[size_t(i)];
        appDataLocal()->writeData(CString("ccmap"), bytes, nullptr, kAppDataTypeData);
    }
    void setUpTable() {
        table = new CAudioCCTable();
        // Assigned before the start-up phases, so names can be resolved as soon as the table reads
        // its map.
        table->resolver = &resolver;
        table->initRoot(nullptr);
        ASSERT_EQ(table->init(), nullptr);
        ASSERT_EQ(table->postInit(), nullptr);
        ASSERT_EQ(table->initChilds(), nullptr);
    }
    std::map<int, CAudioParam*> assigned() {
        std::map<int, CAudioParam*> out;
        // Runs one index past both ends, so a getSlot that answered outside the table would add an
        // unexpected key and fail the comparison.
        for (int i = -1; i <= CAudioCCTable::kSlotCount; ++i)
            if (CAudioParam* p = table->getSlot(i)) out[i] = p;
        return out;
    }

    // The stream's message, then the table's location line.
    void expectOneStreamError() {
        const auto lines = console.lines();
        ASSERT_GE(lines.size(), 2u);
        // With start position 0, rfind can match only at the beginning of the line, which makes
        // this a prefix test.
        EXPECT_EQ(lines[0].rfind("Premature end", 0), 0u) << lines[0];
        int located = 0;
        for (const auto& line : lines)
            located += line.find("Sources/Audio/CAudioCCTable") != std::string::npos;
        EXPECT_EQ(located, 1);
    }

    qel::test::TempDir folder{"cctable"};
    CNameResolver resolver;
    CAudioCCTable* table = nullptr;
    CConsoleCapture console;
};

TEST_F(CCTableTest, AbsentOrEmptyMapLeavesTableEmptyAndQuiet) {
    setUpTable();
    EXPECT_TRUE(assigned().empty());
    table->destroy();
    table = nullptr;
    writeMap(0, {});
    setUpTable();
    EXPECT_TRUE(assigned().empty());
    // Checked once at the end, so it covers both the load without an item and the load with a zero
    // count.
    EXPECT_TRUE(console.lines().empty());
}

TEST_F(CCTableTest, LaterEntryWinsAndUnknownNamesStayEmpty) {
    writeMap(
        4,
        {{7, "plugin.modMain.gain"}, {1, "plugin.modMain.mix"}, {7, "plugin.modMain.mix"}, {9, "nothing"}});
    setUpTable();
    // Controller 7 is first given parameter 1, then parameter 2, which stays. Controller 9 is
    // missing because its name resolves to null.
    EXPECT_EQ(assigned(), (std::map<int, CAudioParam*>{{1, fakeParam(2)}, {7, fakeParam(2)}}));
    // A later change of the item is not followed.
    writeMap(1, {{3, "plugin.modMain.gain"}});
    EXPECT_EQ(assigned().size(), 2u);
    EXPECT_TRUE(console.lines().empty());
}

TEST_F(CCTableTest, ControllerNumbersAbove127AreSkippedWithAConsoleLine) {
    writeMap(
        3, {{128, "plugin.modMain.gain"}, {0xFFFFFFFFu, "plugin.modMain.gain"}, {127, "plugin.modMain.mix"}});
    setUpTable();
    // 127 is the highest accepted number and 128 the first refused.
    EXPECT_EQ(assigned(), (std::map<int, CAudioParam*>{{127, fakeParam(2)}}));
    const auto lines = console.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("controller 128 "), std::string::npos) << lines[0];
    // The largest 32-bit value must be reported unsigned; handled as a signed number it would read
    // -1.
    EXPECT_NE(lines[1].find("controller 4294967295 "), std::string::npos) << lines[1];
}

TEST_F(CCTableTest, CutMapKeepsCompleteEntriesAndPrintsOneError) {
    // Five entries are promised but two stored, so the stream ends where the third should begin.
    writeMap(5, {{2, "plugin.modMain.gain"}, {3, "plugin.modMain.mix"}}, 0);
    setUpTable();
    EXPECT_EQ(assigned(), (std::map<int, CAudioParam*>{{2, fakeParam(1)}, {3, fakeParam(2)}}));
    expectOneStreamError();
    table->destroy();
    table = nullptr;
    // A cut inside the second entry's name: the first entry stays.
    writeMap(2, {{2, "plugin.modMain.gain"}, {3, "plugin.modMain.mix"}}, 3);
    // Without this the first load's messages would remain and the location line would be counted
    // twice.
    console.clear();
    setUpTable();
    EXPECT_EQ(assigned(), (std::map<int, CAudioParam*>{{2, fakeParam(1)}}));
    expectOneStreamError();
}

} // namespace
