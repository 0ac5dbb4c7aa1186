/*
 * Compiles a template with the default block helpers and returns the outcome as a JSON object with
 * a single key, Ok holding the code or Err holding the message.
 */
#include "generated_rust.h"

#include "corvex/compiler.h"

#include <string>
#include <utility>

namespace corvex::features {

nlohmann::json generated_rust(std::string_view text) {
    const Compiler compiler = new_compiler(CompilerOptions{.write_var = "f", .this_var = "self"},
                                           default_block_helpers());
    auto code = compile(compiler, text);
    if (!code) {
        // The compile error is turned into its text, so the client gets a plain message.
        return {{"Err", std::string(template_error_text(code.error()))}};
    }
    return {{"Ok", std::move(*code)}};
}

} // namespace corvex::features
