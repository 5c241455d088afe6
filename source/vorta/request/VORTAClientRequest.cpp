#include "vorta/request/VORTAClientRequest.h"

#include "support/localization/L10n.h"

#include "core/Log.h"

FERROW_LOG_TAG("VORTAClientRequest");

namespace ferrow {

const QString VORTAClientRequest::JSONSerializationDomain = QStringLiteral("VORTAClientAPI.JSONSerialization");

std::optional<VORTAErrorResponse> VORTAClientRequest::decodeAPIError(const std::optional<QByteArray> &data)
{
    if (!data)
        return std::nullopt;
    return VORTAErrorResponse::decode(*data);
}

VORTAClientAPIError VORTAClientRequest::handleError(const Error &error, const std::optional<QByteArray> &data)
{
    if (error.domain() == Error::NetworkDomain) {
        if (error.code() == Error::Cancelled)
            return VORTAClientAPIError::cancel(error);
        return VORTAClientAPIError::network(error);
    }
    QString detail;
    if (const auto apiError = decodeAPIError(data)) {
        TLOG_ERROR(QStringLiteral("handleError() decoded api error: ") + error.debugDescription());
        detail = apiError->description();
    }
    return VORTAClientAPIError::unknown(L10n::vortaErrorUnknown() + QLatin1Char(' ') + error.domain()
                                        + QStringLiteral(": ") + QString::number(error.code()) + QStringLiteral(", ")
                                        + detail);
}

Result<bool, VORTAClientAPIError> VORTAClientRequest::handleAllTransportsAnswer(const VORTADataResponse &response,
                                                                                   const QString &tag,
                                                                                   const QString &failureText,
                                                                                   const VORTAClientAPIError &failure)
{
    const VORTAHTTPResponse &answer = response.response;
    if (answer.error) {
        const VORTAClientAPIError error = handleError(*answer.error, answer.body);
        LOG_ERROR(tag + QStringLiteral(" request error: ") + error.localizedDescription());
        return error;
    }
    if (!answer.received) {
        LOG_ERROR(tag + QStringLiteral(" response.response is nil."));
        return VORTAClientAPIError::unknown(QString());
    }
    if (answer.status == 200) {
        LOG_INFO(tag + QStringLiteral(" success"));
        return true;
    }
    LOG_ERROR(tag + QStringLiteral(" status code: ") + QString::number(answer.status) + QStringLiteral(", ") + failureText);
    return failure;
}

} // namespace ferrow
