// What a benchmark program may give the shared main (bench_main.cpp).
#pragma once

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include <stdlib.h>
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

// A Cargo package named "bench" in a new temporary folder, with empty src/
// and templates/ folders for the benchmark to fill; removed with it.
class BenchPackage {
public:
    BenchPackage() {
        std::string pattern = "/tmp/corvex-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        root_ = std::filesystem::canonical(pattern);
        std::filesystem::create_directories(root_ / "src");
        std::filesystem::create_directories(root_ / "templates");
        std::ofstream(root_ / "Cargo.toml")
            << "[package]\nname = \"bench\"\nversion = \"0.1.0\"\nedition = \"2021\"\n";
    }
    BenchPackage(const BenchPackage&) = delete;
    BenchPackage& operator=(const BenchPackage&) = delete;
    ~BenchPackage() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

} // namespace corvex::bench
