// The index of bound structs by template path, and the path comparison that
// keys it.
#include "index.h"

#include "contexts.h"

#include <algorithm>
#include <string>
#include <system_error>

namespace corvex::project {
namespace fs = std::filesystem;

namespace {

std::string path_key(const fs::path& path) {
    std::string key;
    for (const std::string_view part : path_components(path)) {
        if (!key.empty() && key != "/") {
            key += '/';
        }
        key += part;
    }
    return key;
}

} // namespace

// A path's components as a path comparison sees them: repeated separators,
// a trailing separator and "." after the first component make no difference.
std::vector<std::string_view> path_components(const fs::path& path) {
    const std::string_view text = path.native();
    std::vector<std::string_view> out;
    if (text.starts_with('/')) {
        out.push_back("/");
    }
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('/', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view part = text.substr(pos, end - pos);
        if (!part.empty() && (part != "." || (out.empty() && pos == 0))) {
            out.push_back(part);
        }
        pos = end + 1;
    }
    return out;
}

bool starts_with_components(const std::vector<std::string_view>& path,
                            const std::vector<std::string_view>& prefix) {
    return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

fs::path canonical_or_same(const fs::path& path) {
    // The system would read such a path only up to the NUL: another file.
    if (path.native().find('\0') != std::string::npos) {
        return path;
    }
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    return error ? path : canonical;
}

void ProjectIndex::add(TemplateContext context) {
    lists_[path_key(context.template_path)].push_back(std::move(context));
}

std::span<const TemplateContext> ProjectIndex::find(const fs::path& template_path) const {
    const auto found = lists_.find(path_key(template_path));
    if (found == lists_.end()) {
        return {};
    }
    return found->second;
}

std::span<const TemplateContext> contexts_for_template(const ProjectIndex& index,
                                                       const fs::path& template_path) {
    return index.find(canonical_or_same(template_path));
}

} // namespace corvex::project
