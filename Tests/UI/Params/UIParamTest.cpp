// Bridges, user-interface parameters, their edits and undo entries, the update handler, the group
// selector and the minimum-maximum pair, against the channel tests' audio side.
#include "UIParamTestSupport.h"

namespace qel::test {
namespace {

// Keeps the first value of each element, so the result is as long as the group has elements.
// Comparing it with a list therefore checks the element count as well as the values.
std::vector<double> groupValues(CParamBridge* b, int32_t group) {
    std::vector<double> out;
    for (int32_t e = 0; e < b->getElementCount(group); ++e) {
        double v[4] = {};
        b->getRealValues(group, e, v);
        out.push_back(v[0]);
    }
    return out;
}

TEST_F(UIParamTest, BridgeChangesFillDefaultsClampAndTitle) {
    CParamBridge* b = bridge("two-bridge", "test.two");
    ASSERT_NE(b->getInfo(), nullptr);
    EXPECT_EQ(groupValues(b, 1), std::vector<double>{0.75});
    // Element 3 of a one-element group: elements 1 and 2 take the default row's value.
    const double v = 0.5;
    // The group has one element, so writing element 3 makes it four long: 0.75 stays, two defaults
    // of 0.25 fill the gap and 0.5 comes last.
    b->setRealValues(1, 3, &v);
    pump();
    EXPECT_EQ(groupValues(b, 1), (std::vector<double>{0.75, 0.25, 0.25, 0.5}));
    // A range given as minimum 1, maximum 0 clamps to [0, 1].
    const_cast<CAudioParamInfo*>(b->getInfo())->minValues[0] = 1.0;
    const_cast<CAudioParamInfo*>(b->getInfo())->maxValues[0] = 0.0;
    // With the limits swapped, 7 must arrive as 1 and -3 as 0. A clamp that took the limits in the
    // order given could not yield both.
    for (double given : {7.0, -3.0}) {
        SCOPED_TRACE("a value outside the range is sent clamped");
        b->setRealValues(0, 0, &given);
        pump();
        EXPECT_EQ(groupValues(b, 0).at(0), given > 0 ? 1.0 : 0.0);
    }
    // The entry is opened for group 1 before the value is set and submitted after it. Titles count
    // groups from one, so group 1 appears as "(2)".
    b->beginChange(1, 0, kNoChannelId, nullptr, false);
    b->setRealValues(1, 0, &v);
    b->submitUndo();
    EXPECT_EQ(history().back(), "Two change (2)");
}

TEST_F(UIParamTest, BridgeOutsideValuesReadDefaultsAndWriteNothing) {
    CParamBridge* two = bridge("two-bridge", "test.two");
    double v[4] = {};
    two->getRealValues(0, -1, v);
    EXPECT_EQ(v[0], 0.25) << "element -1 reads the defaults";
    const double bad = 1.0;
    two->setRealValues(-1, 0, &bad);
    two->setRealValues(0, -1, &bad);
    // The group is passed unsigned, so -2 arrives as 4294967294 and has to be recognised as
    // negative all the same.
    two->resetParam(uint32_t(-2), 0, kNoChannelId, true, false);
    pump();
    EXPECT_EQ(groupValues(two, 0), std::vector<double>{0.25}) << "a negative group or element writes nothing";
    EXPECT_EQ(history().size(), 1u);

    addAudioParam("test.raw", makeTestInfo("Raw", 2, false));
    CParamBridge* b = bridge("raw-bridge", "test.raw");
    ASSERT_NE(b->getInfo(), nullptr);
    struct TCase {
        const char* what;
        double value;
    };
    // The value of a raw parameter is the number of a data item. Numbers that name no item, such
    // as 1e9, not-a-number or -4, must read as an empty item and never be used as an index.
    for (const TCase& c : {TCase{"an index past the items", 1e9}, TCase{"not a number", std::nan("")},
                           TCase{"negative", -4.0}}) {
        SCOPED_TRACE(c.what);
        b->setValues(0, 0, 1, &c.value, false, true);
        EXPECT_EQ(b->getDataItem(0, 0, 0).size(), 0);
    }
    CArray<uint8_t> bytes;
    bytes.add(7);
    // After the three bad numbers a proper item can still be stored. It is read back at once, with
    // no pump in between.
    b->setRawValue(0, 0, 0, bytes);
    EXPECT_EQ(b->getDataItem(0, 0, 0).size(), 1);
}

TEST_F(UIParamTest, BridgeResetsAndTextsAndUnlisten) {
    addAudioParam("test.single", makeTestInfo("Single", 0, true));
    CParamBridge* b = bridge("single-bridge", "test.single");
    ASSERT_NE(b->getInfo(), nullptr);
    const double v = 0.9;
    b->setRealValues(3, 0, &v); // a single-group parameter: group 3 is group 0
    pump();
    EXPECT_EQ(groupValues(b, 0), std::vector<double>{0.9});
    // The change is opened on group 3 too, which a single-group parameter has to accept in the
    // same way as the write above.
    b->beginChange(3, 0, kNoChannelId, nullptr, false);
    b->submitUndo();
    // Reset with "do-create-undo" and no held entry: its own entry, submitted at once.
    CEventParams params;
    params.findOrInsertC(kParamDoCreateUndo)->value.setBool(true);
    ASSERT_EQ(errorText(b->onReset(&params)), "");
    pump();
    // The reset brings back the default of 0.1. The title carries no group number, unlike those of
    // "test.two", because the parameter has a single group.
    EXPECT_EQ(groupValues(b, 0), std::vector<double>{0.1});
    EXPECT_EQ(history().back(), "Single reset");
    // Joining a held entry: nothing submitted, the changed flag set.
    const size_t entries = history().size();
    CUIParamEditGroup group;
    group.setInterfaceClient(client);
    // The bridge now holds the entry of the edit group, so the same reset event as before joins
    // that entry. The changed flag is what tells that the held entry has something to submit.
    b->setUndoId(group.getUndoId());
    ASSERT_EQ(errorText(b->onReset(&params)), "");
    EXPECT_TRUE(b->isChanged());
    EXPECT_EQ(history().size(), entries);
    // Text that does not parse sends nothing.
    b->setTextValue(0, 0, 0, S("loud"));
    pump();
    EXPECT_EQ(groupValues(b, 0), std::vector<double>{0.1});
    // Changing the attribute must undo the whole binding: the info pointer becomes null and the
    // listener number returns to kNoChannelId.
    ASSERT_EQ(errorText(b->setAttribute(S(kAttrParam), S(""), true)), "");
    EXPECT_EQ(b->getInfo(), nullptr);
    EXPECT_EQ(b->getListenerId(), kNoChannelId);
}

TEST_F(UIParamTest, ParameterBindingAndEvents) {
    CParamBridge* b = bridge("two-bridge", "test.two");
    std::string error;
    // The root does not take parameters, so the load has to fail. Passing the error string lets
    // the test examine the text.
    add(ui->root, kTagUIParam, "orphan", {{kAttrBridge, "two-bridge"}}, &error);
    EXPECT_NE(error.find("Parent object does not support ui-param."), std::string::npos);

    auto* plain = dynamic_cast<CPlainHandler*>(add(ui->root, kTagPlainHandler, "plain"));
    error.clear();
    add(plain, kTagUIParam, "unshared", {{kAttrSharedAttribute, "ui.nothing"}}, &error);
    EXPECT_NE(error.find("Invalid parameter shared attribute 'ui.nothing'."), std::string::npos) << error;
    CUIParam* fixed = param(plain, "fixed", {{kAttrBridge, "two-bridge"}, {kAttrGroupSelector, "1"}});
    // A registered handler must be an object: its entries are paths relative to it.
    struct TBareHandler : CUIParamUpdateHandler {
    } bare;
    // Registering a path is accepted from a handler that is not an object; the refusal comes only
    // when a parameter is to be matched against the paths.
    bare.registerUIParam(S("fixed"), true);
    EXPECT_EQ(errorMessage(bare.performRegisterUIParam(fixed)), "Not an object.");
    EXPECT_EQ(fixed->getCurrentGroup(), 1);
    // Element -1 does not mean the defaults here, as it does for the bridge: the result is 0.75,
    // the value in group 1, and not the default 0.25.
    EXPECT_DOUBLE_EQ(fixed->getValue(0, -1).v[0], 0.75);
    // Binding may already have recorded changes. Clearing them leaves only those caused by the
    // writes below, which are delivered within the call and need no pump.
    plain->changes.clear();
    const double v = 0.3;
    b->setRealValues(0, 0, &v); // another group: not delivered
    EXPECT_TRUE(plain->changes.empty());
    b->setRealValues(1, 0, &v);
    EXPECT_FALSE(plain->changes.empty());
    auto* anyGroup = dynamic_cast<CPlainHandler*>(add(ui->root, kTagPlainHandler, "any"));
    // This parameter selects group 1 as "fixed" does and differs only in the flag, so the write to
    // group 0 shows the effect of the flag alone.
    param(anyGroup, "p",
          {{kAttrBridge, "two-bridge"}, {kAttrGroupSelector, "1"}, {kAttrIsUpdateOnAnyGroup, "true"}});
    anyGroup->changes.clear();
    b->setRealValues(0, 0, &v);
    EXPECT_FALSE(anyGroup->changes.empty()) << "\"is-update-on-any-group\" hears every group";
    // The event names group 9999 while the parameter is fixed to group 1, yet as a replacing event
    // it is delivered. It arrives as the single pair {2, 0}: the offset 2 is kept and the count of
    // 5 does not appear.
    CEventParams whole;
    whole.findOrInsertC(kParamGroup)->value.setInt(9999);
    whole.findOrInsertC(kParamElementOffset)->value.setInt(2);
    whole.findOrInsertC(kParamElementCount)->value.setInt(5);
    whole.findOrInsertC(kParamIsReplacing)->value.setInt(1);
    plain->changes.clear();
    ASSERT_EQ(errorText(fixed->onParamChange(&whole)), "");
    EXPECT_EQ(plain->changes, (std::vector<std::pair<int32_t, int32_t>>{{2, 0}}));

    // Without a bridge the value comes from the attribute's text and is scaled by the simple
    // limits: (0.7 - 0.4) / (1 - 0.4) = 0.5.
    CUIParam* simple = param(plain, "simple",
                             {{kAttrIsSimpleAttr, "true"},
                              {kAttrSimpleMinValue, "0.4"},
                              {kAttrSimpleMaxValue, "1"},
                              {kAttrSharedAttributeValue, "0.7"}});
    EXPECT_NEAR(simple->getNormValue(0, -1).v[0], 0.5, 1e-12);
    ASSERT_EQ(errorText(simple->setAttribute(S(kAttrSharedAttributeValue), S("true"), true)), "");
    EXPECT_EQ(simple->getValueTextRaw().toStdString(), "1");
    struct TCase {
        double value;
        const char* min;
        const char* text;
    };
    // The value given is normalised and the text is the scaled result with four decimals. 0.5 over
    // 0.4 to 1 gives 0.4 + 0.5 * 0.6 = 0.7000, and -0.2 is clamped to 0 first, giving 0.4000 and
    // not 0.28.
    for (const TCase& c :
         {TCase{0.123456, "0", "0.1235"}, TCase{0.5, "0.4", "0.7000"}, TCase{-0.2, "0.4", "0.4000"}}) {
        SCOPED_TRACE(c.text);
        CUIParam* p =
            param(plain, "writer",
                  {{kAttrIsSimpleAttr, "true"}, {kAttrSimpleMinValue, c.min}, {kAttrSimpleMaxValue, "1"}});
        ASSERT_EQ(errorText(p->setSimpleAttrValue(c.value)), "");
        EXPECT_EQ(p->getValueTextRaw().toStdString(), c.text);
        // Each round adds a parameter of the same name, so the last one is removed before the next
        // is made.
        p->destroy();
    }
    CUIParam* flat = param(plain, "flat",
                           {{kAttrIsSimpleAttr, "true"},
                            {kAttrSimpleMinValue, "0.5"},
                            {kAttrSimpleMaxValue, "0.5"},
                            {kAttrSharedAttributeValue, "0.5"}});
    // A range of no width would divide zero by zero. The expected result is 0, and not-a-number
    // would fail this comparison.
    EXPECT_EQ(flat->getNormValue(0, -1).v[0], 0.0);
}

TEST_F(UIParamTest, GestureMakesOneEntryTitledForItsFirstGroup) {
    bridge("two-bridge", "test.two");
    auto* plain = add(ui->root, kTagPlainHandler, "plain");
    CUIParam* p = param(plain, "p", {{kAttrBridge, "two-bridge"}, {kAttrGroupSelector, "1"}});
    const size_t start = history().size();
    p->beginEdit(0, kNoChannelId, nullptr, false);
    p->endEdit(false);
    EXPECT_EQ(history().size(), start) << "press and release without change";
    p->beginEdit(0, kNoChannelId, nullptr, false);
    // Edits nest: the second begin only deepens the gesture, and the entry is submitted by the end
    // that matches the first begin. The two values set in between share that one entry.
    p->beginEdit(0, kNoChannelId, nullptr, false);
    TValueRecord r;
    r.v[0] = 0.2;
    p->setRealValue(0, -1, r);
    r.v[0] = 0.4;
    p->setRealValue(0, 0, r);
    p->endEdit(false);
    EXPECT_EQ(history().size(), start) << "the inner end submits nothing";
    p->endEdit(false);
    const auto titles = history();
    ASSERT_EQ(titles.size(), start + 1);
    EXPECT_EQ(titles.back(), "Two change (2)");
    p->beginEdit(0, kNoChannelId, nullptr, false);
    p->setRealValue(0, -1, r);
    // The argument true discards the gesture, although a value was set in it; the same sequence
    // ended with false would submit an entry.
    p->endEdit(true);
    EXPECT_EQ(history().size(), start + 1) << "a discarded gesture submits nothing";
    const int32_t open = openUndoRecords();
    // The parameter is itself fixed to group 1, so this copies the group onto itself. It must
    // neither leave an undo record open nor add an entry.
    p->copyFromGroup(1);
    EXPECT_EQ(openUndoRecords(), open);
    EXPECT_EQ(history().size(), start + 1);
}

TEST_F(UIParamTest, EditGroupTitlesAndKeepsOneOpenEntry) {
    addAudioParam("test.single", makeTestInfo("Single", 0, true));
    addAudioParam("test.single2", makeTestInfo("Other", 0, true));
    bridge("two-bridge", "test.two");
    bridge("s1", "test.single");
    bridge("s2", "test.single2");
    auto* plain = add(ui->root, kTagPlainHandler, "plain");
    CUIParam* g0 = param(plain, "g0", {{kAttrBridge, "two-bridge"}, {kAttrGroupSelector, "0"}});
    CUIParam* g1 = param(plain, "g1", {{kAttrBridge, "two-bridge"}, {kAttrGroupSelector, "1"}});
    CUIParam* a = param(plain, "a", {{kAttrBridge, "s1"}});
    CUIParam* c = param(plain, "c", {{kAttrBridge, "s2"}});
    ASSERT_NE(g1, nullptr);
    CUIParamEditGroup group;
    group.setInterfaceClient(client);
    // The baseline is taken once the group has its client. Later counts equal to it show that
    // finished or replaced entries are not left open.
    const int32_t open = openUndoRecords();
    TValueRecord r;
    r.v[0] = 0.6;
    // Two parameters over groups "1" and "2" (the same audio parameter through two bridges).
    group.addParam(g0);
    group.addParam(g1);
    g0->setRealValue(0, -1, r);
    g1->setRealValue(0, -1, r);
    group.endEdit(CString());
    // g0 and g1 use the same bridge and differ only in their group. The title therefore names the
    // parameter once and lists both groups, 0 and 1, counted from one.
    EXPECT_EQ(history().back(), "Two change (1) (2)");
    group.addParam(a);
    group.addParam(c);
    a->setRealValue(0, -1, r);
    c->setRealValue(0, -1, r);
    // A title passed to endEdit is used as it is, in place of one built from the two different
    // parameters in the entry.
    group.endEdit(S("Impulse file load"));
    EXPECT_EQ(history().back(), "Impulse file load");
    const size_t entries = history().size();
    group.addParam(a);
    group.endEdit(CString());
    EXPECT_EQ(history().size(), entries) << "nothing changed: the entry is removed";
    // Each beginEdit ended the entry opened before it; one entry stays open, never ten.
    for (int i = 0; i < 10; ++i) group.beginEdit();
    EXPECT_EQ(openUndoRecords(), open);
    // createUndoEntry follows the same rule as beginEdit: a new entry takes the place of the open
    // one, so three calls leave the count where it was.
    for (int i = 0; i < 3; ++i) group.createUndoEntry(0);
    EXPECT_EQ(openUndoRecords(), open);
}

TEST_F(UIParamTest, RecordOperationsRefuseElementsAboveFour) {
    // The last argument gives each element five values, one more than the record operations of
    // CUIParam handle.
    addAudioParam("test.five", makeTestInfo("Five", 0, false, 5));
    CParamBridge* b = bridge("five-bridge", "test.five");
    ASSERT_NE(b->getInfo(), nullptr);
    auto* plain = add(ui->root, kTagPlainHandler, "plain");
    CUIParam* p = param(plain, "p", {{kAttrBridge, "five-bridge"}});
    const int32_t before = b->getElementCount(0);
    TValueRecord r;
    r.v[0] = 0.9;
    p->setNormValue(0, -1, r);
    // A write to element 3 would lengthen the group, as the bridge test shows, so the unchanged
    // element count proves that the call was refused.
    p->setNormValues(3, 1, &r, false, -1);
    pump();
    EXPECT_EQ(b->getElementCount(0), before);
    const TValueRecord read = p->getValue(0, -1);
    // A refused read gives a record of zeros, not the first four of the five values.
    for (double v : read.v) EXPECT_EQ(v, 0.0);
}

TEST_F(UIParamTest, HandlerActivityAndDisabledView) {
    bridge("two-bridge", "test.two");
    bridge("dead-bridge", "test.none");
    // Views need the window shared data and (root views) the palette; these are root views of their own.
    CObject* uiObject = add(ui->root, kTagCoreObject, "ui");
    add(uiObject, kTagWindowSharedData, "window-shared-data");
    add(uiObject, kTagValueListManual, "colors");
    // The palette names its value list by the path "ui.colors", so the list is added before it.
    add(uiObject, CDynamicPalette::kTag, "palette", {{kAttrColorList, "ui.colors"}});
    auto* view = dynamic_cast<CRegisteredView*>(
        add(ui->root, kTagRegisteredView, "view", {{kAttrIsRootView, "true"}}));
    // The bridge is bound to a parameter that was never added, so this entry stays unusable
    // throughout the test. The view must become active in spite of it.
    param(view, "opt", {{kAttrBridge, "dead-bridge"}});
    EXPECT_FALSE(view->isUIParamActive());
    EXPECT_TRUE(view->isDisabled) << "a required entry never filled";
    CUIParam* req = param(view, "req", {{kAttrBridge, "two-bridge"}});
    EXPECT_TRUE(view->isUIParamActive()) << "an optional entry never matters";
    EXPECT_FALSE(view->isDisabled);
    EXPECT_EQ(view->entries.find(2)->value.param, nullptr) << "duplicate paths fill the first";
    // The view registers the same path more than once. The parameter goes to slot 0 only, and the
    // later entry checked above stays empty.
    EXPECT_EQ(view->getSlotParam(0), req);
    view->slots.clear();
    const double v = 0.1;
    req->getBridge()->setRealValues(0, 0, &v);
    ASSERT_FALSE(view->slots.empty()) << "the echo and the audio side's answer are delivered";
    // Both deliveries of the one write must carry the slot that was filled; another number would
    // mean that an entry with the same path was served too.
    for (int32_t slot : view->slots) EXPECT_EQ(slot, 0);
    ASSERT_EQ(errorText(view->setAttribute(S(kAttrIsDisabled), S("true"), true)), "");
    // All required parameters are usable at this point, so this check would enable the view if the
    // explicit attribute did not take precedence.
    ASSERT_EQ(errorText(view->checkUIParamActivity()), "");
    EXPECT_TRUE(view->isDisabled) << "\"is-disabled\" wins";
    ASSERT_EQ(errorText(view->setAttribute(S(kAttrIsDisabled), S("false"), true)), "");
    ASSERT_EQ(errorText(req->setAttribute(S(kAttrElement), S("-1"), true)), "");
    // Element -1 makes the parameter unusable. updateActive returns the new state and also passes
    // it on to the view, which is disabled without a call of its own.
    EXPECT_FALSE(req->updateActive());
    EXPECT_TRUE(view->isDisabled);
    ASSERT_EQ(errorText(req->setAttribute(S(kAttrElement), S("0"), true)), "");
    EXPECT_TRUE(req->updateActive());
    EXPECT_FALSE(view->isDisabled) << "enabled again once every required parameter is usable";
    // This view never gets a parameter. With absent parameters allowed, its empty entries must
    // neither make it inactive nor disable it.
    auto* allowed = dynamic_cast<CRegisteredView*>(add(
        ui->root, kTagRegisteredView, "allowed", {{kAttrAbsentAllowed, "true"}, {kAttrIsRootView, "true"}}));
    ASSERT_EQ(errorText(allowed->checkUIParamActivity()), "");
    EXPECT_TRUE(allowed->isUIParamActive());
    EXPECT_FALSE(allowed->isDisabled);
}

TEST_F(UIParamTest, SelectorRules) {
    // The number after the separator counts from one, so "A;1" is group 0 and "x;0" becomes -1. An
    // item without a number gives 0. The label is everything before the last separator.
    EXPECT_EQ(CParamGroupSelector::parseGroupNumber(S("A;1")), 0);
    EXPECT_EQ(CParamGroupSelector::parseGroupNumber(S("x;0")), -1);
    EXPECT_EQ(CParamGroupSelector::parseGroupNumber(S("y")), 0);
    EXPECT_EQ(CParamGroupSelector::parseGroupLabel(S("a;b;3")).toStdString(), "a;b");
    auto* list =
        dynamic_cast<CValueList*>(add(ui->root, kTagValueListManual, "list", {{kAttrSeparatorChar, ";"}}));
    auto* sel =
        dynamic_cast<CParamGroupSelector*>(add(ui->root, kTagParamGroupSelector, "sel",
                                               {{kAttrInterfaceClient, "client"}, {kAttrGroupIndex, "-1"}}));
    auto* counter = dynamic_cast<CEventCounter*>(add(ui->root, kTagEventCounter, "counter"));
    counter->follow(sel, kEventGroupChange);
    EXPECT_EQ(sel->getSelectedGroup(), -1);
    struct TCase {
        std::vector<const char*> items;
        int32_t candidate;
        int32_t selected;
    };
    // "A;1" and "B;3" offer groups 0 and 2. Candidate 2 is kept, while 1 is not offered and falls
    // back to 0. Without items the candidate stands as it is, and -1 is kept in spite of the list.
    // In "x;0", "y" the first item gives -1 and is passed over for 0.
    for (const TCase& c : {TCase{{}, 2, 2}, TCase{{"A;1", "B;3"}, 1, 0}, TCase{{"A;1", "B;3"}, 2, 2},
                           TCase{{"x;0", "y"}, 5, 0}, TCase{{"A;1", "B;3"}, -1, -1}}) {
        SCOPED_TRACE("candidate " + std::to_string(c.candidate) + " over " + std::to_string(c.items.size()) +
                     " items");
        CArray<CString*> items;
        for (const char* i : c.items) items.addCString(i);
        ASSERT_EQ(errorText(list->setValues(items)), "");
        ASSERT_EQ(errorText(sel->setAttribute(S(kAttrActiveGroupsList), S("list"), true)), "");
        // The candidate is set last, when the list already holds this round's items, so the
        // selection is judged against them.
        ASSERT_EQ(errorText(sel->setGroupIndex(c.candidate)), "");
        EXPECT_EQ(sel->getSelectedGroup(), c.selected);
    }
    const int before = counter->heard;
    ASSERT_EQ(errorText(sel->updateSelectedGroup()), "");
    ASSERT_EQ(errorText(sel->updateSelectedGroup()), "");
    EXPECT_EQ(counter->heard, before) << "equal re-evaluations post nothing more";

    // With its parameter: 2.6 selects 3, -0.5 selects -1 (no list).
    addAudioParam("test.sel", makeTestInfo("Sel", 0, true));
    // Values sent through a bridge are clamped to the limits of the info, so these are set to -10
    // and 10 before 2.6 and -0.5 are sent.
    extraInfos.back()->maxValues[0] = 10.0;
    extraInfos.back()->minValues[0] = -10.0;
    bridge("sel-bridge", "test.sel");
    auto* withParam = dynamic_cast<CParamGroupSelector*>(
        add(ui->root, kTagParamGroupSelector, "sel2", {{kAttrInterfaceClient, "client"}}));
    CUIParam* p = param(withParam, "ui-param-group", {{kAttrBridge, "sel-bridge"}});
    // The value is rounded to the nearest group, and the half in -0.5 goes down to -1, not up to
    // 0.
    for (auto [value, expected] : {std::pair{2.6, 3}, std::pair{-0.5, -1}}) {
        TValueRecord r;
        r.v[0] = value;
        p->setRealValue(0, -1, r);
        EXPECT_EQ(withParam->getSelectedGroup(), expected);
        EXPECT_EQ(withParam->getSelectedField(), expected);
    }
}

TEST_F(UIParamTest, MinMaxPair) {
    auto* pair =
        dynamic_cast<CMinMax*>(add(ui->root, kTagMinMax, "mm", {{kAttrMin, "0"}, {kAttrScalePower, "1"}}));
    auto* counter = dynamic_cast<CEventCounter*>(add(ui->root, kTagEventCounter, "counter"));
    counter->follow(pair, kEventMinMaxUpdate);
    ASSERT_EQ(errorText(pair->setAttribute(S(kAttrMin), S("0"), true)), "");
    EXPECT_EQ(counter->heard, 0);
    // The comparison with the old value is exact: even 1e-300 differs from 0 and is announced,
    // where a comparison with a tolerance would stay silent.
    ASSERT_EQ(errorText(pair->setAttribute(S(kAttrMin), S("1e-300"), true)), "");
    EXPECT_EQ(counter->heard, 1);
    ASSERT_EQ(errorText(pair->setAttribute(S(kAttrScalePower), S("2"), true)), "");
    EXPECT_EQ(counter->heard, 2);
    EXPECT_DOUBLE_EQ(pair->min, 1e-300);
    EXPECT_EQ(pair->scalePower, 2.0);

    bridge("two-bridge", "test.two");
    bridge("dead-bridge", "test.none");
    auto* only =
        dynamic_cast<CMinMax*>(add(ui->root, kTagMinMax, "only", {{kAttrMin, "-5"}, {kAttrMax, "5"}}));
    // A minimum parameter without its maximum partner does not take over: both limits keep the
    // values from the attributes.
    param(only, kNameUIParamMin, {{kAttrBridge, "two-bridge"}});
    EXPECT_EQ(only->min, -5.0);
    EXPECT_EQ(only->max, 5.0);
    auto* range =
        dynamic_cast<CMinMax*>(add(ui->root, kTagMinMax, "range", {{kAttrMin, "-5"}, {kAttrMax, "5"}}));
    counter->follow(range, kEventMinMaxUpdate);
    // The counter already follows the first pair and adds up what it hears from both, so only the
    // difference from here on counts.
    const int before = counter->heard;
    // Unlike the lone minimum, a range parameter takes over even when its bridge finds no
    // parameter. Both limits drop to 0, and the two changes are announced by one event.
    param(range, kNameUIParamRange, {{kAttrBridge, "dead-bridge"}});
    EXPECT_EQ(range->min, 0.0);
    EXPECT_EQ(range->max, 0.0);
    EXPECT_EQ(counter->heard, before + 1);
}

TEST_F(UIParamTest, ValueListRebuilds) {
    auto* list = dynamic_cast<CValueList*>(add(ui->root, kTagValueListManual, "list",
                                               {{kAttrAddEmptyValue, "true"}, {kAttrSeparatorChar, "::"}}));
    ASSERT_EQ(list->getItemCount(), 1);
    EXPECT_EQ(list->getTitle(0).toStdString(), "---");
    auto* counter = dynamic_cast<CEventCounter*>(add(ui->root, kTagEventCounter, "counter"));
    counter->follow(list, kEventValuesChanged);
    ASSERT_EQ(errorText(list->updateValues()), "");
    EXPECT_EQ(counter->heard, 0) << "an equal rebuild is silent";
    CArray<CString*> items;
    items.addCString("a::b::1");
    ASSERT_EQ(errorText(list->setValues(items)), "");
    ASSERT_EQ(errorText(list->setValues(items)), "");
    // Setting values is announced each time, even with the same items, whereas updateValues stays
    // silent when nothing has changed.
    EXPECT_EQ(counter->heard, 2);
    // The title stays whole although "::" is set as the separator; the single character ";" below
    // does cut titles. The item given also takes index 0, where the empty entry stood before.
    EXPECT_EQ(list->getTitle(0).toStdString(), "a::b::1");
    EXPECT_EQ(CValueList::formatTitle(S("Factory ROM"), false).toStdString(), "[N/A]Factory ROM");

    // Capacity counts only the built items; titles are cut at the last separator.
    auto* five = dynamic_cast<CFiveList*>(
        add(ui->root, kTagFiveList, "five",
            {{kAttrAddEmptyValue, "true"}, {kAttrSeparatorChar, ";"}, {kAttrMaxCapacity, "2"}}));
    ASSERT_NE(five, nullptr);
    // The limit of 2 leaves out the empty entry, which makes 1 + 2 = 3 items. The entry keeps the
    // full "i2;2" while its title ends before the separator.
    ASSERT_EQ(five->getItemCount(), 3);
    EXPECT_EQ(five->getTitle(0).toStdString(), "---");
    EXPECT_EQ(five->getTitle(2).toStdString(), "i2");
    EXPECT_EQ(five->getEntry(2).toStdString(), "i2;2");
    counter->follow(five, kEventValuesChanged);
    const int before = counter->heard;
    ASSERT_EQ(errorText(five->setAttribute(S(kAttrMaxCapacity), S("0"), true)), "");
    // A capacity of 0 means no limit: all five built items and the empty one make 6.
    EXPECT_EQ(five->getItemCount(), 6);
    EXPECT_EQ(counter->heard, before + 1);
    five->lastValue = 9; // only an entry changes
    ASSERT_EQ(errorText(five->updateValues()), "");
    // The title of the last item stays "i5" while the entry behind it changes, so the check for
    // changes has to compare entries as well as titles.
    EXPECT_EQ(counter->heard, before + 2);
    EXPECT_EQ(five->getTitle(5).toStdString(), "i5");
    // A title that already has the mark is returned as it is, so formatting it again does not add
    // a second one.
    EXPECT_EQ(CValueList::formatTitle(S("[N/A]x"), false).toStdString(), "[N/A]x");
}

} // namespace
} // namespace qel::test
