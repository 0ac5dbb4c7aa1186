/*
 * Builds an expression error whose quoted excerpt is a window of the raw template text around the
 * expression, 16 bytes wider on each side.
 */
#include "expression.h"

#include "corvex/util/utf8.h"

#include <algorithm>
#include <string>

namespace corvex {

TemplateError expression_error(std::string_view message, const ExpressionSource& source) {
    constexpr std::size_t MARGIN = 16;
    const std::size_t p = source.prefix.size();
    const std::size_t c = source.content.size();
    const std::string_view raw = source.raw;
    std::string_view excerpt;
    // An empty raw text gives an empty excerpt, and it also keeps `raw.size() - 1` from wrapping
    // around.
    if (!raw.empty()) {
        // The prefix length is the content's offset in `raw`. With prefix 20 and content 5, the
        // window is bytes 4 to 41, cut down to the size of `raw`, with its start moved back and
        // its end moved forward to character boundaries.
        const std::size_t start =
            util::floor_char_boundary(raw, std::min(p < MARGIN ? 0 : p - MARGIN, raw.size() - 1));
        const std::size_t end = util::ceil_char_boundary(raw, std::min(p + c + MARGIN, raw.size()));
        excerpt = raw.substr(start, end - start);
    }
    std::string text;
    text.reserve(message.size() + excerpt.size() + 8);
    text.append(message).append(" near \"").append(excerpt).append("\"");
    return TemplateError{std::move(text)};
}

} // namespace corvex
