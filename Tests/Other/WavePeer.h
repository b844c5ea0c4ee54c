// The peer side of the sound-file tests: running sox with an argument vector
// (never through a shell), and reading files with libsndfile.
#pragma once

#include "Support/TempDir.h"
#include "WaveBytes.h"

#include <sndfile.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace wavetest {

// Runs a program found on PATH with the given arguments; returns its exit status (-1 when it could
// not be started or did not exit normally).
inline int runProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// What libsndfile reads from a file: its format and the samples as doubles, per channel.
struct PeerSound {
    bool ok = false;
    int format = 0;
    int channels = 0;
    int rate = 0;
    std::vector<std::vector<double>> samples;
};

inline PeerSound readWithLibsndfile(const std::string& path) {
    PeerSound sound;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return sound;
    sound.format = info.format;
    sound.channels = info.channels;
    sound.rate = info.samplerate;
    std::vector<double> interleaved(size_t(info.frames) * size_t(info.channels));
    const sf_count_t got = sf_readf_double(file, interleaved.data(), info.frames);
    sf_close(file);
    sound.samples.assign(size_t(info.channels), std::vector<double>(size_t(got)));
    for (sf_count_t f = 0; f < got; ++f)
        for (int c = 0; c < info.channels; ++c)
            sound.samples[size_t(c)][size_t(f)] = interleaved[size_t(f) * size_t(info.channels) + size_t(c)];
    sound.ok = got == info.frames;
    return sound;
}

// Reads every frame of an opened sound file, per channel.
inline std::vector<std::vector<double>> readAllFrames(qel::CWaveFile& wave, std::string* error) {
    std::vector<std::vector<double>> buffers(size_t(wave.channelCount),
                                             std::vector<double>(size_t(wave.frameCount)));
    std::vector<double*> pointers;
    for (auto& b : buffers) pointers.push_back(b.data());
    uint32_t got = 0;
    *error = errorMessage(wave.readSamples(pointers.data(), uint32_t(wave.frameCount), &got));
    if (error->empty() && wave.frameCount > 0 && got != uint32_t(wave.frameCount)) *error = "short read";
    return buffers;
}

inline Bytes readFileBytes(const std::string& path) {
    Bytes bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) bytes.push_back(uint8_t(c));
        std::fclose(f);
    }
    return bytes;
}

} // namespace wavetest
