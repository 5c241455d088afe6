#pragma once

#include "common/Bundle.h"
#include "common/FerrowBackend.h"
#include "common/Records.h"
#include "common/WebConnection.h"
#include "extension/DownloadResumption.h"
#include "extension/TemporaryFolder.h"

#include "fileprovider/Manager.h"
#include "fileprovider/ReplicatedExtension.h"

#include "core/NotificationCenter.h"
#include "core/SerialQueue.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QList>
#include <QPair>
#include <QUrl>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace ferrow::provider {

// The extension of one domain: the system makes one per domain and sends it every request of
// that domain. Set up from the domain (the signed-in user the sync application recorded, the
// domain's manager and temporary folder, the environment that the domain identifier names and
// the REST connection to it), it follows three notifications of the suite until invalidated:
// a written credential is read again; a coming software update disconnects and removes the
// domain and ends the process; the error limit disconnects and removes the domain.
//
// Every request entry that answers through a completion does its work in a task of its own and
// returns at once; each request is answered exactly once.
class Extension : public fileprovider::ReplicatedExtension, public std::enable_shared_from_this<Extension>
{
public:
    // The domain's extension; an error with the reason when it cannot serve the domain (one
    // process serves several domains, so this refuses the one domain instead of stopping).
    static fileprovider::Result<std::shared_ptr<Extension>> make(const fileprovider::Domain &domain);
    // The factory for a DomainHost.
    static fileprovider::Result<std::shared_ptr<fileprovider::ReplicatedExtension>> makeExtension(const fileprovider::Domain &domain);
    ~Extension() override;

    static const QString SetUpErrorDomain; // "com.brindlecove.ferrow.macos.fileprovider.setup"

    void invalidate() override;
    std::shared_ptr<fileprovider::Progress> item(const fileprovider::ItemIdentifier &identifier,
                                                 const fileprovider::Request &request, ItemCompletion completion) override;
    fileprovider::Result<std::shared_ptr<fileprovider::Enumerator>> enumerator(const fileprovider::ItemIdentifier &container,
                                                                               const fileprovider::Request &request) override;
    void importDidFinish(std::function<void()> completion) override;
    std::shared_ptr<fileprovider::Progress> fetchContents(const fileprovider::ItemIdentifier &identifier,
                                                          const std::optional<fileprovider::ItemVersion> &requestedVersion,
                                                          const fileprovider::Request &request,
                                                          ContentsCompletion completion) override;
    std::shared_ptr<fileprovider::Progress> createItem(const fileprovider::ItemPtr &itemTemplate, fileprovider::ItemFields fields,
                                                       const std::optional<QString> &contents,
                                                       fileprovider::CreateItemOptions options, const fileprovider::Request &request,
                                                       ItemChangeCompletion completion) override;
    std::shared_ptr<fileprovider::Progress> modifyItem(const fileprovider::ItemPtr &item, const fileprovider::ItemVersion &baseVersion,
                                                       fileprovider::ItemFields changedFields, const std::optional<QString> &contents,
                                                       fileprovider::ModifyItemOptions options, const fileprovider::Request &request,
                                                       ItemChangeCompletion completion) override;
    std::shared_ptr<fileprovider::Progress> deleteItem(const fileprovider::ItemIdentifier &identifier,
                                                       const fileprovider::ItemVersion &baseVersion,
                                                       fileprovider::DeleteItemOptions options, const fileprovider::Request &request,
                                                       ErrorCompletion completion) override;

    // Thumbnails: one service request per item, at most ThumbnailRequestsInFlight at a time;
    // each answer (the image bytes or the error) goes to `perThumbnail` as it comes, then
    // `completion` once with no error. A failed thumbnail never fails the call. Sizes are taken
    // in whole points, held to 1...4096.
    static constexpr int ThumbnailRequestsInFlight = 4;
    using ThumbnailHandler = std::function<void(const fileprovider::ItemIdentifier &, const std::optional<QByteArray> &,
                                                const std::optional<Error> &)>;
    std::shared_ptr<fileprovider::Progress> fetchThumbnails(const std::vector<fileprovider::ItemIdentifier> &identifiers,
                                                            double width, double height, ThumbnailHandler perThumbnail,
                                                            ErrorCompletion completion);
    // The query of a thumbnail request for a requested size: max_width, max_height, pixel_ratio.
    static QList<QPair<QString, QString>> thumbnailQuery(double width, double height);

    // The custom actions: copy the first item's web address to the clipboard, and copy it and
    // open it in the browser. Answered before the call returns; anything else is unsupported.
    static const QString CopyURLAction;        // "<bundle identifier>.action.copy.url"
    static const QString CopyAndOpenURLAction; // "<bundle identifier>.action.copyandopen.url"
    std::shared_ptr<fileprovider::Progress> performAction(const QString &actionIdentifier,
                                                          const std::vector<fileprovider::ItemIdentifier> &identifiers,
                                                          ErrorCompletion completion);
    // The item's page on the service's web site: <web scheme>://<domain identifier>/f/<id>, the
    // user's own folder written "0", the identifier one path segment. None when it cannot be
    // formed.
    std::optional<QUrl> webURL(const fileprovider::ItemIdentifier &identifier) const;
    static std::optional<QUrl> webURL(const QString &scheme, const QString &domainIdentifier,
                                      const fileprovider::ItemIdentifier &identifier);

    // The role of the project that governs an item (creations and modifications ask it of a
    // folder): the stored project's when the item lies in one the root shows, else the role the
    // service names for the item, else (below the user's own folder, whose items name none) the
    // one of the folder right below the root that holds it. Blocks; call it from a task.
    fileprovider::Result<common::VolumeRole> lookupItem(const QString &identifier);
    // The folder right below the root that holds `identifier` (itself when it is one): from the
    // system's record of the items it was handed, else from the service, which is asked for each
    // folder once in the extension's life (the files a run before left waiting are taken up by
    // the thousand, mostly into a few folders). Blocks.
    fileprovider::Result<fileprovider::ItemIdentifier> volumeFolderOf(const fileprovider::ItemIdentifier &identifier) const;

    const common::WebConnection &connection() const { return m_connection; }
    const common::KVTUser &user() const { return *m_user; }
    const common::FerrowBackend &backend() const { return m_backend; }
    const fileprovider::Domain &domain() const { return m_domain; }
    const std::shared_ptr<fileprovider::Manager> &manager() const { return m_manager; }
    const QString &tempDir() const { return m_tempDir; }
    SerialQueue &queue() const { return *m_queue; }

    // Runs `then` once what killed runs of the domain left on the service is settled (each new
    // file left under its placeholder named, each open upload aborted, or left to a later run):
    // at once when nothing was left, else on the task that settled it. The mount looks on the
    // service for what its last run sent only then, so that the two never name one file.
    void afterLeftOvers(std::function<void()> then);

    // The files being created right now; creations that overlap change the list, so each use
    // holds its lock.
    std::vector<common::Transfer> transfers() const;
    void withTransfers(const std::function<void(std::vector<common::Transfer> &)> &change);

private:
    Extension(const fileprovider::Domain &domain, std::shared_ptr<const common::KVTUser> user,
              std::shared_ptr<fileprovider::Manager> manager, QString tempDir, common::FerrowBackend backend,
              common::WebConnection connection);
    void observeNotifications();
    void endObservations();

    // What a creation or modification answers: the item, the fields still to be sent, or the
    // error the system is told.
    struct ChangeResult
    {
        fileprovider::ItemPtr item;
        fileprovider::ItemFields pending;
        std::optional<Error> error;
    };
    // Runs a creation or modification in a task of its own; cancelling the progress answers
    // "user cancelled" and drops the task's later answer.
    std::shared_ptr<fileprovider::Progress>
    runChange(std::function<ChangeResult(const std::shared_ptr<fileprovider::Progress> &)> body, ItemChangeCompletion completion);
    ChangeResult createItemInternal(const fileprovider::ItemPtr &itemTemplate, fileprovider::ItemFields fields,
                                    const std::optional<QString> &contents, fileprovider::CreateItemOptions options,
                                    const std::shared_ptr<fileprovider::Progress> &progress);
    ChangeResult createFolder(const QString &name, const fileprovider::ItemIdentifier &parent,
                              const std::shared_ptr<fileprovider::Progress> &progress);
    ChangeResult createFile(const fileprovider::ItemPtr &itemTemplate, const QString &name, const QString &contents,
                            fileprovider::CreateItemOptions options, const std::shared_ptr<fileprovider::Progress> &progress);
    // `basedOn`: the version of the item's contents new contents were made from (Request's
    // contentsBasedOn), which the item must still hold when they are stored.
    ChangeResult modifyItemInternal(const fileprovider::ItemPtr &item, fileprovider::ItemFields changedFields,
                                    const std::optional<QString> &contents, const std::shared_ptr<fileprovider::Progress> &progress,
                                    const std::optional<qint64> &basedOn = std::nullopt);
    ChangeResult uploadContents(const fileprovider::ItemPtr &item, fileprovider::ItemFields changedFields, const QString &contents,
                                const std::shared_ptr<fileprovider::Progress> &progress, const std::optional<qint64> &basedOn);
    ChangeResult moveItem(const fileprovider::ItemPtr &item, fileprovider::ItemFields changedFields,
                          const std::shared_ptr<fileprovider::Progress> &progress);
    std::optional<Error> deleteItemInternal(const fileprovider::ItemIdentifier &identifier);
    // The parent of `folder` as the service names it, asked once in the extension's life.
    fileprovider::Result<fileprovider::ItemIdentifier> parentAskedOf(const fileprovider::ItemIdentifier &folder) const;

    common::WebConnection m_connection;
    std::shared_ptr<const common::KVTUser> m_user;
    common::FerrowBackend m_backend;
    fileprovider::Domain m_domain;
    common::Logger m_logger{QStringLiteral("Extension")};
    std::shared_ptr<fileprovider::Manager> m_manager;
    std::unique_ptr<SerialQueue> m_queue;
    QString m_tempDir;

    mutable std::mutex m_mutex;
    std::vector<common::Transfer> m_transfers;
    // Interrupted downloads of this domain, each continued once by the next fetch of its item,
    // in this process or the next one.
    std::shared_ptr<ResumeStore> m_resumes;
    // The process's hold on the temporary folder, which the domain's other processes share.
    std::shared_ptr<TemporaryFolder> m_temporary;
    std::vector<ObserverToken> m_observations;
    bool m_leftOversSettled = true;                 // (m_mutex)
    std::vector<std::function<void()>> m_afterLeftOvers; // (m_mutex)

    // The parents the service named to volumeFolderOf, by the folder asked about (raw
    // identifiers), and the folders being asked about right now: a walk that meets one waits for
    // that answer rather than asking again.
    mutable std::mutex m_parentsMutex;
    mutable std::condition_variable m_parentAnswered;
    mutable QHash<QString, fileprovider::ItemIdentifier> m_parentsAsked; // (m_parentsMutex)
    mutable QSet<QString> m_parentsBeingAsked;                           // (m_parentsMutex)
};

} // namespace ferrow::provider
