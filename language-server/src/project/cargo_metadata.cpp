/*
 * Runs `cargo metadata` and reduces its output to the workspace root and the package manifest
 * paths. read_cargo_metadata spawns the program with no input pipe, collects stdout and stderr in
 * full, waits for the exit status, then hands all three to interpret_cargo_output. That function
 * checks the exit status and the UTF-8 of each stream, picks the first output line that starts
 * with '{' and passes it to read_metadata_document, which checks the JSON shape field by field.
 * Each failure, from spawning through parsing, comes back as a single message string.
 */
#include "cargo_metadata.h"

#include "corvex/util/process.h"
#include "corvex/util/utf8.h"
#include "json_reader.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string_view>
#include <sys/wait.h>

namespace corvex::project {
namespace {

// nlohmann's name for the JSON kind, such as "array" or "null", quoted in the type-mismatch
// messages below.
std::string json_type_text(const nlohmann::json& value) {
    return value.type_name();
}

// The fields of the metadata document that the load uses.
expected<CargoMetadata, std::string> read_metadata_document(std::string_view line) {
    auto parsed = json::parse_json(line);
    if (!parsed) {
        return unexpected(std::move(parsed).error());
    }
    const nlohmann::json& doc = *parsed;
    if (!doc.is_object()) {
        return unexpected("invalid type: " + json_type_text(doc) + ", expected an object");
    }
    CargoMetadata metadata;
    // `workspace_root` is checked before `packages`, so a document missing both reports only
    // `workspace_root`.
    const auto root = doc.find("workspace_root");
    if (root == doc.end()) {
        return unexpected(std::string("missing field `workspace_root`"));
    }
    if (!root->is_string()) {
        return unexpected("invalid type for `workspace_root`: " + json_type_text(*root) +
                          ", expected a string");
    }
    metadata.workspace_root = root->get_ref<const std::string&>();
    const auto packages = doc.find("packages");
    if (packages == doc.end()) {
        return unexpected(std::string("missing field `packages`"));
    }
    if (!packages->is_array()) {
        return unexpected("invalid type for `packages`: " + json_type_text(*packages) +
                          ", expected an array");
    }
    // A package that is not an object, or lacks a string `manifest_path`, fails the whole
    // document; other package fields are ignored, and paths keep the array's order.
    for (const nlohmann::json& package : *packages) {
        if (!package.is_object()) {
            return unexpected("invalid type for a package: " + json_type_text(package) +
                              ", expected an object");
        }
        const auto manifest = package.find("manifest_path");
        if (manifest == package.end()) {
            return unexpected(std::string("missing field `manifest_path`"));
        }
        if (!manifest->is_string()) {
            return unexpected("invalid type for `manifest_path`: " + json_type_text(*manifest) +
                              ", expected a string");
        }
        metadata.manifest_paths.emplace_back(manifest->get_ref<const std::string&>());
    }
    return metadata;
}

} // namespace

expected<CargoMetadata, std::string> interpret_cargo_output(int status, const std::string& out,
                                                            const std::string& err) {
    // A run ended by a signal fails just as a nonzero exit does; stderr is quoted in the message
    // only when it is valid UTF-8.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (const auto bad = util::find_utf8_error(err)) {
            return unexpected("cannot convert the stderr of `cargo metadata`: " +
                              util::utf8_error_text(*bad));
        }
        return unexpected("`cargo metadata` exited with an error: " + err);
    }
    if (const auto bad = util::find_utf8_error(out)) {
        return unexpected("cannot convert the stdout of `cargo metadata`: " +
                          util::utf8_error_text(*bad));
    }
    // Only the first line starting with '{' is parsed, after dropping a trailing '\r'; if it is
    // malformed the call fails rather than trying later lines. Example: "warning: x\r\n{...}\n"
    // skips the warning line and parses the second.
    std::string_view rest = out;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // With no newline left, `end` is npos, so `line` takes the whole remainder and `rest`
        // becomes empty, ending the loop.
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (!line.starts_with('{')) {
            continue;
        }
        auto metadata = read_metadata_document(line);
        if (!metadata) {
            return unexpected("failed to interpret `cargo metadata`'s json: " + metadata.error());
        }
        return metadata;
    }
    return unexpected(std::string("could not find any json in the output of `cargo metadata`"));
}

expected<CargoMetadata, std::string> read_cargo_metadata(const std::filesystem::path& directory) {
    std::string program = "cargo";
    // A `CARGO` value that is not valid UTF-8 is ignored and plain "cargo" is run.
    if (const char* value = std::getenv("CARGO"); value && util::is_valid_utf8(value)) {
        program = value;
    }
    util::SpawnOptions options;
    options.args = {"metadata", "--format-version", "1", "--no-deps"};
    options.working_directory = directory;
    options.input_pipe = false;
    auto child = util::Child::spawn(program, options);
    if (!child) {
        return unexpected("failed to start `cargo metadata`: " + child.error());
    }
    std::string out;
    std::string err;
    // Both streams are drained before waiting, so a child blocked on a full pipe cannot keep
    // wait() from returning.
    child->read_outputs_to_end(out, err);
    const auto status = child->wait();
    if (!status) {
        std::string message =
            "unable to learn the exit status of `cargo metadata`: " + status.error();
        // Stderr is added only when non-empty, to give some context for the failed wait.
        if (!err.empty()) {
            message += "; its error output: " + err;
        }
        return unexpected(std::move(message));
    }
    return interpret_cargo_output(*status, out, err);
}

} // namespace corvex::project
