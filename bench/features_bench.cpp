// The editor features on large templates: 100,000 nested blocks (deep
// symbols, folding ranges and a selection chain through every level) and a
// 1 MB tag-dense template. Each operation parses the text, as a request does,
// and the deep answers include their JSON encoding.
#include "bench_main.h"
#include "completion.h"
#include "deep_template.h"
#include "document_symbols.h"
#include "folding.h"
#include "hover.h"
#include "positions_internal.h"
#include "selection.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

namespace {

using corvex::lsp::Position;

// Appends whole rows until the text holds at least `size` bytes, so it can pass `size` by up to
// one row. Each row nests an if/else block inside an each block, so tags and blocks follow each
// other with little plain text between them.
std::string tag_dense(std::size_t size) {
    std::string text;
    while (text.size() < size) {
        text += "<ul>{{#each items as |item|}}<li>{{item.name}} {{@index}}{{#if item.done}}"
                "{{format \"{:.2}\" item.price}}{{else}}{{lookup item 1}}{{/if}}</li>{{/each}}"
                "</ul>\n";
    }
    return text;
}

// The position in the middle of the text: the innermost tag of `nested`.
corvex::lsp::Position middle(const std::string& text) {
    return corvex::lsp::offset_to_position(text, text.size() / 2);
}

// Times one operation on a text that is built once and shared by every iteration. Bytes processed
// count the whole text per call, so shapes of different sizes compare per byte.
void run(benchmark::State& state, const std::string& text,
         const std::function<void(const std::string&)>& operation) {
    for (auto _ : state) {
        operation(text);
        // Makes the operation's memory writes count as observed after each call, so they are not
        // dropped from the timed loop.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["bytes"] = static_cast<double>(text.size());
}

} // namespace

// Runs from main after the allocator set-up, so the shape texts built here live in the memory the
// benchmarks use. Each of the five operations runs on each of the two shapes, giving ten
// benchmarks named operation/shape, for example "hover/nested_100k".
void corvex::bench::register_benchmarks() {
    using namespace corvex::features;
    using namespace corvex::lsp;
    const struct {
        const char* name;
        std::function<void(const std::string&)> operation;
    } operations[] = {
        {"document_symbols+json",
         [](const std::string& text) {
             const auto symbols = features::document_symbols(text);
             benchmark::DoNotOptimize(corvex::lsp::to_json_array(symbols).size());
         }},
        {"folding_ranges",
         [](const std::string& text) {
             benchmark::DoNotOptimize(features::folding_ranges(text).size());
         }},
        {"selection_range+json",
         [](const std::string& text) {
             // selection_ranges takes a span of positions; here the single middle position is
             // passed as a one-element span over the local.
             const corvex::lsp::Position position = middle(text);
             const auto ranges =
                 features::selection_ranges(text, std::span<const Position>(&position, 1));
             benchmark::DoNotOptimize(corvex::lsp::to_json_array(ranges).size());
         }},
        {"completion",
         [](const std::string& text) {
             const corvex::lsp::Position position = middle(text);
             benchmark::DoNotOptimize(features::completion_items(text, position, {}).size());
         }},
        {"hover", [](const std::string& text) {
             benchmark::DoNotOptimize(features::handle_hover(text, middle(text), {}).has_value());
         }}};
    const struct {
        const char* name;
        std::string text;
    } shapes[] = {
        {"nested_100k",
         corvex::testing::nested_template("{{#each items}}\n", "{{name}}\n", "{{/each}}\n")},
        {"tag_dense_1MB", tag_dense(1 << 20)},
    };
    for (const auto& shape : shapes) {
        for (const auto& operation : operations) {
            const std::string name = std::string(operation.name) + "/" + shape.name;
            // Google Benchmark binds the text and the operation into the benchmark by value. The
            // registrations therefore outlive the `shapes` and `operations` arrays, which end when
            // this function returns.
            benchmark::RegisterBenchmark(name.c_str(), run, shape.text, operation.operation)
                ->Unit(benchmark::kMillisecond);
        }
    }
}
