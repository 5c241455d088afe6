#include "AppDelegate.h"

#include "AppConfigFile.h"
#include "Logger.h"
#include "StatusMenu.h"

#include "quorvane/DeviceSecretRepogitory.h"
#include "support/UserNotificationSender.h"

#include "core/Keychain.h"
#include "core/Log.h"
#include "core/UrlArguments.h"
#include "core/UrlOpener.h"

#include <QCoreApplication>
#include <QStringList>

namespace ferrow::authenticator {

AppDelegate::AppDelegate(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    if (!m_options.schemeService)
        m_options.schemeService = URLSchemeService::shared();
}

AppDelegate::~AppDelegate()
{
    if (m_authWindowController) {
        m_authWindowController->setDelegate(nullptr);
        delete m_authWindowController.data();
    }
}

void AppDelegate::applicationDidFinishLaunching()
{
    LOG_INFO(QStringLiteral("[AppDelegate.applicationDidFinishLaunching(_:)]"));
    LOG_INFO(QStringLiteral("notification: %1 did finish launching").arg(QCoreApplication::applicationName()));
    // A click on one of the helper's notices is only logged.
    UserNotificationSender::shared().setReaction(UserNotificationSender::Reaction::authenticator);

    if (m_options.setUpStatusItem)
        m_options.setUpStatusItem(*this);

    for (const QString &scheme : m_options.schemeService->bundleURLSchemes())
        m_options.schemeService->registerURLScheme(scheme);
    setUpCustomURLSchemeHandler();

    DeviceSecretRepogitory::shared().restore();

    m_launched = true;
    if (const auto url = std::exchange(m_willHandleURL, std::nullopt))
        handleURL(*url);
}

void AppDelegate::setUpCustomURLSchemeHandler()
{
    // Every URL arrives as a program argument (a first start) or from a later start through the
    // single-instance channel; there is nothing else to listen to.
    LOG_INFO(QStringLiteral("Skip setUpCustomURLSchemeHandler(). No need to register to NSAppleEventManager on macOS 10.13+"));
}

void AppDelegate::applicationOpenURLs(const QList<QUrl> &urls)
{
    QStringList shown;
    for (const QUrl &url : urls)
        shown.append(loggableUrl(url));
    LOG_INFO(QStringLiteral("[AppDelegate.application(_:open:), urls: [%1]]").arg(shown.join(QStringLiteral(", "))));
    if (urls.isEmpty())
        return;
    // One URL is served; the others of the same delivery are dropped.
    if (m_launched)
        handleURL(urls.first());
    else
        m_willHandleURL = urls.first();
}

void AppDelegate::handleURL(const QUrl &url)
{
    LOG_DEBUG(QStringLiteral("[AppDelegate][handleURL(_:)] url: ") + loggableUrl(url));
    // Only the host counts: the scheme, user, path and query play no part.
    const QString host = url.host();
    if (host.isEmpty()) {
        LOG_WARN(QStringLiteral("[AppDelegate][handleURL(_:)] url.host is nil: %1.").arg(loggableUrl(url)));
        return;
    }
    LOG_DEBUG(QStringLiteral("[AppDelegate][handleURL(_:)] url.host: ") + host);

    if (m_appEnvironment) {
        const QString current = m_appEnvironment->apiSettings().host();
        if (AppConfigFile::resolveHostname(host) != current) {
            LOG_WARN(QStringLiteral("[AppDelegate][handleURL(_:)] %1 is not the host of this run (%2): showing its window.")
                         .arg(host, current));
        }
        showAuthWindow(*m_appEnvironment);
        return;
    }

    const auto resolved = AppConfigFile::resolveHostname(host);
    if (!resolved) {
        LOG_ERROR(QStringLiteral("[AppDelegate][handleURL(_:)] Invalid hostname: ") + host);
        return;
    }
    auto environment = AppConfigFile::prepareAppEnvironment(*resolved);
    if (!environment) {
        LOG_ERROR(QStringLiteral("[AppDelegate][handleURL(_:)] Could not prepare app confing for ") + host);
        return;
    }
    m_appEnvironment = std::make_unique<AppEnvironment>(std::move(*environment));
    configureRestClient(m_appEnvironment->apiSettings());
    showAuthWindow(*m_appEnvironment);
}

void AppDelegate::showAuthWindow(AppEnvironment &environment)
{
    if (!m_authWindowController) {
        m_authWindowController = AuthenticateWindowController::instantiate(environment.apiSettings().host(), this,
                                                                           m_options.window);
        m_authWindowController->showWindow();
        return;
    }
    if (environment.authContext()) {
        m_authWindowController->showAuthURLVC(*environment.authContext());
        m_authWindowController->showWindow();
        return;
    }
    m_authWindowController->showWindow();
    m_authWindowController->orderFrontRegardless();
}

void AppDelegate::openMainWindow()
{
    if (m_appEnvironment)
        showAuthWindow(*m_appEnvironment);
}

void AppDelegate::openLogFolderAction()
{
    UrlOpener::shared()->open(QUrl::fromLocalFile(Logger::logFolder()));
}

void AppDelegate::clearDeviceSecretAction()
{
    DeviceSecretRepogitory::shared().removeAll();
}

bool AppDelegate::validateMenuItem(int tag) const
{
    switch (tag) {
    case StatusMenu::header:
    case StatusMenu::clearDeviceSecret:
        return false;
    case StatusMenu::openMainWindow:
        return m_appEnvironment != nullptr;
    default:
        return true;
    }
}

void AppDelegate::authenticateWindowControllerWillClose(AuthenticateWindowController *controller)
{
    if (controller != m_authWindowController)
        return;
    m_authWindowController = nullptr;
    // The controller may be the caller: it goes once its call has returned.
    controller->deleteLater();
}

void AppDelegate::applicationWillTerminate()
{
    LOG_INFO(QStringLiteral("[AppDelegate.applicationWillTerminate(_:)]"));
    // A quit (a termination signal at the session's end among them) must end: a locked keyring
    // is not asked to unlock now, since its dialog would hold the quit until answered.
    Keychain::WithoutPrompt quiet;
    if (const auto error = DeviceSecretRepogitory::shared().save())
        LOG_ERROR(QStringLiteral("failed to save device secret to keychain: ") + error->localizedDescription());
}

} // namespace ferrow::authenticator
