// The session's end: logging out, signing out or in as another account, disposing of the
// session and closing the program's windows.

#include "SessionRoutes.h"

#include "application/AppDelegate.h"
#include "application/ReachabilityService.h"
#include "application/SyncApplicationRoutes.h"
#include "authenticate/AuthenticateWindowController.h"
#include "authenticate/Common/KeychainItem.h"
#include "authenticate/CredentialTimer.h"
#include "support/DefaultsKey.h"
#include "support/localization/L10n.h"
#include "sign-in/ui/AuthenticateWindow.h"

#include "model/MCSUsersManager.h"

#include "KVTRestClient.h"

#include "core/Dispatch.h"
#include "core/DistributedNotificationCenter.h"
#include "core/Log.h"
#include "core/UserDefaults.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

// The session logs as part of the application delegate.
FERROW_LOG_TAG("AppDelegate");

namespace ferrow {

SessionRoutes::SessionRoutes(const AppServices &services, SyncApplicationRoutes &syncApp, Hooks hooks)
    : m_services(services)
    , m_syncApp(syncApp)
    , m_hooks(std::move(hooks))
{
}

void SessionRoutes::logout()
{
    LOG_INFO(QString());
    dismissAllWindows();
    m_hooks.setAuthenticateContext(std::nullopt);
    m_hooks.clearDeviceAuthorizationError();
    kvt::KVTRestClient::sharedClient().logout();
    CredentialTimer::shared().cancel();
    MCSUsersManager *users = MCSUsersManager::sharedManager();
    users->setMe(std::nullopt);
    users->setCurrentEnterprise(std::nullopt);
    authenticate::KeychainItem::deleteAll();
    m_services.push->unsubscribe();
    ReachabilityService::shared().stop();
    m_services.volumeHistory->removeAll();
    // The project menu belongs to the account's projects window: it shows again when the next
    // account opens one, never in the meantime (the tray shows it too).
    m_services.menus->setProjectMenuVisible(false);
    m_syncApp.removeMigrationFile();
    m_services.finder->resetSettings();
    UserDefaults &defaults = UserDefaults::standard();
    defaults.setBool(DefaultsKey::enableSync(), false);
    // The offer of the sync feature returns after the next sign-in (where there is a sync
    // application to offer).
    defaults.setBool(AppDelegate::IsSyncAlertDisabledKey, false);
    defaults.synchronize();
    DistributedNotificationCenter::defaultCenter()->post(AppDelegate::DidLogoutNotification);
    m_hooks.step(QStringLiteral("logout"));
}

// The question about the mounted folder's waiting files while it is open.
struct SessionRoutes::MountQuestion
{
    QString road;
    std::function<void()> proceed;
    std::shared_ptr<AlertPresenter::OpenAlert> alert;
    qint64 files = 0;
    bool answered = false;
};

void SessionRoutes::askAboutMountUploads(const QString &road, std::function<void()> proceed)
{
    // One question at a time: a second Sign Out while it is open adds nothing.
    if (m_mountQuestionOpen)
        return;
    m_mountQuestionOpen = true;
    std::weak_ptr<bool> alive = m_alive;
    m_services.mountUploads->waiting([this, alive, road, proceed = std::move(proceed)](MountedFolderUploads::Waiting waiting) {
        if (alive.expired())
            return;
        if (waiting.files == 0) {
            m_mountQuestionOpen = false;
            proceed();
            return;
        }
        m_hooks.step(road + QStringLiteral(": ask, mount uploads waiting"));
        TLOG_INFO(QStringLiteral("%1: %2 files (%3 bytes) of the mounted folder wait to be uploaded")
                      .arg(road)
                      .arg(waiting.files)
                      .arg(waiting.bytes));
        auto question = std::make_shared<MountQuestion>(MountQuestion{road, proceed, nullptr, waiting.files});
        AlertPresenter::Request request;
        request.messageText = L10n::signoutAlertUploadsMessageText(waiting.files);
        request.informativeText = L10n::signoutAlertUploadsInformativeText();
        request.buttonTitles = {L10n::signoutAlertButtonSignout(), L10n::cancel()};
        question->alert = m_services.alerts->open(request, [this, alive, question](int response, bool) {
            if (alive.expired() || question->answered)
                return;
            question->answered = true;
            m_mountQuestionOpen = false;
            if (response == AlertFirstButtonReturn) {
                question->proceed();
                return;
            }
            m_hooks.step(question->road + QStringLiteral(": cancelled"));
        });
        followMountUploads(question);
    });
}

void SessionRoutes::followMountUploads(const std::shared_ptr<MountQuestion> &question)
{
    // A presenter that cannot change its alert leaves the question as it was asked.
    if (!question->alert)
        return;
    std::weak_ptr<bool> alive = m_alive;
    dispatchMainAfter(MountQuestionFollowEvery, [this, alive, question] {
        if (alive.expired() || question->answered)
            return;
        m_services.mountUploads->waiting([this, alive, question](MountedFolderUploads::Waiting waiting) {
            if (alive.expired() || question->answered)
                return;
            if (waiting.files == 0) {
                // Everything went up while the user read: nothing is left to ask about.
                question->answered = true;
                m_mountQuestionOpen = false;
                question->alert->close();
                TLOG_INFO(QStringLiteral("%1: the mounted folder's files are all uploaded").arg(question->road));
                m_hooks.step(question->road + QStringLiteral(": mount uploads done"));
                question->proceed();
                return;
            }
            if (waiting.files != question->files) {
                question->files = waiting.files;
                question->alert->setMessageText(L10n::signoutAlertUploadsMessageText(waiting.files));
            }
            followMountUploads(question);
        });
    });
}

void SessionRoutes::signOut()
{
    // What the mounted folder has not uploaded yet stays on this computer, for this account's
    // next sign-in: the user decides whether to leave it waiting.
    askAboutMountUploads(QStringLiteral("signOut"), [this] { signOutNow(); });
}

void SessionRoutes::signOutNow()
{
    logout();
    // The windows are gone: without a tray the sign-in window is what is left to act on; with
    // one, its notice says where the program is.
    if (m_services.menus->showTrayNotice(L10n::trayNoticeSignedOutTitle(), L10n::trayNoticeSignedOutText())) {
        m_hooks.step(QStringLiteral("signOut: tray notice"));
        return;
    }
    m_hooks.step(QStringLiteral("signOut: sign in"));
    m_hooks.gateFailure();
}

void SessionRoutes::loginByAnotherAccount()
{
    TLOG_INFO(QStringLiteral("loginByAnotherAccount"));
    askAboutMountUploads(QStringLiteral("loginByAnotherAccount"), [this] { loginByAnotherAccountNow(); });
}

void SessionRoutes::loginByAnotherAccountNow()
{
    logout();
    disposeLoginSession();
    if (!m_services.volumes->unmountVolumes()) {
        m_hooks.step(QStringLiteral("loginByAnotherAccount: volume busy"));
        return;
    }
    if (const std::optional<AppEnvironment> environment = m_hooks.appEnvironment())
        m_hooks.showAuthWindow(environment->apiSettings().host());
    m_hooks.step(QStringLiteral("loginByAnotherAccount"));
}

void SessionRoutes::disposeLoginSession()
{
    LOG_INFO(QStringLiteral("[AppDelegate][disposeLoginSession()]"));
    if (UserDefaults::standard().boolForKey(AppDelegate::LogoutAtShutdownKey))
        logout();
    m_services.volumes->unmountVolumes();
    m_services.relay->terminate();
    m_hooks.step(QStringLiteral("disposeLoginSession"));
}

void SessionRoutes::dismissAllWindows()
{
    TLOG_INFO(QStringLiteral("dismissAllWindows()"));
    // Taken once: a controller that closes other windows does not change the list being walked.
    QList<QPointer<QWidget>> windows;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isWindow() && (widget->isVisible() || WindowController::controllerOf(widget)))
            windows.append(widget);
    }
    TLOG_INFO(QStringLiteral("NSApp.windows.count: %1").arg(windows.size()));
    for (const QPointer<QWidget> &window : std::as_const(windows)) {
        if (!window)
            continue;
        TLOG_INFO(QStringLiteral("window.title: ") + window->windowTitle());
        QObject *controller = WindowController::controllerOf(window);
        if (!controller)
            controller = window.data();
        // The sign-in window is closed only by its own operations. Asked for each window: a
        // controller dismissed before may have closed the sign-in window's controller too.
        AuthenticateWindowController *authWindowController = m_hooks.authWindowController();
        if (window->inherits("ferrow::AuthenticateWindow")
            || (authWindowController && window == authWindowController->window()))
            continue;
        if (auto *windowController = qobject_cast<WindowController *>(controller))
            TLOG_INFO(QStringLiteral("windowController: ") + windowController->description());
        if (controller->metaObject()->indexOfMethod("dismiss()") >= 0)
            QMetaObject::invokeMethod(controller, "dismiss", Qt::DirectConnection);
    }
    m_hooks.step(QStringLiteral("dismissAllWindows"));
}

} // namespace ferrow
