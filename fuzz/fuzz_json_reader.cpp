// The fast JSON reader against nlohmann: wherever the fast reader accepts a
// text, nlohmann accepts it too (after the same U+FFFD repair of strings that
// the payload fallback applies) and reads the same value with the same types.
#include "fuzz_support.h"

#include "json_reader.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using corvex::fuzz::check;
using nlohmann::json;

// Equal values with equal types at every level (nlohmann's == takes 1 and 1.0
// as equal); iterative, since values may nest deeply.
bool same_value(const json& a, const json& b) {
    std::vector<std::pair<const json*, const json*>> stack{{&a, &b}};
    while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        if (x->type() != y->type()) {
            return false;
        }
        if (x->is_array()) {
            if (x->size() != y->size()) {
                return false;
            }
            for (std::size_t i = 0; i < x->size(); ++i) {
                stack.emplace_back(&(*x)[i], &(*y)[i]);
            }
        } else if (x->is_object()) {
            if (x->size() != y->size()) {
                return false;
            }
            for (auto i = x->begin(), j = y->begin(); i != x->end(); ++i, ++j) {
                if (i.key() != j.key()) {
                    return false;
                }
                stack.emplace_back(&i.value(), &j.value());
            }
        } else if (*x != *y) {
            return false;
        }
    }
    return true;
}

} // namespace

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
    check(same_value(*fast, reference), "fast reader's value differs from nlohmann's");
    return 0;
}
