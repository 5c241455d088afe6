#include "vorta/request/VORTACommend.h"

#include "vorta/model/VORTAContext.h"

namespace ferrow {

namespace {

const QString TCP = QStringLiteral("TCP");

QString lastComponent(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

} // namespace

QString VORTACommend::proto(const VORTAContext &context)
{
    return context.settings().forceTCP ? TCP : context.server().proto;
}

QString VORTACommend::altProto(const VORTAContext &context)
{
    return context.settings().forceTCP ? TCP : context.server().altProto;
}

QJsonObject VORTACommend::serverObject(const VORTAContext &context)
{
    const VORTAServer &server = context.server();
    const VORTAUser &user = context.user();
    return {
        {QStringLiteral("addr"), server.addr},
        {QStringLiteral("alt_port"), server.altPort},
        {QStringLiteral("alt_proto"), altProto(context)},
        {QStringLiteral("bandrate"), user.bandrate},
        {QStringLiteral("bandwidth"), user.bandwidth},
        {QStringLiteral("encrypt"), true},
        {QStringLiteral("ipver"), server.ipver},
        {QStringLiteral("password"), user.password},
        {QStringLiteral("port"), server.port},
        {QStringLiteral("proto"), proto(context)},
        {QStringLiteral("user"), user.username},
    };
}

VORTAFileDirectSendCommand::VORTAFileDirectSendCommand(const VORTAContext &context)
{
    const QString file = context.selectedURL().toLocalFile();
    m_dictionary = {
        {QStringLiteral("command"), QStringLiteral("file_send_direct")},
        {QStringLiteral("file"), file},
        {QStringLiteral("send_path"), QStringLiteral("/")},
        {QStringLiteral("server"), serverObject(context)},
    };
    const VORTAServer &server = context.server();
    const VORTAUser &user = context.user();
    m_summary = QStringLiteral("<VORTAFileDirectSendCommand :{ command=file_send_direct, file=") + lastComponent(file)
        + QStringLiteral(", server={ proto: ") + proto(context) + QStringLiteral(", address: ") + server.addr
        + QStringLiteral(", port: ") + QString::number(server.port) + QStringLiteral(" altProto: ") + altProto(context)
        + QStringLiteral("}, user={ bandrate: ") + QString::number(user.bandrate) + QStringLiteral(", bandwidth: ")
        + QString::number(user.bandwidth) + QStringLiteral(" } }>");
}

VORTAFileDirectReceiveCommand::VORTAFileDirectReceiveCommand(const VORTAContext &context)
{
    m_dictionary = {
        {QStringLiteral("command"), QStringLiteral("file_receive_direct")},
        {QStringLiteral("file"), context.path().path},
        {QStringLiteral("recv_path"), context.selectedURL().toLocalFile()},
        {QStringLiteral("server"), serverObject(context)},
    };
    const VORTAServer &server = context.server();
    const VORTAUser &user = context.user();
    m_summary = QStringLiteral("<VORTAFileDirectReceiveCommand :{ command=file_receive_direct, file=")
        + lastComponent(context.path().path) + QStringLiteral(", server={ proto: ") + proto(context)
        + QStringLiteral(", address: ") + server.addr + QStringLiteral(", port: ") + QString::number(server.port)
        + QStringLiteral(", altProto: ") + altProto(context) + QStringLiteral(" }, user={ bandrate: ")
        + QString::number(user.bandrate) + QStringLiteral(", bandwidth: ") + QString::number(user.bandwidth)
        + QStringLiteral(" } }>");
}

} // namespace ferrow
