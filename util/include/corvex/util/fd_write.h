// Writing to pipes: every byte of a message in one system call where the
// kernel takes it whole, and a closed reader reported as EPIPE rather than
// ending the process.
#pragma once

#include <csignal>
#include <initializer_list>
#include <string_view>

namespace corvex::util {

// Writes the pieces (at most eight) to `fd` one after another, as one `writev`
// that is resumed after a partial write or an interruption; false with `error`
// set to the errno of a failed write.
bool write_all(int fd, std::initializer_list<std::string_view> pieces, int& error);

// Blocks SIGPIPE in the calling thread while it lives, so that a write to a
// closed pipe fails with EPIPE. On destruction a SIGPIPE left pending by such a
// write is taken before the old mask is restored.
class SigpipeBlocked {
public:
    SigpipeBlocked();
    ~SigpipeBlocked();
    SigpipeBlocked(const SigpipeBlocked&) = delete;
    SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

private:
    sigset_t old_mask_;
};

} // namespace corvex::util
