// zlib and NRPK compressed data blocks: formats, round trips and damaged input.
#include "Core/CMemoryReader.h"
#include "Core/CNrpk.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/CZipStream.h"
#include "StreamTestUtil.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

namespace qel {
namespace {

using test::errorMessage;

// Payloads of a given size: incompressible noise or image-like rows with runs and gradients.
std::vector<uint8_t> payload(size_t n, bool noise, uint32_t seed = 1) {
    // The generator starts from the given seed, so a size and seed yield the same bytes on every
    // run and a failure can be repeated.
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    // In the image case the first 60 bytes of each 97 repeat one value that grows by 3 every 4096
    // bytes, and the other 37 climb in steps of 16. For example, i = 0 to 59 gives 0, and i = 60
    // gives 300 & 0xF0 = 0x20. The runs and the repeating pattern leave the compressors something
    // to find.
    for (size_t i = 0; i < n; ++i)
        v[i] = noise ? uint8_t(rng()) : uint8_t((i % 97) < 60 ? (i / 4096) * 3 : (i * 5) & 0xF0);
    return v;
}

// The id is passed on unchanged, because the readers compare it with the one they expect. A null
// return from the writers means success. EXPECT is used since gtest's ASSERT macros need a
// function that returns void.
std::vector<uint8_t> writeBlock(const std::vector<uint8_t>& data, uint32_t id, bool nrpk) {
    CArray<uint8_t> source;
    test::setBytes(source, data);
    CWriteSeqBuffer out;
    EXPECT_EQ(nrpk ? out.writeCompressedDataNRPK(source, id) : out.writeCompressedData(source, id), nullptr);
    CArray<uint8_t> bytes;
    out.getData(bytes);
    return test::bytesOf(bytes);
}

// Reads one block from memory (with a direct pointer when direct) or through a plain stream.
std::string readBlock(const std::vector<uint8_t>& block, uint32_t id, bool nrpk, std::vector<uint8_t>* result,
                      bool direct = false) {
    // Both kinds of input go through the same pair of read methods, so a test can demand one
    // result whether or not the reader has a direct pointer to the bytes.
    CArray<uint8_t> data;
    CError* err;
    if (direct) {
        CMemoryReaderStatic in(block.data(), int32_t(block.size()));
        err = nrpk ? in.readCompressedDataNRPK(data, id) : in.readCompressedData(data, id);
    } else {
        test::CRecordingInput in(block);
        err = nrpk ? in.readCompressedDataNRPK(data, id) : in.readCompressedData(data, id);
    }
    // The array is copied out even when the read failed, so its content means something only if
    // the returned message is empty, which stands for success.
    if (result) *result = test::bytesOf(data);
    return errorMessage(err);
}

// The first letter lands in the lowest byte, so the id reads as its own text in a little-endian
// block: "aprs" is 0x73727061 = 1936879713, the number that appears in the error messages below.
constexpr uint32_t kAprs = fourCC("aprs");
constexpr uint32_t kAbnk = fourCC("abnk");

// Pins the 12 header bytes: id, raw size and a check, each little-endian. The check is the
// Adler-32 of the four size bytes alone. For size 10 the bytes are 0A 00 00 00, the low sum is 1 +
// 10 = 11 (0x0B) and the high sum is 4 * 11 = 44 (0x2C), stored as 0B 00 2C 00.
TEST(ZlibBlock, Header) {
    const std::vector<uint8_t> block = writeBlock(std::vector<uint8_t>(10, 'x'), kAprs, false);
    EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 12),
              (std::vector<uint8_t>{0x61, 0x70, 0x72, 0x73, 0x0A, 0, 0, 0, 0x0B, 0x00, 0x2C, 0x00}));
    EXPECT_EQ(block[12], 0x78); // zlib header
    // The factory bank's header: raw size 23,694 (8E 5C 00 00) has the check EB 00 50 03.
    const uint8_t bankSize[4] = {0x8E, 0x5C, 0x00, 0x00};
    // Worked through: the low sum is 1 + 0x8E + 0x5C = 235 = 0xEB, and the high sum is 143 + 235 +
    // 235 + 235 = 848 = 0x350.
    EXPECT_EQ(blockHeaderCheck(bankSize, 4), 0x035000EBu);
    EXPECT_EQ(kAprs, 1936879713u);
}

TEST(ZlibBlock, RoundTrips) {
    // The sizes include the empty block, deflate's window of 32768 bytes exactly, and two sizes
    // well beyond it.
    for (size_t n : {size_t(0), size_t(1), size_t(100), size_t(32768), size_t(100000), size_t(1) << 20}) {
        for (bool noise : {false, true}) {
            SCOPED_TRACE(testing::Message() << n << (noise ? " noise" : " image"));
            const std::vector<uint8_t> data = payload(n, noise, uint32_t(n));
            const std::vector<uint8_t> block = writeBlock(data, kAbnk, false);
            std::vector<uint8_t> back;
            EXPECT_EQ(readBlock(block, kAbnk, false, &back), "");
            EXPECT_EQ(back, data);
        }
    }
}

TEST(ZlibBlock, DamagedInput) {
    const std::vector<uint8_t> data = payload(50000, false);
    const std::vector<uint8_t> good = writeBlock(data, kAprs, false);

    // The id is compared first: the block holds "aprs" (1936879713) while the caller asks for
    // "abnk" (1802396257).
    EXPECT_EQ(readBlock(good, kAbnk, false, nullptr),
              "Invalid ID encountered when reading compressed data (expected 1802396257, read 1936879713).");

    std::vector<uint8_t> sizeChanged = good;
    // Size 50000 is stored as 50 C3 00 00, and the flip makes it 50 C2 00 00. In the message,
    // "expected" is the check stored in the block, 909 * 65536 + 276 = 59572500, and "read" is the
    // one computed from the changed bytes, 906 * 65536 + 275 = 59375891.
    sizeChanged[5] ^= 1;
    EXPECT_EQ(readBlock(sizeChanged, kAprs, false, nullptr),
              "Invalid CRC encountered when reading compressed data (expected 59572500, read 59375891).");

    std::vector<uint8_t> cut(good.begin(), good.end() - 40);
    EXPECT_EQ(readBlock(cut, kAprs, false, nullptr), "Premature end of file.");

    // A complete zlib stream shorter than the raw size: inflate ends, the read must end too.
    std::vector<uint8_t> shortStream = writeBlock(std::vector<uint8_t>(100, 'a'), kAprs, false);
    const uint8_t bigger[4] = {200, 0, 0, 0};
    std::copy(bigger, bigger + 4, shortStream.begin() + 4);
    // The check is rebuilt for the new size, as otherwise the read would stop at the header and
    // never reach the stream that ends after 100 of the 200 stated bytes.
    const uLong check = adler32(adler32(0, nullptr, 0), bigger, 4);
    for (int i = 0; i < 4; ++i) shortStream[8 + size_t(i)] = uint8_t(check >> (8 * i));
    EXPECT_EQ(readBlock(shortStream, kAprs, false, nullptr), "Premature end of file.");

    std::vector<uint8_t> corrupt = good;
    // The damage starts at byte 20, past the 12-byte header and the two-byte zlib header, so
    // inflate itself has to find it. Only the start of the message is compared, since the text
    // after -3 (Z_DATA_ERROR) depends on where inflate stumbles.
    for (size_t i = 20; i < 60; ++i) corrupt[i] ^= 0x5A;
    EXPECT_EQ(readBlock(corrupt, kAprs, false, nullptr).rfind("zlib inflate error -3 (", 0), 0u);

    // A raw size no array can hold is refused before anything is inflated.
    std::vector<uint8_t> huge = good;
    // 0x80000000 is 2147483648, one more than an int32_t can hold. The check is made to match here
    // too, so the refusal comes from the size.
    const uint8_t hugeSize[4] = {0, 0, 0, 0x80};
    std::copy(hugeSize, hugeSize + 4, huge.begin() + 4);
    const uLong hugeCheck = adler32(adler32(0, nullptr, 0), hugeSize, 4);
    for (int i = 0; i < 4; ++i) huge[8 + size_t(i)] = uint8_t(hugeCheck >> (8 * i));
    EXPECT_EQ(readBlock(huge, kAprs, false, nullptr), "Compressed data too large (2147483648 bytes).");
}

// A plug-in state as a host stores it (written by qelstate with oversampling 8X): one "aprs" block.
std::vector<uint8_t> productState() {
    // The stream-buffer iterators copy raw bytes without skipping whitespace. If the file can't be
    // opened the result is empty, which the size assertion in the caller catches.
    std::ifstream in(std::string(QEL_CORE_FIXTURES) + "/ProductState.state", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The block with the raw size replaced (and its header check made to match).
std::vector<uint8_t> withRawSize(std::vector<uint8_t> block, uint32_t size) {
    // The block is taken by value, so the caller's copy stays whole for the next case. The size
    // sits at bytes 4 to 7 and its check at 8 to 11; both must change together or the header is
    // refused first.
    uint8_t bytes[4];
    storeLE32(bytes, size);
    std::copy(bytes, bytes + 4, block.begin() + 4);
    storeLE32(block.data() + 8, blockHeaderCheck(bytes, 4));
    return block;
}

// The zlib stream must end where the raw size says, with its Adler-32: every cut of a real state
// block is refused (a cut inside the trailer used to yield the whole data), and so are a wrong
// checksum and raw sizes that disagree with the stream, read from memory and through a plain stream.
TEST(ZlibBlock, RefusesEveryCutAndEveryDisagreeingTail) {
    const std::vector<uint8_t> state = productState();
    ASSERT_GT(state.size(), 100u);
    std::vector<uint8_t> whole;
    ASSERT_EQ(readBlock(state, kAprs, false, &whole), "");
    ASSERT_EQ(whole.size(), loadLE32(state.data() + 4));
    for (bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "from memory" : "through a plain stream");
        // The cuts run from one missing byte down to a single remaining byte, so they pass through
        // the checksum, the compressed data and the header. The message differs by place, so only
        // failure is demanded.
        for (size_t cut = 1; cut < state.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << "block cut by its last " << cut << " bytes");
            const std::vector<uint8_t> shorter(state.begin(), state.end() - long(cut));
            EXPECT_NE(readBlock(shorter, kAprs, false, nullptr, direct), "");
        }
        std::vector<uint8_t> badCheck = state;
        badCheck.back() ^= 0x01; // the last byte of the stream's Adler-32
        EXPECT_EQ(readBlock(badCheck, kAprs, false, nullptr, direct),
                  "zlib inflate error -3 (incorrect data check).");
        // With one byte less than the truth, or with 0, the output is full before the stream has
        // ended. That must be an error and not a silently shortened result.
        EXPECT_EQ(readBlock(withRawSize(state, uint32_t(whole.size() - 1)), kAprs, false, nullptr, direct),
                  "Compressed data holds more bytes than its header states.");
        EXPECT_EQ(readBlock(withRawSize(state, 0), kAprs, false, nullptr, direct),
                  "Compressed data holds more bytes than its header states.");
        // With one byte more, the stream ends properly but leaves the last output byte unfilled.
        EXPECT_EQ(readBlock(withRawSize(state, uint32_t(whole.size() + 1)), kAprs, false, nullptr, direct),
                  "Premature end of file.");
    }
    // An empty block still carries a whole stream: cut, it is refused too.
    const std::vector<uint8_t> empty = writeBlock({}, kAprs, false);
    EXPECT_EQ(readBlock(empty, kAprs, false, nullptr), "");
    // The 12 header bytes stay in every cut, so the failures come from the stream; the last cut
    // removes all of it.
    for (size_t cut = 1; cut <= empty.size() - 12; ++cut) {
        SCOPED_TRACE(testing::Message() << "empty block cut by its last " << cut << " bytes");
        EXPECT_NE(
            readBlock(std::vector<uint8_t>(empty.begin(), empty.end() - long(cut)), kAprs, false, nullptr),
            "");
    }
}

TEST(ZlibBlock, ReadsOtherCompressionLevels) {
    const std::vector<uint8_t> data = payload(70000, false);
    // The block is assembled by hand because writeBlock offers no choice of level. The reader must
    // accept any valid zlib stream, not only those of its own writer.
    std::vector<uint8_t> block(12);
    const uint32_t n = uint32_t(data.size());
    for (int i = 0; i < 4; ++i) {
        block[size_t(i)] = uint8_t(kAprs >> (8 * i));
        block[4 + size_t(i)] = uint8_t(n >> (8 * i));
    }
    const uLong check = adler32(adler32(0, nullptr, 0), block.data() + 4, 4);
    for (int i = 0; i < 4; ++i) block[8 + size_t(i)] = uint8_t(check >> (8 * i));
    // compressBound gives the worst case for the buffer, and compress2 then lowers packedSize to
    // the real length; only that many bytes may be appended.
    uLongf packedSize = compressBound(uLong(n));
    std::vector<uint8_t> packed(packedSize);
    ASSERT_EQ(compress2(packed.data(), &packedSize, data.data(), uLong(n), 9), Z_OK);
    // The second zlib header byte carries a level hint, and 78 DA marks maximum compression. This
    // confirms that the stream really came from level 9.
    EXPECT_EQ(packed[1], 0xDA);
    block.insert(block.end(), packed.begin(), packed.begin() + long(packedSize));
    std::vector<uint8_t> back;
    EXPECT_EQ(readBlock(block, kAprs, false, &back), "");
    EXPECT_EQ(back, data);
}

// ---- NRPK ----

std::vector<uint8_t> encode(const std::vector<uint8_t>& in) {
    // The encoder wants room for the bound even when the result is far smaller, and returns the
    // length used. A refusal returns 0 and leaves an empty vector, which fails the comparisons.
    std::vector<uint8_t> out(size_t(nrpkEncodeBound(int32_t(in.size()))));
    const int32_t n = nrpkEncode(in.data(), out.data(), int32_t(in.size()), int32_t(out.size()));
    out.resize(size_t(n));
    return out;
}

TEST(Nrpk, WorkedExamples) {
    // The low four bits of 0x49 announce 9 literal zeros, and 0x06 announces the closing 6, so the
    // four bytes between them stand for the other 25.
    EXPECT_EQ(encode(std::vector<uint8_t>(40, 0)),
              (std::vector<uint8_t>{0x25, 0x49, 0,    0,    0,    0, 0, 0, 0, 0, 0,
                                    0x95, 0x00, 0x5C, 0x04, 0x06, 0, 0, 0, 0, 0, 0}));
    // Three literals need 5 bytes and are padded with zeros to 8. DecoderResults shows the decoder
    // refusing a stream of 7 bytes.
    EXPECT_EQ(encode({7, 8, 9}), (std::vector<uint8_t>{0x25, 0x03, 7, 8, 9, 0, 0, 0}));
    const std::vector<uint8_t> ten{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(encode(ten), (std::vector<uint8_t>{0x25, 0x0A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // A run of up to 15 literals fits the low four bits of its header. Sixteen is the first that
    // doesn't: the header becomes 0 and a varint holds the length minus 16, here 0. That makes 1 +
    // 1 + 1 + 16 = 19 bytes.
    std::vector<uint8_t> sixteen(16), sixteenPacked(19);
    sixteenPacked[0] = 0x25; // format 2, then a long literal run: header 0, varint 0, 16 bytes
    for (int i = 0; i < 16; ++i) sixteen[size_t(i)] = sixteenPacked[size_t(i) + 3] = uint8_t(i * 11 + 3);
    EXPECT_EQ(encode(sixteen), sixteenPacked);

    const std::pair<int32_t, int32_t> bounds[] = {{0, 16},    {1, 19},      {16, 34},
                                                  {100, 122}, {1000, 1065}, {65536, 68674}};
    for (auto [n, bound] : bounds) EXPECT_EQ(nrpkEncodeBound(n), bound) << n;

    // The buffer starts as 0xEE, so a zero that the decoder failed to write would show.
    std::vector<uint8_t> back(40, 0xEE);
    const std::vector<uint8_t> packed = encode(std::vector<uint8_t>(40, 0));
    EXPECT_EQ(nrpkDecodeFormat2(packed.data(), back.data(), int32_t(packed.size()), 40), 40);
    EXPECT_EQ(back, std::vector<uint8_t>(40, 0));
}

TEST(Nrpk, EncoderStaysInsideItsBound) {
    for (size_t n : {size_t(5), size_t(17), size_t(1000), size_t(65536), size_t(300000)}) {
        for (bool noise : {false, true}) {
            const std::vector<uint8_t> data = payload(n, noise, uint32_t(n + 3));
            const int32_t bound = nrpkEncodeBound(int32_t(n));
            // The 64 extra bytes of 0xEE lie beyond the capacity told to the encoder and must come
            // back unchanged.
            std::vector<uint8_t> out(size_t(bound) + 64, 0xEE);
            const int32_t packed = nrpkEncode(data.data(), out.data(), int32_t(n), bound);
            ASSERT_GT(packed, 0);
            ASSERT_LE(packed, bound);
            EXPECT_EQ(std::vector<uint8_t>(out.begin() + bound, out.end()), std::vector<uint8_t>(64, 0xEE));
            // One byte below the bound is refused with 0, even for data that would pack into much
            // less: the capacity is judged by the bound, not by the outcome.
            EXPECT_EQ(nrpkEncode(data.data(), out.data(), int32_t(n), bound - 1), 0);
        }
    }
    uint8_t buffer[64];
    // A capacity of 64 is enough for 10 bytes, so the refusal comes from source and destination
    // being the same buffer.
    EXPECT_EQ(nrpkEncode(buffer, buffer, 10, 64), 0);
    EXPECT_EQ(nrpkEncode(nullptr, buffer, 10, 64), 0);
}

TEST(NrpkBlock, RoundTrips) {
    // 15 and 16 lie on either side of the step from the short to the long literal run.
    for (size_t n :
         {size_t(0), size_t(1), size_t(15), size_t(16), size_t(5000), size_t(600000), size_t(1) << 20}) {
        for (bool noise : {false, true}) {
            SCOPED_TRACE(testing::Message() << n << (noise ? " noise" : " image"));
            const std::vector<uint8_t> data = payload(n, noise, uint32_t(n));
            const std::vector<uint8_t> block = writeBlock(data, 0, true);
            for (bool direct : {false, true}) {
                std::vector<uint8_t> back;
                EXPECT_EQ(readBlock(block, 0, true, &back, direct), "");
                EXPECT_EQ(back, data);
            }
        }
    }
    // A long-distance reference (three offset bytes and carried bits).
    std::vector<uint8_t> far = payload(300000, true, 9);
    // The first 200000 noise bytes come again 300000 bytes after their first appearance. Noise
    // doesn't shrink, so a block below 320000 bytes for 500000 bytes of data proves that the
    // repeat was stored as references over that distance.
    far.insert(far.end(), far.begin(), far.begin() + 200000);
    const std::vector<uint8_t> block = writeBlock(far, 0, true);
    EXPECT_LT(block.size(), 320000u);
    std::vector<uint8_t> back;
    EXPECT_EQ(readBlock(block, 0, true, &back, true), "");
    EXPECT_EQ(back, far);
}

TEST(NrpkBlock, DamagedInput) {
    const std::vector<uint8_t> data = payload(20000, false);
    const std::vector<uint8_t> good = writeBlock(data, fourCC("imgs"), true);
    EXPECT_EQ(readBlock(good, 0, true, nullptr),
              "Invalid ID encountered when reading compressed data (expected 0, read 1936158057).");
    std::vector<uint8_t> badCheck = good;
    // Byte 9 belongs to the packed size at bytes 8 to 11. This header has 16 bytes: id, raw size,
    // packed size and a check that covers both sizes.
    badCheck[9] ^= 0x10;
    EXPECT_EQ(readBlock(badCheck, fourCC("imgs"), true, nullptr).rfind("Invalid CRC encountered", 0), 0u);

    std::vector<uint8_t> badFormat = good;
    // Byte 16 is the first of the packed stream, and its high four bits give the format: 0x25 is
    // format 2, 0x14 in the FormatOne test is format 1. 0x35 asks for a format 3, and the
    // decoder's code -6 appears in the message as the size read.
    badFormat[16] = 0x35;
    EXPECT_EQ(readBlock(badFormat, fourCC("imgs"), true, nullptr),
              "Invalid uncompressed data (expected 20000 bytes, read -6).");

    // Every cut of the packed stream fails cleanly (header sizes patched to match the cut).
    for (size_t cut = 1; cut < good.size() - 16; cut += (cut < 64 ? 1 : 97)) {
        std::vector<uint8_t> shortBlock(good.begin(), good.end() - long(cut));
        // Without the patched packed size and check, the block would be refused before the decoder
        // saw the shortened stream.
        const uint32_t packedSize = uint32_t(shortBlock.size() - 16);
        for (int i = 0; i < 4; ++i) shortBlock[8 + size_t(i)] = uint8_t(packedSize >> (8 * i));
        const uLong check = adler32(adler32(0, nullptr, 0), shortBlock.data() + 4, 8);
        for (int i = 0; i < 4; ++i) shortBlock[12 + size_t(i)] = uint8_t(check >> (8 * i));
        for (bool direct : {false, true})
            EXPECT_EQ(
                readBlock(shortBlock, fourCC("imgs"), true, nullptr, direct).rfind("Invalid uncompressed", 0),
                0u)
                << cut;
    }

    // Sizes that cannot describe a stream are refused before memory is taken.
    std::vector<uint8_t> huge = good;
    // The raw size is 0x7FFFFFFF and the packed size 20, with a matching check. Since a message
    // gives -1 as the size read, the refusal shows in the same form as a decoder error.
    const uint8_t sizes[8] = {0xFF, 0xFF, 0xFF, 0x7F, 20, 0, 0, 0};
    std::copy(sizes, sizes + 8, huge.begin() + 4);
    const uLong check = adler32(adler32(0, nullptr, 0), sizes, 8);
    for (int i = 0; i < 4; ++i) huge[12 + size_t(i)] = uint8_t(check >> (8 * i));
    EXPECT_EQ(readBlock(huge, fourCC("imgs"), true, nullptr),
              "Invalid uncompressed data (expected 2147483647 bytes, read -1).");
}

TEST(Nrpk, DecoderResults) {
    struct Case {
        const char* what;
        std::vector<uint8_t> stream;
        int32_t rawSize;
        int32_t result;
    };
    // Reference offsets are put together from three places, as in FormatOne. For 9: the top bits
    // of 0x48 give 1, those of 0x91 give 2 and the next byte is 0, so ((0 << 2 | 2) << 2) | 1 = 9.
    // For 2: 0x88 gives 2 and 0x11 gives 0, so the result is 2.
    const Case cases[] = {
        {"too short", {0x25, 0x01, 'a', 0, 0, 0, 0}, 1, kNrpkInputOverrun},
        {"literal run past the stream", {0x25, 0x0F, 1, 2, 3, 4, 5, 6}, 15, kNrpkInputOverrun},
        {"literal run past the output", {0x25, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}, 4, kNrpkOutputOverrun},
        // 8 literals, then a reference 9 back although only 8 bytes exist.
        {"offset beyond the output",
         {0x25, 0x48, 1, 2, 3, 4, 5, 6, 7, 8, 0x91, 0x00, 0x06, 0, 0, 0, 0, 0, 0},
         30,
         kNrpkBadReference},
        // 8 literals, then a reference 2 back: below the smallest offset of format 2.
        {"offset below 4",
         {0x25, 0x88, 1, 2, 3, 4, 5, 6, 7, 8, 0x01 | 0x10, 0x00, 0x06, 0, 0, 0, 0, 0, 0},
         30,
         kNrpkBadReference},
        {"output not full", {0x25, 0x06, 1, 2, 3, 4, 5, 6}, 7, kNrpkShortOutput},
    };
    for (const Case& c : cases) {
        // The 16 bytes after the stated raw size must keep their 0xEE, whichever error the decoder
        // returns: a refused run may not spill past the output.
        std::vector<uint8_t> out(size_t(c.rawSize) + 16, 0xEE);
        EXPECT_EQ(nrpkDecodeFormat2(c.stream.data(), out.data(), int32_t(c.stream.size()), c.rawSize),
                  c.result)
            << c.what;
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + c.rawSize, out.end()), std::vector<uint8_t>(16, 0xEE))
            << c.what;
    }
}

TEST(Nrpk, FormatOne) {
    // M = 4: four literals "abcd" (carry C = 1, shift 2), then T = 1 with F = 0, C = 0, N = 5 (length 8):
    // offset ((0 << 2 | 0) << 2) | 1 = 1, so the last byte repeats; then a closing literal run.
    const std::vector<uint8_t> stream{0x14, 0x44, 'a', 'b', 'c', 'd', 0x15,
                                      0x00, 0x05, 'v', 'w', 'x', 'y', 'z'};
    // The output is 4 literals, 8 repeated bytes and 5 closing literals, 17 in total. With an
    // offset of 1 the copy overlaps itself, so it has to read bytes it has just written; copying
    // the old content as a block would not repeat the "d".
    std::vector<uint8_t> out(17);
    ASSERT_EQ(nrpkDecodeFormat1(stream.data(), out.data(), int32_t(stream.size()), 17), 17);
    EXPECT_EQ(std::string(out.begin(), out.end()), "abcdddddddddvwxyz");
    // Six bytes end the stream right after the literal "d", before the reference.
    EXPECT_EQ(nrpkDecodeFormat1(stream.data(), out.data(), 6, 17), kNrpkInputOverrun);
}

} // namespace
} // namespace qel
