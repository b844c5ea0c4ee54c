// NRPK: the framework's own LZ codec, built for decoding speed. Image sets and fonts are stored as
// NRPK blocks (CInputStream::readCompressedDataNRPK / COutputStream::writeCompressedDataNRPK).
//
// Packed stream: one byte (high nibble the format, 1 or 2; low nibble the minimum match length M),
// then blocks, each starting with a header byte: bits 4-5 the type T (0 literal run, 1-3 a back
// reference with T offset bytes), bits 6-7 two carry/offset bits C, bits 0-3 a length code N.
// Offsets are split between a reference's own bits and bits carried by the header before it (see
// the decoders). The encoder writes format 2 with M = 5 and always ends with a literal run of at
// least 6 bytes.
//
// All functions are re-entrant and take no lock. The decoders never read outside
// [packed, packed + packedSize) nor write outside [output, output + rawSize), and every step
// consumes input, so a damaged or hostile stream ends with a negative result.
// Library: qel_core.
#pragma once

#include <cstdint>

namespace qel {

// Decoder results besides the raw size (success).
enum : int32_t {
    kNrpkBadSizes = -1,      // set by the block reader: sizes that cannot describe a stream
    kNrpkInputOverrun = -2,  // stream too short, or a block runs past its end
    kNrpkOutputOverrun = -3, // the output would pass the raw size
    kNrpkBadReference = -4,  // offset beyond the bytes produced (format 2: or below 4)
    kNrpkShortOutput = -5,   // the stream ended before the output was full
    kNrpkBadFormat = -6,     // format nibble other than 1 or 2 (set by the block reader)
};

// Decodes a format-1 stream into exactly rawSize bytes; returns rawSize or a negative result.
int32_t nrpkDecodeFormat1(const uint8_t* packed, uint8_t* output, int32_t packedSize, int32_t rawSize);

// Decodes a format-2 stream into exactly rawSize bytes; returns rawSize or a negative result.
// outPosition (optional) receives the number of bytes produced when decoding stopped.
int32_t nrpkDecodeFormat2(const uint8_t* packed, uint8_t* output, int32_t packedSize, int32_t rawSize,
                          int32_t* outPosition = nullptr);

// Output capacity the encoder needs for n input bytes.
int32_t nrpkEncodeBound(int32_t n);

// Packs n bytes as a format-2 stream into output (capacity bytes, at least nrpkEncodeBound(n)).
// Returns the packed size; 0 for n = 0 and on failure (capacity too small, missing or shared buffers,
// no memory for the match table).
int32_t nrpkEncode(const uint8_t* input, uint8_t* output, int32_t n, int32_t capacity);

} // namespace qel
