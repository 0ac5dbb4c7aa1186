// The store of open documents: each one's whole current text and version.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "corvex/util/string_hash.h"

namespace corvex::server {

// An open template: its whole current text and the editor's version.
struct Document {
    std::string text;
    std::int32_t version = 0;
};

// Open documents by their URI text, compared byte for byte.
using DocumentStore = std::unordered_map<std::string, Document, util::StringHash, std::equal_to<>>;

// Stores `text` and `version` under `uri`, replacing any entry.
void replace_document(DocumentStore& store, std::string_view uri, std::string text,
                      std::int32_t version);

// The document stored under exactly `uri`, or null.
const Document* get_document(const DocumentStore& store, std::string_view uri);

// Removes the entry of `uri`; an absent entry is no error.
void remove_document(DocumentStore& store, std::string_view uri);

} // namespace corvex::server
