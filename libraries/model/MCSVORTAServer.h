#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// A user's large-file transfer gateway peer ("vorta_server"). A dictionary that lacks one of
// the six fields is no peer.
class MCSVORTAServer
{
public:
    static std::optional<MCSVORTAServer> create(const QJsonValue &dictionary);

    int ipver() const { return m_ipver; }
    const QString &addr() const { return m_addr; }
    int port() const { return m_port; }
    const QString &proto() const { return m_proto; }
    int altPort() const { return m_altPort; }
    const QString &altProto() const { return m_altProto; }

    QString description() const;

    friend bool operator==(const MCSVORTAServer &, const MCSVORTAServer &) = default;

private:
    int m_ipver = 0;
    QString m_addr;
    int m_port = 0;
    QString m_proto;
    int m_altPort = 0;
    QString m_altProto;
};
