// Reading a load's files: short and interrupted reads, files past their size,
// huge and endless files, entries changed or unreadable.
#include "project_fixture.h"
#include "read.h"

#include "corvex/util/unique_fd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace corvex::project {
namespace {
namespace fs = std::filesystem;

// Resident memory of this process in kB: the current figure or the peak.
long memory_kb(std::string_view field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(field) && line[field.size()] == ':') {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

TEST(ProjectLoad, HugeAndEndlessFilesArePassedOverUnread) {
    // Read whole, each would take gigabytes (and the parser could take
    // none): sparse files of 4 GiB and more whose first line holds the
    // marker, and a link to a regular file that reports size 0 and never ends. Each
    // is passed over, the struct beside it is found, and the load's peak
    // stays small, measured from a peak reset to the current figure.
    struct Case {
        const char* name;
        std::function<bool(const Workspace&)> plant; // false: not possible here
    };
    const Case cases[] = {
        {"sparse file of 5 GiB",
         [](const Workspace& ws) {
             const fs::path huge = ws.write("src/huge.rs", "// WithCorvex\n");
             fs::resize_file(huge, std::uintmax_t{5} << 30);
             return true;
         }},
        {"sparse file of exactly 4 GiB",
         [](const Workspace& ws) {
             const fs::path huge = ws.write("src/huge.rs", "// WithCorvex\n");
             fs::resize_file(huge, std::uintmax_t{MAX_SOURCE_BYTES} + 1);
             return true;
         }},
        {"link to /proc/self/pagemap",
         [](const Workspace& ws) {
             const util::UniqueFd probe(::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC));
             char entry[8];
             if (probe.get() < 0 || ::read(probe.get(), entry, sizeof entry) != sizeof entry) {
                 return false;
             }
             fs::create_symlink("/proc/self/pagemap", ws.root() / "src/pm.rs");
             return true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace ws;
        ws.package("", "hostile");
        ws.write("src/lib.rs", bound("Beside", "t.html"));
        if (!c.plant(ws)) {
            std::cout << "skipped: " << c.name << " cannot be read here\n";
            continue;
        }
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = memory_kb("VmRSS");
        const long peak_before = memory_kb("VmHWM");
        ASSERT_LE(peak_before, before + 1024) << "the peak was not reset";
        EXPECT_EQ(sorted_names(ws.load(), ws.root()), Names{"Beside"});
        EXPECT_LT(memory_kb("VmHWM") - before, 100 * 1024);
    }
}

// What the read seam does in place of the system's read: each call is cut to
// the next of `cuts` (the last one repeating), and, with `interrupt`, fails
// with EINTR before each read. Past the end of the real file come `extra`
// more bytes of spaces, at most 4 KiB a call.
struct ReadScript {
    std::vector<std::size_t> cuts{SIZE_MAX};
    bool interrupt = false;
    std::size_t extra = 0;
    std::size_t calls = 0;
};
ReadScript script;

ssize_t scripted_read(int fd, void* data, std::size_t size) {
    if (script.interrupt && script.calls++ % 2 == 0) {
        errno = EINTR;
        return -1;
    }
    const std::size_t cut = script.cuts.front();
    if (script.cuts.size() > 1) {
        script.cuts.erase(script.cuts.begin());
    }
    const ssize_t n = ::read(fd, data, std::min(size, cut));
    if (n != 0) {
        return n;
    }
    const std::size_t filler = std::min({size, script.extra, std::size_t{4096}});
    std::memset(data, ' ', filler);
    script.extra -= filler;
    return static_cast<ssize_t>(filler);
}

TEST(ProjectLoad, ReadsGoOnPastShortReads) {
    // One read takes at most about 2 GiB, so a larger file comes in several;
    // a bound struct at the end must still be found, and a character across
    // a cut must not make the file invalid UTF-8.
    ScratchDir dir("corvex-short");
    const std::string text = "// caf\xC3\xA9 \xF0\x9F\x98\x80\n" + bound("Last", "t.html");
    const std::string path = dir.write("lib.rs", text).string();
    const struct {
        const char* name;
        ReadScript script;
    } cases[] = {
        {"inside a two-byte character", {{text.find('\xC3') + 1, SIZE_MAX}}},
        {"inside a four-byte character, then a byte a call", {{text.find('\xF0') + 2, 1}}},
        {"reads of 5 bytes, each after an EINTR", {{5}, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script = c.script;
        ReadBuffer buffer;
        const auto read = read_file(path, buffer, nullptr, scripted_read);
        ASSERT_TRUE(read) << read.error();
        ASSERT_TRUE(*read);
        EXPECT_EQ(**read, text);
    }
}

TEST(ProjectLoad, FileRunningOnPastItsSizeIsReadUpTo64KiBMore) {
    // 64 KiB past the size reported at the open is still read; one byte more
    // and the file is passed over. The extra bytes come 4 KiB a read, so the
    // reads reach the bound exactly; for the larger file the buffer then has
    // exactly one byte of room left.
    ScratchDir dir("corvex-slack");
    for (const std::size_t size :
         {std::size_t{100}, (std::size_t{2} << 20) - READ_SLACK_BYTES - 1}) {
        const std::string path = dir.write("lib.rs", std::string(size, 'x')).string();
        for (const std::size_t extra : {READ_SLACK_BYTES, READ_SLACK_BYTES + 1}) {
            SCOPED_TRACE(std::to_string(size) + " bytes and " + std::to_string(extra) + " more");
            script = ReadScript{};
            script.extra = extra;
            ReadBuffer buffer;
            const auto read = read_file(path, buffer, nullptr, scripted_read);
            ASSERT_TRUE(read) << read.error();
            if (extra == READ_SLACK_BYTES) {
                ASSERT_TRUE(*read);
                EXPECT_EQ(read->value().size(), size + extra);
            } else {
                EXPECT_FALSE(*read);
            }
        }
    }
}

TEST(ProjectLoad, EntriesChangedBetweenListingAndReadingArePassedOver) {
    // What a branch switch or an editor's atomic save can do to a listed file.
    const struct {
        const char* change;
        std::function<void(const fs::path& d)> apply;
    } cases[] = {
        {"removed", [](const fs::path& d) { fs::remove(d / "gone.rs"); }},
        {"parent replaced by a file",
         [](const fs::path& d) {
             fs::remove_all(d);
             std::ofstream(d) << "no folder";
         }},
        {"replaced by a dangling link",
         [](const fs::path& d) {
             fs::remove(d / "gone.rs");
             fs::create_symlink("nowhere", d / "gone.rs");
         }},
        {"replaced by a FIFO",
         [](const fs::path& d) {
             fs::remove(d / "gone.rs");
             ASSERT_EQ(::mkfifo((d / "gone.rs").c_str(), 0644), 0);
         }},
        {"replaced by a link to /dev/zero",
         [](const fs::path& d) {
             fs::remove(d / "gone.rs");
             fs::create_symlink("/dev/zero", d / "gone.rs");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        Workspace ws;
        ws.package("", "churn");
        ws.write("src/lib.rs", bound("Lib", "t.html"));
        ws.write("src/d/gone.rs", bound("Gone", "t.html"));
        int listings = 0;
        const auto index = load_listed(ws.root(), [&] {
            ++listings;
            c.apply(ws.root() / "src/d");
        });
        ASSERT_TRUE(index) << index.error();
        EXPECT_EQ(listings, 1);
        EXPECT_EQ(sorted_names(*index, ws.root()), Names{"Lib"});
    }
}

TEST(ProjectLoad, UnreadableRegularFileFailsTheLoad) {
    Workspace ws;
    ws.package("", "unreadable");
    ws.write("src/lib.rs", bound("Lib", "t.html"));
    const fs::path secret = ws.write("src/secret.rs", bound("Secret", "t.html"));
    fs::permissions(secret, fs::perms::none);
    // Root reads anything: then the reads check file access as `nobody`
    // (Cargo, started before, needs root's own folders).
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        for (const fs::path& dir : {ws.root(), ws.root() / "src"}) {
            fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
        }
    }
    // The reads run on worker threads: the effective user is changed for the
    // whole process (the saved one stays root, so it can be changed back).
    bool dropped = !as_root;
    const auto index = load_listed(ws.root(), [&] {
        if (as_root) {
            dropped = ::seteuid(65534) == 0;
        }
    });
    if (as_root) {
        EXPECT_EQ(::seteuid(0), 0);
    }
    ASSERT_TRUE(dropped);
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error(), "unable to read " + secret.string() + ": Permission denied");
}

} // namespace
} // namespace corvex::project
