/*
 * Defines out of line, as defaults, the destructors of two protocol types.
 */
#include "protocol.h"

namespace corvex::server {

DocumentSymbol::~DocumentSymbol() = default;
SelectionRange::~SelectionRange() = default;

} // namespace corvex::server
