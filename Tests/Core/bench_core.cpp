// Pooled allocation against the system heap, single- and multi-threaded; the pool's shared class lists
// alone (what every thread's take and release reaches); and blocks taken on one thread and released on
// another, as the audio thread's messages are, with the chunks that costs the class.
#include "Core/CPool.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <thread>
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

// The same steps on the class's shared lock-free list only: the reference for anything kept in front
// of it.
void BM_PoolSharedListAllocFree(benchmark::State& state) {
    qel::CPoolSizeClass* sizeClass = &qel::poolSizeClasses[qel::poolClassOf(uint64_t(state.range(0)))];
    void* blocks[kBatch];
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            void* block = plat::lifoPop(&sizeClass->freeList);
            blocks[i] = block ? block : qel::poolAllocRefill(sizeClass);
        }
        benchmark::DoNotOptimize(blocks);
        for (int i = 0; i < kBatch; ++i) plat::lifoPush(&sizeClass->freeList, blocks[i]);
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

int64_t chunksOf(const qel::CPoolSizeClass& sizeClass) {
    int64_t n = 0;
    for (void* chunk = sizeClass.chunkList; chunk; chunk = *static_cast<void**>(chunk)) ++n;
    return n;
}

// Batches taken here and released on a second thread, at most two batches in flight, in classes the other
// benchmarks leave alone. "chunks" counts the class's refills from the system heap since the program
// started (a total, not a rate): blocks the releasing thread kept aside would be taken again from there.
void BM_PoolAllocHereFreeThere(benchmark::State& state) {
    const uint64_t bytes = uint64_t(state.range(0));
    const qel::CPoolSizeClass& sizeClass = qel::poolSizeClasses[qel::poolClassOf(bytes)];
    constexpr int kSlots = 2;
    void* batches[kSlots][kBatch];
    std::atomic<int> full[kSlots] = {};
    std::atomic<bool> done{false};
    std::thread freer([&] {
        for (int slot = 0;; slot = (slot + 1) % kSlots) {
            while (!full[slot].load(std::memory_order_acquire)) {
                if (done.load(std::memory_order_acquire)) return;
                std::this_thread::yield();
            }
            for (void* block : batches[slot]) qel::poolFree(block);
            full[slot].store(0, std::memory_order_release);
        }
    });
    int slot = 0;
    for (auto _ : state) {
        while (full[slot].load(std::memory_order_acquire)) std::this_thread::yield();
        for (int i = 0; i < kBatch; ++i) batches[slot][i] = qel::poolAlloc(bytes);
        full[slot].store(1, std::memory_order_release);
        slot = (slot + 1) % kSlots;
    }
    for (auto& f : full)
        while (f.load(std::memory_order_acquire)) std::this_thread::yield();
    done.store(true, std::memory_order_release);
    freer.join();
    state.counters["chunks"] = double(chunksOf(sizeClass));
    state.SetItemsProcessed(state.iterations() * kBatch);
}

} // namespace

BENCHMARK(BM_PoolAllocFree)->Arg(16)->Arg(64)->Arg(256)->Arg(4080)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_PoolSharedListAllocFree)
    ->Arg(16)
    ->Arg(64)
    ->Arg(256)
    ->Arg(4080)
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime();
BENCHMARK(BM_MallocFree)->Arg(16)->Arg(64)->Arg(256)->Arg(4080)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_PoolAllocHereFreeThere)->Arg(48)->Arg(112)->UseRealTime();

BENCHMARK_MAIN();
