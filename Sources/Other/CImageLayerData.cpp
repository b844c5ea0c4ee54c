/*
 * Reads, checks and writes the description and pixels of a layer, packs raw pixels into run-length
 * rows and turns such rows into spans for drawing. The packed block starts with the row count in
 * two bytes and a table of one 32-bit offset per row, counted from the start of the block; the
 * runs follow. encodeRuns produces this layout, and validate and buildSpans each walk it, so a
 * change to the run format has to be made in all three. The spans are derived from the pixels and
 * are dropped whenever these are replaced.
 */
#include "Other/CImageLayerData.h"

#include "Core/CWriteSeqBuffer.h"

#include <cmath>

namespace qel {

namespace {

// Pixel kinds of the run-length rows.
enum : uint32_t { kRunTransparent = 0, kRunTranslucent = 1, kRunOpaque = 2, kRunOpaqueEqual = 3 };
// Alpha below this is transparent, at or above kOpaqueAlpha opaque.
constexpr uint8_t kTransparentBelow = 4;
// Translucent runs made by the encoder therefore hold alphas of 4 to 253 only, which keeps them
// clear of the code 255 that buildSpans reserves for opaque pixels.
constexpr uint8_t kOpaqueAlpha = 254;
// Longest run that a one-byte header holds.
constexpr int32_t kShortRunPixels = 31;
// A header holds the kind in bits 0 and 1, this flag in bit 2 and the length from bit 3 up. One
// byte leaves 5 bits for the length, two bytes leave 13, so kMaxRunPixels must not exceed 8191.
constexpr uint32_t kLongHeaderBit = 4;

bool isValidDepth(int32_t bytes) {
    return bytes == 1 || bytes == 2 || bytes == 4;
}

// Bytes stored per pixel of an opaque run. Its alpha is implied, so a 2-byte pixel keeps just its
// shade and a 1-byte pixel nothing; a 4-byte pixel stays whole.
int32_t opaqueBytes(int32_t bytesPerPixel) {
    return bytesPerPixel == 4 ? 4 : bytesPerPixel - 1;
}

// Builds the runs of one row at a time into an output writer.
class CRunEncoder {
public:
    // startOffset has to equal the number of bytes already in the writer, or the row offsets point
    // to the wrong place. The scratch block fits the longest run at full pixel size, which is why
    // addPixel checks no bounds.
    CRunEncoder(int32_t bytesPerPixel, CWriteSeqBuffer& writer, int64_t startOffset)
        : offset(startOffset), b(bytesPerPixel), ob(opaqueBytes(bytesPerPixel)), out(writer),
          scratch(poolAlloc(uint64_t(kMaxRunPixels) * uint64_t(bytesPerPixel))) {}
    ~CRunEncoder() { poolFree(scratch); }
    CRunEncoder(const CRunEncoder&) = delete;
    CRunEncoder& operator=(const CRunEncoder&) = delete;

    // Encodes one row of width pixels; returns the row's table entry.
    int32_t encodeRow(const uint8_t* row, int32_t width) {
        const int64_t rowStart = offset;
        wholeRowEmpty = false;
        rowWidth = width;
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* p = row + int64_t(x) * b;
            const uint32_t kind = kindOf(p);
            // The length limit also cuts a run of one kind, so a long stretch becomes several runs
            // in a row.
            if (x == 0 || kind != runKind || runLength == kMaxRunPixels) {
                if (x != 0) emit();
                startRun(kind, p);
            }
            addPixel(p);
        }
        emit();
        // Offset 0 marks a fully transparent row, for which emit has written nothing. A
        // transparent row longer than kMaxRunPixels is cut up first and is stored as ordinary
        // transparent runs.
        return wholeRowEmpty ? 0 : int32_t(rowStart);
    }

    int64_t offset; // running output offset

private:
    // Does not return kRunOpaqueEqual: whether an opaque run has one colour is known only at its
    // end, so emit decides that.
    uint32_t kindOf(const uint8_t* p) const {
        const uint8_t alpha = p[b == 1 ? 0 : b == 2 ? 1 : 3];
        if (alpha < kTransparentBelow) return kRunTransparent;
        if (alpha >= kOpaqueAlpha) return kRunOpaque;
        return kRunTranslucent;
    }

    void startRun(uint32_t kind, const uint8_t* first) {
        runKind = kind;
        runLength = 0;
        fill = 0;
        allEqual = true;
        firstPixel = first;
    }

    // Collects the stored form of a pixel in scratch. For 4-byte pixels, bytes 0 and 2 change
    // places, and an opaque alpha of 254 becomes 255. A 1-byte opaque pixel adds no bytes and
    // leaves allEqual true, so its run ends up as kRunOpaqueEqual without data.
    void addPixel(const uint8_t* p) {
        uint8_t* s = static_cast<uint8_t*>(scratch) + fill;
        if (runKind == kRunTranslucent) {
            if (b == 4) {
                s[0] = p[2], s[1] = p[1], s[2] = p[0], s[3] = p[3];
            } else {
                for (int32_t i = 0; i < b; ++i) s[i] = p[i];
            }
            fill += b;
        } else if (runKind == kRunOpaque) {
            if (b == 4) {
                s[0] = p[2], s[1] = p[1], s[2] = p[0], s[3] = 255;
                if (p[0] != firstPixel[0] || p[1] != firstPixel[1] || p[2] != firstPixel[2]) allEqual = false;
            } else if (b == 2) {
                s[0] = p[0];
                if (p[0] != firstPixel[0]) allEqual = false;
            }
            fill += ob;
        }
        ++runLength;
    }

    void emit() {
        if (runKind == kRunTransparent && runLength == rowWidth) {
            wholeRowEmpty = true;
            return;
        }
        const uint32_t kind = runKind == kRunOpaque && allEqual ? uint32_t(kRunOpaqueEqual) : runKind;
        uint8_t header[2];
        int32_t headerBytes = 1;
        if (runLength <= kShortRunPixels) {
            header[0] = uint8_t((uint32_t(runLength) << 3) | kind);
        } else {
            // The flag sits in the low byte, so a reader knows from the first byte whether a
            // second follows. For 40 translucent pixels h = 320 + 4 + 1 = 325, stored as 0x45,
            // 0x01.
            const uint32_t h = (uint32_t(runLength) << 3) | kLongHeaderBit | kind;
            header[0] = uint8_t(h);
            header[1] = uint8_t(h >> 8);
            headerBytes = 2;
        }
        int32_t bytes = fill;
        // Scratch begins with the run's first pixel, which stands for all of them.
        if (kind == kRunOpaqueEqual) bytes = ob;
        CError::printAndDelete(out.write(header, headerBytes)); // appending to memory cannot fail
        if (bytes > 0) CError::printAndDelete(out.write(scratch, bytes));
        offset += headerBytes + bytes;
    }

    const int32_t b;
    const int32_t ob;
    CWriteSeqBuffer& out;
    void* scratch;
    const uint8_t* firstPixel = nullptr;
    uint32_t runKind = kRunTransparent;
    int32_t runLength = 0;
    int32_t fill = 0;
    int32_t rowWidth = 0;
    bool allEqual = true;
    bool wholeRowEmpty = false;
};

} // namespace

void CImageLayerData::clear() {
    setScale(1.0);
    width = height = offsetX = offsetY = padWidth = padHeight = alignment = 0;
    baseValue = 128;
    advance = 0.0;
    bytesPerPixel = 1;
    isRunLength = 0;
    pixels.allocate(0);
    pixels.count = 0;
    sharedPixels = nullptr;
    spans.reset();
}

CError* CImageLayerData::read(CInputStream& stream) {
    // The old spans describe the old pixels, so they go even if the read then fails.
    spans.reset();
    double value = 0.0;
    QEL_TRY(stream.readDouble(&value));
    setScale(value);
    // The order of this list is the order in the record, and write has to keep the same one.
    int32_t* const shorts[] = {&width,    &height,    &offsetX,   &offsetY,
                               &padWidth, &padHeight, &alignment, &baseValue};
    for (int32_t* field : shorts) {
        int16_t v = 0;
        QEL_TRY(stream.readInt16(&v));
        *field = v;
    }
    QEL_TRY(stream.readDouble(&advance));
    int16_t depth = 0;
    QEL_TRY(stream.readInt16(&depth));
    bytesPerPixel = depth;
    QEL_TRY(stream.readUInt8(&isRunLength));
    if (const uint8_t* direct = stream.getDirectPointer()) {
        QEL_TRY(stream.skipBuffer());
        // The data starts after the four bytes that precede it in a stored buffer. The pointer is
        // set only once the stream has been able to skip the whole buffer.
        sharedPixels = direct + 4;
        pixels.allocate(0);
        pixels.count = 0;
    } else {
        sharedPixels = nullptr;
        QEL_TRY(stream.readBuffer(pixels));
    }
    if (CError* error = validate()) {
        // The layer keeps no bytes that a blitter could be misled by.
        width = height = 0;
        sharedPixels = nullptr;
        pixels.allocate(0);
        pixels.count = 0;
        return QEL_WRAP(error);
    }
    return nullptr;
}

CError* CImageLayerData::validate() const {
    // Written as a negated comparison so that a NaN scale is rejected too.
    if (width < 0 || height < 0 || !(scale > 0.0) || !std::isfinite(scale))
        return QEL_RAISE(kErrLayerBadSize, width, height);
    if (!isValidDepth(bytesPerPixel)) return QEL_RAISE(kErrLayerBadDepth, bytesPerPixel);
    const int64_t size = getPixelSize();
    const uint8_t* bytes = getPixels();
    if (!isRunLength) {
        // Worked out in 64 bits, as the product of three int32_t values could overflow. More bytes
        // than needed are accepted.
        const int64_t needed = int64_t(width) * height * bytesPerPixel;
        if (size < needed) return QEL_RAISE(kErrLayerShortPixels, size, needed);
        return nullptr;
    }
    const int64_t tableEnd = 2 + 4 * int64_t(height);
    // The size test comes first because it guards the two bytes read after it. Row -1 in the error
    // means the block's head and not a row.
    if (size < tableEnd || (bytes[0] | (bytes[1] << 8)) != (height & 0xFFFF))
        return QEL_RAISE(kErrLayerBadRuns, -1);
    const int32_t b = bytesPerPixel;
    const int32_t ob = opaqueBytes(b);
    for (int32_t row = 0; row < height; ++row) {
        // The cast makes an offset with its top bit set negative, so the test against tableEnd
        // rejects it.
        const int64_t start = int32_t(loadLE32(bytes + 2 + 4 * int64_t(row)));
        if (start == 0) continue;
        if (start < tableEnd || start >= size) return QEL_RAISE(kErrLayerBadRuns, row);
        int64_t p = start;
        int64_t covered = 0;
        while (covered < width) {
            if (p >= size) return QEL_RAISE(kErrLayerBadRuns, row);
            uint32_t header = bytes[p++];
            if (header & kLongHeaderBit) {
                if (p >= size) return QEL_RAISE(kErrLayerBadRuns, row);
                header |= uint32_t(bytes[p++]) << 8;
            }
            const uint32_t kind = header & 3;
            const int64_t length = header >> 3;
            // Rejecting a zero length keeps the loop moving, and rejecting an overrun makes each
            // stored row end exactly at width.
            if (length == 0 || covered + length > width) return QEL_RAISE(kErrLayerBadRuns, row);
            covered += length;
            // Five pixels of 2 bytes take 10 bytes when translucent, 5 when opaque and 1 when
            // opaque and equal.
            const int64_t runBytes = kind == kRunTransparent   ? 0
                                     : kind == kRunTranslucent ? length * b
                                     : kind == kRunOpaque      ? length * ob
                                                               : ob;
            if (p + runBytes > size) return QEL_RAISE(kErrLayerBadRuns, row);
            p += runBytes;
        }
    }
    return nullptr;
}

CError* CImageLayerData::write(COutputStream& stream) const {
    QEL_TRY(stream.writeDouble(scale));
    const int32_t shorts[] = {width, height, offsetX, offsetY, padWidth, padHeight, alignment, baseValue};
    for (int32_t field : shorts) QEL_TRY(stream.writeInt16(int16_t(field)));
    QEL_TRY(stream.writeDouble(advance));
    QEL_TRY(stream.writeInt16(int16_t(bytesPerPixel)));
    QEL_TRY(stream.writeUInt8(isRunLength));
    QEL_TRY(stream.writeBuffer(getPixels(), getPixelSize()));
    return nullptr;
}

// Expects width and height to be set and the raw rows to follow each other without padding.
// bytesPerPixel is not changed here and has to agree with bitsPerPixel / 8, since validate and
// buildSpans go by it.
void CImageLayerData::encodeRuns(const uint8_t* raw, int32_t bitsPerPixel) {
    const int32_t b = bitsPerPixel / 8;
    const int32_t h = height;
    const int32_t w = width;
    const int32_t tableBytes = 2 + 4 * h;
    isRunLength = 1;
    sharedPixels = nullptr;
    spans.reset();
    CArray<uint8_t> table;
    table.setCountZeroed(tableBytes);
    table[0] = uint8_t(h);
    table[1] = uint8_t(h >> 8);
    // Without columns there are no runs: the zeroed table alone marks each row as empty.
    if (w == 0) {
        pixels.allocate(tableBytes);
        std::memcpy(pixels.data, table.data, size_t(tableBytes));
        pixels.count = tableBytes;
        return;
    }
    CWriteSeqBuffer out;
    // The unfinished table is written to reserve its space, so that offsets count from the start
    // of the block. With 3 rows the first run lands at 2 + 4 * 3 = 14. The finished table is
    // copied over it at the end.
    CError::printAndDelete(out.write(table.data, tableBytes));
    CRunEncoder encoder(b, out, tableBytes);
    for (int32_t y = 0; y < h; ++y) {
        const int32_t entry = encoder.encodeRow(raw + int64_t(y) * w * b, w);
        storeLE32(table.data + 2 + 4 * y, uint32_t(entry));
    }
    out.getData(pixels);
    std::memcpy(pixels.data, table.data, size_t(tableBytes));
}

// Leaves spans null at every early return, and the layer is then drawn from its runs. Translucent
// and short runs are gathered into mixed spans of {shade, code} pairs, where code 0 is transparent
// and 255 opaque; longer runs of the other kinds get a span of their own.
void CImageLayerData::buildSpans() {
    spans.reset();
    const uint8_t* block = getPixels();
    if (!isRunLength || (bytesPerPixel != 1 && bytesPerPixel != 2) || !block || width <= 0 || height <= 0)
        return;
    // A 1-byte layer is alpha only, drawn in ramp entry 255: its pixels become {255, coverage}, and its
    // opaque runs that entry whole.
    const bool alphaOnly = bytesPerPixel == 1;
    constexpr uint8_t kAlphaShade = 255;
    const int64_t size = getPixelSize();
    if (size < 2 + 4 * int64_t(height)) return;
    auto form = std::make_unique<TLayerSpans>();
    // One entry more than there are rows: the spans of row r run from rowStart[r] up to rowStart[r
    // + 1], and an empty row has two equal entries.
    form->rowStart.reserve(height + 1);
    int32_t mixedStart = 0, mixedLength = 0;
    auto closeMixed = [&] {
        if (mixedLength > 0) form->spans.add({1, mixedLength, mixedStart});
        mixedLength = 0;
    };
    auto addMixed = [&](uint8_t shade, uint8_t code) {
        // A mixed span records just its start, so its pairs must be contiguous; closeMixed has to
        // run before other bytes are added.
        if (mixedLength == 0) mixedStart = form->bytes.size();
        form->bytes.add(shade);
        form->bytes.add(code);
        ++mixedLength;
    };
    for (int32_t r = 0; r < height; ++r) {
        form->rowStart.add(form->spans.size());
        const uint32_t offset = loadLE32(block + 2 + 4 * r);
        if (offset == 0) continue;
        int64_t at = offset, covered = 0;
        while (covered < width) {
            if (at >= size) return; // damaged rows: the layer draws from its runs
            uint32_t h = block[at++];
            if (h & 4) {
                if (at >= size) return;
                h |= uint32_t(block[at++]) << 8;
            }
            const int32_t length = int32_t(h >> 3), kind = int32_t(h & 3);
            // Has to match the sizes in validate: in a 1-byte layer only translucent runs carry
            // data.
            const int64_t bytes = alphaOnly   ? (kind == 1 ? length : 0)
                                  : kind == 1 ? 2 * int64_t(length)
                                              : (kind == 2 ? length : (kind == 3 ? 1 : 0));
            if (length < 1 || at + bytes > size) return;
            const uint8_t* data = block + at;
            if (kind == 1) {
                for (int32_t i = 0; i < length; ++i) {
                    const uint8_t shade = alphaOnly ? kAlphaShade : data[2 * i];
                    const uint8_t coverage = alphaOnly ? data[i] : data[2 * i + 1];
                    // Code 255 means opaque in a mixed span: a coverage of 255 cannot be told from it.
                    if (coverage == 255) return;
                    addMixed(shade, coverage);
                }
            } else if (length < kMinLayerSpan) {
                // A run below kMinLayerSpan joins the mixed span around it, repeating its shade
                // for each pixel.
                for (int32_t i = 0; i < length; ++i) {
                    if (kind == 0)
                        addMixed(0, 0);
                    else
                        addMixed(alphaOnly ? kAlphaShade : kind == 2 ? data[i] : data[0], 255);
                }
            } else if (alphaOnly && kind != 0) {
                closeMixed();
                // Both opaque kinds become a one-shade span here, as a 1-byte layer stores no
                // shade to tell them apart.
                form->spans.add({3, length, form->bytes.size()});
                form->bytes.add(kAlphaShade);
            } else {
                closeMixed();
                form->spans.add({kind, length, form->bytes.size()});
                for (int64_t i = 0; i < bytes; ++i) form->bytes.add(data[i]);
            }
            at += bytes;
            covered += length;
        }
        // Closed before the next row records its start, so that no span crosses from one row into
        // another.
        closeMixed();
    }
    form->rowStart.add(form->spans.size());
    // Handed over only when complete, so a layer does not get spans for some of its rows.
    spans = std::move(form);
}

} // namespace qel
