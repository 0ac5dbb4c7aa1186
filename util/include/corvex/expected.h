// The result-or-error type used across the project. std::expected where the
// standard library has it; a minimal stand-in for older libraries (clang 14
// with libstdc++ 12 lacks the concepts level that <expected> requires).
#pragma once

#if __has_include(<expected>)
#include <expected>
#endif

#if defined(__cpp_lib_expected)
namespace corvex {
using std::expected;
using std::unexpected;
} // namespace corvex
#else
#include <utility>
#include <variant>

namespace corvex {

// Wrapping the error selects the error constructors of expected. The rvalue accessor moves the
// error out.
template <class E> class unexpected {
public:
    explicit unexpected(E error) : error_(std::move(error)) {}
    const E& error() const& { return error_; }
    E& error() & { return error_; }
    E&& error() && { return std::move(error_); }

private:
    E error_;
};

// This deduction guide lets unexpected(std::string("x")) deduce E from the argument.
template <class E> unexpected(E) -> unexpected<E>;

// The value lives at variant index 0 and the error at index 1. Because the state comes from the
// index rather than the type, T and E may be the same type.
template <class T, class E> class expected {
public:
    expected()
        requires std::is_default_constructible_v<T>
        : value_(std::in_place_index<0>) {}
    // Anything T can be built from becomes a value; errors enter only through unexpected.
    template <class U = T>
        requires std::is_constructible_v<T, U&&>
    expected(U&& value) : value_(std::in_place_index<0>, std::forward<U>(value)) {}
    template <class G>
    expected(const unexpected<G>& error) : value_(std::in_place_index<1>, error.error()) {}
    template <class G>
    expected(unexpected<G>&& error) : value_(std::in_place_index<1>, std::move(error).error()) {}

    bool has_value() const { return value_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    // Reading the value while an error is held throws std::bad_variant_access from std::get.
    T& value() & { return std::get<0>(value_); }
    const T& value() const& { return std::get<0>(value_); }
    T&& value() && { return std::get<0>(std::move(value_)); }
    T& operator*() & { return std::get<0>(value_); }
    const T& operator*() const& { return std::get<0>(value_); }
    T&& operator*() && { return std::get<0>(std::move(value_)); }
    T* operator->() { return &std::get<0>(value_); }
    const T* operator->() const { return &std::get<0>(value_); }
    E& error() & { return std::get<1>(value_); }
    const E& error() const& { return std::get<1>(value_); }
    E&& error() && { return std::get<1>(std::move(value_)); }

private:
    std::variant<T, E> value_;
};

// A default-built E and a flag stand in for the missing value, so E must be default-constructible.
template <class E> class expected<void, E> {
public:
    expected() = default;
    template <class G>
    expected(const unexpected<G>& error) : error_(error.error()), failed_(true) {}
    template <class G>
    expected(unexpected<G>&& error) : error_(std::move(error).error()), failed_(true) {}

    bool has_value() const { return !failed_; }
    explicit operator bool() const { return !failed_; }
    // This accessor does no check, even on failure.
    void value() const {}
    const E& error() const& { return error_; }
    E& error() & { return error_; }

private:
    E error_{};
    bool failed_ = false;
};

} // namespace corvex
#endif

#include <string>

namespace corvex {

// Success, or the message of what failed.
using Status = expected<void, std::string>;

} // namespace corvex
