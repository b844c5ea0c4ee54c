// Object paths: findObject, findChild, getAbsolutePath, the prefix tests and short names.
#include "ObjectTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace qel::test {
namespace {

// root (full name empty)
//   ui
//     main
//       knob, knob#1, knob#2
//   audio
// shared
//   font
//     base
class ObjectPaths : public TreeTest {
protected:
    void SetUp() override {
        // The base set-up goes first, because every add() below hangs its object on root or
        // shared.
        TreeTest::SetUp();
        ui = add(root, "ui");
        main = add(ui, "main");
        // The same name three times: the first child keeps "knob", the later ones become "knob#1"
        // and "knob#2".
        for (int i = 0; i < 3; ++i) knobs[i] = add(main, "knob");
        audio = add(root, "audio");
        font = add(shared, "font");
        base = add(font, "base");
    }

    // Names the object a path resolves to, "-" for none.
    std::string resolve(CObject* from, const char* path) {
        // The path is resolved relative to `from`. The two tops are recognised by pointer, because
        // the root's full name is empty; "font.base" also shows that full names carry no
        // "shared::" mark.
        CObject* object = from->findObject(S(path));
        if (!object) return "-";
        if (object == root) return "<root>";
        if (object == shared) return "<shared>";
        return object->getFullName().toStdString();
    }

    CObject* ui = nullptr;
    CObject* main = nullptr;
    CObject* knobs[3] = {};
    CObject* audio = nullptr;
    CObject* font = nullptr;
    CObject* base = nullptr;
};

TEST_F(ObjectPaths, FindObject) {
    // Without a leading "." or "^" a path starts at the root, whatever `from` is. Empty components
    // are skipped, so "ui..main." is "ui.main", and "knob#" with no number takes the last of that
    // name. In "ui.main^" the unended "main" is dropped, so "^" climbs from "ui" to the root;
    // "shared::font^^" likewise climbs from the shared object itself and finds nothing.
    struct Case {
        const char* from;
        const char* path;
        const char* expected;
    } cases[] = {
        {"ui.main", "", "-"},
        {"ui.main", ".", "ui.main"},
        {"ui.main", ".knob", "ui.main.knob"},
        {"ui.main", "..knob#1", "ui.main.knob#1"},
        {"ui.main", "ui", "ui"},
        {"ui.main", "/ui", "ui"},
        {"ui.main", "/", "<root>"},
        {"ui.main", "ui.main.knob#", "ui.main.knob#2"},
        {"ui.main", "ui.main.knob#1", "ui.main.knob#1"},
        {"ui.main", "ui.main.knob#7", "-"},
        {"ui.main", "ui.main.knob#z", "-"},
        {"ui.main", "ui..main.", "ui.main"},
        {"ui.main", "ui.missing.knob", "-"},
        {"ui.main", "^", "ui"},
        {"ui.main", "^^", "<root>"},
        {"ui.main", "^^^", "-"},
        {"ui.main", "^audio", "-"},
        {"ui.main", "^^audio", "audio"},
        {"ui.main", "^.main.knob", "ui.main.knob"},
        {"ui.main.knob#2", "^knob#1", "ui.main.knob#1"},
        {"ui.main", "ui.main.knob.^", "ui.main"}, // "^" inside a path
        {"ui.main", "ui.main.^.^audio", "audio"},
        {"ui.main", "ui.main.^main.knob#2", "ui.main.knob#2"},
        {"ui.main", "ui.main^", "<root>"}, // a component not ended by "." is dropped at "^"
        {"ui.main", "shared::", "<shared>"},
        {"ui.main", "shared::font.base", "font.base"},
        {"ui.main", "shared::font.base.^", "font"},
        {"ui.main", "shared::ui", "-"},
        {"audio", "shared::font^^", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " : " + c.path);
        EXPECT_EQ(resolve(root->findObject(S(c.from)), c.path), c.expected);
    }
    // The root has no parent, so climbing from it names nothing.
    EXPECT_EQ(resolve(root, "^"), "-");
    // Without a shared object "shared::" names nothing.
    CObject::setSharedObject(nullptr);
    EXPECT_EQ(resolve(main, "shared::font"), "-");
    // The shared object is set through a static member, not per tree, so it is put back for the
    // code that runs later.
    CObject::setSharedObject(shared);
}

TEST_F(ObjectPaths, NumberedComponentsFollowDestruction) {
    EXPECT_EQ(main->findChild(S("knob")), knobs[0]);
    EXPECT_EQ(main->findChild(S("knob#")), knobs[2]);
    EXPECT_EQ(main->findChild(S("knob#1")), knobs[1]);
    // While the first knob lives, "knob" and "knob#0" are the same object.
    EXPECT_EQ(main->findChild(S("knob#0")), knobs[0]);
    EXPECT_EQ(main->findChild(S("nope")), nullptr);
    knobs[0]->destroy();
    // Numbers stay with their objects and do not move up: the plain name now gives the lowest one
    // left, number 1, while "knob#0" names nothing.
    EXPECT_EQ(main->findChild(S("knob")), knobs[1]);
    EXPECT_EQ(main->findChild(S("knob#0")), nullptr);
    EXPECT_EQ(root->findDescendant(S("ui.main.knob#2")), knobs[2]);
    EXPECT_EQ(root->findDescendant(S("ui.x")), nullptr);
}

TEST_F(ObjectPaths, NamesWithSeparatorsCannotBeReachedButAreRemovedCleanly) {
    CObject* dotted = add(main, "a.b");
    EXPECT_EQ(dotted->getFullName().toStdString(), "ui.main.a.b");
    // The short name is what follows the last dot of the full name, so here it is not the name the
    // child was added under.
    EXPECT_EQ(dotted->getShortName().toStdString(), "b");
    EXPECT_EQ(root->findObject(S("ui.main.a.b")), nullptr);
    dotted->destroy();
    EXPECT_EQ(main->findChild(S("a.b")), nullptr);
    // The map is keyed by the whole name "a.b". Removal under the short name "b" would leave an
    // entry pointing to a destroyed object.
    EXPECT_EQ(main->namedChildren.find(S("a.b")), nullptr);
}

TEST_F(ObjectPaths, AbsolutePath) {
    // The objects need not exist: the path is followed as far as it resolves and the rest is
    // appended as text, so "^gone" from ui.main gives "ui.gone". A "/" inside a path starts again
    // at the root. With nothing resolved, "x.y" is joined to the root's empty name, which gives
    // ".x.y".
    struct Case {
        const char* from;
        const char* path;
        const char* expected;
    } cases[] = {
        {"ui.main", "", ""},
        {"ui.main", ".", "ui.main"},
        {"ui.main", "ui.main.knob#1", "ui.main.knob#1"},
        {"ui.main", "ui.x.y.z", "ui.x.y.z"},
        {"ui.main", "ui.main.y.z", "ui.main.y.z"},
        {"ui.main", "ui.", "ui"},
        {"ui.main", "^", "ui"},
        {"ui.main", "^^^", ""},
        {"ui.main", "^gone", "ui.gone"},
        {"ui.main", ".knob#2", "ui.main.knob#2"},
        {"ui.main", "/audio", "audio"},
        {"ui.main", "ui/audio", "audio"},
        {"ui.main", "x.y", ".x.y"},
        {"ui.main", "shared::font.base", "font.base"},
        {"ui.main", "shared::font.size", "font.size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " : " + c.path);
        EXPECT_EQ(root->findObject(S(c.from))->getAbsolutePath(S(c.path)).toStdString(), c.expected);
    }
    EXPECT_EQ(main->findObjectFullName(S("^^audio")).toStdString(), "audio");
    // Unlike getAbsolutePath, this gives a name only for an object that exists.
    EXPECT_EQ(main->findObjectFullName(S("^^nothing")).toStdString(), "");
    CObject::setSharedObject(nullptr);
    EXPECT_EQ(main->getAbsolutePath(S("shared::font")).toStdString(), "");
    CObject::setSharedObject(shared);
}

TEST_F(ObjectPaths, PrefixTests) {
    // "uix" begins with the characters of "ui" but lies beside it, so the tests must match whole
    // components and not mere text prefixes.
    CObject* uix = add(root, "uix");
    CObject* uixMain = add(uix, "main");
    EXPECT_TRUE(main->isDescendantOfPath(S("ui")));
    EXPECT_FALSE(ui->isDescendantOfPath(S("ui")));
    EXPECT_FALSE(uixMain->isDescendantOfPath(S("ui")));
    // The empty path stands for the root, which has every object of its tree below it.
    EXPECT_TRUE(ui->isDescendantOfPath(S("")));
    EXPECT_TRUE(ui->isPathOrDescendant(S("ui")));
    EXPECT_TRUE(main->isPathOrDescendant(S("ui")));
    EXPECT_FALSE(uix->isPathOrDescendant(S("ui")));
    EXPECT_TRUE(uix->isPathOrDescendant(S("")));
}

} // namespace
} // namespace qel::test
