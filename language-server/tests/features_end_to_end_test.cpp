// The eight editor-feature requests through the real binary, on the example
// workspace: each row is wired to its operation and answers in its JSON form.
#include "lsp_client.h"
#include "uri.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace corvex::features {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Position parameters shared by hover, definition, completion, signature help and highlights;
// `line` and `character` are zero-based.
nlohmann::json at(const std::string& uri, int line, int character) {
    return {{"textDocument", {{"uri", uri}}},
            {"position", {{"line", line}, {"character", character}}}};
}

TEST(EditorFeaturesEndToEnd, EveryFeatureRowAnswers) {
    // A canonical path makes the URIs built here take the same form as the ones the definition
    // answer is compared with.
    const fs::path examples = fs::canonical(fs::path(CORVEX_SOURCE_DIR) / "examples");
    const fs::path template_path = examples / "templates" / "greeting.html";
    std::ostringstream text;
    // Binary mode sends the file's bytes unchanged as the opened document's text.
    text << std::ifstream(template_path, std::ios::binary).rdbuf();
    const std::string uri = *lsp::file_path_to_uri(template_path);

    auto spawned = tools::LspClient::spawn(CORVEX_SERVER_BINARY);
    ASSERT_TRUE(spawned.has_value()) << spawned.error();
    tools::LspClient& client = *spawned;
    // Id 0 goes to initialize, so the feature requests below count up from 1.
    auto initialized = client.request(0, "initialize",
                                      {{"processId", nullptr},
                                       {"rootUri", *lsp::file_path_to_uri(examples)},
                                       {"capabilities", nlohmann::json::object()}},
                                      60s);
    ASSERT_TRUE(initialized.has_value()) << initialized.error();
    // This follows the protocol's order: initialized after the initialize answer, then didOpen, so
    // the server holds the text before any feature request arrives.
    ASSERT_TRUE(client.send_notification("initialized", nlohmann::json::object()).has_value());
    ASSERT_TRUE(
        client
            .send_notification(
                "textDocument/didOpen",
                {{"textDocument",
                  {{"uri", uri}, {"languageId", "html"}, {"version", 1}, {"text", text.str()}}}})
            .has_value());

    int id = 1;
    // Each call takes the next id. A missing response is recorded as a failure and gives a null
    // value, so the later checks fail instead of ending the test.
    auto result = [&](std::string_view method, nlohmann::json params) {
        auto response = client.request(id++, method, std::move(params), 30s);
        EXPECT_TRUE(response.has_value()) << method;
        return response ? (*response)["result"] : nlohmann::json();
    };

    // Line 0 is "<h1>Hello, {{name}}!</h1>"; line 1 opens the `if` block.
    const nlohmann::json hover = result("textDocument/hover", at(uri, 0, 14));
    // Character 14 lies inside `name` (characters 13 to 17). The hover names the bound struct's
    // field and its Rust type.
    EXPECT_EQ(hover["contents"]["value"], "**`Greeting.name`**\n\nRust type: `String`");

    const nlohmann::json definition = result("textDocument/definition", at(uri, 0, 14));
    // The definition points at the field's declaration in the example project's source.
    EXPECT_EQ(definition["uri"], *lsp::file_path_to_uri(examples / "src" / "lib.rs"));
    EXPECT_EQ(definition["range"]["start"], (nlohmann::json{{"line", 9}, {"character", 8}}));

    const nlohmann::json completion = result("textDocument/completion", at(uri, 0, 14));
    ASSERT_TRUE(completion.is_array());
    EXPECT_EQ(completion.size(), 11u + 3u);
    EXPECT_EQ(completion[11]["label"], "name");

    const nlohmann::json folds =
        result("textDocument/foldingRange", {{"textDocument", {{"uri", uri}}}});
    ASSERT_EQ(folds.size(), 2u);
    // The collapsed text is the block's name followed by an ellipsis.
    EXPECT_EQ(folds[0]["collapsedText"], "if \u2026");

    const nlohmann::json symbols =
        result("textDocument/documentSymbol", {{"textDocument", {{"uri", uri}}}});
    ASSERT_EQ(symbols.size(), 2u);
    EXPECT_EQ(symbols[1]["detail"], "each friends");

    // The cursor is on a field, not on a helper's name, so there is no signature help.
    EXPECT_TRUE(result("textDocument/signatureHelp", at(uri, 0, 14)).is_null());

    const nlohmann::json selections =
        result("textDocument/selectionRange", {{"textDocument", {{"uri", uri}}},
                                               {"positions", {{{"line", 0}, {"character", 14}}}}});
    ASSERT_EQ(selections.size(), 1u);
    // The chain starts at `name` (character 13) and widens to its whole tag, whose "{{" starts at
    // 11.
    EXPECT_EQ(selections[0]["range"]["start"]["character"], 13);
    EXPECT_EQ(selections[0]["parent"]["range"]["start"]["character"], 11);

    const nlohmann::json highlights = result("textDocument/documentHighlight", at(uri, 1, 4));
    ASSERT_EQ(highlights.size(), 2u);
    EXPECT_EQ(highlights[1]["range"]["start"]["line"], 5);

    // The appended "x" names a document that was never opened. The answer is a JSON-RPC
    // invalid-params error rather than a null result.
    auto closed = client.request(id++, "textDocument/hover", at(uri + "x", 0, 0), 30s);
    ASSERT_TRUE(closed.has_value());
    EXPECT_EQ((*closed)["error"]["code"], -32602);

    // Shutdown comes first, then exit; the process must end with status 0.
    ASSERT_TRUE(client.request(id++, "shutdown", nullptr, 30s).has_value());
    ASSERT_TRUE(client.send_notification("exit").has_value());
    auto ended = client.wait(30s);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->status, 0);
}

} // namespace
} // namespace corvex::features
