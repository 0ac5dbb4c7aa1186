// What a benchmark program may give the shared main (bench_main.cpp).
#pragma once

namespace corvex::bench {

// Registers the benchmarks whose inputs are built at run time; the main calls it
// after the allocator set-up, so that the inputs live in the memory the
// benchmarks use. Programs that register only through BENCHMARK leave it out.
void register_benchmarks();

} // namespace corvex::bench
