/*
 * Keeps open documents by URI. Lookups pass the string_view straight to find, and a std::string
 * key is built only when a new entry is added.
 */
#include "documents.h"

#include <utility>

namespace corvex::server {

void replace_document(DocumentStore& store, std::string_view uri, std::string text,
                      std::int32_t version) {
    // Builds the entry once so either branch can move it in; an existing entry keeps its key.
    Document document{std::move(text), version};
    if (auto it = store.find(uri); it != store.end()) {
        it->second = std::move(document);
    } else {
        store.emplace(std::string(uri), std::move(document));
    }
}

const Document* get_document(const DocumentStore& store, std::string_view uri) {
    auto it = store.find(uri);
    return it == store.end() ? nullptr : &it->second;
}

void remove_document(DocumentStore& store, std::string_view uri) {
    if (auto it = store.find(uri); it != store.end()) {
        store.erase(it);
    }
}

} // namespace corvex::server
