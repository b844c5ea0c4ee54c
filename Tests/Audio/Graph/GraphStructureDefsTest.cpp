// The definitions a container reads its structure from: links (ends, ports, state ids, bypass lists)
// and bypass states (the range grammar, value tolerance, the two-parameter forms, inversion) with
// the parameter reading they use.
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcessBypassStateDef.h"
#include "Audio/CAudioProcessLinkDef.h"
#include "BindingTestSupport.h"

namespace qel::test {
namespace {

class StructureDefs : public SharedDocTest {
protected:
    void SetUp() override {
        SharedDocTest::SetUp();
        static const CCreatorEntry table[] = {
            {kTagProcessLink, CAudioProcessLinkDef::create, CObject::initClassInfo},
            {kTagProcessBypassState, CAudioProcessBypassStateDef::create, CObject::initClassInfo},
            {"", nullptr, nullptr},
        };
        ASSERT_EQ(registerCreatorTablesOnce({table}), "");
    }
    // Loads one element with the given attributes into a group object of its own; "" on success,
    // else the messages.
    std::string loadOne(const char* tag, const std::string& attrs) {
        group = "g" + std::to_string(++loads);
        const std::string xml = "<document><core:object name=\"" + group + "\"><" + std::string(tag) +
                                " name=\"x\" " + attrs + "/></core:object></document>";
        CTemplateNode root;
        if (!parseXml(xml, root)) return "XML error";
        return messages(shared->loadTemplateNode(root, true, false, false));
    }
    template <class T> const T* loaded() { return find<T>((group + ".x").c_str()); }
    int loads = 0;
    std::string group;
};

TEST_F(StructureDefs, LinkEndsAndTheirMessages) {
    struct Case {
        const char* attrs;
        const char* message; // empty: loads
        const char* src;
        int32_t srcPort;
        const char* dst;
        int32_t dstPort;
    };
    const Case cases[] = {
        {R"~(src="*" dst="modA")~", "", "*", 0, "modA", 0},
        {R"~(src="node" dst="modBypass/1")~", "", "node", 0, "modBypass", 1},
        {R"~(src="a/0x1" dst="b/0X2")~", "", "a", 1, "b", 2},
        {R"~(dst="b")~", "No 'src' attribute defined.", "", 0, "", 0},
        {R"~(src="a")~", "No 'dst' attribute defined.", "", 0, "", 0},
        {R"~(src="a/" dst="b")~", "Invalid port in the 'src' attribute value 'a/' specified.", "", 0, "", 0},
        {R"~(src="/a" dst="b")~", "Invalid process in the 'src' attribute value '/a' specified.", "", 0, "",
         0},
        {R"~(src="a/b/1" dst="b")~", "Invalid port in the 'src' attribute value 'a/b/1' specified.", "", 0,
         "", 0},
        {R"~(src="a/ 1" dst="b")~", "Invalid port in the 'src' attribute value 'a/ 1' specified.", "", 0, "",
         0},
        {R"~(src="a/-1" dst="b")~", "Invalid port in the 'src' attribute value 'a/-1' specified.", "", 0, "",
         0},
        {R"~(src="a" dst="b/x")~", "Invalid port in the 'dst' attribute value 'b/x' specified.", "", 0, "",
         0},
        {R"~(src="a" dst="/1")~", "Invalid process in the 'dst' attribute value '/1' specified.", "", 0, "",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attrs);
        const std::string result = loadOne(kTagProcessLink, c.attrs);
        if (*c.message) {
            EXPECT_EQ(result, std::string(c.message) + "\n");
        } else {
            ASSERT_EQ(result, "");
            const auto* link = loaded<CAudioProcessLinkDef>();
            ASSERT_NE(link, nullptr);
            EXPECT_EQ(link->srcName.toStdString(), c.src);
            EXPECT_EQ(link->srcPort, c.srcPort);
            EXPECT_EQ(link->dstName.toStdString(), c.dst);
            EXPECT_EQ(link->dstPort, c.dstPort);
            EXPECT_EQ(link->stateId, -1);
            EXPECT_TRUE(link->bypassStateIds.isEmpty());
        }
    }
}

TEST_F(StructureDefs, LinkStateIdsAndBypassLists) {
    struct Case {
        const char* attrs;
        const char* message;
        int32_t stateId;
        std::vector<int32_t> bypass;
    };
    const Case cases[] = {
        {R"~(state-id="x")~", "", -1, {}},
        {R"~(state-id="2")~", "", 2, {}},
        {R"~(state-id="-1")~", "", -1, {}},
        {R"~(state-id="-2")~", "Invalid state identifier '-2' specified.", 0, {}},
        {R"~(bypass-state-id="0  1")~", "", -1, {0, 1}},
        {R"~(bypass-state-id="-1 x 3")~", "", -1, {3}},
        {R"~(bypass-state-id=" 0x2 ")~", "", -1, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attrs);
        const std::string result = loadOne(kTagProcessLink, std::string(R"(src="a" dst="b" )") + c.attrs);
        if (*c.message) {
            EXPECT_EQ(result, std::string(c.message) + "\n");
        } else {
            ASSERT_EQ(result, "");
            const auto* link = loaded<CAudioProcessLinkDef>();
            EXPECT_EQ(link->stateId, c.stateId);
            EXPECT_EQ(std::vector<int32_t>(link->bypassStateIds.begin(), link->bypassStateIds.end()),
                      c.bypass);
        }
    }
}

TEST_F(StructureDefs, RangeGrammar) {
    using TRange = CAudioProcessBypassStateDef::TRange;
    struct Case {
        const char* text;
        bool valid;
        TRange expect; // valid ones: bounds, flags and step
    };
    const auto r = [](int32_t lo, bool loOpen, bool loIn, int32_t hi, bool hiOpen, bool hiIn, double step) {
        TRange x;
        x.valid = true;
        x.low = lo, x.lowUnbounded = loOpen, x.lowInclusive = loIn;
        x.high = hi, x.highUnbounded = hiOpen, x.highInclusive = hiIn;
        x.step = step;
        return x;
    };
    const Case cases[] = {
        {"[0;1]", true, r(0, false, true, 100, false, true, 0.01)},
        {"(*;5)", true, r(0, true, false, 500, false, false, 0.01)},
        {"[ -1 ; * ; 0.5 ]", true, r(-2, false, true, 0, true, true, 0.5)},
        {"[0.005;0.015]", true, r(1, false, true, 2, false, true, 0.01)}, // half away from zero
        {"[5;*]", true, r(500, false, true, 0, true, true, 0.01)},
        {"[;0;;1;]", true, r(0, false, true, 100, false, true, 0.01)}, // empty pieces skipped
        {"[0;]", false, {}},
        {"0;1", false, {}},
        {"{0;1}", false, {}},
        {"[0;1;2;3]", false, {}},
        {"[2;1]", false, {}},
        {"[0;1;x]", false, {}},
        {"[a;1]", false, {}},
        {"[0;1;0]", false, {}},     // no finite bound
        {"[0;1;-0.1]", false, {}},  // negative step
        {"[0;1;1e400]", false, {}}, // not finite
        {"[0;1e300]", false, {}},   // beyond 32 bits of steps
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TRange got;
        ASSERT_EQ(CAudioProcessBypassStateDef::parseRange(CString(c.text), got), c.valid);
        EXPECT_EQ(got.valid, c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(got.lowUnbounded, c.expect.lowUnbounded);
        if (!got.lowUnbounded) {
            EXPECT_EQ(got.low, c.expect.low);
        }
        EXPECT_EQ(got.lowInclusive, c.expect.lowInclusive);
        EXPECT_EQ(got.highUnbounded, c.expect.highUnbounded);
        if (!got.highUnbounded) {
            EXPECT_EQ(got.high, c.expect.high);
        }
        EXPECT_EQ(got.highInclusive, c.expect.highInclusive);
        EXPECT_EQ(got.step, c.expect.step);
    }
}

TEST_F(StructureDefs, StateMessagesAndReading) {
    struct Case {
        const char* attrs;
        const char* message;
    };
    const Case cases[] = {
        {R"~(value="1")~", "Invalid parameter name specified."},
        {R"~(param="p" range="[0;]")~", "Invalid 'range' attribute value '[0;]' specified."},
        {R"~(param="p" range="[0;1;0]")~", "Invalid 'range' attribute value '[0;1;0]' specified."},
        {R"~(param="p" and-param="q" and-range="(3;1)")~",
         "Invalid 'and-range' attribute value '(3;1)' specified."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attrs);
        EXPECT_EQ(loadOne(kTagProcessBypassState, c.attrs), std::string(c.message) + "\n");
    }
    // With a range, "value" is not read.
    ASSERT_EQ(
        loadOne(
            kTagProcessBypassState,
            R"~(id="4" param="^p" value="7" range="[0;1]" and-param="q" and-value="0.5" is-inverted="true")~"),
        "");
    const auto* s = loaded<CAudioProcessBypassStateDef>();
    EXPECT_EQ(s->id, 4);
    EXPECT_EQ(s->paramName.toStdString(), "^p");
    EXPECT_EQ(s->value, 0.0);
    EXPECT_TRUE(s->range.valid);
    EXPECT_EQ(s->andParamName.toStdString(), "q");
    EXPECT_EQ(s->andValue, 0.5);
    EXPECT_FALSE(s->andRange.valid);
    EXPECT_TRUE(s->isInverted);
}

TEST_F(StructureDefs, StateEvaluation) {
    struct Case {
        const char* attrs;
        double v;
        double w; // NaN: no second parameter
        bool active;
    };
    const double none = std::nan("");
    const Case cases[] = {
        {R"~(value="1.0")~", 1.0, none, true},
        {R"~(value="1.0")~", 0.9, none, true},
        {R"~(value="1.0")~", 1.09, none, true},
        {R"~(value="1.0")~", 0.89, none, false},
        {R"~(value="1.0")~", 1.11, none, false},
        {R"~(value="1.0" is-inverted="true")~", 0.85, none, true},
        {R"~(value="1.0" is-inverted="true")~", 1.15, none, true},
        {R"~(value="1.0" is-inverted="true")~", 1.0, none, false},
        {R"~(range="(*;5)")~", 4.994, none, true},  // k = 499
        {R"~(range="(*;5)")~", 4.995, none, false}, // k = 500
        {R"~(range="(*;5)")~", -1e12, none, true},  // far below 32 bits of steps: no overflow
        {R"~(range="[1;2]" is-inverted="true")~", 3.0, none, true},
        {R"~(range="[0;1]" and-range="[2;3]")~", 0.5, 2.5, true},
        {R"~(range="[0;1]" and-range="[2;3]")~", 0.5, 3.5, false},
        {R"~(range="[0;1]" and-range="[2;3]" is-inverted="true")~", 0.5, 3.5, true},
        {R"~(value="1" and-value="2")~", 1.05, 1.95, true},
        {R"~(value="1" and-value="2")~", 1.05, 1.85, false},
        {R"~(value="1" and-value="2" is-inverted="true")~", 1.05, 1.85, true},
        {R"~(value="1" and-value="2" is-inverted="true")~", 1.0, 2.0, false},
        // One side with a range, the other by value: each side in its own form.
        {R"~(range="[0;1]" and-value="2")~", 0.5, 2.05, true},
        {R"~(range="[0;1]" and-value="2")~", 0.5, 0.0, false},
        {R"~(value="2" and-range="[0;1]")~", 2.0, 0.5, true},
        {R"~(value="2" and-range="[0;1]" is-inverted="true")~", 2.0, 1.5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attrs) + " v=" + std::to_string(c.v) + " w=" + std::to_string(c.w));
        const bool second = !std::isnan(c.w);
        ASSERT_EQ(loadOne(kTagProcessBypassState,
                          std::string(R"(param="p" )") + (second ? R"(and-param="q" )" : "") + c.attrs),
                  "");
        const auto* s = loaded<CAudioProcessBypassStateDef>();
        EXPECT_EQ(s->isInRanges(c.v, second ? &c.w : nullptr), c.active);
    }
}

TEST_F(StructureDefs, BoundValuesReadStoredThenDefaults) {
    CAudioParamStorage storage;
    // No format: every read is 0.0.
    EXPECT_EQ(boundParamValue(&storage, 0, 0), 0.0);
    EXPECT_EQ(boundParamValue(nullptr, 0, 0), 0.0);
    CAudioParamFormat format;
    format.elementSize = 1;
    storage.setFormat(format);
    storage.hasFormat = 1;
    const double defaults[] = {7.0, 8.0};
    storage.setDefaultValues(defaults, 2, nullptr);
    storage.setGroupCount(2);
    const double values[] = {1.0, 2.0};
    CAudioParamUpdate update;
    update.group = 1;
    update.elementCount = 2;
    update.format = format;
    update.values = values;
    storage.applyUpdate(update);
    EXPECT_EQ(boundParamValue(&storage, 1, 1), 2.0);
    EXPECT_EQ(boundParamValue(&storage, 0, 1), 8.0); // group 0 holds no element: its default
    EXPECT_EQ(boundParamValue(&storage, 5, 0), 7.0); // no such group
    EXPECT_EQ(boundParamValue(&storage, 5, 4), 7.0); // fewer defaults: the first
    storage.format.isSingleGroup = 1;
    storage.format.isSingleElement = 1;
    EXPECT_EQ(boundParamValue(&storage, 1, 1), 7.0); // group 0, element 0
}

} // namespace
} // namespace qel::test
