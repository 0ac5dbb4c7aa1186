/*
 * Checks that documents are keyed by their exact URI text, that replacing one overwrites both its
 * text and version, and that removing affects only its own key.
 */
#include "documents.h"

#include <gtest/gtest.h>

namespace corvex::server {
namespace {

TEST(DocumentStore, KeysAreExactUriTexts) {
    DocumentStore store;
    replace_document(store, "file:///c%3A/t.html", "lower", 1);
    replace_document(store, "file:///C%3A/t.html", "upper", 2);
    ASSERT_NE(get_document(store, "file:///c%3A/t.html"), nullptr);
    EXPECT_EQ(get_document(store, "file:///c%3A/t.html")->text, "lower");
    // The percent-encoded and decoded spellings are different keys, and neither falls back to the
    // other.
    EXPECT_EQ(get_document(store, "file:///c:/t.html"), nullptr);

    // A negative version is stored as given.
    replace_document(store, "file:///c%3A/t.html", "changed", -4);
    EXPECT_EQ(get_document(store, "file:///c%3A/t.html")->text, "changed");
    EXPECT_EQ(get_document(store, "file:///c%3A/t.html")->version, -4);
    // Replacing an existing key does not add an entry, so the count stays at the two distinct
    // spellings.
    EXPECT_EQ(store.size(), 2u);

    remove_document(store, "file:///c%3A/t.html");
    // Removing a URI that was never opened must not throw.
    remove_document(store, "file:///never-opened");
    EXPECT_EQ(get_document(store, "file:///c%3A/t.html"), nullptr);
    ASSERT_NE(get_document(store, "file:///C%3A/t.html"), nullptr);
    EXPECT_EQ(get_document(store, "file:///C%3A/t.html")->version, 2);
}

} // namespace
} // namespace corvex::server
