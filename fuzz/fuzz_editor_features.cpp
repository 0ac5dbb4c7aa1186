// The editor features on a fuzzed template, with no bound struct, one, or two
// (fields and helpers declared in real Rust files), at a sample of positions:
// edges of nodes and tokens, evenly spaced offsets, and a position past the
// end; the input chooses which. Every range is ordered and inside the text, a cursor token
// holds its offset, a definition points at the declaration of a field of a
// bound struct whose hover names it, each selection range lies inside its
// parent and the first holds the cursor, symbols start inside their parents,
// each folding range starts before it ends, completion after a new "{{" at
// the root offers every bound field, and the publication holds the parser's
// diagnostics at their ranges, then context findings that name unknown fields
// and helpers, among them every unknown field of the top level.
#include "fuzz_support.h"

#include "completion.h"
#include "corvex/syntax.h"
#include "corvex/util/utf8.h"
#include "corvex/walk.h"
#include "cursor_token.h"
#include "definition.h"
#include "diagnostics.h"
#include "document_symbols.h"
#include "folding.h"
#include "highlights.h"
#include "hover.h"
#include "names.h"
#include "positions_internal.h"
#include "project.h"
#include "selection.h"
#include "signature_help.h"
#include "uri.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <vector>

#include <unistd.h>

namespace {

using corvex::fuzz::check;
using namespace corvex;
using namespace corvex::features;
using namespace corvex::lsp;
using namespace corvex::project;
using nlohmann::json;

// Templates are cut to this many bytes, and the features run at no more than
// this many sampled offsets.
constexpr std::size_t MAX_TEMPLATE = 256;
constexpr std::size_t MAX_OFFSETS = 4;

// Structs bound to the fuzzed template, declared in real Rust files so that
// go-to-definition can read them; the files go when the process ends.
struct Bindings {
    std::filesystem::path folder;
    std::vector<TemplateContext> contexts; // Page, then Other
    std::vector<std::string> sources;      // their files' texts
    std::vector<std::string> uris;         // their files' URIs

    ~Bindings() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

const Bindings& bindings() {
    static const Bindings bound = [] {
        Bindings made;
        made.folder = std::filesystem::temp_directory_path() /
                      ("corvex-fuzz-features-" + std::to_string(::getpid()));
        std::filesystem::create_directories(made.folder);
        const std::pair<std::string_view, std::string_view> files[] = {
            {"page.rs", "struct Page {\n    name: String,\n    items: Vec<Item>,\n    user: User,\n"
                        "    map: HashMap<String, u32>,\n    opt: Option<u8>,\n}\n"},
            {"other.rs", "struct Other {\n    raw: String,\n    a: Inner,\n    name: u32,\n}\n"},
        };
        for (const auto& [file, source] : files) {
            const std::filesystem::path path = made.folder / file;
            std::ofstream(path) << source;
            made.sources.emplace_back(source);
            made.uris.push_back(file_path_to_uri(path).value_or(""));
        }
        const std::filesystem::path page = made.folder / "page.rs";
        const std::filesystem::path other = made.folder / "other.rs";
        const std::filesystem::path html = made.folder / "page.html";
        made.contexts.push_back(TemplateContext{"Page",
                                                html,
                                                {"crate::helpers::upper", "shout"},
                                                {{"name", "String", page},
                                                 {"items", "Vec<Item>", page},
                                                 {"user", "User", page},
                                                 {"map", "HashMap<String, u32>", page},
                                                 {"opt", "Option<u8>", page}}});
        made.contexts.push_back(TemplateContext{
            "Other",
            html,
            {},
            {{"raw", "String", other}, {"a", "Inner", other}, {"name", "u32", other}}});
        return made;
    }();
    return bound;
}

bool before_or_at(Position a, Position b) {
    return a.line < b.line || (a.line == b.line && a.character <= b.character);
}

bool is_field(std::span<const TemplateContext> contexts, std::string_view name) {
    for (const TemplateContext& context : contexts) {
        for (const ContextField& field : context.fields) {
            if (field.name == name) {
                return true;
            }
        }
    }
    return false;
}

// The edges of every node, tag part and token, and their neighbours.
struct Edges : TreeVisitor {
    std::vector<std::uint64_t> offsets;

    void span(Span s) {
        for (const std::uint64_t at : {s.start, s.start + 1, s.end - (s.end > 0), s.end}) {
            offsets.push_back(at);
        }
    }
    void tokens(const std::vector<SyntaxToken>& list) {
        for (const SyntaxToken& token : list) {
            span(token.span);
        }
    }
    WalkStep enter_block(const Node& node, const BlockNode& block) {
        span(node.span);
        span(block.helper_name_span);
        tokens(block.params);
        if (block.alias) {
            span(block.alias->span);
        }
        if (block.else_span) {
            span(*block.else_span);
        }
        if (block.close_span) {
            span(*block.close_span);
        }
        return WalkStep::Continue;
    }
    WalkStep leaf(const Node& node) {
        span(node.span);
        if (const auto* expression = std::get_if<ExpressionNode>(&node.kind)) {
            tokens(expression->tokens);
        }
        return WalkStep::Continue;
    }
};

struct Features {
    std::string_view text;
    std::span<const TemplateContext> contexts;

    // A position that names a place in the text: it converts to an offset and back unchanged.
    void position(Position p) const {
        const Position back =
            offset_to_position(text, position_to_offset(text, p.line, p.character));
        check(back == p, "a position outside the text or inside a character");
    }

    void range(const Range& r) const {
        position(r.start);
        position(r.end);
        check(before_or_at(r.start, r.end), "a range that ends before it starts");
    }

    void inside(const Range& inner, const Range& outer, const char* what) const {
        check(before_or_at(outer.start, inner.start) && before_or_at(inner.end, outer.end), what);
    }

    void at(Position p, std::uint64_t offset) const {
        for (const CompletionItem& item : completion_items(text, p, contexts)) {
            check(!item.label.empty(), "completion without a label");
        }
        const auto token = token_at_position(text, p);
        if (token) {
            check(token->span.start <= token->span.end && token->span.end <= text.size(),
                  "cursor token outside the text");
            check(token->text.data() == text.data() + token->span.start &&
                      token->text.size() == token->span.end - token->span.start,
                  "cursor token text is not its span");
            check(token->span.start <= offset && offset <= token->span.end,
                  "cursor token does not hold the cursor");
        }
        const auto hover = handle_hover(text, p, contexts);
        if (hover) {
            check(!hover->contents.value.empty(), "empty hover");
            if (hover->range) {
                range(*hover->range);
            }
        }
        if (const auto location = definition_location(text, p, contexts)) {
            definition(*location, token, hover);
        }
        if (const auto help = signature_help(text, p)) {
            check(!help->signatures.empty(), "signature help without signatures");
        }
        for (const DocumentHighlight& highlight : document_highlights(text, p)) {
            range(highlight.range);
        }
    }

    // A definition is the declaration of a field of a bound struct, named in
    // the token under the cursor and in the hover there.
    void definition(const Location& location, const std::optional<SyntaxToken>& token,
                    const std::optional<Hover>& hover) const {
        const Bindings& bound = bindings();
        const auto file = std::find(bound.uris.begin(), bound.uris.end(), location.uri);
        check(file != bound.uris.end(), "a definition outside the bound structs' files");
        const std::size_t index = static_cast<std::size_t>(file - bound.uris.begin());
        const std::string_view source = bound.sources[index];
        const std::uint64_t start =
            position_to_offset(source, location.range.start.line, location.range.start.character);
        const std::uint64_t end =
            position_to_offset(source, location.range.end.line, location.range.end.character);
        check(start <= end, "a definition range that ends before it starts");
        const std::string_view name = source.substr(start, end - start);
        check(source.substr(end).starts_with(":"), "a definition that is not a field declaration");
        bool bound_here = false;
        for (const TemplateContext& context : contexts) {
            bound_here = bound_here || (context.name == bound.contexts[index].name &&
                                        is_field(std::span(&context, 1), name));
        }
        check(bound_here, "a definition of a field of no bound struct");
        check(token && token->text.find(name) != std::string_view::npos,
              "a definition of a field that the cursor token does not name");
        check(hover && hover->contents.value.find("." + std::string(name)) != std::string::npos,
              "a field with a definition but no hover naming it");
    }

    void selections(std::span<const Position> positions) const {
        const std::vector<SelectionRange> chains = selection_ranges(text, positions);
        check(chains.size() == positions.size(), "one selection chain per position");
        for (std::size_t i = 0; i < chains.size(); ++i) {
            range(chains[i].range);
            const Position clamped = offset_to_position(
                text, position_to_offset(text, positions[i].line, positions[i].character));
            check(before_or_at(chains[i].range.start, clamped) &&
                      before_or_at(clamped, chains[i].range.end),
                  "the smallest selection range does not hold the cursor");
            for (const SelectionRange* r = &chains[i]; r->parent; r = r->parent.get()) {
                range(r->parent->range);
                inside(r->range, r->parent->range, "a selection range outside its parent");
            }
        }
    }

    void symbols() const {
        struct Item {
            const DocumentSymbol* symbol;
            const DocumentSymbol* parent;
        };
        const std::vector<DocumentSymbol> top = document_symbols(text);
        std::vector<Item> stack;
        for (const DocumentSymbol& symbol : top) {
            stack.push_back({&symbol, nullptr});
        }
        while (!stack.empty()) {
            const Item item = stack.back();
            stack.pop_back();
            range(item.symbol->range);
            range(item.symbol->selection_range);
            inside(item.symbol->selection_range, item.symbol->range,
                   "a symbol's selection range outside its range");
            // An unclosed block's range ends with its main branch, so the symbols
            // of its else branch may lie past it; they never start before it.
            if (item.parent) {
                check(before_or_at(item.parent->range.start, item.symbol->range.start),
                      "a symbol starts before its parent");
            }
            if (item.symbol->children) {
                for (const DocumentSymbol& child : *item.symbol->children) {
                    stack.push_back({&child, item.symbol});
                }
            }
        }
    }

    void folding() const {
        const Position end = offset_to_position(text, text.size());
        for (const FoldingRange& fold : folding_ranges(text)) {
            check(fold.start_line < fold.end_line,
                  "a folding range that does not start before it ends");
            check(fold.end_line <= end.line, "a folding range past the text");
        }
    }

    // Completion in a new tag at the end of a template whose blocks all
    // close: the root context's fields are all offered.
    void root_completion(const SyntaxTree& tree) const {
        if (contexts.empty() || !tree.diagnostics.empty()) {
            return;
        }
        const std::string extended = std::string(text) + "{{";
        const std::vector<CompletionItem> items =
            completion_items(extended, offset_to_position(extended, extended.size()), contexts);
        std::set<std::string_view> labels;
        for (const CompletionItem& item : items) {
            labels.insert(item.label);
        }
        for (const TemplateContext& context : contexts) {
            for (const ContextField& field : context.fields) {
                check(labels.contains(field.name), "completion at the root misses a bound field");
            }
        }
    }

    // The publication: the parser's diagnostics first, each at its span; then
    // context findings, each naming an unknown field or helper, which include
    // every unknown single-name value at the top level.
    void publication(const SyntaxTree& tree) const {
        const std::string uri = "file:///fuzz/page.html";
        const std::string params = publication_params(text, uri, 7, contexts);
        const json parsed = json::parse(params, nullptr, false);
        check(!parsed.is_discarded(), "a publication that is not JSON");
        check(parsed.value("uri", "") == uri && parsed.value("version", 0) == 7,
              "a publication for another document");
        const json& diagnostics = parsed["diagnostics"];
        check(diagnostics.is_array() && diagnostics.size() >= tree.diagnostics.size(),
              "a publication without the parser's diagnostics");
        const auto range_of = [&](const json& d) {
            const json& r = d["range"];
            const Range got{{r["start"].value("line", 0u), r["start"].value("character", 0u)},
                            {r["end"].value("line", 0u), r["end"].value("character", 0u)}};
            range(got);
            return got;
        };
        for (std::size_t i = 0; i < tree.diagnostics.size(); ++i) {
            const TemplateDiagnostic& expected = tree.diagnostics[i];
            const json& d = diagnostics[i];
            check(d.value("code", "") == diagnostic_kind_code(expected.kind) &&
                      d.value("message", "") == expected.message,
                  "a publication's syntax diagnostic differs from the parser's");
            check(range_of(d) == Range{offset_to_position(text, expected.span.start),
                                       offset_to_position(text, expected.span.end)},
                  "a syntax diagnostic at another range than its span");
        }
        std::set<std::pair<std::uint64_t, std::uint64_t>> unknown_fields;
        for (std::size_t i = tree.diagnostics.size(); i < diagnostics.size(); ++i) {
            check(!contexts.empty(), "a context finding without a bound struct");
            const json& d = diagnostics[i];
            const Range r = range_of(d);
            const std::uint64_t start = position_to_offset(text, r.start.line, r.start.character);
            const std::uint64_t end = position_to_offset(text, r.end.line, r.end.character);
            const std::string_view named = text.substr(start, end - start);
            const std::string code = d.value("code", "");
            if (code == "unknown-field") {
                check(!is_field(contexts, referenced_field_name(named)),
                      "an unknown-field finding on a bound field");
                unknown_fields.emplace(start, end);
            } else {
                check(code == "unknown-helper", "a context finding of an unknown kind");
                check(find_helper(named) == nullptr, "an unknown-helper finding on a built-in");
                for (const TemplateContext& context : contexts) {
                    for (const std::string& helper : context.helpers) {
                        check(last_segment(helper) != named,
                              "an unknown-helper finding on a configured helper");
                    }
                }
            }
        }
        if (contexts.empty()) {
            return;
        }
        for (const Node& node : tree.nodes) {
            const auto* expression = std::get_if<ExpressionNode>(&node.kind);
            if (expression == nullptr || expression->tokens.size() != 1) {
                continue;
            }
            const SyntaxToken& token = expression->tokens.front();
            const std::string_view name = referenced_field_name(token.text);
            constexpr std::string_view KNOWN[] = {"as", "this", "true", "None", "false"};
            if (token.kind == SyntaxTokenKind::Path && !name.empty() &&
                std::find(std::begin(KNOWN), std::end(KNOWN), name) == std::end(KNOWN) &&
                !is_field(contexts, name)) {
                check(unknown_fields.contains({token.span.start, token.span.end}),
                      "an unknown field at the top level without a finding");
            }
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Editor text is valid UTF-8: invalid bytes are replaced, then the text is
    // cut on a character boundary.
    std::string text = corvex::util::lossy_utf8(corvex::fuzz::template_from_input(data, size));
    if (text.size() > MAX_TEMPLATE) {
        std::size_t cut = MAX_TEMPLATE;
        while (!corvex::fuzz::on_char_boundary(text, cut)) {
            --cut;
        }
        text.resize(cut);
    }
    // The first byte's other bits choose the bound structs: none, Page, or both.
    const std::size_t bound = size == 0 ? 0 : (data[0] >> 1) % 3;
    const Features features{text, std::span(bindings().contexts).first(bound)};

    const SyntaxTree tree = parse_template(text);
    Edges edges;
    walk_tree(tree.nodes, edges);
    for (std::size_t i = 0; i <= 4; ++i) {
        edges.offsets.push_back(text.size() * i / 4);
    }
    std::sort(edges.offsets.begin(), edges.offsets.end());
    edges.offsets.erase(std::unique(edges.offsets.begin(), edges.offsets.end()),
                        edges.offsets.end());
    // Evenly spaced picks when there are more edges than the sample holds,
    // starting at an edge that the input chooses.
    const std::size_t stride =
        std::max<std::size_t>((edges.offsets.size() + MAX_OFFSETS - 1) / MAX_OFFSETS, 1);
    const std::size_t choice = size == 0 ? 0 : data[size - 1];
    std::vector<Position> positions;
    for (std::size_t i = choice % stride; i < edges.offsets.size(); i += stride) {
        const std::uint64_t offset = edges.offsets[i];
        if (offset > text.size() || !corvex::fuzz::on_char_boundary(text, offset)) {
            continue;
        }
        const Position p = offset_to_position(text, offset);
        features.position(p);
        features.at(p, offset);
        positions.push_back(p);
    }
    // One position past a line's end, past the last line, or at the limits.
    constexpr std::uint32_t MAX = std::numeric_limits<std::uint32_t>::max();
    const Position end = offset_to_position(text, text.size());
    const Position beyond[] = {
        {end.line + 1, 0}, {0, MAX}, {end.line, end.character + 1}, {MAX, MAX}};
    const Position past = beyond[choice / 64];
    features.at(past, position_to_offset(text, past.line, past.character));
    positions.push_back(past);
    features.selections(positions);
    features.symbols();
    features.folding();
    features.root_completion(tree);
    features.publication(tree);
    return 0;
}
