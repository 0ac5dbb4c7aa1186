// The real binary from didOpen to publishDiagnostics on generated templates of
// 100 KB, 1 MB and 10 MB in two shapes, beside one parse of the same text; and
// the server's peak memory (VmHWM) relative to the document size.
//
// Both sides are timed warm: the parse reuses freed memory as the server does
// (`--cold` gives each parse fresh pages), and the server's first didOpen,
// which faults its memory in, is left out of the loop and shown as first_ms.
#include "corvex/syntax.h"
#include "lsp_client.h"
#include "uri.h"

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <stdlib.h>
#include <unistd.h>

namespace {

using corvex::tools::LspClient;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Dense: about 100 bytes with a block, an else branch, expressions and one
// field that the bound struct lacks, so a 1 MB template carries about 10,000
// diagnostics.
constexpr std::string_view DENSE =
    "<li class=\"row\">{{name}} {{#if flag}}<b>{{items}}</b>{{else}}none{{/if}} {{title}}</li>\n";

// Page: an ordinary HTML page, a tag every 60 to 100 bytes of text, two blocks
// per kilobyte and only fields that the bound struct has, so no diagnostics.
constexpr std::string_view PAGE =
    "<section class=\"card\">\n"
    "  <h2 class=\"card-title\">{{name}}</h2>\n"
    "  <p class=\"lead\">Plain words run on here for a while, the way that pages do: {{name}}\n"
    "  and then some more of them, with <a href=\"/about\">a link</a> among them.</p>\n"
    "  {{#if flag}}<span class=\"badge\">flagged</span>{{else}}<span>plain</span>{{/if}}\n"
    "  <ul class=\"list\">\n"
    "  {{#each items}}<li class=\"item\">{{this}} at position {{@index}} of the "
    "list</li>{{/each}}\n"
    "  </ul>\n"
    "  <p>Another paragraph of text describes {{name}} at some length, as a page would,\n"
    "  with <em>emphasis</em> here and there, and a closing remark on {{items.len}}.</p>\n"
    "  <footer class=\"card-footer\"><small>Written by {{name}} for everyone who reads it"
    "</small></footer>\n"
    "  <div class=\"spacer\" aria-hidden=\"true\">&nbsp; &nbsp; &nbsp; &nbsp; {{{name}}}</div>\n"
    "</section>\n";

enum Shape : std::int64_t { Dense = 0, Page = 1 };

std::string make_template(std::size_t size, std::int64_t shape) {
    const std::string_view unit = shape == Page ? PAGE : DENSE;
    std::string text;
    text.reserve(size + unit.size());
    while (text.size() + unit.size() <= size) {
        text += unit;
    }
    text.append(size - text.size(), ' ');
    return text;
}

const char* shape_name(std::int64_t shape) {
    return shape == Page ? "page" : "dense";
}

const std::size_t SIZES[] = {100 << 10, 1 << 20, 10 << 20};

void parse(benchmark::State& state) {
    const std::string text =
        make_template(static_cast<std::size_t>(state.range(0)), state.range(1));
    for (auto _ : state) {
        corvex::SyntaxTree tree = corvex::parse_template(text);
        benchmark::DoNotOptimize(tree.nodes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetLabel(shape_name(state.range(1)));
}

// A Cargo package binding templates/page.html to a struct with the fields
// name, flag and items; removed afterwards.
class Workspace : public corvex::bench::BenchPackage {
public:
    Workspace() {
        std::ofstream(root() / "src/lib.rs")
            << "#[derive(WithCorvex)]\n#[template(path = \"templates/page.html\")]\n"
               "pub struct Page { name: String, flag: bool, items: Vec<String> }\n";
        std::ofstream(root() / "templates/page.html") << "";
    }
};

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
    auto spawned = corvex::tools::LspClient::spawn(CORVEX_SERVER_BINARY);
    if (!spawned) {
        state.SkipWithError(spawned.error().c_str());
        return;
    }
    corvex::tools::LspClient& server = *spawned;
    const pid_t pid = corvex::bench::newest_child();
    const std::string root_uri = *corvex::lsp::file_path_to_uri(workspace.root());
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
           {{"uri", *corvex::lsp::file_path_to_uri(workspace.root() / "templates/page.html")},
            {"languageId", "corvex"},
            {"version", 1},
            {"text", make_template(size, state.range(1))}}}}},
    };
    const std::string body = open.dump();
    const std::string frame = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // The loop ends when the whole publication has arrived; it is parsed
    // afterwards, so that the client's own JSON parse is not timed.
    std::string payload;
    const auto first_start = std::chrono::steady_clock::now();
    if (!server.send_raw(frame) || !server.read_payload(120s)) {
        state.SkipWithError("first open failed");
        return;
    }
    const std::chrono::duration<double, std::milli> first =
        std::chrono::steady_clock::now() - first_start;
    for (auto _ : state) {
        if (!server.send_raw(frame)) {
            state.SkipWithError("send failed");
            return;
        }
        auto published = server.read_payload(120s);
        if (!published) {
            state.SkipWithError(published.error().c_str());
            return;
        }
        payload = std::move(*published);
    }
    const json published = json::parse(payload, nullptr, false);
    if (published.value("method", "") != "textDocument/publishDiagnostics") {
        state.SkipWithError("no publication");
        return;
    }
    const std::size_t diagnostics = published["params"]["diagnostics"].size();
    const double peak = peak_memory(pid);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["diagnostics"] = static_cast<double>(diagnostics);
    state.counters["first_ms"] = first.count();
    state.counters["peak_MB"] = peak / (1 << 20);
    state.counters["peak_per_doc"] = peak / static_cast<double>(size);
    state.SetLabel(shape_name(state.range(1)));
    server.request(2, "shutdown", nullptr, 60s);
    server.send_notification("exit");
    server.wait(60s);
}

} // namespace

// Every size in both shapes: {size, shape}.
void sizes_and_shapes(benchmark::internal::Benchmark* bench) {
    for (const std::int64_t shape : {Dense, Page}) {
        for (const std::size_t size : SIZES) {
            bench->Args({static_cast<std::int64_t>(size), shape});
        }
    }
}

BENCHMARK(parse)->Apply(sizes_and_shapes)->Unit(benchmark::kMillisecond);
BENCHMARK(open_to_publish)->Apply(sizes_and_shapes)->Unit(benchmark::kMillisecond)->UseRealTime();
