/*
 * Packs byte blocks into literal runs and back references to earlier output, and unpacks them. The
 * first stream byte holds the format in its high four bits and the shortest reference length in
 * its low four; decodeStream picks the decoder by the format, and nrpkEncode writes format 2. Low
 * bits of an offset can travel in earlier tokens, so the writer and the decoder each keep a shift,
 * and the two must move in step. The stream methods at the end put a checked header with both
 * sizes before the packed bytes.
 */
#include "Core/CNrpk.h"

#include "Core/CZipStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qel {

namespace {

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v; // little-endian host
}

// Appends length bytes found offset bytes back (offset >= 1, both within the output). Copies may
// overlap the bytes they produce, so a short offset repeats a pattern.
inline void copyBack(uint8_t* out, int64_t op, int64_t offset, int64_t length) {
    // A stream whose shortest length is 0 can give a zero length here.
    if (length <= 0) return;
    uint8_t* dst = out + op;
    const uint8_t* src = dst - offset;
    if (offset >= length) {
        std::memcpy(dst, src, size_t(length));
    } else if (offset >= 8) {
        // Every 8-byte step reads only bytes that are already final.
        int64_t i = 0;
        for (; i + 8 <= length; i += 8) std::memcpy(dst + i, src + i, 8);
        for (; i < length; ++i) dst[i] = src[i];
    } else {
        // Bytes just written are read again: offset 3 and length 7 after "abc" append "abcabca".
        for (int64_t i = 0; i < length; ++i) dst[i] = src[i];
    }
}

// Reads the format-2 varint at pos: 7 bits per byte, lowest group first, at most five bytes.
// Returns false when the stream ends inside it.
inline bool readVarint(const uint8_t* p, int64_t size, int64_t& pos, uint32_t& value) {
    // The bytes 0xAC 0x02 give 44 + (2 << 7) = 300. Values of several bytes are cut to 31 bits,
    // and the fifth byte ends the value even if its top bit is set.
    uint32_t v = 0;
    for (int i = 0; i < 5; ++i) {
        if (pos >= size) return false;
        uint8_t b = p[pos++];
        v |= uint32_t(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) {
            value = i == 0 ? v : (v & 0x7FFFFFFF);
            return true;
        }
    }
    value = v & 0x7FFFFFFF;
    return true;
}

// Copies a literal run of count bytes; returns 0 or a negative result (after copying what fits).
inline int32_t copyLiterals(const uint8_t* packed, int64_t packedSize, int64_t& pos, uint8_t* out,
                            int64_t& op, int64_t rawSize, int64_t count) {
    const int64_t availIn = packedSize - pos;
    const int64_t availOut = rawSize - op;
    if (count > availOut || count > availIn) {
        // The part that fits is still copied and op moves with it, so format 2 can report how far
        // the output was filled.
        const int64_t n = std::min(availIn, availOut);
        if (n > 0) std::memcpy(out + op, packed + pos, size_t(n));
        op += n;
        pos += n;
        return count > availIn ? kNrpkInputOverrun : kNrpkOutputOverrun;
    }
    std::memcpy(out + op, packed + pos, size_t(count));
    op += count;
    pos += count;
    return 0;
}

// Appends a back reference; returns 0 or a negative result (after copying what fits).
inline int32_t copyReference(uint8_t* out, int64_t& op, int64_t rawSize, uint64_t offset, int64_t length,
                             uint64_t minOffset) {
    // An offset larger than op would reach back before the start of the output.
    if (offset > uint64_t(op) || offset < minOffset) return kNrpkBadReference;
    if (length > rawSize - op) {
        copyBack(out, op, int64_t(offset), rawSize - op);
        op = rawSize;
        return kNrpkOutputOverrun;
    }
    copyBack(out, op, int64_t(offset), length);
    op += length;
    return 0;
}

// Reads the type offset bytes of a back reference (little-endian) at pos; false when they pass the end.
inline bool readOffset(const uint8_t* p, int64_t size, int64_t& pos, uint32_t type, uint32_t& f) {
    if (pos + type > size) return false;
    f = p[pos];
    if (type >= 2) f |= uint32_t(p[pos + 1]) << 8;
    if (type == 3) f |= uint32_t(p[pos + 2]) << 16;
    pos += type;
    return true;
}

// Carry shifts beyond this leave no bits of a valid offset; capping keeps the shifts defined.
constexpr uint32_t kMaxCarryShift = 40;

} // namespace

// Each token starts with a byte h: the low four bits are a count or length code, the next two give
// the number of offset bytes (0 for a literal run), and the top two are offset bits. Errors leave
// the loop by break, so that outPosition is still set. The result is rawSize only when the output
// is filled exactly.
int32_t nrpkDecodeFormat2(const uint8_t* packed, uint8_t* output, int32_t packedSize, int32_t rawSize,
                          int32_t* outPosition) {
    int64_t op = 0;
    int32_t result = 0;
    if (packedSize < 8 || rawSize < 0) {
        if (outPosition) *outPosition = 0;
        return kNrpkInputOverrun;
    }
    const int64_t size = packedSize;
    const int64_t minLength = packed[0] & 0x0F;
    int64_t pos = 1;
    uint64_t carry = 0;
    uint32_t shift = 0;
    for (;;) {
        if (pos >= size) {
            result = kNrpkInputOverrun;
            break;
        }
        const uint8_t h = packed[pos++];
        const uint32_t type = (h >> 4) & 3, bits = h >> 6, code = h & 0x0F;
        if (type == 0) {
            int64_t count = code;
            if (code == 0) {
                uint32_t v;
                if (!readVarint(packed, size, pos, v)) {
                    result = kNrpkInputOverrun;
                    break;
                }
                // Counts 1 to 15 fit in the code, so the varint counts on from 16.
                count = int64_t(v) + 16;
            }
            if ((result = copyLiterals(packed, size, pos, output, op, rawSize, count)) != 0) break;
            // The run's two top bits become low bits of the next offset, placed above those
            // already carried. Several runs in a row stack theirs.
            if (shift < kMaxCarryShift) carry |= uint64_t(bits) << shift;
            shift = std::min(shift + 2, kMaxCarryShift);
            if (pos == size) break; // a literal run ending the stream ends decoding
        } else {
            uint32_t f;
            if (!readOffset(packed, size, pos, type, f)) {
                result = kNrpkInputOverrun;
                break;
            }
            // Code 1 is the shortest length. With minLength 5, codes 1 to 15 give 5 to 19, and
            // code 0 adds one or two bytes for 20 to 530.
            int64_t length = code + minLength - 1;
            if (code == 0) {
                if (pos >= size) {
                    result = kNrpkInputOverrun;
                    break;
                }
                const uint32_t e1 = packed[pos++];
                length = minLength + 15 + e1;
                if (e1 == 255) {
                    if (pos >= size) {
                        result = kNrpkInputOverrun;
                        break;
                    }
                    length += packed[pos++];
                }
            }
            // With shift 3, carry 5 and a field of 100, the offset is (100 << 3) | 5 = 805. A
            // three-byte offset brings 26 bits: the low 23 are used here and the top three wait
            // for the next reference.
            const uint64_t offset = (uint64_t((bits | (f << 2)) & 0x7FFFFF) << shift) | carry;
            if (type == 3) {
                carry = f >> 21;
                shift = 3;
            } else {
                carry = 0;
                shift = 0;
            }
            if ((result = copyReference(output, op, rawSize, offset, length, 4)) != 0) break;
        }
        // The encoder's closing run after a reference takes at least seven bytes, a header and six
        // literals, so six or fewer left over can only be the padding of a very short block.
        if (pos >= size - 6) break;
    }
    if (outPosition) *outPosition = int32_t(op);
    if (result != 0) return result;
    return op == rawSize ? rawSize : kNrpkShortOutput;
}

// Differs from format 2 in its counts and carried bits: a long run has one or two count bytes, a
// run replaces the carried bits instead of adding to them, and a length has at most one extra
// byte. Errors return at once, as there is no output position to report.
int32_t nrpkDecodeFormat1(const uint8_t* packed, uint8_t* output, int32_t packedSize, int32_t rawSize) {
    if (packedSize < 7 || rawSize < 0) return kNrpkInputOverrun;
    const int64_t size = packedSize;
    const int64_t minLength = packed[0] & 0x0F;
    int64_t pos = 1, op = 0;
    uint64_t carry = 0;
    uint32_t shift = 0;
    for (;;) {
        if (pos >= size) return kNrpkInputOverrun;
        const uint8_t h = packed[pos++];
        const uint32_t type = (h >> 4) & 3, bits = h >> 6, code = h & 0x0F;
        if (type == 0) {
            int64_t count = code;
            if (code == 0) {
                if (pos >= size) return kNrpkInputOverrun;
                const uint32_t b1 = packed[pos++];
                if (b1 < 255) {
                    count = b1 + 16;
                } else {
                    if (pos >= size) return kNrpkInputOverrun;
                    // 255 announces a second byte, so counts go on from 255 + 16 = 271.
                    count = int64_t(packed[pos++]) + 271;
                }
            }
            if (int32_t r = copyLiterals(packed, size, pos, output, op, rawSize, count)) return r;
            carry = bits;
            shift = 2;
        } else {
            uint32_t f;
            if (!readOffset(packed, size, pos, type, f)) return kNrpkInputOverrun;
            int64_t length = code + minLength - 1;
            if (code == 0) {
                if (pos >= size) return kNrpkInputOverrun;
                length = minLength + 15 + packed[pos++];
            }
            uint64_t offset;
            if (type == 3) {
                // Three offset bytes are used whole here, and the header's two bits are kept for
                // the next offset.
                offset = (uint64_t(f) << shift) | carry;
                carry = bits;
                shift = 2;
            } else {
                offset = (uint64_t((f << 2) | bits) << shift) | carry;
                carry = 0;
                shift = 0;
            }
            if (int32_t r = copyReference(output, op, rawSize, offset, length, 1)) return r;
        }
        if (pos >= size - 5) break;
    }
    return op == rawSize ? rawSize : kNrpkShortOutput;
}

// Gives the least capacity that nrpkEncode accepts. For n = 100, q is 4 and the bound is 100 + 16
// + 2 * 5 - 4 = 122.
int32_t nrpkEncodeBound(int32_t n) {
    if (n <= 0) return 16;
    const int64_t q = n / 21;
    return int32_t(n + 16 + 2 * ((n - 5 * q + 15) / 16) - q);
}

namespace {

constexpr uint32_t kBucketBytes = 64;
constexpr int64_t kMaxMatch = 529;
// This is 2^23 - 1. It leaves the top three bits of a third offset byte clear for the low bits of
// the next offset.
constexpr int64_t kMaxDistance = 8388607;

// Writes format-2 blocks: literal runs and back references with the carried offset bits.
struct NrpkWriter {
    const uint8_t* in;
    uint8_t* out;
    int64_t op = 1;      // next output byte; byte 0 is the format byte
    int64_t carryAt = 1; // output byte whose top bits take the carried bits of the next offset
    uint32_t shift = 0;  // number of carried bits

    void varint(uint64_t v) {
        while (v >= 0x80) {
            out[op++] = uint8_t(v | 0x80);
            v >>= 7;
        }
        out[op++] = uint8_t(v);
    }

    // count must not be 0, since a zero code announces a long run. match tests for that, and the
    // closing run has at least six bytes.
    void literals(int64_t start, int64_t count, uint32_t bits) {
        if (count < 16) {
            out[op++] = uint8_t((bits << 6) | count);
        } else {
            out[op++] = uint8_t(bits << 6);
            varint(uint64_t(count - 16));
        }
        std::memcpy(out + op, in + start, size_t(count));
        op += count;
    }

    // A match of length bytes at distance d, preceded by count literals from start.
    void match(int64_t d, int64_t length, int64_t start, int64_t count) {
        // With shift 3 this puts the low three bits of d at the top of the previous reference's
        // last offset byte. With shift 0 it adds nothing.
        out[carryAt] |= uint8_t((uint64_t(d) << 8) >> shift);
        d >>= shift;
        if (count > 0) {
            literals(start, count, uint32_t(d & 3));
            d >>= 2;
        }
        // The limits are 2^18 and 2^10 because the header holds two bits beside the 16 or 8 in the
        // offset bytes. Distance 300000 alone needs three bytes, but after a literal run has taken
        // two bits, 75000 is left and two bytes do.
        const int t = d >= 262144 ? 3 : d >= 1024 ? 2 : 1;
        const int64_t code = length <= 19 ? length - 4 : 0;
        out[op++] = uint8_t((t << 4) | ((d & 3) << 6) | code);
        const int64_t f = d >> 2;
        for (int i = 0; i < t; ++i) out[op++] = uint8_t(f >> (8 * i));
        carryAt = op - 1;
        if (length > 19) {
            // 274 is stored as 254, the last value before 255, which announces a second byte.
            if (length <= 274) {
                out[op++] = uint8_t(length - 20);
            } else {
                out[op++] = 255;
                out[op++] = uint8_t(length - 275);
            }
        }
        shift = t == 3 ? 3 : 0;
    }
};

// Match-table cost of a match with x literals before it at distance d.
inline int64_t matchCost(int64_t x, int64_t d, uint32_t shift) {
    int64_t dd = d >> shift;
    if (x > 0) dd >>= 2;
    return x + 2 + (x > 0) + (x >= 16) + (dd >= 1024) + (dd >= 262144);
}

// Hashes five bytes, as many as the shortest match, to the start of a 64-byte bucket. A table of
// 8192 bytes has 128 buckets. pos + 4 must lie inside the input.
inline uint32_t* bucketOf(uint32_t* table, uint32_t tableBytes, const uint8_t* in, int64_t pos, uint32_t w) {
    const uint32_t h = (uint32_t(in[pos + 4]) ^ 0x85A308D3u) * (w ^ 0x243F6A88u);
    return table + (((h >> 8) & ((tableBytes - 1) & ~(kBucketBytes - 1))) >> 2);
}

// Inserts {w, pos} as the newest pair of its bucket, replacing the oldest.
inline void insertPair(uint32_t* bucket, uint32_t w, int64_t pos) {
    // Slots 0 to 13 hold seven pairs and slot 15 the index of the newest. The index steps down and
    // wraps from 0 to 12, so walking up from it visits newer pairs first.
    const uint32_t i = bucket[15] == 0 ? 12 : bucket[15] - 2;
    bucket[i] = w;
    bucket[i + 1] = uint32_t(pos);
    bucket[15] = i;
}

} // namespace

// Returns the packed size, or 0 for empty input, refused arguments or lack of memory. One match is
// held back as pending; the next one found is weighed against it, and the one that costs less per
// byte covered is written. anchor is the first input byte not yet written, so each match goes out
// with the literals between anchor and its start.
int32_t nrpkEncode(const uint8_t* input, uint8_t* output, int32_t n, int32_t capacity) {
    if (n <= 0) return 0;
    if (!input || !output || input == output || capacity < nrpkEncodeBound(n)) return 0;
    output[0] = 0x25;
    if (n < 16) {
        output[1] = uint8_t(n);
        std::memcpy(output + 2, input, size_t(n));
        // The format 2 decoder refuses streams under 8 bytes, so shorter ones are padded. Decoding
        // stops after the run and does not read the padding as tokens.
        if (n < 6) {
            std::memset(output + 2 + n, 0, size_t(6 - n));
            return 8;
        }
        return n + 2;
    }

    // The table grows until it has one 32-bit slot per input byte or reaches 8388608 bytes. 10000
    // bytes of input get 65536.
    uint32_t tableBytes = 8192;
    while (tableBytes < 8388608 && tableBytes / 4 < uint32_t(n)) tableBytes *= 2;
    auto* table = static_cast<uint32_t*>(std::malloc(tableBytes));
    if (!table) return 0;
    const uint32_t w0 = load32(input);
    for (uint32_t b = 0; b < tableBytes / 4; b += 16) {
        for (int i = 0; i < 14; i += 2) {
            // Position 0 does hold w0, so these filler pairs are valid entries and the search
            // needs no test for empty ones.
            table[b + i] = w0;
            table[b + i + 1] = 0;
        }
        table[b + 14] = 0;
        table[b + 15] = 0;
    }

    NrpkWriter wr{input, output};
    int64_t ip = 0, anchor = 0;
    bool pending = false;
    int64_t pStart = 0, pLength = 0, pDistance = 0;
    while (ip < n - 15) {
        const uint32_t w = load32(input + ip);
        uint32_t* bucket = bucketOf(table, tableBytes, input, ip, w);
        // Matches end at least six bytes before the end of the input, so the closing run is long
        // enough that the decoder does not stop ahead of it.
        const int64_t limit = std::min<int64_t>(n - 6 - ip, kMaxMatch);

        int64_t bestLength = 1, bestDistance = 0;
        uint32_t i = bucket[15];
        for (int k = 0; k < 7; ++k) {
            if (bucket[i] == w) {
                const int64_t c = bucket[i + 1];
                const int64_t d = ip - c;
                // A match is never longer than its distance, so it does not overlap its own
                // source.
                const int64_t cap = std::min(d, limit);
                int64_t length = 0;
                while (length < cap && input[ip + length] == input[c + length]) ++length;
                if (length > bestLength) {
                    bestLength = length;
                    bestDistance = d;
                }
            }
            i = i == 12 ? 0 : i + 2;
        }
        // Not entered when the match fills its whole distance, that is, when the data repeats
        // directly behind its source. The starting values 1 and 0 differ, so a position without a
        // match is entered.
        if (bestDistance != bestLength) insertPair(bucket, w, ip);
        // A far match can need three offset bytes, so it must cover one byte more.
        const bool usable = bestDistance >= 8 && bestDistance <= kMaxDistance &&
                            bestLength >= (bestDistance >= 262144 ? 6 : 5);
        if (!usable) {
            ++ip;
            continue;
        }

        int64_t ms = ip, length = bestLength, lc = ip - anchor;
        if (lc > 0) {
            const int64_t c = ip - bestDistance;
            // The match is grown backwards over unwritten literals, without passing anchor, the
            // start of the input or the length limits.
            const int64_t most = std::min({std::min(bestDistance, limit) - length, lc, c});
            int64_t k = 0;
            while (k < most && input[ip - 1 - k] == input[c - 1 - k]) ++k;
            length += k;
            ms -= k;
            lc -= k;
        }
        ++ip;
        if (!pending) {
            pending = true;
            pStart = ms;
            pLength = length;
            pDistance = bestDistance;
            continue;
        }
        const int64_t newCost = matchCost(lc, bestDistance, wr.shift);
        const int64_t pendingCost = matchCost(pStart - anchor, pDistance, wr.shift);
        // Compares cost per covered byte without dividing. A new match of cost 6 and length 12
        // against a pending one of cost 2 and length 5 gives 30 <= 24, which is false, so the
        // pending one is written.
        if (newCost * pLength <= pendingCost * length) {
            wr.match(bestDistance, length, anchor, lc);
            // The scan jumps over the rest of the match, so one position inside it is entered for
            // later searches.
            const uint32_t w4 = load32(input + ms + 4);
            insertPair(bucketOf(table, tableBytes, input, ms + 4, w4), w4, ms + 4);
            ip = anchor = ms + length;
            pending = false;
        } else {
            wr.match(pDistance, pLength, anchor, pStart - anchor);
            const int64_t end = pStart + pLength;
            // The new match stays as pending only if it starts at or after the end of the one just
            // written. Otherwise it is dropped and the scan goes on from that end or later.
            if (end <= ms) {
                pStart = ms;
                pLength = length;
                pDistance = bestDistance;
                anchor = end;
            } else {
                ip = std::max(ip, end);
                anchor = end;
                pending = false;
            }
        }
    }
    // The scan can end with a match still held back. It must go out before the closing literals,
    // which start where it ends.
    if (pending) {
        wr.match(pDistance, pLength, anchor, pStart - anchor);
        anchor = pStart + pLength;
    }
    wr.literals(anchor, n - anchor, 0);
    std::free(table);
    return int32_t(wr.op);
}

} // namespace qel

// ---- blocks ----

namespace qel {

namespace {

constexpr char kErrNrpkInvalidId[] =
    "@qelstr_CInputStream_readCompressedDataNRPK_InvalidData Invalid ID encountered "
    "when reading compressed data (expected %1, read %2).";
constexpr char kErrNrpkHeadCRC[] =
    "@qelstr_CInputStream_readCompressedDataNRPK_HeadCRC Invalid CRC encountered when "
    "reading compressed data (expected %1, read %2).";
constexpr char kErrInvalidData[] =
    "@qelstr_CInputStream_readCompressedDataNRPK_InvalidData2 Invalid uncompressed "
    "data (expected %1 bytes, read %2).";

// No block of either format expands a byte of packed stream to more than 136 bytes (a reference of
// the longest length in four bytes); larger raw sizes are refused before any memory is taken.
constexpr int64_t kMaxExpansion = 136;

// packed must hold at least one byte; the caller handles a packed size of 0 itself.
int32_t decodeStream(const uint8_t* packed, uint8_t* output, int32_t packedSize, int32_t rawSize) {
    switch (packed[0] >> 4) {
    case 1:
        return nrpkDecodeFormat1(packed, output, packedSize, rawSize);
    case 2:
        return nrpkDecodeFormat2(packed, output, packedSize, rawSize);
    default:
        return kNrpkBadFormat;
    }
}

} // namespace

// Writes a 16-byte little-endian header of id, raw size, packed size and check, then the packed
// bytes. Inputs of up to 44 bytes have a bound of at most 64 and are packed on the stack.
CError* COutputStream::writeCompressedDataNRPK(const CArray<uint8_t>& data, uint32_t id) {
    const int32_t n = data.count;
    const int32_t bound = nrpkEncodeBound(n);
    uint8_t local[64];
    uint8_t* packed = bound <= 64 ? local : static_cast<uint8_t*>(poolAlloc(uint64_t(bound)));
    const int32_t packedSize = n == 0 ? 0 : nrpkEncode(data.data, packed, n, bound);
    uint8_t head[16];
    storeLE32(head, id);
    storeLE32(head + 4, uint32_t(n));
    storeLE32(head + 8, uint32_t(packedSize));
    // The check covers the two sizes but not the id.
    storeLE32(head + 12, blockHeaderCheck(head + 4, 8));
    CError* err = write(head, 16);
    if (!err) err = write(packed, packedSize);
    // Freed before the error is looked at, so a failed write does not leak the buffer.
    if (packed != local) poolFree(packed);
    return err ? QEL_WRAP(err) : nullptr;
}

CError* CInputStream::readCompressedDataNRPK(CArray<uint8_t>& data, uint32_t expectedId) {
    uint8_t sizes[8];
    QEL_TRY(readBlockHeader(*this, expectedId, sizes, 8, kErrNrpkInvalidId, kErrNrpkHeadCRC));
    const uint32_t rawSize = loadLE32(sizes), packedSize = loadLE32(sizes + 4);

    data.allocate(0);
    data.count = 0;
    int32_t result;
    // Both sizes are tested as unsigned values before they are narrowed to int32_t.
    if (packedSize > 0x7FFFFFFFu) {
        result = kNrpkBadSizes;
    } else if (packedSize == 0) {
        // A packed size of 0 stands only for an empty block.
        result = rawSize == 0 ? 0 : kNrpkBadSizes;
    } else if (rawSize == 0 || rawSize > 0x7FFFFFFFu ||
               int64_t(rawSize) > int64_t(packedSize) * kMaxExpansion + 16) {
        // 100 packed bytes allow at most 100 * 136 + 16 = 13616 raw bytes.
        result = kNrpkBadSizes;
    } else if (const uint8_t* direct = getDirectPointer()) {
        // Embedded bytes: skip checks that they are all there, then decode them where they lie.
        QEL_TRY(skip(int32_t(packedSize)));
        // The output is allocated only after skip has succeeded. direct was fetched before it,
        // because skip moves the position.
        data.allocate(int32_t(rawSize));
        data.count = int32_t(rawSize);
        result = decodeStream(direct, data.data, int32_t(packedSize), int32_t(rawSize));
    } else {
        CArray<uint8_t> packed;
        QEL_TRY(readGrowing(packed, int32_t(packedSize)));
        data.allocate(int32_t(rawSize));
        data.count = int32_t(rawSize);
        result = decodeStream(packed.data, data.data, int32_t(packedSize), int32_t(rawSize));
    }
    // A decoder returns the raw size only for an exactly filled output, so this one test catches
    // error codes and short output alike.
    if (result != int32_t(rawSize)) return QEL_RAISE(kErrInvalidData, int32_t(rawSize), result);
    return nullptr;
}

} // namespace qel
