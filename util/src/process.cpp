/*
 * Starts a child with posix_spawnp, with its standard input, output and error wired to pipes, and
 * then owns its pid and the parent's ends of those pipes. spawn opens the pipes close-on-exec,
 * records chdir, dup2 and open actions, builds argv and an optional changed environment, and moves
 * only the parent's ends into the returned Child; the child's ends close when spawn returns.
 * read_outputs polls both outputs at once, so that neither pipe can fill up. wait, try_wait and
 * kill cache the status or the wait error, so a pid is reaped at most once. release closes the
 * pipes and then kills and reaps the child.
 */
#include "corvex/util/process.h"

#include "corvex/util/fd_write.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace corvex::util {

namespace {

std::string system_error_text(int error) {
    return std::strerror(error);
}

// Both ends of a new pipe, closed on exec.
expected<std::pair<UniqueFd, UniqueFd>, std::string> open_pipe() {
    std::array<int, 2> ends{-1, -1};
    // O_CLOEXEC keeps every pipe end out of the child; the dup2 actions give the child its own
    // copies on descriptors 0-2, which do not carry the flag. Without it the child would hold the
    // input pipe's write end open and never see the end of its input.
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        return unexpected(system_error_text(errno));
    }
    return std::pair{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

class SpawnActions {
public:
    // ok_ records whether init succeeded, so the destructor destroys only initialised actions and
    // spawn can report the failure.
    SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions() {
        if (ok_) {
            ::posix_spawn_file_actions_destroy(&actions_);
        }
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

// The parent's environment with `changes` set or replaced, as NAME=value texts.
std::vector<std::string>
changed_environment(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::map<std::string, std::string> variables;
    // Entries without '=' are skipped. A later duplicate name overwrites an earlier one, and the
    // map yields the result sorted by name.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string_view::npos) {
            variables[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
        }
    }
    for (const auto& [name, value] : changes) {
        variables[name] = value;
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : variables) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

// The pointers alias `texts`, which must outlive them and must not be resized; the trailing null
// ends the array, as exec expects.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Reads what is ready on `fd` into `out`; closes it at its end or on a failure.
void read_available(UniqueFd& fd, std::string& out) {
    // Does one read of at most 64 KiB per call; the caller polls again to get more.
    std::array<char, 65536> chunk;
    const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
    if (got > 0) {
        out.append(chunk.data(), static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
    }
}

} // namespace

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)),
      wait_error_(std::exchange(other.wait_error_, std::nullopt)), input_(std::move(other.input_)),
      output_(std::move(other.output_)), error_(std::move(other.error_)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // release kills and reaps the child held here before the other's is taken over. The
        // moved-from object is left with pid -1, so its destructor leaves that child alone.
        release();
        pid_ = std::exchange(other.pid_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
        wait_error_ = std::exchange(other.wait_error_, std::nullopt);
        input_ = std::move(other.input_);
        output_ = std::move(other.output_);
        error_ = std::move(other.error_);
    }
    return *this;
}

Child::~Child() {
    release();
}

void Child::release() {
    input_.reset();
    output_.reset();
    error_.reset();
    if (pid_ > 0) {
        // kill sends SIGKILL only to an unreaped child and then waits, so destruction blocks until
        // the child is gone; its result is dropped.
        static_cast<void>(kill());
        pid_ = -1;
    }
}

expected<Child, std::string> Child::spawn(const std::string& program, const SpawnOptions& options) {
    std::optional<std::pair<UniqueFd, UniqueFd>> input;
    if (options.input_pipe) {
        auto opened = open_pipe();
        if (!opened) {
            return unexpected(std::move(opened.error()));
        }
        input = std::move(*opened);
    }
    auto output = open_pipe();
    if (!output) {
        return unexpected(std::move(output.error()));
    }
    auto error = open_pipe();
    if (!error) {
        return unexpected(std::move(error.error()));
    }

    SpawnActions actions;
    if (!actions.ok()) {
        // A failed init is reported as out of memory.
        return unexpected(system_error_text(ENOMEM));
    }
    int rc = 0;
    if (options.working_directory) {
        // The chdir happens in the child before exec, leaving the parent's working directory
        // unchanged. Each later action is added only while every earlier one succeeded, so rc
        // holds the first error code.
        rc = ::posix_spawn_file_actions_addchdir_np(actions.get(),
                                                    options.working_directory->c_str());
    }
    if (rc == 0) {
        // Without an input pipe, the child's stdin is /dev/null opened read-only, so a read there
        // ends at once instead of taking the parent's input.
        rc = input ? ::posix_spawn_file_actions_adddup2(actions.get(), input->first.get(),
                                                        STDIN_FILENO)
                   : ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null",
                                                        O_RDONLY, 0);
    }
    if (rc == 0) {
        rc = ::posix_spawn_file_actions_adddup2(actions.get(), output->second.get(), STDOUT_FILENO);
    }
    if (rc == 0) {
        rc = ::posix_spawn_file_actions_adddup2(actions.get(), error->second.get(), STDERR_FILENO);
    }
    if (rc != 0) {
        return unexpected(system_error_text(rc));
    }

    // argv[0] is the program as given, which is also the name posix_spawnp searches for on PATH.
    std::vector<std::string> arguments{program};
    arguments.insert(arguments.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv = pointers_to(arguments);
    std::vector<std::string> entries;
    std::vector<char*> envp;
    // entries owns the texts that envp points into and lives until posix_spawnp has returned.
    if (!options.environment.empty()) {
        entries = changed_environment(options.environment);
        envp = pointers_to(entries);
    }
    pid_t pid = -1;
    rc = ::posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(),
                        envp.empty() ? environ : envp.data());
    // posix_spawnp returns its error code instead of setting errno.
    if (rc != 0) {
        return unexpected(system_error_text(rc));
    }

    // From here on the Child owns the pid, so destroying it kills and reaps the process.
    Child child;
    child.pid_ = pid;
    if (input) {
        child.input_ = std::move(input->second);
    }
    child.output_ = std::move(output->first);
    child.error_ = std::move(error->first);
    return child;
}

bool Child::write_input(std::string_view bytes, int& error) {
    if (input_.get() < 0) {
        error = EBADF;
        return false;
    }
    // The guard blocks SIGPIPE only for this write, so a child that stopped reading yields EPIPE
    // instead of a signal whose default action ends the process.
    const SigpipeBlocked no_sigpipe;
    return write_all(input_.get(), {bytes}, error);
}

int Child::read_outputs(int timeout_ms, std::string& out, std::string& err) {
    std::array<pollfd, 2> fds{};
    std::array<std::pair<UniqueFd*, std::string*>, 2> sinks{};
    nfds_t count = 0;
    // Only open outputs are polled. sinks keeps each pollfd's owner at the same index, so a ready
    // descriptor reads into the right string.
    for (auto [fd, sink] : {std::pair{&output_, &out}, std::pair{&error_, &err}}) {
        if (fd->get() >= 0) {
            sinks[count] = {fd, sink};
            fds[count++] = pollfd{fd->get(), POLLIN, 0};
        }
    }
    // With no output open, count is 0 and poll only waits out the timeout; with -1 it would block
    // for good, which read_outputs_to_end avoids by looping only while an output is open.
    const int ready = ::poll(fds.data(), count, timeout_ms);
    // Any nonzero revents, POLLHUP and POLLERR included, leads to a read, which returns 0 or fails
    // and so closes the descriptor. A poll error or a timeout reads nothing.
    for (nfds_t k = 0; k < count && ready > 0; ++k) {
        if (fds[k].revents != 0) {
            read_available(*sinks[k].first, *sinks[k].second);
        }
    }
    return ready;
}

void Child::read_outputs_to_end(std::string& out, std::string& err) {
    while (output_open() || error_open()) {
        // Retries on EINTR from poll; any other poll error ends the loop, and both outputs are
        // closed below.
        if (read_outputs(-1, out, err) < 0 && errno != EINTR) {
            break; // what was read is kept
        }
    }
    output_.reset();
    error_.reset();
}

expected<int, std::string> Child::wait() {
    // The condition makes waitpid run at most once: a cached status or error is given again
    // without another call.
    if (!status_ && !wait_error_ && pid_ > 0) {
        int status = 0;
        pid_t done = -1;
        while ((done = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
        }
        if (done < 0) {
            // ECHILD when SIGCHLD is ignored: the child was reaped unseen, and its id
            // may be reused, so it is neither waited for nor killed again.
            wait_error_ = errno;
        } else {
            status_ = status;
        }
    }
    if (wait_error_) {
        return unexpected(system_error_text(*wait_error_));
    }
    // No status and no error means there was no pid, as in a default or moved-from Child; that
    // case is reported as ECHILD.
    if (!status_) {
        return unexpected(system_error_text(ECHILD));
    }
    return *status_;
}

expected<std::optional<int>, std::string> Child::try_wait() {
    if (!status_ && !wait_error_ && pid_ > 0) {
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child runs, leaving status_ empty, so nullopt
        // is returned. EINTR is not recorded, so the next call tries again.
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = status;
        } else if (done < 0 && errno != EINTR) {
            wait_error_ = errno;
        }
    }
    if (wait_error_) {
        return unexpected(system_error_text(*wait_error_));
    }
    return status_;
}

expected<int, std::string> Child::kill() {
    // SIGKILL goes only to an unreaped pid, because once the status or a wait error is known the
    // pid may belong to another process.
    if (!status_ && !wait_error_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
    }
    return wait();
}

} // namespace corvex::util
