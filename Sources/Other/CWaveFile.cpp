// Reader half of qel::CWaveFile: container recognition, chunk walks, formats, sample decoding and
// metadata chunks.
#include "Other/CWaveFile.h"

#include "Other/CWaveFileInternal.h"

#include <cmath>
#include <cstring>

namespace qel {

using namespace wave;

namespace {

// Ids are compared with values read little-endian, even in big-endian FORM files, so the first
// character sits in the lowest byte: "RIFF" is 0x46464952.
constexpr uint64_t kIdRIFF = fourCC("RIFF");
constexpr uint64_t kIdRF64 = fourCC("RF64");
constexpr uint64_t kIdFORM = fourCC("FORM");
constexpr uint64_t kIdRiff64 = fourCC("riff");
constexpr uint64_t kIdWAVE = fourCC("WAVE");
constexpr uint64_t kIdAIFF = fourCC("AIFF");
constexpr uint64_t kIdAIFC = fourCC("AIFC");
constexpr uint64_t kIdFmt = fourCC("fmt ");
constexpr uint64_t kIdData = fourCC("data");
constexpr uint64_t kIdDs64 = fourCC("ds64");
constexpr uint64_t kIdLIST = fourCC("LIST");
constexpr uint64_t kIdCue = fourCC("cue ");
constexpr uint64_t kIdSmpl = fourCC("smpl");
constexpr uint64_t kIdBext = fourCC("bext");
constexpr uint64_t kIdINFO = fourCC("INFO");
constexpr uint64_t kIdAdtl = fourCC("adtl");
constexpr uint64_t kIdLabl = fourCC("labl");
constexpr uint64_t kIdLtxt = fourCC("ltxt");
constexpr uint64_t kIdRgn = fourCC("rgn ");
constexpr uint64_t kIdCOMM = fourCC("COMM");
constexpr uint64_t kIdSSND = fourCC("SSND");
constexpr uint64_t kIdNAME = fourCC("NAME");
constexpr uint64_t kIdAUTH = fourCC("AUTH");
constexpr uint64_t kIdCopy = fourCC("(c) ");
constexpr uint64_t kIdANNO = fourCC("ANNO");
constexpr uint64_t kIdNONE = fourCC("NONE");
constexpr uint64_t kIdSowt = fourCC("sowt");
constexpr uint64_t kIdFl32 = fourCC("fl32");
constexpr uint64_t kIdFL32 = fourCC("FL32");
constexpr uint64_t kIdFl64 = fourCC("fl64");
// Ids that the Wave64 chunk header gives for the summary-list and marker GUIDs.
constexpr uint64_t kIdWave64Summary = 1;
// Numbers this small cannot equal a four-letter id, so both kinds can share the one id variable in
// readWAVE.
constexpr uint64_t kIdWave64Marker = 2;

// The value is assembled by shifts, so neither the host's byte order nor the alignment of p
// matters. Bytes 34 12 (hex) give 0x1234 little-endian and 0x3412 big-endian.
uint16_t load16(const uint8_t* p, bool bigEndian) {
    return bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}
// Each byte is widened to uint32_t before its shift, because a byte of 0x80 or more shifted by 24
// as a plain int would run into the sign bit.
uint32_t load32(const uint8_t* p, bool bigEndian) {
    return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                     : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
// Little-endian only. decodeChannel builds big-endian 64-bit samples from two load32 calls
// instead.
uint64_t load64(const uint8_t* p) {
    return uint64_t(load32(p, false)) | uint64_t(load32(p + 4, false)) << 32;
}

// Four id bytes as a text of four 8-bit characters.
CString fourCCText(uint64_t id) {
    CString text;
    // The lowest byte comes out first, the reverse of how a little-endian read packed it, so
    // 0x20746D66 becomes "fmt ".
    for (int i = 0; i < 4; ++i) text.appendChar(uint8_t(id >> (8 * i)));
    return text;
}

// Sets out to the bytes before the first zero byte (all n when there is none), as 8-bit text.
void assignBytes(CString* out, const uint8_t* bytes, uint32_t n) {
    const void* zero = std::memchr(bytes, 0, n);
    const int32_t length = zero ? int32_t(static_cast<const uint8_t*>(zero) - bytes) : int32_t(n);
    // The text is made an empty narrow one first, because the memcpy below writes one byte per
    // character.
    out->copyNarrow(emptyString);
    std::memcpy(out->setLength(length, false), bytes, size_t(length));
}

} // namespace

CWaveFile::~CWaveFile() {
    // Both pointers are owned here. Either may be null, as clearMetadata leaves them, and delete
    // accepts that.
    delete bwfInfo;
    delete sampler;
}

bool CWaveFile::isEqualGUID(const TWaveGUID& a, const TWaveGUID& b) {
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
           std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

// --- Primitive reads -------------------------------------------------------------------------------

CError* CWaveFile::readBytes(void* destination, int32_t count) {
    // Reading does not advance streamPos. That field belongs to the chunk walks, which add header
    // sizes to it themselves and use it to compute where bodies start and end.
    QEL_TRY(stream->read(destination, count));
    return nullptr;
}

CError* CWaveFile::readU16(uint16_t* value, bool bigEndian) {
    uint8_t b[2];
    QEL_TRY(readBytes(b, 2));
    *value = load16(b, bigEndian);
    return nullptr;
}

CError* CWaveFile::readU32(uint32_t* value, bool bigEndian) {
    uint8_t b[4];
    QEL_TRY(readBytes(b, 4));
    *value = load32(b, bigEndian);
    return nullptr;
}

// Has no byte order argument: its callers are the Wave64 and ds64 readers, whose sizes are
// little-endian.
CError* CWaveFile::readU64(uint64_t* value) {
    uint8_t b[8];
    QEL_TRY(readBytes(b, 8));
    *value = load64(b);
    return nullptr;
}

CError* CWaveFile::readGUID(TWaveGUID* out) {
    uint8_t b[16];
    QEL_TRY(readBytes(b, 16));
    // The first three members are stored as little-endian numbers, while the last eight bytes are
    // kept in file order, which is what isEqualGUID compares with memcmp.
    out->data1 = load32(b, false);
    out->data2 = load16(b + 4, false);
    out->data3 = load16(b + 6, false);
    std::memcpy(out->data4, b + 8, 8);
    return nullptr;
}

// Takes required bytes out of a chunk's or container's budget before they are read. With 10 left,
// a request for 8 leaves 2, and a second request for 8 raises an error and keeps the 2.
CError* CWaveFile::checkDataLeft(int64_t* left, int64_t required) {
    if (*left < required) return QEL_RAISE(kErrWaveDataLeft, decimal(*left), decimal(required));
    *left -= required;
    return nullptr;
}

// A chunk body of `size` bytes starting at streamPos must lie inside the stream.
CError* CWaveFile::checkInStream(uint64_t id, int64_t size) {
    // Written as a subtraction because streamPos + size could overflow for a 64-bit size near the
    // maximum. When the stream's length is unknown, streamSize_ is INT64_MAX and the test hardly
    // limits anything.
    if (size > streamSize_ - streamPos) {
        return QEL_RAISE(kErrWavePastEnd, fourCCText(id), decimal(size), decimal(streamPos),
                         decimal(streamSize_));
    }
    return nullptr;
}

// Moves to the next chunk. A pad byte missing after the last chunk of the stream is tolerated.
CError* CWaveFile::seekTo(int64_t end) {
    // If a 51-byte stream ends with an odd chunk, end is 52. The stream is then placed at 51,
    // while streamPos still takes 52 so that the walk's arithmetic stays consistent.
    const int64_t target = end < streamSize_ ? end : streamSize_;
    QEL_TRY(stream->setPosition(uint64_t(target)));
    streamPos = end;
    return nullptr;
}

// --- Opening and containers ------------------------------------------------------------------------

CError* CWaveFile::open(const CString& path) {
    // Sound files are read a block at a time, never whole: any size a sound file format allows is taken.
    QEL_TRY(fileReader.open(path, false, INT64_MAX));
    // The path version uses the member reader, which is how close() can tell a file opened here
    // from a stream handed in by a caller.
    QEL_TRY(openFile(&fileReader));
    return nullptr;
}

// Recognizes the container from its first four bytes, lets readWAVE or readAIFF walk the chunks,
// then derives the frame count and moves to frame 0. The source must stand at its start, since the
// walks count absolute offsets from there, and must outlive its use here because only the pointer
// is kept. Metadata of an earlier file is dropped by close(), not here.
CError* CWaveFile::openFile(CPosInputStream* source) {
    stream = source;
    isWave64 = hasFormat = hasData = isRF64 = hasRF64Sizes = hasDs64 = false;
    // These are the RIFF and Wave64 conventions: little-endian samples, with 8-bit ones unsigned.
    // The FORM branch below reverses both.
    isLittleEndian = isUnsigned8 = true;
    ds64DataSize_ = 0;

    // Sizes are checked against the stream's end when the stream tells it.
    streamSize_ = INT64_MAX;
    uint64_t size = 0;
    if (CError* sizeError = stream->getSize(&size)) {
        // A stream that cannot tell its size is still readable, so the error is discarded and
        // streamSize_ keeps its maximum.
        delete sizeError;
    } else if (size < uint64_t(INT64_MAX)) {
        streamSize_ = int64_t(size);
    }

    uint32_t id = 0;
    QEL_TRY(readU32(&id));
    int64_t left = 0;
    if (id == kIdRIFF || id == kIdRF64) {
        uint32_t riffSize = 0;
        QEL_TRY(readU32(&riffSize));
        streamPos = 8;
        isRF64 = id == kIdRF64;
        // The value 0xFFFFFFFF says that the real sizes are in the ds64 chunk. An RF64 file with
        // an ordinary size here is walked just like RIFF.
        hasRF64Sizes = isRF64 && riffSize == 0xFFFFFFFFu;
        left = riffSize;
        QEL_TRY(readWAVE(&left));
    } else if (id == kIdFORM) {
        uint32_t formSize = 0;
        QEL_TRY(readU32(&formSize, true));
        streamPos = 8;
        // AIFF samples are big-endian and 8-bit ones signed. A "sowt" compression code may later
        // switch the byte order back in readAIFFFormat.
        isLittleEndian = false;
        isUnsigned8 = false;
        left = formSize;
        QEL_TRY(readAIFF(&left));
    } else if (id == kIdRiff64) {
        // Lowercase "riff" is only the start of a 16-byte GUID, so the stream is rewound to read
        // it whole. If the rest differs, no chunk is walked and the hasFormat test below reports
        // an invalid file.
        QEL_TRY(stream->setPosition(0));
        TWaveGUID guid;
        QEL_TRY(readGUID(&guid));
        if (isEqualGUID(guid, kGuidRiff)) {
            uint64_t fileSize = 0;
            QEL_TRY(readU64(&fileSize));
            // Below 24 or at 2^63 and above the size would make the walk run backwards.
            if (fileSize < 24 || fileSize > uint64_t(INT64_MAX)) return QEL_RAISE(kErrWaveWave64Header);
            // The Wave64 file size includes the 16-byte GUID and the 8-byte size just read, so
            // those 24 bytes come off the budget.
            left = int64_t(fileSize) - 24;
            streamPos = 24;
            isWave64 = true;
            QEL_TRY(readWAVE(&left));
        }
    } else {
        return QEL_RAISE(kErrWaveUnrecognized, udecimal(id));
    }

    if (!hasFormat || !hasData) return QEL_RAISE(kErrWaveInvalidFile);
    // blockAlign is the divisor in the conversions below, so zero must be refused first.
    if (blockAlign <= 0) return QEL_RAISE(kErrWaveBitDepth, decimal(physicalBits));

    // The conversion waits until the walk is over, because the format chunk that supplies
    // blockAlign may follow the markers. With a blockAlign of 4, a blockStart of 400 becomes 100.
    for (TWaveMarker* marker : markers) {
        marker->blockStart /= blockAlign;
        marker->sampleOffset /= blockAlign;
    }
    // Replaces any count taken from an AIFF COMM chunk by what the sample data really holds. An
    // incomplete last frame is dropped: 1003 bytes at 4 bytes a frame give 250 frames.
    frameCount = dataSize / blockAlign;
    // Besides seeking, this allocates frameBuffer, which readSamples needs before its first block.
    QEL_TRY(setSamplePos(0));
    return nullptr;
}

// Checks the form type, then walks the top-level chunks. left is the number of container bytes not
// yet accounted for; each header read charges the header and the whole body to it at once.
CError* CWaveFile::readWAVE(int64_t* left) {
    if (isWave64) {
        QEL_TRY(checkDataLeft(left, 16));
        TWaveGUID guid;
        QEL_TRY(readGUID(&guid));
        if (!isEqualGUID(guid, kGuidWave)) return QEL_RAISE(kErrWaveWave64Header);
        streamPos += 16;
    } else {
        QEL_TRY(checkDataLeft(left, 4));
        uint32_t form = 0;
        QEL_TRY(readU32(&form));
        if (form != kIdWAVE) return QEL_RAISE(kErrWaveWaveHeader, udecimal(form));
        streamPos += 4;
    }

    // A chunk needs an 8-byte header and at least one body byte, so 8 or fewer remaining bytes are
    // taken as the end of the container.
    while (*left >= 9) {
        uint64_t id = 0;
        int64_t size = 0, end = 0;
        QEL_TRY(readWAVEChunkHeader(left, &id, &size, &end, false));
        if (id == kIdFmt) {
            QEL_TRY(readWAVEFormat(size));
        } else if (id == kIdData) {
            // The header reader has left streamPos at the start of the body. Only the location is
            // noted and the samples are stepped over, so that metadata chunks after the data are
            // found too. A later data chunk replaces an earlier one.
            dataOffset = streamPos;
            dataSize = size;
            hasData = true;
        } else if (id == kIdBext) {
            QEL_TRY(readWAVEbext(size));
        } else if (isWave64) {
            // The summary and marker numbers exist only for Wave64. Testing them in this branch
            // keeps the RIFF-only chunks further down out of a Wave64 walk.
            if (id == kIdWave64Summary) {
                QEL_TRY(readWAVE64SummaryList(size));
            } else if (id == kIdWave64Marker) {
                QEL_TRY(readWAVE64Markers(size));
            }
        } else if (id == kIdDs64) {
            int64_t riffSize = 0;
            QEL_TRY(readWAVEds64(size, &riffSize, &ds64DataSize_));
            dataSize = ds64DataSize_;
            // left started from the placeholder 0xFFFFFFFF, so the difference to the true size is
            // added: for a riffSize of 5,000,000,000 that is 705,032,705. The hasDs64 test keeps a
            // second ds64 chunk from adding it again.
            if (hasRF64Sizes && !hasDs64) *left += riffSize - int64_t(0xFFFFFFFFu);
            hasDs64 = true;
        } else if (id == kIdLIST) {
            QEL_TRY(readWAVELIST(size));
        } else if (id == kIdCue) {
            QEL_TRY(readWAVEcue(size));
        } else if (id == kIdSmpl) {
            QEL_TRY(readWAVEsmpl(size));
        }
        // The seek is absolute, so the handlers above may stop anywhere in a body, or skip it,
        // without disturbing the walk.
        QEL_TRY(seekTo(end));
    }
    // Without ds64 the placeholder sizes were never resolved. Clearing hasFormat makes openFile
    // reject the file.
    if (hasRF64Sizes && !hasDs64) hasFormat = false;
    return nullptr;
}

// Reads one header in either container. On success the stream and streamPos are at the body, size
// is the body length without header or padding, end is where the next chunk starts, and left has
// paid for header and body. padCounts tells whether a RIFF pad byte is charged to left as well.
CError* CWaveFile::readWAVEChunkHeader(int64_t* left, uint64_t* id, int64_t* size, int64_t* end,
                                       bool padCounts) {
    if (isWave64) {
        QEL_TRY(checkDataLeft(left, 24));
        TWaveGUID guid;
        uint64_t chunkSize = 0;
        QEL_TRY(readGUID(&guid));
        QEL_TRY(readU64(&chunkSize));
        streamPos += 24;
        // The size includes the 24-byte header; anything below would move the walk backwards.
        if (chunkSize < 24 || chunkSize > uint64_t(INT64_MAX)) {
            return QEL_RAISE(kErrWaveChunkSize, udecimal(chunkSize), decimal(streamPos - 24));
        }
        const int64_t body = int64_t(chunkSize) - 24;
        // Known GUIDs are translated to the RIFF ids, so readWAVE handles both containers with the
        // same branches. An unknown GUID becomes 0, which matches no branch and is skipped.
        if (isEqualGUID(guid, kGuidFmt)) {
            *id = kIdFmt;
        } else if (isEqualGUID(guid, kGuidData)) {
            *id = kIdData;
        } else if (isEqualGUID(guid, kGuidBext)) {
            *id = kIdBext;
        } else if (isEqualGUID(guid, kGuidSummaryList)) {
            *id = kIdWave64Summary;
        } else if (isEqualGUID(guid, kGuidMarker)) {
            *id = kIdWave64Marker;
        } else {
            *id = 0;
        }
        QEL_TRY(checkDataLeft(left, body));
        // data1 holds the first four GUID bytes in the same order as a RIFF id, so the error
        // message can show them as text.
        QEL_TRY(checkInStream(guid.data1, body));
        *size = body;
        *end = streamPos + body;
        // Wave64 chunks start at multiples of 8. The 24-byte header is itself such a multiple, so
        // the body alone decides: 13 bytes need 3 more. This padding is charged to left whatever
        // padCounts says.
        if (body % 8 != 0) {
            const int64_t pad = 8 - body % 8;
            QEL_TRY(checkDataLeft(left, pad));
            *end += pad;
        }
        return nullptr;
    }

    QEL_TRY(checkDataLeft(left, 8));
    uint32_t chunkId = 0, chunkSize = 0;
    QEL_TRY(readU32(&chunkId));
    QEL_TRY(readU32(&chunkSize));
    int64_t body = chunkSize;
    // Only the data chunk takes its size from ds64, which must therefore come before it. Other
    // chunks keep their own 32-bit size.
    if (hasRF64Sizes && chunkId == kIdData) {
        if (!hasDs64) return QEL_RAISE(kErrWaveNoDs64);
        body = ds64DataSize_;
    }
    streamPos += 8;
    // The body has to fit twice: in what the container still has left, and in the stream itself.
    QEL_TRY(checkDataLeft(left, body));
    QEL_TRY(checkInStream(chunkId, body));
    *id = chunkId;
    *size = body;
    *end = streamPos + body;
    // RIFF chunks start at even offsets, so a 7-byte body is followed by one pad byte. readWAVE
    // leaves that byte uncharged, while readWAVELIST counts it as part of the list.
    if (body & 1) {
        *end += 1;
        if (padCounts) QEL_TRY(checkDataLeft(left, 1));
    }
    return nullptr;
}

// Uses just the first two 64-bit values of the chunk; the caller's seek passes over the rest. The
// outputs are set only after both sizes have been checked.
CError* CWaveFile::readWAVEds64(int64_t size, int64_t* riffSize, int64_t* ds64DataSize) {
    int64_t left = size;
    QEL_TRY(checkDataLeft(&left, 16));
    uint64_t riff = 0, data = 0;
    QEL_TRY(readU64(&riff));
    QEL_TRY(readU64(&data));
    // Sizes at 2^63 and above would turn negative and move the walk backwards.
    if (riff > uint64_t(INT64_MAX)) return QEL_RAISE(kErrWaveDs64Size, udecimal(riff));
    if (data > uint64_t(INT64_MAX)) return QEL_RAISE(kErrWaveDs64Size, udecimal(data));
    *riffSize = int64_t(riff);
    *ds64DataSize = int64_t(data);
    return nullptr;
}

CError* CWaveFile::readAIFF(int64_t* left) {
    QEL_TRY(checkDataLeft(left, 4));
    uint32_t formType = 0;
    QEL_TRY(readU32(&formType));
    if (formType != kIdAIFF && formType != kIdAIFC) return QEL_RAISE(kErrWaveAiffHeader, udecimal(formType));
    streamPos += 4;

    while (*left >= 9) {
        uint64_t id = 0;
        int64_t size = 0, end = 0;
        // A header that cannot be read or does not fit the container ends the walk with what was found.
        if (CError* headerError = readAIFFChunkHeader(left, &id, &size, &end, false)) {
            // The error object belongs to whoever receives it, so one that is not passed on must
            // be deleted.
            delete headerError;
            break;
        }
        // Kept out of the header reader on purpose of the flow above: a body running past the
        // stream is reported, whereas a bad header quietly ends the walk.
        QEL_TRY(checkInStream(id, size));
        if (id == kIdCOMM) {
            QEL_TRY(readAIFFFormat(size, formType));
        } else if (id == kIdSSND) {
            int64_t bodyLeft = size;
            QEL_TRY(checkDataLeft(&bodyLeft, 8));
            uint32_t offset = 0;
            QEL_TRY(readU32(&offset, true));
            // The body opens with a 4-byte offset and another 4 bytes that are not needed, and
            // streamPos still marks its start. With an offset of 0, a 1008-byte chunk holds 1000
            // bytes of samples, starting 8 bytes in.
            dataOffset = streamPos + 8 + offset;
            dataSize = size - 8 - offset;
            hasData = true;
        } else if (id == kIdNAME || id == kIdAUTH || id == kIdCopy || id == kIdANNO) {
            // Texts are bounded like every other text field of a sound file.
            if (size > int64_t(kMaxTextBytes)) return QEL_RAISE(kErrWaveAiffText, decimal(size));
            CString* field = id == kIdNAME   ? &infoName
                             : id == kIdAUTH ? &infoEngineer
                             : id == kIdCopy ? &infoCopyright
                                             : &infoComment;
            QEL_TRY(readFixedString(field, uint32_t(size)));
        }
        QEL_TRY(seekTo(end));
    }
    return nullptr;
}

CError* CWaveFile::readAIFFChunkHeader(int64_t* left, uint64_t* id, int64_t* size, int64_t* end,
                                       bool padCounts) {
    QEL_TRY(checkDataLeft(left, 8));
    uint32_t chunkId = 0, chunkSize = 0;
    // The id is read little-endian to match the id constants, but the size that follows is
    // big-endian as in the rest of the file.
    QEL_TRY(readU32(&chunkId));
    QEL_TRY(readU32(&chunkSize, true));
    streamPos += 8;
    *id = chunkId;
    *size = chunkSize;
    *end = streamPos + chunkSize;
    QEL_TRY(checkDataLeft(left, chunkSize));
    if (chunkSize & 1) {
        *end += 1;
        if (padCounts) QEL_TRY(checkDataLeft(left, 1));
    }
    return nullptr;
}

// --- Formats ---------------------------------------------------------------------------------------

CError* CWaveFile::readWAVEFormat(int64_t size) {
    int64_t left = size;
    // The part common to all accepted tags: tag 2, channels 2, rate 4, byte rate 4 and block align
    // 2 make 14 bytes.
    QEL_TRY(checkDataLeft(&left, 14));
    uint16_t tag = 0, channels = 0, align = 0;
    uint32_t rate = 0, byteRate = 0;
    QEL_TRY(readU16(&tag));
    QEL_TRY(readU16(&channels));
    // Refusing zero here also protects the division by channelCount below.
    if (channels < 1 || channels > 256) return QEL_RAISE(kErrWaveChannelsWave, decimal(channels));
    channelCount = channels;
    QEL_TRY(readU32(&rate));
    sampleRate = double(rate);
    QEL_TRY(readU32(&byteRate));
    QEL_TRY(readU16(&align));
    blockAlign = align;
    // The container width comes from the frame size, not from the bits field. Stereo with 6-byte
    // frames gives 24 bits, and 24-bit samples stored in 4 bytes each give frames of 8 bytes and
    // 32 bits. checkFormat refuses widths the decoder cannot handle.
    physicalBits = blockAlign * 8 / channelCount;

    uint16_t bits = 0;
    // Tag 1 is integer PCM and 3 is IEEE float. The extensible tag 0xFFFE below names its sample
    // type by a GUID instead.
    if (tag == 1 || tag == 3) {
        QEL_TRY(checkDataLeft(&left, 2));
        isFloat = tag == 3;
        channelMask = 0;
        QEL_TRY(readU16(&bits));
        realBits = bits;
    } else if (tag == 0xFFFE) {
        QEL_TRY(checkDataLeft(&left, 2));
        QEL_TRY(readU16(&bits));
        realBits = bits;
        if (bits == 0) return QEL_RAISE(kErrWaveExt);
        uint16_t extension = 0;
        QEL_TRY(checkDataLeft(&left, 2));
        QEL_TRY(readU16(&extension));
        // The extension must hold the valid bits (2), the channel mask (4) and the sub-format GUID
        // (16), 22 bytes together.
        if (extension < 22) return QEL_RAISE(kErrWaveExtSize, decimal(extension));
        QEL_TRY(checkDataLeft(&left, 22));
        uint16_t validBits = 0;
        uint32_t mask = 0;
        TWaveGUID subFormat;
        QEL_TRY(readU16(&validBits));
        QEL_TRY(readU32(&mask));
        QEL_TRY(readGUID(&subFormat));
        // The valid bits replace the container width read earlier, so 20-bit audio in 24-bit
        // containers ends with realBits 20 and physicalBits 24.
        realBits = validBits;
        channelMask = mask;
        if (isEqualGUID(subFormat, kGuidSubtypePCM)) {
            isFloat = false;
        } else if (isEqualGUID(subFormat, kGuidSubtypeFloat)) {
            isFloat = true;
        } else {
            return QEL_RAISE(kErrWaveExtFmt);
        }
    } else {
        return QEL_RAISE(kErrWaveTag, decimal(tag));
    }
    QEL_TRY(checkFormat());
    return nullptr;
}

CError* CWaveFile::readAIFFFormat(int64_t size, uint64_t formType) {
    int64_t left = size;
    // Channels 2, frame count 4, bits 2 and an 80-bit extended sample rate of 10 bytes add up to
    // 18.
    QEL_TRY(checkDataLeft(&left, 18));
    uint16_t channels = 0, bits = 0;
    uint32_t frames = 0;
    uint8_t rate[10];
    QEL_TRY(readU16(&channels, true));
    if (channels < 1 || channels > 256) return QEL_RAISE(kErrWaveChannelsAiff, decimal(channels));
    channelCount = channels;
    QEL_TRY(readU32(&frames, true));
    // Provisional: openFile recomputes the count from the size of the sample data.
    frameCount = frames;
    QEL_TRY(readU16(&bits, true));
    realBits = bits;
    QEL_TRY(readBytes(rate, 10));
    sampleRate = extendedToDouble(rate);
    // 64 bits pass here because the compression code, which may declare floats, has not been read
    // yet. checkFormat later refuses 64-bit integers.
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32 && bits != 64) {
        return QEL_RAISE(kErrWaveAiffBits, decimal(bits));
    }
    physicalBits = realBits;
    // Samples are taken as tightly packed: 24 bits in 2 channels make a 6-byte frame.
    blockAlign = realBits * channelCount / 8;
    isFloat = false;
    channelMask = 0;
    // Only the AIFC form carries a compression code. A plain AIFF stays big-endian integer.
    if (formType == kIdAIFC) {
        QEL_TRY(checkDataLeft(&left, 4));
        uint32_t compression = 0;
        QEL_TRY(readU32(&compression));
        if (compression == kIdFl32 || compression == kIdFL32 || compression == kIdFl64) {
            isFloat = true;
        } else if (compression == kIdSowt) {
            // Changes the byte order alone; isUnsigned8 stays false, so 8-bit samples are still
            // read as signed.
            isLittleEndian = true;
        } else if (compression != kIdNONE) {
            return QEL_RAISE(kErrWaveAiffFormat);
        }
    }
    QEL_TRY(checkFormat());
    return nullptr;
}

// Last step of both format readers and the one place that sets hasFormat, so openFile accepts a
// file only if its format passed these tests. decodeChannel relies on them for its choice of
// sample widths.
CError* CWaveFile::checkFormat() {
    if (!isFloat) {
        if (physicalBits != 8 && physicalBits != 16 && physicalBits != 24 && physicalBits != 32) {
            return QEL_RAISE(kErrWaveBitDepth, decimal(physicalBits));
        }
        // Unused bits are allowed but not missing ones: 20 real bits in a 24-bit container pass,
        // 24 in a 16-bit container do not.
        if (realBits < 1 || realBits > 32 || realBits > physicalBits) {
            return QEL_RAISE(kErrWaveRealBits, decimal(realBits), decimal(physicalBits));
        }
    } else {
        if (realBits != 32 && realBits != 64) return QEL_RAISE(kErrWaveFloatBits, decimal(realBits));
        if (realBits != physicalBits) {
            return QEL_RAISE(kErrWaveBitsMismatch, decimal(realBits), decimal(physicalBits));
        }
    }
    // Users of the record divide by the rate (resampling, marker rescaling).
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate)) {
        // The condition above is a negated comparison so that a NaN rate, which compares false
        // with everything, ends up here as well.
        char text[64];
        std::snprintf(text, sizeof text, "%g", sampleRate);
        return QEL_RAISE(kErrWaveSampleRate, CString(text));
    }
    hasFormat = true;
    return nullptr;
}

// --- Positioning and decoding ----------------------------------------------------------------------

CError* CWaveFile::setSamplePos(int64_t frame) {
    // frame may equal frameCount. That is the position after the last frame, from which
    // readSamples reports the end of data.
    if (frame < 0 || frame > frameCount)
        return QEL_RAISE(kErrWaveBeyondEnd, decimal(frame), decimal(frameCount));
    // Room for the frames that can still be read, at most a full buffer.
    int64_t frames = frameCount - frame;
    // Reading on only lowers the number of frames left, so later blocks fit this buffer too.
    // Moving back can raise it, which is why the capacity is checked at each call.
    if (frames > kBufferFrames) frames = kBufferFrames;
    if (frames < 1) frames = 1;
    const int32_t bytes = int32_t(frames * blockAlign);
    if (frameBuffer.capacity < bytes) frameBuffer.allocate(bytes);
    // Frames already buffered belong to the old position and must be dropped, or the next read
    // would deliver them first.
    bufferedFrames = 0;
    deliveredFrames = 0;
    framePos = frame;
    // With the data at offset 44 and 4-byte frames, frame 100 starts at byte 444. The product is
    // formed in 64 bits because long files exceed 32.
    QEL_TRY(stream->setPosition(uint64_t(dataOffset + int64_t(blockAlign) * frame)));
    return nullptr;
}

// Converts one channel of the interleaved block to doubles, starting at the first undelivered
// frame. It does not advance deliveredFrames, since each channel must start at the same frame;
// readSamples does that afterwards. frames must not exceed what is still buffered.
void CWaveFile::decodeChannel(int32_t channel, double* out, int32_t frames) const {
    // In 24-bit stereo, channel 1 begins 3 bytes into the frame, and each step of 6 bytes reaches
    // its next sample.
    const uint8_t* p =
        frameBuffer.data + int64_t(deliveredFrames) * blockAlign + channel * (physicalBits / 8);
    const int32_t step = blockAlign;
    const bool big = !isLittleEndian;
    if (isFloat) {
        if (physicalBits == 32) {
            for (int32_t i = 0; i < frames; ++i, p += step) {
                // The bytes are put in order as an integer and the bit pattern is then copied into
                // the float, which avoids unaligned access. Float samples are passed on without
                // scaling or clipping.
                const uint32_t bits = load32(p, big);
                float value;
                std::memcpy(&value, &bits, 4);
                out[i] = value;
            }
        } else {
            for (int32_t i = 0; i < frames; ++i, p += step) {
                // In big-endian data the first four bytes are the upper half.
                const uint64_t bits = big ? uint64_t(load32(p, true)) << 32 | load32(p + 4, true) : load64(p);
                double value;
                std::memcpy(&value, &bits, 8);
                out[i] = value;
            }
        }
        return;
    }
    // Integers are scaled by their container width, not by realBits, into the range from -1.0 up
    // to just below 1.0.
    switch (physicalBits) {
    case 8:
        if (isUnsigned8) {
            // Unsigned samples have their zero at 128: 0 becomes -1.0, 128 becomes 0.0 and 255
            // becomes 0.9921875.
            for (int32_t i = 0; i < frames; ++i, p += step) out[i] = (int32_t(p[0]) - 128) * (1.0 / 128.0);
        } else {
            for (int32_t i = 0; i < frames; ++i, p += step) out[i] = int8_t(p[0]) * (1.0 / 128.0);
        }
        break;
    case 16:
        // The cast to int16_t brings back the sign, so 0x8000 becomes -1.0 and 0x4000 becomes 0.5.
        for (int32_t i = 0; i < frames; ++i, p += step) out[i] = int16_t(load16(p, big)) * (1.0 / 32768.0);
        break;
    case 24:
        for (int32_t i = 0; i < frames; ++i, p += step) {
            // The three bytes go to the top of the word so that the shift back by 8 carries the
            // sign down. FF FF FF becomes 0xFFFFFF00 and then -1.
            const uint32_t v = big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8
                                   : uint32_t(p[2]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 8;
            out[i] = (int32_t(v) >> 8) * (1.0 / 8388608.0);
        }
        break;
    // Integer formats of other widths do not get past checkFormat, so this case is 32 bits.
    default:
        for (int32_t i = 0; i < frames; ++i, p += step)
            out[i] = int32_t(load32(p, big)) * (1.0 / 2147483648.0);
        break;
    }
}

// Fills each channel array with up to frames values, alternating between refilling frameBuffer and
// decoding from it. A short count means the data ended; kEndOfData is returned only if no frame at
// all was delivered. channels needs channelCount pointers.
CError* CWaveFile::readSamples(double* const* channels, uint32_t frames, uint32_t* framesRead) {
    uint64_t done = 0;
    for (;;) {
        // The refill comes before the test for completion, so a request that uses up the buffer
        // also loads the next block before it returns.
        if (deliveredFrames == bufferedFrames) {
            deliveredFrames = 0;
            int64_t n = frameCount - framePos;
            if (n > kBufferFrames) n = kBufferFrames;
            if (n < 0) n = 0;
            bufferedFrames = int32_t(n);
            if (n == 0) {
                *framesRead = done ? uint32_t(done) : kEndOfData;
                return nullptr;
            }
            if (CError* readError = readBytes(frameBuffer.data, int32_t(n * blockAlign))) {
                bufferedFrames = 0; // nothing valid is buffered
                return QEL_WRAP(readError);
            }
            // framePos counts frames taken from the stream, so it runs ahead of the caller by the
            // frames still buffered. It moves only after a successful read.
            framePos += n;
        }
        if (done == frames) {
            *framesRead = uint32_t(done);
            return nullptr;
        }
        // Takes the smaller of what is wanted and what is buffered. For 1000 frames with 300
        // buffered, the first pass delivers 300 and the next ones the other 700.
        uint64_t k = frames - done;
        if (k > uint64_t(bufferedFrames - deliveredFrames)) k = uint64_t(bufferedFrames - deliveredFrames);
        for (int32_t c = 0; c < channelCount; ++c) decodeChannel(c, channels[c] + done, int32_t(k));
        deliveredFrames += int32_t(k);
        done += k;
    }
}

// Uses up buffered frames first and skips the remainder in the stream. With 300 buffered, skipping
// 1000 moves the stream by 700 frames. A negative count is treated as 0.
CError* CWaveFile::skipSamples(int32_t frames, uint32_t* skipped) {
    int64_t wanted = frames > 0 ? frames : 0;
    int64_t fromBuffer = bufferedFrames - deliveredFrames;
    if (fromBuffer > wanted) fromBuffer = wanted;
    deliveredFrames += int32_t(fromBuffer);
    wanted -= fromBuffer;
    if (frameCount - framePos > 0) {
        int64_t m = frameCount - framePos;
        if (m > wanted) m = wanted;
        // Skipped in steps that fit a 32-bit byte count.
        int64_t bytes = m * blockAlign;
        // One billion 4-byte frames are 4,000,000,000 bytes, which takes three steps of 0x40000000
        // and a shorter fourth.
        while (bytes > 0) {
            const int32_t step = bytes > 0x40000000 ? 0x40000000 : int32_t(bytes);
            QEL_TRY(stream->skip(step));
            bytes -= step;
        }
        // If m is above 0 the buffer has been used up completely, so the next readSamples refills
        // it from the new stream position without a reset here.
        framePos += m;
        *skipped = uint32_t(fromBuffer + m);
        return nullptr;
    }
    *skipped = fromBuffer ? uint32_t(fromBuffer) : kEndOfData;
    return nullptr;
}

// --- Metadata --------------------------------------------------------------------------------------

TWaveMarker* CWaveFile::addMarker() {
    // The list owns the marker and clearMetadata deletes it; the returned pointer is just for
    // filling it in.
    TWaveMarker* marker = new TWaveMarker;
    markers.add(marker);
    return marker;
}

// With duplicate ids the first marker added wins. The result is null when the id is unknown, which
// callers must expect.
TWaveMarker* CWaveFile::findMarker(uint64_t id) {
    for (TWaveMarker* marker : markers)
        if (marker->id == id) return marker;
    return nullptr;
}

// Shared by the RIFF INFO list and the Wave64 summary list. Five tags have fields of their own and
// the others go into infoTags; a repeated tag overwrites the earlier text.
void CWaveFile::setInfoTag(const CString& tag, const CString& text) {
    if (tag == "ISFT") {
        infoSoftware = text;
    } else if (tag == "ICMT") {
        infoComment = text;
    } else if (tag == "ICOP") {
        infoCopyright = text;
    } else if (tag == "IENG") {
        infoEngineer = text;
    } else if (tag == "INAM") {
        infoName = text;
    } else {
        infoTags.findOrInsert(tag)->value = text;
    }
}

// Reads straight into the string's own storage. It checks neither a budget nor a limit, so callers
// must first bound n by their chunk and by kMaxTextBytes.
CError* CWaveFile::readFixedString(CString* out, uint32_t n) {
    out->copyNarrow(emptyString);
    uint8_t* chars = static_cast<uint8_t*>(out->setLength(int32_t(n), false));
    QEL_TRY(readBytes(chars, int32_t(n)));
    const void* zero = std::memchr(chars, 0, n);
    // Cuts the text at its first zero byte: five bytes "abc" plus two zeros leave a length of 3.
    if (zero) out->setLength(int32_t(static_cast<const uint8_t*>(zero) - chars), true);
    return nullptr;
}

CError* CWaveFile::readBWFString(CString* out, uint32_t n, int64_t* left) {
    if (n == 0) {
        *out = emptyString;
        return nullptr;
    }
    // The limit is tested before the allocation, so a huge declared length costs no memory.
    if (n > kMaxTextBytes) return QEL_RAISE(kErrWaveBWFText, udecimal(n));
    QEL_TRY(checkDataLeft(left, n));
    CArray<uint8_t> bytes;
    bytes.allocate(int32_t(n));
    // Reading into a temporary array leaves out untouched if the read fails.
    QEL_TRY(readBytes(bytes.data, int32_t(n)));
    assignBytes(out, bytes.data, n);
    return nullptr;
}

// n counts bytes, not characters, of little-endian 16-bit text. All n bytes are consumed and
// charged to left, even those after a terminating zero.
CError* CWaveFile::readUnicodeString(CString* out, uint32_t n, int64_t* left) {
    if (n > kMaxTextBytes) return QEL_RAISE(kErrWaveUnicodeText, udecimal(n));
    QEL_TRY(checkDataLeft(left, n));
    CArray<uint8_t> bytes;
    bytes.allocate(int32_t(n));
    QEL_TRY(readBytes(bytes.data, int32_t(n)));
    CArray<int32_t> units;
    bool wide = false;
    // The condition needs a full pair, so a stray odd byte at the end is ignored.
    for (uint32_t i = 0; i + 1 < n; i += 2) {
        const int32_t unit = load16(bytes.data + i, false);
        if (unit == 0) break;
        // One unit above 255 makes the whole text wide. Otherwise it is stored with one byte per
        // character.
        wide = wide || unit > 255;
        units.add(unit);
    }
    if (wide) {
        // assignWide gets no length, so the units need a closing zero.
        units.add(0);
        out->assignWide(units.data);
    } else {
        out->copyNarrow(emptyString);
        uint8_t* chars = static_cast<uint8_t*>(out->setLength(units.size(), false));
        for (int32_t i = 0; i < units.size(); ++i) chars[i] = uint8_t(units[i]);
    }
    return nullptr;
}

CError* CWaveFile::readWAVELIST(int64_t size) {
    int64_t left = size;
    QEL_TRY(checkDataLeft(&left, 4));
    uint32_t listType = 0;
    QEL_TRY(readU32(&listType));
    // Other list types are left unread; readWAVE then moves to the end of the chunk.
    if (listType != kIdINFO && listType != kIdAdtl) return nullptr;
    // Sub-chunk ends are computed from streamPos, so it must move past the list type. The caller's
    // seekTo sets it again once the list is done.
    streamPos += 4;
    while (left >= 9) {
        uint64_t id = 0;
        int64_t subSize = 0, end = 0;
        QEL_TRY(readWAVEChunkHeader(&left, &id, &subSize, &end, true));
        if (listType == kIdAdtl) {
            if (id == kIdLabl) {
                QEL_TRY(readWAVEListADTLlabl(subSize));
            } else if (id == kIdLtxt) {
                QEL_TRY(readWAVEListADTLltxt(subSize));
            }
        } else {
            if (subSize > int64_t(kMaxTextBytes)) return QEL_RAISE(kErrWaveListText, decimal(subSize));
            CString text;
            QEL_TRY(readFixedString(&text, uint32_t(subSize)));
            setInfoTag(fourCCText(id), text);
        }
        QEL_TRY(seekTo(end));
    }
    return nullptr;
}

CError* CWaveFile::readWAVEListADTLlabl(int64_t size) {
    int64_t left = size;
    QEL_TRY(checkDataLeft(&left, 4));
    const int64_t textLength = size - 4;
    // Fewer than two bytes can hold no more than a terminator, so there is no label to store.
    if (textLength < 2) return nullptr;
    uint32_t cueId = 0;
    QEL_TRY(readU32(&cueId));
    // A label is attached only to a marker already present, so the cue chunk has to come before
    // this list.
    TWaveMarker* marker = findMarker(cueId);
    if (!marker) return nullptr;
    if (textLength > int64_t(kMaxTextBytes)) return QEL_RAISE(kErrWaveLablText, decimal(textLength));
    CArray<uint8_t> bytes;
    bytes.allocate(int32_t(textLength));
    QEL_TRY(readBytes(bytes.data, int32_t(textLength)));
    assignBytes(&marker->label, bytes.data, uint32_t(textLength));
    return nullptr;
}

CError* CWaveFile::readWAVEListADTLltxt(int64_t size) {
    int64_t left = size;
    QEL_TRY(checkDataLeft(&left, 12));
    if (left < 2) return nullptr;
    uint32_t cueId = 0, length = 0, purpose = 0;
    QEL_TRY(readU32(&cueId));
    QEL_TRY(readU32(&length));
    QEL_TRY(readU32(&purpose));
    // The length is taken only from entries marked "rgn "; entries with another purpose, or for an
    // unknown marker, change nothing.
    if (purpose == kIdRgn) {
        if (TWaveMarker* marker = findMarker(cueId)) marker->length = length;
    }
    return nullptr;
}

CError* CWaveFile::readWAVEcue(int64_t size) {
    int64_t left = size;
    QEL_TRY(checkDataLeft(&left, 4));
    uint32_t count = 0;
    QEL_TRY(readU32(&count));
    for (uint32_t i = 0; i < count; ++i) {
        // Checking inside the loop means that an overstated count ends in an error as soon as the
        // chunk runs out.
        QEL_TRY(checkDataLeft(&left, 24));
        uint8_t point[24];
        QEL_TRY(readBytes(point, 24));
        // Points that refer to something other than the data chunk are passed over, but their 24
        // bytes have been consumed.
        if (load32(point + 8, false) != kIdData) continue;
        TWaveMarker* marker = addMarker();
        marker->id = load32(point, false);
        marker->position = load32(point + 4, false);
        marker->chunkId = kIdData;
        marker->blockStart = load32(point + 16, false);
        marker->sampleOffset = load32(point + 20, false);
    }
    return nullptr;
}

CError* CWaveFile::readWAVE64Markers(int64_t size) {
    int64_t left = size;
    QEL_TRY(checkDataLeft(&left, 4));
    uint32_t count = 0;
    QEL_TRY(readU32(&count));
    for (uint32_t i = 0; i < count; ++i) {
        QEL_TRY(checkDataLeft(&left, 32));
        uint8_t head[32];
        QEL_TRY(readBytes(head, 32));
        // The marker joins the list before its label is read, so it is already owned if that read
        // fails.
        TWaveMarker* marker = addMarker();
        marker->id = load32(head, false);
        marker->position = load64(head + 8);
        marker->chunkId = kIdData;
        // Read as signed, so that a length with the top bit set counts as negative and becomes 0.
        const int64_t length = int64_t(load64(head + 16));
        marker->length = length > 0 ? length : 0;
        QEL_TRY(readUnicodeString(&marker->label, load32(head + 24, false), &left));
    }
    return nullptr;
}

// Each entry is a four-character tag, a byte length and 16-bit text. The text is charged to the
// same budget as the entry heads, which bounds the loop whatever the count says.
CError* CWaveFile::readWAVE64SummaryList(int64_t size) {
    int64_t left = size;
    QEL_TRY(checkDataLeft(&left, 4));
    uint32_t count = 0;
    QEL_TRY(readU32(&count));
    for (uint32_t i = 0; i < count; ++i) {
        QEL_TRY(checkDataLeft(&left, 8));
        uint32_t tag = 0, length = 0;
        QEL_TRY(readU32(&tag));
        QEL_TRY(readU32(&length));
        CString text;
        QEL_TRY(readUnicodeString(&text, length, &left));
        setInfoTag(fourCCText(tag), text);
    }
    return nullptr;
}

CError* CWaveFile::readWAVEsmpl(int64_t size) {
    int64_t left = size;
    QEL_TRY(checkDataLeft(&left, 36));
    // A repeated chunk replaces the earlier one as a whole.
    delete sampler;
    sampler = new TWaveSampler;
    uint8_t head[36];
    QEL_TRY(readBytes(head, 36));
    // The pointers are in file order, so field i is found at byte 4 * i. The loop count and the
    // data size follow at bytes 28 and 32.
    uint64_t* fields[] = {&sampler->manufacturer,  &sampler->product,           &sampler->samplePeriod,
                          &sampler->midiUnityNote, &sampler->midiPitchFraction, &sampler->smpteFormat,
                          &sampler->smpteOffset};
    for (int i = 0; i < 7; ++i) *fields[i] = load32(head + 4 * i, false);
    const uint32_t loopCount = load32(head + 28, false);
    const uint32_t dataBytes = load32(head + 32, false);
    // Both counts are checked before they size an allocation.
    if (loopCount > TWaveSampler::kMaxLoops) return QEL_RAISE(kErrWaveLoops, udecimal(loopCount));
    if (dataBytes > TWaveSampler::kMaxSamplerData) return QEL_RAISE(kErrWaveSamplerData, udecimal(dataBytes));
    // All loops are charged in one go, 72 bytes for three, so the loop below needs no check of its
    // own.
    QEL_TRY(checkDataLeft(&left, int64_t(24) * loopCount));
    sampler->loops.setCountZeroed(int32_t(loopCount));
    for (uint32_t i = 0; i < loopCount; ++i) {
        uint8_t loop[24];
        QEL_TRY(readBytes(loop, 24));
        TWaveSampleLoop& l = sampler->loops[int32_t(i)];
        l.cuePointId = load32(loop, false);
        l.type = load32(loop + 4, false);
        l.start = load32(loop + 8, false);
        l.end = load32(loop + 12, false);
        l.fraction = load32(loop + 16, false);
        l.playCount = load32(loop + 20, false);
    }
    if (dataBytes > 0) {
        QEL_TRY(checkDataLeft(&left, dataBytes));
        sampler->samplerData.setCountZeroed(int32_t(dataBytes));
        QEL_TRY(readBytes(sampler->samplerData.data, int32_t(dataBytes)));
    }
    return nullptr;
}

CError* CWaveFile::readWAVEbext(int64_t size) {
    int64_t left = size;
    delete bwfInfo;
    bwfInfo = new TWaveBWFInfo;
    // The fixed part is 256 + 32 + 32 + 10 + 8 bytes of text, 8 of time reference, 2 of version,
    // 64 of UMID and 190 more, 602 in total. A shorter chunk raises an error.
    QEL_TRY(readBWFString(&bwfInfo->description, 256, &left));
    QEL_TRY(readBWFString(&bwfInfo->originator, 32, &left));
    QEL_TRY(readBWFString(&bwfInfo->originatorReference, 32, &left));
    QEL_TRY(readBWFString(&bwfInfo->originationDate, 10, &left));
    QEL_TRY(readBWFString(&bwfInfo->originationTime, 8, &left));
    uint32_t low = 0, high = 0;
    uint16_t version = 0;
    QEL_TRY(checkDataLeft(&left, 8));
    QEL_TRY(readU32(&low));
    QEL_TRY(readU32(&high));
    // The low half is stored first; high 1 with low 0 gives 4,294,967,296.
    bwfInfo->timeReference = uint64_t(high) << 32 | low;
    QEL_TRY(checkDataLeft(&left, 2));
    QEL_TRY(readU16(&version));
    bwfInfo->version = version;
    QEL_TRY(checkDataLeft(&left, 64));
    QEL_TRY(readBytes(bwfInfo->umid, 64));
    QEL_TRY(checkDataLeft(&left, 190));
    QEL_TRY(readBytes(bwfInfo->loudnessAndReserved, 190));
    const uint64_t rest = uint64_t(left);
    // Whatever remains is the coding history. The length is clamped instead of just cast, since
    // 2^32 + 5 bytes would otherwise look like 5.
    QEL_TRY(readBWFString(&bwfInfo->codingHistory, rest > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(rest), &left));
    return nullptr;
}

void CWaveFile::clearMetadata() {
    infoName = emptyString;
    infoEngineer = emptyString;
    infoCopyright = emptyString;
    infoComment = emptyString;
    infoSoftware = emptyString;
    infoTags.clear();
    markers.deleteAll();
    delete sampler;
    // The pointers are nulled so that the destructor or a second call does not delete the objects
    // again.
    sampler = nullptr;
    delete bwfInfo;
    bwfInfo = nullptr;
}

CError* CWaveFile::close() {
    // A stream given to openFile belongs to its caller and stays open. If closing the own reader
    // fails, the metadata is kept.
    if (stream == &fileReader) QEL_TRY(fileReader.close());
    clearMetadata();
    return nullptr;
}

} // namespace qel
