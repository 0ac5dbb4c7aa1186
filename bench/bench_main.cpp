// The entry point of the benchmark programs: the allocator set-up of
// warm_allocator.h (`--cold` for the default), then Google Benchmark's flags
// and every benchmark registered.
#include "bench_main.h"

#include "warm_allocator.h"

#include <benchmark/benchmark.h>

// Programs whose benchmarks all register through BENCHMARK need none.
[[gnu::weak]] void corvex::bench::register_benchmarks() {}

int main(int argc, char** argv) {
    corvex::bench::keep_freed_memory_unless_cold(argc, argv);
    benchmark::Initialize(&argc, argv);
    corvex::bench::register_benchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
