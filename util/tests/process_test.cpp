#include "corvex/util/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <sys/wait.h>

namespace corvex::util {
namespace {

// The child floods standard error before it writes standard output: reading
// one pipe to its end before the other would stall both sides.
TEST(Child, ReadsBothOutputsTogetherAndGivesTheStatus) {
    SpawnOptions options;
    options.args = {"-c", "head -c 300000 /dev/zero | tr '\\0' e >&2; cat; echo out; exit 4"};
    options.input_pipe = false; // `cat` then ends at once
    auto child = Child::spawn("sh", options);
    ASSERT_TRUE(child) << child.error();
    std::string out;
    std::string err;
    child->read_outputs_to_end(out, err);
    EXPECT_EQ(out, "out\n");
    EXPECT_EQ(err, std::string(300000, 'e'));
    const auto status = child->wait();
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 4) << *status;
    const auto again = child->wait(); // kept once reaped
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *status);
}

TEST(Child, KillEndsARunningChild) {
    SpawnOptions options;
    options.args = {"30"};
    auto child = Child::spawn("sleep", options);
    ASSERT_TRUE(child) << child.error();
    auto running = child->try_wait();
    ASSERT_TRUE(running) << running.error();
    EXPECT_FALSE(running->has_value());
    const auto status = child->kill();
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
}

// With SIGCHLD ignored the system reaps the child itself: the wait says that
// it cannot learn the status instead of making one up.
TEST(Child, WaitThatCannotLearnTheStatusSaysSo) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
    SpawnOptions options;
    options.args = {"-c", "exit 3"};
    options.input_pipe = false;
    auto child = Child::spawn("sh", options);
    ASSERT_TRUE(child) << child.error();
    std::string out;
    std::string err;
    child->read_outputs_to_end(out, err);
    const auto status = child->wait();
    ::sigaction(SIGCHLD, &previous, nullptr);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "No child processes");
}

TEST(Child, StartFailuresAreTheSystemsText) {
    auto missing = Child::spawn("/no/such/program");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
}

} // namespace
} // namespace corvex::util
