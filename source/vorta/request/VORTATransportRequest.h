#pragma once

#include "vorta/request/VORTAClientRequest.h"
#include "vorta/request/VORTACommend.h"

#include <memory>

namespace ferrow {

// POST "/transports" with a transfer command: the gateway answers 201 with the new transport's
// Location, whose last component is its number.
struct VORTATransportRequest
{
    using ResultType = qint64;
    explicit VORTATransportRequest(std::shared_ptr<const VORTACommend> command) : command(std::move(command)) {}

    std::shared_ptr<const VORTACommend> command;
    QString path = QStringLiteral("/transports");
    QByteArray method = "POST";
    VORTAParameterEncoding encoding = VORTAParameterEncoding::json;
    std::optional<QJsonObject> parameters() const { return command->dictionary(); }

    static Result<qint64, VORTAClientAPIError> handleResponse(const VORTADataResponse &response);
};

} // namespace ferrow
