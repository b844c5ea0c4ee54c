/*
 * Streams interleaved float samples into a WAV file whose sizes are not known until the end.
 * open() lays down a 58-byte header with zeros in the three size fields, write() appends samples
 * and counts frames, and close() seeks back to fill the fields from that count. A failure goes
 * through fail(), which keeps the reason and closes the file, so later writes return false.
 */
#include "float_wave.h"

#include <cerrno>
#include <cstring>

namespace vst3host {

namespace {

constexpr uint32_t kFormatIeeeFloat = 3;
constexpr uint32_t kFmtBytes = 18;
// Offsets of the fields close() fills in.
constexpr long kRiffSizeAt = 4;
// 12 bytes of RIFF header, 8 of "fmt " chunk head, its 18 bytes, 8 of "fact" chunk head: 46. The
// data size then sits at 54 and the samples start at 58. A change to the header in open() must be
// matched here.
constexpr long kFactFramesAt = 12 + 8 + kFmtBytes + 8;
constexpr long kDataSizeAt = kFactFramesAt + 4 + 4;
constexpr uint64_t kHeaderBytes = uint64_t(kDataSizeAt) + 4;
constexpr uint64_t kRiffLimit = 0xFFFFFFFFu;

void put16(unsigned char*& p, uint32_t v) {
    *p++ = uint8_t(v);
    *p++ = uint8_t(v >> 8);
}
void put32(unsigned char*& p, uint32_t v) {
    put16(p, v & 0xFFFFu);
    put16(p, v >> 16);
}
void putTag(unsigned char*& p, const char* tag) {
    std::memcpy(p, tag, 4);
    p += 4;
}

} // namespace

// errno is read before fclose, which may change it; a zero errno is reported as EIO.
bool FloatWaveWriter::fail(const char* what) {
    errorText = std::string(what) + ": " + std::strerror(errno ? errno : EIO);
    if (file) std::fclose(file);
    file = nullptr;
    return false;
}

bool FloatWaveWriter::open(const std::string& path, uint32_t sampleRate, uint32_t channels) {
    close();
    errorText.clear();
    frames = 0;
    channelCount = channels;
    // 16383 channels is the most whose frame size, 65532 bytes, fits the 16-bit field.
    if (channels == 0 || channels > 0xFFFFu / 4) {
        errorText = "no channels to write";
        return false;
    }
    errno = 0;
    file = std::fopen(path.c_str(), "wb");
    if (!file) return fail("cannot create the file");
    unsigned char header[kHeaderBytes];
    unsigned char* p = header;
    putTag(p, "RIFF");
    put32(p, 0); // filled by close()
    putTag(p, "WAVE");
    putTag(p, "fmt ");
    put32(p, kFmtBytes);
    put16(p, kFormatIeeeFloat);
    put16(p, channels);
    put32(p, sampleRate);
    put32(p, sampleRate * channels * 4);
    put16(p, channels * 4);
    put16(p, 32);
    put16(p, 0); // extension size
    putTag(p, "fact");
    put32(p, 4);
    put32(p, 0); // frames, filled by close()
    putTag(p, "data");
    put32(p, 0); // filled by close()
    if (std::fwrite(header, 1, sizeof header, file) != sizeof header) return fail("cannot write the header");
    return true;
}

bool FloatWaveWriter::write(const float* interleaved, uint64_t count) {
    if (!file) return false;
    const uint64_t values = count * channelCount;
    if (kHeaderBytes + (frames + count) * channelCount * 4 > kRiffLimit) {
        errno = EFBIG;
        return fail("the file would pass the 4 GB limit of WAV");
    }
    // Little-endian floats, as the machines this runs on store them.
    errno = 0;
    if (std::fwrite(interleaved, sizeof(float), values, file) != values)
        return fail("cannot write the samples");
    frames += count;
    return true;
}

bool FloatWaveWriter::close() {
    // After a failure the file is already closed, so the kept error text makes this return false.
    if (!file) return errorText.empty();
    const uint64_t dataBytes = frames * channelCount * 4;
    unsigned char word[4];
    auto patch = [&](long at, uint32_t v) {
        unsigned char* p = word;
        put32(p, v);
        return std::fseek(file, at, SEEK_SET) == 0 && std::fwrite(word, 1, 4, file) == 4;
    };
    errno = 0;
    // The RIFF size leaves out the first 8 bytes: 100 stereo frames give 800 data bytes and a RIFF
    // size of 850.
    if (!patch(kRiffSizeAt, uint32_t(kHeaderBytes - 8 + dataBytes)) ||
        !patch(kFactFramesAt, uint32_t(frames)) || !patch(kDataSizeAt, uint32_t(dataBytes)))
        return fail("cannot write the sizes");
    // fclose flushes buffered bytes, so a full disk may only show here.
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    if (!closed) {
        errorText = std::string("cannot close the file: ") + std::strerror(errno ? errno : EIO);
        return false;
    }
    return true;
}

} // namespace vst3host
