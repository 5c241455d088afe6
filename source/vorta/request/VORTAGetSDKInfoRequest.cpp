#include "vorta/request/VORTAGetSDKInfoRequest.h"

#include "core/Log.h"

namespace ferrow {

VORTAResult<VORTASDKCurrentInformation, VORTAClientAPIError>
VORTAGetSDKInfoRequest::handleResponse(const VORTAJSONResponse &response)
{
    if (!response.value) {
        const VORTAClientAPIError error = VORTAClientRequest::handleError(response.value.error(), response.response.body);
        LOG_ERROR(QStringLiteral("[GetSDKInfoRequest] request error: ") + error.localizedDescription());
        return error;
    }
    const auto decoded = VORTASDKCurrentInformation::decode(*response.value);
    if (const auto *error = std::get_if<Error>(&decoded)) {
        LOG_ERROR(QStringLiteral("[GetSDKInfoRequest] response parse error: ") + error->localizedDescription());
        return VORTAClientAPIError::responseParse(*error);
    }
    const auto &information = std::get<VORTASDKCurrentInformation>(decoded);
    LOG_DEBUG(QStringLiteral("[GetSDKInfoRequest] success: ") + information.description());
    return information;
}

} // namespace ferrow
