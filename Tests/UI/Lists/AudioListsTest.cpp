// Audio value lists on the channel world: number labels, counts from the audio side, enumerations,
// readiness, the refused configurations, and the routing labels made from routing values alone.
#include "ListsTestSupport.h"

namespace qel::test {
namespace {

// Both helpers build a parameter info by hand and register it as "test." plus the name. enumParam
// also makes the bridge; valuesParam leaves that to the test, because its bridges need particular
// names such as "in-routing-bridge", which don't follow from the parameter's name.
class AudioListsTest : public ListsTest {
protected:
    // A single-group parameter "test.<name>" from min to max with the enumeration converter and the
    // state names given, and its bridge "ui.<name>-bridge".
    CParamBridge* enumParam(const char* name, double min, double max, const char* names) {
        CAudioParamInfo* info = makeTestInfo(name, 0, true);
        // The converter names that makeTestInfo may have set are dropped first, so that the
        // enumeration converter is the single one left when the names are parsed.
        info->converterNames.clear();
        info->converterNames.addCString("shared::audio.paramcvt.enum");
        EXPECT_EQ(errorText(info->parseConverterNames()), "");
        EXPECT_EQ(errorText(info->parseStateNames(nullptr, S(names))), "");
        // Element 0 holds the range. The enumeration list makes its values from these ends, so 0
        // to 3 gives the four values 0, 1, 2 and 3, however many state names there are.
        info->minValues[0] = min;
        info->maxValues[0] = max;
        const std::string param = std::string("test.") + name;
        addAudioParam(param.c_str(), info);
        // The bridge is made under the short name, while the lists address it with the "ui."
        // prefix: "ab" becomes "ab-bridge" here and "ui.ab-bridge" in the attributes.
        return uiBridge((std::string(name) + "-bridge").c_str(), param.c_str());
    }
    // A single-group parameter "test.<name>" with one element per value, numbers for texts.
    void valuesParam(const char* name, const std::vector<double>& values) {
        auto* info = new CAudioParamInfo();
        info->elementSize = 1;
        info->isSingleGroup = 1;
        info->name = name;
        info->converterNames.addCString("shared::audio.paramcvt.enum");
        EXPECT_EQ(errorText(info->parseConverterNames()), "");
        info->minValues.add(0.0);
        // The range is fixed at 0 to 16, so the values passed in should lie within it. No state
        // names are parsed here, which is why the value 5 reads as the text "5".
        info->maxValues.add(16.0);
        CAudioParamStorage& defs = info->defaults;
        defs.setFormat(info->getFormat());
        defs.setDefaultValues(values.data(), 1, nullptr);
        // The update replaces the whole of group 0, so the element count becomes values.size():
        // {5, 6, 7, 0} leaves four elements, though the defaults were set up from a single value.
        CAudioParamUpdate u;
        u.group = 0;
        u.elementCount = int32_t(values.size());
        u.replaceWholeGroup = 1;
        // The storage and the update use the same format of the info, so the raw values are read
        // the way they are stored.
        u.format = info->getFormat();
        // This points into the caller's vector without a copy, so the vector has to live until
        // applyUpdate has run.
        u.values = values.data();
        defs.applyUpdate(u);
        addAudioParam((std::string("test.") + name).c_str(), info);
    }
};

TEST_F(AudioListsTest, MinMaxLabelsFollowTheCheckedFormat) {
    // Two labels are the two ends. With more, the range is split evenly: for three labels the step
    // is (24 - -24) / 2 = 24, which gives -24, 0 and 24.
    CValueListAudio* list = audioList("scale", {{kAttrMode, "audio-min-max"},
                                                {kAttrFormat, "%1.0f"},
                                                {kAttrMinValue, "-24"},
                                                {kAttrMaxValue, "24"},
                                                {kAttrValueCount, "2"}});
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(titles(list), (Texts{"-24", "24"}));
    // One label has no second end to step towards, so it takes (-24 + 24) / 2 = 0. Changing the
    // attribute rebuilds the titles at once; nothing is pumped before they are read.
    ASSERT_EQ(errorText(list->setAttribute(S(kAttrValueCount), S("1"), true)), "");
    EXPECT_EQ(titles(list), (Texts{"0"})) << "one label: the midpoint";
    ASSERT_EQ(errorText(list->setAttribute(S(kAttrValueCount), S("0"), true)), "");
    EXPECT_EQ(titles(list), (Texts{}));
    ASSERT_EQ(errorText(list->setAttribute(S(kAttrValueCount), S("3"), true)), "");
    EXPECT_EQ(titles(list), (Texts{"-24", "0", "24"}));

    // No lowest value is given here, and the first label shows that it then counts as 0. The
    // doubled percent sign in the format prints as a single one.
    CValueListAudio* percent = audioList("percent", {{kAttrMode, "audio-min-max"},
                                                     {kAttrFormat, "%1.0f%%"},
                                                     {kAttrMaxValue, "100"},
                                                     {kAttrValueCount, "2"}});
    ASSERT_NE(percent, nullptr);
    EXPECT_EQ(titles(percent), (Texts{"0%", "100%"}));

    // Formats that printf could not feed with one number are refused when the list starts.
    for (const char* format : {"%s", "%f %f", "%d", "none"}) {
        // "%s" wants a pointer, "%f %f" two numbers and "%d" an integer, while "none" has no
        // conversion at all. One floating-point number fits none of them.
        SCOPED_TRACE(std::string("format '") + format + "'");
        std::string error;
        audioList("bad", {{kAttrMode, "audio-min-max"}, {kAttrFormat, format}, {kAttrValueCount, "2"}},
                  &error);
        EXPECT_NE(error.find(std::string("Invalid format '") + format + "'."), std::string::npos) << error;
        // A refused list can stay in the tree under its name, so it is destroyed before the next
        // pass adds another "bad".
        if (CObject* bad = ui->root->findChild(S("bad"))) bad->destroy();
    }
}

TEST_F(AudioListsTest, MinMaxWithAParameterUsesItsTexts) {
    CAudioParamInfo* info = makeTestInfo("gain", 0, true);
    info->minValues[0] = -24.0;
    info->maxValues[0] = 24.0;
    addAudioParam("test.gain", info);
    CParamBridge* bridge = uiBridge("gain-bridge", "test.gain");
    CValueListAudio* knob = audioList("knob", {{kAttrMode, "audio-min-max"},
                                               {kAttrBridge, "ui.gain-bridge"},
                                               {kAttrFormatId, "knob-circle"},
                                               {kAttrValueCount, "2"}});
    ASSERT_NE(knob, nullptr);
    CString low, high;
    // The expected texts come from the bridge itself, not from literals. The test thus checks that
    // list and bridge agree and stays valid if the wording of the converter changes.
    bridge->realToText(low, 0, 1, -24.0);
    bridge->realToText(high, 0, 1, 24.0);
    EXPECT_EQ(titles(knob), (Texts{low.toStdString(), high.toStdString()})) << "the short texts of both ends";
    CValueListAudio* values =
        audioList("values", {{kAttrMode, "audio-param-values"}, {kAttrBridge, "ui.gain-bridge"}});
    CString current;
    // This parameter mode lists current values, not the ends of the range. The expected single
    // title is the bridge's text for element 0 of group 0.
    bridge->getValueText(0, 0, 0, current, 1);
    EXPECT_EQ(titles(values), (Texts{current.toStdString()}));
    // Two names share the id 2, so an id can't be turned back into one name. A name that isn't
    // known gives -1.
    EXPECT_EQ(CValueListAudio::parseFormatId(S("normal")), 2);
    EXPECT_EQ(CValueListAudio::parseFormatId(S("automation-string")), 2);
    EXPECT_EQ(CValueListAudio::parseFormatId(S("none")), -1);
}

// Before the change the lists show two outputs and four internal channels, the counts the provider
// starts with.
TEST_F(AudioListsTest, CountsFollowTheAudioSide) {
    CValueListAudio* outs = audioList("outs", {{kAttrMode, "audio-outs"}});
    CValueListAudio* channels = audioList("channels", {{kAttrMode, "audio-channels"}});
    ASSERT_NE(outs, nullptr);
    ASSERT_NE(channels, nullptr);
    EXPECT_EQ(titles(outs), (Texts{"OUT1", "OUT2"}));
    EXPECT_EQ(titles(channels), (Texts{"1", "2", "3", "4"}));
    provider.internalChannels = 11;
    provider.outChannels = 3;
    // The internal channel count and the input/output counts are separate requests, so both are
    // sent after the provider's fields change. The pump lets the answers arrive before the titles
    // are read.
    client->requestInternalChannelCount();
    client->requestIOChannelCounts();
    pump();
    EXPECT_EQ(titles(outs), (Texts{"OUT1", "OUT2", "OUT3"}));
    EXPECT_EQ(titles(channels), (Texts{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}))
        << "channels from the tenth on are numbered in full";
}

TEST_F(AudioListsTest, InputsShowSideChainsInParentheses) {
    // There are four names for three inputs. The fourth, "0", stays out of the first result and
    // appears when the input count rises to 4, so the list's length comes from the audio side and
    // not from the names.
    valuesParam("names", {5, 6, 7, 0});
    // The list below is given a mode and no bridge attribute. It finds the input names through
    // this bridge's name, so renaming the bridge would break the link.
    uiBridge("in-channel-names-bridge", "test.names");
    CValueListAudio* ins = audioList("ins", {{kAttrMode, "audio-ins"}});
    ASSERT_NE(ins, nullptr);
    EXPECT_EQ(titles(ins), (Texts{"5", "6", "(7)"})) << "three inputs, the last a side chain";
    // The side chains are the last of the inputs and are included in the input count: 4 inputs
    // with 2 side chains leave 4 - 2 = 2 plain ones, so "7" and "0" get the parentheses.
    provider.inChannels = 4;
    provider.sidechainChannels = 2;
    client->requestIOChannelCounts();
    pump();
    EXPECT_EQ(titles(ins), (Texts{"5", "6", "(7)", "(0)"}));
}

TEST_F(AudioListsTest, RefusedConfigurations) {
    struct TCase {
        Attrs attrs;
        const char* message;
    };
    // The first case fails on the list mode itself. The second has a valid list mode and fails on
    // the routing label mode, so each message names the value that was refused.
    for (const TCase& c :
         {TCase{{{kAttrMode, "audio-things"}}, "Invalid value list mode specified: audio-things"},
          TCase{{{kAttrMode, "audio-routing-labels"}, {kAttrRoutingLabelMode, "sideways"}},
                "Invalid routing label mode specified: sideways"}}) {
        SCOPED_TRACE(c.message);
        std::string error;
        CConsoleCapture quiet;
        audioList("bad", c.attrs, &error);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        if (CObject* bad = ui->root->findChild(S("bad"))) bad->destroy();
    }
    std::string error;
    {
        CConsoleCapture quiet;
        // The mode is valid here, so the error can come from the client name alone: no object is
        // called "nobody".
        add(ui->root, kTagValueListAudio, "lost",
            {{kAttrMode, "audio-outs"}, {kAttrInterfaceClient, "nobody"}}, &error);
    }
    EXPECT_NE(error.find("Unable to locate interface client."), std::string::npos) << error;
}

TEST_F(AudioListsTest, EnumerationValues) {
    // The range has four values but two names. Values 2 and 3 therefore show as "Reserve", and
    // hiding the reserved ones leaves A and B.
    enumParam("ab", 0, 3, "A;B");
    struct TCase {
        const char* name;
        Attrs attrs;
        Texts titles;
        Texts entries;
    };
    const TCase cases[] = {
        {"hidden", {{kAttrIsHideReserve, "true"}}, {"A", "B"}, {"A", "B"}},
        {"shown", {}, {"A", "B", "Reserve", "Reserve"}, {"A", "B", "Reserve", "Reserve"}},
        {"placeholder",
         {{kAttrIsHideReserve, "true"}, {kAttrAddEmptyValue, "true"}},
         {"---", "A", "B"},
         {"---", "A", "B"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases are const, so the attributes shared by all of them are appended to a copy.
        Attrs attrs = c.attrs;
        attrs.push_back({kAttrMode, "audio-enum-value"});
        attrs.push_back({kAttrBridge, "ui.ab-bridge"});
        attrs.push_back({kAttrSeparatorChar, ";"});
        CValueListAudio* list = audioList(c.name, attrs);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(titles(list), c.titles);
        EXPECT_EQ(entries(list), c.entries);
    }

    // A lowest value without a name makes numbers; with the placeholder, it stands for 0.
    enumParam("numbered", 0, 3, "Reserve");
    CValueListAudio* numbers = audioList(
        "numbers",
        {{kAttrMode, "audio-enum-value"}, {kAttrBridge, "ui.numbered-bridge"}, {kAttrSeparatorChar, ";"}});
    EXPECT_EQ(titles(numbers), (Texts{"0", "1", "2", "3"}));
    CValueListAudio* withPlaceholder = audioList("with-placeholder", {{kAttrMode, "audio-enum-value"},
                                                                      {kAttrBridge, "ui.numbered-bridge"},
                                                                      {kAttrSeparatorChar, ";"},
                                                                      {kAttrAddEmptyValue, "true"}});
    // An entry is text, separator and value, as in "1;1", and its title is the part before the
    // separator. The placeholder takes the place of the entry for 0 and carries no value part. In
    // the named case above it is added in front and "A" stays.
    EXPECT_EQ(entries(withPlaceholder), (Texts{"---", "1;1", "2;2", "3;3"}));
    EXPECT_EQ(titles(withPlaceholder), (Texts{"---", "1", "2", "3"}));

    // No upper end, or none above the lower: nothing.
    enumParam("unbounded", 0, 8388608, "");
    enumParam("flat", 2, 2.2, "");
    for (const char* bridge : {"ui.unbounded-bridge", "ui.flat-bridge"}) {
        SCOPED_TRACE(bridge);
        CValueListAudio* list = audioList("empty", {{kAttrMode, "audio-enum-value"}, {kAttrBridge, bridge}});
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(titles(list), (Texts{}));
        // Both passes use the name "empty", so the first list has to go before the second is made.
        list->destroy();
    }
}

TEST_F(AudioListsTest, AnUnusableParameterEmptiesTheListUntilItReturns) {
    enumParam("ab", 0, 3, "A;B");
    CValueListAudio* list = audioList("list", {{kAttrMode, "audio-enum-value"},
                                               {kAttrBridge, "ui.ab-bridge"},
                                               {kAttrIsHideReserve, "true"},
                                               {kAttrAddEmptyValue, "true"}});
    ASSERT_NE(list, nullptr);
    auto* counter = dynamic_cast<CEventCounter*>(add(ui->root, kTagEventCounter, "counter"));
    // The counter is attached after the list has been filled, so the first fill isn't counted and
    // the numbers below belong to the two changes alone.
    counter->follow(list, kEventValuesChanged);
    EXPECT_EQ(titles(list), (Texts{"---", "A", "B"}));
    auto* param = dynamic_cast<CUIParam*>(list->findChild(S("ui-param-value")));
    ASSERT_NE(param, nullptr);
    // Element -1 points at no element, which makes the list's own parameter child inactive. The
    // list then isn't ready and drops its entries, the placeholder included.
    ASSERT_EQ(errorText(param->setAttribute(S(kAttrElement), S("-1"), true)), "");
    EXPECT_FALSE(param->updateActive());
    EXPECT_FALSE(list->isReady());
    EXPECT_EQ(titles(list), (Texts{})) << "not even the placeholder";
    EXPECT_EQ(counter->heard, 1);
    ASSERT_EQ(errorText(param->setAttribute(S(kAttrElement), S("0"), true)), "");
    EXPECT_TRUE(param->updateActive());
    EXPECT_EQ(titles(list), (Texts{"---", "A", "B"}));
    // The count is cumulative: one event for emptying the list and one for filling it again. A
    // higher number would mean that a rebuild reports itself more than once.
    EXPECT_EQ(counter->heard, 2);

    // Without a bridge the modes of a parameter list nothing.
    CValueListAudio* bare = audioList("bare", {{kAttrMode, "audio-enum-value"}});
    EXPECT_EQ(titles(bare), (Texts{}));
}

// --- Routing labels ----------------------------------------------------------------------------------

struct TRouting {
    std::vector<const char*> names = {"L", "R"};
    // One entry per input, holding a channel number that starts at 1. A 0 routes the input
    // nowhere, as the tenth-channel case shows for R.
    std::vector<int32_t> inRouting = {1, 2};
    // One entry per channel, holding its group counted from 0. The length also sets how many
    // channels there are, so a routing to channel 10 needs ten entries.
    std::vector<int32_t> grouping = {0, 0};
    // Both are indexed by channel. Two channels with the same pair number 1 form a mid/side pair;
    // a side chain entry of 1 names R, and -1 means none.
    std::vector<int32_t> msPairs, sidechain;
    std::vector<uint8_t> muted;
    std::vector<const char*> groupNames = {"1", "2", "3"};
    std::map<int32_t, const char*> colors;
    int32_t current = 0;
    bool showAll = false;

    // Fills a fresh input from the plain vectors and calls buildRoutingLabels directly. No list,
    // parameter or bridge takes part, so a failure here lies in the label making itself.
    Texts labels(int32_t mode) const {
        TRoutingLabelInput in;
        for (const char* n : names) in.inputNames.addCString(n);
        for (int32_t v : inRouting) in.inRouting.add(v);
        for (int32_t v : grouping) in.grouping.add(v);
        for (int32_t v : msPairs) in.msPairs.add(v);
        for (int32_t v : sidechain) in.sidechain.add(v);
        for (uint8_t v : muted) in.muted.add(v);
        // Groups are keyed from 0 while their names start at "1", so group 0 appears as "1" in the
        // labels.
        for (int32_t g = 0; g < int32_t(groupNames.size()); ++g)
            in.groupNames.findOrInsert(g)->value = groupNames[size_t(g)];
        for (auto [g, color] : colors) in.groupColors.findOrInsert(g)->value = color;
        in.currentGroup = current;
        in.showAllGroups = showAll;
        CArray<CString*> items;
        buildRoutingLabels(in, mode, items);
        return texts(items);
    }
};

TEST(RoutingLabels, ModesOverOneRouting) {
    // These numbers are passed straight to buildRoutingLabels as the mode, so they have to stay
    // equal to the modes it expects.
    enum {
        full = 0,
        channels = 1,
        names = 2,
        inLabels = 3,
        groups = 4,
        groupsWithChannels = 5,
        perChannel = 6
    };
    struct TCase {
        const char* what;
        TRouting routing;
        int32_t mode;
        Texts labels;
    };
    TRouting stereo;
    TRouting summed;
    // Both inputs go to channel 1, which gives the sum "(L+R)". Channel 2 has no input left and so
    // gets no label.
    summed.inRouting = {1, 1};
    TRouting muted;
    muted.muted = {0, 1};
    TRouting otherGroup;
    // Both channels sit in group 1 while the current group is 0, so nothing is listed until
    // showAll is set in the copy below.
    otherGroup.grouping = {1, 1};
    TRouting allGroups = otherGroup;
    allGroups.showAll = true;
    TRouting midSide;
    midSide.msPairs = {1, 1};
    TRouting sidechained;
    sidechained.sidechain = {1, -1};
    TRouting tenth;
    tenth.inRouting = {10, 0};
    tenth.grouping = std::vector<int32_t>(10, 0);
    TRouting eight;
    // Two of the eight channels have an input. The per-channel mode still gives one entry per
    // channel, with -1 for the six others, so positions match channel numbers.
    eight.grouping = std::vector<int32_t>(8, 0);
    // Channels 0 and 1 in group 0, 2 in group 1, 3 (no input) in group 2, which is current.
    TRouting grouped;
    grouped.names = {"L", "R", "C"};
    grouped.inRouting = {1, 2, 3};
    grouped.grouping = {0, 0, 1, 2};
    // The current group doesn't limit the two group modes. Group 2 has a channel without input:
    // the plain group mode marks it "[N/A]", and the mode for groups with channels leaves it out.
    grouped.current = 2;
    TRouting colored = grouped;
    // One group has a colour. Its label gains the colour text in front, while its value part and
    // the other groups stay as they were.
    colored.colors = {{0, "[C1]o[/C1]"}};

    const TCase cases[] = {
        {"stereo", stereo, full, {"L[SUP]1[/SUP]", "R[SUP]2[/SUP]"}},
        {"both inputs on channel 1", summed, full, {"(L+R)[SUP]1[/SUP]"}},
        {"a muted channel", muted, full, {"L[SUP]1[/SUP]"}},
        {"another group", otherGroup, full, {}},
        {"every group shown", allGroups, full, {"L[SUP]1[/SUP]", "R[SUP]2[/SUP]"}},
        {"a mid/side pair", midSide, full, {"m(L & R)[SUP]1[/SUP]", "s(L & R)[SUP]2[/SUP]"}},
        {"a side chain", sidechained, full, {"L:sc(R)[SUP]1[/SUP]", "R[SUP]2[/SUP]"}},
        {"the tenth channel", tenth, full, {"L[SUP]10[/SUP]"}},
        {"stereo channels", stereo, channels, {"1", "2"}},
        {"stereo names", stereo, names, {"L", "R"}},
        {"stereo labels", stereo, inLabels, {"L;1", "R;2"}},
        {"eight channels", eight, perChannel, {"0", "0", "-1", "-1", "-1", "-1", "-1", "-1"}},
        {"muted per channel", muted, perChannel, {"0", "-1"}},
        {"groups with channels", grouped, groupsWithChannels, {"1;1", "2;2"}},
        {"groups", grouped, groups, {"1;1", "2;2", "[N/A]3;3"}},
        {"coloured groups", colored, groups, {"[C1]o[/C1] 1;1", "2;2", "[N/A]3;3"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", mode " + std::to_string(c.mode));
        EXPECT_EQ(c.routing.labels(c.mode), c.labels);
    }
}

TEST_F(AudioListsTest, RoutingLabelsFollowTheSelectedGroup) {
    // The channel world's routing parameters: two inputs, two channels in groups 0 and 1.
    valuesParam("routing", {1, 2});
    valuesParam("grouping", {0, 1});
    // The mode under test shows channel numbers, so both name bridges can share one parameter;
    // their texts don't appear in the expected titles.
    for (const char* name : {"in-channel-names-bridge", "group-names-bridge"}) uiBridge(name, "test.two");
    uiBridge("in-routing-bridge", "test.routing");
    uiBridge("grouping-bridge", "test.grouping");
    auto* selector = dynamic_cast<CParamGroupSelector*>(add(
        ui->root, kTagParamGroupSelector, "sel", {{kAttrInterfaceClient, "client"}, {kAttrGroupIndex, "0"}}));
    ASSERT_NE(selector, nullptr);
    CValueListAudio* list = audioList("channels", {{kAttrMode, "audio-routing-labels"},
                                                   {kAttrRoutingLabelMode, "active-channels"},
                                                   {kAttrGroupSelector, "sel"}});
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->getCurrentGroup(), 0);
    EXPECT_EQ(titles(list), (Texts{"1"}));
    // The selector pushes the change to the list at once: group 1 holds channel 2, and the title
    // is read without a pump.
    ASSERT_EQ(errorText(selector->setGroupIndex(1)), "");
    EXPECT_EQ(list->getCurrentGroup(), 1);
    EXPECT_EQ(titles(list), (Texts{"2"}));
    // Group 1 is still selected here, so channel 1 can come back through the attribute alone.
    ASSERT_EQ(errorText(list->setAttribute(S(kAttrRoutingLabelShowAllGroups), S("true"), true)), "");
    EXPECT_EQ(titles(list), (Texts{"1", "2"}));
}

} // namespace
} // namespace qel::test
