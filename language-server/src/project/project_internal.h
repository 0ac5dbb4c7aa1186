// The project model's internals that its tests, benchmarks and fuzz target
// reach; not part of the layer's interface.
#pragma once

#include "project.h"
#include "rust_source.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

namespace corvex::project {

// How many parse threads a load starts besides the caller: one fewer than the
// CPUs that the calling thread may run on.
std::size_t load_workers();

// Short text form of a Rust type: paths without generic arguments, references
// without lifetime and `mut`, arrays without length, "<unresolved>" otherwise.
std::string render_type(const RustType& type);

// The string literals of an array's elements, in order; other elements skipped.
std::vector<std::string> collect_helper_names(const std::vector<RustExpr>& elements);

// entries that are not regular files, or that are gone or lead nowhere, are
// passed over.
Status collect_rust_files(const std::filesystem::path& directory,
                          std::vector<std::filesystem::path>& files);

// ---- Shared by the files of the load.

// A path's components as a path comparison sees them: repeated separators,
// a trailing separator and "." after the first component make no difference.
std::vector<std::string_view> path_components(const std::filesystem::path& path);

// Whether `prefix` is a leading run of `path`'s components.
bool starts_with_components(const std::vector<std::string_view>& path,
                            const std::vector<std::string_view>& prefix);

// The canonical form of a path, or the path unchanged when that fails.
std::filesystem::path canonical_or_same(const std::filesystem::path& path);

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
expected<std::optional<std::string_view>, std::string>
read_file(const std::string& path, ReadBuffer& buffer, FileStamp* stamp = nullptr,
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

// The .rs files under `directory` as plain text paths, in walk order.
Status walk_rust_files(const std::string& directory, std::vector<std::string>& files);

// Where a struct item stands in its file: the inline modules around it,
// outermost first, its name, and how many structs of that name came before it
// in modules of the same names.
struct StructPlace {
    std::span<const std::string_view> modules;
    std::string_view name;
    std::size_t ordinal = 0;
};

// Calls `visit` with each struct item among `items` and inside inline modules,
// in source order, modules entered where they stand; stops once `visit`
// returns true.
void for_each_struct_item(const RustFile& file, const std::vector<RustItem>& items,
                          const std::function<bool(const RustItem&, const StructPlace&)>& visit);

// The contexts of the bound structs among `items` and inside inline modules,
// with where each field's name stands in `text`, the file's text as read.
void collect_file_contexts(const RustFile& file, const std::vector<RustItem>& items,
                           std::string_view text, const std::filesystem::path& source,
                           const std::filesystem::path& base, std::vector<TemplateContext>& out);

// The ranges of byte spans of `text`, each {start, end}, in one pass over the
// text, as the protocol counts positions.
using ByteSpan = std::pair<std::uint64_t, std::uint64_t>;
std::vector<SourceRange> source_ranges(std::string_view text, std::span<const ByteSpan> spans);

namespace detail {

// load_project, calling `after_listing` (when given) once each tree has been
// listed and before its files are read.
expected<ProjectIndex, std::string> load_project(const std::filesystem::path& root,
                                                 std::optional<WorkspacePackages>& packages,
                                                 const std::function<void()>& after_listing);

} // namespace detail
} // namespace corvex::project
