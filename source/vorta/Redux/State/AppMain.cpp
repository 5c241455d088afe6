/*
 * Assembles the store with the objects it works with, and settles downloads left over from an
 * earlier run. The queue goes into the services, the services into the store's middleware, and the
 * effect runner is hooked back into the finished store. Dependencies the caller leaves out, such
 * as the gateway or the notifier, are filled with defaults. The leftovers are handled apart from
 * the middleware: the gateway is asked about unfinished transports first, then the staged records
 * are judged in one pass on the main queue.
 */
#include "vorta/Redux/State/AppMain.h"

#include "vorta/Redux/Middleware/ThunkMiddleware.h"
#include "vorta/Redux/Middleware/VORTAChooseDestinationMiddleware.h"
#include "vorta/Redux/Middleware/VORTADownloadMiddleware.h"
#include "vorta/Redux/Middleware/VORTAUploadMiddleware.h"
#include "vorta/Redux/State/AppState.h"
#include "vorta/Redux/Store/AppEffectRunner.h"
#include "vorta/Redux/Store/VORTAAppHost.h"
#include "vorta/Redux/VORTAThunkAction/VORTACommonThunkAction.h"
#include "vorta/infra/VORTAHelperAPI.h"
#include "vorta/infra/VORTANotificationFactory.h"
#include "vorta/infra/VORTAStagedDownloads.h"
#include "vorta/infra/VORTATransportMonitor.h"
#include "vorta/request/VORTAClientAPI.h"

#include "support/UserNotificationSender.h"
#include "support/localization/L10n.h"

#include "core/Log.h"

FERROW_LOG_TAG("AppMain");

namespace ferrow {

// Members are initialised in the order the class declares them, not in the order of this list, so
// the declaration must keep the queue before the services, the services and staged records before
// the store, and the store before the effect runner.
AppMain::AppMain(Dependencies dependencies)
    : m_mainQueue(std::make_shared<MainQueue>(dependencies.clock, dependencies.post))
    , m_services(makeServices(dependencies, m_mainQueue))
    , m_staged(dependencies.download.staged
                   ? dependencies.download.staged
                   : std::make_shared<VORTAStagedDownloads>(VORTAStagedDownloads::defaultDirectory()))
    , m_store(makeStore(dependencies, m_services, m_staged))
    , m_effectRunner(std::make_unique<AppEffectRunner>(*m_store, dependencies.host, m_services))
{
    // Store and runner need each other, so the link is made once both exist. The closure holds a
    // plain pointer and does not keep the runner alive: no effect may run after m_effectRunner is
    // gone.
    m_store->setEffectRunner([runner = m_effectRunner.get()](const AppEffect::Case &effect) { runner->run(effect); });
}

// Defined here, where the included headers make the types complete, as deleting through a
// unique_ptr requires.
AppMain::~AppMain() = default;

// Runs in two steps on the main queue: collect the gateway's answers, then pass them together to
// finishLeftovers. The call itself just posts the first step.
void AppMain::finishStagedDownloads()
{
    using Answers = std::map<QString, VORTAStagedDownloads::GatewayAnswer>;
    // The queue goes with the store, and with it this work when it has not run yet.
    const auto finish = [staged = m_staged, deliver = m_services.deliverNotification, store = m_store.get()](const Answers &answers) {
        // Gathers the failures into one alert, while each leftover has its own notice: with one
        // file finished and two failed, three notices are delivered and one alert is shown.
        bool failed = false;
        for (const auto &leftover : staged->finishLeftovers(answers)) {
            // A finished file is named as it was saved.
            const QString name = leftover.finished && !leftover.usedName.isEmpty() ? leftover.usedName : leftover.name;
            deliver(VORTANotificationFactory::makeDownloadNotification(
                leftover.finished ? VORTANotificationResult::succeeded : VORTANotificationResult::failed, name));
            failed = failed || !leftover.finished;
        }
        if (failed)
            store->dispatch(AppStateAction::ShowAlertDialogFailedDownloading{L10n::vortaFailureLeftover()});
    };
    // The queue is held weakly because the gateway's callbacks carry it, and a pending answer must
    // not keep it alive.
    m_mainQueue->async([staged = m_staged, gateway = m_services.gateway, queue = std::weak_ptr<MainQueue>(m_mainQueue), finish] {
        // A download still receiving when the last run ended may have been finished by the
        // gateway since: its transport is looked up before the file is judged.
        std::vector<std::pair<QString, qint64>> transports;
        for (const auto &record : staged->records()) {
            // Records in another stage, or without a positive transport ID, have nothing to look
            // up and reach finishLeftovers without an answer.
            if (record.stage == VORTAStagedDownloads::Stage::receiving && record.transportID > 0)
                transports.emplace_back(record.id, record.transportID);
        }
        if (transports.empty() || !gateway) {
            finish({});
            return;
        }
        // Shared by the callbacks and kept alive by them until the last one has been released.
        struct Asking
        {
            Answers answers;
            std::size_t left = 0;
        };
        const auto asking = std::make_shared<Asking>();
        // Set to the full count before the first request: counting up inside the loop would let an
        // early answer bring it to zero and finish with the others still open.
        asking->left = transports.size();
        for (const auto &[id, transportID] : transports) {
            gateway->getTransportInfo(transportID, [asking, id, queue, finish](const Result<VORTATransportInfo, VORTAClientAPIError> &result) {
                // Creates the entry for a failed lookup too, so that finishLeftovers can tell an
                // unanswered question from one that was not asked.
                VORTAStagedDownloads::GatewayAnswer &answer = asking->answers[id];
                if (result) {
                    answer.answered = true;
                    // Both must hold: a completed transport of another type does not vouch for a
                    // download.
                    answer.completed = result->transportType == VORTATransportType::download
                                       && VORTATransportStatuses::isCompleted(result->transportStatus);
                    answer.path = result->path;
                    answer.size = result->size;
                } else {
                    // A gateway that no longer knows the transport (it was restarted) cannot vouch
                    // for the file; one that did not answer may still know.
                    answer.answered = result.error().kind() == VORTAClientAPIError::Kind::transportNotFound;
                    TLOG_INFO(QStringLiteral("an earlier run's transport could not be looked up: ") + result.error().description());
                }
                // With three transports the count goes 2, 1, 0, and just the third answer goes on
                // to finish.
                if (--asking->left > 0)
                    return;
                // finish uses a plain store pointer, so it is posted back to the queue and not run
                // in the gateway's callback; if the queue is gone, the answers are dropped.
                if (const auto held = queue.lock())
                    held->async([finish, answers = asking->answers] { finish(answers); });
            });
        }
    });
}

// Fills the services that middleware and thunks share; a gateway or notifier given by the caller
// takes precedence over the shared one.
VORTAStoreServices AppMain::makeServices(const Dependencies &dependencies, std::shared_ptr<MainQueue> mainQueue)
{
    VORTAStoreServices services;
    services.gateway = dependencies.gateway ? dependencies.gateway : VORTAClientAPI::shared();
    services.mainQueue = std::move(mainQueue);
    services.deliverNotification = dependencies.deliverNotification;
    if (!services.deliverNotification) {
        services.deliverNotification = [](const UserNotification &notification) {
            UserNotificationSender::shared().deliver(notification);
        };
    }
    return services;
}

std::unique_ptr<AppStore> AppMain::makeStore(const Dependencies &dependencies, const VORTAStoreServices &services,
                                             std::shared_ptr<const VORTAStagedDownloads> staged)
{
    const auto clock = dependencies.clock ? dependencies.clock : Clock::shared();
    const auto gateway = services.gateway;
    // Held weakly, so the store's factories do not prolong the host's life.
    const std::weak_ptr<VORTAAppHost> host = dependencies.host;

    AppStateEnvironment environment;
    // Each call creates two separate monitors with the same interval, gateway and clock.
    environment.makeInitialState = [clock, gateway] {
        return AppState::initial(VORTATransportMonitor::create(monitorIntervalSeconds, gateway, clock),
                                 VORTATransportMonitor::create(monitorIntervalSeconds, gateway, clock));
    };
    // The base URL is asked for at each call, so a new helper follows the environment then in
    // force. The result is null when the host is gone or has no URL.
    environment.makeHelperAPI = [clock, host]() -> std::shared_ptr<VORTAHelperAPI> {
        const auto held = host.lock();
        const auto baseURL = held ? held->helperBaseURL() : std::nullopt;
        if (!baseURL) {
            TLOG_ERROR(QStringLiteral("no environment in force: no helper-job server"));
            return nullptr;
        }
        return std::make_shared<VORTAHelperAPI>(VORTAHelperAPI::Configuration{*baseURL, clock});
    };

    // Each dispatch runs the destination chooser's, the upload's and the download's middleware,
    // as the flows bring them, before the thunk middleware.
    const FolderNodesFetcher folderNodes =
        dependencies.folderNodes ? dependencies.folderNodes : VORTAChooseDestinationThunkAction::serviceFolderNodes();
    // Works on a copy: what the caller set is kept and the gaps are filled below. The staged
    // records come from the constructor, which has already preferred the caller's.
    VORTADownloadMiddleware::Environment download = dependencies.download;
    download.queue = download.queue ? download.queue : services.mainQueue;
    download.gateway = download.gateway ? download.gateway : services.gateway;
    download.staged = std::move(staged);
    if (!download.cancelTransport) {
        // The services are captured by value, since the closure outlives this function.
        download.cancelTransport = [services](const VORTAContext &context) {
            return VORTACommonThunkAction::cancelTransport(context, services);
        };
    }
    if (!download.notify)
        download.notify = VORTADownloadThunkAction::storeNotifier(services);
    // The order counts: an action the download middleware holds back does not get as far as the
    // thunk middleware or the reducer.
    std::vector<AppStore::Middleware> middleware{VORTAChooseDestinationMiddleware::make(services.mainQueue, folderNodes),
                                                 VORTAUploadMiddleware::make(services), VORTADownloadMiddleware::make(download),
                                                 ThunkMiddleware::make()};
    return std::make_unique<AppStore>(
        [environment](const Action &action, const std::optional<AppState> &state) {
            // The reducer receives the environment with each action, and so can call the two
            // factories when it needs a first state or a helper.
            return AppState::reducer(action, state, environment);
        },
        std::move(middleware));
}

} // namespace ferrow
