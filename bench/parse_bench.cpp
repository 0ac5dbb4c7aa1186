// Parse throughput of generated templates: text-heavy HTML, tag-dense markup, and shapes whose
// searches could rescan the rest of the text for every tag (unclosed tags, escapes without a
// closer, unclosed long comments). Each shape runs at 1 MB and 10 MB; for a linear parser the
// bytes per second stay the same.
#include "corvex/syntax.h"

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

namespace {

std::string text_heavy(std::size_t size) {
    std::string unit;
    for (int i = 0; i < 40; ++i) {
        unit += "<p class=\"lead\">Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed "
                "do eiusmod tempor incididunt ut labore et dolore magna aliqua.</p>\n";
    }
    unit += "<h2>{{ title }}</h2>\n<a href=\"/users/{{user.id}}\">{{{ user.name }}}</a>\n";
    return corvex::bench::repeat_to_size(unit, size);
}

std::string tag_dense(std::size_t size) {
    return corvex::bench::repeat_to_size(
        "<ul>{{#each items as |item|}}<li class=\"{{item.class}}\">{{item.name}} "
        "{{@index}}{{#if item.done}}{{~ format \"{:.2}\" (lookup item.price 1) ~}}"
        "{{else}}{{!-- pending --}}{{/if}}</li>{{/each}}</ul>\n",
        size);
}

std::string unclosed_tags(std::size_t size) {
    return corvex::bench::repeat_to_size("<p>{{ user.name </p>\n", size);
}

std::string unclosed_escapes(std::size_t size) {
    return corvex::bench::repeat_to_size("<p>\\{{ user.name </p>\n", size);
}

std::string unclosed_comments(std::size_t size) {
    return corvex::bench::repeat_to_size("<p>{{!-- note </p>\n", size);
}

void parse(benchmark::State& state, const std::string& text) {
    corvex::parse_template(text); // warms the allocator's memory for this size
    for (auto _ : state) {
        corvex::SyntaxTree tree = corvex::parse_template(text);
        benchmark::DoNotOptimize(tree.nodes.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

} // namespace

void corvex::bench::register_benchmarks() {
    const struct {
        const char* name;
        std::function<std::string(std::size_t)> make;
    } shapes[] = {
        {"text_heavy", text_heavy},
        {"tag_dense", tag_dense},
        {"unclosed_tags", unclosed_tags},
        {"unclosed_escapes", unclosed_escapes},
        {"unclosed_comments", unclosed_comments},
    };
    for (const auto& shape : shapes) {
        for (std::size_t megabytes : {1, 10}) {
            const std::string name =
                std::string("parse/") + shape.name + "/" + std::to_string(megabytes) + "MB";
            benchmark::RegisterBenchmark(name.c_str(), parse, shape.make(megabytes << 20))
                ->Unit(benchmark::kMillisecond);
        }
    }
}
