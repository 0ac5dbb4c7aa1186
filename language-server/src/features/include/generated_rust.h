// The Rust code a template compiles to, for `corvex/showGeneratedRust`.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace corvex::features {

// The code that `text` compiles to, writing to `f` and reading fields from
// `self` as a bound struct's generated code does, as {"Ok": code}; or the
// compile error as {"Err": message}.
nlohmann::json generated_rust(std::string_view text);

} // namespace corvex::features
