// The application store: dispatch order, subscriptions, thunks, and the root reducer's windows,
// monitors and alerts as effects run on a manual clock and main queue.

#include "VortaTestSupport.h"

#include "vorta/Redux/Middleware/ThunkMiddleware.h"
#include "vorta/infra/VORTAHelperAPI.h"
#include "vorta/infra/VORTATransportMonitor.h"

#include "support/localization/L10n.h"

#include "DevServiceFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace ferrow::test {
namespace {

using namespace std::chrono_literals;
using A = AppStateAction;

// A store whose reducer and middleware write what they see into one trace.
TEST(AppStoreTest, DispatchRunsTheMiddlewareInOrderThenTheReducerThenTheSubscribers)
{
    // Declared before the store, so the reducer, middleware and subscriber lambdas that hold it by
    // reference never outlive it.
    QStringList trace;
    // Builds a middleware in the three layers that AppStore expects: the outer call gets the
    // store's functions and the next link, and the inner lambda handles one action. The name is
    // copied into both layers because they run after recording() has returned; the trace is shared
    // by reference so that all the parts write into one list.
    const auto recording = [&trace](const QString &name, bool handsOn) -> AppStore::Middleware {
        return [&trace, name, handsOn](const Dispatch &dispatch, const GetState &, const Dispatch &next) -> Dispatch {
            return [&trace, name, handsOn, dispatch, next](Action action) {
                // The entry is written before the nested dispatch and before next, so the trace
                // shows when an action arrives at a middleware, not when it leaves.
                trace << name + QLatin1Char(' ') + actionName(action);
                // The first middleware turns a chooser cancel into a nested dispatch first.
                if (name == QLatin1String("first") && actionCase<VORTAChooseDestinationStateAction::Cancel>(action))
                    dispatch(makeAction(VORTAChooseDestinationStateAction::ResetState{}));
                // An action gets further only through this call. The nested dispatch above has
                // already run to its end by now, which is why the reset reaches the reducer before
                // the cancel does.
                if (handsOn)
                    next(std::move(action));
            };
        };
    };
    // The thunk middleware comes last, so both recorders also trace a thunk before it is taken out
    // of the chain.
    const std::vector<AppStore::Middleware> middleware{recording(QStringLiteral("first"), true),
                                                       recording(QStringLiteral("second"), true), ThunkMiddleware::make()};
    // The first action arrives without a state, so this reducer makes an initial one with null
    // monitors. It changes nothing and returns no effects, which leaves the order of calls as the
    // one thing under test.
    AppStore store(
        [&trace](const Action &action, const std::optional<AppState> &state) {
            trace << QStringLiteral("reducer ") + actionName(action);
            return AppReduction{state ? *state : AppState::initial(nullptr, nullptr), {}};
        },
        middleware);
    // The token has to be kept, since dropping it ends the subscription. Subscribing before the
    // first action calls nothing, so the expected trace starts with the cancel.
    AppStoreSubscription subscription = store.subscribe([&trace](const AppState &) { trace << QStringLiteral("subscriber"); });

    store.dispatch(VORTAChooseDestinationStateAction::Cancel{});
    // The cancel stops in "first" while the reset goes through the whole chain, and only then goes
    // on to "second". Each of the two reductions is followed by its own subscriber call.
    EXPECT_EQ(trace, (QStringList{QStringLiteral("first VORTAChooseDestinationState.Action.cancel"),
                                  QStringLiteral("first VORTAChooseDestinationState.Action.resetState"),
                                  QStringLiteral("second VORTAChooseDestinationState.Action.resetState"),
                                  QStringLiteral("reducer VORTAChooseDestinationState.Action.resetState"),
                                  QStringLiteral("subscriber"),
                                  QStringLiteral("second VORTAChooseDestinationState.Action.cancel"),
                                  QStringLiteral("reducer VORTAChooseDestinationState.Action.cancel"),
                                  QStringLiteral("subscriber")}));

    // A thunk runs in the thunk middleware with the store's functions and reaches no reducer.
    trace.clear();
    // The state is there because the two reductions above have already made one; in a fresh store
    // getState() would return nothing at this point.
    bool sawState = false;
    store.dispatch(Thunk{QStringLiteral("probe"), [&](const Dispatch &dispatch, const GetState &getState) {
                             sawState = getState().has_value();
                             dispatch(makeAction(A::CloseVORTAChooseDestinationWindow{}));
                         }});
    EXPECT_TRUE(sawState);
    // The filter is needed because the recorders trace the thunk and the action it dispatches as
    // well. The one reducer entry left belongs to the inner action, so the thunk itself was not
    // reduced.
    EXPECT_EQ(trace.filter(QStringLiteral("reducer")),
              QStringList{QStringLiteral("reducer AppState.Action.closeVORTAChooseDestinationWindow")});

    // A dropped token ends the subscription; the store runs on without it.
    subscription = AppStoreSubscription();
    trace.clear();
    store.dispatch(A::CloseVORTAWindow{});
    EXPECT_FALSE(trace.contains(QStringLiteral("subscriber")));
}

TEST(AppStoreTest, SelectedSubscriptionsSeeTheirPartAfterEveryReduction)
{
    StoreRig rig;
    std::vector<qint64> bandrates;
    // The first lambda picks the part of the state and the second receives it. The token has to
    // stay in scope for as long as the values are collected.
    auto subscription = rig.store().subscribe<SettingsState>([](const AppState &state) { return state.settingsState; },
                                                             [&](const SettingsState &settings) { bandrates.push_back(settings.bandrate); });
    rig.store().dispatch(SettingsStateAction::ChangeBandrate{640});
    rig.store().dispatch(A::CloseVORTAWindow{});
    // Closing the window does not touch the bandrate, yet 640 is recorded a second time: a
    // selected subscription is called after each reduction and does not compare the part with its
    // last value.
    EXPECT_EQ(bandrates, (std::vector<qint64>{640, 640}));
    subscription.cancel();
    EXPECT_FALSE(subscription.isActive());
}

TEST(AppStoreTest, TheFirstActionFindsTwoSeparateMonitors)
{
    StoreRig rig;
    // The store starts out empty; the state, with its monitors, comes from reducing the first
    // action, whichever that is.
    EXPECT_FALSE(rig.store().state().has_value());
    rig.store().dispatch(A::CloseVORTAWindow{});
    const auto &upload = rig.state().vortaUploadState.transportMonitor;
    const auto &download = rig.state().vortaDownloadState.transportMonitor;
    ASSERT_TRUE(upload && download);
    // This compares the pointers, not their contents. Were both parts to share one monitor,
    // stopping the upload's polling would stop the download's too.
    EXPECT_NE(upload, download);
    EXPECT_EQ(upload->intervalSeconds(), 3);
    EXPECT_EQ(download->intervalSeconds(), 3);
    // The helper API is not part of the first state; it appears once a window is asked for.
    EXPECT_FALSE(rig.state().vortaHelperAPI);
}

TEST(AppStoreTest, ATransferLinkOpensItsWindowAndStartsItLater)
{
    StoreRig rig;
    // Set before the dispatch, because the helper API made while the window opens takes its base
    // URL from the host at that time.
    rig.host->helperURL = QUrl(QStringLiteral("http://vorta-helper.service.example"));
    rig.store().dispatch(A::ShowVORTAWindow{&rig.store(), VORTAPreparatoryContext(uploadContext())});
    EXPECT_EQ(rig.host->calls, (QStringList{QStringLiteral("make upload"), QStringLiteral("show upload")}));
    // Both monitors are given the store even though only the upload window opens, so a transfer of
    // either kind can start later.
    EXPECT_EQ(rig.state().vortaUploadState.transportMonitor->appStore(), &rig.store());
    EXPECT_EQ(rig.state().vortaDownloadState.transportMonitor->appStore(), &rig.store());
    // The helper host is the environment's, never the link's ("link.example").
    ASSERT_TRUE(rig.state().vortaHelperAPI);
    EXPECT_EQ(rig.state().vortaHelperAPI->baseURL(), QUrl(QStringLiteral("http://vorta-helper.service.example")));

    // The start is due 300 ms after the window is shown. At 299 ms the state is still the initial
    // one, and the last millisecond brings the change. advance() also drains the main queue, so
    // work posted by the timer has been done before the check.
    rig.advance(299ms);
    EXPECT_TRUE(std::holds_alternative<VORTAUploadPreparatoryState::Initial>(rig.state().vortaUploadState.uploadPreparatoryState.state));
    rig.advance(1ms);
    EXPECT_TRUE(std::holds_alternative<VORTAUploadPreparatoryState::WillSelectUploadFiles>(
        rig.state().vortaUploadState.uploadPreparatoryState.state));
}

TEST(AppStoreTest, ALoadedDownloadWindowIsNotOpenedTwice)
{
    StoreRig rig;
    rig.store().dispatch(A::ShowVORTAWindow{&rig.store(), VORTAPreparatoryContext(downloadContext(QStringLiteral("501")))});
    rig.advance(300ms);
    EXPECT_EQ(rig.state().vortaDownloadState.preparatoryState.stateName(), QStringLiteral("requestingCopyToVORTA"));
    // A copy rather than a reference, since the second request below replaces the value in the
    // state and the two have to be compared.
    const auto firstHelper = rig.state().vortaHelperAPI;

    rig.host->calls.clear();
    rig.store().dispatch(A::ShowVORTAWindow{&rig.store(), VORTAPreparatoryContext(downloadContext(QStringLiteral("777")))});
    // One second is well past the 300 ms start delay, so a second start would have shown itself in
    // the calls or in the state by now.
    rig.advance(1s);
    EXPECT_TRUE(rig.host->calls.isEmpty());
    EXPECT_EQ(rig.state().vortaDownloadState.preparatoryState.preparatoryContext->targetItemID(), QStringLiteral("501"));
    // The second link is not quite without effect: the window and its context stay with item 501,
    // but the helper API is replaced all the same.
    EXPECT_NE(rig.state().vortaHelperAPI, firstHelper);
}

TEST(AppStoreTest, ClosingWithoutAWindowStillResetsBothParts)
{
    StoreRig rig;
    const VORTAPreparatoryContext upload(uploadContext());
    // These actions fill the state directly, with no ShowVORTAWindow before them, so the host
    // holds no window when the close arrives.
    rig.store().dispatch(VORTAUploadStateAction::CreateUploadContexts{files({"a.mov", "b.mov"}), upload});
    rig.store().dispatch(VORTADownloadPreparatoryStateAction::RequestCopyToVORTA{VORTAPreparatoryContext(downloadContext())});
    rig.store().dispatch(VORTADownloadStateAction::StartOperation{
        VORTAContext(QUrl::fromLocalFile(QStringLiteral("/tmp")), VORTAPreparatoryContext(downloadContext()), {})});
    // Makes sure there is something to reset; otherwise the empty list expected below would prove
    // nothing.
    ASSERT_EQ(rig.state().vortaUploadState.operations.size(), 2u);

    rig.store().dispatch(A::CloseVORTAWindow{});
    // A close that names no kind dismisses upload first and then download. The host adds "(none)"
    // where it held no window, so the calls are made even then.
    EXPECT_EQ(rig.host->calls, (QStringList{QStringLiteral("dismiss upload (none)"), QStringLiteral("dismiss download (none)")}));
    EXPECT_TRUE(rig.state().vortaUploadState.operations.empty());
    EXPECT_EQ(rig.state().vortaDownloadState.preparatoryState.stateName(), QStringLiteral("initial"));
    EXPECT_FALSE(rig.state().vortaDownloadState.preparatoryState.preparatoryContext);
    EXPECT_FALSE(rig.state().vortaDownloadState.operationState);
}

TEST(AppStoreTest, ChoosingAFolderOpensTheUploadWindowWithTheFiles)
{
    struct Case
    {
        const char *node;
        const char *destination;
    };
    // The node "01" stands for the top folder, whose ID as an upload target is "0"; other IDs,
    // such as "3081", are passed on as they are. Each case gets a fresh rig so that no window or
    // state carries over.
    for (const Case &c : {Case{"01", "0"}, Case{"3081", "3081"}}) {
        StoreRig rig;
        const QList<QUrl> chosen = files({"a.mov", "b.mov"});
        // The context has no folder yet, so the target checked further down can only come from the
        // chosen node.
        VORTAUploadPreparatoryContext prep = uploadContext(QString());
        rig.store().dispatch(A::ShowVORTAChooseDestinationWindow{&rig.store(), VORTAPreparatoryContext(prep), chosen, true});
        // The window is made during the dispatch but not yet shown: showing it is put off by 100
        // ms.
        EXPECT_EQ(rig.host->calls, (QStringList{QStringLiteral("make chooseDestination"), QStringLiteral("activate")}));
        // Two nodes are listed under "0" straight away, although no folder request has been
        // answered.
        EXPECT_EQ(rig.state().vortaChooseDestinationState.nodeDict.value(QStringLiteral("0")).size(), 2);
        rig.advance(100ms); // the modal run, after the reduction
        EXPECT_EQ(rig.host->calls.last(), QStringLiteral("show chooseDestination"));

        rig.host->calls.clear();
        const DestinationNode node(QLatin1String(c.node), QStringLiteral("Drafts"), false, std::nullopt);
        rig.store().dispatch(VORTAChooseDestinationStateAction::Choose{node});
        // Choosing does not close the chooser; that takes this second action. Hence the order
        // below, where the upload window is made and shown before the chooser is dismissed.
        rig.store().dispatch(A::CloseVORTAChooseDestinationWindow{});
        EXPECT_EQ(rig.host->calls, (QStringList{QStringLiteral("make upload"), QStringLiteral("show upload"),
                                                QStringLiteral("dismiss chooseDestination")}));
        // The last dependency recorded is that of the upload window, as the chooser's was recorded
        // before it.
        EXPECT_EQ(rig.host->dependencies.back().prepContext->targetItemID(), QLatin1String(c.destination));
        EXPECT_TRUE(rig.state().vortaChooseDestinationState.nodeDict.isEmpty());

        // The same 300 ms start delay applies as for a window opened by a link. After it both
        // files have operations, but only the first is requesting its transport; the second waits
        // for its turn in the initial state.
        rig.advance(300ms);
        const auto &operations = rig.state().vortaUploadState.operations;
        ASSERT_EQ(operations.size(), 2u);
        EXPECT_EQ(operations[0].context.selectedURL(), chosen[0]);
        EXPECT_EQ(operations[0].context.path().name, QLatin1String(c.destination));
        EXPECT_EQ(operations[0].operationStateName(), QStringLiteral("requestingTransport"));
        EXPECT_EQ(operations[1].operationStateName(), QStringLiteral("initial"));
    }
}

TEST(AppStoreTest, FailureAlertsDoNotHoldUpTheStore)
{
    StoreRig rig;
    rig.store().dispatch(A::ShowVORTAWindow{&rig.store(), VORTAPreparatoryContext(downloadContext())});
    // Takes the download past its start, so that there is a state other than the initial one for
    // the alert to leave alone and its answer to reset.
    rig.advance(300ms);
    rig.host->calls.clear();

    rig.store().dispatch(A::ShowAlertDialogFailedDownloading{});
    EXPECT_EQ(rig.host->calls, QStringList{QStringLiteral("alert ") + L10n::vortaNotifyDownloadFailed()});
    // While the alert is open the store keeps taking actions, and nothing is reset yet.
    rig.store().dispatch(SettingsStateAction::ChangeBandrate{5});
    EXPECT_EQ(rig.state().settingsState.bandrate, 5);
    EXPECT_EQ(rig.state().vortaDownloadState.preparatoryState.stateName(), QStringLiteral("requestingCopyToVORTA"));

    // Runs the callback that the host stored when the alert was presented; the dismissals and the
    // reset depend on it.
    rig.host->answerAlert();
    // mid(1) skips the alert entry. Only the download window was opened in this test, so only the
    // upload entry carries "(none)".
    EXPECT_EQ(rig.host->calls.mid(1), (QStringList{QStringLiteral("dismiss upload (none)"), QStringLiteral("dismiss download")}));
    EXPECT_EQ(rig.state().vortaDownloadState.preparatoryState.stateName(), QStringLiteral("initial"));

    // The upload alert closes the windows and leaves the upload state as it was.
    rig.store().dispatch(VORTAUploadStateAction::CreateUploadContexts{files({"a.mov"}), VORTAPreparatoryContext(uploadContext())});
    rig.store().dispatch(A::ShowAlertDialogFailedUploading{});
    rig.host->answerAlert();
    EXPECT_EQ(rig.state().vortaUploadState.operations.size(), 1u);
}

// A transfer of the other kind under way keeps its window and its state through the failure
// alert of one kind, and through that kind's close; without one, both windows go as before.
TEST(AppStoreTest, OneKindsEndLeavesATransferOfTheOtherKindUnderWay)
{
    const VORTAContext download(QUrl::fromLocalFile(QStringLiteral("/tmp")), VORTAPreparatoryContext(downloadContext()), {});
    struct Case
    {
        const char *name;
        // Takes the store as a parameter because the table is built once, while each case has a
        // rig of its own.
        std::function<void(AppStore &)> end;
        // The complete list of dismissals expected. Its single entry also tells the checks at the
        // end which kind has ended.
        QStringList dismissed;
    };
    const std::vector<Case> cases{
        {"the download fails", [](AppStore &store) { store.dispatch(A::ShowAlertDialogFailedDownloading{QStringLiteral("why")}); },
         {QStringLiteral("dismiss download (none)")}},
        {"the upload fails", [](AppStore &store) { store.dispatch(A::ShowAlertDialogFailedUploading{QStringLiteral("why")}); },
         {QStringLiteral("dismiss upload (none)")}},
        {"the upload window closes", [](AppStore &store) { store.dispatch(A::CloseVORTAWindow{VORTAURL::ActionType::upload}); },
         {QStringLiteral("dismiss upload (none)")}},
        {"the download window closes", [](AppStore &store) { store.dispatch(A::CloseVORTAWindow{VORTAURL::ActionType::download}); },
         {QStringLiteral("dismiss download (none)")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StoreRig rig;
        // One upload and one download are put under way without opening a window, which is why the
        // expected dismissals end in "(none)".
        rig.store().dispatch(VORTAUploadStateAction::CreateUploadContexts{files({"a.mov"}), VORTAPreparatoryContext(uploadContext())});
        rig.store().dispatch(VORTADownloadStateAction::StartOperation{download});
        rig.host->calls.clear();
        c.end(rig.store());
        // Only the two failure cases raise an alert, and their dismissals wait for the answer; the
        // two window closes act at once.
        if (rig.host->openAlerts() > 0) {
            EXPECT_EQ(rig.host->alertReasons, QStringList{QStringLiteral("why")});
            rig.host->answerAlert();
        }
        // Leaves out the alert entry that the failure cases record, so all four cases can be
        // compared in the same way.
        QStringList dismissals = rig.host->calls.filter(QStringLiteral("dismiss"));
        EXPECT_EQ(dismissals, c.dismissed);
        // The kind that did not end is as it was.
        const bool uploadEnded = c.dismissed.front().contains(QStringLiteral("upload"));
        // For "dismiss upload (none)" the download must still have its operation; for "dismiss
        // download (none)" the upload must still have its one operation.
        if (uploadEnded) {
            EXPECT_TRUE(rig.state().vortaDownloadState.operationState);
        } else {
            EXPECT_EQ(rig.state().vortaUploadState.operations.size(), 1u);
        }
    }
}

// Runs the store's monitors against the gateway of the development service, so that polling is
// measured by the requests that arrive there.
class MonitorStoreTest : public GatewayFixture
{
protected:
    // Counts the logged status requests for one transfer; polls(7) looks for GET on
    // /REST/v1/transports/7.
    int polls(int transportID)
    {
        return devService().service().gateway().log().count(QStringLiteral("GET"),
                                                             QStringLiteral("/REST/v1/transports/%1").arg(transportID));
    }
};

TEST_F(MonitorStoreTest, StoppingOneTransferLeavesTheOtherMonitorPolling)
{
    StoreRig rig(devService().service().gateway().baseUrl());
    const VORTAContext upload(QUrl::fromLocalFile(QStringLiteral("/tmp/a.mov")), VORTAPreparatoryContext(uploadContext()),
                              {QStringLiteral("/"), QStringLiteral("104")});
    const VORTAContext download(QUrl::fromLocalFile(QStringLiteral("/tmp")), VORTAPreparatoryContext(downloadContext()),
                                {QStringLiteral("/x"), QStringLiteral("x")});

    // The kind of context decides which monitor starts: the upload context starts the upload
    // part's monitor and leaves the download's idle.
    rig.store().dispatch(A::StartVORTATransportMonitor{7, upload});
    EXPECT_TRUE(rig.state().vortaUploadState.transportMonitor->isPolling());
    EXPECT_FALSE(rig.state().vortaDownloadState.transportMonitor->isPolling());
    rig.store().dispatch(A::StartVORTATransportMonitor{8, download});
    EXPECT_TRUE(rig.state().vortaDownloadState.transportMonitor->isPolling());
    // The first poll goes out without a move of the clock, but it travels over a real socket, so
    // the test has to wait for it to be logged.
    ASSERT_TRUE(waitUntil([&] { return polls(7) == 1 && polls(8) == 1; }));

    // The upload finishes: only its monitor stops.
    rig.store().dispatch(A::StopVORTATransportMonitor{upload});
    EXPECT_FALSE(rig.state().vortaUploadState.transportMonitor->isPolling());
    EXPECT_TRUE(rig.state().vortaDownloadState.transportMonitor->isPolling());
    // The clock may only move once the download monitor has its answer and is waiting for the next
    // tick. Moved sooner, the three seconds could pass before that tick was set, and the second
    // poll would not come.
    ASSERT_TRUE(waitUntil([&] {
        return rig.state().vortaDownloadState.transportMonitor->state() == VORTATransportMonitor::State::pending;
    }));
    // Exactly one polling interval: transport 8 is asked a second time, while transport 7 stays at
    // one request because its monitor has stopped.
    rig.advance(3s);
    ASSERT_TRUE(waitUntil([&] { return polls(8) == 2; }));
    EXPECT_EQ(polls(7), 1);

    rig.store().dispatch(A::StopVORTATransportMonitor{download});
    EXPECT_FALSE(rig.state().vortaDownloadState.transportMonitor->isPolling());
}

TEST(AppStoreReducerTest, DownloadOperationsFollowTheirActions)
{
    StoreRig rig;
    const VORTAContext context(QUrl::fromLocalFile(QStringLiteral("/tmp")), VORTAPreparatoryContext(downloadContext()),
                               {QStringLiteral("/x"), QStringLiteral("x")});
    // Differs from the first context in its path and stands for an action whose context is not the
    // one the operation was started with.
    const VORTAContext other(QUrl::fromLocalFile(QStringLiteral("/tmp")), VORTAPreparatoryContext(downloadContext()),
                             {QStringLiteral("/y"), QStringLiteral("y")});
    using O = VORTADownloadOperationStateAction;
    // Operation actions without an operation change nothing.
    rig.store().dispatch(O::Completed{context});
    EXPECT_FALSE(rig.state().vortaDownloadState.operationState);

    rig.store().dispatch(VORTADownloadStateAction::StartOperation{context});
    // The transport ID is taken from the action even though its context is another one; the
    // operation keeps the context it was started with.
    rig.store().dispatch(O::RequestTransportSuccess{other, 42});
    // A reference into the current state, used only up to the next dispatch; after the cancel the
    // state is read afresh.
    const auto &operation = *rig.state().vortaDownloadState.operationState;
    EXPECT_EQ(operation.transportID, 42);
    EXPECT_EQ(operation.context.id(), context.id());
    EXPECT_EQ(operation.operationStateName(), QStringLiteral("requestedTransrpot"));
    // A cancel with another context cancels the operation's own transfer.
    rig.store().dispatch(VORTADownloadStateAction::CancelOperation{other});
    EXPECT_EQ(rig.state().vortaDownloadState.operationState->operationStateName(), QStringLiteral("canceling"));
}

TEST(AppStoreReducerTest, UploadOperationsRunOneAfterAnother)
{
    StoreRig rig;
    rig.store().dispatch(VORTAUploadStateAction::CreateUploadContexts{files({"a", "b", "c"}), VORTAPreparatoryContext(uploadContext())});
    rig.store().dispatch(VORTAUploadStateAction::StartFirstOperation{});
    // Copied by value, as the contexts of all three operations are still needed after the second
    // has been deleted from the state.
    const auto operations = rig.state().vortaUploadState.operations;
    rig.store().dispatch(VORTAUploadStateAction::DeleteOperation{operations[1].context});
    // "b" is gone, so the operation after "a" is now "c". It moves to index 1 and is the one that
    // starts.
    rig.store().dispatch(VORTAUploadStateAction::StartNextOperation{operations[0].context});
    const auto &now = rig.state().vortaUploadState.operations;
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[1].context.id(), operations[2].context.id());
    EXPECT_EQ(now[1].operationStateName(), QStringLiteral("requestingTransport"));
    // The last operation has nothing after it.
    EXPECT_FALSE(rig.state().vortaUploadState.findNextOperation(operations[2].context));
    rig.store().dispatch(VORTAUploadStateAction::CancelAll{});
    EXPECT_EQ(rig.state().vortaUploadState.canceledCount(), 0);
}

} // namespace
} // namespace ferrow::test
