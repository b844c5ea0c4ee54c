// Writes the seed corpus of the sound-file reader: "good-*" files that open and "bad-*" files that
// must be refused with an error. Run it again after changing the seeds:
//   cmake --build build --target make_wave_corpus && build/Tests/Other/make_wave_corpus
//   Tests/Other/corpus/wavefile
#include "WaveBytes.h"

#include <cstdio>
#include <string>

using namespace wavetest;

namespace {

// A failed open or a short write is reported and the run goes on to the next seed. An empty array
// counts as written, since 0 bytes asked equals 0 bytes written, which leaves a file of length
// zero.
void save(const std::string& folder, const std::string& name, const Bytes& bytes) {
    const std::string path = folder + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::perror(path.c_str());
    if (f) std::fclose(f);
}

// Takes the top 16 bits of a 32-bit product that wraps, so the samples look irregular yet are the
// same on each run: 0, 0x9E37, 0x3C6E and so on.
Bytes samples16(int frames, int channels) {
    Bytes b;
    for (int i = 0; i < frames * channels; ++i) le16(b, uint32_t((i * 2654435761u) >> 16));
    return b;
}

// Ids count up from 1 in list order, and the labels in main refer to them by that number. The last
// field is a byte offset for 2-byte mono frames: position 5 gives 10.
Bytes cue(std::initializer_list<uint32_t> offsets) {
    Bytes b;
    le32(b, uint32_t(offsets.size()));
    uint32_t id = 1;
    for (uint32_t offset : offsets) append(b, cuePoint(id++, offset, "data", 0, offset * 2));
    return chunk("cue ", b);
}

// Sampler data is really written only below 1024 bytes. A larger count is a mere claim in the
// header, so a seed can announce 0x7FFFFFFF bytes and stay small.
Bytes smpl(uint32_t loops, uint32_t dataBytes, uint32_t loopsPresent) {
    return chunk("smpl", smplBody(loops, dataBytes, loopsPresent, dataBytes < 1024));
}

Bytes bext() {
    // The fields before the closing text add up to 602 bytes: 338 here, 10 for the three numbers
    // and 254 zeros. The text follows without a terminator, so its end is given by the chunk size
    // alone.
    Bytes b(256 + 32 + 32 + 10 + 8, 0);
    std::memcpy(b.data(), "Impulse", 7);
    le32(b, 1);
    le32(b, 0);
    le16(b, 1);
    b.insert(b.end(), 64 + 190, 0);
    text(b, "A=PCM,F=48000,W=16,M=mono\r\n", false);
    return chunk("bext", b);
}

Bytes w64Markers() {
    Bytes b;
    le32(b, 1);
    le32(b, 1);
    le32(b, 0);
    le64(b, 4);
    le64(b, 2);
    le32(b, 4);
    le32(b, 0);
    // The text is two 16-bit units, the second of which does not fit in 8 bits. The body comes to
    // 40 bytes, 64 with the chunk header, so w64Chunk adds no padding.
    le16(b, 'M');
    le16(b, 0x4E2D);
    return w64Chunk(kW64Marker, b);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const Bytes fmt16 = chunk("fmt ", fmtBody(1, 1, 48000, 2, 16));
    const Bytes data16 = chunk("data", samples16(16, 1));

    // Metadata stands on both sides of the samples, so a reader that stops at "data" misses the
    // INFO texts and the loop. "Tape" with its terminator is 5 bytes and also exercises the pad
    // byte.
    save(dir, "good-wave16-metadata.wav",
         riff({bext(), fmt16, cue({1, 5}),
               list("adtl", {labl(1, {'S', 't', 'a', 'r', 't', 0}), labl(2, {'E', 'n', 'd', 0})}), data16,
               list("INFO", {chunk("INAM", {'T', 'a', 'p', 'e', 0}), chunk("IART", {'X', 0})}),
               smpl(1, 2, 1)}));
    // The 48 data bytes make 8 frames, as a stereo frame of 24-bit samples takes 6.
    save(dir, "good-wave24-extensible-stereo.wav",
         riff({chunk("fmt ", fmtExtBody(2, 44100, 6, 24, 24, 3, kPCM)), chunk("data", Bytes(6 * 8, 0x11))}));
    save(dir, "good-wave-float.wav",
         riff({chunk("fmt ", fmtBody(3, 2, 44100, 8, 32)), chunk("data", Bytes(64, 0x3E))}));
    // Three data bytes are followed by a pad byte that the size field does not count.
    save(dir, "good-wave8-odd.wav",
         riff({chunk("fmt ", fmtBody(1, 1, 8000, 1, 8)), chunk("data", {1, 2, 3})}));
    {
        Bytes ds64;
        // The 64-bit sizes replace the two 32-bit fields set to 0xFFFFFFFF below. The first is
        // 104: "WAVE", the ds64 chunk (8 + 28), the format chunk (8 + 16), the data header and 32
        // sample bytes.
        le64(ds64, 4 + 36 + 24 + 8 + 32);
        le64(ds64, 32);
        le64(ds64, 16);
        le32(ds64, 0);
        save(dir, "good-rf64.wav",
             riff({chunk("ds64", ds64), fmt16, chunk("data", samples16(16, 1), 0xFFFFFFFF)}, 0xFFFFFFFF,
                  "RF64"));
    }
    save(dir, "good-wave64.w64",
         wave64({w64Chunk(kW64Fmt, fmtBody(1, 2, 48000, 4, 16)), w64Markers(),
                 w64Chunk(kW64Data, samples16(8, 2))}));
    save(dir, "good-aiff.aiff",
         form("AIFF", {chunkBE("COMM", commBody(1, 8, 16, 44100, nullptr)),
                       chunkBE("NAME", {'N', 'a', 'm', 'e'}), chunkBE("SSND", ssndBody(samples16(8, 1)))}));
    // samples16 writes the low byte first, which is the order "sowt" declares.
    save(dir, "good-aifc-sowt.aifc",
         form("AIFC", {chunkBE("COMM", commBody(2, 4, 16, 48000, "sowt")),
                       chunkBE("SSND", ssndBody(samples16(4, 2)))}));
    // With four equal bytes a sample reads the same in either byte order, about 0.75.
    save(dir, "good-aifc-fl32.aifc",
         form("AIFC", {chunkBE("COMM", commBody(1, 4, 32, 48000, "fl32")),
                       chunkBE("SSND", ssndBody(Bytes(16, 0x3F)))}));

    save(dir, "bad-empty", {});
    save(dir, "bad-riff-only", {'R', 'I', 'F', 'F'});
    // This seed and the next two set one argument of the format to zero and keep the data valid. A
    // zero block alignment or rate also zeroes the byte rate that fmtBody multiplies out.
    save(dir, "bad-zero-channels.wav", riff({chunk("fmt ", fmtBody(1, 0, 48000, 2, 16)), data16}));
    save(dir, "bad-zero-block-align.wav", riff({chunk("fmt ", fmtBody(1, 1, 48000, 0, 16)), data16}));
    save(dir, "bad-zero-rate.wav", riff({chunk("fmt ", fmtBody(1, 1, 0, 2, 16)), data16}));
    // The container size is raised as well, so the data chunk fits inside it and only the real end
    // of the file contradicts its size.
    save(dir, "bad-data-past-end.wav", riff({fmt16, chunk("data", samples16(4, 1), 0x7FFF0000)}, 0x7FFFFFFF));
    // 16 bytes cover "WAVE", the format chunk's header and 4 of its 16 body bytes, so the
    // container ends inside that chunk.
    save(dir, "bad-riff-size-small.wav", riff({fmt16, data16}, 16));
    save(dir, "bad-rf64-no-ds64.wav", riff({fmt16, data16}, 0xFFFFFFFF, "RF64"));
    {
        Bytes ds64;
        // Read as signed numbers, the two sizes are -16 and the lowest 64-bit value.
        le64(ds64, 0xFFFFFFFFFFFFFFF0ull);
        le64(ds64, 0x8000000000000000ull);
        save(dir, "bad-rf64-ds64-huge.wav", riff({chunk("ds64", ds64), fmt16, data16}, 0xFFFFFFFF, "RF64"));
    }
    // A Wave64 size includes the 24-byte header, so taking the header off a size of 0 goes below
    // zero.
    save(dir, "bad-wave64-chunk-below-24.w64",
         wave64({w64Chunk(kW64Fmt, fmtBody(1, 1, 48000, 2, 16)), w64Chunk(kW64Data, {}, 0)}));
    save(dir, "bad-wave64-chunk-negative.w64",
         wave64({w64Chunk(kW64Fmt, fmtBody(1, 1, 48000, 2, 16)),
                 w64Chunk(kW64Data, {}, 0x8000000000000010ull)}));
    // Over four billion loops are claimed and none is present; at 24 bytes each, their total does
    // not fit in 32 bits.
    save(dir, "bad-too-many-loops.wav", riff({fmt16, smpl(0xFFFFFFFF, 0, 0), data16}));
    save(dir, "bad-sampler-data.wav", riff({fmt16, smpl(0, 0x7FFFFFFF, 0), data16}));
    // The size field is true and the text is complete, so what must refuse this seed is a limit on
    // text length. 131073 is 128 KiB plus one.
    save(dir, "bad-info-text.wav", riff({fmt16, list("INFO", {chunk("ICMT", Bytes(131073, 'c'))}), data16}));
    {
        Bytes summary;
        le32(summary, 1);
        id4(summary, "INAM");
        // The length is so close to the 32-bit limit that adding 16 wraps it to 0, and no text
        // follows.
        le32(summary, 0xFFFFFFF0);
        save(dir, "bad-wave64-text.w64", wave64({w64Chunk(kW64Summary, summary)}));
    }
    {
        Bytes manyCues;
        le32(manyCues, 0xFFFFFFFF);
        save(dir, "bad-cue-count.wav", riff({fmt16, chunk("cue ", manyCues), data16}));
    }
    // 600 bytes is two short of the 602 that bext() writes before its text.
    save(dir, "bad-bext-short.wav", riff({chunk("bext", Bytes(600, 0)), fmt16, data16}));
    {
        // Built by hand because ssndBody would insert as many bytes as the offset says, which
        // would make the offset valid.
        Bytes ssnd;
        be32(ssnd, 100); // offset beyond the chunk
        be32(ssnd, 0);
        save(dir, "bad-aiff-ssnd-offset.aiff",
             form("AIFF", {chunkBE("COMM", commBody(1, 1, 16, 44100, nullptr)), chunkBE("SSND", ssnd)}));
    }
    save(dir, "bad-aiff-text.aiff", form("AIFF", {chunkBE("ANNO", Bytes(131073, 'a'))}));
    // One mono frame of 8 bytes agrees with the header, so the sample width is the field left to
    // object to.
    save(dir, "bad-aiff-64bit-int.aiff",
         form("AIFF",
              {chunkBE("COMM", commBody(1, 1, 64, 44100, nullptr)), chunkBE("SSND", ssndBody(Bytes(8, 0)))}));
    return 0;
}
