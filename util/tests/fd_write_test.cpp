#include "corvex/util/fd_write.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace corvex::util {
namespace {

// Pieces far larger than the pipe's buffer: the kernel takes each writev only
// in part, so the write resumes inside a piece and across piece boundaries.
TEST(WriteAll, ResumesPartialWritesAndKeepsThePiecesInOrder) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ASSERT_GT(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
    const std::string a(10000, 'a');
    const std::string b = "";
    const std::string c(70001, 'c');
    const std::string d = "d";
    std::string read_back;
    std::thread reader([&] {
        char chunk[777]; // small reads, so the writer fills the pipe again and again
        for (ssize_t got; (got = ::read(fds[0], chunk, sizeof chunk)) > 0;) {
            read_back.append(chunk, static_cast<std::size_t>(got));
        }
    });
    int error = 0;
    EXPECT_TRUE(write_all(fds[1], {a, b, c, d}, error)) << error;
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(read_back, a + b + c + d);
}

// A closed reader gives EPIPE, and the blocked signal is taken before the
// guard restores the mask, so the process lives on.
TEST(WriteAll, ClosedReaderIsEpipeUnderTheGuard) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    {
        const SigpipeBlocked no_sigpipe;
        int error = 0;
        EXPECT_FALSE(write_all(fds[1], {"header", "body"}, error));
        EXPECT_EQ(error, EPIPE);
    }
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    ::close(fds[1]);
}

} // namespace
} // namespace corvex::util
