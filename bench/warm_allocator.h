// Benchmarks run with freed memory kept for reuse, as the server keeps it:
// otherwise glibc maps every large block afresh and the big inputs measure the
// virtual machine's first-touch page faults rather than the code. `--cold` on
// the command line keeps the default allocator instead.
#pragma once

#include <malloc.h>

#include <string_view>

namespace corvex::bench {

// Keeps freed memory unless `--cold` is among the arguments; removes that flag.
inline void keep_freed_memory_unless_cold(int& argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--cold") {
            argv[i] = argv[argc - 1];
            --argc;
            return;
        }
    }
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

} // namespace corvex::bench
