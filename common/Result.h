#pragma once
// The one shape of an operation that can fail: its value, or an error value (an enum, or a small
// struct with the detail) whose text comes from the `...Message` function beside that error.
// Our own rather than std::expected: the build stays on C++20 for clang-14's tools.
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

template <class E>
struct Failure {
    E error;
};

// `return Fail(error);` from a function returning Result<T, E>, unambiguous even when T and E
// are the same type.
template <class E>
Failure<std::decay_t<E>> Fail(E&& error) {
    return {std::forward<E>(error)};
}

namespace result_detail {
template <class U>
struct IsFailure : std::false_type {};
template <class E>
struct IsFailure<Failure<E>> : std::true_type {};
}  // namespace result_detail

template <class T, class E>
class [[nodiscard]] Result {
public:
    // Never a Result or a Failure, so copies, moves and errors take their own constructors.
    template <class U = T,
              std::enable_if_t<std::is_convertible_v<U&&, T> &&
                                   !std::is_same_v<std::remove_cvref_t<U>, Result> &&
                                   !result_detail::IsFailure<std::remove_cvref_t<U>>::value,
                               int> = 0>
    Result(U&& value)  // NOLINT(google-explicit-constructor): `return value;` is the point
        : m_v(std::in_place_index<0>, std::forward<U>(value)) {}
    template <class G>
    Result(Failure<G> failure)  // NOLINT(google-explicit-constructor)
        : m_v(std::in_place_index<1>, std::move(failure.error)) {}

    bool ok() const noexcept { return m_v.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    // Asking a failed result for its value (or a good one for its error) is a fault of the
    // caller; it ends the process rather than read what is not there.
    T& value() & { return *Get<0>(); }
    const T& value() const& { return *Get<0>(); }
    T&& value() && { return std::move(*Get<0>()); }
    const E& error() const& { return *Get<1>(); }
    E&& error() && { return std::move(*Get<1>()); }

    template <class U>
    T value_or(U&& fallback) const& {
        return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

private:
    template <std::size_t I>
    auto* Get() {
        if (m_v.index() != I) std::abort();
        return std::get_if<I>(&m_v);
    }
    template <std::size_t I>
    const auto* Get() const {
        if (m_v.index() != I) std::abort();
        return std::get_if<I>(&m_v);
    }

    std::variant<T, E> m_v;
};

// Success carries nothing: `return {};` on success, `return Fail(error);` otherwise.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    template <class G>
    Result(Failure<G> failure)  // NOLINT(google-explicit-constructor)
        : m_error(std::move(failure.error)) {}

    bool ok() const noexcept { return !m_error.has_value(); }
    explicit operator bool() const noexcept { return ok(); }
    const E& error() const& {
        if (!m_error) std::abort();
        return *m_error;
    }

private:
    std::optional<E> m_error;
};
