#include "documents.h"

#include <gtest/gtest.h>

namespace corvex::server {
namespace {

TEST(DocumentStore, KeysAreExactUriTexts) {
    DocumentStore store;
    replace_document(store, "file:///c%3A/t.hbs", "lower", 1);
    replace_document(store, "file:///C%3A/t.hbs", "upper", 2);
    ASSERT_NE(get_document(store, "file:///c%3A/t.hbs"), nullptr);
    EXPECT_EQ(get_document(store, "file:///c%3A/t.hbs")->text, "lower");
    EXPECT_EQ(get_document(store, "file:///c:/t.hbs"), nullptr);

    replace_document(store, "file:///c%3A/t.hbs", "changed", -4);
    EXPECT_EQ(get_document(store, "file:///c%3A/t.hbs")->text, "changed");
    EXPECT_EQ(get_document(store, "file:///c%3A/t.hbs")->version, -4);
    EXPECT_EQ(store.size(), 2u);

    remove_document(store, "file:///c%3A/t.hbs");
    remove_document(store, "file:///never-opened");
    EXPECT_EQ(get_document(store, "file:///c%3A/t.hbs"), nullptr);
    ASSERT_NE(get_document(store, "file:///C%3A/t.hbs"), nullptr);
    EXPECT_EQ(get_document(store, "file:///C%3A/t.hbs")->version, 2);
}

} // namespace
} // namespace corvex::server
