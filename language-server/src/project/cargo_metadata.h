// Reads a Cargo workspace's package list by running `cargo metadata`.
#pragma once

#include "corvex/expected.h"

#include <filesystem>
#include <string>
#include <vector>

namespace corvex::project {

// What the project load uses of Cargo's metadata.
struct CargoMetadata {
    std::filesystem::path workspace_root;              // absolute
    std::vector<std::filesystem::path> manifest_paths; // one per package, in Cargo's order
};

// Runs `$CARGO` (else `cargo`) with "metadata --format-version 1 --no-deps" in
// `directory`, with an empty standard input, and reads its output.
expected<CargoMetadata, std::string> read_cargo_metadata(const std::filesystem::path& directory);

// The metadata in a finished Cargo run's outputs (exit status as waitpid gives it).
expected<CargoMetadata, std::string> interpret_cargo_output(int status, const std::string& out,
                                                            const std::string& err);

} // namespace corvex::project
