// The process entry: the version banner, or one run of the server on standard
// input and output.
#include "server.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <malloc.h>
#include <unistd.h>

int main(int argc, char** argv) {
    using namespace corvex::server;
    if (argc > 1 && std::string_view(argv[1]) == "--version") {
        std::printf("%s %s\n", SERVER_NAME.data(), SERVER_VERSION.data());
        return 0;
    }
    // Keep large freed blocks for the next message instead of unmapping and re-faulting them.
    // No arena limit: one arena for all threads queued the load's parse workers on one lock.
    // A load gives its peak back itself (malloc_trim). Chosen over jemalloc, mimalloc and no
    // setting by bench/project_bench.sh and bench/server_bench.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    const Status status = run_server(STDIN_FILENO, STDOUT_FILENO);
    if (!status) {
        std::fprintf(stderr, "%s: %s\n", SERVER_NAME.data(), status.error().c_str());
        std::fflush(stderr);
        // The transport's threads may still be blocked on the streams.
        std::_Exit(1);
    }
    return 0;
}
