#include "uri.h"

#include <gtest/gtest.h>

namespace corvex::lsp {
namespace {

TEST(IsValidUri, RequiresAnAbsoluteUri) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"file:///home/a.hbs", true},
        {"untitled:Untitled-1", true},
        {"https://example.com/a?b#c", true},
        {"relative/path.hbs", false},
        {"/home/a.hbs", false},
        {"", false},
        {"file:///a b", false},
        {"file:///a%zz", false},
        {"http://[::1/a", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_valid_uri(c.text), c.valid) << c.text;
    }
}

TEST(UriToFilePath, FollowsTheFileSchemeRules) {
    struct Case {
        const char* uri;
        std::optional<std::string> path;
    } cases[] = {
        {"file:///home/user/a.hbs", "/home/user/a.hbs"},
        {"file://localhost/home/user/a.hbs", "/home/user/a.hbs"},
        {"file:///home/my%20files/a.hbs", "/home/my files/a.hbs"},
        {"file:///t/%C3%A9t%C3%A9.hbs", "/t/\xC3\xA9t\xC3\xA9.hbs"},
        {"file:///a/b.hbs?query#fragment", "/a/b.hbs"},
        {"file:/a/b.hbs", "/a/b.hbs"},
        {"file:///", "/"},
        {"other:///a/b", "/a/b"},                    // without a host the scheme is not examined
        {"file:///t/%FF.hbs", std::nullopt},         // not UTF-8 once decoded
        {"file:///t/a%2Fb", std::nullopt},           // a slash inside one segment
        {"file:///t/a%00b", std::nullopt},           // no NUL in a path
        {"file://server/share/a.hbs", std::nullopt}, // network path
        {"https://example.com/a.hbs", std::nullopt},
        {"untitled:Untitled-1", std::nullopt},
        {"file:relative/a.hbs", std::nullopt},
        {"file://localhost", std::nullopt},
        {"not a uri", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto path = uri_to_file_path(c.uri);
        if (c.path) {
            ASSERT_TRUE(path.has_value()) << c.uri;
            EXPECT_EQ(path->native(), *c.path) << c.uri;
        } else {
            EXPECT_FALSE(path.has_value()) << c.uri << " gave " << path->native();
        }
    }
}

TEST(FilePathToUri, PercentEncodesAndRoundTrips) {
    const std::filesystem::path path = "/srv/my project/src/\xC3\xA9#1%.rs";
    const auto uri = file_path_to_uri(path);
    ASSERT_TRUE(uri.has_value());
    EXPECT_EQ(*uri, "file:///srv/my%20project/src/%C3%A9%231%25.rs");
    EXPECT_TRUE(is_valid_uri(*uri));
    EXPECT_EQ(uri_to_file_path(*uri), path);
    EXPECT_FALSE(file_path_to_uri("relative/a.rs").has_value());
}

} // namespace
} // namespace corvex::lsp
