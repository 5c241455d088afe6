#include "vorta/request/VORTAGetSDKInfoRequest.h"

#include "core/Log.h"

namespace ferrow {

Result<VORTASDKCurrentInformation, VORTAClientAPIError>
VORTAGetSDKInfoRequest::handleResponse(const VORTAJSONResponse &response)
{
    if (!response.value) {
        const VORTAClientAPIError error = VORTAClientRequest::handleError(response.value.error(), response.response.body);
        LOG_ERROR(QStringLiteral("[GetSDKInfoRequest] request error: ") + error.localizedDescription());
        return error;
    }
    const auto decoded = VORTASDKCurrentInformation::decode(*response.value);
    if (!decoded) {
        LOG_ERROR(QStringLiteral("[GetSDKInfoRequest] response parse error: ") + decoded.error().localizedDescription());
        return VORTAClientAPIError::responseParse(decoded.error());
    }
    const VORTASDKCurrentInformation &information = *decoded;
    LOG_DEBUG(QStringLiteral("[GetSDKInfoRequest] success: ") + information.description());
    return information;
}

} // namespace ferrow
