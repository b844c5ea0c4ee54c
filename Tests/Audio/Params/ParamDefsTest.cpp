// Definition objects of the parameter system: allocation, remap, shared-storage and filter
// definitions, with their checks; the filters' decisions; the audio environment's initial state.
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamFilter.h"
#include "Audio/CAudioParamGraphDefs.h"
#include "ParamTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace qel::test {
namespace {

class ParamDefs : public ParamTreeTest {
protected:
    // Creates a child with attributes (name=value pairs) and optional "content" children, runs its
    // phases and returns the first error message ("" for none).
    template <class T>
    std::string make(T*& out, const char* tag, std::vector<std::pair<const char*, const char*>> attrs,
                     std::vector<const char*> contents = {}) {
        CObject* child = nullptr;
        EXPECT_EQ(errorText(root->addChild(&child, S(tag), S("def"), true)), "");
        // Attributes go in before init so that the definition can read and check them there.
        for (auto& [name, value] : attrs)
            EXPECT_EQ(errorText(child->setAttribute(S(name), S(value), false)), "");
        std::string message = errorMessage(child->init());
        // Each later phase of the definition runs only while there is no message, so the first
        // error is the one returned.
        if (message.empty()) message = errorMessage(child->postInit());
        // Content children are created after the definition's own init and postInit but before its
        // initChilds, and each one runs its own phases first. They are added even when an earlier
        // phase failed.
        for (const char* text : contents) {
            CObject* content = nullptr;
            EXPECT_EQ(errorText(child->addChild(&content, S("content"), S("content"), true)), "");
            EXPECT_EQ(errorText(content->setAttribute(S("value"), S(text), false)), "");
            runPhases(content);
        }
        if (message.empty()) message = errorMessage(child->initChilds());
        // Set on failure too, so a test can inspect what a rejected definition had already stored.
        out = dynamic_cast<T*>(child);
        EXPECT_NE(out, nullptr);
        return message;
    }

    // Lists the remaps in stored order as "old>new", which lets a test compare both content and
    // order in one step.
    static std::vector<std::string> pairs(const CAudioParamRemapDef* def) {
        std::vector<std::string> list;
        for (const TAudioParamRemap* r : def->remaps)
            list.push_back(r->oldName.toStdString() + ">" + r->newName.toStdString());
        return list;
    }
};

TEST_F(ParamDefs, AllocationDefinitionReadsSlotAndFlags) {
    CAudioParamAllocDef* def = nullptr;
    EXPECT_EQ(make(def, kTagParamAlloc, {{"param-name", "gain"}, {"use-all-groups", "true"}}), "");
    EXPECT_EQ(def->paramName->toStdString(), "gain");
    EXPECT_EQ(def->index, 0); // absent index: slot 0
    EXPECT_TRUE(def->useAllGroups);
    EXPECT_FALSE(def->useAllElements);
    EXPECT_FALSE(def->smoothUpdate);

    EXPECT_EQ(make(def, kTagParamAlloc, {{"param-name", "gain"}, {"index", "-1"}}),
              "Invalid parameter's 'gain' index '-1' specified.");
    // A valid index does not make up for the absent name.
    EXPECT_EQ(make(def, kTagParamAlloc, {{"index", "2"}}), "Invalid parameter name specified.");
}

TEST_F(ParamDefs, RemapDefinitionForms) {
    struct Case {
        const char* orig;
        const char* renamed;
        std::vector<const char*> contents;
        std::string error;
        std::vector<std::string> pairs;
    };
    // A pair from the attributes comes before those from the contents. Pairs may be separated by a
    // semicolon or just a space, and spaces around "=" are accepted in the form that ends its
    // pairs with semicolons. In "x=y; ;z=w" the empty piece is an error, yet x>y, read before it,
    // stays in the list; "x=y=z" stores nothing.
    const Case cases[] = {
        {"a", "b", {}, "", {"a>b"}},
        {"",
         "",
         {"group-solo = ^io-params.channel-group-solo; enable = ^bypass-enable;"},
         "",
         {"group-solo>^io-params.channel-group-solo", "enable>^bypass-enable"}},
        {"", "", {"x=y z=w"}, "", {"x>y", "z>w"}},
        {"a", "b", {"x=y"}, "", {"a>b", "x>y"}},
        {"", "", {"x = y z = w"}, "Invalid remapping string 'x = y z = w' defined.", {}},
        {"", "", {"x=y; ;z=w"}, "Invalid remapping string 'x=y; ;z=w' defined.", {"x>y"}},
        {"", "", {"x=y=z"}, "Invalid remapping string 'x=y=z' defined.", {}},
        {"", "", {}, "No remappings defined.", {}},
        {"", "", {""}, "No remappings defined.", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents.empty() ? c.orig : c.contents[0]);
        CAudioParamRemapDef* def = nullptr;
        std::vector<std::pair<const char*, const char*>> attrs;
        // With an empty orig neither attribute is set at all, so those cases test absent
        // attributes rather than empty ones.
        if (*c.orig) attrs = {{"orig", c.orig}, {"new", c.renamed}};
        EXPECT_EQ(make(def, kTagParamRemap, attrs, c.contents), c.error);
        // Checked after an error as well, since a rejected string may leave the pairs read before
        // the faulty piece.
        EXPECT_EQ(pairs(def), c.pairs);
    }
}

TEST_F(ParamDefs, SharedStorageNeedsNamesAndAKnownStore) {
    CAudioParamSharedStorage* def = nullptr;
    EXPECT_EQ(
        make(def, kTagParamSharedStorage, {{"param", "p"}, {"data-name", "d"}, {"storage-type", "group"}}),
        "");
    EXPECT_EQ(def->store, EAppDataStore::group);
    EXPECT_EQ(def->dataName->toStdString(), "d");
    EXPECT_EQ(
        make(def, kTagParamSharedStorage, {{"param", "p"}, {"data-name", "d"}, {"storage-type", "Local"}}),
        "Invalid storage type \"Local\" specified.");
    // An absent storage type is reported as an empty one.
    EXPECT_EQ(make(def, kTagParamSharedStorage, {{"param", "p"}, {"data-name", "d"}}),
              "Invalid storage type \"\" specified.");
    // The storage type is absent here too, but the missing data name is reported: the names are
    // checked before the type.
    EXPECT_EQ(make(def, kTagParamSharedStorage, {{"param", "p"}}), "Invalid shared data name specified.");
    EXPECT_EQ(make(def, kTagParamSharedStorage, {{"data-name", "d"}}), "Invalid parameter name specified.");
}

TEST_F(ParamDefs, FilterDefinitionsAndCounts) {
    CAudioParamFilterDef* def = nullptr;
    // A list made only of separators holds no names, so it counts as having no sources.
    EXPECT_EQ(make(def, kTagParamFilterBypassOS, {{"src", ",,"}, {"dst", "d"}}),
              "No source parameters defined.");
    EXPECT_EQ(make(def, kTagParamFilterBypassGroupSolo, {{"src", "a,b"}}),
              "No destination parameters defined.");
    EXPECT_EQ(make(def, kTagParamFilterBypassOS, {{"src", "a,,b"}, {"dst", "d"}}), "");
    // The empty item between the commas is dropped, so "b" is at index 1 and not 2.
    ASSERT_EQ(def->srcNames.size(), 2);
    EXPECT_EQ(def->srcNames[1]->toStdString(), "b");

    // The caller owns the created filter, which keeps a pointer back to its definition; the
    // definition stays in the object tree and outlives it.
    std::unique_ptr<CAudioParamFilter> os(def->createFilter());
    EXPECT_EQ(os->def, def);
    EXPECT_EQ(errorMessage(os->checkCounts(1, 1)),
              "Not enough source parameters 1 defined in the param filter (required 2).");
    EXPECT_EQ(errorMessage(os->checkCounts(2, 1)), "");
    // The count check works on a filter built directly, without a definition.
    CAudioParamFilterBypassGroupSolo solo;
    EXPECT_EQ(errorMessage(solo.checkCounts(2, 1)), ""); // extra sources are accepted
    EXPECT_EQ(errorMessage(solo.checkCounts(10, 1)),
              "Too many source parameters 10 defined in the param filter.");
    EXPECT_EQ(errorMessage(solo.checkCounts(1, 0)),
              "Not enough destination parameters 0 defined in the param filter (required 1).");
    EXPECT_EQ(errorMessage(solo.checkCounts(1, 10)),
              "Too many destination parameters 10 defined in the param filter.");
}

TEST(ParamFilterDecisions, OversamplingBypassTruthTable) {
    struct Case {
        double user, host, bypass;
    };
    // With user 0 the host value decides: host 0 gives 1 and host 1 gives 0. With user 1, host 3
    // still gives 1, but a negative host gives 0 for either user value. Fractions are rounded: 1.4
    // with -0.4 acts like 1 with 0 and gives 1, while -0.5 is not taken as 0, which would give 1.
    const Case cases[] = {{1, 0, 1}, {2, 0, 0}, {0, 0, 1},   {0, 1, 0},      {1, -1, 0},  {0, -1, 0},
                          {1, 3, 1}, {4, 0, 0}, {0.5, 0, 1}, {1.4, -0.4, 1}, {-0.5, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "user " << c.user << ", host " << c.host);
        EXPECT_EQ(CAudioParamFilterBypassOS::bypassOSResult(c.user, c.host), c.bypass);
    }
}

TEST(ParamFilterDecisions, GroupSoloBypassTruthTable) {
    // Element 0 of each group (an empty list: a group without elements).
    struct Case {
        std::vector<std::vector<double>> groups;
        double bypass;
    };
    // One group whose element 0 is on is enough for 0. The value 0.5 counts as on and 0.4 does
    // not, groups without elements are passed over, and no groups at all gives 1. In {0, 1} the 1
    // is element 1, which is not looked at, so the result is 1.
    const Case cases[] = {{{{0}, {0}, {1}, {0}}, 0.0},
                          {{{0}, {0}, {0}}, 1.0},
                          {{{0.4}, {}}, 1.0},
                          {{{}, {0.5}}, 0.0},
                          {{}, 1.0},
                          {{{0, 1}}, 1.0}};
    for (const Case& c : cases) {
        // A new storage for each case, so no groups carry over from the one before.
        CAudioParamStorage solo;
        solo.setFormat(CAudioParamFormat{1, 0, 0, 0});
        for (int32_t g = 0; g < int32_t(c.groups.size()); ++g) {
            CAudioParamUpdate u;
            u.group = g;
            // The format has one double per element, so the list's length is the element count; an
            // empty list sends a whole-group update with zero elements.
            u.elementCount = int32_t(c.groups[g].size());
            u.replaceWholeGroup = 1;
            u.format = solo.format;
            u.values = c.groups[g].data();
            solo.applyUpdate(u);
        }
        EXPECT_EQ(CAudioParamFilterBypassGroupSolo::groupSoloResult(solo), c.bypass) << c.groups.size();
    }
    // A storage that never got a format or an update gives the same answer as one without groups.
    CAudioParamStorage noFormat;
    EXPECT_EQ(CAudioParamFilterBypassGroupSolo::groupSoloResult(noFormat), 1.0);
}

TEST_F(ParamDefs, FreshAudioEnvironment) {
    CAudioEnv* env = nullptr;
    // No attributes are passed, so the values below are the ones the environment starts with by
    // itself.
    EXPECT_EQ(make(env, kTagAudioEnv, {}), "");
    EXPECT_EQ(env->sampleRate, 44100.0);
    EXPECT_EQ(env->latency, 0u);
    EXPECT_FALSE(env->active);
    EXPECT_EQ(env->vizRate, 30.0);
    EXPECT_EQ(env->requestedVizRate, 30.0);
}

} // namespace
} // namespace qel::test
