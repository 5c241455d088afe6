// Large-file uploads: links and their bootstrap, the upload's states, the view models of the
// upload window, and whole batches through the local gateway and helper-job server, faults
// included.

#include "VortaTestSupport.h"

#include "vorta/Redux/VORTAThunkAction/VORTAOpenPanel.h"
#include "vorta/Redux/VORTAThunkAction/VORTAUploadThunkAction.h"
#include "vorta/infra/VORTABootstrap.h"
#include "vorta/infra/VORTANotificationFactory.h"
#include "vorta/infra/VORTATransportMonitor.h"
#include "vorta/view/upload/VORTAUploadFooterViewModel.h"
#include "vorta/view/upload/VORTAUploadHeaderViewModel.h"
#include "vorta/view/upload/VORTAUploadTransportListModel.h"
#include "vorta/view/upload/VORTAUploadTransportRowViewModel.h"

#include "support/localization/L10n.h"

#include "DevServiceFixture.h"
#include "FaultInjector.h"
#include "TestSupport.h"

#include <QJsonArray>

#include <httplib.h>

#include <gtest/gtest.h>

namespace ferrow::test {
namespace {

using namespace std::chrono_literals;
using Operation = VORTAUploadOperationState;

// --- links

TEST(VortaLinkTest, ALinkNamesItsItemAndTheFirstAction)
{
    // The defaults describe a file download, so a row states only what differs from that. For a
    // link that must not parse they are never looked at.
    struct Case
    {
        const char *url;
        bool parses;
        VORTAURL::ItemType type = VORTAURL::ItemType::file;
        const char *itemID = "";
        VORTAURL::ActionType action = VORTAURL::ActionType::download;
    };
    // The rows fix the limits of the format. Path parts after the ID are ignored, and of two
    // actions the first wins: "action=upload&action=download" gives upload. The item word must be
    // plural, the ID must be there, and the action must be present, not empty and in lower case.
    const Case cases[] = {
        {"ferrow+vorta://alice@host.example/files/123?action=download", true, VORTAURL::ItemType::file, "123"},
        {"ferrow+vorta://alice@host.example/folders/104?action=upload", true, VORTAURL::ItemType::folder, "104",
         VORTAURL::ActionType::upload},
        {"ferrow+vorta://alice@host.example/files/123/extra?action=download", true, VORTAURL::ItemType::file, "123"},
        {"ferrow+vorta://alice@host.example/files/123?action=upload&action=download", true, VORTAURL::ItemType::file, "123",
         VORTAURL::ActionType::upload},
        {"ferrow+vorta://alice@host.example/file/123?action=download", false},
        {"ferrow+vorta://alice@host.example/files?action=download", false},
        {"ferrow+vorta://alice@host.example/files/123", false},
        {"ferrow+vorta://alice@host.example/files/123?mode=x", false},
        {"ferrow+vorta://alice@host.example/files/123?action=", false},
        {"ferrow+vorta://alice@host.example/files/123?action", false},
        {"ferrow+vorta://alice@host.example/files/123?action=Upload", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        const auto link = VORTAURL::parse(QUrl(QString::fromUtf8(c.url)));
        // An assertion, not an expectation: the lines below read the link, so a wrong parse has to
        // end the test here.
        ASSERT_EQ(link.has_value(), c.parses);
        if (!link)
            continue;
        EXPECT_EQ(link->itemType, c.type);
        EXPECT_EQ(link->itemID, QString::fromUtf8(c.itemID));
        EXPECT_EQ(link->actionType, c.action);
    }
}

// The link's description goes to the log: a query field besides the action shows no value.
TEST(VortaLinkTest, TheDescriptionShowsNoQueryValue)
{
    const auto link = VORTAURL::parse(QUrl(QStringLiteral("ferrow+vorta://alice@host.example/files/123?action=download&auth=SECRET")));
    ASSERT_TRUE(link);
    const QString description = link->description();
    EXPECT_FALSE(description.contains(QStringLiteral("SECRET"))) << description.toStdString();
    // The names of the query fields stay and their values go, the action's too, so the log shows
    // which fields came without what they held. The user, host and path are kept as they are.
    EXPECT_TRUE(description.contains(QStringLiteral("ferrow+vorta://alice@host.example/files/123?action=<redacted>&auth=<redacted>")))
        << description.toStdString();
    EXPECT_TRUE(description.contains(QStringLiteral("itemID: 123"))) << description.toStdString();
}

// Runs the check of a link to its answer, with the gateway address chosen by each case, so one
// test can cover both a running gateway and a closed port.
class BootstrapTest : public GatewayFixture
{
protected:
    VORTABootstrap::Result check(const QString &url, const QString &login, const QString &gatewayURL)
    {
        std::optional<VORTABootstrap::Result> result;
        // The caller keeps the client: a client that goes drops its requests.
        const auto client = clientFor(gatewayURL, Clock::shared());
        VORTABootstrap::canHandleURL(QUrl(url), login, client,
                                     [&result](const VORTABootstrap::Result &answer) { result = answer; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        // A check that never answered comes back as resolvePath, an error no case below expects,
        // so it cannot pass for a correct result.
        return result.value_or(VORTABootstrapError::resolvePath);
    }
};

TEST_F(BootstrapTest, TheGatewayAnswersFirstThenTheLinkMustNameTheSignedInLogin)
{
    const QString running = gateway().baseUrl();
    // Nothing listens on port 1, so the connection fails at once and the case does not depend on a
    // timeout.
    const QString stopped = QStringLiteral("http://127.0.0.1:1/REST/v1");
    struct Case
    {
        QString url;
        QString login;
        QString gateway;
        std::optional<VORTABootstrapError> error; // none: accepted
    };
    const QString link = QStringLiteral("ferrow+vorta://alice@localhost/files/123?action=download");
    // The order of the checks shows in the malformed link: with the gateway stopped it gives
    // vortaNotRunnning, and a malformed one with the gateway running gives invalidURLFormat.
    // Logins are compared exactly, so "Alice" is not "alice", and after percent-decoding, so
    // "d%C3%A9mo%40x" matches "démo@x". A link without a user is malformed, not a different
    // user's.
    const Case cases[] = {
        {link, QStringLiteral("alice"), running, std::nullopt},
        {link, QStringLiteral("Alice"), running, VORTABootstrapError::differentUser},
        {link, QStringLiteral("alice"), stopped, VORTABootstrapError::vortaNotRunnning},
        {QStringLiteral("ferrow+vorta://alice@localhost/file/1"), QStringLiteral("alice"), stopped,
         VORTABootstrapError::vortaNotRunnning},
        {QStringLiteral("ferrow+vorta://alice@localhost/file/1?action=upload"), QStringLiteral("alice"), running,
         VORTABootstrapError::invalidURLFormat},
        {QStringLiteral("ferrow+vorta://localhost/files/1?action=upload"), QStringLiteral("alice"), running,
         VORTABootstrapError::invalidURLFormat},
        {QStringLiteral("ferrow+vorta://d%C3%A9mo%40x@localhost/folders/1?action=upload"), QStringLiteral("démo@x"), running,
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.toStdString() + " as " + c.login.toStdString());
        const VORTABootstrap::Result result = check(c.url, c.login, c.gateway);
        // An accepted link has no error to read. It is turned into resolvePath, so a case that
        // expects a refusal fails in the comparison instead.
        if (c.error)
            EXPECT_EQ(result ? VORTABootstrapError::resolvePath : result.error(), *c.error);
        else
            EXPECT_TRUE(result.ok());
    }
}

// --- states

VORTATransportInfo uploadRecord(const QString &status, qint64 transported = 512, qint64 size = 1024)
{
    VORTATransportInfo info;
    info.status = status;
    // The status must be a name VORTATransportStatuses knows: the lookup is unwrapped without a
    // check, so a misspelt one would break the helper and not the test's expectation.
    info.transportStatus = *VORTATransportStatuses::fromRawValue(status);
    info.transportedSize = transported;
    info.size = size;
    // The defaults give 512 * 100 / 1024 = 50. A size of 0 gives 0 percent instead of a division
    // by zero, which the row for a transfer without a known size relies on.
    info.percent = size > 0 ? float(transported * 100.0 / double(size)) : 0;
    info.fileID = QStringLiteral("sid-") + status;
    info.path = QStringLiteral("/nowhere/a");
    return info;
}

// Runs the bare reducer on an empty state, without a store or middleware, so no request leaves and
// the files are not sent. Each file starts as a waiting operation, in the order of the names.
VORTAUploadState batch(std::initializer_list<const char *> names)
{
    return VORTAUploadState::reducer(
        makeAction(VORTAUploadStateAction::CreateUploadContexts{files(names), VORTAPreparatoryContext(uploadContext())}), {});
}

TEST(VortaUploadStateTest, AFinishedFileNeverChangesAgain)
{
    struct Case
    {
        const char *name;
        Operation::OperationState finished;
    };
    const Case finishedStates[] = {{"completed", Operation::Completed{}},
                                   {"canceled", Operation::Canceled{}},
                                   {"failed", Operation::Failed{QStringLiteral("err_network")}}};
    for (const Case &c : finishedStates) {
        SCOPED_TRACE(c.name);
        VORTAUploadState state = batch({"a"});
        // A copy, because the state is replaced as a whole on each round of the reducer below.
        const VORTAContext context = state.operations[0].context;
        // The finished state is set directly, without the steps that lead to it, so the actions
        // that follow are the only thing tested.
        state.operations[0].operationState = c.finished;
        // Each kind of event that can still come in late: a record, a start, a helper success, a
        // completion, a cancel answer and a refusal. They are applied one after another to the
        // same state, so none may loosen it for the next.
        const Action late[] = {
            makeAction(VORTAUploadStateAction::UpdateTransportInfo{uploadRecord(QStringLiteral("comm_transferring")), context}),
            makeAction(VORTAUploadStateAction::StartFirstOperation{}),
            makeAction(VORTAUploadOperationStateAction::RequestMoveToTAMBLESuccess{context}),
            makeAction(VORTAUploadOperationStateAction::Completed{context}),
            makeAction(VORTAUploadOperationStateAction::CancelSuccess{context}),
            makeAction(VORTAUploadOperationStateAction::RequestTransportError{VORTAClientAPIError::unknown({}), context}),
        };
        for (const Action &action : late)
            state = VORTAUploadState::reducer(action, state);
        EXPECT_EQ(state.operations[0].operationStateName(), QString::fromLatin1(c.name));
        // Not even the record is kept: the late update leaves a finished file without transport
        // info, so its last look does not change either.
        EXPECT_FALSE(state.operations[0].transportInfo);
    }
}

TEST(VortaUploadStateTest, RefusedRequestsEndTheFileAndRecordsMoveOnlyALiveTransport)
{
    VORTAUploadState state = batch({"a", "b", "c"});
    // Holds the state by reference and looks the context up on each call, so it stays right
    // although the state is assigned anew between the steps.
    const auto context = [&state](int i) { return state.operations[size_t(i)].context; };
    state = VORTAUploadState::reducer(makeAction(VORTAUploadOperationStateAction::RequestTransportError{
                                          VORTAClientAPIError::failedToCreateNewTransport(), context(0)}),
                                      state);
    EXPECT_EQ(state.operations[0].operationStateName(), QStringLiteral("failed"));
    state.operations[1].operationState = Operation::RequestingMoveToTAMBLE{};
    // The transport is over and the file is with the helper by now. A repeated "complete" record
    // must not take it back or ask for the move a second time.
    state = VORTAUploadState::reducer(makeAction(VORTAUploadStateAction::UpdateTransportInfo{uploadRecord("complete"), context(1)}), state);
    EXPECT_EQ(state.operations[1].operationStateName(), QStringLiteral("requestingMoveToTAMBLE"));
    state = VORTAUploadState::reducer(makeAction(VORTAUploadOperationStateAction::RequestMoveToTAMBLEError{
                                          VORTAHelperAPIError::unknown(QStringLiteral("500")), context(1)}),
                                      state);
    EXPECT_EQ(state.operations[1].operationStateName(), QStringLiteral("failed"));
    // A file being cancelled keeps its records but stays cancelling.
    state.operations[2].operationState = Operation::Canceling{};
    state = VORTAUploadState::reducer(makeAction(VORTAUploadStateAction::UpdateTransportInfo{uploadRecord("suspend"), context(2)}), state);
    EXPECT_EQ(state.operations[2].operationStateName(), QStringLiteral("canceling"));
    EXPECT_EQ(state.operations[2].transportInfo->status, QStringLiteral("suspend"));
    // Failed files are over.
    EXPECT_EQ(state.failedCount(), 2);
    // Two of three: the refused create and the refused move. The file that is still cancelling is
    // not over until its cancel has been answered.
    EXPECT_EQ(state.overCount(), 2);
}

TEST(VortaUploadStateTest, CancelAllCancelsTheWaitingFilesAndTheRunningOneIsCancelling)
{
    VORTAUploadState state = batch({"a", "b", "c", "d"});
    const VORTAContext running = state.operations[1].context;
    state.operations[0].operationState = Operation::Failed{};
    state.operations[0].transportInfo = uploadRecord("err_network");
    // Next is counted from the given file: naming the failed first one starts the second. The
    // record below then makes that one the active transport.
    state = VORTAUploadState::reducer(makeAction(VORTAUploadStateAction::StartNextOperation{state.operations[0].context}), state);
    state = VORTAUploadState::reducer(makeAction(VORTAUploadStateAction::UpdateTransportInfo{uploadRecord("comm_transferring"), running}), state);
    ASSERT_EQ(state.activeTransportOperation()->context.id(), running.id());
    // The outcome depends on where each file stands. "a" has failed already and stays so, "b" has
    // a live transport that must be cancelled at the gateway first, and "c" and "d" were never
    // sent and are cancelled at once.
    state = VORTAUploadState::reducer(makeAction(VORTAUploadStateAction::CancelAll{}), state);
    QStringList names;
    for (const Operation &operation : state.operations)
        names << operation.operationStateName();
    EXPECT_EQ(names, QStringList({"failed", "canceling", "canceled", "canceled"}));
}

// --- view models

TEST(VortaUploadViewModelTest, ARowShowsWhatItsFilesStateDecides)
{
    const QString folder = scratchDir(QStringLiteral("vorta-rows"));
    // A real file of 1536 bytes, since the row reads the size from the disk and not from the
    // operation.
    const QString path = writeFile(folder + QStringLiteral("/movie.mov"), 1536);
    VORTAUploadState state = VORTAUploadState::reducer(
        makeAction(VORTAUploadStateAction::CreateUploadContexts{{QUrl::fromLocalFile(path)}, VORTAPreparatoryContext(uploadContext())}),
        {});
    const QString size = VORTAUploadTransportRowViewModel::sizeText(1536);
    // Kilobytes are rounded to whole numbers, so 1536 / 1024 = 1.5 shows as "2 KB". Megabytes keep
    // one decimal: 1572864 bytes are 1.5 * 1048576 and show as "1.5 MB".
    EXPECT_EQ(size, QStringLiteral("2 KB"));
    EXPECT_EQ(VORTAUploadTransportRowViewModel::sizeText(1024), QStringLiteral("1 KB"));
    EXPECT_EQ(VORTAUploadTransportRowViewModel::sizeText(3 * 1024 * 1024 / 2), QStringLiteral("1.5 MB"));

    using Button = VORTAUploadTransportRowViewModel::ButtonAction;
    using Image = VORTAUploadTransportRowViewModel::ButtonImage;
    struct Case
    {
        const char *name;
        Operation::OperationState state;
        std::optional<VORTATransportInfo> info;
        QString secondary;
        Image image;
        bool hidesButton;
        bool enablesButton;
        bool hidesProgress;
        bool indeterminate;
        Button action;
    };
    // Three stages of a transport: part of the data sent, all of it sent with the check still
    // running, and a connection whose size is not known yet.
    const VORTATransportInfo moving = uploadRecord("comm_transferring", 1024, 1536);
    const VORTATransportInfo moved = uploadRecord("comm_hash_checking", 1536, 1536);
    const VORTATransportInfo sizeless = uploadRecord("comm_connecting", 0, 0);
    // The order of the rows matters, as one view model goes through them all. The row after
    // "initial" expects the waiting text again, and "cancelError" expects the look left by
    // "cancelling". The button's action is not kept that way: it is none in both. Once all data is
    // sent the button keeps its action but is disabled, and without a size the progress has no end
    // to show.
    const Case cases[] = {
        {"initial", Operation::Initial{}, std::nullopt, L10n::vortaMessageUploadWaiting(size), Image::trash, false, true, true,
         false, Button::deleteOperation},
        {"requestingTransport keeps the row", Operation::RequestingTransport{}, std::nullopt,
         L10n::vortaMessageUploadWaiting(size), Image::trash, false, true, true, false, Button::none},
        {"transporting", Operation::Transporting{moving}, moving, QStringLiteral("1 KB / 2 KB"), Image::cancel, false, true,
         false, false, Button::cancelOperation},
        {"all data sent", Operation::Transporting{moved}, moved, QStringLiteral("2 KB / 2 KB"), Image::cancel, false, false,
         false, false, Button::cancelOperation},
        {"no size yet", Operation::Transporting{sizeless}, sizeless, QString(), Image::cancel, false, false, false, true,
         Button::cancelOperation},
        {"moving", Operation::RequestingMoveToTAMBLE{}, moved, L10n::vortaMessageUploadDataTransportCompleted(size),
         Image::cancel, false, false, true, false, Button::none},
        {"cancelling", Operation::Canceling{}, moved, L10n::vortaMessageUploadCancelling(size), Image::cancel, false, false,
         true, true, Button::none},
        {"cancelError keeps the row", Operation::CancelError{VORTAClientAPIError::failedToCanelTransport()}, moved,
         L10n::vortaMessageUploadCancelling(size), Image::cancel, false, false, true, true, Button::none},
        {"completed", Operation::Completed{}, moved, L10n::vortaMessageUploadCompleted(size), Image::cancel, true, false, true,
         true, Button::none},
        {"failed", Operation::Failed{}, moved, L10n::vortaMessageUploadFailed(size), Image::cancel, true, false, true, true,
         Button::none},
    };
    // One row through the states in turn: a state that decides nothing keeps what came before.
    VORTAUploadTransportRowViewModel row;
    row.reset();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each row, so only the view model carries anything over from one case to
        // the next.
        Operation operation = state.operations[0];
        operation.operationState = c.state;
        operation.transportInfo = c.info;
        row.update(operation);
        const auto &d = row.display();
        EXPECT_EQ(d.primaryText, QStringLiteral("movie.mov"));
        EXPECT_EQ(d.secondaryText, c.secondary);
        EXPECT_EQ(d.buttonImage, c.image);
        EXPECT_EQ(d.hidesButton, c.hidesButton);
        EXPECT_EQ(d.enablesButton, c.enablesButton);
        EXPECT_EQ(d.hidesProgress, c.hidesProgress);
        EXPECT_EQ(d.progressIndeterminate, c.indeterminate);
        EXPECT_EQ(row.buttonAction(), c.action);
    }
    // A file that cannot be read has no size.
    VORTAUploadTransportRowViewModel missing;
    // The batch names a path under /home/alice with no file behind it. The waiting text is still
    // shown, with an empty size, instead of an error.
    missing.update(batch({"gone.mov"}).operations[0]);
    EXPECT_EQ(missing.display().secondaryText, L10n::vortaMessageUploadWaiting(QString()));
}

TEST(VortaUploadViewModelTest, HeaderCountsWhatIsOverAndTheFooterTurnsIntoClose)
{
    VORTAUploadState state = batch({"a", "b", "c", "d", "e"});
    VORTAUploadHeaderViewModel header;
    VORTAUploadFooterViewModel footer;
    EXPECT_EQ(footer.buttonTitle(), L10n::vortaCancelAll());
    // Before the first batch there is nothing to count, so the progress is hidden. An empty state
    // after a batch is treated differently, as the end of this test shows.
    header.update(VORTAUploadState{});
    EXPECT_TRUE(header.display().hidesProgress);

    // Three of five count as over: the completed file, the cancelled one and the transport with
    // status "complete", although its state is still transporting. The transport with
    // "complete_no_diff" is not counted, nor is the waiting file.
    state.operations[0].operationState = Operation::Completed{};
    state.operations[1].operationState = Operation::Canceled{};
    state.operations[2].operationState = Operation::Transporting{uploadRecord("complete")};
    state.operations[3].operationState = Operation::Transporting{uploadRecord("complete_no_diff")};
    header.update(state);
    footer.update(state);
    EXPECT_EQ(header.display().progressText, QStringLiteral("3/5"));
    EXPECT_EQ(header.display().progressValue, 3);
    EXPECT_EQ(header.display().progressMaximum, 5);
    EXPECT_FALSE(header.display().hidesProgressText);
    // While any file is left the footer offers to cancel them all.
    EXPECT_EQ(footer.role(), VORTAUploadFooterViewModel::Role::cancelAll);
    EXPECT_TRUE(footer.enablesButton());

    // Waiting for the finish event counts as over, and so does a failure, which brings the count
    // from 3 to 5 and turns the footer's button into close.
    state.operations[3].operationState = Operation::WaitingFinishUploadingEvent{};
    state.operations[4].operationState = Operation::Failed{};
    header.update(state);
    footer.update(state);
    EXPECT_EQ(header.display().progressText, QStringLiteral("5/5"));
    EXPECT_EQ(footer.role(), VORTAUploadFooterViewModel::Role::close);
    EXPECT_EQ(footer.buttonTitle(), L10n::close());

    // An emptied batch: the header keeps its last look, the footer has nothing to do.
    header.update(VORTAUploadState{});
    footer.update(VORTAUploadState{});
    EXPECT_EQ(header.display().progressText, QStringLiteral("5/5"));
    // The role stays close, but with no files left the button is disabled.
    EXPECT_FALSE(footer.enablesButton());
    EXPECT_EQ(footer.role(), VORTAUploadFooterViewModel::Role::close);
}

TEST(VortaUploadViewModelTest, TheListIsMadeAgainWhenItsFilesChangeNotOnlyTheirNumber)
{
    VORTAUploadTransportListModel list;
    VORTAUploadState first = batch({"a", "b"});
    // The result says whether the rows were made anew. A view would use it to tell a changed list
    // of files from rows that only need their contents refreshed.
    EXPECT_TRUE(list.update(first));
    first.operations[0].operationState = Operation::Completed{};
    // The same operations with another state: the existing rows stay.
    EXPECT_FALSE(list.update(first));
    // The names and the number are the same as before, but these are new operations with contexts
    // of their own, so the rows cannot be reused.
    EXPECT_TRUE(list.update(batch({"a", "b"})));
    EXPECT_TRUE(list.update(VORTAUploadState{}));
}

TEST(VortaUploadViewModelTest, NoticesAreTitledByDirectionAndResult)
{
    const VORTAContext upload(QUrl::fromLocalFile(QStringLiteral("/x/big.mov")), VORTAPreparatoryContext(uploadContext()),
                              {QStringLiteral("/"), QStringLiteral("104")});
    const auto succeeded = VORTANotificationFactory::makeNotification(VORTANotificationResult::succeeded, upload, uploadRecord("complete"));
    EXPECT_EQ(succeeded.title, L10n::vortaNotifyUploadSucceeded());
    // With a record the notice shows the record's path, here the one uploadRecord fills in.
    // Without a record, as in the failed notice below, it falls back to the name of the selected
    // file.
    EXPECT_EQ(succeeded.informativeText, QStringLiteral("/nowhere/a"));
    EXPECT_FALSE(succeeded.identifier);
    EXPECT_FALSE(succeeded.playsDefaultSound);
    EXPECT_EQ(VORTANotificationFactory::makeNotification(VORTANotificationResult::failed, upload).informativeText,
              QStringLiteral("big.mov"));
    EXPECT_EQ(VORTANotificationFactory::titleKey(VORTAURL::ActionType::download, VORTANotificationResult::failedToResume),
              QStringLiteral("vorta.notify.download.failed_to_resume"));
    // A key without a translation comes back as it is, so a wrongly built title would show up as
    // raw key text in a notice.
    EXPECT_EQ(L10n::text(QStringLiteral("vorta.notify.upload.nothing")), QStringLiteral("vorta.notify.upload.nothing"));
    // Whole settings are compared at once, and the flags go by position. Upload and download
    // differ in the title and in the first four flags and agree on the last.
    EXPECT_EQ(makeOpenPanel(VORTAURL::ActionType::upload),
              (VORTAOpenPanelSettings{L10n::vortaUpload(), true, false, false, true, false}));
    EXPECT_EQ(makeOpenPanel(VORTAURL::ActionType::download),
              (VORTAOpenPanelSettings{L10n::vortaDownload(), false, true, true, false, false}));
}

// --- whole batches through the local gateway and helper-job server

// The file panel, answered by the test.
class UploadOpenPanel : public VORTAOpenPanel
{
public:
    // Opening only records: the completion is held until the test calls `pending` itself, with a
    // choice or with a refusal. A second opening replaces the held completion.
    void beginSheet(const VORTAOpenPanelSettings &settings, Completion completion) override
    {
        shown.push_back(settings);
        pending = std::move(completion);
    }
    std::vector<VORTAOpenPanelSettings> shown;
    Completion pending;
};

// Runs whole batches through a StoreRig against a fresh local service. A test queues files with
// start(), lets drive() move the clock, the main queue and the event loop until the states are as
// wanted, and plays the service's final push with finish(). The fixture's setup has already shown
// the window, so the store has a state from the beginning.
class UploadFlowTest : public GatewayFixture
{
protected:
    void SetUp() override
    {
        // The service comes first: the rig needs the gateway's address and the helper's URL, and
        // the upload context the demo user's account.
        GatewayFixture::SetUp();
        m_folder = scratchDir(QStringLiteral("vorta-upload-flow"));
        m_rig = std::make_unique<StoreRig>(gateway().baseUrl());
        // Set before anything is dispatched, since the host starts out with an address that leads
        // nowhere and the move jobs would go there.
        m_rig->host->helperURL = helperURL();
        m_prep = std::make_unique<VORTAPreparatoryContext>(demoUpload(m_folder));
        store().dispatch(AppStateAction::ShowVORTAWindow{&store(), *m_prep});
    }
    void TearDown() override
    {
        // The rig goes before the service, so no monitor or client is left asking a service that
        // has stopped.
        m_rig.reset();
        GatewayFixture::TearDown();
    }

    AppStore &store() { return m_rig->store(); }
    // A view into the store's current state. Tests call it again after each dispatch or drive
    // instead of keeping the reference.
    const VORTAUploadState &upload() { return m_rig->state().vortaUploadState; }
    QString file(const QString &name, qint64 size, QByteArray *sha1 = nullptr)
    {
        return writeFile(m_folder + QLatin1Char('/') + name, size, sha1);
    }
    void start(const QStringList &paths)
    {
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls.append(QUrl::fromLocalFile(path));
        // The contexts must exist before the start, which picks the first of them. The files are
        // uploaded in the order of `paths`.
        store().dispatch(VORTAUploadStateAction::CreateUploadContexts{urls, *m_prep});
        store().dispatch(VORTAUploadStateAction::StartFirstOperation{});
    }
    QStringList states() { return m_rig->uploadStates(); }
    // The default location is evaluated where a test calls this and is then passed on, so a drive
    // that gives up points at the test's line and not at this wrapper.
    [[nodiscard]] bool drive(const std::function<bool()> &done, int steps = StoreRig::UntilDone,
                             std::source_location where = std::source_location::current())
    {
        return m_rig->drive(done, steps, where);
    }
    // The finish event the service pushes once it moved the file of `index`.
    void finish(int index, const QString &error = {})
    {
        // The event names its file only by the record's fileID, so the file must have had at least
        // one record. If not, the assertion fails the test and leaves this function without
        // dispatching.
        const auto &record = upload().operations[size_t(index)].transportInfo;
        ASSERT_TRUE(record);
        PusherVortaFinishUploadingEvent event{QStringLiteral("finish_uploading"), 1, QString(), record->fileID, error};
        store().dispatch(VORTAUploadOperationStateAction::ReceivedFinishUploadingEvent{event});
        // The notice for a finished file is handed over through the main queue, so the queue has
        // to run before a test looks at the titles.
        m_rig->queue.drain();
    }
    QStringList noticeTitles()
    {
        QStringList titles;
        for (const UserNotification &notice : m_rig->notices)
            titles << notice.title;
        return titles;
    }
    // The commands posted to the gateway, in order.
    QStringList commands() { return gatewayCommands(); }

    QString m_folder;
    std::unique_ptr<StoreRig> m_rig;
    std::unique_ptr<VORTAPreparatoryContext> m_prep;
};

TEST_F(UploadFlowTest, FilesGoOneAfterAnotherAndLandInTheFolder)
{
    QByteArray smallSha1;
    QByteArray largeSha1;
    const QString small = file(QStringLiteral("notes.txt"), 70 * 1024 + 3, &smallSha1);
    const QString large = file(QStringLiteral("large sample.bin"), 8 * 1024 * 1024, &largeSha1);
    start({small, large});
    // This is as far as the batch gets by itself: both files are transferred and the helper has
    // taken its jobs. The last step needs the service's push, which finish() supplies.
    ASSERT_TRUE(drive([&] { return states() == QStringList({"waitingFinishUploadingEvent", "waitingFinishUploadingEvent"}); }))
        << states().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(gateway().transportCount(), 2);
    // With no transport left to watch, the monitor has been stopped and does not go on polling for
    // the finish events.
    EXPECT_FALSE(upload().transportMonitor->isPolling());
    EXPECT_EQ(storedSha1(QStringLiteral("104"), QStringLiteral("notes.txt")), QString::fromLatin1(smallSha1));
    EXPECT_EQ(storedSha1(QStringLiteral("104"), QStringLiteral("large sample.bin")), QString::fromLatin1(largeSha1));
    // The objects were moved and not copied: nothing remains on the transfer server once both
    // files are in the folder.
    EXPECT_EQ(peer().objectCount(), 0);

    // The events come in the reverse order and one comes twice. Each must find its file by fileID,
    // and the repeated one must bring no third notice.
    finish(1);
    finish(0);
    finish(0); // again: the file is complete already
    EXPECT_EQ(states(), QStringList({"completed", "completed"}));
    EXPECT_EQ(noticeTitles(), QStringList({L10n::vortaNotifyUploadSucceeded(), L10n::vortaNotifyUploadSucceeded()}));
    EXPECT_EQ(upload().overCount(), 2);
}

TEST_F(UploadFlowTest, EveryWayAFileFailsEndsItWithANoticeAndTheNextFileGoesOn)
{
    // `firstState` is the state the file must end in, and `arrange` prepares the fault before the
    // file is queued. The faults are limited to one request, or undone by the test once the
    // transport exists.
    struct Case
    {
        const char *name;
        std::function<void()> arrange;
        const char *firstState;
        QString notice;
        // The finish event of the first file carries an error.
        bool finishWithError = false;
    };
    // One row for each stage at which a file can end badly: the create request, the transfer, a
    // cancel from the gateway's side, the helper job and the finish event. The restart limit of 0
    // keeps the gateway from trying again after the network error.
    const Case cases[] = {
        {"refused create",
         [this] {
             gateway().faults().add(dev::Fault::on(QStringLiteral("POST"), QStringLiteral("/REST/v1/transports"))
                                          .respondWith(500).times(1));
         },
         "failed", L10n::vortaNotifyUploadFailed()},
        {"network error mid-transfer",
         [this] {
             gateway().setEnding(dev::GatewayService::Ending::errNetwork);
             gateway().setRestartMax(0);
         },
         "failed", L10n::vortaNotifyUploadFailed()},
        {"cancelled at the gateway",
         [this] { gateway().setEnding(dev::GatewayService::Ending::cancel); }, "canceled",
         L10n::vortaNotifyUploadCancelled()},
        {"helper job refused",
         [this] {
             devService().faults().add(dev::Fault::on(QStringLiteral("POST"), QStringLiteral("/job")).respondWith(500).times(1));
         },
         "failed", L10n::vortaNotifyUploadFailed()},
        {"finish event with an error", [] {}, "failed", L10n::vortaNotifyUploadFailed(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every row gets a fresh service and store, so leftover faults, endings and notices cannot
        // reach the next one. `arrange` must therefore run after SetUp: it looks the gateway up at
        // that moment.
        TearDown();
        SetUp();
        c.arrange();
        const QString first = file(QStringLiteral("first.bin"), 3 * 1024 * 1024);
        start({first});
        ASSERT_TRUE(drive([&] { return upload().operations[0].operationStateName() != QLatin1String("requestingTransport"); }));
        // The ending is put back only after the create request has been answered, so the arranged
        // one was in force when the transport was made.
        gateway().setEnding(dev::GatewayService::Ending::complete);
        // Waiting for the finish event also ends the drive. It is the right stop for the last row,
        // and in the others it means the fault did not bite, which the comparison below reports
        // without waiting for a stall.
        ASSERT_TRUE(drive([&] {
            const QString state = upload().operations[0].operationStateName();
            return state == QLatin1String(c.firstState) || state == QLatin1String("waitingFinishUploadingEvent");
        }));
        if (c.finishWithError)
            finish(0, QStringLiteral("permission_denied"));
        EXPECT_EQ(upload().operations[0].operationStateName(), QString::fromLatin1(c.firstState));
        // Exactly one notice: an error must not be announced both by the step that failed and by
        // the end of the file.
        EXPECT_EQ(noticeTitles(), QStringList({c.notice}));
        EXPECT_EQ(upload().overCount(), 1);
    }
}

TEST_F(UploadFlowTest, AFileAfterAFailedOneStillGoes)
{
    // The fault is used up by the create request of a.bin, so the one for b.bin goes through.
    gateway().faults().add(dev::Fault::on(QStringLiteral("POST"), QStringLiteral("/REST/v1/transports")).respondWith(500).times(1));
    start({file(QStringLiteral("a.bin"), 1024), file(QStringLiteral("b.bin"), 2048)});
    ASSERT_TRUE(drive([&] { return states() == QStringList({"failed", "waitingFinishUploadingEvent"}); }))
        << states().join(QLatin1Char(' ')).toStdString();
    // Looks in the folder as well as at the states: b.bin is there once and nothing was left
    // behind for the refused file.
    EXPECT_EQ(childNames(QStringLiteral("104")).count(QStringLiteral("b.bin")), 1);
    EXPECT_FALSE(childNames(QStringLiteral("104")).contains(QStringLiteral("a.bin")));
}

TEST_F(UploadFlowTest, CancellingTheRunningFileSuspendsThenCancelsAndStartsTheNext)
{
    // Slows the gateway, so that the 8 MiB file is still on its way when the cancel is dispatched.
    gateway().setPacing(256 * 1024);
    start({file(QStringLiteral("slow.bin"), 8 * 1024 * 1024), file(QStringLiteral("next.bin"), 4096)});
    ASSERT_TRUE(drive([&] { return upload().operations[0].operationStateName() == QLatin1String("transporting"); }));
    store().dispatch(VORTAUploadStateAction::CancelOperaiton{upload().operations[0].context});
    // The state changes within the dispatch itself, before the gateway has heard anything.
    EXPECT_EQ(upload().operations[0].operationStateName(), QStringLiteral("canceling"));
    // Full speed again, so the second file does not have to wait for the slow pace.
    gateway().setPacing(0);
    ASSERT_TRUE(drive([&] { return states() == QStringList({"canceled", "waitingFinishUploadingEvent"}); }))
        << states().join(QLatin1Char(' ')).toStdString();
    // The order is the point: the transport is suspended, then cancelled, and only after that is
    // the next file sent.
    EXPECT_EQ(commands(), QStringList({"file_send_direct", "suspend_all", "cancel_all", "file_send_direct"}));
    // A cancel asked for in the window brings no notice, in contrast to one that comes from the
    // gateway's side, which the table of failures above expects to be announced.
    EXPECT_TRUE(m_rig->notices.empty());

    // A late record of the cancelled transport changes nothing.
    store().dispatch(VORTAUploadStateAction::UpdateTransportInfo{uploadRecord("comm_transferring"), upload().operations[0].context});
    // Lets anything the late record may have set off run before the state is checked.
    m_rig->queue.drain();
    EXPECT_EQ(upload().operations[0].operationStateName(), QStringLiteral("canceled"));
}

TEST_F(UploadFlowTest, CancelAllEndsTheBatchAndAFailedSuspendSendsNoCancel)
{
    gateway().setPacing(256 * 1024);
    start({file(QStringLiteral("one.bin"), 8 * 1024 * 1024), file(QStringLiteral("two.bin"), 4096),
           file(QStringLiteral("three.bin"), 4096)});
    ASSERT_TRUE(drive([&] { return upload().operations[0].operationStateName() == QLatin1String("transporting"); }));
    // Added once the first file is transporting, so its own create request is past and the next
    // post, the suspend, is the one refused.
    gateway().faults().add(dev::Fault::on(QStringLiteral("POST"), QStringLiteral("/REST/v1/transports")).respondWith(500).times(1));
    store().dispatch(VORTAUploadStateAction::CancelAll{});
    ASSERT_TRUE(drive([&] { return upload().operations[0].operationStateName() == QLatin1String("cancelError"); }));
    // The waiting files are cancelled whatever happens to the running one, as they have no
    // transport the gateway would have to end.
    EXPECT_EQ(states(), QStringList({"cancelError", "canceled", "canceled"}));
    // Gives a cancel that was only delayed the time to go out, so the list of commands below shows
    // that none was planned.
    m_rig->advance(5s);
    spinFor(50ms); // a grace period: a command that must not go has no sign
    // The refused suspend is in the list, since the gateway did receive it. No cancel follows a
    // suspend that failed.
    EXPECT_EQ(commands(), QStringList({"file_send_direct", "suspend_all"}));

    // Tried again, it goes through; nothing is left to start.
    store().dispatch(VORTAUploadStateAction::CancelAll{});
    // A file in cancelError can be cancelled again. The fault is used up, so this time both
    // commands are answered and the file ends as canceled.
    ASSERT_TRUE(drive([&] { return states() == QStringList({"canceled", "canceled", "canceled"}); }))
        << states().join(QLatin1Char(' ')).toStdString();
    // Only the first file ever became a transport: neither the failed cancel nor the second one
    // started a waiting file.
    EXPECT_EQ(gateway().transportCount(), 1);
    EXPECT_EQ(upload().overCount(), 3);
}

TEST_F(UploadFlowTest, TheFilePanelStartsTheBatchOrClosesTheWindowWhenCancelled)
{
    auto panel = std::make_shared<UploadOpenPanel>();
    store().dispatch(thunkVORTAUploadSelectFiles(panel, *m_prep, m_rig->main->services()));
    ASSERT_EQ(panel->shown.size(), 1u);
    EXPECT_EQ(panel->shown[0], makeOpenPanel(VORTAURL::ActionType::upload));
    // A refusal in the panel. The window is not closed right away: the effect waits on the clock,
    // which the next steps move in two parts.
    panel->pending(false, {});
    m_rig->advance(400ms);
    // At 400 ms the window is still there. Another 100 ms make 500 ms, and by then it is
    // dismissed, exactly once.
    EXPECT_EQ(m_rig->host->calls.count(QStringLiteral("dismiss upload")), 0);
    m_rig->advance(100ms);
    EXPECT_TRUE(std::holds_alternative<VORTAUploadPreparatoryState::Canceled>(upload().uploadPreparatoryState.state));
    EXPECT_EQ(m_rig->host->calls.count(QStringLiteral("dismiss upload")), 1);

    // The same panel opens a second time after the refusal, so a cancelled choice does not keep a
    // later one from starting a batch.
    store().dispatch(thunkVORTAUploadSelectFiles(panel, *m_prep, m_rig->main->services()));
    const QString a = file(QStringLiteral("a.bin"), 10);
    const QString b = file(QStringLiteral("b.bin"), 20);
    // Given as b before a, so an order sorted by name would show. The operations must keep the
    // order of the panel.
    panel->pending(true, {QUrl::fromLocalFile(b), QUrl::fromLocalFile(a)});
    m_rig->queue.drain();
    ASSERT_EQ(upload().operations.size(), 2u);
    EXPECT_EQ(upload().operations[0].context.selectedURL().fileName(), QStringLiteral("b.bin"));
    // Only the main queue has run since the answer, so the first file's request is out and
    // unanswered while the second still waits its turn.
    EXPECT_EQ(states(), QStringList({"requestingTransport", "initial"}));
}

} // namespace
} // namespace ferrow::test
