/*
 * Builds the large-file transfer peer from a JSON dictionary and writes its log line. A missing
 * field yields no value and a warning that doesn't say which field it was.
 */
#include "model/VORTAServer.h"

#include "model/JSONDictionary.h"
#include "model/MCSObject.h"

#include "core/Log.h"

FERROW_LOG_TAG("MCSVORTAServer");

namespace ferrow {

std::optional<VORTAServer> VORTAServer::create(const QJsonValue &dictionary)
{
    const JSONDictionary reader(dictionary);
    const auto ipver = reader.number("ipver");
    const auto addr = reader.string("addr");
    const auto port = reader.number("port");
    const auto proto = reader.string("proto");
    const auto altPort = reader.number("alt_port");
    const auto altProto = reader.string("alt_proto");
    // The test is for presence, not value: a port of 0 that the reader returns still passes.
    if (!ipver || !addr || !port || !proto || !altPort || !altProto) {
        TLOG_WARN(QStringLiteral("incomplete large-file transfer peer"));
        return std::nullopt;
    }
    // Fields are filled by position, so the order must follow the struct's declaration; swapping
    // port and altPort would still compile.
    return VORTAServer{ipver->toLongLong(), *addr, port->toLongLong(), *proto, altPort->toLongLong(), *altProto};
}

QString VORTAServer::description() const
{
    return MCSObject::descriptionHead("MCSVORTAServer", this)
        + QStringLiteral("ipver=%1; addr=%2; port=%3; proto=%4; altPort=%5; altProto=%6; }>")
              .arg(QString::number(ipver), addr, QString::number(port), proto, QString::number(altPort), altProto);
}

} // namespace ferrow
