// Reading a workspace's files as UTF-8 text, and the marker test; internal to
// the project model.
#pragma once

#include "contexts.h"
#include "corvex/expected.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>

namespace corvex::project {

// A path for messages: bytes that are not UTF-8 become U+FFFD.
std::string display(std::string_view path);

// Whether an error at stat or open time means that the entry is gone or
// leads nowhere; such an entry is passed over.
bool is_gone(int error);

// The most bytes of one file that a load reads: the Rust parser takes 32-bit
// lengths, so a longer file could never be parsed.
inline constexpr std::size_t MAX_SOURCE_BYTES = UINT32_MAX;

// How far a file may run past the size that its metadata announced and still
// be read whole: room for a file that grows a little while it is read. One
// that yields more (a pseudo-file that reports size 0 and never ends, a log
// still being written) is passed over; a watched workspace reloads it later.
inline constexpr std::size_t READ_SLACK_BYTES = 64 * 1024;

// A read buffer reused from file to file, so that reading a tree does not
// allocate (and clear) memory for every file. Its pages are mapped on their
// own, outside the heap: they go back to the system when the buffer goes, and
// a large buffer leaves no hole in the heap and no raised threshold behind.
class ReadBuffer {
public:
    ReadBuffer() = default;
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;
    ~ReadBuffer();

    // Room for at least `size` bytes; the contents are not kept. Throws
    // std::bad_alloc when the pages cannot be mapped.
    char* reserve(std::size_t size);
    std::size_t capacity() const { return capacity_; }

private:
    char* data_ = nullptr;
    std::size_t capacity_ = 0;
};

// A read(2) as read_file calls it.
using ReadCall = ssize_t (*)(int fd, void* data, std::size_t size);

// Reads a whole regular file and checks that it is UTF-8; the text lives in
// `buffer`. No text and no error for an entry that is gone or is not a regular
// file, and for one longer than MAX_SOURCE_BYTES or than its announced size
// plus READ_SLACK_BYTES: such a file is never read whole, nor checked. With
// `stamp`, stores there the opened file's stamp as it was at the open. `read`
// is the system's but for tests.
expected<std::optional<std::string_view>, std::string> read_file(const std::string& path,
                                                                 ReadBuffer& buffer,
                                                                 FileStamp* stamp = nullptr,
                                                                 ReadCall read = ::read);

// The stamp of the regular file at `path` now, links followed; none when there
// is no such file.
std::optional<FileStamp> file_stamp(const std::string& path);

// `opened`, the stamp of a file when it was opened for a read, when the file
// at `path` still has it after the read and a later change could not keep it:
// the modification time lies before the clock that stamps the next change.
// None otherwise, and the file's text is then not known from its stamp.
std::optional<FileStamp> stamp_after_read(const std::string& path, const FileStamp& opened);

// Whether the text contains "WithCorvex".
bool contains_marker(std::string_view text);

} // namespace corvex::project
