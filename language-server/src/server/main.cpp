// The process entry: the version banner, or one run of the server on standard
// input and output.
#include "server.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

int main(int argc, char** argv) {
    using namespace corvex::server;
    if (argc > 1 && std::string_view(argv[1]) == "--version") {
        std::printf("%s %s\n", SERVER_NAME.data(), SERVER_VERSION.data());
        return 0;
    }
    // One arena, and large freed blocks kept for the next message instead of unmapped and
    // re-faulted: the reader's message text and the publication reuse the same memory. The
    // parse workers do not queue on that arena's lock, as the parser allocates from lists
    // per thread (parse_allocator.h), and a load gives its peak back itself (malloc_trim).
    // Chosen over an arena per thread, jemalloc and mimalloc by bench/project_bench.sh and
    // bench/server_bench.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    // An ignored SIGCHLD survives `exec`: an editor that started the server so would have the
    // system reap cargo unseen, and its exit status would be lost. SIGPIPE stays as it is: each
    // writer blocks it around its own writes.
    struct sigaction child_default {};
    child_default.sa_handler = SIG_DFL;
    sigemptyset(&child_default.sa_mask);
    sigaction(SIGCHLD, &child_default, nullptr);
    const corvex::Status status = corvex::server::run_server(STDIN_FILENO, STDOUT_FILENO);
    if (!status) {
        std::fprintf(stderr, "%s: %s\n", SERVER_NAME.data(), status.error().c_str());
        std::fflush(stderr);
        // The transport's threads may still be blocked on the streams.
        std::_Exit(1);
    }
    return 0;
}
