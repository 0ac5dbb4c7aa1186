// The compiler against the syntax tree, on every template. A template with
// syntax diagnostics fails to compile, naming its first diagnostic; any other
// compiles or fails with a message. Compiled code is valid UTF-8 and has the
// tree's shape: one `write!` for each run of output between block tags, whose
// format string gives each text node's text (after white space control) as
// written and a "{}" for each value tag, and whose arguments write each value
// escaped (double braces) or raw (triple braces), in the tags' order.
#include "fuzz_support.h"

#include "corvex/compiler.h"
#include "corvex/syntax.h"
#include "corvex/util/utf8.h"
#include "corvex/walk.h"
#include "expression_tokenizer.h"
#include "text.h"

#include <string>
#include <vector>

namespace {

using corvex::fuzz::check;
using namespace corvex;

constexpr std::string_view WRITE_OPEN = "write!(f, \"";
constexpr std::string_view DISPLAY = "::corvex::AsDisplay";
constexpr std::string_view ESCAPED_VALUE = "::corvex::AsDisplayHtml::as_display_html(&";
constexpr std::string_view RAW_VALUE = "::corvex::AsDisplay::as_display(&";

// What one node puts into a `write!`'s format string.
struct Piece {
    enum class Kind : std::uint8_t { Text, Value, RawFormat };
    Kind kind;
    std::string_view text; // Text: the text; RawFormat: the format spec
    bool escaped = true;   // Value: double braces
};

// The text of [start, end) after the white space control of the tags around it.
std::string_view controlled(std::string_view text, std::uint64_t start, std::uint64_t end) {
    std::string_view piece = text.substr(start, end - start);
    const std::string_view before = text.substr(0, start);
    if (before.ends_with("~}}") || before.ends_with("~}}}") || before.ends_with("~}}}}")) {
        piece = trim_white_space_start(piece);
    }
    const std::string_view after = text.substr(end);
    if (after.starts_with("{{~") || after.starts_with("{{{~") || after.starts_with("{{{{~")) {
        piece = trim_white_space_end(piece);
    }
    return piece;
}

// The format-string pieces of the tree, one list for each run of output that
// a block tag ends.
struct Expected : TreeVisitor {
    std::string_view text;
    std::vector<std::vector<Piece>> runs{{}};

    void add_text(Span span) {
        const std::string_view piece = controlled(text, span.start, span.end);
        if (!piece.empty()) {
            runs.back().push_back({Piece::Kind::Text, piece});
        }
    }

    WalkStep leaf(const Node& node) {
        if (std::holds_alternative<TextNode>(node.kind)) {
            add_text(node.span);
        } else if (const auto* expression = std::get_if<ExpressionNode>(&node.kind)) {
            const bool escaped = !text.substr(node.span.start).starts_with("{{{");
            const auto& tokens = expression->tokens;
            if (!escaped && tokens.size() >= 2 && tokens[0].text == "format") {
                const std::string_view spec = tokens[1].text;
                runs.back().push_back(
                    {Piece::Kind::RawFormat, spec.substr(1, spec.size() - 2), false});
            } else {
                runs.back().push_back({Piece::Kind::Value, {}, escaped});
            }
        } else if (const auto* raw = as_raw(node)) {
            add_text(raw->content_span);
        }
        return WalkStep::Continue;
    }
    WalkStep enter_block(const Node&, const BlockNode&) { return next_run(); }
    WalkStep else_branch(const Node&, const BlockNode&) { return next_run(); }
    WalkStep leave_block(const Node&, const BlockNode&) { return next_run(); }

    WalkStep next_run() {
        if (!runs.back().empty()) {
            runs.emplace_back();
        }
        return WalkStep::Continue;
    }
};

// Reads a "\u{...}" escape of a three-byte character at `at` as its UTF-8
// bytes; empty when there is none.
std::string read_unicode_escape(std::string_view code, std::size_t& at) {
    if (!code.substr(at).starts_with("\\u{")) {
        return {};
    }
    const std::size_t close = code.find('}', at);
    if (close == std::string_view::npos) {
        return {};
    }
    unsigned value = 0;
    for (std::size_t i = at + 3; i < close; ++i) {
        const char c = code[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : -1;
        if (digit < 0 || value > 0xFFFF) {
            return {};
        }
        value = value * 16 + static_cast<unsigned>(digit);
    }
    if (value < 0x800 || value > 0xFFFF) {
        return {};
    }
    at = close + 1;
    return {static_cast<char>(0xE0 | (value >> 12)),
            static_cast<char>(0x80 | ((value >> 6) & 0x3F)),
            static_cast<char>(0x80 | (value & 0x3F))};
}

// Reads one character of template text from a format string at `at`; empty
// when the code there is not escaped text (a placeholder or the literal's end).
std::string read_text_char(std::string_view code, std::size_t& at) {
    if (at >= code.size()) {
        return {};
    }
    const char c = code[at];
    if (c == '{' || c == '}') {
        if (at + 1 < code.size() && code[at + 1] == c) {
            at += 2;
            return std::string(1, c);
        }
        return {};
    }
    if (c == '"') {
        return {};
    }
    if (c != '\\') {
        ++at;
        return std::string(1, c);
    }
    if (at + 1 < code.size() && (code[at + 1] == '"' || code[at + 1] == '\\')) {
        at += 2;
        return std::string(1, code[at - 1]);
    }
    if (at + 1 < code.size() && code[at + 1] == 'r') {
        at += 2;
        return "\r";
    }
    return read_unicode_escape(code, at);
}

// Matches a raw format spec at `at`: written as given, but for direction marks,
// which may become "\u{...}" escapes.
bool read_spec(std::string_view code, std::size_t& at, std::string_view spec) {
    for (std::size_t i = 0; i < spec.size();) {
        if (is_direction_mark(spec, i) && code.substr(at).starts_with("\\u{")) {
            if (read_unicode_escape(code, at) != spec.substr(i, 3)) {
                return false;
            }
            i += 3;
        } else if (at < code.size() && code[at] == spec[i]) {
            ++at;
            ++i;
        } else {
            return false;
        }
    }
    return true;
}

// Checks the compiled code against the runs of the tree.
void check_shape(std::string_view code, const std::vector<std::vector<Piece>>& runs) {
    std::size_t at = 0;
    for (const std::vector<Piece>& run : runs) {
        if (run.empty()) {
            continue;
        }
        const std::size_t open = code.find(WRITE_OPEN, at);
        check(open != std::string_view::npos, "a run of template output has no write!");
        at = open + WRITE_OPEN.size();
        std::string markers;
        for (const Piece& piece : run) {
            if (piece.kind == Piece::Kind::Text) {
                for (std::size_t i = 0; i < piece.text.size();) {
                    const std::string got = read_text_char(code, at);
                    check(!got.empty() && piece.text.substr(i, got.size()) == got,
                          "template text not written as given");
                    i += got.size();
                }
            } else if (piece.kind == Piece::Kind::Value) {
                check(code.substr(at).starts_with("{}"), "a value tag without its {}");
                at += 2;
                markers += piece.escaped ? 'E' : 'R';
            } else {
                check(read_spec(code, at, piece.text), "a raw format spec not written as given");
            }
        }
        check(at < code.size() && code[at] == '"', "a format string with more than the run");
        ++at;
        // The arguments, up to the next write!: block code writes no values.
        const std::size_t next = code.find(WRITE_OPEN, at);
        const std::string_view arguments = code.substr(at, next - at);
        std::string written;
        for (std::size_t found = arguments.find(DISPLAY); found != std::string_view::npos;
             found = arguments.find(DISPLAY, found + 1)) {
            const std::string_view rest = arguments.substr(found);
            check(rest.starts_with(ESCAPED_VALUE) || rest.starts_with(RAW_VALUE),
                  "an unknown display call");
            written += rest.starts_with(ESCAPED_VALUE) ? 'E' : 'R';
        }
        check(written == markers, "a value written escaped where raw is asked, or the reverse");
    }
    check(code.find(WRITE_OPEN, at) == std::string_view::npos, "a write! without template output");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Templates are editor or file text: read as UTF-8, invalid bytes replaced.
    const std::string text =
        corvex::util::lossy_utf8(corvex::fuzz::template_from_input(data, size));
    static const Compiler compiler =
        new_compiler(CompilerOptions{"f", "self"}, default_block_helpers());
    const SyntaxTree tree = parse_template(text);
    const auto code = compile(compiler, text);
    if (!code) {
        const std::string& message = code.error().message;
        check(!message.empty(), "empty compile error");
        check(corvex::util::is_valid_utf8(message), "compile error is not valid UTF-8");
        if (!tree.diagnostics.empty()) {
            const std::string code_text =
                "[" + std::string(diagnostic_kind_code(tree.diagnostics.front().kind)) + "]";
            check(message.starts_with(tree.diagnostics.front().message) &&
                      message.find(code_text) != std::string::npos,
                  "compile error does not name the first syntax diagnostic");
        }
        return 0;
    }
    check(tree.diagnostics.empty(), "a template with syntax diagnostics compiled");
    check(corvex::util::is_valid_utf8(*code), "generated code is not valid UTF-8");
    // Text that could pass for generated code makes the shape ambiguous.
    if (text.find("write!(") != std::string::npos || text.find(DISPLAY) != std::string::npos) {
        return 0;
    }
    Expected expected;
    expected.text = text;
    walk_tree(tree.nodes, expected);
    check_shape(*code, expected.runs);
    return 0;
}
