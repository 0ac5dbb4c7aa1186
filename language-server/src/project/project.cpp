#include "project_internal.h"

#include "cargo_metadata.h"
#include "corvex/util/unique_fd.h"
#include "corvex/util/utf8.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <dirent.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <fcntl.h>
#include <functional>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sched.h>
#include <string.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <variant>

namespace corvex::server {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view UNRESOLVED = "<unresolved>";
constexpr std::string_view INVALID_PATH = "path contains invalid UTF-8 characters";

// A path's components as a path comparison sees them: repeated separators,
// a trailing separator and "." after the first component make no difference.
std::vector<std::string_view> path_components(const fs::path& path) {
    const std::string_view text = path.native();
    std::vector<std::string_view> out;
    if (text.starts_with('/'))
        out.push_back("/");
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('/', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view part = text.substr(pos, end - pos);
        if (!part.empty() && (part != "." || (out.empty() && pos == 0)))
            out.push_back(part);
        pos = end + 1;
    }
    return out;
}

std::string path_key(const fs::path& path) {
    std::string key;
    for (const std::string_view part : path_components(path)) {
        if (!key.empty() && key != "/")
            key += '/';
        key += part;
    }
    return key;
}

bool starts_with_components(const std::vector<std::string_view>& path,
                            const std::vector<std::string_view>& prefix) {
    return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// A path for messages: bytes that are not UTF-8 become U+FFFD.
std::string display(std::string_view path) {
    return lossy_utf8(path);
}

fs::path canonical_or_same(const fs::path& path) {
    // The system would read such a path only up to the NUL: another file.
    if (path.native().find('\0') != std::string::npos)
        return path;
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    return error ? path : canonical;
}

bool has_rs_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "rs";
}

// Whether an error at stat or open time means that the entry is gone or
// leads nowhere: removed since the listing, a dangling link, a link loop, or
// a parent that is no longer a directory. Such an entry is passed over.
bool is_gone(int error) {
    return error == ENOENT || error == ELOOP || error == ENOTDIR;
}

// A read buffer reused from file to file, so that reading a tree does not
// allocate (and clear) memory for every file.
class ReadBuffer {
public:
    // Room for at least `size` bytes; keeps the first `keep` bytes.
    char* reserve(std::size_t size, std::size_t keep) {
        if (size > capacity_) {
            auto grown = std::make_unique_for_overwrite<char[]>(size);
            if (keep)
                std::memcpy(grown.get(), data_.get(), keep);
            data_ = std::move(grown);
            capacity_ = size;
        }
        return data_.get();
    }
    std::size_t capacity() const { return capacity_; }

private:
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
};

// Reads a whole regular file and checks that it is UTF-8; the text lives in
// `buffer`. No text and no error for an entry that is gone or is not a regular
// file: the open cannot block and the opened file's own metadata decides, so
// an entry swapped for a FIFO or a device since the listing is never read.
expected<std::optional<std::string_view>, std::string> read_file(const std::string& path,
                                                                 ReadBuffer& buffer) {
    const auto fail = [&](int error) {
        return unexpected("unable to read " + display(path) + ": " + std::strerror(error));
    };
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        if (is_gone(error))
            return std::nullopt;
        // A socket, or a device without its driver, refuses the open itself.
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 ? !S_ISREG(info.st_mode) : is_gone(errno))
            return std::nullopt;
        return fail(error);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return fail(errno);
    if (!S_ISREG(info.st_mode))
        return std::nullopt;
    // One byte more than the size, so that a file that grew meanwhile is read
    // on to its new end; a short read is the end.
    const auto size = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));
    char* data = buffer.reserve(std::max<std::size_t>(size + 1, 65536), 0);
    std::size_t used = 0;
    for (;;) {
        if (used == buffer.capacity())
            data = buffer.reserve(buffer.capacity() * 2, used);
        const std::size_t wanted = buffer.capacity() - used;
        const ssize_t n = ::read(fd.get(), data + used, wanted);
        if (n > 0) {
            used += static_cast<std::size_t>(n);
            if (static_cast<std::size_t>(n) < wanted)
                break;
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return fail(errno);
        }
    }
    const std::string_view text(data, used);
    if (!is_valid_utf8(text))
        return unexpected("unable to read " + display(path) +
                          ": stream did not contain valid UTF-8");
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
        for (; mask != 0; mask &= mask - 1)
            if (std::memcmp(at + __builtin_ctz(mask), MARKER.data(), MARKER.size()) == 0)
                return true;
    }
    return text.substr(pos).find(MARKER) != std::string_view::npos;
#else
    return ::memmem(text.data(), text.size(), MARKER.data(), MARKER.size()) != nullptr;
#endif
}

void collect_file_contexts(const RustFile& file, const std::vector<RustItem>& items,
                           const fs::path& source, const fs::path& base,
                           std::vector<TemplateContext>& out);

// The parse and binding of the files that hold the marker, on worker threads
// while the caller goes on reading; at most load_workers() of them, each with a
// parser of its own. The contexts come back per file and go into the index in the order the files were added, so the index is the
// same as that of a scan on one thread.
class ParallelScan {
public:
    ParallelScan() : max_workers_(load_workers()) {}
    ParallelScan(const ParallelScan&) = delete;
    ParallelScan& operator=(const ParallelScan&) = delete;
    // After an error the parses still pending are dropped.
    ~ParallelScan() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
            next_ = jobs_.size();
        }
        wake_.notify_all();
        for (std::thread& worker : workers_)
            worker.join();
        // The parse's texts and trees are freed by now, in the workers' arenas
        // too: give those pages back rather than keep the load's peak.
        malloc_trim(0);
    }

    // Queues one file's text for its parse, with the base of its tree.
    void add(std::string path, std::string_view text, const fs::path& base) {
        {
            const std::lock_guard lock(mutex_);
            jobs_.push_back(Job{std::move(path), std::string(text), base, {}});
        }
        if (workers_.size() < max_workers_ && workers_.size() < jobs_.size()) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                max_workers_ = workers_.size(); // the caller parses what is left
            }
        }
        wake_.notify_one();
    }

    // Parses what is left on this thread too, waits for the workers and adds
    // every file's contexts to the index in order.
    void finish(ProjectIndex& index) {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        RustParser parser;
        std::unique_lock lock(mutex_);
        while (next_ < jobs_.size())
            run_next(parser, lock);
        done_.wait(lock, [&] { return finished_ == jobs_.size(); });
        lock.unlock();
        for (Job& job : jobs_)
            for (TemplateContext& context : job.contexts)
                index.add(std::move(context));
    }

private:
    struct Job {
        std::string path;
        std::string text;
        fs::path base;
        std::vector<TemplateContext> contexts;
    };

    void work() {
        RustParser parser;
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || next_ < jobs_.size(); });
            if (next_ == jobs_.size())
                return;
            run_next(parser, lock);
        }
    }

    // Takes the next job and runs it with the lock released. A deque keeps
    // the job in place while more are added.
    void run_next(RustParser& parser, std::unique_lock<std::mutex>& lock) {
        Job& job = jobs_[next_++];
        lock.unlock();
        std::vector<TemplateContext> contexts;
        if (const std::optional<RustFile> parsed = parser.parse(std::move(job.text)))
            collect_file_contexts(*parsed, parsed->items(), fs::path(job.path), job.base, contexts);
        lock.lock();
        job.contexts = std::move(contexts);
        if (++finished_ == jobs_.size())
            done_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable wake_; // a job was added, or the scan is stopping
    std::condition_variable done_; // the last job finished
    std::deque<Job> jobs_;
    std::size_t next_ = 0;     // the next job to take
    std::size_t finished_ = 0; // jobs done
    bool stopping_ = false;    // no more jobs will come
    std::size_t max_workers_;
    std::vector<std::thread> workers_;
};

// Reads one file and, when it holds the marker, queues it for its parse.
expected<void, std::string> read_for_scan(ParallelScan& scan, const std::string& path,
                                          const fs::path& base, ReadBuffer& buffer) {
    const auto text = read_file(path, buffer);
    if (!text)
        return unexpected(text.error());
    // A struct binds only through a `WithCorvex` identifier; without that
    // text the file cannot add anything, so parsing it is skipped.
    if (*text && contains_marker(**text))
        scan.add(path, **text, base);
    return {};
}

// The walk of collect_rust_files. Paths are kept as plain text: a load needs
// a path object only for the few files that bind a struct.
expected<void, std::string> walk_rust_files(const std::string& directory,
                                            std::vector<std::string>& files) {
    struct stat info {};
    if (::stat(directory.c_str(), &info) != 0)
        return {};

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
        UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0) {
            const int error = errno;
            struct stat own {};
            if (::fstatat(parent, name, &own, 0) != 0 || !S_ISDIR(own.st_mode))
                return false;
            return unreadable(path, error);
        }
        struct stat id {};
        if (::fstat(fd.get(), &id) != 0)
            return unreadable(path, errno);
        if (std::any_of(walk.begin(), walk.end(), [&](const Frame& f) {
                return f.device == id.st_dev && f.inode == id.st_ino;
            }))
            return true;
        DIR* listing = ::fdopendir(fd.get());
        if (!listing)
            return unreadable(path, errno);
        fd.release(); // the listing owns it now
        walk.push_back(
            Frame{std::unique_ptr<DIR, DirCloser>(listing), std::move(path), id.st_dev, id.st_ino});
        return true;
    };
    if (auto opened = enter(AT_FDCWD, directory.c_str(), directory); !opened)
        return unexpected(std::move(opened.error()));
    else if (!*opened) // no longer a directory since the stat above
        return unreadable(directory, ENOTDIR);

    while (!walk.empty()) {
        Frame& frame = walk.back();
        errno = 0;
        const dirent* entry = ::readdir(frame.listing.get());
        if (!entry) {
            if (const int error = errno; error != 0)
                return unexpected("unable to read directory entry: " +
                                  std::string(std::strerror(error)));
            walk.pop_back();
            continue;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = frame.path;
        if (!path.ends_with('/'))
            path += '/';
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
            if (!opened)
                return unexpected(std::move(opened.error()));
            if (*opened)
                continue;
            keep = true; // no directory after all: the read decides
        }
        if (keep && has_rs_extension(name))
            files.push_back(std::move(path));
    }
    return {};
}

// Walks one package tree and reads its files for the scan; the whole tree is
// listed first, then `after_listing` runs when given.
expected<void, std::string> scan_tree(ParallelScan& scan, const fs::path& src, const fs::path& base,
                                      ReadBuffer& buffer,
                                      const std::function<void()>& after_listing) {
    std::vector<std::string> files;
    if (auto listed = walk_rust_files(src.native(), files); !listed)
        return listed;
    if (after_listing)
        after_listing();
    for (const std::string& file : files)
        if (auto read = read_for_scan(scan, file, base, buffer); !read)
            return read;
    return {};
}

// A ContextField for one named field declared in `source`.
ContextField make_context_field(const fs::path& source, const RustField& field) {
    return ContextField{std::string(field.name), render_type(field.type), source};
}

// ContextFields for a struct's named fields, in declaration order.
std::vector<ContextField> collect_context_fields(const std::vector<RustField>& fields,
                                                 const fs::path& source) {
    std::vector<ContextField> out;
    out.reserve(fields.size());
    for (const RustField& field : fields)
        out.push_back(make_context_field(source, field));
    return out;
}

// Appends a context for a struct when it derives WithCorvex and names its
// template.
void bind_struct(std::vector<TemplateContext>& out, const RustFile& file, const RustItem& item,
                 const fs::path& source, const fs::path& base) {
    const RustStruct strukt = file.struct_of(item);
    bool derives = false;
    for (const RustAttribute& attribute : strukt.attributes) {
        if (derives || !attribute.is_named("derive"))
            continue;
        if (const auto paths = attribute.parse_paths())
            for (const RustPath& path : *paths)
                derives = derives || path.ends_with_ident("WithCorvex");
    }
    if (!derives)
        return;

    // Only the first `template` attribute counts, usable or not.
    const RustAttribute* attribute = nullptr;
    for (const RustAttribute& candidate : strukt.attributes) {
        if (candidate.is_named("template")) {
            attribute = &candidate;
            break;
        }
    }
    if (!attribute)
        return;
    const auto metas = attribute->parse_metas();
    if (!metas)
        return;
    const auto entry = [&](std::string_view name, RustExpr::Kind kind) -> const RustExpr* {
        for (const RustMeta& meta : *metas)
            if (meta.kind == RustMeta::Kind::NameValue && meta.path.is_ident(name) &&
                meta.value.kind == kind)
                return &meta.value;
        return nullptr;
    };
    const RustExpr* path = entry("path", RustExpr::Kind::StringLiteral);
    if (!path)
        return;

    TemplateContext context;
    context.name = std::string(strukt.name);
    context.template_path = canonical_or_same(base / path->value);
    if (const RustExpr* helpers = entry("helpers", RustExpr::Kind::Array))
        context.helpers = collect_helper_names(helpers->elements);
    if (strukt.fields_kind == RustFieldsKind::Named)
        context.fields = collect_context_fields(strukt.fields, source);
    out.push_back(std::move(context));
}

nlohmann::json context_field_to_json(const ContextField& field) {
    return nlohmann::json::object(
        {{"name", field.name}, {"source", field.source.native()}, {"ty", field.ty}});
}

expected<nlohmann::json, std::string>
context_fields_to_json(const std::vector<ContextField>& fields) {
    nlohmann::json out = nlohmann::json::array();
    for (const ContextField& field : fields) {
        if (!is_valid_utf8(field.source.native()))
            return unexpected(std::string(INVALID_PATH));
        out.push_back(context_field_to_json(field));
    }
    return out;
}

expected<void, std::string> serialize_fields_member(nlohmann::json& object,
                                                    const std::vector<ContextField>& fields) {
    auto converted = context_fields_to_json(fields);
    if (!converted)
        return unexpected(std::move(converted.error()));
    object["fields"] = std::move(*converted);
    return {};
}

expected<nlohmann::json, std::string> template_context_to_json(const TemplateContext& context) {
    nlohmann::json object = nlohmann::json::object();
    object["name"] = context.name;
    if (!is_valid_utf8(context.template_path.native()))
        return unexpected(std::string(INVALID_PATH));
    object["template"] = context.template_path.native();
    object["helpers"] = context.helpers;
    if (auto stored = serialize_fields_member(object, context.fields); !stored)
        return unexpected(std::move(stored.error()));
    return object;
}

} // namespace

void ProjectIndex::add(TemplateContext context) {
    lists_[path_key(context.template_path)].push_back(std::move(context));
}

std::span<const TemplateContext> ProjectIndex::find(const fs::path& template_path) const {
    const auto found = lists_.find(path_key(template_path));
    if (found == lists_.end())
        return {};
    return found->second;
}

std::string render_type(const RustType& type) {
    // An explicit stack instead of recursion: types nest as deep as the input.
    std::string out;
    std::vector<std::variant<RustType, std::string_view>> work{type};
    while (!work.empty()) {
        auto item = std::move(work.back());
        work.pop_back();
        if (const auto* text = std::get_if<std::string_view>(&item)) {
            out += *text;
            continue;
        }
        const RustType& t = std::get<RustType>(item);
        switch (t.form()) {
        case RustTypeForm::Array:
            out += '[';
            work.emplace_back(std::string_view("; _]"));
            work.emplace_back(t.inner());
            break;
        case RustTypeForm::Slice:
            out += '[';
            work.emplace_back(std::string_view("]"));
            work.emplace_back(t.inner());
            break;
        case RustTypeForm::Reference:
            out += '&';
            work.emplace_back(t.inner());
            break;
        case RustTypeForm::Tuple: {
            out += '(';
            work.emplace_back(std::string_view(")"));
            const std::vector<RustType> elements = t.elements();
            for (std::size_t k = elements.size(); k-- > 0;) {
                work.emplace_back(elements[k]);
                if (k > 0)
                    work.emplace_back(std::string_view(", "));
            }
            break;
        }
        case RustTypeForm::Path: {
            bool first = true;
            for (const std::string_view segment : t.segments()) {
                if (!first)
                    out += "::";
                out += segment;
                first = false;
            }
            break;
        }
        case RustTypeForm::Other:
            out += UNRESOLVED;
            break;
        }
    }
    return out;
}

std::vector<std::string> collect_helper_names(const std::vector<RustExpr>& elements) {
    std::vector<std::string> names;
    for (const RustExpr& element : elements)
        if (element.kind == RustExpr::Kind::StringLiteral)
            names.push_back(element.value);
    return names;
}

expected<nlohmann::json, std::string> contexts_to_json(std::span<const TemplateContext> contexts) {
    nlohmann::json out = nlohmann::json::array();
    for (const TemplateContext& context : contexts) {
        auto object = template_context_to_json(context);
        if (!object)
            return unexpected(std::move(object.error()));
        out.push_back(std::move(*object));
    }
    return out;
}

expected<void, std::string> collect_rust_files(const fs::path& directory,
                                               std::vector<fs::path>& files) {
    std::vector<std::string> found;
    auto walked = walk_rust_files(directory.native(), found);
    for (std::string& file : found)
        files.emplace_back(std::move(file));
    return walked;
}

void collect_contexts(ProjectIndex& index, const RustFile& file, const std::vector<RustItem>& items,
                      const fs::path& source, const fs::path& base) {
    std::vector<TemplateContext> found;
    collect_file_contexts(file, items, source, base, found);
    for (TemplateContext& context : found)
        index.add(std::move(context));
}

namespace {

void collect_file_contexts(const RustFile& file, const std::vector<RustItem>& items,
                           const fs::path& source, const fs::path& base,
                           std::vector<TemplateContext>& out) {
    // Inline modules are entered where they stand, with an explicit stack.
    struct Level {
        std::vector<RustItem> owned;
        const std::vector<RustItem>* borrowed;
        std::size_t next;
        const std::vector<RustItem>& list() const { return borrowed ? *borrowed : owned; }
    };
    std::vector<Level> levels;
    levels.push_back(Level{{}, &items, 0});
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.list().size()) {
            levels.pop_back();
            continue;
        }
        const RustItem& item = level.list()[level.next++];
        if (item.kind == RustItem::Kind::Struct) {
            bind_struct(out, file, item, source, base);
        } else if (item.kind == RustItem::Kind::Module) {
            if (auto inner = file.module_items(item))
                levels.push_back(Level{std::move(*inner), nullptr, 0}); // `level` is stale now
        }
    }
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
    if (!metadata)
        return unexpected("cargo metadata failed: " + metadata.error());
    const fs::path& workspace = metadata->workspace_root;
    const std::vector<std::string_view> workspace_parts = path_components(workspace);

    ProjectIndex index;
    ParallelScan scan;
    ReadBuffer buffer;
    bool root_is_package = false;
    for (const fs::path& manifest : metadata->manifest_paths) {
        if (!starts_with_components(path_components(manifest), workspace_parts))
            continue;
        if (!manifest.has_relative_path())
            return unexpected("manifest has no parent: " + display(manifest.native()));
        const fs::path package = manifest.parent_path();
        if (path_components(package) == workspace_parts)
            root_is_package = true;
        if (auto scanned = scan_tree(scan, package / "src", workspace, buffer, after_listing);
            !scanned)
            return unexpected(std::move(scanned.error()));
    }
    if (!root_is_package) {
        const fs::path src = workspace / "src";
        struct stat info {};
        if (::stat(src.c_str(), &info) == 0)
            if (auto scanned = scan_tree(scan, src, workspace, buffer, after_listing); !scanned)
                return unexpected(std::move(scanned.error()));
    }
    scan.finish(index);
    return index;
}

expected<ProjectIndex, std::string> load_project(const fs::path& root) {
    return detail::load_project(root, {});
}

std::span<const TemplateContext> contexts_for_template(const ProjectIndex& index,
                                                       const fs::path& template_path) {
    return index.find(canonical_or_same(template_path));
}

} // namespace corvex::server
