/*
 * Provides a growable in-memory stream, plus a writer and reader that store numbers in a fixed
 * little-endian layout on any IBStream. Reads and writes of the memory stream share one position,
 * so data just written must be sought back to before it can be read. The typed calls all pass
 * through writeBytes and readBytes, which turn a short transfer into failure.
 */
#include "vst3/helpers/streams.h"

#include <algorithm>
#include <limits>

namespace Steinberg {

tresult MemoryStream::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (answerInterface<FUnknown, IBStream>(this, iid, obj) || answerInterface<IBStream>(this, iid, obj) ||
        answerInterface<ISizeableStream>(this, iid, obj))
        return kResultOk;
    *obj = nullptr;
    return kNoInterface;
}

tresult MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead) {
    if (numBytesRead) *numBytesRead = 0;
    if (numBytes < 0 || (numBytes > 0 && !buffer)) return kInvalidArgument;
    // The position may lie beyond the end after a seek or a shrink, hence the floor of 0. With 10
    // bytes and position 8, a request for 4 delivers 2 and still returns kResultOk.
    int64 available = std::max<int64>(0, static_cast<int64>(data_.size()) - pos_);
    auto count = static_cast<int32>(std::min<int64>(numBytes, available));
    if (count > 0) std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(count));
    pos_ += count;
    if (numBytesRead) *numBytesRead = count;
    return kResultOk;
}

tresult MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten) {
    if (numBytesWritten) *numBytesWritten = 0;
    if (numBytes < 0 || (numBytes > 0 && !buffer)) return kInvalidArgument;
    int64 end = pos_ + numBytes;
    // Writing beyond the end grows the data and fills any gap with zeros: size 4, position 6 and 2
    // new bytes give size 8.
    if (end > static_cast<int64>(data_.size())) data_.resize(static_cast<size_t>(end));
    if (numBytes > 0) std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(numBytes));
    pos_ = end;
    if (numBytesWritten) *numBytesWritten = numBytes;
    return kResultOk;
}

tresult MemoryStream::seek(int64 pos, int32 mode, int64* result) {
    int64 base = mode == kIBSeekSet   ? 0
                 : mode == kIBSeekCur ? pos_
                 : mode == kIBSeekEnd ? static_cast<int64>(data_.size())
                                      : -1;
    // -1 stands for an unknown mode, as real bases are not negative.
    if (base < 0) return kInvalidArgument;
    constexpr int64 kLimit = std::numeric_limits<int32>::max();
    // Bounding pos first keeps base + pos from overflowing. Positions past the current end are
    // allowed, up to the int32 maximum.
    if (pos < -kLimit * 2 || pos > kLimit * 2 || base + pos < 0 || base + pos > kLimit)
        return kInvalidArgument;
    pos_ = base + pos;
    if (result) *result = pos_;
    return kResultOk;
}

tresult MemoryStream::tell(int64* pos) {
    if (!pos) return kInvalidArgument;
    *pos = pos_;
    return kResultOk;
}

tresult MemoryStream::getStreamSize(int64* size) {
    if (!size) return kInvalidArgument;
    *size = static_cast<int64>(data_.size());
    return kResultOk;
}

tresult MemoryStream::setStreamSize(int64 size) {
    if (size < 0 || size > std::numeric_limits<int32>::max()) return kInvalidArgument;
    // The position is not moved, even if it now lies past the end.
    data_.resize(static_cast<size_t>(size));
    return kResultOk;
}

bool StreamWriter::writeBytes(const void* data, int32 size) {
    if (!stream_) return false;
    int32 written = 0;
    return stream_->write(const_cast<void*>(data), size, &written) == kResultOk && written == size;
}

bool StreamWriter::writeU32(uint32 v) {
    uint8 b[4];
    // Shifting makes the byte order independent of the machine: 0x01020304 is stored as 04 03 02
    // 01.
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8>(v >> (8 * i));
    return writeBytes(b, 4);
}

bool StreamWriter::writeU64(uint64 v) {
    uint8 b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8>(v >> (8 * i));
    return writeBytes(b, 8);
}

bool StreamWriter::writeF64(double v) {
    uint64 bits;
    // Copies the bit pattern without converting the number, so the exact double comes back on
    // reading.
    std::memcpy(&bits, &v, 8);
    return writeU64(bits);
}

bool StreamReader::readBytes(void* data, int32 size) {
    if (!stream_ || size < 0) return false;
    auto* out = static_cast<uint8*>(data);
    int32 done = 0;
    while (done < size) {
        int32 got = 0;
        // A stream may deliver less than asked, so the loop goes on until all bytes are in. Zero
        // progress must fail or the loop would never end, and an oversized count would push the
        // next write outside the buffer.
        if (stream_->read(out + done, size - done, &got) != kResultOk || got <= 0 || got > size - done)
            return false;
        done += got;
    }
    return true;
}

bool StreamReader::readU32(uint32& v) {
    uint8 b[4];
    if (!readBytes(b, 4)) return false;
    v = 0;
    // The cast comes before the shift because a promoted int could overflow at the top byte. v is
    // assigned only after a complete read, so failure leaves it unchanged.
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32>(b[i]) << (8 * i);
    return true;
}

bool StreamReader::readI32(int32& v) {
    uint32 u;
    if (!readU32(u)) return false;
    v = static_cast<int32>(u);
    return true;
}

bool StreamReader::readU64(uint64& v) {
    uint8 b[8];
    if (!readBytes(b, 8)) return false;
    v = 0;
    // Widening to 64 bits first is required, as shifts here reach 56.
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64>(b[i]) << (8 * i);
    return true;
}

bool StreamReader::readF64(double& v) {
    uint64 bits;
    if (!readU64(bits)) return false;
    std::memcpy(&v, &bits, 8);
    return true;
}

} // namespace Steinberg
