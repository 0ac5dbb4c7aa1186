// The walk of a source tree: which entries it lists, links and loops, and
// entries without metadata.
#include "project_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace corvex::project {
namespace {
namespace fs = std::filesystem;

TEST(ProjectLoad, WalkCollectsOnlyRsFilesAndSurvivesLinkLoops) {
    Workspace ws;
    ws.package("", "walk");
    ws.write("src/lib.rs", bound("Lib", "t.html"));
    ws.write("src/.hidden/deep/x.rs", bound("Hidden", "t.html"));
    ws.write("src/gen.rs/inside.rs", bound("InRsDir", "t.html"));
    ws.write("src/a.RS", bound("Upper", "t.html"));
    ws.write("src/a.rs.bak", bound("Bak", "t.html"));
    ws.write("src/.rs", bound("DotRs", "t.html"));
    ws.write("src/broken.rs", "struct {" + bound("Broken", "t.html"));
    fs::create_directory_symlink(ws.root() / "src", ws.root() / "src/.hidden/loop");
    fs::create_directory_symlink("..", ws.root() / "src/gen.rs/up");
    fs::create_symlink(ws.root() / "absent", ws.root() / "src/dangling");

    std::vector<fs::path> files;
    ASSERT_TRUE(collect_rust_files(ws.root() / "src", files));
    std::vector<fs::path> relative;
    for (const fs::path& f : files) {
        relative.push_back(fs::relative(f, ws.root()));
    }
    std::sort(relative.begin(), relative.end());
    EXPECT_EQ(relative, (std::vector<fs::path>{"src/.hidden/deep/x.rs", "src/broken.rs",
                                               "src/gen.rs/inside.rs", "src/lib.rs"}));

    Names found = names(contexts_for_template(ws.load(), ws.root() / "t.html"));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (Names{"Hidden", "InRsDir", "Lib"}));

    std::vector<fs::path> none;
    EXPECT_TRUE(collect_rust_files(ws.root() / "missing", none));
    EXPECT_TRUE(none.empty());
}

TEST(ProjectLoad, EntriesThatAreNoRegularFilesArePassedOver) {
    // Opened, these would block the load, read for ever or fail it; links
    // that lead nowhere (an editor's lock link, a loop) would fail it too.
    Workspace ws;
    ws.package("", "odd");
    ws.write("src/lib.rs", bound("Lib", "t.html"));
    ws.write("src/x.rs/inner.rs", bound("InRsDir", "t.html"));
    const fs::path src = ws.root() / "src";
    ASSERT_EQ(::mkfifo((src / "fifo.rs").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((ws.root() / "fifo").c_str(), 0644), 0);
    fs::create_symlink(ws.root() / "fifo", src / "to_fifo.rs");
    fs::create_symlink("/dev/zero", src / "zero.rs");
    fs::create_symlink("/dev/stdin", src / "in.rs");
    fs::create_symlink("user@host.1234:1700000000", src / ".#lib.rs");
    fs::create_symlink("b.rs", src / "a.rs");
    fs::create_symlink("a.rs", src / "b.rs");
    const std::string socket_path = (src / "socket.rs").string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socket, 0);
    const int bound_socket =
        ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(socket); // the socket file stays
    ASSERT_EQ(bound_socket, 0);

    std::vector<fs::path> files;
    ASSERT_TRUE(collect_rust_files(src, files));
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<fs::path>{src / "lib.rs", src / "x.rs/inner.rs"}));
    EXPECT_EQ(sorted_names(ws.load(), ws.root()), (Names{"InRsDir", "Lib"}));
}

TEST(ProjectLoad, SubdirectoryWithoutReadableMetadataIsPassedOver) {
    // `locked` can be listed but not searched, so `locked/inner` has no
    // metadata that can be read; root can read anything, so the walk runs in
    // a child process without root's rights.
    Workspace ws;
    ws.write("src/lib.rs", "");
    ws.write("src/locked/inner/x.rs", "");
    ws.write("src/locked/inner.rs/y.rs", "");
    for (const fs::path& dir : {ws.root(), ws.root() / "src"}) {
        fs::permissions(dir, fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
    }
    fs::permissions(ws.root() / "src/locked",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(2);
        }
        std::vector<fs::path> files;
        const auto walked = collect_rust_files(ws.root() / "src", files);
        std::string report = walked ? "ok" : walked.error();
        for (const fs::path& f : files) {
            report += '\n';
            report += f.lexically_relative(ws.root()).string(); // no system call
        }
        const bool written = ::write(pipe_fds[1], report.data(), report.size()) ==
                             static_cast<ssize_t>(report.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(pipe_fds[1]);
    std::string report;
    char chunk[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0;) {
        report.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    fs::permissions(ws.root() / "src/locked", fs::perms::owner_all);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // `inner.rs` is no directory by its own metadata, so it is taken for a
    // file, as any unreadable entry named so.
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos <= report.size();) {
        const std::size_t end = std::min(report.find('\n', pos), report.size());
        lines.push_back(report.substr(pos, end - pos));
        pos = end + 1;
    }
    std::sort(lines.begin() + 1, lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"ok", "src/lib.rs", "src/locked/inner.rs"}));
}

} // namespace
} // namespace corvex::project
