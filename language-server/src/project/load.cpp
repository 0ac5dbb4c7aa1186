// The project load: cargo metadata, then each package's tree listed and read,
// and the marked files parsed in parallel, merged in walk order.
#include "project_internal.h"

#include "cargo_metadata.h"
#include "parallel_scan.h"

#include <sched.h>
#include <sys/stat.h>
#include <thread>

namespace corvex::project {
namespace fs = std::filesystem;

namespace {

// Reads one file and, when it holds the marker, queues it for its parse.
expected<void, std::string> read_for_scan(ParallelScan& scan, const std::string& path,
                                          const fs::path& base, ReadBuffer& buffer) {
    const auto text = read_file(path, buffer);
    if (!text) {
        return unexpected(text.error());
    }
    // A struct binds only through a `WithCorvex` identifier; without that
    // text the file cannot add anything, so parsing it is skipped.
    if (*text && contains_marker(**text)) {
        scan.add(path, **text, base);
    }
    return {};
}

// Walks one package tree and reads its files for the scan; the whole tree is
// listed first, then `after_listing` runs when given.
expected<void, std::string> scan_tree(ParallelScan& scan, const fs::path& src, const fs::path& base,
                                      ReadBuffer& buffer,
                                      const std::function<void()>& after_listing) {
    std::vector<std::string> files;
    if (auto listed = walk_rust_files(src.native(), files); !listed) {
        return listed;
    }
    if (after_listing) {
        after_listing();
    }
    for (const std::string& file : files) {
        if (auto read = read_for_scan(scan, file, base, buffer); !read) {
            return read;
        }
    }
    return {};
}

} // namespace

std::size_t load_workers() {
    // The affinity mask, not the machine: under `taskset` or a container's CPU
    // set, more workers than CPUs would only take turns.
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int usable = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0
                           ? CPU_COUNT(&cpus)
                           : static_cast<int>(std::thread::hardware_concurrency());
    return usable > 1 ? static_cast<std::size_t>(usable) - 1 : 0;
}

expected<ProjectIndex, std::string>
detail::load_project(const fs::path& root, const std::function<void()>& after_listing) {
    auto metadata = read_cargo_metadata(root);
    if (!metadata) {
        return unexpected("cargo metadata failed: " + metadata.error());
    }
    const fs::path& workspace = metadata->workspace_root;
    const std::vector<std::string_view> workspace_parts = path_components(workspace);

    ProjectIndex index;
    ParallelScan scan;
    ReadBuffer buffer;
    bool root_is_package = false;
    for (const fs::path& manifest : metadata->manifest_paths) {
        if (!starts_with_components(path_components(manifest), workspace_parts)) {
            continue;
        }
        if (!manifest.has_relative_path()) {
            return unexpected("manifest has no parent: " + display(manifest.native()));
        }
        const fs::path package = manifest.parent_path();
        if (path_components(package) == workspace_parts) {
            root_is_package = true;
        }
        if (auto scanned = scan_tree(scan, package / "src", workspace, buffer, after_listing);
            !scanned) {
            return unexpected(std::move(scanned.error()));
        }
    }
    if (!root_is_package) {
        const fs::path src = workspace / "src";
        struct stat info {};
        if (::stat(src.c_str(), &info) == 0) {
            if (auto scanned = scan_tree(scan, src, workspace, buffer, after_listing); !scanned) {
                return unexpected(std::move(scanned.error()));
            }
        }
    }
    scan.finish(index);
    return index;
}

expected<ProjectIndex, std::string> load_project(const fs::path& root) {
    return detail::load_project(root, {});
}

} // namespace corvex::project
