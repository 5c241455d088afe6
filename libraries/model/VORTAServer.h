#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

namespace ferrow {

// The large-file transfer peer the gateway moves the data to and from: the user record's
// "vorta_server", carried unchanged into every transfer. A dictionary that lacks one of the six
// fields is no peer.
struct VORTAServer
{
    qint64 ipver = 0;
    QString addr;
    qint64 port = 0;
    QString proto;
    qint64 altPort = 0;
    QString altProto;

    static std::optional<VORTAServer> create(const QJsonValue &dictionary);

    // The user record's line for it: "<MCSVORTAServer 0x…: { ipver=… altProto=… }>".
    QString description() const;

    friend bool operator==(const VORTAServer &, const VORTAServer &) = default;
};

} // namespace ferrow

// The user record's name for the peer.
using MCSVORTAServer = ferrow::VORTAServer;
