// A transport over two pipes for tests that play the editor, and helpers to
// write its messages.
#pragma once

#include "transport.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace corvex::wire {

inline std::string frame(const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A JSON text of `depth` nested arrays.
inline std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

inline nlohmann::json request(nlohmann::json id, const char* method,
                              nlohmann::json params = nullptr) {
    nlohmann::json message = {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"method", method}};
    if (!params.is_null()) {
        message["params"] = std::move(params);
    }
    return message;
}

inline nlohmann::json notification(const char* method) {
    return {{"jsonrpc", "2.0"}, {"method", method}, {"params", nlohmann::json::object()}};
}

// A transport over two pipes: the test plays the editor, writing `input` and
// reading `output`.
class Piped {
public:
    Piped() {
        if (::pipe2(input_, O_CLOEXEC) != 0 || ::pipe2(output_, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        auto opened = open_transport(input_[0], output_[1]);
        if (!opened) {
            throw std::runtime_error(opened.error());
        }
        transport_ = std::move(*opened);
    }
    Piped(const Piped&) = delete;
    Piped& operator=(const Piped&) = delete;
    ~Piped() {
        (void)finish();
        for (int fd : {input_[0], output_[0], output_[1]}) {
            ::close(fd);
        }
    }

    void write_raw(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t written = ::write(input_[1], bytes.data(), bytes.size());
            ASSERT_GT(written, 0);
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
    }
    void send(const nlohmann::json& message) { write_raw(frame(message.dump())); }
    void close_input() {
        if (input_[1] >= 0) {
            ::close(input_[1]);
            input_[1] = -1;
        }
    }
    void close_output_reader() {
        ::close(output_[0]);
        output_[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }

    // The next delivered message; fails the test on a closed channel or after
    // five seconds.
    Message receive() {
        auto message = connection().receiver.recv_timeout(std::chrono::milliseconds(5000));
        if (!message) {
            ADD_FAILURE() << (message.error() == RecvError::Closed ? "closed" : "timed out");
            return Notification{"<none>", nullptr};
        }
        return std::move(*message);
    }

    // The next frame that the writer thread wrote, parsed.
    nlohmann::json read_output() {
        while (true) {
            const auto header_end = buffer_.find("\r\n\r\n");
            if (header_end != std::string::npos) {
                const std::size_t length =
                    std::stoul(buffer_.substr(std::strlen("Content-Length: ")));
                if (buffer_.size() >= header_end + 4 + length) {
                    nlohmann::json value =
                        nlohmann::json::parse(buffer_.substr(header_end + 4, length));
                    buffer_.erase(0, header_end + 4 + length);
                    return value;
                }
            }
            pollfd ready{output_[0], POLLIN, 0};
            char chunk[4096];
            ssize_t got = 0;
            if (::poll(&ready, 1, 5000) != 1 ||
                (got = ::read(output_[0], chunk, sizeof chunk)) <= 0) {
                ADD_FAILURE() << "no output";
                return nullptr;
            }
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // The bytes that the writer thread has written so far and not yet read,
    // without waiting for more.
    std::string output_now() {
        while (true) {
            pollfd ready{output_[0], POLLIN, 0};
            char chunk[65536];
            ssize_t got = 0;
            if (::poll(&ready, 1, 0) != 1 || (got = ::read(output_[0], chunk, sizeof chunk)) <= 0) {
                return std::exchange(buffer_, {});
            }
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // Sets the output pipe's capacity, so that a message up to that size is
    // written whole without the test reading.
    void set_output_capacity(int bytes) {
        if (::fcntl(output_[1], F_SETPIPE_SZ, bytes) < bytes) {
            throw std::runtime_error("F_SETPIPE_SZ");
        }
    }

    // Closes the input, releases the channels and joins the threads.
    corvex::Status finish() {
        if (joined_) {
            return {};
        }
        joined_ = true;
        close_input();
        transport_.connection = Connection{};
        return transport_.io_threads.join();
    }

    Connection& connection() { return transport_.connection; }
    IoThreads& io_threads() { return transport_.io_threads; }

private:
    int input_[2] = {-1, -1};
    int output_[2] = {-1, -1};
    Transport transport_;
    std::string buffer_;
    bool joined_ = false;
};

} // namespace corvex::wire
