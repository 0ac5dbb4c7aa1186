#include "lsp_client.h"

#include "transport.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <map>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace corvex::server {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string errno_text(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Two pipe ends, closed unless handed over.
struct Pipe {
    int fds[2] = {-1, -1};
    ~Pipe() {
        close_fd(fds[0]);
        close_fd(fds[1]);
    }
    bool open() { return ::pipe2(fds, O_CLOEXEC) == 0; }
    int take(int index) { return std::exchange(fds[index], -1); }
};

// Writes all bytes; a closed pipe gives EPIPE instead of ending the process.
bool write_to_child(int fd, std::string_view bytes, int& error) {
    sigset_t pipe_signal;
    sigset_t old;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
    const bool ok = write_all(fd, bytes, error);
    if (!ok && error == EPIPE) {
        // Consume the pending signal before unblocking it.
        const timespec zero{0, 0};
        sigtimedwait(&pipe_signal, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

int decode_status(int raw) {
    if (WIFEXITED(raw)) {
        return WEXITSTATUS(raw);
    }
    if (WIFSIGNALED(raw)) {
        return 128 + WTERMSIG(raw);
    }
    return -1;
}

// Reads what is available on `fd` into `out`; false at end of output.
bool drain(int& fd, std::string& out) {
    char chunk[65536];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) {
        out.append(chunk, static_cast<std::size_t>(got));
        return true;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        return true;
    }
    close_fd(fd);
    return false;
}

// A complete framed message at the front of `buffer`: its payload, removed
// from the buffer; none when more bytes are needed; an error for bad framing.
corvex::expected<std::optional<std::string>, std::string> take_frame(std::string& buffer) {
    const auto header_end = buffer.find("\r\n\r\n");
    if (header_end == std::string::npos) {
        return std::optional<std::string>();
    }
    const std::string_view headers(buffer.data(), header_end);
    const std::string_view key = "Content-Length:";
    const auto at = headers.find(key);
    if (at == std::string_view::npos) {
        return corvex::unexpected("no Content-Length in `" + std::string(headers) + "`");
    }
    std::size_t length = 0;
    std::size_t i = at + key.size();
    while (i < headers.size() && headers[i] == ' ') {
        ++i;
    }
    while (i < headers.size() && headers[i] >= '0' && headers[i] <= '9') {
        length = length * 10 + static_cast<std::size_t>(headers[i] - '0');
        ++i;
    }
    const std::size_t body_start = header_end + 4;
    if (buffer.size() < body_start + length) {
        return std::optional<std::string>();
    }
    std::string payload = buffer.substr(body_start, length);
    buffer.erase(0, body_start + length);
    return std::optional<std::string>(std::move(payload));
}

} // namespace

corvex::expected<LspClient, std::string> LspClient::spawn(const std::filesystem::path& binary,
                                                          SpawnOptions options) {
    Pipe in;
    Pipe out;
    Pipe err;
    if (!in.open() || !out.open() || !err.open()) {
        return corvex::unexpected(errno_text("pipe", errno));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.fds[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.fds[1], STDERR_FILENO);
    if (options.working_directory) {
        posix_spawn_file_actions_addchdir_np(&actions, options.working_directory->c_str());
    }

    std::vector<std::string> arguments;
    arguments.push_back(binary.string());
    arguments.insert(arguments.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    // The parent's environment with the requested entries set or replaced.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string_view::npos) {
            variables[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
        }
    }
    for (auto& [name, value] : options.environment) {
        variables[name] = value;
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : variables) {
        entries.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& entry : entries) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return corvex::unexpected(errno_text("posix_spawn", spawned));
    }

    LspClient client;
    client.pid_ = pid;
    client.stdin_fd_ = in.take(1);
    client.stdout_fd_ = out.take(0);
    client.stderr_fd_ = err.take(0);
    return client;
}

LspClient::LspClient(LspClient&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stderr_fd_(std::exchange(other.stderr_fd_, -1)),
      stdout_buffer_(std::move(other.stdout_buffer_)), stderr_(std::move(other.stderr_)),
      pending_(std::move(other.pending_)), exit_status_(other.exit_status_) {}

LspClient& LspClient::operator=(LspClient&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = std::exchange(other.pid_, -1);
        stdin_fd_ = std::exchange(other.stdin_fd_, -1);
        stdout_fd_ = std::exchange(other.stdout_fd_, -1);
        stderr_fd_ = std::exchange(other.stderr_fd_, -1);
        stdout_buffer_ = std::move(other.stdout_buffer_);
        stderr_ = std::move(other.stderr_);
        pending_ = std::move(other.pending_);
        exit_status_ = other.exit_status_;
    }
    return *this;
}

LspClient::~LspClient() {
    release();
}

void LspClient::release() {
    close_fd(stdin_fd_);
    close_fd(stdout_fd_);
    close_fd(stderr_fd_);
    if (pid_ > 0 && !exit_status_) {
        ::kill(pid_, SIGKILL);
        int raw = 0;
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
}

corvex::expected<void, std::string> LspClient::send_raw(std::string_view bytes) {
    if (stdin_fd_ < 0) {
        return corvex::unexpected(std::string("standard input is closed"));
    }
    int error = 0;
    if (!write_to_child(stdin_fd_, bytes, error)) {
        return corvex::unexpected(errno_text("write", error));
    }
    return {};
}

corvex::expected<void, std::string> LspClient::send_json(const nlohmann::json& message) {
    const std::string body = message.dump();
    return send_raw("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

corvex::expected<void, std::string>
LspClient::send_request(nlohmann::json id, std::string_view method, nlohmann::json params) {
    json message = json::object();
    message["jsonrpc"] = "2.0";
    message["id"] = std::move(id);
    message["method"] = method;
    if (!params.is_null()) {
        message["params"] = std::move(params);
    }
    return send_json(message);
}

corvex::expected<void, std::string> LspClient::send_notification(std::string_view method,
                                                                 nlohmann::json params) {
    json message = json::object();
    message["jsonrpc"] = "2.0";
    message["method"] = method;
    if (!params.is_null()) {
        message["params"] = std::move(params);
    }
    return send_json(message);
}

void LspClient::close_stdin() {
    close_fd(stdin_fd_);
}

int LspClient::pump_outputs(int timeout_ms, bool& got_stdout) {
    got_stdout = false;
    pollfd fds[2];
    nfds_t count = 0;
    if (stdout_fd_ >= 0) {
        fds[count++] = pollfd{stdout_fd_, POLLIN, 0};
    }
    if (stderr_fd_ >= 0) {
        fds[count++] = pollfd{stderr_fd_, POLLIN, 0};
    }
    const int ready = ::poll(fds, count, timeout_ms);
    for (nfds_t i = 0; i < count && ready > 0; ++i) {
        if (fds[i].revents == 0) {
            continue;
        }
        if (fds[i].fd == stdout_fd_) {
            drain(stdout_fd_, stdout_buffer_);
            got_stdout = true;
        } else {
            drain(stderr_fd_, stderr_);
        }
    }
    return ready;
}

bool LspClient::fill(Clock::time_point deadline, std::string& error) {
    while (true) {
        if (stdout_fd_ < 0) {
            error = "end of output";
            return false;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            error = "timed out";
            return false;
        }
        bool got_stdout = false;
        if (pump_outputs(static_cast<int>(left.count()), got_stdout) < 0 && errno != EINTR) {
            error = errno_text("poll", errno);
            return false;
        }
        if (got_stdout) {
            return true;
        }
    }
}

corvex::expected<nlohmann::json, std::string>
LspClient::read_message(std::chrono::milliseconds timeout) {
    if (!pending_.empty()) {
        json message = std::move(pending_.front());
        pending_.erase(pending_.begin());
        return message;
    }
    auto payload = read_payload(timeout);
    if (!payload) {
        return corvex::unexpected(std::move(payload).error());
    }
    json message = json::parse(*payload, nullptr, false);
    if (message.is_discarded()) {
        return corvex::unexpected("invalid JSON from the server: " + *payload);
    }
    return message;
}

corvex::expected<std::string, std::string>
LspClient::read_payload(std::chrono::milliseconds timeout) {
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
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        if (!pending_[i].contains("method") && pending_[i].value("id", json()) == id) {
            json message = std::move(pending_[i]);
            pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
            return message;
        }
    }
    std::vector<json> skipped;
    std::swap(skipped, pending_);
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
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
    json key = id;
    if (auto sent = send_request(std::move(id), method, std::move(params)); !sent) {
        return corvex::unexpected(std::move(sent.error()));
    }
    return read_response(key, timeout);
}

corvex::expected<ExitResult, std::string> LspClient::wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!exit_status_) {
        int raw = 0;
        const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            exit_status_ = decode_status(raw);
            break;
        }
        if (done < 0 && errno != EINTR) {
            return corvex::unexpected(errno_text("waitpid", errno));
        }
        if (Clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
            }
            exit_status_ = decode_status(raw);
            return corvex::unexpected(std::string("timed out waiting for the process to end"));
        }
        // Keep both outputs flowing so that the child never blocks on a full pipe.
        if (stdout_fd_ < 0 && stderr_fd_ < 0) {
            ::usleep(2000);
            continue;
        }
        bool got_stdout = false;
        pump_outputs(10, got_stdout);
    }
    // Collect what is left of standard error once the child has gone.
    while (stderr_fd_ >= 0 && drain(stderr_fd_, stderr_)) {
    }
    return ExitResult{*exit_status_, stderr_};
}

} // namespace corvex::server
