// The palette tool (qelpalette) on a small palette section and two schemes: the blocks it writes read
// back as the stores read them, a palette loaded from the same section on the written cache and data
// rebuilds nothing and writes the same data, the schemes' presets carry their data, and bad sources
// fail with a line.
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPresetBank.h"
#include "Core/CZipStream.h"
#include "Core/Numeric.h"
#include "PaletteTestSupport.h"
#include "Support/DocumentTree.h"
#include "Support/TempDir.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <iterator>

// POSIX leaves the declaration of this variable to the program; runTool passes it on so that the
// tool runs with the environment of the test process.
extern char** environ;

namespace qel::test {
namespace {

using ::testing::HasSubstr;

// The directory must hold UserInterface.xml and ColorSchemes.xml. The expected names, values and
// line numbers below are tied to those two documents, so a change in them has to be carried over
// here.
const std::string kFixture = QEL_PALETTE_FIXTURE_DIR;

// A file that cannot be opened gives an empty string and no error, so a missing output shows only
// in the checks of the caller. Binary mode matters because readBlock passes compressed bytes
// through here.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the tool with an argument vector (no shell); its exit code, its standard error in *err.
int runTool(const std::vector<std::string>& args, const std::string& errFile, std::string* err) {
    // The tool's path serves twice, as argv[0] and as the file to start. posix_spawn does not
    // search PATH, so it has to be a usable path as it stands.
    std::vector<std::string> all = {QEL_PALETTE_TOOL};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of "all", which must therefore stay unchanged until the
    // spawn has returned.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC empties the error file on each run, so a message left by an earlier run cannot
    // satisfy a later check.
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number directly. Without a child there is nothing to wait for,
    // and *err keeps its old content.
    if (spawned != 0) return -1;
    int status = 0;
    // The wait comes before the error file is read, since the tool may write to it until it exits.
    waitpid(pid, &status, 0);
    if (err) *err = readText(errFile);
    // A tool ended by a signal has no exit code and gives -1, which matches neither the 0 nor the
    // 1 that the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The raw bytes of one written block of the expected type.
std::vector<uint8_t> readBlock(const std::string& path, uint32_t type) {
    const std::string file = readText(path);
    CMemoryReader in(file.data(), int32_t(file.size()));
    CArray<uint8_t> raw;
    // The check does not stop the function: after a failed read the caller still gets whatever raw
    // holds, and the path in the message tells which block it was.
    EXPECT_EQ(errorText(in.readCompressedData(raw, type)), "") << path;
    return toVector(raw);
}

// Copies a parsed element and, by recursion, everything below it in document order. The name goes
// in through addChild, so the name attribute is left out of the copied ones.
void addNode(CTemplateNode* to, const TDocNode& from) {
    CTemplateNode* node = to->addChild(S(from.tag), S(from.name));
    for (const auto& [k, v] : from.attrs)
        if (k != kAttrName) node->addAttribute(S(k), S(v));
    for (const auto& child : from.children) addNode(node, *child);
}

class PaletteToolTest : public PaletteTest {
protected:
    void SetUp() override {
        PaletteTest::SetUp();
        ASSERT_FALSE(out.path().empty());
        std::string err;
        // A failed assertion in SetUp keeps the test body from running, so the bodies can rely on
        // the tool having exited with 0. The error text is filled by the call before it is
        // printed.
        ASSERT_EQ(runTool({kFixture + "/UserInterface.xml", kFixture + "/ColorSchemes.xml", out.path()},
                          out.path() + "/stderr.txt", &err),
                  0)
            << err;
        ASSERT_EQ(doc.parse(readText(kFixture + "/UserInterface.xml")), "");
    }
    std::string file(const char* name) const { return out.path() + "/" + name; }
    // The fixture's palette made as the document declares it, as "ui.palette" of the editor tree.
    CDynamicPalette* loadFixturePalette() {
        CObject* holder = add(ui->root, kTagCoreObject, "ui");
        // This bridge and the paletteBridge of PaletteTest are bound to the same parameter. That
        // lets setData supply the data this palette loads, and paramData read what it writes.
        add(holder, kTagParamBridge, "uicolor-palette-bridge",
            {{kAttrInterfaceClient, "client"}, {kAttrParam, "test.palette"}});
        pump();
        const TDocNode* section = doc.find("ui.palette");
        // ASSERT_NE would need a void function, so the failure is recorded here and the null
        // result is left for the caller to assert on.
        EXPECT_NE(section, nullptr);
        if (!section) return nullptr;
        // addNode can only add below a parent. The wrapper is that parent and is not loaded
        // itself; its first child, the palette, is.
        CTemplateNode wrapper(S(kTagCoreObject), S("wrapper"));
        addNode(&wrapper, *section);
        EXPECT_EQ(loadNode(holder, *wrapper.children[0]), "");
        return dynamic_cast<CDynamicPalette*>(holder->findChild(S("palette")));
    }
    TempDir out{"qelpalette"};
    TDocument doc;
};

TEST_F(PaletteToolTest, CacheAndDefaultDataMatchWhatThePaletteBuildsAndWrites) {
    const std::vector<uint8_t> cache = readBlock(file("AppDataLocal_ui-palette-cache"), kAppDataTypeData);
    const std::vector<uint8_t> gray = readBlock(file("AppDataLocal_uicolor-palette"), kAppDataTypeData);
    CColorDataMap map;
    // Starts as true so that the check below proves that the reader has cleared it.
    bool ignored = true;
    CMemoryReader in(cache.data(), int32_t(cache.size()));
    ASSERT_EQ(errorText(CDynamicPalette::readCacheRecords(&in, map, &ignored)), "");
    EXPECT_FALSE(ignored);
    uint64_t position = 0;
    ASSERT_EQ(errorText(in.getPosition(&position)), "");
    EXPECT_EQ(position, cache.size()) << "the cache parses exactly to its end";
    std::vector<std::string> names;
    for (const auto& node : map) names.push_back(node.key.toStdString());
    // PanelAlt is absent because it copies Panel and has no cache record of its own. The order is
    // that of the map.
    EXPECT_EQ(names, (std::vector<std::string>{"Button_Active", "Fixed", "Meter", "Panel"}));
    EXPECT_EQ(map.find(S("Meter"))->value->getStepCount(), 16);
    EXPECT_TRUE(map.find(S("Button_Active"))->value->hasHoverRamp());
    EXPECT_EQ(map.find(S("Button_Active"))->value->tone, 0xe0892c);

    // On the written cache and data the palette rebuilds nothing, and writes the same data.
    setCache(cache);
    // Cache and data both have to be in place before the palette is made, because the dirty flag
    // checked below tells what its load had to do.
    setData(gray);
    CDynamicPalette* palette = loadFixturePalette();
    ASSERT_NE(palette, nullptr);
    EXPECT_FALSE(palette->isCacheDirty()) << "no colour was rebuilt";
    for (const auto& node : palette->getColorMap()) {
        SCOPED_TRACE(node.key.toStdString());
        EXPECT_TRUE(node.value->isReady);
    }
    EXPECT_EQ(palette->getColor(S("PanelAlt"), 0.0), palette->getColor(S("Panel"), 0.0));
    ASSERT_EQ(errorText(palette->writePaletteData()), "");
    pump();
    EXPECT_EQ(paramData(), gray) << "the default data is what the palette writes";
    // The palette goes first, so that a cache written during its destruction would show in the
    // item read next.
    palette->destroy();
    EXPECT_EQ(readCacheItem(), cache) << "teardown writes no cache";

    // A string block is a four-byte length, lowest byte first, then the characters with no
    // terminator: 4, 0, 0, 0 and the four letters.
    EXPECT_EQ(readBlock(file("AppDataLocal_uicolor-name"), kAppDataTypeString),
              (std::vector<uint8_t>{4, 0, 0, 0, 'G', 'r', 'a', 'y'}));
}

TEST_F(PaletteToolTest, SchemePresetsCarryTheirData) {
    const std::vector<uint8_t> list = readBlock(file("AppDataGlobal_uicolor-presets"), kAppDataTypeList);
    CMemoryReader in(list.data(), int32_t(list.size()));
    uint32_t banks = 0;
    // The number of banks precedes the banks, so it must be taken off the reader before bank.load
    // continues from the same position.
    ASSERT_EQ(errorText(in.readUInt32(&banks)), "");
    EXPECT_EQ(banks, 1u);
    CAudioPresetBank bank;
    ASSERT_EQ(errorText(bank.load(in)), "");
    EXPECT_EQ(bank.name.toStdString(), "UI Colors");
    ASSERT_EQ(bank.presets.size(), 2);
    EXPECT_EQ(bank.presets[0]->name.toStdString(), "QLUS:Gray");
    EXPECT_EQ(bank.presets[1]->name.toStdString(), "QLUS:Blue");
    // Blue: Gray's records with Panel (and PanelAlt, which copies it) and Meter changed.
    std::vector<TPaletteRecord> records;
    const std::vector<uint8_t> gray = readBlock(file("AppDataLocal_uicolor-palette"), kAppDataTypeData);
    CMemoryReader grayIn(gray.data(), int32_t(gray.size()));
    uint32_t version = 0;
    // The version stands ahead of the records; once it is read, the reader is at the first of
    // them.
    ASSERT_EQ(errorText(grayIn.readUInt32(&version)), "");
    for (;;) {
        TPaletteRecord r;
        ASSERT_EQ(errorText(CDynamicPalette::readPaletteRecord(&grayIn, r)), "");
        // The record with the empty name is the end mark. It is not collected, because paletteData
        // adds its own.
        if (r.name.isEmpty()) break;
        if (r.name == S("Panel") || r.name == S("PanelAlt")) {
            r.brightness = -4.0;
            r.tone = 0x4a6a8c;
        }
        if (r.name == S("Meter")) r.tone = 0x3366cc;
        records.push_back(r);
    }
    EXPECT_EQ(records.size(), 4u);
    // paletteData writes version 1, so the comparison with the Blue preset also fixes the version
    // the tool writes.
    const std::vector<uint8_t> blue = paletteData(records);
    // Each entry reads as a parameter loads it: the definition's name, then one group of one element.
    auto load = [](const CArray<uint8_t>* entry, CAudioParamStorage& storage, uint32_t dataType) {
        // An assertion in this lambda leaves only the lambda. The loop below therefore checks the
        // group counts itself before it reads any values.
        ASSERT_NE(entry, nullptr);
        storage.setFormat(CAudioParamFormat{1, dataType, 1, 1}); // as the product's definitions declare
        CMemoryReader entryIn(entry->data, entry->size());
        CString definition;
        ASSERT_EQ(errorText(entryIn.readString(definition)), "");
        EXPECT_THAT(definition.toStdString(), HasSubstr("audio.modMain.uicolor-params."));
        ASSERT_EQ(errorText(storage.load(entryIn)), "");
        ASSERT_EQ(storage.getGroupCount(), 1);
        ASSERT_EQ(storage.getElementCount(0), 1);
    };
    const char* schemeNames[] = {"Gray", "Blue"};
    for (int32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(bank.presets[i]->name.toStdString());
        CAudioParamStorage palette, modeName;
        load(bank.presets[i]->findEntry(S("palette")), palette, 2);
        load(bank.presets[i]->findEntry(S("mode-name")), modeName, 1);
        if (palette.getGroupCount() != 1 || modeName.getGroupCount() != 1) continue; // reported above
        // The parameter's value is not the data but the number of an item in dataItems, held as a
        // double and so rounded before use.
        EXPECT_EQ(toVector(palette.dataItems.getRaw(roundToInt32(palette.getValues(0)[0]))),
                  i == 0 ? gray : blue);
        EXPECT_EQ(modeName.dataItems.getString(roundToInt32(modeName.getValues(0)[0])).toStdString(),
                  schemeNames[i]);
    }
}

TEST_F(PaletteToolTest, BadSourcesFailWithTheirLine) {
    const std::string ui = readText(kFixture + "/UserInterface.xml");
    const std::string schemes = readText(kFixture + "/ColorSchemes.xml");
    struct TCase {
        const char* what;
        std::string ui;
        std::string schemes;
        const char* message;
    };
    // Only the first match is replaced, in a copy. A pattern the fixture no longer contains is
    // reported, as the case would otherwise run on an unchanged document.
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    // Each case breaks one of the two documents and leaves the other as it is, so the message can
    // only come from that change. The line numbers count lines of the fixture and move when lines
    // are added above them.
    const std::vector<TCase> cases = {
        {"a reference", replaced(ui, "tone=\"d6d3cc\"", "tone=\"{^ tone}\""), schemes,
         "line 10: attribute 'tone'"},
        {"no gradient size",
         replaced(ui, "tone=\"202020\" editable-features=\"\" gradient-size=\"1\"", "tone=\"202020\""),
         schemes, "colour 'Fixed': no gradient-size"},
        {"bad features", replaced(ui, "editable-features=\"t\"", "editable-features=\"t x\""), schemes,
         "invalid editable-features"},
        {"a scheme colour that does not exist", ui, replaced(schemes, "name=\"Meter\"", "name=\"Nope\""),
         "line 7: scheme 'Blue', colour 'Nope': no such colour"},
        {"an input the colour does not make editable", ui,
         replaced(schemes, "name=\"Meter\" tone", "name=\"Meter\" brightness=\"1\" tone"),
         "'brightness' is not editable"},
        {"a copying colour in a scheme", ui, replaced(schemes, "name=\"Meter\"", "name=\"PanelAlt\""),
         "copies its parent"},
        {"no Gray", ui, replaced(schemes, "name=\"Gray\"", "name=\"Grey\""), "\"Gray\" is required"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string uiPath = out.path() + "/ui.xml", schemesPath = out.path() + "/schemes.xml";
        // The unnamed streams are closed at the end of their statements, so both files are
        // complete before the tool starts.
        std::ofstream(uiPath) << c.ui;
        std::ofstream(schemesPath) << c.schemes;
        std::string err;
        // Exactly 1 is expected: a tool that crashed or never started gives -1 and fails here too.
        EXPECT_EQ(runTool({uiPath, schemesPath, out.path()}, out.path() + "/stderr.txt", &err), 1);
        EXPECT_THAT(err, HasSubstr(c.message));
    }
}

} // namespace
} // namespace qel::test
