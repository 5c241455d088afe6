#include "vorta/model/VORTAPreparatoryContext.h"

#include <QStringList>

namespace ferrow {

namespace {

// The lines both contexts share; the password is never among them.
QStringList commonLines(const QString &domain, const VORTAServer &server, const VORTAUser &user,
                        const VORTATransportSettings &settings)
{
    return {QStringLiteral("[Domain]: ") + domain,
            QStringLiteral("[Server]: %1:%2").arg(server.addr, QString::number(server.port)),
            QStringLiteral("[User]: ") + user.summary(),
            QStringLiteral("[Settings]: ") + settings.description()};
}

QString frame(const char *typeName, const QStringList &lines)
{
    return QStringLiteral("<%1: { \n").arg(QLatin1String(typeName)) + lines.join(QLatin1Char('\n'))
        + QStringLiteral("\n}>");
}

} // namespace

VORTAUploadPreparatoryContext VORTAUploadPreparatoryContext::make(const QString &domain,
                                                                  const QString &destinationFolderID,
                                                                  const VORTAUser &user,
                                                                  const VORTAServer &server,
                                                                  const UserDefaults &defaults)
{
    return {domain, destinationFolderID, user, server,
            VORTATransportSettings::fromDefaults(defaults)};
}

VORTADownloadPreparatoryContext VORTADownloadPreparatoryContext::make(const QString &sourceFileID,
                                                                      const QString &domain,
                                                                      const VORTAUser &user,
                                                                      const VORTAServer &server,
                                                                      const UserDefaults &defaults)
{
    return {sourceFileID, domain, user, server,
            VORTATransportSettings::fromDefaults(defaults)};
}

QString VORTAUploadPreparatoryContext::description() const
{
    return frame("VORTAUploadPreparatoryContext", commonLines(domain, server, user, settings)
                                                      << QStringLiteral("[FolderID]: ") + destinationFolderID);
}

QString VORTADownloadPreparatoryContext::description() const
{
    return frame("VORTADownloadPreparatoryContext", commonLines(domain, server, user, settings)
                                                        << QStringLiteral("[FileID]: ") + sourceFileID);
}

const QString &VORTAPreparatoryContext::domain() const
{
    return visit([](const auto &context) -> const QString & { return context.domain; });
}

const VORTAUser &VORTAPreparatoryContext::user() const
{
    return visit([](const auto &context) -> const VORTAUser & { return context.user; });
}

const VORTAServer &VORTAPreparatoryContext::server() const
{
    return visit([](const auto &context) -> const VORTAServer & { return context.server; });
}

const VORTATransportSettings &VORTAPreparatoryContext::settings() const
{
    return visit([](const auto &context) -> const VORTATransportSettings & { return context.settings; });
}

VORTAURL::ActionType VORTAPreparatoryContext::actionType() const
{
    return visit([](const auto &context) { return context.actionType; });
}

const QString &VORTAPreparatoryContext::targetItemID() const
{
    return visit([](const auto &context) -> const QString & { return context.targetItemID(); });
}

QString VORTAPreparatoryContext::description() const
{
    return visit([](const auto &context) { return context.description(); });
}

} // namespace ferrow
