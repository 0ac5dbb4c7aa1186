/*
 * Drives a language server child process over its standard streams, for tests and tools. Outgoing
 * messages get a Content-Length header and are written to the child's input. Incoming stdout bytes
 * are polled into stdout_buffer_ and stderr into stderr_, and take_frame cuts complete frames off
 * the front of the buffer. read_response looks for the response with a given id and parks every
 * other message in pending_, which read_message hands out first. wait keeps draining both outputs
 * while checking whether the child has ended, kills it at the deadline, and returns the status
 * with all of stderr.
 */
#include "lsp_client.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

namespace corvex::tools {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string errno_text(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

// A normal exit passes its code through, and death by a signal maps to 128 plus the signal number
// (SIGKILL, 9, gives 137); any other status gives -1.
int decode_status(int raw) {
    if (WIFEXITED(raw)) {
        return WEXITSTATUS(raw);
    }
    if (WIFSIGNALED(raw)) {
        return 128 + WTERMSIG(raw);
    }
    return -1;
}

// A complete framed message at the front of `buffer`: its payload, removed
// from the buffer; none when more bytes are needed; an error for bad framing.
corvex::expected<std::optional<std::string>, std::string> take_frame(std::string& buffer) {
    // Nothing is consumed until the blank line that ends the headers has arrived.
    const auto header_end = buffer.find("\r\n\r\n");
    if (header_end == std::string::npos) {
        return std::optional<std::string>();
    }
    const std::string_view headers(buffer.data(), header_end);
    const std::string_view key = "Content-Length:";
    // The key is matched anywhere in the header block, case-sensitively.
    const auto at = headers.find(key);
    if (at == std::string_view::npos) {
        return corvex::unexpected("no Content-Length in `" + std::string(headers) + "`");
    }
    std::size_t length = 0;
    std::size_t i = at + key.size();
    // Spaces after the key are skipped, then digits are read up to the first non-digit:
    // "Content-Length: 17" gives 17, and a key with no digits gives 0.
    while (i < headers.size() && headers[i] == ' ') {
        ++i;
    }
    while (i < headers.size() && headers[i] >= '0' && headers[i] <= '9') {
        length = length * 10 + static_cast<std::size_t>(headers[i] - '0');
        ++i;
    }
    // The body starts after the four bytes of CRLF CRLF. With header_end 18 and length 17 the
    // buffer needs 39 bytes; if it holds fewer, it is left intact for the next fill.
    const std::size_t body_start = header_end + 4;
    if (buffer.size() < body_start + length) {
        return std::optional<std::string>();
    }
    std::string payload = buffer.substr(body_start, length);
    buffer.erase(0, body_start + length);
    return std::optional<std::string>(std::move(payload));
}

} // namespace

// Only the child is set; buffers, pending messages and the exit status start empty.
corvex::expected<LspClient, std::string> LspClient::spawn(const std::filesystem::path& binary,
                                                          util::SpawnOptions options) {
    auto child = util::Child::spawn(binary.string(), options);
    if (!child) {
        return corvex::unexpected("posix_spawn: " + child.error());
    }
    LspClient client;
    client.child_ = std::move(*child);
    return client;
}

// Refused after close_stdin; a failed write reports the errno text, such as "write: Broken pipe".
corvex::Status LspClient::send_raw(std::string_view bytes) {
    if (!child_.input_open()) {
        return corvex::unexpected(std::string("standard input is closed"));
    }
    int error = 0;
    if (!child_.write_input(bytes, error)) {
        return corvex::unexpected(errno_text("write", error));
    }
    return {};
}

corvex::Status LspClient::send_json(const nlohmann::json& message) {
    const std::string body = message.dump();
    return send_raw("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// The id is set even when it is null, and params is left out when null, as for shutdown.
corvex::Status LspClient::send_request(nlohmann::json id, std::string_view method,
                                       nlohmann::json params) {
    json message = json::object();
    message["jsonrpc"] = "2.0";
    message["id"] = std::move(id);
    message["method"] = method;
    if (!params.is_null()) {
        message["params"] = std::move(params);
    }
    return send_json(message);
}

corvex::Status LspClient::send_notification(std::string_view method, nlohmann::json params) {
    json message = json::object();
    message["jsonrpc"] = "2.0";
    message["method"] = method;
    if (!params.is_null()) {
        message["params"] = std::move(params);
    }
    return send_json(message);
}

void LspClient::close_stdin() {
    child_.close_input();
}

// Returns true once new stdout bytes arrive or stdout closes. It returns false with a reason on
// end of output, on the deadline, or on a poll error other than EINTR. The remaining time is
// recomputed on each pass, so interrupted polls do not extend the deadline, and stderr is read
// alongside.
bool LspClient::fill(Clock::time_point deadline, std::string& error) {
    while (true) {
        if (!child_.output_open()) {
            error = "end of output";
            return false;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            error = "timed out";
            return false;
        }
        const std::size_t had = stdout_buffer_.size();
        if (child_.read_outputs(static_cast<int>(left.count()), stdout_buffer_, stderr_) < 0 &&
            errno != EINTR) {
            error = errno_text("poll", errno);
            return false;
        }
        // Closure also counts as progress: the caller retries take_frame, and the next fill
        // reports end of output.
        if (stdout_buffer_.size() != had || !child_.output_open()) {
            return true;
        }
    }
}

corvex::expected<nlohmann::json, std::string>
LspClient::read_message(std::chrono::milliseconds timeout) {
    // Messages parked by read_response come first, in arrival order.
    if (!pending_.empty()) {
        json message = std::move(pending_.front());
        pending_.erase(pending_.begin());
        return message;
    }
    auto payload = read_payload(timeout);
    if (!payload) {
        return corvex::unexpected(std::move(payload).error());
    }
    // Parses without exceptions; a discarded value means the payload was not JSON.
    json message = json::parse(*payload, nullptr, false);
    if (message.is_discarded()) {
        return corvex::unexpected("invalid JSON from the server: " + *payload);
    }
    return message;
}

corvex::expected<std::string, std::string>
LspClient::read_payload(std::chrono::milliseconds timeout) {
    // One deadline covers every fill needed for a single frame.
    const auto deadline = Clock::now() + timeout;
    while (true) {
        auto frame = take_frame(stdout_buffer_);
        if (!frame) {
            return corvex::unexpected(std::move(frame).error());
        }
        if (*frame) {
            return std::move(**frame);
        }
        std::string error;
        if (!fill(deadline, error)) {
            return corvex::unexpected("no message: " + error);
        }
    }
}

corvex::expected<nlohmann::json, std::string>
LspClient::read_response(const nlohmann::json& id, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // A match is a message with no method whose id equals the one asked for, so a server request
    // that reuses the id is skipped.
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        if (!pending_[i].contains("method") && pending_[i].value("id", json()) == id) {
            json message = std::move(pending_[i]);
            pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
            return message;
        }
    }
    // pending_ is moved aside so that read_message reads fresh input instead of handing back
    // parked messages. On return, skipped holds the old pending messages and then the new
    // arrivals, and it becomes pending_ again in arrival order.
    std::vector<json> skipped;
    std::swap(skipped, pending_);
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The remaining time is clamped at zero: a frame already buffered is still returned,
        // otherwise fill reports a timeout.
        auto message = read_message(std::max(left, std::chrono::milliseconds(0)));
        if (!message) {
            pending_ = std::move(skipped);
            return message;
        }
        if (!message->contains("method") && message->value("id", json()) == id) {
            pending_ = std::move(skipped);
            return message;
        }
        skipped.push_back(std::move(*message));
    }
}

corvex::expected<nlohmann::json, std::string>
LspClient::request(nlohmann::json id, std::string_view method, nlohmann::json params,
                   std::chrono::milliseconds timeout) {
    // Copied before the id is moved into the request, so that the response can still be matched.
    json key = id;
    if (auto sent = send_request(std::move(id), method, std::move(params)); !sent) {
        return corvex::unexpected(std::move(sent.error()));
    }
    return read_response(key, timeout);
}

// exit_status_ is cached, so a later wait returns at once with the same status and the stderr
// collected so far.
corvex::expected<ExitResult, std::string> LspClient::wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!exit_status_) {
        auto done = child_.try_wait();
        if (!done) {
            return corvex::unexpected("waitpid: " + done.error());
        }
        if (*done) {
            exit_status_ = decode_status(**done);
            break;
        }
        // At the deadline the child is killed and its status recorded, yet the call still reports
        // a timeout.
        if (Clock::now() >= deadline) {
            const auto killed = child_.kill();
            if (!killed) {
                return corvex::unexpected("waitpid: " + killed.error());
            }
            exit_status_ = decode_status(*killed);
            return corvex::unexpected(std::string("timed out waiting for the process to end"));
        }
        // Keep both outputs flowing so that the child never blocks on a full pipe.
        if (!child_.output_open() && !child_.error_open()) {
            ::usleep(2000);
            continue;
        }
        // Each poll waits at most 10 ms, which also paces the loop while the child runs; when both
        // pipes are closed, a 2 ms sleep takes its place.
        child_.read_outputs(10, stdout_buffer_, stderr_);
    }
    // Collect what is left of its outputs once the child has gone.
    child_.read_outputs_to_end(stdout_buffer_, stderr_);
    // stderr_ holds everything the child wrote to stderr while this client ran.
    return ExitResult{*exit_status_, stderr_};
}

} // namespace corvex::tools
