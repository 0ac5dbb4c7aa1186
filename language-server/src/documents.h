// The store of open documents and the conversions between byte offsets and
// protocol positions (lines end at line feeds, characters count UTF-16 units).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corvex/syntax.h"
#include "corvex/util/string_hash.h"
#include "protocol.h"

namespace corvex::server {

// An open template: its whole current text and the editor's version.
struct Document {
    std::string text;
    std::int32_t version = 0;
};

// Open documents by their URI text, compared byte for byte.
using DocumentStore = std::unordered_map<std::string, Document, StringHash, std::equal_to<>>;

// Stores `text` and `version` under `uri`, replacing any entry.
void replace_document(DocumentStore& store, std::string_view uri, std::string text,
                      std::int32_t version);

// The document stored under exactly `uri`, or null.
const Document* get_document(const DocumentStore& store, std::string_view uri);

// Removes the entry of `uri`; an absent entry is no error.
void remove_document(DocumentStore& store, std::string_view uri);

// The position of a byte offset; clamped to the text, moved back to the start
// of a character it falls inside.
Position offset_to_position(std::string_view text, std::uint64_t offset);

// The byte offset of a position; clamped to the end of its line or the text.
std::uint64_t position_to_offset(std::string_view text, std::uint32_t line,
                                 std::uint32_t character);

// The positions of many offsets, in the order given, in one pass over the
// text; each as `offset_to_position` gives it.
std::vector<Position> offsets_to_positions(std::string_view text,
                                           std::span<const std::uint64_t> offsets);

// The ranges of many byte spans, in the order given, in one pass over the
// text; each end as `offset_to_position` gives it.
std::vector<Range> spans_to_ranges(std::string_view text, std::span<const Span> spans);

} // namespace corvex::server
