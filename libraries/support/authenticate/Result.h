#pragma once

#include <optional>
#include <utility>
#include <variant>

namespace ferrow {

// The outcome of an operation that either gives a value or fails with an error of its own
// vocabulary. `Result<std::monostate, E>` stands for an operation without a value.
template <typename Value, typename Failure>
class Result
{
public:
    static Result success(Value value = Value()) { return Result(std::in_place_index<0>, std::move(value)); }
    static Result failure(Failure error) { return Result(std::in_place_index<1>, std::move(error)); }

    bool isSuccess() const { return m_outcome.index() == 0; }
    bool isFailure() const { return m_outcome.index() == 1; }
    // Only for a success / a failure respectively.
    const Value &value() const { return std::get<0>(m_outcome); }
    const Failure &error() const { return std::get<1>(m_outcome); }

private:
    template <std::size_t Index, typename T>
    Result(std::in_place_index_t<Index> index, T &&content)
        : m_outcome(index, std::forward<T>(content))
    {
    }

    std::variant<Value, Failure> m_outcome;
};

} // namespace ferrow
