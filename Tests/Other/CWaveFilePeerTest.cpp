// Interoperability of qel::CWaveFile with real peers: files written by sox (and, for the two forms
// sox cannot write, by libsndfile) read sample for sample as libsndfile reads them; files written by
// our writer read back identically through libsndfile, metadata included.
#include "WavePeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using namespace wavetest;
using qel::CWaveFile;

// Converts a file with libsndfile into another format (the same samples, as doubles).
bool convertWithLibsndfile(const std::string& from, const std::string& to, int format) {
    // The source is decoded completely before the target is opened, so a source that libsndfile
    // can't read leaves no half-written target behind. PeerSound holds one vector per channel, and
    // the frame count is taken from the first, which relies on there being at least one channel
    // and on all having the same length.
    PeerSound sound = readWithLibsndfile(from);
    if (!sound.ok) return false;
    // For writing, libsndfile takes the channel count, rate and format from this struct, so all
    // three must be filled before sf_open. The zero initialisation keeps the remaining fields from
    // holding stack garbage.
    SF_INFO info{};
    info.channels = sound.channels;
    info.samplerate = sound.rate;
    info.format = format;
    SNDFILE* file = sf_open(to.c_str(), SFM_WRITE, &info);
    if (!file) return false;
    const size_t frames = sound.samples[0].size();
    // libsndfile writes frames with their channels side by side, while PeerSound keeps channels
    // apart. Channel c of frame f goes to f * channels + c, so in a stereo file the right sample
    // of frame 3 lands at index 7.
    std::vector<double> interleaved(frames * size_t(sound.channels));
    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < sound.channels; ++c)
            interleaved[f * size_t(sound.channels) + size_t(c)] = sound.samples[size_t(c)][f];
    // The result counts frames, not single values, which is why it is compared with frames and not
    // with interleaved.size(). A short write makes the function return false.
    const sf_count_t written = sf_writef_double(file, interleaved.data(), sf_count_t(frames));
    // Closing completes the header and flushes the file. It has to happen before returning,
    // because the caller opens the converted file straight away.
    sf_close(file);
    return written == sf_count_t(frames);
}

// One row says how to produce a file and what CWaveFile must report about it afterwards. The
// fields from channels on are expectations, except that channels also goes to sox as its -c
// option. The reader has no field named extensible; that flag is compared with whether channelMask
// is nonzero.
struct PeerCase {
    const char* name;
    std::vector<std::string> soxFormat; // sox output options
    const char* soxFile;                // file sox writes
    int convertTo;                      // libsndfile format to convert into, 0 to read sox's file
    const char* convertedFile;
    int channels;
    bool isFloat;
    int physicalBits;
    bool isLittleEndian;
    bool isWave64;
    bool isRF64;
    bool extensible;
};

// Each row goes through the same steps: sox synthesises a file, libsndfile optionally rewrites it,
// then libsndfile and CWaveFile both decode the result. The row checks the reported format, and
// the peer's samples serve as the reference for the data.
TEST(CWaveFilePeer, ReadsWhatSoxWritesAsLibsndfileDoes) {
    // clang-format off
    const std::vector<PeerCase> cases = {
        // name, sox output options, sox file, libsndfile conversion, converted file,
        // channels, float, physical bits, little-endian, Wave64, RF64, extensible
        {"WAVE 16-bit mono", {"-b", "16", "-e", "signed-integer"}, "a.wav", 0, "",
         1, false, 16, true, false, false, false},
        {"WAVE 24-bit mono", {"-b", "24", "-e", "signed-integer", "-t", "wavpcm"}, "b.wav", 0, "",
         1, false, 24, true, false, false, false},
        {"WAVE 32-bit float stereo", {"-b", "32", "-e", "floating-point"}, "c.wav", 0, "",
         2, true, 32, true, false, false, false},
        {"WAVE 8-bit stereo", {"-b", "8", "-e", "unsigned-integer"}, "d.wav", 0, "",
         2, false, 8, true, false, false, false},
        {"WAVE extensible 24-bit stereo", {"-b", "24", "-e", "signed-integer"}, "e.wav", 0, "",
         2, false, 24, true, false, false, true},
        {"Wave64 16-bit stereo", {"-b", "16", "-e", "signed-integer", "-t", "w64"}, "f.w64", 0, "",
         2, false, 16, true, true, false, false},
        {"AIFF 16-bit mono", {"-b", "16", "-e", "signed-integer"}, "g.aiff", 0, "",
         1, false, 16, false, false, false, false},
        {"AIFF 24-bit stereo", {"-b", "24", "-e", "signed-integer"}, "h.aiff", 0, "",
         2, false, 24, false, false, false, false},
        {"AIFC fl32 stereo", {"-b", "32", "-e", "floating-point", "-t", "aifc"}, "i.aifc", 0, "",
         2, true, 32, false, false, false, false},
        // sox 14.4 writes neither AIFC 'sowt' nor RF64: libsndfile converts sox's WAVE files.
        {"AIFC sowt 16-bit stereo", {"-b", "16", "-e", "signed-integer"}, "j.wav",
         SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, "j.aifc",
         2, false, 16, true, false, false, false},
        {"RF64 24-bit mono", {"-b", "24", "-e", "signed-integer"}, "k.wav",
         SF_FORMAT_RF64 | SF_FORMAT_PCM_24, "k.rf64",
         1, false, 24, true, false, true, true},
        {"RF64 32-bit float stereo", {"-b", "32", "-e", "floating-point"}, "l.wav",
         SF_FORMAT_RF64 | SF_FORMAT_FLOAT, "l.rf64",
         2, true, 32, true, false, true, true},
    };
    // clang-format on
    qel::test::TempDir folder("qel-wave");
    ASSERT_FALSE(folder.path().empty());
    // A failed ASSERT leaves the whole test, so later rows don't run after one. The EXPECT checks
    // on the format fields let the row go on to its sample comparison.
    for (const PeerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // sox reads its arguments by position: -n stands for an empty input, the options after it
        // describe the output file, and whatever follows the file name is an effect. That is why
        // the row's format options are inserted before the name and the synth words after it. -D
        // turns off dithering.
        std::vector<std::string> args = {"sox", "-D", "-n", "-r", "48000", "-c", std::to_string(c.channels)};
        args.insert(args.end(), c.soxFormat.begin(), c.soxFormat.end());
        args.push_back(folder.file(c.soxFile));
        // Two different tones so that the channels differ; a gain that keeps them below full scale.
        for (const char* a : {"synth", "0.3", "sine", "220-4400", "sine", "330", "vol", "0.9"})
            args.push_back(a);
        ASSERT_EQ(runProgram(args), 0) << "sox must be installed (Tools/setup-debian.sh)";
        std::string path = folder.file(c.soxFile);
        // A nonzero format means sox's file is just an intermediate; from here on path names the
        // converted file, so both readers look at the same bytes.
        if (c.convertTo) {
            ASSERT_TRUE(convertWithLibsndfile(path, folder.file(c.convertedFile), c.convertTo));
            path = folder.file(c.convertedFile);
        }

        const PeerSound peer = readWithLibsndfile(path);
        ASSERT_TRUE(peer.ok);
        CWaveFile wave;
        ASSERT_EQ(errorMessage(wave.open(qel::CString(path.c_str()))), "");
        EXPECT_EQ(wave.channelCount, c.channels);
        EXPECT_EQ(wave.sampleRate, 48000.0);
        EXPECT_EQ(wave.isFloat, c.isFloat);
        EXPECT_EQ(wave.physicalBits, c.physicalBits);
        EXPECT_EQ(wave.isLittleEndian, c.isLittleEndian);
        EXPECT_EQ(wave.isWave64, c.isWave64);
        EXPECT_EQ(wave.isRF64, c.isRF64);
        // A plain fmt chunk has no place for a speaker mask, so a nonzero mask shows that the
        // extensible form was read.
        EXPECT_EQ(wave.channelMask != 0, c.extensible);
        // This is an ASSERT because the sample comparison below makes sense only when both readers
        // agree on the length.
        ASSERT_EQ(wave.frameCount, int64_t(peer.samples[0].size()));
        // 0.3 seconds at 48000 frames per second give 14400 frames. The fixed number also catches
        // the case where both readers agree on a wrong length.
        EXPECT_EQ(wave.frameCount, 14400);
        std::string error;
        const auto ours = readAllFrames(wave, &error);
        ASSERT_EQ(error, "");
        // The doubles are compared for exact equality, with no tolerance, so CWaveFile must scale
        // integers to the same range as the peer reader does.
        EXPECT_EQ(ours, peer.samples);
        // Comparing the channels with each other shows that they were not both filled from the
        // same one. A mono result has no ours[1], hence the condition.
        if (c.channels == 2) {
            EXPECT_NE(ours[0], ours[1]);
        }
    }
}

// physicalBits is the stored sample size and decides which subtype libsndfile reports; realBits is
// the resolution used in it and sets the tolerance of the comparison. The "20-bit in 24" row is
// where the two differ. A nonzero channelMask asks for the extensible header, and 3 stands for
// front left and front right.
struct WriterCase {
    const char* name;
    bool isFloat;
    int32_t physicalBits;
    int32_t realBits;
    uint64_t channelMask;
    int sndfileSubtype;
};

// Writes `frames` frames of two test channels with the given format and returns the source.
std::vector<std::vector<double>> writeTestFile(const std::string& path, const WriterCase& c, int32_t frames,
                                               std::string* error) {
    // The format fields are set before create, which starts the file from them. On any failure the
    // function returns early with the text in *error, so the caller must check that string before
    // using the file; an empty string means that finish has succeeded too.
    CWaveFile wave;
    wave.isFloat = c.isFloat;
    wave.sampleRate = 44100.0;
    wave.channelCount = 2;
    wave.physicalBits = c.physicalBits;
    wave.realBits = c.realBits;
    // Bytes per frame for two channels: 24-bit samples give 2 * 24 / 8 = 6. The 20-bit row also
    // gets 6, since the stored size counts here and not the resolution.
    wave.blockAlign = 2 * c.physicalBits / 8;
    wave.channelMask = c.channelMask;
    std::vector<std::vector<double>> source(2, std::vector<double>(size_t(frames)));
    for (int32_t i = 0; i < frames; ++i) {
        // The left channel stays within ±0.8 and the right one between -0.75 and 0.25, so the two
        // planted values below are the sole ones beyond full scale. The different frequencies make
        // swapped channels show up.
        source[0][size_t(i)] = 0.8 * std::sin(i * 0.01);
        source[1][size_t(i)] = 0.5 * std::cos(i * 0.003) - 0.25;
    }
    // The planted values need frames to be at least 7, since index 6 is written below. Float
    // formats must keep both unchanged.
    source[0][5] = 1.5; // clipped in integer formats
    source[1][6] = -3.0;
    *error = errorMessage(wave.create(qel::CString(path.c_str())));
    if (!error->empty()) return source;
    // Written in uneven pieces so that buffer boundaries fall inside calls.
    for (int32_t done = 0; done < frames;) {
        // With 40000 frames this makes five calls of 7001 and a last one of 4995. The third call
        // covers frames 14002 to 21002 and so straddles 16,384; the fifth covers 28004 to 35004
        // and straddles 32,768.
        const int32_t n = std::min(frames - done, 7001);
        // writeSamples takes one pointer per channel and writes n frames from there, so both
        // pointers must move on by the frames already written.
        const double* pointers[2] = {source[0].data() + done, source[1].data() + done};
        *error = errorMessage(wave.writeSamples(pointers, n));
        if (!error->empty()) return source;
        done += n;
    }
    *error = errorMessage(wave.finish());
    return source;
}

// Each written file is decoded twice, by libsndfile and by CWaveFile. The two results must be
// identical, and then our result is measured against the source, which makes the peer's result
// hold to the same tolerance.
TEST(CWaveFilePeer, LibsndfileReadsWhatWeWrite) {
    const std::vector<WriterCase> cases = {
        {"8-bit", false, 8, 8, 0, SF_FORMAT_PCM_U8},
        {"16-bit", false, 16, 16, 0, SF_FORMAT_PCM_16},
        {"24-bit", false, 24, 24, 0, SF_FORMAT_PCM_24},
        {"32-bit", false, 32, 32, 0, SF_FORMAT_PCM_32},
        {"20-bit in 24", false, 24, 20, 0, SF_FORMAT_PCM_24},
        {"float 32", true, 32, 32, 0, SF_FORMAT_FLOAT},
        {"float 64", true, 64, 64, 0, SF_FORMAT_DOUBLE},
        {"extensible 24-bit", false, 24, 24, 3, SF_FORMAT_PCM_24},
        {"extensible float", true, 32, 32, 3, SF_FORMAT_FLOAT},
    };
    qel::test::TempDir folder("qel-wave");
    const int32_t frames = 40000; // more than two buffers of 16,384 frames
    for (const WriterCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(std::string(c.name) + ".wav");
        std::string error;
        const auto source = writeTestFile(path, c, frames, &error);
        ASSERT_EQ(error, "");

        const PeerSound peer = readWithLibsndfile(path);
        ASSERT_TRUE(peer.ok);
        // The container part depends on the mask alone: the two rows with mask 3 must be seen as
        // WAVEX and the others as plain WAV, including the 24-bit, 32-bit and float ones.
        EXPECT_EQ(peer.format, (c.channelMask ? SF_FORMAT_WAVEX : SF_FORMAT_WAV) | c.sndfileSubtype);
        EXPECT_EQ(peer.rate, 44100);
        ASSERT_EQ(peer.samples[0].size(), size_t(frames));

        CWaveFile wave;
        ASSERT_EQ(errorMessage(wave.open(qel::CString(path.c_str()))), "");
        const auto ours = readAllFrames(wave, &error);
        ASSERT_EQ(error, "");
        EXPECT_EQ(ours, peer.samples);

        // Within dither and rounding of the source; out-of-range values clip in integer formats.
        const double step = c.isFloat ? 0.0 : std::ldexp(1.0, 1 - c.realBits);
        // step is the distance between neighbouring integer levels in a range of -1 to 1: 2^-15
        // for 16 bits, 2^-19 for the 20-bit row. It is 0 for float, which turns the comparison
        // below into one for exact equality.
        for (size_t ch = 0; ch < 2; ++ch) {
            for (size_t i = 0; i < size_t(frames); ++i) {
                double expected = source[ch][i];
                // The highest positive level lies one step below 1, so for 16 bits the planted 1.5
                // is expected as 32767/32768, while -3.0 is expected as exactly -1.
                if (!c.isFloat) expected = std::clamp(expected, -1.0, 1.0 - step);
                // A 32-bit float file can't hold the full precision of the source, so the
                // expectation is rounded the same way. The 64-bit row compares the doubles
                // unrounded.
                if (c.isFloat && c.physicalBits == 32) expected = double(float(expected));
                ASSERT_NEAR(ours[ch][i], expected, 1.5 * step) << "channel " << ch << " frame " << i;
            }
        }
    }
}

TEST(CWaveFilePeer, MetadataRoundTrips) {
    qel::test::TempDir folder("qel-wave");
    const std::string path = folder.file("meta.wav");
    {
        // The inner scope destroys the writer before the file is opened again, so the checks below
        // rest on what reached the disk.
        CWaveFile wave;
        wave.sampleRate = 48000.0;
        wave.channelCount = 1;
        wave.physicalBits = 16;
        wave.realBits = 16;
        wave.blockAlign = 2;
        wave.infoName = "Tape Hiss";
        wave.infoEngineer = "Ana";
        wave.infoCopyright = "(c) Faldrin";
        wave.infoComment = "odd";
        wave.infoSoftware = "ZORVA";
        wave.setInfoTag("IART", "Someone");
        for (int i = 0; i < 3; ++i) {
            // addMarker hands back the new marker to be filled in place. Marker 1 has a length and
            // so describes a region, while marker 2 has neither length nor label, to show that a
            // bare marker survives as well.
            qel::TWaveMarker* m = wave.addMarker();
            m->id = uint64_t(i + 1);
            m->position = uint64_t(100 * i);
            m->chunkId = 0x61746164;
            m->sampleOffset = 100 * i;
            m->length = i == 1 ? 50 : 0;
            m->label = i == 0 ? "Start" : i == 1 ? "Loop" : "";
        }
        wave.sampler = new qel::TWaveSampler;
        wave.sampler->midiUnityNote = 60;
        // The loop spans the same 50 frames as the "Loop" marker at 100: a loop's end is its last
        // frame, hence 149, whereas a marker stores a length.
        wave.sampler->loops.add({1, 0, 100, 149, 0, 0});
        // A single byte makes the sampler chunk's body odd in length, so it needs the RIFF pad
        // byte for the chunks after it to be found.
        wave.sampler->samplerData.add(7);
        wave.bwfInfo = new qel::TWaveBWFInfo;
        wave.bwfInfo->description = "Impulse";
        wave.bwfInfo->originator = "Faldrin";
        wave.bwfInfo->originationDate = "2026-12-14";
        // The value needs more than 32 bits and has different halves, 1 and 2, so a lost or
        // swapped half is noticed here and in the peer's two fields below.
        wave.bwfInfo->timeReference = 0x100000002ull;
        ASSERT_EQ(errorMessage(wave.create(qel::CString(path.c_str()))), "");
        std::vector<double> silence(1000, 0.0);
        // writeSamples expects an array with one pointer per channel; for a mono file the address
        // of this one pointer is enough.
        const double* p = silence.data();
        ASSERT_EQ(errorMessage(wave.writeSamples(&p, 1000)), "");
        ASSERT_EQ(errorMessage(wave.finish()), "");
    }

    CWaveFile back;
    ASSERT_EQ(errorMessage(back.open(qel::CString(path.c_str()))), "");
    EXPECT_EQ(back.frameCount, 1000);
    EXPECT_EQ(back.infoName.toStdString(), "Tape Hiss");
    EXPECT_EQ(back.infoEngineer.toStdString(), "Ana");
    EXPECT_EQ(back.infoCopyright.toStdString(), "(c) Faldrin");
    EXPECT_EQ(back.infoComment.toStdString(), "odd");
    EXPECT_EQ(back.infoSoftware.toStdString(), "ZORVA");
    // find gives the entry or null, so the ASSERT must come before the value is read. The artist
    // has no field of its own in this test and travels through the general tag table.
    const auto* artist = back.infoTags.find(qel::CString("IART"));
    ASSERT_NE(artist, nullptr);
    EXPECT_EQ(artist->value.toStdString(), "Someone");
    ASSERT_EQ(back.markers.size(), 3);
    EXPECT_EQ(back.markers[0]->label.toStdString(), "Start");
    EXPECT_EQ(back.markers[1]->label.toStdString(), "Loop");
    EXPECT_EQ(back.markers[1]->length, 50);
    EXPECT_EQ(back.markers[2]->sampleOffset, 200);
    EXPECT_EQ(back.markers[2]->position, 200u);
    EXPECT_TRUE(back.markers[2]->label.isEmpty());
    ASSERT_NE(back.sampler, nullptr);
    EXPECT_EQ(back.sampler->midiUnityNote, 60u);
    ASSERT_EQ(back.sampler->loops.size(), 1);
    EXPECT_EQ(back.sampler->loops[0].start, 100u);
    EXPECT_EQ(back.sampler->loops[0].end, 149u);
    ASSERT_EQ(back.sampler->samplerData.size(), 1);
    ASSERT_NE(back.bwfInfo, nullptr);
    EXPECT_EQ(back.bwfInfo->description.toStdString(), "Impulse");
    EXPECT_EQ(back.bwfInfo->originationDate.toStdString(), "2026-12-14");
    EXPECT_EQ(back.bwfInfo->timeReference, 0x100000002ull);
    // The test set neither a version nor a coding history, so the writer supplied both. The
    // history's rate, word size and channel mode match the format chosen above.
    EXPECT_EQ(back.bwfInfo->version, 1u);
    EXPECT_EQ(back.bwfInfo->codingHistory.toStdString(), "A=PCM,F=48000,W=16,M=mono,T=ZORVA\r\n");

    // The peer sees the same metadata.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.frames, 1000);
    EXPECT_STREQ(sf_get_string(file, SF_STR_TITLE), "Tape Hiss");
    EXPECT_STREQ(sf_get_string(file, SF_STR_SOFTWARE), "ZORVA");
    EXPECT_STREQ(sf_get_string(file, SF_STR_ARTIST), "Someone");
    SF_CUES cues{};
    // The size argument tells libsndfile which struct it is filling. SF_TRUE means the file has
    // cue points; without that check the zeroed struct would be compared.
    ASSERT_EQ(sf_command(file, SFC_GET_CUE, &cues, sizeof cues), SF_TRUE);
    ASSERT_EQ(cues.cue_count, 3u);
    EXPECT_EQ(cues.cue_points[2].position, 200u);
    SF_INSTRUMENT instrument{};
    ASSERT_EQ(sf_command(file, SFC_GET_INSTRUMENT, &instrument, sizeof instrument), SF_TRUE);
    EXPECT_EQ(instrument.basenote, 60);
    ASSERT_EQ(instrument.loop_count, 1);
    EXPECT_EQ(instrument.loops[0].start, 100u);
    SF_BROADCAST_INFO broadcast{};
    ASSERT_EQ(sf_command(file, SFC_GET_BROADCAST_INFO, &broadcast, sizeof broadcast), SF_TRUE);
    // The description is a fixed-size array that need not end in a zero, so the seven characters
    // of the expected text are copied into a string first.
    EXPECT_STREQ(std::string(broadcast.description, 7).c_str(), "Impulse");
    EXPECT_EQ(broadcast.time_reference_high, 1u);
    EXPECT_EQ(broadcast.time_reference_low, 2u);
    sf_close(file);
}

} // namespace
