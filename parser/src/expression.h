// The description of one expression being compiled, and its error messages.
#pragma once

#include "corvex/error.h"

#include <string_view>

namespace corvex {

// One expression being compiled; all four texts are borrowed.
struct ExpressionSource {
    std::string_view prefix;  // generated code written just before the expression's code
    std::string_view content; // the expression text to tokenize
    std::string_view suffix;  // generated code written just after it
    std::string_view raw;     // the template text it came from, for error excerpts
};

// `message` followed by " near " and a double-quoted excerpt of `source.raw`,
// whose window is cut from the lengths of the prefix and the content.
TemplateError expression_error(std::string_view message, const ExpressionSource& source);

} // namespace corvex
