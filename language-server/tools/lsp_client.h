// A small LSP client for end-to-end tests and the demo: spawns a binary with
// pipes on its standard streams and speaks Content-Length framing to it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "corvex/expected.h"
#include "corvex/util/process.h"

namespace corvex::tools {

// How the child ended.
struct ExitResult {
    int status = 0; // exit status, or 128 + signal number
    std::string stderr_text;
};

// One spawned server; kills and reaps it on destruction if still running.
class LspClient {
public:
    // Starts `binary` with pipes for its standard input, output and error.
    static corvex::expected<LspClient, std::string> spawn(const std::filesystem::path& binary,
                                                          util::SpawnOptions options = {});

    LspClient(LspClient&& other) noexcept = default;
    LspClient& operator=(LspClient&& other) noexcept = default;
    LspClient(const LspClient&) = delete;
    LspClient& operator=(const LspClient&) = delete;
    ~LspClient() = default;

    // Sends a request with the given id ("jsonrpc", "id", "method", "params").
    corvex::Status send_request(nlohmann::json id, std::string_view method,
                                                     nlohmann::json params = nullptr);
    // Sends a notification; null params are left out.
    corvex::Status send_notification(std::string_view method,
                                                          nlohmann::json params = nullptr);
    // Frames and sends a JSON payload as given.
    corvex::Status send_json(const nlohmann::json& message);
    // Writes bytes unframed, for malformed-input tests.
    corvex::Status send_raw(std::string_view bytes);
    // Closes the child's standard input.
    void close_stdin();

    // The next message from the child, or an error on timeout, end of output
    // or bad framing.
    corvex::expected<nlohmann::json, std::string> read_message(std::chrono::milliseconds timeout);
    // The next payload as the child wrote it, unparsed; errors as `read_message`.
    // Messages that `read_response` kept stay kept for `read_message`.
    corvex::expected<std::string, std::string> read_payload(std::chrono::milliseconds timeout);
    // Reads until the response with `id`; other messages are kept for
    // `read_message`.
    corvex::expected<nlohmann::json, std::string> read_response(const nlohmann::json& id,
                                                                std::chrono::milliseconds timeout);
    // Sends a request and reads its response.
    corvex::expected<nlohmann::json, std::string> request(nlohmann::json id,
                                                          std::string_view method,
                                                          nlohmann::json params,
                                                          std::chrono::milliseconds timeout);

    // Waits for the child to end, draining its output; kills it after
    // `timeout`.
    corvex::expected<ExitResult, std::string> wait(std::chrono::milliseconds timeout);

    // The standard error the child has written so far.
    const std::string& stderr_text() const { return stderr_; }

private:
    LspClient() = default;
    bool fill(std::chrono::steady_clock::time_point deadline, std::string& error);

    util::Child child_;
    std::string stdout_buffer_;
    std::string stderr_;
    std::vector<nlohmann::json> pending_;
    std::optional<int> exit_status_;
};

} // namespace corvex::tools
