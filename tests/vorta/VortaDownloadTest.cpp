// The large-file download: the local finishing of a received file, the preparation up to the
// folder choice, the ends of a transport, and a whole download through the gateway stand-in.

#include "VortaTestSupport.h"
#include "vorta/Redux/Middleware/VORTADownloadMiddleware.h"
#include "vorta/infra/VORTADownloadedFile.h"
#include "vorta/infra/VORTAStagedDownloads.h"
#include "vorta/infra/VORTATransportMonitor.h"
#include "vorta/ui/upload/VORTAUploadWindowController.h"

#include "support/localization/L10n.h"
#include "model/MCSUser.h"
#include "model/VORTAServer.h"
#include "model/VORTAUser.h"

#include "core/UserDefaults.h"

#include "DevServiceFixture.h"
#include "SafeBase64.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>

#include <httplib.h>

#include <gtest/gtest.h>

namespace ferrow::test {
namespace {

using namespace std::chrono_literals;

// Tests the large-file download from the staging request to the renamed file, first in pieces and
// then through a real transfer. A preparation asks for a staged copy, waits for the enable event
// and asks for a folder. An operation then follows transport records until the received file is
// renamed or removed. DownloadPeers stands at the edges: it holds staging requests for the test to
// answer, logs notices and cancels as text, and keeps the record folder that several rigs can
// share. That sharing is how a killed run is followed by a next start. After a dispatch, a test
// drains the queue or advances the clock before it reads the outcome of queued work.
QByteArray contents(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so a missing file fails any comparison with
    // expected bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces what the file held. The bytes are flushed when the QFile goes out of scope, so they are
// on disk when this returns.
void put(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Lists plain files, without hidden ones, in name order. Expected lists have to be written in that
// order: "report 2.mov" comes before "report.mov", since a space sorts before a dot.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

// ---------------------------------------------------------------------------------------------
// The received file's final name.

TEST(DownloadedFileTest, NumberedNamesKeepTheExtension)
{
    // The number goes in front of the last dot, so "archive.tar.gz" with 3 becomes "archive.tar
    // 3.gz". A dot at the very start begins no extension, which puts the number at the end of
    // ".profile". A trailing dot stays last, as in "notes 4.".
    const struct
    {
        const char *name;
        int number;
        const char *expected;
    } cases[] = {
        {"report.mov", 2, "report 2.mov"}, {"README", 2, "README 2"}, {"archive.tar.gz", 3, "archive.tar 3.gz"},
        {".profile", 2, ".profile 2"},     {"notes.", 4, "notes 4."},
        // A name's own "%" signs stay as they are.
        {"a%2b.mov", 5, "a%2b 5.mov"},     {"100%1", 2, "100%1 2"},   {"x%3.%2", 7, "x%3 7.%2"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VORTADownloadedFile::numberedName(QString::fromUtf8(c.name), c.number), QString::fromUtf8(c.expected)) << c.name;
}

TEST(DownloadedFileTest, TheReceivedFileTakesTheFirstFreeName)
{
    const struct
    {
        QStringList present;
        const char *received;
        const char *wanted;
        const char *expected;
    } cases[] = {
        {{}, "stage-1", "report.mov", "report.mov"},
        {{"report.mov"}, "stage-1", "report.mov", "report 2.mov"},
        {{"report.mov", "report 2.mov"}, "stage-1", "report.mov", "report 3.mov"},
        {{"README"}, "stage-1", "README", "README 2"},
        // The gateway already used the name the user knows: it stays.
        {{}, "report.mov", "report.mov", "report.mov"},
    };
    for (const auto &c : cases) {
        const QString folder = scratchDir(QStringLiteral("vorta-finish"));
        // Each older file holds its own name, so one that was overwritten or swapped is noticed
        // below.
        for (const QString &name : c.present)
            put(folder + QLatin1Char('/') + name, "older " + name.toUtf8());
        put(folder + QLatin1Char('/') + QString::fromUtf8(c.received), "received");
        // The two names come from different fields. The last part of the staged path, such as
        // stage-1, is the file that lies in the folder; the second field is the name it should
        // get.
        const auto file = VORTADownloadedFile::make(QUrl::fromLocalFile(folder),
                                                    {QStringLiteral("/vorta/alice/501/") + QString::fromUtf8(c.received),
                                                     QString::fromUtf8(c.wanted)});
        ASSERT_TRUE(file);
        const auto finished = file->finish();
        ASSERT_TRUE(finished) << c.expected;
        // Numbering starts at 2 and goes up to the first gap: with "report.mov" and "report 2.mov"
        // taken, the file becomes "report 3.mov".
        EXPECT_EQ(*finished, QString::fromUtf8(c.expected));
        EXPECT_EQ(contents(folder + QLatin1Char('/') + *finished), QByteArray("received"));
        for (const QString &name : c.present) {
            if (name != QString::fromUtf8(c.received)) {
                EXPECT_EQ(contents(folder + QLatin1Char('/') + name), "older " + name.toUtf8());
            }
        }
        // One file more than before, so the received file was moved and not copied: its staged
        // name is gone.
        EXPECT_EQ(entries(folder).size(), c.present.size() + 1);
    }
}

TEST(DownloadedFileTest, NamesThatAreNoPlainFileNameAreRefused)
{
    const QString folder = scratchDir(QStringLiteral("vorta-hostile"));
    // Both fields end up as names inside the folder, and each row spoils one of them. "../canary"
    // leads out of the folder, ".." and "." are folders, an empty name is none, and a zero
    // character would end the name early in a system call. On the path side the last part is "..",
    // or it is empty, after a trailing slash or in an empty path.
    const VORTAPath cases[] = {
        {QStringLiteral("/vorta/alice/501/stage"), QStringLiteral("../canary")},
        {QStringLiteral("/vorta/alice/501/stage"), QStringLiteral("..")},
        {QStringLiteral("/vorta/alice/501/stage"), QStringLiteral(".")},
        {QStringLiteral("/vorta/alice/501/stage"), QString()},
        {QStringLiteral("/vorta/alice/501/stage"), QStringLiteral("a") + QChar(0) + QStringLiteral("b")},
        {QStringLiteral("/vorta/alice/501/.."), QStringLiteral("report.mov")},
        {QStringLiteral("/vorta/alice/501/"), QStringLiteral("report.mov")},
        {QString(), QStringLiteral("report.mov")},
    };
    for (const VORTAPath &path : cases) {
        EXPECT_FALSE(VORTADownloadedFile::isSafe(path)) << path.path.toStdString() << " " << path.name.toStdString();
        // make() refuses by itself, so a caller that did not ask isSafe() first gets no object to
        // work with.
        EXPECT_FALSE(VORTADownloadedFile::make(QUrl::fromLocalFile(folder), path));
    }
    // Here the names are fine and the folder is at fault: it has to be a local file URL.
    EXPECT_FALSE(VORTADownloadedFile::make(QUrl(QStringLiteral("https://example.com/folder")),
                                           {QStringLiteral("/vorta/a"), QStringLiteral("a")}));
}

TEST(DownloadedFileTest, AMissingReceivedFileIsAnErrorAndNothingIsMade)
{
    const QString folder = scratchDir(QStringLiteral("vorta-missing"));
    const auto file = VORTADownloadedFile::make(QUrl::fromLocalFile(folder), {QStringLiteral("/v/stage"), QStringLiteral("a.mov")});
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->finish());
    // A missing file is treated differently by the two calls. For finish() it is an error, while
    // removeReceived() succeeds and answers false, meaning that there was nothing to remove.
    const auto removed = file->removeReceived();
    ASSERT_TRUE(removed);
    EXPECT_FALSE(*removed);
    EXPECT_TRUE(entries(folder).isEmpty());
}

// ---------------------------------------------------------------------------------------------
// The store with the download's peers in the test's hands.

struct DownloadPeers
{
    // A staging request caught on its way out. Calling success or failure plays the service's
    // answer; until a test does so, the preparation stays where it is.
    struct Resolution
    {
        QString itemID;
        QString username;
        double timeoutSeconds = 0;
        std::function<void(const QJsonValue &)> success;
        std::function<void(const Error &)> failure;
    };
    // Shared, because the callbacks in environment() capture the pointers by value. They stay
    // valid for a rig whatever becomes of this object, and what they note can be read here.
    std::shared_ptr<std::vector<Resolution>> resolutions = std::make_shared<std::vector<Resolution>>();
    std::shared_ptr<QStringList> log = std::make_shared<QStringList>();
    // The record folder is made once for each DownloadPeers. Every rig built from the same peers
    // therefore finds the records that the rig before it left behind.
    std::shared_ptr<VORTAStagedDownloads> staged =
        std::make_shared<VORTAStagedDownloads>(scratchDir(QStringLiteral("vorta-staged-records")));

    VORTADownloadMiddleware::Environment environment(std::shared_ptr<VORTAClientAPI> gateway = {}) const
    {
        VORTADownloadMiddleware::Environment environment;
        environment.gateway = std::move(gateway);
        environment.staged = staged;
        environment.resolvePath = [resolutions = resolutions](const QString &itemID, const QString &username, double timeout,
                                                              std::function<void(const QJsonValue &)> success,
                                                              std::function<void(const Error &)> failure) {
            resolutions->push_back({itemID, username, timeout, std::move(success), std::move(failure)});
        };
        environment.cancelResolution = [log = log](const QString &itemID, const QString &username) {
            *log << QStringLiteral("cancel resolution %1 %2").arg(itemID, username);
        };
        // The line names the file as it was saved. When no saved name is given, it falls back to
        // the name in the context.
        environment.notify = [log = log](VORTADownloadOutcome outcome, const VORTAContext &context, const QString &savedName) {
            *log << (outcome == VORTADownloadOutcome::succeeded ? QStringLiteral("notice succeeded ")
                                                                 : QStringLiteral("notice cancelled "))
                        + (savedName.isEmpty() ? context.path().name : savedName);
        };
        // What the shared cancel does once the gateway has cancelled everything.
        environment.cancelTransport = [log = log](const VORTAContext &context) {
            return Thunk{QStringLiteral("cancelTransport"), [log, context](const Dispatch &dispatch, const GetState &) {
                             *log << QStringLiteral("cancel transports");
                             // The monitor stops before the operation is declared cancelled, so no
                             // further poll is made for it, and the window closes last.
                             dispatch(makeAction(AppStateAction::StopVORTATransportMonitor{context}));
                             dispatch(makeAction(VORTADownloadOperationStateAction::CancelSuccess{context}));
                             dispatch(makeAction(AppStateAction::CloseVORTAWindow{VORTAURL::ActionType::download}));
                         }};
        };
        return environment;
    }
};

QString preparatoryState(StoreRig &rig)
{
    return rig.state().vortaDownloadState.preparatoryState.stateName();
}

// An empty error means that the staged copy is ready; any text turns the event into a failure
// report.
PusherVortaEnableDownloadEvent enableEvent(const QString &itemID, const QString &error = {})
{
    return {QStringLiteral("enable_download"), 7, itemID, error};
}

// The file arrives as "stage-7f3a", the last part of the path, and is to end up as "report.mov".
const QJsonObject stagedAnswer{{QStringLiteral("path"), QStringLiteral("/vorta/vorta-alice/501/stage-7f3a")},
                               {QStringLiteral("name"), QStringLiteral("report.mov")}};

// A download window opened for item 501, its staging request answered with `answer`.
void openAndStage(StoreRig &rig, const DownloadPeers &peers, const QJsonValue &answer = stagedAnswer)
{
    rig.store().dispatch(AppStateAction::ShowVORTAWindow{&rig.store(), VORTAPreparatoryContext(downloadContext())});
    // The staging request leaves 300 ms after the window is shown; before that there would be
    // nothing to answer.
    rig.advance(300ms);
    ASSERT_EQ(peers.resolutions->size(), 1u);
    peers.resolutions->back().success(answer);
    // The answer's effect on the state is queued, so it has to run before the caller looks.
    rig.queue.drain();
}

TEST(DownloadFlowTest, StagingIsAskedForOnceWithAnHourToAnswer)
{
    DownloadPeers peers;
    // The steps before the folder choice need no gateway, so the address can be one where nothing
    // is expected to listen.
    StoreRig rig(QStringLiteral("http://127.0.0.1:1/REST/v1"), peers.environment());
    rig.store().dispatch(AppStateAction::ShowVORTAWindow{&rig.store(), VORTAPreparatoryContext(downloadContext())});
    // 299 ms and then 1 ms pin the delay from both sides: no request yet at 299, one at 300.
    rig.advance(299ms);
    EXPECT_TRUE(peers.resolutions->empty());
    rig.advance(1ms);
    ASSERT_EQ(peers.resolutions->size(), 1u);
    EXPECT_EQ(peers.resolutions->front().itemID, QStringLiteral("501"));
    EXPECT_EQ(peers.resolutions->front().username, QStringLiteral("vorta-alice"));
    EXPECT_EQ(peers.resolutions->front().timeoutSeconds, 3600.0);
    EXPECT_EQ(preparatoryState(rig), QStringLiteral("requestingCopyToVORTA"));

    peers.resolutions->front().success(stagedAnswer);
    rig.queue.drain();
    EXPECT_EQ(preparatoryState(rig), QStringLiteral("waitingEnableDownloadingEvent"));
    // The path has to be kept from this answer, since the enable event built by enableEvent()
    // names the item but no path.
    const auto &path = rig.state().vortaDownloadState.preparatoryState.vortaPath;
    ASSERT_TRUE(path);
    EXPECT_EQ(path->path, QStringLiteral("/vorta/vorta-alice/501/stage-7f3a"));
    EXPECT_EQ(path->name, QStringLiteral("report.mov"));
}

TEST(DownloadFlowTest, UnusableStagingAnswersFailThePreparation)
{
    // Three answers have the wrong shape: a bare text, an object without a name, and a number as
    // the name. The other three have the right shape but a name that does not stay in the folder:
    // "../canary", a path ending in ".." and a path ending in a slash.
    const QJsonValue answers[] = {
        QJsonValue(QStringLiteral("/vorta/stage")),
        QJsonObject{{QStringLiteral("path"), QStringLiteral("/vorta/stage")}},
        QJsonObject{{QStringLiteral("path"), QStringLiteral("/vorta/stage")}, {QStringLiteral("name"), 7}},
        QJsonObject{{QStringLiteral("path"), QStringLiteral("/vorta/stage")}, {QStringLiteral("name"), QStringLiteral("../canary")}},
        QJsonObject{{QStringLiteral("path"), QStringLiteral("/vorta/..")}, {QStringLiteral("name"), QStringLiteral("report.mov")}},
        QJsonObject{{QStringLiteral("path"), QStringLiteral("/vorta/")}, {QStringLiteral("name"), QStringLiteral("report.mov")}},
    };
    for (const QJsonValue &answer : answers) {
        // Peers and rig are made anew for each answer, so each one meets a preparation that has
        // not failed before.
        DownloadPeers peers;
        StoreRig rig(QStringLiteral("http://127.0.0.1:1/REST/v1"), peers.environment());
        openAndStage(rig, peers, answer);
        EXPECT_EQ(preparatoryState(rig), QStringLiteral("failedCopyToVORTA")) << QJsonDocument(QJsonArray{answer}).toJson().constData();
    }

    DownloadPeers peers;
    StoreRig rig(QStringLiteral("http://127.0.0.1:1/REST/v1"), peers.environment());
    rig.store().dispatch(AppStateAction::ShowVORTAWindow{&rig.store(), VORTAPreparatoryContext(downloadContext())});
    rig.advance(300ms);
    // A request that fails on the way ends in the same state as an answer that cannot be used.
    peers.resolutions->front().failure(Error(QStringLiteral("NSURLErrorDomain"), -1001, {}));
    rig.queue.drain();
    EXPECT_EQ(preparatoryState(rig), QStringLiteral("failedCopyToVORTA"));
}

TEST(DownloadFlowTest, OnlyTheFirstEnableEventForTheStagedItemAsksForAFolder)
{
    DownloadPeers peers;
    StoreRig rig(QStringLiteral("http://127.0.0.1:1/REST/v1"), peers.environment());
    openAndStage(rig, peers);

    // Events for other items are no concern of this download.
    for (const QString &other : {QStringLiteral("502"), QStringLiteral("501 "), QStringLiteral(" 501"), QString()}) {
        // The identifier has to match exactly. "501 " and " 501" are not trimmed into a match, and
        // an empty one matches nothing.
        rig.store().dispatch(VORTADownloadPreparatoryStateAction::ReceivedEnableDownloadingEvent{enableEvent(other)});
        rig.queue.drain();
        EXPECT_EQ(preparatoryState(rig), QStringLiteral("waitingEnableDownloadingEvent")) << other.toStdString();
    }
    rig.store().dispatch(VORTADownloadPreparatoryStateAction::ReceivedEnableDownloadingEvent{enableEvent(QStringLiteral("501"))});
    // The dispatch itself records the event. The step on to the folder choice is queued and shows
    // after the drain.
    EXPECT_EQ(preparatoryState(rig), QStringLiteral("receivedEnableDownloadingEvent"));
    rig.queue.drain();
    EXPECT_EQ(preparatoryState(rig), QStringLiteral("willSelectDownloadFolder"));

    // A repeated event while the folder is being chosen changes nothing.
    rig.store().dispatch(VORTADownloadPreparatoryStateAction::ReceivedEnableDownloadingEvent{enableEvent(QStringLiteral("501"))});
    rig.queue.drain();
    // Had the repeat been taken, the state would have gone back to receivedEnableDownloadingEvent
    // and a folder would be asked for a second time.
    EXPECT_EQ(preparatoryState(rig), QStringLiteral("willSelectDownloadFolder"));
    EXPECT_EQ(rig.host->openAlerts(), 0);
}

TEST(DownloadFlowTest, AnEventThatArrivesBeforeTheStagingAnswerIsKept)
{
    DownloadPeers peers;
    StoreRig rig(QStringLiteral("http://127.0.0.1:1/REST/v1"), peers.environment());
    rig.store().dispatch(AppStateAction::ShowVORTAWindow{&rig.store(), VORTAPreparatoryContext(downloadContext())});
    rig.advance(300ms);
    // Here the event overtakes the staging answer. It is recorded although no path is known yet,
    // and the folder question has to wait.
    rig.store().dispatch(VORTADownloadPreparatoryStateAction::ReceivedEnableDownloadingEvent{enableEvent(QStringLiteral("501"))});
    rig.queue.drain();
    EXPECT_EQ(preparatoryState(rig), QStringLiteral("receivedEnableDownloadingEvent"));
    // With the event already on record, the answer leads straight to the folder choice. Going to
    // waitingEnableDownloadingEvent instead would wait for an event that has been and gone.
    peers.resolutions->front().success(stagedAnswer);
    rig.queue.drain();
    EXPECT_EQ(preparatoryState(rig), QStringLiteral("willSelectDownloadFolder"));
}

TEST(DownloadFlowTest, AnEnableEventWithAnErrorShowsOneFailureAlert)
{
    DownloadPeers peers;
    StoreRig rig(QStringLiteral("http://127.0.0.1:1/REST/v1"), peers.environment());
    openAndStage(rig, peers);
    // The item matches, but the event carries an error text, so it ends the preparation instead of
    // moving it on.
    rig.store().dispatch(VORTADownloadPreparatoryStateAction::ReceivedEnableDownloadingEvent{
        enableEvent(QStringLiteral("501"), QStringLiteral("copy failed"))});
    rig.queue.drain();
    EXPECT_EQ(rig.host->openAlerts(), 1);
    // The alert says what happened, with the service's words.
    EXPECT_EQ(rig.host->alertReasons, QStringList{L10n::vortaFailureNotStaged(QStringLiteral("copy failed"))});
    EXPECT_NE(preparatoryState(rig), QStringLiteral("willSelectDownloadFolder"));
    // Answering the alert puts the preparation back to its start, which leaves the store ready for
    // another download.
    rig.host->answerAlert();
    EXPECT_EQ(preparatoryState(rig), QStringLiteral("initial"));
}

TEST(DownloadFlowTest, AnEnableEventThatNeverComesEndsInTheFailureAlert)
{
    // The limit is read from the middleware, so the test follows it when it changes.
    const auto wait = VORTADownloadMiddleware::EnableEventWait;
    for (const bool arrives : {false, true}) {
        SCOPED_TRACE(arrives);
        DownloadPeers peers;
        StoreRig rig(QStringLiteral("http://127.0.0.1:1/REST/v1"), peers.environment());
        openAndStage(rig, peers);
        // The clock has not moved since the staging answer, so this step ends one second short of
        // the limit and the later 1 s lands exactly on it.
        rig.advance(wait - 1s);
        EXPECT_EQ(preparatoryState(rig), QStringLiteral("waitingEnableDownloadingEvent"));
        EXPECT_EQ(rig.host->openAlerts(), 0);
        if (arrives) {
            rig.store().dispatch(VORTADownloadPreparatoryStateAction::ReceivedEnableDownloadingEvent{enableEvent(QStringLiteral("501"))});
            rig.queue.drain();
        }
        // The last second passes in both runs. When the event has come, the limit must no longer
        // count, or an alert would open over the folder choice.
        rig.advance(1s);
        EXPECT_EQ(rig.host->openAlerts(), arrives ? 0 : 1);
        // While the alert is open, the state still says that the event is awaited. It goes back to
        // initial when the alert is answered.
        EXPECT_EQ(preparatoryState(rig), arrives ? QStringLiteral("willSelectDownloadFolder") : QStringLiteral("waitingEnableDownloadingEvent"));
        if (!arrives) {
            EXPECT_EQ(rig.host->alertReasons, QStringList{L10n::vortaFailureNotReady()});
            rig.host->answerAlert();
            EXPECT_EQ(preparatoryState(rig), QStringLiteral("initial"));
        }
    }
}

TEST(DownloadFlowTest, AFolderIsTakenOnlyWhileOneIsAskedFor)
{
    DownloadPeers peers;
    StoreRig rig(QStringLiteral("http://127.0.0.1:1/REST/v1"), peers.environment());
    const QUrl folder = QUrl::fromLocalFile(scratchDir(QStringLiteral("vorta-folder")));
    rig.store().dispatch(SettingsStateAction::ChangeBandrate{0});
    // Offered too early, with no preparation at all. The next offer comes while the enable event
    // is still awaited. Both must leave the state as it was and start no operation.
    rig.store().dispatch(VORTADownloadPreparatoryStateAction::SelectedDownloadFolder{folder});
    rig.queue.drain();
    EXPECT_EQ(preparatoryState(rig), QStringLiteral("initial"));
    EXPECT_FALSE(rig.state().vortaDownloadState.operationState);

    openAndStage(rig, peers);
    rig.store().dispatch(VORTADownloadPreparatoryStateAction::SelectedDownloadFolder{folder});
    rig.queue.drain();
    EXPECT_EQ(preparatoryState(rig), QStringLiteral("waitingEnableDownloadingEvent"));
    EXPECT_FALSE(rig.state().vortaDownloadState.operationState);

    rig.store().dispatch(VORTADownloadPreparatoryStateAction::ReceivedEnableDownloadingEvent{enableEvent(QStringLiteral("501"))});
    rig.queue.drain();
    // The same folder as before, but now one is asked for, so this offer starts the operation.
    rig.store().dispatch(VORTADownloadPreparatoryStateAction::SelectedDownloadFolder{folder});
    rig.queue.drain();
    ASSERT_TRUE(rig.state().vortaDownloadState.operationState);
    // A copy, since the state is replaced as actions run and the identifier is compared after
    // further dispatches.
    const VORTAContext context = rig.state().vortaDownloadState.operationState->context;
    EXPECT_EQ(context.selectedURL(), folder);
    EXPECT_EQ(context.path().name, QStringLiteral("report.mov"));
    EXPECT_EQ(context.targetItemID(), QStringLiteral("501"));

    // A second choice starts no second transport.
    rig.store().dispatch(VORTADownloadPreparatoryStateAction::SelectedDownloadFolder{folder});
    rig.queue.drain();
    // Folder and item are the same in both choices, so just the context's identifier can tell the
    // running operation from a new one.
    EXPECT_EQ(rig.state().vortaDownloadState.operationState->context.id(), context.id());

    // No gateway listens: the refusal ends the download with the failure alert, which says so.
    EXPECT_TRUE(waitUntil([&] {
        // The refusal comes over a real connection, in real time, while follow-up steps may hang
        // on the test clock. Each turn therefore moves the clock on by a second as well.
        rig.advance(1s);
        return rig.host->openAlerts() > 0;
    }));
    EXPECT_EQ(rig.host->openAlerts(), 1);
    ASSERT_EQ(rig.host->alertReasons.size(), 1);
    // The text made with an empty detail serves as the expected beginning. The alert has to be
    // longer than that, which shows that a cause was filled in.
    EXPECT_TRUE(rig.host->alertReasons.front().startsWith(L10n::vortaFailureNotStarted(QString()))) << rig.host->alertReasons.front().toStdString();
    EXPECT_GT(rig.host->alertReasons.front().size(), L10n::vortaFailureNotStarted(QString()).size());
}

TEST(DownloadFlowTest, TheFolderPanelReportsAChoiceAtOnceAndACancelHalfASecondLater)
{
    for (const bool chosen : {true, false}) {
        DownloadPeers peers;
        StoreRig rig(QStringLiteral("http://127.0.0.1:1/REST/v1"), peers.environment());
        openAndStage(rig, peers);
        rig.store().dispatch(VORTADownloadPreparatoryStateAction::ReceivedEnableDownloadingEvent{enableEvent(QStringLiteral("501"))});
        rig.queue.drain();
        const QUrl folder = QUrl::fromLocalFile(scratchDir(QStringLiteral("vorta-panel")));
        const auto panel = std::make_shared<FakePanel>();
        rig.store().dispatch(makeAction(VORTADownloadThunkAction::selectDownloadFolderPanel(panel, rig.main->mainQueue())));
        ASSERT_EQ(panel->openings, 1);
        // The panel gets the settings made for downloads: folders can be picked and created, files
        // and several choices at once cannot.
        EXPECT_EQ(panel->lastSettings, makeOpenPanel(VORTAURL::ActionType::download));
        EXPECT_TRUE(panel->lastSettings.canChooseDirectories && panel->lastSettings.canCreateDirectories);
        EXPECT_FALSE(panel->lastSettings.canChooseFiles || panel->lastSettings.allowsMultipleSelection);
        panel->answer(chosen, chosen ? QList<QUrl>{folder} : QList<QUrl>{});
        if (chosen) {
            // Nothing is drained or advanced between the answer and this check, so a choice has to
            // reach the store from within the panel's own callback.
            EXPECT_EQ(preparatoryState(rig), QStringLiteral("selectedDownloadFolderURL"));
            continue;
        }
        // A cancel takes 500 ms to count. At 499 ms the folder is still being asked for; one
        // millisecond later the preparation is reset and the window dismissed.
        rig.advance(499ms);
        EXPECT_EQ(preparatoryState(rig), QStringLiteral("willSelectDownloadFolder"));
        rig.advance(1ms);
        EXPECT_EQ(preparatoryState(rig), QStringLiteral("initial"));
        EXPECT_TRUE(rig.host->calls.contains(QStringLiteral("dismiss download")));
    }
}

TEST(DownloadFlowTest, CancellingTheStagingCancelsItsRequestAndClosesTheWindow)
{
    DownloadPeers peers;
    StoreRig rig(QStringLiteral("http://127.0.0.1:1/REST/v1"), peers.environment());
    rig.store().dispatch(AppStateAction::ShowVORTAWindow{&rig.store(), VORTAPreparatoryContext(downloadContext())});
    rig.advance(300ms);
    rig.store().dispatch(VORTADownloadPreparatoryStateAction::CancelRequestCopyToVORTA{});
    // Read before the queue is drained, so the request has to be cancelled within the dispatch.
    // The entry names the item and the user that the request was made for.
    EXPECT_EQ(*peers.log, QStringList{QStringLiteral("cancel resolution 501 vorta-alice")});
    rig.queue.drain();
    EXPECT_TRUE(rig.host->calls.contains(QStringLiteral("dismiss download")));
    EXPECT_EQ(preparatoryState(rig), QStringLiteral("initial"));

    // Without a preparation only the window closes.
    rig.store().dispatch(VORTADownloadPreparatoryStateAction::CancelRequestCopyToVORTA{});
    rig.queue.drain();
    // Still the one entry from before: at initial there is no staging request to cancel.
    EXPECT_EQ(peers.log->size(), 1);
}

// ---------------------------------------------------------------------------------------------
// The ends of a transport, from the records the monitor brings.

VORTATransportInfo downloadRecord(const QString &status, qint64 transported = 10, qint64 size = 10)
{
    VORTATransportInfo info;
    info.status = status;
    // A status text outside the known values becomes unknown instead of an error, and the raw text
    // is kept beside it.
    info.transportStatus = VORTATransportStatuses::fromRawValue(status).value_or(VORTATransportStatus::unknown);
    info.transportType = VORTATransportType::download;
    info.commType = QStringLiteral("D");
    info.fileID = QStringLiteral("sid-9");
    info.size = size;
    info.transportedSize = transported;
    return info;
}

TEST(DownloadEndTest, EachEndOfATransportIsActedOnOnce)
{
    const struct
    {
        // The records arrive in this order. Two rows repeat the final one, as a further poll
        // would, and the repeat must find nothing left to do.
        QStringList statuses;
        // Whether the user's own cancel comes before the records. It decides who ends the
        // download, and with it whether a "cancel" record brings a notice.
        bool cancelAsked;
        QStringList folderAfter;
        QStringList log;
        int alerts;
        bool dismissed;
    } cases[] = {
        // The file arrived: it takes its name (the next free one), one notice naming it so, the
        // window closes.
        {{"comm_transferring", "complete", "complete"}, false, {"report 2.mov", "report.mov"},
         {"notice succeeded report 2.mov"}, 0, true},
        // The gateway gave up: the partial file goes and one alert shows.
        {{"comm_transferring", "err_network", "err_network"}, false, {"report.mov"}, {}, 1, false},
        // Cancelled on the gateway's side: one notice, the window closes.
        {{"cancel", "cancel_wait_run"}, false, {"report.mov"}, {"notice cancelled report.mov"}, 0, true},
        // Cancelled from here: the cancel's own answer ends it.
        {{"cancel"}, true, {"report.mov"}, {"cancel transports"}, 0, true},
    };
    for (const auto &c : cases) {
        DownloadPeers peers;
        StoreRig rig(QStringLiteral("http://127.0.0.1:1/REST/v1"), peers.environment());
        const QString folder = scratchDir(QStringLiteral("vorta-end"));
        put(folder + QStringLiteral("/report.mov"), "older");
        // Each row starts with the user's report.mov and the received stage-7f3a. The first has to
        // survive every ending, and the second has to be gone after each of them.
        put(folder + QStringLiteral("/stage-7f3a"), "received");
        const VORTAContext context(QUrl::fromLocalFile(folder), VORTAPreparatoryContext(downloadContext()),
                                   {QStringLiteral("/vorta/vorta-alice/501/stage-7f3a"), QStringLiteral("report.mov")});
        rig.store().dispatch(VORTADownloadStateAction::StartOperation{context});
        // cancelTransport in DownloadPeers completes the cancel at once, so the operation is over
        // before the "cancel" record arrives. The record must then add neither a notice nor a
        // second dismissal.
        if (c.cancelAsked) {
            rig.store().dispatch(VORTADownloadStateAction::CancelOperation{context});
            rig.queue.drain();
        }
        for (const QString &status : c.statuses) {
            rig.store().dispatch(VORTADownloadStateAction::UpdateTransportInfo{downloadRecord(status), context});
            // Drained after each record, so that the rename, the notice or the alert is done
            // before the repeat arrives. The repeat then meets a finished download and not one
            // that is still ending.
            rig.queue.drain();
        }
        const QString name = c.statuses.join(QLatin1Char(' '));
        EXPECT_EQ(entries(folder), c.folderAfter) << name.toStdString();
        EXPECT_EQ(*peers.log, c.log) << name.toStdString();
        EXPECT_EQ(rig.host->openAlerts(), c.alerts) << name.toStdString();
        if (c.alerts) {
            EXPECT_EQ(rig.host->alertReasons, QStringList{L10n::vortaFailureTransportError(QStringLiteral("err_network"))});
        }
        // Counted, not just looked for: two "complete" records must close the window once.
        EXPECT_EQ(rig.host->calls.filter(QStringLiteral("dismiss download")).size(), c.dismissed ? 1 : 0) << name.toStdString();
        if (c.dismissed) {
            EXPECT_FALSE(rig.state().vortaDownloadState.operationState);
        }
        // Ended in this run: nothing is left for the next start.
        EXPECT_TRUE(peers.staged->records().empty()) << name.toStdString();
    }
}

TEST(DownloadEndTest, RecordsOnTheirWayWhenTheUserCancelsLeaveTheEndToTheCancel)
{
    DownloadPeers peers;
    auto environment = peers.environment();
    // The cancel is on its way to the gateway and has not been answered yet.
    environment.cancelTransport = [log = peers.log](const VORTAContext &) {
        // Unlike the version in DownloadPeers, this thunk dispatches nothing, so the operation
        // stays in "canceling" for the rest of the test.
        return Thunk{QStringLiteral("cancelTransport"), [log](const Dispatch &, const GetState &) { *log << QStringLiteral("cancel transports"); }};
    };
    StoreRig rig(QStringLiteral("http://127.0.0.1:1/REST/v1"), environment);
    const QString folder = scratchDir(QStringLiteral("vorta-cancel-race"));
    put(folder + QStringLiteral("/stage-7f3a"), "half of it");
    const VORTAContext context(QUrl::fromLocalFile(folder), VORTAPreparatoryContext(downloadContext()),
                               {QStringLiteral("/vorta/vorta-alice/501/stage-7f3a"), QStringLiteral("report.mov")});
    rig.store().dispatch(VORTADownloadStateAction::StartOperation{context});
    rig.store().dispatch(VORTADownloadStateAction::UpdateTransportInfo{downloadRecord(QStringLiteral("comm_transferring"), 4), context});
    rig.store().dispatch(VORTADownloadStateAction::CancelOperation{context});
    rig.queue.drain();
    // A poll that left before the gateway suspended the transfer still says it runs.
    rig.store().dispatch(VORTADownloadStateAction::UpdateTransportInfo{downloadRecord(QStringLiteral("comm_transferring"), 6), context});
    rig.queue.drain();
    ASSERT_TRUE(rig.state().vortaDownloadState.operationState);
    // The late record moves the size from 4 to 6 and nothing else. Taking its status too would
    // turn a download that is being cancelled back into a running one.
    EXPECT_EQ(rig.state().vortaDownloadState.operationState->operationStateName(), QStringLiteral("canceling"));
    EXPECT_EQ(rig.state().vortaDownloadState.operationState->transportInfo->transportedSize, 6);
    // The gateway's record of the cancel it was asked for: no notice of a cancel on its side.
    rig.store().dispatch(VORTADownloadStateAction::UpdateTransportInfo{downloadRecord(QStringLiteral("cancel"), 6), context});
    rig.queue.drain();
    // One request to cancel and no notice. The same "cancel" record without a cancel from here
    // brings "notice cancelled", as the table of ends shows.
    EXPECT_EQ(*peers.log, QStringList{QStringLiteral("cancel transports")});
    // The window waits for the answer to the cancel, and that answer does not come in this test.
    EXPECT_EQ(rig.host->calls.filter(QStringLiteral("dismiss download")).size(), 0);
    // The partial file goes without waiting for that answer.
    EXPECT_EQ(entries(folder), QStringList());
}

TEST(DownloadEndTest, ATransportTheGatewayLostFailsWithThePartialFileRemoved)
{
    const auto network = VORTAClientAPIError::network(Error(Error::NetworkDomain, Error::CannotConnectToHost));
    const struct
    {
        const char *name;
        VORTAClientAPIError error;
        std::vector<std::chrono::seconds> pollsAt; // failed polls, at these times from the first
        int alerts;
        std::chrono::seconds dateMovedAfterFirst{0}; // the system date set back or forward
    } cases[] = {
        // The gateway was restarted and no longer knows the transport.
        {"not found", VORTAClientAPIError::transportNotFound(QStringLiteral("transport 1 not found")), {0s, 3s}, 1},
        // The gateway does not answer: after a minute, not before.
        {"silent for a minute", network, {0s, 30s, 59s, 60s, 63s}, 1},
        {"silent for less", network, {0s, 30s, 59s}, 0},
        // Setting the date changes neither: the silence is timed as it passes.
        {"silent for a minute, date set back", network, {0s, 30s, 60s}, 1, -1h},
        {"silent for less, date set forward", network, {0s, 30s, 59s}, 0, 1h},
        // Answers it cannot read say the gateway is there.
        {"unreadable", VORTAClientAPIError::responseParse(Error(QStringLiteral("test"), 1)), {0s, 60s, 120s}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DownloadPeers peers;
        StoreRig rig(QStringLiteral("http://127.0.0.1:1/REST/v1"), peers.environment());
        const QString folder = scratchDir(QStringLiteral("vorta-lost"));
        put(folder + QStringLiteral("/stage-7f3a"), "half of it");
        const VORTAContext context(QUrl::fromLocalFile(folder), VORTAPreparatoryContext(downloadContext()),
                                   {QStringLiteral("/vorta/vorta-alice/501/stage-7f3a"), QStringLiteral("report.mov")});
        // The operation gets one good record before the polls start to fail, so the failures meet
        // a download that was running.
        rig.store().dispatch(VORTADownloadStateAction::StartOperation{context});
        rig.store().dispatch(VORTADownloadStateAction::UpdateTransportInfo{downloadRecord(QStringLiteral("comm_transferring")), context});
        rig.queue.drain();
        std::chrono::seconds at{0};
        for (const auto when : c.pollsAt) {
            // The times count from the first poll, so the clock moves by the difference. For 0,
            // 30, 59, 60 and 63 the steps are 0, 30, 29, 1 and 3 seconds.
            rig.advance(when - at);
            at = when;
            rig.store().dispatch(VORTADownloadStateAction::FailedToGetTransferInfo{c.error, context});
            rig.queue.drain();
            // The date moves once the silence has begun. Measured by the date, an hour back would
            // keep the minute from ending for another hour, and an hour forward would end it at
            // the next poll.
            if (when == 0s)
                rig.clock->setNow(rig.clock->now().addSecs(c.dateMovedAfterFirst.count()));
        }
        // Where an alert is expected, it stays a single one although further polls fail: at 3 s
        // for the lost transport, and at 63 s after the silence reached its limit at 60 s.
        EXPECT_EQ(rig.host->openAlerts(), c.alerts);
        if (c.alerts) {
            const bool lost = c.error.kind() == VORTAClientAPIError::Kind::transportNotFound;
            EXPECT_EQ(rig.host->alertReasons,
                      QStringList{lost ? L10n::vortaFailureTransportLost() : L10n::vortaFailureGatewaySilent()});
        }
        // The partial file is removed exactly when the download is given up. While the gateway may
        // still come back, the file has to stay, as the transfer goes on writing to it.
        EXPECT_EQ(entries(folder), c.alerts ? QStringList() : QStringList{QStringLiteral("stage-7f3a")});
    }
}

TEST(DownloadEndTest, AFailedRenameKeepsTheReceivedFileAndShowsTheFailure)
{
    DownloadPeers peers;
    StoreRig rig(QStringLiteral("http://127.0.0.1:1/REST/v1"), peers.environment());
    const QString folder = scratchDir(QStringLiteral("vorta-rename"));
    put(folder + QStringLiteral("/stage-7f3a"), "received");
    // A name longer than the file system takes.
    const QString tooLong = QString(300, QLatin1Char('r')) + QStringLiteral(".mov");
    const VORTAContext context(QUrl::fromLocalFile(folder), VORTAPreparatoryContext(downloadContext()),
                               {QStringLiteral("/vorta/vorta-alice/501/stage-7f3a"), tooLong});
    rig.store().dispatch(VORTADownloadStateAction::StartOperation{context});
    rig.store().dispatch(VORTADownloadStateAction::UpdateTransportInfo{downloadRecord(QStringLiteral("complete")), context});
    rig.queue.drain();
    // The transfer was complete, so the failed rename must not cost the user the file. After a
    // network error the same staged file would be removed.
    EXPECT_EQ(entries(folder), QStringList{QStringLiteral("stage-7f3a")});
    EXPECT_EQ(contents(folder + QStringLiteral("/stage-7f3a")), QByteArray("received"));
    EXPECT_EQ(rig.host->openAlerts(), 1);
    // The alert says where the received file is.
    ASSERT_EQ(rig.host->alertReasons.size(), 1);
    EXPECT_TRUE(rig.host->alertReasons.front().contains(QStringLiteral("\u201Cstage-7f3a\u201D"))) << rig.host->alertReasons.front().toStdString();
    // No success notice: the file has not got its name.
    EXPECT_TRUE(peers.log->isEmpty());
}

// ---------------------------------------------------------------------------------------------
// A run killed during a download: the next start finishes or undoes what it left.

TEST(StagedDownloadTest, TheNextStartFinishesAReceivedFileAndRemovesAPartialOne)
{
    const QString staged = QStringLiteral("/vorta/vorta-alice/501/stage-7f3a");
    const struct
    {
        const char *name;
        QString stagedPath;
        // Compared at the next start with the file on disk, which holds the 8 bytes of "received".
        std::optional<qint64> completedSize; // the gateway's complete record, when it came
        QStringList folderAfter;
        QStringList notices;
        int alerts;
    } cases[] = {
        // Received and checked: it takes the first free name; the user's file stays.
        // The notice names the file as it was saved.
        {"received", staged, 8, {"report 2.mov", "report.mov"}, {"vorta.notify.download.succeeded report 2.mov"}, 0},
        // Killed while receiving: the partial file goes and the user hears of it.
        {"receiving", staged, std::nullopt, {"report.mov"}, {"vorta.notify.download.failed report.mov"}, 1},
        // Not what the gateway checked: no longer the file it received.
        {"changed since", staged, 9, {"report.mov"}, {"vorta.notify.download.failed report.mov"}, 1},
        // A partial file under the name the user knows is never removed: it may be theirs.
        {"partial under the final name", QStringLiteral("/vorta/vorta-alice/501/report.mov"), std::nullopt,
         {"report.mov"}, {"vorta.notify.download.failed report.mov"}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DownloadPeers peers;
        const QString folder = scratchDir(QStringLiteral("vorta-killed"));
        const QString received = VORTADownloadedFile::receivedName({c.stagedPath, {}});
        // In the last row the file arrives as report.mov itself. An older file of that name would
        // be the very same file, so none is made.
        if (received != QStringLiteral("report.mov"))
            put(folder + QStringLiteral("/report.mov"), "older");
        put(folder + QLatin1Char('/') + received, "received");
        {
            // The run that gets killed: its queue never runs again.
            StoreRig killed(QStringLiteral("http://127.0.0.1:1/REST/v1"), peers.environment());
            const VORTAContext context(QUrl::fromLocalFile(folder), VORTAPreparatoryContext(downloadContext()),
                                       {c.stagedPath, QStringLiteral("report.mov")});
            // No drain follows. The record on disk has to be written within the dispatch, since
            // everything queued is lost with the killed run.
            killed.store().dispatch(VORTADownloadStateAction::StartOperation{context});
            if (c.completedSize) {
                // Completion is recorded with its size. A size of 8 matches the file, which then
                // gets its name at the next start; 9 does not match, so the file counts as changed
                // and is removed.
                killed.store().dispatch(VORTADownloadStateAction::UpdateTransportInfo{
                    downloadRecord(QStringLiteral("complete"), *c.completedSize, *c.completedSize), context});
            }
        }
        // The killed run leaves one record and has not touched the files yet, even where the
        // complete record came: the rename was still queued.
        ASSERT_EQ(peers.staged->records().size(), 1u);
        EXPECT_EQ(entries(folder).size(), received == QStringLiteral("report.mov") ? 1 : 2);

        // A second rig on the same peers finds the record folder of the first, as a new start of
        // the program would.
        StoreRig next(QStringLiteral("http://127.0.0.1:1/REST/v1"), peers.environment());
        next.main->finishStagedDownloads();
        next.queue.drain();
        EXPECT_EQ(entries(folder), c.folderAfter);
        // An empty optional is not equal to 8, so this holds for the first row alone.
        if (c.completedSize == 8) {
            EXPECT_EQ(contents(folder + QStringLiteral("/report 2.mov")), QByteArray("received"));
        }
        if (received != QStringLiteral("report.mov")) {
            EXPECT_EQ(contents(folder + QStringLiteral("/report.mov")), QByteArray("older"));
        }
        QStringList notices;
        for (const auto &notice : next.notices)
            notices << notice.title + QLatin1Char(' ') + notice.informativeText;
        QStringList expected;
        // A row writes a notice as a text key, a space and the file name. The first word is looked
        // up and the rest kept, so "vorta.notify.download.succeeded report 2.mov" becomes the
        // localized title followed by "report 2.mov".
        for (const QString &notice : c.notices)
            expected << L10n::text(notice.section(QLatin1Char(' '), 0, 0)) + QLatin1Char(' ') + notice.section(QLatin1Char(' '), 1);
        EXPECT_EQ(notices, expected);
        EXPECT_EQ(next.host->openAlerts(), c.alerts);
        EXPECT_EQ(next.host->alertReasons, c.alerts ? QStringList{L10n::vortaFailureLeftover()} : QStringList());
        EXPECT_TRUE(peers.staged->records().empty());
        // The record files themselves have to go; a list that merely skips them would not be
        // enough.
        EXPECT_TRUE(QDir(peers.staged->directory()).isEmpty());

        // Taken once: a later start finds nothing to do.
        StoreRig later(QStringLiteral("http://127.0.0.1:1/REST/v1"), peers.environment());
        later.main->finishStagedDownloads();
        later.queue.drain();
        EXPECT_TRUE(later.notices.empty());
        EXPECT_EQ(entries(folder), c.folderAfter);
    }
}

TEST(StagedDownloadTest, RecordsThatCannotBeTrustedAreDroppedWithoutTouchingAnyFile)
{
    const QString folder = scratchDir(QStringLiteral("vorta-records"));
    put(folder + QStringLiteral("/report.mov"), "mine");
    put(folder + QStringLiteral("/stage-1"), "received");
    const QString records = scratchDir(QStringLiteral("vorta-staged-hostile"));
    // Writes one record file by hand, so a test can leave content there that a run of the program
    // would not write.
    const auto record = [&](const QString &file, const QJsonObject &json) {
        put(records + QLatin1Char('/') + file, QJsonDocument(json).toJson());
    };
    // The ground for three records, each of which then spoils one field. The first puts "../" into
    // the final name, the second ends the staged path in "..", and the third carries a state that
    // is not accepted.
    const QJsonObject base{{QStringLiteral("id"), QStringLiteral("A")},
                           {QStringLiteral("folder"), folder},
                           {QStringLiteral("stagedPath"), QStringLiteral("/vorta/alice/501/stage-1")},
                           {QStringLiteral("name"), QStringLiteral("report.mov")},
                           {QStringLiteral("state"), QStringLiteral("receiving")},
                           {QStringLiteral("size"), QStringLiteral("-1")}};
    auto outside = base;
    outside[QStringLiteral("name")] = QStringLiteral("../report.mov");
    record(QStringLiteral("download-1.json"), outside);
    auto leading = base;
    leading[QStringLiteral("stagedPath")] = QStringLiteral("/vorta/alice/501/..");
    record(QStringLiteral("download-2.json"), leading);
    auto unknown = base;
    unknown[QStringLiteral("state")] = QStringLiteral("finished");
    record(QStringLiteral("download-3.json"), unknown);
    // The fourth is no JSON at all, so it fails before any field is read.
    put(records + QStringLiteral("/download-4.json"), "not json");

    const VORTAStagedDownloads staged(records);
    // Dropped records are not reported as leftovers, so no notice or alert can come from them.
    EXPECT_TRUE(staged.finishLeftovers().empty());
    // The first and third records name stage-1 as their staged file. It has to stay: one bad field
    // is enough to keep the whole record from acting on the folder.
    EXPECT_EQ(entries(folder), (QStringList{QStringLiteral("report.mov"), QStringLiteral("stage-1")}));
    EXPECT_EQ(contents(folder + QStringLiteral("/report.mov")), QByteArray("mine"));
    // The bad records are deleted, so the next start does not meet them again.
    EXPECT_TRUE(QDir(records).isEmpty());
}

// ---------------------------------------------------------------------------------------------
// A whole download through the gateway stand-in, its transfer server and the helper jobs.

class DownloadTest : public GatewayFixture
{
protected:
    // Stages a file of 2 MiB and 5 bytes as "report.mov" for the demo user, lets `rig` download
    // it into `folder` (which holds a "report.mov" of the user's, "older") and returns once the
    // gateway has taken the transport.
    void startDownload(StoreRig &rig, const DownloadPeers &peers, const QString &folder, QByteArray *sha1, QString *stagedPath)
    {
        const MCSUser user = me();
        ASSERT_TRUE(user.vortaUser() && user.vortaServer());
        const QString scratch = scratchDir(QStringLiteral("vorta-download"));
        // 2 MiB and 5 bytes make 2097157, so whatever round block size a transfer uses, its last
        // piece is a short one. Losing that piece would change the SHA-1.
        const QString source = writeFile(scratch + QStringLiteral("/source.bin"), 2 * 1024 * 1024 + 5, sha1);
        const QString username = user.vortaUser()->username;
        *stagedPath = QStringLiteral("/vorta/%1/501/stage-7f3a").arg(username);
        // The object has to be in place before the transport is asked for, since the staging
        // answer below comes from the test and no service copies anything.
        ASSERT_TRUE(peer().putObject(username, *stagedPath, source));

        UserDefaults defaults(scratch + QStringLiteral("/defaults.ini"));
        const VORTAPreparatoryContext prepContext(VORTADownloadPreparatoryContext::make(
            QStringLiteral("501"), QStringLiteral("localhost"), *user.vortaUser(), *user.vortaServer(), defaults));
        put(folder + QStringLiteral("/report.mov"), "older");

        rig.store().dispatch(AppStateAction::ShowVORTAWindow{&rig.store(), prepContext});
        rig.advance(300ms);
        ASSERT_EQ(peers.resolutions->size(), 1u);
        // The answer names the path under which the object was just put, which joins the played
        // staging to the real transfer.
        peers.resolutions->front().success(QJsonObject{{QStringLiteral("path"), *stagedPath}, {QStringLiteral("name"), QStringLiteral("report.mov")}});
        rig.queue.drain();
        rig.store().dispatch(VORTADownloadPreparatoryStateAction::ReceivedEnableDownloadingEvent{enableEvent(QStringLiteral("501"))});
        rig.queue.drain();
        ASSERT_EQ(preparatoryState(rig), QStringLiteral("willSelectDownloadFolder"));
        const auto panel = std::make_shared<FakePanel>();
        // The folder goes through the panel's thunk, so the choice takes the same way as in the
        // folder panel test.
        rig.store().dispatch(makeAction(VORTADownloadThunkAction::selectDownloadFolderPanel(panel, rig.main->mainQueue())));
        ASSERT_EQ(panel->openings, 1);
        panel->answer(true, {QUrl::fromLocalFile(folder)});
        rig.queue.drain();
        // The gateway answers over a real connection and the answer is handled on the queue. Each
        // turn drains it, as the transport ID would otherwise not reach the state.
        ASSERT_TRUE(waitUntil([&] {
            rig.queue.drain();
            const auto &operation = rig.state().vortaDownloadState.operationState;
            return operation && operation->transportID;
        }));
    }

    // Polls the transport every 3 s until it ends and the download window closes.
    void finishDownload(StoreRig &rig, const DownloadPeers &peers)
    {
        const auto closed = [&] { return rig.host->calls.contains(QStringLiteral("dismiss download")); };
        const auto monitor = rig.state().vortaDownloadState.transportMonitor;
        // At most 100 polls, which is 300 s on the test clock, so a transport without an end fails
        // the test instead of hanging it.
        for (int tick = 0; tick < 100 && !closed(); ++tick) {
            // Pending means that the last poll is answered and the next one is scheduled. Moving
            // the clock earlier would let the 3 s pass with no poll waiting for them.
            ASSERT_TRUE(waitUntil([&] {
                rig.queue.drain();
                return closed() || monitor->state() == VORTATransportMonitor::State::pending;
            })) << "no answer to poll " << tick;
            // Once the transport has ended only the helper job's answer is awaited.
            if (!monitor->isPolling())
                break;
            rig.advance(3s);
        }
        // What is left runs in real time, so the clock stands still here. The long message shows
        // how far the download came when the window does not close.
        ASSERT_TRUE(waitUntil([&] {
            rig.queue.drain();
            return closed();
        })) << rig.host->calls.join(QStringLiteral(", ")).toStdString() << " / " << peers.log->join(QStringLiteral(", ")).toStdString()
                              << " / " << preparatoryState(rig).toStdString() << " / "
                              << (rig.state().vortaDownloadState.operationState ? rig.state().vortaDownloadState.operationState->operationStateName().toStdString() : "");
    }

    // What the download left: the file under its free name beside the user's older one, one
    // notice naming it so, nothing more to do, and the service told to remove its staged copy.
    void expectArrived(StoreRig &rig, const DownloadPeers &peers, const QString &folder, const QByteArray &sha1,
                       const QString &stagedPath)
    {
        EXPECT_EQ(entries(folder), (QStringList{QStringLiteral("report 2.mov"), QStringLiteral("report.mov")}));
        // The SHA-1 was taken from the source before the transfer, so this compares all the bytes,
        // the short last piece included.
        EXPECT_EQ(fileSha1(folder + QStringLiteral("/report 2.mov")), sha1);
        EXPECT_EQ(contents(folder + QStringLiteral("/report.mov")), QByteArray("older"));
        // The notice names the file as it was saved.
        EXPECT_EQ(*peers.log, QStringList{QStringLiteral("notice succeeded report 2.mov")});
        EXPECT_EQ(preparatoryState(rig), QStringLiteral("initial"));
        EXPECT_FALSE(rig.state().vortaDownloadState.operationState);

        // The job is read from the service's own data, which shows that it arrived there and was
        // not merely sent.
        const QJsonArray jobs = devService().state().value(QStringLiteral("helper_jobs")).toArray();
        ASSERT_EQ(jobs.size(), 1);
        const QJsonObject job = jobs.at(0).toObject();
        EXPECT_EQ(job.value(QStringLiteral("act")).toString(), QStringLiteral("remove"));
        EXPECT_EQ(job.value(QStringLiteral("path")).toString(), stagedPath);
        EXPECT_EQ(job.value(QStringLiteral("user")).toString(), me().vortaUser()->username);
        // The sid is not known ahead, so it just has to be filled in.
        EXPECT_FALSE(job.value(QStringLiteral("sid")).toString().isEmpty());
    }
};

TEST_F(DownloadTest, TheServiceStagesTheFileUnderANameOfItsOwnUntilItIsRemoved)
{
    const QString user = me().vortaUser()->username;
    httplib::Client client("127.0.0.1", devService().port());
    const httplib::Headers headers{{"Authorization", devService().bearerHeader().toStdString()}};
    // The user goes into the address as a query value and is percent-encoded, so special
    // characters in it cannot change the query.
    const auto answer = client.Get(("/vorta/download_path/202?user=" + QUrl::toPercentEncoding(user)).toStdString(), headers);
    ASSERT_TRUE(answer && answer->status == 200);
    const QJsonObject staged = QJsonDocument::fromJson(QByteArray::fromStdString(answer->body)).object();
    const QString path = staged.value(QStringLiteral("path")).toString();
    EXPECT_EQ(staged.value(QStringLiteral("name")).toString(), QStringLiteral("notes-week14.md"));
    EXPECT_TRUE(path.startsWith(QStringLiteral("/vorta/%1/202/stage-").arg(user))) << path.toStdString();
    // The copy follows the answer.
    ASSERT_TRUE(waitUntil([&] { return bool(peer().object(user, path)); }));
    // Fetched again after the wait, since the sid and the file behind the object are needed below.
    const auto object = peer().object(user, path);
    // The user knows the file as notes-week14.md, while the demo data keeps it as
    // meeting-notes.md. The comparison is by content, not by name.
    EXPECT_EQ(fileSha1(object->filePath), fileSha1(sourcePath(QStringLiteral("dev-service/demo/files/meeting-notes.md"))));

    // The job names the copy by its sid as well as by path and user, so the copy has to exist
    // before the job can be written.
    const QJsonObject job{{QStringLiteral("act"), QStringLiteral("remove")}, {QStringLiteral("sid"), object->sid},
                          {QStringLiteral("path"), path}, {QStringLiteral("user"), user}};
    const auto removed = client.Post("/job", QJsonDocument(job).toJson().toStdString(), "application/json");
    ASSERT_TRUE(removed && removed->status == 200);
    EXPECT_FALSE(peer().object(user, path));

    // Without the large-file user, into another's area, or for a folder, nothing is staged.
    EXPECT_EQ(client.Get("/vorta/download_path/202", headers)->status, 400);
    EXPECT_EQ(client.Get("/vorta/download_path/202?user=someone-else", headers)->status, 403);
    EXPECT_EQ(client.Get(("/vorta/download_path/104?user=" + user).toStdString(), headers)->status, 404);
    // The store is empty: the first copy was removed by the job, and the three refused requests,
    // answered 400, 403 and 404, added none.
    EXPECT_EQ(peer().objectCount(), 0);
}

TEST_F(DownloadTest, TheFileArrivesUnderAFreeNameAndTheStagedCopyIsRemoved)
{
    DownloadPeers peers;
    StoreRig rig(gateway().baseUrl(), peers.environment());
    // Helper jobs go to this address. Without it the removal job that expectArrived() looks for
    // would not reach the service.
    rig.host->helperURL = QUrl(devService().webBaseUrl());
    const QString folder = scratchDir(QStringLiteral("vorta-download-folder"));
    QByteArray sha1;
    QString stagedPath;
    // A failing ASSERT inside startDownload() ends that function alone. This wrapper ends the test
    // too, so nothing below runs on a download that did not start.
    ASSERT_NO_FATAL_FAILURE(startDownload(rig, peers, folder, &sha1, &stagedPath));

    // The transport is asked for, then polled every 3 s until it ends and the window closes.
    ASSERT_NO_FATAL_FAILURE(finishDownload(rig, peers));
    expectArrived(rig, peers, folder, sha1, stagedPath);
}

// The large-file windows share one store. Closing the upload window once its batch is over
// (its footer reads Close) ends the upload's part only: the download under way keeps its window
// and runs on to its end, its file taking its name, its notice and the staged copy's removal.
TEST_F(DownloadTest, ClosingTheUploadWindowLeavesARunningDownloadToItsEnd)
{
    DownloadPeers peers;
    StoreRig rig(gateway().baseUrl(), peers.environment());
    rig.host->helperURL = QUrl(devService().webBaseUrl());
    const QString folder = scratchDir(QStringLiteral("vorta-download-beside-upload"));
    QByteArray sha1;
    QString stagedPath;
    ASSERT_NO_FATAL_FAILURE(startDownload(rig, peers, folder, &sha1, &stagedPath));

    ASSERT_FALSE(rig.host->dependencies.empty());
    // The upload window takes over the download window's dependency, store included, and just the
    // preparatory context is changed. That puts both windows on one store.
    VORTAWindowDependency dependency = rig.host->dependencies.front();
    dependency.prepContext = demoUpload(scratchDir(QStringLiteral("vorta-upload-beside-download")));
    std::unique_ptr<VORTAUploadWindowController> upload(
        VORTAUploadWindowController::instantiate(dependency, std::make_shared<FakePanel>()));
    const QString sent = writeFile(scratchDir(QStringLiteral("vorta-upload-beside-download")) + QStringLiteral("/sent.mov"), 1024);
    rig.store().dispatch(VORTAUploadStateAction::CreateUploadContexts{{QUrl::fromLocalFile(sent)}, *dependency.prepContext});
    // The upload is declared complete by hand and no transfer runs for it. That is enough for the
    // footer to read Close.
    rig.store().dispatch(VORTAUploadOperationStateAction::Completed{rig.state().vortaUploadState.operations.front().context});
    ASSERT_EQ(upload->footerButton()->text(), L10n::close());
    // The list still holds the calls made while the download window was opened; the next
    // comparison is about the click alone.
    rig.host->calls.clear();
    upload->footerButton()->click();
    rig.queue.drain();
    // The upload's dismissal must be the only call. A "dismiss download" here would also make
    // finishDownload() return at once, since it looks for that entry.
    EXPECT_EQ(rig.host->calls, QStringList{QStringLiteral("dismiss upload (none)")});
    EXPECT_TRUE(rig.state().vortaUploadState.operations.empty());
    ASSERT_TRUE(rig.state().vortaDownloadState.operationState);
    // The polls have to go on after the click, or the download would not learn of its end.
    EXPECT_TRUE(rig.state().vortaDownloadState.transportMonitor->isPolling());
    // The upload window is destroyed before the download goes on, so the rest cannot lean on it.
    upload.reset();

    ASSERT_NO_FATAL_FAILURE(finishDownload(rig, peers));
    expectArrived(rig, peers, folder, sha1, stagedPath);
    EXPECT_FALSE(rig.state().vortaDownloadState.transportMonitor->isPolling());
}

TEST_F(DownloadTest, ADownloadTheGatewayFinishedAfterTheProgramWasKilledTakesItsNameAtTheNextStart)
{
    DownloadPeers peers;
    const QString folder = scratchDir(QStringLiteral("vorta-download-killed"));
    QByteArray sha1;
    QString stagedPath;
    int transportID = 0;
    {
        // The run that is killed once the gateway has the transport; the gateway goes on.
        StoreRig killed(gateway().baseUrl(), peers.environment());
        ASSERT_NO_FATAL_FAILURE(startDownload(killed, peers, folder, &sha1, &stagedPath));
        // Copied out, since the state ends with the killed rig at the close of this block.
        transportID = int(killed.state().vortaDownloadState.operationState->transportID.value_or(0));
    }
    // The gateway is asked directly, as no client polls any more. The file has to be complete on
    // disk before the next start judges it.
    ASSERT_TRUE(gateway().waitUntilFinished(transportID, 60s));
    ASSERT_EQ(peers.staged->records().size(), 1u);
    // The run was gone before a complete record came, so its last word is "receiving". The next
    // start cannot tell from this record alone whether the file is whole and has to ask the
    // gateway.
    EXPECT_EQ(peers.staged->records().front().stage, VORTAStagedDownloads::Stage::receiving);

    StoreRig next(gateway().baseUrl(), peers.environment());
    next.main->finishStagedDownloads();
    // The gateway is asked over a real connection, so the outcome needs a wait with a drain on
    // each turn. The killed runs without a transport were settled by a single drain.
    ASSERT_TRUE(waitUntil([&] {
        next.queue.drain();
        return !next.notices.empty();
    }));
    EXPECT_EQ(entries(folder), (QStringList{QStringLiteral("report 2.mov"), QStringLiteral("report.mov")}));
    EXPECT_EQ(fileSha1(folder + QStringLiteral("/report 2.mov")), sha1);
    EXPECT_EQ(contents(folder + QStringLiteral("/report.mov")), QByteArray("older"));
    ASSERT_EQ(next.notices.size(), 1u);
    EXPECT_EQ(next.notices.front().title, L10n::text(QStringLiteral("vorta.notify.download.succeeded")));
    // Found complete, the leftover is handled as a success, so the alert for leftovers stays away.
    EXPECT_EQ(next.host->openAlerts(), 0);
    EXPECT_TRUE(peers.staged->records().empty());
}

TEST(StagedDownloadTest, ALeftoverStillReceivingIsJudgedByWhatTheGatewaySays)
{
    using Answer = VORTAStagedDownloads::GatewayAnswer;
    // The first flag says that the gateway could be asked, the second that the transport
    // completed. The rows without a completion carry an empty path and -1 as the size.
    const auto completed = [](const QString &path, qint64 size) { return Answer{true, true, path, size}; };
    const struct
    {
        const char *name;
        std::optional<Answer> answer; // (folder)/stage-7f3a holds "received", 8 bytes
        QStringList folderAfter;
        bool kept;
    } cases[] = {
        {"completed into the file", completed(QStringLiteral("stage-7f3a"), 8), {"report.mov"}, false},
        {"completed, another size", completed(QStringLiteral("stage-7f3a"), 9), {}, false},
        {"completed, another file", completed(QStringLiteral("stage-0000"), 8), {}, false},
        {"not completed (or forgotten)", Answer{true, false, {}, -1}, {}, false},
        {"not asked: no transport", std::nullopt, {}, false},
        {"could not be asked", Answer{false, false, {}, -1}, {"stage-7f3a"}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = scratchDir(QStringLiteral("vorta-asked"));
        put(folder + QStringLiteral("/stage-7f3a"), "received");
        const VORTAStagedDownloads staged(scratchDir(QStringLiteral("vorta-asked-records")));
        const VORTAContext context(QUrl::fromLocalFile(folder), VORTAPreparatoryContext(downloadContext()),
                                   {QStringLiteral("/vorta/vorta-alice/501/stage-7f3a"), QStringLiteral("report.mov")});
        // The record is built up in the order of a real run: first the file being received, then
        // the number of its transport.
        staged.receiving(context);
        staged.transporting(context.id(), 7);
        ASSERT_EQ(staged.records().size(), 1u);
        EXPECT_EQ(staged.records().front().transportID, 7);

        std::map<QString, Answer> answers;
        // Having no entry is a case of its own. A leftover without a transport cannot be asked
        // about and is removed, while an entry that says "could not be asked" keeps everything.
        if (c.answer) {
            Answer answer = *c.answer;
            // The table holds bare file names because the folder is made for each case; the full
            // path is put together here.
            answer.path = QDir(folder).filePath(answer.path);
            answers.emplace(context.id(), answer);
        }
        const auto leftovers = staged.finishLeftovers(answers);
        EXPECT_EQ(entries(folder), c.folderAfter);
        // When the gateway could not be asked, the file may still be whole. File and record both
        // stay and nothing is reported, so a later start can ask again.
        EXPECT_EQ(staged.records().size(), c.kept ? 1u : 0u);
        ASSERT_EQ(leftovers.size(), c.kept ? 0u : 1u);
        if (!c.kept) {
            // Finished needs the same file and the same size. "stage-7f3a" with 8 bytes passes,
            // while 9 bytes or "stage-0000" do not, and the file is then removed and reported as
            // not finished.
            EXPECT_EQ(leftovers.front().finished, c.folderAfter == QStringList{QStringLiteral("report.mov")});
        }
    }
}

} // namespace
} // namespace ferrow::test
