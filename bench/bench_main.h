// What a benchmark program may give the shared main (bench_main.cpp).
#pragma once

#include <fstream>
#include <string>
#include <string_view>

#include <sys/types.h>
#include <unistd.h>

namespace corvex::bench {

// Registers the benchmarks whose inputs are built at run time; the main calls it
// after the allocator set-up, so that the inputs live in the memory the
// benchmarks use. Programs that register only through BENCHMARK leave it out.
void register_benchmarks();

// Repeats `unit` until the text holds at least `size` bytes.
inline std::string repeat_to_size(std::string_view unit, std::size_t size) {
    std::string out;
    out.reserve(size + unit.size());
    while (out.size() < size) {
        out += unit;
    }
    return out;
}

// The pid of the most recently started child of this process.
inline pid_t newest_child() {
    std::ifstream in("/proc/self/task/" + std::to_string(::getpid()) + "/children");
    pid_t pid = -1;
    for (pid_t next; in >> next;) {
        pid = next;
    }
    return pid;
}

} // namespace corvex::bench
