// FloatWaveWriter: writes 32-bit float WAV files in the form readers expect for float data: a "fmt " chunk
// of 18 bytes (format 3, IEEE float, with its extension size 0, which non-PCM formats carry), a "fact"
// chunk with the frame count, then "data". Frames are appended as they come; close() writes the sizes.
// Files up to 4 GB (the RIFF limit).
//
// Threads: one writer per thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vst3host {

class FloatWaveWriter {
public:
    FloatWaveWriter() = default;
    FloatWaveWriter(const FloatWaveWriter&) = delete;
    FloatWaveWriter& operator=(const FloatWaveWriter&) = delete;
    ~FloatWaveWriter() { close(); }

    // Creates (or truncates) the file and writes the header; false with the reason in error() on failure.
    bool open(const std::string& path, uint32_t sampleRate, uint32_t channels);
    // Appends `frames` interleaved frames; false when the file cannot take them.
    bool write(const float* interleaved, uint64_t frames);
    // Writes the sizes and closes; false when that fails. Harmless when not open.
    bool close();

    const std::string& error() const { return errorText; }
    uint64_t framesWritten() const { return frames; }

private:
    bool fail(const char* what);

    std::FILE* file = nullptr;
    uint32_t channelCount = 0;
    uint64_t frames = 0;
    std::string errorText;
};

} // namespace vst3host
