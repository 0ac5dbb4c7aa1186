#include "transport.h"

#include "corvex/util/fd_write.h"
#include "json_text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace corvex::wire {

namespace {

// Payloads above this are refused before any of their bytes are read.
constexpr std::uint64_t MAX_CONTENT_LENGTH = std::uint64_t{1} << 30;
// No header line of the base protocol comes near this; a longer one is refused
// rather than buffered without bound.
constexpr std::size_t MAX_HEADER_LINE = 8192;
constexpr std::size_t READ_CHUNK = 64 * 1024;
// How long threads left behind wait for the writer to finish the messages it
// has taken. A write takes this long only when the editor has stopped reading
// our output; the bound is for that case alone, so that a blocked editor
// cannot hold the process forever.
constexpr std::chrono::seconds BLOCKED_OUTPUT_LIMIT{5};

std::string system_error_text(int error) {
    return std::strerror(error);
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::optional<std::uint64_t> parse_length(std::string_view text) {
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
        std::optional<std::uint64_t> length;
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
            if (header.empty()) {
                break;
            }
            const auto colon = header.find(':');
            if (colon == std::string_view::npos) {
                return corvex::unexpected("malformed header: " + corvex::json::excerpt(header));
            }
            if (equals_ignoring_case(trim(header.substr(0, colon)), "Content-Length")) {
                length = parse_length(trim(header.substr(colon + 1)));
                if (!length || *length > MAX_CONTENT_LENGTH) {
                    return corvex::unexpected("malformed header: " + corvex::json::excerpt(header));
                }
            }
        }
        if (!length) {
            return corvex::unexpected(std::string("no Content-Length"));
        }
        return read_body(static_cast<std::size_t>(*length));
    }

private:
    // One header line without its line end; none at the end of input when
    // `at_start` and nothing was read.
    corvex::expected<std::optional<std::string>, std::string> read_line(bool at_start) {
        std::size_t scanned = pos_;
        while (true) {
            const auto feed = buffer_.find('\n', scanned);
            if (feed != std::string::npos) {
                std::string line = buffer_.substr(pos_, feed - pos_);
                pos_ = feed + 1;
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                return std::optional<std::string>(std::move(line));
            }
            const std::size_t unread = buffer_.size() - pos_; // fill() may move the bytes
            if (unread > MAX_HEADER_LINE) {
                return corvex::unexpected(
                    "malformed header: " +
                    corvex::json::excerpt(std::string_view(buffer_).substr(pos_)));
            }
            auto got = fill();
            scanned = pos_ + unread;
            if (!got) {
                return corvex::unexpected(std::move(got).error());
            }
            if (*got == 0) {
                if (at_start && pos_ == buffer_.size()) {
                    return std::optional<std::string>();
                }
                return corvex::unexpected(std::string("unexpected end of input in a header"));
            }
        }
    }

    corvex::expected<std::optional<std::string>, std::string> read_body(std::size_t length) {
        std::string body;
        body.reserve(std::min(length, READ_CHUNK));
        while (true) {
            const std::size_t take = std::min(length - body.size(), buffer_.size() - pos_);
            body.append(buffer_, pos_, take);
            pos_ += take;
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
        if (pos_ > 0) {
            buffer_.erase(0, pos_);
            pos_ = 0;
        }
        const std::size_t old = buffer_.size();
        buffer_.resize(old + READ_CHUNK);
        ssize_t got = 0;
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

// Where the threads leave their failures, and how many messages the writer
// is done with; shared so that detached threads outlive their handle safely.
struct Outcome {
    std::optional<std::string> reader_error;
    std::optional<std::string> writer_error;

    std::mutex mutex;
    std::condition_variable changed;
    std::size_t finished = 0; // messages taken and then written whole, or failed

    void finish_one() {
        {
            std::lock_guard lock(mutex);
            ++finished;
        }
        changed.notify_all();
    }
};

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
        auto message = decode_message(**payload);
        if (!message) {
            outcome->reader_error = std::move(message).error();
            return;
        }
        std::string().swap(**payload); // the raw text is not needed once decoded
        const auto* notification = std::get_if<Notification>(&*message);
        const bool is_exit = notification != nullptr && notification->method == "exit";
        if (!incoming.send(std::move(*message)) || is_exit) {
            return;
        }
    }
}

// Frames and writes one message in one writev: an exit of the process can no
// longer fall between a header and its body written apart.
bool write_message(int fd, Message message, int& error) {
    const EncodedMessage body = encode_message(std::move(message));
    const std::string header = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    return util::write_all(fd, {header, body.head, body.params_text, body.tail}, error);
}

void run_writer(int fd, Receiver<Message> outgoing, std::shared_ptr<Outcome> outcome) {
    // A closed output must give EPIPE here, not end the process.
    const util::SigpipeBlocked no_sigpipe;
    while (auto message = outgoing.recv()) {
        int error = 0;
        const bool written = write_message(fd, std::move(*message), error);
        if (!written) {
            outcome->writer_error = system_error_text(error);
        }
        outcome->finish_one();
        if (!written) {
            return;
        }
    }
}

} // namespace

struct IoThreads::State {
    std::thread reader;
    std::thread writer;
    std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
    TakenCount<Message> taken; // messages the writer has taken from the outgoing channel
};

struct TransportAccess {
    static IoThreads make(std::unique_ptr<IoThreads::State> state) {
        IoThreads threads;
        threads.state_ = std::move(state);
        return threads;
    }
};

IoThreads::IoThreads() = default;
IoThreads::IoThreads(IoThreads&&) noexcept = default;

IoThreads& IoThreads::operator=(IoThreads&& other) noexcept {
    if (this != &other) {
        leave_behind();
        state_ = std::move(other.state_);
    }
    return *this;
}

IoThreads::~IoThreads() {
    leave_behind();
}

void IoThreads::leave_behind() noexcept {
    if (!state_) {
        return;
    }
    if (state_->writer.joinable()) {
        // Threads are left behind when the run fails, and the process then
        // ends at once: every message the writer has taken so far (the answer
        // to `shutdown`, say) is written whole first. The count is read under
        // the channel's lock, so every send that has returned is in it.
        const std::size_t taken = state_->taken.get();
        Outcome& outcome = *state_->outcome;
        std::unique_lock lock(outcome.mutex);
        outcome.changed.wait_for(lock, BLOCKED_OUTPUT_LIMIT,
                                 [&] { return outcome.finished >= taken; });
    }
    for (std::thread* thread : {&state_->reader, &state_->writer}) {
        if (thread->joinable()) {
            thread->detach();
        }
    }
}

Status IoThreads::join() {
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

corvex::expected<Transport, std::string> open_transport(int input_fd, int output_fd) {
    auto [incoming_sender, incoming_receiver] = make_channel<Message>();
    auto [outgoing_sender, outgoing_receiver] = make_channel<Message>();
    auto state = std::make_unique<IoThreads::State>();
    state->taken = outgoing_receiver.taken_count();
    // The writer first: if the reader then cannot start, closing the outgoing
    // channel ends the writer and it is joined before the failure is given.
    try {
        state->writer =
            std::thread(run_writer, output_fd, std::move(outgoing_receiver), state->outcome);
    } catch (const std::system_error& error) {
        return corvex::unexpected("cannot start the writer thread: " + std::string(error.what()));
    }
    try {
        state->reader =
            std::thread(run_reader, input_fd, std::move(incoming_sender), state->outcome);
    } catch (const std::system_error& error) {
        outgoing_sender.reset();
        state->writer.join();
        return corvex::unexpected("cannot start the reader thread: " + std::string(error.what()));
    }
    return Transport{Connection{std::move(outgoing_sender), std::move(incoming_receiver)},
                     TransportAccess::make(std::move(state))};
}

} // namespace corvex::wire
