// The fade around a change of the signal path, driven as the block processor drives it: host blocks cut
// into chunks that the fader limits, a graph that asks for its change while the gate is shut and makes it in
// the first chunk the gate opens for (staying busy there for a number of chunks when its new path is made
// ready on another thread), and the output gains of every sample.
#include "Audio/CPathChangeFader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qel {
namespace {

struct TFaderRow {
    const char* name;
    double rate;
    int32_t block;
    uint32_t latency;        // of the new path, reported from the chunk that makes the change
    int busyChunks;          // open chunks from the change on in which the new path is not ready yet
    int secondRequestAt = 0; // a sample of the fade in at which another change is asked for (0: none)
    int preparingChunks = 0; // chunks from the request on in which the new path is made ready ahead
    double pace = 1.0;       // seconds of audio the host renders in a second (faster than real time above 1)
};

struct TFaderRun {
    std::vector<double> gains; // one per output sample
    std::vector<size_t> changesAt;
    std::vector<bool> changeChunkSilent; // every gain of the chunk that made a change was 0
    size_t playedAhead = 0;              // samples of the chunks in which the new path was made ready ahead
};

// The waits' clock: the samples driven, as a host that plays in real time (nanoseconds).
int64_t gPlayedNs = 0;
int64_t playedNs() {
    return gPlayedNs;
}

TFaderRun drive(const TFaderRow& row, int blocks) {
    CPathChangeFader fader;
    fader.setRate(row.rate);
    gPlayedNs = 0;
    fader.setClock(&playedNs);
    TPathGate& gate = fader.getGate();
    TFaderRun run;
    uint32_t latency = 0;
    int busyLeft = 0;
    int preparingLeft = row.preparingChunks;
    int changes = row.secondRequestAt > 0 ? 2 : 1;
    bool wanted = true; // the graph has a change to make from the first block on
    for (int b = 0; b < blocks; ++b) {
        for (int32_t remaining = row.block; remaining > 0;) {
            const int32_t chunk = fader.limitChunk(std::min(remaining, CPathChangeFader::kMaxChunk));
            fader.openFor(chunk);
            bool changed = false;
            if (wanted && !gate.open) {
                gate.requested = 1;
                if (preparingLeft > 0) {
                    --preparingLeft;
                    gate.preparing = 1;
                    run.playedAhead += chunk;
                }
            } else if (wanted) {
                wanted = false;
                changed = true;
                latency = row.latency;
                busyLeft = row.busyChunks;
                --changes;
                run.changesAt.push_back(run.gains.size());
            }
            // Part of the new path comes from another thread: it says so in every open chunk until it is
            // there.
            if (gate.open && busyLeft > 0) {
                --busyLeft;
                gate.busy = 1;
            }
            fader.afterChunk(chunk, [&] { return latency; });
            gPlayedNs += int64_t(std::llround(double(chunk) * 1e9 / (row.rate * row.pace)));
            const double* g = fader.gains(chunk);
            bool silent = true;
            for (int32_t i = 0; i < chunk; ++i) {
                run.gains.push_back(g ? g[i] : 1.0);
                silent = silent && run.gains.back() == 0.0;
                // Another change asked for while fading in (the gain rising, not at unity yet).
                const double g0 = run.gains.back();
                if (changes > 0 && !wanted && g0 > 0.0 && g0 < 1.0 && run.gains.size() >= 2 &&
                    g0 > run.gains[run.gains.size() - 2] &&
                    int(run.gains.size() - run.changesAt.back()) >= row.secondRequestAt)
                    wanted = true;
            }
            if (changed) run.changeChunkSilent.push_back(silent);
            remaining -= chunk;
        }
    }
    EXPECT_FALSE(fader.pending());
    EXPECT_EQ(fader.phase(), CPathChangeFader::EPhase::none);
    return run;
}

TEST(PathChangeFader, FadesOutHoldsSilenceForTheNewPathAndFadesInWithoutAStep) {
    const TFaderRow rows[] = {
        {"48 kHz, blocks of 512, IIR (no latency)", 48000.0, 512, 0, 0},
        {"48 kHz, blocks of 512, linear phase 8X (latency 180)", 48000.0, 512, 180, 0},
        {"96 kHz, blocks of 128", 96000.0, 128, 60, 0},
        {"48 kHz, blocks of 64, shorter than the fade", 48000.0, 64, 12, 0},
        {"48 kHz, blocks of 4096, cut into chunks", 48000.0, 4096, 30, 0},
        {"the new path busy for 40 chunks", 48000.0, 512, 30, 40},
        {"the new path busy beyond the longest wait", 48000.0, 512, 30, 100000},
        {"a second change asked for while fading in", 48000.0, 512, 20, 0, 90},
        {"the new path made ready ahead for 30 chunks", 48000.0, 512, 30, 0, 0, 30},
        {"made ready ahead beyond the longest wait", 48000.0, 512, 30, 0, 0, 500},
        // The waits count real time: a render 4 times faster than real time waits for the loader for 16 s of
        // its audio, as long as a host that plays waits for 4 s.
        {"made ready ahead for 8 s of audio rendered 4x faster", 48000.0, 512, 30, 0, 0, 750, 4.0},
        {"made ready ahead beyond the longest wait, rendered 4x faster", 48000.0, 512, 30, 0, 0, 2000, 4.0},
    };
    for (const TFaderRow& row : rows) {
        SCOPED_TRACE(row.name);
        const TFaderRun run = drive(row, int(std::ceil(8.0 * row.pace * row.rate / row.block)));
        const auto fade = int32_t(std::lround(CPathChangeFader::kFadeSeconds * row.rate));
        const auto settle = int32_t(std::lround(CPathChangeFader::kSettleSeconds * row.rate));
        ASSERT_EQ(run.changesAt.size(), row.secondRequestAt > 0 ? 2u : 1u);
        // The old path plays at full gain while the new one is made ready ahead (at most the longest wait).
        const auto aheadLimit = size_t(std::lround(CPathChangeFader::kAheadSeconds * row.rate * row.pace));
        for (size_t i = 0; i < std::min(run.playedAhead, aheadLimit); ++i) ASSERT_EQ(run.gains[i], 1.0) << i;
        // Changes are made only in chunks that are silent whole.
        for (bool silent : run.changeChunkSilent) EXPECT_TRUE(silent);
        // No step: a raised cosine moves at most pi / (2 fade) a sample.
        double largest = 0.0;
        for (size_t i = 1; i < run.gains.size(); ++i)
            largest = std::max(largest, std::fabs(run.gains[i] - run.gains[i - 1]));
        EXPECT_LE(largest, 3.14159265358979323846 / (2.0 * fade) + 1e-9);
        // Silent from the change for twice the new latency and the settle time, then back to full gain.
        const size_t at = run.changesAt.back();
        size_t end = at;
        while (end < run.gains.size() && run.gains[end] == 0.0) ++end;
        EXPECT_GE(end - at, size_t(2 * row.latency) + size_t(settle));
        EXPECT_EQ(run.gains.back(), 1.0);
        // The hole: from the first sample below unity to the last, the fades, the silence for the new path,
        // the wait for it (at most the longest wait) and at most one chunk more of the wait's cutting; a
        // change asked for while fading in is seen by the chunk after the one that asked.
        size_t first = 0, last = 0;
        for (size_t i = std::min(run.playedAhead, aheadLimit); i < run.gains.size(); ++i)
            if (run.gains[i] < 1.0) {
                if (!first) first = i;
                last = i;
            }
        const int32_t chunk =
            CPathChangeFader::waitingChunk(std::min(row.block, CPathChangeFader::kMaxChunk), settle);
        const int64_t busy =
            std::min<int64_t>(int64_t(row.busyChunks) * chunk,
                              std::lround(CPathChangeFader::kBusySeconds * row.rate * row.pace) + chunk);
        const int64_t changesMade = int64_t(run.changesAt.size());
        EXPECT_LE(int64_t(last - first + 1),
                  changesMade * (2 * fade + 2 * int64_t(row.latency) + settle + chunk) + busy +
                      row.secondRequestAt +
                      (changesMade - 1) * std::min(row.block, CPathChangeFader::kMaxChunk));
    }
}

// Outside the host's blocks (activation, a host that does not process) the gate is open and changes are
// made at once; once the blocks ran, a silent pass between them keeps it shut unless a fade's silence lasts.
TEST(PathChangeFader, PassesChangeAtOnceOnlyOutsideTheHostsBlocks) {
    CPathChangeFader fader;
    fader.setRate(48000.0);
    fader.beforePass();
    EXPECT_EQ(fader.getGate().open, 1);
    fader.openFor(512);
    fader.getGate().requested = 1;
    fader.afterChunk(512, [] { return 0u; });
    EXPECT_TRUE(fader.pending());
    fader.beforePass();
    EXPECT_EQ(fader.getGate().open, 0);
    fader.gains(512); // the fade out ends with the chunk
    fader.beforePass();
    EXPECT_EQ(fader.getGate().open, 1);
    fader.quiet();
    fader.beforePass();
    EXPECT_EQ(fader.getGate().open, 1);
    EXPECT_FALSE(fader.pending());
}

// Waiting in silence, a block is cut in equal parts of at least the settle time.
TEST(PathChangeFader, AWaitingBlockIsCutEvenly) {
    const struct {
        int32_t chunk, settle, expected;
    } rows[] = {{512, 48, 52}, {512, 96, 103}, {128, 96, 128}, {64, 48, 64}, {512, 1, 1}, {100, 0, 1}};
    for (const auto& row : rows)
        EXPECT_EQ(CPathChangeFader::waitingChunk(row.chunk, row.settle), row.expected)
            << row.chunk << " / " << row.settle;
}

} // namespace
} // namespace qel
