/*
 * Carries JSON-RPC messages over two file descriptors with two threads. The reader splits
 * Content-Length frames from the input, decodes each payload and sends the message into the
 * incoming channel; the writer takes messages from the outgoing channel and frames them onto the
 * output. The main thread holds the other two channel ends as a Connection and the threads as
 * IoThreads, which share an Outcome where each thread leaves its failure text. The reader stops
 * after forwarding `exit` or at the end of input, the writer when its channel ends, and join
 * reports the reader's failure before the writer's.
 */
#include "transport.h"

#include "json_reader.h"
#include "json_text.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace corvex::server {

namespace {

using nlohmann::json;

// Payloads above this are refused before any of their bytes are read.
constexpr std::uint64_t MAX_CONTENT_LENGTH = std::uint64_t{1} << 30;
// How much of a message, header or payload a failure text shows.
constexpr std::size_t EXCERPT_LIMIT = 256;
// No header line of the base protocol comes near this; a longer one is refused
// rather than buffered without bound.
constexpr std::size_t MAX_HEADER_LINE = 8192;
// Each read asks for this much, and a body's first reservation is capped at it, so a large
// declared length costs memory only as its bytes come.
constexpr std::size_t READ_CHUNK = 64 * 1024;

// Cuts `text` to at most `limit` bytes on a UTF-8 character boundary.
std::size_t utf8_cut(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return text.size();
    }
    std::size_t cut = limit;
    // Steps back over continuation bytes (10xxxxxx) to the start of the character that straddles
    // the limit. For "abé" (a, b, then the two bytes of é) with limit 3, text[3] is a continuation
    // byte, so the cut moves to 2 and keeps "ab" rather than half of é.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return cut;
}

// A bounded excerpt of raw input for failure texts, kept on one line: control
// characters are escaped and invalid UTF-8 bytes replaced, as in a JSON string.
std::string excerpt(std::string_view text) {
    // The cut is taken before escaping, so the excerpt holds at most 256 bytes of input, though
    // escapes can make the result longer.
    const std::size_t cut = utf8_cut(text, EXCERPT_LIMIT);
    std::string quoted;
    append_json_string(quoted, text.substr(0, cut));
    std::string out;
    out.reserve(quoted.size());
    // Undo the escaping of quotes and backslashes, which need none here.
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        if (quoted[i] == '\\' && (quoted[i + 1] == '"' || quoted[i + 1] == '\\')) {
            ++i;
        }
        out += quoted[i];
    }
    if (cut < text.size()) {
        out += "…";
    }
    return out;
}

std::string system_error_text(int error) {
    return std::strerror(error);
}

// Strips only spaces and tabs; an all-blank text gives an empty view.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Folds ASCII letters only, which is all a header name holds; texts of different length never
// match.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::optional<std::uint64_t> parse_length(std::string_view text) {
    // At most 19 digits: the largest, 9,999,999,999,999,999,999, is below 2^64 (about 1.8×10^19),
    // so value * 10 + digit cannot wrap. Empty text, signs and any other non-digit are refused.
    if (text.empty() || text.size() > 19) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// Reads Content-Length framed payloads from a file descriptor, taking memory
// only as bytes arrive.
class FrameReader {
public:
    explicit FrameReader(int fd) : fd_(fd) {}

    // The next payload; none at the end of input between messages.
    corvex::expected<std::optional<std::string>, std::string> next() {
        // Stays none until a Content-Length header is seen; a repeated one overwrites the earlier
        // value.
        std::optional<std::uint64_t> length;
        // Only before the first header line may the input end cleanly; a later end is an error
        // from read_line.
        bool first_line = true;
        while (true) {
            auto line = read_line(first_line);
            if (!line) {
                return corvex::unexpected(std::move(line).error());
            }
            if (!*line) {
                return std::optional<std::string>();
            }
            first_line = false;
            std::string_view header = **line;
            // The empty line closes the header block; the body follows.
            if (header.empty()) {
                break;
            }
            const auto colon = header.find(':');
            if (colon == std::string_view::npos) {
                return corvex::unexpected("malformed header: " + excerpt(header));
            }
            // Only Content-Length is read; any other header is skipped once it has a colon.
            if (equals_ignoring_case(trim(header.substr(0, colon)), "Content-Length")) {
                length = parse_length(trim(header.substr(colon + 1)));
                if (!length || *length > MAX_CONTENT_LENGTH) {
                    return corvex::unexpected("malformed header: " + excerpt(header));
                }
            }
        }
        if (!length) {
            return corvex::unexpected(std::string("no Content-Length"));
        }
        // The length is at most 2^30 here, so it fits a size_t.
        return read_body(static_cast<std::size_t>(*length));
    }

private:
    // One header line without its line end; none at the end of input when
    // `at_start` and nothing was read.
    corvex::expected<std::optional<std::string>, std::string> read_line(bool at_start) {
        // `scanned` marks where the newline search resumes, so bytes already searched are not
        // searched again after each fill.
        std::size_t scanned = pos_;
        while (true) {
            const auto feed = buffer_.find('\n', scanned);
            if (feed != std::string::npos) {
                std::string line = buffer_.substr(pos_, feed - pos_);
                pos_ = feed + 1;
                // A trailing carriage return is dropped, so lines ending in CRLF and in bare LF
                // are both taken.
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                return std::optional<std::string>(std::move(line));
            }
            const std::size_t unread = buffer_.size() - pos_; // fill() may move the bytes
            // More than 8192 unread bytes with no line feed among them is refused before another
            // read, so a header without an end cannot grow the buffer without bound.
            if (unread > MAX_HEADER_LINE) {
                return corvex::unexpected("malformed header: " +
                                          excerpt(std::string_view(buffer_).substr(pos_)));
            }
            auto got = fill();
            // fill() has moved the unread bytes to the front (pos_ is 0 now), so the search
            // resumes right after the ones already scanned.
            scanned = pos_ + unread;
            if (!got) {
                return corvex::unexpected(std::move(got).error());
            }
            if (*got == 0) {
                // End of input with nothing buffered at the start of a message is the clean end;
                // with part of a line buffered it is an error.
                if (at_start && pos_ == buffer_.size()) {
                    return std::optional<std::string>();
                }
                return corvex::unexpected(std::string("unexpected end of input in a header"));
            }
        }
    }

    corvex::expected<std::optional<std::string>, std::string> read_body(std::size_t length) {
        std::string body;
        // Reserves at most one chunk: a declared length of 1 GiB reserves 64 KiB and grows only
        // with the bytes that arrive.
        body.reserve(std::min(length, READ_CHUNK));
        while (true) {
            // Takes what is buffered, up to the bytes still missing; bytes beyond the body stay in
            // the buffer for the next header.
            const std::size_t take = std::min(length - body.size(), buffer_.size() - pos_);
            body.append(buffer_, pos_, take);
            pos_ += take;
            // A zero length returns an empty body at once, without reading.
            if (body.size() == length) {
                return std::optional<std::string>(std::move(body));
            }
            auto got = fill();
            if (!got) {
                return corvex::unexpected(std::move(got).error());
            }
            if (*got == 0) {
                return corvex::unexpected(std::string("unexpected end of input in a message body"));
            }
        }
    }

    // Reads one chunk after the unread bytes; gives the bytes read, 0 at end.
    corvex::expected<std::size_t, std::string> fill() {
        // Drops the consumed bytes first, so the buffer holds only unread ones, from offset 0.
        if (pos_ > 0) {
            buffer_.erase(0, pos_);
            pos_ = 0;
        }
        const std::size_t old = buffer_.size();
        // Grows by a chunk to read into, then shrinks back below to the bytes actually read.
        buffer_.resize(old + READ_CHUNK);
        ssize_t got = 0;
        // A read interrupted by a signal is retried.
        do {
            got = ::read(fd_, buffer_.data() + old, READ_CHUNK);
        } while (got < 0 && errno == EINTR);
        const int error = errno;
        buffer_.resize(old + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        if (got < 0) {
            return corvex::unexpected(system_error_text(error));
        }
        return static_cast<std::size_t>(got);
    }

    int fd_;
    std::string buffer_;
    std::size_t pos_ = 0;
};

// A DOM builder that keeps the parser's error text instead of throwing.
class DomBuilder : public nlohmann::detail::json_sax_dom_parser<json> {
public:
    // The false makes the base parser report errors through parse_error rather than throw.
    explicit DomBuilder(json& result) : json_sax_dom_parser(result, false) {}
    // Keeps the library's worded error and returns false, which stops the parse.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        message = error.what();
        return false;
    }
    std::string message;
};

// The fast reader takes the common shapes; nlohmann reads the rest and words
// the errors.
corvex::expected<json, std::string> parse_payload(const std::string& payload) {
    // When the fast reader gives nothing, nlohmann parses the same text again, both to take the
    // shapes the fast reader does not and to word the error.
    if (auto fast = read_json(payload)) {
        return std::move(*fast);
    }
    json value;
    DomBuilder builder(value);
    // A failed parse without a recorded message still fails, with a generic text.
    if (!json::sax_parse(payload, &builder) || !builder.message.empty()) {
        return corvex::unexpected(builder.message.empty() ? std::string("invalid JSON")
                                                          : builder.message);
    }
    return value;
}

// Where the threads leave their failures; shared so that detached threads
// outlive their handle safely.
struct Outcome {
    std::optional<std::string> reader_error;
    std::optional<std::string> writer_error;
};

// Decodes one message per frame and sends it on. Any framing, JSON or message-shape failure is
// recorded in `outcome` and ends the thread; a clean end of input ends it with no error.
void run_reader(int fd, Sender<Message> incoming, std::shared_ptr<Outcome> outcome) {
    FrameReader reader(fd);
    while (true) {
        auto payload = reader.next();
        if (!payload) {
            outcome->reader_error = std::move(payload).error();
            return;
        }
        if (!*payload) {
            return;
        }
        auto value = parse_payload(**payload);
        if (!value) {
            outcome->reader_error =
                "malformed LSP payload `" + excerpt(**payload) + "`: " + value.error();
            return;
        }
        auto message = message_from_json(std::move(*value));
        if (!message) {
            outcome->reader_error =
                "malformed LSP payload `" + excerpt(**payload) + "`: " + message.error();
            return;
        }
        // Swapping with an empty string frees the capacity, which clear() would keep.
        std::string().swap(**payload); // the raw text is not needed once decoded
        const auto* notification = std::get_if<Notification>(&*message);
        const bool is_exit = notification != nullptr && notification->method == "exit";
        // The reader stops once a send fails, and right after forwarding `exit`, reading nothing
        // past it.
        if (!incoming.send(std::move(*message)) || is_exit) {
            return;
        }
    }
}

// Frames and writes one message. Params given as text are written from where
// they lie, between the envelope's head and its closing brace.
bool write_message(int fd, Message message, int& error) {
    // Requests, responses and notifications with parsed params are serialized whole; only a
    // notification with params text takes the path below.
    auto* notification = std::get_if<Notification>(&message);
    if (notification == nullptr || notification->params_text.empty()) {
        const std::string body = dump_json(message_to_json(std::move(message)));
        const std::string header = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        return write_all(fd, header, error) && write_all(fd, body, error);
    }
    std::string head = R"({"jsonrpc":"2.0","method":)";
    append_json_string(head, notification->method);
    head += R"(,"params":)";
    const std::string_view params = notification->params_text;
    // The length counts the head, the params text and the closing brace, but not the header
    // prepended after: a 69-byte head with params `{}` gives 69 + 2 + 1 = 72.
    const std::size_t length = head.size() + params.size() + 1;
    head.insert(0, "Content-Length: " + std::to_string(length) + "\r\n\r\n");
    // Three writes, so the params text, which may be large, is never copied into one body.
    return write_all(fd, head, error) && write_all(fd, params, error) && write_all(fd, "}", error);
}

// Writes messages in the order they were sent until the channel yields none; the first failed
// write is recorded and ends the thread.
void run_writer(int fd, Receiver<Message> outgoing, std::shared_ptr<Outcome> outcome) {
    // A closed output must give EPIPE here, not end the process.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    // The mask is per thread, so only this thread's writes have SIGPIPE blocked.
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    while (auto message = outgoing.recv()) {
        int error = 0;
        if (!write_message(fd, std::move(*message), error)) {
            outcome->writer_error = system_error_text(error);
            return;
        }
    }
}

json id_to_json(const RequestId& id) {
    return std::visit([](const auto& value) { return json(value); }, id);
}

corvex::expected<RequestId, std::string> id_from_json(const json& value) {
    // An unsigned value above the int64 maximum, such as 2^63, is refused rather than wrapped to a
    // negative id.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return corvex::unexpected(std::string("id out of range"));
        }
        return RequestId(static_cast<std::int64_t>(number));
    }
    if (value.is_number_integer()) {
        return RequestId(value.get<std::int64_t>());
    }
    if (value.is_string()) {
        return RequestId(value.get<std::string>());
    }
    return corvex::unexpected(std::string("invalid id: expected an integer or a string"));
}

// Moves a member out of an object; null when absent.
json take_member(json& object, const char* name) {
    // The member is moved out rather than copied, so large params are not duplicated; the object
    // keeps the key.
    auto it = object.find(name);
    if (it == object.end()) {
        return nullptr;
    }
    return std::move(*it);
}

// Appends one "name":value pair, with a comma before all but the first; the value is dumped with
// the excerpt limit so failure texts stay bounded.
void append_field(std::string& out, std::string_view name, const json& value, bool first) {
    if (!first) {
        out += ',';
    }
    out += '"';
    out += name;
    out += "\":";
    out += dump_json(value, EXCERPT_LIMIT);
}

void append_id(std::string& out, const RequestId& id) {
    append_field(out, "id", id_to_json(id), true);
}

} // namespace

// Loops because write may take only part of the bytes; interrupted writes are retried and any
// other failure leaves errno in `error`.
bool write_all(int fd, std::string_view bytes, int& error) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The outcome is created with the state and each thread gets its own reference, so the threads can
// still write to it after the handle is gone.
struct IoThreads::State {
    std::thread reader;
    std::thread writer;
    std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
};

struct TransportAccess {
    // Gives an IoThreads its state from outside the class; open_transport builds its handle this
    // way.
    static IoThreads make(std::unique_ptr<IoThreads::State> state) {
        IoThreads threads;
        threads.state_ = std::move(state);
        return threads;
    }
};

IoThreads::IoThreads() = default;
IoThreads::IoThreads(IoThreads&&) noexcept = default;

// Assigning over a live handle detaches its threads, as destruction does, so they run on unjoined;
// the Outcome they write to stays alive through their own references.
IoThreads& IoThreads::operator=(IoThreads&& other) noexcept {
    if (this != &other) {
        if (state_) {
            for (std::thread* thread : {&state_->reader, &state_->writer}) {
                if (thread->joinable()) {
                    thread->detach();
                }
            }
        }
        state_ = std::move(other.state_);
    }
    return *this;
}

// Detaches rather than joins, so dropping a handle never waits on a thread that may be blocked in
// read or write.
IoThreads::~IoThreads() {
    if (state_) {
        for (std::thread* thread : {&state_->reader, &state_->writer}) {
            if (thread->joinable()) {
                thread->detach();
            }
        }
    }
}

// Waits for both threads, so it returns only after the reader has stopped and the writer has
// drained its channel; an empty handle succeeds at once.
corvex::expected<void, std::string> IoThreads::join() {
    if (!state_) {
        return {};
    }
    for (std::thread* thread : {&state_->reader, &state_->writer}) {
        if (thread->joinable()) {
            thread->join();
        }
    }
    if (state_->outcome->reader_error) {
        return corvex::unexpected(*state_->outcome->reader_error);
    }
    if (state_->outcome->writer_error) {
        return corvex::unexpected(*state_->outcome->writer_error);
    }
    return {};
}

// Starts both threads at once; the reader's sender and the writer's receiver move into the
// threads, and the other two ends become the Connection.
Transport open_transport(int input_fd, int output_fd) {
    auto [incoming_sender, incoming_receiver] = make_channel<Message>();
    auto [outgoing_sender, outgoing_receiver] = make_channel<Message>();
    auto state = std::make_unique<IoThreads::State>();
    state->reader = std::thread(run_reader, input_fd, std::move(incoming_sender), state->outcome);
    state->writer =
        std::thread(run_writer, output_fd, std::move(outgoing_receiver), state->outcome);
    return Transport{Connection{std::move(outgoing_sender), std::move(incoming_receiver)},
                     TransportAccess::make(std::move(state))};
}

corvex::expected<nlohmann::json, std::string> initialize(Connection& connection,
                                                         nlohmann::json result) {
    // Before `initialize`, each other request is answered with -32002 and other notifications are
    // dropped; `exit`, a response or the end of the channel ends the handshake with an error.
    std::optional<Request> initialize_request;
    while (!initialize_request) {
        std::optional<Message> message = connection.receiver.recv();
        if (!message) {
            return corvex::unexpected(std::string("disconnected channel"));
        }
        if (auto* request = std::get_if<Request>(&*message)) {
            if (request->method == "initialize") {
                initialize_request = std::move(*request);
                continue;
            }
            std::string text = "expected initialize request, got " + render_message(*message);
            Response answer{std::move(request->id), nullptr,
                            ResponseError{-32002, std::move(text)}};
            if (auto sent = connection.sender.send(std::move(answer)); !sent) {
                return corvex::unexpected(std::move(sent.error()));
            }
            continue;
        }
        const auto* notification = std::get_if<Notification>(&*message);
        // A null notification here means the message was a response.
        if (notification == nullptr || notification->method == "exit") {
            return corvex::unexpected("expected initialize request, got " +
                                      render_message(*message));
        }
    }
    if (auto sent = connection.sender.send(
            Response{std::move(initialize_request->id), std::move(result), std::nullopt});
        !sent) {
        return corvex::unexpected(std::move(sent.error()));
    }
    // Only the very next message is looked at: anything but `initialized`, even a request, fails
    // the handshake.
    std::optional<Message> next = connection.receiver.recv();
    if (!next) {
        return corvex::unexpected(std::string("disconnected channel"));
    }
    const auto* notification = std::get_if<Notification>(&*next);
    if (notification == nullptr || notification->method != "initialized") {
        return corvex::unexpected("expected initialized notification, got: " +
                                  render_message(*next));
    }
    return std::move(initialize_request->params);
}

// Passes back any request other than `shutdown` untouched. For `shutdown` it answers null, then
// gives an empty optional only if the next message, within `timeout`, is `exit`; a timeout, a
// closed channel or any other message is an error.
corvex::expected<std::optional<Request>, std::string>
handle_shutdown(Connection& connection, Request request, std::chrono::milliseconds timeout) {
    if (request.method != "shutdown") {
        return std::optional<Request>(std::move(request));
    }
    if (auto sent = connection.sender.send(Response{std::move(request.id), nullptr, std::nullopt});
        !sent) {
        return corvex::unexpected(std::move(sent.error()));
    }
    auto next = connection.receiver.recv_timeout(timeout);
    if (!next) {
        return corvex::unexpected(std::string(next.error() == RecvError::Timeout
                                                  ? "timed out waiting for exit notification"
                                                  : "channel disconnected waiting for exit "
                                                    "notification"));
    }
    const auto* notification = std::get_if<Notification>(&*next);
    if (notification == nullptr || notification->method != "exit") {
        return corvex::unexpected("unexpected message during shutdown: " + render_message(*next));
    }
    return std::optional<Request>();
}

// Renders a message for failure texts as compact JSON-like text, each value bounded by the excerpt
// limit; params text is shown through excerpt, without parsing it.
std::string render_message(const Message& message) {
    std::string out = "{";
    if (const auto* request = std::get_if<Request>(&message)) {
        append_id(out, request->id);
        append_field(out, "method", json(request->method), false);
        append_field(out, "params", request->params, false);
    } else if (const auto* notification = std::get_if<Notification>(&message)) {
        append_field(out, "method", json(notification->method), true);
        if (notification->params_text.empty()) {
            append_field(out, "params", notification->params, false);
        } else {
            out += ",\"params\":";
            out += excerpt(notification->params_text);
        }
    } else {
        const auto& response = std::get<Response>(message);
        if (response.id) {
            append_id(out, *response.id);
        } else {
            append_field(out, "id", nullptr, true);
        }
        if (response.error) {
            out += ",\"error\":{";
            append_field(out, "code", json(response.error->code), true);
            append_field(out, "message", json(response.error->message), false);
            out += '}';
        } else {
            append_field(out, "result", response.result, false);
        }
    }
    out += '}';
    return out;
}

// Serializes `value` compactly without recursion, walking containers with an explicit stack. With
// limit npos the whole value is written; otherwise the walk stops once the text reaches `limit`
// bytes, and the text is cut and ended with an ellipsis.
std::string dump_json(const nlohmann::json& value, std::size_t limit) {
    // One open container: where it is, the next element to write, and whether that element is its
    // first, which takes no comma.
    struct Frame {
        const json* container;
        json::const_iterator next;
        bool first;
    };
    std::string out;
    std::vector<Frame> stack;
    const auto scalar = [&](const json& item) {
        switch (item.type()) {
        case json::value_t::string: {
            std::string_view text = item.get_ref<const std::string&>();
            // Strings, and object keys below, are cut before quoting, so a huge string is never
            // copied whole into a bounded text.
            if (limit != std::string::npos && text.size() > limit) {
                text = text.substr(0, utf8_cut(text, limit));
            }
            append_json_string(out, text);
            break;
        }
        case json::value_t::number_integer:
            append_json_number(out, item.get<std::int64_t>());
            break;
        case json::value_t::number_unsigned:
            append_json_number(out, item.get<std::uint64_t>());
            break;
        case json::value_t::boolean:
            out += item.get<bool>() ? "true" : "false";
            break;
        case json::value_t::null:
        case json::value_t::discarded:
            out += "null";
            break;
        default: // floating-point and binary values, which are rare here
            out += item.dump(-1, ' ', false, json::error_handler_t::replace);
            break;
        }
    };
    const auto open = [&](const json& item) {
        if (item.is_object() || item.is_array()) {
            out += item.is_object() ? '{' : '[';
            stack.push_back(Frame{&item, item.cbegin(), true});
        } else {
            scalar(item);
        }
    };
    open(value);
    // A limited walk stops as soon as the text reaches the limit, leaving frames open; an
    // unlimited one ends only when every container is closed.
    while (!stack.empty() && out.size() < limit) {
        Frame& frame = stack.back();
        if (frame.next == frame.container->cend()) {
            out += frame.container->is_object() ? '}' : ']';
            stack.pop_back();
            continue;
        }
        if (!frame.first) {
            out += ',';
        }
        frame.first = false;
        // Advances the iterator before descending, so the frame resumes at the following element
        // once the child is closed.
        const auto current = frame.next++;
        if (frame.container->is_object()) {
            std::string_view key = current.key();
            if (limit != std::string::npos && key.size() > limit) {
                key = key.substr(0, utf8_cut(key, limit));
            }
            append_json_string(out, key);
            out += ':';
        }
        open(*current); // may grow the stack: `frame` is not used after this
    }
    // Cuts when the text went past the limit or a limited walk stopped early. With limit 256, a
    // lone 300-byte string is cut to 256 bytes, quoted to 258, then cut back to 256 bytes and
    // given the ellipsis.
    if (out.size() > limit || (limit != std::string::npos && !stack.empty())) {
        out.resize(utf8_cut(out, limit));
        out += "…";
    }
    return out;
}

// Builds the JSON-RPC envelope; null params are left out of requests and notifications, and a
// response carries either its error or its result, with a null id when it has none.
nlohmann::json message_to_json(Message message) {
    json out = json::object();
    out["jsonrpc"] = "2.0";
    if (auto* request = std::get_if<Request>(&message)) {
        out["id"] = id_to_json(request->id);
        out["method"] = std::move(request->method);
        if (!request->params.is_null()) {
            out["params"] = std::move(request->params);
        }
    } else if (auto* notification = std::get_if<Notification>(&message)) {
        out["method"] = std::move(notification->method);
        if (!notification->params_text.empty()) {
            // Params text is parsed back without exceptions to build the value.
            out["params"] = json::parse(notification->params_text, nullptr, false);
        } else if (!notification->params.is_null()) {
            out["params"] = std::move(notification->params);
        }
    } else {
        auto& response = std::get<Response>(message);
        out["id"] = response.id ? id_to_json(*response.id) : json(nullptr);
        if (response.error) {
            out["error"] = json{{"code", response.error->code},
                                {"message", std::move(response.error->message)}};
        } else {
            out["result"] = std::move(response.result);
        }
    }
    return out;
}

corvex::expected<Message, std::string> message_from_json(nlohmann::json value) {
    if (!value.is_object()) {
        return corvex::unexpected(std::string("expected a JSON-RPC message object"));
    }
    // A `method` makes a request or a notification, told apart by whether an `id` member exists;
    // an object without `method` is taken as a response.
    if (value.contains("method")) {
        const json& method = value["method"];
        if (!method.is_string()) {
            return corvex::unexpected(std::string("invalid method: expected a string"));
        }
        std::string name = method.get<std::string>();
        json params = take_member(value, "params");
        // A present id, even null, makes a request, and then it must be an integer or a string.
        if (!value.contains("id")) {
            return Message(Notification{std::move(name), std::move(params)});
        }
        auto id = id_from_json(value["id"]);
        if (!id) {
            return corvex::unexpected(std::move(id).error());
        }
        return Message(Request{std::move(*id), std::move(name), std::move(params)});
    }
    // Anything else is a response. The server drops responses unread, so
    // their shape is taken as it comes: an odd one must not end the run.
    Response response;
    // An unreadable id is left empty instead of failing.
    if (value.contains("id") && !value["id"].is_null()) {
        if (auto id = id_from_json(value["id"])) {
            response.id = std::move(*id);
        }
    }
    if (value.contains("error")) {
        const json& error = value["error"];
        ResponseError read;
        // Code and message are each taken only when well typed; otherwise ResponseError's own
        // values stay.
        if (error.is_object() && error.contains("code") && error["code"].is_number_integer()) {
            read.code = error["code"].get<std::int32_t>();
        }
        if (error.is_object() && error.contains("message") && error["message"].is_string()) {
            read.message = error["message"].get<std::string>();
        }
        response.error = std::move(read);
    } else {
        response.result = take_member(value, "result");
    }
    return Message(std::move(response));
}

} // namespace corvex::server
