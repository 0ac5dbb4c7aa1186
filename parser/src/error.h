// Building the compiler's error values.
#pragma once

#include "corvex/error.h"

#include <string_view>

namespace corvex {

// The tail of a tokenizer error: `text` itself when it is at most 32 bytes,
// else its last 32 bytes, starting at the first character boundary.
std::string_view error_tail(std::string_view text);

// `head` followed by the tail of `text`, as in "unterminated string near x\"".
TemplateError tokenizer_error(std::string_view head, std::string_view text);

} // namespace corvex
