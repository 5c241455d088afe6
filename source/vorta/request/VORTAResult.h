#pragma once

#include <utility>
#include <variant>

namespace ferrow {

// The outcome of a large-file request: its value or its error.
//
//   VORTAResult<qint64, VORTAClientAPIError> result = ...;
//   if (result)
//       monitor(*result);
//   else
//       report(result.error());
template <typename T, typename E>
class VORTAResult
{
public:
    VORTAResult(T value) : m_outcome(std::in_place_index<0>, std::move(value)) {}
    VORTAResult(E error) : m_outcome(std::in_place_index<1>, std::move(error)) {}

    bool isSuccess() const { return m_outcome.index() == 0; }
    explicit operator bool() const { return isSuccess(); }
    // Only on success.
    const T &value() const { return std::get<0>(m_outcome); }
    const T &operator*() const { return value(); }
    const T *operator->() const { return &value(); }
    // Only on failure.
    const E &error() const { return std::get<1>(m_outcome); }

private:
    std::variant<T, E> m_outcome;
};

} // namespace ferrow
