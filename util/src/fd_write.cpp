/*
 * Writes a message to a pipe as one writev that is resumed after partial writes, and blocks
 * SIGPIPE around such writes. write_all packs the non-empty pieces into a fixed iovec array and,
 * after each call, advances past whatever the kernel took. SigpipeBlocked saves the thread's
 * signal mask, and its destructor drains a pending SIGPIPE before restoring that mask.
 */
#include "corvex/util/fd_write.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>

#include <pthread.h>
#include <sys/uio.h>

namespace corvex::util {

namespace {

// More pieces than any caller writes in one go.
constexpr std::size_t MAX_PIECES = 8;

sigset_t sigpipe_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

} // namespace

bool write_all(int fd, std::initializer_list<std::string_view> pieces, int& error) {
    std::array<iovec, MAX_PIECES> vectors{};
    if (pieces.size() > vectors.size()) {
        error = EINVAL;
        return false;
    }
    std::size_t count = 0;
    for (const std::string_view piece : pieces) {
        if (!piece.empty()) {
            vectors[count++] = iovec{const_cast<char*>(piece.data()), piece.size()};
        }
    }
    iovec* next = vectors.data();
    iovec* const end = vectors.data() + count;
    while (next != end) {
        const ssize_t written = ::writev(fd, next, static_cast<int>(end - next));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            return false;
        }
        // Skip what went out: whole pieces, then the written part of the next.
        auto left = static_cast<std::size_t>(written);
        // Example: with pieces of 10 and 5 bytes and a writev that returns 12, the first piece is
        // skipped and the second is left at offset 2 with 3 bytes to go.
        while (next != end && left >= next->iov_len) {
            left -= next->iov_len;
            ++next;
        }
        if (next != end) {
            next->iov_base = static_cast<char*>(next->iov_base) + left;
            next->iov_len -= left;
        }
    }
    return true;
}

SigpipeBlocked::SigpipeBlocked() {
    const sigset_t pipe_signal = sigpipe_set();
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask_);
}

SigpipeBlocked::~SigpipeBlocked() {
    // A pending SIGPIPE is drained only when the saved mask left it unblocked, because restoring
    // that mask would deliver it; the zero timeout keeps sigtimedwait from waiting.
    if (!sigismember(&old_mask_, SIGPIPE)) {
        const sigset_t pipe_signal = sigpipe_set();
        const timespec zero{0, 0};
        while (sigtimedwait(&pipe_signal, nullptr, &zero) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

} // namespace corvex::util
