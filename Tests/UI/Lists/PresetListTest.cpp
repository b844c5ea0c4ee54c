// The preset dynamic list on a started product instance: its list ids before and after the
// registry's first updates, the user banks of the local store (display names, the routing mark, list
// ids past the banks), "activate-preset" for each kind of bank, and the flat list of two stores.
#include "Audio/CAudioParamRegistry.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CDynListPresets.h"
#include "UI/ControlsCreators.h"
#include "UIProductSupport.h"

#include <thread>

namespace qel::test {
namespace {

using Texts = std::vector<std::string>;

// The product's factory bank in order (Product/FactoryROM.xml), without the registry id "dove:".
const Texts kFactoryNames = {
    "Default",           "Drum Saturator",  "Smashed Lows", "Saturated Highs", "Guitar Drive",
    "Medium Saturation", "Plain Hard Clip", "High Sand",    "Moderate Grit",   "Replica"};
// Factory preset 3 ("Saturated Highs") sets the emphasis to 18 dB; the default preset has 10 dB.
constexpr int32_t kMarkedFactoryPreset = 3;
// The marked and the default value have to differ, as the tests tell only by this one parameter
// whether a preset has reached the audio side. Both must agree with the product's factory bank.
constexpr double kMarkedEmphasisDb = 18.0;
constexpr double kDefaultEmphasisDb = 10.0;
constexpr const char* kEmphasis = "plugin.modMain.modDarAruva.emphasis";
// Each test writes under entry names of its own, so the banks of one test do not show up in the
// lists of another. The worker test relies on this: it expects that its entry does not exist at
// first.
constexpr const char* kSharedBanks = "shared-banks";
constexpr const char* kRoutingBanks = "routing-banks";
constexpr const char* kActivateBanks = "activate-banks";
constexpr const char* kFlatFirst = "flat-first";
constexpr const char* kFlatSecond = "flat-second";
constexpr const char* kWorkerBanks = "worker-banks";

// A stored routing entry for one group: definition name, group count 1, one group of float values
// (data type 0) holding values.
void setRoutingEntry(CAudioPreset& preset, const char* name, std::vector<double> values) {
    // The parts are written in the order in which the entry is read: the definition name, five
    // 32-bit numbers, then the values. Each write returns nullptr on success.
    CWriteSeqBuffer b;
    EXPECT_EQ(b.writeString(CString("audio.modMain.io-params.x")), nullptr);
    // The last number is the count of the doubles that follow and has to match them. For the
    // single value 1.0 the sequence is 1, 1, 0, 1, 1 and then one double.
    for (uint32_t v : {1u, 1u, 0u, 1u, uint32_t(values.size())}) EXPECT_EQ(b.writeUInt32(v), nullptr);
    for (double v : values) EXPECT_EQ(b.writeDouble(v), nullptr);
    CArray<uint8_t> bytes;
    b.getData(bytes);
    preset.setEntry(CString(name), bytes.data, bytes.size());
}

// The fixture starts the product and keeps its parameter registry. Its helpers write bank lists to
// the local store, build preset lists on that store and the registry, read lists back as plain
// texts and run the activation event.
class PresetListTest : public UIProductTest {
protected:
    void SetUp() override {
        ASSERT_EQ(registerCreatorTablesOnce({controlsCreatorTable}), "");
        // The registry can be fetched only after this call, since the base class starts the
        // product that owns it. The creator table is registered earlier so that the tags are known
        // by then.
        UIProductTest::SetUp();
        registry = core->getRegistry();
        ASSERT_NE(registry, nullptr);
    }

    // Both the interface client and the parameter registry are named for each list, so tests give
    // only the store and display attributes. The result is nullptr if the object could not be
    // made, which callers assert.
    CDynListPresets* makeList(const char* name, std::vector<std::pair<const char*, const char*>> attrs) {
        attrs.push_back({kAttrInterfaceClient, "ui.interface-client"});
        attrs.push_back({kAttrParamRegistry, "plugin.param-registry"});
        return dynamic_cast<CDynListPresets*>(add(kTagDynListPresets, name, attrs));
    }

    // Writes banks as the bank list entry name of the local store (its listeners hear it).
    static void writeBanks(const char* name, const COwnedArray<CAudioPresetBank>& banks) {
        // The banks are serialized completely before the store is touched, so listeners get one
        // finished record. The function is static and uses no fixture state, which lets the worker
        // thread test call it from a lambda without captures.
        CWriteSeqBuffer record;
        EXPECT_EQ(errorText(CAudioPresetBank::saveList(record, banks)), "");
        CArray<uint8_t> bytes;
        record.getData(bytes);
        appDataLocal()->writeData(S(name), bytes, nullptr, kAppDataTypeList);
    }
    // The returned pointer is for further changes to the bank, such as adding routing entries or
    // copied presets. The array owns the bank, so the pointer holds only as long as the array
    // keeps it. An empty preset list gives an empty bank.
    static CAudioPresetBank* addBank(COwnedArray<CAudioPresetBank>& banks, const char* name,
                                     std::vector<const char*> presets) {
        auto* bank = new CAudioPresetBank();
        bank->name = name;
        for (const char* p : presets) bank->addPreset()->name = p;
        banks.add(bank);
        return bank;
    }

    static Texts texts(CDynList* list, int32_t listId) {
        // The states of earlier fills are cleared first, so a query that follows sees only what
        // this fill has set. Since the list is filled anew at each call, the function can be used
        // as a condition in runUntil.
        list->clearListStates(listId);
        CArray<CString*> items;
        list->fillList(listId, items);
        Texts out;
        for (const CString* t : items) out.push_back(t->toStdString());
        return out;
    }
    static std::vector<bool> disabled(CDynList* list, int32_t listId) {
        // Calling texts does two things here: it gives the number of rows and renews the item
        // states that isItemDisabled then reads. An empty list gives an empty vector.
        const size_t n = texts(list, listId).size();
        std::vector<bool> out;
        for (size_t i = 0; i < n; ++i) out.push_back(list->isItemDisabled(listId, int32_t(i)));
        return out;
    }

    // This takes the way of a click in the menu: list id and item index travel as event
    // parameters. The event must succeed even when the pair names no preset; such a choice is
    // ignored, not reported as an error.
    void activate(CDynListPresets* list, int32_t listId, int32_t index) {
        CEventParams params;
        params.findOrInsertC(kParamListId)->value.setInt(listId);
        params.findOrInsertC(kParamItemIndex)->value.setInt(index);
        EXPECT_EQ(errorText(list->runEvent(S(kEventActivatePreset), &params)), "");
    }

    CAudioParamRegistry* registry = nullptr;
};

TEST_F(PresetListTest, ListIdsFollowTheRegistryAndTheUserBanks) {
    // The three banks cover the naming rules: a name with the registry id, one without a colon,
    // one with a second colon, an empty bank and a foreign id.
    COwnedArray<CAudioPresetBank> banks;
    addBank(banks, "Alpha", {"dove:One", "NoColon", "dove:a:b"});
    addBank(banks, "Beta", {});
    addBank(banks, "Gamma", {"other:Two"});
    writeBanks(kSharedBanks, banks);

    CDynListPresets* list =
        makeList("presets", {{kAttrIsShowBanks, "true"}, {kAttrRegistryStoreName, kSharedBanks}});
    ASSERT_NE(list, nullptr);
    // The registry's answers wait on the run loop: lists 1 and 2 are still empty.
    EXPECT_EQ(texts(list, 1), Texts{});
    EXPECT_EQ(texts(list, 2), Texts{});
    EXPECT_EQ(list->getSelectedItem(1), -1);
    // The root list needs no answer from the registry: the two fixed rows and the bank names from
    // the store are there at once.
    EXPECT_EQ(texts(list, 0), (Texts{"Session Bank", "Factory ROM", "Alpha", "Beta", "Gamma"}));

    // Both lists are awaited together, because the registry's answers for the programs and for the
    // factory bank need not arrive in the same turn of the loop.
    ASSERT_TRUE(runUntil([&] {
        return texts(list, 1).size() == kFactoryNames.size() && texts(list, 2).size() == kFactoryNames.size();
    }));
    EXPECT_EQ(texts(list, 2), kFactoryNames);
    EXPECT_EQ(texts(list, 1), kFactoryNames) << "the host's programs start as the factory bank";
    EXPECT_EQ(texts(list, -5), kFactoryNames) << "negative ids give the Session Bank";
    // Once the programs are known, the selection in list 1 follows the registry's current program
    // instead of staying at -1.
    EXPECT_EQ(list->getSelectedItem(1), registry->getCurrentProgram());

    struct TCase {
        int32_t listId;
        Texts items;
        std::vector<bool> disabled;
    };
    // Ids 0 to 2 are the root, the Session Bank and Factory ROM, so user bank n has id 3 + n, and
    // with three banks 6 is the first invalid one. Names lose the part up to the first colon:
    // "dove:a:b" becomes "a:b", and "NoColon" stays. An invalid id gives one disabled row with a
    // message, whereas the empty bank gives no row.
    const TCase cases[] = {
        {3, {"One", "NoColon", "a:b"}, {false, false, false}},
        {4, {}, {}},
        {5, {"Two"}, {false}},
        {6, {"Invalid list identifier 6"}, {true}},
        {7, {"Invalid list identifier 7"}, {true}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE("list id " + std::to_string(c.listId));
        EXPECT_EQ(texts(list, c.listId), c.items);
        EXPECT_EQ(disabled(list, c.listId), c.disabled);
        EXPECT_EQ(list->getSelectedItem(c.listId), -1);
    }

    struct TSub {
        int32_t listId, item, subList;
    };
    // Item n of the root list opens list n + 1, so row 4, "Gamma", opens list 5. Presets open
    // nothing and give -1, and id -1 leads to the root list for whichever item is passed.
    for (const TSub& s : {TSub{-1, 7, 0}, TSub{0, 0, 1}, TSub{0, 1, 2}, TSub{0, 4, 5}, TSub{1, 0, -1},
                          TSub{2, 3, -1}, TSub{3, 0, -1}}) {
        SCOPED_TRACE("sub-list of item " + std::to_string(s.item) + " of list " + std::to_string(s.listId));
        EXPECT_EQ(list->getSubListId(s.listId, s.item), s.subList);
    }

    // Another writer of the entry: the list reads it again once the posted update runs.
    COwnedArray<CAudioPresetBank> fewer;
    addBank(fewer, "Only", {"dove:Solo"});
    writeBanks(kSharedBanks, fewer);
    // The root list shrinks from five rows to three, so the row count alone shows that the new
    // entry has been read.
    ASSERT_TRUE(runUntil([&] { return texts(list, 0).size() == 3; }));
    EXPECT_EQ(texts(list, 0), (Texts{"Session Bank", "Factory ROM", "Only"}));
    EXPECT_EQ(texts(list, 3), Texts{"Solo"});
    // Id 4 was the empty bank "Beta" before; with one bank left it lies past the end and gives the
    // message row.
    EXPECT_EQ(texts(list, 4), Texts{"Invalid list identifier 4"});

    // An entry cut inside its second bank: the first bank is shown, the fault goes to the console.
    COwnedArray<CAudioPresetBank> two;
    addBank(two, "Kept", {"dove:K"});
    addBank(two, "Cut", {"dove:C"});
    CWriteSeqBuffer record;
    ASSERT_EQ(errorText(CAudioPresetBank::saveList(record, two)), "");
    CArray<uint8_t> bytes;
    record.getData(bytes);
    // Two bytes less leave the first bank whole and end the record within the second one, which is
    // written last.
    bytes.setCountZeroed(bytes.size() - 2);
    // The capture begins before the write, because the message appears while the list reads the
    // damaged entry.
    CConsoleCapture console;
    appDataLocal()->writeData(S(kSharedBanks), bytes, nullptr, kAppDataTypeList);
    // The list had three rows before this write too, so the name has to be compared as well; the
    // size alone would be true at once. The size check comes first so that index 2 exists.
    ASSERT_TRUE(runUntil([&] { return texts(list, 0).size() == 3 && texts(list, 0)[2] == "Kept"; }));
    EXPECT_EQ(texts(list, 3), Texts{"K"});
    EXPECT_EQ(texts(list, 4), Texts{"Invalid list identifier 4"});
    std::string lines;
    for (const std::string& line : console.lines()) lines += line + "\n";
    // The message counts banks from zero: "Bank 1" is the second one, "Cut".
    EXPECT_NE(lines.find("Bank 1 of the bank list cannot be read."), std::string::npos) << lines;
}

// The store calls its listeners on the writing thread; the list reads the banks on its own thread.
TEST_F(PresetListTest, AWriteFromAWorkerThreadReachesTheList) {
    // The list is made before the entry exists. It can therefore learn of the banks only by
    // listening to the store, not by its first read.
    CDynListPresets* list =
        makeList("presets", {{kAttrIsShowBanks, "true"}, {kAttrRegistryStoreName, kWorkerBanks}});
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(texts(list, 0), (Texts{"Session Bank", "Factory ROM"})) << "no entry yet";
    std::thread writer([] {
        COwnedArray<CAudioPresetBank> banks;
        addBank(banks, "From a worker", {"dove:W"});
        writeBanks(kWorkerBanks, banks);
    });
    // Joining first makes sure that the write is complete. What runUntil then waits for is only
    // the update posted to this thread's run loop.
    writer.join();
    ASSERT_TRUE(runUntil([&] { return texts(list, 0).size() == 3; }));
    EXPECT_EQ(texts(list, 0)[2], "From a worker");
    EXPECT_EQ(texts(list, 3), Texts{"W"});
}

TEST_F(PresetListTest, PresetsWhoseRoutingDoesNotFitAreMarkedWhenChecked) {
    COwnedArray<CAudioPresetBank> banks;
    CAudioPresetBank* bank = addBank(banks, "Routing", {"dove:Plain", "dove:Side"});
    // Only the second preset gets a routing entry. "Plain" has none and so nothing that could
    // conflict with the instance.
    setRoutingEntry(*bank->presets[1], "sidechain", {1.0}); // routes the side-chain input
    writeBanks(kRoutingBanks, banks);
    struct TCase {
        const char* check;
        Texts items;
        std::vector<bool> disabled;
    };
    // The same stored bank is shown with and without the check. The "(n/a) " prefix and the
    // disabled state go together: with the check off, "Side" is an ordinary, selectable row.
    for (const TCase& c : {TCase{"true", {"Plain", "(n/a) Side"}, {false, true}},
                           TCase{"false", {"Plain", "Side"}, {false, false}}}) {
        SCOPED_TRACE(std::string("check routing ") + c.check);
        CDynListPresets* list = makeList("routing", {{kAttrIsShowBanks, "true"},
                                                     {kAttrRegistryStoreName, kRoutingBanks},
                                                     {kAttrIsCheckRoutingCompatibility, c.check}});
        ASSERT_NE(list, nullptr);
        // The first user bank has list id 3. No wait is needed, as the entry was written before
        // the list was made and is read without an answer from the registry.
        EXPECT_EQ(texts(list, 3), c.items);
        EXPECT_EQ(disabled(list, 3), c.disabled);
        // The second turn uses the name "routing" again.
        list->destroy();
    }
}

TEST_F(PresetListTest, ActivatePresetReachesTheAudioSide) {
    COwnedArray<CAudioPresetBank> banks;
    CAudioPresetBank* bank = addBank(banks, "Mine", {"dove:Other"});
    // The bank now holds "Other" at index 0 and a full copy of the marked factory preset at index
    // 1. Choosing the copy changes the emphasis, so its arrival on the audio side can be seen.
    bank->addPresetCopy(*registry->getFactoryBank()->presets[kMarkedFactoryPreset]);
    writeBanks(kActivateBanks, banks);
    CDynListPresets* list =
        makeList("presets", {{kAttrIsShowBanks, "true"}, {kAttrRegistryStoreName, kActivateBanks}});
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(runUntil([&] { return texts(list, 2).size() == kFactoryNames.size(); }));
    // The test means something only if the emphasis starts at the default; otherwise a preset that
    // was never applied could look as if it had been.
    ASSERT_EQ(audioValue(kEmphasis, 0), kDefaultEmphasisDb);

    // The Session Bank: the host switches programs.
    activate(list, 1, 3);
    // Choosing a row of list 1 changes the current program. Going back to program 0 also brings
    // back the default emphasis, which the next step needs as its starting point.
    EXPECT_EQ(registry->getCurrentProgram(), 3);
    activate(list, 1, 0);
    ASSERT_EQ(registry->getCurrentProgram(), 0);
    ASSERT_EQ(audioValue(kEmphasis, 0), kDefaultEmphasisDb);

    // Factory ROM preset 3.
    activate(list, 2, kMarkedFactoryPreset);
    // A factory preset is applied to the parameters without a program change: the emphasis goes to
    // 18 dB while the current program stays 0.
    EXPECT_EQ(audioValue(kEmphasis, 0), kMarkedEmphasisDb);
    EXPECT_EQ(registry->getCurrentProgram(), 0);
    // The emphasis is set back by hand, so that a choice wrongly applied in the loop below would
    // show as a change from 10 dB.
    hostWrite(kEmphasis, 0, kDefaultEmphasisDb);

    // Choices that name no preset change nothing.
    struct TNone {
        const char* what;
        int32_t listId, index;
    };
    // The bank has the indices 0 and 1, so 2 is the first one past it. With one user bank, list 4
    // is the first id past the banks. The root and negative lists hold no presets to activate,
    // although texts shows the Session Bank for a negative id.
    for (const TNone& n : {TNone{"past the bank's presets", 3, 2}, TNone{"a negative index", 3, -1},
                           TNone{"a list past the banks", 4, 1}, TNone{"the root list", 0, 1},
                           TNone{"a negative list", -1, 1}}) {
        SCOPED_TRACE(n.what);
        activate(list, n.listId, n.index);
        EXPECT_EQ(audioValue(kEmphasis, 0), kDefaultEmphasisDb);
        EXPECT_EQ(registry->getCurrentProgram(), 0);
    }

    // A user preset is sent whole.
    activate(list, 3, 1);
    // The emphasis was still 10 dB after the loop, so 18 dB can come only from the copied preset
    // at index 1 of the user bank.
    EXPECT_EQ(audioValue(kEmphasis, 0), kMarkedEmphasisDb);
}

TEST_F(PresetListTest, FlatListOfTwoStoresWithSeparator) {
    COwnedArray<CAudioPresetBank> first, second;
    addBank(first, "A", {"dove:One", "dove:Two"});
    addBank(first, "Ignored", {"dove:Never"});
    addBank(second, "B", {});
    // The preset is copied from the factory bank instead of being made by name only, so that
    // activating its row has an effect that can be measured.
    second[0]->addPresetCopy(*registry->getFactoryBank()->presets[kMarkedFactoryPreset]);
    addBank(second, "Ignored too", {"dove:Never"});
    writeBanks(kFlatFirst, first);
    writeBanks(kFlatSecond, second);

    // Without the attribute for showing banks the list is flat: only the first bank of each store
    // is used, and its presets stand directly in list 0. The banks called "Ignored" and "Ignored
    // too" must therefore not appear.
    CDynListPresets* list =
        makeList("flat", {{kAttrRegistryStoreName, kFlatFirst}, {kAttrStoreNameUser, kFlatSecond}});
    ASSERT_NE(list, nullptr);
    // Four rows are two presets of the first store, the separator and one preset of the second.
    ASSERT_TRUE(runUntil([&] { return texts(list, 0).size() == 4; }));
    EXPECT_EQ(texts(list, 0), (Texts{"One", "Two", kTextPresetSeparator, "Saturated Highs"}));
    // In the flat form there are no lists below the root. Other ids give an empty list here, not
    // the message row of the form with banks.
    for (int32_t id : {1, 2, 3, -1}) {
        SCOPED_TRACE("list id " + std::to_string(id));
        EXPECT_EQ(texts(list, id), Texts{});
    }
    EXPECT_EQ(list->getSubListId(-1, 2), 0);
    EXPECT_EQ(list->getSubListId(0, 0), -1);
    EXPECT_EQ(list->getSelectedItem(0), -1);

    // Rows map to the first bank, then past the separator to the second bank's first bank.
    ASSERT_EQ(audioValue(kEmphasis, 0), kDefaultEmphasisDb);
    // The list id is 1 although the rows belong to list 0, which shows that activation in the flat
    // form goes by the row index. Row 2 is the separator and does nothing.
    activate(list, 1, 2); // the separator row
    EXPECT_EQ(audioValue(kEmphasis, 0), kDefaultEmphasisDb);
    activate(list, 1, 4); // past the end
    EXPECT_EQ(audioValue(kEmphasis, 0), kDefaultEmphasisDb);
    // Row 3 lies past the two presets of the first bank and the separator, so it becomes index 3 -
    // 2 - 1 = 0 in the second store's bank, the preset with 18 dB.
    activate(list, 1, 3);
    EXPECT_EQ(audioValue(kEmphasis, 0), kMarkedEmphasisDb);

    // An empty first bank in the second store: no separator.
    COwnedArray<CAudioPresetBank> emptied;
    addBank(emptied, "B", {});
    writeBanks(kFlatSecond, emptied);
    // The list drops from four rows to two: along with the preset the separator goes as well,
    // since nothing would follow it.
    ASSERT_TRUE(runUntil([&] { return texts(list, 0).size() == 2; }));
    EXPECT_EQ(texts(list, 0), (Texts{"One", "Two"}));
}

} // namespace
} // namespace qel::test
