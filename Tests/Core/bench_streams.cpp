// Decoding throughput of the two block codecs on a 600 KB image-like payload (MB/s of raw output).
#include "Core/CMemoryReader.h"
#include "Core/CNrpk.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/CZipStream.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace qel {
namespace {

// A 400 x 375 RGBA picture (600,000 bytes) like a control image set: gradients, flat panels,
// anti-aliased discs and a little noise.
std::vector<uint8_t> imagePayload() {
    const int w = 400, h = 375;
    std::vector<uint8_t> px(size_t(w) * h * 4);
    // A fixed seed gives the same picture in every run, so packed sizes and timings can be
    // compared.
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            // The picture repeats in tiles of 100 x 125 pixels, four across and three down, with a
            // disc in the middle of each.
            const double dx = (x % 100) - 50.0, dy = (y % 125) - 62.0;
            const double r = std::sqrt(dx * dx + dy * dy);
            // Coverage is 1 up to radius 39, 0 from radius 40, and falls evenly between them: a
            // radius of 39.25 gives 0.75.
            const double cover = std::fmin(1.0, std::fmax(0.0, 40.0 - r));
            seed = seed * 1664525u + 1013904223u;
            // The top three bits, 0 to 7, become -4 to 3. The subtraction wraps as unsigned and
            // turns negative on conversion to int.
            const int noise = (seed >> 29) - 4;
            const int base = 40 + y / 8;
            // Dithered shading on one pixel in four, noise on the edges.
            p[0] = uint8_t(std::lround(base + cover * (180 - base)) + (cover > 0 && cover < 1 ? noise : 0));
            p[1] = uint8_t(std::lround(base + cover * (120 - base)) + ((x + y) % 4 == 0 ? noise / 2 : 0));
            p[2] = uint8_t(std::lround(base + 10 + cover * (60 - base)));
            // The first four rows of each tile are transparent, since no disc reaches them;
            // everything else is opaque.
            p[3] = uint8_t(cover > 0 ? 255 : (y % 125 < 4 ? 0 : 255));
        }
    }
    return px;
}

std::vector<uint8_t> block(const std::vector<uint8_t>& data, bool nrpk) {
    CArray<uint8_t> source;
    source.allocate(int32_t(data.size()));
    source.count = int32_t(data.size());
    std::copy(data.begin(), data.end(), source.data);
    CWriteSeqBuffer out;
    CError* err = nrpk ? out.writeCompressedDataNRPK(source, 0) : out.writeCompressedData(source, 0);
    // There is no benchmark state here to report to, and timing a bad block would mean nothing, so
    // the program stops.
    if (err) std::abort();
    CArray<uint8_t> bytes;
    out.getData(bytes);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void decodeBlock(benchmark::State& state, bool nrpk) {
    const std::vector<uint8_t> raw = imagePayload();
    const std::vector<uint8_t> packed = block(raw, nrpk);
    // Declared outside the loop so that storage can be kept from one round to the next.
    CArray<uint8_t> data;
    for (auto _ : state) {
        // A new reader for each round starts at the beginning of the block again.
        CMemoryReaderStatic in(packed.data(), int32_t(packed.size()));
        CError* err = nrpk ? in.readCompressedDataNRPK(data, 0) : in.readCompressedData(data, 0);
        if (err) std::abort();
        benchmark::DoNotOptimize(data.data);
    }
    // Counts the unpacked bytes, so codecs with different packed sizes are measured on the same
    // scale.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw.size()));
    state.counters["packed_bytes"] = double(packed.size());
}

void BM_NrpkDecode(benchmark::State& state) {
    decodeBlock(state, true);
}
void BM_ZlibInflate(benchmark::State& state) {
    decodeBlock(state, false);
}

void BM_NrpkEncode(benchmark::State& state) {
    const std::vector<uint8_t> raw = imagePayload();
    // Sized once from nrpkEncodeBound before the loop, so the timing covers the encoder alone,
    // without allocation or the stream writing done in block.
    std::vector<uint8_t> out(size_t(nrpkEncodeBound(int32_t(raw.size()))));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            nrpkEncode(raw.data(), out.data(), int32_t(raw.size()), int32_t(out.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw.size()));
}

BENCHMARK(BM_NrpkDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NrpkEncode)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace qel

BENCHMARK_MAIN();
