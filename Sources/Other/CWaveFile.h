// qel::CWaveFile: reader and writer of sound files.
//
// Reading: RIFF/WAVE (with BWF "bext"), RF64, Wave64 and AIFF/AIFC. open() takes a path, openFile()
// any positioned input stream at the start of a file (an embedded impulse in a memory reader). The
// open walks the chunks once, fills the record below (format, place of the sample data, metadata)
// and skips every body by seeking; sample data is read only by readSamples(), which delivers frames
// as 64-bit floats, one buffer per channel.
//
// Untrusted input: a file chosen by a user may be anything. Every chunk is checked against what is
// left of its container and against the end of the stream before anything is read or allocated;
// chunk sizes that would move the walk backwards, zero or absurd channel counts and frame sizes,
// loop tables and text fields above their limits are refused with an error. The walk always moves
// forward and ends.
//
// Writing: RIFF/WAVE with little-endian samples from the record's format and metadata; finish()
// switches the file to RF64 when it has outgrown the 32-bit RIFF size. Integer formats get
// triangular dither from one qel::CDenormNoise per channel, rounding half away from zero and clipping.
//
// Lifecycle: construct, open (or set a format and create), read or write, destroy. A reader may open
// one stream after another with openFile, also after a failed open; it keeps its read buffer, so files
// of the same frame size allocate nothing again. The caller's stream is not owned and must outlive the
// reading. Threads: one thread uses an object at a time; create() takes the process-wide random
// state's spin lock to seed the dither.
// Library: qel_other.
#pragma once

#include "Audio/CDenormNoise.h"
#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "Core/CInputStream.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

#include <cstdint>

namespace qel {

// The path every location line of the sound-file object reports (its reader and writer halves lie in
// two source files).
constexpr char kWaveFileSourcePath[] = "Sources/Other/CWaveFile";

// Messages of the sound-file object.
constexpr char kErrWaveUnrecognized[] =
    "@qelstr_CWaveFile_openFile_UnrecognizedFileType Unrecognized file type '%1'.";
constexpr char kErrWaveInvalidFile[] =
    "@qelstr_CWaveFile_openFile_InvalidFile File lacks recognized PCM sound data.";
constexpr char kErrWaveWave64Header[] = "@qelstr_CWaveFile_readWAVE_InvalidHeader Invalid WAVE64 header.";
constexpr char kErrWaveWaveHeader[] = "@qelstr_CWaveFile_readWAVE_InvalidHeader Invalid WAVE header ('%1').";
constexpr char kErrWaveNoDs64[] = "@qelstr_CWaveFile_readWAVE_DS64ChunkNotFound The required 'ds64' chunk "
                                  "not found when loading sample data.";
constexpr char kErrWaveAiffHeader[] = "@qelstr_CWaveFile_readAIFF_InvalidHeader Invalid AIFF header ('%1').";
constexpr char kErrWaveDataLeft[] =
    "@qelstr_CWaveFile_checkDataLeft_DataError Data composition error (left %1, required %2).";
constexpr char kErrWaveChunkSize[] =
    "@qelstr_CWaveFile_readWAVEChunkHeader_ChunkSizeError Invalid chunk size %1 at position %2.";
constexpr char kErrWaveDs64Size[] = "@qelstr_CWaveFile_readWAVEds64_SizeError Invalid 'ds64' size %1.";
constexpr char kErrWavePastEnd[] =
    "@qelstr_CWaveFile_checkInStream_PastEnd Chunk '%1' of %2 bytes at position %3 "
    "runs past the end of the file (%4 bytes).";
constexpr char kErrWaveChannelsWave[] =
    "@qelstr_CWaveFile_readWAVEFormat_ChannelCountError Unsupported channel count '%1'.";
constexpr char kErrWaveTag[] = "@qelstr_CWaveFile_readWAVEFormat_TagError Unsupported format tag '%1'.";
constexpr char kErrWaveExt[] =
    "@qelstr_CWaveFile_readWAVEFormat_WaveExtError Unsupported extensible WAVE format.";
constexpr char kErrWaveExtSize[] =
    "@qelstr_CWaveFile_readWAVEFormat_WaveExtErrorSize Unsupported extensible WAVE format (block size '%1').";
constexpr char kErrWaveExtFmt[] =
    "@qelstr_CWaveFile_readWAVEFormat_WaveExtFmtError Unsupported extensible WAVE format.";
constexpr char kErrWaveBitDepth[] =
    "@qelstr_CWaveFile_checkFormat_BitDepthError Unsupported physical bit depth '%1'.";
constexpr char kErrWaveRealBits[] =
    "@qelstr_CWaveFile_checkFormat_RealBitDepthError Unsupported real bit depth '%1' (physical '%2').";
constexpr char kErrWaveFloatBits[] =
    "@qelstr_CWaveFile_checkFormat_BitDepthIEEEError Unsupported IEEE floating point bit depth '%1'.";
constexpr char kErrWaveBitsMismatch[] =
    "@qelstr_CWaveFile_checkFormat_BitDepthMismatch Real bit depth '%1' is not "
    "equal to physical bit depth '%2'.";
constexpr char kErrWaveSampleRate[] =
    "@qelstr_CWaveFile_checkFormat_SampleRateError Unsupported sample rate '%1'.";
constexpr char kErrWaveChannelsAiff[] =
    "@qelstr_CWaveFile_readAIFFFormat_ChannelCountError Unsupported channel count '%1'.";
constexpr char kErrWaveAiffBits[] =
    "@qelstr_CWaveFile_readAIFFFormat_UnsupportedBitFormat Unsupported AIFF file format, bits %1.";
constexpr char kErrWaveAiffFormat[] =
    "@qelstr_CWaveFile_readAIFFFormat_UnsupportedFormat Unsupported AIFF file format.";
constexpr char kErrWaveBeyondEnd[] =
    "@qelstr_CWaveFile_setSamplePos_BeyondEndError Changing read position (%1) "
    "beyond available sample data (%2) is not allowed.";
constexpr char kErrWaveListText[] =
    "@qelstr_CWaveFile_readWAVELIST_StringTooLong Invalid or unsupported textual string detected (l=%1).";
constexpr char kErrWaveLablText[] = "@qelstr_CWaveFile_readWAVEListADTLlabl_StringTooLong Invalid or "
                                    "unsupported textual string detected (l=%1).";
constexpr char kErrWaveBWFText[] =
    "@qelstr_CWaveFile_readBWFString_StringTooLong Invalid or unsupported textual string detected (l=%1).";
constexpr char kErrWaveUnicodeText[] = "@qelstr_CWaveFile_readUnicodeString_StringTooLong Invalid or "
                                       "unsupported textual string detected (l=%1).";
constexpr char kErrWaveAiffText[] =
    "@qelstr_CWaveFile_readAIFF_StringTooLong Invalid or unsupported textual string detected (l=%1).";
constexpr char kErrWaveLoops[] = "@qelstr_CWaveFile_readWAVEsmpl_TooManyLoops Invalid or unsupported number "
                                 "of sample loops detected (c=%1).";
constexpr char kErrWaveSamplerData[] =
    "@qelstr_CWaveFile_readWAVEsmpl_SamplerDataTooLong Invalid or unsupported sampler data detected (l=%1).";
constexpr char kErrWaveWriteFormat[] = "@qelstr_CWaveFile_create_FormatError Unsupported format for writing "
                                       "(channels %1, block align %2, bits %3).";

// A GUID as stored in Wave64 files and in the extensible WAVE format.
struct TWaveGUID {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

// A cue point (WAVE) or marker (Wave64). Positions are frames once the open has completed.
struct TWaveMarker : public CPoolAllocated {
    uint64_t id = 0;
    uint64_t position = 0;
    uint64_t chunkId = 0; // always "data"
    int64_t blockStart = 0;
    int64_t sampleOffset = 0;
    int64_t length = 0; // region length; 0 when the marker is a point
    CString label;
};

struct TWaveSampleLoop {
    uint64_t cuePointId;
    uint64_t type;
    uint64_t start;
    uint64_t end;
    uint64_t fraction;
    uint64_t playCount;
};

// The "smpl" chunk.
struct TWaveSampler : public CPoolAllocated {
    static constexpr uint32_t kMaxLoops = 8192;
    static constexpr uint32_t kMaxSamplerData = 1048576;

    uint64_t manufacturer = 0;
    uint64_t product = 0;
    uint64_t samplePeriod = 0;
    uint64_t midiUnityNote = 0;
    uint64_t midiPitchFraction = 0;
    uint64_t smpteFormat = 0;
    uint64_t smpteOffset = 0;
    CArray<TWaveSampleLoop> loops;
    CArray<uint8_t> samplerData;
};

// The broadcast extension "bext".
struct TWaveBWFInfo : public CPoolAllocated {
    CString description;         // 256 bytes in the file
    CString originator;          // 32
    CString originatorReference; // 32
    CString originationDate;     // 10
    CString originationTime;     // 8
    uint64_t timeReference = 0;
    uint32_t version = 0;
    uint8_t umid[64] = {};
    uint8_t loudnessAndReserved[190] = {};
    CString codingHistory;
};

class CWaveFileBase : public CCheckedObject {
public:
    // Reads up to `frames` frames into channels[0 .. channelCount-1][0 .. frames-1].
    [[nodiscard]] virtual CError* readSamples(double* const* channels, uint32_t frames,
                                              uint32_t* framesRead) = 0;
};

class CWaveFile : public CWaveFileBase {
public:
    // Frames held by the sample buffer while reading or writing.
    static constexpr int32_t kBufferFrames = 16384;
    // Longest text field accepted from a file.
    static constexpr uint32_t kMaxTextBytes = 131072;
    // readSamples / skipSamples result at the end of the data.
    static constexpr uint32_t kEndOfData = 0xFFFFFFFFu;

    CWaveFile() = default;
    ~CWaveFile() override;
    CWaveFile(const CWaveFile&) = delete;
    CWaveFile& operator=(const CWaveFile&) = delete;

    // --- Reading --------------------------------------------------------------------------------
    // Opens the file at path and reads its container (openFile).
    [[nodiscard]] CError* open(const CString& path);
    // Reads the container from the stream, which must stand at the start of the file. On success
    // the record is filled and the read position is frame 0.
    [[nodiscard]] CError* openFile(CPosInputStream* stream);
    // The next frame read is `frame` (0 <= frame <= frameCount).
    [[nodiscard]] CError* setSamplePos(int64_t frame);
    // Delivers `frames` frames while enough are left, fewer at the end of the data, and
    // *framesRead = kEndOfData when the end had already been reached.
    [[nodiscard]] CError* readSamples(double* const* channels, uint32_t frames,
                                      uint32_t* framesRead) override;
    // Moves the read position forward by up to `frames` frames (kEndOfData at the end of the data).
    [[nodiscard]] CError* skipSamples(int32_t frames, uint32_t* skipped);
    // Closes a file opened by open() and empties the metadata.
    [[nodiscard]] CError* close();

    // --- Writing --------------------------------------------------------------------------------
    // Copies the sample format of another file.
    void setFormat(const CWaveFile& other);
    // Copies the five info texts and the other INFO tags.
    void copyInfo(const CWaveFile& other);
    // Copies markers, sampler and BWF records, positions rescaled to this file's sample rate.
    void copyMetadata(const CWaveFile& other);
    // Creates the file and writes everything up to the "data" chunk header.
    [[nodiscard]] CError* create(const CString& name);
    // Converts and writes `frames` frames; every channel array holds at least that many values.
    [[nodiscard]] CError* writeSamples(const double* const* channels, int32_t frames);
    // Writes buffered frames, the trailing chunks and the sizes, and closes the file.
    [[nodiscard]] CError* finish();

    // --- Metadata helpers -----------------------------------------------------------------------
    // Stores one INFO text: the five known tags go to their fields, any other to infoTags.
    void setInfoTag(const CString& tag, const CString& text);
    // Appends a new zeroed marker and returns it.
    TWaveMarker* addMarker();
    static bool isEqualGUID(const TWaveGUID& a, const TWaveGUID& b);

    // --- Record ---------------------------------------------------------------------------------
    double sampleRate = 0.0;
    int32_t channelCount = 0;
    int64_t frameCount = 0;
    bool isFloat = false;
    int32_t blockAlign = 0;
    int32_t physicalBits = 0;
    int32_t realBits = 0;
    uint64_t channelMask = 0;
    CString infoName;
    CString infoEngineer;
    CString infoCopyright;
    CString infoComment;
    CString infoSoftware;
    CTreeMap<CString, CString> infoTags;
    COwnedArray<TWaveMarker> markers;
    TWaveSampler* sampler = nullptr;
    TWaveBWFInfo* bwfInfo = nullptr;
    int64_t dataOffset = 0;
    int64_t dataSize = 0;
    bool isLittleEndian = true;
    bool isUnsigned8 = true;
    bool hasFormat = false;
    bool hasData = false;
    bool isRF64 = false;
    bool hasRF64Sizes = false;
    bool hasDs64 = false;
    bool isWave64 = false;

private:
    // Chunk walks and chunk handlers of the reader (CWaveFile.cpp).
    [[nodiscard]] CError* readWAVE(int64_t* left);
    [[nodiscard]] CError* readAIFF(int64_t* left);
    [[nodiscard]] CError* readWAVEChunkHeader(int64_t* left, uint64_t* id, int64_t* size, int64_t* end,
                                              bool padCounts);
    [[nodiscard]] CError* readAIFFChunkHeader(int64_t* left, uint64_t* id, int64_t* size, int64_t* end,
                                              bool padCounts);
    [[nodiscard]] CError* checkDataLeft(int64_t* left, int64_t required);
    [[nodiscard]] CError* checkInStream(uint64_t id, int64_t size);
    [[nodiscard]] CError* seekTo(int64_t end);
    [[nodiscard]] CError* readWAVEds64(int64_t size, int64_t* riffSize, int64_t* ds64DataSize);
    [[nodiscard]] CError* readWAVEFormat(int64_t size);
    [[nodiscard]] CError* readAIFFFormat(int64_t size, uint64_t formType);
    [[nodiscard]] CError* checkFormat();
    [[nodiscard]] CError* readWAVELIST(int64_t size);
    [[nodiscard]] CError* readWAVEListADTLlabl(int64_t size);
    [[nodiscard]] CError* readWAVEListADTLltxt(int64_t size);
    [[nodiscard]] CError* readWAVEcue(int64_t size);
    [[nodiscard]] CError* readWAVEsmpl(int64_t size);
    [[nodiscard]] CError* readWAVEbext(int64_t size);
    [[nodiscard]] CError* readWAVE64SummaryList(int64_t size);
    [[nodiscard]] CError* readWAVE64Markers(int64_t size);
    [[nodiscard]] CError* readFixedString(CString* out, uint32_t n);
    [[nodiscard]] CError* readBWFString(CString* out, uint32_t n, int64_t* left);
    [[nodiscard]] CError* readUnicodeString(CString* out, uint32_t n, int64_t* left);
    [[nodiscard]] CError* readBytes(void* destination, int32_t count);
    [[nodiscard]] CError* readU16(uint16_t* value, bool bigEndian = false);
    [[nodiscard]] CError* readU32(uint32_t* value, bool bigEndian = false);
    [[nodiscard]] CError* readU64(uint64_t* value);
    [[nodiscard]] CError* readGUID(TWaveGUID* out);
    TWaveMarker* findMarker(uint64_t id);
    void decodeChannel(int32_t channel, double* out, int32_t frames) const;
    void clearMetadata();

    // Steps of the writer (CWaveFileWriter.cpp).
    [[nodiscard]] CError* checkWriteFormat();
    [[nodiscard]] CError* writeWAVEFormat();
    [[nodiscard]] CError* writeWAVEbext();
    void addCodingHistory();
    void initDither();
    void convertChannel(int32_t channel, const double* source, int32_t slot, int32_t frames);
    [[nodiscard]] CError* writeAt(int64_t position, const void* bytes, int32_t count);

public:
    // Reading and writing state.
    CFileReader fileReader;
    CPosInputStream* stream = nullptr; // not owned
    int64_t streamPos = 0;
    int64_t framePos = 0;
    CArray<uint8_t> frameBuffer;
    int32_t bufferedFrames = 0;
    int32_t deliveredFrames = 0;

    // Writer.
    CFileWriter fileWriter;
    CArray<CDenormNoise> ditherNoise;
    double sampleScale = 1.0;
    int32_t sampleShift = 0;

private:
    int64_t streamSize_ = INT64_MAX; // size of the stream being read, when it tells one
    int64_t ds64DataSize_ = 0;
};

} // namespace qel
