/*
 * Tests the cargo metadata reader. `interpret_cargo_output` is checked against a table of wait
 * statuses and output texts, each expected to succeed or to fail with a given message prefix.
 * `read_cargo_metadata` runs once against the real cargo in a scratch crate and otherwise against
 * a fake shell script set through CargoVariable. The fake checks the arguments and working folder,
 * that standard input is closed at once, and that both pipes are drained together; start failures
 * for a missing program and a missing folder are checked as well.
 */
#include "cargo_metadata.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/wait.h>

namespace corvex::project {
namespace {
namespace fs = std::filesystem;

fs::path write_script(const fs::path& dir, const std::string& body) {
    const fs::path script = dir / "fake-cargo";
    std::ofstream(script) << "#!/bin/sh\n" << body;
    // Owner read, write and execute, so the script can be run as a program.
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

constexpr int EXIT_OK = 0;
// A waitpid status keeps the exit code in bits 8 to 15, so 101 << 8 is a normal exit with code
// 101; SIGKILL, used as a raw status, reads as killed by that signal.
constexpr int EXIT_FAIL = 101 << 8; // as waitpid reports exit code 101

TEST(CargoMetadata, InterpretsOutputAndNamesEachFailure) {
    const std::string good =
        R"({"workspace_root":"/w","packages":[{"manifest_path":"/w/a/Cargo.toml"},)"
        R"({"manifest_path":"/w/Cargo.toml","name":"x"}],"version":1})";
    const struct {
        int status;
        std::string out, err;
        std::string error; // empty: success
    } cases[] = {
        {EXIT_OK, "warning: noise\n" + good + "\r\n{\"later\": 1}\n", "", ""},
        {EXIT_FAIL, good, "error: could not find `Cargo.toml`\n",
         "`cargo metadata` exited with an error: error: could not find `Cargo.toml`\n"},
        {SIGKILL, "", "", "`cargo metadata` exited with an error: "},
        {EXIT_FAIL, "", "bad \xFF byte",
         "cannot convert the stderr of `cargo metadata`: invalid utf-8 sequence of 1 bytes from "
         "index 4"},
        {EXIT_OK, good + "\n\xE2\x82", "",
         "cannot convert the stdout of `cargo metadata`: incomplete utf-8 byte sequence from "
         "index " +
             std::to_string(good.size() + 1)},
        {EXIT_OK, "no json here\n  {indented}\n", "",
         "could not find any json in the output of `cargo metadata`"},
        {EXIT_OK, "{\"workspace_root\": \n", "", "failed to interpret `cargo metadata`'s json: "},
        {EXIT_OK, R"({"packages":[]})", "",
         "failed to interpret `cargo metadata`'s json: missing field `workspace_root`"},
        {EXIT_OK, R"({"workspace_root":"/w","packages":[{"name":"a"}]})", "",
         "failed to interpret `cargo metadata`'s json: missing field `manifest_path`"},
        {EXIT_OK, R"({"workspace_root":7,"packages":[]})", "",
         "failed to interpret `cargo metadata`'s json: invalid type"},
    };
    for (const auto& c : cases) {
        const auto result = interpret_cargo_output(c.status, c.out, c.err);
        if (c.error.empty()) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(result->workspace_root, "/w");
            EXPECT_EQ(result->manifest_paths,
                      (std::vector<fs::path>{"/w/a/Cargo.toml", "/w/Cargo.toml"}));
        } else {
            ASSERT_FALSE(result) << c.out;
            // Only a prefix is compared, so a message may carry further detail, as the parse
            // failures do.
            EXPECT_EQ(result.error().substr(0, c.error.size()), c.error);
        }
    }
}

TEST(CargoMetadata, RunsTheRealCargoInTheGivenFolder) {
    ScratchDir dir;
    std::ofstream(dir.path() / "Cargo.toml")
        << "[package]\nname = \"solo\"\nversion = \"0.1.0\"\nedition = \"2021\"\n";
    fs::create_directories(dir.path() / "src");
    std::ofstream(dir.path() / "src" / "lib.rs") << "";
    const auto metadata = read_cargo_metadata(dir.path());
    ASSERT_TRUE(metadata) << metadata.error();
    // The root is compared in canonical form, as the resolved path of the scratch folder.
    EXPECT_EQ(metadata->workspace_root, fs::canonical(dir.path()));
    EXPECT_EQ(metadata->manifest_paths,
              std::vector<fs::path>{fs::canonical(dir.path()) / "Cargo.toml"});
}

TEST(CargoMetadata, PassesTheArgumentsAndAnEmptyInput) {
    // The fake records its arguments and folder, reads standard input to its
    // end (which must come at once), and floods standard error before it
    // writes standard output, which deadlocks a reader that drains one pipe
    // after the other.
    ScratchDir dir;
    const fs::path log = dir.path() / "log";
    // `cat` blocks until standard input is closed, so a reader that left it open would hang. The
    // 300000 bytes on stderr exceed a Linux pipe's default 64 KiB buffer, so the script stalls
    // unless stderr is read while stdout is still pending.
    CargoVariable cargo(
        write_script(dir.path(), "echo \"$PWD|$*\" > '" + log.string() +
                                     "'\n"
                                     "cat > /dev/null\n"
                                     "head -c 300000 /dev/zero | tr '\\0' e >&2\n"
                                     "echo '{\"workspace_root\":\"/r\",\"packages\":[]}'\n"));
    fs::create_directories(dir.path() / "work");
    const auto metadata = read_cargo_metadata(dir.path() / "work");
    ASSERT_TRUE(metadata) << metadata.error();
    EXPECT_EQ(metadata->workspace_root, "/r");
    std::string logged;
    std::getline(std::ifstream(log), logged);
    // The logged folder is the canonical path of "work", followed by the exact arguments.
    EXPECT_EQ(logged, fs::canonical(dir.path() / "work").string() +
                          "|metadata --format-version 1 --no-deps");
}

TEST(CargoMetadata, StartFailures) {
    ScratchDir dir;
    {
        // The block ends this CargoVariable's scope before the missing-folder check.
        CargoVariable cargo((dir.path() / "no-such-cargo").string());
        const auto missing_program = read_cargo_metadata(dir.path());
        ASSERT_FALSE(missing_program);
        EXPECT_EQ(missing_program.error(),
                  "failed to start `cargo metadata`: No such file or directory");
    }
    const auto missing_folder = read_cargo_metadata(dir.path() / "absent");
    ASSERT_FALSE(missing_folder);
    // A missing folder gives the same text as a missing program.
    EXPECT_EQ(missing_folder.error(),
              "failed to start `cargo metadata`: No such file or directory");
}

} // namespace
} // namespace corvex::project
