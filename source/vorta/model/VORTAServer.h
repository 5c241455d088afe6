#pragma once

#include <QString>

class MCSVORTAServer;

namespace ferrow {

// The large-file transfer peer the gateway moves the data to and from.
struct VORTAServer
{
    qint64 ipver = 0;
    QString addr;
    qint64 port = 0;
    QString proto;
    qint64 altPort = 0;
    QString altProto;

    static VORTAServer from(const MCSVORTAServer &server);

    friend bool operator==(const VORTAServer &, const VORTAServer &) = default;
};

} // namespace ferrow
