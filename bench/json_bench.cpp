// Reading a didOpen payload that carries a large template: the fast reader
// against nlohmann's parser, at 1 MB and 10 MB. Bytes per second are payload
// bytes.
#include "bench_main.h"
#include "json_reader.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using nlohmann::json;

// An HTML-like template of at least `size` bytes: quotes and a line feed on
// every line, a few multi-byte characters.
std::string template_text(std::size_t size) {
    const std::string unit =
        "<div class=\"card\" id=\"item-{{ item.id }}\">\n"
        "  <h2 title=\"{{ item.title }}\">{{ item.title }}</h2>\n"
        "  <p class=\"lead\">Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p>\n"
        "  <p>Caf\xC3\xA9 cr\xC3\xA8me \xE2\x80\x94 na\xC3\xAFve r\xC3\xA9sum\xC3\xA9</p>\n"
        "  <a href=\"/users/{{ user.id }}\">{{ user.name }}</a>\n"
        "</div>\n";
    return corvex::bench::repeat_to_size(unit, size);
}

std::string did_open_payload(std::size_t size) {
    json message = {
        {"jsonrpc", "2.0"},
        {"method", "textDocument/didOpen"},
        {"params",
         {{"textDocument",
           {{"uri", "file:///home/user/project/templates/page.html"},
            {"languageId", "corvex"},
            {"version", 1},
            {"text", template_text(size)}}}}},
    };
    return message.dump();
}

// The same payload with, on every line, a byte that is not UTF-8 and a lone
// surrogate escape, each read as U+FFFD.
std::string did_open_payload_with_bad_text(std::size_t size) {
    const std::string payload = did_open_payload(size);
    std::string out;
    std::size_t copied = 0;
    for (std::size_t at = payload.find("\\n"); at != std::string::npos;
         at = payload.find("\\n", at + 2)) {
        out.append(payload, copied, at - copied);
        out += "\xFF\\ud83d";
        copied = at;
    }
    out.append(payload, copied);
    return out;
}

void fast_reader(benchmark::State& state, std::size_t size, bool bad_text = false) {
    const std::string payload =
        bad_text ? did_open_payload_with_bad_text(size) : did_open_payload(size);
    for (auto _ : state) {
        auto value = corvex::json::read_json(payload);
        if (!value) {
            state.SkipWithError("the fast reader declined the payload");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
    state.SetLabel(std::to_string(payload.size()) + " bytes");
}

void nlohmann_parser(benchmark::State& state, std::size_t size) {
    const std::string payload = did_open_payload(size);
    for (auto _ : state) {
        json value = json::parse(payload, nullptr, false);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
    state.SetLabel(std::to_string(payload.size()) + " bytes");
}

constexpr std::size_t MB = 1 << 20;

BENCHMARK_CAPTURE(fast_reader, did_open_1MB, MB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(nlohmann_parser, did_open_1MB, MB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fast_reader, did_open_10MB, 10 * MB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(nlohmann_parser, did_open_10MB, 10 * MB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fast_reader, did_open_bad_text_10MB, 10 * MB, true)
    ->Unit(benchmark::kMillisecond);

} // namespace
