// The walk of a package's source tree: its .rs files in listing order, links
// followed, each directory entered once.
#include "walk.h"

#include "read.h"

#include "corvex/util/rust_file.h"
#include "corvex/util/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace corvex::project {
namespace fs = std::filesystem;

// The walk. Paths are kept as plain text: a load needs
// a path object only for the few files that bind a struct.
Status walk_rust_files(const std::string& directory, std::vector<std::string>& files) {
    struct stat info {};
    if (::stat(directory.c_str(), &info) != 0) {
        return {};
    }

    // The directories on the current walk, with their device and inode, so
    // that a link back to one of them is not followed again. Subdirectories
    // are opened relative to their parent, and only entries that the listing
    // does not report as plain files or directories are stat'ed.
    struct DirCloser {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };
    struct Frame {
        std::unique_ptr<DIR, DirCloser> listing;
        std::string path;
        dev_t device;
        ino_t inode;
    };
    std::vector<Frame> walk;
    const auto unreadable = [](const std::string& path, int error) {
        return unexpected("unable to read " + display(path) + ": " + std::strerror(error));
    };
    // Opens `name` (relative to `parent`, or a whole path when parent is
    // AT_FDCWD) and pushes it unless it is already on the walk. False when
    // the entry is no directory by its own metadata, or has none that can be
    // read (its parent may be listable but not searchable): then it is not a
    // directory, whatever the listing said.
    const auto enter = [&](int parent, const char* name,
                           std::string path) -> expected<bool, std::string> {
        util::UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0) {
            const int error = errno;
            struct stat own {};
            if (::fstatat(parent, name, &own, 0) != 0 || !S_ISDIR(own.st_mode)) {
                return false;
            }
            return unreadable(path, error);
        }
        struct stat id {};
        if (::fstat(fd.get(), &id) != 0) {
            return unreadable(path, errno);
        }
        if (std::any_of(walk.begin(), walk.end(), [&](const Frame& f) {
                return f.device == id.st_dev && f.inode == id.st_ino;
            })) {
            return true;
        }
        DIR* listing = ::fdopendir(fd.get());
        if (!listing) {
            return unreadable(path, errno);
        }
        fd.release(); // the listing owns it now
        walk.push_back(
            Frame{std::unique_ptr<DIR, DirCloser>(listing), std::move(path), id.st_dev, id.st_ino});
        return true;
    };
    if (auto opened = enter(AT_FDCWD, directory.c_str(), directory); !opened) {
        return unexpected(std::move(opened.error()));
    } else if (!*opened) { // no longer a directory since the stat above
        return unreadable(directory, ENOTDIR);
    }

    while (!walk.empty()) {
        Frame& frame = walk.back();
        errno = 0;
        const dirent* entry = ::readdir(frame.listing.get());
        if (!entry) {
            if (const int error = errno; error != 0) {
                return unexpected("unable to read directory entry: " +
                                  std::string(std::strerror(error)));
            }
            walk.pop_back();
            continue;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        std::string path = frame.path;
        if (!path.ends_with('/')) {
            path += '/';
        }
        path += name;

        // Directories are entered and regular files kept; a FIFO, socket or
        // device is never opened, and an entry that is gone or leads nowhere
        // is passed over. A link is judged by its target.
        bool is_directory = entry->d_type == DT_DIR;
        bool keep = entry->d_type == DT_REG;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat target {}; // links are followed
            if (::fstatat(::dirfd(frame.listing.get()), entry->d_name, &target, 0) == 0) {
                is_directory = S_ISDIR(target.st_mode);
                keep = S_ISREG(target.st_mode);
            } else {
                keep = !is_gone(errno); // the read reports what cannot be read
            }
        }
        if (is_directory) {
            const int parent = ::dirfd(frame.listing.get()); // `frame` may move on push
            auto opened = enter(parent, entry->d_name, path);
            if (!opened) {
                return unexpected(std::move(opened.error()));
            }
            if (*opened) {
                continue;
            }
            keep = true; // no directory after all: the read decides
        }
        if (keep && util::is_rust_file_name(name)) {
            files.push_back(std::move(path));
        }
    }
    return {};
}

} // namespace corvex::project
