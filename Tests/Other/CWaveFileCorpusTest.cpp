// The fuzz seed corpus of the sound-file reader as tests: "bad-*" files are refused with a message,
// "good-*" files open and read to the end, and every truncation of a good file either opens or fails
// with a message, never reading beyond its bytes (checked by the sanitizer build).
#include "WavePeer.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace wavetest;

std::vector<std::filesystem::path> corpusFiles(const std::string& prefix) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(QEL_WAVE_CORPUS))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(CWaveFileCorpus, HostileFilesFailCleanly) {
    const auto files = corpusFiles("bad-");
    ASSERT_GE(files.size(), 10u);
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        MemoryWave m(readFileBytes(path.string()));
        const std::string error = m.open();
        EXPECT_FALSE(error.empty());
        std::printf("%-34s %s\n", path.filename().string().c_str(), error.c_str());
    }
}

TEST(CWaveFileCorpus, GoodFilesAndEveryTruncation) {
    const auto files = corpusFiles("good-");
    ASSERT_GE(files.size(), 5u);
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        const Bytes bytes = readFileBytes(path.string());
        int64_t dataEnd = 0;
        {
            MemoryWave whole(bytes);
            ASSERT_EQ(whole.open(), "");
            std::string error;
            readAllFrames(whole.wave, &error);
            EXPECT_EQ(error, "");
            dataEnd = whole.wave.dataOffset + whole.wave.dataSize;
        }
        for (size_t length = 0; length < bytes.size(); ++length) {
            MemoryWave cut(Bytes(bytes.begin(), bytes.begin() + long(length)));
            const std::string error = cut.open();
            if (int64_t(length) < dataEnd) {
                EXPECT_FALSE(error.empty()) << "cut at " << length;
            } else if (error.empty()) {
                std::string readError;
                readAllFrames(cut.wave, &readError);
                EXPECT_EQ(readError, "") << "cut at " << length;
            }
        }
    }
}

} // namespace
