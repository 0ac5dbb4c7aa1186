// End-to-end: what the transport has taken to write before a failing end
// reaches the editor, through the real binary and real pipes.
#include "lsp_client.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvex::server {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr auto TIMEOUT = 30s;

// A framed message with empty params: a request when `id` is not null.
std::string framed(json id, std::string_view method) {
    json message = {{"jsonrpc", "2.0"}, {"method", method}, {"params", json::object()}};
    if (!id.is_null()) {
        message["id"] = std::move(id);
    }
    const std::string body = message.dump();
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The whole session written at once, then the input closed: the request after
// `shutdown` fails the run, and the process ends at once, maybe before the
// writer has written the answer to `shutdown`. Eight runs at a time: with the
// processors contended the writer often runs last, where a missing wait shows.
TEST(TransportEnd, AnswerBeforeAFailingEndIsWrittenWhole) {
    const std::string session = framed(1, "initialize") + framed(nullptr, "initialized") +
                                framed(2, "shutdown") + framed(3, "textDocument/hover");
    constexpr int ROUNDS = 8;
    constexpr int AT_ONCE = 8;
    int lost = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        std::vector<tools::LspClient> clients;
        for (int i = 0; i < AT_ONCE; ++i) {
            auto client = tools::LspClient::spawn(CORVEX_SERVER_BINARY);
            ASSERT_TRUE(client) << client.error();
            ASSERT_TRUE(client->send_raw(session));
            client->close_stdin();
            clients.push_back(std::move(*client));
        }
        for (tools::LspClient& client : clients) {
            auto initialize = client.read_message(TIMEOUT);
            ASSERT_TRUE(initialize) << initialize.error();
            EXPECT_EQ(initialize->value("id", json()), 1);
            auto shutdown = client.read_message(TIMEOUT);
            if (!shutdown) {
                ++lost;
            } else {
                EXPECT_EQ(*shutdown, json::parse(R"({"id":2,"jsonrpc":"2.0","result":null})"));
            }
            auto exit = client.wait(TIMEOUT);
            ASSERT_TRUE(exit) << exit.error();
            EXPECT_EQ(exit->status, 1);
            EXPECT_TRUE(exit->stderr_text.starts_with(
                "corvex-language-server: unexpected message during shutdown: "))
                << exit->stderr_text;
            // Nothing after it: the request that failed the run is not answered.
            EXPECT_FALSE(client.read_message(0ms)) << "an answer after shutdown's";
        }
    }
    EXPECT_EQ(lost, 0) << "the answer to shutdown missing in " << lost << " of " << ROUNDS * AT_ONCE
                       << " runs";
}

} // namespace
} // namespace corvex::server
