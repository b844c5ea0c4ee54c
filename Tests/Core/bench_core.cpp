// Pooled allocation against the system heap, single- and multi-threaded.
#include "Core/CPool.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

constexpr int kBatch = 64;

void BM_PoolAllocFree(benchmark::State& state) {
    const uint64_t bytes = uint64_t(state.range(0));
    void* blocks[kBatch];
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) blocks[i] = qel::poolAlloc(bytes);
        benchmark::DoNotOptimize(blocks);
        for (int i = 0; i < kBatch; ++i) qel::poolFree(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_MallocFree(benchmark::State& state) {
    const size_t bytes = size_t(state.range(0));
    void* blocks[kBatch];
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) blocks[i] = std::malloc(bytes);
        benchmark::DoNotOptimize(blocks);
        for (int i = 0; i < kBatch; ++i) std::free(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

} // namespace

BENCHMARK(BM_PoolAllocFree)->Arg(16)->Arg(64)->Arg(256)->Arg(4080)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_MallocFree)->Arg(16)->Arg(64)->Arg(256)->Arg(4080)->Threads(1)->Threads(4)->UseRealTime();

BENCHMARK_MAIN();
