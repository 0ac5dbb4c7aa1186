/*
 * Table-driven tests of the URI helpers. is_valid_uri must accept only absolute URIs with
 * well-formed escapes and hosts. uri_to_file_path must turn file URIs with an empty or localhost
 * host into local paths. file_path_to_uri must percent-encode absolute paths so that the result
 * round-trips.
 */
#include "uri.h"

#include <gtest/gtest.h>

namespace corvex::lsp {
namespace {

// Relative references, the empty string, a raw space, a bad percent escape and an unclosed IPv6
// bracket each make the text invalid.
TEST(IsValidUri, RequiresAnAbsoluteUri) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"file:///home/a.html", true},
        {"untitled:Untitled-1", true},
        {"https://example.com/a?b#c", true},
        {"relative/path.html", false},
        {"/home/a.html", false},
        {"", false},
        {"file:///a b", false},
        {"file:///a%zz", false},
        {"http://[::1/a", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_valid_uri(c.text), c.valid) << c.text;
    }
}

// Query and fragment are dropped before decoding. A decoded path must be UTF-8 and contain no NUL,
// and %2F is refused rather than turned into a separator. Any host other than empty or localhost
// gives no path, and so do URIs whose path does not start at the root.
TEST(UriToFilePath, FollowsTheFileSchemeRules) {
    struct Case {
        const char* uri;
        std::optional<std::string> path;
    } cases[] = {
        {"file:///home/user/a.html", "/home/user/a.html"},
        {"file://localhost/home/user/a.html", "/home/user/a.html"},
        {"file:///home/my%20files/a.html", "/home/my files/a.html"},
        {"file:///t/%C3%A9t%C3%A9.html", "/t/\xC3\xA9t\xC3\xA9.html"},
        {"file:///a/b.html?query#fragment", "/a/b.html"},
        {"file:/a/b.html", "/a/b.html"},
        {"file:///", "/"},
        {"other:///a/b", "/a/b"},                     // without a host the scheme is not examined
        {"file:///t/%FF.html", std::nullopt},         // not UTF-8 once decoded
        {"file:///t/a%2Fb", std::nullopt},            // a slash inside one segment
        {"file:///t/a%00b", std::nullopt},            // no NUL in a path
        {"file://server/share/a.html", std::nullopt}, // network path
        {"https://example.com/a.html", std::nullopt},
        {"untitled:Untitled-1", std::nullopt},
        {"file:relative/a.html", std::nullopt},
        {"file://localhost", std::nullopt},
        {"not a uri", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto path = uri_to_file_path(c.uri);
        if (c.path) {
            ASSERT_TRUE(path.has_value()) << c.uri;
            EXPECT_EQ(path->native(), *c.path) << c.uri;
        } else {
            // gtest evaluates the streamed message only when the expectation fails, so path is
            // dereferenced only when it holds a value.
            EXPECT_FALSE(path.has_value()) << c.uri << " gave " << path->native();
        }
    }
}

// Space, '#', '%' and non-ASCII bytes are escaped while '/' and '.' stay literal; a relative path
// has no file URI.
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
