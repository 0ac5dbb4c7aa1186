// Go-to-definition through the real binary, in a Cargo package loaded by the
// server: a field of a struct bound at the end of a 10 MB .rs file beside one
// of a struct in a 200-byte file; a hover on the big file's template alone and
// sent right behind a definition; a definition once the big file has changed
// on disk (no reload yet), beside one parse of that file in this process.
//
// CORVEX_BENCH_SERVER names another build of the server to measure.
#include "lsp_client.h"
#include "rust_source.h"
#include "uri.h"

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <stdlib.h>

namespace {

namespace fs = std::filesystem;
using corvex::tools::LspClient;
using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::size_t BIG_BYTES = 10 << 20;

// The big file: ordinary structs up to BIG_BYTES, then the bound one.
std::string big_source() {
    std::string text;
    text.reserve(BIG_BYTES + 256);
    for (std::size_t n = 0; text.size() < BIG_BYTES; ++n) {
        text += "pub struct Filler" + std::to_string(n) +
                " { pub id: u64, pub title: String, pub tags: Vec<String> }\n";
    }
    text += "#[derive(WithCorvex)]\n#[template(path = \"templates/big.html\")]\n"
            "pub struct Big { pub name: String, pub count: u32 }\n";
    return text;
}

// A Cargo package with src/small.rs (about 200 bytes) and src/big.rs, each
// binding a template; one server session over it, both templates open.
class Session {
public:
    Session() {
        const fs::path& root = package_.root();
        std::ofstream(root / "src/lib.rs") << "mod big;\nmod small;\n";
        std::ofstream(root / "src/small.rs")
            << "// A small page.\n#[derive(WithCorvex)]\n"
               "#[template(path = \"templates/small.html\")]\n"
               "pub struct Small {\n    pub name: String,\n    pub count: u32,\n}\n";
        std::ofstream(root / "src/big.rs") << big_source();
        for (const char* name : {"small", "big"}) {
            std::ofstream(root / "templates" / (std::string(name) + ".html")) << "{{name}}\n";
        }

        const char* binary = std::getenv("CORVEX_BENCH_SERVER");
        auto spawned = LspClient::spawn(binary ? binary : CORVEX_SERVER_BINARY);
        if (!spawned) {
            throw std::runtime_error(spawned.error());
        }
        server_ = std::make_unique<LspClient>(std::move(*spawned));
        const std::string root_uri = *corvex::lsp::file_path_to_uri(root);
        if (!server_->request(next_id_++, "initialize", {{"rootUri", root_uri}}, 120s) ||
            !server_->send_notification("initialized", json::object())) {
            throw std::runtime_error("initialize failed");
        }
        for (const char* name : {"small", "big"}) {
            server_->send_notification("textDocument/didOpen", {{"textDocument",
                                                                 {{"uri", template_uri(name)},
                                                                  {"languageId", "corvex"},
                                                                  {"version", 1},
                                                                  {"text", "{{name}}\n"}}}});
        }
        // The load runs before the first request is answered: out of every loop.
        answer(send("textDocument/hover", "small"));
    }
    ~Session() {
        server_->request(next_id_++, "shutdown", nullptr, 60s);
        server_->send_notification("exit");
        server_->wait(60s);
    }

    const fs::path& root() const { return package_.root(); }
    std::string template_uri(std::string_view name) const {
        return *corvex::lsp::file_path_to_uri(package_.root() / "templates" /
                                              (std::string(name) + ".html"));
    }

    // Sends a request on `{{name}}` in the template `name` and gives its id.
    json send(std::string_view method, std::string_view name) {
        const json id = next_id_++;
        const json at = {{"textDocument", {{"uri", template_uri(name)}}},
                         {"position", {{"line", 0}, {"character", 3}}}};
        if (!server_->send_request(id, method, at)) {
            throw std::runtime_error("send failed");
        }
        return id;
    }
    json answer(const json& id) {
        auto response = server_->read_response(id, 120s);
        if (!response) {
            throw std::runtime_error(response.error());
        }
        return (*response)["result"];
    }

private:
    corvex::bench::BenchPackage package_;
    std::unique_ptr<LspClient> server_;
    std::int64_t next_id_ = 1;
};

Session& session() {
    static Session instance;
    return instance;
}

// Round trips of definition on `{{name}}` in the template of `name`, which
// must lead to the field's declaration.
void definition_round_trip(benchmark::State& state, std::string_view name) {
    Session& s = session();
    json location;
    for (auto _ : state) {
        location = s.answer(s.send("textDocument/definition", name));
    }
    if (!location.is_object()) {
        state.SkipWithError("no definition");
    }
    state.SetLabel(name == "big" ? "10 MB file" : "200-byte file");
}

void definition_small(benchmark::State& state) {
    definition_round_trip(state, "small");
}

void definition_big(benchmark::State& state) {
    definition_round_trip(state, "big");
}

// A hover on the big file's template, alone.
void hover_alone(benchmark::State& state) {
    Session& s = session();
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.answer(s.send("textDocument/hover", "big")));
    }
}

// A hover sent right behind a definition on the big file: the time from the
// hover's send to its answer.
void hover_behind_definition(benchmark::State& state) {
    Session& s = session();
    for (auto _ : state) {
        const json definition = s.send("textDocument/definition", "big");
        const auto sent = std::chrono::steady_clock::now();
        const json hover = s.send("textDocument/hover", "big");
        benchmark::DoNotOptimize(s.answer(hover));
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());
        s.answer(definition);
    }
}

// The big file changed on disk (a line appended) and not reloaded: each
// definition reads and parses it.
void definition_big_changed(benchmark::State& state) {
    Session& s = session();
    std::ofstream(s.root() / "src/big.rs", std::ios::app) << "// changed\n";
    definition_round_trip(state, "big");
}

// One parse of the changed big file in this process, for comparison.
void parse_big(benchmark::State& state) {
    const std::string text = big_source() + "// changed\n";
    corvex::project::RustParser parser;
    for (auto _ : state) {
        benchmark::DoNotOptimize(parser.parse(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

} // namespace

BENCHMARK(definition_small)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(definition_big)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(hover_alone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(hover_behind_definition)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(definition_big_changed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(parse_big)->Unit(benchmark::kMillisecond);
