// Deep comparison of JSON values for tests and fuzz targets.
#pragma once

#include <nlohmann/json.hpp>

#include <utility>
#include <vector>

namespace corvex::json {

// True when both values have the same types and contents all the way down.
// Walks with a stack: nlohmann's own comparison recurses.
inline bool same(const nlohmann::json& a, const nlohmann::json& b) {
    std::vector<std::pair<const nlohmann::json*, const nlohmann::json*>> stack{{&a, &b}};
    while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        if (x->type() != y->type() || x->size() != y->size()) {
            return false;
        }
        if (x->is_array()) {
            for (std::size_t i = 0; i < x->size(); ++i) {
                stack.emplace_back(&(*x)[i], &(*y)[i]);
            }
        } else if (x->is_object()) {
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

} // namespace corvex::json
