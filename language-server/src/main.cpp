// The process entry: the version banner, or one run of the server on standard
// input and output.
#include "server.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <unistd.h>

// The executable links jemalloc, chosen by measurement (bench/project_bench.sh,
// bench/server_bench): parse workers scale with cores, unlike glibc with one arena,
// while the message text and the publication still reuse one pool (blocks of 8 MB
// and more share an arena), unlike glibc with an arena per thread; its background
// thread returns pages idle for a second, so a load's peak does not stay resident.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0";
}

int main(int argc, char** argv) {
    using namespace corvex::server;
    if (argc > 1 && std::string_view(argv[1]) == "--version") {
        std::printf("%s %s\n", SERVER_NAME.data(), SERVER_VERSION.data());
        return 0;
    }
    const Status status = run_server(STDIN_FILENO, STDOUT_FILENO);
    if (!status) {
        std::fprintf(stderr, "%s: %s\n", SERVER_NAME.data(), status.error().c_str());
        std::fflush(stderr);
        // The transport's threads may still be blocked on the streams.
        std::_Exit(1);
    }
    return 0;
}
