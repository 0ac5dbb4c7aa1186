#include "error.h"

#include <string>

namespace corvex {

std::string_view template_error_text(const TemplateError& error) {
    return error.message;
}

std::string_view error_tail(std::string_view text) {
    constexpr std::size_t TAIL_BYTES = 32;
    if (text.size() <= TAIL_BYTES) {
        return text;
    }
    std::size_t start = text.size() - TAIL_BYTES;
    // Skip UTF-8 continuation bytes so the tail starts on a character.
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        ++start;
    }
    return text.substr(start);
}

TemplateError tokenizer_error(std::string_view head, std::string_view text) {
    std::string message(head);
    message += error_tail(text);
    return TemplateError{std::move(message)};
}

} // namespace corvex
