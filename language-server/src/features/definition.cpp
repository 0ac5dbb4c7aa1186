// Go-to-definition: from a field used in a template to its declaration in the
// Rust source file of the bound struct, read from disk on every request.
#include "features/editor.h"

#include "server.h"
#include "uri.h"
#include "utf8.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

namespace corvex::server {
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

// Bytes that continue a Rust identifier; non-ASCII bytes count, so a match
// never starts inside a Unicode identifier either.
bool is_identifier_byte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
           (byte >= 'A' && byte <= 'Z') || byte == '_';
}

// The offset of the first `name:` where `name` is a whole identifier and the
// colon is not the first of a path separator "::". A bare substring search
// would land inside `valid:` for a field `id`, or on `id::` in a path.
std::optional<std::size_t> find_declaration(std::string_view text, std::string_view name) {
    const std::string needle = std::string(name) + ":";
    for (std::size_t at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + 1)) {
        const std::size_t after = at + needle.size();
        const bool starts_word = at == 0 || !is_identifier_byte(text[at - 1]);
        const bool single_colon = after >= text.size() || text[after] != ':';
        if (starts_word && single_colon) {
            return at;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<Location> field_definition(const ContextField& field) {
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
    std::optional<std::string> uri = file_path_to_uri(absolute);
    if (!uri || !is_valid_uri(*uri)) {
        return std::nullopt;
    }
    const Range range{offset_to_position(*text, *match),
                      offset_to_position(*text, *match + field.name.size())};
    return Location{std::move(*uri), range};
}

SendStatus handle_definition(Sender<Message>& sender, const DocumentStore& documents, RequestId id,
                             std::string_view uri, Position position,
                             std::span<const TemplateContext> contexts) {
    const Document* document = get_document(documents, uri);
    if (document == nullptr) {
        return send_error_response(sender, std::move(id), INVALID_PARAMS, "document is not open");
    }
    std::optional<Location> location;
    if (const std::optional<ResolvedField> resolved =
            resolve_field_at(document->text, position, contexts)) {
        location = field_definition(*resolved->field);
    }
    return send_response(sender, std::move(id),
                         location ? to_json(*location) : nlohmann::json(nullptr));
}

} // namespace corvex::server
