// Stream primitives, strings, the block-list writer and the buffered output stream.
#include "Core/CFileReader.h"
#include "Core/CMemoryReader.h"
#include "Core/COutputBufStream.h"
#include "Core/CWriteSeqBuffer.h"
#include "StreamTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qel {
namespace {

using test::errorMessage;

// Writes one value of every primitive, then reads them back and compares.
void writeAll(COutputStream& out) {
    // The byte E9 is one character in memory but two bytes (C3 A9) in the stream, so the string
    // also tests the UTF-8 conversion in both directions.
    CString plain("caf\xE9 tape"), empty;
    CArray<uint8_t> blob;
    test::setBytes(blob, {1, 2, 3, 250});
    ASSERT_EQ(out.writeUInt8(0xAB), nullptr);
    ASSERT_EQ(out.writeInt16(-12345), nullptr);
    ASSERT_EQ(out.writeUInt16(0xBEEF), nullptr);
    ASSERT_EQ(out.writeUInt16BE(0x1234), nullptr);
    ASSERT_EQ(out.writeUInt32(0xDEADBEEF), nullptr);
    ASSERT_EQ(out.writeUInt32BE(0x01020304), nullptr);
    ASSERT_EQ(out.writeDouble(-1.0 / 3.0), nullptr);
    ASSERT_EQ(out.writeExtendedBE(44100.0), nullptr);
    ASSERT_EQ(out.writeExtendedBE(-1.5e-300), nullptr);
    ASSERT_EQ(out.writeBuffer(blob), nullptr);
    ASSERT_EQ(out.writeString(plain), nullptr);
    ASSERT_EQ(out.writeString(empty), nullptr);
    // Eight raw bytes with no count in front: "abc", a zero and four more characters. readAll
    // takes them back as a fixed string, which must end at the zero yet consume all eight.
    ASSERT_EQ(out.write("abc\0defg", 8), nullptr);
}

// The stream carries no type marks, so the reads must follow the order of writeAll exactly; a
// field added there needs its read at the same place here. An ASSERT that fails leaves only this
// helper, and the calling test goes on.
void readAll(CInputStream& in) {
    uint8_t b;
    int16_t s16;
    uint16_t u16v, u16be;
    uint32_t u32v, u32be;
    double d, e1, e2;
    CArray<uint8_t> blob;
    CString plain, empty, fixed;
    ASSERT_EQ(in.readUInt8(&b), nullptr);
    ASSERT_EQ(in.readInt16(&s16), nullptr);
    ASSERT_EQ(in.readUInt16(&u16v), nullptr);
    ASSERT_EQ(in.readUInt16BE(&u16be), nullptr);
    ASSERT_EQ(in.readUInt32(&u32v), nullptr);
    ASSERT_EQ(in.readUInt32BE(&u32be), nullptr);
    ASSERT_EQ(in.readDouble(&d), nullptr);
    ASSERT_EQ(in.readExtendedBE(&e1), nullptr);
    ASSERT_EQ(in.readExtendedBE(&e2), nullptr);
    ASSERT_EQ(in.readBuffer(blob), nullptr);
    ASSERT_EQ(in.readString(plain), nullptr);
    ASSERT_EQ(in.readString(empty), nullptr);
    ASSERT_EQ(in.readFixedString(8, fixed), nullptr);
    EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(s16, -12345);
    EXPECT_EQ(u16v, 0xBEEF);
    EXPECT_EQ(u16be, 0x1234);
    EXPECT_EQ(u32v, 0xDEADBEEF);
    EXPECT_EQ(u32be, 0x01020304u);
    EXPECT_EQ(d, -1.0 / 3.0);
    EXPECT_EQ(e1, 44100.0);
    EXPECT_EQ(e2, -1.5e-300);
    EXPECT_EQ(test::bytesOf(blob), (std::vector<uint8_t>{1, 2, 3, 250}));
    EXPECT_TRUE(plain == "caf\xE9 tape");
    EXPECT_EQ(empty.length(), 0);
    EXPECT_TRUE(fixed == "abc");
    // Everything written has been consumed by now, so one more byte must give an error. This
    // catches a read that took too few bytes, such as a fixed string that stopped at its zero.
    uint8_t extra;
    EXPECT_NE(errorMessage(in.readUInt8(&extra)), "");
}

TEST(StreamPrimitives, RoundTripThroughMemory) {
    CWriteSeqBuffer out;
    writeAll(out);
    CArray<uint8_t> bytes;
    out.getData(bytes);
    // Little-endian and big-endian layouts of the first fields.
    const std::vector<uint8_t> head{0xAB, 0xC7, 0xCF, 0xEF, 0xBE, 0x12, 0x34, 0xEF,
                                    0xBE, 0xAD, 0xDE, 1,    2,    3,    4};
    // Guards the iterator range below: the fields up to the big-endian 32-bit value take 1 + 2 + 2
    // + 2 + 4 + 4 = 15 bytes. The value -12345 is 0xCFC7, hence C7 before CF.
    ASSERT_GE(bytes.count, 15);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 15), head);
    CMemoryReader in(bytes.data, bytes.count);
    readAll(in);
}

TEST(StreamPrimitives, RoundTripThroughFile) {
    test::TempDir dir("qel-streams");
    const CString path(dir.file("primitives.bin").c_str());
    {
        // The inner scope destroys the writer before the reader opens the same path.
        CFileWriter out;
        ASSERT_EQ(out.open(path, false), nullptr);
        writeAll(out);
    }
    CFileReader in;
    ASSERT_EQ(in.open(path, false), nullptr);
    readAll(in);
}

// The written bytes of a string, count included.
std::vector<uint8_t> stringBytes(const CString& s) {
    test::CRecordingOutput out;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and would not
    // compile in a function that returns a vector.
    EXPECT_EQ(out.writeString(s), nullptr);
    return out.bytes;
}

TEST(StreamStrings, WritesUTF8WithCount) {
    // The count is in bytes after encoding, not in characters: one character gives a count of 2,
    // stored low byte first.
    EXPECT_EQ(stringBytes(CString("\xE9")), (std::vector<uint8_t>{2, 0, 0, 0, 0xC3, 0xA9}));
    CString wide;
    // The lone surrogate 0xD800 and 0x110000, which is past the last code point, produce no bytes.
    // The others take 1, 4 and 3 bytes, which makes the count 8; the final zero ends the array.
    const int32_t units[] = {0x41, 0xD800, 0x1F600, 0x110000, 0x20AC, 0};
    wide.assignWide(units);
    EXPECT_EQ(stringBytes(wide),
              (std::vector<uint8_t>{8, 0, 0, 0, 0x41, 0xF0, 0x9F, 0x98, 0x80, 0xE2, 0x82, 0xAC}));

    std::vector<uint8_t> data = stringBytes(CString("\xE9"));
    CMemoryReader in(data.data(), int32_t(data.size()));
    CString back;
    ASSERT_EQ(in.readString(back), nullptr);
    // The length is counted in characters again, so the two stored bytes come back as 1.
    EXPECT_EQ(back.length(), 1);
    EXPECT_TRUE(back == "\xE9");
}

TEST(StreamStrings, LengthLimits) {
    struct Case {
        uint32_t length;
        bool ok;
        const char* error;
    };
    // The longest accepted string is 61440 bytes, with cases on both sides of the limit. The last
    // two counts would be negative as signed 32-bit numbers; the expected messages show that they
    // are handled as unsigned.
    const Case cases[] = {
        {0, true, ""},
        {61440, true, ""},
        {61441, false, "String length 61441 too long in readString()."},
        {0x80000000u, false, "String length 2147483648 too long in readString()."},
        {0xFFFFFFFFu, false, "String length 4294967295 too long in readString()."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "string length " << c.length);
        // The count is laid out by hand, low byte first, so that refused lengths can be tested
        // too: 61441 becomes 01 F0 00 00.
        std::vector<uint8_t> data{uint8_t(c.length), uint8_t(c.length >> 8), uint8_t(c.length >> 16),
                                  uint8_t(c.length >> 24)};
        // Only accepted lengths get their characters; a refused count must fail before any are
        // needed, and the largest would ask for 4 GB here.
        if (c.ok) data.resize(4 + c.length, 'x');
        // One byte beyond the string lets the position check notice a read that goes too far.
        data.push_back('!');
        CMemoryReader in(data.data(), int32_t(data.size()));
        // Starts with text in it, so that a length of 0 after a refusal proves the string was
        // cleared.
        CString s("previous");
        EXPECT_EQ(errorMessage(in.readString(s)), c.error);
        uint64_t position = 0;
        ASSERT_EQ(in.getPosition(&position), nullptr);
        // A refused count consumes only its four bytes and leaves the string empty.
        EXPECT_EQ(position, c.ok ? 4 + c.length : 4);
        EXPECT_EQ(s.length(), c.ok ? int32_t(c.length) : 0);
    }

    // Writing has no limit; reading the result back is refused.
    const CString longText(std::string(61441, 'a').c_str());
    CWriteSeqBuffer out;
    ASSERT_EQ(out.writeString(longText), nullptr);
    CArray<uint8_t> bytes;
    out.getData(bytes);
    EXPECT_EQ(bytes.count, 4 + 61441);
    CMemoryReader in(bytes.data, bytes.count);
    CString back;
    EXPECT_EQ(errorMessage(in.readString(back)), "String length 61441 too long in readString().");
}

TEST(StreamPrimitives, ExtendedFloatVectors) {
    struct Case {
        std::vector<uint8_t> bytes;
        double value;
    };
    // The ten bytes are a sign and 15-bit exponent, then a 64-bit mantissa with an explicit
    // leading one. For 44100 the exponent is 0x400E - 0x3FFF = 15 and the mantissa starts with
    // 0xAC44, which is 44100. An exponent of 7FFF reads as infinity even when the mantissa is not
    // zero.
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44100.0},
        {{0x7F, 0xFF, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}, inf},
        {{0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, -inf},
        {{0x80, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, -0.0},
        {{0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, 1.0},
    };
    for (const Case& c : cases) {
        CMemoryReader in(c.bytes.data(), 10);
        double v = 0;
        ASSERT_EQ(in.readExtendedBE(&v), nullptr);
        EXPECT_EQ(v, c.value);
        // Needed for the zero case, since -0.0 and 0.0 compare equal.
        EXPECT_EQ(std::signbit(v), std::signbit(c.value));
        // Infinities are not encoded back: their mantissa bytes are lost in reading, so the
        // original ten bytes cannot be expected again.
        if (!std::isinf(c.value)) {
            uint8_t back[10];
            doubleToExtended(c.value, back);
            EXPECT_EQ(std::vector<uint8_t>(back, back + 10), c.bytes);
        }
    }
}

TEST(StreamPrimitives, SkipReadsInChunks) {
    test::CRecordingInput in(std::vector<uint8_t>(100001, 7));
    ASSERT_EQ(in.skip(100000), nullptr);
    // The recording stream offers no position, so skip has to read the bytes: 3 * 32768 + 1696 =
    // 100000.
    EXPECT_EQ(in.calls, (std::vector<int32_t>{32768, 32768, 32768, 1696}));
    in.calls.clear();
    ASSERT_EQ(in.skip(0), nullptr);
    ASSERT_EQ(in.skip(-5), nullptr);
    EXPECT_TRUE(in.calls.empty());
    // One of the 100001 bytes is left, so skipping two must fail.
    EXPECT_NE(errorMessage(in.skip(2)), "");
}

TEST(StreamPrimitives, FailedReadLeavesValue) {
    const uint8_t two[2] = {1, 2};
    CMemoryReader in(two, 2);
    // A recognisable value that must survive the failed read; two of the four bytes exist, and
    // none may reach the variable.
    uint32_t v = 77;
    EXPECT_EQ(errorMessage(in.readUInt32(&v)),
              "Premature end of memory resource while reading (pos 0, count 4, size 2).");
    EXPECT_EQ(v, 77u);
}

TEST(StreamPrimitives, ReadBufferCountBeyondData) {
    // A damaged count far beyond the data fails without sizing the array from it.
    test::CRecordingInput in({0xF0, 0xFF, 0xFF, 0x7F, 1, 2, 3});
    CArray<uint8_t> data;
    EXPECT_NE(errorMessage(in.readBuffer(data)), "");
    // The count is 0x7FFFFFF0, which still fits a signed 32-bit number, so it is the missing data
    // that stops the read. By then the array may have grown to 1 MB at most.
    EXPECT_LE(data.capacity, 1 << 20);

    // This count is refused for its size alone, with its own message.
    test::CRecordingInput huge({0xFF, 0xFF, 0xFF, 0xFF, 1});
    EXPECT_EQ(errorMessage(huge.readBuffer(data)), "Buffer size 4294967295 too large in readBuffer().");

    // Large genuine buffers arrive whole.
    std::vector<uint8_t> payload(3 << 20);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7);
    test::CRecordingOutput out;
    CArray<uint8_t> source;
    test::setBytes(source, payload);
    ASSERT_EQ(out.writeBuffer(source), nullptr);
    test::CRecordingInput back(out.bytes);
    ASSERT_EQ(back.readBuffer(data), nullptr);
    EXPECT_EQ(test::bytesOf(data), payload);
}

// A positioned stream of a given size, for the 2 GB limits.
class CSizedStream : public CPosStream {
public:
    // The one number serves as both size and position, so a single object tests both getters.
    explicit CSizedStream(uint64_t n) : size(n) {}
    CError* getPosition(uint64_t* p) override {
        *p = size;
        return nullptr;
    }
    CError* setPosition(uint64_t) override { return nullptr; }
    CError* getSize(uint64_t* s) override {
        *s = size;
        return nullptr;
    }
    uint64_t size;
};

TEST(StreamPrimitives, IntSizesBelow2GB) {
    int32_t v = 0;
    // The largest signed 32-bit value and the one after it: the first must pass, the second must
    // be refused.
    CSizedStream below(2147483647ull), at(2147483648ull);
    EXPECT_EQ(below.getSizeInt(&v), nullptr);
    EXPECT_EQ(v, 2147483647);
    EXPECT_EQ(below.getPositionInt(&v), nullptr);
    EXPECT_EQ(errorMessage(at.getSizeInt(&v)), "The size of the stream is above allowed 2 GB.");
    EXPECT_EQ(errorMessage(at.getPositionInt(&v)), "The size of the stream is above allowed 2 GB.");
}

TEST(WriteSeqBuffer, BlockSizes) {
    std::vector<uint8_t> data(100000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + 1);

    CWriteSeqBuffer a;
    ASSERT_EQ(a.write(data.data(), 1024), nullptr);
    // Filling the first block exactly does not open another; the 1025th byte does. The capacity
    // reported is that of the newest block, not the sum.
    EXPECT_EQ(a.getBlockCount(), 1);
    ASSERT_EQ(a.write(data.data(), 1), nullptr);
    EXPECT_EQ(a.getBlockCount(), 2);
    EXPECT_EQ(a.getCapacity(), 2048u);

    CWriteSeqBuffer b;
    ASSERT_EQ(b.write(data.data(), 100000), nullptr);
    EXPECT_EQ(b.getBlockCount(), 2);
    // A large write fills the first 1024 bytes and puts all the rest in one block of its own size:
    // 100000 - 1024 = 98976.
    EXPECT_EQ(b.getCapacity(), 98976u);
    CArray<uint8_t> out;
    b.getData(out);
    EXPECT_EQ(test::bytesOf(out), data);
    // getData leaves the buffer empty, so it can be called only once for the same content.
    EXPECT_EQ(b.getSize(), 0);

    // Small writes: five blocks of 2,048 bytes after the first, then 32,768.
    CWriteSeqBuffer c;
    std::vector<uint32_t> capacities;
    for (int i = 0; i < 12000; ++i) {
        ASSERT_EQ(c.write(&data[size_t(i)], 1), nullptr);
        // Five blocks in a row share the capacity 2048, so a change of capacity alone would miss
        // them; the block count shows that a new one was opened.
        if (capacities.empty() || capacities.back() != c.getCapacity() ||
            int32_t(capacities.size()) < c.getBlockCount())
            capacities.push_back(c.getCapacity());
    }
    EXPECT_EQ(capacities, (std::vector<uint32_t>{1024, 2048, 2048, 2048, 2048, 2048, 32768}));
    test::CRecordingOutput sink;
    ASSERT_EQ(c.writeTo(sink), nullptr);
    // One call for each block, with the bytes used and not the capacity: 1024 + 5 * 2048 = 11264,
    // which leaves 736 for the last.
    EXPECT_EQ(sink.calls, (std::vector<int32_t>{1024, 2048, 2048, 2048, 2048, 2048, 12000 - 11264}));
    EXPECT_EQ(sink.bytes, std::vector<uint8_t>(data.begin(), data.begin() + 12000));
    std::vector<uint8_t> copy(12000);
    // Unlike getData, writeTo has kept the content, so copyTo still finds all of it.
    c.copyTo(copy.data());
    EXPECT_EQ(copy, sink.bytes);

    // Clearing must leave a usable buffer each time, with neither old bytes nor old blocks
    // counted.
    c.clear();
    ASSERT_EQ(c.write(data.data(), 5), nullptr);
    c.clear();
    ASSERT_EQ(c.write(data.data(), 3), nullptr);
    EXPECT_EQ(c.getSize(), 3);
    EXPECT_EQ(c.getBlockCount(), 1);

    CWriteSeqBuffer empty;
    test::CRecordingOutput none;
    ASSERT_EQ(empty.writeTo(none), nullptr);
    // An empty buffer still makes one write call with a count of 0, so a target stream has to
    // accept that.
    EXPECT_EQ(none.calls, (std::vector<int32_t>{0}));
}

TEST(WriteSeqBuffer, UTF8NeverSplitsASequence) {
    std::vector<uint8_t> chars(2000, 0xE9);
    chars.push_back(0);
    CWriteSeqBuffer w;
    ASSERT_EQ(w.writeUTF8(chars.data(), true), nullptr);
    // 2000 characters of two bytes each, plus the final zero that the second argument asks for.
    EXPECT_EQ(w.getSize(), 4001);
    test::CRecordingOutput sink;
    ASSERT_EQ(w.writeTo(sink), nullptr);
    ASSERT_EQ(sink.calls.size(), 3u);
    // An odd size would mean that a C3 A9 pair was cut between two blocks. The last call is left
    // out because the single zero byte makes it odd.
    for (size_t i = 0; i + 1 < sink.calls.size(); ++i) EXPECT_EQ(sink.calls[i] % 2, 0);
    for (size_t i = 0; i < 4000; i += 2) {
        ASSERT_EQ(sink.bytes[i], 0xC3);
        ASSERT_EQ(sink.bytes[i + 1], 0xA9);
    }
    EXPECT_EQ(sink.bytes[4000], 0);
}

TEST(OutputBufStream, BuffersAndPassesLargeWrites) {
    std::vector<uint8_t> data(100001, 5);
    test::CRecordingOutput target, other; // outlive the stream, whose destructor flushes
    COutputBufStream buf;
    ASSERT_EQ(buf.open(&target), nullptr);
    ASSERT_EQ(buf.write(data.data(), 32768), nullptr);
    // Exactly 32768 bytes fit and stay in the buffer; the next byte pushes them out as one call
    // and is then held itself.
    EXPECT_TRUE(target.calls.empty());
    ASSERT_EQ(buf.write(data.data(), 1), nullptr);
    EXPECT_EQ(target.calls, (std::vector<int32_t>{32768}));
    EXPECT_EQ(buf.getFill(), 1);

    // Open without flush is refused; flush of nothing makes no call.
    EXPECT_EQ(errorMessage(buf.open(&other)), "A previously opened stream was not flushed.");
    // The refused open has not changed the target: the held byte still goes to the first stream.
    ASSERT_EQ(buf.flush(), nullptr);
    ASSERT_EQ(buf.flush(), nullptr);
    EXPECT_EQ(target.calls, (std::vector<int32_t>{32768, 1}));
    ASSERT_EQ(buf.open(&other), nullptr);

    ASSERT_EQ(buf.write(data.data(), 100000), nullptr);
    // With the buffer empty, the first 32768 bytes go out as one call and the remaining 67232 as
    // another, not in pieces of the buffer's size.
    EXPECT_EQ(other.calls, (std::vector<int32_t>{32768, 67232}));
    EXPECT_EQ(buf.getFill(), 0);

    std::vector<uint8_t> chars(300, 0xE9);
    chars.push_back(0);
    ASSERT_EQ(buf.writeUTF8(chars.data(), false), nullptr);
    // 300 characters of two bytes; with false the final zero is not written.
    EXPECT_EQ(buf.getFill(), 600);
}

TEST(OutputBufStream, DestructorFlushes) {
    test::CRecordingOutput target;
    {
        // No flush is called here, so the bytes can reach the target only through the destructor
        // at the end of this scope.
        COutputBufStream buf;
        ASSERT_EQ(buf.open(&target), nullptr);
        ASSERT_EQ(buf.write("tape", 4), nullptr);
    }
    EXPECT_EQ(target.bytes, (std::vector<uint8_t>{'t', 'a', 'p', 'e'}));
}

} // namespace
} // namespace qel
