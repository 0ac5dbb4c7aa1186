// Document highlights: a block's name in its open and its close tag.
#pragma once

#include "corvex/syntax.h"
#include "protocol.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace corvex::server {

// The helper name of the block under the cursor and the name in its close tag.
std::vector<DocumentHighlight> document_highlights(std::string_view text, Position position);

// The block whose helper name or close tag holds `offset`, or null.
const BlockNode* block_at_offset(const std::vector<Node>& nodes, std::uint64_t offset);

// A text highlight over `span`.
DocumentHighlight document_highlight_from_span(std::string_view text, Span span);

} // namespace corvex::server
