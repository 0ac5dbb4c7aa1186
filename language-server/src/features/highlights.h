// Document highlights: a block's name in its open and its close tag.
#pragma once

#include "protocol.h"

#include <string_view>
#include <vector>

namespace corvex::server {

// The helper name of the block under the cursor and the name in its close tag.
std::vector<DocumentHighlight> document_highlights(std::string_view text, Position position);

} // namespace corvex::server
