#include "Audio/VST/CStreamVST.h"

namespace qel {

namespace {

// Reads up to count bytes, looping over the host's partial reads until it gives nothing more.
int32_t readFromHost(Steinberg::IBStream* stream, void* destination, int32_t count) {
    auto* bytes = static_cast<uint8_t*>(destination);
    int32_t total = 0;
    while (stream && total < count) {
        Steinberg::int32 got = 0;
        if (stream->read(bytes + total, count - total, &got) != Steinberg::kResultOk) break;
        if (got <= 0 || got > count - total) break;
        total += got;
    }
    return total;
}

} // namespace

CError* CInputStreamVST::read(void* destination, int32_t count) {
    if (count <= 0) return nullptr;
    const int32_t got = readFromHost(stream, destination, count);
    if (got != count)
        return QEL_RAISE(kErrVstStreamRead, CString::fromInt(got, 0, 10), CString::fromInt(count, 0, 10));
    return nullptr;
}

CError* CInputStreamVST::readAvailable(void* destination, int32_t* count) {
    if (*count <= 0) {
        *count = 0;
        return nullptr;
    }
    *count = readFromHost(stream, destination, *count);
    return nullptr;
}

CError* COutputStreamVST::write(const void* source, int32_t count) {
    if (count <= 0) return nullptr;
    // A host stream may take fewer bytes a call than offered: write on until all are taken or it takes
    // none (then the state is incomplete and the save fails).
    const auto* bytes = static_cast<const uint8_t*>(source);
    int32_t total = 0;
    while (stream && total < count) {
        Steinberg::int32 written = 0;
        if (stream->write(const_cast<uint8_t*>(bytes + total), count - total, &written) !=
            Steinberg::kResultOk)
            break;
        if (written <= 0 || written > count - total) break;
        total += written;
    }
    if (total != count)
        return QEL_RAISE(kErrVstStreamWrite, CString::fromInt(total, 0, 10), CString::fromInt(count, 0, 10));
    return nullptr;
}

} // namespace qel
