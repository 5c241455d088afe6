/*
 * Carries the verdict on one tag together with an optional reason, made through two factories that
 * keep a reason out of valid results.
 */
#pragma once

#include <QString>

#include <optional>

// The outcome of the tag editors' own check of one tag.
class MCSTagValidationResult
{
public:
    static MCSTagValidationResult validResult() { return MCSTagValidationResult(true, std::nullopt); }
    // Called without an argument it rejects the tag with no text to show.
    static MCSTagValidationResult invalidResult(std::optional<QString> reason = std::nullopt)
    {
        return MCSTagValidationResult(false, std::move(reason));
    }

    bool isValid() const { return m_isValid; }
    const std::optional<QString> &localizedFailureReason() const { return m_localizedFailureReason; }

private:
    MCSTagValidationResult(bool isValid, std::optional<QString> reason)
        : m_isValid(isValid)
        , m_localizedFailureReason(std::move(reason))
    {
    }

    bool m_isValid;
    std::optional<QString> m_localizedFailureReason;
};
