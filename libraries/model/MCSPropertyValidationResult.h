/*
 * Pairs a verdict with an optional reason; the private constructor forces callers through the two
 * factories, so a valid result cannot carry a reason.
 */
#pragma once

#include <QString>

#include <optional>

// The outcome of checking one edited property value; the reason is shown to the user.
class MCSPropertyValidationResult
{
public:
    static MCSPropertyValidationResult validResult() { return MCSPropertyValidationResult(true, std::nullopt); }
    // The reason may be left out, so a caller must test localizedFailureReason() before showing
    // it.
    static MCSPropertyValidationResult invalidResult(std::optional<QString> reason = std::nullopt)
    {
        return MCSPropertyValidationResult(false, std::move(reason));
    }

    bool isValid() const { return m_isValid; }
    const std::optional<QString> &localizedFailureReason() const { return m_localizedFailureReason; }

private:
    MCSPropertyValidationResult(bool isValid, std::optional<QString> reason)
        : m_isValid(isValid)
        , m_localizedFailureReason(std::move(reason))
    {
    }

    bool m_isValid;
    std::optional<QString> m_localizedFailureReason;
};
