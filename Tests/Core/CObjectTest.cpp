// The object tree: creation, naming and numbering, ids, destruction, read-only objects, the creator
// registry and class-info records, run-time templates.
#include "ObjectTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel::test {
namespace {

// Shared by every CTracked and never emptied by the class itself, so a test must clear it right
// before the destruction it wants to examine.
std::vector<std::string> destroyed;

// Logs its destruction and the moment it leaves its parent.
class CTracked : public CObject {
public:
    // This body runs before CObject's own destructor, so the short name can still be read here. It
    // must also survive the detach, which comes first.
    ~CTracked() override { destroyed.push_back("delete " + getShortName().toStdString()); }
    // The entry is written before the base call does the real detaching, so the log shows when
    // each detach starts.
    void detachFromParent() override {
        destroyed.push_back("detach " + getShortName().toStdString());
        CObject::detachFromParent();
    }
};

using ObjectTree = TreeTest;

// Each name in adds is created under the root in turn and must come out as the name at the same
// position in expected. A free explicit index is kept (x#5), and index 0 is written without a
// suffix (y#0 gives y). A taken or unreadable one falls back to the largest index plus one: x#1 is
// in use, so it becomes x#7, and x#abc becomes x#8. After z#3, the empty suffix of z# still gives
// z, because index 0 is free there.
TEST_F(ObjectTree, SiblingsSharingANameAreNumbered) {
    const char* adds[] = {"x", "x", "x", "x#5", "x", "x#1", "x#abc", "y#0", "y", "z#3", "z#"};
    const char* expected[] = {"x", "x#1", "x#2", "x#5", "x#6", "x#7", "x#8", "y", "y#1", "z#3", "z"};
    for (int i = 0; i < 11; ++i) {
        SCOPED_TRACE(adds[i]);
        CObject* child = add(root, adds[i]);
        EXPECT_EQ(child->getShortName().toStdString(), expected[i]);
        EXPECT_EQ(child->getFullName().toStdString(), expected[i]); // the root's full name is empty
    }

    // The next index is one more than the largest in use, not the smallest free one.
    root->findChild(S("x#1"))->destroy();
    EXPECT_EQ(add(root, "x")->getShortName().toStdString(), "x#9");
    CObject* a = add(root, "a");
    for (int i = 0; i < 2; ++i) add(a, "b");
    root->findChild(S("a"))->findChild(S("b#1"))->destroy();
    // The destroyed b#1 held the largest index, so only b with index 0 remains and 1 is handed out
    // again. Numbering looks at the living siblings and keeps no counter, unlike the ids.
    EXPECT_EQ(add(a, "b")->getFullName().toStdString(), "a.b#1");
    EXPECT_EQ(childNames(a), (std::vector<std::string>{"b", "b#1"}));
}

// The root takes id 0 and its descendants count up from 1 across all levels. The shared object and
// what is added below it stay at -1, outside that count.
TEST_F(ObjectTree, IdsCountInCreationOrderPerServer) {
    EXPECT_EQ(root->id, 0);
    EXPECT_EQ(shared->id, -1);
    CObject* a = add(root, "a");
    CObject* b = add(a, "b");
    CObject* c = add(root, "c");
    EXPECT_EQ(a->id, 1);
    EXPECT_EQ(b->id, 2);
    EXPECT_EQ(c->id, 3);
    b->destroy();
    // The ids 1 to 3 were given out and b, which had 2, is gone; the count still moves on to 4.
    EXPECT_EQ(add(a, "b")->id, 4); // ids are never reused
    EXPECT_EQ(add(shared, "s")->id, -1);
    b = add(a, "q");
    EXPECT_EQ(b, a->findChild(S("q")));
    EXPECT_EQ(b->root, root);
    EXPECT_EQ(b->notifyServer, root->notifyServer);
    // An object made by add rests in stateInitChilds, whereas children built from a template reach
    // stateLoaded.
    EXPECT_EQ(b->state, uint32_t(CObject::stateInitChilds));
}

TEST_F(ObjectTree, DestroyTakesChildrenLastFirstThenDetaches) {
    // The entry with the empty tag ends the table. The class info is CObject's own, so tracked
    // objects differ from plain ones only in what they log.
    static const CCreatorEntry table[] = {
        {"test:tracked", []() -> CObject* { return new CTracked(); }, CObject::initClassInfo},
        {"", nullptr, nullptr},
    };
    ASSERT_EQ(registerCreatorTablesOnce({table}), "");
    CObject* p = add(root, "p", "test:tracked");
    add(p, "a", "test:tracked");
    CObject* b = add(p, "b", "test:tracked");
    add(b, "c", "test:tracked");
    add(root, "q", "test:tracked");
    destroyed.clear();
    p->destroy();
    // The tree is p with children a and b, and c below b. Destruction starts at the last child b,
    // which first removes its own child c, then itself; a follows, and p goes last. Each object
    // detaches before it is deleted, so no parent still lists a deleted child.
    EXPECT_EQ(destroyed, (std::vector<std::string>{"detach c", "delete c", "detach b", "delete b", "detach a",
                                                   "delete a", "detach p", "delete p"}));
    EXPECT_EQ(childNames(root), std::vector<std::string>{"q"});
    EXPECT_EQ(root->findChild(S("p")), nullptr);
    // A child is held both in the child list and in the map by name. Both must drop it, or a
    // lookup would return a deleted object.
    EXPECT_TRUE(root->namedChildren.find(S("p")) == nullptr);
}

TEST_F(ObjectTree, ObjectsInitialisedWithoutSharedObjectAreReadOnly) {
    // The shared object is global state, and its absence during the phases is what makes the new
    // object read-only.
    CObject::setSharedObject(nullptr);
    CObject* locked = nullptr;
    ASSERT_EQ(errorText(root->addChild(&locked, S("core:object"), S("locked"), true)), "");
    runPhases(locked);
    // Put back before the checks, so that later objects are writable. The flag on locked does not
    // follow: it stays 1 until initChilds runs again.
    CObject::setSharedObject(shared);
    EXPECT_EQ(locked->readOnly, 1);

    // Attribute changes are ignored; children are refused.
    EXPECT_EQ(errorText(locked->setAttribute(S("a"), S("1"), true)), "");
    // The refused change reports success, so only the missing attribute shows that nothing was
    // stored.
    EXPECT_EQ(locked->findAttr(S("a")), nullptr);
    CObject* child = nullptr;
    const std::string error = errorText(locked->addChild(&child, S("core:object"), S("c"), true));
    EXPECT_EQ(child, nullptr);
    // Only the first line is the message. The lines after it tell where the error passed through,
    // and one of them ends with the full name of the refusing object.
    EXPECT_EQ(error.substr(0, error.find('\n')), "Error adding child to read-only object.");
    EXPECT_NE(error.find(" ) // locked"), std::string::npos);
    EXPECT_TRUE(locked->children.isEmpty());

    // With a shared object, the next initChilds makes it writable again.
    EXPECT_EQ(errorText(locked->initChilds()), "");
    EXPECT_EQ(locked->readOnly, 0);
}

TEST_F(ObjectTree, UnregisteredTagsGivePlainObjectsWithALogLine) {
    CConsoleCapture console;
    CObject* a = add(root, "a", "test:unknown");
    CObject* b = add(a, "b", "test:unknown");
    add(root, "t", "template");
    add(root, "c", "content");
    CObject* d = add(root, "d", "core:object");
    // Only the two unknown tags are logged; template, content and core:object pass silently. The
    // part after the slashes is the parent's full name, so b shows a, while a has nothing there
    // because the root's name is empty.
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"Creating CObject 'a' (tag 'test:unknown')",
                                                         "Creating CObject 'b' (tag 'test:unknown') // a"}));
    EXPECT_EQ(a->tag.toStdString(), "test:unknown");
    // An object with an unregistered tag points at the tables of the default record instead of
    // getting copies.
    EXPECT_EQ(b->attrTable, &defaultClassInfo()->attrTable);
    EXPECT_EQ(d->tag.toStdString(), "core:object");
    EXPECT_NE(d->eventTable, &defaultClassInfo()->eventTable); // a record of its own, same contents
    EXPECT_NE(findCreator(S("core:object"))->classInfo->findEvent(S("release-child-bridged")), nullptr);
    EXPECT_NE(defaultClassInfo()->findEvent(S("release-child-bridged")), nullptr);
}

TEST(CreatorRegistry, DuplicateTagStopsItsTableAndKeepsTheFirst) {
    registerTestCreators();
    const TCreatorRecord* before = findCreator(S("test:recorder"));
    // Entries are registered in order and there is no rollback: the first one stays registered,
    // the second fails on its tag, and the third is never reached.
    static const CCreatorEntry table[] = {
        {"test:dup-first", createRecorder, CRecorder::initClassInfo},
        {"test:recorder", createPlainObject, CObject::initClassInfo},
        {"test:dup-after", createRecorder, CRecorder::initClassInfo},
        {"", nullptr, nullptr},
    };
    const std::string error = errorText(registerCreatorTable(table));
    EXPECT_EQ(error.substr(0, error.find('\n')), "Creator for 'test:recorder' has already been registered.");
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 3); // message, raise, table wrap
    EXPECT_NE(findCreator(S("test:dup-first")), nullptr);
    EXPECT_EQ(findCreator(S("test:dup-after")), nullptr);
    EXPECT_EQ(findCreator(S("test:recorder")), before);
    // The rejected entry named createPlainObject, so this also notices a record overwritten in
    // place, which the pointer comparison above would miss.
    EXPECT_EQ(findCreator(S("test:recorder"))->creator, &createRecorder);

    // A table that starts with the end entry registers nothing and counts as success.
    static const CCreatorEntry empty[] = {{"", nullptr, nullptr}};
    EXPECT_EQ(registerCreatorTable(empty), nullptr);
}

TEST_F(ObjectTree, DerivedBindingOverridesInItsOwnRecordOnly) {
    CObject* base = add(root, "base", "test:recorder");
    CObject* derived = add(root, "derived", "test:recorder-derived");
    ASSERT_EQ(errorText(base->setAttribute(S("alpha"), S("1"), true)), "");
    ASSERT_EQ(errorText(derived->setAttribute(S("alpha"), S("2"), true)), "");
    ASSERT_EQ(errorText(derived->setAttribute(S("beta"), S("3"), true)), "");
    // The derived class replaces the handler for alpha and inherits the one for beta. The entry
    // alpha=1 shows that the base record kept its own handler although the derived one was
    // registered too.
    EXPECT_EQ(CRecorder::calls(), (std::vector<std::string>{"alpha=1", "derived-alpha=2", "beta=3"}));
    EXPECT_NE(derived->eventTable->find(S("release-child-bridged")), nullptr);
}

TEST_F(ObjectTree, BindingWrapsTheHandlerErrorWithTheClassHeader) {
    CObject* object = add(root, "obj", "test:recorder");
    const std::string error = errorText(object->setAttribute(S("fail"), S("x"), true));
    // The handler's own lines, then the binding's (the header declaring the class, no context),
    // then the object model's, carrying the object's full name.
    std::vector<std::string> lines;
    // Each line has to end with a line break; text after the last one would be dropped.
    for (size_t at = 0, end; (end = error.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(error.substr(at, end - at));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Failing handler.");
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // Only the prefix and the end of the line are compared; what stands between the brackets is
    // left open.
    EXPECT_EQ(lines[1].rfind("Tests/Core/ObjectTestSupport( ", 0), 0u);
    EXPECT_EQ(lines[1].substr(lines[1].size() - 9), " ) // obj");
    EXPECT_EQ(lines[2].rfind("Tests/Core/ObjectTestSupport( ", 0), 0u);
    EXPECT_EQ(lines[2].substr(lines[2].size() - 2), " )");
    EXPECT_EQ(lines[3].rfind("Sources/Core/CObject( ", 0), 0u);
    EXPECT_EQ(lines[3].substr(lines[3].size() - 9), " ) // obj");
    // The value stays stored.
    EXPECT_EQ(attr(object, "fail"), "x");
}

TEST_F(ObjectTree, ReleaseChildBridgedDestroysOnlyDescendants) {
    CObject* p = add(root, "p");
    add(p, "c");
    const auto* node = p->eventTable->find(S("release-child-bridged"));
    ASSERT_NE(node, nullptr);
    const TEventEntry* entry = &node->value;
    ASSERT_NE(entry, nullptr);
    // Tells that the handler to call is handlerParams, the one that receives the parameters.
    ASSERT_EQ(entry->takesParams, 1);
    CEventParams params;
    params.findOrInsertC("sender")->value.setFromString(S("p"));
    EXPECT_EQ(entry->handlerParams(p, &params), nullptr); // names p itself: stays
    // The sender is a full name from the root, p.c and not c. The insert finds the existing entry
    // and overwrites it, so the same parameters serve both calls.
    params.findOrInsertC("sender")->value.setFromString(S("p.c"));
    EXPECT_EQ(entry->handlerParams(p, &params), nullptr);
    EXPECT_EQ(p->findChild(S("c")), nullptr);
    EXPECT_EQ(root->findObject(S("p")), p);
}

TEST_F(ObjectTree, TemplatesAreFoundUpTheTreeThenInTheSharedObject) {
    CXMLTemplate* panel = new CXMLTemplate(S("test:recorder"));
    panel->root.addAttribute(S("alpha"), S("from-template"));
    panel->root.addAttribute(S("beta"), S("false")); // skipped like in documents
    panel->root.addAttribute(S("gamma"), S("{title}"));
    CTemplateNode* label = panel->root.addChild(S("core:object"), S("label"));
    // The label takes title from the instance above it. It comes out as Hello, not empty like
    // gamma, so children are built after the creation values have arrived.
    label->addAttribute(S("text"), S("{/^ title}"));
    panel->root.addChild(S("core:object"), S("label"));
    CXMLTemplate* inner = new CXMLTemplate(S("core:object"));
    panel->root.addTemplate(S("inner"), inner);
    // Gives up the test's reference. The template is still needed for every later instance, so
    // addTemplate must have taken one of its own.
    inner->release();
    ASSERT_EQ(errorText(shared->addTemplate(S("panel"), panel)), "");
    CXMLTemplate* local = new CXMLTemplate(S("test:unregistered-root"));
    CObject* owner = add(root, "owner");
    ASSERT_EQ(errorText(owner->addTemplate(S("local"), local)), "");
    panel->release();
    local->release();

    CObject* deep = add(owner, "deep");
    EXPECT_TRUE(deep->hasTemplate(S("panel")));
    EXPECT_TRUE(deep->hasTemplate(S("local")));
    // The search goes from an object upwards and then to the shared object, never down, so the
    // root does not see a template of its child owner.
    EXPECT_FALSE(root->hasTemplate(S("local")));
    EXPECT_FALSE(deep->hasTemplate(S("missing")));
    // Adding a template also makes a child object with its name, which counts as loaded at once.
    CObject* templ = owner->findChild(S("local"));
    ASSERT_NE(templ, nullptr);
    EXPECT_EQ(templ->state, uint32_t(CObject::stateLoaded));
    EXPECT_EQ(templ->tag.toStdString(), "template");

    // An instance takes the class of the template's root tag, its attributes and its children.
    CAttrMap pending;
    pending.findOrInsertC("title")->value.setFromString(S("Hello"));
    pending.findOrInsertC("alpha")->value.setFromString(S("from-creator"));
    CObject* instance = nullptr;
    ASSERT_EQ(errorText(deep->addChild(&instance, S("panel"), S("p"), true)), "");
    // Must be set between addChild and runPhases, because the phases read the values. The map is a
    // local that has to outlive them.
    instance->pendingAttrs = &pending;
    runPhases(instance);
    EXPECT_EQ(instance->tag.toStdString(), "test:recorder");
    EXPECT_EQ(instance->templateSource, shared->findChild(S("panel")));
    EXPECT_EQ(attr(instance, "alpha"), "from-creator"); // creation values override the template's
    EXPECT_EQ(attr(instance, "beta"), "<absent>");
    EXPECT_EQ(attr(instance, "gamma"), ""); // expanded before the creation values arrived
    EXPECT_EQ(childNames(instance), (std::vector<std::string>{"label", "label#1", "inner"}));
    EXPECT_EQ(attr(instance->findChild(S("label")), "text"), "Hello");
    EXPECT_EQ(instance->findChild(S("label"))->state, uint32_t(CObject::stateLoaded));
    // A template in the body becomes a template of each instance.
    EXPECT_TRUE(instance->templates.find(S("inner")));
    EXPECT_EQ(instance->findChild(S("inner"))->state, uint32_t(CObject::stateLoaded));
    EXPECT_FALSE(deep->hasTemplate(S("inner")));
    // Handlers of template and creation values ran once each in postInit, the last queued first.
    EXPECT_EQ(CRecorder::calls(), (std::vector<std::string>{"gamma=", "alpha=from-creator"}));

    // Two instances never share objects.
    CObject* second = nullptr;
    ASSERT_EQ(errorText(deep->addChild(&second, S("panel"), S("p"), true)), "");
    runPhases(second);
    EXPECT_EQ(second->getFullName().toStdString(), "owner.deep.p#1");
    EXPECT_NE(second->findChild(S("label")), instance->findChild(S("label")));

    // A template whose root tag is not registered gives a plain object under the template's name.
    CObject* plain = nullptr;
    ASSERT_EQ(errorText(deep->addChild(&plain, S("local"), S("l"), true)), "");
    // The phases have not run here, so addChild alone has already settled the tag and the tables.
    EXPECT_EQ(plain->tag.toStdString(), "local");
    EXPECT_EQ(plain->attrTable, &defaultClassInfo()->attrTable);

    // Children read from documents do not look templates up.
    CObject* notFromTemplate = nullptr;
    // The last argument turns the template lookup off. The call still succeeds, with an object
    // that has no template behind it.
    ASSERT_EQ(errorText(deep->addChild(&notFromTemplate, S("panel"), S("n"), false)), "");
    EXPECT_EQ(notFromTemplate->templateSource, nullptr);

    // Removing a template drops it from its parent's map.
    templ->destroy();
    EXPECT_FALSE(deep->hasTemplate(S("local")));
}

} // namespace
} // namespace qel::test
