#pragma once

#include <functional>
#include <type_traits>
#include <utility>
#include <variant>

namespace ferrow {

// The outcome of an operation that either gives a value or fails with an error of its own
// vocabulary. `Result<std::monostate, E>` stands for an operation without a value.
//
//   Result<qint64, Error> size = measure(path);
//   if (!size)
//       return size.error();
//   use(*size);
//
// A result is built from either a value or an error; where the two types are the same or one
// converts to the other, success() and failure() say which.
template <typename T, typename E>
class Result
{
    // A type nothing converts to: with a value and an error of one type, a plain T says neither,
    // so the constructors from either take it and only success() and failure() are left.
    template <int>
    struct Unused
    {
        Unused() = delete;
    };
    using ValueParameter = std::conditional_t<std::is_same_v<T, E>, Unused<0>, T>;
    using ErrorParameter = std::conditional_t<std::is_same_v<T, E>, Unused<1>, E>;

public:
    using ValueType = T;
    using ErrorType = E;

    Result(ValueParameter value)
        : m_outcome(std::in_place_index<0>, std::move(value))
    {
    }
    Result(ErrorParameter error)
        : m_outcome(std::in_place_index<1>, std::move(error))
    {
    }
    static Result success(T value = T()) { return Result(std::in_place_index<0>, std::move(value)); }
    static Result failure(E error) { return Result(std::in_place_index<1>, std::move(error)); }

    bool ok() const { return m_outcome.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok(); the value of an rvalue result is moved out.
    const T &value() const & { return std::get<0>(m_outcome); }
    T &value() & { return std::get<0>(m_outcome); }
    T &&value() && { return std::get<0>(std::move(m_outcome)); }
    const T &operator*() const & { return value(); }
    T &operator*() & { return value(); }
    T &&operator*() && { return std::move(*this).value(); }
    const T *operator->() const { return &value(); }
    T *operator->() { return &value(); }

    // Only when !ok().
    const E &error() const { return std::get<1>(m_outcome); }

    // The value passed through `transform`, or the same error.
    template <typename F>
    auto map(F &&transform) const & -> Result<std::invoke_result_t<F, const T &>, E>
    {
        using Mapped = Result<std::invoke_result_t<F, const T &>, E>;
        if (ok())
            return Mapped::success(std::invoke(std::forward<F>(transform), value()));
        return Mapped::failure(error());
    }

    friend bool operator==(const Result &, const Result &) = default;

private:
    template <std::size_t Index, typename Content>
    Result(std::in_place_index_t<Index> index, Content &&content)
        : m_outcome(index, std::forward<Content>(content))
    {
    }

    std::variant<T, E> m_outcome;
};

} // namespace ferrow
