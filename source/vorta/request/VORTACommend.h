#pragma once

#include <QJsonObject>
#include <QString>

namespace ferrow {

class VORTAContext;

// A transfer command posted to the gateway's "/transports": the body, and a one-line summary
// for the log that names neither the account nor its password.
class VORTACommend
{
public:
    virtual ~VORTACommend() = default;
    virtual const QJsonObject &dictionary() const = 0;
    virtual const QString &summary() const = 0;

protected:
    // The peer, the account and the settings under "server"; "TCP" in both protocol fields when
    // the settings force TCP.
    static QJsonObject serverObject(const VORTAContext &context);
    static QString proto(const VORTAContext &context);
    static QString altProto(const VORTAContext &context);
};

// Sends one local file to the transfer server ("file_send_direct").
class VORTAFileDirectSendCommand : public VORTACommend
{
public:
    explicit VORTAFileDirectSendCommand(const VORTAContext &context);
    const QJsonObject &dictionary() const override { return m_dictionary; }
    const QString &summary() const override { return m_summary; }

private:
    QJsonObject m_dictionary;
    QString m_summary;
};

// Receives one gateway-side file into a local folder ("file_receive_direct").
class VORTAFileDirectReceiveCommand : public VORTACommend
{
public:
    explicit VORTAFileDirectReceiveCommand(const VORTAContext &context);
    const QJsonObject &dictionary() const override { return m_dictionary; }
    const QString &summary() const override { return m_summary; }

private:
    QJsonObject m_dictionary;
    QString m_summary;
};

} // namespace ferrow
