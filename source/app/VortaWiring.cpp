#include "app/VortaWiring.h"

#include "application/AppDelegate.h"
#include "vorta/infra/VORTAHelperAPI.h"

#include "core/Log.h"

namespace ferrow {

namespace {

LargeFileWindow shellWindow(VORTAWindow window)
{
    switch (window) {
    case VORTAWindow::upload:
        return LargeFileWindow::upload;
    case VORTAWindow::download:
        return LargeFileWindow::download;
    case VORTAWindow::chooseDestination:
        break;
    }
    return LargeFileWindow::chooseDestination;
}

} // namespace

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
    dispatch(makeAction(AppStateAction::ShowAlertDialogFailedUploading{}));
}

void StorePusherAppStore::dispatch(Action action)
{
    if (m_slot->store)
        m_slot->store->dispatch(std::move(action));
    else
        LOG_INFO(QStringLiteral("[AppStore] no store yet: ") + actionName(action));
}

bool DelegateVORTAAppHost::holdsWindow(VORTAWindow window) const
{
    return m_delegate.largeFileWindowController(shellWindow(window)) != nullptr;
}

bool DelegateVORTAAppHost::isWindowLoaded(VORTAWindow window) const
{
    const WindowController *controller = m_delegate.largeFileWindowController(shellWindow(window));
    return controller && controller->isWindowLoaded();
}

bool DelegateVORTAAppHost::makeWindowController(VORTAWindow window, const VORTAWindowDependency &dependency)
{
    return m_delegate.makeLargeFileWindowController(shellWindow(window), QVariant::fromValue(dependency));
}

void DelegateVORTAAppHost::showWindow(VORTAWindow window)
{
    m_delegate.showLargeFileWindow(shellWindow(window));
}

void DelegateVORTAAppHost::dismissWindow(VORTAWindow window)
{
    m_delegate.dismissLargeFileWindow(shellWindow(window));
}

void DelegateVORTAAppHost::activateApplication()
{
    // Showing a window brings it to the front; there is no application to activate apart from it.
}

void DelegateVORTAAppHost::presentAlert(const QString &messageText, std::function<void()> dismissed)
{
    AlertPresenter::Request request;
    request.messageText = messageText;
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
}

AppMainStore::~AppMainStore()
{
    m_slot->store = nullptr;
}

} // namespace ferrow
