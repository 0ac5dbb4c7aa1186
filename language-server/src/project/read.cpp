// Reading a workspace's files: whole regular files as UTF-8 text, and the
// quick test for the marker that makes a file worth parsing.
#include "read.h"

#include "corvex/util/unique_fd.h"
#include "corvex/util/utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace corvex::project {
namespace fs = std::filesystem;

// A path for messages: bytes that are not UTF-8 become U+FFFD.
std::string display(std::string_view path) {
    return util::lossy_utf8(path);
}

// Whether an error at stat or open time means that the entry is gone or
// leads nowhere: removed since the listing, a dangling link, a link loop, or
// a parent that is no longer a directory. Such an entry is passed over.
bool is_gone(int error) {
    return error == ENOENT || error == ELOOP || error == ENOTDIR;
}

ReadBuffer::~ReadBuffer() {
    if (data_) {
        ::munmap(data_, capacity_);
    }
}

char* ReadBuffer::reserve(std::size_t size) {
    if (size <= capacity_) {
        return data_;
    }
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t rounded = (size + page - 1) / page * page;
    void* grown = data_ ? ::mremap(data_, capacity_, rounded, MREMAP_MAYMOVE)
                        : ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE,
                                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (grown == MAP_FAILED) {
        throw std::bad_alloc();
    }
    data_ = static_cast<char*>(grown);
    capacity_ = rounded;
    return data_;
}

namespace {

FileStamp stamp_of(const struct stat& info) {
    return FileStamp{static_cast<std::uint64_t>(info.st_size),
                     static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
                         info.st_mtim.tv_nsec,
                     static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

} // namespace

std::optional<FileStamp> file_stamp(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return stamp_of(info);
}

std::optional<FileStamp> stamp_after_read(const std::string& path, const FileStamp& opened) {
    if (file_stamp(path) != opened) {
        return std::nullopt;
    }
    // A change stamps the file from the coarse clock (or a finer one), so a
    // change after now gets a later time than one before it. A file changed
    // within the current tick could change again unseen: no stamp then.
    timespec now {};
    if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0 ||
        opened.mtime_ns >= static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec) {
        return std::nullopt;
    }
    return opened;
}

// Reads a whole regular file and checks that it is UTF-8; the text lives in
// `buffer`. No text and no error for an entry that is gone or is not a regular
// file: the open cannot block and the opened file's own metadata decides, so
// an entry swapped for a FIFO or a device since the listing is never read.
// Nor for a file that the parser could not take, or that runs on past its
// announced size: the read stops at that bound, so neither a huge sparse file
// nor an endless pseudo-file is read whole.
expected<std::optional<std::string_view>, std::string>
read_file(const std::string& path, ReadBuffer& buffer, FileStamp* stamp, ReadCall read) {
    const auto fail = [&](int error) {
        return unexpected("unable to read " + display(path) + ": " + std::strerror(error));
    };
    const util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        if (is_gone(error)) {
            return std::nullopt;
        }
        // A socket, or a device without its driver, refuses the open itself.
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 ? !S_ISREG(info.st_mode) : is_gone(errno)) {
            return std::nullopt;
        }
        return fail(error);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return fail(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    if (stamp) {
        *stamp = stamp_of(info);
    }
    const auto size = static_cast<std::uintmax_t>(std::max<off_t>(info.st_size, 0));
    if (size > MAX_SOURCE_BYTES) {
        return std::nullopt;
    }
    // The reads go on until the end of the file, as one read may stop short
    // of it: at about 2 GiB, or at the end of a pseudo-file's record. Each
    // asks for the rest of the buffer, which reaches at least one byte past
    // the bound, so a file that runs on past the bound shows itself before
    // the buffer is full. The buffer is whole pages: some pseudo-files take
    // only reads of a multiple of their record size.
    const std::size_t bound =
        std::min<std::size_t>(static_cast<std::size_t>(size) + READ_SLACK_BYTES, MAX_SOURCE_BYTES);
    // At least 1 MiB, which costs no memory until it is read into: a buffer
    // that grew as each larger file came would be remapped again and again,
    // and a remap stops every thread of the process.
    char* data = buffer.reserve(std::max<std::size_t>(bound + 1, std::size_t{1} << 20));
    const std::size_t room = buffer.capacity();
    std::size_t used = 0;
    while (used <= bound) {
        const ssize_t n = read(fd.get(), data + used, room - used);
        if (n > 0) {
            used += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return fail(errno);
        }
    }
    if (used > bound) {
        return std::nullopt;
    }
    const std::string_view text(data, used);
    if (!util::is_valid_utf8(text)) {
        return unexpected("unable to read " + display(path) +
                          ": stream did not contain valid UTF-8");
    }
    return text;
}

// Whether the text contains "WithCorvex". Every file of a load passes through
// here, so with SSE2 sixteen positions are tested at once on their first and
// last byte, and only the rare candidates are compared whole.
bool contains_marker(std::string_view text) {
    static constexpr std::string_view MARKER = "WithCorvex";
#if defined(__SSE2__)
    constexpr std::size_t last = MARKER.size() - 1;
    const __m128i first_byte = _mm_set1_epi8(MARKER.front());
    const __m128i last_byte = _mm_set1_epi8(MARKER.back());
    std::size_t pos = 0;
    for (; pos + last + 16 <= text.size(); pos += 16) {
        const char* at = text.data() + pos;
        const __m128i firsts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i lasts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + last));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(firsts, first_byte), _mm_cmpeq_epi8(lasts, last_byte))));
        for (; mask != 0; mask &= mask - 1) {
            if (std::memcmp(at + __builtin_ctz(mask), MARKER.data(), MARKER.size()) == 0) {
                return true;
            }
        }
    }
    return text.substr(pos).find(MARKER) != std::string_view::npos;
#else
    return ::memmem(text.data(), text.size(), MARKER.data(), MARKER.size()) != nullptr;
#endif
}

} // namespace corvex::project
