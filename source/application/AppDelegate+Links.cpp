// The ways into the running program from outside its windows: links in the program's schemes
// (LinkRoutes; the large-file links here), the file manager's commands (FinderCommands) and a
// start without links (the desktop's "reopen", ReopenRoutes).

#include "AppDelegate.h"

#include "application/FinderCommands.h"
#include "application/LinkRoutes.h"
#include "application/ReopenRoutes.h"
#include "support/localization/L10n.h"
#include "vorta/model/VORTAPreparatoryContext.h"

#include "model/MCSUsersManager.h"

#include "core/Log.h"
#include "core/UserDefaults.h"
#include "ui/Alert.h"

#include <QPointer>

// Turns a large-file link, or a list of local paths, into a prepared context and gives it to the
// large-file store, which opens the window. Both routes take the account from the signed-in user,
// stop with an alert when there is none, and then wait for the store's answer in a callback. The
// callback works on values captured before the wait and on a guarded pointer to the delegate.
// Reopen requests, links and file manager commands go straight to the route objects built in the
// constructor.
FERROW_LOG_TAG("AppDelegate");

namespace ferrow {

namespace {

// The signed-in user's large-file account and peer, as the contexts are made from them.
std::optional<std::pair<VORTAUser, VORTAServer>> largeFileAccount(const std::optional<MCSUser> &me)
{
    // Both halves or nothing: a user with an account but no server gives an empty result too, so
    // callers need a single test before they use the pair.
    if (!me || !me->vortaUser() || !me->vortaServer())
        return std::nullopt;
    return std::make_pair(*me->vortaUser(), *me->vortaServer());
}

QString bootstrapErrorText(VORTABootstrapError error, const LargeFileStore &largeFiles)
{
    switch (error) {
    case VORTABootstrapError::vortaNotRunnning:
        return largeFiles.notRunningDescription();
    case VORTABootstrapError::differentUser:
        return L10n::vortaErrorUserIsDifferent();
    case VORTABootstrapError::invalidURLFormat:
    case VORTABootstrapError::resolvePath:
        return L10n::vortaErrorArgumentMissing();
    }
    // Reached by a value outside the cases above; it gets the same text as a malformed link.
    return L10n::vortaErrorArgumentMissing();
}

} // namespace

void AppDelegate::handleVortaURL(const QUrl &url, const QString &host)
{
    const std::optional<MCSUser> me = MCSUsersManager::sharedManager()->me();
    const auto account = largeFileAccount(me);
    if (!account) {
        step(QStringLiteral("handleVortaURL: no account"));
        presentAlert(Alert::standardAlertMessage(L10n::errorPleaseRetryAfterLoginToFerrow(), AlertStyle::Warning));
        return;
    }
    // A user without a login is passed on as an empty string.
    const QString login = me->login().value_or(QString());
    QPointer<AppDelegate> self(this);
    // The answer may come after the delegate is gone, hence the QPointer. The account and host are
    // captured by value, so signing out or changing the host during the check does not alter the
    // context built below.
    m_services.largeFiles->canHandleURL(url, login, account->first, [self, account, host](const VORTABootstrap::Result &result) {
        if (!self)
            return;
        if (!result) {
            self->step(QStringLiteral("handleVortaURL: refused"));
            self->presentAlert(Alert::standardAlertMessage(bootstrapErrorText(result.error(), *self->m_services.largeFiles), AlertStyle::Warning));
            return;
        }
        const VORTAURL &link = *result;
        // These names refer into the captured pair, which was tested for presence before the check
        // began.
        const auto &[user, server] = *account;
        const UserDefaults &defaults = UserDefaults::standard();
        // Only a download takes the first branch; any other action type becomes an upload. The
        // argument order differs: item before host for a download, host before item for an upload.
        const VORTAPreparatoryContext context = link.actionType == VORTAURL::ActionType::download
            ? VORTAPreparatoryContext(VORTADownloadPreparatoryContext::make(link.itemID, host, user, server, defaults))
            : VORTAPreparatoryContext(VORTAUploadPreparatoryContext::make(host, link.itemID, user, server, defaults));
        self->step(QStringLiteral("handleVortaURL: window"));
        self->m_services.largeFiles->showVORTAWindow(context);
    });
}

void AppDelegate::showVORTAChooseDestinationWindow(const QStringList &paths)
{
    // Without an environment there is no host to upload to. This case is only logged, while a
    // missing account below also shows an alert.
    if (!m_appEnvironment) {
        TLOG_ERROR(QStringLiteral("showVORTAChooseDestinationWindow(withPaths:) | appEnvironment?.apiSettings.host is nil."));
        return;
    }
    const QString host = m_appEnvironment->apiSettings().host();
    const std::optional<MCSUser> me = MCSUsersManager::sharedManager()->me();
    const auto account = largeFileAccount(me);
    if (!account) {
        step(QStringLiteral("showVORTAChooseDestinationWindow: no account"));
        presentAlert(Alert::standardAlertMessage(L10n::errorPleaseRetryAfterLoginToFerrow(), AlertStyle::Warning));
        return;
    }
    // Read before the wait, so the chooser gets the state from the moment of the command.
    const bool hasMyFolder = me->hasMyFolder();
    QPointer<AppDelegate> self(this);
    m_services.largeFiles->ping([self, paths, host, account, hasMyFolder](bool running) {
        if (!self)
            return;
        if (!running) {
            self->step(QStringLiteral("showVORTAChooseDestinationWindow: not running"));
            self->presentAlert(Alert::standardAlertMessage(self->m_services.largeFiles->notRunningDescription(), AlertStyle::Warning));
            return;
        }
        QList<QUrl> fileURLs;
        for (const QString &path : paths)
            fileURLs.append(QUrl::fromLocalFile(path));
        // No destination yet: the chooser fills it in.
        const VORTAPreparatoryContext context =
            VORTAUploadPreparatoryContext::make(host, QString(), account->first, account->second, UserDefaults::standard());
        self->step(QStringLiteral("showVORTAChooseDestinationWindow"));
        self->m_services.largeFiles->showVORTAChooseDestinationWindow(context, fileURLs, hasMyFolder);
    });
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    return m_reopen->applicationShouldHandleReopen(hasVisibleWindows);
}

void AppDelegate::handleURLEvent(const QUrl &url)
{
    m_links->handleURLEvent(url);
}

void AppDelegate::finderSyncService(quint64 command, const QStringList &paths)
{
    m_finderCommands->finderSyncService(command, paths);
}

void AppDelegate::dispatchFinderCommand(quint64 command, const QStringList &paths)
{
    m_finderCommands->dispatchFinderCommand(command, paths);
}

} // namespace ferrow
