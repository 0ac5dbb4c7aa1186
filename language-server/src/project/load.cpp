// The project load: cargo metadata, then each package's tree listed, its files
// read and the marked ones parsed on worker threads, merged in walk order. A
// reload scans the trees of the packages of the load before while Cargo runs.
#include "load.h"

#include "bind.h"
#include "cargo_metadata.h"
#include "index.h"
#include "parallel_scan.h"
#include "read.h"
#include "walk.h"

#include <exception>
#include <new>
#include <optional>
#include <sched.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace corvex::project {
namespace fs = std::filesystem;

Status FileScanner::scan(const std::string& path, const fs::path& base,
                         std::vector<TemplateContext>& out) {
    FileStamp opened;
    auto text = read_file(path, buffer_, &opened);
    if (!text) {
        return unexpected(std::move(text.error()));
    }
    // A struct binds only through a `WithCorvex` identifier; without that
    // text the file cannot add anything, so parsing it is skipped.
    if (*text && contains_marker(**text)) {
        if (!parser_) {
            parser_.emplace();
        }
        const std::size_t first = out.size();
        if (const std::optional<RustFile> parsed = parser_->parse(std::string(**text))) {
            collect_file_contexts(*parsed, parsed->items(), **text, fs::path(path), base, out);
        }
        // Go-to-definition answers from these contexts while the file keeps this stamp.
        if (out.size() > first) {
            const std::optional<FileStamp> stamp = stamp_after_read(path, opened);
            for (std::size_t k = first; k < out.size(); ++k) {
                out[k].stamp = stamp;
            }
        }
    }
    return {};
}

namespace {

// The trees of the workspace's packages, then the root's own `src` when no
// package has it, each listed whole and handed to the scan; an error ends the
// sequence of files at that point.
expected<ProjectIndex, std::string> scan_workspace(const CargoMetadata& metadata,
                                                   const std::function<void()>& after_listing) {
    const fs::path& workspace = metadata.workspace_root;
    const std::vector<std::string_view> workspace_parts = path_components(workspace);
    ParallelScan<FileScanner> scan(workspace);
    const auto add_tree = [&](const fs::path& src) {
        std::vector<std::string> files;
        if (auto listed = walk_rust_files(src.native(), files); !listed) {
            scan.fail(std::move(listed.error()));
            return false;
        }
        if (after_listing) {
            after_listing();
        }
        scan.add(files);
        return true;
    };

    bool root_is_package = false;
    for (const fs::path& manifest : metadata.manifest_paths) {
        if (!starts_with_components(path_components(manifest), workspace_parts)) {
            continue;
        }
        if (!manifest.has_relative_path()) {
            scan.fail("manifest has no parent: " + display(manifest.native()));
            return scan.finish();
        }
        const fs::path package = manifest.parent_path();
        if (path_components(package) == workspace_parts) {
            root_is_package = true;
        }
        if (!add_tree(package / "src")) {
            return scan.finish();
        }
    }
    if (!root_is_package) {
        const fs::path src = workspace / "src";
        struct stat info {};
        if (::stat(src.c_str(), &info) == 0) {
            add_tree(src);
        }
    }
    return scan.finish();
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

// A failed allocation fails the load, whichever thread it hits; the caller
// keeps what it had.
expected<ProjectIndex, std::string>
detail::load_project(const fs::path& root, std::optional<WorkspacePackages>& packages,
                     const std::function<void()>& after_listing) {
    try {
        std::optional<expected<CargoMetadata, std::string>> metadata;
        if (packages && packages->root == root) {
            // Most reloads find the packages of the load before: their trees
            // are scanned while Cargo runs, and that scan is kept when Cargo
            // names the same packages.
            const CargoMetadata previous{packages->workspace_root, packages->manifest_paths};
            std::optional<expected<ProjectIndex, std::string>> guessed;
            std::exception_ptr cargo_failure;
            try {
                std::jthread cargo([&] {
                    try {
                        metadata = read_cargo_metadata(root);
                    } catch (...) {
                        cargo_failure = std::current_exception();
                    }
                });
                guessed = scan_workspace(previous, after_listing);
            } catch (const std::system_error&) {
                // No thread for Cargo: the load goes on in order.
            }
            if (cargo_failure) {
                std::rethrow_exception(cargo_failure);
            }
            if (guessed && *metadata && (*metadata)->workspace_root == previous.workspace_root &&
                (*metadata)->manifest_paths == previous.manifest_paths) {
                return std::move(*guessed);
            }
        }
        if (!metadata) {
            metadata = read_cargo_metadata(root);
        }
        if (!*metadata) {
            return unexpected("cargo metadata failed: " + metadata->error());
        }
        packages =
            WorkspacePackages{root, (*metadata)->workspace_root, (*metadata)->manifest_paths};
        return scan_workspace(**metadata, after_listing);
    } catch (const std::bad_alloc&) {
        return unexpected(std::string("out of memory while loading the project"));
    }
}

expected<ProjectIndex, std::string> load_project(const fs::path& root,
                                                 std::optional<WorkspacePackages>& packages) {
    return detail::load_project(root, packages, {});
}

expected<ProjectIndex, std::string> load_project(const fs::path& root) {
    std::optional<WorkspacePackages> packages;
    return detail::load_project(root, packages, {});
}

} // namespace corvex::project
