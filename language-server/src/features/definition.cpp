// Go-to-definition: the field under the cursor and where its file declares it.
#include "definition.h"

#include "corvex/util/utf8.h"
#include "cursor_token.h"
#include "positions.h"
#include "uri.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

namespace corvex::features {
namespace {

// The whole file as UTF-8 text, or none. Read through stdio, which reports a
// directory or a read error as a value rather than an exception.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) {
        return std::nullopt;
    }
    std::string text;
    char buffer[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        text.append(buffer, got);
    }
    if (std::ferror(file.get()) != 0 || !is_valid_utf8(text)) {
        return std::nullopt;
    }
    return text;
}

// The offset of the first `name:` in the file: a plain substring search from
// the start, blind to word boundaries, comments and which struct it is in.
std::optional<std::size_t> find_declaration(std::string_view text, std::string_view name) {
    const std::string needle = std::string(name) + ":";
    const std::size_t at = text.find(needle);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    return at;
}

// Where `field` is declared in its source file as it is on disk now: the first
// `name:` in the file, found by a plain substring search; none when the file
// cannot be read as UTF-8 or holds no such text.
std::optional<lsp::Location> field_definition(const project::ContextField& field) {
    const std::optional<std::string> text = read_utf8_file(field.source);
    if (!text) {
        return std::nullopt;
    }
    const std::optional<std::size_t> match = find_declaration(*text, field.name);
    if (!match) {
        return std::nullopt;
    }
    std::filesystem::path absolute = field.source;
    if (!absolute.is_absolute()) {
        std::error_code error;
        std::filesystem::path current = std::filesystem::current_path(error);
        if (error) {
            return std::nullopt;
        }
        absolute = current / absolute;
    }
    std::optional<std::string> uri = lsp::file_path_to_uri(absolute);
    if (!uri || !lsp::is_valid_uri(*uri)) {
        return std::nullopt;
    }
    const Span span{*match, *match + field.name.size()};
    return lsp::Location{std::move(*uri), lsp::spans_to_ranges(*text, std::span(&span, 1)).front()};
}

} // namespace

std::optional<lsp::Location>
definition_location(std::string_view text, lsp::Position position,
                    std::span<const project::TemplateContext> contexts) {
    const std::optional<ResolvedField> resolved = resolve_field_at(text, position, contexts);
    return resolved ? field_definition(*resolved->field) : std::nullopt;
}

} // namespace corvex::features
