// The template compiler's error value.
#pragma once

#include <string>
#include <string_view>

namespace corvex {

// A compile failure: one complete message, which is also its display text.
struct TemplateError {
    std::string message;
};

// The display text of an error: its message, unchanged.
std::string_view template_error_text(const TemplateError& error);

} // namespace corvex
