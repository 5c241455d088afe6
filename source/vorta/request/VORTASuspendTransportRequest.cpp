#include "vorta/request/VORTASuspendTransportRequest.h"

#include "support/localization/L10n.h"

namespace ferrow {

Result<bool, VORTAClientAPIError> VORTASuspendTransportRequest::handleResponse(const VORTADataResponse &response)
{
    return VORTAClientRequest::handleAllTransportsAnswer(response, QStringLiteral("[SuspendTransportRequest]"),
                                                         L10n::vortaErrorSuspendTransport(), VORTAClientAPIError::failedToSuspendTransport());
}

} // namespace ferrow
