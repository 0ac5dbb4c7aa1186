// Both JSON readers against nlohmann's own parse, on every input, after the
// U+FFFD repair of strings that the payload path applies: the DOM builder on
// nlohmann's SAX interface accepts exactly what nlohmann's parse accepts and
// builds the same value, and wherever the fast reader accepts a text,
// nlohmann reads the same value with the same types.
#include "fuzz_support.h"

#include "json_reader.h"
#include "same_json.h"

#include <optional>
#include <string>

using corvex::fuzz::check;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> repaired = corvex::json::repair_json_strings(text);
    const std::string_view payload = repaired ? std::string_view(*repaired) : text;
    const json reference = json::parse(payload, nullptr, false);

    const auto built = corvex::json::parse_json(payload);
    check(built.has_value() == !reference.is_discarded(),
          "the SAX builder and nlohmann's parse disagree on whether the text is JSON");
    if (built) {
        check(corvex::json::same(*built, reference),
              "the SAX builder's value differs from nlohmann's");
    } else {
        check(!built.error().empty(), "the SAX builder failed without a message");
    }

    if (const auto fast = corvex::json::read_json(text)) {
        check(!reference.is_discarded(), "fast reader accepts a text that nlohmann refuses");
        check(corvex::json::same(*fast, reference), "fast reader's value differs from nlohmann's");
    }
    return 0;
}
