// Image sets, fonts and file sets: versions, keys and ranges, round trips, glyph fallback and damaged
// streams.
#include "Core/CConsole.h"
#include "GraphicsTestSupport.h"
#include "Other/CFileSet.h"
#include "Other/CFont.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

using test::collect;
using test::errorMessage;
using test::errorText;
using test::makeImage;
using test::makeLayer;
using test::readFrom;
using test::written;

// A set with images at keys 5-8 and 11-18 and a few ranges, one naming keys without images.
void fillFrameSet(CImageSet& set) {
    for (int32_t key : {5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18})
        set.setImage(key, makeImage({makeLayer(key % 4, 3, 2, 2, uint8_t(key)), makeLayer(1, 2, 1, 4, 3)}));
    set.ranges.findOrInsert(CString("s0_r14"))->value = {11, 18};
    set.ranges.findOrInsert(CString("s0_r6"))->value = {1, 8};
    set.ranges.findOrInsert(CString(""))->value = {5, 5};
}

TEST(ImageSet, KeysRangesAndRoundTrip) {
    CImageSet set;
    fillFrameSet(set);
    const std::vector<uint8_t> bytes = written(set);

    CImageSet back;
    ASSERT_EQ(errorText(readFrom(back, bytes)), "");
    EXPECT_EQ(back.getImageCount(), 19);
    for (int32_t key : {0, 4, 9, 10, 19, -1}) EXPECT_EQ(back.getImage(key), nullptr) << key;
    ASSERT_NE(back.getImage(11), nullptr);
    EXPECT_EQ(back.getImage(11)->layers.count, 2);
    EXPECT_EQ(back.getImage(11)->layers[0]->colorSlot, 3);
    EXPECT_NE(back.getImage(11)->layers[0]->sharedPixels, nullptr); // in place in the payload
    EXPECT_EQ(back.findRange(CString("s0_r14")), 11);
    EXPECT_EQ(back.findRange(CString("s0_r6")), 1); // names keys without images; kept
    EXPECT_EQ(back.ranges.find(CString("s0_r6"))->value.last, 8u);
    EXPECT_EQ(written(back), bytes); // bit-exact

    // Re-reading replaces everything; version 2 leaves the set empty without error.
    ASSERT_EQ(errorText(readFrom(back, test::wrapPayload({}, 2))), "");
    EXPECT_EQ(back.getImageCount(), 0);
    EXPECT_TRUE(back.ranges.isEmpty());
}

TEST(ImageSet, FindRangeLogsOnlyNamedMisses) {
    CImageSet set;
    fillFrameSet(set);
    set.ranges.remove(CString(""));
    CConsoleCapture console;
    EXPECT_EQ(set.findRange(CString("")), 0);
    EXPECT_TRUE(console.lines().empty());
    EXPECT_EQ(set.findRange(CString("Foo")), 0);
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Range not found <Foo>"});
}

// Payload bytes written by hand: ranges and images in the order given, keys possibly repeated.
std::vector<uint8_t> payload(std::initializer_list<std::pair<uint32_t, CImage*>> images,
                             uint32_t rangeCount = 0) {
    CWriteSeqBuffer out;
    EXPECT_EQ(out.writeUInt32(rangeCount), nullptr);
    for (uint32_t i = 0; i < rangeCount; ++i) {
        EXPECT_EQ(out.writeString(CString("R")), nullptr);
        EXPECT_EQ(out.writeUInt32(i), nullptr);
        EXPECT_EQ(out.writeUInt32(i + 2), nullptr);
    }
    EXPECT_EQ(out.writeUInt32(uint32_t(images.size())), nullptr);
    for (const auto& [key, image] : images) {
        EXPECT_EQ(out.writeUInt32(key), nullptr);
        EXPECT_EQ(image->write(out), nullptr);
        delete image;
    }
    return collect(out);
}

TEST(ImageSet, RepeatedKeyReplaces) {
    const std::vector<uint8_t> bytes = test::wrapPayload(
        payload({{3, makeImage({makeLayer(0, 1, 1, 2, 1)})}, {3, makeImage({makeLayer(2, 2, 2, 2, 1)})}}, 2));
    CImageSet set;
    ASSERT_EQ(errorText(readFrom(set, bytes)), "");
    EXPECT_EQ(set.getImageCount(), 4);
    EXPECT_EQ(set.getImage(3)->layers[0]->colorSlot, 2);
    EXPECT_EQ(set.ranges.size(), 1); // the later "R" wins
    EXPECT_EQ(set.ranges.find(CString("R"))->value.first, 1u);
}

TEST(ImageSet, DamagedStreamsFail) {
    const std::vector<uint8_t> good =
        payload({{1, makeImage({makeLayer(0, 2, 2, 2, 1)})},
                 {4, makeImage({makeLayer(1, 3, 1, 1, 1), makeLayer(0, 1, 1, 4, 1)})}},
                1);
    // Every truncation of the payload (properly packed) and of the file.
    for (size_t n = 0; n < good.size(); ++n) {
        SCOPED_TRACE(testing::Message() << "payload cut at byte " << n);
        CImageSet set;
        EXPECT_NE(errorMessage(readFrom(set, test::wrapPayload({good.begin(), good.begin() + int64_t(n)}))),
                  "");
    }
    const std::vector<uint8_t> file = test::wrapPayload(good);
    for (size_t n = 0; n < file.size(); ++n) {
        SCOPED_TRACE(testing::Message() << "file cut at byte " << n);
        CImageSet set;
        EXPECT_NE(errorMessage(readFrom(set, {file.begin(), file.begin() + int64_t(n)})), "");
    }
    // Keys that are no code point.
    for (uint32_t key : {0x7FFFFFFFu, 0x110000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(testing::Message() << "key " << key);
        CImageSet set;
        const std::vector<uint8_t> bytes =
            test::wrapPayload(payload({{key, makeImage({makeLayer(0, 1, 1, 2, 1)})}}));
        EXPECT_EQ(errorMessage(readFrom(set, bytes)), "Invalid image key " + std::to_string(key) + ".");
        EXPECT_EQ(set.getImageCount(), 0);
    }
    // A damaged layer is not stored; the images before it stay.
    CImage* bad = makeImage({makeLayer(0, 2, 2, 2, 1)});
    bad->layers[0]->bytesPerPixel = 3;
    CImageSet set;
    EXPECT_EQ(errorMessage(readFrom(
                  set, test::wrapPayload(payload({{1, makeImage({makeLayer(0, 1, 1, 2, 1)})}, {2, bad}})))),
              "Invalid image layer depth of 3 bytes per pixel.");
    EXPECT_NE(set.getImage(1), nullptr);
    EXPECT_EQ(set.getImage(2), nullptr);
}

// A font with a few glyphs: code c at key c, one 1-byte layer whose advance is c / 10.
void fillFont(CFont& font, std::initializer_list<int32_t> codes) {
    for (int32_t c : codes) {
        CImageLayer* glyph = makeLayer(0, 2, 3, 1, uint8_t(c));
        glyph->advance = c / 10.0;
        font.setImage(c, makeImage({glyph}));
    }
    font.ascent = 14.5, font.descent = 3.25, font.lineGap = 3.0, font.height = 10.5;
}

TEST(Font, RoundTripFallbackAndVersions) {
    CFont font;
    fillFont(font, {32, 65, 164});
    const std::vector<uint8_t> bytes = written(font);
    CFont back;
    ASSERT_EQ(errorText(readFrom(back, bytes)), "");
    EXPECT_EQ(written(back), bytes);
    EXPECT_EQ(back.ascent, 14.5);
    EXPECT_EQ(back.lineGap, 3.0);
    EXPECT_EQ(back.getGlyph(65)->advance, 6.5);
    EXPECT_EQ(back.getGlyph(9731), back.getGlyph(164)); // missing code: the currency sign
    EXPECT_EQ(back.getGlyph(-5), back.getGlyph(164));

    CFont without;
    fillFont(without, {32, 65});
    EXPECT_EQ(without.getGlyph(9731), nullptr);

    // Outer version 2: the loaded font stays as it was.
    std::vector<uint8_t> other = bytes;
    other[0] = 2;
    ASSERT_EQ(errorText(readFrom(back, other)), "");
    EXPECT_EQ(written(back), bytes);

    // Glyphs of version 2: the font stays as it was too (its metrics are not taken from the bytes
    // that follow).
    CWriteSeqBuffer out;
    ASSERT_EQ(out.writeUInt32(1), nullptr);
    ASSERT_EQ(out.writeUInt32(2), nullptr);
    for (double m : {1.5, 2.5, 3.5, 4.5}) ASSERT_EQ(out.writeDouble(m), nullptr);
    ASSERT_EQ(errorText(readFrom(back, collect(out))), "");
    EXPECT_EQ(written(back), bytes);

    // A stream cut inside the metrics keeps the glyphs and the metrics not reached.
    CFont cut;
    cut.height = 99.0;
    EXPECT_NE(errorMessage(readFrom(cut, {bytes.begin(), bytes.end() - 4})), "");
    EXPECT_NE(cut.getGlyph(65), nullptr);
    EXPECT_EQ(cut.descent, 3.25);
    EXPECT_EQ(cut.height, 99.0);
}

// An ".fs" stream with the files given in order.
std::vector<uint8_t> fileSetBytes(std::initializer_list<std::pair<uint32_t, std::string>> files,
                                  uint32_t version = 1) {
    CWriteSeqBuffer out;
    EXPECT_EQ(out.writeUInt32(version), nullptr);
    EXPECT_EQ(out.writeUInt32(uint32_t(files.size())), nullptr);
    for (const auto& [id, text] : files) {
        EXPECT_EQ(out.writeUInt32(id), nullptr);
        EXPECT_EQ(out.writeString(CString(("name " + text).c_str())), nullptr);
        EXPECT_EQ(out.writeUInt32(uint32_t(text.size())), nullptr);
        EXPECT_EQ(out.write(text.data(), int32_t(text.size())), nullptr);
    }
    return collect(out);
}

std::string fileText(const CFileSet& set, int32_t id) {
    uint32_t size = 0;
    const uint8_t* data = set.getFile(id, &size);
    return data ? std::string(reinterpret_cast<const char*>(data), size) : "<none>";
}

TEST(FileSet, ReadSortWriteAndOwnership) {
    const std::vector<uint8_t> bytes =
        fileSetBytes({{7, "b seven"}, {3, "c three"}, {uint32_t(-2), "a minus two"}, {7, "d seven"}});
    CFileSet set;
    ASSERT_EQ(errorText(readFrom(set, bytes)), "");
    EXPECT_EQ(fileText(set, 7), "d seven"); // the later file of an id wins
    EXPECT_EQ(fileText(set, 3), "c three");
    EXPECT_EQ(fileText(set, 4), "<none>");
    uint32_t size = 99;
    EXPECT_EQ(set.getFile(4, &size), nullptr);
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(set.getSortedCount(), 3);
    EXPECT_EQ(set.getSorted(0).name->toStdString(), "name a minus two");
    EXPECT_EQ(set.getSorted(2).id, 7);
    // From memory the bytes stay in the stream's memory.
    EXPECT_GE(set.getFile(3, &size), bytes.data());
    EXPECT_LT(set.getFile(3, &size), bytes.data() + bytes.size());

    // Written in id order; read from a stream without direct pointers the entries own copies.
    const std::vector<uint8_t> out = written(set);
    EXPECT_EQ(out, fileSetBytes({{uint32_t(-2), "a minus two"}, {3, "c three"}, {7, "d seven"}}));
    CFileSet copy;
    CMemoryReader plain(out.data(), int32_t(out.size()));
    ASSERT_EQ(errorText(copy.read(plain)), "");
    EXPECT_NE(copy.entries.find(3)->value.owned, nullptr);
    EXPECT_EQ(fileText(copy, -2), "a minus two");
    EXPECT_EQ(written(copy), out);
}

TEST(FileSet, EmptyAndDamagedStreams) {
    for (const auto& bytes :
         {fileSetBytes({{1, "x"}}, 0), fileSetBytes({}), std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0x80}}) {
        CFileSet set;
        EXPECT_EQ(errorText(readFrom(set, bytes)), "");
        EXPECT_TRUE(set.entries.isEmpty());
        EXPECT_EQ(set.getSortedCount(), 0);
    }
    // Cut inside the third file: the first two stay findable, the name list stays empty.
    const std::vector<uint8_t> bytes = fileSetBytes({{1, "one"}, {2, "two"}, {3, "three"}});
    for (bool direct : {true, false}) {
        CFileSet set;
        const std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 2);
        CError* error = nullptr;
        if (direct) {
            error = readFrom(set, cut);
        } else {
            CMemoryReader plain(cut.data(), int32_t(cut.size()));
            error = set.read(plain);
        }
        EXPECT_NE(errorMessage(error), "");
        EXPECT_EQ(fileText(set, 2), "two");
        EXPECT_EQ(set.getSortedCount(), 0);
    }
    // A size that claims gigabytes fails at the end of the data.
    std::vector<uint8_t> huge = fileSetBytes({{1, "abc"}});
    huge[huge.size() - 7] = 0xFF, huge[huge.size() - 6] = 0xFF, huge[huge.size() - 5] = 0xFF;
    for (size_t n = 0; n < bytes.size(); ++n) {
        CFileSet set;
        CMemoryReader plain(bytes.data(), int32_t(n));
        EXPECT_NE(errorMessage(set.read(plain)), "") << n;
    }
    CFileSet set;
    CMemoryReader plain(huge.data(), int32_t(huge.size()));
    EXPECT_NE(errorMessage(set.read(plain)), "");
}

} // namespace
} // namespace qel
