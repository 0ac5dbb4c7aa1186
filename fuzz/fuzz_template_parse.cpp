// The template parser: every span lies inside the text, on character
// boundaries when the text is valid UTF-8, every borrowed text is the slice of
// its span, nodes nest inside their parents in order, and the streaming parse
// gives the same nodes and diagnostics as the whole-tree parse.
#include "fuzz_support.h"

#include "corvex/syntax.h"
#include "corvex/util/utf8.h"

#include <string>
#include <vector>

namespace {

using corvex::fuzz::check;
using namespace corvex;

// Holds the text and whether it is valid UTF-8. Character-boundary checks run only in that case,
// since boundaries have no meaning in invalid bytes.
struct Checker {
    std::string_view source;
    bool utf8 = false;

    // Rejects reversed spans and spans past the end. With valid UTF-8, both ends must also fall on
    // a character start. For example, in "é" (bytes C3 A9), offset 1 fails.
    void span(Span s) const {
        check(s.start <= s.end, "span start after end");
        check(s.end <= source.size(), "span past the end of the text");
        if (utf8) {
            check(corvex::fuzz::on_char_boundary(source, s.start) &&
                      corvex::fuzz::on_char_boundary(source, s.end),
                  "span inside a character");
        }
    }

    void slice(std::string_view text, Span s) const {
        span(s);
        // Compares pointers, not contents, so the token must be a view into the same buffer at
        // exactly its span. An equal copy made elsewhere fails.
        check(text.data() == source.data() + s.start && text.size() == s.end - s.start,
              "borrowed text is not the slice of its span");
    }

    // Containment is half-open, so an empty inner span sitting at `outer.end` passes. Both spans
    // are printed before the abort to help locate the input.
    void inside(Span inner, Span outer, const char* what = "span outside its node") const {
        if (!(outer.start <= inner.start && inner.end <= outer.end)) {
            std::fprintf(stderr, "[%llu,%llu) outside [%llu,%llu)\n",
                         static_cast<unsigned long long>(inner.start),
                         static_cast<unsigned long long>(inner.end),
                         static_cast<unsigned long long>(outer.start),
                         static_cast<unsigned long long>(outer.end));
            check(false, what);
        }
    }
};

// Writes a span in half-open notation; for example, Span{3,7} becomes "[3,7)".
void append_span(std::string& out, Span s) {
    out += '[';
    out += std::to_string(s.start);
    out += ',';
    out += std::to_string(s.end);
    out += ')';
}

void append_tokens(std::string& out, const Checker& checker, Span parent,
                   const std::vector<SyntaxToken>& tokens) {
    for (const SyntaxToken& token : tokens) {
        checker.slice(token.text, token.span);
        checker.inside(token.span, parent);
        // The kind is encoded as one character, `'0'` plus its value: kind 2 gives '2', and kinds
        // above 9 continue into ':' and beyond while staying distinct.
        out += static_cast<char>('0' + static_cast<int>(token.kind));
        append_span(out, token.span);
    }
}

// Writes every node under `nodes` in pre-order and checks its spans; walks
// with an explicit stack, as trees may nest deeply.
void dump_nodes(std::string& out, const Checker& checker, const std::vector<Node>& nodes) {
    struct Frame {
        const std::vector<Node>* list;
        std::size_t next;
        Span parent;
    };
    // The root frame's parent is the whole text, so top-level nodes only need to fit inside the
    // source.
    std::vector<Frame> stack{{&nodes, 0, Span{0, checker.source.size()}}};
    while (!stack.empty()) {
        // This reference is used only before the `push_back` calls at the end of the block branch,
        // which may reallocate the stack.
        Frame& frame = stack.back();
        // Each finished list writes ';', so the dump records where every child list ends. Two
        // trees with the same nodes but different nesting therefore dump differently.
        if (frame.next == frame.list->size()) {
            out += ';';
            stack.pop_back();
            continue;
        }
        // Siblings must not overlap and must be in text order. Touching spans such as [0,3) and
        // [3,5) are allowed.
        if (frame.next > 0) {
            check((*frame.list)[frame.next - 1].span.end <= (*frame.list)[frame.next].span.start,
                  "sibling nodes overlap or are out of order");
        }
        const Node& node = (*frame.list)[frame.next++];
        // The parent span is copied because pushing child frames below may move the frame it came
        // from.
        const Span parent = frame.parent;
        checker.span(node.span);
        checker.inside(node.span, parent, "node outside its parent");
        append_span(out, node.span);
        if (const auto* text = std::get_if<TextNode>(&node.kind)) {
            check(!text->text.empty(), "empty text node");
            // A text node must be non-empty and must borrow exactly its node's span.
            checker.slice(text->text, node.span);
            out += 'T';
        } else if (const auto* comment = std::get_if<CommentNode>(&node.kind)) {
            checker.slice(comment->text, comment->text_span);
            checker.inside(comment->text_span, node.span);
            out += 'C';
            append_span(out, comment->text_span);
        } else if (const auto* expression = std::get_if<ExpressionNode>(&node.kind)) {
            checker.span(expression->content_span);
            checker.inside(expression->content_span, node.span);
            // 'E' marks an escaped expression and 'F' an unescaped one, so the two parses must
            // agree on escaping.
            out += expression->escaped ? 'E' : 'F';
            append_span(out, expression->content_span);
            append_tokens(out, checker, expression->content_span, expression->tokens);
        } else if (const auto* block = as_block(node)) {
            check(block != nullptr, "empty block box");
            // Spans must nest in a chain: helper name inside open content, open content inside the
            // open tag, and the open tag inside the node.
            checker.slice(block->helper_name, block->helper_name_span);
            checker.inside(block->open_span, node.span, "open tag outside its block");
            checker.inside(block->open_content_span, block->open_span);
            checker.inside(block->helper_name_span, block->open_content_span);
            out += 'B';
            append_span(out, block->open_span);
            append_span(out, block->open_content_span);
            append_tokens(out, checker, block->open_content_span, block->params);
            if (block->alias) {
                out += 'a';
                // The alias token is wrapped in a one-element list so it gets the same slice and
                // containment checks as the parameters.
                append_tokens(out, checker, block->open_content_span, {*block->alias});
            }
            // An unclosed block's span ends with its main branch: its else
            // branch lies after it.
            const Span else_parent =
                block->close_span ? node.span : Span{node.span.start, checker.source.size()};
            // An else tag bounds where else children may lie; without one, the block must have no
            // else children.
            if (block->else_span) {
                checker.span(*block->else_span);
                checker.inside(*block->else_span, else_parent, "else tag outside its block");
                out += 'e';
                append_span(out, *block->else_span);
            } else {
                check(block->else_children.empty(), "else children without an else tag");
            }
            if (block->close_span) {
                checker.span(*block->close_span);
                checker.inside(*block->close_span, node.span, "close tag outside its block");
                out += 'c';
                append_span(out, *block->close_span);
            }
            // The else branch is walked after the main branch: frames run last-pushed first.
            stack.push_back(Frame{&block->else_children, 0, else_parent});
            stack.push_back(Frame{&block->children, 0, node.span});
        } else if (const auto* raw = as_raw(node)) {
            check(raw != nullptr, "empty raw box");
            checker.slice(raw->name, raw->name_span);
            checker.slice(raw->content, raw->content_span);
            checker.inside(raw->open_span, node.span);
            checker.inside(raw->content_span, node.span);
            out += 'R';
            append_span(out, raw->open_span);
            append_span(out, raw->content_span);
            if (raw->close_span) {
                checker.inside(*raw->close_span, node.span);
                append_span(out, *raw->close_span);
            }
        } else {
            // Any node that is not text, comment, expression, block or raw must be invalid, and
            // `std::get` aborts if it is not. Its text must be exactly its span.
            checker.slice(std::get<InvalidNode>(node.kind).text, node.span);
            out += 'I';
        }
    }
}

// Each diagnostic is written as its kind code, span, message and a newline. The resulting text is
// what the two parses are compared on.
std::string dump_diagnostics(const Checker& checker,
                             const std::vector<TemplateDiagnostic>& diagnostics) {
    std::string out;
    for (const TemplateDiagnostic& diagnostic : diagnostics) {
        checker.span(diagnostic.span);
        check(!diagnostic.message.empty(), "empty diagnostic message");
        out += diagnostic_kind_code(diagnostic.kind);
        append_span(out, diagnostic.span);
        out += diagnostic.message;
        out += '\n';
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte chooses between raw bytes and the fragment grammar (see
    // `template_from_input`).
    const std::string text = corvex::fuzz::template_from_input(data, size);
    const Checker checker{text, corvex::util::is_valid_utf8(text)};

    const SyntaxTree tree = parse_template(text);
    // The tree must view the caller's buffer itself, which the slice checks on its nodes rely on.
    check(tree.source.data() == text.data() && tree.source.size() == text.size(),
          "tree source is not the text");
    std::string whole;
    dump_nodes(whole, checker, tree.nodes);
    const std::string whole_diagnostics = dump_diagnostics(checker, tree.diagnostics);

    // Each batch is written as it arrives: the streaming parse frees it afterwards.
    std::string streamed;
    // The callback runs once per batch. Each batch is dumped with the whole text as its root
    // parent, exactly like the top level of the whole-tree dump.
    const auto diagnostics = parse_template_streaming(text, [&](const std::vector<Node>& nodes) {
        std::string part;
        dump_nodes(part, checker, nodes);
        part.pop_back(); // the list end marker; the whole stream gets one at the end
        streamed += part;
    });
    // One closing ';' for the whole stream stands in for the root list end of the whole-tree dump.
    // For example, batches dumped as "A;" and "B;" become "AB;".
    streamed += ';';
    // Equality also covers sibling order and overlap across batch boundaries, which the dump of a
    // single batch cannot see.
    check(streamed == whole, "streaming nodes differ from the tree's nodes");
    check(dump_diagnostics(checker, diagnostics) == whole_diagnostics,
          "streaming diagnostics differ from the tree's diagnostics");
    return 0;
}
