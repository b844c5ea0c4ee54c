// qel::CInputStreamVST and qel::COutputStreamVST: the framework's streams over a host's IBStream, for
// the state calls of the VST3 adapter (getState, setState).
//
// Both read and write from the host stream's current position and hold a borrowed pointer (no
// reference is added; they live for one call, on the stack). The host reports how many bytes it moved:
// a read or write that moves fewer bytes than asked fails, so a truncated state never reaches the
// state reader as stale bytes and a state the host could not take whole is not reported as saved.
// readAvailable answers the count the host reports (at most the count asked).
//
// Threads: the host's main thread, synchronously inside getState / setState.
// Library: qel_vst3.
#pragma once

#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include <vst3/ibstream.h>

namespace qel {

constexpr char kErrVstStreamRead[] =
    "@qelstr_CInputStreamVST_read_Short The host's state stream gave %1 of %2 bytes.";
constexpr char kErrVstStreamWrite[] =
    "@qelstr_COutputStreamVST_write_Short The host's state stream took %1 of %2 bytes.";

class CInputStreamVST : public CInputStream {
public:
    explicit CInputStreamVST(Steinberg::IBStream* stream) : stream(stream) {}

    [[nodiscard]] CError* read(void* destination, int32_t count) override;
    [[nodiscard]] CError* readAvailable(void* destination, int32_t* count) override;

private:
    Steinberg::IBStream* stream;
};

class COutputStreamVST : public COutputStream {
public:
    explicit COutputStreamVST(Steinberg::IBStream* stream) : stream(stream) {}

    [[nodiscard]] CError* write(const void* source, int32_t count) override;

private:
    Steinberg::IBStream* stream;
};

} // namespace qel
