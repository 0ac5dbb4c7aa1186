// Document highlights: a block's name in its open and its close tag.
#pragma once

#include "protocol.h"

#include <string_view>
#include <vector>

namespace corvex::features {

// The helper name of the block under the cursor and the name in its close tag.
std::vector<lsp::DocumentHighlight> document_highlights(std::string_view text,
                                                        lsp::Position position);

} // namespace corvex::features
