// Converting the offsets of one publication to positions, and writing the
// publication's params as JSON text: a 1 MB template with 10,000 diagnostics.
#include <benchmark/benchmark.h>

#include <random>

#include "positions_internal.h"
#include "protocol_internal.h"

namespace {

using namespace corvex::lsp;

// About `size` bytes of template lines with some multi-byte characters; one
// line only when `single_line`.
std::string make_text(std::size_t size, bool single_line) {
    const std::string line =
        "<p>{{#if user.name}}caf\xC3\xA9 {{user.name}} \xF0\x9F\x98\x80{{/if}}</p>";
    std::string text;
    // The extra line and separator cover the final row's overshoot past `size`, so the appends
    // never reallocate.
    text.reserve(size + line.size() + 1);
    while (text.size() < size) {
        text += line;
        text += single_line ? ' ' : '\n';
    }
    return text;
}

// The fixed seed gives every run the same offsets. They are unsorted and may repeat, and the
// inclusive upper bound allows the offset one past the last byte.
std::vector<std::uint64_t> make_offsets(std::size_t text_size, std::size_t count) {
    std::mt19937_64 random(42);
    std::uniform_int_distribution<std::uint64_t> pick(0, text_size);
    std::vector<std::uint64_t> offsets(count);
    for (auto& offset : offsets) {
        offset = pick(random);
    }
    return offsets;
}

void BM_OffsetsToPositions(benchmark::State& state) {
    // Argument 1 builds the single-line text and argument 0 builds the newline-separated one; the
    // label below follows the same choice.
    const std::string text = make_text(1 << 20, state.range(0) != 0);
    const auto offsets = make_offsets(text.size(), 20000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(corvex::lsp::offsets_to_positions(text, offsets));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetLabel(std::string(state.range(0) != 0 ? "one line, " : "80-byte lines, ") +
                   "1 MiB, 20000 offsets");
}
BENCHMARK(BM_OffsetsToPositions)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PublishTenThousandDiagnostics(benchmark::State& state) {
    const std::string text = make_text(1 << 20, false);
    const auto offsets = make_offsets(text.size(), 20000);
    for (auto _ : state) {
        // The 20000 offsets become 10000 ranges, with position 2i as the start and 2i+1 as the
        // end. Because the offsets are random, a start may come after its end.
        const auto positions = corvex::lsp::offsets_to_positions(text, offsets);
        // Reserved up front, as the server does.
        std::string params;
        // 10000 × 300 = 3,000,000 bytes, about 300 per diagnostic, so the appends in the loop
        // seldom grow the string.
        params.reserve(10000 * 300);
        params += R"({"diagnostics":[)";
        for (std::size_t i = 0; i < 10000; ++i) {
            // The comma goes only between elements, so the array has no trailing comma.
            if (i > 0) {
                params += ',';
            }
            corvex::lsp::append_json(
                params, corvex::lsp::Diagnostic{
                            Range{positions[2 * i], positions[2 * i + 1]}, SEVERITY_ERROR,
                            "unknown-field", "corvex",
                            "field `title` does not exist on any context associated with "
                            "this template"});
        }
        // Closes the diagnostics array and adds the uri and version, which completes the params
        // object.
        params += R"(],"uri":"file:///w/templates/page.html","version":3})";
        benchmark::DoNotOptimize(params.data());
    }
    state.SetLabel("1 MiB template, 10000 diagnostics: positions and params text");
}
BENCHMARK(BM_PublishTenThousandDiagnostics)->Unit(benchmark::kMillisecond);

} // namespace
