// Every editor feature at every offset of a fuzzed template, and at positions
// past its end: every range is ordered and inside the text, a cursor token
// holds its offset, each selection range lies inside its parent and the first
// holds the cursor, symbols start inside their parents, and each folding range
// starts before it ends.
#include "fuzz_support.h"

#include "documents.h"
#include "features/completion.h"
#include "features/cursor_token.h"
#include "features/document_symbols.h"
#include "features/folding.h"
#include "features/highlights.h"
#include "features/hover.h"
#include "features/selection.h"
#include "features/signature_help.h"
#include "corvex/util/utf8.h"

#include <limits>
#include <vector>

namespace {

using corvex::fuzz::check;
using namespace corvex::server;

// Templates are cut to this many bytes: every feature runs at every offset.
constexpr std::size_t MAX_TEMPLATE = 256;

bool before_or_at(Position a, Position b) {
    return a.line < b.line || (a.line == b.line && a.character <= b.character);
}

struct Features {
    std::string_view text;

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
        const auto items = completion_items(text, p, {});
        for (const CompletionItem& item : items) {
            check(!item.label.empty(), "completion without a label");
        }
        if (const auto token = token_at_position(text, p)) {
            check(token->span.start <= token->span.end && token->span.end <= text.size(),
                  "cursor token outside the text");
            check(token->text.data() == text.data() + token->span.start &&
                      token->text.size() == token->span.end - token->span.start,
                  "cursor token text is not its span");
            check(token->span.start <= offset && offset <= token->span.end,
                  "cursor token does not hold the cursor");
        }
        if (const auto hover = handle_hover(text, p, {})) {
            check(!hover->contents.value.empty(), "empty hover");
            if (hover->range) {
                range(*hover->range);
            }
        }
        if (const auto help = signature_help(text, p)) {
            check(!help->signatures.empty(), "signature help without signatures");
        }
        for (const DocumentHighlight& highlight : document_highlights(text, p)) {
            range(highlight.range);
        }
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
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Editor text is valid UTF-8: invalid bytes are replaced, then the text is
    // cut on a character boundary.
    std::string text = corvex::lossy_utf8(corvex::fuzz::template_from_input(data, size));
    if (text.size() > MAX_TEMPLATE) {
        std::size_t cut = MAX_TEMPLATE;
        while (!corvex::fuzz::on_char_boundary(text, cut)) {
            --cut;
        }
        text.resize(cut);
    }
    const Features features{text};

    std::vector<Position> positions;
    for (std::uint64_t offset = 0; offset <= text.size(); ++offset) {
        if (!corvex::fuzz::on_char_boundary(text, offset)) {
            continue;
        }
        const Position p = offset_to_position(text, offset);
        features.position(p);
        features.at(p, offset);
        positions.push_back(p);
    }
    // Positions past a line's end, past the last line, and at the limits.
    constexpr std::uint32_t MAX = std::numeric_limits<std::uint32_t>::max();
    const Position end = positions.back();
    const Position beyond[] = {
        {end.line + 1, 0}, {0, MAX}, {end.line, end.character + 1}, {MAX, MAX}};
    for (const Position p : beyond) {
        features.at(p, position_to_offset(text, p.line, p.character));
        positions.push_back(p);
    }
    features.selections(positions);
    features.symbols();
    features.folding();
    return 0;
}
