// The parallel parse of a load's files: walk order kept, threads by the
// affinity mask, the first error in walk order, failed allocations.
#include "parallel_scan.h"
#include "project_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <new>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace corvex::project {
namespace {
namespace fs = std::filesystem;

TEST(ProjectLoad, ManyBoundFilesKeepWalkOrder) {
    // Enough files for the parse to be spread over threads; the lists still
    // follow the walk.
    Workspace ws;
    ws.package("", "many");
    ws.write("src/lib.rs", "");
    for (int k = 0; k < 64; ++k) {
        const std::string n = std::to_string(k);
        std::string text = "fn pad() {}\n";
        text += bound(std::string("A") + n, "t.html");
        text += bound(std::string("B") + n, "t.html");
        const fs::path dir = fs::path("src") / std::string(1, static_cast<char>('a' + k % 5));
        ws.write(dir / (std::string("f") + n + ".rs"), text);
    }
    std::vector<fs::path> files;
    ASSERT_TRUE(collect_rust_files(ws.root() / "src", files));
    Names expected;
    for (const fs::path& file : files) {
        if (file.filename() == "lib.rs") {
            continue;
        }
        const std::string k = file.stem().string().substr(1);
        expected.push_back("A" + k);
        expected.push_back("B" + k);
    }
    EXPECT_EQ(names(contexts_for_template(ws.load(), ws.root() / "t.html")), expected);
}

TEST(ProjectLoad, WorkersFollowTheAffinityMask) {
    // On a thread confined to the first k CPUs that this process may use: k - 1
    // workers, and with none at all the caller still parses every file.
    Workspace ws;
    ws.package("", "confined");
    ws.write("src/lib.rs", "");
    for (int k = 0; k < 8; ++k) {
        ws.write(fs::path("src") / ("f" + std::to_string(k) + ".rs"),
                 bound("S" + std::to_string(k), "t.html"));
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const int available = CPU_COUNT(&allowed);
    for (const int k : {1, 2, available}) {
        if (k > available) {
            continue;
        }
        cpu_set_t first;
        CPU_ZERO(&first);
        for (int cpu = 0, taken = 0; taken < k; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &first);
                ++taken;
            }
        }
        std::size_t workers = 0;
        std::size_t found = 0;
        std::thread confined([&] {
            if (::sched_setaffinity(0, sizeof first, &first) != 0) {
                return;
            }
            workers = load_workers();
            found = contexts_for_template(ws.load(), ws.root() / "t.html").size();
        });
        confined.join();
        EXPECT_EQ(workers, static_cast<std::size_t>(k - 1)) << k << " CPUs";
        EXPECT_EQ(found, 8u) << k << " CPUs";
    }
}

TEST(ProjectLoad, FirstErrorInWalkOrderFailsTheLoad) {
    // The files are read on several threads; still the error is that of the
    // first failing file in walk order, and a tree that cannot be listed
    // fails the load only when no file before it failed.
    {
        Workspace ws;
        ws.package("", "many_bad");
        ws.write("src/lib.rs", "");
        for (int k = 0; k < 96; ++k) {
            const bool bad = k % 29 == 7;
            ws.write("src/f" + std::to_string(k) + ".rs", bad ? "// caf\xE9\n" : "fn f() {}\n");
        }
        std::vector<fs::path> files;
        ASSERT_TRUE(collect_rust_files(ws.root() / "src", files));
        const auto first_bad = std::find_if(files.begin(), files.end(), [](const fs::path& f) {
            const std::string stem = f.stem().string();
            return stem != "lib" && std::stoi(stem.substr(1)) % 29 == 7;
        });
        ASSERT_NE(first_bad, files.end());
        for (int run = 0; run < 5; ++run) {
            const auto index = load_project(ws.root());
            ASSERT_FALSE(index);
            EXPECT_EQ(index.error(), "unable to read " + first_bad->string() +
                                         ": stream did not contain valid UTF-8");
        }
    }
    // Cargo lists the members by name: `a` before `b`.
    const auto members = [](const Workspace& ws) {
        ws.write("Cargo.toml", "[workspace]\nmembers = [\"a\", \"b\"]\nresolver = \"2\"\n");
        ws.package("a", "a");
        ws.package("b", "b");
    };
    {
        Workspace ws;
        members(ws);
        const fs::path bad = ws.write("a/src/lib.rs", "// caf\xE9\n");
        ws.package("b", "b", "[lib]\npath = \"lib.rs\"\n");
        ws.write("b/lib.rs", "");
        ws.write("b/src", "not a folder");
        const auto index = load_project(ws.root());
        ASSERT_FALSE(index);
        EXPECT_EQ(index.error(),
                  "unable to read " + bad.string() + ": stream did not contain valid UTF-8");
    }
    {
        Workspace ws;
        members(ws);
        ws.package("a", "a", "[lib]\npath = \"lib.rs\"\n");
        ws.write("a/lib.rs", "");
        ws.write("a/src", "not a folder");
        ws.write("b/src/lib.rs", "// caf\xE9\n");
        const auto index = load_project(ws.root());
        ASSERT_FALSE(index);
        EXPECT_EQ(index.error(),
                  "unable to read " + (ws.root() / "a/src").string() + ": Not a directory");
    }
}

// A scanner that runs out of memory on files named boom.rs, and counts the
// files it was given.
std::atomic<int> scanned_files{0};
class StarvedScanner {
public:
    expected<void, std::string> scan(const std::string& path, const fs::path& base,
                                     std::vector<TemplateContext>& out) {
        ++scanned_files;
        if (path.ends_with("/boom.rs")) {
            throw std::bad_alloc();
        }
        return real_.scan(path, base, out);
    }

private:
    FileScanner real_;
};

TEST(ProjectLoad, FailedAllocationFailsTheLoadNotTheProcess) {
    if (load_workers() == 0) {
        GTEST_SKIP() << "one CPU: no worker thread";
    }
    ScratchDir dir("corvex-starved");
    const std::string src = dir.write("src/lib.rs", bound("Lib", "t.html")).parent_path().string();
    dir.write("src/boom.rs", "");
    dir.write("src/bad.rs", "// caf\xE9\n");
    const struct {
        std::vector<std::string> files;
        std::string error; // empty: the index
    } cases[] = {
        {{"lib.rs", "boom.rs", "bad.rs"}, "out of memory while scanning " + src + "/boom.rs"},
        {{"lib.rs", "bad.rs", "boom.rs"},
         "unable to read " + src + "/bad.rs: stream did not contain valid UTF-8"},
        {{"lib.rs", "lib.rs"}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> files;
        for (int copy = 0; copy < 16; ++copy) { // keeps several workers busy
            for (const std::string& name : c.files) {
                files.push_back(src + "/" + name);
            }
        }
        SCOPED_TRACE(c.files[1]);
        scanned_files = 0;
        ParallelScan<StarvedScanner> scan(dir.path());
        const int queued = static_cast<int>(files.size());
        scan.add(files);
        // Before finish() only the workers scan: wait until they have taken
        // at least one starved file (the first failure stops the rest).
        for (int wait = 0; scanned_files < std::min(queued, 2) && wait < 10000; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_GE(scanned_files.load(), 2);
        const auto index = scan.finish();
        if (c.error.empty()) {
            ASSERT_TRUE(index) << index.error();
            EXPECT_EQ(names(contexts_for_template(*index, dir.path() / "t.html")).size(), 32u);
        } else {
            ASSERT_FALSE(index);
            EXPECT_EQ(index.error(), c.error);
        }
    }
    // On the caller's thread, between two trees.
    Workspace ws;
    ws.write("Cargo.toml", "[workspace]\nmembers = [\"a\", \"b\"]\nresolver = \"2\"\n");
    ws.package("a", "a");
    ws.package("b", "b");
    ws.write("a/src/lib.rs", bound("A", "t.html"));
    ws.write("b/src/lib.rs", bound("B", "t.html"));
    int listings = 0;
    const auto index = load_listed(ws.root(), [&] {
        if (++listings == 2) {
            throw std::bad_alloc();
        }
    });
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error(), "out of memory while loading the project");
}

} // namespace
} // namespace corvex::project
