// Byte streams on both sides of IBStream.
//
// MemoryStream is a growable in-memory IBStream (with ISizeableStream) for hosts and tests.
// StreamReader and StreamWriter let a plug-in read and write its state through a host's IBStream
// from the current position, little-endian, checking every transfer (short reads are not errors
// in IBStream, so they report a shortfall as false). None of these add a reference to the host's
// stream: they live for one call.
#pragma once

#include "../ibstream.h"
#include "fobject.h"

#include <string>
#include <vector>

namespace Steinberg {

class MemoryStream : public FObject, public IBStream, public ISizeableStream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<uint8> bytes) : data_(std::move(bytes)) {}

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }

    tresult read(void* buffer, int32 numBytes, int32* numBytesRead) override;
    tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) override;
    tresult seek(int64 pos, int32 mode, int64* result) override;
    tresult tell(int64* pos) override;
    tresult getStreamSize(int64* size) override;
    tresult setStreamSize(int64 size) override;

    const std::vector<uint8>& data() const { return data_; }
    int64 position() const { return pos_; }

private:
    std::vector<uint8> data_;
    int64 pos_ = 0;
};

class StreamWriter {
public:
    explicit StreamWriter(IBStream* stream) : stream_(stream) {}
    bool writeBytes(const void* data, int32 size);
    bool writeU32(uint32 v);
    bool writeI32(int32 v) { return writeU32(static_cast<uint32>(v)); }
    bool writeU64(uint64 v);
    bool writeF64(double v);

private:
    IBStream* stream_;
};

class StreamReader {
public:
    explicit StreamReader(IBStream* stream) : stream_(stream) {}
    // Reads exactly size bytes, looping over short reads; false when the stream ends first.
    bool readBytes(void* data, int32 size);
    bool readU32(uint32& v);
    bool readI32(int32& v);
    bool readU64(uint64& v);
    bool readF64(double& v);

private:
    IBStream* stream_;
};

} // namespace Steinberg
