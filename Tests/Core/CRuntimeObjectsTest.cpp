/*
 * Checks how an attribute doubler copies its value to an attribute of other objects in the tree.
 * Targets are a list of paths separated by spaces, resolved from the doubler and served in list
 * order until one reports an error. Most tests create the doubler through makeDoubler, which also
 * runs its init phases; the last one adds it bare and calls runPhases itself, since copying works
 * only after them.
 */
#include "Core/CRuntimeObjects.h"

#include "Core/CAttrDoubler.h"
#include "ObjectTestSupport.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace {

using namespace qel;
using namespace qel::test;

class RuntimeObjects : public TreeTest {
protected:
    void SetUp() override {
        TreeTest::SetUp();
        EXPECT_EQ(registerCreatorTablesOnce({runtimeCreatorTable}), "");
    }

    // A doubler child of parent made from code with the given attributes, through its init phases.
    CError* makeDoubler(CObject* parent, CAttrDoubler*& out,
                        std::initializer_list<std::pair<const char*, const char*>> attributes) {
        // The attributes are in the map before the object is made, so the init phases already see
        // them.
        CAttrMap map;
        for (const auto& [name, value] : attributes) map.findOrInsertC(name)->value.setFromCString(value);
        return parent->createChild(out, S("core:attr-doubler"), S("doubler"), false, &map);
    }
};

TEST_F(RuntimeObjects, DoublerTargetErrors) {
    CObject* host = add(root, "host");
    struct Case {
        const char* target;
        const char* message;
    } cases[] = {
        {"", "No target objects specified."},
        {"   ", "No target objects specified."},
        {"^ missing", "Target object 'missing' not found."},
    };
    // A target of spaces alone counts as empty. In "^ missing" the first path is the parent and
    // resolves, so the message names only the second.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        CAttrDoubler* doubler = nullptr;
        EXPECT_EQ(errorMessage(makeDoubler(host, doubler, {{"target", c.target}, {"attr", "x"}})), c.message);
        // Removes what a failed creation left under host, so the next case can use the name
        // "doubler" again.
        if (doubler) doubler->destroy();
    }
}

TEST_F(RuntimeObjects, DoublerCopiesValueToTargetsInOrder) {
    CObject* window = add(root, "window");
    CObject* host = add(window, "host");
    CObject* view = add(host, "view", "test:recorder");
    CAttrDoubler* doubler = nullptr;
    // The value given at creation is copied once the targets exist (its handler runs in postInit).
    ASSERT_EQ(errorText(makeDoubler(
                  host, doubler, {{"target", "^^ /window.host.view"}, {"attr", "alpha"}, {"value", "120"}})),
              "");
    // From the doubler, "^^" goes up two levels, past host to window; the path with the leading
    // slash starts at the top of the tree.
    EXPECT_EQ(attr(window, "alpha"), "120");
    EXPECT_EQ(attr(view, "alpha"), "120");
    // A single entry shows that creation copied the value once, not once per init phase.
    EXPECT_EQ(CRecorder::calls(), std::vector<std::string>{"alpha=120"});

    ASSERT_EQ(errorText(doubler->setAttribute(S("value"), S("64"), true)), "");
    EXPECT_EQ(attr(window, "alpha"), "64");
    EXPECT_EQ(attr(view, "alpha"), "64");
}

TEST_F(RuntimeObjects, DoublerStopsAtFirstFailingTarget) {
    CObject* host = add(root, "host");
    add(host, "bad", "test:recorder");
    CObject* good = add(host, "good");
    // The old value is set beforehand so that an unwanted copy to the second target would show.
    ASSERT_EQ(errorText(good->setAttribute(S("fail"), S("old"), true)), "");
    CAttrDoubler* doubler = nullptr;
    ASSERT_EQ(errorText(makeDoubler(host, doubler, {{"target", "^.bad ^.good"}, {"attr", "fail"}})), "");
    // The target "bad" comes first in the list and its handler fails for this attribute. The error
    // comes back to the caller and "good" is not reached.
    const std::string text = errorText(doubler->setAttribute(S("value"), S("new"), true));
    EXPECT_NE(text.find("Failing handler."), std::string::npos);
    EXPECT_EQ(attr(good, "fail"), "old");
}

TEST_F(RuntimeObjects, DoublerValueBeforeInitCopiesNothing) {
    CObject* host = add(root, "host");
    CObject* child = nullptr;
    // Unlike makeDoubler, this leaves the init phases to the runPhases call below, so the doubler
    // has no resolved targets yet.
    ASSERT_EQ(errorText(host->addChild(&child, S("core:attr-doubler"), S("d"), true)), "");
    ASSERT_EQ(errorText(child->setAttribute(S("target"), S("^"), true)), "");
    ASSERT_EQ(errorText(child->setAttribute(S("attr"), S("size"), true)), "");
    ASSERT_EQ(errorText(child->setAttribute(S("value"), S("9"), true)), "");
    EXPECT_EQ(attr(host, "size"), "<absent>");
    runPhases(child);
    // The same kind of write that copied nothing before the phases now reaches host.
    ASSERT_EQ(errorText(child->setAttribute(S("value"), S("10"), true)), "");
    EXPECT_EQ(attr(host, "size"), "10");
}

} // namespace
