// Selection ranges (ever larger pieces of the template around a cursor) and
// document highlights (a block's name in its open and close tags).
#include "features/editor.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace corvex::server {
namespace {

bool holds(Span span, std::uint64_t offset) {
    return span.start <= offset && offset <= span.end;
}

bool contains(Span outer, Span inner) {
    return outer.start <= inner.start && inner.end <= outer.end;
}

// The byte length of the white space character at `at`, or 0.
std::size_t white_space_length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    const unsigned first = byte(at);
    if ((first >= 0x09 && first <= 0x0D) || first == 0x20) {
        return 1;
    }
    const unsigned second = byte(at + 1);
    const unsigned third = byte(at + 2);
    if (first == 0xC2 && (second == 0x85 || second == 0xA0)) {
        return 2; // U+0085, U+00A0
    }
    if (first == 0xE1 && second == 0x9A && third == 0x80) {
        return 3; // U+1680
    }
    if (first == 0xE2 && second == 0x80 &&
        ((third >= 0x80 && third <= 0x8A) || third == 0xA8 || third == 0xA9 || third == 0xAF)) {
        return 3; // U+2000..U+200A, U+2028, U+2029, U+202F
    }
    if (first == 0xE2 && second == 0x81 && third == 0x9F) {
        return 3; // U+205F
    }
    if (first == 0xE3 && second == 0x80 && third == 0x80) {
        return 3; // U+3000
    }
    return 0;
}

// The name written in a close tag: after the "/" and any white space, up to
// the next white space or the tag's closing "~}}" or "}}". None when the tag
// holds no "/".
std::optional<Span> close_name_span(std::string_view text, Span close) {
    const std::string_view tag = text.substr(close.start, close.end - close.start);
    const std::size_t slash = tag.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t start = close.start + slash + 1;
    std::size_t end = close.end >= start + 2 ? close.end - 2 : start;
    if (end > start && text[end - 1] == '~') {
        --end;
    }
    while (start < end && white_space_length(text, start) != 0) {
        start += white_space_length(text, start);
    }
    std::size_t name_end = start;
    while (name_end < end && white_space_length(text, name_end) == 0) {
        ++name_end;
    }
    return Span{start, name_end};
}

} // namespace

void collect_enclosing_spans(const std::vector<Node>& nodes, std::uint64_t offset,
                             std::vector<Span>& spans) {
    // Pre-order with an explicit stack: a block's spans, then those inside its
    // main branch, its else branch, and then its later siblings.
    struct Frame {
        const std::vector<Node>* list;
        std::size_t next;
    };
    std::vector<Frame> stack{{&nodes, 0}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next >= frame.list->size()) {
            stack.pop_back();
            continue;
        }
        const Node& node = (*frame.list)[frame.next++];
        if (!holds(node.span, offset)) {
            continue;
        }
        spans.push_back(node.span);
        if (const auto* expression = std::get_if<ExpressionNode>(&node.kind)) {
            if (holds(expression->content_span, offset)) {
                spans.push_back(expression->content_span);
            }
            for (const SyntaxToken& token : expression->tokens) {
                if (holds(token.span, offset)) {
                    spans.push_back(token.span);
                    break;
                }
            }
        } else if (const auto* block = as_block(node)) {
            if (holds(block->open_content_span, offset)) {
                spans.push_back(block->open_content_span);
            }
            stack.push_back(Frame{&block->else_children, 0});
            stack.push_back(Frame{&block->children, 0});
        }
    }
}

SelectionRange build_selection_range(std::string_view text, const SyntaxTree& tree,
                                     Position position) {
    const std::uint64_t offset = position_to_offset(text, position.line, position.character);
    std::vector<Span> spans{Span{0, text.size()}};
    collect_enclosing_spans(tree.nodes, offset, spans);
    std::stable_sort(spans.begin(), spans.end(),
                     [](Span a, Span b) { return a.end - a.start < b.end - b.start; });
    // Each kept span contains the one kept before it and differs from it. Two
    // sibling nodes that meet at the cursor both hold it; the larger of them
    // does not contain the smaller and is left out, so every parent range
    // contains its child as the protocol requires.
    std::vector<Span> chain;
    for (const Span span : spans) {
        if (chain.empty() || (span != chain.back() && contains(span, chain.back()))) {
            chain.push_back(span);
        }
    }
    std::vector<std::uint64_t> offsets;
    offsets.reserve(chain.size() * 2);
    for (const Span span : chain) {
        offsets.push_back(span.start);
        offsets.push_back(span.end);
    }
    const std::vector<Position> positions = offsets_to_positions(text, offsets);
    std::unique_ptr<SelectionRange> link;
    for (std::size_t i = chain.size(); i-- > 0;) {
        link = std::make_unique<SelectionRange>(Range{positions[i * 2], positions[i * 2 + 1]},
                                                std::move(link));
    }
    return std::move(*link);
}

std::vector<SelectionRange> selection_ranges(std::string_view text,
                                             std::span<const Position> positions) {
    const SyntaxTree tree = parse_template(text);
    std::vector<SelectionRange> ranges;
    ranges.reserve(positions.size());
    for (const Position position : positions) {
        ranges.push_back(build_selection_range(text, tree, position));
    }
    return ranges;
}

std::vector<SelectionRange> handle_selection_range(std::string_view text,
                                                   std::span<const Position> positions) {
    return selection_ranges(text, positions);
}

const BlockNode* block_at_offset(const std::vector<Node>& nodes, std::uint64_t offset) {
    // One frame per node list being searched; `block` is set when the list is
    // a block's main branch, whose else branch is searched next.
    struct Frame {
        const std::vector<Node>* list;
        std::size_t next;
        const BlockNode* block;
    };
    std::vector<Frame> stack{{&nodes, 0, nullptr}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next < frame.list->size()) {
            const Node& node = (*frame.list)[frame.next++];
            const auto* block = as_block(node);
            if (block == nullptr || !holds(node.span, offset)) {
                continue;
            }
            if (holds(block->helper_name_span, offset) ||
                (block->close_span && holds(*block->close_span, offset))) {
                return block;
            }
            stack.push_back(Frame{&block->children, 0, block});
            continue;
        }
        const BlockNode* owner = frame.block;
        stack.pop_back();
        if (owner != nullptr) {
            stack.push_back(Frame{&owner->else_children, 0, nullptr});
        }
    }
    return nullptr;
}

DocumentHighlight document_highlight_from_span(std::string_view text, Span span) {
    return DocumentHighlight{
        Range{offset_to_position(text, span.start), offset_to_position(text, span.end)},
        HIGHLIGHT_KIND_TEXT};
}

std::vector<DocumentHighlight> document_highlights(std::string_view text, Position position) {
    const std::uint64_t offset = position_to_offset(text, position.line, position.character);
    const SyntaxTree tree = parse_template(text);
    const BlockNode* block = block_at_offset(tree.nodes, offset);
    std::vector<DocumentHighlight> highlights;
    if (block == nullptr) {
        return highlights;
    }
    highlights.push_back(document_highlight_from_span(text, block->helper_name_span));
    if (block->close_span) {
        if (const std::optional<Span> name = close_name_span(text, *block->close_span)) {
            highlights.push_back(document_highlight_from_span(text, *name));
        }
    }
    return highlights;
}

} // namespace corvex::server
