/*
 * Checks that dump_json writes JSON compactly with keys in sorted order, matching value.dump(). It
 * also checks that long output is cut to about the given bound and ends with an ellipsis, and that
 * an invalid UTF-8 byte becomes the replacement character.
 */
#include "json_text.h"

#include <string>

#include <gtest/gtest.h>

namespace corvex::json {
namespace {

using nlohmann::json;

TEST(DumpJson, IsCompactAndBounded) {
    const json value = json::parse(R"({"b":[1,2.5,null,true,-4],"a":"x\"\n\u00e9\u0001\t\\/"})");
    EXPECT_EQ(dump_json(value), R"({"a":"x\"\né\u0001\t\\/","b":[1,2.5,null,true,-4]})");
    EXPECT_EQ(dump_json(value), value.dump());
    const std::string bounded = dump_json(json(std::string(5000, 'y')), 100);
    EXPECT_LT(bounded.size(), 110u);
    EXPECT_TRUE(bounded.ends_with("…"));
    EXPECT_EQ(dump_json(json(std::string("bad \xFF byte"))), "\"bad \xEF\xBF\xBD byte\"");
}

} // namespace
} // namespace corvex::json
