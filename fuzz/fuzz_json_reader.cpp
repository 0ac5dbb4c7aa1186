// The fast JSON reader against nlohmann: wherever the fast reader accepts a
// text, nlohmann accepts it too (after the same U+FFFD repair of strings that
// the payload fallback applies) and reads the same value with the same types.
#include "fuzz_support.h"

#include "json_reader.h"
#include "same_json.h"

#include <optional>
#include <string>

using corvex::fuzz::check;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto fast = corvex::server::read_json(text);
    if (!fast) {
        return 0;
    }
    const std::optional<std::string> repaired = corvex::server::repair_json_strings(text);
    const json reference =
        json::parse(repaired ? std::string_view(*repaired) : text, nullptr, false);
    check(!reference.is_discarded(), "fast reader accepts a text that nlohmann refuses");
    check(corvex::server::same(*fast, reference), "fast reader's value differs from nlohmann's");
    return 0;
}
