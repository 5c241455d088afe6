#include "vorta/request/VORTAGetSDKInfoRequest.h"

#include "core/Log.h"

FERROW_LOG_TAG("GetSDKInfoRequest");

namespace ferrow {

Result<VORTASDKCurrentInformation, VORTAClientAPIError>
VORTAGetSDKInfoRequest::handleResponse(const VORTAJSONResponse &response)
{
    if (!response.value) {
        const VORTAClientAPIError error = VORTAClientRequest::handleError(response.value.error(), response.response.body);
        TLOG_ERROR(QStringLiteral("request error: ") + error.localizedDescription());
        return error;
    }
    const auto decoded = VORTASDKCurrentInformation::decode(*response.value);
    if (!decoded) {
        TLOG_ERROR(QStringLiteral("response parse error: ") + decoded.error().localizedDescription());
        return VORTAClientAPIError::responseParse(decoded.error());
    }
    const VORTASDKCurrentInformation &information = *decoded;
    TLOG_DEBUG(QStringLiteral("success: ") + information.description());
    return information;
}

} // namespace ferrow
