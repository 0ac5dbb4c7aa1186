// Test support: fresh temporary folders and a scoped CARGO variable.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include <stdlib.h>

namespace corvex {

// A fresh folder under the system's temporary directory (canonical path),
// removed with everything in it at the end of the test.
class ScratchDir {
public:
    explicit ScratchDir(std::string_view prefix = "corvex-test") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = std::filesystem::canonical(pattern);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir() {
        std::error_code ignored;
        // A test may have taken away permissions; give them back to remove.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

    // Writes `text` to `relative` below the folder, creating folders as needed.
    std::filesystem::path write(const std::filesystem::path& relative,
                                std::string_view text) const {
        const std::filesystem::path file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

private:
    std::filesystem::path path_;
};

// Sets CARGO for one test and restores the old value.
class CargoVariable {
public:
    explicit CargoVariable(const std::string& value) {
        if (const char* old = std::getenv("CARGO")) {
            old_ = old;
        }
        ::setenv("CARGO", value.c_str(), 1);
    }
    CargoVariable(const CargoVariable&) = delete;
    CargoVariable& operator=(const CargoVariable&) = delete;
    ~CargoVariable() {
        if (old_) {
            ::setenv("CARGO", old_->c_str(), 1);
        } else {
            ::unsetenv("CARGO");
        }
    }

private:
    std::optional<std::string> old_;
};

} // namespace corvex
