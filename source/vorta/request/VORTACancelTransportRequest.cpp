#include "vorta/request/VORTACancelTransportRequest.h"

#include "support/localization/L10n.h"

namespace ferrow {

Result<bool, VORTAClientAPIError> VORTACancelTransportRequest::handleResponse(const VORTADataResponse &response)
{
    return VORTAClientRequest::handleAllTransportsAnswer(response, QStringLiteral("[CancelTransportRequest]"),
                                                         L10n::vortaErrorCancelTransport(), VORTAClientAPIError::failedToCanelTransport());
}

} // namespace ferrow
