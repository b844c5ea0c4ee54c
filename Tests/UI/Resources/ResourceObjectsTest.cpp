// The resource objects: loading by "file" (kept on failure), the font object's style slots and the
// image lookup of the inline markup.
#include "Core/ObjectTestSupport.h"
#include "Other/Graphics/GraphicsTestSupport.h"
#include "Support/TempDir.h"
#include "UI/Resources/CFileSetObject.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

using test::errorMessage;
using test::errorText;
using test::S;

// Builds small data sets in memory, saves them as files in a temporary folder and has resource
// objects load them through the "file" attribute. The static helpers write the files and give back
// their paths; each test then adds objects to the tree, sets the attribute and checks both the
// error text and the data held afterwards. An empty error text stands for success throughout. The
// recurring rule is that a failed load leaves the earlier data in place.
class ResourceObjects : public test::TreeTest {
protected:
    static void SetUpTestSuite() {
        test::registerTestCreators();
        EXPECT_EQ(test::registerCreatorTablesOnce({resourceObjectCreatorTable}), "");
    }

    // Saves a data set as a file in the test folder and gives its path.
    static std::string saveSet(CDataSet& set, const char* name) {
        // The name alone decides the file: a second save under the same name in this folder goes
        // to the same path.
        const std::string path = dir().file(name);
        // This is a non-fatal check because an ASSERT cannot be used in a function that returns a
        // value. After a failed save the path is still returned, and the test goes on to its own
        // load.
        EXPECT_EQ(errorText(set.save(S(path.c_str()))), "");
        return path;
    }

    // An image set with images at keys 1 and 33 and the range ArrowSm at 33.
    static std::string buttonSet() {
        // The keys leave a gap: after loading, the image count is 34, the highest key plus one,
        // and not the two images set here.
        CImageSet set;
        set.setImage(1, test::makeImage({test::makeLayer(0, 2, 2, 2, 1)}));
        set.setImage(33, test::makeImage({test::makeLayer(1, 3, 3, 2, 5)}));
        set.ranges.findOrInsert(S("ArrowSm"))->value = {33, 33};
        return saveSet(set, "button.is");
    }

    // The fonts made here differ only in ascent, so the ascent read back from a slot tells which
    // file was loaded into it.
    static std::string fontFile(const char* name, double ascent) {
        CFont font;
        font.setImage(65, test::makeImage({test::makeLayer(0, 2, 3, 1, 1)}));
        font.ascent = ascent;
        return saveSet(font, name);
    }

    // The folder is made on first use and shared by the tests of this program until it exits.
    static const test::TempDir& dir() {
        static const test::TempDir folder("qel-resource-objects");
        return folder;
    }
};

TEST_F(ResourceObjects, ImageSetFileKeepsTheOldSetOnFailure) {
    CObject* is = add(shared, "is");
    auto* button = dynamic_cast<CImageSetObject*>(add(is, "button", kTagImageSetObject));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->getImageSet(), nullptr);
    ASSERT_EQ(errorText(button->setAttribute(S(kAttrFile), S(buttonSet().c_str()), true)), "");
    // The pointer is kept to compare identity later: a failed load must leave this very set in
    // place, not an equal copy.
    CImageSet* loaded = button->getImageSet();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->getImageCount(), 34);

    // An empty file name gives no error and does not drop the set; the pointer check after the
    // missing file covers this step too.
    EXPECT_EQ(errorText(button->setAttribute(S(kAttrFile), S(""), true)), "");
    const std::string missing = dir().file("missing.is");
    const std::string error = errorText(button->setAttribute(S(kAttrFile), S(missing.c_str()), true));
    // The error must name both the file that was not found and the object that asked for it, here
    // by its path "is.button".
    EXPECT_NE(error.find(missing), std::string::npos) << error;
    EXPECT_NE(error.find("// is.button"), std::string::npos) << error;
    EXPECT_EQ(button->getImageSet(), loaded);

    // Inline markup lookup from the shared object.
    EXPECT_EQ(CImageSetObject::findImage("is.button", S("ArrowSm"), false), loaded->getImage(33));
    // A path that leads to no object gives null. The console capture starts after this call, so
    // nothing it may log counts in the lines compared below.
    EXPECT_EQ(CImageSetObject::findImage("is.nothing", S("ArrowSm"), true), nullptr);
    CConsoleCapture console;
    EXPECT_EQ(CImageSetObject::findImage("is.button", S("Unknown"), true), nullptr); // key 0 holds none
    EXPECT_EQ(CImageSetObject::findImage("is.button", S(""), true), nullptr);
    // Two lookups failed but one line is expected: an unknown range name is logged, an empty name
    // is not.
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Range not found <Unknown>"});
    // Key 0 is the fallback for a name without a range. Once it holds an image, the unknown name
    // yields that image with either value of the last argument.
    loaded->setImage(0, test::makeImage({test::makeLayer(0, 1, 1, 2, 1)}));
    EXPECT_EQ(CImageSetObject::findImage("is.button", S("Unknown"), true), loaded->getImage(0));
    EXPECT_EQ(CImageSetObject::findImage("is.button", S("Unknown"), false), loaded->getImage(0));
}

TEST_F(ResourceObjects, FileSetObjectLoads) {
    CFileSet files;
    CArray<uint8_t> bytes;
    const uint8_t raw[] = {1, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 'T', 2, 0, 0, 0, 'h', 'i'};
    bytes.setCountZeroed(sizeof raw);
    std::memcpy(bytes.data, raw, sizeof raw);
    // The bytes only fill the set in memory. The file that the object reads later is written by
    // the set's own save.
    ASSERT_EQ(errorText(files.loadFromData(bytes)), "");
    const std::string path = saveSet(files, "set.fs");
    auto* object = dynamic_cast<CFileSetObject*>(add(shared, "impulses", kTagFileSetObject));
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(errorText(object->setAttribute(S(kAttrFile), S(path.c_str()), true)), "");
    uint32_t size = 0;
    ASSERT_NE(object->getFileSet()->getFile(5, &size), nullptr);
    EXPECT_EQ(size, 2u);
    // Adding ".no" gives a path that was never saved. The load must report an error, and file 5 of
    // the earlier set must still be found.
    EXPECT_NE(errorText(object->setAttribute(S(kAttrFile), S((path + ".no").c_str()), true)), "");
    EXPECT_NE(object->getFileSet()->getFile(5, &size), nullptr);
}

TEST_F(ResourceObjects, FontStyleSlots) {
    const std::string regular = fontFile("regular.fnt", 14.5), bold = fontFile("bold.fnt", 16.0);
    CObject* font = nullptr;
    ASSERT_EQ(errorText(shared->addChild(&font, S(kTagFontObject), S("base"), true)), "");
    // An ASSERT that fails in this lambda leaves only the lambda, so the test itself would carry
    // on with an incomplete child.
    auto style = [&](const char* name, const std::string& file, bool isStyle) {
        CObject* child = nullptr;
        ASSERT_EQ(errorText(font->addChild(&child, S("core:object"), S(name), true)), "");
        ASSERT_EQ(errorText(child->setAttribute(S(kAttrFile), S(file.c_str()), true)), "");
        if (isStyle) {
            ASSERT_EQ(errorText(child->setAttribute(S(kAttrIsFontStyle), S("true"), true)), "");
        }
    };
    style("regular", regular, true);
    style("bold", bold, true);
    style("italic", bold, false); // not a style child: ignored whatever its name
    // The slots are read only after all three steps. The style names are matched in initChilds, as
    // its error for "Bold" further down shows.
    ASSERT_EQ(errorText(font->init()), "");
    ASSERT_EQ(errorText(font->postInit()), "");
    ASSERT_EQ(errorText(font->initChilds()), "");
    auto* object = static_cast<CFontObject*>(font);
    // Five slots are numbered 0 to 4. With 1, 2 and 4 empty, the regular and bold fonts take 0 and
    // 3.
    ASSERT_EQ(object->fonts.count, 5);
    ASSERT_NE(object->getFont(CFontObject::styleRegular), nullptr);
    EXPECT_EQ(object->getFont(CFontObject::styleRegular)->ascent, 14.5);
    EXPECT_EQ(object->getFont(CFontObject::styleBold)->ascent, 16.0);
    for (int32_t slot : {1, 2, 4}) EXPECT_EQ(object->getFont(slot), nullptr) << slot;

    // A capitalised style name fails; the slots filled before it keep their fonts.
    style("Bold", bold, true);
    // Names are matched with their case, so "Bold" is unknown although "bold" is valid. This
    // second run passes over the earlier children again as well.
    EXPECT_EQ(errorMessage(font->initChilds()), "Unknown font style 'Bold'.");
    EXPECT_NE(object->getFont(CFontObject::styleBold), nullptr);
    EXPECT_EQ(object->getFont(CFontObject::styleItalic), nullptr);
}

} // namespace
} // namespace qel
