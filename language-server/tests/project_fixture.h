// Test support for the project model: Cargo workspaces in temporary folders,
// bound structs in source form, and the load and walk as the tests call them.
#pragma once

#include "load.h"
#include "project.h"
#include "scratch.h"
#include "walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvex::project {
namespace fs = std::filesystem;

// A Cargo workspace in a fresh temporary folder, removed at the end.
class Workspace : public ScratchDir {
public:
    Workspace() : ScratchDir("corvex-project") {}
    const fs::path& root() const { return path(); }

    // A package manifest `name` in folder `dir` ("" for the root).
    void package(const fs::path& dir, const std::string& name,
                 const std::string& extra = "") const {
        write(dir / "Cargo.toml", "[package]\nname = \"" + name +
                                      "\"\nversion = \"0.1.0\"\nedition = \"2021\"\n" + extra);
    }

    ProjectIndex load(const fs::path& from = {}) const {
        auto index = load_project(from.empty() ? root() : from);
        if (!index) {
            ADD_FAILURE() << index.error();
        }
        return index ? std::move(*index) : ProjectIndex{};
    }
};

// A bound struct in source form.
inline std::string bound(const std::string& name, const std::string& path,
                         const std::string& body = ";") {
    return "#[derive(WithCorvex)]\n#[template(path = \"" + path + "\")]\nstruct " + name + body +
           "\n";
}

inline std::vector<std::string> names(std::span<const TemplateContext> contexts) {
    std::vector<std::string> out;
    for (const TemplateContext& c : contexts) {
        out.push_back(c.name);
    }
    return out;
}

using Names = std::vector<std::string>;

// A first load of `root`, calling `after_listing` once each tree is listed.
inline expected<ProjectIndex, std::string> load_listed(const fs::path& root,
                                                       const std::function<void()>& after_listing) {
    std::optional<WorkspacePackages> packages;
    return detail::load_project(root, packages, after_listing);
}

// The .rs files under `directory` in walk order, as paths.
inline Status collect_rust_files(const fs::path& directory, std::vector<fs::path>& files) {
    std::vector<std::string> found;
    Status walked = walk_rust_files(directory.native(), found);
    files.insert(files.end(), found.begin(), found.end());
    return walked;
}

// Walk order aside: the names of the contexts under t.html, sorted.
inline Names sorted_names(const ProjectIndex& index, const fs::path& root) {
    Names found = names(contexts_for_template(index, root / "t.html"));
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace corvex::project
