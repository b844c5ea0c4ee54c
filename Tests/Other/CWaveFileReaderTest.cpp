// Reader of qel::CWaveFile on hand-built files: sample decoding of every stored format, format and
// container errors, positioning, and the metadata chunks.
#include "WaveBytes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace wavetest;
using qel::CWaveFile;

// blockAlign is passed separately rather than computed from channels and bits, so that callers can
// build contradictory headers as well as valid ones. Format tag 1 is integer PCM and 3 is IEEE
// float.
Bytes wavePCM(uint32_t channels, uint32_t bits, uint32_t blockAlign, const Bytes& samples, uint32_t tag = 1) {
    return riff({chunk("fmt ", fmtBody(tag, channels, 44100, blockAlign, bits)), chunk("data", samples)});
}

// Reads the whole file in a single call and returns one channel of it. The wave must still be at
// its first frame, as it is after open; from a later position fewer frames would arrive and the
// count check would fail. channel must be below channelCount.
std::vector<double> readAll(CWaveFile& wave, int32_t channel) {
    std::vector<std::vector<double>> buffers(size_t(wave.channelCount),
                                             std::vector<double>(size_t(wave.frameCount)));
    std::vector<double*> pointers;
    // A buffer is supplied for each channel even though one is returned, because readSamples fills
    // all of them. The pointers stay valid since no buffer is resized afterwards.
    for (auto& b : buffers) pointers.push_back(b.data());
    uint32_t got = 0;
    qel::CError* error = wave.readSamples(pointers.data(), uint32_t(wave.frameCount), &got);
    EXPECT_EQ(errorMessage(error), "");
    EXPECT_EQ(got, uint32_t(wave.frameCount));
    return buffers[size_t(channel)];
}

// file holds the complete bytes of a small sound file, and expected the decoded values of the one
// channel that is compared.
struct DecodeCase {
    const char* name;
    Bytes file;
    int32_t channel;
    std::vector<double> expected;
};

TEST(CWaveFileRead, DecodesEveryStoredFormat) {
    Bytes f32, f64be, f32be;
    for (float v : {0.5f, -2.0f}) {
        uint32_t bits;
        // Copying the bytes gives the bit pattern of the float without converting its value. The
        // same pattern is then stored in both byte orders, for the WAVE and the AIFC rows.
        std::memcpy(&bits, &v, 4);
        le32(f32, bits);
        be32(f32be, bits);
    }
    for (double v : {0.25, -3.5}) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        // A big-endian 64-bit value starts with its upper half, so it can be put together from two
        // 32-bit writes in this order.
        be32(f64be, uint32_t(bits >> 32));
        be32(f64be, uint32_t(bits));
    }
    // Integers are divided by half their range, so 0x7FFF becomes 32767/32768. 8-bit WAVE samples
    // are centred on 128, giving (255 - 128) / 128 = 0.9921875, while AIFF stores signed bytes and
    // reaches the same value with 0x7F. When 24 bits sit in 4 bytes they occupy the upper end: the
    // bytes 0, 0, 0, 0x40 form 0x40000000, which is 0.5 of full scale.
    const std::vector<DecodeCase> cases = {
        {"8-bit WAVE unsigned", wavePCM(1, 8, 1, {0, 128, 255}), 0, {-1.0, 0.0, 0.9921875}},
        {"16-bit", wavePCM(1, 16, 2, {0x00, 0x80, 0xFF, 0x7F}), 0, {-1.0, 32767.0 / 32768.0}},
        {"24-bit", wavePCM(1, 24, 3, {0x00, 0x00, 0x80, 0x01, 0x00, 0x00}), 0, {-1.0, 1.0 / 8388608.0}},
        {"32-bit", wavePCM(1, 32, 4, {0, 0, 0, 0x80, 0, 0, 0, 0x40}), 0, {-1.0, 0.5}},
        {"PCM 24 bits in 4-byte frames", wavePCM(1, 24, 4, {0, 0, 0, 0x80}), 0, {-1.0}},
        {"float 32 beyond 1", wavePCM(1, 32, 4, f32, 3), 0, {0.5, -2.0}},
        {"stereo 16-bit, right channel",
         wavePCM(2, 16, 4, {0, 0, 0x00, 0x40, 0, 0, 0x00, 0xC0}),
         1,
         {0.5, -0.5}},
        {"extensible 24 in 32",
         riff({chunk("fmt ", fmtExtBody(1, 48000, 4, 32, 24, 4, kPCM)), chunk("data", {0, 0, 0, 0x40})}),
         0,
         {0.5}},
        {"AIFF 8-bit signed",
         form("AIFF",
              {chunkBE("COMM", commBody(1, 2, 8, 44100, nullptr)), chunkBE("SSND", ssndBody({0x80, 0x7F}))}),
         0,
         {-1.0, 0.9921875}},
        {"AIFF 16-bit big-endian with offset",
         form("AIFF", {chunkBE("COMM", commBody(1, 1, 16, 44100, nullptr)),
                       chunkBE("SSND", ssndBody({0xC0, 0x00}, 3))}),
         0,
         {-0.5}},
        {"AIFC sowt",
         form("AIFC",
              {chunkBE("COMM", commBody(1, 1, 16, 44100, "sowt")), chunkBE("SSND", ssndBody({0x00, 0xC0}))}),
         0,
         {-0.5}},
        {"AIFC fl32",
         form("AIFC", {chunkBE("COMM", commBody(1, 2, 32, 44100, "fl32")), chunkBE("SSND", ssndBody(f32be))}),
         0,
         {0.5, -2.0}},
        {"AIFC fl64",
         form("AIFC", {chunkBE("COMM", commBody(1, 2, 64, 44100, "fl64")), chunkBE("SSND", ssndBody(f64be))}),
         0,
         {0.25, -3.5}},
        {"Wave64 16-bit",
         wave64({w64Chunk(kW64Fmt, fmtBody(1, 1, 44100, 2, 16)), w64Chunk(kW64Data, {0, 0x40})}),
         0,
         {0.5}},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryWave m(c.file);
        ASSERT_EQ(m.open(), "");
        // Exact equality works because every expected value is a fraction over a power of two,
        // which a double holds without rounding.
        EXPECT_EQ(readAll(m.wave, c.channel), c.expected);
    }
}

// The 18 bytes of sound are 3 frames of 2 channels with 3 bytes each. AIFF stores no frame size in
// its header, so the reader has to work out the expected blockAlign of 6 itself.
TEST(CWaveFileRead, RecordOfAnAiffFile) {
    MemoryWave m(form("AIFF", {chunkBE("COMM", commBody(2, 3, 24, 44100, nullptr)),
                               chunkBE("SSND", ssndBody(Bytes(18, 0))),
                               chunkBE("NAME", {'T', 'a', 'p', 'e', 0}), chunkBE("ANNO", {'x'})}));
    ASSERT_EQ(m.open(), "");
    EXPECT_EQ(m.wave.sampleRate, 44100.0);
    EXPECT_EQ(m.wave.channelCount, 2);
    EXPECT_EQ(m.wave.frameCount, 3);
    EXPECT_EQ(m.wave.blockAlign, 6);
    EXPECT_FALSE(m.wave.isLittleEndian);
    // The zero byte that ends the NAME body must not become part of the text. The ANNO text has no
    // such ending and is taken as it is.
    EXPECT_EQ(m.wave.infoName.toStdString(), "Tape");
    EXPECT_EQ(m.wave.infoComment.toStdString(), "x");
}

// error is the complete message that open must return, numbers included, so rewording a message in
// the reader means changing these tables too.
struct ErrorCase {
    const char* name;
    Bytes file;
    std::string error;
};

// Each case gets a fresh MemoryWave, so no state passes from one refused file to the next. EXPECT
// lets the remaining cases run after a mismatch.
void expectErrors(const std::vector<ErrorCase>& cases) {
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryWave m(c.file);
        EXPECT_EQ(m.open(), c.error);
    }
}

TEST(CWaveFileRead, RefusesUnsupportedFormats) {
    // The physical depth in these messages comes from the frame size, blockAlign * 8 / channels,
    // and not from the bits field: one channel in 2 bytes gives 16, so a field of 24 is too large,
    // and two channels in 3 bytes give 12.
    const Bytes one = {0, 0};
    // Several rows have no data chunk yet expect a message about the format, so a bad format must
    // be reported in preference to missing sound data. In the "short fmt" row the 12 bytes of the
    // body fall short of the 14 that are read first.
    expectErrors({
        {"zero channels", wavePCM(0, 16, 2, one), "Unsupported channel count '0'."},
        {"257 channels", wavePCM(257, 16, 514, one), "Unsupported channel count '257'."},
        {"format tag", wavePCM(1, 16, 2, one, 2), "Unsupported format tag '2'."},
        {"zero block align", wavePCM(1, 16, 0, one), "Unsupported physical bit depth '0'."},
        {"12-bit frames", riff({chunk("fmt ", fmtBody(1, 2, 44100, 3, 12)), chunk("data", one)}),
         "Unsupported physical bit depth '12'."},
        {"real bits above physical", wavePCM(1, 24, 2, one),
         "Unsupported real bit depth '24' (physical '16')."},
        {"float 32 in 8 bytes", wavePCM(1, 32, 8, one, 3),
         "Real bit depth '32' is not equal to physical bit depth '64'."},
        {"float 16", wavePCM(1, 16, 2, one, 3), "Unsupported IEEE floating point bit depth '16'."},
        {"extensible size 21", riff({chunk("fmt ", fmtExtBody(1, 44100, 2, 16, 16, 0, kPCM, 21))}),
         "Unsupported extensible WAVE format (block size '21')."},
        {"extensible zero bits", riff({chunk("fmt ", fmtExtBody(1, 44100, 2, 0, 16, 0, kPCM))}),
         "Unsupported extensible WAVE format."},
        {"extensible sub-format", riff({chunk("fmt ", fmtExtBody(1, 44100, 2, 16, 16, 0, kW64Fmt))}),
         "Unsupported extensible WAVE format."},
        {"short fmt", riff({chunk("fmt ", Bytes(12, 1))}), "Data composition error (left 12, required 14)."},
        {"zero sample rate", riff({chunk("fmt ", fmtBody(1, 1, 0, 2, 16)), chunk("data", one)}),
         "Unsupported sample rate '0'."},
        {"AIFF 12 bits", form("AIFF", {chunkBE("COMM", commBody(1, 1, 12, 44100, nullptr))}),
         "Unsupported AIFF file format, bits 12."},
        {"AIFF integer 64", form("AIFF", {chunkBE("COMM", commBody(1, 1, 64, 44100, nullptr))}),
         "Unsupported physical bit depth '64'."},
        {"AIFC compression", form("AIFC", {chunkBE("COMM", commBody(1, 1, 16, 44100, "ima4"))}),
         "Unsupported AIFF file format."},
        {"AIFF zero channels", form("AIFF", {chunkBE("COMM", commBody(0, 1, 16, 44100, nullptr))}),
         "Unsupported channel count '0'."},
    });
    // The counterpart to the "extensible size 21" row: with an extension size of 22 and some sound
    // data the same header is accepted.
    MemoryWave ok(riff({chunk("fmt ", fmtExtBody(1, 44100, 2, 16, 16, 0, kPCM, 22)), chunk("data", one)}));
    EXPECT_EQ(ok.open(), "");
}

TEST(CWaveFileRead, RefusesDamagedContainers) {
    // These two valid chunks are the base of most rows, so that one thing is wrong in each. Their
    // sizes are 24 and 10 bytes with headers; after the 12-byte file header the data chunk starts
    // at 36 and its body at 44, which is the position in the message about the file of 46 bytes.
    const Bytes fmt = chunk("fmt ", fmtBody(1, 1, 44100, 2, 16));
    const Bytes data = chunk("data", {0, 0});
    Bytes ogg = {'O', 'g', 'g', 'S', 0, 0, 0, 0};
    Bytes fakeRiff64 = {'r', 'i', 'f', 'f'};
    // 40 bytes are enough for a full Wave64 header of two 16-byte GUIDs and an 8-byte size. The
    // file is therefore refused for its content, which matches just in the first four letters, and
    // not for being short.
    fakeRiff64.resize(40, 0);
    // 0xFFFFFFFF in the size field of an RF64 file says that the real size is in the ds64 chunk.
    // This file has none, so the data chunk comes up with its size still unknown.
    Bytes rf64DataFirst = riff({fmt, data}, 0xFFFFFFFF, "RF64");
    Bytes ds64Body;
    // 52 is the exact container size for the row without data: 4 for the form type, 24 for the
    // ds64 chunk and 24 for the fmt chunk. The walk thus ends after fmt, though the second value
    // promises 2 bytes of sound.
    le64(ds64Body, 52);
    le64(ds64Body, 2);
    // A Wave64 file whose container leaves 12 bytes after its last chunk.
    Bytes wave64Short = wave64({w64Chunk(kW64Fmt, fmtBody(1, 1, 44100, 2, 16))});
    wave64Short.resize(wave64Short.size() + 12, 0);
    // Rewrites the file size, a little-endian 64-bit number right after the first GUID. Wave64
    // counts the whole file including the header, so the 12 added bytes now belong to the
    // container; they are too few for a 24-byte chunk header.
    for (int i = 0; i < 8; ++i)
        wave64Short[size_t(16 + i)] = uint8_t(uint64_t(wave64Short.size()) >> (8 * i));
    Bytes ssndOffset;
    // An offset of 100 in a chunk with no sound bytes leaves -100 bytes, or -50 frames of 2 bytes.
    // Opening then fails when it moves to frame 0, which explains the wording of the expected
    // message.
    be32(ssndOffset, 100);
    be32(ssndOffset, 0);
    // Type codes are printed as little-endian numbers: "OggS" is 0x5367674F, or 1399285583. With a
    // RIFF size of 20, the form type takes 4 and the chunk header 8, so 8 bytes remain for a fmt
    // body that needs 16.
    expectErrors({
        {"Ogg", ogg, "Unrecognized file type '1399285583'."},
        {"riff but not Wave64", fakeRiff64, "File lacks recognized PCM sound data."},
        {"RIFF of AVI",
         [] {
             // With no chunks this is just the 12-byte file header, and the form type to replace
             // starts at byte 8.
             Bytes b = riff({});
             std::memcpy(b.data() + 8, "AVI ", 4);
             return b;
         }(),
         "Invalid WAVE header ('541677121')."},
        {"no data", riff({fmt}), "File lacks recognized PCM sound data."},
        {"no fmt", riff({data}), "File lacks recognized PCM sound data."},
        {"RIFF size too small", riff({fmt, data}, 20), "Data composition error (left 8, required 16)."},
        {"RF64 data before ds64", rf64DataFirst,
         "The required 'ds64' chunk not found when loading sample data."},
        {"RF64 without data", riff({chunk("ds64", ds64Body), fmt}, 0xFFFFFFFF, "RF64"),
         "File lacks recognized PCM sound data."},
        {"RF64 ds64 size above 2^63",
         [&] {
             Bytes body;
             // 2^63 is the smallest value that no longer fits a signed 64-bit integer, so it must
             // be refused before it is used as a size.
             le64(body, 0x8000000000000000ull);
             le64(body, 2);
             return riff({chunk("ds64", body), fmt, data}, 0xFFFFFFFF, "RF64");
         }(),
         "Invalid 'ds64' size 9223372036854775808."},
        {"data past the end of the file", riff({fmt, chunk("data", {0, 0}, 4000)}, 4036),
         "Chunk 'data' of 4000 bytes at position 44 runs past the end of the file (46 bytes)."},
        {"Wave64 chunk size below 24",
         wave64({w64Chunk(kW64Fmt, fmtBody(1, 1, 44100, 2, 16)), w64Chunk(kW64Data, {}, 8)}),
         "Invalid chunk size 8 at position 80."},
        {"Wave64 chunk size above 2^63",
         wave64(
             {w64Chunk(kW64Fmt, fmtBody(1, 1, 44100, 2, 16)), w64Chunk(kW64Data, {}, 0xFFFFFFFFFFFFFFFEull)}),
         "Invalid chunk size 18446744073709551614 at position 80."},
        {"Wave64 file size below 24",
         [] {
             Bytes b;
             guid(b, kW64Riff);
             // A Wave64 size includes its own GUID and size field, 24 bytes together, so 10 can't
             // be right even though the rest of the header is well formed.
             le64(b, 10);
             guid(b, kW64Wave);
             return b;
         }(),
         "Invalid WAVE64 header."},
        {"Wave64 12 bytes left", wave64Short, "Data composition error (left 12, required 24)."},
        {"LIST sub-chunk without pad",
         riff({chunk("LIST",
                     [] {
                         Bytes b;
                         id4(b, "INFO");
                         // The false argument leaves out the pad byte after the 3-byte text. The
                         // list ends right there, so the step over the padding finds 0 bytes where
                         // it needs 1. A missing pad byte is tolerated at the end of the file, but
                         // not inside a list.
                         append(b, chunk("INAM", {'a', 'b', 0}, -1, false));
                         return b;
                     }()),
               fmt, data}),
         "Data composition error (left 0, required 1)."},
        {"AIFF SSND offset beyond body",
         form("AIFF", {chunkBE("COMM", commBody(1, 1, 16, 44100, nullptr)), chunkBE("SSND", ssndOffset)}),
         "Changing read position (0) beyond available sample data (-50) is not allowed."},
    });
}

TEST(CWaveFileRead, ToleratesShortEndings) {
    const Bytes fmt = chunk("fmt ", fmtBody(1, 1, 44100, 1, 8));
    // The last chunk's pad byte is missing: the file ends right after the odd body.
    MemoryWave noPad(riff({fmt, chunk("data", {1, 2, 3}, -1, false)}, 4 + 24 + 8 + 4));
    // The container size of 40 is 4 for the form type, 24 for fmt, 8 for the data header and 4 for
    // the 3 samples with their padding. The size thus claims one byte more than the file has, and
    // that alone must not be an error.
    EXPECT_EQ(noPad.open(), "");
    EXPECT_EQ(noPad.wave.frameCount, 3);
    // 0 to 8 bytes left in the container after the last chunk end the walk.
    Bytes trailing = riff({chunk("fmt ", fmtBody(1, 1, 44100, 2, 16)), chunk("data", {0, 0})});
    trailing.insert(trailing.end(), {'J', 'U', 'N', 'K', 0, 0, 0, 0});
    // Byte 4 is the low byte of the little-endian RIFF size. The size goes from 38 to 46, which
    // needs no carry, and puts the 8 added bytes inside the container.
    trailing[4] += 8;
    MemoryWave t(trailing);
    EXPECT_EQ(t.open(), "");
    // An AIFF file cut inside a chunk header opens with what came before.
    Bytes aiff = form("AIFF", {chunkBE("COMM", commBody(1, 1, 16, 44100, nullptr)),
                               chunkBE("SSND", ssndBody({0, 0})), Bytes{'A', 'N', 'N'}});
    // AIFF sizes are big-endian, so the low byte is the last of the four, at offset 7. The three
    // letters at the end are an incomplete chunk header.
    aiff[7] += 20; // the container claims more than the file holds
    MemoryWave cut(aiff);
    EXPECT_EQ(cut.open(), "");
}

// A later data chunk replaces an earlier one and is not appended to it: the result has two frames
// of 0x4000 / 32768 = 0.5 and no leading zero frame.
TEST(CWaveFileRead, TwoDataChunksReadTheSecond) {
    MemoryWave m(riff({chunk("fmt ", fmtBody(1, 1, 44100, 2, 16)), chunk("data", {0, 0}),
                       chunk("data", {0, 0x40, 0, 0x40})}));
    ASSERT_EQ(m.open(), "");
    EXPECT_EQ(readAll(m.wave, 0), (std::vector<double>{0.5, 0.5}));
}

TEST(CWaveFileRead, PositionsAndEndOfData) {
    Bytes samples;
    // Masking keeps the values from 0 to 32767, so each sample tells its frame number up to there
    // and then the count starts over: frame 39999 holds 7231.
    for (int i = 0; i < 40000; ++i) le16(samples, uint32_t(i & 0x7FFF));
    MemoryWave m(wavePCM(1, 16, 2, samples));
    ASSERT_EQ(m.open(), "");
    ASSERT_EQ(m.wave.frameCount, 40000);
    // The buffer is larger than the file, so even a reader that returned too many of the requested
    // frames would stay within it.
    std::vector<double> out(50000);
    double* p = out.data();
    uint32_t got = 0;

    // Asking for no frames while some remain gives a count of 0, not the end marker; the same call
    // at the end of the data gives the marker instead, as checked further down.
    EXPECT_EQ(errorMessage(m.wave.readSamples(&p, 0, &got)), "");
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(errorMessage(m.wave.readSamples(&p, 20000, &got)), "");
    EXPECT_EQ(got, 20000u);
    EXPECT_EQ(out[19999], 19999 / 32768.0);
    // 30000 frames are requested but 20000 remain, so the call delivers a short count without an
    // error. p was not moved, so the new frames start at out[0] again, beginning with frame 20000.
    EXPECT_EQ(errorMessage(m.wave.readSamples(&p, 30000, &got)), "");
    EXPECT_EQ(got, 20000u);
    EXPECT_EQ(out[0], 20000 / 32768.0);
    // kEndOfData is reported through the count and is no error. A caller has to test for it before
    // using got as a number of frames.
    EXPECT_EQ(errorMessage(m.wave.readSamples(&p, 10, &got)), "");
    EXPECT_EQ(got, CWaveFile::kEndOfData);
    EXPECT_EQ(errorMessage(m.wave.readSamples(&p, 0, &got)), "");
    EXPECT_EQ(got, CWaveFile::kEndOfData);

    // Setting a position also leads back out of the end state: one frame is left from here, and
    // reading it succeeds.
    EXPECT_EQ(errorMessage(m.wave.setSamplePos(39999)), "");
    EXPECT_EQ(errorMessage(m.wave.readSamples(&p, 5, &got)), "");
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(out[0], (39999 & 0x7FFF) / 32768.0);
    // The position right behind the last frame is allowed and reads as end of data; one further,
    // or anything below 0, is refused with a message.
    EXPECT_EQ(errorMessage(m.wave.setSamplePos(40000)), "");
    EXPECT_EQ(errorMessage(m.wave.readSamples(&p, 5, &got)), "");
    EXPECT_EQ(got, CWaveFile::kEndOfData);
    EXPECT_EQ(errorMessage(m.wave.setSamplePos(40001)),
              "Changing read position (40001) beyond available sample data (40000) is not allowed.");
    EXPECT_EQ(errorMessage(m.wave.setSamplePos(-1)),
              "Changing read position (-1) beyond available sample data (40000) is not allowed.");

    uint32_t skipped = 0;
    EXPECT_EQ(errorMessage(m.wave.setSamplePos(0)), "");
    EXPECT_EQ(errorMessage(m.wave.readSamples(&p, 10, &got)), "");
    // Skipping counts from the current position: 10 frames read plus 20000 skipped make frame
    // 20010 the next one.
    EXPECT_EQ(errorMessage(m.wave.skipSamples(20000, &skipped)), "");
    EXPECT_EQ(skipped, 20000u);
    EXPECT_EQ(errorMessage(m.wave.readSamples(&p, 1, &got)), "");
    EXPECT_EQ(out[0], (20010 & 0x7FFF) / 32768.0);
    EXPECT_EQ(errorMessage(m.wave.skipSamples(0, &skipped)), "");
    EXPECT_EQ(skipped, 0u);
    // The single frame read above moved the position to 20011, so a skip of 100000 is cut to the
    // 19989 frames that are left. A further skip then reports kEndOfData, as a read does.
    EXPECT_EQ(errorMessage(m.wave.skipSamples(100000, &skipped)), "");
    EXPECT_EQ(skipped, 40000u - 20011u);
    EXPECT_EQ(errorMessage(m.wave.skipSamples(1, &skipped)), "");
    EXPECT_EQ(skipped, CWaveFile::kEndOfData);
}

// --- Metadata ----------------------------------------------------------------------------------------

TEST(CWaveFileRead, CuePointsLabelsAndRegions) {
    Bytes cue;
    // The count is followed by three cue points. The second refers to "slnt" instead of "data" and
    // must not become a marker, so two markers are expected, with ids 1 and 7.
    le32(cue, 3);
    append(cue, cuePoint(1, 0, "data", 0, 8));
    append(cue, cuePoint(2, 1, "slnt", 0, 4));
    append(cue, cuePoint(7, 2, "data", 0, 20));
    Bytes ltxt;
    // A ltxt body starts with the cue point id, the length in frames and a four-letter purpose.
    // "rgn " is the purpose that gives a marker its length.
    le32(ltxt, 7);
    le32(ltxt, 3);
    id4(ltxt, "rgn ");
    le32(ltxt, 0);
    le32(ltxt, 0);
    Bytes ltxtOther = ltxt;
    // The purpose starts at byte 8 of the body and the id at byte 0. The copy addresses marker 1
    // with another purpose, so the length of that marker has to stay 0.
    std::memcpy(ltxtOther.data() + 8, "note", 4);
    ltxtOther[0] = 1;
    // As the label of the unknown id 99 this text is passed over without an error, whereas the
    // same text for an existing marker makes open fail further down.
    Bytes huge(131073 + 4, 'x');
    MemoryWave m(riff({list("adtl", {labl(1, {'E', 'a', 'r', 'l', 'y', 0})}), // before its cue point: dropped
                       chunk("fmt ", fmtBody(1, 2, 44100, 4, 16)), chunk("cue ", cue),
                       list("adtl", {labl(1, {'A', 0}), labl(7, {'L', 'o', 'n', 'g', 0}), labl(99, huge),
                                     labl(7, {}), chunk("ltxt", ltxt), chunk("ltxt", ltxtOther)}),
                       chunk("data", Bytes(40, 0))}));
    ASSERT_EQ(m.open(), "");
    ASSERT_EQ(m.wave.markers.size(), 2);
    const qel::TWaveMarker& first = *m.wave.markers[0];
    const qel::TWaveMarker& second = *m.wave.markers[1];
    EXPECT_EQ(first.id, 1u);
    EXPECT_EQ(first.label.toStdString(), "A");
    EXPECT_EQ(first.sampleOffset, 2); // bytes / block align
    EXPECT_EQ(first.length, 0);
    EXPECT_EQ(second.id, 7u);
    EXPECT_EQ(second.position, 2u);
    // The cue point stores byte offset 20, and a frame takes 4 bytes, so the marker belongs at
    // frame 5.
    EXPECT_EQ(second.sampleOffset, 5);
    // An empty label for the same id follows the real one in the file and must not erase it.
    EXPECT_EQ(second.label.toStdString(), "Long");
    EXPECT_EQ(second.length, 3);

    MemoryWave longLabel(riff({chunk("fmt ", fmtBody(1, 1, 44100, 2, 16)),
                               chunk("cue ",
                                     [] {
                                         Bytes b;
                                         le32(b, 1);
                                         append(b, cuePoint(1, 0, "data", 0, 0));
                                         return b;
                                     }()),
                               list("adtl", {labl(1, huge)}), chunk("data", {0, 0})}));
    EXPECT_EQ(longLabel.open(), "Invalid or unsupported textual string detected (l=131077).");
    // The 3 bytes can't hold the 4-byte cue point id a label starts with. The file has no fmt or
    // data chunk either, but the damaged label is what gets reported.
    MemoryWave shortLabel(riff({list("adtl", {chunk("labl", {1, 0, 0})})}));
    EXPECT_EQ(shortLabel.open(), "Data composition error (left 3, required 4).");
}

TEST(CWaveFileRead, InfoTexts) {
    // The longest text that is accepted, 128 * 1024 bytes. It has no ending zero, and all of its
    // characters must arrive.
    Bytes atLimit(131072, 'a');
    MemoryWave m(riff({chunk("fmt ", fmtBody(1, 1, 44100, 2, 16)),
                       list("INFO", {chunk("INAM", {'a', 'b', 'c', 0, 0, 0}), chunk("IART", {'M', 'e', 0}),
                                     chunk("ISFT", {'s', 0}), chunk("ICMT", atLimit)}),
                       list("exif", {chunk("INAM", {'n', 'o', 0})}), chunk("data", {0, 0})}));
    ASSERT_EQ(m.open(), "");
    // The zeros after "abc" are cut off, and the INAM in the "exif" list that follows must not
    // overwrite the name, because texts are taken from lists of type INFO.
    EXPECT_EQ(m.wave.infoName.toStdString(), "abc");
    EXPECT_EQ(m.wave.infoSoftware.toStdString(), "s");
    EXPECT_EQ(m.wave.infoComment.length(), 131072);
    const auto* artist = m.wave.infoTags.find(qel::CString("IART"));
    ASSERT_NE(artist, nullptr);
    EXPECT_EQ(artist->value.toStdString(), "Me");

    // One byte over the limit is an error, not a shortened text, and the same limit applies to
    // AIFF annotations.
    Bytes tooLong(131073, 'a');
    MemoryWave bad(riff({list("INFO", {chunk("ICMT", tooLong)})}));
    EXPECT_EQ(bad.open(), "Invalid or unsupported textual string detected (l=131073).");
    MemoryWave aiffText(form("AIFF", {chunkBE("ANNO", tooLong)}));
    EXPECT_EQ(aiffText.open(), "Invalid or unsupported textual string detected (l=131073).");
}

TEST(CWaveFileRead, SamplerChunks) {
    const Bytes fmt = chunk("fmt ", fmtBody(1, 1, 44100, 2, 16));
    const Bytes data = chunk("data", {0, 0});
    // The arguments are the stated loop count, the stated length of the sampler data and the
    // number of loops really written, so the two counts can be made to disagree. The 3 announced
    // data bytes are added by hand after the loops.
    Bytes withData = smplBody(2, 3, 2);
    withData.insert(withData.end(), {9, 8, 7});
    MemoryWave m(riff({fmt, chunk("smpl", smplBody(1, 0, 1)), chunk("smpl", withData), data}));
    ASSERT_EQ(m.open(), "");
    ASSERT_NE(m.wave.sampler, nullptr);
    EXPECT_EQ(m.wave.sampler->midiUnityNote, 60u);
    // The file has two smpl chunks, with one loop and with two. Two loops instead of three show
    // that the second chunk replaces the first.
    ASSERT_EQ(m.wave.sampler->loops.size(), 2);
    EXPECT_EQ(m.wave.sampler->loops[1].start, 10u);
    EXPECT_EQ(m.wave.sampler->loops[1].end, 15u);
    ASSERT_EQ(m.wave.sampler->samplerData.size(), 3);
    EXPECT_EQ(m.wave.sampler->samplerData[2], 7);

    // 8192 loops are the most that is accepted; the first row below has one more.
    MemoryWave maxLoops(riff({fmt, chunk("smpl", smplBody(8192, 0, 8192)), data}));
    EXPECT_EQ(maxLoops.open(), "");
    // The first two bodies hold neither the loops nor the data they announce, yet the message is
    // about the count, so the limits must be checked before the remaining bytes. In the last row 4
    // loops of 24 bytes need 96, and one is there.
    expectErrors({
        {"8193 loops", riff({fmt, chunk("smpl", smplBody(8193, 0, 0)), data}),
         "Invalid or unsupported number of sample loops detected (c=8193)."},
        {"sampler data too long", riff({fmt, chunk("smpl", smplBody(0, 1048577, 0)), data}),
         "Invalid or unsupported sampler data detected (l=1048577)."},
        {"loops beyond the chunk", riff({fmt, chunk("smpl", smplBody(4, 0, 1)), data}),
         "Data composition error (left 24, required 96)."},
    });
}

// Builds the fixed part of a bext chunk, 602 bytes, followed by the coding history in whatever
// length is given. The fields have no lengths of their own, so each must have its exact size or
// all later ones shift.
Bytes bextBody(const std::string& history) {
    Bytes b;
    Bytes description(256, 0);
    std::memcpy(description.data(), "Desc", 4);
    append(b, description);
    Bytes originator(32, 'O'); // no terminator: all 32 bytes
    append(b, originator);
    b.insert(b.end(), 32, 0);
    // With its ending zero this text fills the 10 bytes of the date field, and the time below
    // fills its 8 bytes in the same way.
    text(b, "2024-01-0", true);
    text(b, "12:00:0", true);
    // The time reference is stored as two 32-bit halves, lower one first, which makes 0x189ABCDEF.
    le32(b, 0x89ABCDEF);
    le32(b, 0x1);
    le16(b, 2);
    b.insert(b.end(), 64, 0x55);
    // The reserved bytes that complete the fixed part; the history follows directly and ends with
    // the chunk, without a zero of its own.
    b.insert(b.end(), 190, 0);
    text(b, history, false);
    return b;
}

TEST(CWaveFileRead, BroadcastExtension) {
    const Bytes fmt = chunk("fmt ", fmtBody(1, 1, 44100, 2, 16));
    const Bytes data = chunk("data", {0, 0});
    MemoryWave m(riff({chunk("bext", bextBody("A=PCM\r\n")), fmt, data}));
    ASSERT_EQ(m.open(), "");
    ASSERT_NE(m.wave.bwfInfo, nullptr);
    EXPECT_EQ(m.wave.bwfInfo->description.toStdString(), "Desc");
    // The field is filled to its last byte without an ending zero, so the reader must stop at the
    // field's size and not run on into the next one.
    EXPECT_EQ(m.wave.bwfInfo->originator.length(), 32);
    EXPECT_EQ(m.wave.bwfInfo->originationDate.toStdString(), "2024-01-0");
    EXPECT_EQ(m.wave.bwfInfo->timeReference, 0x189ABCDEFull);
    EXPECT_EQ(m.wave.bwfInfo->version, 2u);
    EXPECT_EQ(m.wave.bwfInfo->umid[63], 0x55);
    EXPECT_EQ(m.wave.bwfInfo->codingHistory.toStdString(), "A=PCM\r\n");

    // With an empty history the chunk ends exactly after the fixed part, which is valid. One byte
    // less cuts into the reserved block, hence 189 of 190 in the message.
    MemoryWave exact(riff({chunk("bext", bextBody("")), fmt, data}));
    ASSERT_EQ(exact.open(), "");
    EXPECT_TRUE(exact.wave.bwfInfo->codingHistory.isEmpty());
    Bytes shortBody = bextBody("");
    shortBody.pop_back();
    MemoryWave tooShort(riff({chunk("bext", shortBody), fmt, data}));
    EXPECT_EQ(tooShort.open(), "Data composition error (left 189, required 190).");
}

// Takes 16-bit units, not code points, so a character above 0xFFFF would have to be passed as two
// surrogates.
void utf16(Bytes& b, std::initializer_list<uint32_t> units) {
    for (uint32_t u : units) le16(b, u);
}

TEST(CWaveFileRead, Wave64MarkersAndSummary) {
    Bytes markers;
    // The body starts with the number of markers. Each marker then has an id, a position, a length
    // and the size of its text in bytes, with a 32-bit zero after the id and after the text size;
    // the text follows as UTF-16.
    le32(markers, 2);
    le32(markers, 5);
    le32(markers, 0);
    le64(markers, 1000);
    // A negative length is not an error: the marker is kept and its length is expected as 0.
    le64(markers, uint64_t(-7));
    le32(markers, 6);
    le32(markers, 0);
    utf16(markers, {'A', 0xE9, 0x4E2D});
    le32(markers, 6);
    le32(markers, 0);
    le64(markers, 2000);
    le64(markers, 300);
    // An odd size for a UTF-16 text: the two letters use 4 of the 5 bytes, and the fifth still has
    // to be counted as part of the marker.
    le32(markers, 5);
    le32(markers, 0);
    utf16(markers, {'O', 'K'});
    markers.push_back('!'); // odd byte: not used
    Bytes summary;
    le32(summary, 1);
    id4(summary, "INAM");
    le32(summary, 6);
    // The text ends at the zero unit although its size covers 6 bytes, so the name is just "T".
    utf16(summary, {'T', 0, 'x'});
    MemoryWave m(wave64({w64Chunk(kW64Fmt, fmtBody(1, 1, 44100, 2, 16)), w64Chunk(kW64Marker, markers),
                         w64Chunk(kW64Summary, summary), w64Chunk(kW64Data, {0, 0})}));
    ASSERT_EQ(m.open(), "");
    ASSERT_EQ(m.wave.markers.size(), 2);
    const qel::CString& label = m.wave.markers[0]->label;
    // 0x4E2D does not fit into one byte, so this label needs wide storage, while the plain letters
    // of the second label are stored narrow.
    EXPECT_TRUE(label.isWide());
    ASSERT_EQ(label.length(), 3);
    EXPECT_EQ(label.charAt(1), 0xE9);
    EXPECT_EQ(label.charAt(2), 0x4E2D);
    EXPECT_EQ(m.wave.markers[0]->length, 0);
    EXPECT_EQ(m.wave.markers[0]->position, 1000u);
    EXPECT_EQ(m.wave.markers[1]->length, 300);
    EXPECT_EQ(m.wave.markers[1]->label.toStdString(), "OK");
    EXPECT_FALSE(m.wave.markers[1]->label.isWide());
    EXPECT_EQ(m.wave.infoName.toStdString(), "T");

    // The text size is one over the limit and no text follows at all. The size must be refused on
    // its own, before anything is read or reserved for it.
    Bytes hugeText;
    le32(hugeText, 1);
    id4(hugeText, "INAM");
    le32(hugeText, 131073);
    MemoryWave bad(wave64({w64Chunk(kW64Summary, hugeText)}));
    EXPECT_EQ(bad.open(), "Invalid or unsupported textual string detected (l=131073).");
}

// close clears the texts and the sampler record but leaves the format fields, so channelCount can
// still be read afterwards. Pointers taken from sampler must not be used after the call.
TEST(CWaveFileRead, CloseEmptiesTheMetadata) {
    MemoryWave m(riff({chunk("fmt ", fmtBody(1, 1, 44100, 2, 16)), list("INFO", {chunk("INAM", {'a', 0})}),
                       chunk("smpl", smplBody(0, 0, 0)), chunk("data", {0, 0})}));
    ASSERT_EQ(m.open(), "");
    EXPECT_EQ(errorMessage(m.wave.close()), "");
    EXPECT_TRUE(m.wave.infoName.isEmpty());
    EXPECT_EQ(m.wave.sampler, nullptr);
    EXPECT_EQ(m.wave.channelCount, 1);
}

} // namespace
