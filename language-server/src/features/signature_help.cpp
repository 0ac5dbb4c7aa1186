// Signature help for the built-in helpers.
#include "signature_help.h"

#include "cursor_token.h"
#include "names.h"

namespace corvex::features {

// Helps only when the token under the cursor is exactly a built-in helper's name; no token or any
// other name gives no help.
std::optional<lsp::SignatureHelp> signature_help(std::string_view text, lsp::Position position) {
    const std::optional<SyntaxToken> token = token_at_position(text, position);
    if (!token) {
        return std::nullopt;
    }
    const HelperInfo* info = find_helper(token->text);
    if (info == nullptr) {
        return std::nullopt;
    }
    lsp::SignatureHelp help;
    help.signatures.push_back(
        lsp::SignatureInformation{std::string(info->signature), std::string(info->description)});
    // The one signature pushed above is marked active, at index 0.
    help.active_signature = 0;
    return help;
}

} // namespace corvex::features
