// A scripted editor session against the language server, for newcomers: the
// example workspace is opened, a template with mistakes is checked, the bound
// structs are listed and the Rust code of a correct template is shown.
#include "lsp_client.h"
#include "uri.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

using corvex::tools::LspClient;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Used for every request, every read and the final wait; a stalled server ends the demo with a
// timeout error rather than hanging.
constexpr auto TIMEOUT = 60s;

// Prints to stderr with the program prefix and returns the exit code, so callers can write return
// fail(...).
int fail(const std::string& what) {
    std::cerr << "demo: " << what << "\n";
    return 1;
}

// Reads in binary mode so the text sent to the server matches the bytes on disk.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void heading(std::string_view text) {
    std::cout << "\n== " << text << "\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        return fail("usage: corvex-demo <absolute path of the examples folder>");
    }
    // Made absolute first because file_path_to_uri refuses relative paths.
    const std::filesystem::path root = std::filesystem::absolute(argv[1]);
    const auto root_uri = corvex::lsp::file_path_to_uri(root);
    if (!root_uri) {
        return fail("not a usable folder: " + root.string());
    }
    auto spawned = corvex::tools::LspClient::spawn(CORVEX_SERVER_BINARY);
    if (!spawned) {
        return fail("cannot start " + std::string(CORVEX_SERVER_BINARY) + ": " + spawned.error());
    }
    corvex::tools::LspClient& server = *spawned;
    int next_id = 1;
    // Each call takes the next id and waits for the response with that id. A send, timeout or
    // framing failure is folded into {"error":{"message":...}}, so callers only look for a result
    // or an error key.
    const auto request = [&](std::string_view method, json params) -> json {
        auto answer = server.request(next_id++, method, std::move(params), TIMEOUT);
        return answer ? *answer : json{{"error", {{"message", answer.error()}}}};
    };

    heading("initialize with the workspace " + root.string());
    // A missing result, including a folded transport failure, stops the demo before any
    // notification is sent.
    const json init = request("initialize", {{"rootUri", *root_uri}});
    if (!init.contains("result")) {
        return fail("initialize failed: " + init.dump());
    }
    const json& info = init["result"]["serverInfo"];
    std::cout << "server: " << info.value("name", "") << " " << info.value("version", "") << "\n";
    // initialized is sent only after the initialize response, before any document is opened.
    server.send_notification("initialized", json::object());

    const auto uri_of = [&](const char* relative) {
        return *corvex::lsp::file_path_to_uri(root / relative);
    };
    const std::string invoice = uri_of("templates/invoice.html");
    const std::string greeting = uri_of("templates/greeting.html");

    heading("open templates/invoice.html (it has mistakes)");
    const std::string text = read_file(root / "templates/invoice.html");
    std::cout << text;
    server.send_notification(
        "textDocument/didOpen",
        {{"textDocument",
          {{"uri", invoice}, {"languageId", "corvex"}, {"version", 1}, {"text", text}}}});
    // The first message after didOpen must be the diagnostics notification; anything else, or a
    // timeout, ends the demo.
    auto published = server.read_message(TIMEOUT);
    if (!published || published->value("method", "") != "textDocument/publishDiagnostics") {
        return fail("no diagnostics were published");
    }
    heading("published diagnostics (line:column, counted from 1)");
    for (const json& diagnostic : (*published)["params"]["diagnostics"]) {
        const json& start = diagnostic["range"]["start"];
        std::printf("  %u:%u  %-16s %s\n", start["line"].get<unsigned>() + 1,
                    start["character"].get<unsigned>() + 1, diagnostic.value("code", "").c_str(),
                    diagnostic.value("message", "").c_str());
    }

    heading("structs bound to each template (corvex/projectContexts)");
    // A failed request has no result key, so that template prints no structs.
    for (const std::string& uri : {greeting, invoice}) {
        const json answer = request("corvex/projectContexts", {{"uri", uri}});
        for (const json& context : answer.value("result", json::array())) {
            std::cout << "struct " << context.value("name", "") << " -> "
                      << context.value("template", "") << "\n";
            for (const json& field : context["fields"]) {
                std::cout << "  field  " << field.value("name", "") << ": " << field.value("ty", "")
                          << "\n";
            }
            for (const json& helper : context["helpers"]) {
                std::cout << "  helper " << helper.get<std::string>() << "\n";
            }
        }
    }

    heading("the Rust code of templates/greeting.html (corvex/showGeneratedRust)");
    // greeting.html is opened first so the server holds its text when the generated code is asked
    // for.
    server.send_notification("textDocument/didOpen",
                             {{"textDocument",
                               {{"uri", greeting},
                                {"languageId", "corvex"},
                                {"version", 1},
                                {"text", read_file(root / "templates/greeting.html")}}}});
    const json generated = request("corvex/showGeneratedRust", {{"uri", greeting}});
    // The code is expected under an Ok key; any other shape, including an error response, is
    // printed whole.
    const json& result = generated.value("result", json::object());
    if (result.contains("Ok")) {
        std::cout << result["Ok"].get<std::string>() << "\n";
    } else {
        std::cout << "error: " << generated.dump() << "\n";
    }

    heading("shut down");
    // Null params leave the params member out of the shutdown request. exit follows, and the
    // server's exit status becomes the demo's own.
    request("shutdown", nullptr);
    server.send_notification("exit");
    auto ended = server.wait(TIMEOUT);
    if (!ended) {
        return fail(ended.error());
    }
    std::cout << "server exited with status " << ended->status << "\n";
    return ended->status;
}
