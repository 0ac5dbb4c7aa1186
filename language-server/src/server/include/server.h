// The language server: one run over the editor's two streams, from the
// initialize handshake to `exit` or the end of input.
#pragma once

#include "corvex/expected.h"

#include <string_view>

namespace corvex::server {

// The name and version that the banner and the initialize answer show; the
// version is the build's project version.
inline constexpr std::string_view SERVER_NAME = "corvex-language-server";
inline constexpr std::string_view SERVER_VERSION = CORVEX_VERSION;

// Serves one editor over the two descriptors until it shuts the server down
// or closes its input. The descriptors stay owned by the caller.
Status run_server(int input_fd, int output_fd);

} // namespace corvex::server
