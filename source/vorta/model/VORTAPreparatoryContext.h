#pragma once

#include "vorta/model/VORTATransportSettings.h"
#include "vorta/model/VORTAURL.h"

#include "model/VORTAServer.h"
#include "model/VORTAUser.h"

#include <QString>

#include <variant>

namespace ferrow {

class UserDefaults;

// What the user asked for before a large-file upload starts: the destination folder (empty until
// the destination chooser fills it; "0" for the user's own folder) and the account, peer and
// settings the transfer will use.
struct VORTAUploadPreparatoryContext
{
    QString domain;
    QString destinationFolderID;
    VORTAUser user;
    VORTAServer server;
    VORTATransportSettings settings;
    static constexpr VORTAURL::ActionType actionType = VORTAURL::ActionType::upload;

    // The signed-in user's account and peer, and "VORTAForceTCP" as the defaults hold it now.
    static VORTAUploadPreparatoryContext make(const QString &domain, const QString &destinationFolderID,
                                              const VORTAUser &user, const VORTAServer &server,
                                              const UserDefaults &defaults);

    const QString &targetItemID() const { return destinationFolderID; }
    QString description() const;
};

// What the user asked for before a large-file download starts: the service file to fetch.
struct VORTADownloadPreparatoryContext
{
    QString sourceFileID;
    QString domain;
    VORTAUser user;
    VORTAServer server;
    VORTATransportSettings settings;
    static constexpr VORTAURL::ActionType actionType = VORTAURL::ActionType::download;

    static VORTADownloadPreparatoryContext make(const QString &sourceFileID, const QString &domain,
                                                const VORTAUser &user, const VORTAServer &server,
                                                const UserDefaults &defaults);

    const QString &targetItemID() const { return sourceFileID; }
    QString description() const;
};

// Either preparatory context, read through the properties both have.
class VORTAPreparatoryContext
{
public:
    VORTAPreparatoryContext(VORTAUploadPreparatoryContext context) : m_context(std::move(context)) {}
    VORTAPreparatoryContext(VORTADownloadPreparatoryContext context) : m_context(std::move(context)) {}

    const QString &domain() const;
    const VORTAUser &user() const;
    const VORTAServer &server() const;
    const VORTATransportSettings &settings() const;
    VORTAURL::ActionType actionType() const;
    // The destination folder of an upload, the source file of a download.
    const QString &targetItemID() const;

    // The upload context, or nullptr for a download's.
    const VORTAUploadPreparatoryContext *upload() const { return std::get_if<VORTAUploadPreparatoryContext>(&m_context); }
    const VORTADownloadPreparatoryContext *download() const { return std::get_if<VORTADownloadPreparatoryContext>(&m_context); }

    QString description() const;

private:
    template <typename Function>
    decltype(auto) visit(Function &&function) const
    {
        return std::visit(std::forward<Function>(function), m_context);
    }

    std::variant<VORTAUploadPreparatoryContext, VORTADownloadPreparatoryContext> m_context;
};

} // namespace ferrow
