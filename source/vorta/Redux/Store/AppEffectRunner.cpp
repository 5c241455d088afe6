#include "vorta/Redux/Store/AppEffectRunner.h"

#include "vorta/Redux/State/AppState.h"
#include "vorta/Redux/Store/AppStore.h"
#include "vorta/Redux/Store/VORTAAppHost.h"
#include "vorta/infra/VORTATransportMonitor.h"

#include "core/Log.h"

namespace ferrow {

namespace {

const char *controllerName(VORTAWindow window)
{
    switch (window) {
    case VORTAWindow::upload:
        return "VORTAUploadWindowController";
    case VORTAWindow::download:
        return "VORTAWindowController";
    case VORTAWindow::chooseDestination:
        return "VORTAChooseDestinationWindowController";
    }
    return "";
}

} // namespace

AppEffectRunner::AppEffectRunner(AppStore &store, std::shared_ptr<VORTAAppHost> host, VORTAStoreServices services)
    : m_store(store)
    , m_host(std::move(host))
    , m_services(std::move(services))
    , m_mainQueue(m_services.mainQueue)
{
}

void AppEffectRunner::run(const AppEffect::Case &effect)
{
    std::visit(
        [this](const auto &value) {
            using Effect = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Effect, AppEffect::ShowUploadWindow>) {
                showUploadWindow(value);
            } else if constexpr (std::is_same_v<Effect, AppEffect::ShowDownloadWindow>) {
                showDownloadWindow(value);
            } else if constexpr (std::is_same_v<Effect, AppEffect::ShowChooseDestinationWindow>) {
                showChooseDestinationWindow(value);
            } else if constexpr (std::is_same_v<Effect, AppEffect::DismissWindow>) {
                dismissWindow(value.window);
            } else if constexpr (std::is_same_v<Effect, AppEffect::AssignMonitorStore>) {
                value.monitor->setAppStore(value.appStore);
            } else if constexpr (std::is_same_v<Effect, AppEffect::StartMonitor>) {
                value.monitor->start(value.transportID, value.context);
            } else if constexpr (std::is_same_v<Effect, AppEffect::StopMonitor>) {
                value.monitor->stop(value.context);
            } else {
                static_assert(std::is_same_v<Effect, AppEffect::ShowFailureAlert>);
                showFailureAlert(value);
            }
        },
        effect);
}

void AppEffectRunner::showUploadWindow(const AppEffect::ShowUploadWindow &effect)
{
    LOG_INFO(QStringLiteral("[AppState] showVORTAUploadWindowController(appStore:prepContext:fileURLs:)"));
    if (m_host->isWindowLoaded(VORTAWindow::upload))
        return;
    if (m_host->makeWindowController(VORTAWindow::upload, {effect.appStore, effect.prepContext, effect.fileURLs.value_or(QList<QUrl>()), m_services})) {
        LOG_INFO(QStringLiteral("[AppState] Show VORTA WindowController"));
        m_host->showWindow(VORTAWindow::upload);
    }
    AppStore *store = effect.appStore;
    const auto prepContext = effect.prepContext;
    const auto fileURLs = effect.fileURLs;
    m_mainQueue->asyncAfter(firstActionDelay, [store, prepContext, fileURLs] {
        if (!store)
            return;
        if (fileURLs) {
            store->dispatch(VORTAUploadStateAction::CreateUploadContexts{*fileURLs, prepContext});
            store->dispatch(VORTAUploadStateAction::StartFirstOperation{});
        } else {
            store->dispatch(VORTAUploadPreparatoryStateAction::SelectUploadFiles{prepContext});
        }
    });
}

void AppEffectRunner::showDownloadWindow(const AppEffect::ShowDownloadWindow &effect)
{
    if (m_host->isWindowLoaded(VORTAWindow::download))
        return;
    if (m_host->makeWindowController(VORTAWindow::download, {effect.appStore, effect.prepContext, {}, m_services})) {
        LOG_INFO(QStringLiteral("[AppState] Show VORTA WindowController"));
        m_host->showWindow(VORTAWindow::download);
    }
    AppStore *store = effect.appStore;
    const auto prepContext = effect.prepContext;
    m_mainQueue->asyncAfter(firstActionDelay, [store, prepContext] {
        if (store)
            store->dispatch(VORTADownloadPreparatoryStateAction::RequestCopyToVORTA{prepContext});
    });
}

void AppEffectRunner::showChooseDestinationWindow(const AppEffect::ShowChooseDestinationWindow &effect)
{
    LOG_INFO(QStringLiteral("[AppState] showVORTAChooseDestinationWindow(appStore:prepContext:fileURLs:)"));
    if (m_host->isWindowLoaded(VORTAWindow::chooseDestination)) {
        LOG_INFO(QStringLiteral("[AppState] windowController.isWindowLoaded"));
        return;
    }
    if (m_host->makeWindowController(VORTAWindow::chooseDestination, {effect.appStore, effect.prepContext, effect.fileURLs, m_services})) {
        LOG_INFO(QStringLiteral("[AppState] Show VORTAChooseDestinationWindowController"));
        m_host->activateApplication();
        // The modal run begins after the reduction has returned, never inside it.
        const std::weak_ptr<VORTAAppHost> host = m_host;
        m_mainQueue->asyncAfter(modalRunDelay, [host] {
            if (const auto held = host.lock())
                held->showWindow(VORTAWindow::chooseDestination);
        });
    }
    AppStore *store = effect.appStore;
    m_mainQueue->asyncAfter(firstActionDelay, [store] {
        if (store)
            store->dispatch(VORTAChooseDestinationStateAction::LoadProjectRoot{});
    });
}

void AppEffectRunner::dismissWindow(VORTAWindow window)
{
    if (m_host->holdsWindow(window))
        LOG_INFO(QStringLiteral("[%1] dismiss window controller.").arg(QLatin1String(controllerName(window))));
    m_host->dismissWindow(window);
}

void AppEffectRunner::showFailureAlert(const AppEffect::ShowFailureAlert &effect)
{
    // The alert does not hold up the store: its answer comes back as a later turn of the main
    // thread, so transfers, monitors and pushes keep moving while it is on screen.
    AppStore *store = &m_store;
    const bool download = effect.direction == VORTAURL::ActionType::download;
    m_host->presentAlert(effect.messageText, effect.informativeText, [this, store, download, alive = std::weak_ptr<bool>(m_alive)] {
        if (alive.expired())
            return;
        // A transfer of the other kind under way keeps its window (closing the upload window
        // would also end its batch).
        const std::optional<AppState> &state = store->state();
        if (!download || !(state && state->vortaUploadState.isUnderWay()))
            dismissWindow(VORTAWindow::upload);
        if (download || !(state && state->vortaDownloadState.isUnderWay()))
            dismissWindow(VORTAWindow::download);
        if (download)
            store->dispatch(VORTADownloadStateAction::ResetOperation{});
    });
}

} // namespace ferrow
