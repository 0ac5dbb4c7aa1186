// Project load against its floor, on a workspace that bench/project_bench.sh
// assembles: CORVEX_PROJECT_BENCH_WS names the workspace root and
// CORVEX_RUST_CORPUS the folder of Rust sources whose parse is checked. Without
// them there is nothing to measure and the program says so.
#include "cargo_metadata.h"
#include "project.h"
#include "rust_source.h"

#include <benchmark/benchmark.h>

#include <chrono>

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
namespace fs = std::filesystem;
using namespace corvex::server;

struct Corpus {
    std::vector<fs::path> files;
    std::size_t bytes = 0;
};

Corpus list_rust_files(const std::vector<fs::path>& roots) {
    Corpus corpus;
    for (const fs::path& root : roots)
        if (!collect_rust_files(root, corpus.files))
            std::abort();
    for (const fs::path& f : corpus.files)
        corpus.bytes += fs::file_size(f);
    return corpus;
}

// The least a load can do with the files: list the tree (the listing's own
// entry types, no stat of plain files) and read every .rs file once into one
// reused buffer. Returns the bytes read.
std::size_t list_and_read(const std::string& root, std::vector<char>& buffer) {
    std::size_t total = 0;
    std::vector<std::string> pending{root};
    while (!pending.empty()) {
        const std::string dir = std::move(pending.back());
        pending.pop_back();
        DIR* listing = ::opendir(dir.c_str());
        if (!listing)
            continue;
        while (const dirent* entry = ::readdir(listing)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            std::string path = dir + "/" + entry->d_name;
            if (entry->d_type == DT_DIR) {
                pending.push_back(std::move(path));
            } else if (name.ends_with(".rs")) {
                const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0)
                    continue;
                for (;;) {
                    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
                    if (n <= 0)
                        break;
                    total += static_cast<std::size_t>(n);
                    if (static_cast<std::size_t>(n) < buffer.size())
                        break;
                }
                ::close(fd);
            }
        }
        ::closedir(listing);
    }
    return total;
}

// The `src` folders of the workspace's packages, as Cargo lists them.
std::vector<fs::path> source_roots(const fs::path& ws) {
    auto metadata = read_cargo_metadata(ws);
    if (!metadata)
        std::abort();
    std::vector<fs::path> roots;
    for (const fs::path& manifest : metadata->manifest_paths)
        roots.push_back(manifest.parent_path() / "src");
    return roots;
}

// Cargo's metadata run plus listing and reading every package's files once.
std::size_t metadata_and_read(const fs::path& ws, std::vector<char>& buffer) {
    auto metadata = read_cargo_metadata(ws);
    if (!metadata)
        return 0;
    std::size_t total = 0;
    for (const fs::path& manifest : metadata->manifest_paths)
        total += list_and_read((manifest.parent_path() / "src").string(), buffer);
    return total;
}

// The floor: Cargo's metadata run plus listing and reading every file once.
void BM_CargoMetadataPlusRead(benchmark::State& state, fs::path ws) {
    const Corpus corpus = list_rust_files(source_roots(ws));
    std::vector<char> buffer(1 << 22);
    for (auto _ : state) {
        if (metadata_and_read(ws, buffer) == 0)
            state.SkipWithError("cargo metadata failed");
    }
    state.counters["files"] = static_cast<double>(corpus.files.size());
    state.counters["MB"] = static_cast<double>(corpus.bytes) / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.bytes));
}

void BM_LoadProject(benchmark::State& state, fs::path ws, std::size_t planted) {
    const Corpus corpus = list_rust_files(source_roots(ws));
    std::size_t found = 0;
    for (auto _ : state) {
        auto index = load_project(ws);
        if (!index) {
            state.SkipWithError(index.error().c_str());
            break;
        }
        found = 0;
        for (std::size_t k = 0; k < planted; ++k) {
            std::string name = std::to_string(k);
            name.insert(0, 1, 't');
            name += ".hbs";
            found += contexts_for_template(*index, ws / "templates" / name).size();
        }
    }
    if (found != planted)
        state.SkipWithError("planted structs missing from the index");
    state.counters["files"] = static_cast<double>(corpus.files.size());
    state.counters["MB"] = static_cast<double>(corpus.bytes) / 1e6;
    state.counters["bound"] = static_cast<double>(found);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.bytes));
}

// Floor and load alternately in each iteration, so that a change in the
// machine's load hits both alike; the counters give their means and ratio.
void BM_LoadOverFloor(benchmark::State& state, fs::path ws) {
    using Clock = std::chrono::steady_clock;
    std::vector<char> buffer(1 << 22);
    Clock::duration floor{}, load{};
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::size_t read = metadata_and_read(ws, buffer);
        const auto middle = Clock::now();
        auto index = load_project(ws);
        benchmark::DoNotOptimize(index);
        floor += middle - start;
        load += Clock::now() - middle;
        if (read == 0 || !index)
            state.SkipWithError("load failed");
    }
    const auto ms = [&](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count() /
               static_cast<double>(state.iterations());
    };
    state.counters["floor_ms"] = ms(floor);
    state.counters["load_ms"] = ms(load);
    state.counters["ratio"] = ms(load) / ms(floor);
}

// Parses every file of the corpus; prints the ones the grammar rejects once.
void BM_ParseCorpus(benchmark::State& state, fs::path corpus_root) {
    const Corpus corpus = list_rust_files({corpus_root});
    std::vector<std::string> texts;
    for (const fs::path& f : corpus.files) {
        std::ifstream in(f, std::ios::binary);
        texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<fs::path> rejected;
    for (auto _ : state) {
        rejected.clear();
        for (std::size_t k = 0; k < texts.size(); ++k)
            if (!RustFile::parse(texts[k]))
                rejected.push_back(corpus.files[k]);
    }
    static bool printed = false;
    if (!printed) {
        printed = true;
        for (const fs::path& f : rejected)
            std::cerr << "rejected: " << f.string() << "\n";
    }
    state.counters["files"] = static_cast<double>(corpus.files.size());
    state.counters["MB"] = static_cast<double>(corpus.bytes) / 1e6;
    state.counters["rejected"] = static_cast<double>(rejected.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.bytes));
}

} // namespace

int main(int argc, char** argv) {
    const char* ws = std::getenv("CORVEX_PROJECT_BENCH_WS");
    const char* corpus = std::getenv("CORVEX_RUST_CORPUS");
    const char* planted = std::getenv("CORVEX_PROJECT_BENCH_PLANTED");
    if (!ws && !corpus) {
        std::cout << "project_bench: no workspace given; bench/project_bench.sh assembles one and "
                     "runs this program\n";
        return 0;
    }
    if (ws) {
        benchmark::RegisterBenchmark("CargoMetadataPlusRead", BM_CargoMetadataPlusRead,
                                     fs::path(ws))
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(2.0);
        benchmark::RegisterBenchmark("LoadProject", BM_LoadProject, fs::path(ws),
                                     planted ? std::stoul(planted) : 0)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(2.0);
    }
    if (ws)
        benchmark::RegisterBenchmark("LoadOverFloor", BM_LoadOverFloor, fs::path(ws))
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(4.0)
            ->Repetitions(3);
    if (corpus)
        benchmark::RegisterBenchmark("ParseCorpus", BM_ParseCorpus, fs::path(corpus))
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
