// libFuzzer entry point of the sound-file reader: any bytes are opened from memory; what opens is read
// to the end in blocks, repositioned, skipped and copied. A failure must carry a message; reading
// must end within the frames the record announces.
#include "Core/CMemoryReader.h"
#include "Other/CWaveFile.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 24)) return 0;
    qel::CMemoryReader reader(data, int32_t(size));
    qel::CWaveFile wave;
    if (qel::CError* error = wave.openFile(&reader)) {
        if (error->lines.size() == 0 || error->lines[0]->isEmpty()) std::abort();
        delete error;
        return 0;
    }
    if (wave.channelCount < 1 || wave.channelCount > 256 || wave.blockAlign < 1 || wave.frameCount < 0)
        std::abort();

    constexpr uint32_t kBlock = 1000;
    std::vector<double> samples(size_t(wave.channelCount) * kBlock);
    std::vector<double*> channels;
    for (int32_t c = 0; c < wave.channelCount; ++c) channels.push_back(samples.data() + size_t(c) * kBlock);
    int64_t delivered = 0;
    for (;;) {
        uint32_t got = 0;
        if (qel::CError* error = wave.readSamples(channels.data(), kBlock, &got)) {
            delete error;
            break;
        }
        if (got == qel::CWaveFile::kEndOfData) break;
        delivered += got;
        if (got > kBlock || delivered > wave.frameCount) std::abort();
    }

    uint32_t skipped = 0;
    if (qel::CError* error = wave.setSamplePos(wave.frameCount / 2)) {
        delete error;
    } else if (qel::CError* skipError = wave.skipSamples(3, &skipped)) {
        delete skipError;
    }

    qel::CWaveFile copy;
    copy.sampleRate = 96000.0;
    copy.copyMetadata(wave);
    copy.copyInfo(wave);
    return 0;
}
