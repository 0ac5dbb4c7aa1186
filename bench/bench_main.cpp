// The entry point of the benchmark programs: the allocator set-up of
// warm_allocator.h (`--cold` for the default), then Google Benchmark's flags
// and every benchmark registered. Programs register theirs before main runs.
#include "warm_allocator.h"

#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
    corvex::bench::keep_freed_memory_unless_cold(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
