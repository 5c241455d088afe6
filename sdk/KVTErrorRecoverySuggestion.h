#pragma once

#include "core/Error.h"

#include <QString>

#include <optional>

namespace kvt {

// What a failed request's own error says when its body held no API error: the JSON object of
// its recovery suggestion and the status closing its localized description.
class KVTErrorRecoverySuggestion
{
public:
    KVTErrorRecoverySuggestion() = default;
    explicit KVTErrorRecoverySuggestion(const std::optional<ferrow::Error> &error);

    const std::optional<QString> &type() const { return m_type; }
    const std::optional<QString> &code() const { return m_code; }
    // "received_forbidden_error" when the status is 403.
    const std::optional<QString> &message() const { return m_message; }
    const std::optional<quint64> &status() const { return m_status; }

    // The last three characters read as a decimal integer (leading blanks, an optional sign,
    // digits up to the first non-digit; 0 without digits); none for texts shorter than three.
    static std::optional<quint64> statusWithLocalizedDescription(const std::optional<QString> &description);

    QString debugDescription() const;

private:
    std::optional<QString> m_type;
    std::optional<QString> m_code;
    std::optional<QString> m_message;
    std::optional<quint64> m_status;
};

} // namespace kvt
