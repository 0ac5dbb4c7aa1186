// The compiler on templates that parse without diagnostics: it returns code or
// an error, never crashes, and the code is valid UTF-8 whenever the template is.
#include "fuzz_support.h"

#include "corvex/compiler.h"
#include "corvex/syntax.h"
#include "corvex/util/utf8.h"

namespace {

using corvex::fuzz::check;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Templates are editor or file text: read as UTF-8, invalid bytes replaced.
    const std::string text =
        corvex::lossy_utf8(corvex::fuzz::template_from_input(data, size));
    if (!corvex::parse_template(text).diagnostics.empty()) {
        return 0;
    }
    static const corvex::Compiler compiler =
        corvex::new_compiler(corvex::CompilerOptions{"f", "self"}, corvex::default_block_helpers());
    const auto code = corvex::compile(compiler, text);
    if (code) {
        check(corvex::is_valid_utf8(*code), "generated code is not valid UTF-8");
    } else {
        check(!code.error().message.empty(), "empty compile error");
        check(corvex::is_valid_utf8(code.error().message),
              "compile error is not valid UTF-8");
    }
    return 0;
}
