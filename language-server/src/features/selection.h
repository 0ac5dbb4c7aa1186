// Selection ranges: ever larger pieces of the template around a cursor.
#pragma once

#include "corvex/syntax.h"
#include "protocol.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace corvex::server {

// One selection chain per position, in the order of the positions.
std::vector<SelectionRange> handle_selection_range(std::string_view text,
                                                   std::span<const Position> positions);

// The same chains; the text is parsed once for all positions.
std::vector<SelectionRange> selection_ranges(std::string_view text,
                                             std::span<const Position> positions);

// The chain of one position: the smallest piece around it, then ever larger
// ones, each containing the one before, up to the whole text.
SelectionRange build_selection_range(std::string_view text, const SyntaxTree& tree,
                                     Position position);

// Appends the spans of `nodes`, and of the nodes and tokens inside them, that
// hold `offset`, outermost first.
void collect_enclosing_spans(const std::vector<Node>& nodes, std::uint64_t offset,
                             std::vector<Span>& spans);

} // namespace corvex::server
