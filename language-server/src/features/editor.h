// The editor features over one template: completion, the cursor token with
// hover and signature help, go-to-definition, folding ranges, document
// symbols, selection ranges and document highlights. Each parses the current
// text afresh; nothing is kept between requests.
#pragma once

#include "corvex/expected.h"
#include "corvex/syntax.h"
#include "documents.h"
#include "project.h"
#include "protocol.h"
#include "transport.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvex::server {

// Success once a response went out, or the send error that ends the run.
using SendStatus = corvex::expected<void, std::string>;

// ------------------------------------------------------------- built-ins

// One built-in block helper as completion and hover describe it.
struct BlockHelperInfo {
    std::string_view name;
    std::string_view description;
};

// One built-in helper as completion, hover and signature help describe it.
struct HelperInfo {
    std::string_view name;
    std::string_view signature;
    std::string_view description;
};

// The eight built-in block helpers, in completion order.
inline constexpr std::array<BlockHelperInfo, 8> BLOCK_HELPERS{{
    {"if", "Render a body when a value is truthy."},
    {"unless", "Render a body when a value is falsey."},
    {"if_some", "Match an `Option` and bind its contained value."},
    {"if_some_ref", "Borrow an `Option` and bind its contained value."},
    {"with", "Use a value as the current template context."},
    {"with_ref", "Borrow a value as the current template context."},
    {"each", "Iterate over a value, with an optional empty branch."},
    {"each_ref", "Borrow and iterate over a value."},
}};

// The three built-in helpers, in completion order.
inline constexpr std::array<HelperInfo, 3> HELPERS{{
    {"lookup", "lookup values index", "Index a value with `values[index]`."},
    {"try_lookup", "try_lookup map key", "Look up a value with `map.get(key)`."},
    {"format", "format \"{specifier}\" value", "Render a value with a Rust format specifier."},
}};

// ------------------------------------------------------------ completion

// Answers `textDocument/completion` for the open document `uri`: -32602 when
// it is not open, else every built-in, block-scope and context item.
SendStatus handle_completion(Sender<Message>& sender, const DocumentStore& documents, RequestId id,
                             std::string_view uri, Position position,
                             std::span<const TemplateContext> contexts);

// The built-in items, then the names that the blocks around the cursor bind.
std::vector<CompletionItem> builtin_completions(std::string_view text, std::uint32_t line,
                                                std::uint32_t character);

// Appends the names bound by every block that holds `offset`, outermost first.
void add_block_scope_completions(const std::vector<Node>& nodes, std::uint64_t offset,
                                 std::vector<CompletionItem>& items);

// Appends the fields and configured helpers of `contexts` whose labels are new.
void add_context_completions(std::vector<CompletionItem>& items,
                             std::span<const TemplateContext> contexts);

// The keyword item of a built-in block helper.
CompletionItem block_helper_completion_item(const BlockHelperInfo& info);

// The function item of a built-in helper.
CompletionItem helper_completion_item(const HelperInfo& info);

// A variable item with `label` and `detail`.
CompletionItem scope_completion_item(std::string label, std::string detail);

// ---------------------------------------------- cursor token, hover, help

// The token under `offset`: an expression tag's token or a block's helper name.
std::optional<SyntaxToken> token_at_offset(const std::vector<Node>& nodes, std::uint64_t offset);

// The token under a position of `text`; its text borrows from `text`.
std::optional<SyntaxToken> token_at_position(std::string_view text, Position position);

// A field of a bound struct with the context that declares it, both borrowed.
struct ResolvedField {
    const ContextField* field = nullptr;
    const TemplateContext* context = nullptr;
};

// The first field of `contexts` that the token under the cursor names.
std::optional<ResolvedField> resolve_field_at(std::string_view text, Position position,
                                              std::span<const TemplateContext> contexts);

// The hover of a bound field under the cursor.
std::optional<Hover> context_hover(std::string_view text, Position position,
                                   std::span<const TemplateContext> contexts);

// The hover of a built-in name under the cursor (helpers, `this`, private variables).
std::optional<Hover> builtin_hover(std::string_view text, Position position);

// The answer to `textDocument/hover`: a field hover, else a built-in hover.
std::optional<Hover> handle_hover(std::string_view text, Position position,
                                  std::span<const TemplateContext> contexts);

// The signature of the built-in helper whose name is under the cursor.
std::optional<SignatureHelp> signature_help(std::string_view text, Position position);

// ------------------------------------------------------- go-to-definition

// Answers `textDocument/definition`: -32602 when the document is not open,
// else the declaration of the field under the cursor, or null.
SendStatus handle_definition(Sender<Message>& sender, const DocumentStore& documents, RequestId id,
                             std::string_view uri, Position position,
                             std::span<const TemplateContext> contexts);

// Where `field` is declared in its source file as it is on disk now: the first
// `name:` that is a whole identifier followed by a single colon; none when the
// file cannot be read as UTF-8 or holds no such text.
std::optional<Location> field_definition(const ContextField& field);

// ------------------------------------------------ folding ranges, symbols

// One region per block whose open tag ends on a line before its close tag begins.
std::vector<FoldingRange> folding_ranges(std::string_view text);

// Appends the regions of the blocks among `nodes` and inside them, in pre-order.
void collect_folding_ranges(std::string_view text, const std::vector<Node>& nodes,
                            std::vector<FoldingRange>& ranges);

// The symbols of the top-level blocks, each with the blocks nested in it.
std::vector<DocumentSymbol> document_symbols(std::string_view text);

// One symbol per block among `nodes`, in order, each with its nested symbols.
std::vector<DocumentSymbol> collect_child_symbols(std::string_view text,
                                                  const std::vector<Node>& nodes);

// The symbol of a block node; none for any other node.
std::optional<DocumentSymbol> block_symbol(std::string_view text, const Node& node);

// ------------------------------------------ selection ranges, highlights

// One selection chain per position, in the order of the positions.
std::vector<SelectionRange> handle_selection_range(std::string_view text,
                                                   std::span<const Position> positions);

// The same chains; the text is parsed once for all positions.
std::vector<SelectionRange> selection_ranges(std::string_view text,
                                             std::span<const Position> positions);

// The chain of one position: the smallest piece around it, then ever larger
// ones, each containing the one before, up to the whole text.
SelectionRange build_selection_range(std::string_view text, const SyntaxTree& tree,
                                     Position position);

// Appends the spans of `nodes`, and of the nodes and tokens inside them, that
// hold `offset`, outermost first.
void collect_enclosing_spans(const std::vector<Node>& nodes, std::uint64_t offset,
                             std::vector<Span>& spans);

// The helper name of the block under the cursor and the name in its close tag.
std::vector<DocumentHighlight> document_highlights(std::string_view text, Position position);

// The block whose helper name or close tag holds `offset`, or null.
const BlockNode* block_at_offset(const std::vector<Node>& nodes, std::uint64_t offset);

// A text highlight over `span`.
DocumentHighlight document_highlight_from_span(std::string_view text, Span span);

} // namespace corvex::server
