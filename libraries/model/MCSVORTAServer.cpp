/*
 * Builds a transfer peer from one JSON dictionary and prints it for logs. create reads the six
 * fields first and fills an object only when all are there, so a caller gets a complete peer or
 * none.
 */
#include "model/MCSVORTAServer.h"

#include "model/JSONDictionary.h"
#include "model/MCSObject.h"

#include "core/Log.h"

FERROW_LOG_TAG("MCSVORTAServer");

std::optional<MCSVORTAServer> MCSVORTAServer::create(const QJsonValue &dictionary)
{
    const JSONDictionary reader(dictionary);
    const auto ipver = reader.number("ipver");
    const auto addr = reader.string("addr");
    const auto port = reader.number("port");
    const auto proto = reader.string("proto");
    const auto altPort = reader.number("alt_port");
    const auto altProto = reader.string("alt_proto");
    // Only presence is tested, so a number that is present and zero passes. One warning covers any
    // combination of missing fields.
    if (!ipver || !addr || !port || !proto || !altPort || !altProto) {
        TLOG_WARN(QStringLiteral("incomplete large-file transfer peer"));
        return std::nullopt;
    }
    MCSVORTAServer server;
    server.m_ipver = ipver->toInt();
    server.m_addr = *addr;
    server.m_port = port->toInt();
    server.m_proto = *proto;
    server.m_altPort = altPort->toInt();
    server.m_altProto = *altProto;
    return server;
}

QString MCSVORTAServer::description() const
{
    // The arg overload taking all the strings at once replaces the markers in a single pass, so a
    // "%1" inside an address is printed as it stands.
    return MCSObject::descriptionHead("MCSVORTAServer", this)
        + QStringLiteral("ipver=%1; addr=%2; port=%3; proto=%4; altPort=%5; altProto=%6; }>")
              .arg(QString::number(m_ipver), m_addr, QString::number(m_port), m_proto, QString::number(m_altPort),
                   m_altProto);
}
