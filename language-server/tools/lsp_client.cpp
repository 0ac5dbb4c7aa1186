#include "lsp_client.h"

namespace corvex::server {

LspClient::LspClient(LspClient&&) noexcept = default;
LspClient& LspClient::operator=(LspClient&&) noexcept = default;
LspClient::~LspClient() = default;

corvex::expected<LspClient, std::string> LspClient::spawn(const std::filesystem::path&,
                                                          SpawnOptions) {
    return corvex::unexpected(std::string("not implemented"));
}

} // namespace corvex::server
