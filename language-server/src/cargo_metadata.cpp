/*
 * Runs `cargo metadata --format-version 1 --no-deps` in a directory and reads the workspace root
 * and each package's manifest path from its output. `run_captured` spawns the program with
 * `posix_spawnp`, reads its stdout and stderr from two pipes with `poll`, and `ChildProcess` reaps
 * the child on every return path once it has started. `interpret_cargo_output` then checks the
 * exit status and UTF-8 validity, picks the first output line that starts with '{', and hands it
 * to `read_metadata_document`. Each stage reports failure as text on the error side of `expected`,
 * prefixed with what failed.
 */
#include "cargo_metadata.h"

#include "json_reader.h"
#include "unique_fd.h"
#include "corvex/util/utf8.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

// Passed to `posix_spawnp` so the child inherits this process's environment.
extern char** environ;

namespace corvex::server {
namespace {

std::string system_error_text(int error) {
    return std::strerror(error);
}

// A spawned child that is always reaped: `wait` gives its status, and a child
// left unwaited is waited for on destruction.
class ChildProcess {
public:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child not yet waited for is reaped here, so an early return leaves no zombie. After
    // `wait`, `pid_` is -1 and this is skipped.
    ~ChildProcess() {
        if (pid_ > 0)
            wait();
    }

    int wait() {
        int status = 0;
        // `waitpid` is retried while it is interrupted by a signal. Either way `pid_` is then
        // cleared, so the destructor never waits a second time.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_;
};

class SpawnActions {
public:
    // Initialisation can fail, and `ok_` then keeps the destructor from destroying an
    // uninitialised object.
    SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions() {
        if (ok_)
            ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

struct CapturedRun {
    int status = 0;
    std::string out;
    std::string err;
};

// Runs `argv` in `directory` with standard input from /dev/null and both
// outputs captured; an error is the system's text for a failed start.
expected<CapturedRun, std::string> run_captured(const std::vector<std::string>& argv,
                                                const std::filesystem::path& directory) {
    std::array<int, 2> out_pipe{-1, -1};
    std::array<int, 2> err_pipe{-1, -1};
    // `O_CLOEXEC` keeps the pipe ends out of the child. The descriptors that `dup2` creates for 1
    // and 2 do not carry the flag, so only those reach it.
    if (::pipe2(out_pipe.data(), O_CLOEXEC) != 0)
        return unexpected(system_error_text(errno));
    // Both ends are wrapped at once, before the second `pipe2` can return early.
    UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (::pipe2(err_pipe.data(), O_CLOEXEC) != 0)
        return unexpected(system_error_text(errno));
    UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);

    SpawnActions actions;
    if (!actions.ok())
        return unexpected(system_error_text(ENOMEM));
    // Actions run in the child in this order: change directory, stdin from /dev/null, then the
    // write ends onto 1 and 2. The first failing step's code is kept and the rest are skipped.
    int rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), directory.c_str());
    if (rc == 0)
        rc = ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY,
                                                0);
    if (rc == 0)
        rc = ::posix_spawn_file_actions_adddup2(actions.get(), out_write.get(), 1);
    if (rc == 0)
        rc = ::posix_spawn_file_actions_adddup2(actions.get(), err_write.get(), 2);
    if (rc != 0)
        return unexpected(system_error_text(rc));

    // The `const_cast` is needed because `posix_spawnp` takes non-const `char*` arguments; the
    // strings in `argv` outlive the spawn.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // `posix_spawnp` searches PATH when `args[0]` has no slash, so a bare "cargo" is found there.
    rc = ::posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ);
    if (rc != 0)
        return unexpected(system_error_text(rc));
    ChildProcess child(pid);
    // The parent's copies of the write ends are closed here; otherwise the reads below would never
    // see end of file.
    out_write.reset();
    err_write.reset();

    // Drain both pipes together, so that a child filling one of them while we
    // block on the other cannot deadlock.
    CapturedRun run;
    // Each `pollfd` at index k writes to `sinks[k]`: 0 is stdout, 1 is stderr.
    std::array<pollfd, 2> fds{pollfd{out_read.get(), POLLIN, 0}, pollfd{err_read.get(), POLLIN, 0}};
    std::array<std::string*, 2> sinks{&run.out, &run.err};
    std::array<char, 65536> buffer;
    int open_count = 2;
    while (open_count > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break; // the child is still reaped below; what was read is kept
        }
        for (std::size_t k = 0; k < fds.size(); ++k) {
            // A finished pipe gets fd -1, which `poll` ignores and reports with zero `revents`.
            if (fds[k].fd < 0 || fds[k].revents == 0)
                continue;
            // Reads at most 64 KiB from each ready pipe per poll round; larger output simply takes
            // more rounds.
            const ssize_t n = ::read(fds[k].fd, buffer.data(), buffer.size());
            if (n > 0) {
                sinks[k]->append(buffer.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[k].fd = -1; // end of output (or a read error): stop watching it
                --open_count;
            }
        }
    }
    // Closing the read ends before waiting means a child still writing after an early break gets a
    // broken pipe instead of blocking, so the wait can finish.
    out_read.reset();
    err_read.reset();
    // This is the raw `waitpid` status; `interpret_cargo_output` decodes it with `WIFEXITED` and
    // `WEXITSTATUS`.
    run.status = child.wait();
    return run;
}

std::string json_type_text(const nlohmann::json& value) {
    return value.type_name();
}

// The fields of the metadata document that the load uses.
expected<CargoMetadata, std::string> read_metadata_document(std::string_view line) {
    auto parsed = parse_json(line);
    if (!parsed)
        return unexpected(std::move(parsed).error());
    const nlohmann::json& doc = *parsed;
    if (!doc.is_object())
        return unexpected("invalid type: " + json_type_text(doc) + ", expected an object");
    CargoMetadata metadata;
    const auto root = doc.find("workspace_root");
    if (root == doc.end())
        return unexpected(std::string("missing field `workspace_root`"));
    if (!root->is_string())
        return unexpected("invalid type for `workspace_root`: " + json_type_text(*root) +
                          ", expected a string");
    metadata.workspace_root = root->get_ref<const std::string&>();
    const auto packages = doc.find("packages");
    if (packages == doc.end())
        return unexpected(std::string("missing field `packages`"));
    if (!packages->is_array())
        return unexpected("invalid type for `packages`: " + json_type_text(*packages) +
                          ", expected an array");
    // An empty `packages` array gives metadata with no manifest paths and no error. The first
    // malformed package fails the whole read, and fields other than those named here are ignored.
    for (const nlohmann::json& package : *packages) {
        if (!package.is_object())
            return unexpected("invalid type for a package: " + json_type_text(package) +
                              ", expected an object");
        const auto manifest = package.find("manifest_path");
        if (manifest == package.end())
            return unexpected(std::string("missing field `manifest_path`"));
        if (!manifest->is_string())
            return unexpected("invalid type for `manifest_path`: " + json_type_text(*manifest) +
                              ", expected a string");
        metadata.manifest_paths.emplace_back(manifest->get_ref<const std::string&>());
    }
    return metadata;
}

} // namespace

expected<CargoMetadata, std::string> interpret_cargo_output(int status, const std::string& out,
                                                            const std::string& err) {
    // A non-zero exit or termination by a signal (not `WIFEXITED`) makes stderr the error text,
    // once it is known to be valid UTF-8.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (const auto bad = find_utf8_error(err))
            return unexpected("cannot convert the stderr of `cargo metadata`: " +
                              utf8_error_text(*bad));
        return unexpected("`cargo metadata` exited with an error: " + err);
    }
    if (const auto bad = find_utf8_error(out))
        return unexpected("cannot convert the stdout of `cargo metadata`: " +
                          utf8_error_text(*bad));
    std::string_view rest = out;
    // Lines are split at '\n', a trailing '\r' is dropped, and lines not starting with '{' are
    // skipped. Only the first such line is read, and if it is malformed, later lines are not
    // tried. For example, in "warning: x\n{…}\r\n" the second line is read.
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (!line.starts_with('{'))
            continue;
        auto metadata = read_metadata_document(line);
        if (!metadata)
            return unexpected("failed to interpret `cargo metadata`'s json: " + metadata.error());
        return metadata;
    }
    // Reached on empty output or output with no line that starts with '{'.
    return unexpected(std::string("could not find any json in the output of `cargo metadata`"));
}

expected<CargoMetadata, std::string> read_cargo_metadata(const std::filesystem::path& directory) {
    std::string program = "cargo";
    // The program named by `CARGO` is used when that variable is valid UTF-8; otherwise "cargo" is
    // looked up on PATH.
    if (const char* value = std::getenv("CARGO"); value && is_valid_utf8(value))
        program = value;
    // `--no-deps` limits `packages` to the workspace's own members.
    auto run = run_captured({program, "metadata", "--format-version", "1", "--no-deps"}, directory);
    if (!run)
        return unexpected("failed to start `cargo metadata`: " + run.error());
    return interpret_cargo_output(run->status, run->out, run->err);
}

} // namespace corvex::server
