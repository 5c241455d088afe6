// The download window's view models: the loading view, the transfer view, and the window's
// reactions to the store and its title-bar close.

#include "VortaTestSupport.h"
#include "vorta/view/download/VORTADownloadLoadingViewModel.h"
#include "vorta/view/download/VORTADownloadTransportViewModel.h"
#include "vorta/view/download/VORTADownloadWindowViewModel.h"

#include "support/localization/L10n.h"

#include <gtest/gtest.h>

namespace ferrow::test {
namespace {

using P = VORTADownloadPreparatoryState;
using O = VORTADownloadOperationState;

// The staged path ends in "stage-7f3a" and carries no trace of the file's own name, which travels
// beside it as "report.mov". Labels that show the name must therefore take it from the second
// field, not from the end of the path.
VORTAContext transferContext()
{
    return VORTAContext(QUrl::fromLocalFile(QStringLiteral("/home/alice/Movies")), VORTAPreparatoryContext(downloadContext()),
                        {QStringLiteral("/vorta/vorta-alice/501/stage-7f3a"), QStringLiteral("report.mov")});
}

// Makes a record for a transfer under way, with the text status and the enum in agreement. The
// percent is passed in and not computed from the two sizes, so a test can pair 0 percent with a
// size of 0 or -1. Its scale runs to 100: 1024 of 4096 bytes goes in as 25.
VORTATransportInfo progress(qint64 transported, qint64 size, float percent)
{
    VORTATransportInfo info;
    info.status = QStringLiteral("comm_transferring");
    info.transportStatus = VORTATransportStatus::commTransferring;
    info.transportedSize = transported;
    info.size = size;
    info.percent = percent;
    return info;
}

// Builds the state of a download whose folder is already chosen, using the context's own URL so
// that the preparatory and the operation halves agree.
VORTADownloadState downloading(const VORTAContext &context, O::OperationState phase)
{
    VORTADownloadState state;
    state.preparatoryState.state = P::SelectedDownloadFolderURL{context.selectedURL()};
    state.operationState = VORTADownloadOperationState{std::nullopt, std::nullopt, context, std::move(phase)};
    // The phase was moved into the state just above, so it is read back from there and not from
    // the parameter. A Transporting phase has its record copied to the operation's transportInfo
    // as well, so both places hold the same numbers.
    if (const auto *transporting = std::get_if<O::Transporting>(&state.operationState->operationState))
        state.operationState->transportInfo = transporting->info;
    return state;
}

// One model goes through all the rows in order, so a row also tests what is carried over from the
// row before it. Moving a row, or making a new model for each, would change what the last rows
// prove.
TEST(DownloadLoadingViewTest, EachPreparationStateShowsItsMessageSpinnerAndCancel)
{
    // Animation and visibility are separate flags: the failure row still animates but is hidden.
    // The Cancel button stays enabled through the failure and goes off once the go-ahead event is
    // received.
    const struct
    {
        P::State state;
        QString message;
        bool animate;
        bool hide;
        bool cancel;
    } steps[] = {
        {P::Initial{}, QString(), true, false, true},
        {P::RequestingCopyToVORTA{}, L10n::vortaMessageDownloadResolvingPath(), true, false, true},
        {P::WaitingEnableDownloadingEvent{}, L10n::vortaMessageDownloadPreparing(), true, false, true},
        // A failure keeps the message and hides the spinner.
        {P::FailedCopyToVORTA{Error(QStringLiteral("X"), 1, {})}, L10n::vortaMessageDownloadPreparing(), true, true, true},
        {P::ReceivedEnableDownloadingEvent{}, QString(), false, true, false},
        // The folder's choice leaves the view as the event left it.
        {P::WillSelectDownloadFolder{}, QString(), false, true, false},
        {P::SelectedDownloadFolderURL{}, QString(), false, true, false},
        {P::Canceled{}, QString(), false, true, false},
    };
    VORTADownloadLoadingViewModel model;
    // Before its first update the model hides the spinner; the Initial row then shows it. The
    // first update must therefore be applied even though nothing has happened in the download yet.
    EXPECT_TRUE(model.shouldHideProgressIndicator());
    for (const auto &step : steps) {
        VORTADownloadPreparatoryState state;
        state.state = step.state;
        model.update(state);
        const QString name = state.stateName();
        EXPECT_EQ(model.messageLabelText(), step.message) << name.toStdString();
        EXPECT_EQ(model.shouldAnimateProgressIndicator(), step.animate) << name.toStdString();
        EXPECT_EQ(model.shouldHideProgressIndicator(), step.hide) << name.toStdString();
        EXPECT_EQ(model.shouldEnableCancelButton(), step.cancel) << name.toStdString();
    }
}

TEST(DownloadTransportViewTest, ByteCountsAreWrittenIn1024s)
{
    // The unit is picked for each number separately, so one text can mix bytes and KB. Whole
    // values have no decimals: 1536 * 1024 bytes is 1.5 MB, while 3 * 1024 * 1024 is plain "3 MB".
    EXPECT_EQ(VORTADownloadTransportViewModel::progressText(512, 1024), QStringLiteral("512 bytes / 1 KB"));
    EXPECT_EQ(VORTADownloadTransportViewModel::progressText(1536 * 1024, 3 * 1024 * 1024), QStringLiteral("1.5 MB / 3 MB"));
    EXPECT_EQ(VORTADownloadTransportViewModel::progressText(0, 256LL * 1024 * 1024), QStringLiteral("0 bytes / 256 MB"));
}

TEST(DownloadTransportViewTest, RecordsDriveTheBarTheCountsAndCancel)
{
    const VORTAContext context = transferContext();
    VORTADownloadTransportViewModel model;
    model.setContext(context);
    // The message is ready after setContext alone, before any state has been given to the model.
    EXPECT_EQ(model.messageLabelText(), L10n::vortaMessageDownloadDownloading(QStringLiteral("report.mov"), QStringLiteral("Movies")));
    EXPECT_FALSE(model.shouldEnableActionButton());
    // A folder chosen with its closing slash is named all the same.
    VORTADownloadTransportViewModel slashed;
    // QUrl::fileName() is empty for a path that ends in a slash, so "/home/alice/Movies/" needs
    // the slash dealt with before the label can say "Movies".
    slashed.setContext(VORTAContext(QUrl::fromLocalFile(QStringLiteral("/home/alice/Movies/")), VORTAPreparatoryContext(downloadContext()),
                                    context.path()));
    EXPECT_EQ(slashed.messageLabelText(), model.messageLabelText());

    const struct
    {
        O::OperationState phase;
        bool indeterminate;
        QString label;
        bool cancel;
    } steps[] = {
        {O::RequestingTransport{}, true, QString(), false},
        // An unknown size leaves Cancel as it was.
        {O::Transporting{progress(0, 0, 0)}, true, QString(), false},
        {O::Transporting{progress(1024, 4096, 25)}, false, QStringLiteral("1 KB / 4 KB"), true},
        {O::Transporting{progress(0, -1, 0)}, true, QString(), true},
        {O::Transporting{progress(4096, 4096, 100)}, false, QStringLiteral("4 KB / 4 KB"), false},
        {O::Canceling{}, true, QString(), false},
    };
    // The same model is kept across the rows because Cancel depends on history. A size of 0 right
    // after the request leaves it disabled, 1024 of 4096 enables it, a size of -1 keeps it
    // enabled, and 4096 of 4096 disables it again.
    for (const auto &step : steps) {
        const VORTADownloadState state = downloading(context, step.phase);
        model.update(state);
        const std::string name = state.operationState->operationStateName().toStdString();
        EXPECT_EQ(model.progressIndicatorIndeterminate(), step.indeterminate) << name;
        EXPECT_EQ(model.progressLabelText(), step.label) << name;
        EXPECT_EQ(model.shouldEnableActionButton(), step.cancel) << name;
        EXPECT_FALSE(model.shouldHideProgressIndicator());
    }
    // The bar still holds the 100 of the last record with a known size; the Canceling step made it
    // indeterminate without resetting the number.
    EXPECT_EQ(model.progressIndicatorDoubleValue(), 100.0);
    EXPECT_EQ(model.messageLabelText(), L10n::vortaMessageDownloadCancelling(QStringLiteral("report.mov")));

    // Before the folder is chosen nothing shows.
    VORTADownloadTransportViewModel fresh;
    // The operation claims to be half done, 1 of 2 bytes, while the preparatory state is put back
    // to the folder choice. The preparatory state has to win, or the transfer view would show
    // numbers too early.
    VORTADownloadState preparing = downloading(context, O::Transporting{progress(1, 2, 50)});
    preparing.preparatoryState.state = P::WillSelectDownloadFolder{};
    fresh.update(preparing);
    EXPECT_TRUE(fresh.shouldHideProgressIndicator());
    EXPECT_TRUE(fresh.progressLabelText().isEmpty());
}

// The model remembers what it last saw and reports a reaction when the state changes, so a store
// that publishes the same state again causes no second alert or panel.
TEST(DownloadWindowViewTest, EachChangeIsReactedToOnce)
{
    VORTADownloadWindowViewModel model;
    VORTADownloadState state;
    // The state is captured by reference and only its preparatory half is replaced, so an
    // operation set later in the test stays in place from one call to the next.
    const auto react = [&](P::State preparatory) {
        state.preparatoryState.state = std::move(preparatory);
        return model.update(state);
    };
    EXPECT_FALSE(react(P::RequestingCopyToVORTA{}).showFailureAlert);
    EXPECT_TRUE(react(P::FailedCopyToVORTA{Error(QStringLiteral("X"), 1, {})}).showFailureAlert);
    EXPECT_FALSE(react(P::FailedCopyToVORTA{Error(QStringLiteral("X"), 1, {})}).showFailureAlert);

    EXPECT_TRUE(react(P::WillSelectDownloadFolder{}).showFolderPanel);
    EXPECT_FALSE(react(P::WillSelectDownloadFolder{}).showFolderPanel);
    EXPECT_FALSE(react(P::ReceivedEnableDownloadingEvent{}).showFolderPanel);
    // Passing through another state in between makes the folder choice new again, so the panel is
    // asked for a second time.
    EXPECT_TRUE(react(P::WillSelectDownloadFolder{}).showFolderPanel);

    const VORTAContext context = transferContext();
    EXPECT_FALSE(react(P::SelectedDownloadFolderURL{context.selectedURL()}).showTransportView);
    // A chosen folder is not enough to switch views, as the line above shows; the switch comes
    // when an operation exists too. A later phase of the same operation does not repeat it.
    state.operationState = VORTADownloadOperationState{std::nullopt, std::nullopt, context, O::RequestingTransport{}};
    const auto switched = model.update(state);
    ASSERT_TRUE(switched.showTransportView);
    EXPECT_EQ(switched.showTransportView->id(), context.id());
    state.operationState->operationState = O::Transporting{progress(1, 2, 50)};
    EXPECT_FALSE(model.update(state).showTransportView);
}

TEST(DownloadWindowViewTest, TheTitleBarCloseDoesWhatTheVisibleCancelDoes)
{
    const VORTAContext context = transferContext();
    // The phase stays Transporting and only the record says complete, so closeAction has to look
    // inside the record to know that there is nothing left to cancel.
    VORTATransportInfo complete = progress(10, 10, 100);
    complete.status = QStringLiteral("complete");
    complete.transportStatus = VORTATransportStatus::complete;
    const struct
    {
        VORTADownloadState state;
        QString expected;
    } cases[] = {
        {[] { VORTADownloadState s; s.preparatoryState.state = P::RequestingCopyToVORTA{}; return s; }(),
         QStringLiteral("VORTADownloadPreparatoryState.Action.cancelRequestCopyToVORTA")},
        {[] { VORTADownloadState s; s.preparatoryState.state = P::WaitingEnableDownloadingEvent{}; return s; }(),
         QStringLiteral("VORTADownloadPreparatoryState.Action.cancelRequestCopyToVORTA")},
        {[] { VORTADownloadState s; s.preparatoryState.state = P::FailedCopyToVORTA{}; return s; }(),
         QStringLiteral("AppState.Action.closeVORTAWindow")},
        {downloading(context, O::RequestedTransrpot{}), QStringLiteral("VORTADownloadState.Action.cancelOperation")},
        {downloading(context, O::Transporting{progress(1, 2, 50)}), QStringLiteral("VORTADownloadState.Action.cancelOperation")},
        // Every byte is there: the download finishes and closes on its own.
        {downloading(context, O::Transporting{complete}), QString()},
        {downloading(context, O::Canceling{}), QString()},
        {downloading(context, O::Completed{}), QStringLiteral("AppState.Action.closeVORTAWindow")},
        {downloading(context, O::Canceled{}), QStringLiteral("AppState.Action.closeVORTAWindow")},
    };
    for (const auto &c : cases) {
        // closeAction is static and decides from the state alone, so each row stands by itself. An
        // absent action is compared as an empty string, which is what the rows with QString()
        // expect.
        const auto action = VORTADownloadWindowViewModel::closeAction(c.state);
        EXPECT_EQ(action ? actionName(*action) : QString(), c.expected) << c.expected.toStdString();
        // The conditional in the initializer keeps an absent action from being dereferenced. A
        // cancel must also name the operation on show, so its context id is compared.
        if (const auto *cancel = action ? actionCase<VORTADownloadStateAction::CancelOperation>(*action) : nullptr) {
            EXPECT_EQ(cancel->context.id(), context.id());
        }
    }
}

} // namespace
} // namespace ferrow::test
