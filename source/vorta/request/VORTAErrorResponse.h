#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace ferrow {

// The error body the gateway sends with a refused request.
struct VORTAErrorResponse
{
    int apiCode = 0;     // "api_code"
    int errorCode = 0;   // "err_code"
    QString errorReason; // "err_reason"

    // All three members are required; none for anything else (the decoding failure is logged).
    static std::optional<VORTAErrorResponse> decode(const QByteArray &data);

    // "{ code: <err_code> reason: <err_reason> api_code: <api_code> }"
    QString description() const;
};

} // namespace ferrow
