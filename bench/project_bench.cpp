// Project load against its floor, on a workspace that bench/project_bench.sh
// assembles: CORVEX_PROJECT_BENCH_WS names the workspace root and
// CORVEX_RUST_CORPUS the folder of Rust sources whose parse is checked. Without
// them there is nothing to measure and the program says so.
//
// The load is timed as it ships: `corvex/reloadProject` round trips to the
// real binary, once as started and once confined to one CPU (`taskset -c N`,
// N the first CPU that this process may run on),
// with the server's resident memory read from /proc before its start-up load
// and after the loads (once idle for 3 s). CORVEX_PROJECT_BENCH_SERVERS ("label=path ...") names
// other binaries to time in the same loop, interleaved, for comparisons. The
// floor is what any load has to do: Cargo's metadata run, then the trees
// listed and every file read once, on as many threads as the load may use.
// CORVEX_PROJECT_BENCH_PEAK_FILE names a Rust file whose parse memory is
// measured in this process: what tree-sitter asks for against what the parse
// allocator maps.
#include "cargo_metadata.h"
#include "load.h"
#include "lsp_client.h"
#include "parse_allocator.h"
#include "rust_source.h"
#include "uri.h"
#include "walk.h"

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <malloc.h>
#include <memory>
#include <optional>
#include <sched.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <tree_sitter/api.h>

namespace {
namespace fs = std::filesystem;
using namespace corvex;
using namespace corvex::project;
using namespace corvex::tools;

struct Corpus {
    std::vector<fs::path> files;
    std::size_t bytes = 0;
};

Corpus list_rust_files(const std::vector<fs::path>& roots) {
    Corpus corpus;
    for (const fs::path& root : roots) {
        std::vector<std::string> found;
        if (!project::walk_rust_files(root.native(), found)) {
            std::abort();
        }
        corpus.files.insert(corpus.files.end(), found.begin(), found.end());
    }
    for (const fs::path& f : corpus.files) {
        corpus.bytes += fs::file_size(f);
    }
    return corpus;
}

// The .rs files of a tree, listed the cheapest way: the listing's own entry
// types, no stat of plain files.
void list_tree(const std::string& root, std::vector<std::string>& files) {
    std::vector<std::string> pending{root};
    while (!pending.empty()) {
        const std::string dir = std::move(pending.back());
        pending.pop_back();
        DIR* listing = ::opendir(dir.c_str());
        if (!listing) {
            continue;
        }
        while (const dirent* entry = ::readdir(listing)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            std::string path = dir + "/" + entry->d_name;
            if (entry->d_type == DT_DIR) {
                pending.push_back(std::move(path));
            } else if (name.ends_with(".rs")) {
                files.push_back(std::move(path));
            }
        }
        ::closedir(listing);
    }
}

// Reads one file whole, a chunk at a time; the bytes read.
std::size_t read_whole(const std::string& path) {
    constexpr std::size_t CHUNK = 1 << 18;
    thread_local const auto buffer = std::make_unique_for_overwrite<char[]>(CHUNK);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.get(), CHUNK);
        if (n <= 0) {
            break;
        }
        total += static_cast<std::size_t>(n);
        if (static_cast<std::size_t>(n) < CHUNK) {
            break;
        }
    }
    ::close(fd);
    return total;
}

// Runs `job(k)` for k in [0, count) on as many threads as this process may use.
void on_all_cpus(std::size_t count, const std::function<void(std::size_t)>& job) {
    std::atomic<std::size_t> next{0};
    const auto run = [&] {
        for (std::size_t k; (k = next++) < count;) {
            job(k);
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < load_workers(); ++t) {
        threads.emplace_back(run);
    }
    run();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// The least a load can do with the files of some trees, spread over the CPUs
// as the load's own work is: the trees listed in parallel, then every .rs
// file read once. Returns the bytes read.
std::size_t list_and_read(const std::vector<std::string>& roots) {
    std::vector<std::vector<std::string>> listed(roots.size());
    on_all_cpus(roots.size(), [&](std::size_t k) { list_tree(roots[k], listed[k]); });
    std::vector<std::string> files;
    for (std::vector<std::string>& tree : listed) {
        std::move(tree.begin(), tree.end(), std::back_inserter(files));
    }
    std::atomic<std::size_t> total{0};
    on_all_cpus(files.size(), [&](std::size_t k) { total += read_whole(files[k]); });
    return total;
}

// The `src` folders of the workspace's packages, as Cargo lists them.
std::vector<fs::path> source_roots(const fs::path& ws) {
    auto metadata = project::read_cargo_metadata(ws);
    if (!metadata) {
        std::abort();
    }
    std::vector<fs::path> roots;
    for (const fs::path& manifest : metadata->manifest_paths) {
        roots.push_back(manifest.parent_path() / "src");
    }
    return roots;
}

// Cargo's metadata run plus listing and reading every package's files once.
std::size_t metadata_and_read(const fs::path& ws) {
    auto metadata = project::read_cargo_metadata(ws);
    if (!metadata) {
        return 0;
    }
    std::vector<std::string> roots;
    for (const fs::path& manifest : metadata->manifest_paths) {
        roots.push_back((manifest.parent_path() / "src").string());
    }
    return list_and_read(roots);
}

// The floor: Cargo's metadata run plus listing and reading every file once,
// spread over the CPUs.
void BM_CargoMetadataPlusRead(benchmark::State& state, fs::path ws) {
    const Corpus corpus = list_rust_files(source_roots(ws));
    for (auto _ : state) {
        if (metadata_and_read(ws) == 0) {
            state.SkipWithError("cargo metadata failed");
        }
    }
    state.counters["files"] = static_cast<double>(corpus.files.size());
    state.counters["MB"] = static_cast<double>(corpus.bytes) / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.bytes));
}

// A resident-memory figure of a process from /proc, in MB ("VmRSS", "VmHWM").
double memory_mb(pid_t pid, std::string_view field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
            return std::stod(line.substr(field.size() + 1)) / 1024.0;
        }
    }
    return 0;
}

// The heap that one index holds, measured in this process: what is in use
// after a load while its index is kept, less what was in use before.
double index_mb(const fs::path& ws) {
    const auto in_use = [] {
        const struct mallinfo2 info = ::mallinfo2();
        return static_cast<double>(info.uordblks + info.hblkhd);
    };
    const double before = in_use();
    auto index = project::load_project(ws);
    return index ? (in_use() - before) / (1 << 20) : 0;
}

// The first CPU of this process's own affinity set: the serial server runs
// there, so that under `taskset -c 3-5` its figure comes from CPU 3, one of
// the CPUs the run was given. None when the set cannot be read.
std::optional<int> first_cpu_of_this_process() {
    // The set grows until it holds every CPU number the kernel knows.
    for (int count = CPU_SETSIZE; count <= (1 << 20); count *= 2) {
        cpu_set_t* set = CPU_ALLOC(count);
        if (set == nullptr) {
            return std::nullopt;
        }
        const std::size_t size = CPU_ALLOC_SIZE(count);
        CPU_ZERO_S(size, set);
        const bool read = sched_getaffinity(0, size, set) == 0;
        const int error = errno;
        std::optional<int> first;
        for (int cpu = 0; read && cpu < count && !first; ++cpu) {
            if (CPU_ISSET_S(cpu, size, set)) {
                first = cpu;
            }
        }
        CPU_FREE(set);
        if (read || error != EINVAL) {
            return first;
        }
    }
    return std::nullopt;
}

// One running server on the workspace, started as `binary` or confined to
// the first CPU of this process's own set.
struct Server {
    std::string label;
    std::optional<corvex::tools::LspClient> client;
    pid_t pid = -1;
    double rss_before_mb = 0; // before the start-up load
    double startup_ms = 0;    // the handshake and the start-up load
    double rss_loaded_mb = 0; // after the start-up load
    std::chrono::steady_clock::duration reloads{};
    int next_id = 1;
    std::string error;

    Server(std::string name, const std::string& binary, bool one_cpu, const fs::path& ws)
        : label(std::move(name)) {
        using namespace std::chrono_literals;
        util::SpawnOptions options;
        std::string program = binary;
        if (one_cpu) {
            const std::optional<int> cpu = first_cpu_of_this_process();
            if (!cpu) {
                error = "this process's CPU affinity set could not be read";
                return;
            }
            options.args = {"-c", std::to_string(*cpu), binary};
            program = "/usr/bin/taskset";
        }
        auto spawned = corvex::tools::LspClient::spawn(program, std::move(options));
        if (!spawned) {
            error = spawned.error();
            return;
        }
        client.emplace(std::move(*spawned));
        pid = corvex::bench::newest_child();
        // A request before initialize is refused; its answer shows that the
        // server is up and waiting, so its memory is that of an idle server.
        if (!client->request(next_id++, "corvex/reloadProject", nullptr, 60s)) {
            error = "no answer before initialize";
            return;
        }
        rss_before_mb = memory_mb(pid, "VmRSS");
        const auto start = std::chrono::steady_clock::now();
        const auto root = corvex::lsp::file_path_to_uri(ws);
        if (!root || !client->request(next_id++, "initialize", {{"rootUri", *root}}, 600s) ||
            !client->send_notification("initialized", nlohmann::json::object())) {
            error = "initialize failed";
            return;
        }
        // The start-up load follows the handshake; the next answer follows it.
        contexts(ws);
        startup_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        rss_loaded_mb = memory_mb(pid, "VmRSS");
    }

    // One reload round trip, added to `reloads`; false when it fails.
    bool reload() {
        using namespace std::chrono_literals;
        const auto start = std::chrono::steady_clock::now();
        auto answer = client->request(next_id++, "corvex/reloadProject", nullptr, 600s);
        reloads += std::chrono::steady_clock::now() - start;
        return answer && answer->value("result", false);
    }

    // How many contexts the server has for a template of the workspace.
    std::size_t contexts(const fs::path& template_path) {
        using namespace std::chrono_literals;
        const auto uri = corvex::lsp::file_path_to_uri(template_path);
        if (!uri) {
            return 0;
        }
        auto answer = client->request(next_id++, "corvex/projectContexts", {{"uri", *uri}}, 600s);
        if (!answer || !answer->contains("result") || !(*answer)["result"].is_array()) {
            return 0;
        }
        return (*answer)["result"].size();
    }

    ~Server() {
        using namespace std::chrono_literals;
        if (!client) {
            return;
        }
        client->request(next_id++, "shutdown", nullptr, 60s);
        client->send_notification("exit");
        client->wait(60s);
    }
};

// The binaries to time: the one built here, then any that
// CORVEX_PROJECT_BENCH_SERVERS names.
std::vector<std::pair<std::string, std::string>> server_binaries() {
    std::vector<std::pair<std::string, std::string>> out{{"server", CORVEX_SERVER_BINARY}};
    if (const char* more = std::getenv("CORVEX_PROJECT_BENCH_SERVERS")) {
        std::istringstream in(more);
        for (std::string item; in >> item;) {
            if (const std::size_t eq = item.find('='); eq != std::string::npos) {
                out.emplace_back(item.substr(0, eq), item.substr(eq + 1));
            }
        }
    }
    return out;
}

// The floor, then each server's reload as started and confined to one CPU,
// in turn within each iteration so that a change in the machine's load hits
// them alike. Counters per server label: reload time as started (`_ms`) and
// on one CPU (`_serial_ms`), their ratio (`_speedup`), the ratio to the floor
// (`_ratio`, `_serial_ratio`), and resident memory in MB before the start-up
// load, after it, after the reloads and at its peak. `index_MB` is the heap
// that one index holds.
void BM_ServerLoadOverFloor(benchmark::State& state, fs::path ws, std::size_t planted) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::unique_ptr<Server>> servers;
    for (const auto& [label, binary] : server_binaries()) {
        for (const bool one_cpu : {false, true}) {
            servers.push_back(
                std::make_unique<Server>(label + (one_cpu ? "_serial" : ""), binary, one_cpu, ws));
            if (!servers.back()->error.empty()) {
                state.SkipWithError((label + ": " + servers.back()->error).c_str());
                return;
            }
        }
    }
    for (const auto& server : servers) {
        const fs::path templates = ws / "templates";
        if (planted > 0 &&
            (server->contexts(templates / "t0.html") == 0 ||
             server->contexts(templates / ("t" + std::to_string(planted - 1) + ".html")) == 0)) {
            state.SkipWithError((server->label + ": planted structs missing").c_str());
            return;
        }
    }
    Clock::duration floor{};
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::size_t read = metadata_and_read(ws);
        floor += Clock::now() - start;
        if (read == 0) {
            state.SkipWithError("cargo metadata failed");
        }
        for (const auto& server : servers) {
            if (!server->reload()) {
                state.SkipWithError((server->label + ": reload failed").c_str());
            }
        }
    }
    const auto ms = [&](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count() /
               static_cast<double>(state.iterations());
    };
    // Resident memory is read once the servers have been idle for a while, as
    // an editor's server mostly is; an allocator may give pages back late.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    state.counters["floor_ms"] = ms(floor);
    state.counters["index_MB"] = index_mb(ws);
    for (std::size_t k = 0; k < servers.size(); k += 2) {
        const Server& parallel = *servers[k];
        const Server& serial = *servers[k + 1];
        const std::string& label = parallel.label;
        state.counters[label + "_ms"] = ms(parallel.reloads);
        state.counters[label + "_serial_ms"] = ms(serial.reloads);
        state.counters[label + "_speedup"] = ms(serial.reloads) / ms(parallel.reloads);
        state.counters[label + "_ratio"] = ms(parallel.reloads) / ms(floor);
        state.counters[label + "_serial_ratio"] = ms(serial.reloads) / ms(floor);
        state.counters[label + "_startup_ms"] = parallel.startup_ms;
        state.counters[label + "_rss_before_MB"] = parallel.rss_before_mb;
        state.counters[label + "_rss_loaded_MB"] = parallel.rss_loaded_mb;
        state.counters[label + "_rss_after_MB"] = memory_mb(parallel.pid, "VmRSS");
        state.counters[label + "_peak_MB"] = memory_mb(parallel.pid, "VmHWM");
        state.counters[label + "_serial_rss_after_MB"] = memory_mb(serial.pid, "VmRSS");
    }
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
        for (std::size_t k = 0; k < texts.size(); ++k) {
            if (!project::RustFile::parse(texts[k])) {
                rejected.push_back(corpus.files[k]);
            }
        }
    }
    static bool printed = false;
    if (!printed) {
        printed = true;
        for (const fs::path& f : rejected) {
            std::cerr << "rejected: " << f.string() << "\n";
        }
    }
    state.counters["files"] = static_cast<double>(corpus.files.size());
    state.counters["MB"] = static_cast<double>(corpus.bytes) / 1e6;
    state.counters["rejected"] = static_cast<double>(rejected.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.bytes));
}

// What tree-sitter asks for while one file is parsed, tracked through a
// header of its own before each block.
struct Requested {
    static inline std::size_t live = 0;
    static inline std::size_t peak = 0;
    static void add(std::size_t bytes) {
        live += bytes;
        peak = std::max(peak, live);
    }
    static void* malloc(std::size_t size) {
        auto* block = static_cast<std::size_t*>(std::malloc(size + 16));
        block[0] = size;
        add(size);
        return block + 2;
    }
    static void* calloc(std::size_t count, std::size_t size) {
        void* block = malloc(count * size);
        std::memset(block, 0, count * size);
        return block;
    }
    static void free(void* block) {
        if (block) {
            std::size_t* start = static_cast<std::size_t*>(block) - 2;
            live -= start[0];
            std::free(start);
        }
    }
    static void* realloc(void* block, std::size_t size) {
        void* moved = malloc(size);
        if (block) {
            std::memcpy(moved, block, std::min(size, (static_cast<std::size_t*>(block) - 2)[0]));
            free(block);
        }
        return moved;
    }
};

// The memory of one file's parse on this thread: the bytes that tree-sitter
// asks for, live at their peak, against what the parse allocator maps at its
// peak for the same parse.
void BM_ParsePeak(benchmark::State& state, fs::path file) {
    std::ifstream in(file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    install_parse_allocator();
    double requested = 0;
    double mapped = 0;
    for (auto _ : state) {
        ts_set_allocator(Requested::malloc, Requested::calloc, Requested::realloc, Requested::free);
        Requested::peak = Requested::live;
        const std::size_t requested_before = Requested::live;
        bool parsed = RustParser().parse(text).has_value();
        requested = static_cast<double>(Requested::peak - requested_before);
        ts_set_allocator(parse_malloc, parse_calloc, parse_realloc, parse_free);
        release_parse_blocks();
        reset_parse_peak();
        const std::size_t mapped_before = mapped_parse_bytes();
        parsed = RustParser().parse(text).has_value() && parsed;
        mapped = static_cast<double>(peak_mapped_parse_bytes() - mapped_before);
        release_parse_blocks();
        if (!parsed) {
            state.SkipWithError("the file does not parse");
        }
    }
    state.counters["file_MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["requested_peak_MB"] = requested / (1 << 20);
    state.counters["mapped_peak_MB"] = mapped / (1 << 20);
    state.counters["mapped_over_requested"] = mapped / requested;
}

} // namespace

int main(int argc, char** argv) {
    const char* ws = std::getenv("CORVEX_PROJECT_BENCH_WS");
    const char* corpus = std::getenv("CORVEX_RUST_CORPUS");
    const char* planted = std::getenv("CORVEX_PROJECT_BENCH_PLANTED");
    if (!ws && !corpus && !std::getenv("CORVEX_PROJECT_BENCH_PEAK_FILE")) {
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
        const char* repetitions = std::getenv("CORVEX_PROJECT_BENCH_REPETITIONS");
        benchmark::RegisterBenchmark("ServerLoadOverFloor", BM_ServerLoadOverFloor,
                                     fs::canonical(ws), planted ? std::stoul(planted) : 0)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(4.0)
            ->Repetitions(repetitions ? std::atoi(repetitions) : 3);
    }
    if (const char* file = std::getenv("CORVEX_PROJECT_BENCH_PEAK_FILE")) {
        benchmark::RegisterBenchmark("ParsePeak", BM_ParsePeak, fs::path(file))
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    if (corpus) {
        benchmark::RegisterBenchmark("ParseCorpus", BM_ParseCorpus, fs::path(corpus))
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
