// Writer of qel::CWaveFile: the bytes of written files (layout, sizes, pads, metadata chunks, the RF64
// switch), sample conversion with dither, rounding and clipping, and the metadata copies.
#include "WavePeer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>

namespace {

using namespace wavetest;
using qel::CWaveFile;

// Each byte is widened to uint32_t before its shift, because a byte of 0x80 or more shifted left
// by 24 as a plain int would overflow. No bounds are checked here, so the caller must make sure
// that i + 3 is inside the buffer.
uint32_t at32(const Bytes& b, size_t i) {
    return uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 | uint32_t(b[i + 3]) << 24;
}
uint16_t at16(const Bytes& b, size_t i) {
    return uint16_t(b[i] | b[i + 1] << 8);
}
std::string idAt(const Bytes& b, size_t i) {
    return std::string(b.begin() + long(i), b.begin() + long(i) + 4);
}

// The block align follows from the physical size, not the real one: 2 channels of 24 bits give 2 *
// 24 / 8 = 6 bytes a frame. A test that needs an inconsistent format must therefore change the
// field after this call.
void setFormat(CWaveFile& wave, int32_t channels, int32_t physicalBits, int32_t realBits,
               bool isFloat = false) {
    wave.sampleRate = 44100.0;
    wave.channelCount = channels;
    wave.physicalBits = physicalBits;
    wave.realBits = realBits;
    wave.blockAlign = channels * physicalBits / 8;
    wave.isFloat = isFloat;
}

// Writes one channel's values as a mono file (or the same values to every channel) and returns the bytes.
Bytes writeFile(CWaveFile& wave, const std::string& path, const std::vector<double>& values) {
    // EXPECT is used rather than ASSERT because a fatal assertion can only return from a void
    // function, and this one returns the bytes. After a failure here the later calls still run.
    EXPECT_EQ(errorMessage(wave.create(qel::CString(path.c_str()))), "");
    // Every channel points at the same buffer, so the count passed to writeSamples is frames, not
    // samples: ten values on a stereo file make ten frames. The channel count must be set before
    // this line.
    std::vector<const double*> pointers(size_t(wave.channelCount), values.data());
    EXPECT_EQ(errorMessage(wave.writeSamples(pointers.data(), int32_t(values.size()))), "");
    EXPECT_EQ(errorMessage(wave.finish()), "");
    return readFileBytes(path);
}

// The offsets checked here carry the other tests: a 12-byte header, a 36-byte junk chunk, a
// 24-byte fmt chunk and the 8-byte data header put the first sample at byte 80. Ten stereo 16-bit
// frames add 40 bytes, giving 120 in all and a RIFF size of 120 - 8 = 112.
TEST(CWaveFileWrite, LayoutOfASmallFile) {
    qel::test::TempDir folder("qel-wave");
    CWaveFile wave;
    setFormat(wave, 2, 16, 16);
    const Bytes b = writeFile(wave, folder.file("a.wav"), std::vector<double>(10, 0.0));
    ASSERT_EQ(b.size(), 120u);
    EXPECT_EQ(idAt(b, 0), "RIFF");
    EXPECT_EQ(at32(b, 4), 112u);
    EXPECT_EQ(idAt(b, 8), "WAVE");
    // The 28 zero bytes hold room for the ds64 chunk, which has the same size and takes this place
    // in an RF64 file, so nothing after it has to move.
    EXPECT_EQ(idAt(b, 12), "junk");
    EXPECT_EQ(at32(b, 16), 28u);
    EXPECT_EQ(Bytes(b.begin() + 20, b.begin() + 48), Bytes(28, 0));
    EXPECT_EQ(idAt(b, 48), "fmt ");
    EXPECT_EQ(at32(b, 52), 16u);
    EXPECT_EQ(at16(b, 56), 1u);      // PCM
    EXPECT_EQ(at16(b, 58), 2u);      // channels
    EXPECT_EQ(at32(b, 60), 44100u);  // rate
    EXPECT_EQ(at32(b, 64), 176400u); // bytes per second
    EXPECT_EQ(at16(b, 68), 4u);      // block align
    EXPECT_EQ(at16(b, 70), 16u);     // bits
    EXPECT_EQ(idAt(b, 72), "data");
    EXPECT_EQ(at32(b, 76), 40u);

    CWaveFile odd;
    setFormat(odd, 1, 8, 8);
    const Bytes o = writeFile(odd, folder.file("b.wav"), {0.0, 0.5, -0.5});
    // Three 8-bit samples leave the data chunk odd. Its own size stays 3, while the pad byte
    // counts in the RIFF size: 84 - 8 = 76.
    ASSERT_EQ(o.size(), 80u + 3u + 1u);
    EXPECT_EQ(at32(o, 76), 3u);
    EXPECT_EQ(o.back(), 0); // pad byte
    EXPECT_EQ(at32(o, 4), uint32_t(o.size() - 8));
}

TEST(CWaveFileWrite, RoundsDithersAndClips) {
    qel::test::TempDir folder("qel-wave");
    CWaveFile wave;
    setFormat(wave, 1, 16, 16);
    // Eight special values come first, so the zeros used for the dither statistics start at index
    // 8.
    std::vector<double> values = {1.0, -1.0, 2.0, -5.0, NAN, INFINITY, -INFINITY, 1e300};
    for (int i = 0; i < 2000; ++i) values.push_back(0.0);
    const Bytes b = writeFile(wave, folder.file("c.wav"), values);
    auto sample = [&](size_t i) { return int16_t(at16(b, 80 + 2 * i)); };
    EXPECT_EQ(sample(0), 32767);
    // At a scale of 32768, dither can lift -32768 by one step but cannot push it below the
    // clipping limit, so two results are valid. For 1.0 the dithered value stays above 32767 and
    // clips to one result.
    EXPECT_TRUE(sample(1) == -32768 || sample(1) == -32767) << sample(1);
    EXPECT_EQ(sample(2), 32767);
    EXPECT_EQ(sample(3), -32768);
    EXPECT_EQ(sample(4), 0); // not a number: silence
    EXPECT_EQ(sample(5), 32767);
    EXPECT_EQ(sample(6), -32768);
    EXPECT_EQ(sample(7), 32767);
    int counts[3] = {0, 0, 0};
    for (size_t i = 8; i < values.size(); ++i) {
        const int s = sample(i);
        // The assertion has to be fatal, since s + 1 indexes the three-element array on the next
        // line.
        ASSERT_TRUE(s >= -1 && s <= 1) << s;
        ++counts[s + 1];
    }
    // Triangular dither over (-1, 1) rounds to 0 three times in four, to -1 and +1 once in eight each.
    EXPECT_NEAR(counts[1] / 2000.0, 0.75, 0.05);
    // With 2000 samples the standard deviation of this share is about 0.0074, so a tolerance of
    // 0.04 is over five deviations wide and random dither should hardly ever fail it. The 0.05 for
    // the middle share is similar.
    EXPECT_NEAR(counts[0] / 2000.0, 0.125, 0.04);
    EXPECT_NEAR(counts[2] / 2000.0, 0.125, 0.04);
}

TEST(CWaveFileWrite, TwentyBitsInTwentyFour) {
    qel::test::TempDir folder("qel-wave");
    CWaveFile wave;
    setFormat(wave, 1, 24, 20);
    const Bytes b = writeFile(wave, folder.file("d.wav"), {0.5, -0.25});
    // The bits field carries the real depth, 20, although each sample takes three bytes.
    EXPECT_EQ(at16(b, 70), 20u);
    for (size_t i = 0; i < 2; ++i) {
        // The three bytes are loaded into the top of a 32-bit word and shifted back down as a
        // signed value, which extends the sign. For -0.25 the undithered sample is -131072 * 16 =
        // -2097152, stored as 00 00 E0. The low four bits must be zero, and dividing by 16 returns
        // to 20-bit steps, where dither may move the result by one.
        const int32_t v = int32_t(uint32_t(b[80 + 3 * i]) << 8 | uint32_t(b[81 + 3 * i]) << 16 |
                                  uint32_t(b[82 + 3 * i]) << 24) >>
                          8;
        EXPECT_EQ(v & 0xF, 0) << "shifted into the top bits";
        EXPECT_NEAR(v / 16.0, (i == 0 ? 0.5 : -0.25) * 524288.0, 1.0);
    }
}

TEST(CWaveFileWrite, ExtensibleFormatChunk) {
    qel::test::TempDir folder("qel-wave");
    CWaveFile wave;
    setFormat(wave, 2, 32, 32, true);
    wave.channelMask = 3;
    const Bytes b = writeFile(wave, folder.file("e.wav"), {0.25});
    // The extensible form is the 16 plain bytes, a 2-byte extension size and the 22 bytes it
    // announces. The chunk is 24 bytes longer than the plain one, so samples do not start at byte
    // 80 in this file.
    EXPECT_EQ(at32(b, 52), 40u);
    EXPECT_EQ(at16(b, 56), 0xFFFEu);
    EXPECT_EQ(at16(b, 72), 22u);
    EXPECT_EQ(at16(b, 74), 32u);
    EXPECT_EQ(at32(b, 76), 3u);
    EXPECT_EQ(at32(b, 80), 3u); // IEEE float sub-format
    EXPECT_EQ(at16(b, 84), 0u);
    EXPECT_EQ(at16(b, 86), 0x10u);
}

TEST(CWaveFileWrite, RefusesFormatsThatDoNotFitTheFrame) {
    qel::test::TempDir folder("qel-wave");
    CWaveFile wave;
    setFormat(wave, 2, 16, 16);
    wave.blockAlign = 2; // two 16-bit samples cannot fit
    EXPECT_EQ(errorMessage(wave.create(qel::CString(folder.file("f.wav").c_str()))),
              "Unsupported format for writing (channels 2, block align 2, bits 16).");
    // Calling setFormat again also restores a block align that fits, 1 * 16 / 8 = 2, so only the
    // real depth of 17 bits in a 16-bit sample is left to refuse.
    setFormat(wave, 1, 16, 17);
    EXPECT_EQ(errorMessage(wave.create(qel::CString(folder.file("f.wav").c_str()))),
              "Unsupported real bit depth '17' (physical '16').");
}

qel::TWaveMarker* marker(CWaveFile& wave, uint64_t id, int64_t position, const char* label,
                         int64_t length = 0) {
    qel::TWaveMarker* m = wave.addMarker();
    m->id = id;
    // A negative position wraps to a huge unsigned number here, while sampleOffset keeps the sign.
    // The -5 marker thus checks that the writer clamps to the start and not to the last frame.
    m->position = uint64_t(position);
    m->chunkId = 0x61746164;
    m->sampleOffset = position;
    m->length = length;
    m->label = label;
    return m;
}

// Offset of the first chunk with this id at or after `from`, walking the top-level chunks.
size_t findChunk(const Bytes& b, const std::string& id, size_t from = 12) {
    // The bound guarantees that the id and the size can be read. `from` must itself be the start
    // of a chunk; the default of 12 skips the RIFF header and the WAVE id.
    for (size_t i = from; i + 8 <= b.size();) {
        if (idAt(b, i) == id) return i;
        // An odd chunk is followed by a pad byte that its size leaves out: a size of 3 moves on by
        // 8 + 3 + 1 = 12.
        i += 8 + at32(b, i + 4) + (at32(b, i + 4) & 1);
    }
    return std::string::npos;
}

TEST(CWaveFileWrite, MarkerPositionsAndLabels) {
    qel::test::TempDir folder("qel-wave");
    CWaveFile wave;
    setFormat(wave, 1, 16, 16);
    marker(wave, 1, -5, "Four");
    marker(wave, 2, 1000, "Fives", 10);
    marker(wave, 3, 3, "", -4);
    const Bytes b = writeFile(wave, folder.file("g.wav"), std::vector<double>(10, 0.0));
    const size_t cue = findChunk(b, "cue ");
    ASSERT_NE(cue, std::string::npos);
    // The body is a 4-byte count and 24 bytes for each point, so the points start at cue + 12, cue
    // + 36 and cue + 60.
    EXPECT_EQ(at32(b, cue + 4), 4u + 3u * 24u);
    EXPECT_EQ(at32(b, cue + 8), 3u);
    EXPECT_EQ(at32(b, cue + 12 + 4), 0u);   // -5 -> 0
    EXPECT_EQ(at32(b, cue + 36 + 4), 9u);   // beyond the end -> last frame
    EXPECT_EQ(at32(b, cue + 36 + 20), 18u); // sample offset in bytes
    EXPECT_EQ(at32(b, cue + 60 + 4), 3u);
    const size_t list = findChunk(b, "LIST", cue);
    ASSERT_NE(list, std::string::npos);
    EXPECT_EQ(idAt(b, list + 8), "adtl");
    // One region (the negative length is not one), then three labels.
    EXPECT_EQ(idAt(b, list + 12), "ltxt");
    EXPECT_EQ(at32(b, list + 16), 20u);
    // The region keeps its length of 10 even though its position was pulled back from 1000 to
    // frame 9.
    EXPECT_EQ(at32(b, list + 24), 10u);
    // The ltxt chunk takes 8 + 20 = 28 bytes. Each label body is a 4-byte id, the text and a
    // terminating zero, so the empty label still has a body of 5 bytes.
    size_t labl = list + 12 + 28;
    EXPECT_EQ(idAt(b, labl), "labl");
    EXPECT_EQ(at32(b, labl + 4), 9u); // "Four": 4 + 5, then a pad byte
    labl += 8 + 9 + 1;
    EXPECT_EQ(at32(b, labl + 4), 10u); // "Fives": no pad byte
    labl += 8 + 10;
    EXPECT_EQ(at32(b, labl + 4), 5u);
    // The LIST size counts the pad bytes inside it, the last one included: 4 + 28 + 18 + 18 + 14 =
    // 82.
    EXPECT_EQ(at32(b, list + 4), uint32_t(labl + 8 + 5 + 1 - list - 8));
}

// Clamping to the last frame would give -1 when there are no frames, so marker positions, byte
// offsets and both loop ends must become 0 instead.
TEST(CWaveFileWrite, MarkersOfAnEmptyFileStayAtZero) {
    qel::test::TempDir folder("qel-wave");
    CWaveFile wave;
    setFormat(wave, 2, 24, 24);
    marker(wave, 1, 0, "a");
    marker(wave, 2, 500, "b");
    wave.sampler = new qel::TWaveSampler;
    wave.sampler->loops.add({1, 0, 10, 20, 0, 0});
    const Bytes b = writeFile(wave, folder.file("h.wav"), {});
    const size_t cue = findChunk(b, "cue ");
    ASSERT_NE(cue, std::string::npos);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(at32(b, cue + 12 + 24 * size_t(i) + 4), 0u);
        EXPECT_EQ(at32(b, cue + 12 + 24 * size_t(i) + 20), 0u);
    }
    const size_t smpl = findChunk(b, "smpl");
    ASSERT_NE(smpl, std::string::npos);
    // Loops follow 36 fixed bytes of the smpl body; within a loop the start is at 8 and the end at
    // 12.
    EXPECT_EQ(at32(b, smpl + 8 + 36 + 8), 0u);
    EXPECT_EQ(at32(b, smpl + 8 + 36 + 12), 0u);
}

TEST(CWaveFileWrite, InfoItems) {
    qel::test::TempDir folder("qel-wave");
    CWaveFile wave;
    setFormat(wave, 1, 16, 16);
    wave.infoName = "Name";
    wave.infoComment = "";
    wave.infoEngineer.assignWide(L"\u4E2D");
    wave.setInfoTag("IART", "Artist");
    const Bytes b = writeFile(wave, folder.file("i.wav"), {0.0});
    const size_t list = findChunk(b, "LIST");
    ASSERT_NE(list, std::string::npos);
    EXPECT_EQ(idAt(b, list + 8), "INFO");
    EXPECT_EQ(idAt(b, list + 12), "INAM");
    EXPECT_EQ(at32(b, list + 16), 5u);
    EXPECT_EQ(b[list + 20 + 5], 0); // pad
    EXPECT_EQ(idAt(b, list + 26), "IART");
    EXPECT_EQ(at32(b, list + 30), 7u);
    // Only two items fit this sum: INAM with 8 + 5 + 1 bytes and IART with 8 + 7 + 1. The empty
    // comment and the engineer's U+4E2D leave no item, and the second file shows that no LIST
    // chunk is written when nothing else is set.
    EXPECT_EQ(at32(b, list + 4), 4u + 14u + 16u);

    CWaveFile bare;
    setFormat(bare, 1, 16, 16);
    bare.infoEngineer.assignWide(L"\u4E2D");
    const Bytes nothing = writeFile(bare, folder.file("j.wav"), {0.0});
    EXPECT_EQ(findChunk(nothing, "LIST"), std::string::npos);
}

// The first bytes of a file finished at `size` bytes: four frames, the rest left sparse before them.
Bytes finishedAtSize(const std::string& path, uint64_t size) {
    CWaveFile wave;
    setFormat(wave, 1, 16, 16);
    EXPECT_EQ(errorMessage(wave.create(qel::CString(path.c_str()))), "");
    const double values[4] = {0.0, 0.0, 0.0, 0.0};
    const double* p = values;
    EXPECT_EQ(errorMessage(wave.writeSamples(&p, 4)), "");
    // The four buffered frames (8 bytes) are written by finish at the end of the grown file.
    EXPECT_EQ(truncate(path.c_str(), off_t(size - 8)), 0);
    // Growing the file by path does not move the writer, so its position is set to the new end.
    // The 8 buffered bytes then bring the file to exactly `size`.
    EXPECT_EQ(errorMessage(wave.fileWriter.setPosition(size - 8)), "");
    EXPECT_EQ(errorMessage(wave.finish()), "");
    Bytes head(128);
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_EQ(::read(fd, head.data(), head.size()), ssize_t(head.size()));
    ::close(fd);
    return head;
}

TEST(CWaveFileWrite, SwitchesToRF64AboveTheRiffSize) {
    qel::test::TempDir folder("qel-wave");
    // 0xFFFFFFFE is the largest RIFF size still written directly, since 0xFFFFFFFF marks a size
    // held in ds64. The ull suffix keeps the addition of 8 from wrapping in 32 bits.
    const Bytes riff = finishedAtSize(folder.file("k.wav"), 0xFFFFFFFEull + 8);
    EXPECT_EQ(idAt(riff, 0), "RIFF");
    EXPECT_EQ(at32(riff, 4), 0xFFFFFFFEu);
    EXPECT_EQ(idAt(riff, 12), "junk");
    EXPECT_EQ(at32(riff, 76), 8u);

    const Bytes rf64 = finishedAtSize(folder.file("l.wav"), 0xFFFFFFFFull + 8);
    EXPECT_EQ(idAt(rf64, 0), "RF64");
    EXPECT_EQ(at32(rf64, 4), 0xFFFFFFFFu);
    EXPECT_EQ(idAt(rf64, 12), "ds64");
    EXPECT_EQ(at32(rf64, 16), 28u);
    EXPECT_EQ(at32(rf64, 20), 0xFFFFFFFFu); // RIFF size, low then high half
    EXPECT_EQ(at32(rf64, 24), 0u);
    // The data size comes from the frames written, 4 * 2 bytes, not from the length of the grown
    // file. The 32-bit field at byte 76 holds the marker all the same, once the file is RF64.
    EXPECT_EQ(at32(rf64, 28), 8u); // data size
    EXPECT_EQ(at32(rf64, 36), 4u); // frames
    EXPECT_EQ(at32(rf64, 76), 0xFFFFFFFFu);
}

TEST(CWaveFileWrite, CopiesRescaleToTheNewRate) {
    CWaveFile source;
    source.sampleRate = 44100.0;
    marker(source, 1, 44100, "x", 441);
    marker(source, 2, 1, "y");
    source.sampler = new qel::TWaveSampler;
    source.sampler->loops.add({1, 0, 44100, 88200, 0, 0});
    source.bwfInfo = new qel::TWaveBWFInfo;
    source.bwfInfo->timeReference = 441000;
    source.bwfInfo->description = "d";
    source.infoName = "n";
    source.setInfoTag("IART", "a");

    CWaveFile copy;
    // The target rate must be set before copyMetadata, which scales by 48000 / 44100: 44100
    // becomes 48000, the length 441 becomes 480, and position 1 gives 1.088, stored as 1.
    copy.sampleRate = 48000.0;
    copy.copyMetadata(source);
    copy.copyInfo(source);
    ASSERT_EQ(copy.markers.size(), 2);
    EXPECT_EQ(copy.markers[0]->position, 48000u);
    EXPECT_EQ(copy.markers[0]->sampleOffset, 48000);
    EXPECT_EQ(copy.markers[0]->length, 480);
    EXPECT_EQ(copy.markers[0]->label.toStdString(), "x");
    EXPECT_EQ(copy.markers[1]->position, 1u);
    EXPECT_EQ(copy.sampler->loops[0].end, 96000u);
    EXPECT_EQ(copy.bwfInfo->timeReference, 480000u);
    EXPECT_EQ(copy.bwfInfo->description.toStdString(), "d");
    EXPECT_EQ(copy.infoName.toStdString(), "n");
    EXPECT_NE(copy.infoTags.find(qel::CString("IART")), nullptr);

    CWaveFile unknownRate; // no usable rate: positions are copied unchanged
    unknownRate.sampleRate = 48000.0;
    // A source rate of 0 gives no ratio to scale by. The marker is still at 44100 in the source,
    // so the first copy did not change it.
    source.sampleRate = 0.0;
    unknownRate.copyMetadata(source);
    EXPECT_EQ(unknownRate.markers[0]->position, 44100u);
}

} // namespace
