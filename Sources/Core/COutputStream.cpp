/*
 * Lays out numbers, text and counted blocks as bytes and hands them to the pure virtual write, the
 * one function a derived stream has to supply. A number is built in a small local array and leaves
 * in a single write call. Text passes through a stack stage, except in writeString, which gathers
 * it in memory first. A failing write ends the operation, and bytes passed on before it are not
 * taken back.
 */
#include "Core/COutputStream.h"

#include "Core/CInputStream.h"
#include "Core/CWriteSeqBuffer.h"

#include <cstring>

namespace qel {

namespace {

constexpr int kStageBytes = 512;

// Encodes characters (up to the first zero) into a 512-byte stage and writes each full stage, never
// splitting a sequence: before a character the stage is written when its longest sequence (1 byte
// below 0x80, else maxBytes) might not fit.
template <class C, int maxBytes>
[[nodiscard]] CError* writeStagedUTF8(COutputStream& out, const C* characters, bool terminator) {
    uint8_t stage[kStageBytes];
    int fill = 0;
    for (const C* c = characters; *c; ++c) {
        const uint32_t code = uint32_t(*c);
        // With maxBytes 2 and fill 511, code 0xE9 meets 511 > 510, so 511 bytes go out and C3 A9
        // starts the next stage. An ASCII code would still have taken the last byte.
        if (fill > kStageBytes - (code < 0x80 ? 1 : maxBytes)) {
            QEL_TRY(out.write(stage, fill));
            fill = 0;
        }
        fill += encodeUTF8(code, stage + fill);
    }
    if (terminator) {
        // The loop can end with exactly 512 bytes staged, and the zero would then land past the
        // array.
        if (fill == kStageBytes) {
            QEL_TRY(out.write(stage, fill));
            fill = 0;
        }
        stage[fill++] = 0;
    }
    if (fill > 0) QEL_TRY(out.write(stage, fill));
    return nullptr;
}

} // namespace

CError* COutputStream::writeUTF8(const uint8_t* characters, bool terminator) {
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument. Two bytes suffice because 0xFF encodes as C3 BF.
    QEL_TRY((writeStagedUTF8<uint8_t, 2>(*this, characters, terminator)));
    return nullptr;
}

CError* COutputStream::writeWideUTF8(const int32_t* characters, bool terminator) {
    QEL_TRY((writeStagedUTF8<int32_t, 4>(*this, characters, terminator)));
    return nullptr;
}

CError* COutputStream::writeUInt8(uint8_t value) {
    const uint8_t b[1] = {value};
    QEL_TRY(write(b, int32_t(sizeof b)));
    return nullptr;
}

CError* COutputStream::writeInt16(int16_t value) {
    return writeUInt16(uint16_t(value));
}

CError* COutputStream::writeUInt16(uint16_t value) {
    const uint8_t b[2] = {uint8_t(value), uint8_t(value >> 8)};
    QEL_TRY(write(b, int32_t(sizeof b)));
    return nullptr;
}

CError* COutputStream::writeUInt16BE(uint16_t value) {
    const uint8_t b[2] = {uint8_t(value >> 8), uint8_t(value)};
    QEL_TRY(write(b, int32_t(sizeof b)));
    return nullptr;
}

CError* COutputStream::writeUInt32(uint32_t value) {
    const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    QEL_TRY(write(b, int32_t(sizeof b)));
    return nullptr;
}

CError* COutputStream::writeUInt32BE(uint32_t value) {
    const uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    QEL_TRY(write(b, int32_t(sizeof b)));
    return nullptr;
}

CError* COutputStream::writeDouble(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    uint8_t b[8];
    // Shifting makes the layout independent of the host's byte order: 1.0 gives six zero bytes,
    // then F0 3F.
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(bits >> (8 * i));
    QEL_TRY(write(b, int32_t(sizeof b)));
    return nullptr;
}

CError* COutputStream::writeExtendedBE(double value) {
    uint8_t b[10];
    doubleToExtended(value, b);
    QEL_TRY(write(b, int32_t(sizeof b)));
    return nullptr;
}

CError* COutputStream::writeBuffer(const void* data, int32_t count) {
    QEL_TRY(writeUInt32(uint32_t(count)));
    QEL_TRY(write(data, count));
    return nullptr;
}

CError* COutputStream::writeBuffer(const CArray<uint8_t>& data) {
    return writeBuffer(data.data, data.count);
}

CError* COutputStream::writeString(const CString& text) {
    CWriteSeqBuffer utf8;
    // The byte count precedes the text but is known only after encoding, since a character from
    // 0x80 up takes several bytes. After a failure the remaining steps are skipped.
    CError* err = text.isWide() ? utf8.writeWideUTF8(text.wideChars(), false)
                                : utf8.writeUTF8(text.narrowChars(), false);
    if (!err) err = writeUInt32(uint32_t(utf8.getSize()));
    if (!err) err = utf8.writeTo(*this);
    return err ? QEL_WRAP(err) : nullptr;
}

} // namespace qel
