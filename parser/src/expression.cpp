#include "expression.h"

#include <algorithm>
#include <string>

namespace corvex {

namespace {

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

TemplateError expression_error(std::string_view message, const ExpressionSource& source) {
    constexpr std::size_t MARGIN = 16;
    const std::size_t p = source.prefix.size();
    const std::size_t c = source.content.size();
    const std::string_view raw = source.raw;
    std::string_view excerpt;
    if (!raw.empty()) {
        std::size_t start = std::min(p < MARGIN ? 0 : p - MARGIN, raw.size() - 1);
        std::size_t end = std::min(p + c + MARGIN, raw.size());
        while (start > 0 && is_continuation(raw[start])) {
            --start;
        }
        while (end < raw.size() && is_continuation(raw[end])) {
            ++end;
        }
        excerpt = raw.substr(start, end - start);
    }
    std::string text;
    text.reserve(message.size() + excerpt.size() + 8);
    text.append(message).append(" near \"").append(excerpt).append("\"");
    return TemplateError{std::move(text)};
}

} // namespace corvex
