#include "corvex/util/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <sys/wait.h>

namespace corvex {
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
    const int status = child->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status;
    EXPECT_EQ(child->wait(), status); // kept once reaped
}

TEST(Child, KillEndsARunningChild) {
    SpawnOptions options;
    options.args = {"30"};
    auto child = Child::spawn("sleep", options);
    ASSERT_TRUE(child) << child.error();
    auto running = child->try_wait();
    ASSERT_TRUE(running) << running.error();
    EXPECT_FALSE(running->has_value());
    const int status = child->kill();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

TEST(Child, StartFailuresAreTheSystemsText) {
    auto missing = Child::spawn("/no/such/program");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
}

} // namespace
} // namespace corvex
