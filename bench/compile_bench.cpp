// Compile throughput of the template compiler on a generated tag-dense template.
#include "bench_main.h"
#include "corvex/compiler.h"
#include "corvex/syntax.h"

#include "deep_template.h"

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

namespace {

// About `bytes` of template made of rows that use every kind of tag.
std::string tag_dense_template(std::size_t bytes) {
    static constexpr std::string_view ROW =
        "<li class=\"row\">{{name}} {{{raw_html}}} {{#if active}}on{{else}}off{{/if}} "
        "{{#each items as |item|}}{{@index}}:{{item.label}} {{format \"{:.2}\" item.price}}"
        "{{else}}none{{/each}} {{#with user}}{{name}} {{../title}}{{/with}} "
        "{{~lookup map key~}} {{upper (lower name) \"x\"}}{{! note }}"
        "{{#if_some_ref maybe as |m|}}{{m.value}}{{/if_some_ref}}</li>\n";
    return corvex::bench::repeat_to_size(ROW, bytes);
}

// Compiles `text` with the server's options once per iteration.
void time_compile(benchmark::State& state, const std::string& text) {
    const corvex::Compiler compiler =
        corvex::new_compiler(corvex::CompilerOptions{"f", "self"}, corvex::default_block_helpers());
    for (auto _ : state) {
        auto code = corvex::compile(compiler, text);
        if (!code) {
            state.SkipWithError(code.error().message.c_str());
            break;
        }
        benchmark::DoNotOptimize(code->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["input_MB"] = static_cast<double>(text.size()) / (1 << 20);
}

void BM_Compile(benchmark::State& state) {
    time_compile(state, tag_dense_template(static_cast<std::size_t>(state.range(0)) << 20));
}

// The parse alone, which every compile begins with: the share of the front end.
void BM_ParseOnly(benchmark::State& state) {
    const std::string text = tag_dense_template(static_cast<std::size_t>(state.range(0)) << 20);
    for (auto _ : state) {
        const corvex::SyntaxTree tree = corvex::parse_template(text);
        benchmark::DoNotOptimize(tree.nodes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["input_MB"] = static_cast<double>(text.size()) / (1 << 20);
}

// `depth` aliased blocks of one helper nested in each other, the alias used
// at the innermost level: every value resolves below a long run of aliases.
std::string nested_alias_template(std::string_view helper, std::size_t depth) {
    return corvex::testing::nested_template("{{#" + std::string(helper) + " a as |b|}}", "{{b}}",
                                            "{{/" + std::string(helper) + "}}", depth);
}

void compile_nested_aliases(benchmark::State& state, std::string_view helper) {
    time_compile(state, nested_alias_template(helper, static_cast<std::size_t>(state.range(0))));
    state.counters["depth"] = static_cast<double>(state.range(0));
}

void BM_CompileNestedWithAliases(benchmark::State& state) {
    compile_nested_aliases(state, "with");
}
void BM_CompileNestedEachAliases(benchmark::State& state) {
    compile_nested_aliases(state, "each");
}
void BM_CompileNestedIfSomeAliases(benchmark::State& state) {
    compile_nested_aliases(state, "if_some");
}

// 1 MB and 10 MB: ten times the input should cost at most twelve times the time.
BENCHMARK(BM_Compile)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseOnly)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
// Depth n and 10n: the same bound holds for the nesting depth.
BENCHMARK(BM_CompileNestedWithAliases)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileNestedEachAliases)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileNestedIfSomeAliases)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
