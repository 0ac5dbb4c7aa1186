/*
 * Builds tokenizer errors whose message ends in a short tail of the text being read, cut so that
 * the tail begins on a character.
 */
#include "error.h"

#include "corvex/util/utf8.h"

#include <string>

namespace corvex {

std::string_view template_error_text(const TemplateError& error) {
    return error.message;
}

std::string_view error_tail(std::string_view text) {
    // A 40-byte text keeps its last 32 bytes, or fewer when byte 8 falls inside a character.
    constexpr std::size_t TAIL_BYTES = 32;
    if (text.size() <= TAIL_BYTES) {
        return text;
    }
    // The tail starts on a character.
    return text.substr(util::ceil_char_boundary(text, text.size() - TAIL_BYTES));
}

TemplateError tokenizer_error(std::string_view head, std::string_view text) {
    std::string message(head);
    message += error_tail(text);
    return TemplateError{std::move(message)};
}

} // namespace corvex
