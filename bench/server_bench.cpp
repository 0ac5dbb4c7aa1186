// The real binary from didOpen to publishDiagnostics on generated templates of
// 100 KB, 1 MB and 10 MB, beside one parse of the same text; and the server's
// peak memory (VmHWM) relative to the document size.
#include "corvex/syntax.h"
#include "lsp_client.h"
#include "uri.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <stdlib.h>
#include <unistd.h>

namespace {

using corvex::server::LspClient;
using json = nlohmann::json;
using namespace std::chrono_literals;

// About 100 bytes with a block, an else branch, expressions and one field
// that the bound struct lacks, so a 1 MB template carries about 10,000
// diagnostics.
constexpr std::string_view SNIPPET =
    "<li class=\"row\">{{name}} {{#if flag}}<b>{{items}}</b>{{else}}none{{/if}} {{title}}</li>\n";

std::string make_template(std::size_t size) {
    std::string text;
    text.reserve(size + SNIPPET.size());
    while (text.size() + SNIPPET.size() <= size) {
        text += SNIPPET;
    }
    text.append(size - text.size(), ' ');
    return text;
}

const std::size_t SIZES[] = {100 << 10, 1 << 20, 10 << 20};

void parse(benchmark::State& state) {
    const std::string text = make_template(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        corvex::SyntaxTree tree = corvex::parse_template(text);
        benchmark::DoNotOptimize(tree.nodes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// A Cargo package binding templates/page.html to a struct with the fields
// name, flag and items; removed afterwards.
class Workspace {
public:
    Workspace() {
        std::string pattern = "/tmp/corvex-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        root_ = std::filesystem::canonical(pattern);
        std::filesystem::create_directories(root_ / "src");
        std::filesystem::create_directories(root_ / "templates");
        std::ofstream(root_ / "Cargo.toml")
            << "[package]\nname = \"bench\"\nversion = \"0.1.0\"\nedition = \"2021\"\n";
        std::ofstream(root_ / "src/lib.rs")
            << "#[derive(WithCorvex)]\n#[template(path = \"templates/page.html\")]\n"
               "pub struct Page { name: String, flag: bool, items: Vec<String> }\n";
        std::ofstream(root_ / "templates/page.html") << "";
    }
    ~Workspace() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

// The pid of the most recently started child of this process.
pid_t newest_child() {
    std::ifstream in("/proc/self/task/" + std::to_string(::getpid()) + "/children");
    pid_t pid = -1;
    for (pid_t next; in >> next;) {
        pid = next;
    }
    return pid;
}

// Peak resident memory of a process in bytes, from /proc.
double peak_memory(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("VmHWM:")) {
            return std::stod(line.substr(6)) * 1024.0;
        }
    }
    return 0;
}

void open_to_publish(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    Workspace workspace;
    auto spawned = LspClient::spawn(CORVEX_SERVER_BINARY);
    if (!spawned) {
        state.SkipWithError(spawned.error().c_str());
        return;
    }
    LspClient& server = *spawned;
    const pid_t pid = newest_child();
    const std::string root_uri = *corvex::server::file_path_to_uri(workspace.root());
    if (!server.request(1, "initialize", {{"rootUri", root_uri}}, 60s) ||
        !server.send_notification("initialized", json::object())) {
        state.SkipWithError("initialize failed");
        return;
    }
    // The framed notification is built once: the loop times the server only.
    const json open = {
        {"jsonrpc", "2.0"},
        {"method", "textDocument/didOpen"},
        {"params",
         {{"textDocument",
           {{"uri", *corvex::server::file_path_to_uri(workspace.root() / "templates/page.html")},
            {"languageId", "corvex"},
            {"version", 1},
            {"text", make_template(size)}}}}},
    };
    const std::string body = open.dump();
    const std::string frame = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::size_t diagnostics = 0;
    for (auto _ : state) {
        if (!server.send_raw(frame)) {
            state.SkipWithError("send failed");
            return;
        }
        auto published = server.read_message(120s);
        if (!published || published->value("method", "") != "textDocument/publishDiagnostics") {
            state.SkipWithError("no publication");
            return;
        }
        diagnostics = (*published)["params"]["diagnostics"].size();
    }
    const double peak = peak_memory(pid);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["diagnostics"] = static_cast<double>(diagnostics);
    state.counters["peak_MB"] = peak / (1 << 20);
    state.counters["peak_per_doc"] = peak / static_cast<double>(size);
    server.request(2, "shutdown", nullptr, 60s);
    server.send_notification("exit");
    server.wait(60s);
}

} // namespace

BENCHMARK(parse)->Arg(SIZES[0])->Arg(SIZES[1])->Arg(SIZES[2])->Unit(benchmark::kMillisecond);
BENCHMARK(open_to_publish)
    ->Arg(SIZES[0])
    ->Arg(SIZES[1])
    ->Arg(SIZES[2])
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
