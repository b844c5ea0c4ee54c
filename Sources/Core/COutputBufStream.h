// qel::COutputBufStream: collects small writes in a 32,768-byte buffer and passes them to another
// output stream in large pieces (data sets saved to files, the text writer). Its UTF-8 writers
// encode straight into the buffer.
//
// Lifecycle: constructed without target or buffer; open binds a target (taking the buffer the first
// time); flush hands the held bytes on; a further open is allowed only when nothing is held. The
// target is not owned and must outlive the last write and the destructor's flush. The destructor
// flushes and prints a failure to the console log.
//
// Threads: one thread at a time.
// Library: qel_core.
#pragma once

#include "Core/COutputStream.h"

namespace qel {

constexpr char kErrOutputBufStreamNoPriorFlushCall[] =
    "@qelstr_COutputBufStream_open_NoPriorFlushCall A previously opened stream was not flushed.";

class COutputBufStream : public COutputStream {
public:
    static constexpr int32_t kBufferBytes = 32768;

    COutputBufStream() = default;
    ~COutputBufStream() override;
    COutputBufStream(const COutputBufStream&) = delete;
    COutputBufStream& operator=(const COutputBufStream&) = delete;

    // Binds the stream to target; fails when bytes of a previous target are still held.
    [[nodiscard]] CError* open(COutputStream* target);
    // Writes the held bytes to the target.
    [[nodiscard]] CError* flush();

    [[nodiscard]] CError* write(const void* source, int32_t count) override;
    [[nodiscard]] CError* writeUTF8(const uint8_t* characters, bool terminator) override;
    [[nodiscard]] CError* writeWideUTF8(const int32_t* characters, bool terminator) override;

    // Bytes held and not yet written to the target.
    int32_t getFill() const { return fill; }

private:
    // Writes every held byte to the target (encoders that run out of room).
    [[nodiscard]] CError* spill();
    // Encodes characters straight into the buffer, spilling it when fewer than room bytes are free.
    template <class C, uint32_t room>
    [[nodiscard]] CError* encodeUTF8Chars(const C* characters, bool terminator);

    COutputStream* target = nullptr;
    CArray<uint8_t> buffer; // count = capacity of the buffer
    int32_t fill = 0;
};

} // namespace qel
