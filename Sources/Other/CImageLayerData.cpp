#include "Other/CImageLayerData.h"

#include "Core/CWriteSeqBuffer.h"

#include <cmath>

namespace qel {

namespace {

// Pixel kinds of the run-length rows.
enum : u32 { kRunTransparent = 0, kRunTranslucent = 1, kRunOpaque = 2, kRunOpaqueEqual = 3 };
// Alpha below this is transparent, at or above kOpaqueAlpha opaque.
constexpr u8 kTransparentBelow = 4;
constexpr u8 kOpaqueAlpha = 254;
// Longest run that a one-byte header holds.
constexpr i32 kShortRunPixels = 31;
constexpr u32 kLongHeaderBit = 4;

bool isValidDepth(i32 bytes) {
    return bytes == 1 || bytes == 2 || bytes == 4;
}

i32 opaqueBytes(i32 bytesPerPixel) {
    return bytesPerPixel == 4 ? 4 : bytesPerPixel - 1;
}

// Builds the runs of one row at a time into an output writer.
class CRunEncoder {
public:
    CRunEncoder(i32 bytesPerPixel, CWriteSeqBuffer& writer, i64 startOffset)
        : offset(startOffset), b(bytesPerPixel), ob(opaqueBytes(bytesPerPixel)), out(writer),
          scratch(poolAlloc(u64(kMaxRunPixels) * u64(bytesPerPixel))) {}
    ~CRunEncoder() { poolFree(scratch); }
    CRunEncoder(const CRunEncoder&) = delete;
    CRunEncoder& operator=(const CRunEncoder&) = delete;

    // Encodes one row of width pixels; returns the row's table entry.
    i32 encodeRow(const u8* row, i32 width) {
        const i64 rowStart = offset;
        wholeRowEmpty = false;
        rowWidth = width;
        for (i32 x = 0; x < width; ++x) {
            const u8* p = row + i64(x) * b;
            const u32 kind = kindOf(p);
            if (x == 0 || kind != runKind || runLength == kMaxRunPixels) {
                if (x != 0) emit();
                startRun(kind, p);
            }
            addPixel(p);
        }
        emit();
        return wholeRowEmpty ? 0 : i32(rowStart);
    }

    i64 offset; // running output offset

private:
    u32 kindOf(const u8* p) const {
        const u8 alpha = p[b == 1 ? 0 : b == 2 ? 1 : 3];
        if (alpha < kTransparentBelow) return kRunTransparent;
        if (alpha >= kOpaqueAlpha) return kRunOpaque;
        return kRunTranslucent;
    }

    void startRun(u32 kind, const u8* first) {
        runKind = kind;
        runLength = 0;
        fill = 0;
        allEqual = true;
        firstPixel = first;
    }

    void addPixel(const u8* p) {
        u8* s = static_cast<u8*>(scratch) + fill;
        if (runKind == kRunTranslucent) {
            if (b == 4) {
                s[0] = p[2], s[1] = p[1], s[2] = p[0], s[3] = p[3];
            } else {
                for (i32 i = 0; i < b; ++i) s[i] = p[i];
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
        const u32 kind = runKind == kRunOpaque && allEqual ? u32(kRunOpaqueEqual) : runKind;
        u8 header[2];
        i32 headerBytes = 1;
        if (runLength <= kShortRunPixels) {
            header[0] = u8((u32(runLength) << 3) | kind);
        } else {
            const u32 h = (u32(runLength) << 3) | kLongHeaderBit | kind;
            header[0] = u8(h);
            header[1] = u8(h >> 8);
            headerBytes = 2;
        }
        i32 bytes = fill;
        if (kind == kRunOpaqueEqual) bytes = ob;
        CError::printAndDelete(out.write(header, headerBytes)); // appending to memory cannot fail
        if (bytes > 0) CError::printAndDelete(out.write(scratch, bytes));
        offset += headerBytes + bytes;
    }

    const i32 b;
    const i32 ob;
    CWriteSeqBuffer& out;
    void* scratch;
    const u8* firstPixel = nullptr;
    u32 runKind = kRunTransparent;
    i32 runLength = 0;
    i32 fill = 0;
    i32 rowWidth = 0;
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
}

CError* CImageLayerData::read(CInputStream& stream) {
    double value = 0.0;
    QEL_TRY(stream.readDouble(&value));
    setScale(value);
    i32* const shorts[] = {&width,    &height,    &offsetX,   &offsetY,
                           &padWidth, &padHeight, &alignment, &baseValue};
    for (i32* field : shorts) {
        i16 v = 0;
        QEL_TRY(stream.readInt16(&v));
        *field = v;
    }
    QEL_TRY(stream.readDouble(&advance));
    i16 depth = 0;
    QEL_TRY(stream.readInt16(&depth));
    bytesPerPixel = depth;
    QEL_TRY(stream.readUInt8(&isRunLength));
    if (const u8* direct = stream.getDirectPointer()) {
        QEL_TRY(stream.skipBuffer());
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
    if (width < 0 || height < 0 || !(scale > 0.0) || !std::isfinite(scale))
        return QEL_RAISE(kErrLayerBadSize, width, height);
    if (!isValidDepth(bytesPerPixel)) return QEL_RAISE(kErrLayerBadDepth, bytesPerPixel);
    const i64 size = getPixelSize();
    const u8* bytes = getPixels();
    if (!isRunLength) {
        const i64 needed = i64(width) * height * bytesPerPixel;
        if (size < needed) return QEL_RAISE(kErrLayerShortPixels, size, needed);
        return nullptr;
    }
    const i64 tableEnd = 2 + 4 * i64(height);
    if (size < tableEnd || (bytes[0] | (bytes[1] << 8)) != (height & 0xFFFF))
        return QEL_RAISE(kErrLayerBadRuns, -1);
    const i32 b = bytesPerPixel;
    const i32 ob = opaqueBytes(b);
    for (i32 row = 0; row < height; ++row) {
        const i64 start = i32(loadLE32(bytes + 2 + 4 * i64(row)));
        if (start == 0) continue;
        if (start < tableEnd || start >= size) return QEL_RAISE(kErrLayerBadRuns, row);
        i64 p = start;
        i64 covered = 0;
        while (covered < width) {
            if (p >= size) return QEL_RAISE(kErrLayerBadRuns, row);
            u32 header = bytes[p++];
            if (header & kLongHeaderBit) {
                if (p >= size) return QEL_RAISE(kErrLayerBadRuns, row);
                header |= u32(bytes[p++]) << 8;
            }
            const u32 kind = header & 3;
            const i64 length = header >> 3;
            if (length == 0 || covered + length > width) return QEL_RAISE(kErrLayerBadRuns, row);
            covered += length;
            const i64 runBytes = kind == kRunTransparent   ? 0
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
    const i32 shorts[] = {width, height, offsetX, offsetY, padWidth, padHeight, alignment, baseValue};
    for (i32 field : shorts) QEL_TRY(stream.writeInt16(int16_t(field)));
    QEL_TRY(stream.writeDouble(advance));
    QEL_TRY(stream.writeInt16(int16_t(bytesPerPixel)));
    QEL_TRY(stream.writeUInt8(isRunLength));
    QEL_TRY(stream.writeBuffer(getPixels(), getPixelSize()));
    return nullptr;
}

void CImageLayerData::encodeRuns(const u8* raw, i32 bitsPerPixel) {
    const i32 b = bitsPerPixel / 8;
    const i32 h = height;
    const i32 w = width;
    const i32 tableBytes = 2 + 4 * h;
    isRunLength = 1;
    sharedPixels = nullptr;
    CArray<u8> table;
    table.setCountZeroed(tableBytes);
    table[0] = u8(h);
    table[1] = u8(h >> 8);
    if (w == 0) {
        pixels.allocate(tableBytes);
        std::memcpy(pixels.data, table.data, size_t(tableBytes));
        pixels.count = tableBytes;
        return;
    }
    CWriteSeqBuffer out;
    CError::printAndDelete(out.write(table.data, tableBytes));
    CRunEncoder encoder(b, out, tableBytes);
    for (i32 y = 0; y < h; ++y) {
        const i32 entry = encoder.encodeRow(raw + i64(y) * w * b, w);
        storeLE32(table.data + 2 + 4 * y, u32(entry));
    }
    out.getData(pixels);
    std::memcpy(pixels.data, table.data, size_t(tableBytes));
}

} // namespace qel
