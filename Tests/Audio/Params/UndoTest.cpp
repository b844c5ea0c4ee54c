// Undo history: limit, dropping of the oldest and the redo records, goto back and forth, merging of
// records of one group, string items restored under fresh indexes.
#include "Audio/CAudioParamUndo.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qel;

const CAudioParamFormat kFloat{1, 0, 1, 1};
const CAudioParamFormat kText{1, 1, 1, 1};

// Parameters as bare storages; restored groups are written into them and every batch is logged.
class CStorageTarget : public CAudioParamUndoTarget {
public:
    CAudioParamStorage& add(const char* name, const CAudioParamFormat& format) {
        auto& s = storages[name];
        s = std::make_unique<CAudioParamStorage>();
        s->setFormat(format);
        s->setGroupCount(1);
        return *s;
    }
    void writeUndoValues(const CString& name, const CAudioParamUpdate& update) override {
        storages.at(name.toStdString())->applyUpdate(update);
        pending.push_back(name.toStdString());
    }
    void flushUndoValues() override {
        batches.push_back(pending);
        pending.clear();
    }
    std::map<std::string, std::unique_ptr<CAudioParamStorage>> storages;
    std::vector<std::string> pending;
    std::vector<std::vector<std::string>> batches;
};

class CCountingUndo : public CAudioParamUndo {
public:
    void onUndoHistoryChanged() override { ++changes; }
    int changes = 0;
};

// Writes value to element 0 of group 0 of a float parameter, recorded in record.
void setFloat(CAudioParamStorage& storage, const char* name, double value, CAudioParamUndoData* record) {
    CAudioParamUpdate update;
    update.elementCount = 1;
    update.replaceWholeGroup = 1;
    update.format = storage.format;
    update.values = &value;
    CAudioParamUndoData::recordOldValues(record, CString(name), 0, storage, false);
    storage.applyUpdate(update);
    CAudioParamUndoData::recordNewValues(record, CString(name), 0, storage, false);
}

// Writes text as a new item to element 0 of group 0 of a text parameter, recorded in record.
void setString(CAudioParamStorage& storage, const char* name, const char* text, CAudioParamUndoData* record) {
    CAudioParamData items;
    const double index = items.addString(CString(text));
    CAudioParamUpdate update;
    update.elementCount = 1;
    update.replaceWholeGroup = 1;
    update.format = kText;
    update.values = &index;
    update.dataItems = &items;
    CAudioParamUndoData::recordOldValues(record, CString(name), 0, storage, false);
    storage.applyUpdate(update);
    CAudioParamUndoData::recordNewValues(record, CString(name), 0, storage, false);
}

double valueOf(const CAudioParamStorage& storage) {
    return storage.getElementCount(0) ? storage.getValues(0)[0] : -1.0;
}

class UndoHistory : public ::testing::Test {
protected:
    void SetUp() override {
        undo.target = &target;
        gain = &target.add("gain", kFloat);
        setLimit(32);
        setFloat(*gain, "gain", 0.0, nullptr);
    }
    void setLimit(int limit) {
        ASSERT_EQ(undo.setAttribute(CString("undo-count-max"), CString::fromInt(limit), false), nullptr);
        ASSERT_EQ(undo.init(), nullptr);
    }
    // A record that sets gain to value.
    void change(const std::string& label, double value, bool merges = false, int32_t group = -1) {
        auto* record = new CAudioParamUndoData(CString(label.c_str()), merges, group);
        setFloat(*gain, "gain", value, record);
        undo.addEntry(record);
    }
    std::vector<std::string> history() {
        CArray<CString*> labels;
        uint32_t position = 0;
        undo.getHistory(labels, position);
        std::vector<std::string> out;
        for (const CString* label : labels) out.push_back(label->toStdString());
        out.push_back("@" + std::to_string(position));
        return out;
    }

    CStorageTarget target;
    CCountingUndo undo;
    CAudioParamStorage* gain = nullptr;
};

TEST_F(UndoHistory, LimitNeverBelowFour) {
    for (auto [attr, limit] : std::vector<std::pair<int, int>>{{0, 4}, {3, 4}, {5, 5}, {32, 32}}) {
        setLimit(attr);
        EXPECT_EQ(undo.getLimit(), limit) << attr;
    }
}

TEST_F(UndoHistory, OldestRecordFallsOffAtTheLimit) {
    for (int i = 1; i <= 33; ++i) change("r" + std::to_string(i), i);
    EXPECT_EQ(undo.getRecordCount(), 32);
    EXPECT_EQ(undo.getPosition(), 32);
    const auto lines = history();
    EXPECT_EQ(lines.front(), "Undo history start");
    EXPECT_EQ(lines[1], "r2");
    EXPECT_EQ(lines[32], "r33");
    EXPECT_EQ(lines.back(), "@32");
    // Undoing everything reaches the state before record 2, not the one before record 1.
    undo.gotoEntry(0, true);
    EXPECT_EQ(valueOf(*gain), 1.0);
}

TEST_F(UndoHistory, GotoUndoesNewestFirstAndRedoesOldestFirst) {
    CAudioParamStorage& mix = target.add("mix", kFloat);
    setFloat(mix, "mix", 0.0, nullptr);
    change("A", 1.0);
    auto* b = new CAudioParamUndoData(CString("B"), false, -1);
    setFloat(mix, "mix", 0.5, b);
    undo.addEntry(b);
    change("C", 3.0);
    undo.changes = 0;

    undo.gotoEntry(1, true);
    EXPECT_EQ(valueOf(*gain), 1.0);
    EXPECT_EQ(valueOf(mix), 0.0);
    EXPECT_EQ(target.batches, (std::vector<std::vector<std::string>>{{"gain"}, {"mix"}})); // C, then B
    EXPECT_EQ(undo.changes, 1);

    target.batches.clear();
    undo.gotoEntry(3, false);
    EXPECT_EQ(valueOf(*gain), 3.0);
    EXPECT_EQ(valueOf(mix), 0.5);
    EXPECT_EQ(target.batches, (std::vector<std::vector<std::string>>{{"mix"}, {"gain"}})); // B, then C
    EXPECT_EQ(undo.changes, 1);

    // A new record after going back drops the redo records.
    undo.gotoEntry(1, true);
    change("D", 4.0);
    EXPECT_EQ(history(), (std::vector<std::string>{"Undo history start", "A", "D", "@2"}));
}

// A record whose every group ends as it began would be a step that changes nothing: a value written
// again, a text written again as a new item, a value moved and moved back. It adds no line and tells
// nobody; a record that moves one of its groups is kept whole.
TEST_F(UndoHistory, RecordsThatChangeNothingAddNoLine) {
    CAudioParamStorage& name = target.add("name", kText);
    auto setText = [&](const char* text, CAudioParamUndoData* record) {
        setString(name, "name", text, record);
    };
    setText("Left", nullptr);
    change("A", 1.0);
    undo.changes = 0;
    struct TCase {
        const char* what;
        std::function<void(CAudioParamUndoData*)> write;
        bool kept;
    } cases[] = {
        {"the same value", [&](CAudioParamUndoData* r) { setFloat(*gain, "gain", 1.0, r); }, false},
        {"the same text", [&](CAudioParamUndoData* r) { setText("Left", r); }, false},
        {"moved and moved back",
         [&](CAudioParamUndoData* r) {
             setFloat(*gain, "gain", 5.0, r);
             setFloat(*gain, "gain", 1.0, r);
         },
         false},
        {"the same text and a new value",
         [&](CAudioParamUndoData* r) {
             setText("Left", r);
             setFloat(*gain, "gain", 2.0, r);
         },
         true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t records = undo.getRecordCount();
        auto* record = new CAudioParamUndoData(CString(c.what), false, -1);
        c.write(record);
        undo.addEntry(record);
        EXPECT_EQ(undo.getRecordCount(), records + (c.kept ? 1 : 0));
        EXPECT_EQ(undo.changes, c.kept ? 1 : 0);
        undo.changes = 0;
    }
    undo.gotoEntry(1, false);
    EXPECT_EQ(valueOf(*gain), 1.0);
}

TEST_F(UndoHistory, OutOfRangeGotoAndEmptyRecordsChangeNothing) {
    undo.gotoEntry(0, true); // no history yet
    undo.addEntry(new CAudioParamUndoData(CString("nothing"), false, -1));
    EXPECT_EQ(history(), (std::vector<std::string>{"Undo history start", "@0"}));
    change("A", 1.0);
    change("B", 2.0);
    undo.changes = 0;
    for (int32_t position : {-1, 2, 3}) undo.gotoEntry(position, true);
    EXPECT_EQ(undo.changes, 0);
    EXPECT_EQ(valueOf(*gain), 2.0);
    EXPECT_TRUE(target.batches.empty());
}

TEST_F(UndoHistory, MergingRecordsOfOneGroupFormOneLine) {
    change("gain change", 1.0, true, 0);
    change("gain change", 2.0, true, 0);
    change("gain change", 3.0, true, 0);
    EXPECT_EQ(history(), (std::vector<std::string>{"Undo history start", "gain change", "@1"}));
    undo.gotoEntry(0, true);
    EXPECT_EQ(valueOf(*gain), 0.0);
    undo.gotoEntry(1, true);
    EXPECT_EQ(valueOf(*gain), 3.0);

    // Another group, a record without the merge flag, or another parameter start a new line.
    change("other group", 4.0, true, 1);
    change("no merge", 5.0, false, 1);
    CAudioParamStorage& mix = target.add("mix", kFloat);
    auto* both = new CAudioParamUndoData(CString("both"), true, 1);
    setFloat(*gain, "gain", 6.0, both);
    setFloat(mix, "mix", 0.5, both);
    undo.addEntry(both);
    EXPECT_EQ(undo.getRecordCount(), 4);
}

TEST_F(UndoHistory, RestoredStringsGetFreshItems) {
    CAudioParamStorage& name = target.add("name", kText);
    auto setText = [&](const char* text, CAudioParamUndoData* record) {
        setString(name, "name", text, record);
    };
    auto text = [&] {
        return name.dataItems.getString(int32_t(itemIndexOf(name.getValues(0)[0]))).toStdString();
    };
    setText("Left", nullptr);
    for (const char* t : {"Right", "Centre"}) {
        auto* record = new CAudioParamUndoData(CString(t), true, 0);
        setText(t, record);
        undo.addEntry(record);
    }
    EXPECT_EQ(undo.getRecordCount(), 1);
    undo.gotoEntry(0, false);
    EXPECT_EQ(text(), "Left");
    EXPECT_EQ(name.dataItems.size(), 1);
    undo.gotoEntry(1, false);
    EXPECT_EQ(text(), "Centre");
    EXPECT_EQ(name.dataItems.size(), 1);
}

// Program and A/B slots: a copied history lives on its own, a swap exchanges the current history
// with a slot's and reports it, a clear leaves nothing to undo.
TEST_F(UndoHistory, HistoriesMoveBetweenSlots) {
    change("A", 1);
    change("B", 2);
    undo.gotoEntry(1, false);
    CAudioParamUndo::CHistory* copy = nullptr;
    undo.copyHistory(copy);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->records.size(), 2);
    EXPECT_EQ(copy->position, 1);
    const int changesBefore = undo.changes;

    // The live history goes on alone; the copy keeps A, B at 1.
    change("C", 3);
    CAudioParamUndo::CHistory* scratch = nullptr;
    undo.swapHistory(scratch, copy);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(undo.changes, changesBefore + 2); // C, then the swap
    EXPECT_EQ(history(), (std::vector<std::string>{"Undo history start", "A", "B", "@1"}));
    // The copied records write their own values: redoing B gives 2.
    undo.gotoEntry(2, false);
    EXPECT_EQ(valueOf(*gain), 2.0);

    // Back again: the slot's history (A, C) is current, the other one moves into the slot.
    undo.swapHistory(copy, scratch);
    EXPECT_EQ(history(), (std::vector<std::string>{"Undo history start", "A", "C", "@2"}));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->position, 2);

    // Copying without a history empties the slot; a clear notifies and leaves nothing.
    undo.clearHistory();
    EXPECT_EQ(undo.changes, changesBefore + 4);
    EXPECT_EQ(history(), (std::vector<std::string>{"Undo history start", "@0"}));
    undo.copyHistory(copy);
    EXPECT_EQ(copy, nullptr);
}

} // namespace
