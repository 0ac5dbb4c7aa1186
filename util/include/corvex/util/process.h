// Child processes with pipes on their standard streams: started with
// `posix_spawn`, their outputs read together so that neither pipe can fill
// and stall the child, and always reaped.
#pragma once

#include "corvex/expected.h"
#include "corvex/util/unique_fd.h"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvex::util {

// How to start a child.
struct SpawnOptions {
    std::vector<std::string> args; // after the program
    std::optional<std::filesystem::path> working_directory;
    std::vector<std::pair<std::string, std::string>> environment; // set or override
    bool input_pipe = true; // else the child reads an empty /dev/null
};

// One running child. Destroying it, or moving another into it, kills the child
// unless it was reaped.
class Child {
public:
    Child() = default;
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    // Starts `program` (looked up on PATH unless it holds a slash); an error is
    // the system's text for what failed.
    static expected<Child, std::string> spawn(const std::string& program,
                                              const SpawnOptions& options = {});

    // Writes all of `bytes` to the child's input; false with `error` set to the
    // errno of a failed write (EPIPE once the child stopped reading).
    bool write_input(std::string_view bytes, int& error);
    void close_input() { input_.reset(); }
    bool input_open() const { return input_.get() >= 0; }

    // Waits up to `timeout_ms` (-1: without limit) for output and appends
    // what is ready to `out` and `err`; an output at its end is closed.
    // Gives poll's result.
    int read_outputs(int timeout_ms, std::string& out, std::string& err);
    // Reads both outputs to their end.
    void read_outputs_to_end(std::string& out, std::string& err);
    bool output_open() const { return output_.get() >= 0; }
    bool error_open() const { return error_.get() >= 0; }

    // The raw wait status once the child has ended (kept once reaped): `wait`
    // blocks, `try_wait` gives none while it runs, `kill` ends it first. An
    // error is the system's text, as when the status cannot be learnt because
    // SIGCHLD is ignored and the system reaped the child itself.
    expected<int, std::string> wait();
    expected<std::optional<int>, std::string> try_wait();
    expected<int, std::string> kill();

private:
    void release();

    pid_t pid_ = -1;                // -1 for none
    std::optional<int> status_;     // once reaped
    std::optional<int> wait_error_; // errno of a wait that could not learn the status
    UniqueFd input_;
    UniqueFd output_;
    UniqueFd error_;
};

} // namespace corvex::util
