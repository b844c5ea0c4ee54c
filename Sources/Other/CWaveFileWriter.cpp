// Writer half of qel::CWaveFile: format and metadata copies, creating a RIFF/WAVE file, dithered
// sample conversion and finishing (trailing chunks, sizes, RF64 switch).
#include "Other/CWaveFile.h"
#include "Other/CWaveFileInternal.h"

#include <cmath>
#include <cstring>

namespace qel {

using namespace wave;

namespace {

// Bytes of one chunk body (or a run of chunks), assembled in memory and written in one piece.
class CChunkBytes {
public:
    void put8(uint8_t v) { bytes.add(v); }
    // Only the low 16 bits of the argument are kept, and the low byte goes first: 0xFFFE is stored
    // as FE FF. The wide parameter lets callers pass uint32_t expressions without a cast.
    void put16(uint32_t v) {
        put8(uint8_t(v));
        put8(uint8_t(v >> 8));
    }
    // Bits above 31 are dropped silently, so a caller whose value may be larger has to mask, clamp
    // or test it first.
    void put32(uint64_t v) {
        put16(uint32_t(v & 0xFFFF));
        put16(uint32_t((v >> 16) & 0xFFFF));
    }
    void put64(uint64_t v) {
        put32(v & 0xFFFFFFFFu);
        put32(v >> 32);
    }
    // fourCC puts the first character in the lowest byte, so the little-endian put32 stores the
    // characters in reading order.
    void putId(const char (&id)[5]) { put32(fourCC(id)); }
    // Grows the array first and then copies into the new tail. An empty block skips memcpy,
    // because its data pointer may be null, as with a sampler record that carries no extra data.
    void putBytes(const void* data, int32_t n) {
        const int32_t at = bytes.size();
        bytes.setCountZeroed(at + n);
        if (n > 0) std::memcpy(bytes.data + at, data, size_t(n));
    }
    void putZeros(int32_t n) { bytes.setCountZeroed(bytes.size() + n); }
    // The text's characters as bytes (8-bit form; characters above 255 become '?'), no terminator.
    void putText(const CString& text, int32_t maxBytes = INT32_MAX) {
        const int32_t n = text.length() < maxBytes ? text.length() : maxBytes;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t c = text.charAt(i);
            put8(c >= 0 && c <= 255 ? uint8_t(c) : uint8_t('?'));
        }
    }
    // A text in a zero-filled field of fixed width, cut to the width when longer.
    void putFixedText(const CString& text, int32_t width) {
        // The padding is computed from the bytes really added: "abc" in a field of 10 gives 3
        // characters and 7 zeros. A text that fills the width leaves no terminating zero.
        const int32_t at = bytes.size();
        putText(text, width);
        putZeros(width - (bytes.size() - at));
    }
    int32_t size() const { return bytes.size(); }

    CArray<uint8_t> bytes;
};

// A chunk: id, uint32_t body size, body, a zero pad byte after an odd body.
[[nodiscard]] CError* writeChunk(CFileWriter& writer, const char (&id)[5], const CChunkBytes& body) {
    // The size field counts the body without the pad byte: a 5-byte body is stored with size 5 but
    // takes 8 + 5 + 1 = 14 bytes. The pad keeps the next chunk on an even offset.
    CChunkBytes chunk;
    chunk.putId(id);
    chunk.put32(uint32_t(body.size()));
    chunk.putBytes(body.bytes.data, body.size());
    if (body.size() & 1) chunk.put8(0);
    QEL_TRY_AT(QEL_HERE_AS(kWaveFileSourcePath), writer.write(chunk.bytes.data, chunk.size()));
    return nullptr;
}

// A frame position for a cue point or loop: 0 when negative or when no frame was written, else at
// most the last frame written; saturated to 32 bits.
uint32_t clampPosition(int64_t position, int64_t framesWritten) {
    // With 100 frames written, position 500 becomes 99 and -3 becomes 0. Callers cast unsigned
    // positions to int64_t, so a value above INT64_MAX arrives negative and also ends up as 0.
    if (position < 0 || framesWritten <= 0) return 0;
    if (position > framesWritten - 1) position = framesWritten - 1;
    return position > int64_t(0xFFFFFFFFu) ? 0xFFFFFFFFu : uint32_t(position);
}

// Value rounded half away from zero and saturated to the signed 64-bit range; NaN gives 0.
int64_t toInt64(double v) {
    if (std::isnan(v)) return 0;
    const double r = roundHalfAway(v);
    // As a double this literal rounds up to 2^63, the first value that no longer fits. Testing
    // with >= keeps it away from the cast, which would be undefined for it.
    if (r >= 9223372036854775807.0) return INT64_MAX;
    if (r <= -9223372036854775808.0) return INT64_MIN;
    return int64_t(r);
}

// The rate rounded half away from zero, as a uint32_t field.
uint32_t rateField(double rate) {
    // 44100.5 becomes 44101; a negative rate or NaN becomes 0, and a rate beyond 32 bits
    // saturates.
    const int64_t r = toInt64(rate);
    return r < 0 ? 0 : r > int64_t(0xFFFFFFFFu) ? 0xFFFFFFFFu : uint32_t(r);
}

// Appends one INFO sub-chunk to the list body. Empty and wide texts are left out entirely. The tag
// is filled with spaces or cut to exactly four characters, since a different length would shift
// everything behind it.
void putInfoItem(CChunkBytes& items, const CString& tag, const CString& value) {
    if (value.isEmpty() || value.isWide()) return;
    for (int32_t i = 0; i < 4; ++i) items.put8(i < tag.length() ? uint8_t(tag.charAt(i)) : uint8_t(' '));
    items.put32(uint32_t(value.length() + 1));
    items.putText(value);
    items.put8(0);
    // The stored size includes the terminator but not the pad: "ab" has size 3 and gets one pad
    // byte, "abc" has size 4 and gets none.
    if ((value.length() + 1) & 1) items.put8(0);
}

// Overwrites every field of an existing record. The time reference is taken over unscaled;
// copyMetadata converts it afterwards.
void copyBWF(TWaveBWFInfo* to, const TWaveBWFInfo& from) {
    to->description = from.description;
    to->originator = from.originator;
    to->originatorReference = from.originatorReference;
    to->originationDate = from.originationDate;
    to->originationTime = from.originationTime;
    to->timeReference = from.timeReference;
    to->version = from.version;
    std::memcpy(to->umid, from.umid, sizeof to->umid);
    std::memcpy(to->loudnessAndReserved, from.loudnessAndReserved, sizeof to->loudnessAndReserved);
    to->codingHistory = from.codingHistory;
}

} // namespace

// --- Copies ----------------------------------------------------------------------------------------

void CWaveFile::setFormat(const CWaveFile& other) {
    // Only the sample layout is taken over; frame count, data position and metadata stay as they
    // are. Call this before copyMetadata, which needs this object's sample rate to rescale
    // positions.
    isFloat = other.isFloat;
    sampleRate = other.sampleRate;
    channelCount = other.channelCount;
    physicalBits = other.physicalBits;
    blockAlign = other.blockAlign;
    realBits = other.realBits;
    channelMask = other.channelMask;
}

void CWaveFile::copyInfo(const CWaveFile& other) {
    infoName = other.infoName;
    infoEngineer = other.infoEngineer;
    infoCopyright = other.infoCopyright;
    infoComment = other.infoComment;
    infoSoftware = other.infoSoftware;
    infoTags = other.infoTags;
}

// The other object must not be this one, because the own markers are deleted before the other's
// are read. Markers are replaced in any case, whereas the sampler and BWF records are replaced
// only when the other file has them.
void CWaveFile::copyMetadata(const CWaveFile& other) {
    // Positions move with the sampling rate; without two usable rates they are copied unchanged.
    double factor = sampleRate * (1.0 / other.sampleRate);
    // Going from 48000 to 96000 gives factor 2, so frame 1000 becomes 2000. The comparisons are
    // negated so that NaN, which fails each of them, also falls back to 1.
    if (!(other.sampleRate > 0.0) || !std::isfinite(factor) || !(factor > 0.0)) factor = 1.0;
    auto scaleSigned = [factor](int64_t v) { return toInt64(double(v) * factor); };
    auto scaleUnsigned = [factor](uint64_t v) {
        const double r = roundHalfAway(double(v) * factor);
        // The literal rounds to 2^64 as a double, so each value that would overflow the cast is
        // caught here. No test for negative values is needed, as the factor is positive and the
        // input unsigned.
        return r >= 18446744073709551615.0 ? UINT64_MAX : uint64_t(r);
    };

    markers.deleteAll();
    for (const TWaveMarker* source : other.markers) {
        TWaveMarker* marker = addMarker();
        marker->id = source->id;
        marker->position = scaleUnsigned(source->position);
        marker->chunkId = source->chunkId;
        marker->blockStart = scaleSigned(source->blockStart);
        marker->sampleOffset = scaleSigned(source->sampleOffset);
        marker->length = scaleSigned(source->length);
        marker->label = source->label;
    }
    if (other.sampler) {
        TWaveSampler* copy = new TWaveSampler;
        const TWaveSampler& from = *other.sampler;
        copy->manufacturer = from.manufacturer;
        copy->product = from.product;
        copy->samplePeriod = from.samplePeriod;
        copy->midiUnityNote = from.midiUnityNote;
        copy->midiPitchFraction = from.midiPitchFraction;
        copy->smpteFormat = from.smpteFormat;
        copy->smpteOffset = from.smpteOffset;
        copy->loops.setCountZeroed(from.loops.size());
        for (int32_t i = 0; i < from.loops.size(); ++i) {
            // Only start and end are frame positions and get rescaled; cue id, type, fraction and
            // play count pass through unchanged.
            TWaveSampleLoop loop = from.loops[i];
            loop.start = scaleUnsigned(loop.start);
            loop.end = scaleUnsigned(loop.end);
            copy->loops[i] = loop;
        }
        copy->samplerData.setCountZeroed(from.samplerData.size());
        if (from.samplerData.size() > 0) {
            std::memcpy(copy->samplerData.data, from.samplerData.data, size_t(from.samplerData.size()));
        }
        // This object owns its sampler record, so the old one is deleted once the copy is
        // complete. The BWF record below is replaced in the same way.
        delete sampler;
        sampler = copy;
    }
    if (other.bwfInfo) {
        TWaveBWFInfo* copy = new TWaveBWFInfo;
        copyBWF(copy, *other.bwfInfo);
        // The time reference counts samples, so it has to follow the rate like a marker position
        // to keep naming the same moment.
        copy->timeReference = scaleUnsigned(copy->timeReference);
        delete bwfInfo;
        bwfInfo = copy;
    }
}

// --- Creating --------------------------------------------------------------------------------------

// The frame layout must be the one the reader derives (bits per stored sample = block align x 8 /
// channels): any other could make the conversion write outside the frame buffer.
CError* CWaveFile::checkWriteFormat() {
    // The channel count is tested first, which protects the division further on. Stereo 24-bit
    // needs a block align of 6, as 6 * 8 / 2 = 24; a value of 7 gives 28 and is refused. 64-bit
    // samples are accepted only as floating point.
    const bool layoutOk = channelCount >= 1 && channelCount <= 256 && blockAlign > 0 &&
                          (physicalBits == 8 || physicalBits == 16 || physicalBits == 24 ||
                           physicalBits == 32 || (isFloat && physicalBits == 64)) &&
                          int64_t(blockAlign) * 8 / channelCount == physicalBits;
    if (!layoutOk) {
        return QEL_RAISE_AT(QEL_HERE_AS(kWaveFileSourcePath), kErrWaveWriteFormat, decimal(channelCount),
                            decimal(blockAlign), decimal(physicalBits));
    }
    QEL_TRY_AT(QEL_HERE_AS(kWaveFileSourcePath), checkFormat());
    return nullptr;
}

// Appends a line such as "A=PCM,F=48000,W=24,M=stereo" to the record itself, not just to the file,
// so each further create() on the same object adds another one. Requires bwfInfo to be set.
void CWaveFile::addCodingHistory() {
    CString line("A=PCM,F=");
    line += udecimal(rateField(sampleRate));
    line += ",W=";
    line += decimal(physicalBits);
    line += channelCount == 1 ? ",M=mono" : channelCount == 2 ? ",M=stereo" : ",M=multi";
    if (!infoSoftware.isEmpty()) {
        line += ",T=";
        line += infoSoftware;
    }
    line += "\r\n";
    bwfInfo->codingHistory += line;
}

// The fixed part is 602 bytes: 338 of text fields, 8 of time reference, 2 of version, 64 of UMID
// and 190 zeros. The coding history takes the rest of the chunk without a terminator, its length
// following from the chunk size.
CError* CWaveFile::writeWAVEbext() {
    CChunkBytes body;
    body.putFixedText(bwfInfo->description, 256);
    body.putFixedText(bwfInfo->originator, 32);
    body.putFixedText(bwfInfo->originatorReference, 32);
    body.putFixedText(bwfInfo->originationDate, 10);
    body.putFixedText(bwfInfo->originationTime, 8);
    body.put32(bwfInfo->timeReference & 0xFFFFFFFFu);
    body.put32(bwfInfo->timeReference >> 32);
    // The version is written as 1 whatever the record holds. The loudness fields belong to version
    // 2, so their area goes out as zeros and loudnessAndReserved is not used.
    body.put16(1);
    body.putBytes(bwfInfo->umid, 64);
    body.putZeros(190);
    body.putText(bwfInfo->codingHistory);
    QEL_TRY_AT(QEL_HERE_AS(kWaveFileSourcePath), writeChunk(fileWriter, "bext", body));
    return nullptr;
}

CError* CWaveFile::writeWAVEFormat() {
    // A non-zero channel mask alone selects the extensible form, with a 40-byte body; otherwise
    // the body is the plain 16 bytes.
    const bool extensible = channelMask != 0;
    const uint32_t rate = rateField(sampleRate);
    CChunkBytes body;
    body.put16(extensible ? 0xFFFE : isFloat ? 3 : 1);
    body.put16(uint32_t(channelCount));
    body.put32(rate);
    // Bytes per second, multiplied in 64 bits; only the low 32 bits fit the field. Stereo 24-bit
    // at 96000 Hz gives 6 * 96000 = 576000.
    body.put32(uint32_t(uint64_t(blockAlign) * rate));
    body.put16(uint32_t(blockAlign));
    body.put16(uint32_t(realBits));
    if (extensible) {
        const TWaveGUID& sub = isFloat ? kGuidSubtypeFloat : kGuidSubtypePCM;
        // Size of the extension that follows: 2 bytes of valid bits, 4 of channel mask and 16 of
        // subtype GUID.
        body.put16(22);
        body.put16(uint32_t(realBits));
        body.put32(channelMask & 0xFFFFFFFFu);
        body.put32(sub.data1);
        body.put16(sub.data2);
        body.put16(sub.data3);
        body.putBytes(sub.data4, 8);
    }
    QEL_TRY_AT(QEL_HERE_AS(kWaveFileSourcePath), writeChunk(fileWriter, "fmt ", body));
    return nullptr;
}

// Float output is neither scaled nor dithered, so nothing is prepared for it. For 20 real bits
// stored in 24, the scale is 2^19 = 524288 and the shift is 4.
void CWaveFile::initDither() {
    if (isFloat) return;
    sampleScale = std::ldexp(1.0, realBits - 1);
    sampleShift = physicalBits - realBits;
    while (ditherNoise.size() < channelCount) ditherNoise.add(CDenormNoise());
    // Each channel has its own generator, seeded again for every file. The array only grows, so
    // generators beyond the current channel count may remain from an earlier file.
    for (int32_t c = 0; c < channelCount; ++c) ditherNoise[c].seed();
}

CError* CWaveFile::create(const CString& name) {
    // The format is checked before the file is opened, so a refused format touches nothing on
    // disk. The later buffer size and sample conversion rely on this check.
    QEL_TRY_AT(QEL_HERE_AS(kWaveFileSourcePath), checkWriteFormat());
    QEL_TRY_AT(QEL_HERE_AS(kWaveFileSourcePath), fileWriter.open(name, false));
    isLittleEndian = true;
    isUnsigned8 = true;
    isWave64 = false;

    CChunkBytes header;
    header.putId("RIFF");
    // Placeholder for the RIFF size at offset 4, which finish() fills in once the length is known.
    header.put32(0);
    header.putId("WAVE");
    // Reserves 8 + 28 = 36 bytes at offset 12. If the file outgrows 32-bit sizes, finish()
    // overwrites exactly this space with a "ds64" chunk, so no sample data has to move.
    header.putId("junk");
    header.put32(28);
    header.putZeros(28);
    QEL_TRY_AT(QEL_HERE_AS(kWaveFileSourcePath), fileWriter.write(header.bytes.data, header.size()));
    if (bwfInfo) {
        // Must come before writeWAVEbext(), which writes the history as it stands at that moment.
        addCodingHistory();
        QEL_TRY_AT(QEL_HERE_AS(kWaveFileSourcePath), writeWAVEbext());
    }
    QEL_TRY_AT(QEL_HERE_AS(kWaveFileSourcePath), writeWAVEFormat());

    uint64_t position = 0;
    QEL_TRY_AT(QEL_HERE_AS(kWaveFileSourcePath), fileWriter.getPosition(&position));
    // While writing, dataOffset is the position of the "data" id, not of the first sample;
    // finish() relies on this when it patches the size at dataOffset + 4.
    dataOffset = int64_t(position);
    framePos = 0;
    CChunkBytes dataHeader;
    dataHeader.putId("data");
    dataHeader.put32(0);
    QEL_TRY_AT(QEL_HERE_AS(kWaveFileSourcePath), fileWriter.write(dataHeader.bytes.data, dataHeader.size()));

    // The largest regular layout, 256 channels of 64 bits, has 2048-byte frames and needs 33554432
    // bytes, which still fits int32_t.
    frameBuffer.allocate(blockAlign * kBufferFrames);
    // In the writer this counts converted frames waiting in the buffer, while framePos counts
    // frames already written to the file.
    deliveredFrames = 0;
    initDither();
    return nullptr;
}

// --- Samples ---------------------------------------------------------------------------------------

void CWaveFile::convertChannel(int32_t channel, const double* source, int32_t slot, int32_t frames) {
    // Writes one channel into the interleaved buffer, starting at frame `slot` and stepping a
    // whole frame per sample. In stereo 24-bit, slot 10 of channel 1 begins at byte 10 * 6 + 3 =
    // 63.
    uint8_t* p = frameBuffer.data + int64_t(slot) * blockAlign + channel * (physicalBits / 8);
    const int32_t step = blockAlign;
    if (isFloat) {
        // Floating-point samples pass without dither or clipping, so values beyond full scale
        // survive. memcpy is used because p need not be aligned for the type.
        for (int32_t i = 0; i < frames; ++i, p += step) {
            if (physicalBits == 32) {
                const float value = float(source[i]);
                std::memcpy(p, &value, 4);
            } else {
                std::memcpy(p, &source[i], 8);
            }
        }
        return;
    }
    // Taken by reference so that the generator's state carries on from one block to the next
    // instead of repeating the same noise.
    CDenormNoise& noise = ditherNoise[channel];
    // Limits of the significant bits, one step beyond full scale: values outside clip anyway, and the
    // shifted result stays inside 64 bits.
    const double high = sampleScale + 1.0;
    const double low = -sampleScale - 1.0;
    const int64_t maxStored = (int64_t(1) << (physicalBits - 1)) - 1;
    const int64_t minStored = -(int64_t(1) << (physicalBits - 1));
    for (int32_t i = 0; i < frames; ++i, p += step) {
        // One 64-bit draw supplies two 32-bit values. Their difference, divided by 2^32, has a
        // triangular distribution strictly between -1 and 1, measured in steps of the real bit
        // depth.
        const uint64_t o = noise.next();
        const double dither = double(int64_t(uint32_t(o)) - int64_t(o >> 32)) * (1.0 / 4294967296.0);
        double y = source[i] * sampleScale + dither;
        // NaN would slip through both comparisons of the next line and make the integer cast
        // undefined, so it becomes silence. Infinities are handled by the clamp.
        if (std::isnan(y)) y = 0.0;
        y = y > high ? high : y < low ? low : y;
        // Moves the value to the top of the stored width. Leaving dither aside, 0.5 at 20 real
        // bits in 24 gives 262144 * 16 = 4194304, half of 2^23. A multiplication is used because q
        // may be negative.
        int64_t q = int64_t(roundHalfAway(y)) * (int64_t(1) << sampleShift);
        // At 16 bits an undithered 1.0 gives 32768 and is clipped to 32767, while -1.0 fits
        // exactly as -32768.
        q = q > maxStored ? maxStored : q < minStored ? minStored : q;
        switch (physicalBits) {
        case 8:
            // 8-bit WAVE samples are unsigned with silence at 128, so -128..127 maps to 0..255.
            p[0] = uint8_t(q + 128);
            break;
        case 16:
            p[0] = uint8_t(q);
            p[1] = uint8_t(q >> 8);
            break;
        case 24:
            p[0] = uint8_t(q);
            p[1] = uint8_t(q >> 8);
            p[2] = uint8_t(q >> 16);
            break;
        // Only 32-bit integers arrive here, since checkWriteFormat() admits no other integer
        // width.
        default:
            p[0] = uint8_t(q);
            p[1] = uint8_t(q >> 8);
            p[2] = uint8_t(q >> 16);
            p[3] = uint8_t(q >> 24);
            break;
        }
    }
}

CError* CWaveFile::writeSamples(const double* const* channels, int32_t frames) {
    int32_t consumed = 0;
    while (consumed < frames) {
        int32_t m = frames - consumed;
        // Takes no more than the buffer still has room for. With an empty buffer, 20000 frames are
        // split into 16384, which are written at once, and 3616, which stay buffered.
        if (m > kBufferFrames - deliveredFrames) m = kBufferFrames - deliveredFrames;
        for (int32_t c = 0; c < channelCount; ++c)
            convertChannel(c, channels[c] + consumed, deliveredFrames, m);
        deliveredFrames += m;
        consumed += m;
        // Flushing as soon as the buffer is full leaves room for at least one frame on the next
        // pass, so the loop always advances. The remainder reaches the file only through a later
        // call or finish().
        if (deliveredFrames == kBufferFrames) {
            QEL_TRY_AT(QEL_HERE_AS(kWaveFileSourcePath),
                       fileWriter.write(frameBuffer.data, blockAlign * kBufferFrames));
            framePos += kBufferFrames;
            deliveredFrames = 0;
        }
    }
    return nullptr;
}

// --- Finishing -------------------------------------------------------------------------------------

CError* CWaveFile::writeAt(int64_t position, const void* bytes, int32_t count) {
    // Leaves the write position behind the patched bytes, so finish() uses this only after the
    // last chunk has been appended.
    QEL_TRY_AT(QEL_HERE_AS(kWaveFileSourcePath), fileWriter.setPosition(position));
    QEL_TRY_AT(QEL_HERE_AS(kWaveFileSourcePath), fileWriter.write(bytes, count));
    return nullptr;
}

CError* CWaveFile::finish() {
    if (deliveredFrames > 0) {
        QEL_TRY_AT(QEL_HERE_AS(kWaveFileSourcePath),
                   fileWriter.write(frameBuffer.data, deliveredFrames * blockAlign));
        framePos += deliveredFrames;
        deliveredFrames = 0;
    }
    // Must follow the flush above, because framePos does not include buffered frames. The clamping
    // of marker and loop positions below depends on the same final count.
    const int64_t dataBytes = framePos * blockAlign;
    // The pad byte keeps the following chunks on even offsets but is not part of dataBytes: 101
    // frames of 8-bit mono are recorded as 101 bytes and occupy 102.
    if (dataBytes & 1) {
        const uint8_t pad = 0;
        QEL_TRY_AT(QEL_HERE_AS(kWaveFileSourcePath), fileWriter.write(&pad, 1));
    }

    if (markers.size() > 0) {
        CChunkBytes cue;
        cue.put32(uint32_t(markers.size()));
        for (const TWaveMarker* marker : markers) {
            cue.put32(marker->id & 0xFFFFFFFFu);
            cue.put32(clampPosition(int64_t(marker->position), framePos));
            cue.put32(marker->chunkId & 0xFFFFFFFFu);
            cue.put32(0);
            cue.put32(uint64_t(blockAlign) * clampPosition(marker->blockStart, framePos));
            cue.put32(uint64_t(blockAlign) * clampPosition(marker->sampleOffset, framePos));
        }
        QEL_TRY_AT(QEL_HERE_AS(kWaveFileSourcePath), writeChunk(fileWriter, "cue ", cue));

        CChunkBytes adtl;
        adtl.putId("adtl");
        for (const TWaveMarker* marker : markers) {
            // Regions only; a negative length has no meaning in a uint32_t field.
            if (marker->length < 1) continue;
            adtl.putId("ltxt");
            // The body is the marker id, the length, the purpose "rgn " and two zero words, 5 * 4
            // = 20 bytes. The id ties the region to its cue point.
            adtl.put32(20);
            adtl.put32(marker->id & 0xFFFFFFFFu);
            adtl.put32(marker->length > int64_t(0xFFFFFFFFu) ? 0xFFFFFFFFu : uint64_t(marker->length));
            adtl.putId("rgn ");
            adtl.put32(0);
            adtl.put32(0);
        }
        for (const TWaveMarker* marker : markers) {
            const int32_t textLength = marker->label.length();
            adtl.putId("labl");
            // The size covers the 4-byte id, the text and its terminator. "Loop" gives 9 and needs
            // a pad byte, "Intro" gives 10 and needs none. A marker with an empty label still gets
            // an entry, of size 5.
            adtl.put32(uint32_t(textLength + 5));
            adtl.put32(marker->id & 0xFFFFFFFFu);
            adtl.putText(marker->label);
            adtl.put8(0);
            if ((textLength + 1) & 1) adtl.put8(0);
        }
        QEL_TRY_AT(QEL_HERE_AS(kWaveFileSourcePath), writeChunk(fileWriter, "LIST", adtl));
    }

    CChunkBytes items;
    putInfoItem(items, CString("INAM"), infoName);
    putInfoItem(items, CString("IENG"), infoEngineer);
    putInfoItem(items, CString("ICOP"), infoCopyright);
    putInfoItem(items, CString("ICMT"), infoComment);
    putInfoItem(items, CString("ISFT"), infoSoftware);
    for (const auto& node : infoTags) putInfoItem(items, node.key, node.value);
    // The items are collected first so that a file without any usable text gets no empty LIST
    // chunk.
    if (items.size() > 0) {
        CChunkBytes info;
        info.putId("INFO");
        info.putBytes(items.bytes.data, items.size());
        QEL_TRY_AT(QEL_HERE_AS(kWaveFileSourcePath), writeChunk(fileWriter, "LIST", info));
    }

    if (sampler) {
        CChunkBytes smpl;
        const uint64_t header[] = {sampler->manufacturer,  sampler->product,           sampler->samplePeriod,
                                   sampler->midiUnityNote, sampler->midiPitchFraction, sampler->smpteFormat,
                                   sampler->smpteOffset};
        // Seven header words, the loop count and the sampler data size make 36 bytes; each loop
        // then adds 24, and the sampler data closes the chunk.
        for (uint64_t value : header) smpl.put32(value & 0xFFFFFFFFu);
        smpl.put32(uint32_t(sampler->loops.size()));
        smpl.put32(uint32_t(sampler->samplerData.size()));
        for (const TWaveSampleLoop& loop : sampler->loops) {
            smpl.put32(loop.cuePointId & 0xFFFFFFFFu);
            smpl.put32(loop.type & 0xFFFFFFFFu);
            // Loop points are held within the written frames, so a loop copied from a longer file
            // ends at the last frame at most.
            smpl.put32(clampPosition(int64_t(loop.start), framePos));
            smpl.put32(clampPosition(int64_t(loop.end), framePos));
            smpl.put32(loop.fraction & 0xFFFFFFFFu);
            smpl.put32(loop.playCount & 0xFFFFFFFFu);
        }
        smpl.putBytes(sampler->samplerData.data, sampler->samplerData.size());
        QEL_TRY_AT(QEL_HERE_AS(kWaveFileSourcePath), writeChunk(fileWriter, "smpl", smpl));
    }

    uint64_t fileSize = 0;
    QEL_TRY_AT(QEL_HERE_AS(kWaveFileSourcePath), fileWriter.getSize(&fileSize));
    // The RIFF size leaves out its own id and size field, 8 bytes. It is taken after all chunks
    // are written, so it includes the trailing ones.
    const uint64_t riffSize = fileSize - 8;
    // 0xFFFFFFFF is excluded because RF64 uses it to say that the real size is in "ds64". The data
    // size is smaller than the RIFF size, so this one test covers both fields.
    if (riffSize <= 0xFFFFFFFEu) {
        CChunkBytes size;
        size.put32(riffSize);
        QEL_TRY_AT(QEL_HERE_AS(kWaveFileSourcePath), writeAt(4, size.bytes.data, 4));
        CChunkBytes data;
        data.put32(uint64_t(dataBytes));
        QEL_TRY_AT(QEL_HERE_AS(kWaveFileSourcePath), writeAt(dataOffset + 4, data.bytes.data, 4));
    } else {
        CChunkBytes marker;
        marker.put32(0xFFFFFFFFu);
        QEL_TRY_AT(QEL_HERE_AS(kWaveFileSourcePath), writeAt(4, marker.bytes.data, 4));
        QEL_TRY_AT(QEL_HERE_AS(kWaveFileSourcePath), writeAt(dataOffset + 4, marker.bytes.data, 4));
        CChunkBytes id;
        id.putId("RF64");
        QEL_TRY_AT(QEL_HERE_AS(kWaveFileSourcePath), writeAt(0, id.bytes.data, 4));
        CChunkBytes ds64;
        ds64.putId("ds64");
        // The body is three 64-bit values and an empty table count, 3 * 8 + 4 = 28 bytes. It has
        // to stay equal to the "junk" body reserved by create(), or the write at offset 12 would
        // not match the space there.
        ds64.put32(28);
        ds64.put64(riffSize);
        ds64.put64(uint64_t(dataBytes));
        ds64.put64(uint64_t(framePos));
        ds64.put32(0);
        QEL_TRY_AT(QEL_HERE_AS(kWaveFileSourcePath), writeAt(12, ds64.bytes.data, ds64.size()));
    }
    QEL_TRY_AT(QEL_HERE_AS(kWaveFileSourcePath), fileWriter.close());
    return nullptr;
}

} // namespace qel
