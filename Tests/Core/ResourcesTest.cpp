// Memory readers, embedded resources by exact name with the file fallback, and data sets.
#include "Core/CDataSet.h"
#include "Core/CMemoryReader.h"
#include "Core/CResourceReader.h"
#include "StreamTestUtil.h"

#include <gtest/gtest.h>

#include <fstream>

// The directory built by qel_add_resources in this folder's CMakeLists.txt.
extern const qel::CEmbeddedResource streamsTestResources[];

namespace qel {
namespace {

using test::errorMessage;

// The embedded directory is registered once for the whole suite and cleared afterwards, so both
// TEST_F cases share one registration and must not clear it themselves.
class Resources : public testing::Test {
protected:
    static void SetUpTestSuite() { registerEmbeddedResources(streamsTestResources); }
    static void TearDownTestSuite() { clearEmbeddedResources(); }
};

TEST(MemoryReader, EndOfData) {
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    CMemoryReaderStatic in(bytes, 6);
    // The direct pointer is tied to the read position: it is the start of the array here and null
    // once all 6 bytes are consumed.
    EXPECT_EQ(in.getDirectPointer(), bytes);
    uint8_t buf[10];
    ASSERT_EQ(in.read(buf, 6), nullptr);
    EXPECT_EQ(in.getDirectPointer(), nullptr);
    // The count goes in as the number wanted and comes back as the number delivered. At the end
    // that is 0 without an error, whereas read and skip fail when they cannot serve the full
    // count.
    int32_t count = 10;
    ASSERT_EQ(in.readAvailable(buf, &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(errorMessage(in.read(buf, 1)),
              "Premature end of memory resource while reading (pos 6, count 1, size 6).");
    EXPECT_EQ(errorMessage(in.skip(1)),
              "Premature end of memory resource while skipping (pos 6, count 1, size 6).");

    // From position 2, 6 - 2 = 4 bytes remain, so a request for 10 is cut to 4 and the first one
    // delivered is bytes[2], which is 3.
    ASSERT_EQ(in.setPosition(2), nullptr);
    count = 10;
    ASSERT_EQ(in.readAvailable(buf, &count), nullptr);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(buf[0], 3);
    EXPECT_EQ(errorMessage(in.setPosition(7)), "Positioning beyond memory resource end (newpos 7, size 6).");
    // The refused move to 7 leaves the position at 6, where readAvailable stopped.
    uint64_t position = 0;
    ASSERT_EQ(in.getPosition(&position), nullptr);
    EXPECT_EQ(position, 6u);

    // Counts that would pass 2^31 - 1 count as beyond the end.
    ASSERT_EQ(in.setPosition(3), nullptr);
    // 3 + 0x7FFFFFFF does not fit in a signed 32-bit integer; a wrapped, negative sum would look
    // smaller than the size. The refusal must also come before any copying, since buf holds 10
    // bytes.
    EXPECT_NE(errorMessage(in.read(buf, 0x7FFFFFFF)), "");
    EXPECT_NE(errorMessage(in.skip(0x7FFFFFFF)), "");
    ASSERT_EQ(in.getPosition(&position), nullptr);
    EXPECT_EQ(position, 3u);

    // Unlike CMemoryReaderStatic, this class gives no direct pointer even with all its data
    // unread, so callers need a path that copies through read.
    CMemoryReader plain(bytes, 6);
    EXPECT_EQ(plain.getDirectPointer(), nullptr);
}

TEST_F(Resources, LookupByExactNameWithFileFallback) {
    CResourceReader reader;
    ASSERT_EQ(reader.open(CString("../../../Gfx/Fonts/base.fnt")), nullptr);
    EXPECT_TRUE(reader.isEmbedded());
    uint64_t size = 0;
    ASSERT_EQ(reader.getSize(&size), nullptr);
    EXPECT_EQ(size, 18u);
    ASSERT_NE(reader.getDirectPointer(), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.getDirectPointer()), 18),
              "base font fixture\n");

    // The large resource comes through whole.
    ASSERT_EQ(reader.open(CString("Large.bin")), nullptr);
    ASSERT_EQ(reader.getSize(&size), nullptr);
    EXPECT_EQ(size, 524288u);
    std::string large(524288, 0);
    ASSERT_EQ(reader.read(large.data(), 524288), nullptr);
    EXPECT_EQ(large.substr(0, 16), "0123456789abcdef");
    // 524288 - 16 = 524272, so this compares the last 16 bytes and catches a resource cut short.
    EXPECT_EQ(large.substr(524272), "0123456789abcdef");
    EXPECT_EQ(reader.getDirectPointer(), nullptr);

    // An empty resource is registered too.
    ASSERT_EQ(reader.open(CString("Empty.dat")), nullptr);
    ASSERT_EQ(reader.getSize(&size), nullptr);
    EXPECT_EQ(size, 0u);

    // Other spellings are not the resource: they go to the file system.
    for (const char* name : {"SharedData", "Gfx/Fonts/base.fnt", "shareddata.xml"}) {
        EXPECT_EQ(errorMessage(reader.open(CString(name))),
                  std::string("Unable to open file '") + name + "' for reading (it does not exist).");
        // The reader last held an embedded resource, so a failed open must also reset that state.
        EXPECT_FALSE(reader.isEmbedded());
    }
    ASSERT_EQ(reader.open(CString("SharedData.xml")), nullptr);
    EXPECT_TRUE(reader.isEmbedded());

    test::TempDir dir("qel-streams");
    const std::string file = dir.file("plain.txt");
    std::ofstream(file) << "on disk";
    ASSERT_EQ(reader.open(CString(file.c_str())), nullptr);
    EXPECT_FALSE(reader.isEmbedded());
    // Null here is not the end of the data: nothing has been read yet, but a file on disk has no
    // memory block to point into.
    EXPECT_EQ(reader.getDirectPointer(), nullptr);
    char buf[7];
    ASSERT_EQ(reader.read(buf, 7), nullptr);
    EXPECT_EQ(std::string(buf, 7), "on disk");

    CResourceReader unopened;
    EXPECT_EQ(errorMessage(unopened.read(buf, 1)), "No resource opened.");
}

// A data set holding one string and one byte block.
class CTestDataSet : public CDataSet {
public:
    uint32_t getTypeId() const override { return kTypeFileSet; }
    // Fields are taken in the order write puts them. The tag is checked first, so foreign data is
    // refused before title and content are touched.
    CError* read(CInputStream& in) override {
        uint32_t tag;
        QEL_TRY(in.readUInt32(&tag));
        if (tag != kTypeFileSet) return QEL_RAISE("@qelstr_CTestDataSet_read_Tag Not a file set.");
        QEL_TRY(in.readString(title));
        QEL_TRY(in.readBuffer(content));
        return nullptr;
    }
    CError* write(COutputStream& out) override {
        QEL_TRY(out.writeUInt32(kTypeFileSet));
        QEL_TRY(out.writeString(title));
        QEL_TRY(out.writeBuffer(content));
        return nullptr;
    }
    CString title;
    CArray<uint8_t> content;
};

TEST_F(Resources, DataSets) {
    EXPECT_EQ(CDataSet::kTypeFileSet, 0x736C6966u);
    EXPECT_EQ(CDataSet::kTypeImageSet, 0x73676D69u);
    EXPECT_EQ(CDataSet::kTypeFont, 0x746E6F66u);

    CTestDataSet set;
    set.title = "Impulses";
    test::setBytes(set.content, std::vector<uint8_t>(70000, 9));
    CArray<uint8_t> bytes;
    ASSERT_EQ(set.saveToData(bytes), nullptr);
    // 4 for the tag, 4 + 8 for the length and letters of "Impulses", 4 + 70000 for the content:
    // 70020 in all. The content is longer than a 16-bit length could express.
    EXPECT_EQ(bytes.count, 4 + 4 + 8 + 4 + 70000);

    CTestDataSet fromMemory;
    ASSERT_EQ(fromMemory.loadFromData(bytes), nullptr);
    EXPECT_TRUE(fromMemory.title == "Impulses");
    EXPECT_EQ(test::bytesOf(fromMemory.content), std::vector<uint8_t>(70000, 9));

    test::TempDir dir("qel-streams");
    const std::string path = dir.file("set.fs");
    ASSERT_EQ(set.save(CString(path.c_str())), nullptr);
    CTestDataSet fromFile;
    ASSERT_EQ(fromFile.load(CString(path.c_str())), nullptr);
    EXPECT_EQ(test::bytesOf(fromFile.content), std::vector<uint8_t>(70000, 9));

    const std::string nowhere = dir.file("missing/set.fs");
    EXPECT_EQ(errorMessage(set.save(CString(nowhere.c_str()))),
              "Unable to open file '" + nowhere + "' for rewriting (it does not exist).");
    // A failed save must not create the missing parent directory as a side effect.
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));

    CTestDataSet missing;
    CError* err = missing.load(CString("Impulses/None.fs"));
    ASSERT_NE(err, nullptr);
    // The lines are counted before the error is handed to errorMessage, because each layer that
    // passes the error on adds its own line.
    EXPECT_EQ(err->lineCount(), 4); // message, file reader, resource reader, data set
    EXPECT_EQ(errorMessage(err), "Unable to open file 'Impulses/None.fs' for reading (it does not exist).");

    // An embedded resource that is not a data set fails in read.
    EXPECT_EQ(errorMessage(missing.load(CString("SharedData.xml"))), "Not a file set.");
}

} // namespace
} // namespace qel
