#include "app/VortaWiring.h"

#include "application/AppDelegate.h"
#include "vorta/infra/VORTABootstrap.h"
#include "vorta/infra/VORTAHelperAPI.h"
#include "vorta/request/VORTAClientAPI.h"

#include "support/localization/L10n.h"

#include "core/Log.h"

FERROW_LOG_TAG("VortaWiring");

namespace ferrow {

void StorePusherAppStore::receivedEnableDownloadingEvent(const PusherVortaEnableDownloadEvent &event)
{
    dispatch(makeAction(VORTADownloadPreparatoryStateAction::ReceivedEnableDownloadingEvent{event}));
}

void StorePusherAppStore::receivedFinishUploadingEvent(const PusherVortaFinishUploadingEvent &event)
{
    dispatch(makeAction(VORTAUploadOperationStateAction::ReceivedFinishUploadingEvent{event}));
}

void StorePusherAppStore::showAlertDialogFailedUploading()
{
    dispatch(makeAction(AppStateAction::ShowAlertDialogFailedUploading{L10n::vortaFailureFinishUnreadable()}));
}

void StorePusherAppStore::dispatch(Action action)
{
    if (m_slot->store)
        m_slot->store->dispatch(std::move(action));
    else
        TLOG_INFO(QStringLiteral("no store yet: ") + actionName(action));
}

void StoreLargeFileStore::ping(std::function<void(bool running)> completion)
{
    VORTAClientAPI::shared()->ping([completion = std::move(completion)](const Result<bool, VORTAClientAPIError> &result) {
        // Any answer means the gateway runs.
        completion(result.ok());
    });
}

QString StoreLargeFileStore::notRunningDescription() const
{
    return VORTAClientAPI::shared()->notRunningDescription();
}

void StoreLargeFileStore::canHandleURL(const QUrl &url, const QString &ferrowLogin, const VORTAUser &,
                                       std::function<void(const VORTABootstrap::Result &)> completion)
{
    VORTABootstrap::canHandleURL(url, ferrowLogin, VORTAClientAPI::shared(), std::move(completion));
}

void StoreLargeFileStore::showVORTAWindow(const VORTAPreparatoryContext &context)
{
    if (!m_slot->store) {
        TLOG_ERROR(QStringLiteral("no store: showVORTAWindow"));
        return;
    }
    m_slot->store->dispatch(AppStateAction::ShowVORTAWindow{m_slot->store, context});
}

void StoreLargeFileStore::showVORTAChooseDestinationWindow(const VORTAPreparatoryContext &context,
                                                           const QList<QUrl> &fileURLs, bool hasMyFolder)
{
    if (!m_slot->store) {
        TLOG_ERROR(QStringLiteral("no store: showVORTAChooseDestinationWindow"));
        return;
    }
    m_slot->store->dispatch(
        AppStateAction::ShowVORTAChooseDestinationWindow{m_slot->store, context, fileURLs, hasMyFolder});
}

bool DelegateVORTAAppHost::holdsWindow(VORTAWindow window) const
{
    return m_delegate.largeFileWindowController(window) != nullptr;
}

bool DelegateVORTAAppHost::isWindowLoaded(VORTAWindow window) const
{
    const WindowController *controller = m_delegate.largeFileWindowController(window);
    return controller && controller->isWindowLoaded();
}

bool DelegateVORTAAppHost::makeWindowController(VORTAWindow window, const VORTAWindowDependency &dependency)
{
    return m_delegate.makeLargeFileWindowController(window, dependency);
}

void DelegateVORTAAppHost::showWindow(VORTAWindow window)
{
    m_delegate.showLargeFileWindow(window);
}

void DelegateVORTAAppHost::dismissWindow(VORTAWindow window)
{
    m_delegate.dismissLargeFileWindow(window);
}

void DelegateVORTAAppHost::activateApplication()
{
    // Showing a window brings it to the front; there is no application to activate apart from it.
}

void DelegateVORTAAppHost::presentAlert(const QString &messageText, const QString &informativeText,
                                        std::function<void()> dismissed)
{
    AlertPresenter::Request request;
    request.messageText = messageText;
    request.informativeText = informativeText;
    m_delegate.services().alerts->runModal(request, [dismissed = std::move(dismissed)](int, bool) { dismissed(); });
}

std::optional<QUrl> DelegateVORTAAppHost::helperBaseURL() const
{
    const auto environment = m_delegate.appEnvironment();
    if (!environment)
        return std::nullopt;
    return VORTAHelperAPI::baseURL(*environment);
}

AppMainStore::AppMainStore(AppDelegate &delegate, std::shared_ptr<AppStoreSlot> slot)
    : m_slot(std::move(slot))
    , m_main({std::make_shared<DelegateVORTAAppHost>(delegate)})
{
    m_slot->store = &m_main.store();
    // What a killed run left of a download is finished or undone once, as the program starts.
    m_main.finishStagedDownloads();
}

AppMainStore::~AppMainStore()
{
    m_slot->store = nullptr;
}

} // namespace ferrow
